// The profile screen against the older service double: the own profile of the tab with its grid and
// the own-library repair, another user's paged grid and the viewer over it, opening by row, bid,
// handle and link, following and the bell hint, the actions sheet with block and report, the
// counts, likes, Instagram and message links; the drawn own and other profiles.
#include "ProfileScreenTestSupport.h"
#include "platform/dispatch/Executor.h"
#include "platform/dispatch/GlobalQueue.h"
#include "platform/dispatch/RunLoop.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>

#include "../shell/ShellTestSupport.h"
#include "platform/kits/AnalyticsKit.h"
#include "shell/RHShellNeighbours.h"
#include "shell/RHTabBarViewController.h"
#include "widgets/SharedWidgets.h"
#include "support/ScreenSnapshot.h"

namespace rh::test {
namespace {

using Profile = RHUserProfileCollectionViewController;

Value klippetRecord(int64_t id, const std::string& author) {
    return Value{{"klippetId", id},
                 {"bid", "k" + std::to_string(id)},
                 {"author", Value{{"bid", author}, {"userId", author == "me" ? 900 : 901}}},
                 {"videoUri", "http://media.test/k" + std::to_string(id) + ".mp4"},
                 {"status", 2},
                 {"klippetSource", "RHServer"},
                 {"clientCreateTime", 1700000000000 + id}};
}

class OwnProfileTest : public ProfileScreenTest {
protected:
    // The own-data store's own klippets: movie, server id, status, song, age in seconds.
    std::shared_ptr<Klippet> ownKlippet(const std::string& movie, int64_t id, int32_t status, bool song, double age) {
        auto context = AppContext::localContext();
        auto me = RHUserBasic::currentUser()->userLocalData();
        me->setBid(std::string("me"));
        auto k = *context->insertNew<Klippet>("Klippet");
        k->setMovieURL(movie);
        if (id > 0) {
            k->setKlippetIDValue(id);
            k->setBid("k" + std::to_string(id));
        }
        k->setStatusValue(status);
        k->setKlippetSource(std::string(id > 0 ? "RHServer" : "RHLocal"));
        k->setCreateDate(Date::fromSeconds(1700000000 - age));
        k->setAuthor(me);
        if (song) k->setSong(*context->insertNew<Track>("Track"));
        EXPECT_TRUE(context->saveToPersistentStoreAndWait().ok());
        return k;
    }
    void setServiceCount(int64_t n) {
        api_->withModel([n](OlderApiDouble::Model& m) { m.users["me"].set("klippetNum", n); });
    }
    // The tab's profile: "userProfileColletionNav" without a user.
    std::shared_ptr<Profile> openTab() {
        auto nav = std::dynamic_pointer_cast<NavigationController>(
            Storyboard::instantiateViewControllerWithIdentifier("Profile", "userProfileColletionNav"));
        EXPECT_TRUE(nav);
        window_->setRootViewController(nav);
        settle();
        return std::dynamic_pointer_cast<Profile>(nav->viewControllers().front());
    }
    static std::vector<std::string> gridMovies(Profile& p) {
        std::vector<std::string> out;
        for (auto& row : p.fetchedResultsController()->fetchedObjects())
            out.push_back(row.mapped().as<Klippet>()->movieURL().value_or(""));
        return out;
    }
};

TEST_F(OwnProfileTest, TabOpensTheOwnGridWithoutAskingTheServiceForIt) {
    ownKlippet("published.mp4", 11, 2, true, 300);
    ownKlippet("draft.mp4", 0, 0, false, 100);
    ownKlippet("uploading.mp4", 0, 1, false, 200);
    ownKlippet("have empty movie", 0, 0, false, 50);
    setServiceCount(1);
    auto p = openTab();
    ASSERT_TRUE(p);
    EXPECT_TRUE(p->isSelf);
    EXPECT_TRUE(p->notPreload);
    waitDetail("me");
    EXPECT_EQ(gridMovies(*p), (std::vector<std::string>{"draft.mp4", "uploading.mp4", "published.mp4"}));
    EXPECT_EQ(requestsTo("rest/v2/klippets/owned"), 0u);
    EXPECT_EQ(p->collectionView()->numberOfItemsInSection(0), 3u);
    EXPECT_EQ(p->navigationItem().title, "Kim");
    // The own bar: the sheet button only, the find-friends button on the left of the tab's root.
    EXPECT_EQ(p->navigationItem().rightBarButtonItems, std::vector{p->moreBarButton});
    EXPECT_TRUE(p->headerView->notifyButton->isHidden());
    // The first cell configured while the empty text shows fills the header.
    p->updateProfileLoadStatus(RHProfileLoadStatusEmpty);
    EXPECT_FALSE(p->headerView->noKlippetLabel->isHidden());
    p->collectionView()->reloadData();
    p->collectionView()->layoutIfNeeded();
    EXPECT_EQ(p->loadStatus(), RHProfileLoadStatusFilled);
    EXPECT_TRUE(p->headerView->noKlippetLabel->isHidden());
    // An own published cell asks for its klippet by bid and the viewer opens at once.
    ASSERT_TRUE(driver_.tapItem(*p->collectionView(), IndexPath(0, 2)).ok());
    auto viewer = std::dynamic_pointer_cast<RecordingViewer>(p->navigationController()->viewControllers().back());
    ASSERT_TRUE(viewer);
    EXPECT_EQ(viewer->start, std::optional<IndexPath>(IndexPath(0, 2)));
    EXPECT_TRUE(std::dynamic_pointer_cast<RHMyProfileFetchResultsController>(viewer->list));
    EXPECT_TRUE(waitRequests("rest/v2/klippets/k11", 1));
    auto events = AnalyticsKit::shared().records(AnalyticsKit::Kind::Event);
    bool viewed = false;
    for (auto& e : events) viewed = viewed || (e.name == "viewProfile" && e.label == std::optional<std::string>("self"));
    EXPECT_TRUE(viewed);
}

TEST_F(OwnProfileTest, HeaderHeightFollowsTheBioArea) {
    auto p = openTab();
    ASSERT_TRUE(p && p->headerView);
    for (auto [bio, height] : std::vector<std::pair<double, double>>{{50, 335}, {69, 335}, {100, 366}}) {
        p->headerView->bioHeightConstraint->setConstant(bio);
        EXPECT_EQ(p->collectionViewReferenceSizeForHeaderInSection(*p->collectionView(), 0), Size(320, height)) << bio;
    }
}

TEST_F(OwnProfileTest, RepairFetchesMineOnlyWhenCountsOrSongsDisagree) {
    struct Case {
        const char* name;
        int published;
        int songless;
        int64_t service;
        bool fetches;
    };
    for (const Case& c : {Case{"12 of 12 with songs", 12, 0, 12, false}, Case{"one songless", 11, 1, 12, true},
                          Case{"11 of 12", 11, 0, 12, true}, Case{"new account", 0, 0, 0, false}}) {
        SCOPED_TRACE(c.name);
        window_->setRootViewController(nullptr);
        settle();
        auto context = AppContext::localContext();
        auto stored = context->executeFetchRequest(FetchRequest(Klippet::kEntityName, Predicate::alwaysTrue()));
        ASSERT_TRUE(stored.ok());
        for (auto& row : *stored) ASSERT_TRUE(context->deleteObject(row).ok());
        ASSERT_TRUE(context->saveToPersistentStoreAndWait().ok());
        api_->withModel([](OlderApiDouble::Model& m) { m.klippets.clear(); });
        const size_t mineBefore = requestsTo("rest/v2/klippets/mine");
        for (int i = 0; i < c.published; ++i) ownKlippet("p" + std::to_string(i), 100 + i, 2, true, 1000 + i);
        for (int i = 0; i < c.songless; ++i) ownKlippet("s" + std::to_string(i), 200 + i, 2, false, 2000 + i);
        setServiceCount(c.service);
        api_->withModel([&](OlderApiDouble::Model& m) {
            for (int i = 0; i < 12; ++i) {
                Value k = klippetRecord(300 + i, "me");
                m.klippets[k["bid"].stringValue()] = k;
            }
        });
        auto p = openTab();
        ASSERT_TRUE(p);
        waitDetail("me");
        ASSERT_TRUE(waitFor([&] { return p->loadStatus() != RHProfileLoadStatusLoading; }));
        if (c.fetches) { ASSERT_TRUE(waitRequests("rest/v2/klippets/mine", mineBefore + 1)); }
        drain(0.3);
        settle(0.1);
        EXPECT_EQ(requestsTo("rest/v2/klippets/mine") - mineBefore, c.fetches ? 1u : 0u);
        const bool rows = p->fetchedResultsController()->numberOfFetchedObjects() > 0;
        EXPECT_EQ(p->loadStatus(), rows ? RHProfileLoadStatusFilled : RHProfileLoadStatusEmpty);
        if (c.fetches) {
            EXPECT_GT(p->fetchedResultsController()->numberOfFetchedObjects(), size_t(c.published + c.songless));
        }
        if (c.published + c.songless == 0) { EXPECT_FALSE(p->headerView->noKlippetLabel->isHidden()); }
    }
}

TEST_F(OwnProfileTest, OwnControlsLeadToTheEditorSheetAndFindFriends) {
    auto p = openTab();
    ASSERT_TRUE(p);
    waitDetail("me");
    ASSERT_TRUE(driver_.tap(*p->headerView->btnFollow).ok());
    settle();
    auto editor = std::dynamic_pointer_cast<NavigationController>(p->presentedViewController()
                                                                      ? p->presentedViewController()->shared()
                                                                      : nullptr);
    ASSERT_TRUE(editor);
    p->dismissViewControllerAnimated(false);
    settle();

    p->showMore();
    EXPECT_EQ(sheetTitles(), (std::vector<std::string>{"settings", "share profile...", "cancel"}));
    ASSERT_TRUE(driver_.pressSheetButton("share profile...").ok());
    ASSERT_EQ(shared_.size(), 1u);
    EXPECT_EQ(shared_[0].from, p.get());
    EXPECT_EQ(shared_[0].bid, "me");
    EXPECT_TRUE(shared_[0].isProfile);
    p->showMore();
    ASSERT_TRUE(driver_.pressSheetButton("settings").ok());
    settle();
    EXPECT_EQ(p->navigationController()->viewControllers().size(), 2u);
    p->navigationController()->popViewControllerAnimated(false);
    settle();

    p->settingsTapped();
    settle();
    auto nav = std::dynamic_pointer_cast<RHNavigationController>(
        p->presentedViewController() ? p->presentedViewController()->shared() : nullptr);
    ASSERT_TRUE(nav);
    auto friends = std::dynamic_pointer_cast<RecordingFindFriends>(nav->viewControllers().front());
    ASSERT_TRUE(friends);
    EXPECT_EQ(friends->calls, (std::vector<std::string>{"isFromProfile YES", "fillPreparedData"}));
}

TEST_F(OwnProfileTest, OwnFansListAsksTheSessionBidWithTheStoredFansCount) {
    auto p = openTab();
    ASSERT_TRUE(p);
    waitDetail("me");
    p->viewFans();
    settle();
    auto list = std::dynamic_pointer_cast<RecordingRelations>(p->navigationController()->viewControllers().back());
    ASSERT_TRUE(list);
    auto source = std::dynamic_pointer_cast<RHUserRelationshipFetchResultsController>(list->fetchedResultsController());
    ASSERT_TRUE(source);
    EXPECT_EQ(source->userBID(), std::optional<std::string>("me"));
    EXPECT_FALSE(source->isFollowList());
    EXPECT_EQ(list->count, std::optional<int64_t>(42));
    EXPECT_TRUE(list->preLoad);
    EXPECT_TRUE(list->shouldInitWithInfiniteScroll);
}

// The repair counts on the global queue; a profile let go meanwhile goes at once, on the main
// thread, never with that block's last reference on a worker.
TEST_F(OwnProfileTest, AProfileLetGoWhileItsRepairWaitsGoesOnTheMainThread) {
    setServiceCount(0);
    auto p = openTab();
    ASSERT_TRUE(p);
    waitDetail("me");
    ASSERT_TRUE(waitFor([&] { return p->loadStatus() != RHProfileLoadStatusLoading; }));
    drain(0.3);
    settle(0.1);

    // Every thread of the global queue held, so that the repair's block waits behind them.
    struct Gate {
        std::mutex mu;
        std::condition_variable cv;
        unsigned started = 0, finished = 0;
        bool open = false;
    };
    auto gate = std::make_shared<Gate>();
    const unsigned threads = globalQueueThreadCount();
    for (unsigned i = 0; i < threads; ++i) {
        globalQueue().post([gate] {
            std::unique_lock lock(gate->mu);
            ++gate->started;
            gate->cv.notify_all();
            gate->cv.wait(lock, [&] { return gate->open; });
            ++gate->finished;
            gate->cv.notify_all();
        });
    }
    bool held = false;
    {
        std::unique_lock lock(gate->mu);
        held = gate->cv.wait_for(lock, std::chrono::seconds(60), [&] { return gate->started == threads; });
    }
    std::weak_ptr<Profile> weak = p;
    if (held) {
        p->fetchRemoteLibraryToLocal();
        p.reset();
        window_->setRootViewController(nullptr);
        RunLoop::main().runUntilIdle();
    }
    const bool goneOnMain = weak.expired();
    {
        std::lock_guard lock(gate->mu);
        gate->open = true;
    }
    gate->cv.notify_all();
    {
        std::unique_lock lock(gate->mu);
        gate->cv.wait_for(lock, std::chrono::seconds(60), [&] { return gate->finished == threads; });
    }
    drain(0.3);
    settle(0.1);
    ASSERT_TRUE(held) << "the global queue's threads were not all held";
    EXPECT_TRUE(goneOnMain) << "the repair's block held the let-go profile";
    EXPECT_TRUE(weak.expired());
}

// Switching to the profile tab from the home tab fetches the own row and runs the repair; tapping
// the tab again while it shows does nothing. Its bar's inbox control opens the messaging home.
TEST_F(OwnProfileTest, ProfileTabReloadsWhenSwitchedTo) {
    SignInGate::setChecker([] { return true; });
    RHShellNeighbours::registerPlaceholderScenes();
    setServiceCount(1);
    auto tabs = RHTabBarViewController::create();
    window_->setRootViewController(tabs);
    settle();
    auto nav = std::dynamic_pointer_cast<RHNavigationController>(tabs->viewControllers()[4]);
    ASSERT_TRUE(nav);
    auto p = std::dynamic_pointer_cast<Profile>(nav->viewControllers().front());
    ASSERT_TRUE(p);
    // The first visit loads the screen: its own detail fetch and repair.
    tabs->setSelectedTabIndex(4);
    settle();
    ASSERT_TRUE(p->isViewLoaded());
    ASSERT_TRUE(waitRequests("rest/v2/users/me", 1));
    ASSERT_TRUE(waitRequests("rest/v2/klippets/mine", 1));
    drain(0.3);
    // Home, then the profile again: the reload's detail fetch and repair.
    tabs->setSelectedTabIndex(0);
    settle();
    tabs->setSelectedTabIndex(4);
    settle();
    ASSERT_TRUE(waitRequests("rest/v2/users/me", 2));
    ASSERT_TRUE(waitRequests("rest/v2/klippets/mine", 2));
    drain(0.3);
    settle(0.1);
    auto left = p->navigationItem().leftBarButtonItem();
    ASSERT_TRUE(left);
    EXPECT_EQ(left->image, imageNamed("add_friends"));
    const size_t details = requestsTo("rest/v2/users/me");
    tabs->setSelectedTabIndex(4);
    settle();
    drain(0.3);
    EXPECT_EQ(requestsTo("rest/v2/users/me"), details);

    // The inbox control beside it opens the messaging home.
    const auto& items = p->navigationItem().leftBarButtonItems;
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[1]->image, imageNamed("direct_inbox"));
    ASSERT_TRUE(items[1]->action);
    items[1]->action(*items[1]);
    settle();
    ASSERT_EQ(nav->viewControllers().size(), 2u);
    EXPECT_EQ(nav->viewControllers().back()->sceneIdentifier(), "chatRoot2");
    nav->popViewControllerAnimated(false);
    settle();
    window_->setRootViewController(nullptr);
    settle();
    SignInGate::setChecker({});
}

TEST_F(OwnProfileTest, DrawnOwnProfile) {
    ownKlippet("published.mp4", 11, 2, true, 300);
    ownKlippet("draft.mp4", 0, 0, false, 100);
    setServiceCount(1);
    api_->withModel([](OlderApiDouble::Model& m) { m.users["me"].set("userDesc", "Singing in the rain"); });
    auto p = openTab();
    ASSERT_TRUE(p);
    waitDetail("me");
    ASSERT_TRUE(waitFor([&] { return p->loadStatus() == RHProfileLoadStatusFilled; }));
    settle();
    expectScreenSnapshot("tests/accounts/snapshots/profile_own.png");
}

class OtherProfileTest : public ProfileScreenTest {
protected:
    void seedOwned(int count, int64_t firstId = 1) {
        api_->withModel([&](OlderApiDouble::Model& m) {
            for (int i = 0; i < count; ++i) {
                Value k = klippetRecord(firstId + i, "b1");
                m.klippets["k" + std::to_string(firstId + i)] = k;
            }
        });
    }
};

TEST_F(OtherProfileTest, GridPagesOwnedKlippetsAndTheViewerPagesItToo) {
    seedOwned(25);
    auto p = pushProfile(otherRow());
    ASSERT_TRUE(p);
    waitDetail("b1");
    ASSERT_TRUE(waitFor([&] { return p->fetchedResultsController()->numberOfFetchedObjects() == 20; }));
    auto first = double_->service().requestsTo("rest/v2/klippets/owned");
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].param("userId"), "b1");
    EXPECT_EQ(first[0].param("pageNo"), "1");
    EXPECT_EQ(first[0].param("pageSize"), "20");

    // Scrolling to the end asks page 2; a klippet the service added meanwhile in front shifts the
    // pages, so page 2 repeats the last klippet shown, which the grid keeps once.
    api_->withModel([](OlderApiDouble::Model& m) { m.klippets["k0"] = klippetRecord(999, "b1"); });
    settle();
    ASSERT_TRUE(driver_.scrollToEnd(*p->collectionView()).ok());
    ASSERT_TRUE(waitRequests("rest/v2/klippets/owned", 2));
    ASSERT_TRUE(waitFor([&] { return p->fetchedResultsController()->numberOfFetchedObjects() == 25; }));
    EXPECT_EQ(double_->service().requestsTo("rest/v2/klippets/owned").back().param("pageNo"), "2");
    std::set<int64_t> ids;
    for (auto& row : p->fetchedResultsController()->fetchedObjects()) ids.insert(row.mapped().as<Klippet>()->klippetIDValue());
    EXPECT_EQ(ids.size(), 25u);

    // A cell opens the viewer over a copy that pages the grid as well; an empty page ends paging.
    p->collectionView()->setContentOffset(Point(0, -64));
    settle();
    ASSERT_TRUE(driver_.tapItem(*p->collectionView(), IndexPath(0, 3)).ok());
    settle();
    auto viewer = std::dynamic_pointer_cast<RecordingViewer>(root_->viewControllers().back());
    ASSERT_TRUE(viewer);
    EXPECT_EQ(viewer->start, std::optional<IndexPath>(IndexPath(0, 3)));
    EXPECT_TRUE(viewer->song);
    ASSERT_TRUE(viewer->list);
    EXPECT_NE(viewer->list, p->fetchedResultsController());
    api_->withModel([](OlderApiDouble::Model& m) {
        for (int i = 0; i < 20; ++i) {
            Value k = klippetRecord(2000 + i, "b1");
            m.klippets["m" + std::to_string(i)] = k;
        }
    });
    bool loaded = false;
    viewer->list->loadMoreWithCompletion([&](Result<void>) { loaded = true; });
    ASSERT_TRUE(waitFor([&] { return loaded; }));
    EXPECT_EQ(double_->service().requestsTo("rest/v2/klippets/owned").back().param("pageNo"), "3");
    EXPECT_EQ(p->fetchedResultsController()->numberOfFetchedObjects(), 31u);  // page 3 of the 46 stored: their last six
    api_->withModel([](OlderApiDouble::Model& m) { m.klippets.clear(); });
    bool ended = false;
    p->fetchedResultsController()->loadMoreWithCompletion([&](Result<void>) { ended = true; });
    ASSERT_TRUE(waitFor([&] { return ended; }));
    EXPECT_EQ(p->fetchedResultsController()->numberOfFetchedObjects(), 31u);
    EXPECT_FALSE(p->fetchedResultsController()->hasMore());
}

