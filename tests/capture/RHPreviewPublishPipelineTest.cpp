// "post" and "save private" of the preview screen end to end: the checks, the klippet record, the
// decision to render, the renderer's inputs, the covers and the original sound, the overlay, the
// draft ending and the upload through the older service double and a loopback storage host, with the
// 60 s watchdog on the virtual clock. Clips are one second at 32 x 48; renders are 480 x 640.
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "api/ApiTestSupport.h"
#include "api/Klippet+Edit.h"
#include "api/RHSessionToken.h"
#include "api/RHUploadManager.h"
#include "capture/CaptureScenes.h"
#include "capture/CaptureSeams.h"
#include "capture/PreviewSeams.h"
#include "capture/RHCaptureResultPreviewViewController.h"
#include "capture/RHPreviewPublishPipeline.h"
#include "capture/RHUploadingViewController.h"
#include "common/NotificationCenterAddition.h"
#include "media/RHMediaAudioExtraction.h"
#include "platform/base/Log.h"
#include "platform/foundation/AppFolders.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Device.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Keychain.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/kits/AnalyticsKit.h"
#include "platform/kits/LocationService.h"
#include "platform/kits/PhotoLibrary.h"
#include "platform/mapping/JSONAdapter.h"
#include "platform/media/PlayerItem.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/TextInput.h"
#include "platform/ui/UITestDriver.h"
#include "platform/ui/Window.h"
#include "services/RHConfigurationUtil.h"
#include "services/RHOLocationManager.h"
#include "shell/RHConfigItemViewModel.h"
#include "shell/RHNavigationController.h"
#include "store/Klippet.h"
#include "store/RHOKVStoreManager.h"
#include "store/RHOUser.h"
#include "store/RHUserBasic.h"
#include "store/Track.h"
#include "store/UploadQueue.h"
#include "store/User.h"
#include "support/TempDir.h"
#include "support/media/LibavOracle.h"
#include "support/media/SyntheticMedia.h"
#include "support/net/OlderApiDouble.h"
#include "support/net/StorageServerDouble.h"
#include "widgets/SharedWidgets.h"
#include "support/CapturedLog.h"

namespace rh::test {
namespace {

namespace fs = std::filesystem;

// The name exists only inside the tests: the storage double's certificate is issued for it and the
// client maps it to the loopback address.
constexpr const char* kPublishStorageHost = "storage.outside.test";
using PreviewScreen = RHCaptureResultPreviewViewController;

// Holds copies of an alert's texts, so they can be compared without keeping the alert itself.
struct SeenAlert {
    std::string title;
    std::string message;
    std::vector<std::string> buttons;
};

// Runs the whole flow against local doubles. A case makes a klippet, presents the preview screen
// over root_ with open, calls the tap handlers and then drives the main loop until the record, the
// alerts, the analytics events or the doubles show the result. Waits on codecs and sockets take
// real time, while the delays and the watchdog move only when a case advances the virtual clock.
class PublishPipelineTest : public ApiServerTest {
protected:
    static void TearDownTestSuite() {
        // The media folder is shared by all cases of the suite, so it goes here and not in the
        // tear-down of a single case.
        delete media_;
        media_ = nullptr;
    }
    // The clips ("c1.mov", "c2.mov": one second at 32 x 48) and the song ("song.m4v": 3 s), each
    // written on first use.
    static std::string mediaFile(const std::string& name) {
        if (!media_) media_ = new TempDir();
        const std::string path = media_->file(name);
        // A file that exists is handed out again, so cases must work on copies. The flow deletes
        // the clips it was given after a successful ending, which would otherwise take them from
        // the next case.
        if (fs::exists(path)) return path;
        SyntheticMovie movie;
        if (name == "song.m4v") {
            // 15 frames at 5 frames a second make 3 seconds of picture, the same length as the
            // sound.
            movie.width = 16;
            movie.height = 16;
            movie.frames = 15;
            movie.fps = 5;
            movie.audioSeconds = 3;
        } else {
            movie.type = FileType::QuickTimeMovie;
            movie.width = 32;
            movie.height = 48;
            movie.frames = 30;
        }
        // An expectation and not an assertion, because the fatal macros need a function that
        // returns nothing.
        EXPECT_TRUE(writeSyntheticMovie(path, movie).ok()) << name;
        return path;
    }

    void SetUp() override {
        // The base goes first: the certificate authority and the service double that it provides
        // are used a few lines below.
        ApiServerTest::SetUp();
        RunLoop::resetMainForTesting(true);  // the watchdog and the delays run on the virtual clock
        RHUploadManager::resetForTesting();
        RHOLocationManager::resetForTesting();
        LocationService::resetForTesting();
        storage_ = std::make_unique<StorageServerDouble>(authority_.issue({kPublishStorageHost}));
        RHClient::configureSessionForTesting({authority_.certificateDer()},
                                             {{kOwnHost, "127.0.0.1"}, {kPublishStorageHost, "127.0.0.1"}});
        api_ = std::make_unique<OlderApiDouble>(*double_);
        // The API double is told the storage double's endpoint, so both agree on where an upload's
        // files go.
        api_->withModel([&](OlderApiDouble::Model& m) { m.storageEndpoint = storage_->endpoint(kPublishStorageHost); });
        RHSessionToken::setProvider([] { return std::string("session-token"); });
        RHUserBasic::currentUser()->setUserId("900");
        RHUserBasic::currentUser()->setBid("me");
        auto me = RHOUser::fromPropertyDictionary(Value{{"handle", Value("me")}, {"userId", Value(900)}});
        RHOUser::updateCurrentUser(me);
        RHMediaAudioExtraction::install();
        registerCaptureScenes();
        CaptureSeams::resetForTesting();
        PreviewSeams::resetForTesting();
        RHPreviewPublisher::install();
        // The screen has the same size as the window frame set below; the upload view is later
        // compared with this size.
        Device::setScreen(Size{320, 480}, 2);
        // 2 GB is the ordinary case. The record test lowers it to 256 MB to get the old filters.
        Device::setPhysicalMemory(2ull << 30);
        // Most cases post without a place; the location cases set their own.
        RHLocationManager::sharedInstance().setPostLocationPermission(Value(false));
        window_->setFrame(Rect(0, 0, 320, 480));
        root_ = ViewController::make();
        window_->setRootViewController(root_);
        window_->makeKeyAndVisible();
        runTurn();
        log_ = std::make_unique<test::CapturedLog>();
    }
    // Held answers are let go first, then the screens are dropped, then the shared managers are
    // reset, and the doubles go last. Requests can thus still end against a living server while
    // the flow is taken down.
    void TearDown() override {
        log_.reset();
        storage_->setHeld(false);
        api_->setPostsHeld(false);
        // Alerts are not owned by the fixture, so one left open would be counted by the next case.
        for (const auto& alert : AlertView::visibleAlerts()) alert->dismissWithClickedButtonIndex(0);
        screen_.reset();
        nav_.reset();
        window_->setRootViewController(nullptr);
        root_.reset();
        runTurn();
        RHUploadManager::resetForTesting();
        PreviewSeams::resetForTesting();
        CaptureSeams::resetForTesting();
        RHOUser::updateCurrentUser(nullptr);
        RHOLocationManager::resetForTesting();
        LocationService::resetForTesting();
        resetPipeline();
        // The API double was built on the base fixture's service double, so it must go before the
        // base tears that down.
        api_.reset();
        storage_.reset();
        ApiServerTest::TearDown();
    }

    static void runTurn() { RunLoop::main().runUntilIdle(); }

