// The per-klippet action menu over a full-screen list inside a screen that posts drafts: which items
// each klippet gets, sharing, saving, editing, upload-now with its checks and the location question,
// the duet, deleting on the service and on the device, and reporting through the text-input sheet.
#include <filesystem>
#include <fstream>

#include "ViewerTestSupport.h"
#include "capture/CaptureScenes.h"
#include "feed/RHKlippetCaptureLinks.h"
#include "common/RHDuetCropper.h"
#include "media/RHDuetManager.h"
#include "media/RHMediaAudioExtraction.h"
#include "capture/RHPreviewPublishPipeline.h"
#include "inbox/RHTextInputViewController.h"
#include "platform/ui/TextInput.h"
#include "store/RHOConfigItem.h"
#include "store/RHOKVStoreManager.h"
#include "platform/kvstore/KVTransaction.h"

namespace rh::test {
namespace {

using Menu = RHKlippetPlayerMenuHelper;

// The parent of the list: it records the klippets "upload now" hands it.
class UploadParent : public ViewController, public RHKlippetUploadTarget {
public:
    // Holds klippets in the order they arrive. showList builds a new parent each time, so this
    // starts empty for every screen shown and a size of 1 means one upload from that screen.
    std::vector<std::shared_ptr<Klippet>> uploaded;
    void uploadKlippet(const std::shared_ptr<Klippet>& k) override { uploaded.push_back(k); }
};

// Rows held in memory, as the list reads them.
class RowsList : public FeedRowsList {
public:
    // Only the row is used, the section is ignored. A row past the end gives an empty object
    // instead of reading outside the vector.
    NQObject objectAtIndexPath(IndexPath path) override { return path.row < rows.size() ? rows[path.row] : NQObject(); }
};

// Playing means a rate above zero on the current object's player. A missing link anywhere in the
// chain counts as not playing, so the helper can be called while a row has no player yet.
bool playing(const std::shared_ptr<RHSmoothVideoLoopViewController>& player) {
    auto current = player ? player->currentObject() : nullptr;
    return current && current->player && current->player->rate() > 0;
}

// Common ground for the tests: a klippet comes from one of the factories, showList puts it in a
// playing row, openMenu raises its sheet, and driver_ presses buttons. Effects are then read from
// parent_, shared_, the service double and the alerts. parent_ and list_ refer to the latest
// showList only.
class MenuTest : public ViewerTest {
public:
    void SetUp() override {
        ViewerTest::SetUp();
        registerCaptureScenes();
        RHMediaAudioExtraction::install();
        RHDuetManager::install();
        RHTextInputViewController::registerScene();
        // Registered only when the storyboard does not have the scene yet, so a registration made
        // elsewhere or by an earlier test is left in place.
        if (!Storyboard::hasScene(AppStoryboard::mainStoryboard(), RHSharePlaceholderViewController::kSceneIdentifier)) {
            Storyboard::registerScene(AppStoryboard::mainStoryboard(), RHSharePlaceholderViewController::kSceneIdentifier,
                                      [] { return std::make_shared<RHSharePlaceholderViewController>(false); });
        }
        // Replaces the real share step with a recorder. The lambda keeps the fixture's address, so
        // it is only usable while this test object lives; the view controller argument is dropped
        // because the tests compare just type and klippet.
        FeedSeams::setShareKlippet([this](int type, ViewController&, const std::shared_ptr<Klippet>& k) {
            shared_.emplace_back(type, k);
        });
        // The flag is read when the request comes in, not when the endpoint is registered, so a
        // test can turn duets off halfway through.
        double_->endpoint("GET", "rest/v2/users/duetable", [this](const RecordedRequest&) {
            return duetAccepted_ ? ServiceDouble::ok() : ServiceDouble::failure("20010", "no duets", "Sorry");
        });
    }

    void TearDown() override {
        // The shared cropper is cleared before the base fixture goes down, so none set during one
        // test carries over into the next.
        RHDuetCropper::setShared(nullptr);
        ViewerTest::TearDown();
    }

