// The preview screen over real clips and a real song in a temporary home: loading by kind of
// klippet, recombination and its short cut, the render error alert, title and cover, the tutorial
// bubbles, the option strips and the start-point slider, the balance and the volumes it gives the
// player, the caption's typing rules through the screen, the mention picker and the discard sheet.
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "CaptureTestSupport.h"
#include "api/Klippet+Edit.h"
#include "capture/PreviewSeams.h"
#include "capture/RHCaptureResultPreviewViewController.h"
#include "capture/RHPopoverCoachmarkBubble.h"
#include "widgets/RHPopoverCoachmark.h"
#include "capture/RHUploadingViewController.h"
#include "platform/base/Log.h"
#include "platform/foundation/AppFolders.h"
#include "platform/foundation/Application.h"
#include "platform/foundation/Device.h"
#include "platform/media/PlayerItem.h"
#include "platform/render/Renderer.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/Storyboard.h"
#include "services/RHConfigurationUtil.h"
#include "shell/RHNavigationController.h"
#include "store/Klippet.h"
#include "store/RHCoreDataManager.h"
#include "store/RHOUser.h"
#include "store/Track.h"
#include "store/User.h"
#include "support/TempDir.h"
#include "support/media/SyntheticMedia.h"
#include "widgets/AppLook.h"
#include "widgets/SharedWidgets.h"
#include "support/CapturedLog.h"

namespace rh {
namespace {

namespace fs = std::filesystem;

// A screen of a given creation-step kind in the flow's stack.
class StepScreen : public ViewController {
public:
    explicit StepScreen(CreationStepKind k) : kind(k) {}
    // What the step kind probe installed in SetUp answers for this screen; controllers of other
    // types answer None.
    CreationStepKind kind;
    // Raised by the retake hook from SetUp, so a test can tell that "re-shoot" reached this very
    // screen.
    int retakes = 0;
};

// Counts the two requests and does none of their work, so a test can tell which button reached the
// publisher and how often.
class RecordingPublisher : public PreviewPublisher {
public:
    int posts = 0, saves = 0;
    void post(RHCaptureResultPreviewViewController&) override { ++posts; }
    void savePrivate(RHCaptureResultPreviewViewController&) override { ++saves; }
};

// Fixture for the preview screen. The media are written once per suite and copied into the home
// for each screen, so a test may delete or damage its copies. A test builds a track and a klippet,
// hands them to open(), which returns once the player's items have settled, and then calls the
// screen's action methods directly or taps through driver_.
class PreviewScreenTest : public test::CaptureWidgetTest {
protected:
    // Encoding movies is slow compared with copying them, so it is done once here. Each clip comes
    // out 5 s long, which is where the 15, 10 and 5 s durations in the tests come from: three
    // clips, two clips, one clip.
    static void SetUpTestSuite() {
        media_ = new test::TempDir();
        for (const char* name : {"c1.mov", "c2.mov", "c3.mov"}) {
            test::SyntheticMovie clip;
            clip.type = FileType::QuickTimeMovie;
            clip.width = 64;
            clip.height = 96;
            clip.frames = 150;
            ASSERT_TRUE(test::writeSyntheticMovie(media_->file(name), clip).ok());
        }
        test::SyntheticMovie song;  // a 30 s song (a picture at 5 frames a second beside the sound)
        song.width = 32;
        song.height = 32;
        song.frames = 150;
        // 150 frames at 5 a second last 30 s, so picture and sound end together and the song is
        // twice as long as the three clips.
        song.fps = 5;
        song.audioSeconds = 30;
        ASSERT_TRUE(test::writeSyntheticMovie(media_->file("song.m4v"), song).ok());
    }
    static void TearDownTestSuite() {
        delete media_;
        media_ = nullptr;
    }
    // The base set-up comes first because window_ is used right after it. The seams are reset
    // before the hooks are installed, since a reset afterwards would drop them again.
    void SetUp() override {
        CaptureWidgetTest::SetUp();
        // The 320-point width is what the filter paging test counts in: one page of the swipe view
        // is 320 points.
        window_->setFrame(Rect(0, 0, 320, 480));
        PreviewSeams::resetForTesting();
        // 2 GiB. The ull suffix matters: 2 << 30 is 2^31, which does not fit a 32-bit int.
        Device::setPhysicalMemory(2ull << 30);
        // Stands in for the app's own way of telling the creation steps apart. The pointer form of
        // dynamic_cast gives null for other controllers, the preview screen included, and those
        // answer None.
        PreviewSeams::setStepKindProbe([](const ViewController& vc) {
            auto* step = dynamic_cast<const StepScreen*>(&vc);
            return step ? step->kind : CreationStepKind::None;
        });
        // The cast is unchecked, so a test that takes the "re-shoot" choice must have a StepScreen
        // as the capture step.
        PreviewSeams::setRetake([](ViewController& vc) { static_cast<StepScreen&>(vc).retakes++; });
        log_ = std::make_unique<test::CapturedLog>();
        // The handle gives the "original sound - me" titles, and the icon address is the one
        // expected as the cover of the original sound track.
        auto me = RHOUser::fromPropertyDictionary(Value{{"handle", Value("me")}, {"icon", Value("http://127.0.0.1:9/me.jpg")}});
        RHOUser::updateCurrentUser(me);
    }
    // Undoes SetUp from the screen outwards. The root controller goes first and one turn runs work
    // already posted while the user and the seams are still in place; only then are those cleared,
    // and the base class, which owns the window, comes last.
    void TearDown() override {
        log_.reset();
        for (const auto& alert : AlertView::visibleAlerts()) alert->dismissWithClickedButtonIndex(0);
        window_->setRootViewController(nullptr);
        runTurn();
        RHOUser::updateCurrentUser(nullptr);
        PreviewSeams::resetForTesting();
        CaptureWidgetTest::TearDown();
    }

public:  // table cases build their songs through these
    // Copies of the three clips in the home (the screen may delete them).
    std::vector<std::string> clips() {
        std::vector<std::string> out;
        for (const char* name : {"c1.mov", "c2.mov", "c3.mov"}) {
            std::string to = AppFolders::tempPath() + "/" + name;
            fs::create_directories(AppFolders::tempPath());
            // Every open() calls clips() and uses the same three names, so overwriting is needed
            // as soon as a test opens a second screen. It also puts back a copy that an earlier
            // screen deleted. Two screens in one test therefore share their clip paths.
            fs::copy_file(media_->file(name), to, fs::copy_options::overwrite_existing);
            out.push_back(to);
        }
        return out;
    }
    // The id also names the cached file and fills the title, so track "s9" reads "Song s9 - Band"
    // on the screen. With withFile false the track has no file URL, which is how another user's
    // sound that was not downloaded is set up.
    std::shared_ptr<Track> songTrack(const std::string& id = "s1", bool withFile = true) {
        auto track = *Track::insertInManagedObjectContext(*AppContext::localContext());
        track->setTrackID(id);
        track->setTitle(std::string("Song ") + id);
        track->setArtist(std::string("Band"));
        if (withFile) {
            fs::create_directories(AppFolders::cachePath());
            fs::copy_file(media_->file("song.m4v"), AppFolders::cachePath() + "/" + id + ".m4v",
                          fs::copy_options::overwrite_existing);
            track->setFileURL(id + ".m4v");
        }
        return track;
    }
    // The tests use type 0 for a recording, 1 for a photo moment, 2 for a slideshow and 3 for a
    // live moment. The song may be null, which gives the "no background music" case.
    std::shared_ptr<Klippet> newKlippet(std::shared_ptr<Track> song, int type = 0) {
        auto k = *Klippet::insertInManagedObjectContext(*AppContext::localContext());
        k->setMovieURL(std::string(kHaveEmptyMovie));
        k->setKlippetType(type);
        k->setSong(song);
        return k;
    }
    // The flow: `below` screens, then the preview screen configured by `configure`, shown.
    std::shared_ptr<RHCaptureResultPreviewViewController> open(
        const std::shared_ptr<Klippet>& k, std::function<void(RHCaptureResultPreviewViewController&)> configure = {},
        std::vector<std::shared_ptr<ViewController>> below = {}) {
        auto screen = std::dynamic_pointer_cast<RHCaptureResultPreviewViewController>(
            Storyboard::instantiateViewControllerWithIdentifier("Main", "capturePreview"));
        EXPECT_TRUE(screen);
        // The clips go in before configure runs, so that the callback can read, delete or replace
        // them. Both steps come before the screen is shown, because loading the view already
        // merges the clips.
        screen->setVideoClips(clips());
        if (configure) configure(*screen);
        // With no screens below, the preview itself is the root; otherwise the first of them is
        // the root, the rest are pushed in order and the preview goes on top.
        std::shared_ptr<ViewController> first = below.empty() ? std::shared_ptr<ViewController>(screen) : below.front();
        nav_ = RHNavigationController::withRoot(first);
        // The screen gets its klippet from the navigation controller, so it must be set before
        // show() makes a preview at the root load its view.
        nav_->setKlippet(k);
        show(nav_);
        // Starts at 1 because below[0] is already the root. Each push gets its own turn, so one
        // transition is over before the next begins.
        for (size_t i = 1; i < below.size(); ++i) {
            nav_->pushViewController(below[i], false);
            runTurn();
        }
        if (!below.empty()) nav_->pushViewController(screen, false);
        runTurn();
        // Without this wait a test could read durations, tracks or volumes from an item that is
        // still loading.
        waitForPlayer(*screen);
        return screen;
    }
    // Returns at once when there is no player or no item. A failed item ends the wait too, since
    // only Unknown keeps it going, so callers still have to check what they need. An ASSERT that
    // fails here leaves this helper and not the test that called it.
    static void waitForPlayer(RHCaptureResultPreviewViewController& screen) {
        auto player = screen.player();
        if (!player || !player->currentItem()) return;
        auto item = player->currentItem();
        ASSERT_TRUE(RunLoop::main().runUntil([&] { return item->status() != PlayerItemStatus::Unknown; }));
        // The composition's sound may play in a separate player with its own item, which becomes
        // ready independently of the picture.
        if (auto sound = player->audioPlayer(); sound && sound->currentItem()) {
            auto si = sound->currentItem();
            ASSERT_TRUE(RunLoop::main().runUntil([&] { return si->status() != PlayerItemStatus::Unknown; }));
        }
        runTurn();
    }
    // (voice, music) volumes the player plays the composition's sound with.
    static std::pair<double, double> volumes(RHCaptureResultPreviewViewController& screen) {
        auto player = screen.player();
        // The sound is read from the separate audio player when there is one, and otherwise from
        // the item that carries the picture as well.
        auto item = player->audioPlayer() ? player->audioPlayer()->currentItem() : player->currentItem();
        auto tracks = item->asset()->tracksWithMediaType(MediaType::Audio);
        auto mix = item->audioMix();
        // An item without a mix plays its tracks unchanged, hence 1.0. The checked at() throws if
        // the composition has no sound track.
        auto at = [&](size_t i) { return mix ? mix->volumeOf(tracks.at(i).trackID, MediaTime::zero()) : 1.0; };
        // With two tracks the voice comes first and the music second. With one track the second
        // number is -1, a value no volume can have, so it can't be mistaken for silence.
        if (tracks.size() >= 2) return {at(0), at(1)};
        return {at(0), -1};
    }
    // The balance runs from 0, music only, to 1, voice only.
    static double slider(RHCaptureResultPreviewViewController& s) { return s.audioMixSlider()->value(); }
    // Collects the messages, not the titles, of the visible alerts titled "render error". Its size
    // therefore counts those alerts, and its entries can be searched for a path.
    std::vector<std::string> renderErrorAlerts() {
        std::vector<std::string> titles;
        for (const auto& a : AlertView::visibleAlerts())
            if (a->title() == "render error") titles.push_back(a->message());
        return titles;
    }