    // --- Material ---
    std::vector<std::string> clips() {
        std::vector<std::string> out;
        fs::create_directories(AppFolders::tempPath());
        for (const char* name : {"c1.mov", "c2.mov"}) {
            // The running number gives each set its own file names, so the clips before a duet and
            // the clips of the screen can be taken in one test without sharing files.
            std::string to = AppFolders::tempPath() + "/" + std::to_string(++serial_) + name;
            fs::copy_file(mediaFile(name), to, fs::copy_options::overwrite_existing);
            out.push_back(to);
        }
        return out;
    }
    // The artist is the same for every track, which lets the block-list cases differ by the song's
    // source alone. The record keeps just the file name; the file itself lies in the cache folder.
    std::shared_ptr<Track> songTrack(const std::string& id = "s1", const char* source = kTrackSourceCatalogue) {
        auto track = *Track::insertInManagedObjectContext(*AppContext::localContext());
        track->setTrackID(id);
        track->setTitle("Song " + id);
        track->setArtist(std::string("Band"));
        track->setTrackSource(std::string(source));
        fs::create_directories(AppFolders::cachePath());
        fs::copy_file(mediaFile("song.m4v"), AppFolders::cachePath() + "/" + id + ".m4v",
                      fs::copy_options::overwrite_existing);
        track->setFileURL(id + ".m4v");
        return track;
    }
    // A klippet without a file yet: the movie name holds the marker for an empty movie, so the
    // flow has to render it. The song may be null, as the live moment case needs.
    std::shared_ptr<Klippet> freshKlippet(std::shared_ptr<Track> song, int type = 0) {
        auto k = *Klippet::insertInManagedObjectContext(*AppContext::localContext());
        k->setMovieURL(std::string(kHaveEmptyMovie));
        k->setKlippetType(type);
        k->setSong(song);
        return k;
    }
    // A klippet that already has its movie (an edit, or a duet without a first frame).
    std::shared_ptr<Klippet> klippetWithMovie(std::shared_ptr<Track> song, const std::string& name,
                                              bool withFirstFrame) {
        // Builds on the fresh klippet and replaces the empty-movie marker with a real file in the
        // private folder. Without a first frame the klippet needs no render but still has to get
        // its covers before it can go up.
        auto k = freshKlippet(std::move(song));
        const std::string folder = AppFolders::privateDataPath();
        fs::create_directories(folder);
        fs::copy_file(mediaFile("c1.mov"), folder + "/" + name, fs::copy_options::overwrite_existing);
        k->setMovieURL(name);
        k->setStartTime(0.0);
        if (withFirstFrame) {
            auto picture = Image::fromBitmap(Bitmap(8, 8, Color::rgba(0, 0, 1, 1)));
            auto bytes = ImageCodec::encodeJPEG(*picture, 0.7);
            EXPECT_TRUE(ImageCodec::writeFileAtomically(folder + "/" + name + ".jpg", *bytes).ok());
            // The cover is named after the whole movie name, so "late.mov" gets "late.mov.jpg".
            k->setFirstFrameURL(name + ".jpg");
        }
        // The row is saved before a screen opens on it, so later changes in a test are changes
        // against a stored klippet.
        EXPECT_TRUE(AppContext::localContext()->saveToPersistentStoreAndWait().ok());
        return k;
    }

    // Presents the flow with the preview screen over the root, as the create menu does.
    std::shared_ptr<PreviewScreen> open(const std::shared_ptr<Klippet>& k, std::function<void(PreviewScreen&)> configure = {},
                                 std::optional<std::vector<std::string>> handed = std::nullopt) {
        screen_ = std::dynamic_pointer_cast<PreviewScreen>(Storyboard::instantiateViewControllerWithIdentifier("Main", "capturePreview"));
        EXPECT_TRUE(screen_);
        screen_->setVideoClips(handed ? *handed : clips());
        // The caller's settings are made before the screen is presented, so values such as the
        // edit flag or the kept voice are in place by the time its view comes up.
        if (configure) configure(*screen_);
        nav_ = RHNavigationController::withRoot(screen_);
        nav_->setKlippet(k);
        // root_ presents the flow, and several cases rely on it: they take the moment when root_
        // no longer presents nav_ as the end of the flow.
        root_->presentViewController(nav_, false);
        runTurn();
        waitForPlayer(*screen_);
        return screen_;
    }
    // Stops the preview's picture loop, so long moves of the virtual clock do not draw every frame.
    static void quietPreview(PreviewScreen& screen) {
        if (auto player = screen.player()) player->setCIImageRenderer(nullptr);
    }
    static void waitForPlayer(PreviewScreen& screen) {
        auto player = screen.player();
        // Without a player or an item there is nothing to wait for, and the wait below would have
        // no status to read.
        if (!player || !player->currentItem()) return;
        auto item = player->currentItem();
        // Any status other than unknown ends the wait, a failure included. The case with clips
        // that are no movies needs this.
        ASSERT_TRUE(RunLoop::main().runUntil([&] { return item->status() != PlayerItemStatus::Unknown; }));
        runTurn();
    }

    // --- Observations ---
    static std::vector<SeenAlert> alerts() {
        std::vector<SeenAlert> out;
        for (const auto& a : AlertView::visibleAlerts()) out.push_back({a->title(), a->message(), a->buttonTitles()});
        return out;
    }
    static size_t alertsTitled(const std::string& title) {
        size_t n = 0;
        for (const auto& a : AlertView::visibleAlerts()) n += a->title() == title;
        return n;
    }
    // Only the first alert with the title is handled. A title that is not on screen is reported as
    // a failure without ending the test, and a button the alert does not have dismisses nothing.
    static void tapAlert(const std::string& title, const std::string& button) {
        for (const auto& a : AlertView::visibleAlerts()) {
            if (a->title() != title) continue;
            auto titles = a->buttonTitles();
            for (size_t i = 0; i < titles.size(); ++i)
                if (titles[i] == button) a->dismissWithClickedButtonIndex(i);
            return;
        }
        ADD_FAILURE() << "no alert " << title;
    }
    static bool waitForAlert(const std::string& title, double seconds = 60) {
        return RunLoop::main().runUntil([&] { return alertsTitled(title) > 0; }, seconds);
    }
    static bool editable(PreviewScreen& s) { return s.captionTextField()->isEditable(); }
    // The labels come in the order of recording, with an empty string for an event without one, so
    // a comparison also catches a repeated event.
    static std::vector<std::string> events(const std::string& name) {
        std::vector<std::string> labels;
        for (const auto& r : AnalyticsKit::shared().records(AnalyticsKit::Kind::Event))
            if (r.name == name) labels.push_back(r.label.value_or(""));
        return labels;
    }
    // The share screen the flow ended in (the 0.1 s presentation delay and its animation are let pass).
    std::shared_ptr<RHSharePlaceholderViewController> shareScreen() {
        RunLoop::main().advance(1.0);
        auto* presented = root_->presentedViewController();
        // The cast of a null pointer is null, so a root that presents nothing gives a null result.
        // Tests use this to show that nothing was shared.
        auto* wrap = dynamic_cast<NavigationController*>(presented);
        if (!wrap || wrap->viewControllers().empty()) return nullptr;
        return std::dynamic_pointer_cast<RHSharePlaceholderViewController>(wrap->viewControllers().front());
    }
    // Waits (real time) until the running upload ended.
    bool waitForUploadEnd(PreviewScreen& s, double seconds = 60) {
        // This also returns at once when the upload has not begun yet, so a case whose upload
        // starts late must first wait for the post or for the uploading state.
        auto pipeline = s.publishPipeline();
        return RunLoop::main().runUntil([&] { return !pipeline->uploading(); }, seconds);
    }
    bool waitForPosts(size_t count) {
        // The posts pile up over the rounds of a test, so a loop has to pass the count from before
        // plus one.
        return RunLoop::main().runUntil([&] { return api_->model().postedKlippets.size() >= count; }, 30);
    }
    size_t deletesOf(const std::string& bid) const {
        size_t n = 0;
        // The path is matched by its part with the klippet's id, whatever prefix the service puts
        // in front.
        for (const auto& r : double_->service().requests())
            if (r.method == "DELETE" && r.path.find("/klippets/" + bid) != std::string::npos) ++n;
        return n;
    }
    static size_t queueRows() { return *AppContext::localContext()->countForFetchRequest(FetchRequest("UploadQueue")); }
    bool loggedError(std::string_view part) const {
        return log_->contains(part, LogLevel::Error);
    }
    static bool fileThere(const std::optional<std::string>& path) { return path && fs::exists(*path); }
    // Works both ways: with false each file must be gone, so one file left behind is enough to
    // fail. An empty list passes either way.
    static bool allExist(const std::vector<std::string>& paths, bool exist) {
        for (const auto& p : paths)
            if (fs::exists(p) != exist) return false;
        return true;
    }
    // The list is loaded through the real model with a signed-in user and a token in the keychain,
    // not set by hand. The assertions end just this helper, not the test that calls it.
    void blockArtist(const std::string& artist) {
        NQClient::configureSessionsForTesting({authority_.certificateDer()}, {{kOwnHost, "127.0.0.1"}});
        RHOKVStoreManager::resetForTesting();
        RHConfigItemViewModel::resetForTesting();
        auto user = JSONAdapter::modelOfClass<RHOUser>(Value{{"userId", 42}, {"bid", "me"}});
        ASSERT_TRUE(user.ok());
        ASSERT_TRUE(KeychainStore::appSharedKeychain().setString("tok", RHOUser::kTokenKey).ok());
        RHOUser::updateCurrentUser(*user);
        // The answer must be in place before the fetch below asks for it.
        double_->answer("GET", "rest/v2/config",
                        answerOf(ServiceDouble::envelope(true, Value{{"itemKey", "artistBlackList"}, {"content", artist}})));
        auto model = RHConfigItemViewModel::sharedInstance();
        model->fetchArtistBlackListFromServer();
        // The fetch is answered later, so the helper returns only when the model knows the artist;
        // a tap before that would pass the check.
        ASSERT_TRUE(RunLoop::main().runUntil([&] { return model->artistBlackListContains(artist); }, 10));
    }

