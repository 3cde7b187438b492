/*
 * Checks which lifecycle callbacks controllers hear, and in what order, as they are pushed,
 * popped, presented, dismissed, switched or embedded. Recording controllers write lines such as
 * "B.willAppear" into the fixture's log; a test builds a state, acts, moves the run loop and
 * compares the log as a whole. Time is virtual, so the end of a push or a presentation is seen
 * after a turn is run or the clock is advanced by its 0.35 or 0.5 seconds. Other tests cover
 * segues, the tab bar, memory warnings, misuse rules, the status bar and the look of modal
 * transitions.
 */
#include <gtest/gtest.h>

#include "UITestSupport.h"
#include "platform/foundation/Application.h"

namespace rh::test {
namespace {

using Log = std::vector<std::string>;

// Adds nothing to UIKitTest. The lambdas in the case table use controller(), show(), log_ and
// runTurn() from outside the class, so those members have to stay public.
class ControllerTest : public UIKitTest {};

// --- Transitions: the callback and completion sequence, animated or not, on the virtual clock ---

struct TransitionCase {
    // Also turned into the test's name, so two rows must still differ once spaces and punctuation
    // have become underscores.
    std::string name;
    // Builds the shown state; returns the action to run (it records "completion" when done).
    std::function<std::function<void(bool animated)>(ControllerTest&)> setUp;
    double animatedDuration;  // 0: the transition ends at once, animated or not
    Log expected;             // from the action to the end
};

// The parameters are a row number in transitionCases() and whether to animate.
class TransitionTableTest : public ControllerTest, public ::testing::WithParamInterface<std::tuple<int, bool>> {};

// Builds the whole table afresh on each call. It is also called while the tests are being
// registered, when no fixture exists yet, so a row may hold strings and lambdas but must leave the
// making of controllers to setUp.
std::vector<TransitionCase> transitionCases() {
    return {
        {"push",
         [](ControllerTest& t) {
             auto a = t.controller("A");
             auto nav = NavigationController::withRootViewController(a);
             t.show(nav);
             // Made after the show, so its view is still unloaded when the action starts and
             // B.didLoad leads the log. A was loaded by the show and does not load again.
             auto b = t.controller("B");
             return [&t, nav, b](bool animated) {
                 AnimationTransaction::begin();
                 // Set inside the transaction and ahead of the push, so that it waits for the
                 // animations the push adds.
                 AnimationTransaction::setCompletionBlock([&t] { t.log_->push_back("completion"); });
                 nav->pushViewController(b, animated);
                 AnimationTransaction::commit();
             };
         },
         0.35,
         {"B.didLoad", "A.willDisappear", "B.willAppear", "A.didDisappear", "B.didAppear", "completion"}},
        {"pop",
         [](ControllerTest& t) {
             auto nav = NavigationController::withRootViewController(t.controller("A"));
             // B covers A before anything is shown, so the pop is what first loads A's view; hence
             // A.didLoad in the expected log.
             nav->pushViewController(t.controller("B"), false);
             t.show(nav);
             return [&t, nav](bool animated) {
                 AnimationTransaction::begin();
                 AnimationTransaction::setCompletionBlock([&t] { t.log_->push_back("completion"); });
                 auto popped = nav->popViewControllerAnimated(animated);
                 AnimationTransaction::commit();
                 // Logged once the commit has returned: its place between the will- and did-
                 // entries shows that the pop hands B back before the transition ends. The cast
                 // holds because B was made by controller().
                 t.log_->push_back("popped " + std::static_pointer_cast<RecordingController>(popped)->name());
             };
         },
         0.35,
         {"A.didLoad", "B.willDisappear", "A.willAppear", "popped B", "B.didDisappear", "A.didAppear", "completion"}},
        {"popToRoot",
         [](ControllerTest& t) {
             auto nav = NavigationController::withRootViewController(t.controller("A"));
             nav->pushViewController(t.controller("B"), false);
             nav->pushViewController(t.controller("C"), false);
             t.show(nav);
             return [&t, nav](bool animated) {
                 AnimationTransaction::begin();
                 AnimationTransaction::setCompletionBlock([&t] { t.log_->push_back("completion"); });
                 // Returns the controllers that left, B and C, hence "popped 2". B lay covered in
                 // the middle of the stack and writes nothing; C and A are the two that change
                 // places on screen.
                 auto popped = nav->popToRootViewControllerAnimated(animated);
                 AnimationTransaction::commit();
                 t.log_->push_back("popped " + std::to_string(popped.size()));
             };
         },
         0.35,
         {"A.didLoad", "C.willDisappear", "A.willAppear", "popped 2", "C.didDisappear", "A.didAppear", "completion"}},
        {"present",
         [](ControllerTest& t) {
             auto r = t.controller("R");
             t.show(r);
             auto p = t.controller("P");
             return [&t, r, p](bool animated) {
                 // A presentation takes its completion as an argument, so no transaction is needed
                 // around it.
                 r->presentViewController(p, animated, [&t] { t.log_->push_back("completion"); });
             };
         },
         0.5,
         {"P.didLoad", "R.willDisappear", "P.willAppear", "R.didDisappear", "P.didAppear", "completion"}},
        {"dismiss a chain of three",
         [](ControllerTest& t) {
             auto r = t.controller("R");
             t.show(r);
             auto p1 = t.controller("P1"), p2 = t.controller("P2"), p3 = t.controller("P3");
             r->presentViewController(p1, false);
             // Ends one presentation before the next begins, so the next presenter is on screen
             // when it is asked.
             t.runTurn();
             p1->presentViewController(p2, false);
             t.runTurn();
             p2->presentViewController(p3, false);
             t.runTurn();
             t.log_->clear();
             return [&t, r](bool animated) {
                 // Asked of R, the dismissal takes the whole chain down in one transition. P1 and
                 // P2 were covered already, so the log shows P3 leaving and R returning, and
                 // nothing from the two between.
                 r->dismissViewControllerAnimated(animated, [&t] { t.log_->push_back("completion"); });
             };
         },
         0.5,
         {"P3.willDisappear", "R.willAppear", "P3.didDisappear", "R.didAppear", "completion"}},
        {"tab switch",
         [](ControllerTest& t) {
             auto tab = std::make_shared<TabBarController>();
             // A is selected at the start. B's view waits until its tab is chosen, which puts
             // B.didLoad after A.willDisappear.
             tab->setViewControllers({t.controller("A"), t.controller("B")});
             t.show(tab);
             // Selecting by index takes no animation flag, so it is ignored; the duration of 0
             // makes the test expect the end after one turn in both variants.
             return [tab](bool) { tab->setSelectedIndex(1); };
         },
         0,
         {"A.willDisappear", "B.didLoad", "B.willAppear", "A.didDisappear", "B.didAppear"}},
        {"child added into a shown host",
         [](ControllerTest& t) {
             auto host = t.controller("H");
             t.show(host);
             auto child = t.controller("C");
             return [host, child](bool) {
                 // The child is attached before its view goes in, so the host already knows it
                 // when the view reaches the window. Asking for child->view() is also what loads
                 // it and gives C.didLoad.
                 host->addChildViewController(child);
                 host->view()->addSubview(child->view());
                 child->didMoveToParentViewController(host.get());
             };
         },
         0,
         {"C.didLoad", "C.willAppear", "C.didAppear"}},
        // A list reloading the header that holds a child's view takes it out and puts it back.
        {"child's view taken out and put back in one turn",
         [](ControllerTest& t) {
             auto host = t.controller("H");
             t.show(host);
             auto child = t.controller("C");
             host->addChildViewController(child);
             host->view()->addSubview(child->view());
             child->didMoveToParentViewController(host.get());
             // Lets C finish appearing, so the action starts from a settled child.
             t.runTurn();
             return [host, child](bool) {
                 // The expected log has no C.didDisappear: the view is back before the turn ends,
                 // so the disappearance is never completed, though its will- call has already gone
                 // out.
                 child->view()->removeFromSuperview();
                 host->view()->addSubview(child->view());
             };
         },
         0,
         {"C.willDisappear", "C.willAppear", "C.didAppear"}},
        {"child's view put in and taken out in one turn",
         [](ControllerTest& t) {
             auto host = t.controller("H");
             t.show(host);
             auto child = t.controller("C");
             host->addChildViewController(child);
             // Loads the view without putting it in the window, so the action's log holds
             // appearance calls alone.
             child->loadViewIfNeeded();
             child->didMoveToParentViewController(host.get());
             t.runTurn();
             return [host, child](bool) {
                 // The mirror of the row above: the view is gone again before the turn ends, so
                 // C.didAppear does not come while C.didDisappear does.
                 host->view()->addSubview(child->view());
                 child->view()->removeFromSuperview();
             };
         },
         0,
         {"C.willAppear", "C.willDisappear", "C.didDisappear"}},
        {"covered tab bar and its selection",
         [](ControllerTest& t) {
             auto tab = std::make_shared<TabBarController>();
             tab->setViewControllers({t.controller("A"), t.controller("B")});
             t.show(tab);
             auto p = t.controller("P");
             return [&t, tab, p](bool animated) {
                 // The tab bar controller is not a recording one, so the covering is seen through
                 // its selected child A. B was never on screen and stays silent.
                 tab->presentViewController(p, animated, [&t] { t.log_->push_back("completion"); });
             };
         },
         0.5,
         {"P.didLoad", "A.willDisappear", "P.willAppear", "A.didDisappear", "P.didAppear", "completion"}},
    };
}

TEST_P(TransitionTableTest, CallbacksAndCompletionInPlatformOrder) {
    auto [index, animated] = GetParam();
    TransitionCase c = transitionCases()[size_t(index)];
    SCOPED_TRACE(c.name + (animated ? " (animated)" : " (not animated)"));
    auto action = c.setUp(*this);
    // Drops what the setup logged; the comparison starts at the action.
    log_->clear();
    action(animated);
    // The will- calls come at once; the did- calls and the completion wait.
    Log atOnce = *log_;
    bool instant = c.animatedDuration == 0;
    // A row without a duration is over after one turn, whichever way the flag is set.
    if (instant) {
        runTurn();
        EXPECT_EQ(*log_, c.expected);
        return;
    }
    for (const auto& entry : atOnce) {
        // Lets through the will- entries, didLoad and lines such as "popped B". A completion
        // passes here too, but the final comparison wants it last, so one that ran at once would
        // fail there.
        bool early = entry.find(".did") == std::string::npos || entry.find("didLoad") != std::string::npos;
        EXPECT_TRUE(early) << entry;
    }
    if (animated) {
        // For 0.35 seconds this stops at 0.34, where the log must not have grown; the next step
        // lands on the end itself.
        advance(c.animatedDuration - 0.01);
        EXPECT_EQ(*log_, atOnce) << "nothing ends before the animation's time";
        advance(0.01);
    } else {
        // Even without animation the did- calls wait for the next turn instead of coming inside
        // the call.
        runTurn();
    }
    EXPECT_EQ(*log_, c.expected);
}

// Ten rows, with and without animation, give twenty tests. A new row needs no change here, since
// the range follows the size of the table.
INSTANTIATE_TEST_SUITE_P(Transitions, TransitionTableTest,
                         ::testing::Combine(::testing::Range(0, int(transitionCases().size())), ::testing::Bool()),
                         [](const auto& info) {
                             std::string n = transitionCases()[size_t(std::get<0>(info.param))].name;
                             // Test names may hold letters, digits and underscores, so "child's
                             // view" becomes "child_s_view". The cast to unsigned char is needed
                             // because isalnum is undefined for negative values.
                             for (auto& ch : n)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return n + (std::get<1>(info.param) ? "_animated" : "_immediate");
                         });

TEST_F(ControllerTest, DismissingAPresentedControllerUncoversThePresenterAndFreesTheChain) {
    auto r = controller("R");
    show(r);
    auto p = controller("P");
    r->presentViewController(p, false);
    runTurn();
    EXPECT_EQ(r->presentedViewController(), p.get());
    EXPECT_EQ(p->presentingViewController(), r.get());
    EXPECT_EQ(r->view()->window(), nullptr) << "a full-screen presentation takes the covered view out";
    EXPECT_EQ(window_->topPresentedController(), p.get());
    log_->clear();
    p->dismissViewControllerAnimated(false);  // asks its presenter
    runTurn();
    EXPECT_EQ(takeLog(), (Log{"P.willDisappear", "R.willAppear", "P.didDisappear", "R.didAppear"}));
    // The link must be cleared from both ends. The test still holds both controllers, so both can
    // be asked.
    EXPECT_EQ(r->presentedViewController(), nullptr);
    EXPECT_EQ(p->presentingViewController(), nullptr);
    EXPECT_EQ(r->view()->window(), window_.get());
    EXPECT_EQ(p->view()->window(), nullptr);
}

TEST_F(ControllerTest, EmbedSegueFillsTheChildBeforeTheParentsViewDidLoad) {
    Storyboard::registerScene("Test", "child", [this] { return controller("E"); });
    Storyboard::registerScene("Test", "parent", [this] {
        auto parent = controller("P");
        // The builder runs when the view is first asked for, not at instantiation, which is why
        // the first log below holds P.awakeFromNib alone.
        parent->setViewBuilder([](ViewController&) {
            auto root = std::make_shared<View>(Rect(0, 0, 320, 480));
            auto slot = std::make_shared<View>(Rect(0, 100, 320, 200));
            slot->setAccessibilityIdentifier("slot");
            root->addSubview(slot);
            return root;
        });
        SegueDefinition embed;
        embed.identifier = "content";
        embed.kind = SegueKind::Embed;
        embed.scene = "child";
        // Needs the parent's view to be built already; the slot is the root's one subview, so
        // front() finds it.
        embed.container = [](ViewController& source) {
            return source.view()->subviews().front();
        };
        parent->addSegue(embed);
        return parent;
    });
    auto again = Storyboard::instantiateViewControllerWithIdentifier("Test", "parent");
    EXPECT_EQ(takeLog(), Log{"P.awakeFromNib"});
    window_->setRootViewController(again);
    window_->makeKeyAndVisible();
    runTurn();
    // E is created, passed to prepareForSegue and loaded before P.didLoad, so a parent can use its
    // embedded child there. The appearance calls then reach the parent first and the child after
    // it.
    EXPECT_EQ(takeLog(), (Log{"E.awakeFromNib", "P.prepareForSegue(content)", "E.didLoad", "P.didLoad",
                              "P.willAppear", "E.willAppear", "P.didAppear", "E.didAppear"}));
    ASSERT_EQ(again->childViewControllers().size(), 1u);
    auto& child = again->childViewControllers().front();
    EXPECT_EQ(child->view()->superview()->accessibilityIdentifier(), "slot");
    // The child fills the slot in the slot's own coordinates: 320 by 200, without the slot's
    // offset of 100.
    EXPECT_EQ(child->view()->frame(), Rect(0, 0, 320, 200));
    // The scene factories capture this fixture, so they have to be unregistered before it is
    // destroyed.
    Storyboard::unregisterStoryboard("Test");
}

TEST_F(ControllerTest, ShowSegueAsksPrepareThenPushesInsideANavigationController) {
    Storyboard::registerScene("Test", "detail", [this] { return controller("D"); });
    auto a = controller("A");
    a->addSegue({"toDetail", SegueKind::Show, "Test", "detail", nullptr, nullptr});
    auto nav = NavigationController::withRootViewController(a);
    show(nav);
    // A sits in a navigation controller, so the Show segue becomes a push and needs the push's
    // 0.35 seconds to end.
    a->performSegueWithIdentifier("toDetail");
    advance(0.35);
    // prepareForSegue comes before D.didLoad, so what A hands over there is in place when D's view
    // loads.
    EXPECT_EQ(takeLog(), (Log{"D.awakeFromNib", "A.prepareForSegue(toDetail)", "D.didLoad", "A.willDisappear",
                              "D.willAppear", "A.didDisappear", "D.didAppear"}));
    EXPECT_EQ(nav->viewControllers().size(), 2u);
    Storyboard::unregisterStoryboard("Test");
}

TEST_F(ControllerTest, LifecycleObserversHearLoadAppearAndDisappearWithTheClassName) {
    std::vector<std::string> seen;
    // The observer writes into a local vector by reference, so it has to be removed, by this id,
    // before the vector goes out of scope.
    int id = ViewController::addLifecycleObserver([&](ViewController& vc, LifecycleEvent e) {
        if (e == LifecycleEvent::DidLoad) seen.push_back("load " + vc.className());
        if (e == LifecycleEvent::DidAppear) seen.push_back("appear " + vc.className());
        if (e == LifecycleEvent::DidDisappear) seen.push_back("disappear " + vc.className());
    });
    auto r = controller("R");
    show(r);
    // A plain controller, not a recording one, so the entries can be told apart by class name.
    auto p = std::make_shared<ViewController>();
    r->presentViewController(p, false);
    runTurn();
    // The covered controller is reported gone before the new one is reported shown.
    EXPECT_EQ(seen, (Log{"load RecordingController", "appear RecordingController", "load ViewController",
                         "disappear RecordingController", "appear ViewController"}));
    ViewController::removeLifecycleObserver(id);
}

TEST_F(ControllerTest, InteractiveBackSwipeGivenUpReportsCancelledAndRestoresTheTop) {
    auto nav = NavigationController::withRootViewController(controller("A"));
    // A lies under B before the first show and is not loaded, so A.didLoad turns up in the first
    // swipe and not in the second.
    nav->pushViewController(controller("B"), false);
    show(nav);
    std::vector<std::string> interaction;
    auto* top = nav->topViewController();
    nav->interactivePopGestureRecognizer()->addTarget([&](GestureRecognizer& g) {
        // The block can be registered once a coordinator exists, so this relies on the pop having
        // started by the time the target hears Began. Without a coordinator nothing is registered
        // and the log of interactions stays empty.
        if (g.state() == GestureRecognizerState::Began && nav->transitionCoordinator())
            nav->transitionCoordinator()->notifyWhenInteractionChangesUsingBlock([&](const TransitionContext& c) {
                interaction.push_back(c.cancelled ? "interaction cancelled" : "interaction finished");
            });
    });
    ASSERT_TRUE(driver_.backSwipe(false).ok());
    advance(0.2);
    EXPECT_EQ(interaction, Log{"interaction cancelled"});
    // The swipe starts a pop and takes it back: B.willDisappear and A.willAppear are answered by
    // the opposite will- calls, and the did- calls then match how it ended, with B shown.
    EXPECT_EQ(takeLog(), (Log{"B.willDisappear", "A.didLoad", "A.willAppear", "B.willAppear", "A.willDisappear",
                              "B.didAppear", "A.didDisappear"}));
    EXPECT_EQ(nav->topViewController(), top);
    EXPECT_EQ(nav->viewControllers().size(), 2u);

    interaction.clear();
    ASSERT_TRUE(driver_.backSwipe(true).ok());
    advance(0.2);
    EXPECT_EQ(interaction, Log{"interaction finished"});
    // Carried through, the swipe reports like an ordinary pop, and the stack falls from 2 to 1.
    EXPECT_EQ(takeLog(), (Log{"B.willDisappear", "A.willAppear", "B.didDisappear", "A.didAppear"}));
    EXPECT_EQ(nav->viewControllers().size(), 1u);
}

TEST_F(ControllerTest, PopIsOverridableSoAFlowCanDismissAtItsRoot) {
    // Turns a pop at the root into a dismissal of the whole flow; with more than one controller in
    // the stack it pops as usual.
    class FlowNav : public NavigationController {
    public:
        std::shared_ptr<ViewController> popViewControllerAnimated(bool animated) override {
            if (viewControllers().size() == 1) {
                dismissViewControllerAnimated(animated);
                // Nothing left the stack, so there is no controller to hand back.
                return nullptr;
            }
            return NavigationController::popViewControllerAnimated(animated);
        }
    };
    auto r = controller("R");
    show(r);
    auto flow = NavigationController::withRoot<FlowNav>(controller("F"));
    r->presentViewController(flow, false);
    runTurn();
    // The stack holds F alone, so the call takes the dismissing branch. The flow presents nothing
    // itself, so the request ends at its presenter R, which must have let go of it after the turn.
    EXPECT_EQ(flow->popViewControllerAnimated(false), nullptr);
    runTurn();
    EXPECT_EQ(r->presentedViewController(), nullptr);
}

TEST_F(ControllerTest, TabBarShouldSelectIsAskedForBarTapsOnlyAndTheBarMayBeEmptied) {
    // Counts the questions and refuses each time, so an unchanged index after a tap shows that the
    // answer was heeded.
    struct Refuse : TabBarControllerDelegate {
        int asked = 0;
        std::optional<bool> tabBarControllerShouldSelectViewController(TabBarController&, ViewController&) override {
            ++asked;
            return false;
        }
    };
    auto refuse = std::make_shared<Refuse>();
    auto tab = std::make_shared<TabBarController>();
    tab->setDelegate(refuse);
    tab->setViewControllers({controller("A"), controller("B")});
    show(tab);
    // Items are numbered from 0, so this is the one for B; A is selected at the start.
    auto item = driver_.findById("tab.1");
    ASSERT_NE(item, nullptr);
    ASSERT_TRUE(driver_.tap(*item).ok());
    EXPECT_EQ(refuse->asked, 1);
    EXPECT_EQ(tab->selectedIndex(), 0);
    tab->setSelectedIndex(1);  // code selects without asking
    EXPECT_EQ(refuse->asked, 1);
    EXPECT_EQ(tab->selectedIndex(), 1);
    log_->clear();
    // Emptying the bar removes the selected B, and -1 and null then stand for no selection. The
    // log is read without running a turn, so both of B's calls have to come within this call.
    tab->setViewControllers({});
    EXPECT_EQ(tab->selectedIndex(), -1);
    EXPECT_EQ(tab->selectedViewController(), nullptr);
    EXPECT_EQ(takeLog(), (Log{"B.willDisappear", "B.didDisappear"}));
    EXPECT_TRUE(tab->tabBar().itemViews().empty());
}

// A screen pushed with hidesBottomBarWhenPushed takes the tab bar away while it is in the selected
// tab's stack (under it too); popping back, or choosing a tab without one, brings the bar back;
// a screen's own hiding of the bar stands alongside.
TEST_F(ControllerTest, ScreensThatHideTheBottomBarWhenPushedHideTheTabBarWhileInTheStack) {
    auto nav = NavigationController::withRootViewController(controller("A"));
    auto tab = std::make_shared<TabBarController>();
    tab->setViewControllers({nav, controller("B")});
    show(tab);
    EXPECT_FALSE(tab->tabBar().isHidden());
    auto viewer = controller("V");
    viewer->hidesBottomBarWhenPushed = true;
    nav->pushViewController(viewer, false);
    runTurn();
    EXPECT_TRUE(tab->tabBar().isHidden());
    nav->pushViewController(controller("C"), false);  // above the viewer: still hidden
    runTurn();
    EXPECT_TRUE(tab->tabBar().isHidden());
    // B's tab has no such screen in its stack, so the bar is back at once; the viewer counts again
    // as soon as the first tab is chosen.
    tab->setSelectedIndex(1);
    EXPECT_FALSE(tab->tabBar().isHidden());
    tab->setSelectedIndex(0);
    EXPECT_TRUE(tab->tabBar().isHidden());
    // Takes both C and the viewer off the stack, so no screen that asks for a hidden bar is left.
    nav->popToRootViewControllerAnimated(false);
    runTurn();
    EXPECT_FALSE(tab->tabBar().isHidden());
    // From here the bar is hidden by a direct call. Pushing D, which does not ask for hiding, must
    // not undo that; the opposite call does.
    tab->setTabBarHidden(true, false);
    EXPECT_TRUE(tab->tabBar().isHidden());
    nav->pushViewController(controller("D"), false);
    runTurn();
    EXPECT_TRUE(tab->tabBar().isHidden()) << "the screen's own hiding stands";
    tab->setTabBarHidden(false, false);
    EXPECT_FALSE(tab->tabBar().isHidden());
}

TEST_F(ControllerTest, NearestContainersAndTopMostController) {
    auto a = controller("A");
    auto nav = NavigationController::withRootViewController(a);
    auto tab = std::make_shared<TabBarController>();
    tab->setViewControllers({nav, controller("B")});
    show(tab);
    EXPECT_EQ(a->navigationController(), nav.get());
    EXPECT_EQ(a->tabBarController(), tab.get());
    // The search goes down from the tab bar controller through the selected navigation controller
    // to the top of its stack.
    EXPECT_EQ(window_->topMostController(), a.get());
    auto p = controller("P");
    a->presentViewController(p, false);  // presented from the outermost context: the tab bar
    runTurn();
    // The tab bar controller holds the presentation, and A reports the same controller although
    // the call was passed up to an ancestor.
    EXPECT_EQ(tab->presentedViewController(), p.get());
    EXPECT_EQ(a->presentedViewController(), p.get());
    EXPECT_EQ(window_->topMostController(), p.get());
}

TEST_F(ControllerTest, MemoryWarningsReachLoadedControllersOfTheWindow) {
    struct Warned : ViewController {
        int warnings = 0;
        void didReceiveMemoryWarning() override { ++warnings; }
    };
    auto root = std::make_shared<Warned>();
    auto child = std::make_shared<Warned>();
    // Nothing below asks for this one's view, while child is loaded by child->view() and presented
    // by being presented.
    auto unloaded = std::make_shared<Warned>();
    auto presented = std::make_shared<Warned>();
    root->addChildViewController(child);
    root->addChildViewController(unloaded);
    show(root);
    root->view()->addSubview(child->view());
    root->presentViewController(presented, false);
    runTurn();
    Application::shared().postDidReceiveMemoryWarning();
    // Exactly one each: the walk through children and presented controllers must not reach a
    // controller twice.
    EXPECT_EQ(root->warnings, 1);
    EXPECT_EQ(child->warnings, 1);
    EXPECT_EQ(unloaded->warnings, 0) << "a controller whose view never loaded has nothing to free";
    EXPECT_EQ(presented->warnings, 1);
}

// --- Misuse, strict and lenient ---

TEST_F(ControllerTest, MisuseRulesRaiseWhenStrictAndAreIgnoredWhenLenient) {
    auto a = controller("A");
    auto nav = NavigationController::withRootViewController(a);
    show(nav);

    auto b = controller("B");
    nav->pushViewController(b, false);
    runTurn();
    // B is on the stack already. Neither this push nor that of a second navigation controller may
    // change the stack, which still counts A and B below.
    expectMisuse(UIRule::PushedTwice, [&] { nav->pushViewController(b, false); });
    expectMisuse(UIRule::PushedNavigation,
                 [&] { nav->pushViewController(NavigationController::withRootViewController(controller("X")), false); });
    EXPECT_EQ(nav->viewControllers().size(), 2u);

    nav->pushViewController(controller("C"), true);  // runs for 0.35 s
    // C's push is still running, so D is refused; once the 0.35 seconds are over the stack holds
    // A, B and C.
    expectMisuse(UIRule::TransitionRunning, [&] { nav->pushViewController(controller("D"), true); });
    advance(0.35);
    EXPECT_EQ(nav->viewControllers().size(), 3u);

    // Shared by the two refused presentations below; a completion run by either would set it.
    bool completed = false;
    auto offWindow = controller("Off");
    expectMisuse(UIRule::PresentOutsideWindow,
                 [&] { offWindow->presentViewController(controller("P"), false, [&] { completed = true; }); });
    // P1 is presented properly here, so that P2 finds its presenter busy.
    nav->presentViewController(controller("P1"), false);
    expectMisuse(UIRule::AlreadyPresenting,
                 [&] { nav->presentViewController(controller("P2"), false, [&] { completed = true; }); });
    runTurn();
    EXPECT_FALSE(completed) << "a refused presentation never runs its completion";

    // A name that leads nowhere has a rule of its own for scenes, for segues and for nibs.
    expectMisuse(UIRule::UnknownScene, [&] { Storyboard::instantiateViewControllerWithIdentifier("Nope", "x"); });
    expectMisuse(UIRule::UnknownSegue, [&] { a->performSegueWithIdentifier("nowhere"); });
    expectMisuse(UIRule::UnknownNib, [&] { Storyboard::loadNib("NoSuchCell"); });
}

// --- Status bar ---

TEST_F(ControllerTest, StatusBarFollowsTheTopFullScreenControllerAndTheLastWriterWins) {
    auto a = controller("A");
    a->style = StatusBarStyle::LightContent;
    auto b = controller("B");
    b->style = StatusBarStyle::Default;
    auto tab = std::make_shared<TabBarController>();
    tab->setViewControllers({a, b});
    show(tab);
    EXPECT_EQ(StatusBar::shared().style(), StatusBarStyle::LightContent) << "a tab bar forwards to its selection";
    tab->setSelectedIndex(1);
    EXPECT_EQ(StatusBar::shared().style(), StatusBarStyle::Default);

    // A navigation controller answers itself unless it names a child.
    auto inner = controller("N");
    inner->style = StatusBarStyle::LightContent;
    auto nav = NavigationController::withRootViewController(inner);
    tab->presentViewController(nav, false);
    runTurn();
    // The navigation controller names no child, so N's LightContent is not taken up and the bar
    // shows the container's own Default.
    EXPECT_EQ(StatusBar::controllerForStatusBarStyle(), nav.get());
    EXPECT_EQ(StatusBar::shared().style(), StatusBarStyle::Default);

    // The app-wide setter writes it too; the next controller update writes over it.
    StatusBar::shared().setStatusBarStyle(StatusBarStyle::LightContent);
    EXPECT_EQ(StatusBar::shared().style(), StatusBarStyle::LightContent);
    // Nothing about the controllers has changed; the update writes their answer again, over the
    // app-wide setting.
    nav->setNeedsStatusBarAppearanceUpdate();
    EXPECT_EQ(StatusBar::shared().style(), StatusBarStyle::Default);

    class ForwardingNav : public NavigationController {
    public:
        // Forwards the question of hiding to the top screen, so the wish of H reaches the bar
        // through its container.
        ViewController* childViewControllerForStatusBarHidden() const override { return topViewController(); }
    };
    // The first presentation has to end before the tab bar controller can present another.
    nav->dismissViewControllerAnimated(false);
    runTurn();
    auto hidden = controller("H");
    hidden->statusBarHidden = true;
    auto fwd = NavigationController::withRoot<ForwardingNav>(hidden);
    tab->presentViewController(fwd, false);
    runTurn();
    EXPECT_TRUE(StatusBar::shared().isHidden());
    StatusBar::shared().statusBarView()->setAlpha(0.5);
    EXPECT_EQ(StatusBar::shared().statusBarView()->alpha(), 0.5);
}

TEST_F(ControllerTest, DumpListsControllersWithTheirStates) {
    auto nav = NavigationController::withRootViewController(controller("A"));
    nav->viewControllers().front()->setTitle("Feed");
    auto tab = std::make_shared<TabBarController>();
    tab->setViewControllers({nav, controller("B")});
    show(tab);
    tab->presentViewController(controller("P"), false);
    runTurn();
    // Two spaces of indentation mark one level. P covers the tab bar controller, so its whole
    // subtree reads disappeared, and B, never selected, has no view yet. A title is printed in
    // quotes where one was set.
    EXPECT_EQ(driver_.dumpControllers(),
              "TabBarController disappeared selected=0\n"
              "  NavigationController disappeared stack=1\n"
              "    RecordingController \"Feed\" disappeared\n"
              "  RecordingController disappeared (view not loaded)\n"
              "  presented: RecordingController appeared\n");
}

}  // namespace
}  // namespace rh::test

