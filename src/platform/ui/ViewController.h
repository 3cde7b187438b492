// ViewController: owns a screen's view (loaded lazily), takes part in containment, presentation and
// appearance, and answers status-bar preferences.
//
// Loading: the first view() call runs loadView (the scene's view builder, else a plain view the
// size of the screen), then the scene's embed segues (each destination is built, prepareForSegue is
// called, and it becomes a child shown in its container view), then viewDidLoad once, then the
// process-wide lifecycle observers.
//
// Appearance: a controller appears when its view enters the window as the window's root, as
// presented, pushed, uncovered or selected, or as the child of an appearing host; callbacks come in
// the order: leaving will-disappear, arriving will-appear, leaving did-disappear, arriving
// did-appear. Transitions end on the next turn when not animated, after 0.35 s (push, pop) or
// 0.5 s (present, dismiss) when animated; tab switches at once. Completions run after the did-
// calls. Children get the callbacks with their host (childrenForAppearance).
//
// Presentation: present() from a controller in the window; the presentation's context is the
// outermost ancestor of the presenter. Full-screen styles cover the presenter (it disappears, and
// reappears when uncovered). Dismissing a presenter dismisses everything above it.
//
// Misuse (UIConsistency): presenting from outside the window or while already presenting (the
// completion is not run), a transition while its container's transition runs, an unknown segue.
//
// Main thread only. Controllers are held by shared_ptr: the window holds its root, containers their
// children, presenters what they present.
#pragma once

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/View.h"

namespace rh {

class NavigationController;
class TabBarController;
class StoryboardSegue;
class BarButtonItem;

enum class AppearanceState { Disappeared, Appearing, Appeared, Disappearing };
std::string_view appearanceStateName(AppearanceState state);

enum class ModalPresentationStyle { FullScreen, PageSheet, FormSheet, OverFullScreen, OverCurrentContext, Popover };
// How an animated presentation shows on screen (and its dismissal, backwards): CoverVertical slides
// the view up from the bottom edge, CrossDissolve fades it in, FlipHorizontal turns it about its
// vertical axis, PartialCurl shows as CoverVertical. Only the look changes (the view's layer
// animates); the transition's steps and timing are the same for every style.
enum class ModalTransitionStyle { CoverVertical, FlipHorizontal, CrossDissolve, PartialCurl };

// A bar button: title or image or a custom view, with a target-action. In a bar it stands as a
// view of the tree: the custom view as given, else a button (title, image or the system item's
// title) that performs the item when tapped; a space is an empty view.
class BarButtonItem : public std::enable_shared_from_this<BarButtonItem> {
public:
    enum class Style { Plain, Bordered, Done };
    enum class SystemItem { None, FixedSpace, FlexibleSpace, Done, Cancel, Add };
    using Action = std::function<void(BarButtonItem&)>;

    static std::shared_ptr<BarButtonItem> withTitle(std::string title, Style style, Action action);
    static std::shared_ptr<BarButtonItem> withImage(ImagePtr image, Style style, Action action);
    static std::shared_ptr<BarButtonItem> withCustomView(std::shared_ptr<View> view);
    static std::shared_ptr<BarButtonItem> withSystemItem(SystemItem item, Action action = {});

    std::string title;
    ImagePtr image;
    EdgeInsets imageInsets;
    Style style = Style::Plain;
    SystemItem systemItem = SystemItem::None;
    std::optional<Color> tintColor;
    bool enabled = true;
    double width = 0;  // fixed spaces; negative pulls the neighbour outwards
    int tag = 0;
    Action action;
    std::shared_ptr<View> customView;

    // Change the item and the view standing for it alike.
    void setTitle(std::string t);
    void setEnabled(bool on);
    bool isSpace() const { return systemItem == SystemItem::FixedSpace || systemItem == SystemItem::FlexibleSpace; }
    // The title a button of the item shows ("Done", "Cancel", "+" for the system items).
    std::string displayedTitle() const;

