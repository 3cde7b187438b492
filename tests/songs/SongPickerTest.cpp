// The song picker: the container's sides and bar, the "music" link, the my-songs search, picks of
// device songs (export, track, hand-off) and of cached server songs, the row's icon states, the
// category picker and the creation-step probe.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "capture/PreviewSeams.h"
#include "capture/RHCaptureResultPreviewViewController.h"
#include "common/AppFileManager.h"
#include "common/RHFileManager.h"
#include "content/RHShippedSongs.h"
#include "lists/RHMusicFetchResultsController.h"
#include "media/RHMusicPreviewPlayer.h"
#include "platform/base/Digest.h"
#include "platform/base/Url.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Device.h"
#include "platform/graphics/Canvas.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/foundation/FileManager.h"
#include "platform/media/SongLibrary.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/UITestDriver.h"
#include "platform/ui/Window.h"
#include "shell/RHNavigationController.h"
#include "shell/RHURLSchemaUtil.h"
#include "songs/RHMusicCell.h"
#include "songs/RHMusicFetchingViewController.h"
#include "songs/RHMusicSwitchViewController.h"
#include "songs/RHMusicTagCollectionViewController.h"
#include "songs/RHSelectMusicViewController.h"
#include "shell/RHConfigItemViewModel.h"
#include "store/Klippet.h"
#include "store/RHOConfigItem.h"
#include "store/RHOKVStoreManager.h"
#include "platform/kvstore/KVTransaction.h"
#include "store/RHCoreDataManager.h"
#include "store/Track.h"
#include "support/TempDir.h"
#include "support/TestHome.h"
#include "widgets/AppLook.h"

namespace rh {
namespace {

namespace fs = std::filesystem;

// Fixture with a window, a device library of three songs and a plain screen in place of capture.
// The song files are made once for the suite; the library, scenes and screen size are set for each
// test. Library, alerts and seams are process-wide, so TearDown has to clear them.
class SongPickerTest : public test::TestHomeTest {
protected:
    // Tests read or copy these files and leave the originals alone, so one set serves the whole
    // suite. Do not add files beside them in a test: a picture in this folder could become a
    // song's cover.
    static void SetUpTestSuite() {
        songs_ = new test::TempDir();
        ASSERT_TRUE(RHShippedSongs::writeSong(11, songs_->file("beat one.m4a")).ok());
        ASSERT_TRUE(RHShippedSongs::writeSong(12, songs_->file("slow.m4a")).ok());
    }
    // The folder hangs on a raw static pointer, so it is deleted here after the last test;
    // clearing the pointer keeps a stale one from being used.
    static void TearDownTestSuite() {
        delete songs_;
        songs_ = nullptr;
    }
    void SetUp() override {
        Device::setScreen(Size{320, 480}, 2);
        PreviewSeams::resetForTesting();
        // The capture screen stands in as a plain screen: the hand-off only pushes it.
        Storyboard::registerScene("Main", "captureViewController", [] { return std::make_shared<CaptureStandIn>(); });
        registerSongScenes();
        // The last number becomes part of the picked track's id: 42 gives "RHLocal_42". The
        // address matters too, since the names of the exported file and the cover are made from a
        // hash of that exact string.
        MediaItem beat{"Beat One", "Album", "Artist A", Url::fromFilePath(songs_->file("beat one.m4a")).toString(), false, 42};
        MediaItem slow{"Slow", "Album", "Artist B", Url::fromFilePath(songs_->file("slow.m4a")).toString(), false, 43};
        // An empty address stands for a library entry without a file; exporting such a song fails
        // at once.
        MediaItem missing{"Gone", "", "Nobody", "", false, 44};
        SongLibrary::setShared(std::make_shared<ListedSongLibrary>(std::vector<MediaItem>{beat, slow, missing}));
        window_->setFrame(Rect(0, 0, 320, 480));
    }
    // Open alerts are dismissed first, as they would show up in the next test's alertTitles(). The
    // screens then go and the loop runs dry before the shared library is taken away, so that work
    // a list left queued still finds it.
    void TearDown() override {
        for (const auto& alert : AlertView::visibleAlerts()) alert->dismissWithClickedButtonIndex(0);
        window_->setRootViewController(nullptr);
        RunLoop::main().runUntilIdle();
        SongLibrary::setShared(nullptr);
        PreviewSeams::resetForTesting();
    }

    // Has no behaviour of its own; the distinct type lets a test recognise with a dynamic_cast
    // that the hand-off pushed the capture screen.
    struct CaptureStandIn : ViewController {};

