// NavigationController: a stack of controllers with a navigation bar and a toolbar.
//
// push/pop/popTo/popToRoot are animated transitions of 0.35 s (or end on the next turn), with the
// appearance callbacks in the kit's order and a TransitionCoordinator while they run. Pushing a
// controller already in a stack (or with another parent) or pushing a navigation controller is
// misuse; so is starting a transition while one runs. pop is virtual: a subclass may dismiss its
// flow at the root instead. The back swipe (a screen-edge pan on the view) pops interactively; a
// swipe given up reports "interaction cancelled" to the coordinator's observers and restores the
// top controller (it appears again, the one below disappears again).
//
// The navigation bar's look (background image per metrics, shadow image, translucent, title
// attributes, tints, hidden) is stored for the renderer and tests. The status bar is answered by
// the navigation controller itself unless childViewControllerForStatusBarStyle says otherwise.
//
// Main thread only.
#pragma once

#include <map>
#include <memory>

#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/ViewController.h"

namespace rh {

enum class BarMetrics { Default, Compact };

class Button;
class Label;

// The bar shows its top item as views of the tree: on the left the item's left bar button items
// from the edge, or else (below the root, unless hidden) the back button titled with the back
// item's back bar button item, its title, or "Back"; on the right the right items from the edge
// (the first outermost); in the middle the title view, or a label with the title, centred in the
// bar and kept clear of the sides. Rebuilt on push, pop and item changes; laid out at once and at
// every layout pass. A title view keeps the width its owner gave it: the bar narrows it only while
// the items leave less room (a bar not yet sized leaves none) and gives it back once they leave more.
class NavigationBar : public View {
public:
    using View::View;
    void setBackgroundImage(ImagePtr image, BarMetrics metrics);
    ImagePtr backgroundImageForBarMetrics(BarMetrics metrics) const;
    ImagePtr shadowImage;
    bool translucent = true;
    std::optional<Font> titleFont;
    std::optional<Color> titleColor;
    std::optional<Color> barTintColor;
    // The items shown: the top controller's and the one below's (for the back button).
    NavigationItem* topItem() const { return topItem_; }
    NavigationItem* backItem() const { return backItem_; }
    // The views standing for the items now (nullptr when not shown).
    std::shared_ptr<Button> backButton() const { return backButton_; }
    std::shared_ptr<View> titleView() const { return titleView_; }
    // Rebuilds the item views from the items (their fields as they are now).
    void reloadItems();
    void layoutSubviews() override;
    void describe(std::ostream& out) const override;

