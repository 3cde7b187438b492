// The settings screen, its outreach rows and the language chooser against the older service double
// on the virtual clock, signed in as "kim" (900).
#include <gtest/gtest.h>

#include "PeopleTestSupport.h"
#include "accounts/RHChooseLanguageTableViewController.h"
#include "accounts/RHSettingsTableViewController.h"
#include "content/ManualSelectLanguage.h"
#include "discover/DiscoverSeams.h"
#include "platform/foundation/AppConfiguration.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/LocaleNames.h"
#include "platform/kits/KitAnswer.h"
#include "platform/kits/TwitterKit.h"
#include "platform/kvstore/KVTransaction.h"
#include "platform/mapping/JSONAdapter.h"
#include "platform/ui/Control.h"
#include "platform/ui/MailComposeViewController.h"
#include "shell/RHNotificationCountModel.h"
#include "shell/RHNotificationViewModels.h"
#include "store/RHONotification.h"
#include "store/RHOKVStoreManager.h"
#include "services/RHConfigurationUtil.h"
#include "services/RHFeatures.h"
#include "services/RHOLocationManager.h"
#include "shell/RHSplashTransitionViewController.h"

namespace rh::test {
namespace {

// "Shared" "termsNav": a navigation controller around a page that hears its address.
class RecordingWebPage final : public ViewController, public RHWebPageScreen {
public:
    // The page loads nothing; it keeps what it was told, so a test can read the address after the
    // push.
    void setUrl(std::string u) override { url = std::move(u); }
    // Kept as an optional so that a page told "not presented" differs from one that was told
    // nothing: the legal pages test compares with an optional holding false, which an empty one
    // does not equal.
    void setPresented(bool p) override { presented = p; }
    std::string url;
    std::optional<bool> presented;
};

class CountingMessaging final : public AccountsMessaging {
public:
    explicit CountingMessaging(bool show) : show_(show) {}
    bool shouldShowUI() const override { return show_; }
    int connectionStatus() const override { return 0; }
    // The completion is dropped, so code that waits for a peer through this double gets no answer.
    void shouldSendMessageWithUserId(const std::string&, PeerCompletion) override {}
    std::shared_ptr<ViewController> chatScreen(const std::shared_ptr<AccountsChatPeer>&) override { return nullptr; }
    void resetConversationsHome() override { ++resets; }
    int resets = 0;

private:
    bool show_;
};

// The session's messaging engine, hearing the chat privacy the service answered.
class PrivacyEngine final : public RHMessagingEngine {
public:
    bool isEnabled() const override { return true; }
    // Answers inside the call, before it returns, with a null value and no error.
    void loginWithReelhopUserCompletion(std::function<void(Value, std::optional<Error>)> completion) override {
        completion(Value(), std::nullopt);
    }
    // An empty completion is accepted, since calling an empty std::function would throw.
    void logoutWithCompletion(std::function<void(std::optional<Error>)> completion) override {
        if (completion) completion(std::nullopt);
    }
    // Each call is appended, so comparing the whole vector checks the number of calls and their
    // order as well as the value.
    void privateSettingChanged(bool privateChat) override { told.push_back(privateChat); }
    std::vector<bool> told;
};

// Fixture for the settings rows. Tests open the screen through the storyboard, flip switches or
// tap rows, then compare three places: the controls, the signed-in session and the profile edits
// that the service double recorded. The chooser fixture further down builds on it.
class SettingsTest : public PeopleScreenTest {
protected:
    // The base fixture goes first and these values are laid over it. The version "1.2.3" and build
    // "456" come back in the footer and feedback mail expectations, so the three places must
    // change together.
    void SetUp() override {
        PeopleScreenTest::SetUp();
        Bundle::main().setInfoValue("version", Value("1.2.3"));
        Bundle::main().setInfoValue("build", Value("456"));
        Device::setPhysicalMemory(2'000'000'000ULL);
        // Both callbacks ask installed() at the moment of the call, so a test can assign
        // installed_ halfway through and the next tap already sees the new set of apps.
        Application::shared().setUrlOpener([this](const std::string& url) { return installed(url); },
                                           [this](const std::string& url) { return installed(url); });
        SocialKitCalls::resetForTesting();
        // The factory runs for each instantiation, so every legal page starts with an empty
        // address and no presented flag.
        Storyboard::registerScene("Shared", "termsNav", [] {
            return NavigationController::withRootViewController(std::make_shared<RecordingWebPage>());
        });
    }
    // The opener callbacks hold a pointer to this fixture, so they are replaced by empty ones
    // before it goes away. The process-wide bundle, device and kit records are reset after the
    // base teardown, which therefore still sees the values the test ran with.
    void TearDown() override {
        Application::shared().setUrlOpener({}, {});
        TwitterKit::shared().setScript(std::nullopt);
        ManualSelectLanguage::setLanguage(std::nullopt);
        PeopleScreenTest::TearDown();
        Bundle::resetForTesting();
        Device::resetForTesting();
        SocialKitCalls::resetForTesting();
    }

    bool installed(const std::string& url) const {
        for (const auto& prefix : installed_)
            if (url.rfind(prefix, 0) == 0) return true;
        // Web addresses open with no app installed, which is what the Facebook row's fallback to
        // the page address relies on.
        return url.rfind("https://", 0) == 0;
    }

    // Returns null when the storyboard scene is not a settings screen, so callers assert the
    // result before using it. A test that depends on device, bundle or messaging values sets them
    // before this call.
    std::shared_ptr<RHSettingsTableViewController> open() {
        auto screen = std::dynamic_pointer_cast<RHSettingsTableViewController>(
            Storyboard::instantiateViewControllerWithIdentifier("Profile", "settings"));
        if (!screen) return nullptr;
        push(screen);
        return screen;
    }
    // The index path of a shown static row (hidden rows keep their place at no height).
    static IndexPath pathOf(RHSettingsTableViewController& screen, const std::shared_ptr<TableViewCell>& cell) {
        // Cells are matched by identity, not by text. A row that is in the table but hidden does
        // not match, so tapping it is reported as a failure instead of hitting a row without
        // height.
        for (size_t s = 0; s < screen.staticSections.size(); ++s)
            for (size_t r = 0; r < screen.staticSections[s].cells.size(); ++r)
                if (screen.staticSections[s].cells[r] == cell && !screen.isRowHidden(IndexPath(s, r))) return IndexPath(s, r);
        ADD_FAILURE() << "row not shown";
        // ADD_FAILURE does not leave the function, so a path outside the table is returned and the
        // tap that follows cannot land on a real row by accident.
        return IndexPath(99, 99);
    }
    // A cell that is in no section gives the same false as a hidden one; the caller cannot tell
    // the two apart.
    static bool shown(RHSettingsTableViewController& screen, const std::shared_ptr<TableViewCell>& cell) {
        for (size_t s = 0; s < screen.staticSections.size(); ++s)
            for (size_t r = 0; r < screen.staticSections[s].cells.size(); ++r)
                if (screen.staticSections[s].cells[r] == cell) return !screen.isRowHidden(IndexPath(s, r));
        return false;
    }
    // The ASSERT inside returns from this helper only: after a failed tap the calling test carries
    // on, with the failure recorded.
    void tapCell(RHSettingsTableViewController& screen, const std::shared_ptr<TableViewCell>& cell) {
        settle(0.5);  // overlays of an earlier step fade out
        // From the top: scrolling a row into view does not count the bar's inset.
        auto table = screen.tableView();
        // An offset of minus the top inset is the table's resting position, with the first row
        // just below the bar. Without it, the offset left by an earlier tap could leave the wanted
        // row under the bar, where a touch does not reach it.
        table->setContentOffset(Point{0, -table->contentInset().top});
        const Status tapped = driver_.tapRow(*screen.tableView(), pathOf(screen, cell));
        ASSERT_TRUE(tapped.ok()) << tapped.error().debugDescription();
        settle(0.1);
    }
    // Sets the value and then sends the action itself, as no touch is simulated; the row need not
    // be in view. It toggles from the current state, so two flips in a row send on and then off.
    void flip(const std::shared_ptr<Switch>& control) {
        control->setOn(!control->isOn());
        control->sendActionsForControlEvents(ControlEvent::ValueChanged);
    }
    // The edits the double has recorded since the test began. Refused edits are not among them,
    // while edits answered without a user are, and the refusal tests depend on that difference.
    std::vector<Value> profiles() const { return api_->model().profiles; }
    // Waits for at least n edits counted over the whole test, not since the last call: the second
    // edit of a test is waited for with 2. A check for exactly n needs its own comparison
    // afterwards.
    bool waitProfiles(size_t n) {
        return waitFor([&] { return profiles().size() >= n; });
    }

    // Address prefixes of the apps that count as installed; empty at the start of each test.
    std::vector<std::string> installed_;
};

TEST_F(SettingsTest, RowsFollowTheGatesTheModeAndTheBuild) {
    struct Case {
        const char* name;
        bool messaging;
        uint64_t memory;
        const char* region;
        bool testBuild;
    };
    // The first case is the baseline and the next two change one condition each. The small memory
    // case sits exactly on the threshold, where the strict "greater than" below expects the
    // animated cover row to be hidden. The last case changes region and build together.
    const std::vector<Case> cases = {
        {"plain", true, 2'000'000'000ULL, "US", false},
        {"messaging off", false, 2'000'000'000ULL, "US", false},
        {"small memory", true, RHFeatures::kMemoryThresholdBytes, "US", false},
        {"China, test build", true, 2'000'000'000ULL, "CN", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A null messaging object is how "messaging off" is expressed, and the stranger chat row
        // is expected to go with it.
        AccountsSeams::setMessaging(c.messaging ? std::make_shared<CountingMessaging>(true) : nullptr);
        Device::setPhysicalMemory(c.memory);
        Device::setRegionCode(c.region);
        Bundle::main().setInfoValue("bundleIdentifier", Value(c.testBuild ? "com.corvexapp.reelhop.test" : "com.corvexapp.reelhop"));
        // A new screen is opened for each case after its conditions are set, so nothing carries
        // over from the screen of the case before.
        auto screen = open();
        ASSERT_TRUE(screen);
        EXPECT_EQ(shown(*screen, screen->allowStrangerChatCell), c.messaging);
        EXPECT_EQ(shown(*screen, screen->gifCoverCell), c.memory > RHFeatures::kMemoryThresholdBytes);
        EXPECT_FALSE(shown(*screen, screen->postNotificationCell));
        // The two regions show opposite sets: WeChat, Weibo and QQ labels in China, Facebook and
        // Instagram elsewhere. Each control is checked in both directions, so a label that is
        // shown everywhere fails too.
        const bool china = std::string(c.region) == "CN";
        EXPECT_EQ(screen->weixinLabel->isHidden(), !china);
        EXPECT_EQ(screen->weiboLabel->isHidden(), !china);
        EXPECT_EQ(screen->qqLabel->isHidden(), !china);
        EXPECT_EQ(screen->facebookLabel->isHidden(), china);
        EXPECT_EQ(screen->instagramIcon->isHidden(), china);
        // Computed from the bar's actual frame instead of a fixed number: a bar that ends at 64
        // would require an inset of 29.
        EXPECT_EQ(screen->tableView()->contentInset().top, root_->navigationBar().frame().maxY() - 35)
            << "35 points above the first row below the bar";
        EXPECT_EQ(screen->tableViewTitleForFooterInSection(*screen->tableView(), 3), std::optional<std::string>("\nv1.2.3 (456)"));
        const std::string cache = screen->clearCacheLabel->text();
        // The cache size depends on the run, so only the text around the number is compared. Other
        // builds show the bare label without a size.
        if (c.testBuild) {
            EXPECT_TRUE(cache.rfind("clear cache(", 0) == 0 && cache.find(" MB)") != std::string::npos) << cache;
        }
        else EXPECT_EQ(cache, "clear cache");
        keepScreenshot(std::string("settings-") + c.region);
        // Leaves the stack at its root, so the next case pushes onto the same starting point.
        root_->popToRootViewControllerAnimated(false);
        settle();
    }
}

TEST_F(SettingsTest, PrivateOnSendsBothSettingsAndWaitsForTheAnswer) {
    auto engine = std::make_shared<PrivacyEngine>();
    StoreSeams::setMessagingEngine(engine);
    auto screen = open();
    ASSERT_TRUE(screen);
    // The chat switch has to start off, or the check that the private account turned it on would
    // prove nothing.
    ASSERT_FALSE(screen->onlyFriendsCanChatSwitch->isOn());
    flip(screen->privateAccSwitch);
    // These three checks run before any answer is waited for: both switches are locked while the
    // request is under way, and the chat switch has already followed.
    EXPECT_FALSE(screen->privateAccSwitch->isEnabled());
    EXPECT_FALSE(screen->onlyFriendsCanChatSwitch->isEnabled());
    EXPECT_TRUE(screen->onlyFriendsCanChatSwitch->isOn());
    ASSERT_TRUE(waitProfiles(1));
    answer();
    // waitProfiles(1) is also satisfied by two requests, so the count is taken again after the
    // answer to catch a separate request for the chat setting.
    ASSERT_EQ(profiles().size(), 1u) << "one request carries both";
    const Value dto = profiles()[0]["userSettingDTO"];
    EXPECT_TRUE(dto["secret"].boolValue());
    EXPECT_TRUE(dto["privateChat"].boolValue());
    EXPECT_TRUE(waitFor([&] { return screen->privateAccSwitch->isEnabled(); }));
    EXPECT_TRUE(screen->onlyFriendsCanChatSwitch->isEnabled());
    EXPECT_TRUE(RHUserBasic::currentUser()->secret());
    // Exactly one call, made for the answer to the first flip.
    EXPECT_EQ(engine->told, std::vector<bool>{true}) << "messaging hears the answered chat privacy";
    // Public again: chat privacy stays as it is.
    flip(screen->privateAccSwitch);
    ASSERT_TRUE(waitProfiles(2));
    answer();
    EXPECT_FALSE(profiles()[1]["userSettingDTO"]["secret"].boolValue());
    // The second edit carries the chat privacy left on by the first one. Turning the account
    // private switches both on, but turning it public switches only "secret" off.
    EXPECT_TRUE(profiles()[1]["userSettingDTO"]["privateChat"].boolValue());
    EXPECT_TRUE(screen->onlyFriendsCanChatSwitch->isOn());
}

TEST_F(SettingsTest, APublicAnswerTurnsStoredFollowRequestsIntoFollowers) {
    // Store and view models are process-wide, so both are emptied first. The notification view
    // factory is then set before the store for user "900", the signed-in account, is created.
    RHOKVStoreManager::resetForTesting();
    RHUserViewModelManager::resetInstance();
    RHOKVStoreManager::setNotificationViewAllFactory([] { return RHONotification::databaseViewAll(); });
    auto manager = RHOKVStoreManager::initUserInstance("900");
    ASSERT_TRUE(manager);
    // Reads the stored type through a fresh read transaction at each call, so it follows writes
    // made in between. A notification that is not stored gives -1, which matches neither 15 nor 1.
    auto typeOf = [&](int64_t id) {
        int64_t type = -1;
        EXPECT_TRUE(manager->bgReadonlyConnection()->read([&](KVReadTransaction& t) {
            if (auto o = t.object(std::to_string(id), RHONotification::collectionName()))
                type = o->as<RHONotification>()->notifyTypeValue();
        }).ok());
        return type;
    };
    ASSERT_TRUE(manager->bgReadwriteConnection()->readWrite([&](KVReadWriteTransaction& t) {
        // Two unread notifications of type 15, the type this test treats as a follow request. They
        // are stored under their own notifyId, which must equal the text typeOf builds from the
        // number, "1" and "2".
        for (int64_t id : {1, 2}) {
            auto n = JSONAdapter::modelOfClass<RHONotification>(Value{{"notifyId", id}, {"notifyType", 15}, {"checked", 0}}).value();
            t.setObject(std::shared_ptr<const Archivable>(n), *n->notifyId(), RHONotification::collectionName());
        }
    }).ok());
    auto requests = RHUserViewModelManager::shareInstance()->followRequestNotificationManagerVM();
    // The screen is opened only once the view model has counted both requests; before that a
    // conversion could find nothing to convert.
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return requests->followRequestsCount().get() == 2; }, 20));
    auto screen = open();
    ASSERT_TRUE(screen);
    // Private: nothing converted.
    flip(screen->privateAccSwitch);
    ASSERT_TRUE(waitFor([&] { return screen->privateAccSwitch->isEnabled(); }));
    // That nothing happens cannot be waited for, so the loop runs a little longer to give a wrong
    // conversion time to show up.
    drain(0.2);
    EXPECT_EQ(typeOf(1), 15);
    // Public again: the answer's "secret" NO converts them.
    flip(screen->privateAccSwitch);
    // Both must go from 15 to 1; checking one alone would pass a conversion that stops after the
    // first request.
    ASSERT_TRUE(waitFor([&] { return typeOf(1) == 1 && typeOf(2) == 1; }));
    // Taken down from the user inward: the screen, the view model singleton, the local references
    // to its parts and to the store, and the store itself last, when this test holds nothing of it
    // any more.
    screen.reset();
    root_->popToRootViewControllerAnimated(false);
    settle();
    RHUserViewModelManager::resetInstance();
    requests.reset();
    manager.reset();
    RHOKVStoreManager::resetForTesting();
}

TEST_F(SettingsTest, HideLocationAnswerStoresThePostPermission) {
    auto screen = open();
    ASSERT_TRUE(screen);
    // The switch starts off, so the first flip hides the location and the second shows it again.
    // The permission is the inverse of the switch: hide on stores 0, hide off stores 1.
    for (bool hide : {true, false}) {
        SCOPED_TRACE(hide);
        flip(screen->hideLocationSwitch);
        EXPECT_FALSE(screen->hideLocationSwitch->isEnabled());
        ASSERT_TRUE(waitFor([&] { return screen->hideLocationSwitch->isEnabled(); }));
        EXPECT_EQ(RHLocationManager::sharedInstance().postLocationPermission().int64Value(), hide ? 0 : 1);
    }
}

TEST_F(SettingsTest, RefusedChangesPutSwitchesAndSessionBackEvenWhenTheScreenIsGone) {
    // Every edit in this test is refused, which lets the three changes follow one another on the
    // same screen.
    api_->withModel([](OlderApiDouble::Model& m) { m.refuseEdit = true; });
    auto screen = open();
    ASSERT_TRUE(screen);
    auto session = RHUserBasic::currentUser();
    // The duet switch: back off, enabled, the session's value back.
    flip(screen->duetPermissionSwitch);
    // The session takes the new value at once, before the service has answered; the refusal then
    // has something to undo.
    EXPECT_TRUE(session->duet());
    // The switch is enabled again when the answer has been handled, so this wait marks the end of
    // the rollback.
    ASSERT_TRUE(waitFor([&] { return screen->duetPermissionSwitch->isEnabled(); }));
    EXPECT_FALSE(screen->duetPermissionSwitch->isOn());
    EXPECT_FALSE(session->duet());
    // The private account took "only friends" along: both go back.
    flip(screen->privateAccSwitch);
    ASSERT_TRUE(waitFor([&] { return screen->privateAccSwitch->isEnabled(); }));
    EXPECT_FALSE(screen->privateAccSwitch->isOn());
    EXPECT_FALSE(screen->onlyFriendsCanChatSwitch->isOn());
    EXPECT_FALSE(session->secret());
    EXPECT_FALSE(session->privateChat());
    // The screen leaves before the answer: the session still goes back, and is saved.
    flip(screen->hideLocationSwitch);
    EXPECT_TRUE(session->hideLocation());
    // Held weakly so that the check below can prove the screen is really destroyed. The rollback
    // of the session therefore cannot depend on it.
    std::weak_ptr<RHSettingsTableViewController> weak = screen;
    root_->popToRootViewControllerAnimated(false);
    screen.reset();
    settle();
    EXPECT_TRUE(weak.expired());
    ASSERT_TRUE(waitFor([&] { return !RHUserBasic::currentUser()->hideLocation(); }));
    // Reloading puts the archived values over those in memory, so the next check reads what was
    // saved and not what the rollback left in memory.
    ASSERT_TRUE(RHUserBasic::currentUser()->loadFromDisk());
    EXPECT_FALSE(RHUserBasic::currentUser()->hideLocation());
    // Refused edits are not recorded, so an entry here would mean that one of the changes went
    // through.
    EXPECT_TRUE(profiles().empty());
}

// The edit answers a success test uses that carry no user.
const std::vector<std::pair<std::string, Value>>& answersWithoutAUser() {
    // Three ways of having no user: null, an empty dictionary, and fields without an id. The last
    // one says "duet" is true, so code that merged it into the session would leave duet on and
    // fail the check for false.
    static const std::vector<std::pair<std::string, Value>> answers = {
        {"no result", Value()}, {"an empty record", Value::dictionary()}, {"a record without an id", Value{{"handle", "nobody"}, {"duet", true}}}};
    return answers;
}

// A success answer that carries no user counts as a refusal: the switch and the session's field go
// back, and the session keeps who is signed in and its other settings, in memory and in the archive.
TEST_F(SettingsTest, AnAnswerWithoutTheUserIsARefusal) {
    auto session = RHUserBasic::currentUser();
    // Set away from their defaults and saved before the screen opens, so that an answer which
    // wiped the session, in memory or in the archive, would show as false.
    session->setSecret(true);
    session->setPrivateChat(true);
    session->setHideLocation(true);
    ASSERT_TRUE(session->saveToDisk());
    auto screen = open();
    ASSERT_TRUE(screen);
    // Counts across the whole loop because the recorded edits add up: the three rounds wait for 1,
    // 2 and 3.
    size_t sent = 0;
    for (const auto& [name, answer] : answersWithoutAUser()) {
        SCOPED_TRACE(name);
        // A structured binding cannot be captured by plain reference in every language standard,
        // so the capture gives it a name of its own.
        api_->withModel([&answer = answer](OlderApiDouble::Model& m) { m.editAnswer = answer; });
        flip(screen->duetPermissionSwitch);
        EXPECT_TRUE(session->duet());
        ASSERT_TRUE(waitProfiles(++sent));
        ASSERT_TRUE(waitFor([&] { return screen->duetPermissionSwitch->isEnabled(); }));
        // Lets work that follows the answer finish, so a late write to the session or the archive
        // is seen by the checks below.
        settle();
        EXPECT_FALSE(screen->duetPermissionSwitch->isOn());
        // The checks look at the user passed in, not at the session outside, so the same ones can
        // be applied to the copy in memory and to the archived one.
        expectAccountKeptInMemoryAndOnDisk(session, [](const RHUserBasic& user) {
            EXPECT_FALSE(user.duet());
            EXPECT_TRUE(user.secret());
            EXPECT_TRUE(user.privateChat());
            EXPECT_TRUE(user.hideLocation());
        });
    }
}

TEST_F(SettingsTest, AnimatedCoverSwitchIsLocal) {
    // Null means the setting was not chosen yet, which is different from a stored false.
    RHConfigurationUtil::sharedInstance().setShouldShowAnimatedCover(Value());
    auto screen = open();
    ASSERT_TRUE(screen);
    EXPECT_TRUE(screen->gifSwitch->isOn()) << "never set counts as on";
    flip(screen->gifSwitch);
    EXPECT_FALSE(RHConfigurationUtil::sharedInstance().shouldShowAnimatedCover().boolValue());
    // Gives a request time to arrive before the next line claims that none was sent.
    answer();
    EXPECT_TRUE(profiles().empty());
}

TEST_F(SettingsTest, LegalPagesArePushedAndDeletionCancelKeepsTheSession) {
    auto screen = open();
    ASSERT_TRUE(screen);
    struct Case {
        std::shared_ptr<TableViewCell> cell;
        const char* path;
        const char* title;
    };
    // All three rows lead to the same registered scene, so the address and the title are what tell
    // the pages apart.
    for (const auto& c : std::vector<Case>{{screen->termsCell, "/term.html", "terms of use"},
                                          {screen->privacyCell, "/privacy.html", "privacy policy"},
                                          {screen->copyrightCell, "/copyright.html", "copyright policy"}}) {
        SCOPED_TRACE(c.path);
        tapCell(*screen, c.cell);
        settle();
        // The storyboard hands out a navigation controller, but the page itself must end up on top
        // of the existing stack; a pushed wrapper would fail this cast.
        auto page = std::dynamic_pointer_cast<RecordingWebPage>(top());
        ASSERT_TRUE(page);
        EXPECT_EQ(page->url, c.path);
        EXPECT_EQ(page->presented, std::optional<bool>(false));
        EXPECT_EQ(page->title(), c.title);
        // Together with the push, this shows that the page was not presented over the screen as
        // well.
        EXPECT_EQ(screen->presentedViewController(), nullptr);
        root_->popViewControllerAnimated(false);
        settle();
    }
    // The blocked list is prepared with its list; both people lists are titled as their rows read.
    tapCell(*screen, screen->blockListCell);
    settle();
    auto blocked = std::dynamic_pointer_cast<RHBlockedUserViewController>(top());
    ASSERT_TRUE(blocked);
    // Both flags belong to the preparation of the list, so opening the screen without that step
    // fails here even though the title would be right.
    EXPECT_TRUE(blocked->preLoad && blocked->shouldInitWithInfiniteScroll);
    EXPECT_TRUE(std::dynamic_pointer_cast<RHBlockedUserFetchResultsController>(blocked->fetchedResultsController()));
    EXPECT_EQ(blocked->title(), "blocked users");
    root_->popViewControllerAnimated(false);
    settle();
    tapCell(*screen, screen->bffCell);
    settle();
    auto bff = std::dynamic_pointer_cast<RHBFFViewController>(top());
    ASSERT_TRUE(bff);
    EXPECT_EQ(bff->title(), "best fans");
    root_->popViewControllerAnimated(false);
    settle();
    // The login state is noted before the alert and compared after "Cancel", so the check is about
    // a change and not about a particular value.
    const bool signedIn = RHUserBasic::currentUser()->isLogin();
    tapCell(*screen, screen->deleteAccountCell);
    ASSERT_TRUE(AlertView::topAlert());
    EXPECT_EQ(AlertView::topAlert()->title(), "Delete Account");
    ASSERT_TRUE(driver_.pressAlertButton("Cancel").ok());
    settle();
    EXPECT_EQ(RHUserBasic::currentUser()->isLogin(), signedIn);
    EXPECT_FALSE(api_->model().accountDeleted);
    EXPECT_EQ(top(), screen);
}

// ---- Outreach ----

TEST_F(SettingsTest, OutreachOpensInstalledAppsOrSaysTheyAreMissing) {
    auto screen = open();
    ASSERT_TRUE(screen);
    const std::string insta = "instagram://user?username=" + AppConfiguration::shared().string("instagramOfficialAccount");
    // Outside China the cell named for QQ opens Instagram, and further down, in China, the cell
    // named for Facebook opens WeChat. The cells are places in the table; the region decides what
    // they do.
    tapCell(*screen, screen->qqCell);
    EXPECT_EQ(driver_.toastTexts(), std::vector<std::string>{"instagram is not installed"});
    EXPECT_TRUE(Application::shared().openedUrls().empty());
    tapCell(*screen, screen->facebookCell);
    EXPECT_EQ(Application::shared().openedUrls().back(), AppConfiguration::shared().string("facebookPageURL"));
    installed_ = {"instagram://", "fb://"};
    tapCell(*screen, screen->qqCell);
    EXPECT_EQ(Application::shared().openedUrls().back(), insta);
    tapCell(*screen, screen->facebookCell);
    EXPECT_EQ(Application::shared().openedUrls().back(), "fb://profile/" + AppConfiguration::shared().string("facebookPageId"));
    // China mode: WeChat's question; "Cancel" opens nothing.
    Device::setRegionCode("CN");
    // The screen was opened under the other region and is still the same object, so the region
    // must be read at the tap and not only when the screen loads.
    installed_ = {"wechat://"};
    // Addresses from the earlier steps are still listed, so "Cancel" is judged by the count
    // staying the same and not by an empty list.
    const size_t opened = Application::shared().openedUrls().size();
    tapCell(*screen, screen->facebookCell);
    ASSERT_TRUE(AlertView::topAlert());
    EXPECT_EQ(AlertView::topAlert()->title(), "Open WeChat");
    ASSERT_TRUE(driver_.pressAlertButton("Cancel").ok());
    EXPECT_EQ(Application::shared().openedUrls().size(), opened);
    tapCell(*screen, screen->facebookCell);
    ASSERT_TRUE(driver_.pressAlertButton("OK").ok());
    EXPECT_EQ(Application::shared().openedUrls().back(), "wechat://");
    // The QQ row: the group card, or its toast.
    settle(3);
    // The toast list is compared as a whole below, which is why the clock was first moved on far
    // enough for earlier toasts to leave.
    tapCell(*screen, screen->qqCell);
    EXPECT_EQ(driver_.toastTexts(), std::vector<std::string>{"QQ is not installed"});
    installed_ = {"mqqapi://"};
    tapCell(*screen, screen->qqCell);
    EXPECT_EQ(Application::shared().openedUrls().back(),
              "mqqapi://card/show_pslcard?src_type=internal&version=1&uin=" + AppConfiguration::shared().string("qqGroupNumber") +
                  "&key=" + AppConfiguration::shared().string("qqGroupKey") + "&card_type=group&source=external");
}

TEST_F(SettingsTest, TwitterFollowSignsInFirstOnTheKitThread) {
    auto screen = open();
    ASSERT_TRUE(screen);
    // Collects the screen names of the follow calls in the order the kit received them, leaving
    // out the other recorded calls such as the sign-in.
    auto names = [] {
        std::vector<std::string> follows;
        for (const auto& call : SocialKitCalls::all())
            if (call.call == "followFriend") follows.push_back(call.details["screenName"].stringValue());
        return follows;
    };
    // Refused sign-in: the alert, no follow.
    TwitterKit::shared().setScript(TwitterScript{std::nullopt, Error(kSocialKitErrorDomain, SocialKitErrorCode::Failed, "no"),
                                                 KitAnswerThread::Worker});
    tapCell(*screen, screen->twitterCell);
    // The script answers on a worker thread, so the alert appears some time after the tap and has
    // to be waited for.
    ASSERT_TRUE(waitFor([] { return AlertView::topAlert() != nullptr; }));
    EXPECT_EQ(AlertView::topAlert()->title(), "Authentication");
    EXPECT_EQ(AlertView::topAlert()->message(), "failed to authenticate");
    // The progress display must be gone after a refusal too, or the screen would stay covered.
    EXPECT_EQ(driver_.hudOn(*screen->view()), nullptr);
    ASSERT_TRUE(driver_.pressAlertButton("OK").ok());
    EXPECT_TRUE(names().empty());
    // Signed in: the kit follows the configured account; its answer becomes a toast.
    TwitterKit::shared().setScript(TwitterScript{TwitterSession{"Kim K", "tw-77", "tok", "sec"},
                                                 Error(kSocialKitErrorDomain, SocialKitErrorCode::Failed, "x"),
                                                 KitAnswerThread::Worker});
    // The sign-in succeeds in both rounds; only the outcome of the follow changes, and with it the
    // toast.
    for (auto state : {SharingState::Success, SharingState::Fail}) {
        SharingKit::shared().setFollowScript(11, SharingShareScript{state, Value(), std::nullopt, KitAnswerThread::Worker});
        tapCell(*screen, screen->twitterCell);
        const char* expected = state == SharingState::Success ? "Follow succeeds" : "Follow fails";
        // Looks for the expected text among the toasts instead of comparing the whole list, as
        // another toast may still be showing.
        ASSERT_TRUE(waitFor([&] {
            auto toasts = driver_.toastTexts();
            return std::find(toasts.begin(), toasts.end(), expected) != toasts.end();
        })) << expected;
        // Lets this round's toast fade before the next tap.
        settle(3);
    }
    // One follow for each of the two rounds and none from the refused sign-in.
    EXPECT_EQ(names(), (std::vector<std::string>{AppConfiguration::shared().string("twitterScreenName"),
                                                 AppConfiguration::shared().string("twitterScreenName")}));
}

TEST_F(SettingsTest, FeedbackMailFillsTheTemplateAndKeepsAFailedSend) {
    Device::setModelCode("iPhone7,2");
    Device::setLocaleIdentifier("en_US");
    // A user id unlike the usual 900, so that "en_US/99" in the mail body can only come from the
    // session's current value.
    RHUserBasic::currentUser()->setUserId("99");
    auto screen = open();
    ASSERT_TRUE(screen);
    tapCell(*screen, screen->feedBackCell);
    ASSERT_TRUE(AlertView::topAlert());
    EXPECT_EQ(AlertView::topAlert()->title(), "mail account not configured");
    ASSERT_TRUE(driver_.pressAlertButton("OK").ok());
    // The first tap had no account and ended in an alert; from here on the same row can open the
    // mail sheet.
    AppConfiguration::shared().set("mailAccount", Value("kim@example.org"));
    tapCell(*screen, screen->feedBackCell);
    settle();
    // With nothing presented this gives null, which the ASSERT below catches before the mail is
    // used.
    auto mail = std::dynamic_pointer_cast<MailComposeViewController>(root_->presentedViewController()
                                                                         ? root_->presentedViewController()->shared()
                                                                         : nullptr);
    ASSERT_TRUE(mail);
    EXPECT_EQ(mail->subject(), "<reelhop> v1.2.3 feedback");
    EXPECT_EQ(mail->toRecipients(), std::vector<std::string>{AppConfiguration::shared().string("supportEmail")});
    const std::string body = mail->messageBody();
    // Each part comes from another source: the device model, version with build, locale with user
    // id, and the account's name. A missing one points to the source that was not filled in.
    for (const char* part : {"iPhone7,2", "1.2.3, 456", "en_US/99", "kim"})
        EXPECT_NE(body.find(part), std::string::npos) << part << " in " << body;
    // A marker left over from the template would mean that a placeholder was not replaced.
    EXPECT_EQ(body.find("<#"), std::string::npos) << body;
    // The delegate method is called directly with the result. A failed send shows an alert and
    // leaves the sheet up with its text, while Cancelled further down takes it away.
    screen->mailComposeControllerDidFinishWithResult(*mail, MailComposeResult::Failed, std::nullopt);
    ASSERT_TRUE(AlertView::topAlert());
    EXPECT_EQ(AlertView::topAlert()->title(), "Failed to send");
    ASSERT_TRUE(driver_.pressAlertButton("OK").ok());
    EXPECT_EQ(root_->presentedViewController(), mail.get()) << "kept for another try";
    screen->mailComposeControllerDidFinishWithResult(*mail, MailComposeResult::Cancelled, std::nullopt);
    settle();
    EXPECT_EQ(root_->presentedViewController(), nullptr);
}

// ---- Language ----

class ChooserTest : public SettingsTest {
protected:
    // Presents the chooser on base_ without animation and returns the first controller inside its
    // navigation controller, or null if that is something else. An open chooser has to be
    // dismissed before this is called again.
    std::shared_ptr<RHChooseLanguageTableViewController> openChooser() {
        auto nav = std::dynamic_pointer_cast<NavigationController>(
            Storyboard::instantiateViewControllerWithIdentifier("Profile", "chooseLanguageNav"));
        if (!nav) return nullptr;
        base_->presentViewController(nav, false);
        settle();
        return std::dynamic_pointer_cast<RHChooseLanguageTableViewController>(nav->viewControllers().front());
    }
    // Asks the data source for each row instead of reading the cells on screen, so a second check
    // mark on a row scrolled out of view is found as well.
    static std::vector<std::string> checked(RHChooseLanguageTableViewController& chooser) {
        std::vector<std::string> out;
        auto table = chooser.tableView();
        // The bound is inclusive because row 0 is "Default" and the languages start at row 1: nine
        // languages make rows 0 to 9.
        for (size_t r = 0; r <= chooser.langs.size(); ++r) {
            auto cell = chooser.tableViewCellForRowAtIndexPath(*table, IndexPath(0, r));
            if (cell->accessoryType() == TableViewCell::AccessoryType::Checkmark) out.push_back(cell->textLabel().text());
        }
        return out;
    }
    // Position in langs plus one, to step over "Default": the first language is row 1. An unknown
    // code records a failure and returns 0, which is the "Default" row.
    size_t rowOf(RHChooseLanguageTableViewController& chooser, const std::string& code) {
        for (size_t i = 0; i < chooser.langs.size(); ++i)
            if (chooser.langs[i].lang == code) return i + 1;
        ADD_FAILURE() << code << " not listed";
        return 0;
    }
};

TEST_F(ChooserTest, NamesInThemselvesInCollationOrderWithoutUnknownCodes) {
    EXPECT_TRUE(LocaleNames::hasLocaleData("fr"));
    EXPECT_FALSE(LocaleNames::hasLocaleData("zz"));
    EXPECT_EQ(LocaleNames::nameInItself("zz"), "");
    EXPECT_EQ(LocaleNames::nameInItself("es"), "Español");
    EXPECT_EQ(LocaleNames::nameInItself("pt-BR"), "Português (Brasil)");
    auto chooser = openChooser();
    ASSERT_TRUE(chooser);
    ASSERT_EQ(chooser->langs.size(), 9u);
    // Compares neighbours with the collation the app uses, not byte order, which would put
    // accented names after all plain ones. Equal names are allowed.
    for (size_t i = 1; i < chooser->langs.size(); ++i)
        EXPECT_LE(LocaleNames::compareInAppLanguage(chooser->langs[i - 1].name, chooser->langs[i].name), 0)
            << chooser->langs[i - 1].name << " before " << chooser->langs[i].name;
    // The nine languages and the "Default" row.
    EXPECT_EQ(chooser->tableViewNumberOfRowsInSection(*chooser->tableView(), 0), 10u);
    keepScreenshot("language-chooser");
}

TEST_F(ChooserTest, SaveButtonFollowsTheChoice) {
    auto chooser = openChooser();
    ASSERT_TRUE(chooser);
    // The button drawn in the bar follows the item, so a finger reaches it once a choice is made.
    auto drawn = std::dynamic_pointer_cast<Control>(chooser->saveButton->view());
    ASSERT_TRUE(drawn);
    // Enabled alone is not enough: a drawn button that is covered or outside the window would
    // still fail the touch check.
    auto drawnEnabled = [&] { return drawn->isEnabled() && driver_.checkTappable(*drawn).ok(); };
    EXPECT_EQ(checked(*chooser), std::vector<std::string>{"Default"});
    EXPECT_FALSE(chooser->saveButton->enabled);
    EXPECT_FALSE(drawnEnabled());
    ASSERT_TRUE(driver_.tapRow(*chooser->tableView(), IndexPath(0, rowOf(*chooser, "fr"))).ok());
    EXPECT_TRUE(chooser->saveButton->enabled);
    EXPECT_TRUE(drawnEnabled());
    EXPECT_EQ(checked(*chooser), std::vector<std::string>{LocaleNames::nameInItself("fr")});
    // With no stored preference "Default" is the choice already in force, so going back to it
    // leaves nothing to save.
    ASSERT_TRUE(driver_.tapRow(*chooser->tableView(), IndexPath(0, 0)).ok());
    EXPECT_FALSE(chooser->saveButton->enabled);
    EXPECT_FALSE(drawnEnabled());
    // With a stored preference: its row is checked; Default enables Save.
    base_->dismissViewControllerAnimated(false);
    settle();
    RHConfigurationUtil::sharedInstance().setPreferedLanguage(Value("de"));
    chooser = openChooser();
    ASSERT_TRUE(chooser);
    EXPECT_EQ(checked(*chooser), std::vector<std::string>{LocaleNames::nameInItself("de")});
    EXPECT_FALSE(chooser->saveButton->enabled);
    // The same tap as before now counts as a change, because "de" is stored: Save compares with
    // the stored preference and not with "Default".
    ASSERT_TRUE(driver_.tapRow(*chooser->tableView(), IndexPath(0, 0)).ok());
    EXPECT_TRUE(chooser->saveButton->enabled);
    // The configuration is a shared instance, so the stored language is cleared again at the end.
    RHConfigurationUtil::sharedInstance().setPreferedLanguage(Value());
}

TEST_F(ChooserTest, SaveSendsTheLanguageAndAFailurePutsTheSessionBack) {
    Device::setRegionCode("DE");
    Device::setTimeZoneAbbreviation("CET");
    auto messaging = std::make_shared<CountingMessaging>(true);
    AccountsSeams::setMessaging(messaging);
    auto session = RHUserBasic::currentUser();
    // Gives the rollback a known value to return to, different from the "fr" chosen below.
    session->setLanguageCode("en");
    // Refused: the chooser stays, the session's fields go back, the language stays.
    api_->withModel([](OlderApiDouble::Model& m) { m.refuseEdit = true; });
    auto chooser = openChooser();
    ASSERT_TRUE(chooser);
    ASSERT_TRUE(driver_.tapRow(*chooser->tableView(), IndexPath(0, rowOf(*chooser, "fr"))).ok());
    chooser->saveTapped();
    // The session already carries the choice while the request is under way; the next line waits
    // for the refusal to undo it.
    EXPECT_EQ(session->languageCode(), "fr");
    ASSERT_TRUE(waitFor([&] { return session->languageCode() == "en"; }));
    // The country was empty before the save, so the "DE" put in with the request must be gone
    // again as well.
    EXPECT_EQ(session->countryCode(), "");
    // The choice is still unsaved after a refusal, so Save remains available; the second
    // saveTapped below uses it without choosing again.
    EXPECT_TRUE(chooser->saveButton->enabled);
    EXPECT_NE(base_->presentedViewController(), nullptr);
    EXPECT_EQ(messaging->resets, 0);
    EXPECT_TRUE(RHConfigurationUtil::sharedInstance().preferedLanguage().isNull());
    // Accepted: the three fields travel, the language is in use and stored, messaging drops its home.
    api_->withModel([](OlderApiDouble::Model& m) { m.refuseEdit = false; });
    // The same chooser with "fr" still selected. As the refused edit was not recorded, this one is
    // the first in profiles().
    chooser->saveTapped();
    ASSERT_TRUE(waitProfiles(1));
    ASSERT_TRUE(waitFor([&] { return messaging->resets == 1; }));
    const Value dto = profiles()[0]["userSettingDTO"];
    EXPECT_EQ(dto["languageCode"].stringValue(), "fr");
    EXPECT_EQ(dto["countryCode"].stringValue(), "DE");
    EXPECT_EQ(dto["timeZone"].stringValue(), "CET");
    EXPECT_EQ(RHConfigurationUtil::sharedInstance().preferedLanguage().stringValue(), "fr");
    // Default: the first preferred language is sent and the preference cleared. (No launch screen
    // here to dismiss the interface: the test closes the chooser.)
    base_->dismissViewControllerAnimated(false);
    settle();
    chooser = openChooser();
    ASSERT_TRUE(chooser);
    // "fr" is stored by now, so "Default" is a real change and leads to a second edit.
    ASSERT_TRUE(driver_.tapRow(*chooser->tableView(), IndexPath(0, 0)).ok());
    chooser->saveTapped();
    ASSERT_TRUE(waitProfiles(2));
    ASSERT_TRUE(waitFor([&] { return messaging->resets == 2; }));
    // "Default" is not a code the service can store, so the device's preferred language goes in
    // its place, while the local preference becomes null and not "en-US".
    EXPECT_EQ(profiles()[1]["userSettingDTO"]["languageCode"].stringValue(), "en-US");
    EXPECT_TRUE(RHConfigurationUtil::sharedInstance().preferedLanguage().isNull());
}

// A success answer that carries no user counts as a refusal: the chooser stays, the three fields go
// back and the choice is not put in use; the session keeps who is signed in, in the archive too.
TEST_F(ChooserTest, AnAnswerWithoutTheUserIsARefusal) {
    auto messaging = std::make_shared<CountingMessaging>(true);
    AccountsSeams::setMessaging(messaging);
    auto session = RHUserBasic::currentUser();
    session->setLanguageCode("en");
    // A country that is not empty, so that putting the old value back can be told apart from
    // merely clearing the field.
    session->setCountryCode("GB");
    ASSERT_TRUE(session->saveToDisk());
    auto chooser = openChooser();
    ASSERT_TRUE(chooser);
    // Chosen once, outside the loop: the selection survives each refusal, and every round saves
    // the same choice again.
    ASSERT_TRUE(driver_.tapRow(*chooser->tableView(), IndexPath(0, rowOf(*chooser, "fr"))).ok());
    size_t sent = 0;
    for (const auto& [name, answer] : answersWithoutAUser()) {
        SCOPED_TRACE(name);
        api_->withModel([&answer = answer](OlderApiDouble::Model& m) { m.editAnswer = answer; });
        chooser->saveTapped();
        EXPECT_EQ(session->languageCode(), "fr");
        ASSERT_TRUE(waitProfiles(++sent));
        ASSERT_TRUE(waitFor([&] { return session->languageCode() == "en"; }));
        settle();
        // Checked after settling, so that a chooser closed late by mistake would be noticed.
        EXPECT_NE(base_->presentedViewController(), nullptr);
        EXPECT_EQ(messaging->resets, 0);
        EXPECT_TRUE(RHConfigurationUtil::sharedInstance().preferedLanguage().isNull());
        expectAccountKeptInMemoryAndOnDisk(session, [](const RHUserBasic& user) {
            EXPECT_EQ(user.languageCode(), "en");
            EXPECT_EQ(user.countryCode(), "GB");
        });
    }
}

TEST_F(ChooserTest, SettingsLanguageRowPresentsTheChooser) {
    auto screen = open();
    ASSERT_TRUE(screen);
    tapCell(*screen, screen->languageCell);
    settle();
    // The chooser comes wrapped in its own navigation controller and is presented from the stack
    // holding the settings screen, so it is looked up on root_ and not on top of the stack.
    auto* nav = dynamic_cast<NavigationController*>(root_->presentedViewController());
    ASSERT_TRUE(nav);
    EXPECT_TRUE(std::dynamic_pointer_cast<RHChooseLanguageTableViewController>(nav->viewControllers().front()));
    keepScreenshot("language-chooser-presented");
}

}  // namespace
}  // namespace rh::test