    // Puts a screen on the window and settles the driver, so that callers can read views and rows
    // straight afterwards.
    void show(const std::shared_ptr<ViewController>& root) {
        window_->setRootViewController(root);
        window_->makeKeyAndVisible();
        driver_.settle();
    }
    // The my-songs list as the first screen of a creation flow.
    std::shared_ptr<RHSelectMusicViewController> showMySongs(std::shared_ptr<RHNavigationController>& nav) {
        // Source, flags and search option are all set before show(), so they are in place when the
        // view loads. The navigation controller goes back through the parameter because the tests
        // watch its stack and its klippet to see whether a hand-off took place.
        auto list = RHSelectMusicViewController::makeFromScene();
        auto source = std::make_shared<RHMusicFetchResultsController>();
        list->setFetchedResultsController(source);
        list->setLocalFlag(true);
        list->preLoad = true;
        list->allowSearch = true;
        list->shouldInitWithInfiniteScroll = true;
        nav = RHNavigationController::withRoot(list);
        show(nav);
        return list;
    }
    // Titles of all the alerts on screen. Tests compare the whole vector, so an unexpected extra
    // alert fails them as well as a missing one.
    static std::vector<std::string> alertTitles() {
        std::vector<std::string> titles;
        for (const auto& alert : AlertView::visibleAlerts()) titles.push_back(alert->title());
        return titles;
    }
    // A track as it would come from the server, with source "it" and no local file. Each call
    // inserts a new object with the same id "t1", so callers tell tracks apart by pointer and not
    // by id.
    static std::shared_ptr<Track> serverTrack(const std::string& previewURL) {
        auto track = *Track::insertInManagedObjectContext(*AppContext::localContext());
        track->setTrackID(std::string("t1"));
        track->setTrackSource(std::string("it"));
        track->setTitle(std::string("Server"));
        track->setPreviewURL(previewURL);
        return track;
    }