    // The view standing for the item in its bar (a popover's source): the custom view, else the
    // item's button (made on first use, kept in step with title and enabled).
    std::shared_ptr<View> view();
    // The user's tap: runs the action when enabled.
    void perform();

private:
    std::shared_ptr<View> view_;
};

// What a controller shows in a navigation bar. Write through the setters: a bar showing the item
// rebuilds its views at once (direct writes to the fields show at the bar's next layout pass).
struct NavigationItem {
    std::string title;
    std::shared_ptr<View> titleView;
    std::vector<std::shared_ptr<BarButtonItem>> leftBarButtonItems;
    std::vector<std::shared_ptr<BarButtonItem>> rightBarButtonItems;
    std::shared_ptr<BarButtonItem> backBarButtonItem;
    bool hidesBackButton = false;
    std::shared_ptr<BarButtonItem> leftBarButtonItem() const { return leftBarButtonItems.empty() ? nullptr : leftBarButtonItems.front(); }
    std::shared_ptr<BarButtonItem> rightBarButtonItem() const { return rightBarButtonItems.empty() ? nullptr : rightBarButtonItems.front(); }
    void setLeftBarButtonItem(std::shared_ptr<BarButtonItem> item) { setLeftBarButtonItems(item ? std::vector{item} : std::vector<std::shared_ptr<BarButtonItem>>{}); }
    void setRightBarButtonItem(std::shared_ptr<BarButtonItem> item) { setRightBarButtonItems(item ? std::vector{item} : std::vector<std::shared_ptr<BarButtonItem>>{}); }
    void setLeftBarButtonItems(std::vector<std::shared_ptr<BarButtonItem>> items) { leftBarButtonItems = std::move(items); changed(); }
    void setRightBarButtonItems(std::vector<std::shared_ptr<BarButtonItem>> items) { rightBarButtonItems = std::move(items); changed(); }
    void setTitle(std::string t) { title = std::move(t); changed(); }
    void setTitleView(std::shared_ptr<View> v) { titleView = std::move(v); changed(); }
    void setBackBarButtonItem(std::shared_ptr<BarButtonItem> item) { backBarButtonItem = std::move(item); changed(); }
    void setHidesBackButton(bool hides) { hidesBackButton = hides; changed(); }
    // Tells the bar showing the item (if any) to rebuild its views.
    void changed() const { if (onChange_) onChange_(); }

private:
    friend class NavigationController;
    std::function<void()> onChange_;
};

struct TabBarItem {
    std::string title;
    ImagePtr image;
    ImagePtr selectedImage;
    std::optional<std::string> badgeValue;
    int tag = 0;
};

enum class SegueKind { Show, Present, Embed };

// How a scene's segue builds its destination: a scene of a storyboard, or a factory.
struct SegueDefinition {
    std::string identifier;
    SegueKind kind = SegueKind::Show;
    std::string storyboard;  // the source's storyboard when empty
    std::string scene;
    std::function<std::shared_ptr<class ViewController>()> factory;  // instead of a scene
    // Embed: the view the destination's view fills (looked up after the view builder ran).
    std::function<std::shared_ptr<View>(class ViewController& source)> container;
};

enum class LifecycleEvent { DidLoad, WillAppear, DidAppear, WillDisappear, DidDisappear };

class ViewController : public Responder {
public:
    ViewController();
    ~ViewController() override;
    ViewController(const ViewController&) = delete;
    ViewController& operator=(const ViewController&) = delete;

    template <class T = ViewController, class... Args>
    static std::shared_ptr<T> make(Args&&... args) {
        return std::make_shared<T>(std::forward<Args>(args)...);
    }
    std::shared_ptr<ViewController> shared() {
        return std::static_pointer_cast<ViewController>(shared_from_this());
    }

