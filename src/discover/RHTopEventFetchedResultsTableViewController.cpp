/*
 * Shows a leaderboard of songs or of users as a table under a picture header with its own close or
 * back button. An event key picks everything: the list to fetch, the row cells and their height,
 * the header picture and the page name for analytics. `showMe`, called directly or through the URL
 * scheme handler, sets the list and keys on the scene before it is shown, because `viewDidLoad`
 * reads them once and then starts the refresh. The loaded header image is shared state: header
 * height and placeholder position both depend on it. A row tap is handed to the cell itself.
 */
#include "discover/RHTopEventFetchedResultsTableViewController.h"

#include "discover/DiscoverLook.h"
#include "discover/RHCellConifg.h"
#include "discover/RHDiscoverCells.h"
#include "lists/RHTopChartFetchedResultsController.h"
#include "platform/base/Log.h"
#include "platform/ui/Control.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Storyboard.h"
#include "services/RHAnalyticsUtil.h"
#include "widgets/AppLook.h"
#include "widgets/UIHelpers.h"

namespace rh {

namespace look = discover_look;

namespace top_event_detail {

using Screen = RHTopEventFetchedResultsTableViewController;

// The header row: the picture (tag 1) and the close or back button (tag 2).
class HeaderCell : public TableViewCell {
public:
    // The tags are the contract with `tableViewViewForHeaderInSection`, which finds both views by
    // tag rather than by type. The button is added after the picture so that it lies on top and
    // can be tapped.
    HeaderCell(Style style, const std::string& identifier) : TableViewCell(style, identifier) {
        picture = std::make_shared<ImageView>();
        picture->setTag(1);
        picture->setContentMode(ContentMode::ScaleAspectFill);
        // Aspect fill can draw beyond the frame when the proportions differ; clipping keeps the
        // picture out of the rows below.
        picture->setClipsToBounds(true);
        picture->setAccessibilityIdentifier("topEventHeaderImage");
        contentView().addSubview(picture);
        button = std::make_shared<Button>(Rect(0, 0, look::kChartCloseSide, look::kChartCloseSide));
        button->setTag(2);
        button->setAccessibilityIdentifier("topEventClose");
        contentView().addSubview(button);
    }
    void layoutSubviews() override {
        TableViewCell::layoutSubviews();
        const Rect b = contentView().bounds();
        picture->setFrame(b);
        button->setFrame(Rect(4, 20, look::kChartCloseSide, look::kChartCloseSide));
    }
    std::shared_ptr<ImageView> picture;
    std::shared_ptr<Button> button;
};

// Accepts either scene shape: the screen itself, or a navigation controller with the screen as its
// root. Gives nullptr for anything else, including an empty stack, which is tested first because
// `front()` on an empty vector is undefined.
std::shared_ptr<Screen> screenOf(const std::shared_ptr<ViewController>& controller) {
    if (auto screen = std::dynamic_pointer_cast<Screen>(controller)) return screen;
    if (auto nav = std::dynamic_pointer_cast<NavigationController>(controller); nav && !nav->viewControllers().empty())
        return std::dynamic_pointer_cast<Screen>(nav->viewControllers().front());
    return nullptr;
}

}  // namespace top_event_detail

using namespace top_event_detail;

RHTopEventFetchedResultsTableViewController::RHTopEventFetchedResultsTableViewController()
    : NQFetchedResultsTableViewController(TableView::Style::Plain) {}

std::shared_ptr<NQBaseFetchedResultsController> RHTopEventFetchedResultsTableViewController::listForEvent(
    const std::string& event) {
    std::shared_ptr<NQBaseFetchedResultsController> list;
    // Only the exact key "topSong" gives the song list; any other text falls through to users.
    if (event == "topSong")
        list = RHTopChartFetchedResultsController::create<RHTopSongFetchedResultsController>();
    else
        list = RHTopChartFetchedResultsController::create<RHTopUserFetchedResultsController>();
    list->setSkipDataDiffChange(true);
    return list;
}

void RHTopEventFetchedResultsTableViewController::showMe(const std::shared_ptr<ViewController>& from, bool present,
                                                         std::optional<std::string> event) {
    if (!from) {
        RH_LOG(Error) << "leaderboard: nothing to show it from";
        return;
    }
    auto* fromNav = dynamic_cast<NavigationController*>(from.get());
    // `from` may itself be a navigation controller, which then does the push. When it is neither
    // one nor inside one there is nothing to push onto, so `present` is forced.
    if (!fromNav && !from->navigationController()) present = true;
    const char* storyboard = AppStoryboard::discoveryStoryboard();
    auto made = Storyboard::instantiateViewControllerWithIdentifier(storyboard, present ? kNavSceneIdentifier
                                                                                       : kSceneIdentifier);
    // When presenting, `made` is the navigation controller around the screen; when pushing, it is
    // the screen. The settings below go to `screen`, but it is `made` that gets presented, so the
    // close button finds its stack.
    auto screen = screenOf(made);
    if (!screen) {
        RH_LOG(Error) << "leaderboard: the scene is not there";
        return;
    }
    // Narrows the event to two known keys, since cell identifiers and row heights are built from
    // it: "topSong" stays, while a missing event or "other" becomes "topUser".
    const std::string key = event == std::optional<std::string>("topSong") ? "topSong" : "topUser";
    // Must come before the screen is shown: `viewDidLoad` makes a list of its own when none is
    // set, and loads the header picture from `headerImage` only then.
    screen->setFetchedResultsController(listForEvent(key));
    screen->topItemKey = key;
    screen->headerImage = key;
    if (present) {
        from->presentViewController(made, true);
    } else if (fromNav) {
        fromNav->pushViewController(screen, true);
    } else {
        from->navigationController()->pushViewController(screen, true);
    }
}

void RHTopEventFetchedResultsTableViewController::processScheme(const Value& argument) {
    const Value& params = argument["requestParams"];
    // Only the string "1" asks for presenting; a numeric 1 or "true" counts as false. `showMe` may
    // still present when there is no navigation controller.
    const bool present = params["present"].isString() && params["present"].stringValue() == "1";
    std::optional<std::string> event;
    if (params["event"].isString()) event = params["event"].stringValue();
    std::shared_ptr<ViewController> from =
        std::dynamic_pointer_cast<ViewController>(schemeSenderOf(argument["sender"]));
    // A link may come without a usable sender, so the topmost controller stands in. If there is
    // none either, `showMe` logs an error and returns.
    if (!from) {
        if (ViewController* top = RHUIUtils::topMostController()) from = top->shared();
    }
    showMe(from, present, event);
}

void RHTopEventFetchedResultsTableViewController::registerSchemeHandler() {
    RHURLSchemaUtil::registerHandlerClass(kClassName, {{std::string(kDefaultSchemeMethod), [](const Value& argument) {
                                                            processScheme(argument);
                                                        }}});
}

void RHTopEventFetchedResultsTableViewController::viewDidLoad() {
    // Covers a screen that was not opened through `showMe`; without a key it shows users.
    if (!fetchedResultsController()) setFetchedResultsController(listForEvent(topItemKey.value_or("topUser")));
    fetchedResultsController()->setSkipDataDiffChange(true);
    // Set ahead of the base `viewDidLoad` so that it is in force there. The refresh is started at
    // the end of this method instead, once the cell classes are registered.
    setShouldSkipRefreshOnFirstLoad(true);
    NQFetchedResultsTableViewController::viewDidLoad();

    auto table = tableView();
    // The row identifiers registered here have to match what `cellIdentifierForIndexPath` builds
    // from the key.
    table->registerClass<RHTopSongCell>(RHTopSongCell::kReuseIdentifier);
    table->registerClass<RHTopUserCell>(RHTopUserCell::kReuseIdentifier);
    table->registerClass<HeaderCell>(kHeaderCellIdentifier);
    view()->setBackgroundColor(look::chartBackground());
    table->setBackgroundColor(look::chartBackground());
    // Across the table, whatever the window's width.
    auto pullArea = std::make_shared<View>(
        Rect(0, -look::kChartPullAreaHeight, table->bounds().width(), look::kChartPullAreaHeight));
    pullArea->setAutoresizingMask(Autoresizing::FlexibleWidth);
    pullArea->setBackgroundColor(Color::black());
    // The strip's frame ends at y 0, just above the content, so its black shows only while the
    // table is pulled down past its top.
    table->addSubview(pullArea);
    automaticallyAdjustsScrollViewInsets = false;
    table->setAllowsMultipleSelection(false);
    // Loaded once. Changing `headerImage` later alters the page name but not the picture.
    if (headerImage) headerImg = imageNamed(*headerImage);
    fetchedResultsController()->refreshWithCompletion({});
}

std::string RHTopEventFetchedResultsTableViewController::pageViewName() const {
    // The song board gives "TopEvent-topSong". Begin and end of the page view both use this name,
    // so `headerImage` should stay unchanged while the screen is up.
    return "TopEvent-" + headerImage.value_or("");
}

void RHTopEventFetchedResultsTableViewController::viewWillAppear(bool animated) {
    NQFetchedResultsTableViewController::viewWillAppear(animated);
    RHAnalyticsUtil::beginLogPageView(pageViewName());
    // The header cell carries its own close or back button, so the bar would be a second one.
    if (auto* nav = navigationController()) nav->setNavigationBarHidden(true, animated);
}

void RHTopEventFetchedResultsTableViewController::viewDidLayoutSubviews() {
    NQFetchedResultsTableViewController::viewDidLayoutSubviews();
    // Runs after the base layout, so that a placeholder frame set there does not end up over the
    // header.
    keepHeaderUncovered();
}

void RHTopEventFetchedResultsTableViewController::updatePlaceholderView() {
    NQFetchedResultsTableViewController::updatePlaceholderView();
    keepHeaderUncovered();
}

// Moves the placeholder below the header so the close button stays reachable while the list is
// loading or empty. With table bounds at y 0 and 600 high and a header of 200, the cover gets y
// 200 and height 400; a table shorter than the header gives height 0, not a negative one.
void RHTopEventFetchedResultsTableViewController::keepHeaderUncovered() {
    const auto& cover = placeholderView();
    if (!cover || !cover->superview() || !headerImg || !isViewLoaded()) return;
    const double top = look::kChartHeaderHeight;
    const Rect list = tableView()->bounds();
    cover->setFrame(Rect(list.x(), list.y() + top, list.width(), std::max(0.0, list.height() - top)));
}

void RHTopEventFetchedResultsTableViewController::close() {
    RHAnalyticsUtil::endLogPageView(pageViewName());
    auto* nav = navigationController();
    // A stack of one means the screen is its root, so there is nothing to pop to and the whole
    // presentation is dismissed; with two or more it pops. `tableViewViewForHeaderInSection` uses
    // the same test to choose the icon, so keep the two in step.
    if (!nav || nav->viewControllers().size() <= 1) {
        dismissViewControllerAnimated(true);
    } else {
        nav->popViewControllerAnimated(true);
    }
}

std::shared_ptr<ViewController> RHTopEventFetchedResultsTableViewController::defaultPlaceHolderVC() {
    // Built once and then reused, so repeated calls return the same spinner.
    if (placeHolderViewController_) return placeHolderViewController_;
    auto placeholder = std::make_shared<ViewController>();
    View& view = *placeholder->view();
    view.setBackgroundColor(Color::white());
    // Keeps the placeholder from taking touches meant for the table.
    view.setUserInteractionEnabled(false);
    auto spinner = std::make_shared<ActivityIndicatorView>(ActivityIndicatorView::Style::Gray);
    spinner->setHidden(false);
    spinner->startAnimating();
    spinner->setAccessibilityIdentifier("topEventSpinner");
    view.addSubview(spinner);
    // Kept centred at every layout pass.
    spinner->setAutoresizingMask(Autoresizing::FlexibleLeftMargin | Autoresizing::FlexibleRightMargin | Autoresizing::FlexibleTopMargin | Autoresizing::FlexibleBottomMargin);
    spinner->setCenter(Point{view.bounds().midX(), view.bounds().midY()});
    placeHolderViewController_ = placeholder;
    return placeholder;
}

std::optional<std::string> RHTopEventFetchedResultsTableViewController::cellIdentifierForIndexPath(IndexPath) {
    // "topSong" becomes "topSongCell", and no key becomes "topUserCell".
    // `tableViewHeightForRowAtIndexPath` compares against the first of these.
    return topItemKey.value_or("topUser") + "Cell";
}

std::shared_ptr<TableViewCell> RHTopEventFetchedResultsTableViewController::configureCell(
    std::shared_ptr<TableViewCell> cell, IndexPath indexPath) {
    auto configurable = std::dynamic_pointer_cast<RHCellConifg>(cell);
    auto list = fetchedResultsController();
    // A cell without the `RHCellConifg` interface, or a missing list, leaves the cell as it came.
    if (configurable && list) configurable->configureWithIndexPathObject(indexPath, list->objectAtIndexPath(indexPath));
    return cell;
}

std::optional<double> RHTopEventFetchedResultsTableViewController::tableViewHeightForRowAtIndexPath(TableView&,
                                                                                                   IndexPath path) {
    return cellIdentifierForIndexPath(path) == std::optional<std::string>("topSongCell") ? look::kChartSongRowHeight
                                                                                         : look::kChartUserRowHeight;
}

std::optional<double> RHTopEventFetchedResultsTableViewController::tableViewHeightForHeaderInSection(TableView&,
                                                                                                    size_t) {
    // Tests the loaded image, not its name, so a name whose picture could not be loaded takes up
    // no height.
    return headerImg ? look::kChartHeaderHeight : 0.0;
}

std::optional<double> RHTopEventFetchedResultsTableViewController::tableViewHeightForFooterInSection(TableView&,
                                                                                                    size_t) {
    return look::kChartFooterHeight;
}

std::shared_ptr<View> RHTopEventFetchedResultsTableViewController::tableViewViewForHeaderInSection(TableView& table,
                                                                                                  size_t) {
    if (!headerImage) return nullptr;
    auto cell = table.dequeueReusableCellWithIdentifier(kHeaderCellIdentifier);
    // This plain fallback has no tagged subviews, so both lookups below find nothing and the cell
    // is returned bare.
    if (!cell) cell = std::make_shared<TableViewCell>(TableViewCell::Style::Default, kHeaderCellIdentifier);
    if (auto picture = std::dynamic_pointer_cast<ImageView>(cell->contentView().viewWithTag(1)))
        picture->setImage(headerImg);
    if (auto button = std::dynamic_pointer_cast<Button>(cell->contentView().viewWithTag(2))) {
        auto* nav = navigationController();
        const bool alone = !nav || nav->viewControllers().size() <= 1;
        button->setImage(imageNamed(alone ? look::kCloseImage : look::kBackImage), ControlStates::Normal);
        // The cell may be a reused one that still has its earlier action; removing it first keeps
        // one tap from calling `close` more than once.
        button->removeAction("close:", ControlEvent::TouchUpInside);
        // The screen owns the table, which holds this button, so a strong capture would form a
        // cycle and keep the screen alive.
        std::weak_ptr<RHTopEventFetchedResultsTableViewController> weak =
            std::static_pointer_cast<RHTopEventFetchedResultsTableViewController>(shared());
        button->addAction(
            "close:",
            [weak](Control&) {
                if (auto self = weak.lock()) self->close();
            },
            ControlEvent::TouchUpInside);
    }
    return cell;
}

std::shared_ptr<View> RHTopEventFetchedResultsTableViewController::tableViewViewForFooterInSection(TableView&, size_t) {
    auto footer = std::make_shared<View>();
    footer->setBackgroundColor(Color::clear());
    return footer;
}

void RHTopEventFetchedResultsTableViewController::tableViewDidSelectRowAtIndexPath(TableView& table, IndexPath path) {
    table.deselectRowAtIndexPath(path, true);
    auto cell = std::dynamic_pointer_cast<RHCellConifg>(table.cellForRowAtIndexPath(path));
    // The row may have no cell at the moment, and a cell may decline taps; both end here, after
    // the row has been deselected.
    if (!cell || !cell->respondsToClicked()) return;
    // Comes before `clicked` so that a quick second tap does not set off the cell's action again.
    RHUIUtils::disableAndRecover(tableView());
    cell->clicked();
}

}  // namespace rh
