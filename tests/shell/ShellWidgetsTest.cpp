// The shell's navigation controller (the klippet of a creation flow, back on the first screen),
// the two-page container, the gradient views, the touch-passing views and the store review page.
#include <gtest/gtest.h>

#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/AppConfiguration.h"
#include "platform/foundation/Application.h"
#include "platform/foundation/Device.h"
#include "platform/ui/Control.h"
#include "platform/ui/UITestDriver.h"
#include "platform/ui/Window.h"
#include "shell/RHCompoundViewController.h"
#include "shell/RHNavigationController.h"
#include "shell/RHRateThisAppUIHelper.h"
#include "shell/ShellWidgets.h"
#include "store/Klippet.h"
#include "store/RHCoreDataManager.h"
#include "support/TestHome.h"
#include "widgets/AppLook.h"

namespace rh {
namespace {

// Runs the shell's screens, container and small views inside a real window and checks what they
// answer. The fixture clears shared state, shows a plain root controller and drains the main run
// loop; a test then presents, scrolls, lays out or taps, and drains the loop again where the
// result arrives through queued work. StyledScreen gives fixed status bar answers, so a test can
// tell which screen a flow or container asked. The status bar, configuration, application and
// device are shared by the whole process, which is why tests set the values they depend on before
// reading results.
class StyledScreen : public ViewController {
public:
    explicit StyledScreen(StatusBarStyle style, bool hidden) : style_(style), hidden_(hidden) {}
    StatusBarStyle preferredStatusBarStyle() const override { return style_; }
    bool prefersStatusBarHidden() const override { return hidden_; }

private:
    StatusBarStyle style_;
    bool hidden_;
};

// Supplies a visible root screen that tests present flows from or add views to. The window and the
// klippet helper are shared by tests that otherwise have little in common, so a test uses just the
// parts it needs.
class ShellWidgetsTest : public test::TestHomeTest {
protected:
    // Clears the stores before the window is shown, so a test starts from empty data even when an
    // earlier fixture left something behind. The root must be set before the window becomes key,
    // because the tests treat it as the visible bottom screen.
    void SetUp() override {
        RHCoreDataManager::resetForTesting();
        RHCompoundViewController::resetForTesting();
        AppConfiguration::resetForTesting();
        root_ = std::make_shared<ViewController>();
        window_->setRootViewController(root_);
        window_->makeKeyAndVisible();
        // Runs what showing the window queued on the main loop, so a test's first presentation
        // starts from a settled hierarchy.
        RunLoop::main().runUntilIdle();
    }
    // Repeats the resets of SetUp so that klippets, the current container and the store settings
    // do not reach a test that uses another fixture.
    void TearDown() override {
        RHCoreDataManager::resetForTesting();
        RHCompoundViewController::resetForTesting();
        AppConfiguration::resetForTesting();
    }
    // Inserts the entity into the remote context and then numbers it. The number is what the
    // observer test prints, so different ids make the recorded changes readable.
    static std::shared_ptr<Klippet> newKlippet(int64_t id) {
        auto klippet = Klippet::insertInManagedObjectContext(*AppContext::remoteContext());
        EXPECT_TRUE(klippet.ok());
        (*klippet)->setKlippetID(id);
        return *klippet;
    }