namespace rh::test {
namespace {

// The look of a modal transition by style: the presented view's layer moves, fades or turns over
// the transition's half second and ends at its model values; a leaving view keeps its end state
// until it leaves, and a view presented again starts afresh.
TEST_F(ControllerTest, ModalTransitionStylesAnimateTheLookOnly) {
    auto root = controller("root");
    show(root);
    // Turns the vertical offset into a fraction of the screen, so the three styles can share the
    // same thresholds.
    const double height = root->view()->bounds().height();
    struct Case {
        ModalTransitionStyle style;
        std::function<double(const Layer::Presentation&)> measure;  // 0 on screen, 1 off
    };
    // At rest the layer's centre is at height / 2, which reads 0; a full height lower reads 1.
    // Opacity and horizontal scale run the other way, so they are taken from 1: a value of 1 reads
    // 0, and 0 reads 1.
    const Case cases[] = {
        {ModalTransitionStyle::CoverVertical, [height](const Layer::Presentation& p) { return (p.position.y - height / 2) / height; }},
        {ModalTransitionStyle::CrossDissolve, [](const Layer::Presentation& p) { return 1 - p.opacity; }},
        {ModalTransitionStyle::FlipHorizontal, [](const Layer::Presentation& p) { return 1 - p.transform.a; }},
    };
    for (const auto& c : cases) {
        auto presented = controller("presented");
        presented->setModalTransitionStyle(c.style);
        EXPECT_EQ(presented->modalTransitionStyle(), c.style);
        // The second round presents the same controller again, so an end state left over from the
        // first dismissal would show in its start value.
        for (int round = 0; round < 2; ++round) {
            root->presentViewController(presented, true);
            // Runs what is due without moving the clock, so the first reading is taken at the
            // start of the animation.
            RunLoop::main().runUntilIdle();
            Layer& layer = presented->view()->layer();
            const double start = c.measure(layer.presentation());
            RunLoop::main().advance(0.25);
            const double middle = c.measure(layer.presentation());
            EXPECT_GT(start, 0.9) << int(c.style) << " " << round;
            EXPECT_GT(middle, 0.01) << int(c.style);
            EXPECT_LT(middle, start) << int(c.style);
            // 0.25 + 0.3 = 0.55 seconds, past the half second, so the layer must show its model
            // values to within rounding.
            RunLoop::main().advance(0.3);
            EXPECT_NEAR(c.measure(layer.presentation()), 0, 1e-9) << int(c.style);
            EXPECT_EQ(layer.opacity(), 1);  // the model never moved
            EXPECT_EQ(presented->appearanceState(), AppearanceState::Appeared);

            root->dismissViewControllerAnimated(true);
            RunLoop::main().advance(0.25);
            EXPECT_GT(c.measure(layer.presentation()), 0.01) << int(c.style);
            // 0.25 + 0.24 = 0.49 seconds, just short of the end: the view has not left yet and
            // must be almost fully off.
            RunLoop::main().advance(0.24);
            EXPECT_GT(c.measure(layer.presentation()), 0.9) << int(c.style);  // still off at the end
            // At 0.59 seconds the dismissal is over: the view has left the window and no animation
            // stays on its layer to disturb the next round.
            RunLoop::main().advance(0.1);
            EXPECT_FALSE(presented->view()->window());
            EXPECT_TRUE(layer.animationKeys().empty());
        }
    }
    // Not animated: no animation at all.
    auto plain = controller("plain");
    // A style is chosen, yet a presentation without animation must add no keys to the layer.
    plain->setModalTransitionStyle(ModalTransitionStyle::CrossDissolve);
    root->presentViewController(plain, false);
    RunLoop::main().runUntilIdle();
    EXPECT_TRUE(plain->view()->layer().animationKeys().empty());
}

}  // namespace
}  // namespace rh::test
