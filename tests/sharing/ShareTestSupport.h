// What the klippet share tests share: a signed-in home with the older service double and a loopback
// storage host (the upload-first road), a key window with a root screen, the main loop on the
// virtual clock, the kits and installed apps reset, and klippets made to measure (author, song,
// caption, size, a movie of 54 x 96 and a first-frame picture).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "api/ApiTestSupport.h"
#include "api/RHSessionToken.h"
#include "api/RHUploadManager.h"
#include "platform/base/Log.h"
#include "platform/foundation/Application.h"
#include "platform/foundation/AppFolders.h"
#include "platform/foundation/Device.h"
#include "platform/foundation/InstalledApps.h"
#include "platform/foundation/SystemURLOpener.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/kits/AnalyticsKit.h"
#include "platform/kits/KitAnswer.h"
#include "platform/kits/SharingKit.h"
#include "platform/kits/TwitterKit.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/Pasteboard.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/UITestDriver.h"
#include "platform/ui/Window.h"
#include "services/RHConfigParametersViewModel.h"
#include "sharing/RHShareUtil.h"
#include "songs/RHMusicSwitchViewController.h"
#include "store/Klippet.h"
#include "store/RHCoreDataManager.h"
#include "store/RHOUser.h"
#include "store/RHUserBasic.h"
#include "store/Track.h"
#include "store/UploadQueue.h"
#include "store/User.h"
#include "support/media/SyntheticMedia.h"
#include "support/net/OlderApiDouble.h"
#include "support/net/StorageServerDouble.h"

namespace rh::test {

inline constexpr const char* kShareStorageHost = "storage.outside.test";

// Tests override single members, as in {.movie = false}; designated initializers must follow the
// order of declaration. With both handle and nickname set to nullopt the klippet gets no author,
// and with both title and artist set to nullopt it gets no song.
struct KlippetMade {
    int64_t id = 0;  // klippetID; 0 or less: not on the service
    std::optional<std::string> caption;
    std::optional<std::string> handle = std::string("ann");
    std::optional<std::string> nickname = std::string("Ann");
    std::optional<std::string> title = std::string("y");
    std::optional<std::string> artist = std::string("x");
    // Only the size recorded on the klippet. The movie file is 54 x 96 whatever stands here, which
    // has the same 9:16 shape as these defaults.
    int width = 540;
    int height = 960;
    bool movie = true;
    bool firstFrame = true;
};

// SetUp first clears the state that outlives a test, then starts the doubles, signs the user in
// and shows the window. TearDown ends open work while the doubles still stand, and releases them
// last. Tests step through delays with driver_.advance() and wait for copies and network answers
// with waitUntil().
class ShareTestBase : public ApiServerTest {
protected:
    bool usesVirtualMainClock() const override { return true; }

