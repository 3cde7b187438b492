/*
 * Turns a picked picture into the user's photo in two halves that the caller joins.
 * uploadAvatarWithImage writes the JPEG, asks for a ticket and hands both to upload2Cloud, whose
 * success block receives the picture's address. The caller then passes that address to
 * notifyServerUserChangedAvatar, which ends in uploadFinishBlock(true), where the announcement is
 * sent. The halves share one photo file, and the calls share a mutex-guarded list of overlays.
 */
#include "content/RHAvatarUploadUtil.h"

#include <filesystem>
#include <mutex>
#include <system_error>
#include <vector>

#include "api/RHClient.h"
#include "api/RHRequestBuilderSupport.h"
#include "api/RHRequestUser.h"
#include "api/RHUploadManager.h"
#include "common/AppFileManager.h"
#include "common/CachePaths.h"
#include "common/CommonSeams.h"
#include "content/RHImageResize.h"
#include "platform/base/Log.h"
#include "platform/entity/Predicate.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/graphics/ImageCodec.h"
#include "store/RHCloudUploadTicket.h"
#include "store/RHCoreDataManager.h"
#include "store/RHUserBasic.h"
#include "store/User.h"
#include "platform/base/TestingResets.h"

namespace rh {

namespace avatar_upload_detail {

// The overlays this class put up, held until they are hidden all at once at the end of an upload:
// callers drop what createHUDView returns, and an overlay nobody held could never be hidden.
struct Overlays {
    std::mutex mu;
    std::vector<std::shared_ptr<ProgressHud>> made;
};
Overlays& overlays() {
    static Overlays o;
    return o;
}

// Empties the list under the lock but hides afterwards, so the non-recursive mutex is free if a
// hide leads back into createHUDView. A second call finds nothing to hide.
void hideOverlays() {
    std::vector<std::shared_ptr<ProgressHud>> shown;
    {
        auto& o = overlays();
        std::lock_guard lock(o.mu);
        shown.swap(o.made);
    }
    for (auto& hud : shown) hud->hide(true);
}

// The overlay as the upload manager's progress view.
class OverlayProgress final : public RHUploadProgressView {
public:
    // `hud` may be null, as createHUDView gives without a screen; progress is then dropped and the
    // upload code needs no branch for it.
    explicit OverlayProgress(std::shared_ptr<ProgressHud> hud) : hud_(std::move(hud)) {}
    void setProgress(float progress) override {
        if (hud_) hud_->setProgress(progress);
    }

private:
    std::shared_ptr<ProgressHud> hud_;
};

void showAlertOf(const char* title, const char* message) {
    const Bundle& bundle = Bundle::main();
    CommonSeams::showAlert(bundle.localizedString(title), bundle.localizedString(message),
                           {bundle.localizedString("OK")});
}

}  // namespace avatar_upload_detail

namespace aud = avatar_upload_detail;

std::string RHAvatarUploadUtil::avatarFilePath() { return User::ownProfilePhotoPath(); }

// Forgets the overlays without hiding them, unlike hideOverlays.
void RHAvatarUploadUtil::resetForTesting() {
    auto& o = aud::overlays();
    std::lock_guard lock(o.mu);
    o.made.clear();
}
RH_TESTING_RESET(Features, [] { RHAvatarUploadUtil::resetForTesting(); });

std::shared_ptr<ProgressHud> RHAvatarUploadUtil::createHUDView() {
    auto& o = aud::overlays();
    {
        std::lock_guard lock(o.mu);
        for (auto& hud : o.made) {
            if (hud && hud->isShown()) return hud;
        }
    }
    auto hud = CommonSeams::makeHud();
    if (!hud) return nullptr;  // no screen up: no overlay
    {
        std::lock_guard lock(o.mu);
        o.made.push_back(hud);
    }
    hud->setProgress(0);
    hud->show(true);
    return hud;
}

std::optional<std::string> RHAvatarUploadUtil::uploadAvatarWithImage(const Image& image, SuccessBlock successBlock) {
    createHUDView();
    const std::string path = avatarFilePath();
    // Starts out as a failure, so a resize that yields nullptr takes the same error road as a
    // failed encoding or write. At a screen scale of 2 the encoded picture is 200 * 2 = 400 pixels
    // on each side.
    Status written = Error::invalidArgument("the picture has no pixels");
    if (auto resized = imageWithImageScaledToSize(image, Size{kAvatarSidePoints, kAvatarSidePoints})) {
        auto jpeg = ImageCodec::encodeJPEG(*resized, kAvatarJpegQuality);
        written = jpeg.ok() ? FileManager::writeFileAtomically(path, jpeg->data(), jpeg->size())
                            : Status(jpeg.error());
    }
    if (!written.ok()) {
        RH_LOG(Error) << "Video Thumbnail write fail " << path;
        aud::hideOverlays();
        uploadFinishBlock(false, written.error());
        return std::nullopt;
    }
    RHUserBasic::currentUser()->setIcon(path);
    rhbuild::send(
        RHClient::sharedClient(), [&](RHRequest& r) { queryUploadIconTicket(r, path); },
        [path, successBlock](const MappingResult& result) {
            // An answer without a ticket ends like a failed request: the block gets nullopt first,
            // then the overlays go and the alert comes up.
            auto ticket = result.objectForKeyPath("result").as<RHCloudUploadTicket>();
            if (!ticket) {
                if (successBlock) successBlock(std::nullopt);
                aud::hideOverlays();
                uploadFinishBlock(false, Error::invalidArgument("the answer holds no ticket"));
                return;
            }
            upload2Cloud(path, ticket, successBlock);
        },
        [successBlock](const Error& error) {
            if (successBlock) successBlock(std::nullopt);
            aud::hideOverlays();
            uploadFinishBlock(false, error);
        });
    return path;
}

void RHAvatarUploadUtil::upload2Cloud(const std::string& path, const std::shared_ptr<RHCloudUploadTicket>& ticket,
                                      SuccessBlock successBlock) {
    auto manager = RHUploadManager::sharedManager();
    manager->setOverAllProgress(0.1f);
    // While the overlay from uploadAvatarWithImage still shows, createHUDView returns that same
    // one; otherwise a new one starts at 0 and the 0.1 below brings it level with the manager's
    // figure.
    auto view = std::make_shared<aud::OverlayProgress>(createHUDView());
    manager->setProgressBar(view);
    view->setProgress(0.1f);
    const std::string address = ticket ? ticket->endpoint() + "/" + ticket->resourcePath() : std::string();
    // The blocks keep the view alive for the upload (the manager holds it weakly).
    manager->fireUploadFile(
        path, ticket, 0, 0.9f,
        [view, address, successBlock]() {
            // The block runs before the overlays go, so an overlay it gets from createHUDView is
            // hidden as soon as it returns.
            if (successBlock) successBlock(address);
            aud::hideOverlays();
        },
        [view]() {
            aud::hideOverlays();
            aud::showAlertOf("Connection Issue", "There seems to be a problem with the network connection. Please try again.");
        });
}

// Copies whatever the photo file holds at this moment, so it belongs before the next
// uploadAvatarWithImage, which overwrites that file. The local and remote contexts are saved
// separately; a failed save is only logged and the later steps still run.
void RHAvatarUploadUtil::notifyServerUserChangedAvatar(const std::string& address) {
    if (auto cached = imageCachePath(address)) {
        std::error_code ec;
        // Each call sets `ec` anew, so the test below sees only the copy's result. A missing old
        // file is no error, and a folder that could not be made shows up as a failed copy.
        std::filesystem::remove(*cached, ec);
        std::filesystem::create_directories(std::filesystem::path(*cached).parent_path(), ec);
        std::filesystem::copy_file(avatarFilePath(), *cached, std::filesystem::copy_options::overwrite_existing, ec);
        if (ec) RH_LOG(Warning) << "the new icon could not be put into the image cache: " << ec.message();
    }
    auto session = RHUserBasic::currentUser();
    session->setIcon(address);
    if (auto own = session->userLocalData()) {
        own->setIcon(address);
        auto saved = AppContext::localContext()->saveToPersistentStoreAndWait();
        if (!saved.ok()) RH_LOG(Error) << "saving the new icon failed: " << saved.error().debugDescription();
    }
    int64_t userId = 0;
    // std::stoll throws on text that does not start with a number and on one beyond 64 bits; the
    // lookup then goes on with id 0.
    try {
        userId = std::stoll(session->userId());
    } catch (const std::exception&) {
        userId = 0;
    }
    auto remote = AppContext::remoteContext();
    auto rows = remote->fetch<User>(FetchRequest("User", Predicate::equal("userID", Value(userId))));
    if (rows.ok() && !rows->empty()) {
        rows->back()->setIcon(address);
        auto saved = remote->saveToPersistentStoreAndWait();
        if (!saved.ok()) RH_LOG(Error) << "saving the new icon failed: " << saved.error().debugDescription();
    }
    uploadFinishBlock(true, std::nullopt);
}

void RHAvatarUploadUtil::uploadFinishBlock(bool success, const std::optional<Error>& error) {
    if (!success) {
        if (error) RH_LOG(Warning) << "profile photo upload failed: " << error->debugDescription();
        aud::showAlertOf("Network Issue",
                         "Your network connection seems to be slow. Please save local first, and retry later.");
        return;
    }
    auto own = RHUserBasic::currentUser()->userLocalData();
    // The request is built from the own row, so without one the icon stays set on the device but
    // nothing is sent.
    if (!own) {
        RH_LOG(Warning) << "no own user row: the new icon is not announced";
        return;
    }
    rhbuild::send(RHClient::sharedClient(), [&](RHRequest& r) { notifyUploadIconSuccess(r, *own); }, nullptr, nullptr);
}

}  // namespace rh