    // Null until the first file is asked for, and null again after the suite, so a repeated run
    // starts with a new folder.
    static inline TempDir* media_ = nullptr;
    std::unique_ptr<StorageServerDouble> storage_;
    std::unique_ptr<OlderApiDouble> api_;
    // This must stay above the driver: members are initialised in the order of their declaration
    // and the driver takes the window's pointer.
    std::shared_ptr<Window> window_ = std::make_shared<Window>();
    UITestDriver driver_{window_.get()};
    std::shared_ptr<ViewController> root_;
    std::shared_ptr<RHNavigationController> nav_;
    std::shared_ptr<PreviewScreen> screen_;
    int serial_ = 0;
    std::unique_ptr<test::CapturedLog> log_;  // the pipeline's threads log too
    // A late post's klippet deleted on the service, its answer handled.
    bool takenBack() const { return log_->contains("deleted on the service", LogLevel::Info); }
};

// ---------------------------------------------------------------------------------------------
// Checks

TEST_F(PublishPipelineTest, ChecksStopAPostInOrderWhileSavePrivateSkipsThem) {
    // Every test song is by this artist. The catalogue songs in the table still get as far as the
    // caption check, so the block applies to songs from the device library.
    blockArtist("Band");
    struct Case {
        const char* name;
        int type;
        const char* songSource;  // nullptr: no song
        const char* title;
        const char* message;
    };
    // The second row breaks two rules at once, a blocked song and a missing caption, and expects
    // the song's alert. That row pins the order of the checks.
    const Case cases[] = {
        {"block-listed device song", 0, kTrackSourceDeviceLibrary, "Restricted Song",
         "As per request from the artist, songs from this artist cannot be uploaded to reelhop at this moment. You "
         "can still save it as private."},
        {"block-listed song on a photo moment without caption", 1, kTrackSourceDeviceLibrary, "Restricted Song",
         "As per request from the artist, songs from this artist cannot be uploaded to reelhop at this moment. You "
         "can still save it as private."},
        {"photo moment without caption", 1, kTrackSourceCatalogue, "Caption Needed",
         "Please write something down about this photo to share the moment."},
        {"slideshow without caption", 2, kTrackSourceCatalogue, "Caption Needed",
         "Please write something down about the story behind the slideshow."},
        {"live moment without song", 3, nullptr, "Song Needed",
         "Make your live moment more expressive by picking a song first."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto song = c.songSource ? songTrack("s" + std::to_string(++serial_), c.songSource) : nullptr;
        auto s = open(freshKlippet(song, c.type));
        s->uploadTapped();
        runTurn();
        auto seen = alerts();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].title, c.title);
        EXPECT_EQ(seen[0].message, c.message);
        EXPECT_EQ(seen[0].buttons, std::vector<std::string>{"got it"});
        EXPECT_TRUE(editable(*s));
        // No overlay and no renderer: the check ends the post before any work has begun, so there
        // is nothing to undo.
        EXPECT_FALSE(ProgressHUD::HUDForView(*s->view()));
        EXPECT_FALSE(s->publishPipeline()->splitor());
        tapAlert(c.title, "got it");
        // The flow is taken down after each row, as root_ can present the next one only when it
        // presents nothing.
        nav_->dismissViewControllerAnimated(false);
        runTurn();
    }
    // "save private" of the block-listed photo moment goes on at once: the record is completed. Its
    // clip files are no movies, so nothing can be rendered: "Failed to save", and the screen is
    // given back with the clips kept.
    std::vector<std::string> broken;
    fs::create_directories(AppFolders::tempPath());
    for (const char* name : {"b1.mov", "b2.mov"}) {
        broken.push_back(AppFolders::tempPath() + "/" + name);
        std::ofstream(broken.back()) << "no movie";
    }
    auto kept = freshKlippet(songTrack("kept", kTrackSourceDeviceLibrary), 1);
    auto s = open(kept, {}, broken);
    // The broken clips can raise an alert as soon as the screen opens. It is cleared here so that
    // the alerts below come from the save.
    for (const auto& alert : AlertView::visibleAlerts()) alert->dismissWithClickedButtonIndex(0);  // "render error"
    s->exportTapped();
    runTurn();
    auto pipeline = s->publishPipeline();
    // The record was completed before the render failed.
    EXPECT_EQ(kept->klippetSource(), std::optional<std::string>(kKlippetSourceLocal));
    EXPECT_EQ(kept->appliedFilter(), std::optional<std::string>("none"));
    ASSERT_TRUE(waitForAlert("Failed to save"));
    EXPECT_EQ(alertsTitled("Failed to save"), 1u);
    // Other alerts may be on screen too, so the texts are compared for the matching title alone.
    for (const auto& seen : alerts()) {
        if (seen.title != "Failed to save") continue;
        EXPECT_EQ(seen.message, "");
        EXPECT_EQ(seen.buttons, std::vector<std::string>{"OK"});
    }
    EXPECT_TRUE(editable(*s));
    EXPECT_TRUE(s->blackLayer()->isHidden());
    EXPECT_TRUE(s->exportButton()->isEnabled());
    EXPECT_FALSE(pipeline->splitor());
    EXPECT_FALSE(ProgressHUD::HUDForView(*s->view()));
    EXPECT_TRUE(api_->model().postedKlippets.empty());
    // The clips stay after a failure; they are the user's sole material for another try.
    EXPECT_TRUE(allExist(s->handedOverClips(), true));
    EXPECT_TRUE(events(RHPreviewPublishPipeline::kVideoSaveEvent).empty());
}

// An edit with its movie and cover is posted in each round, so no render stands between the tap
// and the post. The first two rows start with no stored answer and get the question. The third has
// a stored yes, so it skips the question, and the refusal by the system merely leaves the klippet
// without a place.
TEST_F(PublishPipelineTest, LocationAccessIsAskedOnceAndThePostGoesOnEitherWay) {
    struct Case {
        const char* name;
        std::optional<bool> permission;  // stored before the post; nullopt: never asked
        std::optional<const char*> button;  // the answer to "Location Access"
        LocationAuthorizationStatus status;
        bool fix;  // the device delivers a position
        std::optional<std::string> event;
        bool coordinates;
    };
    const Case cases[] = {
        {"ok, then a position", std::nullopt, "ok", LocationAuthorizationStatus::NotDetermined, true, "allow", true},
        {"not now", std::nullopt, "not now", LocationAuthorizationStatus::NotDetermined, false, "not now", false},
        {"allowed before, location refused by the system", true, std::nullopt, LocationAuthorizationStatus::Denied,
         false, std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AnalyticsKit::resetForTesting();
        LocationService::resetForTesting();
        RHOLocationManager::resetForTesting();
        LocationService::shared().setAuthorizationStatus(c.status);
        // An empty value stands for a question never asked. It replaces the false from the set-up,
        // with which no question would appear.
        RHLocationManager::sharedInstance().setPostLocationPermission(c.permission ? Value(*c.permission) : Value());
        auto k = klippetWithMovie(songTrack("s1"), "edit" + std::to_string(++serial_) + ".mov", true);
        const size_t postsBefore = api_->model().postedKlippets.size();
        auto s = open(k, [](PreviewScreen& screen) { screen.setIsEdit(true); });
        s->uploadTapped();
        runTurn();
        if (c.button) {
            auto seen = alerts();
            ASSERT_EQ(seen.size(), 1u);
            EXPECT_EQ(seen[0].title, "Location Access");
            EXPECT_EQ(seen[0].message,
                      "To make your klippets discoverable by people nearby, you can allow reelhop to access your "
                      "location data.");
            EXPECT_EQ(seen[0].buttons, (std::vector<std::string>{"ok", "not now"}));
            tapAlert("Location Access", *c.button);
            runTurn();
            // The answer is stored whichever button was tapped: true for "ok", false for "not
            // now".
            EXPECT_EQ(RHLocationManager::sharedInstance().postLocationPermission().boolValue(),
                      std::string(*c.button) == "ok");
        }
        EXPECT_EQ(events("LocationAccess"), c.event ? std::vector<std::string>{*c.event} : std::vector<std::string>{});
        if (c.fix) {
            // After "ok" in the app's own question the system's prompt follows, because its status
            // is still undetermined. The position is delivered once that is answered.
            ASSERT_TRUE(LocationService::shared().isPromptVisible());
            LocationService::shared().answerPrompt(true);
            LocationService::shared().deliverLocations({Location{1.5, 2.5, Date::now(), 10}});
            runTurn();
        }
        ASSERT_TRUE(waitForPosts(postsBefore + 1));
        // Without a position the field stays unset instead of holding 0, which would be a real
        // place.
        EXPECT_EQ(k->latitude().has_value(), c.coordinates);
        if (c.coordinates) {
            EXPECT_DOUBLE_EQ(k->latitudeValue(), 1.5);
            EXPECT_DOUBLE_EQ(k->longitudeValue(), 2.5);
        }
        ASSERT_TRUE(waitForUploadEnd(*s));
        ASSERT_TRUE(shareScreen());
        if (c.status == LocationAuthorizationStatus::NotDetermined && c.fix) {
            quietPreview(*s);
            // The answer to the system's prompt is looked up for analytics only after some time
            // has passed on the virtual clock, so the clock is moved before the event is read.
            RunLoop::main().advance(10);
            EXPECT_EQ(events("SystemAllowLocation"), std::vector<std::string>{"allow"});
        }
        // By now root_ presents the share screen and no longer the flow, so the dismissal goes
        // through root_.
        root_->dismissViewControllerAnimated(false);
        runTurn();
    }
}

// ---------------------------------------------------------------------------------------------
// Record and renderer inputs

TEST_F(PublishPipelineTest, TheRecordAndTheRendererInputsFollowTheScreen) {
    struct Case {
        const char* name;
        bool lowMemory;
        bool filter;          // a colour filter ("pop" where the set has it)
        bool keepVoice;
        double balance;
        size_t timeEffect;    // 0: none
        bool post;
        bool expectOwnSound;  // the song becomes the original-sound track
    };
    // The balances lie around the limit of 0.5. The flag on the record follows the balance alone:
    // the "pop" row at 0.5 sets it and keeps its song. The song is replaced where the voice is
    // kept as well, so 0.9 with the voice gives the original-sound track and 0.3 with the voice
    // does not.
    const Case cases[] = {
        {"pop", false, true, false, 0.5, 0, false, false},
        {"pop with the old filters", true, true, false, 0.5, 0, false, false},
        {"no filter, balance 0.49", false, false, false, 0.49, 0, false, false},
        {"no filter, balance 0, reversed", false, false, false, 0, 1, true, false},
        {"own sound at 0.9", false, false, true, 0.9, 0, false, true},
        {"own sound at 0.3", false, false, true, 0.3, 0, false, false},
    };
    // With the explanation marked as shown, a draft goes on to sharing by itself. Otherwise the
    // draft rows would stop at the "Klippet Saved" alert and the wait for the ending would run
    // out.
    RHConfigurationUtil::sharedInstance().setShownSaveDraftTutorial(Value(true));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AnalyticsKit::resetForTesting();
        // 256ull << 20 is 256 MB and 2ull << 30 is 2 GB. Below, the small size is expected to add
        // "_old" to the filter's name.
        Device::setPhysicalMemory(c.lowMemory ? 256ull << 20 : 2ull << 30);
        auto song = songTrack("s1");
        auto k = freshKlippet(song);
        k->setStartTime(1.0);
        auto s = open(k, [&](PreviewScreen& screen) { screen.setKeepOriginalVoice(c.keepVoice); });
        std::string expectedFilter = "none";
        if (c.filter) {
            const auto& names = s->filtersNameArray();
            ASSERT_FALSE(names.empty());
            size_t at = 0;
            for (size_t i = 0; i < names.size(); ++i)
                if (names[i] == "pop") at = i;
            // Entry 0 of the list is "no filter", so the filter at index 0 of the names is entry
            // 1. If the set has no "pop", at stays 0 and the first filter is taken.
            s->tapOnIndex(at + 1, *s->colorFilterVC());
            expectedFilter = names[at] + (c.lowMemory ? "_old" : "");
        }
        if (c.timeEffect) {
            s->timeMachineVC()->setSelectedIndex(int64_t(c.timeEffect));
            s->tapOnIndex(c.timeEffect, *s->timeMachineVC());
        }
        s->initiateAudioMixRate(c.balance);
        s->captionTextField()->setText("hello #tag");
        // The text was set in code, so the change is reported by hand as typing would report it.
        // The expected caption is then read back from the screen, not taken from the literal.
        s->textViewDidChange(*s->captionTextField());
        const std::string caption = s->captionInputText();
        // The song's address and offset are read before the tap, so the renderer is compared with
        // what the screen held when the user asked.
        const auto merger = std::make_pair(s->videoMerger().BGMStartOffset(), s->videoMerger().BGMURL());
        if (c.post) {
            s->uploadTapped();
        } else {
            s->exportTapped();
        }
        runTurn();
        auto pipeline = s->publishPipeline();
        // The record, complete before the render starts.
        EXPECT_EQ(k->caption(), std::optional<std::string>(caption));
        // The same name must reach the record and the analytics event, "none" when no filter was
        // chosen.
        EXPECT_EQ(k->appliedFilter(), std::optional<std::string>(expectedFilter));
        EXPECT_EQ(events("Filters"), std::vector<std::string>{expectedFilter});
        EXPECT_EQ(k->originalSoundTrack(), std::optional<bool>(c.balance >= 0.5));
        if (c.expectOwnSound) {
            EXPECT_EQ(k->song(), s->originalSoundTrack());
        } else {
            EXPECT_EQ(k->song(), song);
        }
        ASSERT_TRUE(k->author());
        EXPECT_EQ(k->author(), RHUserBasic::currentUser()->userLocalData());
        EXPECT_EQ(k->klippetSource(), std::optional<std::string>(kKlippetSourceLocal));
        EXPECT_EQ(k->klippetID(), std::optional<int64_t>(0));
        EXPECT_EQ(k->mine(), std::optional<bool>(true));
        EXPECT_TRUE(k->createDate());
        EXPECT_EQ(k->appVersion(), std::optional<std::string>(Bundle::main().version()));
        // The size is that of the rendered movie, not the 32 x 48 of the clips.
        EXPECT_EQ(k->width(), std::optional<int32_t>(480));
        EXPECT_EQ(k->height(), std::optional<int32_t>(640));
        EXPECT_FALSE(k->latitude());
        // What the renderer was handed.
        auto splitor = pipeline->splitor();
        ASSERT_TRUE(splitor);
        EXPECT_EQ(bool(splitor->filterGroup), c.filter);
        EXPECT_EQ(splitor->audioMixRate, c.balance > 0 ? c.balance : 0.0);
        EXPECT_EQ(splitor->audioOffset, merger.first);
        EXPECT_EQ(splitor->audioUrl, merger.second);
        // Segments are handed over just for a time effect; an empty list means that the clips play
        // straight through.
        EXPECT_EQ(splitor->segments.empty(), c.timeEffect == 0);
        EXPECT_FALSE(splitor->photoStory);
        ASSERT_TRUE(splitor->mergedFile);
        EXPECT_EQ(fs::path(*splitor->mergedFile).parent_path(), fs::path(AppFolders::privateDataPath()));
        // A post has two steps, saving and uploading. A draft has the first alone, so its overlay
        // shows no count.
        EXPECT_EQ(pipeline->hud()->labelText, c.post ? "step 1 of 2" : "");
        EXPECT_EQ(pipeline->hud()->detailsLabelText, "saving...");
        // The render runs to its ending: the draft or the upload, then sharing.
        ASSERT_TRUE(RunLoop::main().runUntil([&] { return root_->presentedViewController() != nav_.get(); }, 60));
        EXPECT_TRUE(alerts().empty());
        EXPECT_TRUE(shareScreen());
        EXPECT_EQ(api_->model().postedKlippets.size(), c.post ? 1u : 0u);
        // The list is cleared so that the next row can again expect exactly 0 or 1 posts.
        api_->withModel([](OlderApiDouble::Model& m) { m.postedKlippets.clear(); });
        root_->dismissViewControllerAnimated(false);
        runTurn();
    }
}

// The name comes from the current date, with spaces and colons left in. A name already taken gets
// a number before the ending: with "x.mp4" on disk the next is "x 2.mp4", then "x 3.mp4". The
// files are written here because the search looks at what exists on disk.
TEST_F(PublishPipelineTest, ARenderedMovieIsNamedByTheDateAndNeverReplacesAFile) {
    const std::string first = RHPreviewPublishPipeline::localHighQualityVersionExportURL();
    EXPECT_EQ(fs::path(first).parent_path(), fs::path(AppFolders::privateDataPath()));
    const std::string name = fs::path(first).filename().string();
    EXPECT_NE(name.find(' '), std::string::npos);
    EXPECT_NE(name.find(':'), std::string::npos);
    EXPECT_TRUE(name.ends_with(" +0000.mp4")) << name;
    fs::create_directories(AppFolders::privateDataPath());
    std::ofstream(first) << "x";
    const std::string second = RHPreviewPublishPipeline::localHighQualityVersionExportURL();
    EXPECT_EQ(second, first.substr(0, first.size() - 4) + " 2.mp4");
    std::ofstream(second) << "x";
    EXPECT_EQ(RHPreviewPublishPipeline::localHighQualityVersionExportURL(), first.substr(0, first.size() - 4) + " 3.mp4");
    // The ending is added to the whole name and does not replace ".mp4", so "x.mp4" gives
    // "x.mp4.m4a" and the sound stays tied to its movie by name.
    EXPECT_EQ(RHPreviewPublishPipeline::audioURLFromVideoURL(first), first + ".m4a");
}

// The camera-roll copy runs on another thread from the values read when it was asked for: the
// klippet row of the main context may change meanwhile.
TEST_F(PublishPipelineTest, TheCameraRollCopyTakesTheMovieAsItWasWhenAsked) {
    // Keeps each posted task until the test runs it. That opens the gap between the request and
    // the copy in which the klippet can be changed.
    struct HeldQueue final : Executor {
        std::vector<Task> tasks;
        void post(Task task) override { tasks.push_back(std::move(task)); }
        void sync(Task task) override { task(); }
        bool isCurrent() const override { return false; }
    };
    HeldQueue held;
    RHPreviewPublishPipeline::setCameraRollQueueForTesting(&held);
    PhotoLibrary::resetForTesting();
    auto k = klippetWithMovie(songTrack(), "roll.mov", true);
    auto s = open(k);
    quietPreview(*s);
    s->publishPipeline()->saveCameraRollFor(k);
    // This file name is never written, so a task that read the klippet now would find no movie to
    // copy.
    k->setMovieURL(std::string("elsewhere.mov"));  // the main context moves on
    ASSERT_EQ(held.tasks.size(), 1u);
    // The task runs on a real second thread, as in the app. The join keeps it from outliving the
    // queue and the klippet.
    std::thread worker([&] { held.tasks[0](); });
    worker.join();
    // The pipeline was given a plain pointer to a local object, so it is cleared before that
    // object goes out of scope.
    RHPreviewPublishPipeline::setCameraRollQueueForTesting(nullptr);
    ASSERT_TRUE(RunLoop::main().runUntil([] { return !PhotoLibrary::savedVideos().empty(); }, 120));
    auto copy = oracleDecode(PhotoLibrary::savedVideos()[0].libraryPath);
    ASSERT_TRUE(copy.ok) << copy.error;
    // 32 is the width of the clip behind "roll.mov", so the copy came from the movie that was
    // current at the request.
    EXPECT_EQ(copy.width, 32);
    PhotoLibrary::resetForTesting();
}

TEST_F(PublishPipelineTest, TheFrameRenderHookCopiesTheSourceFrame) {
    auto source = *PixelBuffer::make(4, 2, PixelFormat::BGRA);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) {
            uint8_t* p = source->baseAddress() + y * source->bytesPerRow() + x * 4;
            // Blue carries the column and green the row, so a pixel that lands in the wrong place
            // has a wrong value.
            p[0] = uint8_t(x * 10), p[1] = uint8_t(y * 10), p[2] = 7, p[3] = 255;
        }
    auto same = *PixelBuffer::make(4, 2, PixelFormat::BGRA);
    ASSERT_TRUE(RHPreviewPublishPipeline::exportSessionRenderFrame(*source, MediaTime::zero(), *same));
    for (int y = 0; y < 2; ++y)
        EXPECT_EQ(std::memcmp(same->baseAddress() + y * same->bytesPerRow(), source->baseAddress() + y * source->bytesPerRow(), 16), 0);
    auto half = *PixelBuffer::make(2, 1, PixelFormat::BGRA);
    ASSERT_TRUE(RHPreviewPublishPipeline::exportSessionRenderFrame(*source, MediaTime::zero(), *half));
    // Byte 4 is the blue of output column 1. At half size that is source column 2, and 2 * 10 =
    // 20; a mean of columns 2 and 3 would give 25.
    EXPECT_EQ(half->baseAddress()[4], 20);  // the second column of the first row
    auto planar = *PixelBuffer::make(4, 2, PixelFormat::NV12FullRange);
    // A source that is not BGRA is refused with false instead of being copied byte by byte.
    EXPECT_FALSE(RHPreviewPublishPipeline::exportSessionRenderFrame(*planar, MediaTime::zero(), *same));
}

