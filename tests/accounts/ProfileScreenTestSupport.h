// Fixture of the profile screen's tests: a fresh home on the virtual clock, the older service double
// behind the signing gateway on loopback, the signed-in user 900 ("me", handle "kim"), a key window
// whose root is a navigation controller, the accounts scenes, and recording stand-ins for the screens
// the profile opens by scene (the klippet viewer, the relationship list, settings, find friends), for
// sharing and for messaging.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "../api/ApiTestSupport.h"
#include "api/User+ItemFetch.h"
#include "lists/RHKlippetListsFetchResultsController.h"
#include "lists/RHPeopleFetchResultsControllers.h"
#include "accounts/AccountsScenes.h"
#include "accounts/AccountsSeams.h"
#include "accounts/RHCollectionHeaderView.h"
#include "accounts/RHRelationshipListScreen.h"
#include "accounts/RHUserProfileCollectionViewController.h"
#include "discover/DiscoverSeams.h"
#include "lists/RHFetchResultsController.h"
#include "lists/screens/RHFetchResultsTableViewController.h"
#include "lists/screens/RHKlippetViewerScreen.h"
#include "platform/foundation/Application.h"
#include "platform/graphics/TextMeasurer.h"
#include "platform/net/HttpSession.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/UITestDriver.h"
#include "platform/ui/Window.h"
#include "shell/RHNavigationController.h"
#include "shell/RHURLSchemaUtil.h"
#include "store/Klippet.h"
#include "store/RHUserBasic.h"
#include "store/Track.h"
#include "store/User.h"
#include "widgets/ScreenHelpers.h"
#include "support/net/OlderApiDouble.h"