    static constexpr double kEdgeMargin = 8;
    static constexpr double kItemSpacing = 8;

private:
    friend class NavigationController;
    void layoutItems();
    std::map<BarMetrics, ImagePtr> backgrounds_;
    NavigationItem* topItem_ = nullptr;
    NavigationItem* backItem_ = nullptr;
    std::function<void()> onBack_;
    std::shared_ptr<Button> backButton_;
    std::shared_ptr<View> titleView_;
    // The title view the bar last placed, the width its owner gave it and the width it was shown at.
    std::weak_ptr<View> placedTitle_;
    double titleOwnWidth_ = 0;
    double titleShownWidth_ = 0;
    std::vector<std::shared_ptr<View>> leftViews_, rightViews_;
};

// A row of bar button items as views: from the left edge, fixed spaces their width, flexible
// spaces sharing what is left. A navigation controller's toolbar shows its top controller's
// toolbar items.
class Toolbar : public View {
public:
    using View::View;
    const std::vector<std::shared_ptr<BarButtonItem>>& items() const { return items_; }
    void setItems(std::vector<std::shared_ptr<BarButtonItem>> items, bool animated = false);
    std::optional<Color> barTintColor;
    bool translucent = true;
    void layoutSubviews() override;

private:
    std::vector<std::shared_ptr<BarButtonItem>> items_;
    std::vector<std::shared_ptr<View>> itemViews_;
};

// What an observer of a running transition learns.
struct TransitionContext {
    bool animated = false;
    bool interactive = false;
    bool cancelled = false;
    ViewController* from = nullptr;
    ViewController* to = nullptr;
};

class TransitionCoordinator {
public:
    const TransitionContext& context() const { return context_; }
    bool isAnimated() const { return context_.animated; }
    bool isInteractive() const { return context_.interactive; }
    bool isCancelled() const { return context_.cancelled; }
    // Runs `alongside` at once and `completion` when the transition ends (or is given up).
    void animateAlongsideTransition(std::function<void(const TransitionContext&)> alongside,
                                    std::function<void(const TransitionContext&)> completion);
    // Called when an interactive transition stops being interactive: "interaction cancelled" when
    // context().cancelled is true.
    void notifyWhenInteractionChangesUsingBlock(std::function<void(const TransitionContext&)> handler);

private:
    friend class NavigationController;
    TransitionContext context_;
    std::vector<std::function<void(const TransitionContext&)>> completions_;
    std::vector<std::function<void(const TransitionContext&)>> interactionHandlers_;
};

class NavigationControllerDelegate {
public:
    virtual ~NavigationControllerDelegate() = default;
    virtual void navigationControllerWillShowViewController(NavigationController&, ViewController&, bool animated) {}
    virtual void navigationControllerDidShowViewController(NavigationController&, ViewController&, bool animated) {}
};

class NavigationController : public ViewController {
public:
    NavigationController();
    static std::shared_ptr<NavigationController> withRootViewController(std::shared_ptr<ViewController> root);
    template <class T>
    static std::shared_ptr<T> withRoot(std::shared_ptr<ViewController> root) {
        auto nav = std::make_shared<T>();
        nav->setViewControllers({std::move(root)}, false);
        return nav;
    }

    const std::vector<std::shared_ptr<ViewController>>& viewControllers() const { return stack_; }
    void setViewControllers(std::vector<std::shared_ptr<ViewController>> controllers, bool animated);
    ViewController* topViewController() const { return stack_.empty() ? nullptr : stack_.back().get(); }
    // The presented controller of the top one when there is one, else the top one.
    ViewController* visibleViewController() const;

    virtual void pushViewController(const std::shared_ptr<ViewController>& controller, bool animated);
    // nullptr at the root (nothing pops).
    virtual std::shared_ptr<ViewController> popViewControllerAnimated(bool animated);
    virtual std::vector<std::shared_ptr<ViewController>> popToViewController(const ViewController* controller,
                                                                              bool animated);
    virtual std::vector<std::shared_ptr<ViewController>> popToRootViewControllerAnimated(bool animated);

    NavigationBar& navigationBar() const { return *bar_; }
    std::shared_ptr<NavigationBar> navigationBarPtr() const { return bar_; }
    bool isNavigationBarHidden() const { return bar_->isHidden(); }
    void setNavigationBarHidden(bool hidden, bool animated);
    Toolbar& toolbar() const { return *toolbar_; }
    bool isToolbarHidden() const { return toolbar_->isHidden(); }
    void setToolbarHidden(bool hidden, bool animated);
    std::shared_ptr<ScreenEdgePanGestureRecognizer> interactivePopGestureRecognizer() const { return backSwipe_; }

    // The running transition's coordinator, nullptr when none runs.
    TransitionCoordinator* transitionCoordinator() const { return coordinator_.get(); }

    void setDelegate(std::weak_ptr<NavigationControllerDelegate> d) { delegate_ = std::move(d); }

    void loadView() override;
    void viewDidLoad() override;
    std::vector<ViewController*> childrenForAppearance() const override;
    void describe(std::ostream& out) const override;

    static constexpr double kBarHeight = 44;
    static constexpr double kToolbarHeight = 44;

private:
    // Replaces the stack: `leaving` (the old top) gives way to the new top, the removed controllers
    // leave their parent at the end.
    void transition(std::vector<std::shared_ptr<ViewController>> newStack, bool animated, bool isPush);
    void handleBackSwipe(GestureRecognizer& g);
    void finishInteractivePop(bool cancelled);
    friend class ViewController;
    void layoutChildView(ViewController& child);
    void updateBar();
    void updateToolbar();

