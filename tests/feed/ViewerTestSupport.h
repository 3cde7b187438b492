// The stand-alone viewer's and the action menu's fixture: the cell fixture (the stores, the
// loopback service double, a 320 x 568 window on the virtual clock) with the older API double, a
// signed-in user "me" (id 900), an opener screen inside a navigation controller as the window's
// root, the router's posts recorded, and a song page of our own registered as "Music"
// "songDetailCollectionView".
#pragma once

#include "FeedCellSupport.h"
#include "api/RHSessionToken.h"
#include "api/RHUploadManager.h"
#include "feed/FeedSeams.h"
#include "feed/RHKlippetPlayerMenuHelper.h"
#include "feed/RHKlippetsTableViewController.h"
#include "feed/RHNonFeedsKlippetsViewController.h"
#include "lists/RHKlippetListsFetchResultsController.h"
#include "platform/kits/LocationService.h"
#include "platform/kits/PhotoLibrary.h"
#include "platform/kits/PushCenter.h"
#include "platform/ui/Dialogs.h"
#include "services/RHOLocationManager.h"
#include "shell/RHConfigItemViewModel.h"
#include "shell/RHNavigationController.h"
#include "shell/RHURLSchemaUtil.h"
#include "store/RHOUser.h"
#include "store/RHUserBasic.h"
#include "support/net/OlderApiDouble.h"

namespace rh::test {

class TestSongPage : public ViewController, public RHSongPageScreen {
public:
    std::shared_ptr<RHFetchResultsController> list;
    // Stays -1 until an opener sets the type, so a forgotten call shows up.
    int entrance = -1;
    std::shared_ptr<Track> track;
    std::shared_ptr<Klippet> klippet;
    void setSongPageList(std::shared_ptr<RHFetchResultsController> l) override { list = std::move(l); }
    void setSongPageEntranceType(int type) override { entrance = type; }
    void setSongPageTrack(std::shared_ptr<Track> t) override { track = std::move(t); }
    void setSongPageKlippet(std::shared_ptr<Klippet> k) override { klippet = std::move(k); }
};

class ViewerTest : public FeedCellTest {
public:
    // The base runs first because the older API double is built on its double_. The resets come
    // before the scenes, the observer and the window, so these start from fresh shared state.
    void SetUp() override {
        FeedCellTest::SetUp();
        api_ = std::make_unique<OlderApiDouble>(*double_);
        RHSessionToken::setProvider([] { return std::string("session-token"); });
        // The signed-in user is kept in two places, with the id as text here and as a number in
        // RHOUser. Change both together, or code reading one will see another user than code
        // reading the other.
        RHUserBasic::currentUser()->setUserId("900");
        RHUserBasic::currentUser()->setBid("me");
        RHOUser::updateCurrentUser(RHOUser::fromPropertyDictionary(Value{{"handle", Value("me")}, {"userId", Value(900)}}));
        RHURLSchemaUtil::resetForTesting();
        RHKlippetPlayerMenuHelper::resetForTesting();
        RHUploadManager::resetForTesting();
        RHOLocationManager::resetForTesting();
        LocationService::resetForTesting();
        PushCenter::resetForTesting();
        PhotoLibrary::resetForTesting();
        RHConfigItemViewModel::resetForTesting();
        FeedSeams::resetForTesting();
        RHNonFeedsKlippetsViewController::registerScene();
        Storyboard::registerScene(AppStoryboard::musicStoryboard(), RHSongPageScreen::kSceneIdentifier,
                                  [] { return std::make_shared<TestSongPage>(); });
        // The handler writes into this fixture, so TearDown has to remove the observer under the
        // same key, this, before the fixture is destroyed.
        NotificationCenter::defaultCenter().addObserver(this, std::string(kSchemaRequestNotification),
                                                        [this](const Notification& n) {
                                                            posted_.push_back(n.userInfo["url"].stringValue());
                                                        });
        root_ = ViewController::make();
        nav_ = RHNavigationController::withRoot(root_);
        window_->setRootViewController(nav_);
        settle();
    }
    // The observer goes first, so nothing posted while screens come down is recorded. Dialogs and
    // the window's root follow, then the main loop is drained before the services are reset. api_
    // is dropped ahead of the base's TearDown because it was built on double_.
    void TearDown() override {
        NotificationCenter::defaultCenter().removeObserver(this);
        for (const auto& alert : AlertView::visibleAlerts()) alert->dismissWithClickedButtonIndex(0);
        for (const auto& sheet : ActionSheet::visibleSheets()) sheet->removeFromSuperview();
        if (window_) window_->setRootViewController(nullptr);
        nav_.reset();
        root_.reset();
        RunLoop::main().runUntilIdle();
        Storyboard::unregisterStoryboard(AppStoryboard::musicStoryboard());
        RHUploadManager::resetForTesting();
        RHOLocationManager::resetForTesting();
        LocationService::resetForTesting();
        FeedSeams::resetForTesting();
        RHKlippetPlayerMenuHelper::resetForTesting();
        RHOUser::updateCurrentUser(nullptr);
        api_.reset();
        FeedCellTest::TearDown();
    }

