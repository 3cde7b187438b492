// The shared screens: the messaging module's one-button message screen and the developer menu.
//
// MQSimpleActionViewController: an icon, a message and one button. On loading its view a
// connected button gets corner radius 6 and is clipped; a tap on it (actionTapped) calls `action`
// with the button. registerScenes() registers it as the scenes "manual" and "force" of the
// storyboard "Chat" (built with their outlets and the button's action), which the messaging host
// instantiates.
//
// NQDebugTableViewController: the developer menu. A subclass registers its menu actions by name in
// registerDebugMethods() ("debug<Item>In<Section>", argument-less); loading the view builds
// `sectionsOfMethods` from those names (debugMenuSections: "QuickAccess" first, titles spaced),
// a grouped table lists them (cells "debugCell", default style) and selecting a row runs its action
// and deselects the row with animation. Names that do not match are left out.
//
// Main thread.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/Control.h"
#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Widgets.h"
#include "widgets/SharedWidgets.h"

namespace rh {

class MQSimpleActionViewController : public ViewController {
public:
    static constexpr const char* kStoryboard = "Chat";
    static constexpr const char* kManualScene = "manual";
    static constexpr const char* kForceScene = "force";
    static constexpr double kButtonCornerRadius = 6;

    std::weak_ptr<Button> actionButton;
    std::weak_ptr<ImageView> iconView;
    std::weak_ptr<Label> messageLabel;
    std::function<void(Control& sender)> action;

    void viewDidLoad() override;
    void actionTapped(Control& sender);

    // Registers the two scenes of "Chat" (idempotent). A launch step.
    static void registerScenes();
};

class NQDebugTableViewController : public TableViewController {
public:
    static constexpr const char* kCellIdentifier = "debugCell";

    explicit NQDebugTableViewController(TableView::Style style = TableView::Style::Grouped);
    // A new menu of type T (a subclass) with the grouped style.
    template <class T>
    static std::shared_ptr<T> viewController() {
        return std::make_shared<T>();
    }

    // Section name -> item name -> method name, built by initMethods().
    const std::map<std::string, std::map<std::string, std::string>>& sectionsOfMethods() const {
        return sectionsOfMethods_;
    }
    // The sections as shown (order, titles, rows).
    const std::vector<DebugMenuSection>& sections() const { return sections_; }
    void initMethods();

    void viewDidLoad() override;
    size_t numberOfSectionsInTableView(TableView&) override;
    size_t tableViewNumberOfRowsInSection(TableView&, size_t section) override;
    std::shared_ptr<TableViewCell> tableViewCellForRowAtIndexPath(TableView&, IndexPath path) override;
    std::optional<std::string> tableViewTitleForHeaderInSection(TableView&, size_t section) override;
    void tableViewDidSelectRowAtIndexPath(TableView& table, IndexPath path) override;

protected:
    // Subclasses declare their menu here through addDebugMethod.
    virtual void registerDebugMethods() {}
    void addDebugMethod(std::string methodName, std::function<void()> action);

private:
    std::map<std::string, std::function<void()>> methods_;
    std::map<std::string, std::map<std::string, std::string>> sectionsOfMethods_;
    std::vector<DebugMenuSection> sections_;
};

}  // namespace rh
