// Navigation bars and toolbars: their items stand in the view tree, are laid out from the edges and
// the centre, follow pushes, pops and item changes, and take the user's taps through hit testing.
#include <gtest/gtest.h>

#include "UITestSupport.h"
#include "platform/foundation/Bundle.h"
#include "platform/ui/Control.h"

namespace rh::test {
namespace {

using Log = std::vector<std::string>;

class BarTest : public UIKitTest {
public:
    // Replaced by each showTwo() call and by the tests that build their own stack, so a reference
    // taken from navigationBar() belongs to the controller that was current then.
    std::shared_ptr<NavigationController> nav_;
    std::shared_ptr<RecordingController> a_, b_;

    // A ("Inbox") at the root, B ("Details") pushed, shown in the window.
    void showTwo() {
        // Fresh controllers on each call, so a test that calls this in a loop starts with
        // navigation items that no earlier pass has changed.
        a_ = controller("A");
        a_->setTitle("Inbox");
        b_ = controller("B");
        b_->setTitle("Details");
        nav_ = NavigationController::withRootViewController(a_);
        // Pushed without animation and before show(), so the window first shows the stack with B
        // already on top and there is no transition to wait for.
        nav_->pushViewController(b_, false);
        show(nav_);
    }
    // Converts the view's own bounds rather than its frame, so the result is in bar coordinates
    // however deeply the view is nested. nav_ must be set first.
    Rect inBar(const View& v) const { return v.convertRectToView(v.bounds(), &nav_->navigationBar()); }
};

TEST_F(BarTest, BackButtonCarriesThePreviousTitleAndATapOnItPops) {
    showTwo();
    // While B is on top, the root's title can be found only as the back button's text; the pointer
    // comparison below proves it is that button.
    auto back = driver_.findByText("Inbox");
    ASSERT_NE(back, nullptr) << driver_.dumpViews();
    EXPECT_EQ(back.get(), nav_->navigationBar().backButton().get());
    EXPECT_EQ(inBar(*back).x(), NavigationBar::kEdgeMargin);
    auto title = driver_.findByText("Details");
    ASSERT_NE(title, nullptr);
    Rect t = inBar(*title);
    // The middle may fall between two drawable positions, so half a point of rounding is allowed
    // here, while the edge above must match exactly.
    EXPECT_NEAR(t.midX(), nav_->navigationBar().bounds().width() / 2, 0.5);
    EXPECT_NEAR(t.midY(), nav_->navigationBar().bounds().height() / 2, 0.5);

    ASSERT_TRUE(driver_.tap(*back).ok());
    // Half a second lets the animated pop finish before the stack and the tree are read.
    advance(0.5);
    EXPECT_EQ(nav_->viewControllers().size(), 1u);
    EXPECT_EQ(driver_.findByText("Inbox").get(), driver_.findById("nav.title").get()) << "the root's title shows";
    // The bar still hands out its button object at the root, so the test asks whether it has a
    // superview, not whether it exists.
    EXPECT_EQ(nav_->navigationBar().backButton()->superview(), nullptr) << "no back button at the root";
    EXPECT_EQ(driver_.findById("nav.back"), nullptr);
}

TEST_F(BarTest, BackButtonTitleAndPresenceFollowTheItems) {
    struct Case {
        std::string name;
        std::function<void(ViewController& below, ViewController& top)> setUp;
        std::optional<std::string> backTitle;  // nullopt: no back button shown
    };
    std::vector<Case> cases = {
        {"the item below's back item wins",
         [](ViewController& below, ViewController&) {
             // The back item is set on the controller below, since an item describes how to get
             // back to its own screen, and its title wins over "Inbox".
             below.navigationItem().setBackBarButtonItem(BarButtonItem::withTitle("Mail", BarButtonItem::Style::Plain, {}));
         },
         "Mail"},
        {"an untitled item below reads Back", [](ViewController& below, ViewController&) { below.setTitle(""); },
         "Back"},
        {"a hidden back button", [](ViewController&, ViewController& top) { top.navigationItem().setHidesBackButton(true); },
         std::nullopt},
        {"left items take the back button's place",
         [](ViewController&, ViewController& top) {
             top.navigationItem().setLeftBarButtonItem(BarButtonItem::withTitle("Close", BarButtonItem::Style::Plain, {}));
         },
         std::nullopt},
    };
    // The last case's screen stays up after the loop and the closing checks read its "Close"
    // button, so the left item case has to remain last.
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        showTwo();
        c.setUp(*a_, *b_);
        // The items change after the bar is on screen; one turn passes before the tree is read.
        runTurn();
        auto back = driver_.findById("nav.back");
        if (c.backTitle) {
            ASSERT_NE(back, nullptr);
            EXPECT_EQ(static_cast<Button&>(*back).currentTitle(), *c.backTitle);
            // Being in the tree is not enough: the button must also be where a tap can reach it.
            EXPECT_TRUE(driver_.checkTappable(*back).ok());
        } else {
            EXPECT_EQ(back, nullptr);
        }
    }
    ASSERT_NE(driver_.findByText("Close"), nullptr);
    EXPECT_EQ(inBar(*driver_.findByText("Close")).x(), NavigationBar::kEdgeMargin);
}

TEST_F(BarTest, AnUntitledBackButtonSaysBackInTheAppsLanguage) {
    struct LanguageReset {
        // The main bundle is shared by the whole process. A destructor runs even when an ASSERT
        // returns early, so the language chosen in the loop does not leak into later tests.
        ~LanguageReset() { Bundle::main().setLanguage(""); }
    } reset;
    for (const auto& [language, back] : {std::pair<std::string, std::string>{"en", "Back"}, {"zh-Hans", "\u8FD4\u56DE"}}) {
        SCOPED_TRACE(language);
        // Set before the controllers and the bar are made, so the button gets its text under this
        // language. The root has no title set, which is what makes the button fall back to the
        // word for "Back".
        Bundle::main().setLanguage(language);
        auto root = controller("Root");
        auto next = controller("Next");
        next->setTitle("Next");
        nav_ = NavigationController::withRootViewController(root);
        nav_->pushViewController(next, false);
        show(nav_);
        ASSERT_TRUE(nav_->navigationBar().backButton());
        EXPECT_EQ(nav_->navigationBar().backButton()->currentTitle(), back);
    }
}

TEST_F(BarTest, RightItemsLineUpFromTheEdgeAndTakeTaps) {
    showTwo();
    Log taps;
    auto save = BarButtonItem::withTitle("Save", BarButtonItem::Style::Done, [&](BarButtonItem&) { taps.push_back("save"); });
    auto more = BarButtonItem::withTitle("More", BarButtonItem::Style::Plain, [&](BarButtonItem&) { taps.push_back("more"); });
    // The list runs from the edge inwards: Save, being first, touches the right margin and More
    // stands to its left.
    b_->navigationItem().setRightBarButtonItems({save, more});
    auto saveView = driver_.findByText("Save"), moreView = driver_.findByText("More");
    ASSERT_NE(saveView, nullptr) << driver_.dumpViews();
    ASSERT_NE(moreView, nullptr);
    double width = nav_->navigationBar().bounds().width();
    EXPECT_EQ(inBar(*saveView).maxX(), width - NavigationBar::kEdgeMargin) << "the first item is outermost";
    // Positions are chained: the right edge of More is found from the left edge of Save, so the
    // gap holds whatever width the titles take.
    EXPECT_EQ(inBar(*moreView).maxX(), inBar(*saveView).x() - NavigationBar::kItemSpacing);

    ASSERT_TRUE(driver_.tap(*saveView).ok());
    ASSERT_TRUE(driver_.tap(*moreView).ok());
    EXPECT_EQ(taps, (Log{"save", "more"}));

    // Disabling the item must reach the view already on screen, as saveView is the one found
    // before the change. The unchanged count below shows the handler did not run.
    save->setEnabled(false);
    EXPECT_FALSE(driver_.tap(*saveView).ok()) << "a disabled item takes no tap";
    EXPECT_EQ(taps.size(), 2u);

    // A custom view stands as given; a long title is kept clear of the items.
    auto custom = std::make_shared<View>(Rect(0, 0, 30, 30));
    custom->setAccessibilityIdentifier("avatar");
    // The single-item setter replaces the whole list, so both Save and More leave the bar.
    b_->navigationItem().setRightBarButtonItem(BarButtonItem::withCustomView(custom));
    // Sixty wide letters cannot fit between the items, so the title has to be cut to the room
    // between the back button and the custom view.
    b_->navigationItem().setTitle(std::string(60, 'W'));
    EXPECT_EQ(driver_.findByText("Save"), nullptr);
    ASSERT_EQ(driver_.findById("avatar"), custom);
    EXPECT_EQ(inBar(*custom).maxX(), width - NavigationBar::kEdgeMargin);
    EXPECT_EQ(inBar(*custom).height(), 30);
    Rect title = inBar(*driver_.findById("nav.title"));
    EXPECT_LE(title.maxX(), inBar(*custom).x());
    EXPECT_GE(title.x(), inBar(*nav_->navigationBar().backButton()).maxX());
}

TEST_F(BarTest, TheTitleTakesTheBarsFontAndColourWrittenAfterItAndIsMeasuredInThem) {
    showTwo();
    auto& bar = nav_->navigationBar();
    auto title = std::dynamic_pointer_cast<Label>(driver_.findById("nav.title"));
    ASSERT_TRUE(title);
    const double before = title->frame().width();
    // A page gives the bar its look after the title is shown: the next layout pass shows it.
    bar.titleFont = Font::boldSystemFont(26);
    bar.titleColor = Color::white();
    // The test requests the layout pass itself and does not rely on the two assignments above to
    // do so.
    bar.setNeedsLayout();
    bar.layoutIfNeeded();
    ASSERT_EQ(driver_.findById("nav.title"), title) << "the same label, not rebuilt";
    EXPECT_EQ(title->font(), Font::boldSystemFont(26));
    EXPECT_EQ(title->textColor(), Color::white());
    // The frame must be measured after the new font is applied; measuring first would leave the
    // old, smaller size and clip the text.
    EXPECT_EQ(title->frame().size, title->intrinsicContentSize()) << "measured in the new font";
    EXPECT_GT(title->frame().width(), before);
    EXPECT_NEAR(inBar(*title).midX(), bar.bounds().width() / 2, 0.5);
    EXPECT_NEAR(inBar(*title).midY(), bar.bounds().height() / 2, 0.5);
}

TEST_F(BarTest, TitleViewIsCentredAndFollowsPushAndPop) {
    showTwo();
    auto segments = std::make_shared<View>(Rect(0, 0, 120, 30));
    segments->setAccessibilityIdentifier("segments");
    b_->navigationItem().setTitleView(segments);
    ASSERT_EQ(driver_.findById("segments"), segments);
    EXPECT_EQ(driver_.findByText("Details"), nullptr) << "the title view replaces the title";
    EXPECT_NEAR(inBar(*segments).midX(), nav_->navigationBar().bounds().width() / 2, 0.5);

    auto c = controller("C");
    c->setTitle("Third");
    nav_->pushViewController(c, true);
    advance(0.5);
    EXPECT_EQ(driver_.findById("segments"), nullptr);
    ASSERT_NE(driver_.findByText("Third"), nullptr);
    // B's title view took the place of its title in the bar, yet the title text is still what
    // names B on the back button of the next screen.
    ASSERT_NE(driver_.findByText("Details"), nullptr) << "the back button names B";
    ASSERT_TRUE(driver_.backSwipe(true).ok());
    advance(0.5);
    // The same view object returns to the bar after the swipe, so the pushed screen must not have
    // used up or replaced it.
    EXPECT_EQ(driver_.findById("segments"), segments);
    EXPECT_EQ(static_cast<Button&>(*driver_.findById("nav.back")).currentTitle(), "Inbox");
}

// A screen sets its title view before its navigation controller is shown (a tab's screen, made at
// launch): the bar, not yet sized, leaves it no room, yet it shows at its own width once the bar is;
// narrowed by wide items, it takes its width back when they go, and a width its owner gives it
// later counts.
TEST_F(BarTest, ATitleViewSetBeforeTheBarIsSizedShowsAtItsOwnWidth) {
    auto a = controller("A");
    auto segments = std::make_shared<View>(Rect(0, 7, 180, 29));
    segments->setAccessibilityIdentifier("segments");
    a->navigationItem().setTitleView(segments);
    nav_ = NavigationController::withRootViewController(a);
    show(nav_);
    NavigationBar& bar = nav_->navigationBar();
    ASSERT_EQ(driver_.findById("segments"), segments);
    EXPECT_EQ(segments->frame().width(), 180);
    EXPECT_NEAR(inBar(*segments).midX(), bar.bounds().width() / 2, 0.5);

    // The item leaves at most 100 points of the bar, less than the 180 the title view wants, so
    // the view has to shrink.
    auto wide = std::make_shared<View>(Rect(0, 0, bar.bounds().width() - 100, 44));
    a->navigationItem().setRightBarButtonItem(BarButtonItem::withCustomView(wide));
    bar.layoutIfNeeded();
    EXPECT_LT(segments->frame().width(), 180) << "narrowed to stay clear of the item";
    a->navigationItem().setRightBarButtonItem(nullptr);
    bar.layoutIfNeeded();
    // The frame held the narrowed width until now, so the bar must have kept the 180 apart from it
    // to be able to give it back.
    EXPECT_EQ(segments->frame().width(), 180);

    // A width written by the owner must replace the remembered 180, unlike the narrowing that the
    // bar did itself.
    segments->setFrame(Rect(0, 7, 150, 29));
    bar.setNeedsLayout();
    bar.layoutIfNeeded();
    EXPECT_EQ(segments->frame().width(), 150);
    EXPECT_NEAR(inBar(*segments).midX(), bar.bounds().width() / 2, 0.5);
}

TEST_F(BarTest, ToolbarShowsTheTopControllersItemsSpreadByFlexibleSpaces) {
    showTwo();
    Log taps;
    auto share = BarButtonItem::withTitle("Share", BarButtonItem::Style::Plain, [&](BarButtonItem&) { taps.push_back("share"); });
    auto trash = BarButtonItem::withTitle("Trash", BarButtonItem::Style::Plain, [&](BarButtonItem&) { taps.push_back("trash"); });
    b_->setToolbarItems({share, BarButtonItem::withSystemItem(BarButtonItem::SystemItem::FlexibleSpace), trash});
    nav_->setToolbarHidden(false, false);
    auto& bar = nav_->toolbar();
    auto shareView = driver_.findByText("Share"), trashView = driver_.findByText("Trash");
    ASSERT_NE(shareView, nullptr) << driver_.dumpViews();
    ASSERT_NE(trashView, nullptr);
    // Converted by hand because inBar() measures in the navigation bar, not in the toolbar. The
    // flexible space takes up the spare width and so pushes the two buttons to opposite margins.
    EXPECT_EQ(shareView->convertRectToView(shareView->bounds(), &bar).x(), NavigationBar::kEdgeMargin);
    EXPECT_EQ(trashView->convertRectToView(trashView->bounds(), &bar).maxX(), bar.bounds().width() - NavigationBar::kEdgeMargin);
    // Tapped in the reverse of their order in the bar, so the log shows that each view runs its
    // own item's handler.
    ASSERT_TRUE(driver_.tap(*trashView).ok());
    ASSERT_TRUE(driver_.tap(*shareView).ok());
    EXPECT_EQ(taps, (Log{"trash", "share"}));

    // After the pop A is on top, and no toolbar items were set on it, so the same toolbar must end
    // up empty.
    nav_->popViewControllerAnimated(false);
    runTurn();
    EXPECT_EQ(driver_.findByText("Share"), nullptr) << "A has no toolbar items";
    EXPECT_TRUE(bar.items().empty());
}

}  // namespace
}  // namespace rh::test