    // The list over `rows` inside the upload parent, pushed; the first row plays.
    std::shared_ptr<RHKlippetsTableViewController> showList(std::vector<std::shared_ptr<Klippet>> rows,
                                                            std::shared_ptr<RHFetchResultsController> source = nullptr) {
        // The rows are wrapped only when no source is given. With a source the rows argument is
        // not used at all, which is why a caller may pass an empty list next to one.
        if (!source) {
            auto plain = std::make_shared<RowsList>();
            for (auto& k : rows) plain->rows.emplace_back(k);
            source = plain;
        }
        // The previous parent and list are replaced, not reused. A test that shows several
        // klippets pops the old screen itself before calling again.
        parent_ = std::make_shared<UploadParent>();
        list_ = RHKlippetsTableViewController::makeFromScene();
        // Source and autoplay are set before the list's view is first asked for below, so the
        // first load already finds its rows.
        list_->setFetchedResultsController(source);
        list_->autoPlay = true;
        parent_->loadViewIfNeeded();
        // The usual order for embedding a child: add the controller, place its view, then tell it
        // that the move is done. Both frames are set by hand so that the table fills the parent
        // before the push.
        parent_->addChildViewController(list_);
        list_->view()->setFrame(parent_->view()->bounds());
        list_->tableView()->setFrame(parent_->view()->bounds());
        parent_->view()->addSubview(list_->view());
        list_->didMoveToParentViewController(parent_.get());
        nav_->pushViewController(parent_, false);
        settle();
        // What the embedding screen's first load does: the row in view starts with its menu.
        list_->playCurrentItemForceReplay(true);
        settle();
        (void)waitFor([&] { return playing(player()); }, 20);
        // The result of the wait is ignored on purpose of the return: a row that never starts
        // still gets here, and a test that depends on playback asserts it for itself.
        return list_;
    }
    // Looks the cell up on every call, so the answer follows the current list_ and may change
    // after a reload. Null when row 0 has no cell; keep the pointer yourself if it must outlive
    // the row.
    std::shared_ptr<RHSmoothVideoLoopViewController> player() {
        auto cell = list_->cellAt({0, 0});
        return cell ? cell->player() : nullptr;
    }
    // Opens the menu the list installed on the playing row's player.
    std::shared_ptr<ActionSheet> openMenu() {
        // A fatal assertion cannot be used in a function that returns a value, so a missing block
        // is recorded as a failure and null comes back. Callers wrap the call in ASSERT_TRUE to
        // stop there.
        auto p = player();
        EXPECT_TRUE(p && p->editTappedBlock);
        if (!p || !p->editTappedBlock) return nullptr;
        // Runs the same block an edit tap would, with the klippet the player holds, so the sheet
        // belongs to the row on screen and not to a klippet chosen by the test.
        p->editTappedBlock(p->klippet());
        return topSheet();
    }
    // Takes a service klippet by someone else and turns it into one's own. Both the author's ID
    // and the mine flag must change: with the flag alone the menu offers delete but not saving, as
    // the last case of the item table shows.
    std::shared_ptr<Klippet> mineOnServer(int64_t id, const std::string& name) {
        auto k = othersKlippet(id, name);
        k->author()->setUserID(int64_t(900));
        k->author()->setBid("me");
        k->setMine(true);
        return k;
    }
    // The source string matters as much as the artist: with the same blocked artist, "lc" is
    // stopped at upload and "em" goes through.
    std::shared_ptr<Track> localSong(const std::string& artist, const char* source) {
        auto t = *Track::insertInManagedObjectContext(*AppContext::localContext());
        t->setTitle(std::string("T"));
        t->setArtist(artist);
        t->setTrackSource(std::string(source));
        return t;
    }
    // Builds a draft in the local context with a real movie in the private folder. An ID of 0
    // stands for a draft not uploaded yet and brings "upload now"; any other ID, such as 55 in the
    // item table, leaves that item out.
    std::shared_ptr<Klippet> localDraft(int64_t id, const std::string& name) {
        auto k = *Klippet::insertInManagedObjectContext(*AppContext::localContext());
        k->setKlippetSource(std::string(kKlippetSourceLocal));
        k->setMine(true);
        k->setKlippetID(id);
        k->setBid("local-" + name);
        const std::string folder = AppFolders::privateDataPath();
        std::filesystem::create_directories(folder);
        // Overwriting lets a name be used again when an earlier run or test has left its file in
        // the folder; without it the copy would throw.
        std::filesystem::copy_file(FeedClips::oneSecond(), folder + "/" + name + ".mp4",
                                   std::filesystem::copy_options::overwrite_existing);
        // File names are stored without the folder. Only the movie exists on disk; the first frame
        // is just a name, which is enough for the menu to offer the upload.
        k->setMovieURL(name + ".mp4");
        k->setFirstFrameURL(name + ".jpg");
        k->setCaption("draft " + name);
        auto author = *User::insertInManagedObjectContext(*AppContext::localContext());
        author->setUserID(int64_t(900));
        author->setUniqueHandler("me");
        k->setAuthor(author);
        return k;
    }

