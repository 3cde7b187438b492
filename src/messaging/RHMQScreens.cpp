/*
 * Builds the app's messaging screens and gives their builder functions to the storyboard, which
 * can then make a screen by scene name. Each builder creates a controller and attaches its bar
 * buttons; the views and tables are filled in later, as the screens load and appear. The overrides
 * run around the module's own: what the base needs is set before its viewDidLoad, while bar
 * styling and insets follow its viewWillAppear. The navigation bar belongs to the whole stack, so
 * a screen that wants its own look applies it again on each appearance.
 */
#include "messaging/RHMQScreens.h"

#include "messaging/MQViewModels.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/Window.h"
#include "shell/RHNavigationController.h"
#include "widgets/AppLook.h"

namespace rh {

namespace rhmq_screens {

constexpr const char* kChat = "Chat";

// The rows of a table screen begin below the opaque bar.
void insetBelowBar(ViewController& screen) {
    // Works only when the screen's root view is itself the table; without a table or a navigation
    // controller nothing changes.
    auto* nav = screen.navigationController();
    auto* table = dynamic_cast<TableView*>(screen.view().get());
    if (!nav || !table) return;
    const double barBottom = nav->navigationBar().frame().maxY();
    // An inset that already matches means the screen is reappearing. Stopping here keeps the
    // user's scroll position, which the offset below would send back to the top.
    if (table->contentInset().top == barBottom) return;
    // For a bar at y 20 that is 44 high, barBottom is 64: the top inset becomes 64 and the offset
    // -64, so the first row rests just under the bar. The other three insets are set to zero.
    table->setContentInset(EdgeInsets{barBottom, 0, 0, 0});
    table->setContentOffset(Point{0, -barBottom});
}

std::shared_ptr<TableViewCell> makeSummaryPrototype() {
    auto cell = std::make_shared<MQConversationsSummaryTableViewCell>(TableViewCell::Style::Default, "summary");
    // The image view's frame is relative to its container, so only the container carries the 5 pt
    // top margin.
    cell->avatarImageContainerView->setFrame(Rect(0, 5, 40, 40));
    cell->avatarImageView->setFrame(Rect(0, 0, 40, 40));
    return cell;
}

std::shared_ptr<ViewController> makeHome() {
    auto home = std::make_shared<RHMQTabbedConversationsViewController>();
    // The screen owns its navigation item, which holds the button and its handler. A strong
    // capture would close that circle and the screen would never be freed. The other builders do
    // the same.
    std::weak_ptr<RHMQTabbedConversationsViewController> weak = home;
    auto add = BarButtonItem::withImage(imageNamed("new_message"), BarButtonItem::Style::Plain, [weak](BarButtonItem&) {
        if (auto self = weak.lock()) self->addConversation();
    });
    // Without the image the button would have nothing to show, so a plus sign takes its place.
    if (!add->image) add->title = "+";
    add->tintColor = Color::white();
    home->navigationItem().setRightBarButtonItem(add);
    return home;
}

std::shared_ptr<ViewController> makeConversationList() {
    auto list = std::make_shared<RHMQConversationViewController>();
    std::weak_ptr<RHMQConversationViewController> weak = list;
    auto back = BarButtonItem::withImage(imageNamed("navbar_back"), BarButtonItem::Style::Plain, [weak](BarButtonItem&) {
        if (auto self = weak.lock()) self->backToReelhop();
    });
    back->view()->setAccessibilityIdentifier("navbar_back");
    list->navigationItem().setLeftBarButtonItem(back);
    return list;
}

// Returns the navigation controller, not the picker, so whoever instantiates this scene has to
// reach the picker through its root.
std::shared_ptr<ViewController> makePicker() {
    auto picker = std::make_shared<RHMQPickPeopleSearchContainerViewController>();
    std::weak_ptr<RHMQPickPeopleSearchContainerViewController> weak = picker;
    picker->navigationItem().setTitle(mqLocalized("new message"));
    auto close = BarButtonItem::withTitle(mqLocalized("close"), BarButtonItem::Style::Plain, [weak](BarButtonItem&) {
        if (auto self = weak.lock()) self->close();
    });
    close->tintColor = Color::white();
    picker->navigationItem().setLeftBarButtonItem(close);
    // A slot shared by the view builder, which fills it, and the segue, which reads it. It is weak
    // because the root view owns the content view; before the view is built, lock() gives null.
    auto container = std::make_shared<std::weak_ptr<View>>();
    picker->setViewBuilder([container](ViewController& controller) {
        // The cast is unchecked and holds because this builder is set only on the picker made
        // above.
        auto& screen = static_cast<RHMQPickPeopleSearchContainerViewController&>(controller);
        const Rect bounds = Screen::mainBounds();
        auto root = std::make_shared<View>(bounds);
        root->setBackgroundColor(Color::white());
        screen.searchBar = std::make_shared<SearchBar>(Rect(0, 0, bounds.width(), 44));
        screen.searchBar->setPlaceholder(mqLocalized("search"));
        screen.searchBar->setAutoresizingMask(Autoresizing::FlexibleWidth);
        // The content takes what the 44 pt search bar leaves: on a screen 667 high it starts at 44
        // and is 623 high. The mask lets it follow later size changes.
        auto content = std::make_shared<View>(Rect(0, 44, bounds.width(), bounds.height() - 44));
        content->setAutoresizingMask(Autoresizing::FlexibleWidth | Autoresizing::FlexibleHeight);
        root->addSubview(content);
        root->addSubview(screen.searchBar);
        *container = content;
        return root;
    });
    // The embedded list goes into the view from the slot, so the builder must have run by the time
    // the container is asked for.
    SegueDefinition segue;
    segue.identifier = "content";
    segue.kind = SegueKind::Embed;
    segue.factory = [] { return std::make_shared<RHMQPickPeopleTableViewController>(); };
    segue.container = [container](ViewController&) { return container->lock(); };
    picker->addSegue(std::move(segue));
    return RHNavigationController::withRoot(picker);
}

}  // namespace rhmq_screens

// Changes the stack's shared bar, so the look stays after this screen leaves until another screen
// sets its own. The title font and colour are assigned before reloadItems, which comes last so
// that the items are rebuilt with them.
void rhmqStyleNavigationBar(ViewController& screen, double titleSize) {
    NavigationController* nav = screen.navigationController();
    if (!nav) return;
    auto& bar = nav->navigationBar();
    bar.setTintColor(Color::white());
    bar.setBackgroundImage(imageNamed("nav_bar_bg"), BarMetrics::Default);
    bar.translucent = false;
    nav->setNavigationBarHidden(false, false);
    bar.titleFont = AppFont::appFontDemiBoldWithSize(titleSize);
    bar.titleColor = Color::white();
    bar.reloadItems();
}

// --- the home

void RHMQTabbedConversationsViewController::viewDidLoad() {
    // Registered ahead of the base set-up, so the prototype is in place before the base class can
    // load any rows.
    tableView()->registerPrototype("summary", rhmq_screens::makeSummaryPrototype);
    MQConversationHomeViewController::viewDidLoad();
}

void RHMQTabbedConversationsViewController::viewWillAppear(bool animated) {
    MQConversationHomeViewController::viewWillAppear(animated);
    rhmqStyleNavigationBar(*this, 18);
    // Comes after the styling, which may bring back a hidden bar: the inset is measured from the
    // bar's frame.
    rhmq_screens::insetBelowBar(*this);
}

void RHMQTabbedConversationsViewController::backToReelhop() {
    if (auto* nav = navigationController()) nav->popViewControllerAnimated(true);
}

// --- a list of one filter

void RHMQConversationViewController::viewDidLoad() {
    // The label keeps 15 pt free on both sides: at a width of 320 it is 290 wide. The header is
    // attached before the base class sets up the table.
    auto header = std::make_shared<View>(Rect(0, 0, Screen::mainBounds().width(), 30));
    header->setBackgroundColor(Color::rgb255(238, 238, 238));
    auto label = std::make_shared<Label>(Rect(15, 0, Screen::mainBounds().width() - 30, 30));
    label->setText(mqLocalized("people you don't know"));
    label->setFont(AppFont::appFontMediumWithSize(13));
    label->setTextColor(Color::hex(0x9b9b9b));
    label->setAutoresizingMask(Autoresizing::FlexibleWidth);
    header->addSubview(label);
    tableView()->setTableHeaderView(header);
    MQConversationsTableViewController::viewDidLoad();
}

void RHMQConversationViewController::viewWillAppear(bool animated) {
    MQConversationsTableViewController::viewWillAppear(animated);
    rhmq_screens::insetBelowBar(*this);
}

// The strangers filter gets a clear screen, so whatever lies behind stays visible. For other
// filters a missing "empty" scene falls back to a blank screen, so the result does not depend on
// that scene being registered.
std::shared_ptr<ViewController> RHMQConversationViewController::defaultPlaceHolderVC() {
    if (filter == MQConversationFilterStrangers) return mqBlankScreen(Color::clear());
    auto empty = Storyboard::instantiateViewControllerWithIdentifier(rhmq_screens::kChat, "empty");
    return empty ? empty : mqBlankScreen();
}

void RHMQConversationViewController::backToReelhop() {
    if (auto* nav = navigationController()) nav->popViewControllerAnimated(true);
}

// --- the chat and the picker

void RHMQMessagesViewController::viewWillAppear(bool animated) {
    MQMessagesViewController::viewWillAppear(animated);
    rhmqStyleNavigationBar(*this, 17);
}

void RHMQPickPeopleSearchContainerViewController::viewWillAppear(bool animated) {
    MQPickPeopleSearchContainerViewController::viewWillAppear(animated);
    rhmqStyleNavigationBar(*this, 18);
}

// Passes the functions themselves, so no screen is built at this point.
void registerMessagingScenes() {
    MQConversationTableViewCell::registerNib();
    Storyboard::registerScene(rhmq_screens::kChat, "chatRoot2", rhmq_screens::makeHome);
    Storyboard::registerScene(rhmq_screens::kChat, "chat", rhmq_screens::makeConversationList);
    Storyboard::registerScene(rhmq_screens::kChat, "pickroot", rhmq_screens::makePicker);
}

}  // namespace rh