TEST_F(OtherProfileTest, OpeningTable) {
    // Unknown: HUD, the log line, nothing opens.
    otherRow();
    struct Case {
        const char* name;
        Value params;
        bool presented;
        bool pushed;
        bool isSelf;
    };
    const std::vector<Case> cases = {
        {"present", Value{{"bid", "b1"}, {"present", "1"}}, true, false, false},
        {"push", Value{{"bid", "b1"}}, false, true, false},
        {"bid wins over handle", Value{{"bid", "b1"}, {"uniqueHandler", "zed"}}, false, true, false},
        {"own bid", Value{{"bid", "me"}}, false, true, true},
        {"own numeric id", Value{{"userID", "900"}}, false, true, true},
        {"own handle", Value{{"uniqueHandler", "kim"}}, false, true, true},
        {"other handle", Value{{"uniqueHandler", "ann"}}, false, true, false},
        {"unknown bid", Value{{"bid", "nobody"}}, false, false, false},
        {"no keys", Value{{"present", "1"}}, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        root_->popToRootViewControllerAnimated(false);
        if (root_->presentedViewController()) root_->dismissViewControllerAnimated(false);
        settle();
        const size_t handles = requestsTo("rest/v2/users/findHandle");
        Profile::processScheme(Value{{"requestParams", c.params}, {"sender", schemeSenderValue(root_)}});
        // A lookup answers in its own time: wait for the screen that opens, or for the HUD of a
        // lookup that finds nobody to leave.
        if (c.presented || c.pushed)
            ASSERT_TRUE(waitFor([&] { return root_->presentedViewController() != nullptr || topProfile() != nullptr; }));
        else
            ASSERT_TRUE(waitFor([&] {
                auto hud = ProgressHUD::HUDForView(*base_->view());
                return hud == nullptr || !hud->isShownToUser();
            }));
        settle();
        auto presentedNav = root_->presentedViewController()
                                ? std::dynamic_pointer_cast<NavigationController>(root_->presentedViewController()->shared())
                                : nullptr;
        std::shared_ptr<Profile> shown = presentedNav ? std::dynamic_pointer_cast<Profile>(presentedNav->viewControllers().front())
                                                      : topProfile();
        EXPECT_EQ(presentedNav != nullptr, c.presented);
        EXPECT_EQ(topProfile() != nullptr, c.pushed);
        if (!c.presented && !c.pushed) continue;
        ASSERT_TRUE(shown);
        EXPECT_EQ(shown->isSelf, c.isSelf);
        EXPECT_EQ(shown->needPopBack, c.pushed);
        if (std::string(c.name) == "own handle") { EXPECT_EQ(requestsTo("rest/v2/users/findHandle"), handles); }
        if (c.presented) {
            auto close = shown->navigationItem().leftBarButtonItem();
            ASSERT_TRUE(close);
            close->perform();
            settle();
            EXPECT_FALSE(root_->presentedViewController());
        }
    }
    EXPECT_TRUE(ProgressHUD::HUDForView(*base_->view()) == nullptr || !ProgressHUD::HUDForView(*base_->view())->isShownToUser());
}

// The detail answer gives the title and the screen's follow flag; an unknown bid shows the HUD
// until its answer.
// Kept as the screen always did: a failed first page leaves the spinner turning; an own profile
// opened outside the tab asks its own list to refresh, which refuses without a request or a row
// changing.
TEST_F(OtherProfileTest, FailedFirstPageKeepsLoadingOwnOutsideTheTabChangesNothing) {
    double_->service().answerFailure("GET", "rest/v2/klippets/owned", "50000", "down");
    auto p = pushProfile(otherRow());
    ASSERT_TRUE(p);
    waitDetail("b1");
    ASSERT_TRUE(waitRequests("rest/v2/klippets/owned", 1));
    drain(0.3);
    settle(0.1);
    EXPECT_EQ(p->loadStatus(), RHProfileLoadStatusLoading);
    EXPECT_FALSE(p->headerView->klippetLoadIndicator->isHidden());

    root_->popToRootViewControllerAnimated(false);
    settle();
    auto own = pushProfile(RHUserBasic::currentUser()->userRemoteData(), true);
    ASSERT_TRUE(own);
    EXPECT_FALSE(own->notPreload);
    waitDetail("me");
    EXPECT_EQ(requestsTo("rest/v2/klippets/owned"), 1u);
    EXPECT_EQ(own->fetchedResultsController()->numberOfFetchedObjects(), 0u);
    EXPECT_EQ(own->loadStatus(), RHProfileLoadStatusEmpty);
}

TEST_F(OtherProfileTest, DetailGivesTitleAndFollowFlag) {
    api_->withModel([](OlderApiDouble::Model& m) {
        m.users["b1"].set("nickName", "Annie");
        m.follows.insert({"me", "b1"});
    });
    auto p = pushProfile(otherRow());
    ASSERT_TRUE(p);
    EXPECT_EQ(p->navigationItem().title, "Ann");
    EXPECT_FALSE(p->followed());
    waitDetail("b1");
    EXPECT_EQ(p->navigationItem().title, "Annie");
    EXPECT_TRUE(p->followed());
    EXPECT_EQ(followTitle(*p), "following");
    bool others = false;
    for (auto& e : AnalyticsKit::shared().records(AnalyticsKit::Kind::Event))
        others = others || (e.name == "viewProfile" && e.label == std::optional<std::string>("others"));
    EXPECT_TRUE(others);

    // The profile's view is its grid, a scroll view: the HUD goes on the key window.
    Profile::showMeBid(root_, "nobody", false);
    auto hud = ProgressHUD::HUDForView(*window_);
    ASSERT_TRUE(hud);
    ASSERT_TRUE(waitRequests("rest/v2/users/nobody", 1));
    ASSERT_TRUE(waitFor([&] { return !ProgressHUD::HUDForView(*window_); }));
    settle();
    EXPECT_EQ(topProfile(), p);
}

TEST_F(OtherProfileTest, StoredRowOpensAtOnceAndNoUserOpensNothing) {
    otherRow();
    Profile::showMeBid(root_, "b1", false);
    settle();
    EXPECT_TRUE(topProfile());
    EXPECT_FALSE(ProgressHUD::HUDForView(*base_->view()));
    EXPECT_EQ(requestsTo("rest/v2/users/b1"), 0u);
    root_->popToRootViewControllerAnimated(false);
    settle();
    Profile::showMe(root_, nullptr, false, false);
    settle();
    EXPECT_FALSE(topProfile());
    // No navigation stack: presented.
    auto loose = std::make_shared<ViewController>();
    root_->presentViewController(loose, false);
    settle();
    Profile::showMe(loose, UserItemFetch::getByBIDLocal("b1"), false, false);
    settle();
    EXPECT_TRUE(std::dynamic_pointer_cast<NavigationController>(
        loose->presentedViewController() ? loose->presentedViewController()->shared() : nullptr));
}

TEST_F(OtherProfileTest, DisabledPushedProfileLeavesWithTheViewerAboveItPresentedStays) {
    api_->withModel([](OlderApiDouble::Model& m) { m.users["b1"].set("disabled", true); });
    auto row = otherRow();
    auto p = pushProfile(row);
    ASSERT_TRUE(p);
    // A klippet opened before the answer.
    root_->pushViewController(std::make_shared<RecordingViewer>(), false);
    waitDetail("b1");
    // The answer is mapped off the main thread before the screens hear it: wait for the pop
    // rather than a fixed moment.
    waitFor([&] {
        settle(0.1);
        return root_->viewControllers().size() == 1u;
    }, 30);
    settle();  // the pop's transition ends
    EXPECT_EQ(root_->viewControllers().size(), 1u);

    Profile::showMe(root_, row, true, false);
    settle();
    auto nav = std::dynamic_pointer_cast<NavigationController>(root_->presentedViewController()->shared());
    ASSERT_TRUE(nav);
    waitDetail("b1", 2);
    EXPECT_EQ(nav->viewControllers().size(), 1u);
    EXPECT_TRUE(root_->presentedViewController());
}

TEST_F(OtherProfileTest, FollowingMovesAtOnceAndFailuresPutItBack) {
    auto p = pushProfile(otherRow());
    ASSERT_TRUE(p);
    waitDetail("b1");
    EXPECT_FALSE(p->followed());
    ASSERT_TRUE(driver_.tap(*p->headerView->btnFollow).ok());
    EXPECT_TRUE(p->followed());
    EXPECT_EQ(p->headerView->fansNumLabel->text(), "8");
    EXPECT_EQ(RHUserBasic::currentUser()->userLocalData()->followNum().value_or(0), 1);
    ASSERT_TRUE(p->popover());
    EXPECT_TRUE(p->popover()->isVisible());
    ASSERT_TRUE(waitRequests("rest/v2/users/follow/b1", 1));
    EXPECT_EQ(double_->service().requestsTo("rest/v2/users/follow/b1")[0].method, "POST");
    settle(1.9);
    EXPECT_TRUE(p->popover());
    settle(0.2);
    EXPECT_FALSE(p->popover());
    EXPECT_TRUE(p->lastHintCloseAnimated());

    // A later hint is not closed by an earlier timer; a scroll closes it without animation.
    p->showBellNotificationPopover();
    settle(1.5);
    p->dismissBellNotificationPopoverAnimated(true);
    p->showBellNotificationPopover();
    settle(1.0);
    EXPECT_TRUE(p->popover());
    p->collectionView()->setContentOffset(Point(0, 5), false);
    EXPECT_FALSE(p->popover());
    EXPECT_FALSE(p->lastHintCloseAnimated());

    // An unfollow the service refuses puts "following" back.
    api_->withModel([](OlderApiDouble::Model& m) { m.users.erase("b1"); });
    ASSERT_TRUE(driver_.tap(*p->headerView->btnFollow).ok());
    EXPECT_FALSE(p->followed());
    ASSERT_TRUE(waitFor([&] { return p->followed(); }));
    EXPECT_EQ(followTitle(*p), "following");

    // No hint below system version 8.
    Device::setSystemVersion("7.1");
    p->dismissBellNotificationPopoverAnimated(false);
    p->showBellNotificationPopover();
    EXPECT_FALSE(p->popover());
}

// The header is drawn from the stored row before the detail answers: a tap then does what the
// button shows. A row stored as followed unfollows (no hint), one stored as not followed follows.
TEST_F(OtherProfileTest, ATapBeforeTheDetailAnswersDoesWhatTheStoredRowShows) {
    struct Case {
        bool followed;
        const char* shown;
        const char* after;
        const char* request;
        bool hint;
    };
    size_t opened = 0;
    for (const Case& c : {Case{true, "following", "follow", "rest/v2/users/unfollow/b1", false},
                          Case{false, "follow", "following", "rest/v2/users/follow/b1", true}}) {
        SCOPED_TRACE(c.shown);
        api_->withModel([&](OlderApiDouble::Model& m) {
            if (c.followed) m.follows.insert({"me", "b1"});
            else m.follows.erase({"me", "b1"});
        });
        auto row = otherRow();
        row->setFollowed(c.followed);
        ASSERT_TRUE(AppContext::remoteContext()->saveToPersistentStoreAndWait().ok());
        // The detail ("rest/v2/users/b1") and the follow request waits on the service until released.
        api_->setHeldRoute("b1");
        auto p = pushProfile(row);
        ASSERT_TRUE(p);
        // The main loop turns meanwhile: the detail's request goes out from it.
        ASSERT_TRUE(waitFor([&] { return api_->waitForHeldPosts(1, 0.01); }, 30));
        EXPECT_EQ(followTitle(*p), c.shown);
        EXPECT_EQ(p->followed(), c.followed);

        ASSERT_TRUE(driver_.tap(*p->headerView->btnFollow).ok());
        EXPECT_EQ(followTitle(*p), c.after);
        EXPECT_EQ(p->followed(), !c.followed);
        EXPECT_EQ(p->headerView->fansNumLabel->text(), c.followed ? "6" : "8");
        EXPECT_EQ(bool(p->popover()), c.hint);
        ASSERT_TRUE(waitRequests(c.request, 1));
        // Only an answer worked out from here on carries this name: the screen's title shows when
        // the detail asked again has been drawn.
        const std::string renamed = std::string("Ann ") + c.after;
        api_->withModel([&](OlderApiDouble::Model& m) { m.users["b1"].set("nickName", renamed); });
        api_->setHeldRoute("");
        // The pending answer was worked out before the tap: the screen asks again once the tap's
        // request is through, and ends showing what the service now holds.
        waitDetail("b1", 2 * opened + 2);
        ASSERT_TRUE(waitFor([&] { return p->navigationItem().title == renamed; }, 30));
        bool follows = false;
        api_->withModel([&](OlderApiDouble::Model& m) { follows = m.follows.count({"me", "b1"}) > 0; });
        EXPECT_EQ(follows, !c.followed);
        EXPECT_EQ(followTitle(*p), c.after);
        EXPECT_EQ(p->followed(), !c.followed);
        EXPECT_EQ(p->user->followed().value_or(false), !c.followed);

        p->dismissBellNotificationPopoverAnimated(false);
        root_->popToRootViewControllerAnimated(false);
        settle();
        ++opened;
    }
}

TEST_F(OtherProfileTest, FollowFailurePutsButtonAndCountsBackOwnRowDoesNothing) {
    auto p = pushProfile(otherRow());
    ASSERT_TRUE(p);
    waitDetail("b1");
    api_->withModel([](OlderApiDouble::Model& m) { m.users.erase("b1"); });
    p->followTapped();
    EXPECT_EQ(followTitle(*p), "following");
    EXPECT_EQ(p->headerView->fansNumLabel->text(), "8");
    ASSERT_TRUE(waitFor([&] { return !p->followed(); }));
    EXPECT_EQ(followTitle(*p), "follow");
    EXPECT_EQ(p->user->fansNum().value_or(0), 7);
    EXPECT_EQ(RHUserBasic::currentUser()->userLocalData()->followNum().value_or(0), 0);

    // The signed-in user's own row reached through someone else's link: the tap does nothing.
    auto own = otherRow("me2", 900);
    auto q = pushProfile(own);
    ASSERT_TRUE(q);
    const size_t follows = requestsTo("rest/v2/users/follow/me2");
    q->followTapped();
    drain(0.3);
    EXPECT_FALSE(q->followed());
    EXPECT_EQ(requestsTo("rest/v2/users/follow/me2"), follows);
}

TEST_F(OtherProfileTest, PrivateAccountRequestsAndTheBellAsksToFollow) {
    api_->withModel([](OlderApiDouble::Model& m) { m.users["b1"].set("secret", true); });
    auto row = otherRow();
    row->setSecret(true);
    auto p = pushProfile(row);
    ASSERT_TRUE(p);
    waitDetail("b1");
    auto bell = std::dynamic_pointer_cast<Button>(p->notifyBarButton->customView);
    ASSERT_TRUE(bell);
    EXPECT_FALSE(bell->isEnabled());
    EXPECT_DOUBLE_EQ(bell->alpha(), 0.3);
    // The header's bell on a private account not followed sends a follow request instead.
    p->togglePostNotification();
    EXPECT_EQ(followTitle(*p), "requested");
    EXPECT_FALSE(p->popover());
    EXPECT_FALSE(bell->isEnabled());
    ASSERT_TRUE(waitRequests("rest/v2/users/follow/b1", 1));
    ASSERT_TRUE(waitFor([&] { return api_->model().requests.count({"me", "b1"}) == 1u; }));
    // "requested" withdraws.
    p->followTapped();
    EXPECT_EQ(followTitle(*p), "follow");
    ASSERT_TRUE(waitRequests("rest/v2/users/unfollow/b1", 1));
}

TEST_F(OtherProfileTest, PostNotificationsOnMarkTheRowFollowedAndFailuresToast) {
    auto p = pushProfile(otherRow());
    ASSERT_TRUE(p);
    waitDetail("b1");
    p->turnOnPostNotification();
    ASSERT_TRUE(waitFor([&] { return !toasts(*p->view()).empty(); }));
    EXPECT_EQ(toasts(*p->view()).back(), "You will receive a notification once this user has a new post.");
    EXPECT_TRUE(p->user->followed().value_or(false));
    EXPECT_TRUE(p->user->postNotify().value_or(false));
    EXPECT_EQ(followTitle(*p), "following");
    auto bell = std::dynamic_pointer_cast<Button>(p->notifyBarButton->customView);
    EXPECT_EQ(bell->imageForState(ControlStates::Normal), imageNamed("post_notification_selected"));
    EXPECT_FALSE(ProgressHUD::HUDForView(*p->view()) && ProgressHUD::HUDForView(*p->view())->isShownToUser());

    api_->withModel([](OlderApiDouble::Model& m) { m.users.erase("b1"); });
    p->turnOffPostNotification();
    ASSERT_TRUE(waitFor([&] { return toasts(*p->view()).size() >= 2; }));
    EXPECT_EQ(toasts(*p->view()).back(), "failed to unfollow new post from this user, please retry");
    EXPECT_TRUE(p->user->postNotify().value_or(false));
}

TEST_F(OtherProfileTest, SheetItemsFollowTheRow) {
    auto p = pushProfile(otherRow());
    ASSERT_TRUE(p);
    waitDetail("b1");
    struct Case {
        bool following, isBBF, secret, followed, postNotify, blocked;
        std::vector<std::string> items;
    };
    const std::vector<Case> cases = {
        {false, false, false, false, false, false,
         {"turn on post notification", "share profile...", "block this user", "report abuse", "cancel"}},
        {true, false, false, true, true, false,
         {"make Best Fan Forever", "turn off post notification", "share profile...", "block this user", "report abuse",
          "cancel"}},
        {true, true, true, false, false, true, {"take BFF back", "share profile...", "unblock this user", "report abuse", "cancel"}},
        {false, false, true, true, false, false,
         {"turn on post notification", "share profile...", "block this user", "report abuse", "cancel"}},
    };
    for (const auto& c : cases) {
        p->user->setFollowing(c.following);
        p->user->setIsBBF(c.isBBF);
        p->user->setSecret(c.secret);
        p->user->setFollowed(c.followed);
        p->user->setPostNotify(c.postNotify);
        p->user->setBlocked(c.blocked);
        p->showMore();
        EXPECT_EQ(sheetTitles(), c.items);
        auto sheet = ActionSheet::visibleSheets().back();
        EXPECT_EQ(sheet->buttonTitleAtIndex(*sheet->destructiveButtonIndex()), "report abuse");
        ASSERT_TRUE(driver_.pressSheetButton("cancel").ok());
    }
}

TEST_F(OtherProfileTest, BestFanAndBlockOutcomes) {
    auto p = pushProfile(otherRow());
    ASSERT_TRUE(p);
    waitDetail("b1");
    p->user->setFollowing(true);
    p->showMore();
    ASSERT_TRUE(driver_.pressSheetButton("make Best Fan Forever").ok());
    ASSERT_TRUE(waitFor([&] { return !toasts(*p->view()).empty(); }));
    EXPECT_EQ(toasts(*p->view()).back(), "this user can now duet with you.");
    EXPECT_TRUE(p->user->isBBF().value_or(false));
    EXPECT_EQ(api_->model().bestFans.count("901"), 1u);

    // A failed block puts the follow flags back and messaging hears them restored.
    p->user->setFollowing(true);
    p->user->setFollowed(true);
    api_->withModel([](OlderApiDouble::Model& m) { m.users.erase("b1"); });
    p->showMore();
    ASSERT_TRUE(driver_.pressSheetButton("block this user").ok());
    EXPECT_TRUE(p->user->blocked().value_or(false));
    EXPECT_FALSE(p->user->followed().value_or(false));
    ASSERT_TRUE(waitFor([&] { return toasts(*p->view()).size() >= 2; }));
    EXPECT_EQ(toasts(*p->view()).back(), "failed to block this user, please retry");
    EXPECT_FALSE(p->user->blocked().value_or(true));
    EXPECT_TRUE(p->user->followed().value_or(false));
    EXPECT_TRUE(p->user->following().value_or(false));
    ASSERT_GE(engine_->told.size(), 2u);
    EXPECT_EQ(engine_->told[engine_->told.size() - 2], (std::pair<int64_t, int32_t>{901, 4}));
    EXPECT_EQ(engine_->told.back(), (std::pair<int64_t, int32_t>{901, 3}));

    // A block that succeeds.
    api_->withModel([](OlderApiDouble::Model& m) {
        m.users["b1"] = Value{{"userId", 901}, {"bid", "b1"}, {"nickName", "Ann"}};
    });
    p->showMore();
    ASSERT_TRUE(driver_.pressSheetButton("block this user").ok());
    ASSERT_TRUE(waitFor([&] { return toasts(*p->view()).size() >= 3; }));
    EXPECT_EQ(toasts(*p->view()).back(), "this user can no longer leave message to you");
    EXPECT_TRUE(p->user->blocked().value_or(false));
    EXPECT_EQ(api_->model().blocked.count("b1"), 1u);
}

TEST_F(OtherProfileTest, ReportGoesThroughTheReasonAndTheTextStep) {
    auto p = pushProfile(otherRow());
    ASSERT_TRUE(p);
    waitDetail("b1");
    // Cancelled text: nothing sent.
    p->reportAbuse();
    EXPECT_EQ(sheetTitles(), (std::vector<std::string>{"inappropriate language", "sex or violence", "spam", "others", "cancel"}));
    ASSERT_TRUE(driver_.pressSheetButton("others").ok());
    settle();
    ASSERT_TRUE(textInput_);
    EXPECT_EQ(textInput_->editorTitle, "report abuse");
    EXPECT_EQ(textInput_->placeHolder, "Please leave a reason (<140 characters)");
    EXPECT_EQ(textInput_->textNumber, 140u);
    textInput_->completion("never mind", true);
    drain(0.3);
    EXPECT_TRUE(api_->model().reports.empty());
    p->dismissViewControllerAnimated(false);
    settle();

    p->reportAbuse();
    ASSERT_TRUE(driver_.pressSheetButton("spam").ok());
    settle();
    textInput_->completion("ba\nd", false);
    ASSERT_TRUE(waitFor([&] { return !api_->model().reports.empty(); }));
    const Value report = api_->model().reports.front();
    EXPECT_EQ(report["objId"].stringValue(), "b1");
    EXPECT_EQ(report["objType"].stringValue(), "13");
    EXPECT_EQ(report["comment"].stringValue(), "bad");
    EXPECT_EQ(report["tipType"].stringValue(), "3");
    ASSERT_TRUE(waitFor([&] { return !alerts_->alerts().empty() || AlertView::topAlert(); }));
    auto alert = AlertView::topAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title(), "Report sent out.");
    EXPECT_EQ(alert->message(), "We will solve this soon");
}

