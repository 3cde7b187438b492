#include "platform/kits/PhotoLibrary.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "platform/base/Log.h"
#include "platform/base/Uuid.h"
#include "platform/dispatch/Executor.h"
#include "platform/foundation/AppFolders.h"
#include "platform/base/TestingResets.h"

namespace rh {

namespace photo_library {

struct State {
    std::mutex mu;
    PhotoAuthorizationStatus status = PhotoAuthorizationStatus::NotDetermined;
    std::vector<SavedLibraryVideo> saved;
};

State& state() {
    static State* s = new State;  // lives for the process
    return *s;
}

Error photoError(PhotoLibraryErrorCode code, std::string_view text) {
    return Error(std::string(kPhotoLibraryErrorDomain), int64_t(code), text);
}

}  // namespace photo_library

PhotoAuthorizationStatus PhotoLibrary::authorizationStatus() {
    std::lock_guard lock(photo_library::state().mu);
    return photo_library::state().status;
}

void PhotoLibrary::setAuthorizationStatus(PhotoAuthorizationStatus status) {
    std::lock_guard lock(photo_library::state().mu);
    photo_library::state().status = status;
}

std::vector<PhotoLibraryAsset> PhotoLibrary::pictureAssets() {
    std::vector<PhotoLibraryAsset> pictures;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(libraryPath(), ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        std::string ext = it->path().extension().string();
        for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
        if (ext == ".jpg" || ext == ".jpeg" || ext == ".png") pictures.push_back({it->path().string()});
    }
    std::sort(pictures.begin(), pictures.end(),
              [](const PhotoLibraryAsset& a, const PhotoLibraryAsset& b) { return a.path < b.path; });
    return pictures;
}

std::string PhotoLibrary::libraryPath() { return (std::filesystem::path(AppFolders::home()) / "photos").string(); }

bool PhotoLibrary::isVideoAtPathCompatibleWithSavedPhotosAlbum(const std::string& path) {
    std::error_code ec;
    if (path.empty() || !std::filesystem::is_regular_file(path, ec)) return false;
    std::ifstream in(path, std::ios::binary);
    std::array<char, 8> head{};
    if (!in.read(head.data(), head.size())) return false;
    const std::string_view box(head.data() + 4, 4);
    return box == "ftyp" || box == "moov" || box == "mdat" || box == "wide" || box == "free";
}

void PhotoLibrary::saveVideoAtPathToSavedPhotosAlbum(const std::string& path, SaveCallback callback, void* context) {
    std::optional<Error> error;
    {
        std::lock_guard lock(photo_library::state().mu);
        auto& status = photo_library::state().status;
        if (status == PhotoAuthorizationStatus::NotDetermined) status = PhotoAuthorizationStatus::Authorized;
        if (status != PhotoAuthorizationStatus::Authorized)
            error = photo_library::photoError(PhotoLibraryErrorCode::AccessDenied,
                                              "The user has denied the application access to their media.");
    }
    if (!error && !isVideoAtPathCompatibleWithSavedPhotosAlbum(path))
        error = photo_library::photoError(PhotoLibraryErrorCode::NotAVideo, "The video is not compatible with the photo album.");
    if (!error) {
        const std::filesystem::path folder(libraryPath());
        std::filesystem::path target = folder / (makeUuid() + std::filesystem::path(path).extension().string());
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        if (!ec) std::filesystem::copy_file(path, target, ec);
        if (ec) {
            std::filesystem::remove(target, ec);
            error = photo_library::photoError(PhotoLibraryErrorCode::WriteFailed, "The video could not be saved.");
        } else {
            std::lock_guard lock(photo_library::state().mu);
            photo_library::state().saved.push_back({path, target.string()});
        }
    }
    if (error) RH_LOG(Info) << "photo library: " << error->debugDescription();
    mainQueue().post(Task([callback = std::move(callback), path, error = std::move(error), context] {
        if (callback) callback(path, error, context);
    }));
}

std::vector<SavedLibraryVideo> PhotoLibrary::savedVideos() {
    std::lock_guard lock(photo_library::state().mu);
    return photo_library::state().saved;
}

void PhotoLibrary::resetForTesting() {
    std::lock_guard lock(photo_library::state().mu);
    photo_library::state().status = PhotoAuthorizationStatus::NotDetermined;
    photo_library::state().saved.clear();
}
RH_TESTING_RESET(Platform, [] { PhotoLibrary::resetForTesting(); });

}  // namespace rh