namespace rh::test {

// "Shared" "nonfeeds": records what the profile handed it.
class RecordingViewer final : public ViewController, public RHKlippetViewerScreen {
public:
    // Each setter overwrites its field, so a test sees the last value handed over, not how often
    // it was set.
    void setViewerList(std::shared_ptr<RHFetchResultsController> l) override { list = std::move(l); }
    void setViewerStartIndexPath(IndexPath p) override { start = p; }
    void setAllowEnterSongDetail(bool v) override { song = v; }
    void setAllowEnterProfile(bool v) override { profile = v; }
    void setViewerNeedRefresh(bool v) override { needRefresh = v; }
    void setViewerPreLoad(bool v) override { preLoad = v; }
    void setLibraryView(bool v) override { library = v; }
    std::shared_ptr<RHFetchResultsController> list;
    // Stays empty until a start path is handed over, so "not set" differs from a path to the first
    // item.
    std::optional<IndexPath> start;
    // needRefresh starts true while the other flags start false, so reading it as false proves
    // that the setter was called with false.
    bool song = false, profile = false, needRefresh = true, preLoad = false, library = false;
};

// "Profile" "userRelations".
class RecordingRelations final : public RHFetchResultsTableViewController, public RHRelationshipListScreen {
public:
    void setUser(std::shared_ptr<User> u) override { user = std::move(u); }
    void setUserCount(int64_t c) override { count = c; }
    std::shared_ptr<User> user;
    // An empty value means setUserCount was not called, which a count of 0 could not show.
    std::optional<int64_t> count;
};

// "Friends" "findFriendsTable2".
class RecordingFindFriends final : public ViewController, public RHFindFriendsEntry {
public:
    // Both entry points append to the same list, so a test can check their order as well as their
    // arguments, for example "isFromProfile YES" followed by "fillPreparedData".
    void setIsFromProfile(bool v) override { calls.push_back(std::string("isFromProfile ") + (v ? "YES" : "NO")); }
    void fillPreparedData() override { calls.push_back("fillPreparedData"); }
    std::vector<std::string> calls;
};

// Built by RecordingMessaging::chatScreen, this plain screen carries the id of the peer it was
// opened for.
class RecordingChat final : public ViewController {
public:
    std::string peer;
};

// The messaging engine as the profile sees it: connection state, the may-I check's answer.
class RecordingMessaging final : public AccountsMessaging {
public:
    bool shouldShowUI() const override { return true; }
    // The fake reports 0 while connected and 1 otherwise, read at call time, so a test can flip
    // the flag midway.
    int connectionStatus() const override { return connected ? 0 : 1; }
    // Completes before returning, so the caller must cope with its completion running inside the
    // call. The id is noted first, which means refused checks are counted too.
    void shouldSendMessageWithUserId(const std::string& userId, PeerCompletion completion) override {
        checks.push_back(userId);
        // A refusal passes a null peer together with an error. The early return keeps the
        // completion from running a second time with a peer.
        if (refuse) {
            completion(nullptr, Error(std::string("test.messaging"), int64_t(3), std::string_view("refused")));
            return;
        }
        // The peer on success has just its userId filled in; its other fields keep their defaults.
        auto peer = std::make_shared<AccountsChatPeer>();
        peer->userId = userId;
        completion(peer, std::nullopt);
    }
    std::shared_ptr<ViewController> chatScreen(const std::shared_ptr<AccountsChatPeer>& peer) override {
        auto chat = std::make_shared<RecordingChat>();
        // A null peer still yields a screen, with an empty peer id, so a test can spot it instead
        // of crashing.
        chat->peer = peer ? peer->userId : "";
        return chat;
    }
    bool connected = true, refuse = false;
    std::vector<std::string> checks;
};

// The session's messaging engine: sign-in answers at once, with or without an error.
class RecordingEngine final : public RHMessagingEngine {
public:
    bool isEnabled() const override { return true; }
    void loginWithReelhopUserCompletion(std::function<void(Value, std::optional<Error>)> completion) override {
        // Counted before the outcome is chosen, so failed sign-ins are included. failLogin is read
        // on each call: setting it, signing in, clearing it and signing in again leaves logins at
        // 2.
        ++logins;
        completion(Value(), failLogin ? std::optional<Error>(Error(std::string("test.messaging"), int64_t(1), std::string_view("down"))) : std::nullopt);
    }
    void logoutWithCompletion(std::function<void(std::optional<Error>)> completion) override {
        // Callers may pass an empty function here, and calling an empty std::function would throw.
        if (completion) completion(std::nullopt);
    }
    void relationshipChangedWithUserIdWithNewRelationship(int64_t userId, int32_t flags) override {
        // Keeps one entry per call in order, duplicates included, so a test can tell a repeated
        // notice from a single one.
        told.push_back({userId, flags});
    }
    int logins = 0;
    bool failLogin = false;
    std::vector<std::pair<int64_t, int32_t>> told;
};

// Gives the store the same id that signInMe writes to the current user. The two must stay equal,
// or the store and the session would disagree about who is signed in.
class SignedInSession final : public StoreSessionSource {
public:
    std::optional<std::string> currentUserId() const override { return std::string("900"); }
};

// Signs user 900 in ("me", handle "kim", "Kim") on a 320 x 568 screen of scale 2 with 8-point
// glyphs; answers the recording messaging engine the session is given.
inline std::shared_ptr<RecordingEngine> signInMe() {
    RHSessionToken::setProvider([] { return std::string("session-token"); });
    Device::setScreen(Size{320, 568}, 2);
    // A fixed advance makes text widths independent of the fonts on the machine, so layout checks
    // can use exact numbers.
    TextMeasurer::shared().setFixedAdvanceForTesting(8);
    // This changes the shared current user in place. Both fixtures call
    // RHUserBasic::resetForTesting first, so these values land on reset state.
    auto session = RHUserBasic::currentUser();
    session->setUserId("900");
    session->setBid("me");
    session->setHandle("kim");
    session->setNickName("Kim");
    StoreSeams::setSessionSource(std::make_shared<SignedInSession>());
    // The same object goes to the store and back to the caller, so a test can read logins and
    // told, or set failLogin, on the engine in use.
    auto engine = std::make_shared<RecordingEngine>();
    StoreSeams::setMessagingEngine(engine);
    return engine;
}

// Makes `window` a 320 x 568 key window whose root is an app navigation controller `root` over a
// plain screen `base`.
inline void showRootNavigation(Window& window, std::shared_ptr<ViewController>& base,
                               std::shared_ptr<RHNavigationController>& root) {
    // The frame matches the screen size set in signInMe; change them together.
    window.setFrame(Rect(0, 0, 320, 568));
    base = std::make_shared<ViewController>();
    root = NavigationController::withRoot<RHNavigationController>(base);
    window.setRootViewController(root);
    window.makeKeyAndVisible();
}

class ProfileScreenTest : public ApiServerTest {
protected:
    bool usesVirtualMainClock() const override { return true; }