    // The container's root view and its pages use this same 320 by 568 size, and the touch test's
    // views fit inside it, so points given to the window can be read as points in those views.
    std::shared_ptr<Window> window_ = std::make_shared<Window>(Rect(0, 0, 320, 568));
    std::shared_ptr<ViewController> root_;
};

// Pops twice with different meaning. With two screens the pop answers the second screen and leaves
// one; with one screen left, nothing can be popped, so the flow dismisses itself from root_ and
// answers the first screen.
TEST_F(ShellWidgetsTest, BackOnTheFirstScreenOfAFlowClosesTheFlow) {
    auto first = std::make_shared<ViewController>();
    auto flow = RHNavigationController::withRoot(first);
    root_->presentViewController(flow, false);
    RunLoop::main().runUntilIdle();
    ASSERT_EQ(root_->presentedViewController(), flow.get());

    auto second = std::make_shared<ViewController>();
    flow->pushViewController(second, false);
    RunLoop::main().runUntilIdle();
    // Deeper in the flow a back is the ordinary pop.
    EXPECT_EQ(flow->popViewControllerAnimated(false), second);
    // The stack and the presentation are read after the loop has drained, so a dismissal wrongly
    // started by the ordinary pop would show here as well.
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(flow->viewControllers().size(), 1u);
    EXPECT_EQ(root_->presentedViewController(), flow.get());

    // On the first screen it closes the whole flow and answers that screen.
    EXPECT_EQ(flow->popViewControllerAnimated(false), first);
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(root_->presentedViewController(), nullptr);
    // Being visible again matters as much as the cleared presentation: the screen under the flow
    // has to get its appearance back.
    EXPECT_TRUE(root_->isVisible());
}

// Uses two flows at once, so a klippet kept in one shared place instead of per flow would show up
// as the wrong entity in the other flow.
TEST_F(ShellWidgetsTest, EachFlowCarriesItsOwnKlippetAndObserversHearEveryChange) {
    auto one = RHNavigationController::withRoot(std::make_shared<ViewController>());
    auto two = RHNavigationController::withRoot(std::make_shared<ViewController>());
    auto a = newKlippet(1);
    auto b = newKlippet(2);

    std::vector<std::string> heard;
    // The observer writes down the kind of change, the id it was handed and whether reading the
    // flow at that moment gives the same entity. This checks that the old klippet is still
    // readable during WillChange and the new one during DidChange. It captures locals by
    // reference, so they must outlive the registration.
    int id = one->addKlippetObserver([&](RHNavigationController::KlippetChange change, const std::shared_ptr<Klippet>& k) {
        heard.push_back(std::string(change == RHNavigationController::KlippetChange::WillChange ? "will:" : "did:") +
                        (k ? std::to_string(k->klippetID().value_or(0)) : "nil") +
                        (one->klippet() == k ? "" : " (read differs)"));
    });
    one->setKlippet(a);
    two->setKlippet(b);
    EXPECT_EQ(one->klippet(), a);  // the very entity: entities do not copy
    EXPECT_EQ(two->klippet(), b);
    // A screen finds its flow through flowOf, which has to answer the flow holding it and not the
    // other one.
    EXPECT_EQ(RHNavigationController::flowOf(*one->topViewController()), one.get());

    one->setKlippet(nullptr);
    EXPECT_EQ(one->klippet(), nullptr);
    EXPECT_EQ(two->klippet(), b);
    // Setting a over nothing gives "will:nil" and "did:1"; clearing it gives "will:1" and
    // "did:nil". The change made on the second flow adds no entry, and no entry carries the "(read
    // differs)" mark.
    EXPECT_EQ(heard, (std::vector<std::string>{"will:nil", "did:1", "will:1", "did:nil"}));

    // After removal another change must leave the list at its four entries.
    one->removeKlippetObserver(id);
    one->setKlippet(a);
    EXPECT_EQ(heard.size(), 4u);
}

// The two screens differ in both style and hidden flag, so each answer after the push can come
// from the pushed screen alone and not from a value kept from the first.
TEST_F(ShellWidgetsTest, TheTopScreenAnswersTheStatusBar) {
    auto light = std::make_shared<StyledScreen>(StatusBarStyle::LightContent, true);
    auto flow = RHNavigationController::withRoot(std::make_shared<StyledScreen>(StatusBarStyle::Default, false));
    root_->presentViewController(flow, false);
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(flow->preferredStatusBarStyle(), StatusBarStyle::Default);
    EXPECT_FALSE(flow->prefersStatusBarHidden());
    flow->pushViewController(light, false);
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(flow->preferredStatusBarStyle(), StatusBarStyle::LightContent);
    EXPECT_TRUE(flow->prefersStatusBarHidden());
    // Asking the controller is not enough: the shared status bar must have taken over the new
    // style by the time the loop is idle.
    EXPECT_EQ(StatusBar::shared().style(), StatusBarStyle::LightContent);
}

// A container as its scene builds it: the pager as the root view's subview and both pages embedded.
std::shared_ptr<RHCompoundViewController> makeContainer(double width,
                                                        std::shared_ptr<ViewController> m,
                                                        std::shared_ptr<ViewController> d) {
    auto container = std::make_shared<RHCompoundViewController>();
    // The builder runs when the view is loaded, after this function has returned, so it captures
    // the width by value. It receives the base type and casts back to reach setScrollView.
    container->setViewBuilder([width](ViewController& c) {
        auto root = std::make_shared<View>(Rect(0, 0, 320, 568));
        auto pager = std::make_shared<ScrollView>(Rect(0, 0, width, 568));
        // Twice the width makes two pages side by side. With a width of 0 there is no page to
        // divide by, which the test before layout relies on.
        pager->setContentSize({width * 2, 568});
        pager->setPagingEnabled(true);
        root->addSubview(pager);
        // The pager has to be stored before an embed segue asks for its holder, because the holder
        // is added to scrollView().
        static_cast<RHCompoundViewController&>(c).setScrollView(pager);
        return root;
    });
    // Builds an embed segue that hands out the very controller the test passed in, so the test can
    // compare pointers and look at that page's view. The holder sits at x inside the pager and
    // stays 320 wide whatever the page width is.
    auto segue = [](std::string id, std::shared_ptr<ViewController> page, double x) {
        SegueDefinition s;
        s.identifier = std::move(id);
        s.kind = SegueKind::Embed;
        s.factory = [page] { return page; };
        s.container = [x](ViewController& source) {
            auto holder = std::make_shared<View>(Rect(x, 0, 320, 568));
            static_cast<RHCompoundViewController&>(source).scrollView()->addSubview(holder);
            return holder;
        };
        return s;
    };
    container->addSegue(segue("m", std::move(m), 0));
    container->addSegue(segue("d", std::move(d), width));
    return container;
}

// Follows the container from loading through a scroll to rest. After loading the second page is
// hidden; while moving both show; once the scroll ends the page left behind is hidden.
TEST_F(ShellWidgetsTest, TheContainerFadesTheStatusBarBetweenItsPages) {
    auto m = std::make_shared<StyledScreen>(StatusBarStyle::Default, false);
    auto d = std::make_shared<StyledScreen>(StatusBarStyle::LightContent, false);
    auto container = makeContainer(320, m, d);
    container->loadViewIfNeeded();
    EXPECT_EQ(RHCompoundViewController::currentVC(), container);
    EXPECT_EQ(container->mVC(), m.get());
    EXPECT_EQ(container->murmoViewController(), d.get());
    EXPECT_FALSE(container->scrollEnabled());
    EXPECT_FALSE(container->scrollView()->scrollsToTop());
    EXPECT_FALSE(m->view()->isHidden());
    EXPECT_TRUE(d->view()->isHidden());
    auto topbar = StatusBar::shared().statusBarView();
    EXPECT_EQ(container->topbar(), topbar);

    // The expected alpha follows |1 - 2 * offset / 320|: 80 gives 0.5, 160 gives 0 and 320 gives
    // 1. The page is the nearest one, and exactly half way, at 160, already counts as page 1, so
    // the style switches while the bar is invisible.
    struct Step {
        double offset;
        double alpha;
        size_t page;
        StatusBarStyle style;
    };
    const Step steps[] = {{80, 0.5, 0, StatusBarStyle::Default},
                          {160, 0.0, 1, StatusBarStyle::LightContent},
                          {320, 1.0, 1, StatusBarStyle::LightContent},
                          {0, 1.0, 0, StatusBarStyle::Default}};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.offset);
        // Moving the offset reaches the container at once, so the values are read without draining
        // the loop.
        container->scrollView()->setContentOffset({s.offset, 0});
        EXPECT_NEAR(topbar->alpha(), s.alpha, 1e-9);
        EXPECT_EQ(container->currentPage(), s.page);
        EXPECT_EQ(container->lastPage(), s.page);
        EXPECT_EQ(container->preferredStatusBarStyle(), s.style);
        EXPECT_FALSE(m->view()->isHidden());  // both show while moving
        EXPECT_FALSE(d->view()->isHidden());
    }
    container->scrollView()->setContentOffset({320, 0});
    // Called by hand because setting the offset produces no deceleration. This end-of-scroll call
    // is what hides the page that is no longer in view.
    container->scrollViewDidEndDecelerating(*container->scrollView());
    EXPECT_TRUE(m->view()->isHidden());
    EXPECT_FALSE(d->view()->isHidden());
}