    std::vector<std::shared_ptr<ViewController>> stack_;
    std::shared_ptr<NavigationBar> bar_;
    std::shared_ptr<Toolbar> toolbar_;
    std::shared_ptr<View> content_;
    std::shared_ptr<ScreenEdgePanGestureRecognizer> backSwipe_;
    std::unique_ptr<TransitionCoordinator> coordinator_;
    std::weak_ptr<NavigationControllerDelegate> delegate_;
    // The interactive pop under way.
    std::shared_ptr<ViewController> interactiveFrom_, interactiveTo_;
};

class TabBarController;

class TabBarControllerDelegate {
public:
    virtual ~TabBarControllerDelegate() = default;
    // Asked for the user's taps on the bar only (code selects without asking).
    virtual std::optional<bool> tabBarControllerShouldSelectViewController(TabBarController&, ViewController&) {
        return std::nullopt;
    }
    virtual void tabBarControllerDidSelectViewController(TabBarController&, ViewController&) {}
};

// The tab bar: 49 pt high at the bottom; an item button per controller (accessibility ids
// "tab.0", "tab.1", ...), plus whatever subviews screens add.
class TabBar : public View {
public:
    using View::View;
    ImagePtr backgroundImage;
    ImagePtr shadowImage;
    ImagePtr selectionIndicatorImage;
    std::optional<Color> barTintColor;
    std::optional<Color> selectedImageTintColor;
    bool translucent = true;
    std::optional<Font> itemTitleFont;
    std::optional<Color> itemTitleColorNormal;
    std::optional<Color> itemTitleColorSelected;
    const std::vector<std::shared_ptr<View>>& itemViews() const { return itemViews_; }
    void layoutSubviews() override;

private:
    friend class TabBarController;
    std::vector<std::shared_ptr<View>> itemViews_;
};

class TabBarController : public ViewController {
public:
    TabBarController();
    const std::vector<std::shared_ptr<ViewController>>& viewControllers() const { return controllers_; }
    // May be empty. Keeps the selected controller when it is still there, else selects the first.
    void setViewControllers(std::vector<std::shared_ptr<ViewController>> controllers, bool animated = false);
    // NSNotFound-like -1 when there is no controller.
    int selectedIndex() const { return selected_; }
    void setSelectedIndex(int index);
    ViewController* selectedViewController() const;
    void setSelectedViewController(const ViewController* controller);
    TabBar& tabBar() const { return *tabBar_; }
    std::shared_ptr<TabBar> tabBarPtr() const { return tabBar_; }
    // Hides or shows the bar; it stays hidden while the selected navigation controller holds a
    // screen that hides the bottom bar when pushed.
    void setTabBarHidden(bool hidden, bool animated);
    void updateTabBarVisibility();

    // The user's tap on a bar item: asks the delegate, then selects and tells it.
    void tapTabBarItemAtIndex(int index);
    void setDelegate(std::weak_ptr<TabBarControllerDelegate> d) { delegate_ = std::move(d); }

    void loadView() override;
    std::vector<ViewController*> childrenForAppearance() const override;
    ViewController* childViewControllerForStatusBarStyle() const override { return selectedViewController(); }
    ViewController* childViewControllerForStatusBarHidden() const override { return selectedViewController(); }
    void describe(std::ostream& out) const override;

    static constexpr double kTabBarHeight = 49;

private:
    void select(int index);
    void rebuildItems();
    std::vector<std::shared_ptr<ViewController>> controllers_;
    int selected_ = -1;
    std::shared_ptr<TabBar> tabBar_;
    std::shared_ptr<View> content_;
    std::weak_ptr<TabBarControllerDelegate> delegate_;
    bool hiddenByScreens_ = false;  // setTabBarHidden's word
};

}  // namespace rh