// ---------------------------------------------------------------------------------------------
// Whether to render

TEST_F(PublishPipelineTest, OnlyAChangedOrFreshKlippetIsRenderedAgain) {
    // The change is made after the screen has opened, since the question is whether the klippet
    // still matches what its movie was made from. Only the decision is read; nothing is rendered
    // here.
    struct Case {
        const char* name;
        bool fresh;
        std::function<void(PreviewScreen&, Klippet&)> change;
        bool render;
    };
    // Choosing "no filter" on an unfiltered edit changes nothing, so it asks for no render: the
    // choice counts, not the tap. The start time moves from the stored 0.0 to 2.0, which does
    // count.
    const Case cases[] = {
        {"fresh", true, {}, true},
        {"edit unchanged", false, {}, false},
        {"edit with a time effect", false,
         [](PreviewScreen& s, Klippet&) {
             s.timeMachineVC()->setSelectedIndex(1);
             s.tapOnIndex(1, *s.timeMachineVC());
         },
         true},
        {"edit with a colour filter", false, [](PreviewScreen& s, Klippet&) { s.tapOnIndex(1, *s.colorFilterVC()); }, true},
        {"edit with the no-filter entry chosen again", false, [](PreviewScreen& s, Klippet&) { s.tapOnIndex(0, *s.colorFilterVC()); },
         false},
        {"edit with a new song start", false, [](PreviewScreen&, Klippet& k) { k.setStartTime(2.0); }, true},
        {"edit with another song", false, [this](PreviewScreen&, Klippet& k) { k.setSong(songTrack("other")); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto k = c.fresh ? freshKlippet(songTrack("s1"))
                         : klippetWithMovie(songTrack("s1"), "e" + std::to_string(++serial_) + ".mov", true);
        auto s = open(k, [&](PreviewScreen& screen) { screen.setIsEdit(!c.fresh); });
        // The rows without a change hold an empty function, and calling one would throw.
        if (c.change) c.change(*s, *k);
        EXPECT_EQ(s->publishPipeline()->needExport(), c.render);
        nav_->dismissViewControllerAnimated(false);
        runTurn();
    }
}

// ---------------------------------------------------------------------------------------------
// Covers

TEST_F(PublishPipelineTest, CoversShareOneNameAndAPhotoMomentOrAFailureGetsNoAnimatedCover) {
    // The cover step is called directly on a finished movie or a text file, without a render
    // before it. A photo moment gets just the still picture, and a file that is no movie gets
    // neither cover.
    struct Case {
        const char* name;
        int type;
        bool movie;  // a real movie, else a file that is no movie
        bool jpeg;
        bool webp;
        std::vector<std::string> logged;
    };
    const Case cases[] = {
        {"video klippet", 0, true, true, true, {}},
        {"photo moment", 1, true, true, false, {}},
        {"no movie", 0, false, false, false, {"Video Thumbnail write fail", "animated cover export failed: "}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Lines from the row before would otherwise satisfy the search for errors at the end.
        log_->clear();
        auto k = freshKlippet(songTrack("s1"), c.type);
        auto s = open(k);
        std::string path = mediaFile("c1.mov");
        if (!c.movie) {
            path = AppFolders::tempPath() + "/not-a-movie.mov";
            std::ofstream(path) << "plain text";
        }
        bool done = false;
        // The callback is called even when no cover could be made, as the last row shows. Without
        // that a post would wait for its covers forever.
        s->publishPipeline()->generateCoverWithMoviePath(path, [&] { done = true; });
        ASSERT_TRUE(RunLoop::main().runUntil([&] { return done; }, 30));
        EXPECT_EQ(k->firstFrameURL().has_value(), c.jpeg);
        EXPECT_EQ(k->animatedCoverURL().has_value(), c.webp);
        if (c.jpeg) {
            const std::string u = fs::path(*k->firstFrameURL()).stem().string();
            EXPECT_EQ(*k->firstFrameURL(), u + ".jpg");
            auto bytes = FileManager::readFile(*k->firstFrameURLFullPath());
            ASSERT_TRUE(bytes.ok());
            EXPECT_EQ(ImageCodec::formatOfData(std::span<const uint8_t>(bytes->data(), bytes->size())),
                      ImageFormat::JPEG);
            // The file is checked apart from the record, so an animated cover left on disk for a
            // photo moment would fail here.
            EXPECT_EQ(fs::exists(AppFolders::privateDataPath() + "/" + u + ".webp"), c.webp);
            if (c.webp) {
                EXPECT_EQ(*k->animatedCoverURL(), u + ".webp");
            }
        }
        // The two parts stand for the two covers: a failed still picture does not keep the
        // animated one from being tried and logged.
        for (const auto& line : c.logged) EXPECT_TRUE(loggedError(line)) << line;
        nav_->dismissViewControllerAnimated(false);
        runTurn();
    }
}

// ---------------------------------------------------------------------------------------------
// A fresh post: overlay, render, covers, upload, sharing

TEST_F(PublishPipelineTest, AFreshPostRendersWithTheOverlayUploadsAndSharesTheServerCopy) {
    auto k = freshKlippet(songTrack("s1"));
    auto s = open(k);
    // The list is taken before the post so that the files can be checked afterwards, when they
    // should be gone.
    const auto handed = s->handedOverClips();
    std::vector<Value> successes;
    NotificationCenterAddition::registerKlippetUploadSuccessNotificationWithSelector(
        [&](const Notification& n) { successes.push_back(n.object); }, this);
    s->uploadTapped();
    runTurn();
    auto pipeline = s->publishPipeline();
    ASSERT_TRUE(pipeline->hud());
    EXPECT_EQ(pipeline->hud()->labelText, "step 1 of 2");
    EXPECT_EQ(pipeline->hud()->detailsLabelText, "saving...");
    // Every turn's overlay while it runs: the render's share stays at or below 0.9.
    struct Sample {
        std::string label;
        float progress;
    };
    std::vector<Sample> samples;
    // The renderer's progress poll runs on the main loop's clock: move it in small steps.
    // A generous deadline: the render runs the real codecs, slowly on a loaded machine.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(300);
    // Each pass moves the virtual clock by 0.1 s for the progress poll and gives 0.01 s of real
    // time to the renderer's threads. With just one of the two, either the progress or the render
    // would stand still.
    while (!pipeline->uploading() && std::chrono::steady_clock::now() < deadline) {
        RunLoop::main().advance(0.1);
        RunLoop::main().runUntil([] { return false; }, 0.01);
        if (pipeline->hud()) samples.push_back({pipeline->hud()->labelText, pipeline->hud()->progress()});
    }
    ASSERT_TRUE(pipeline->uploading());
    bool sawStepTwo = false;
    float lastRender = 0;
    for (const auto& sample : samples) {
        // The render may fill at most 0.9 of the bar, and the second step has to start again from
        // 0. Just the first sample of step two is compared, since later ones may have moved.
        if (sample.label == "step 1 of 2") {
            EXPECT_LE(sample.progress, 0.9f);
            lastRender = std::max(lastRender, sample.progress);
        } else if (sample.label == "step 2 of 2" && !sawStepTwo) {
            sawStepTwo = true;
            EXPECT_FLOAT_EQ(sample.progress, 0.0f);
        }
    }
    // A value above zero shows that the poll really reported; a bar stuck at 0 would pass the
    // limit of 0.9 as well.
    EXPECT_GT(lastRender, 0.0f);
    EXPECT_TRUE(sawStepTwo);
    EXPECT_EQ(pipeline->hud()->detailsLabelText, "uploading...");
    // The rendered movie with its covers, then the upload.
    ASSERT_TRUE(k->movieURL());
    EXPECT_TRUE(fs::exists(*k->movieURLFullPath()));
    auto decoded = oracleDecode(*k->movieURLFullPath());
    ASSERT_TRUE(decoded.ok) << decoded.error;
    EXPECT_EQ(decoded.width, 480);
    EXPECT_EQ(decoded.height, 640);
    ASSERT_TRUE(k->firstFrameURL() && k->animatedCoverURL());
    // The stems are equal because both covers of a klippet are written under one name.
    EXPECT_EQ(fs::path(*k->firstFrameURL()).stem(), fs::path(*k->animatedCoverURL()).stem());
    ASSERT_TRUE(waitForUploadEnd(*s));
    auto share = shareScreen();
    ASSERT_TRUE(share);
    EXPECT_FALSE(share->isChinaScene());
    ASSERT_TRUE(share->klippet());
    // After a post the share screen gets the klippet made from the service's answer, not the local
    // one, because only that one carries the server's id.
    EXPECT_EQ(share->klippet(), pipeline->remoteKlippet());
    EXPECT_NE(share->klippet(), k);
    // nextId is the number for the klippet after this one, so the one just made has nextId - 1.
    EXPECT_EQ(share->klippet()->klippetID(), std::optional<int64_t>(api_->model().nextId - 1));
    EXPECT_EQ(events(RHPreviewPublishPipeline::kVideoSaveEvent), std::vector<std::string>{"remote"});
    ASSERT_EQ(successes.size(), 1u);
    EXPECT_TRUE(successes[0].boolValue());
    // A successful ending deletes the clips, since the rendered movie has taken their place.
    EXPECT_TRUE(allExist(handed, false));
    EXPECT_EQ(api_->model().confirmedUploads.size(), 1u);
    EXPECT_TRUE(alerts().empty());
    // The handler refers to a local list, so it must be gone before the test returns.
    NotificationCenter::defaultCenter().removeObserver(this);
}

// ---------------------------------------------------------------------------------------------
// Uploads of a klippet that needs no render

TEST_F(PublishPipelineTest, AnUnchangedEditUploadsAtOnceAndSharesInTheRegionsScene) {
    for (const char* region : {"US", "CN"}) {
        SCOPED_TRACE(region);
        // The region decides which share scene opens, so it is set before the flow starts.
        Device::setRegionCode(region);
        AnalyticsKit::resetForTesting();
        auto k = klippetWithMovie(songTrack("s1"), std::string("edit-") + region + ".mov", true);
        // The backup is taken from the klippet as it was before the edit. Once the edit has gone
        // up it is of no more use, and the end of the loop checks that it was removed.
        auto backup = KlippetEdit::backup(*k);
        auto s = open(k, [&](PreviewScreen& screen) {
            screen.setIsEdit(true);
            screen.setBackupKlippet(backup);
        });
        const auto handed = s->handedOverClips();
        s->uploadTapped();
        runTurn();
        auto pipeline = s->publishPipeline();
        EXPECT_FALSE(pipeline->splitor());
        ASSERT_TRUE(pipeline->hud());
        // With no render there is a single step, so the text stands in the main label without a
        // count and the detail line is empty.
        EXPECT_EQ(pipeline->hud()->labelText, "uploading...");
        EXPECT_EQ(pipeline->hud()->detailsLabelText, "");
        ASSERT_TRUE(waitForUploadEnd(*s));
        auto share = shareScreen();
        ASSERT_TRUE(share);
        EXPECT_EQ(share->isChinaScene(), std::string(region) == "CN");
        EXPECT_EQ(share->klippet(), pipeline->remoteKlippet());
        EXPECT_TRUE(allExist(handed, false));
        // Two states count as removed: marked as deleted, or already without a context after a
        // save.
        EXPECT_TRUE(backup->isDeleted() || !backup->managedObjectContext());
        EXPECT_EQ(events(RHPreviewPublishPipeline::kVideoSaveEvent), std::vector<std::string>{"remote"});
        root_->dismissViewControllerAnimated(false);
        runTurn();
    }
}

TEST_F(PublishPipelineTest, TheWatchdogGivesUpOnlyOnAnUploadUnderHalfDoneAfterSixtySeconds) {
    struct Case {
        const char* name;
        float progressAt60;
    };
    for (const Case& c : {Case{"0.3 at 60 s", 0.3f}, Case{"0.5 at 60 s, done at 200 s", 0.5f}}) {
        SCOPED_TRACE(c.name);
        storage_->setHeld(true);
        auto k = klippetWithMovie(songTrack("s1"), "w" + std::to_string(++serial_) + ".mov", true);
        auto s = open(k, [](PreviewScreen& screen) { screen.setIsEdit(true); });
        const auto handed = s->handedOverClips();
        // The count of arrivals runs on through both rounds, so it is compared with its value
        // before the tap.
        const size_t arrived = storage_->arrivals();
        s->uploadTapped();
        auto pipeline = s->publishPipeline();
        // The video's body reached the held storage host and its last progress report (the video
        // weighs 0.8 of the upload) reached the overlay.
        ASSERT_TRUE(RunLoop::main().runUntil([&] { return storage_->arrivals() > arrived; }, 30));
        // The last real report must have come in before the test sets its own value, or it would
        // overwrite it. The limit of 0.79 leaves room for rounding below 0.8.
        ASSERT_TRUE(RunLoop::main().runUntil([&] { return pipeline->progressView()->progress() >= 0.79f; }, 30));
        ASSERT_TRUE(pipeline->uploading());
        // The id is kept now, because the request to delete the klippet has to be found after the
        // upload was given up.
        const std::string bid = pipeline->remoteKlippet()->bid();
        pipeline->progressView()->setProgress(c.progressAt60);
        quietPreview(*s);
        RunLoop::main().advance(60);
        if (c.progressAt60 < 0.5f) {
            EXPECT_EQ(alertsTitled("Network Issue"), 1u) << "progress " << pipeline->progressView()->progress();
            auto seen = alerts();
            ASSERT_EQ(seen.size(), 1u);
            EXPECT_EQ(seen[0].message,
                      "Your network connection seems to be slow. Please save local first, and retry later.");
            EXPECT_EQ(seen[0].buttons, std::vector<std::string>{"got it"});
            // The service already holds a klippet without a movie, so giving up must delete it
            // there, and just once.
            EXPECT_TRUE(RunLoop::main().runUntil([&] { return deletesOf(bid) == 1; }, 10));
            EXPECT_TRUE(editable(*s));
            EXPECT_TRUE(s->exportButton()->isEnabled());
            EXPECT_TRUE(s->blackLayer()->isHidden());
            EXPECT_TRUE(allExist(handed, true));
            // The waiting row for this upload must go as well, or the klippet would be sent later
            // on its own.
            EXPECT_EQ(queueRows(), 0u);
            const size_t answered = storage_->uploads().size();
            storage_->setHeld(false);
            // The host now answers the upload that was given up. That late answer must change
            // nothing: still one alert and no share screen.
            ASSERT_TRUE(RunLoop::main().runUntil([&] { return storage_->uploads().size() > answered; }, 30));
            runTurn();
            EXPECT_EQ(alertsTitled("Network Issue"), 1u);
            tapAlert("Network Issue", "got it");
            EXPECT_FALSE(shareScreen());
            // Here the flow is still presented, so nav_ dismisses itself; in the other branch
            // sharing has replaced it and root_ does it.
            nav_->dismissViewControllerAnimated(false);
        } else {
            EXPECT_TRUE(alerts().empty());
            // 60 + 140 = 200 s: an upload that was at least half done at the 60 s mark is not
            // judged again later.
            RunLoop::main().advance(140);
            EXPECT_TRUE(alerts().empty());
            EXPECT_TRUE(pipeline->uploading());
            storage_->setHeld(false);
            ASSERT_TRUE(waitForUploadEnd(*s));
            EXPECT_TRUE(shareScreen());
            EXPECT_TRUE(alerts().empty());
            EXPECT_EQ(deletesOf(bid), 0u);
            root_->dismissViewControllerAnimated(false);
        }
        runTurn();
    }
}

// Here the post itself is slow, not the storage host. The service makes the klippet on receiving
// the post but holds its answer, so at 60 s the app has no id that it could delete. The deletion
// can follow only when the answer arrives.
TEST_F(PublishPipelineTest, APostAnsweringAfterTheWatchdogQueuesNothingAndItsKlippetIsDeleted) {
    api_->setPostsHeld(true);
    auto k = klippetWithMovie(songTrack("s1"), "late.mov", true);
    auto s = open(k, [](PreviewScreen& screen) { screen.setIsEdit(true); });
    s->uploadTapped();
    // The double is asked in slices of 0.01 s inside the loop's condition, so the main loop keeps
    // turning and the request can get out.
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return api_->waitForHeldPosts(1, 0.01); }, 20));
    quietPreview(*s);
    RunLoop::main().advance(60);
    EXPECT_EQ(alertsTitled("Network Issue"), 1u);
    EXPECT_TRUE(editable(*s));
    RunLoop::main().advance(1);
    api_->setPostsHeld(false);
    // The service made the klippet when it took the post; the late answer takes it back.
    // The answer was handled (nothing queued) before the deletion went out.
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return api_->model().klippets.empty(); }, 20));
    // The deletion's answer is handled before the test ends (a request cut off by the tear-down
    // is not what this test is about).
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return takenBack(); }, 20));
    // The late answer brings everything needed to start an upload, so the empty queue and the
    // untouched storage host show that it was not used.
    EXPECT_EQ(queueRows(), 0u);
    EXPECT_TRUE(storage_->uploads().empty());
    EXPECT_EQ(alertsTitled("Network Issue"), 1u);
    EXPECT_EQ(alerts().size(), 1u);
    // The late klippet is not kept by the pipeline either, so a later post cannot go on with one
    // that was deleted.
    EXPECT_FALSE(s->publishPipeline()->remoteKlippet());
    EXPECT_TRUE(allExist(s->handedOverClips(), true));
}