TEST_F(ShellWidgetsTest, TheContainerBeforeLayoutReadsPageZeroAndKeepsTheStatusBar) {
    auto container = makeContainer(0, std::make_shared<ViewController>(), std::make_shared<ViewController>());
    container->loadViewIfNeeded();
    auto topbar = StatusBar::shared().statusBarView();
    // No offset changed, so the scroll callback is called directly. With a page width of 0 the
    // position would be 0 / 0; the container has to answer page 0 and leave the bar opaque.
    container->scrollViewDidScroll(*container->scrollView());
    EXPECT_EQ(container->currentPage(), 0u);
    EXPECT_EQ(topbar->alpha(), 1.0);
}

TEST_F(ShellWidgetsTest, GradientsDefaultToTintToOrangeCornerToCorner) {
    auto view = std::make_shared<RHGradientView>(Rect(0, 0, 100, 50));
    // A layer is put in first, so the gradient has to be inserted beneath it; appending would
    // leave it on top.
    view->layer().addSublayer(Layer::make());
    view->layoutIfNeeded();
    auto gradient = view->gradientLayer();
    ASSERT_NE(gradient, nullptr);
    EXPECT_EQ(view->layer().sublayers().front(), gradient);  // the lowest
    EXPECT_EQ(gradient->colors, (std::vector<Color>{AppColor::appTintColor(), Color::rgb255(246, 138, 47)}));
    EXPECT_EQ(gradient->startPoint, Point(0, 0));
    EXPECT_EQ(gradient->endPoint, Point(1, 1));
    EXPECT_EQ(gradient->frame(), Rect(0, 0, 100, 50));

    view->startColor = Color::black();
    view->endPosition = {1, 0};
    // Lays out again with the changed colour and end point. The existing gradient layer must be
    // updated in place, since a new one per pass would pile up layers.
    view->layoutSubviews();
    EXPECT_EQ(view->gradientLayer(), gradient);  // made once
    EXPECT_EQ(gradient->colors.front(), Color::black());
    EXPECT_EQ(gradient->endPoint, Point(1, 0));

    auto bar = std::make_shared<RHGraidentNavigationBar>(Rect(0, 20, 320, 44));
    // Two subviews are there beforehand, so index 1 proves that the gradient goes between them and
    // not to the bottom or the top.
    bar->addSubview(std::make_shared<View>());
    bar->addSubview(std::make_shared<View>());
    bar->endColor = Color::white();
    bar->setNeedsLayout();
    RunLoop::main().runUntilIdle();  // a layout pass settles (it does not keep asking for another)
    ASSERT_NE(bar->gradientView, nullptr);
    EXPECT_EQ(bar->subviews().at(1), bar->gradientView);
    // The bar starts at y 20, so its gradient reaches 20 points up behind the status bar: from
    // -20, with a height of 44 + 20 = 64.
    EXPECT_EQ(bar->gradientView->frame(), Rect(0, -20, 320, 64));
    EXPECT_FALSE(bar->gradientView->isUserInteractionEnabled());
    EXPECT_EQ(bar->gradientView->gradientLayer()->colors.back(), Color::white());
}