    // driver_ takes the raw window pointer, so window_ must stay declared before it. songs_ is
    // static and needs the definition below the class.
    static test::TempDir* songs_;
    std::shared_ptr<Window> window_ = std::make_shared<Window>();
    UITestDriver driver_{window_.get()};
};
test::TempDir* SongPickerTest::songs_ = nullptr;

// Takes the container through the three ways it can come on screen: as the window's root flow, as
// a presented flow and pushed on another screen. Its place in the stack decides the bar button's
// picture and what cancel does.
TEST_F(SongPickerTest, ContainerBarButtonSidesAndDeclaration) {
    // First screen of a flow: "close" without insets.
    auto first = std::dynamic_pointer_cast<RHNavigationController>(
        Storyboard::instantiateViewControllerWithIdentifier("Music", "selectMusicTagsNav"));
    ASSERT_TRUE(first);
    show(first);
    auto container = std::dynamic_pointer_cast<RHMusicSwitchViewController>(first->viewControllers().front());
    ASSERT_TRUE(container);
    EXPECT_EQ(container->barButton()->image, imageNamed("close"));
    EXPECT_EQ(container->barButton()->imageInsets, EdgeInsets{});
    // The container and its online side both count as the song picker step, while an ordinary
    // screen has no step kind. The preview and capture code can thus ask about either of the two.
    EXPECT_EQ(PreviewSeams::stepKindOf(*container), CreationStepKind::SongPicker);
    EXPECT_EQ(PreviewSeams::stepKindOf(*container->online()), CreationStepKind::SongPicker);
    EXPECT_EQ(PreviewSeams::stepKindOf(*std::make_shared<ViewController>()), CreationStepKind::None);

    auto label = container->declareLabel();
    ASSERT_TRUE(label);
    EXPECT_EQ(label->frame(), Rect(35, 0, 235, 30));
    EXPECT_EQ(label->font().pointSize, 11);
    EXPECT_EQ(label->font().name, "AvenirNext-Medium");
    EXPECT_EQ(label->textColor(), Color::rgb255(80, 80, 80));

    // Segments 1, 0, 1: the my-songs list is made once and keeps its search.
    auto segment = container->OLSegmentControl();
    // Setting the index is followed by a direct call to segmentChanged(), which stands for the
    // action a finger would trigger. The same pair of steps is needed wherever a test changes
    // sides.
    segment->setSelectedSegmentIndex(1);
    container->segmentChanged(*segment);
    auto local = container->local();
    ASSERT_TRUE(local);
    EXPECT_TRUE(container->declareToolbar()->isHidden());
    EXPECT_TRUE(container->onlineView()->isHidden());
    local->searchBar()->setText("beat");
    local->reSearch();
    segment->setSelectedSegmentIndex(0);
    container->segmentChanged(*segment);
    EXPECT_FALSE(container->declareToolbar()->isHidden());
    EXPECT_TRUE(container->localView()->isHidden());
    segment->setSelectedSegmentIndex(1);
    container->segmentChanged(*segment);
    // The same pointer and the same search text after going away and back show that the list was
    // hidden and not rebuilt.
    EXPECT_EQ(container->local(), local);
    EXPECT_EQ(local->searchBar()->text(), "beat");

    // As the flow's first screen, cancel dismisses the flow.
    auto presenter = std::make_shared<ViewController>();
    show(presenter);
    auto presented = std::dynamic_pointer_cast<RHNavigationController>(
        Storyboard::instantiateViewControllerWithIdentifier("Music", "selectMusicTagsNav"));
    // The flow now has a presenter, and the container is its first screen. cancel() must therefore
    // close the whole flow, which shows as the presenter having no presented screen.
    presenter->presentViewController(presented, false);
    driver_.advance(1);
    std::dynamic_pointer_cast<RHMusicSwitchViewController>(presented->viewControllers().front())->cancel();
    driver_.advance(1);
    EXPECT_FALSE(presenter->presentedViewController());

    // Pushed on another screen: "navbar_back" pulled 12 to the left; cancel pops one screen.
    auto klippet = *Klippet::insertInManagedObjectContext(*AppContext::localContext());
    klippet->setCaption(std::string("kept"));
    auto below = std::make_shared<ViewController>();
    auto flow = RHNavigationController::withRoot(below);
    // The klippet is put into the flow so that the end of the test can show that cancel leaves it
    // alone: the same object, with its caption "kept".
    flow->setKlippet(klippet);
    show(flow);
    auto pushed = RHMusicSwitchViewController::makeFromScene();
    flow->pushViewController(pushed, false);
    driver_.settle();
    EXPECT_EQ(pushed->barButton()->image, imageNamed("navbar_back"));
    EXPECT_EQ(pushed->barButton()->imageInsets, (EdgeInsets{0, -12, 0, 0}));
    pushed->cancel();
    driver_.settle();
    EXPECT_EQ(flow->viewControllers().size(), 1u);
    EXPECT_EQ(flow->klippet(), klippet);
    EXPECT_EQ(klippet->caption(), "kept");
}

// The link's caption is taken when it is text. With no request parameters, or with the number 5 in
// its place, the klippet has no caption; the number is not turned into "5".
TEST_F(SongPickerTest, MusicLinkPresentsANewCameraKlippet) {
    struct Case {
        Value argument;
        std::optional<std::string> caption;
    } cases[] = {
        {Value{{"requestParams", Value{{"caption", Value("hi")}}}}, "hi"},
        {Value::dictionary(), std::nullopt},
        {Value{{"requestParams", Value{{"caption", Value(5)}}}}, std::nullopt},
    };
    for (const auto& c : cases) {
        // processScheme() gets no presenter and has to find one itself, so each case shows a fresh
        // root and then looks there for the new flow.
        auto root = std::make_shared<ViewController>();
        show(root);
        RHMusicSwitchViewController::processScheme(c.argument);
        driver_.advance(1);
        auto nav = dynamic_cast<RHNavigationController*>(root->presentedViewController());
        ASSERT_TRUE(nav) << c.argument.debugDescription();
        ASSERT_TRUE(nav->klippet());
        EXPECT_EQ(nav->klippet()->videoSourceValue(), 1);
        EXPECT_EQ(nav->klippet()->caption(), c.caption);
        EXPECT_TRUE(dynamic_cast<RHMusicSwitchViewController*>(nav->viewControllers().front().get()));
        // Closes the flow before the next case, so that its root and presented screen are not
        // mixed up with this one's.
        root->dismissViewControllerAnimated(false);
        driver_.advance(1);
    }
    // The router's table sends the host "music" to this class.
    EXPECT_EQ(RHURLSchemaUtil::sharedInstance().fileSchemes()["music"]["invokeClass"],
              Value(RHMusicSwitchViewController::kSchemeClassName));
    // The router is a shared instance, so it is reset here and later tests start with a new one.
    RHURLSchemaUtil::resetForTesting();
}

// Two kinds of pick in one test: a shipped song, which is copied to its path on the first click
// and handed over as it is, and a device song, which is exported and gets a cover file from the
// picture lying beside it.
TEST_F(SongPickerTest, ShippedSongIsCopiedOnceAndDeviceSongsKeepTheirCovers) {
    auto root = std::make_shared<ViewController>();
    show(root);
    auto shipped = *Track::insertInManagedObjectContext(*AppContext::localContext());
    shipped->setTrackSource(std::string("em"));
    shipped->setFileURL(std::string(RHShippedSongs::song(12)->fileName));
    const std::string copy = *shipped->fileURLFullPath();
    auto row = std::make_shared<RHMusicCell>();
    row->configureWithIndexPathMusic(IndexPath{0, 0}, shipped);
    EXPECT_EQ(row->musicCover()->image(), imageNamed("default_song"));
    std::vector<std::shared_ptr<Track>> picks;
    row->clicked([&](std::shared_ptr<Track> t) { picks.push_back(std::move(t)); });
    ASSERT_TRUE(FileManager::fileExists(copy));
    // Moves the copy's time back an hour before the second click. A second copy would give the
    // file a fresh time, so an unchanged time proves that none was made; comparing two quick
    // writes directly might not show a difference.
    const auto firstCopy = fs::last_write_time(copy);
    fs::last_write_time(copy, firstCopy - std::chrono::hours(1));
    row->clicked([&](std::shared_ptr<Track> t) { picks.push_back(std::move(t)); });
    // Both clicks complete with the very same track, and the completion has already run when
    // clicked() returns, so no waiting is needed.
    EXPECT_EQ(picks, (std::vector<std::shared_ptr<Track>>{shipped, shipped}));
    EXPECT_EQ(fs::last_write_time(copy), firstCopy - std::chrono::hours(1)) << "copied once";
    EXPECT_FALSE(row->fetchingVC());

    // A device song with a picture beside it: its cover file is written with the track.
    test::TempDir music;
    // The song goes into a folder of its own together with cover.jpg. In the shared folder the
    // picture would lie beside "beat one.m4a" too, and the test that expects no cover file for
    // that song would fail.
    ASSERT_TRUE(fs::copy_file(songs_->file("slow.m4a"), music.file("covered.m4a")));
    Canvas canvas(Size(20, 20), 1);
    canvas.fillRect(Rect(0, 0, 20, 20), Color::rgb255(0, 128, 255));
    auto jpeg = ImageCodec::encodeJPEG(*canvas.makeImage(), 0.9);
    ASSERT_TRUE(jpeg.ok());
    ASSERT_TRUE(FileManager::writeFileAtomically(music.file("cover.jpg"), Bytes(jpeg->begin(), jpeg->end())).ok());
    const std::string url = Url::fromFilePath(music.file("covered.m4a")).toString();
    auto device = std::make_shared<RHMusicCell>();
    device->configureWithIndexPathLocalMusic(IndexPath{0, 0}, songItemRow(MediaItem{"Covered", "", "C", url, false, 7}));
    std::shared_ptr<Track> picked;
    device->clicked([&](std::shared_ptr<Track> t) { picked = std::move(t); });
    // A device song is exported in the background, so this completion comes later, through the
    // main loop; the wait is limited to 60 seconds.
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return picked != nullptr; }, 60));
    // The cover's name follows the same pattern as the exported song: "local_", the hash of the
    // song's address, and here ".jpg".
    EXPECT_EQ(picked->coverFileURL(), "local_" + songCacheHash(url) + ".jpg");
    EXPECT_TRUE(FileManager::fileExists(*picked->coverFileURLFullPath()));
}