    std::shared_ptr<UploadParent> parent_;
    std::shared_ptr<RHKlippetsTableViewController> list_;
    // Share type and klippet in call order. It grows through the whole test, so loops look at the
    // last entry.
    std::vector<std::pair<int, std::shared_ptr<Klippet>>> shared_;
    bool duetAccepted_ = true;
};

// ---- The items ----

TEST_F(MenuTest, EachKlippetGetsItsItemsInOrder) {
    const std::vector<std::string> intl = {"share on facebook", "share on instagram", "share on FB messenger",
                                           "other share options..."};
    const std::vector<std::string> china = {"share on wechat timeline", "share on weibo", "other share options..."};
    // The first and third lists are taken by value: the first is extended and returned, so the
    // shared intl and china lists stay unchanged for the next case.
    auto join = [](std::vector<std::string> a, const std::vector<std::string>& b, std::vector<std::string> c) {
        a.insert(a.end(), b.begin(), b.end());
        a.insert(a.end(), c.begin(), c.end());
        return a;
    };
    // One row of the table: how to build the klippet, the region, the full list of titles in
    // order, and the title of the red button, empty when there should be none.
    struct Case {
        const char* name;
        std::function<std::shared_ptr<Klippet>(MenuTest&)> make;
        bool china;
        std::vector<std::string> titles;
        std::optional<std::string> destructive;
    };
    // The makers capture this counter by reference and run inside the loop after it has been
    // raised. The first klippet therefore gets ID 101 and name "o1", and the draft in sixth place
    // is named "d6", so no two cases share a file or an ID.
    int n = 0;
    const std::vector<Case> cases = {
        {"another's video", [&](MenuTest& t) { return t.othersKlippet(100 + n, "o" + std::to_string(n)); }, false,
         join({"start duet now!"}, intl, {"report abuse", "cancel"}), "report abuse"},
        {"another's video in China", [&](MenuTest& t) { return t.othersKlippet(100 + n, "o" + std::to_string(n)); }, true,
         join({"start duet now!"}, china, {"report abuse", "cancel"}), "report abuse"},
        {"another's banned",
         [&](MenuTest& t) {
             // A ban takes away the duet and all sharing for other people's klippets; reporting
             // remains.
             auto k = t.othersKlippet(100 + n, "o" + std::to_string(n));
             k->setBanned(int32_t(1));
             return k;
         },
         false, {"report abuse", "cancel"}, "report abuse"},
        {"own video", [&](MenuTest& t) { return t.mineOnServer(100 + n, "o" + std::to_string(n)); }, false,
         join({"start duet now!", "save to camera roll"}, intl, {"delete", "cancel"}), "delete"},
        {"own photo moment",
         [&](MenuTest& t) {
             // Type 1 loses the duet but keeps saving, sharing and deleting.
             auto k = t.mineOnServer(100 + n, "o" + std::to_string(n));
             k->setKlippetType(int32_t(1));
             return k;
         },
         false, join({"save to camera roll"}, intl, {"delete", "cancel"}), "delete"},
        {"own draft", [&](MenuTest& t) { return t.localDraft(0, "d" + std::to_string(n)); }, false,
         join({"upload now", "edit", "save to camera roll"}, intl, {"delete", "cancel"}), "delete"},
        {"own draft uploaded", [&](MenuTest& t) { return t.localDraft(55, "d" + std::to_string(n)); }, false,
         join({"edit", "save to camera roll"}, intl, {"delete", "cancel"}), "delete"},
        {"own draft without a first frame",
         [&](MenuTest& t) {
             // An ID of 0 alone is not enough for "upload now": without a first frame the item
             // goes, while edit and save stay.
             auto k = t.localDraft(0, "d" + std::to_string(n));
             k->setFirstFrameURL(std::nullopt);
             return k;
         },
         false, join({"edit", "save to camera roll"}, intl, {"delete", "cancel"}), "delete"},
        {"local not own",
         [&](MenuTest& t) {
             // Neither delete nor report fits here: the klippet is not one's own, yet it exists
             // only on the device. Nothing is destructive, so the red button must be absent.
             auto k = t.localDraft(0, "d" + std::to_string(n));
             k->setMine(false);
             k->author()->setUserID(int64_t(77));
             return k;
         },
         false, join({}, intl, {"cancel"}), std::nullopt},
        {"flagged own, another author",
         [&](MenuTest& t) {
             // Mine flag and author disagree. The flag decides between delete and report, but
             // "save to camera roll" is missing because the author is still someone else.
             auto k = t.othersKlippet(100 + n, "o" + std::to_string(n));
             k->setMine(true);
             return k;
         },
         false, join({"start duet now!"}, intl, {"delete", "cancel"}), "delete"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ++n;
        // Set before the menu opens, because the region decides which networks are listed.
        Device::setRegionCode(c.china ? "CN" : "US");
        auto k = c.make(*this);
        showList({k});
        auto sheet = openMenu();
        ASSERT_TRUE(sheet);
        EXPECT_FALSE(sheet->title());
        EXPECT_EQ(sheet->buttonTitles(), c.titles);
        auto d = sheet->destructiveButtonIndex();
        // Compared by title because the index moves with the number of items: "report abuse" is at
        // 5 for another's video (one duet item and four shares come first) and at 0 for a banned
        // one.
        EXPECT_EQ(d ? std::optional<std::string>(sheet->buttonTitleAtIndex(*d)) : std::nullopt, c.destructive);
        // The sheet has to be closed before the screen is popped, or the next round would find it
        // still on top.
        ASSERT_TRUE(driver_->pressSheetButton("cancel").ok());
        nav_->popViewControllerAnimated(false);
        settle();
    }
    // The region belongs to the device, not to the fixture, so it is put back for the tests that
    // follow.
    Device::setRegionCode("US");
}

// ---- Sharing ----

TEST_F(MenuTest, NetworkItemsCheckThenPauseAndReachTheSeam) {
    // The type is the number handed to the share seam. keepsPlaying marks the network that leaves
    // the video running; the others pause it.
    struct Case {
        const char* title;
        int type;
        bool china, keepsPlaying;
    } cases[] = {{"share on facebook", 0, false, false},
                 {"share on instagram", 2, false, false},
                 {"share on FB messenger", 16, false, false},
                 {"share on wechat timeline", 3, true, false},
                 {"share on weibo", 5, true, true}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        Device::setRegionCode(c.china ? "CN" : "US");
        auto k = othersKlippet(300 + n, "s" + std::to_string(n));
        ++n;
        showList({k});
        // Makes sure the video runs before the share, so that a stopped player afterwards is an
        // effect of the button.
        ASSERT_TRUE(playing(player()));
        ASSERT_TRUE(openMenu());
        ASSERT_TRUE(driver_->pressSheetButton(c.title).ok());
        ASSERT_FALSE(shared_.empty());
        EXPECT_EQ(shared_.back().first, c.type);
        EXPECT_EQ(shared_.back().second, k);
        EXPECT_EQ(playing(player()), c.keepsPlaying);
        nav_->popViewControllerAnimated(false);
        settle();
    }
    Device::setRegionCode("US");
}

TEST_F(MenuTest, SharingStopsForAPrivateAccountOrAVideoStillComing) {
    auto secret = othersKlippet(310, "p");
    // The flag sits on the author, so it blocks every klippet of that account and not just this
    // one.
    secret->author()->setSecret(true);
    showList({secret});
    ASSERT_TRUE(openMenu());
    ASSERT_TRUE(driver_->pressSheetButton("share on facebook").ok());
    EXPECT_EQ(alertTitles(), std::vector<std::string>{"Private Account"});
    // The check comes before the pause: a refused share must not stop the video.
    EXPECT_TRUE(playing(player()));
    ASSERT_TRUE(driver_->pressAlertButton("got it").ok());
    // The share screen is a separate path from the network buttons, so the same check is tried
    // again through it.
    ASSERT_TRUE(openMenu());
    ASSERT_TRUE(driver_->pressSheetButton("other share options...").ok());
    EXPECT_EQ(alertTitles(), std::vector<std::string>{"Private Account"});
    ASSERT_TRUE(driver_->pressAlertButton("got it").ok());
    EXPECT_TRUE(shared_.empty());

    // A service klippet whose video has not arrived waits; a draft never does.
    auto coming = othersKlippet(311, "w");
    // Deleting the cached file is what makes the klippet count as still arriving. The check is
    // called directly, without a menu; it raises the alert itself and returns false.
    std::filesystem::remove(*coming->movieURLCachePath());
    EXPECT_FALSE(Menu::checkDownloading(coming));
    EXPECT_EQ(alertTitles().back(), "Please Wait...");
    ASSERT_TRUE(driver_->pressAlertButton("got it").ok());
    EXPECT_TRUE(Menu::checkDownloading(localDraft(0, "never")));
    EXPECT_TRUE(alertTitles().empty());
}

TEST_F(MenuTest, OtherShareOptionsShowsTheShareScreenWithTheKlippet) {
    auto k = othersKlippet(320, "x");
    showList({k});
    ASSERT_TRUE(openMenu());
    ASSERT_TRUE(driver_->pressSheetButton("other share options...").ok());
    settle();
    // The share screen is presented from the list, not from nav_, and wrapped in a navigation
    // controller of its own, so it is found as that controller's first screen.
    auto* nav = dynamic_cast<NavigationController*>(list_->presentedViewController());
    ASSERT_TRUE(nav);
    auto share = std::dynamic_pointer_cast<RHSharePlaceholderViewController>(nav->viewControllers().front());
    ASSERT_TRUE(share);
    EXPECT_EQ(share->klippet(), k);
    EXPECT_FALSE(playing(player()));
}

// ---- Save and edit ----

TEST_F(MenuTest, SaveAddsACopyAndPlaysAgainOrStaysPausedWhenDenied) {
    auto k = mineOnServer(330, "v");
    showList({k});
    // The library is shared by the process, so the test counts from what is already there.
    const size_t before = PhotoLibrary::savedVideos().size();
    ASSERT_TRUE(openMenu());
    ASSERT_TRUE(driver_->pressSheetButton("save to camera roll").ok());
    // The pause happens at the press, before the copy is finished; playback resumes only once the
    // video has been saved.
    EXPECT_FALSE(playing(player()));
    ASSERT_TRUE(waitFor([&] { return PhotoLibrary::savedVideos().size() == before + 1; }, 60));
    ASSERT_TRUE(waitFor([&] { return playing(player()); }));

    // The same menu and klippet again, now without permission. The outcome differs in two ways: no
    // video is added and the player is not restarted after the alert.
    PhotoLibrary::setAuthorizationStatus(PhotoAuthorizationStatus::Denied);
    ASSERT_TRUE(openMenu());
    ASSERT_TRUE(driver_->pressSheetButton("save to camera roll").ok());
    ASSERT_TRUE(waitFor([&] { return !alerts_->alerts().empty(); }));
    EXPECT_EQ(alerts_->alerts().back().title, "Save Failed");
    EXPECT_FALSE(playing(player()));
    EXPECT_EQ(PhotoLibrary::savedVideos().size(), before + 1);
}

TEST_F(MenuTest, EditPresentsThePreviewInEditModeWithTheBackup) {
    auto k = localDraft(0, "e");
    showList({k});
    ASSERT_TRUE(openMenu());
    ASSERT_TRUE(driver_->pressSheetButton("edit").ok());
    // Unlike the share screen, the editor is presented from the navigation controller, so list_ is
    // not the place to look for it.
    ASSERT_TRUE(waitFor([&] { return nav_->presentedViewController() != nullptr; }));
    settle();
    auto* flow = dynamic_cast<RHNavigationController*>(nav_->presentedViewController());
    ASSERT_TRUE(flow);
    // The flow edits the original klippet itself. The backup is a separate object with the same
    // content, which is what keeps the old values while the user changes the klippet.
    EXPECT_EQ(flow->klippet(), k);
    auto& preview = *flow->viewControllers().front();
    EXPECT_EQ(preview.className(), "RHCaptureResultPreviewViewController");
    auto backup = editBackupOfScreen(preview);
    ASSERT_TRUE(backup) << "the preview is in edit mode with the shadow copy";
    EXPECT_EQ(backup->caption(), k->caption());
    EXPECT_NE(backup, k);
}

// ---- Upload now ----

TEST_F(MenuTest, UploadNowChecksSongAndContentFirst) {
    auto item = std::make_shared<RHOConfigItem>();
    // One artist per line. The blocked name is on the second line, so the check passes only when
    // the content is split and not compared as a whole.
    item->setContent(std::string("Other\nBlocked Band"));
    ASSERT_TRUE(RHOKVStoreManager::commonInstance()->bgReadwriteConnection()->readWrite([&](KVReadWriteTransaction& t) {
        t.setObject(std::shared_ptr<const Archivable>(item), RHConfigItemViewModel::kArtistBlackListKey,
                    RHOConfigItem::collectionName());
    }).ok());
    // Must come after the write, so that a list the view model took in earlier cannot hide the one
    // just stored.
    RHConfigItemViewModel::resetForTesting();
    // A stored no keeps the location question out of the way. Without it the cases that pass the
    // checks could stop at that alert and not reach the parent.
    RHLocationManager::sharedInstance().setPostLocationPermission(Value(false));
    struct Case {
        const char* name;
        // Changes the fresh draft before it is shown. An empty alert in the row means that the
        // upload must go through.
        std::function<void(Klippet&)> shape;
        std::optional<std::string> alert;
    } cases[] = {
        {"blocked artist, library song",
         [&](Klippet& k) { k.setSong(localSong("Blocked Band", "lc")); },
         "Restricted Song"},
        {"blocked artist, catalogue song",
         [&](Klippet& k) { k.setSong(localSong("Blocked Band", "em")); },
         std::nullopt},
        {"photo moment, empty caption", [](Klippet& k) { k.setKlippetType(int32_t(1)); k.setCaption(std::string()); }, "Caption Needed"},
        {"slideshow, no caption", [](Klippet& k) { k.setKlippetType(int32_t(2)); k.setCaption(std::nullopt); }, "Caption Needed"},
        {"photo moment, spaces", [](Klippet& k) { k.setKlippetType(int32_t(1)); k.setCaption(std::string("   ")); }, std::nullopt},
        {"live moment without song", [](Klippet& k) { k.setKlippetType(int32_t(3)); k.setSong(nullptr); }, "Song Needed"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto k = localDraft(0, "u" + std::to_string(n++));
        // Three spaces are enough as a caption: the check looks for a missing or empty text and
        // does not trim, so "   " uploads while an empty string is stopped.
        c.shape(*k);
        showList({k});
        ASSERT_TRUE(openMenu());
        ASSERT_TRUE(driver_->pressSheetButton("upload now").ok());
        settle();
        if (c.alert) {
            EXPECT_EQ(alertTitles(), std::vector<std::string>{*c.alert});
            EXPECT_TRUE(parent_->uploaded.empty());
            ASSERT_TRUE(driver_->pressAlertButton("got it").ok());
            // A restricted song ends with the alert. The other two problems can be mended, so
            // closing their alert leads to the editor, which has to be dismissed before the list
            // is popped.
            if (*c.alert != "Restricted Song") {
                // "got it" opens the editor.
                ASSERT_TRUE(waitFor([&] { return nav_->presentedViewController() != nullptr; }));
                settle();
                nav_->dismissViewControllerAnimated(false);
                settle();
            }
        } else {
            EXPECT_TRUE(alertTitles().empty());
            // Compares the whole list, so a second upload of the same klippet would fail as well.
            EXPECT_EQ(parent_->uploaded, (std::vector<std::shared_ptr<Klippet>>{k}));
        }
        nav_->popViewControllerAnimated(false);
        settle();
    }
}

TEST_F(MenuTest, UploadNowAsksForLocationOnlyWhileUndetermined) {
    // A klippet with coordinates goes at once.
    auto placed = localDraft(0, "placed");
    // Only the latitude is set; one coordinate that is not zero is enough to count as placed.
    placed->setLatitudeValue(1.5);
    showList({placed});
    ASSERT_TRUE(openMenu());
    ASSERT_TRUE(driver_->pressSheetButton("upload now").ok());
    EXPECT_TRUE(alertTitles().empty());
    EXPECT_EQ(parent_->uploaded.size(), 1u);
    // Still null: with a place known, the question is skipped and no answer is stored on the
    // user's behalf.
    EXPECT_TRUE(RHLocationManager::sharedInstance().postLocationPermission().isNull());
    nav_->popViewControllerAnimated(false);
    settle();

    struct Case {
        const char* button;
        bool stored;
    } answers[] = {{"ok", true}, {"not now", false}};
    int n = 0;
    for (const auto& c : answers) {
        SCOPED_TRACE(c.button);
        // Both answers are reset in each round, the one stored by the app and the system's. The
        // first round stores true and ends with a system denial, and either would keep the
        // question from appearing again.
        RHLocationManager::sharedInstance().setPostLocationPermission(Value());
        LocationService::shared().setAuthorizationStatus(LocationAuthorizationStatus::NotDetermined);
        auto k = localDraft(0, "q" + std::to_string(n++));
        showList({k});
        ASSERT_TRUE(openMenu());
        ASSERT_TRUE(driver_->pressSheetButton("upload now").ok());
        EXPECT_EQ(alertTitles(), std::vector<std::string>{"Location Access"});
        ASSERT_TRUE(driver_->pressAlertButton(c.button).ok());
        // The answer is stored at the press, before the system has decided anything. A later
        // denial by the system does not turn it back.
        EXPECT_EQ(RHLocationManager::sharedInstance().postLocationPermission(), Value(c.stored));
        // Events add up across the rounds, so only the latest one is compared.
        EXPECT_EQ(eventLabels("LocationAccess").back(), c.stored ? "allow" : "not now");
        if (c.stored) {
            // The system has not decided yet: its answer is reported 10 s later; the fetch is
            // refused and the klippet goes without a place.
            LocationService::shared().setAuthorizationStatus(LocationAuthorizationStatus::Denied);
            ASSERT_TRUE(waitFor([&] { return !parent_->uploaded.empty(); }));
            EXPECT_EQ(k->latitudeValue(), 0);
            EXPECT_TRUE(eventLabels("SystemAllowLocation").empty());
            // Moves the test clock just past the 10 seconds. The check before this line shows that
            // the report is not sent along with the upload.
            driver_->advance(10.5);
            EXPECT_EQ(eventLabels("SystemAllowLocation"), std::vector<std::string>{"deny"});
        } else {
            // No waiting here: after "not now" there is no place to fetch, so the klippet is
            // handed over during the press.
            EXPECT_EQ(parent_->uploaded.size(), 1u);
        }
        nav_->popViewControllerAnimated(false);
        settle();
    }

    // Hidden location: NO is stored without a question or a fetch.
    RHLocationManager::sharedInstance().setPostLocationPermission(Value());
    LocationService::shared().setAuthorizationStatus(LocationAuthorizationStatus::NotDetermined);
    // Everything else is as undetermined as in the rounds above, so this setting alone explains
    // why no alert appears.
    RHUserBasic::currentUser()->setHideLocation(true);
    auto hidden = localDraft(0, "hidden");
    showList({hidden});
    ASSERT_TRUE(openMenu());
    ASSERT_TRUE(driver_->pressSheetButton("upload now").ok());
    EXPECT_TRUE(alertTitles().empty());
    EXPECT_EQ(RHLocationManager::sharedInstance().postLocationPermission(), Value(false));
    EXPECT_EQ(parent_->uploaded.size(), 1u);
    // The current user is shared, so the setting is put back.
    RHUserBasic::currentUser()->setHideLocation(false);
}

// ---- Duet ----

TEST_F(MenuTest, DuetChecksAsksTheServiceAndOpensTheCaptureFlow) {
    auto k = othersKlippet(400, "duet");
    showList({k});
    ASSERT_TRUE(openMenu());
    ASSERT_TRUE(driver_->pressSheetButton("start duet now!").ok());
    // Preparing the duet takes a service answer and work on the video, hence the long limit. The
    // wait accepts either presenter; the list is the one checked below.
    ASSERT_TRUE(waitFor([&] { return nav_->presentedViewController() || list_->presentedViewController(); }, 60));
    settle();
    EXPECT_EQ(eventLabels("shoot"), std::vector<std::string>{"Duet"});
    EXPECT_EQ(eventLabels("duet"), std::vector<std::string>{"klippet"});
    const auto asked = served("rest/v2/users/duetable");
    ASSERT_EQ(asked.size(), 1u);
    // The question is about the author of the klippet, so the author's ID is sent and not the
    // klippet's.
    EXPECT_EQ(asked[0].param("userId"), "77");
    auto* flow = dynamic_cast<RHNavigationController*>(list_->presentedViewController());
    ASSERT_TRUE(flow);
    auto& capture = *flow->viewControllers().front();
    EXPECT_EQ(capture.className(), "RHCaptureViewController");
    // Two klippets are in play: the capture screen keeps the original to sing along with, while
    // the flow carries a new one for the recording.
    EXPECT_EQ(duetOriginalOfScreen(capture), k);
    ASSERT_TRUE(flow->klippet());
    EXPECT_NE(flow->klippet(), k);
    // The overlay is put on the view around the list, not on the list itself, so that is where its
    // removal is checked.
    EXPECT_FALSE(driver_->hudOn(*list_->view()->superview()));
}

TEST_F(MenuTest, DuetRefusalsAndFailures) {
    // Below system version 8.
    Device::setSystemVersion("7.1");
    auto k = othersKlippet(410, "old");
    showList({k});
    Menu::duetKlippet(k, player(), list_);
    ASSERT_FALSE(alerts_->alerts().empty());
    EXPECT_EQ(alerts_->alerts().back().title, "Not Compatible");
    Device::setSystemVersion("9.3");

    // The video has not arrived.
    std::filesystem::remove(*k->movieURLCachePath());
    Menu::duetKlippet(k, player(), list_);
    EXPECT_EQ(alertTitles(), std::vector<std::string>{"Please Wait..."});
    ASSERT_TRUE(driver_->pressAlertButton("got it").ok());
    // Puts the video back so that the next attempt passes the arrival check and gets as far as
    // asking the service.
    cacheVideo(*k);

    // The author takes no duets: the player plays again, the overlay goes.
    duetAccepted_ = false;
    Menu::duetKlippet(k, player(), list_);
    // Paused as soon as the attempt starts, then playing again after the refusal. Checking both
    // shows that the player was really restarted and not just left running.
    EXPECT_FALSE(playing(player()));
    ASSERT_TRUE(waitFor([&] { return playing(player()); }));
    EXPECT_FALSE(driver_->hudOn(*list_->view()->superview()));
    EXPECT_FALSE(list_->presentedViewController());

    // One's own klippet asks nothing; a video the factory cannot read leaves the player paused.
    auto own = mineOnServer(411, "ownduet");
    // The file still exists, so the arrival check lets it through; the failure comes later, when
    // the content cannot be read as a movie.
    std::ofstream(*own->movieURLCachePath(), std::ios::trunc) << "not a movie";
    nav_->popViewControllerAnimated(false);
    settle();
    showList({own});
    // The refused attempt above has already asked once, so the count is compared with this value
    // and not with zero.
    const size_t asked = served("rest/v2/users/duetable").size();
    Menu::duetKlippet(own, player(), list_);
    // The overlay going away is the sign that the attempt has ended; nothing is presented that
    // could be waited for.
    ASSERT_TRUE(waitFor([&] { return !driver_->hudOn(*list_->view()->superview()); }, 60));
    settle();
    EXPECT_EQ(served("rest/v2/users/duetable").size(), asked);
    EXPECT_FALSE(list_->presentedViewController());
    EXPECT_FALSE(playing(player()));
}

// ---- Delete ----

TEST_F(MenuTest, DeletingAServerKlippetRemovesEveryCopyAndAsksTheServiceWithItsBid) {
    auto k = mineOnServer(500, "gone");
    auto next = mineOnServer(501, "next");
    // A draft with the same ID 500 in the local context. Deleting the service klippet has to find
    // this copy too, although it is a different object with another bid.
    auto ownCopy = localDraft(500, "gonecopy");
    // Stores both contexts' klippets before the deletion, so the fetches further down look for
    // objects that were really there.
    save();
    api_->withModel([&](OlderApiDouble::Model& m) {
        m.klippets["bid-gone"] = Value{{"klippetId", Value(500)}, {"bid", Value("bid-gone")}};
    });
    // An in-memory list that notes how many deletions the service had seen when its row went.
    struct MemoryList : RHOnceFetchResultsController {
        // One number per removed row: how many DELETE requests had been made by then.
        std::vector<size_t> seenAtDelete;
        std::function<size_t()> seen;
        void deleteObject(const NQObject& object) override {
            // Noted before the base class removes the object, so the number describes the moment
            // the row goes.
            seenAtDelete.push_back(seen());
            RHOnceFetchResultsController::deleteObject(object);
        }
    };
    auto memory = std::make_shared<MemoryList>();
    memory->seen = [this] { return requestsTo("DELETE", "rest/v2/klippets/"); };
    memory->setOriginalData({NQObject(k), NQObject(next)});
    showList({k, next}, memory);

    ASSERT_TRUE(openMenu());
    ASSERT_TRUE(driver_->pressSheetButton("delete").ok());
    EXPECT_EQ(alertTitles(), std::vector<std::string>{"Delete Klippet"});
    // Backing out of the question must leave both rows; the deletion starts only with the second
    // press.
    ASSERT_TRUE(driver_->pressAlertButton("Cancel").ok());
    EXPECT_EQ(memory->fetchedObjects().size(), 2u);

    ASSERT_TRUE(openMenu());
    ASSERT_TRUE(driver_->pressSheetButton("delete").ok());
    ASSERT_TRUE(driver_->pressAlertButton("Delete").ok());
    // One entry with the value 0: the row was removed once, and before any request went out. The
    // list does not wait for the service.
    EXPECT_EQ(memory->seenAtDelete, std::vector<size_t>{0});
    EXPECT_EQ(memory->fetchedObjects().size(), 1u);
    // Each context is asked separately, since the service klippet and the draft live in different
    // ones.
    auto left = AppContext::remoteContext()->fetch<Klippet>(
        FetchRequest(Klippet::kEntityName, Predicate::equal("klippetID", Value(int64_t(500)))));
    ASSERT_TRUE(left.ok());
    EXPECT_TRUE(left->empty());
    auto ownLeft = AppContext::localContext()->fetch<Klippet>(
        FetchRequest(Klippet::kEntityName, Predicate::equal("klippetID", Value(int64_t(500)))));
    ASSERT_TRUE(ownLeft.ok());
    EXPECT_TRUE(ownLeft->empty());
    // The request carries the bid, not the number 500, and follows after the local removal, so it
    // has to be waited for.
    ASSERT_TRUE(waitFor([&] { return requestsTo("DELETE", "rest/v2/klippets/bid-gone") == 1; }));
    (void)ownCopy;
}

TEST_F(MenuTest, DeletingWhileUploadingWaitsAndTheLastLocalKlippetLeavesThePlayerPaused) {
    auto busy = mineOnServer(510, "busy");
    // While an upload runs, the delete item leads to a notice instead of the confirmation, so
    // nothing can be deleted from here.
    busy->setUploading(true);
    showList({busy});
    ASSERT_TRUE(openMenu());
    ASSERT_TRUE(driver_->pressSheetButton("delete").ok());
    EXPECT_EQ(alertTitles(), std::vector<std::string>{"Please Wait..."});
    ASSERT_TRUE(driver_->pressAlertButton("got it").ok());
    nav_->popViewControllerAnimated(false);
    settle();

    auto last = localDraft(0, "last");
    save();
    // Finds its klippet by bid in the local context, so the draft is saved first and the rows
    // argument stays empty.
    auto source = std::make_shared<RHSingleKlippetFetchResultsController>();
    source->localContext = true;
    source->klippetBID = last->bid();
    showList({}, source);
    ASSERT_EQ(source->fetchedObjects().size(), 1u);
    // Held here because the row disappears with the klippet, and looking the player up afterwards
    // would find no cell.
    auto p = player();
    ASSERT_TRUE(p);
    Menu::deleteLocalKlippet(last, p, list_);
    ASSERT_TRUE(driver_->pressAlertButton("Delete").ok());
    settle();
    EXPECT_TRUE(source->fetchedObjects().empty());
    // With no klippet left there is nothing to play again, so the held player stays stopped.
    EXPECT_FALSE(playing(p));
}

// ---- Report ----

TEST_F(MenuTest, ReportAsksAReasonSendsItAndKeepsTheTextUntilAccepted) {
    auto first = othersKlippet(600, "rep1");
    showList({first});
    ASSERT_TRUE(openMenu());
    ASSERT_TRUE(driver_->pressSheetButton("report abuse").ok());
    auto reasons = topSheet();
    ASSERT_TRUE(reasons);
    EXPECT_EQ(reasons->title(), std::optional<std::string>("choose a reason"));
    EXPECT_EQ(reasons->buttonTitles(), (std::vector<std::string>{"inappropriate language", "sex or violence", "spam",
                                                                  "others", "cancel"}));
    ASSERT_TRUE(driver_->pressSheetButton("spam").ok());
    settle();
    // The text sheet may be presented directly or inside a navigation controller; both forms are
    // accepted.
    auto sheet = std::dynamic_pointer_cast<RHTextInputViewController>(
        std::dynamic_pointer_cast<NavigationController>(list_->presentedViewController()->shared())
            ? dynamic_cast<NavigationController*>(list_->presentedViewController())->viewControllers().front()
            : list_->presentedViewController()->shared());
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->title(), "report abuse");
    EXPECT_EQ(sheet->textNumber, 140u);
    EXPECT_EQ(sheet->oldText, "");
    // An empty range at the start inserts the text the way typing would, going through the text
    // view and not around it.
    ASSERT_TRUE(sheet->textView()->replaceRangeWithText(TextRange{0, 0}, "rude words"));
    // Cancelled: nothing sent, the text kept for the next report of any klippet.
    sheet->navigationItem().leftBarButtonItem()->perform();
    settle();
    // The text is kept by the helper class and not by the sheet or the klippet, so it outlives
    // both.
    EXPECT_EQ(Menu::keptReportReason(), "rude words");
    EXPECT_EQ(requestsTo("POST", "rest/v2/security/report"), 0u);

    auto second = othersKlippet(601, "rep2");
    nav_->popViewControllerAnimated(false);
    settle();
    showList({second});
    // Refused by the service: nothing shown, the text stays.
    double_->answer("POST", "rest/v2/security/report", ServiceDouble::failure("50000", "busy"));
    // Skips the two sheets and opens the text input for a category directly.
    Menu::reportAbuseWithCategory(2, list_, second);
    settle();
    // Reads the presented controller on each call, because every report brings up a new sheet.
    auto again = [&] {
        auto* presented = list_->presentedViewController();
        auto* nav = dynamic_cast<NavigationController*>(presented);
        return std::dynamic_pointer_cast<RHTextInputViewController>(nav ? nav->viewControllers().front()
                                                                        : presented->shared());
    };
    ASSERT_TRUE(again());
    // Typed for the first klippet and offered for the second: the kept text is not tied to the
    // klippet being reported.
    EXPECT_EQ(again()->oldText, "rude words");
    again()->submitItem()->perform();
    settle();
    ASSERT_TRUE(waitFor([&] { return requestsTo("POST", "rest/v2/security/report") == 1; }));
    // Nothing visible marks a refusal, so the test leaves time for the answer to be handled before
    // it checks that no alert came.
    drain(0.3);
    EXPECT_TRUE(alertTitles().empty());
    EXPECT_EQ(Menu::keptReportReason(), "rude words");

    // Accepted: the form as sent, the alert, the text cleared.
    double_->endpoint("POST", "rest/v2/security/report", [](const RecordedRequest&) { return ServiceDouble::ok(); });
    Menu::reportAbuseWithCategory(4, list_, second);
    settle();
    ASSERT_TRUE(again());
    // Sent without typing anything: the comment in the form below is the text kept since the
    // first, cancelled report.
    again()->submitItem()->perform();
    settle();
    ASSERT_TRUE(waitFor([&] { return !alertTitles().empty(); }));
    EXPECT_EQ(alertTitles(), std::vector<std::string>{"Report sent out."});
    EXPECT_EQ(AlertView::topAlert()->message(), "We will solve this soon");
    EXPECT_EQ(Menu::keptReportReason(), "");
    const auto sent = served("rest/v2/security/report");
    // The refused and the accepted attempt; the cancelled one never reached the service. The last
    // is the accepted one.
    ASSERT_EQ(sent.size(), 2u);
    // The klippet is named by its bid, and the category given to the helper arrives unchanged: 4
    // becomes "4" in tipType.
    EXPECT_EQ(sent.back().param("objId"), "bid-rep2");
    EXPECT_EQ(sent.back().param("objType"), "11");
    EXPECT_EQ(sent.back().param("comment"), "rude words");
    EXPECT_EQ(sent.back().param("tipType"), "4");
}

}  // namespace
}  // namespace rh::test