// An upload sent to the background leaves the creation screens at once and then ends by itself.
// The storage host holds the upload, so it is surely still running when the button is tapped.
TEST_F(PublishPipelineTest, TheUploadViewCanSendTheUploadToTheBackground) {
    storage_->setHeld(true);
    auto k = klippetWithMovie(songTrack("s1"), "bg.mov", true);
    auto s = open(k, [](PreviewScreen& screen) { screen.setIsEdit(true); });
    s->uploadTapped();
    auto pipeline = s->publishPipeline();
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return storage_->arrivals() > 0; }, 30));
    ASSERT_TRUE(pipeline->remoteKlippet());
    pipeline->showUploadingView();
    auto upload = pipeline->uploadingVC();
    ASSERT_TRUE(upload);
    // The upload view is laid over the preview's own view and fills the screen; no further
    // controller is presented for it.
    EXPECT_EQ(upload->view()->superview(), s->view().get());
    EXPECT_EQ(upload->view()->frame().size, Device::screenSize());
    ASSERT_TRUE(driver_.tap(*upload->backgroundButton()).ok());
    runTurn();
    EXPECT_TRUE(RHUploadManager::sharedManager()->backgroundMode());
    // The check that could give the upload up is stopped with the move to the background, which is
    // why the 60 s below raise no alert.
    EXPECT_FALSE(pipeline->checkProgressTimer());
    RunLoop::main().advance(1);
    EXPECT_EQ(root_->presentedViewController(), nullptr);
    quietPreview(*s);
    RunLoop::main().advance(60);  // the watchdog no longer ends it
    EXPECT_TRUE(alerts().empty());
    storage_->setHeld(false);
    // The confirmation reaches the service although the screens are gone, so the upload does not
    // depend on them.
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return api_->model().confirmedUploads.size() == 1; }, 30));
    EXPECT_FALSE(shareScreen());
    EXPECT_TRUE(alerts().empty());
}