// Unlike the category grid, the my-songs list keeps spaces in the keyword and drops just the line
// break: " beat \n" becomes " beat ". It still finds one song, although "Beat One" has no space
// before the word.
TEST_F(SongPickerTest, MySongsSearchKeepsSpacesAndSkipsTheSameKeyword) {
    std::shared_ptr<RHNavigationController> nav;
    auto list = showMySongs(nav);
    ASSERT_EQ(list->tableView()->numberOfRowsInSection(0), 3u);
    auto results = list->searchResultsTableViewController();
    ASSERT_TRUE(results);
    EXPECT_TRUE(results->view()->isHidden());

    list->searchBar()->setText(" beat \n");
    list->reSearch();
    driver_.settle();
    EXPECT_EQ(list->searchBar()->text(), " beat ");
    EXPECT_EQ(list->lastSearchKey(), " beat ");
    EXPECT_FALSE(results->view()->isHidden());
    EXPECT_EQ(results->tableView()->numberOfRowsInSection(0), 1u);

    // Empty text hides the results and keeps them; the same keyword again sends nothing.
    list->searchBar()->setText("");
    list->reSearch();
    EXPECT_TRUE(results->view()->isHidden());
    // The rows outlive the clearing. That is what lets the same keyword show them again below
    // without a new search.
    EXPECT_EQ(results->tableView()->numberOfRowsInSection(0), 1u);
    list->searchBar()->setText(" beat ");
    list->reSearch();
    EXPECT_FALSE(results->view()->isHidden());
    // A search in progress shows an overlay, so its absence right after reSearch() is the sign
    // that none was started.
    EXPECT_FALSE(list->hud()) << "no search for an unchanged keyword";
}

// Follows a tap on a device song all the way: export to the cache folder, a track for it, a
// klippet with that track, and the capture screen pushed on the list. A second pick must reuse
// what the first one left.
TEST_F(SongPickerTest, DeviceSongPickExportsOnceAndHandsOffToCapture) {
    std::shared_ptr<RHNavigationController> nav;
    auto list = showMySongs(nav);
    auto table = list->tableView();
    ASSERT_TRUE(driver_.tapRow(*table, IndexPath{0, 0}).ok());
    auto row = std::dynamic_pointer_cast<RHMusicCell>(table->cellForRowAtIndexPath(IndexPath{0, 0}));
    ASSERT_TRUE(row);
    // Two screens on the stack mark the end of the hand-off. On a timeout the message tells
    // whether a dialog, an unfinished export or a missing klippet held it up.
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return nav->viewControllers().size() == 2; }, 60))
        << driver_.dumpDialogs() << (row->exporter() ? "exporting" : "no export") << " " << bool(nav->klippet());
    driver_.settle();

    // The hash is made from the same address string that SetUp gave the library. Another spelling
    // of the same path would lead to another file name.
    const std::string hash = songCacheHash(Url::fromFilePath(songs_->file("beat one.m4a")).toString());
    // showMySongs() sets no klippet on the flow, so the one found here came with the hand-off.
    auto track = nav->klippet() ? nav->klippet()->song() : nullptr;
    ASSERT_TRUE(track);
    EXPECT_EQ(track->trackID(), "RHLocal_42");
    EXPECT_EQ(track->trackSource(), "lc");
    EXPECT_EQ(track->fileURL(), "local_" + hash + ".m4a");
    const std::string file = AppFileManager::cachePath() + "/local_" + hash + ".m4a";
    EXPECT_TRUE(URLAsset::make(file)->isPlayable());
    // For a device song this field holds the MD5 of the exported file in base64, so it has to be
    // worked out from the finished file and not from the original song.
    EXPECT_EQ(track->buyUrl(), base64Encode(*RHFileManager::md5OfFileAtPath(file)));
    EXPECT_FALSE(track->coverFileURL()) << "no artwork, no cover file";
    EXPECT_TRUE(dynamic_cast<CaptureStandIn*>(nav->viewControllers().back().get()));
    EXPECT_TRUE(alertTitles().empty());

    // A second pick finds the file and the track: nothing is exported.
    std::shared_ptr<Track> again;
    // With file and track both found, the completion runs inside clicked(): the result is compared
    // at once, and there must be no exporter.
    row->clicked([&](std::shared_ptr<Track> t) { again = std::move(t); });
    EXPECT_FALSE(row->exporter());
    EXPECT_EQ(again, track);
}