    void SetUp() override {
        // The base goes first because the older service double below is built on its double_.
        ApiServerTest::SetUp();
        RHUserBasic::resetForTesting();
        AccountsSeams::resetForTesting();
        DiscoverSharing::resetForTesting();
        RHURLSchemaUtil::resetForTesting();
        api_ = std::make_unique<OlderApiDouble>(*double_);
        api_->withModel([](OlderApiDouble::Model& m) {
            m.users["me"] = Value{{"userId", 900}, {"bid", "me"}, {"uniqueHandler", "kim"}, {"nickName", "Kim"},
                                  {"followNum", 3}, {"fansNum", 42}, {"klippetNum", 0}};
            // The counts for "b1" equal those otherRow writes, 7 fans and 2 followed, so a profile
            // shows the same numbers before and after its detail fetch.
            m.users["b1"] = Value{{"userId", 901}, {"bid", "b1"}, {"uniqueHandler", "ann"}, {"nickName", "Ann"},
                                  {"fansNum", 7}, {"followNum", 2}, {"klippetNum", 0}};
        });
        engine_ = signInMe();
        messaging_ = std::make_shared<RecordingMessaging>();
        AccountsSeams::setMessaging(messaging_);
        DiscoverSharing::setShowShareProfileOrEventActionSheet(
            [this](ViewController& from, const std::shared_ptr<User>& user, bool isProfile) {
                // A share without a user is recorded with an empty bid rather than dropped. The
                // screen is kept as a bare address, fit for comparing and not for later use.
                shared_.push_back({&from, user ? user->bid() : "", isProfile});
            });
        Storyboard::registerScene("Shared", "nonfeeds", [] { return std::make_shared<RecordingViewer>(); });
        Storyboard::registerScene("Profile", "userRelations", [] { return std::make_shared<RecordingRelations>(); });
        Storyboard::registerScene("Profile", "settings", [] { return std::make_shared<ViewController>(); });
        Storyboard::registerScene("Friends", "findFriendsTable2", [] { return std::make_shared<RecordingFindFriends>(); });
        Storyboard::registerScene("Chat", "chatRoot2", [] { return std::make_shared<ViewController>(); });
        // The scene is kept in textInput_ when the factory runs, so a test can reach the latest
        // one. Before that the pointer is null.
        Storyboard::registerScene("Shared", "textInput", [this] {
            textInput_ = std::make_shared<RHTextInputScene>();
            return textInput_;
        });
        registerAccountsScenes();
        // Both callbacks give the answer of installed(), worked out at call time, so a test may
        // fill installedPrefixes_ after SetUp has run.
        Application::shared().setUrlOpener([this](const std::string& url) { return installed(url); },
                                           [this](const std::string& url) { return installed(url); });
        showRootNavigation(*window_, base_, root_);
        settle();
    }
    void TearDown() override {
        // Detaching the root and running the loop dry comes first, so that work still queued by
        // the screens runs while the seams and the service double exist.
        window_->setRootViewController(nullptr);
        RunLoop::main().runUntilIdle();
        // The earlier callbacks capture this fixture and must not outlive it.
        Application::shared().setUrlOpener({}, {});
        // Names each storyboard SetUp registers directly. A scene added under a new storyboard
        // needs its name here too, or its factory would remain for later tests, and the text input
        // factory captures this fixture.
        for (const char* storyboard : {"Shared", "Profile", "Friends", "Chat"}) Storyboard::unregisterStoryboard(storyboard);
        AccountsSeams::resetForTesting();
        DiscoverSharing::resetForTesting();
        RHURLSchemaUtil::resetForTesting();
        RHUserBasic::resetForTesting();
        resetPipeline();
        // Released before the base tears down, since it was built on a reference to the base's
        // double_.
        api_.reset();
        ApiServerTest::TearDown();
    }

    bool installed(const std::string& url) const {
        if (exactOnly_) return url == "instagram://";
        for (const auto& prefix : installedPrefixes_)
            if (url.rfind(prefix, 0) == 0) return true;
        return false;
    }
    // Finishes pushes, presentations and posted work.
    static void settle(double seconds = 1.0) {
        // Advancing the virtual clock fires timers due within the given seconds without real
        // waiting; running until idle then clears what they posted.
        RunLoop::main().advance(seconds);
        RunLoop::main().runUntilIdle();
    }
    size_t requestsTo(const std::string& path) const { return double_->service().requestsTo(path).size(); }
    bool waitRequests(const std::string& path, size_t count) {
        // The count is a running total for the path, so waiting for a second fetch takes 2, not 1.
        // Extra requests also satisfy it.
        return waitFor([&] { return requestsTo(path) >= count; });
    }