    // Runs the main loop and lets pushes, pops and presentations end (virtual clock).
    void settle() {
        // The first settle handles work already queued, 0.6 s of clock lets transitions run out,
        // and the second settle handles what their ends have queued.
        driver_->settle();
        driver_->advance(0.6);
        driver_->settle();
    }
    // A failed ASSERT_TRUE leaves only this function; the calling test goes on with the failure
    // recorded.
    static void save() {
        ASSERT_TRUE(AppContext::remoteContext()->saveToPersistentStoreAndWait().ok());
        ASSERT_TRUE(AppContext::localContext()->saveToPersistentStoreAndWait().ok());
    }
    // A server klippet by another author (bid "other", user id 77) whose video is cached.
    std::shared_ptr<Klippet> othersKlippet(int64_t id, const std::string& name) {
        auto k = serverKlippet(id, name);
        // Neither the bid nor the id matches the signed-in user ("me", 900), so the viewer is not
        // the author.
        k->author()->setBid("other");
        k->author()->setUserID(int64_t(77));
        cacheVideo(*k);
        return k;
    }
    // Looks at the top of the stack only: null as soon as another kind of screen lies over the
    // viewer.
    std::shared_ptr<RHNonFeedsKlippetsViewController> pushedViewer() const {
        return std::dynamic_pointer_cast<RHNonFeedsKlippetsViewController>(nav_->viewControllers().back());
    }
    // The viewer presented from the opener in its own navigation controller (nullptr when none).
    std::shared_ptr<RHNonFeedsKlippetsViewController> presentedViewer() const {
        // The cast gives null both when nothing is presented and when the presented screen is no
        // navigation controller. The viewer is looked for at the bottom of that stack, so screens
        // pushed over it don't hide it.
        auto* presented = dynamic_cast<RHNavigationController*>(nav_->presentedViewController());
        if (!presented || presented->viewControllers().empty()) return nullptr;
        return std::dynamic_pointer_cast<RHNonFeedsKlippetsViewController>(presented->viewControllers().front());
    }
    std::vector<std::string> alertTitles() const {
        std::vector<std::string> out;
        for (const auto& a : AlertView::visibleAlerts()) out.push_back(a->title());
        return out;
    }
    std::shared_ptr<ActionSheet> topSheet() const {
        auto sheets = ActionSheet::visibleSheets();
        return sheets.empty() ? nullptr : sheets.back();
    }
    // Matches by substring, so a path ending in "klippets/4" would also find "klippets/42". Pass
    // enough of the path to be unique.
    std::vector<RecordedRequest> served(const std::string& path) const {
        std::vector<RecordedRequest> out;
        for (const auto& r : double_->server().requests())
            if (r.path.find(path) != std::string::npos) out.push_back(r);
        return out;
    }
    // Matches the path by substring, as served() does, but the method has to be equal.
    size_t requestsTo(const std::string& method, const std::string& path) const {
        size_t n = 0;
        for (const auto& r : double_->server().requests())
            if (r.method == method && r.path.find(path) != std::string::npos) ++n;
        return n;
    }

    std::unique_ptr<OlderApiDouble> api_;
    std::shared_ptr<ViewController> root_;
    std::shared_ptr<RHNavigationController> nav_;
    std::vector<std::string> posted_;
};

}  // namespace rh::test