// A row given another song while its device song exports drops the export and its overlay.
TEST_F(SongPickerTest, RowReconfiguredDuringAnExportTakesTheOverlayAway) {
    std::shared_ptr<RHNavigationController> nav;
    auto list = showMySongs(nav);
    auto row = std::dynamic_pointer_cast<RHMusicCell>(list->tableView()->cellForRowAtIndexPath(IndexPath{0, 0}));
    ASSERT_TRUE(row);
    bool completed = false;
    // The exporter exists as soon as clicked() returns. The main loop has not run since, so the
    // row is given its new song while the export is still under way.
    row->clicked([&](std::shared_ptr<Track>) { completed = true; });
    ASSERT_TRUE(row->exporter());
    // The overlay lies on the navigation controller's view, not on the row, so it does not go away
    // by itself when the row is reused.
    EXPECT_TRUE(ProgressHUD::HUDForView(*nav->view()));
    row->configureWithIndexPathLocalMusic(
        IndexPath{0, 1}, songItemRow(MediaItem{"Slow", "Album", "Artist B",
                                               Url::fromFilePath(songs_->file("slow.m4a")).toString(), false, 43}));
    EXPECT_FALSE(row->exporter());
    // Gives a late callback of the dropped export the chance to arrive. After it there must be no
    // overlay, no completion, no pushed screen and no alert, since the row now belongs to another
    // song.
    driver_.settle();
    EXPECT_FALSE(ProgressHUD::HUDForView(*nav->view())) << "the overlay went with the export";
    EXPECT_FALSE(completed);
    EXPECT_EQ(nav->viewControllers().size(), 1u);
    EXPECT_TRUE(alertTitles().empty());
}

// A pick makes the track before the export has succeeded, so a failure has to take it back. The
// two halves differ in where the track came from: made by this pick it goes, found in the store it
// stays.
TEST_F(SongPickerTest, FailedExportRemovesOnlyTheTrackItMade) {
    std::shared_ptr<RHNavigationController> nav;
    auto list = showMySongs(nav);
    // "Gone" has no file: its export fails at once.
    auto row = std::dynamic_pointer_cast<RHMusicCell>(list->tableView()->cellForRowAtIndexPath(IndexPath{0, 0}));
    ASSERT_TRUE(row);
    // The row is given the song without a file directly, so the test does not depend on where the
    // list sorts it.
    row->configureWithIndexPathLocalMusic(IndexPath{0, 0}, songItemRow(MediaItem{"Gone", "", "Nobody", "", false, 44}));
    bool completed = false;
    row->clicked([&](std::shared_ptr<Track>) { completed = true; });
    driver_.settle();
    EXPECT_FALSE(completed);
    EXPECT_EQ(alertTitles(), std::vector<std::string>{"Download failed"});
    auto context = AppContext::localContext();
    // The id is "RHLocal_" and the library number 44. The fetch itself must succeed; a null result
    // means that no such track is left.
    EXPECT_FALSE(*context->fetchFirst(FetchRequest(Track::kEntityName, Predicate::equal("trackID", Value("RHLocal_44")))));
    EXPECT_FALSE(ProgressHUD::HUDForView(*nav->view()));
    AlertView::visibleAlerts().front()->dismissWithClickedButtonIndex(0);

    // A track found from an earlier pick stays.
    auto kept = *Track::insertInManagedObjectContext(*context);
    kept->setTrackID(std::string("RHLocal_44"));
    row->clicked([&](std::shared_ptr<Track>) { completed = true; });
    driver_.settle();
    EXPECT_FALSE(completed);
    EXPECT_EQ(*context->fetchFirst(FetchRequest(Track::kEntityName, Predicate::equal("trackID", Value("RHLocal_44")))),
              kept);
}