    void SetUp() override {
        // Comes first, because authority_ and double_, used below, belong to the base fixture.
        ApiServerTest::SetUp();
        RHShareUtil::resetForTesting();
        RHUploadManager::resetForTesting();
        SharingKit::resetForTesting();
        TwitterKit::resetForTesting();
        SocialKitCalls::resetForTesting();
        InstalledApps::resetForTesting();
        // No app counts as installed at the start, so a test that needs one names its scheme
        // through install().
        InstalledApps::setInstalledSchemesForTesting(std::vector<std::string>{});
        Pasteboard::resetForTesting();
        Application::resetForTesting();
        SystemURLOpener::install();
        storage_ = std::make_unique<StorageServerDouble>(authority_.issue({kShareStorageHost}));
        // Gives the client the test authority's certificate and sends both host names to loopback,
        // so requests reach the doubles under the names their certificates carry.
        RHClient::configureSessionForTesting({authority_.certificateDer()},
                                             {{kOwnHost, "127.0.0.1"}, {kShareStorageHost, "127.0.0.1"}});
        api_ = std::make_unique<OlderApiDouble>(*double_);
        // Needs storage_ in place, since its endpoint is read here. This is how the service double
        // comes to name the storage double as the place for uploads.
        api_->withModel([&](OlderApiDouble::Model& m) { m.storageEndpoint = storage_->endpoint(kShareStorageHost); });
        RHSessionToken::setProvider([] { return std::string("session-token"); });
        // The signed-in user is kept in two places, with the ID as the string "900" here and as
        // the number 900 in RHOUser. Change both together.
        RHUserBasic::currentUser()->setUserId("900");
        RHUserBasic::currentUser()->setBid("me");
        RHOUser::updateCurrentUser(RHOUser::fromPropertyDictionary(Value{{"handle", Value("me")}, {"userId", Value(900)}}));
        registerSongScenes();
        Device::setScreen(Size{320, 568}, 2);
        window_->setFrame(Rect(0, 0, 320, 568));
        root_ = ViewController::make();
        window_->setRootViewController(root_);
        window_->makeKeyAndVisible();
        driver_.settle();
        // Added last, so messages logged during the set-up are not recorded. The callback can come
        // from another thread, hence the lock.
        sink_ = Log::addSink([this](LogLevel level, std::string_view, int, std::string_view m) {
            std::lock_guard lock(logMu_);
            logged_.push_back({level, std::string(m)});
        });
    }
    void TearDown() override {
        // The sink's callback uses this fixture, so it goes before anything else is taken down.
        Log::removeSink(sink_);
        storage_->setHeld(false);
        api_->setPostsHeld(false);
        // Dismissing can run a dialog's handler, so it happens while the share util, the window
        // and the doubles are still there.
        for (const auto& alert : AlertView::visibleAlerts()) alert->dismissWithClickedButtonIndex(0);
        for (const auto& sheet : ActionSheet::visibleSheets()) sheet->dismissWithClickedButtonIndex(0);
        RHShareUtil::resetForTesting();
        window_->setRootViewController(nullptr);
        root_.reset();
        // Lets work queued by the dismissals and by the root screen's removal finish before the
        // resets below.
        RunLoop::main().runUntilIdle();
        RHUploadManager::resetForTesting();
        SharingKit::resetForTesting();
        TwitterKit::resetForTesting();
        InstalledApps::resetForTesting();
        Pasteboard::resetForTesting();
        Application::resetForTesting();
        RHOUser::updateCurrentUser(nullptr);
        resetPipeline();
        // Built on the base fixture's double_, so it must go before the base tear-down.
        api_.reset();
        storage_.reset();
        ApiServerTest::TearDown();
    }

    // --- Material ---
    std::shared_ptr<Klippet> klippet(const KlippetMade& made = {}) {
        // Builds the row, its relations and its files, then saves them all in one go in the local
        // context.
        auto context = AppContext::localContext();
        auto k = *Klippet::insertInManagedObjectContext(*context);
        // The serial keeps klippets of one test apart: the first gets k1.mp4, k1.jpg and the track
        // ID k1-song, the second k2.mp4 and so on.
        const std::string name = "k" + std::to_string(++serial_);
        k->setKlippetSource(std::string(kKlippetSourceLocal));
        // An ID of 42 gives the bid "b42", which deletesOf() can look for. With 0 or less neither
        // is set.
        if (made.id > 0) {
            k->setKlippetID(made.id);
            k->setBid("b" + std::to_string(made.id));
        }
        k->setCaption(made.caption);
        k->setWidthValue(made.width);
        k->setHeightValue(made.height);
        k->setStartTime(0.0);
        if (made.handle || made.nickname) {
            auto author = *User::insertInManagedObjectContext(*context);
            author->setUniqueHandler(made.handle);
            author->setNickName(made.nickname);
            k->setAuthor(author);
        }
        if (made.title || made.artist) {
            auto song = *Track::insertInManagedObjectContext(*context);
            song->setTrackID(name + "-song");
            song->setTitle(made.title);
            song->setArtist(made.artist);
            k->setSong(song);
        }
        if (made.movie) {
            // The bare file name must be set first, because the full path written to next is asked
            // from the klippet.
            k->setMovieURL(name + ".mp4");
            writeMovie(*k->movieURLFullPath());
        }
        if (made.firstFrame) {
            k->setFirstFrameURL(name + ".jpg");
            // The same picture goes to both places a first frame may be read from. A path the
            // klippet does not give is skipped.
            for (const auto& path : {k->firstFrameURLFullPath(), k->firstFrameURLCachePath()}) {
                if (!path) continue;
                std::filesystem::create_directories(std::filesystem::path(*path).parent_path());
                auto picture = Image::fromBitmap(Bitmap(8, 8, Color::rgba(0, 0, 1, 1)));
                EXPECT_TRUE(ImageCodec::writeFileAtomically(*path, *ImageCodec::encodeJPEG(*picture, 0.7)).ok());
            }
        }
        EXPECT_TRUE(context->saveToPersistentStoreAndWait().ok());
        return k;
    }
    // ASSERT_TRUE needs a void function and leaves only this helper. On a failure the test is
    // marked as failed, but its body runs on.
    static void writeMovie(const std::string& path) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        SyntheticMovie clip;
        clip.width = 54;
        clip.height = 96;
        // 10 frames at 10 per second make one second of picture, as long as the sound.
        clip.fps = 10;
        clip.frames = 10;
        clip.audioSeconds = 1;
        ASSERT_TRUE(writeSyntheticMovie(path, clip).ok());
    }
    // Call it before the share that depends on the setting. The shared view model is dropped after
    // the content is stored and the loop is idle, so the next use starts from a new one.
    void settings(const std::string& json) {
        ASSERT_TRUE(RHConfigParametersViewModel::sharedInstance()->storeParametersContent(json).ok());
        RunLoop::main().runUntilIdle();
        RHConfigParametersViewModel::resetForTesting();
    }
    static void install(std::initializer_list<const char*> schemes) {
        for (const char* s : schemes) InstalledApps::setInstalled(s, true);
    }