TEST_F(ShellWidgetsTest, TouchPassingViewsLetTouchesOnThemselvesThrough) {
    // Each row builds its overlay through a function, so every round gets a fresh view.
    // takesOwnTouches tells whether a touch on the bare overlay stays with it or falls through to
    // the button underneath.
    struct Case {
        const char* name;
        std::function<std::shared_ptr<View>()> make;
        bool takesOwnTouches;
    };
    const Case cases[] = {
        {"interaction view", [] { return std::make_shared<RHSubviewInteractionView>(Rect(0, 0, 320, 300)); }, false},
        {"interaction view, disabled",
         [] {
             auto v = std::make_shared<RHSubviewInteractionView>(Rect(0, 0, 320, 300));
             v->disableInteraction = true;
             return v;
         },
         true},
        {"interaction scroll view",
         [] { return std::make_shared<RHSubViewInteractionScrollView>(Rect(0, 0, 320, 300)); }, false},
        {"interaction scroll view, disabled",
         [] {
             auto v = std::make_shared<RHSubViewInteractionScrollView>(Rect(0, 0, 320, 300));
             v->disableInteraction = true;
             return v;
         },
         true},
        {"no-event view", [] { return std::make_shared<RHNoEventView>(Rect(0, 0, 320, 300)); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto under = std::make_shared<Button>(Rect(0, 0, 320, 300));
        int underTaps = 0, buttonTaps = 0;
        under->addAction("under", [&](Control&) { ++underTaps; }, ControlEvent::TouchUpInside);
        auto overlay = c.make();
        auto button = std::make_shared<Button>(Rect(10, 10, 50, 50));
        button->addAction("button", [&](Control&) { ++buttonTaps; }, ControlEvent::TouchUpInside);
        overlay->addSubview(button);
        root_->view()->addSubview(under);
        root_->view()->addSubview(overlay);

        // The point (200, 200) lies in the overlay and the button below but outside the small
        // button, which ends at 60. The point (20, 20) lies in all three.
        View* hit = window_->hitTest({200, 200}, nullptr);
        EXPECT_EQ(hit, c.takesOwnTouches ? overlay.get() : under.get());
        EXPECT_EQ(window_->hitTest({20, 20}, nullptr), button.get());  // subviews always get theirs
        UITestDriver driver(window_.get());
        ASSERT_TRUE(driver.tapAt({20, 20}).ok());
        EXPECT_EQ(buttonTaps, 1);
        // Both views go before the next row, so its hit tests meet just its own pair and the
        // counters captured by reference are not reached by later taps.
        under->removeFromSuperview();
        overlay->removeFromSuperview();
    }
    EXPECT_FALSE(RHNotDeallocingView().willDealloc());
}

// Versions 7, 7.0.x and 7.1.x use the app page, while 7.5 falls back to the older reviews page
// along with 6.1 and an empty version. From 8.0 on the newer page is used.
TEST_F(ShellWidgetsTest, TheReviewPageFollowsTheSystemVersion) {
    using T = RHRateThisAppUIHelper::ReviewTemplate;
    const std::pair<const char*, T> cases[] = {{"7.0.4", T::AppPage},  {"7.1.2", T::AppPage}, {"7.1", T::AppPage},
                                               {"7", T::AppPage},      {"9.2", T::NewerReviews},
                                               {"8.0", T::NewerReviews}, {"6.1", T::OlderReviews},
                                               {"7.5", T::OlderReviews}, {"", T::OlderReviews}};
    for (const auto& [version, expected] : cases) {
        SCOPED_TRACE(version);
        EXPECT_EQ(RHRateThisAppUIHelper::reviewTemplateForSystemVersion(version), expected);
    }

    // The templates carry APP_ID as a placeholder, which presentUI replaces with the configured
    // id: "idAPP_ID" becomes "id42". The three templates differ, so the opened address shows which
    // one was chosen.
    auto& config = AppConfiguration::shared();
    config.set("appStoreId", "42");
    config.set("reviewURLTemplateAppPage", "https://store.test/app/idAPP_ID");
    config.set("reviewURLTemplateNewer", "https://store.test/app/idAPP_ID?action=write-review");
    config.set("reviewURLTemplateOlder", "https://store.test/reviews?id=APP_ID");
    // The opener accepts every address and opens nothing; the application's own record of opened
    // URLs is what the loop below reads.
    Application::shared().setUrlOpener([](const std::string&) { return true; }, {});
    const std::pair<const char*, const char*> opened[] = {{"7.1.2", "https://store.test/app/id42"},
                                                          {"9.2", "https://store.test/app/id42?action=write-review"},
                                                          {"6.1", "https://store.test/reviews?id=42"}};
    for (const auto& [version, url] : opened) {
        Device::setSystemVersion(version);
        RHRateThisAppUIHelper::presentUI();
        EXPECT_EQ(Application::shared().openedUrls().back(), url);
    }
}

}  // namespace
}  // namespace rh