// A cached file counts as the song from 5120 bytes, that is 5 x 1024: with 5119 bytes the click
// gives no pick, with 5120 it does.
TEST_F(SongPickerTest, CachedServerSongPicksFromFiveKilobytes) {
    auto root = std::make_shared<ViewController>();
    show(root);
    const std::string url = "http://127.0.0.1:9/previews/song.m4a?format=mp3";
    const std::string name = songCacheFileName(url);
    EXPECT_EQ(name, songCacheHash(url) + ".m4a") << "the extension comes from the path, not the query";
    EXPECT_EQ(songCacheHash(url), songCacheHash(url));
    struct Case {
        size_t bytes;
        bool picks;
    } cases[] = {{5119, false}, {5120, true}};
    for (const auto& c : cases) {
        fs::create_directories(AppFileManager::cachePath());
        // Both cases use the same file name, so the file is truncated and written anew each time.
        // The content is just filler, which shows that the row judges the file by its size at this
        // point.
        std::ofstream(AppFileManager::cachePath() + "/" + name, std::ios::binary | std::ios::trunc)
            << std::string(c.bytes, 'x');
        auto row = std::make_shared<RHMusicCell>();
        row->setPlayer(RHMusicPreviewPlayer::make());
        auto track = serverTrack(url);
        row->configureWithIndexPathMusic(IndexPath{0, 0}, track);
        std::shared_ptr<Track> picked;
        row->clicked([&](std::shared_ptr<Track> t) { picked = std::move(t); });
        driver_.settle();
        EXPECT_EQ(bool(picked), c.picks) << c.bytes;
        EXPECT_FALSE(row->fetchingVC()) << c.bytes;
        EXPECT_FALSE(row->downloader()) << c.bytes;
        // The short file ends the click quietly: no pick, no fetching screen, no downloader left
        // and no alert.
        EXPECT_TRUE(alertTitles().empty()) << c.bytes;
        // The track learns its file name with the pick; after a refused click it must stay unset,
        // or the short file would pass for the song later.
        EXPECT_EQ(track->fileURL(), c.picks ? std::optional<std::string>(name) : std::nullopt);
        EXPECT_TRUE(FileManager::fileExists(AppFileManager::cachePath() + "/" + name)) << "the short file stays";
    }
}

// Covers two ways in which a row must not take a file: a song with no preview address, which fails
// at once without a downloader, and a finished download that belongs to another song.
TEST_F(SongPickerTest, SongWithoutPreviewFailsAtOnceAndIgnoresDownloads) {
    auto root = std::make_shared<ViewController>();
    show(root);
    auto row = std::make_shared<RHMusicCell>();
    auto track = serverTrack("");
    // Replaces the empty text from the helper, so the row sees a missing address and not an empty
    // one.
    track->setPreviewURL(std::nullopt);
    row->configureWithIndexPathMusic(IndexPath{0, 0}, track);
    bool completed = false;
    row->clicked([&](std::shared_ptr<Track>) { completed = true; });
    driver_.settle();
    EXPECT_FALSE(completed);
    EXPECT_FALSE(row->downloader());
    EXPECT_EQ(alertTitles(), std::vector<std::string>{"Download failed"});
    // Dismissed here so that the last check for alerts speaks of the foreign download alone.
    AlertView::visibleAlerts().front()->dismissWithClickedButtonIndex(0);

    // Another song's download finishing is not this row's file.
    auto foreign = std::make_shared<QFBlobDownloader>("http://127.0.0.1:9/other.m4a", AppFileManager::cachePath(),
                                                      std::weak_ptr<QFBlobDownloaderDelegate>());
    fs::create_directories(AppFileManager::cachePath());
    const std::string path = AppFileManager::cachePath() + "/other.m4a";
    // 6000 bytes is above the 5120 limit, so the size cannot be the reason for the refusal. The
    // file must also stay on disk, as it is not the row's to delete.
    std::ofstream(path) << std::string(6000, 'x');
    row->downloadDidFinishWithSucces(foreign, true, path);
    EXPECT_FALSE(track->fileURL());
    EXPECT_TRUE(FileManager::fileExists(path));
    EXPECT_TRUE(alertTitles().empty());
}

// Statuses 1, 2 and 3 each leave one of the three views visible: the spinner, the play picture or
// the pause picture. Status 3 comes twice, since setting the current status again must change
// nothing.
TEST_F(SongPickerTest, RowStatusTable) {
    auto row = std::make_shared<RHMusicCell>();
    struct Case {
        unsigned status;
        bool pauseHidden, playHidden, spinnerHidden;
    } cases[] = {{1, true, true, false}, {2, true, false, true}, {3, false, true, true}, {3, false, true, true}};
    for (const auto& c : cases) {
        row->changeAlbumState(c.status);
        EXPECT_EQ(row->status(), c.status);
        EXPECT_EQ(row->pauseImageView()->isHidden(), c.pauseHidden) << c.status;
        EXPECT_EQ(row->playImageView()->isHidden(), c.playHidden) << c.status;
        EXPECT_EQ(row->progressIndicator()->isHidden(), c.spinnerHidden) << c.status;
        EXPECT_EQ(row->progressIndicator()->isAnimating(), c.status == 1) << c.status;
    }
    // Another value is kept without touching the views.
    row->changeAlbumState(7);
    EXPECT_EQ(row->status(), 7u);
    // The pause picture is still visible from status 3, which shows that 7 was stored and the
    // views were left as they were.
    EXPECT_FALSE(row->pauseImageView()->isHidden());
}