    // Shared by the suite's tests and freed in TearDownTestSuite; being inline it needs no
    // definition outside the class.
    static inline test::TempDir* media_ = nullptr;
    // The stack built by the latest open(); a second open() in the same test replaces it.
    std::shared_ptr<RHNavigationController> nav_;
    std::unique_ptr<test::CapturedLog> log_;
};

// Each row is a klippet as it reaches the screen, followed by what loading must make of it. The
// row to note is the third: a song whose source is "os" and that has no file is taken off the
// klippet, and the balance goes to voice only.
TEST_F(PreviewScreenTest, LoadsEachKindOfKlippet) {
    struct Case {
        const char* name;
        bool keepVoice;
        int type;
        bool songWithFile;
        const char* songSource;
        bool answersSong;
        double balance;
        const char* placeholder;
    };
    const Case cases[] = {
        {"fresh recording", false, 0, true, nullptr, true, 0, "title with #tag @friend"},
        {"own sound over a song", true, 0, true, nullptr, true, 0, "title with #tag @friend"},
        {"another user's sound without a file", false, 0, false, "os", false, 1, "title with #tag @friend"},
        {"photo moment", false, 1, true, nullptr, true, 0, "tell your story..."},
        {"slideshow", false, 2, true, nullptr, true, 0, "tell your story..."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The suffix gives the "os" row a track id and a file name of its own: type 0 yields "t0"
        // for the first two rows and "t0os" for the third.
        auto song = songTrack(std::string("t") + std::to_string(c.type) + (c.songSource ? "os" : ""), c.songWithFile);
        if (c.songSource) song->setTrackSource(std::string(c.songSource));
        auto k = newKlippet(song, c.type);
        auto screen = open(k, [&](RHCaptureResultPreviewViewController& s) { s.setKeepOriginalVoice(c.keepVoice); });
        EXPECT_EQ(bool(k->song()), c.answersSong);
        // The source alone turns the voice on: the third row passes keepVoice false, yet its
        // non-null songSource makes the expected value true.
        EXPECT_EQ(screen->keepOriginalVoice(), c.keepVoice || c.songSource);
        EXPECT_EQ(slider(*screen), c.balance);
        EXPECT_EQ(screen->captionTextField()->text(), c.placeholder);
        EXPECT_EQ(screen->videoClips().size(), 3u);
        EXPECT_EQ(screen->videoMerger().clipsPath(), screen->videoClips());
        EXPECT_TRUE(RHCaptureResultPreviewViewController::isCapturing());
    }
}

TEST_F(PreviewScreenTest, AnotherUsersSoundHandsThePlayerTheInvertedRateSoTheVoiceIsHeard) {
    auto song = songTrack("os1", false);
    song->setTrackSource(std::string("os"));
    auto screen = open(newKlippet(song));
    EXPECT_TRUE(screen->keepOriginalVoice());
    EXPECT_EQ(slider(*screen), 1);
    EXPECT_EQ(screen->marqueeLabel()->text(), "original sound - me     ");
    EXPECT_EQ(volumes(*screen).first, 1.0);  // rate 1 - 1 = 0, applied inverted to the one track
    ASSERT_TRUE(screen->originalSoundTrack());
    EXPECT_EQ(screen->originalSoundTrack()->trackSource(), std::optional<std::string>("os"));
    // The cover is the current user's icon from SetUp, since the sound belongs to whoever recorded
    // the clips.
    EXPECT_EQ(screen->originalSoundTrack()->coverURL(), std::optional<std::string>("http://127.0.0.1:9/me.jpg"));
}

TEST_F(PreviewScreenTest, AnEditPreviewsItsCacheCopyOnlyWhenThatFileExists) {
    auto k = newKlippet(songTrack());
    // A bare file name: movieURLFullPath() resolves it to the file copied into the private data
    // folder below.
    k->setMovieURL(std::string("edited.mp4"));
    fs::create_directories(AppFolders::privateDataPath());
    fs::copy_file(media_->file("c2.mov"), AppFolders::privateDataPath() + "/edited.mp4");
    auto screen = open(k, [](RHCaptureResultPreviewViewController& s) { s.setIsEdit(true); });
    ASSERT_EQ(screen->videoClips().size(), 1u);
    EXPECT_EQ(screen->videoClips()[0], *k->movieURLFullPath());  // no cache copy: the movie itself
    // The clips given by open() are kept apart from the ones being previewed, so replacing the
    // preview's list with the edited movie does not lose them.
    EXPECT_EQ(screen->handedOverClips().size(), 3u);
    EXPECT_TRUE(renderErrorAlerts().empty());
    ASSERT_TRUE(screen->videoMerger().asset());
    // One clip of 5 s, not 15 s: the edited movie was merged and the three clips handed over were
    // left out.
    EXPECT_NEAR(screen->videoMerger().asset()->duration().seconds(), 5.0, 0.05);

    // With its cache copy on disk, the copy is previewed.
    auto cache = k->movieURLCachePath();
    ASSERT_TRUE(cache);
    fs::create_directories(fs::path(*cache).parent_path());
    fs::copy_file(media_->file("c3.mov"), *cache);
    // The same klippet again; the one difference from the first opening is that the cache copy now
    // exists on disk.
    auto again = open(k, [](RHCaptureResultPreviewViewController& s) { s.setIsEdit(true); });
    EXPECT_EQ(again->videoClips(), std::vector<std::string>{*cache});
}

// A clip that went missing before the preview loads: the "render error" alert with the composer's
// error, once per recombination, and the preview still plays what could be composed.
TEST_F(PreviewScreenTest, AMissingClipShowsTheRenderError) {
    auto k = newKlippet(songTrack());
    // Pushed over a screen already shown, as the capture screen pushes it: the alert has a window.
    auto below = std::make_shared<StepScreen>(CreationStepKind::None);
    // The file is removed inside configure, after clips() has copied it and before the view loads,
    // so the path is still in the list when the merge looks for it.
    auto screen = open(
        k, [](RHCaptureResultPreviewViewController& s) { fs::remove(s.videoClips()[1]); }, {below});
    auto alerts = renderErrorAlerts();
    ASSERT_EQ(alerts.size(), 1u);
    // rfind with position 0 can match only at the start, so a result of 0 means the message begins
    // with this text. The composer's own error follows it, and the next check looks for the
    // missing path there.
    EXPECT_EQ(alerts[0].rfind("Your klippet cannot be played because a render error occured. This is usually caused by "
                              "a low memory condition. Try reboot your device and try again. ",
                              0),
              0u);
    EXPECT_NE(alerts[0].find(screen->videoClips()[1]), std::string::npos);
    const auto buttons = AlertView::visibleAlerts().front()->buttonTitles();
    EXPECT_EQ(buttons, std::vector<std::string>{"got it"});
    const auto errors = log_->lines(LogLevel::Error);
    EXPECT_TRUE(std::find_if(errors.begin(), errors.end(), [](const std::string& e) {
                    return e.rfind("Failed to merge video:", 0) == 0;
                }) != errors.end());
    ASSERT_TRUE(screen->player()->currentItem());
    EXPECT_NEAR(screen->videoMerger().asset()->duration().seconds(), 10.0, 0.05);  // the two clips left
}

TEST_F(PreviewScreenTest, ADuetDisablesTheSongCutHidesTheEffectsAndShowsNoBubble) {
    // Having a list of clips from before the duet is what marks the screen as a duet; the test
    // writes no file for the name in it.
    auto screen = open(newKlippet(songTrack()), [](RHCaptureResultPreviewViewController& s) {
        s.setBeforeDuetVideoClips(std::vector<std::string>{"mine.mov"});
    });
    EXPECT_FALSE(screen->clipMusicButton()->isEnabled());
    EXPECT_TRUE(screen->revButton()->isHidden());
    EXPECT_FALSE(screen->changeSongCoachmark());
    EXPECT_TRUE(screen->albumView()->isHidden());
}

TEST_F(PreviewScreenTest, ALiveMomentOpensTheColourPanelAfterAFifthOfASecond) {
    auto screen = open(newKlippet(songTrack(), 3));
    // The second half lets the check pass if opening the screen has already used up the 0.2 s on
    // the run loop's clock.
    EXPECT_TRUE(screen->filtersHUD()->isHidden() || RunLoop::main().now() >= 0.2);
    RunLoop::main().advance(0.25);
    EXPECT_FALSE(screen->filtersHUD()->isHidden());
    EXPECT_TRUE(screen->revButton()->isHidden());
    EXPECT_FALSE(screen->changeSongCoachmark());  // never for a live moment
}

// The screen learns what lies below it through the step kind probe, so a StepScreen of kind
// Capture is enough to move the button. The second screen, opened alone, shows that 81 is not
// simply the scene's own value.
TEST_F(PreviewScreenTest, UnderACaptureScreenTheSaveButtonSitsAt81Points) {
    auto capture = std::make_shared<StepScreen>(CreationStepKind::Capture);
    auto screen = open(newKlippet(songTrack()), {}, {capture});
    EXPECT_EQ(screen->saveButtonBottomConstraint(), 81);
    auto alone = open(newKlippet(songTrack("s2")));
    EXPECT_NE(alone->saveButtonBottomConstraint(), 81);
}

TEST_F(PreviewScreenTest, AWrongNavigationControllerLeavesTheScreenWithoutAKlippet) {
    auto screen = std::dynamic_pointer_cast<RHCaptureResultPreviewViewController>(
        Storyboard::instantiateViewControllerWithIdentifier("Main", "capturePreview"));
    screen->setVideoClips(clips());
    // Built by hand because open() makes an RHNavigationController. A plain one has no klippet to
    // give, so the screen logs its navigation error and goes on without a song.
    show(NavigationController::withRoot<NavigationController>(std::shared_ptr<ViewController>(screen)));
    EXPECT_EQ(screen->klippet(), nullptr);
    const auto errors = log_->lines(LogLevel::Error);
    EXPECT_NE(std::find(errors.begin(), errors.end(), RHCaptureResultPreviewViewController::kNavigationErrorLine),
              errors.end());
    EXPECT_EQ(screen->marqueeLabel()->text(), "no background music");
}

TEST_F(PreviewScreenTest, ReturningWithTheSameSongAndEffectKeepsTheLoopWithoutANewMerge) {
    auto screen = open(newKlippet(songTrack()));
    uint64_t merges = screen->mergeCount();
    auto item = screen->player()->currentItem();
    // Neither the song nor the effect has changed since loading, so this must only resume
    // playback. An equal merge count and the same item together show that the running loop was
    // neither rebuilt nor replaced.
    screen->reCombineMusicAndPlay();
    EXPECT_EQ(screen->mergeCount(), merges);
    EXPECT_EQ(screen->player()->currentItem(), item);
    EXPECT_TRUE(screen->player()->isPlaying());
}

TEST_F(PreviewScreenTest, ANewSongWithOwnSoundMovesTheBalanceToMusicOnlyAndRetitles) {
    auto k = newKlippet(songTrack());
    auto screen = open(k, [](RHCaptureResultPreviewViewController& s) { s.setKeepOriginalVoice(true); });
    screen->muteMusicVoice(true);  // voice only
    EXPECT_EQ(slider(*screen), 1);
    // Changes the song on the klippet without telling the screen, as on a return from the song
    // picker; reCombineMusicAndPlay() has to notice the difference itself.
    k->setSong(songTrack("s9"));
    screen->reCombineMusicAndPlay();
    // The balance was at voice only, where the newly chosen song would not be heard, so it moves
    // back to the music end.
    EXPECT_EQ(slider(*screen), 0);
    EXPECT_EQ(screen->marqueeLabel()->text(), "Song s9 - Band    ");
}

TEST_F(PreviewScreenTest, ADamagedClipStillPlaysTheOthersAndAnEarlierFailureNeverAlertsAgain) {
    auto k = newKlippet(songTrack());
    auto screen = open(k, [](RHCaptureResultPreviewViewController& s) {
        auto paths = s.videoClips();
        paths[1] = AppFolders::tempPath() + "/damaged.mov";
        std::FILE* f = std::fopen(paths[1].c_str(), "wb");
        // Fills the file with a fixed pattern that is no movie. The remainder keeps each value
        // between 0 and 250, within one byte: i = 9 gives 279 % 251 = 28.
        for (int i = 0; i < 4096; ++i) std::fputc(i * 31 % 251, f);
        std::fclose(f);
        s.setVideoClips(paths);
    });
    // The composer reports what it cannot open (the render error, when the screen has a window);
    // the two good clips loop.
    ASSERT_TRUE(screen->player()->currentItem());
    EXPECT_NEAR(screen->videoMerger().asset()->duration().seconds(), 10, 0.05);
    EXPECT_TRUE(screen->player()->isPlaying());
    // Opening may show one alert or none, depending on whether the screen has a window at that
    // moment, so the count is kept as a baseline and not fixed.
    const size_t alertsAfterOpen = renderErrorAlerts().size();
    EXPECT_LE(alertsAfterOpen, 1u);
    // A failure left by an earlier merge is cleared by the next one: no alert for a good merge.
    screen->videoMerger().setError(Error(std::string("RHVideoMerger"), int64_t(2), std::string_view("earlier")));
    // Replaces the list that held the damaged path with three good copies, so the merge started by
    // the next call has nothing of its own to report.
    screen->videoMerger().setClipsPath(clips());
    screen->applyTimeMachineEffect();
    EXPECT_EQ(renderErrorAlerts().size(), alertsAfterOpen);
    EXPECT_FALSE(screen->videoMerger().error());
}

// What the title shows depends on the song, on whether the voice is kept and on the balance. In
// the "own sound at 0.9" row the song is still set, yet the title names the original sound because
// the voice dominates.
TEST_F(PreviewScreenTest, TitleAndCoverBySong) {
    struct Case {
        const char* name;
        // A function and not a ready track, because a track is inserted into the context and its
        // file copied, which should happen only when its own row runs.
        std::function<std::shared_ptr<Track>(PreviewScreenTest&)> song;
        bool keepVoice;
        double balance;
        const char* title;
        bool frameShown;
    };
    const Case cases[] = {
        {"shipped song", [](PreviewScreenTest& t) { return t.songTrack("RHPredefined_11"); }, false, 0,
         "Song RHPredefined_11 - Band    ", false},
        {"local cover", [](PreviewScreenTest& t) {
             auto s = t.songTrack("lc1");
             s->setCoverFileURL(std::string("lc1.jpg"));
             return s;
         }, false, 0, "Song lc1 - Band    ", true},
        {"cover address", [](PreviewScreenTest& t) {
             auto s = t.songTrack("ca1");
             s->setCoverURL(std::string("http://127.0.0.1:9/c.jpg"));
             return s;
         }, false, 0, "Song ca1 - Band    ", true},
        {"no cover", [](PreviewScreenTest& t) { return t.songTrack("nc1"); }, false, 0, "Song nc1 - Band    ", false},
        {"own sound at 0.9", [](PreviewScreenTest& t) { return t.songTrack("os9"); }, true, 0.9,
         "original sound - me     ", true},
        {"no song, no own sound", [](PreviewScreenTest&) { return std::shared_ptr<Track>(); }, false, 0,
         "no background music", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto screen = open(newKlippet(c.song(*this)),
                           [&](RHCaptureResultPreviewViewController& s) { s.setKeepOriginalVoice(c.keepVoice); });
        // The slider is moved after loading and the title asked for again, so each row is judged
        // by its own balance and not by the one chosen during loading.
        screen->audioMixSlider()->setValue(c.balance);
        screen->updateTitleAndCover();
        EXPECT_EQ(screen->marqueeLabel()->text(), c.title);
        EXPECT_EQ(!screen->coverCoverImageView()->isHidden(), c.frameShown);
        EXPECT_TRUE(screen->selectMusicImageView()->isHidden());
    }
}

TEST_F(PreviewScreenTest, BubblesShowAtTheirFramesAndDismissingWritesTheSettingOnce) {
    auto& settings = RHConfigurationUtil::sharedInstance();
    auto screen = open(newKlippet(songTrack()));
    ASSERT_TRUE(screen->changeSongCoachmark());
    ASSERT_TRUE(screen->superCoolNewfiltersCoachmark());
    EXPECT_EQ(screen->changeSongCoachmark()->frame(), Rect(130, 18, 127, 33));
    EXPECT_EQ(screen->superCoolNewfiltersCoachmark()->frame(), Rect(140, 205, 127, 33));
    EXPECT_EQ(screen->changeSongCoachmark()->textLabel()->text(), "change song");
    // The bubble takes the place of the song title, which comes back once the bubble is dismissed.
    EXPECT_TRUE(screen->marqueeLabel()->isHidden());
    int completions = 0;
    screen->dismissChangeSongCoachMark([&] { ++completions; });
    EXPECT_TRUE(settings.shownChangeSongCoachmark().boolValue());
    EXPECT_FALSE(screen->changeSongCoachmark());
    EXPECT_FALSE(screen->marqueeLabel()->isHidden());
    screen->dismissChangeSongCoachMark([&] { ++completions; });  // already shown: nothing, no completion
    EXPECT_EQ(completions, 1);
    // A tap on the page dismisses the filter bubble and records it as seen, just as the call above
    // does for the song bubble.
    screen->handleTaponPage();
    EXPECT_TRUE(settings.shownNewFiltersCoachmark().boolValue());
    EXPECT_FALSE(screen->superCoolNewfiltersCoachmark());
}

// The app's bubble factory: "change song" is a hint bubble at its frame that pops over, and a tap on
// it (through hit testing) opens the song change once and shrinks it away.
TEST_F(PreviewScreenTest, TheHintBubbleOfChangeSongOpensTheSongChange) {
    // Must be installed before open(), since the screen makes its bubbles while loading.
    PreviewSeams::setBubbleFactory(&RHPopoverCoachmarkBubble::make);
    auto picker = ViewController::make();
    // The scene hands out the same instance on each request, so the top controller can be compared
    // with it by pointer.
    Storyboard::registerScene("Music", "selectMusicSwitch", [picker] { return picker; });
    auto screen = open(newKlippet(songTrack()));
    auto bubble = std::dynamic_pointer_cast<RHPopoverCoachmarkBubble>(screen->changeSongCoachmark());
    ASSERT_TRUE(bubble);
    EXPECT_EQ(bubble->frame(), Rect(130, 18, 127, 33));
    ASSERT_TRUE(bubble->coachmark());
    EXPECT_EQ(bubble->coachmark()->text(), "change song");
    EXPECT_EQ(bubble->coachmark()->frame(), Rect(0, 0, 127, 33));
    EXPECT_TRUE(bubble->textLabel()->isHidden()) << "the mark takes the plain label's place";
    EXPECT_TRUE(bubble->layer().animationForKey("popOver")) << "it pops over";
    // Lets the pop-over animation finish first, because the tap below goes through hit testing and
    // needs the bubble at its final place and size.
    RunLoop::main().advance(1.0);

    ASSERT_TRUE(driver_.tap(*bubble->coachmark()).ok()) << driver_.checkTappable(*bubble->coachmark()).error().localizedDescription();
    RunLoop::main().advance(1.0);
    runTurn();
    EXPECT_EQ(nav_->topViewController(), picker.get()) << "the song change opened";
    EXPECT_FALSE(screen->changeSongCoachmark());
    EXPECT_EQ(bubble->superview(), nullptr) << "gone once it shrank away";
    // Scenes are registered by name for the whole process, so this one is taken back for the tests
    // that follow.
    Storyboard::unregisterStoryboard("Music");
}

TEST_F(PreviewScreenTest, WithEveryBubbleSeenChangeSongGoesStraightToThePicker) {
    auto& settings = RHConfigurationUtil::sharedInstance();
    // The settings are written before open() because the screen decides while loading which
    // bubbles to make.
    settings.setShownChangeSongCoachmark(true);
    settings.setShownNewFiltersCoachmark(true);
    settings.setShownReverseCoachmark(true);
    auto picker = ViewController::make();
    Storyboard::registerScene("Music", "selectMusicSwitch", [picker] { return picker; });
    auto screen = open(newKlippet(songTrack()));
    EXPECT_FALSE(screen->changeSongCoachmark());
    EXPECT_FALSE(screen->superCoolNewfiltersCoachmark());
    screen->changeMusicTapped();
    runTurn();
    // Half a second on the run loop's clock lets the transition to the picker finish before the
    // top controller is read.
    RunLoop::main().advance(0.5);
    EXPECT_EQ(nav_->topViewController(), picker.get());
    Storyboard::unregisterStoryboard("Music");
}

TEST_F(PreviewScreenTest, ColourOptionsScrollTheSwipeViewToTheirPage) {
    auto screen = open(newKlippet(songTrack()));
    auto strip = screen->colorFilterVC();
    ASSERT_TRUE(strip);
    auto swipe = screen->filterSwitcherView();
    size_t n = swipe->filterGroups().size();
    ASSERT_EQ(n, 13u);
    EXPECT_EQ(strip->options().size(), 13u);
    screen->tapOnIndex(4, *strip);
    // Option 4 is four pages of 320 points from the start: 4 * 320 = 1280.
    EXPECT_EQ(swipe->selectFilterScrollView()->contentOffset().x, 1280);
    EXPECT_EQ(swipe->selectedFilterGroup(), swipe->filterGroups()[4]);
    EXPECT_EQ(screen->effectContext()["COLOR_SELECT_INDEX"].int64Value(), 4);
    screen->tapOnIndex(12, *strip);
    // Page 25 and not page 12: 25 = 12 + 13, one full round of the 13 groups further on, and still
    // the place of group 12.
    EXPECT_EQ(swipe->selectFilterScrollView()->contentOffset().x, 320.0 * 25);
    // The opposite direction: the swipe view reports a page the user settled on, and the
    // remembered option index has to follow.
    screen->filterSelected(7, swipe->filterGroups()[7]);
    EXPECT_EQ(screen->effectContext()["COLOR_SELECT_INDEX"].int64Value(), 7);
}

// The page with the caption and the buttons lies over the picture: a sideways swipe anywhere on it
// pages the colour filters, an upward one does not, and a tap on it still ends the caption's editing.
TEST_F(PreviewScreenTest, ASwipeAcrossThePagePagesTheColourFilters) {
    auto screen = open(newKlippet(songTrack()));
    auto swipe = screen->filterSwitcherView();
    auto page = screen->coverScrollView();
    ASSERT_TRUE(swipe && page);
    ASSERT_TRUE(driver_.swipe(*page, SwipeLeft, 200).ok());
    RunLoop::main().advance(2);  // the page settles
    // Guards the index 1 used below; with fewer than two groups there would be no next page to
    // settle on.
    ASSERT_GE(swipe->filterGroups().size(), 2u);
    EXPECT_EQ(swipe->selectedFilterGroup(), swipe->filterGroups()[1]);
    EXPECT_EQ(screen->effectContext()["COLOR_SELECT_INDEX"].int64Value(), 1);
    ASSERT_TRUE(driver_.swipe(*page, SwipeUp, 200).ok());
    RunLoop::main().advance(2);
    // Still group 1: the upward swipe is left to the page and must not be taken for paging.
    EXPECT_EQ(swipe->selectedFilterGroup(), swipe->filterGroups()[1]);
    auto caption = screen->captionTextField();
    ASSERT_TRUE(caption->becomeFirstResponder());
    ASSERT_TRUE(driver_.tapAt(Point{160, 150}).ok());
    EXPECT_FALSE(caption->isFirstResponder());
}

TEST_F(PreviewScreenTest, TimeEffectOptionsSetTheStartPointSlider) {
    auto screen = open(newKlippet(songTrack()));
    auto strip = screen->timeMachineVC();
    ASSERT_TRUE(strip);
    ASSERT_EQ(strip->options().size(), 4u);
    EXPECT_EQ(strip->lockedIndex(), (std::vector<int64_t>{2, 3}));
    auto slider = screen->machineTimeSlider();
    screen->tapOnIndex(2, *strip);  // alopha over 15 s
    EXPECT_FALSE(slider->isHidden());
    EXPECT_NEAR(slider->minimumValue, 0.5, 1e-6);
    // The upper end is the length of the composition, three clips of 5 s. The tolerance allows for
    // rounding to whole frames and sound samples.
    EXPECT_NEAR(slider->maximumValue, 15, 0.05);
    EXPECT_NEAR(slider->value(), 5, 0.05);
    EXPECT_EQ(screen->machineTimeSliderLabel()->text(), "select a point to build time trap");
    EXPECT_TRUE(screen->clipMusicButton()->isHidden());
    EXPECT_EQ(screen->lastSelectedEffectIndex(), 2u);
    screen->tapOnIndex(3, *strip);  // epicize
    // This effect may start at the very beginning, whereas the one before it needed at least 0.5 s
    // ahead of its start point.
    EXPECT_NEAR(slider->minimumValue, 0, 1e-6);
    EXPECT_NEAR(slider->value(), 5, 0.05);
    EXPECT_EQ(screen->machineTimeSliderLabel()->text(), "select a point to change speed");
    // The first two options have no start point to choose, so the slider and its label go away and
    // the label's text is emptied as well.
    for (uint64_t plain : {0u, 1u}) {
        screen->tapOnIndex(plain, *strip);
        EXPECT_TRUE(slider->isHidden());
        EXPECT_TRUE(screen->machineTimeSliderLabel()->isHidden());
        EXPECT_EQ(screen->machineTimeSliderLabel()->text(), "");
    }
}

TEST_F(PreviewScreenTest, TheSlidersWearTheirGreyTrackAndRingedThumbPictures) {
    auto screen = open(newKlippet(songTrack()));
    screen->tapOnIndex(2, *screen->timeMachineVC());  // shows the point slider at 5 s of 0.5 ... 15
    auto point = screen->machineTimeSlider();
    ASSERT_FALSE(point->isHidden());
    // The pixel under a point of a picture drawn at scale 2, and whether two colours agree to within
    // `tolerance` of 255 on every channel.
    auto pixel = [](const Image& image, Point p) { return image.bitmap().colorAt(int(p.x * 2), int(p.y * 2)); };
    // Colour channels run from 0 to 1, so the differences are scaled to 255 steps. The default of
    // 3 steps absorbs rounding and blending in the renderer.
    auto near = [](Color a, Color b, double tolerance = 3) {
        return std::fabs(a.red - b.red) * 255 <= tolerance && std::fabs(a.green - b.green) * 255 <= tolerance &&
               std::fabs(a.blue - b.blue) * 255 <= tolerance && std::fabs(a.alpha - b.alpha) * 255 <= tolerance;
    };
    ImagePtr drawn = Renderer(2).renderView(*point);
    ASSERT_TRUE(drawn);
    // The 35-point thumb travels over the width less itself; its centre for the value:
    const double f = (point->value() - point->minimumValue) / (point->maximumValue - point->minimumValue);
    const Point centre{35.0 / 2 + (point->bounds().width() - 35) * f, point->bounds().height() / 2};
    auto at = [&](double dx, double dy) { return pixel(*drawn, {centre.x + dx, centre.y + dy}); };
    EXPECT_TRUE(near(at(0, 0), Color::white()));
    // Read above the drawn track line, which shows through the half-clear ring.
    EXPECT_TRUE(near(at(10, -3), Color::white()));      // the white disc: radius 12
    // The offset (-15, -3) is about 15.3 points from the centre, between the disc's edge at 12 and
    // the thumb's at 17.5. The (10, -3) sample above is about 10.4 points out and so falls inside
    // the disc.
    EXPECT_TRUE(near(at(-15, -3), Color::black(0.1)));  // the 5.5-point ring
    EXPECT_TRUE(near(at(0, -16), Color::black(0.1)));
    EXPECT_NEAR(at(0, -17.9).alpha, 0, 0.02);          // outside radius 17.5

    // The balance slider's track, either side of its thumb, in the app's text grey.
    auto mix = screen->audioMixSlider();
    // At one half the thumb stands in the middle, so the samples 3 points from either end meet the
    // track and not the thumb.
    mix->setValue(0.5);
    ImagePtr balance = Renderer(2).renderView(*mix);
    ASSERT_TRUE(balance);
    const double mid = mix->bounds().height() / 2;
    EXPECT_TRUE(near(pixel(*balance, {3, mid}), AppColor::appTextGrayColor()));
    EXPECT_TRUE(near(pixel(*balance, {mix->bounds().width() - 3, mid}), AppColor::appTextGrayColor()));
}

TEST_F(PreviewScreenTest, MovingTheStartPointSeeksExactlyAndReleasePlaysThePlanFromIt) {
    auto screen = open(newKlippet(songTrack()));
    auto strip = screen->timeMachineVC();
    screen->tapOnIndex(2, *strip);
    // Choosing an effect can give the player a new item, so the wait from open() no longer covers
    // it.
    waitForPlayer(*screen);
    auto slider = screen->machineTimeSlider();
    slider->setValue(7.2);
    // The handlers for moving and releasing the slider are called by hand, in the order a drag
    // would send them.
    screen->machineSliderValueChanged();
    EXPECT_FALSE(screen->player()->isPlaying());
    runTurn();
    // The narrow tolerance is the point of the check: a seek that settled on a nearby key frame
    // could miss 7.2 s by far more.
    EXPECT_NEAR(screen->player()->currentTime().seconds(), 7.2, 0.01);
    EXPECT_NEAR(strip->options()[2]->startTime().seconds(), 7.2, 0.01);
    uint64_t merges = screen->mergeCount();
    screen->machineSliderTouchInside();
    // Dragging must not merge; letting go merges exactly once and then plays the effect's
    // segments.
    EXPECT_EQ(screen->mergeCount(), merges + 1);
    EXPECT_TRUE(screen->player()->isPlaying());
    ASSERT_TRUE(screen->player()->segments());
    EXPECT_FALSE(screen->player()->segments()->empty());
}

TEST_F(PreviewScreenTest, BelowSystem8TheEffectPanelStaysClosed) {
    Device::setSystemVersion("7.1");
    auto screen = open(newKlippet(songTrack()));
    screen->selectEffectTapped();
    EXPECT_TRUE(screen->effectsHUD()->isHidden());
    // The same screen is used after the version changes, so the check has to be made at each tap
    // and not once while loading.
    Device::setSystemVersion("9.0");
    screen->selectEffectTapped();
    EXPECT_FALSE(screen->effectsHUD()->isHidden());
    EXPECT_TRUE(screen->uploadButton()->isHidden());
    screen->selectEffectDoneTapped();
    EXPECT_TRUE(screen->effectsHUD()->isHidden());
    EXPECT_FALSE(screen->uploadButton()->isHidden());
}

TEST_F(PreviewScreenTest, BalanceButtonsToggleBetweenTheEnds) {
    struct Case {
        double m;
        double afterVoiceMute;
        double afterMusicMute;
    };
    auto screen = open(newKlippet(songTrack()), [](RHCaptureResultPreviewViewController& s) { s.setKeepOriginalVoice(true); });
    // Muting the voice moves the balance to 0, unless it is already there, when it goes to 1.
    // Muting the music moves it to 1, unless it is already there, when it goes to 0. From 0.3 the
    // two buttons therefore lead to 0 and 1.
    for (const Case& c : {Case{0, 1, 1}, Case{0.3, 0, 1}, Case{1, 0, 0}}) {
        SCOPED_TRACE(c.m);
        screen->audioMixSlider()->setValue(c.m);
        screen->muteOriginalVoiceButtonTapped();
        EXPECT_EQ(slider(*screen), c.afterVoiceMute);
        // The first button has moved the slider, so the start value is set again before the second
        // is tried.
        screen->audioMixSlider()->setValue(c.m);
        screen->muteMusicButtonTapped();
        EXPECT_EQ(slider(*screen), c.afterMusicMute);
    }
}

TEST_F(PreviewScreenTest, TheBalanceSetsTheVoiceAndMusicVolumes) {
    auto screen = open(newKlippet(songTrack()), [](RHCaptureResultPreviewViewController& s) { s.setKeepOriginalVoice(true); });
    struct Case {
        double m, voice, music;
    };
    // Each side stays at full volume over its own half of the slider and fades over the other:
    // voice = min(1, 2m) and music = min(1, 2(1 - m)). At m = 0.25 that gives 0.5 and 1, at 0.75
    // it gives 1 and 0.5.
    for (const Case& c : {Case{0, 0, 1}, Case{0.25, 0.5, 1}, Case{0.5, 1, 1}, Case{0.75, 1, 0.5}, Case{1, 1, 0}}) {
        SCOPED_TRACE(c.m);
        screen->audioMixSlider()->setValue(c.m);
        // Setting the value from code is followed by the slider's handler, called by hand, which
        // passes the new volumes to the player.
        screen->audioMixRateChange();
        auto [voice, music] = volumes(*screen);
        EXPECT_DOUBLE_EQ(voice, c.voice);
        EXPECT_DOUBLE_EQ(music, c.music);
        EXPECT_TRUE(screen->player()->isPlaying());
    }
}

TEST_F(PreviewScreenTest, SongCutPlaysWithoutTheSongAndDoneStartsTheSongAtTheChosenPoint) {
    auto k = newKlippet(songTrack());
    auto screen = open(k);
    auto wave = screen->waveformView();
    ASSERT_TRUE(wave);
    EXPECT_EQ(wave->audioURL(), *k->song()->fileURLFullPath());
    EXPECT_NEAR(wave->extendTime(), 15, 0.05);  // the composition is shorter than the song
    EXPECT_EQ(wave->startTime(), 0);
    screen->cutMusicTapped();
    EXPECT_FALSE(screen->waveformHUD()->isHidden());
    // The song leaves the composition while the cutter plays it itself; otherwise it would sound
    // twice, at two different positions. The voice is not kept here either, so no sound track is
    // left.
    EXPECT_FALSE(screen->videoMerger().BGMURL());
    EXPECT_EQ(screen->player()->currentItem()->asset()->tracksWithMediaType(MediaType::Audio).size(), 0u);
    EXPECT_TRUE(wave->timer());  // the song plays in the cutter
    // Dragging the waveform pauses the picture, and the end of the drag starts it again.
    screen->waveformDidStartDrag(*wave);
    EXPECT_FALSE(screen->player()->isPlaying());
    screen->waveformDidEndDrag(*wave);
    EXPECT_TRUE(screen->player()->isPlaying());
    wave->setStartTime(20.5);
    screen->cutMusicDoneTapped();
    EXPECT_FALSE(wave->timer());
    EXPECT_TRUE(screen->waveformHUD()->isHidden());
    EXPECT_EQ(k->startTimeValue(), 20.5);
    ASSERT_TRUE(screen->videoMerger().BGMStartOffset());
    // The chosen second is carried over as a media time with 600 units a second: 20.5 * 600 =
    // 12300.
    EXPECT_EQ(*screen->videoMerger().BGMStartOffset(), MediaTime::make(12300, 600));
    EXPECT_TRUE(screen->videoMerger().BGMURL());
}

TEST_F(PreviewScreenTest, CaptionTypingThroughTheScreen) {
    std::shared_ptr<User> chosen;
    int pickers = 0;
    // The callback the screen gives to the picker factory, kept so that the test can report a
    // choice later, as the picker would.
    PreviewSeams::MentionDone picked;
    // Weak, so the test does not keep the picker alive after the screen has let go of it.
    std::weak_ptr<ViewController> shownPicker;
    PreviewSeams::setMentionPickerFactory([&](PreviewSeams::MentionDone d) {
        ++pickers;
        picked = d;
        auto picker = ViewController::make();
        shownPicker = picker;
        return picker;
    });
    // The picker closes itself, then reports.
    auto done = [&](std::shared_ptr<User> user) {
        RunLoop::main().advance(1);  // the presentation ends
        if (auto p = shownPicker.lock()) p->dismissViewControllerAnimated(false);
        RunLoop::main().advance(1);
        picked(user);
    };
    auto screen = open(newKlippet(songTrack()));
    auto caption = screen->captionTextField();
    ASSERT_TRUE(caption->becomeFirstResponder());
    EXPECT_EQ(caption->text(), "");  // the placeholder left
    caption->insertText("hi ");
    caption->insertText("\n");
    // A line break is refused, so the caption stays on one line.
    EXPECT_EQ(caption->text(), "hi ");
    caption->insertText("@");
    EXPECT_EQ(caption->text(), "hi @");
    // Typing "@" opens the picker at once and leaves the sign in the text, where the chosen handle
    // is then appended to it.
    EXPECT_EQ(pickers, 1);
    auto ann = *User::insertInManagedObjectContext(*AppContext::localContext());
    ann->setUniqueHandler(std::string("ann"));
    done(ann);
    runTurn();
    // The handle is added after the "@" already typed, and a space follows it so that typing can
    // go on.
    EXPECT_EQ(caption->text(), "hi @ann ");
    EXPECT_EQ(screen->captionInputText(), "hi @ann ");
    caption->deleteBackward();  // the space after the mention takes the mention with it
    EXPECT_EQ(caption->text(), "hi ");
    // The caret lands where the mention began, after the three characters of "hi ".
    EXPECT_EQ(caption->selectedRange().location, 3u);
    caption->insertText("@");
    // A null user means the picker was closed without a choice: the "@" stays as plain text and
    // the caption takes the keyboard back.
    done(nullptr);
    runTurn();
    EXPECT_EQ(caption->text(), "hi @");
    EXPECT_TRUE(caption->isFirstResponder());
}

TEST_F(PreviewScreenTest, DiscardingAnEditRestoresTheBackedUpFields) {
    auto k = newKlippet(songTrack());
    k->setCaption(std::string("before"));
    // Taken before the caption changes, so it holds "before"; the screen gets it through
    // setBackupKlippet() and writes it back on discard.
    auto backup = KlippetEdit::backup(*k);
    k->setCaption(std::string("after"));
    auto screen = open(k, [&](RHCaptureResultPreviewViewController& s) {
        s.setIsEdit(true);
        s.setBackupKlippet(backup);
    });
    screen->backTapped();
    auto sheets = ActionSheet::visibleSheets();
    ASSERT_EQ(sheets.size(), 1u);
    EXPECT_EQ(sheets[0]->buttonTitles(), (std::vector<std::string>{"discard changes", "cancel"}));
    sheets[0]->dismissWithClickedButtonIndex(0);
    EXPECT_EQ(k->caption(), std::optional<std::string>("before"));
}

TEST_F(PreviewScreenTest, DiscardingAFreshKlippetFromTheSongPickerDeletesItsClipsAndReturns) {
    auto picker = std::make_shared<StepScreen>(CreationStepKind::SongPicker);
    auto k = newKlippet(songTrack());
    auto screen = open(k, {}, {picker});
    // The paths are noted before discarding, so the loop below checks the files that were handed
    // over, whatever the screen does with its list.
    auto clipsHanded = screen->handedOverClips();
    screen->backTapped();
    auto sheet = ActionSheet::visibleSheets().at(0);
    EXPECT_EQ(sheet->buttonTitles(), (std::vector<std::string>{"discard this klippet", "cancel"}));
    sheet->dismissWithClickedButtonIndex(0);
    // Time for the way back to the song picker to finish before the files and the top controller
    // are checked.
    RunLoop::main().advance(0.5);
    for (const auto& c : clipsHanded) EXPECT_FALSE(fs::exists(c)) << c;
    EXPECT_FALSE(k->movieURL());
    EXPECT_EQ(nav_->topViewController(), picker.get());
}

TEST_F(PreviewScreenTest, DiscardOffersReshootAndReeditByTheStepsBelow) {
    auto picker = std::make_shared<StepScreen>(CreationStepKind::SongPicker);
    auto capture = std::make_shared<StepScreen>(CreationStepKind::Capture);
    auto screen = open(newKlippet(songTrack()), {}, {picker, capture});
    screen->backTapped();
    // The extra choice depends on the step below the preview: a capture step offers "re-shoot", an
    // import step offers "re-edit". It takes index 1 and pushes "cancel" to index 2.
    auto sheet = ActionSheet::visibleSheets().at(0);
    EXPECT_EQ(sheet->buttonTitles(), (std::vector<std::string>{"discard this klippet", "re-shoot", "cancel"}));
    sheet->dismissWithClickedButtonIndex(2);  // cancel: nothing
    EXPECT_EQ(capture->retakes, 0);
    screen->backTapped();
    ActionSheet::visibleSheets().at(0)->dismissWithClickedButtonIndex(1);
    RunLoop::main().advance(0.5);
    EXPECT_EQ(capture->retakes, 1);
    EXPECT_EQ(nav_->topViewController(), capture.get());

    auto import = std::make_shared<StepScreen>(CreationStepKind::Import);
    // This open() copies the clips to the same paths again, so the file checks below do not depend
    // on what the re-shoot did to them.
    auto edited = open(newKlippet(songTrack("s3")), {}, {std::make_shared<StepScreen>(CreationStepKind::SongPicker), import});
    auto first = edited->handedOverClips().front();
    edited->backTapped();
    auto sheet2 = ActionSheet::visibleSheets().at(0);
    EXPECT_EQ(sheet2->buttonTitleAtIndex(1), "re-edit");
    sheet2->dismissWithClickedButtonIndex(1);
    RunLoop::main().advance(0.5);
    // "re-edit" deletes the first clip but leaves the second on disk, unlike discarding, which
    // removes the clips handed over.
    EXPECT_FALSE(fs::exists(first));
    EXPECT_TRUE(fs::exists(edited->handedOverClips()[1]));
}

TEST_F(PreviewScreenTest, PostAndSavePrivateGoToThePublisherOnlyWhenOneIsInstalled) {
    auto screen = open(newKlippet(songTrack()));
    screen->uploadTapped();  // nothing installed: logged only
    auto publisher = std::make_shared<RecordingPublisher>();
    PreviewSeams::setPublisher(publisher);
    // A tap through the driver and not a direct call, so the buttons' wiring to the two actions is
    // tested as well.
    auto tapped = driver_.tap(*screen->uploadButton());
    ASSERT_TRUE(tapped.ok()) << tapped.error().localizedDescription();
    ASSERT_TRUE(driver_.tap(*screen->exportButton()).ok());
    EXPECT_EQ(publisher->posts, 1);
    EXPECT_EQ(publisher->saves, 1);
    EXPECT_EQ(screen->uploadButton()->attributedTitleForState(ControlStates::Normal)->string().find("post") !=
                  std::string::npos,
              true);
}

TEST_F(PreviewScreenTest, TheAppGoingToTheBackgroundPausesOnlyAVisibleScreen) {
    auto screen = open(newKlippet(songTrack()));
    EXPECT_TRUE(screen->visible());
    Application::shared().postDidEnterBackground();
    // The notification's effect is read only after a turn, so it does not matter whether the
    // screen pauses inline or posts the work.
    runTurn();
    EXPECT_FALSE(screen->player()->isPlaying());
    Application::shared().postWillEnterForeground();
    runTurn();
    EXPECT_TRUE(screen->player()->isPlaying());
}

TEST_F(PreviewScreenTest, TheUploadOverlaySceneOffersItsThreeOutlets) {
    auto overlay = std::dynamic_pointer_cast<RHUploadingViewController>(
        Storyboard::instantiateViewControllerWithIdentifier("Main", "uploading"));
    ASSERT_TRUE(overlay);
    // Outlets are connected while the view loads and not when the scene is instantiated, so they
    // are null until loadViewIfNeeded().
    EXPECT_FALSE(overlay->progressbar());  // filled when the view loads
    overlay->loadViewIfNeeded();
    ASSERT_TRUE(overlay->progressbar());
    EXPECT_TRUE(overlay->progressbar()->backgroundView());  // set up as a scene's view
    EXPECT_EQ(overlay->progressbar()->progress(), 0);
    ASSERT_TRUE(overlay->cancelButton());
    ASSERT_TRUE(overlay->backgroundButton());
    // The scene itself attaches no touch action to the cancel button, so whoever presents the
    // overlay has to add one.
    EXPECT_TRUE(overlay->cancelButton()->actionsForControlEvent(ControlEvent::TouchUpInside).empty());
}

}  // namespace
}  // namespace rh