    // --- Observations ---
    static std::vector<RecordedAlert> shownAlerts() {
        // Copies the texts, so they can still be compared after the alert is dismissed.
        std::vector<RecordedAlert> out;
        for (const auto& a : AlertView::visibleAlerts()) out.push_back({a->title(), a->message(), a->buttonTitles()});
        return out;
    }
    // Both texts must match exactly; an empty message finds an alert without one, such as the
    // log-in. It returns right after the tap, so it does not walk on through a list the tap may
    // have changed. Without a match the test fails but goes on.
    static void tapAlert(const std::string& message, const std::string& button) {
        for (const auto& a : AlertView::visibleAlerts()) {
            if (a->message() != message) continue;
            auto titles = a->buttonTitles();
            for (size_t i = 0; i < titles.size(); ++i) {
                if (titles[i] == button) {
                    a->dismissWithClickedButtonIndex(i);
                    return;
                }
            }
        }
        ADD_FAILURE() << "no alert \"" << message << "\" with " << button;
    }
    // Index 0 is the first button, which on a "Cancel" and "Continue" notice means "Cancel".
    static void dismissAlerts() {
        for (const auto& alert : AlertView::visibleAlerts()) alert->dismissWithClickedButtonIndex(0);
    }
    std::vector<std::string> toasts() const { return driver_.toastTexts(); }
    // The posts handed to the sharing kit, in order.
    static std::vector<Value> kitPosts() {
        std::vector<Value> out;
        for (const auto& call : SocialKitCalls::all())
            if (call.kit == "sharing" && call.call == "share") out.push_back(call.details);
        return out;
    }
    void clearLog() {
        std::lock_guard lock(logMu_);
        logged_.clear();
    }
    // The level must be equal, while the text need only contain the part.
    bool loggedAt(LogLevel level, std::string_view part) {
        std::lock_guard lock(logMu_);
        for (const auto& [l, m] : logged_)
            if (l == level && m.find(part) != std::string::npos) return true;
        return false;
    }
    // Turns the main loop (real time) until the condition holds.
    static bool waitUntil(const std::function<bool()>& done, double seconds = 60) {
        // Gives false when the seconds run out, so callers wrap it in ASSERT_TRUE.
        return RunLoop::main().runUntil(done, seconds);
    }
    // Looks for the bid inside the path, so a prefix before "/klippets/" or more text after the
    // bid does not matter.
    size_t deletesOf(const std::string& bid) const {
        size_t n = 0;
        for (const auto& r : double_->service().requests())
            if (r.method == "DELETE" && r.path.find("/klippets/" + bid) != std::string::npos) ++n;
        return n;
    }
    static size_t queueRows() { return *AppContext::localContext()->countForFetchRequest(FetchRequest("UploadQueue")); }

    std::shared_ptr<RHShareUtil> util() const { return RHShareUtil::sharedInstance(); }

    std::unique_ptr<StorageServerDouble> storage_;
    std::unique_ptr<OlderApiDouble> api_;
    std::shared_ptr<Window> window_ = std::make_shared<Window>();
    // Takes a plain pointer from window_, which must therefore be declared before it.
    UITestDriver driver_{window_.get()};
    std::shared_ptr<ViewController> root_;
    int serial_ = 0;
    int sink_ = 0;
    // Guards logged_, which the log sink fills and the tests read.
    std::mutex logMu_;
    std::vector<std::pair<LogLevel, std::string>> logged_;
};

}  // namespace rh::test