// ---------------------------------------------------------------------------------------------
// Drafts

TEST_F(PublishPipelineTest, AnOwnSoundDraftKeepsItsAudioAndTheFirstDraftExplainsItself) {
    auto k = freshKlippet(songTrack("s1"));
    auto s = open(k, [](PreviewScreen& screen) { screen.setKeepOriginalVoice(true); });
    // 0.9 is above the limit of 0.5 and the voice is kept, so the original-sound track takes the
    // place of the song.
    s->initiateAudioMixRate(0.9);
    const auto handed = s->handedOverClips();
    s->exportTapped();
    ASSERT_TRUE(waitForAlert("Klippet Saved"));
    auto seen = alerts();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].message,
              "Your klippet is saved locally and you can find it under your profile. In case you delete this app, "
              "your klippets will be deleted as well, so it's recommended to also save them to camera roll.");
    EXPECT_EQ(seen[0].buttons, std::vector<std::string>{"got it"});
    EXPECT_EQ(events(RHPreviewPublishPipeline::kVideoSaveEvent), std::vector<std::string>{"local"});
    // The flag is set as soon as the explanation is shown, and the second draft at the end of the
    // test depends on it.
    EXPECT_TRUE(RHConfigurationUtil::sharedInstance().shownSaveDraftTutorial().boolValue());
    EXPECT_TRUE(api_->model().postedKlippets.empty());
    // The record: the original-sound track, the movie, the ".m4a" with the voice beside it.
    EXPECT_EQ(k->song(), s->originalSoundTrack());
    EXPECT_EQ(k->originalSoundTrack(), std::optional<bool>(true));
    ASSERT_TRUE(k->movieURLFullPath());
    const std::string movie = *k->movieURLFullPath();
    EXPECT_TRUE(fs::exists(movie));
    // The sound is looked for under the movie's full name with ".m4a" added, and it is decoded, so
    // an empty file would not pass.
    auto audio = oracleDecode(RHPreviewPublishPipeline::audioURLFromVideoURL(movie));
    ASSERT_TRUE(audio.ok) << audio.error;
    EXPECT_FALSE(audio.audio.empty());
    EXPECT_TRUE(fs::exists(*k->firstFrameURLFullPath()));
    // A draft deletes its clips just as a post does, once its movie has been written.
    EXPECT_TRUE(allExist(handed, false));
    EXPECT_FALSE(shareScreen());  // only after "got it"
    tapAlert("Klippet Saved", "got it");
    runTurn();
    auto share = shareScreen();
    ASSERT_TRUE(share);
    // A draft has no copy on the service, so the local klippet itself is shared.
    EXPECT_EQ(share->klippet(), k);
    root_->dismissViewControllerAnimated(false);
    runTurn();

    // The next draft goes to sharing at once.
    auto second = klippetWithMovie(songTrack("s1"), "second.mov", true);
    auto s2 = open(second, [](PreviewScreen& screen) { screen.setIsEdit(true); });
    s2->exportTapped();
    // An unchanged edit needs no render and has its cover, so turning the loop until it is idle is
    // enough and no alert has to be waited for.
    runTurn();
    EXPECT_TRUE(alerts().empty());
    auto share2 = shareScreen();
    ASSERT_TRUE(share2);
    EXPECT_EQ(share2->klippet(), second);
}