    // --- The view ---
    const std::shared_ptr<View>& view();
    bool isViewLoaded() const { return view_ != nullptr; }
    void loadViewIfNeeded() { (void)view(); }
    // Replaces the view (nullptr unloads it; the next view() loads again).
    void setView(std::shared_ptr<View> view);
    // Makes the view: the scene's builder when there is one, else a plain view of the screen's size.
    virtual void loadView();
    virtual void viewDidLoad() {}
    virtual void viewWillAppear(bool animated) {}
    virtual void viewDidAppear(bool animated) {}
    virtual void viewWillDisappear(bool animated) {}
    virtual void viewDidDisappear(bool animated) {}
    virtual void viewWillLayoutSubviews() {}
    virtual void viewDidLayoutSubviews() {}
    // Called once the scene factory built and wired the controller (before its view loads).
    virtual void awakeFromNib() {}
    // The application's memory warning, passed to every controller with a loaded view in a window
    // (root, children, presented chain).
    virtual void didReceiveMemoryWarning() {}

    AppearanceState appearanceState() const { return appearance_; }
    bool isVisible() const { return appearance_ == AppearanceState::Appeared; }
    bool isBeingPresented() const { return beingPresented_; }
    bool isBeingDismissed() const { return beingDismissed_; }
    bool isMovingToParentViewController() const { return movingToParent_; }
    bool isMovingFromParentViewController() const { return movingFromParent_; }

    const std::string& title() const { return title_; }
    void setTitle(std::string title);
    NavigationItem& navigationItem() { return navigationItem_; }
    TabBarItem& tabBarItem() { return tabBarItem_; }

    // --- Containment ---
    void addChildViewController(const std::shared_ptr<ViewController>& child);
    void removeFromParentViewController();
    virtual void willMoveToParentViewController(ViewController* parent) {}
    virtual void didMoveToParentViewController(ViewController* parent) {}
    const std::vector<std::shared_ptr<ViewController>>& childViewControllers() const { return children_; }
    ViewController* parentViewController() const { return parent_; }
    // The nearest container of that kind up the parent chain (through the presenting one for a
    // navigation controller's presented children, as on the platform: no).
    NavigationController* navigationController() const;
    TabBarController* tabBarController() const;
    // The children that appear and disappear with this controller: by default those whose view is
    // inside this controller's view; containers answer their visible child.
    virtual std::vector<ViewController*> childrenForAppearance() const;

    // --- Presentation ---
    void presentViewController(const std::shared_ptr<ViewController>& controller, bool animated,
                               std::function<void()> completion = {});
    void dismissViewControllerAnimated(bool animated, std::function<void()> completion = {});
    // What this controller's presentation context presents, and who presented this one.
    ViewController* presentedViewController() const;
    ViewController* presentingViewController() const;
    ModalPresentationStyle modalPresentationStyle() const { return modalStyle_; }
    void setModalPresentationStyle(ModalPresentationStyle s) { modalStyle_ = s; }
    ModalTransitionStyle modalTransitionStyle() const { return transitionStyle_; }
    void setModalTransitionStyle(ModalTransitionStyle s) { transitionStyle_ = s; }
    bool definesPresentationContext = false;

    // --- Status bar ---
    virtual StatusBarStyle preferredStatusBarStyle() const { return StatusBarStyle::Default; }
    virtual bool prefersStatusBarHidden() const { return false; }
    virtual ViewController* childViewControllerForStatusBarStyle() const { return nullptr; }
    virtual ViewController* childViewControllerForStatusBarHidden() const { return nullptr; }
    void setNeedsStatusBarAppearanceUpdate();

    bool automaticallyAdjustsScrollViewInsets = true;
    // The tab bar stays hidden while this controller is in the selected tab's navigation stack.
    bool hidesBottomBarWhenPushed = false;
    // The items a navigation controller's toolbar shows while this controller is on top.
    const std::vector<std::shared_ptr<BarButtonItem>>& toolbarItems() const { return toolbarItems_; }
    void setToolbarItems(std::vector<std::shared_ptr<BarButtonItem>> items, bool animated = false);
    bool extendedLayoutIncludesOpaqueBars = false;