TEST_F(SongPickerTest, FetchingScreenDeclarationAndTagPickerWithoutCategories) {
    for (bool declare : {false, true}) {
        auto screen = RHMusicFetchingViewController::makeFromScene();
        // The flag is set before the view loads, and the label's visibility is read right after
        // loading.
        screen->showDeclare = declare;
        screen->loadViewIfNeeded();
        EXPECT_EQ(screen->lblDeclare()->isHidden(), !declare);
    }
    auto picker = RHMusicTagPickerViewController::makeFromScene();
    picker->songTrack = serverTrack("http://127.0.0.1:9/a.m4a");
    picker->loadViewIfNeeded();
    // No category is in the store, so there is no row to choose. done() must cope with the empty
    // list and still hide the picker.
    EXPECT_TRUE(picker->majorNames().empty());
    EXPECT_EQ(picker->pickerView()->numberOfRowsInComponent(0), 0);
    Button sender;
    picker->done(sender);
    EXPECT_TRUE(picker->view()->isHidden());
}

// The preview screen as the flow's step below the picker (its own set-up is not under test).
struct PreviewStandIn : RHCaptureResultPreviewViewController {
    void viewDidLoad() override {}
    void viewWillAppear(bool) override {}
    void viewDidAppear(bool) override {}
    void viewWillDisappear(bool) override {}
    void viewDidDisappear(bool) override {}
};

// Three hand-offs through changeScene(): a blocked artist on a device song, the same artist on a
// song from another source, and a file that is not audio. A refusal means an alert, no new screen
// and no klippet.
TEST_F(SongPickerTest, HandOffRefusesBlockedDeviceSongsAndFilesThatDoNotPlay) {
    auto item = std::make_shared<RHOConfigItem>();
    // The list holds one artist per line, so this blocks "Other" and "Artist A".
    item->setContent(std::string("Other\nArtist A"));
    ASSERT_TRUE(RHOKVStoreManager::commonInstance()->bgReadwriteConnection()->readWrite([&](KVReadWriteTransaction& t) {
        t.setObject(std::shared_ptr<const Archivable>(item), RHConfigItemViewModel::kArtistBlackListKey,
                    RHOConfigItem::collectionName());
    }).ok());
    // Drops the view model's state after the write, so that the list just stored is the one it
    // reads. The same call at the end keeps these blocked artists from lingering for later tests.
    RHConfigItemViewModel::resetForTesting();

    std::shared_ptr<RHNavigationController> nav;
    auto list = showMySongs(nav);
    fs::create_directories(AppFileManager::cachePath());
    ASSERT_TRUE(fs::copy_file(songs_->file("beat one.m4a"), AppFileManager::cachePath() + "/good.m4a"));
    // 8000 bytes of the letter n: large enough to pass the size limit for cached songs, but with
    // nothing in it to play.
    std::ofstream(AppFileManager::cachePath() + "/noise.m4a") << std::string(8000, 'n');
    // The first two cases differ in the source alone, which shows that the artist list applies to
    // "lc" songs and not to "it". The noise file has nullptr as well, but is judged by its own
    // branch below: exactly one alert, whatever its title, and no hand-off.
    struct Case {
        const char* source;
        const char* artist;
        const char* file;
        const char* alert;  // nullptr: handed to capture
    } cases[] = {
        {"lc", "Artist A", "good.m4a", "Restricted Song"},
        {"it", "Artist A", "good.m4a", nullptr},
        {"lc", "Artist B", "noise.m4a", nullptr},
    };
    for (const auto& c : cases) {
        auto track = *Track::insertInManagedObjectContext(*AppContext::localContext());
        track->setTrackSource(std::string(c.source));
        track->setArtist(std::string(c.artist));
        track->setFileURL(std::string(c.file));
        // Puts the flow back to the list alone with no klippet, so that a second screen or a
        // klippet found afterwards comes from this case.
        nav->setViewControllers({list}, false);
        nav->setKlippet(nullptr);
        driver_.advance(1);
        list->changeScene(track);
        // Stops at whichever comes first, a refusal or a hand-off; the step after it lets the rest
        // of that outcome follow before anything is checked.
        RunLoop::main().runUntil([&] { return !alertTitles().empty() || nav->viewControllers().size() == 2; }, 60);
        driver_.advance(1);
        const bool handed = nav->viewControllers().size() == 2;
        if (c.alert) {
            EXPECT_EQ(alertTitles(), std::vector<std::string>{c.alert}) << c.source << " " << c.artist;
            EXPECT_FALSE(handed);
            EXPECT_FALSE(nav->klippet());
        } else if (std::string(c.file) == "noise.m4a") {
            ASSERT_EQ(alertTitles().size(), 1u);
            EXPECT_FALSE(handed);
            EXPECT_FALSE(nav->klippet());
        } else {
            EXPECT_TRUE(alertTitles().empty()) << c.source << " " << c.artist;
            EXPECT_TRUE(handed);
            ASSERT_TRUE(nav->klippet());
            EXPECT_EQ(nav->klippet()->song(), track);
        }
        // The alerts are process-wide: one left open would end the next case's wait before its
        // hand-off has been decided.
        for (const auto& alert : AlertView::visibleAlerts()) alert->dismissWithClickedButtonIndex(0);
    }
    RHConfigItemViewModel::resetForTesting();
}