    // A server-store row for another user, as the profile shows it.
    std::shared_ptr<User> otherRow(const std::string& bid = "b1", int64_t id = 901) {
        auto row = *AppContext::remoteContext()->insertNew<User>("User");
        row->setBid(bid);
        row->setUserIDValue(id);
        row->setNickName(std::string("Ann"));
        row->setUniqueHandler(std::string("ann"));
        row->setFansNum(int64_t(7));
        row->setFollowNum(int64_t(2));
        // EXPECT rather than ASSERT, because ASSERT needs a function returning void and this one
        // returns the row.
        EXPECT_TRUE(AppContext::remoteContext()->saveToPersistentStoreAndWait().ok());
        return row;
    }

    // Pushes a profile of `row` on the window's stack and lets it load.
    std::shared_ptr<RHUserProfileCollectionViewController> pushProfile(const std::shared_ptr<User>& row, bool isSelf = false) {
        // Goes through the screen's own entry point, so the result is whatever ended up on top:
        // null if that is not a profile.
        RHUserProfileCollectionViewController::showMe(root_, row, false, isSelf);
        settle();
        return topProfile();
    }
    std::shared_ptr<RHUserProfileCollectionViewController> topProfile() const {
        // Guards against back() on an empty stack, which is undefined. The cast gives null when
        // another kind of screen is on top.
        return root_->viewControllers().empty()
                   ? nullptr
                   : std::dynamic_pointer_cast<RHUserProfileCollectionViewController>(root_->viewControllers().back());
    }
    // Lets the detail fetch (and what follows it) answer.
    void waitDetail(const std::string& bid, size_t count = 1) {
        // A failed ASSERT leaves just this helper, not the calling test, which carries on with its
        // next line.
        ASSERT_TRUE(waitRequests("rest/v2/users/" + bid, count));
        // Every answer in, then a moment for what they start on the main queue.
        waitFor([] { return HttpSession::activeTaskCountOfAllSessions() == 0; }, 30);
        drain(0.3);
        settle(0.1);
    }
    std::vector<std::string> sheetTitles() const {
        auto sheets = ActionSheet::visibleSheets();
        // With several sheets showing, the last in the list is read; with none, the result is
        // empty.
        return sheets.empty() ? std::vector<std::string>{} : sheets.back()->buttonTitles();
    }
    // The follow button's words (after its glyph).
    static std::string followTitle(const RHUserProfileCollectionViewController& p) {
        std::string title = p.headerView->btnFollow->titleForState(ControlStates::Normal).value_or("");
        // Searches from the end for the two-space gap. In "+  Follow" the gap is at 1, so the text
        // from 3 on is "Follow". A title without a gap comes back whole, and a missing title as an
        // empty string.
        const size_t gap = title.rfind("  ");
        return gap == std::string::npos ? title : title.substr(gap + 2);
    }
    std::vector<std::string> toasts(const View& view) const {
        std::vector<std::string> out;
        for (auto& t : Toast::toastsInView(view)) out.push_back(t->text());
        return out;
    }

    struct Shared {
        // Not owned: it serves to check which screen asked for the share.
        ViewController* from;
        std::string bid;
        bool isProfile;
    };
    std::shared_ptr<RHTextInputScene> textInput_;
    std::unique_ptr<OlderApiDouble> api_;
    std::shared_ptr<RecordingEngine> engine_;
    std::shared_ptr<RecordingMessaging> messaging_;
    std::vector<Shared> shared_;
    std::vector<std::string> installedPrefixes_;
    bool exactOnly_ = false;  // only "instagram://" itself opens
    // Must stay declared above driver_, which takes its raw pointer during construction. Members
    // are destroyed in reverse order, so the driver also goes before the window.
    std::shared_ptr<Window> window_ = std::make_shared<Window>();
    UITestDriver driver_{window_.get()};
    std::shared_ptr<ViewController> base_;
    std::shared_ptr<RHNavigationController> root_;
};

}  // namespace rh::test