    // --- Segues and scenes ---
    void performSegueWithIdentifier(const std::string& identifier, std::any sender = {});
    virtual bool shouldPerformSegueWithIdentifier(const std::string& identifier, const std::any& sender) {
        return true;
    }
    virtual void prepareForSegue(StoryboardSegue& segue, const std::any& sender) {}
    // The storyboard and scene the controller came from ("" when built in code).
    const std::string& storyboardName() const { return storyboardName_; }
    const std::string& sceneIdentifier() const { return sceneIdentifier_; }
    // Scene wiring, as storyboard factories use it: the view builder (makes the root view, the
    // outlets and the actions) and the segues.
    void setViewBuilder(std::function<std::shared_ptr<View>(ViewController&)> builder) { viewBuilder_ = std::move(builder); }
    void addSegue(SegueDefinition segue);
    const std::vector<SegueDefinition>& segues() const { return segues_; }

    // --- Appearance transitions (containers call these) ---
    // Moves to Appearing / Disappearing and calls viewWill...; no-op when already there or done.
    void beginAppearanceTransition(bool appearing, bool animated);
    // Completes the transition begun: viewDid... Children follow.
    void endAppearanceTransition();

    // --- Process-wide lifecycle observers (analytics' page views) ---
    using LifecycleObserver = std::function<void(ViewController&, LifecycleEvent)>;
    static int addLifecycleObserver(LifecycleObserver observer);
    static void removeLifecycleObserver(int id);

    Responder* nextResponder() const override;
    // One line for dumps: class, title, appearance state.
    virtual void describe(std::ostream& out) const;

    // The views that a controller container places its children in (for dumps and drivers).
    static constexpr double kPushDuration = 0.35;
    static constexpr double kPresentDuration = 0.5;

protected:
    Window* responderWindow() const override { return view_ ? view_->window() : nullptr; }
    // True while this controller's own container transition runs (push, pop, present, dismiss).
    bool isTransitioning() const { return transitioning_; }

private:
    friend class NavigationController;
    friend class TabBarController;
    friend class Window;
    friend class Storyboard;
    friend struct TransitionRunner;
    friend struct PresentationOps;
    void performEmbedSegues();
    void notifyLifecycle(LifecycleEvent event);
    ViewController* presentationContext();

    std::shared_ptr<View> view_;
    bool loading_ = false;
    std::string title_;
    NavigationItem navigationItem_;
    std::vector<std::shared_ptr<BarButtonItem>> toolbarItems_;
    TabBarItem tabBarItem_;
    std::vector<std::shared_ptr<ViewController>> children_;
    ViewController* parent_ = nullptr;
    std::shared_ptr<ViewController> presented_;   // held by the presentation context
    ViewController* presenting_ = nullptr;
    ModalPresentationStyle modalStyle_ = ModalPresentationStyle::FullScreen;
    ModalTransitionStyle transitionStyle_ = ModalTransitionStyle::CoverVertical;
    AppearanceState appearance_ = AppearanceState::Disappeared;
    bool appearanceAnimated_ = false;
    bool beingPresented_ = false, beingDismissed_ = false, movingToParent_ = false, movingFromParent_ = false;
    bool transitioning_ = false;
    std::string storyboardName_, sceneIdentifier_;
    std::function<std::shared_ptr<View>(ViewController&)> viewBuilder_;
    std::vector<SegueDefinition> segues_;
};

// A segue on its way: source, destination and identifier.
class StoryboardSegue {
public:
    StoryboardSegue(std::string identifier, ViewController* source, std::shared_ptr<ViewController> destination,
                    SegueKind kind)
        : identifier_(std::move(identifier)), source_(source), destination_(std::move(destination)), kind_(kind) {}
    const std::string& identifier() const { return identifier_; }
    ViewController* sourceViewController() const { return source_; }
    const std::shared_ptr<ViewController>& destinationViewController() const { return destination_; }
    SegueKind kind() const { return kind_; }

private:
    std::string identifier_;
    ViewController* source_;
    std::shared_ptr<ViewController> destination_;
    SegueKind kind_;
};

// The stable indented dump of the controllers of a window: the root, its children, the presented
// chain, each with its class, title and appearance state.
std::string describeControllerTree(const ViewController& root);

}  // namespace rh