// With the preview below the picker, a pick returns to that screen instead of pushing capture. The
// klippet must be the same object with a new song, and its movie and caption untouched, or the
// user's recording would be lost by a change of music.
TEST_F(SongPickerTest, HandOffFromThePreviewChangesOnlyTheSong) {
    auto klippet = *Klippet::insertInManagedObjectContext(*AppContext::localContext());
    klippet->setMovieURL(std::string("movie.mp4"));
    klippet->setCaption(std::string("mine"));
    auto preview = std::make_shared<PreviewStandIn>();
    auto nav = RHNavigationController::withRoot(preview);
    nav->setKlippet(klippet);
    show(nav);
    auto picker = RHMusicSwitchViewController::makeFromScene();
    nav->pushViewController(picker, false);
    driver_.settle();
    auto segment = picker->OLSegmentControl();
    // The my-songs side is made when it is first chosen, so the segment is switched before
    // picker->local() is used.
    segment->setSelectedSegmentIndex(1);
    picker->segmentChanged(*segment);
    driver_.settle();
    fs::create_directories(AppFileManager::cachePath());
    // A real song is copied in, because changeScene() refuses a file that does not play.
    ASSERT_TRUE(fs::copy_file(songs_->file("slow.m4a"), AppFileManager::cachePath() + "/slow.m4a"));
    auto track = *Track::insertInManagedObjectContext(*AppContext::localContext());
    track->setTrackSource(std::string("it"));
    track->setFileURL(std::string("slow.m4a"));
    picker->local()->changeScene(track);
    // The stack goes from two screens to one when the picker is popped, so its size marks the end
    // of the hand-off.
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return nav->viewControllers().size() == 1; }, 60));
    EXPECT_EQ(nav->viewControllers().front(), preview);
    EXPECT_EQ(nav->klippet(), klippet);
    EXPECT_EQ(klippet->song(), track);
    EXPECT_EQ(klippet->movieURL(), "movie.mp4");
    EXPECT_EQ(klippet->caption(), "mine");
}

// Starts a preview on the my-songs side and then switches to the online side. The hidden list
// stays alive with its player, so the switch itself has to pause it.
TEST_F(SongPickerTest, SwitchingSidesPausesTheHiddenSide) {
    auto nav = std::dynamic_pointer_cast<RHNavigationController>(
        Storyboard::instantiateViewControllerWithIdentifier("Music", "selectMusicTagsNav"));
    show(nav);
    auto container = std::dynamic_pointer_cast<RHMusicSwitchViewController>(nav->viewControllers().front());
    auto segment = container->OLSegmentControl();
    segment->setSelectedSegmentIndex(1);
    container->segmentChanged(*segment);
    driver_.advance(1);
    auto local = container->local();
    auto row = std::dynamic_pointer_cast<RHMusicCell>(local->tableView()->cellForRowAtIndexPath(IndexPath{0, 2}));
    ASSERT_TRUE(row);
    // A tap on the album picture starts the preview without picking the song. The row must be one
    // whose song has a file, or the wait below would run out.
    row->albumTapped();
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return local->player->isPlaying(); }, 60));
    segment->setSelectedSegmentIndex(0);
    container->segmentChanged(*segment);
    RunLoop::main().runUntilIdle();
    EXPECT_FALSE(local->player->isPlaying());
    // Pausing the player is not enough: the row has to hear of it and go back to Idle, or it would
    // still show the pause picture when the side returns.
    EXPECT_EQ(row->status(), RHMusicCell::Idle);
}

// The same rule as for switching sides, but for leaving by navigation: pushing a screen over the
// list must stop the sound and reset the row, although the list stays in the stack.
TEST_F(SongPickerTest, LeavingTheListPausesItsPreview) {
    std::shared_ptr<RHNavigationController> nav;
    auto list = showMySongs(nav);
    auto row = std::dynamic_pointer_cast<RHMusicCell>(list->tableView()->cellForRowAtIndexPath(IndexPath{0, 2}));
    ASSERT_TRUE(row);
    row->albumTapped();
    // Waits for the row's own status and not just the player, so that the Idle found at the end is
    // a real change from Playing.
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return row->status() == RHMusicCell::Playing; }, 60));
    nav->pushViewController(std::make_shared<ViewController>(), false);
    driver_.settle();
    EXPECT_FALSE(list->player->isPlaying());
    EXPECT_EQ(row->status(), RHMusicCell::Idle);
}

}  // namespace
}  // namespace rh