// A flow that was neither presented nor pushed onto another screen (the preview is the window's
// own flow) cannot be left: the saved draft stays, nothing is shared, and the screen is the user's
// again instead of staying dimmed with its buttons off.
TEST_F(PublishPipelineTest, AHandOverWithNowhereToGoGivesTheScreenBack) {
    // The explanation is switched off, so the draft goes straight on to the hand-over that this
    // case is about.
    RHConfigurationUtil::sharedInstance().setShownSaveDraftTutorial(Value(true));
    auto k = freshKlippet(songTrack("s1"));
    screen_ = std::dynamic_pointer_cast<PreviewScreen>(Storyboard::instantiateViewControllerWithIdentifier("Main", "capturePreview"));
    ASSERT_TRUE(screen_);
    screen_->setVideoClips(clips());
    nav_ = RHNavigationController::withRoot(screen_);
    nav_->setKlippet(k);
    // The flow is the window's root here, so there is no presenter to dismiss it and no earlier
    // screen to go back to.
    window_->setRootViewController(nav_);
    runTurn();
    waitForPlayer(*screen_);
    test::CapturedLog log;
    screen_->exportTapped();
    EXPECT_FALSE(screen_->exportButton()->isEnabled()) << "locked while the klippet renders";
    EXPECT_FALSE(screen_->blackLayer()->isHidden());
    // The render runs on threads of its own.
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return log.count("the creation screens cannot be left") > 0; }, 60));
    // Sharing would come up after a short delay, so the clock is moved past it before its absence
    // is checked.
    RunLoop::main().advance(1.0);
    EXPECT_EQ(log.count("the creation screens cannot be left", LogLevel::Error), 1u);
    EXPECT_EQ(nav_->presentedViewController(), nullptr) << "no share screen";
    EXPECT_EQ(nav_->topViewController(), screen_.get());
    EXPECT_TRUE(screen_->exportButton()->isEnabled());
    EXPECT_TRUE(screen_->uploadButton()->isEnabled());
    EXPECT_TRUE(screen_->blackLayer()->isHidden());
    EXPECT_TRUE(k->movieURLFullPath() && fs::exists(*k->movieURLFullPath())) << "the draft is kept";
    // The fixture's own root comes back, so the flow is no longer on the window when the tear-down
    // lets it go.
    window_->setRootViewController(root_);
    runTurn();
}