TEST_F(OtherProfileTest, LikesAndInstagramLinks) {
    auto row = otherRow();
    auto p = pushProfile(row);
    ASSERT_TRUE(p);
    waitDetail("b1");
    p->likesTapped();
    settle();
    auto viewer = std::dynamic_pointer_cast<RecordingViewer>(root_->viewControllers().back());
    ASSERT_TRUE(viewer);
    EXPECT_TRUE(std::dynamic_pointer_cast<RHUserLikesKlippetFetchResultsController>(viewer->list));
    EXPECT_TRUE(viewer->song);
    EXPECT_TRUE(viewer->profile);
    EXPECT_FALSE(viewer->needRefresh);
    EXPECT_TRUE(viewer->preLoad);
    viewer->list->refreshWithCompletion({});
    ASSERT_TRUE(waitRequests("rest/v2/klippets/liked", 1));
    EXPECT_EQ(double_->service().requestsTo("rest/v2/klippets/liked")[0].param("userId"), "b1");
    root_->popViewControllerAnimated(false);
    settle();

    struct Case {
        std::optional<std::string> name;
        std::vector<std::string> installed;
        std::optional<std::string> opened;
        std::optional<std::string> toast;
    };
    const std::vector<Case> cases = {
        {"kim", {"instagram://"}, "instagram://user?username=kim", std::nullopt},
        {"a&b", {"instagram://"}, "instagram://user?username=a%26b", std::nullopt},
        {"kim", {"instagram://app"}, std::nullopt, "this instagram id doesn't exist"},
        {"kim", {}, std::nullopt, "instagram is not installed"},
        {std::nullopt, {"instagram://"}, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        installedPrefixes_ = c.installed;
        exactOnly_ = c.installed == std::vector<std::string>{"instagram://app"};
        p->user->setInstagramID(c.name);
        const size_t opened = Application::shared().openedUrls().size();
        const size_t shown = toasts(*p->view()).size();
        p->viewInstagramProfile();
        exactOnly_ = false;
        auto urls = Application::shared().openedUrls();
        if (c.opened) {
            ASSERT_EQ(urls.size(), opened + 1);
            EXPECT_EQ(urls.back(), *c.opened);
        }
        if (c.toast) { EXPECT_EQ(toasts(*p->view()).back(), *c.toast); }
        if (!c.toast) { EXPECT_EQ(toasts(*p->view()).size(), shown); }
    }
}

TEST_F(OtherProfileTest, MessageSignsInWhenDisconnectedAndPushesTheChat) {
    auto p = pushProfile(otherRow());
    ASSERT_TRUE(p);
    waitDetail("b1");
    p->sendMessageTapped();
    settle();
    EXPECT_EQ(engine_->logins, 0);
    EXPECT_EQ(messaging_->checks, std::vector<std::string>{"901"});
    auto chat = std::dynamic_pointer_cast<RecordingChat>(root_->viewControllers().back());
    ASSERT_TRUE(chat);
    EXPECT_EQ(chat->peer, "901");
    root_->popViewControllerAnimated(false);
    settle();

    messaging_->connected = false;
    messaging_->refuse = true;
    p->sendMessageTapped();
    settle();
    EXPECT_EQ(engine_->logins, 1);
    EXPECT_EQ(messaging_->checks.size(), 2u);
    EXPECT_EQ(root_->viewControllers().back(), p);
    EXPECT_FALSE(ProgressHUD::HUDForView(*p->view()) && ProgressHUD::HUDForView(*p->view())->isShownToUser());
    bool signedIn = false;
    for (auto& e : AnalyticsKit::shared().records(AnalyticsKit::Kind::Event))
        signedIn = signedIn || (e.name == "MurmoLogin" && e.label == std::optional<std::string>("success"));
    EXPECT_TRUE(signedIn);
}

TEST_F(OtherProfileTest, ShareProfileLinkSharesTheRowFromTheLastScreen) {
    auto p = pushProfile(otherRow());
    ASSERT_TRUE(p);
    Profile::processActionSheet(Value{{"requestParams", Value{{"bid", "b1"}}}, {"sender", schemeSenderValue(root_)}});
    ASSERT_TRUE(waitFor([&] { return !shared_.empty(); }));
    EXPECT_EQ(shared_[0].from, p.get());
    EXPECT_EQ(shared_[0].bid, "b1");
    EXPECT_TRUE(shared_[0].isProfile);
    Profile::processActionSheet(Value{{"requestParams", Value::dictionary()}, {"sender", schemeSenderValue(root_)}});
    drain(0.3);
    EXPECT_EQ(shared_.size(), 1u);
}

// Through the router and the bundled routing table: "profile" pushes the profile on the sender's
// stack, "shareprofile" shares the row from the stack's last screen; unknown users are logged.
TEST_F(OtherProfileTest, RouterRoadsAndTheirLogLines) {
    signInSession("me", "900");
    RHUserBasic::currentUser()->setHandle("kim");
    RHURLSchemaUtil::sharedInstance().setup();
    NotificationCenter::defaultCenter().post(kSplashViewDisappearedNotification);
    otherRow();
    LogCapture logs;
    ASSERT_TRUE(RHURLSchemaUtil::postScheme(root_, "reelhop://profile?bid=b1"));
    RunLoop::main().runUntilIdle();
    settle();
    auto p = topProfile();
    ASSERT_TRUE(p);
    EXPECT_TRUE(p->needPopBack);
    ASSERT_TRUE(RHURLSchemaUtil::postScheme(root_, "reelhop://shareprofile?bid=b1"));
    ASSERT_TRUE(waitFor([&] { return !shared_.empty(); }));
    EXPECT_EQ(shared_[0].from, p.get());
    EXPECT_EQ(shared_[0].bid, "b1");

    ASSERT_TRUE(RHURLSchemaUtil::postScheme(root_, "reelhop://profile?bid=nobody"));
    ASSERT_TRUE(waitFor([&] { return logs.contains("Can't find user by bid:nobody, error:"); }));
    Profile::showMe(root_, nullptr, false, false);
    EXPECT_TRUE(logs.contains("user is required"));
    settle();
    EXPECT_EQ(topProfile(), p);
}

TEST_F(OtherProfileTest, DrawnProfiles) {
    seedOwned(7);
    auto p = pushProfile(otherRow());
    ASSERT_TRUE(p);
    waitDetail("b1");
    ASSERT_TRUE(waitFor([&] { return p->fetchedResultsController()->numberOfFetchedObjects() == 7; }));
    settle();
    expectScreenSnapshot("tests/accounts/snapshots/profile_other.png");
}

}  // namespace
}  // namespace rh::test
