/*
 * Builds and drives two screens. For the message screen, registerScenes stores a factory whose
 * controllers get buildSimpleActionView as view builder; that function makes the controls, fills
 * the outlets and routes the button's tap to actionTapped. For the debug menu, viewDidLoad calls
 * initMethods, which collects the registered actions by name and turns the names into sections.
 * The table callbacks read those sections, and a selected row leads through its method name back
 * to the action.
 */
#include "widgets/WidgetControllers.h"

#include "platform/base/Log.h"
#include "platform/ui/Storyboard.h"

namespace rh {

namespace widget_controllers_detail {

// The scene's view: the icon above the message, the button below; outlets and the action wired.
std::shared_ptr<View> buildSimpleActionView(ViewController& controller) {
    // The cast is unchecked and holds because registerScenes installs this builder on
    // MQSimpleActionViewController objects alone.
    auto& screen = static_cast<MQSimpleActionViewController&>(controller);
    auto root = std::make_shared<View>(Rect(0, 0, 320, 568));
    auto icon = std::make_shared<ImageView>(Rect(110, 150, 100, 100));
    auto message = std::make_shared<Label>(Rect(20, 270, 280, 60));
    // Zero means no limit on lines, so a long message wraps.
    message->setNumberOfLines(0);
    message->setTextAlignment(TextAlignment::Center);
    auto button = std::make_shared<Button>(Rect(60, 350, 200, 44));
    root->addSubview(icon);
    root->addSubview(message);
    root->addSubview(button);
    // The outlets are weak pointers; the root view owns the controls as its subviews, so the
    // outlets expire with the view.
    screen.iconView = icon;
    screen.messageLabel = message;
    screen.actionButton = button;
    auto self = std::static_pointer_cast<MQSimpleActionViewController>(screen.shared());
    button->addTarget(self, &MQSimpleActionViewController::actionTapped, ControlEvent::TouchUpInside, "actionTapped:");
    return root;
}

}  // namespace widget_controllers_detail

void MQSimpleActionViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    if (auto button = actionButton.lock()) {
        button->layer().setCornerRadius(kButtonCornerRadius);
        button->setClipsToBounds(true);
    }
}

// The handler is looked up at the tap, so `action` may be set or replaced after the view has
// loaded. With none set, the tap does nothing.
void MQSimpleActionViewController::actionTapped(Control& sender) {
    if (action) action(sender);
}

void MQSimpleActionViewController::registerScenes() {
    for (const char* scene : {kManualScene, kForceScene}) {
        Storyboard::registerScene(kStoryboard, scene, [] {
            // Each instantiation gets a controller of its own, with the view builder set before
            // anyone can load its view.
            auto controller = std::make_shared<MQSimpleActionViewController>();
            controller->setViewBuilder(widget_controllers_detail::buildSimpleActionView);
            return controller;
        });
    }
}

NQDebugTableViewController::NQDebugTableViewController(TableView::Style style) : TableViewController(style) {}

// Registering a name again replaces its action. The rows do not change until initMethods runs.
void NQDebugTableViewController::addDebugMethod(std::string methodName, std::function<void()> action) {
    methods_[std::move(methodName)] = std::move(action);
}

// Starts from an empty table, so calling it again rebuilds the menu without leftovers; an action
// added outside registerDebugMethods is lost.
void NQDebugTableViewController::initMethods() {
    methods_.clear();
    registerDebugMethods();
    std::vector<std::string> names;
    names.reserve(methods_.size());
    for (const auto& [name, action] : methods_) names.push_back(name);
    sections_ = debugMenuSections(names);
    sectionsOfMethods_.clear();
    for (const DebugMenuSection& section : sections_) {
        auto& items = sectionsOfMethods_[section.name];
        for (const auto& [title, method] : section.items) {
            // The item as named: between "debug" and "In<Section>".
            items[method.substr(5, method.size() - 7 - section.name.size())] = method;
        }
    }
}

void NQDebugTableViewController::viewDidLoad() {
    TableViewController::viewDidLoad();
    // The sections must exist before the reload, since the table callbacks answer from them.
    initMethods();
    tableView()->reloadData();
}

size_t NQDebugTableViewController::numberOfSectionsInTableView(TableView&) { return sections_.size(); }

size_t NQDebugTableViewController::tableViewNumberOfRowsInSection(TableView&, size_t section) {
    return section < sections_.size() ? sections_[section].items.size() : 0;
}

std::shared_ptr<TableViewCell> NQDebugTableViewController::tableViewCellForRowAtIndexPath(TableView& table,
                                                                                        IndexPath path) {
    auto cell = table.dequeueReusableCellWithIdentifier(kCellIdentifier);
    if (!cell) cell = std::make_shared<TableViewCell>(TableViewCell::Style::Default, kCellIdentifier);
    if (size_t(path.section) < sections_.size() && size_t(path.row) < sections_[path.section].items.size()) {
        cell->textLabel().setText(sections_[path.section].items[path.row].first);
    }
    return cell;
}

std::optional<std::string> NQDebugTableViewController::tableViewTitleForHeaderInSection(TableView&, size_t section) {
    if (section >= sections_.size()) return std::nullopt;
    return sections_[section].title;
}

void NQDebugTableViewController::tableViewDidSelectRowAtIndexPath(TableView& table, IndexPath path) {
    if (size_t(path.section) < sections_.size() && size_t(path.row) < sections_[path.section].items.size()) {
        // The row holds only a title and a method name, so the action is found in methods_ by that
        // name. An empty function is skipped because calling it would throw.
        auto found = methods_.find(sections_[path.section].items[path.row].second);
        if (found != methods_.end() && found->second) found->second();
    }
    // Runs after the action, and also when the row had none.
    table.deselectRowAtIndexPath(path, true);
}

}  // namespace rh