// A klippet that needs its covers before it goes up shows the overlay and disables "post" and
// "save private" at once; taps meanwhile start no second run (no second server klippet, no
// overlay left behind).
TEST_F(PublishPipelineTest, AnUnrenderedPostShowsTheOverlayAtOnceAndRunsOnce) {
    auto k = klippetWithMovie(songTrack("s1"), "duet-once.mov", false);
    const std::string movie = *k->movieURLFullPath();
    const auto before = clips();
    // The screen's only clip is the klippet's own movie, as after a duet; the clips from before
    // the duet are handed over apart from it.
    auto s = open(k, [&](PreviewScreen& screen) { screen.setBeforeDuetVideoClips(before); }, std::vector<std::string>{movie});
    // Missing covers are no reason to render: the movie is complete and only the pictures have to
    // be made from it.
    ASSERT_FALSE(s->publishPipeline()->needExport());
    s->uploadTapped();
    // At once, while the covers are being made:
    ASSERT_TRUE(s->publishPipeline()->hud());
    EXPECT_TRUE(s->publishPipeline()->hud()->isShownToUser());
    EXPECT_FALSE(s->uploadButton()->isEnabled());
    EXPECT_FALSE(s->exportButton()->isEnabled());
    // The handlers are called directly and so get past the disabled buttons. The flow itself must
    // refuse a second run, not just its buttons.
    s->uploadTapped();
    s->exportTapped();
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return api_->model().postedKlippets.size() == 1; }, 30));
    ASSERT_TRUE(waitForUploadEnd(*s));
    // The extra second gives a second run the time to show itself before the posts are counted
    // again.
    RunLoop::main().advance(1.0);
    EXPECT_EQ(api_->model().postedKlippets.size(), 1u);
    EXPECT_FALSE(takenBack());
    auto remote = s->publishPipeline()->remoteKlippet();
    ASSERT_TRUE(remote);
    // A second run could also hide by deleting its klippet again, so the deletions are checked
    // along with the posts.
    EXPECT_EQ(deletesOf(remote->bid()), 0u);
    auto overlay = ProgressHUD::HUDForView(*s->view());
    // The overlay may be gone or merely hidden; both leave the screen free.
    EXPECT_TRUE(!overlay || !overlay->isShownToUser());
    root_->dismissViewControllerAnimated(false);
    runTurn();
}

// The handed clip and the klippet's movie are one file here. Both endings normally delete the
// handed clips, so this case checks that the movie outlives them, in its place after a draft and
// under the server klippet's paths after a post.
TEST_F(PublishPipelineTest, AnUnrenderedDuetGetsItsCoversAndKeepsItsMovieAfterEitherEnding) {
    for (bool post : {false, true}) {
        SCOPED_TRACE(post ? "post" : "save private");
        RHConfigurationUtil::sharedInstance().setShownSaveDraftTutorial(Value(true));
        const std::string name = post ? "duet-post.mov" : "duet-draft.mov";
        auto k = klippetWithMovie(songTrack("s1"), name, false);
        const std::string movie = *k->movieURLFullPath();
        const auto before = clips();
        auto s = open(k, [&](PreviewScreen& screen) { screen.setBeforeDuetVideoClips(before); }, std::vector<std::string>{movie});
        EXPECT_FALSE(s->publishPipeline()->needExport());
        if (post) {
            s->uploadTapped();
            ASSERT_TRUE(RunLoop::main().runUntil([&] { return api_->model().postedKlippets.size() == 1; }, 30));
            ASSERT_TRUE(waitForUploadEnd(*s));
        } else {
            s->exportTapped();
            // The draft has ended when root_ no longer presents the flow; before that its covers
            // may still be in the making.
            ASSERT_TRUE(RunLoop::main().runUntil([&] { return root_->presentedViewController() != nav_.get(); }, 30));
        }
        EXPECT_FALSE(s->publishPipeline()->splitor());
        ASSERT_TRUE(k->firstFrameURL());
        ASSERT_TRUE(k->animatedCoverURL());
        if (post) {
            // The upload moved the movie and its covers under the server klippet's paths.
            auto remote = s->publishPipeline()->remoteKlippet();
            ASSERT_TRUE(remote);
            EXPECT_TRUE(fileThere(remote->movieURLCachePath()));
            EXPECT_TRUE(fileThere(remote->firstFrameURLCachePath()));
            EXPECT_EQ(api_->model().confirmedUploads.size(), 1u);
        } else {
            // File and name are unchanged: the draft goes on using the movie that it was opened
            // with, and just the covers are new.
            EXPECT_TRUE(fs::exists(movie));
            EXPECT_EQ(k->movieURL(), std::optional<std::string>(name));
            EXPECT_TRUE(fs::exists(*k->firstFrameURLFullPath()));
            EXPECT_TRUE(fs::exists(*k->animatedCoverURLFullPath()));
        }
        EXPECT_TRUE(allExist(before, true));  // the clips before the duet are not the screen's
        EXPECT_TRUE(shareScreen());
        EXPECT_TRUE(alerts().empty());
        root_->dismissViewControllerAnimated(false);
        runTurn();
    }
}

}  // namespace
}  // namespace rh::test
