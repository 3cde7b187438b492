/*
 * Shows the community table from one flat array, `data_`: the signed-in user or a null
 * placeholder, four function rows, then hashtags with contests first. Loading the view fills the
 * array from the local store; each appearance then asks the server, whose answer replaces the
 * hashtag tail, reloads the table and prunes the store. The table callbacks translate section and
 * row into an array index through dataIndex(), so the order of the fixed entries is a contract
 * between all of them. A selected row is handled by its cell, which finds the screen again through
 * the table's delegate.
 */
#include "discover/RHCommunityTableViewController.h"

#include <algorithm>
#include <set>

#include "api/RHClient.h"
#include "api/RHRequest.h"
#include "api/RHRequestComment.h"
#include "discover/DiscoverLook.h"
#include "discover/DiscoverSeams.h"
#include "discover/RHDiscoverCells.h"
#include "discover/RHTopEventFetchedResultsTableViewController.h"
#include "lists/RHKlippetListsFetchResultsController.h"
#include "platform/base/Log.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Bundle.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Storyboard.h"
#include "services/RHAnalyticsUtil.h"
#include "shell/RHLoginUtil.h"
#include "store/KlippetTag.h"
#include "store/RHCoreDataManager.h"
#include "store/RHUserBasic.h"
#include "store/User.h"
#include "widgets/AppLook.h"
#include "widgets/UIHelpers.h"

namespace rh {

namespace look = discover_look;

namespace community_detail {

std::string communityText(std::string_view key) { return Bundle::main().localizedString(key); }

// The screen whose table holds the cell (the table's delegate).
std::shared_ptr<ViewController> tableOwner(const View& cell) {
    // Cells keep no pointer to their screen, so it is looked up at the time of the tap. The result
    // is null when the cell is in no table or the delegate is not a view controller; callers have
    // to cope with that.
    TableView* table = RHUIUtils::parentTableView(cell);
    if (!table) return nullptr;
    return std::dynamic_pointer_cast<ViewController>(table->tableDelegate());
}

// Only `text` is localized, once, when the row is built. `name` is the untranslated key that
// RHCommFuncCell::clicked() compares, and it can differ from the image: the shake row has the
// image "random" and the name "shake".
Value functionRow(const char* imageName, const char* text, const char* name) {
    return Value{{"imageName", imageName}, {"text", communityText(text)}, {"name", name}};
}

void pushOrPresent(ViewController& from, const std::shared_ptr<ViewController>& screen) {
    // Inside a navigation controller the screen gets a way back by being pushed; without one it is
    // presented, so the tap still opens something.
    if (auto* nav = from.navigationController()) {
        nav->pushViewController(screen, true);
    } else {
        from.presentViewController(screen, true);
    }
}

}  // namespace community_detail

using namespace community_detail;

// ---- function cell ----

RHCommFuncCell::RHCommFuncCell(Style style, const std::string& reuseIdentifier) : TableViewCell(style, reuseIdentifier) {
    setBackgroundColor(Color::white());
    iconView = std::make_shared<ImageView>();
    iconView->setContentMode(ContentMode::Center);
    iconView->setAccessibilityIdentifier("commFuncIcon");
    contentView().addSubview(iconView);
    funcName = std::make_shared<Label>();
    funcName->setFont(AppFont::appFontRegularWithSize(15));
    funcName->setTextColor(Color::black());
    funcName->setAccessibilityIdentifier("commFuncName");
    contentView().addSubview(funcName);
}

bool RHCommFuncCell::configureWithIndexPathObject(IndexPath indexPath, const NQObject& object) {
    indexPath_ = indexPath;
    // The row is kept because clicked() reads its `name` later, long after this call has ended.
    data = object.value();
    const std::string imageName = data["imageName"].stringValue();
    // This one icon is drawn from a glyph in its own colour; the other rows load a named image.
    if (imageName == "random") {
        iconView->setImage(appIconWithCode("random", look::kCommIconSide).image(look::commShuffleColor()));
    } else {
        iconView->setImage(imageNamed(imageName));
    }
    funcName->setText(data["text"].stringValue());
    setNeedsLayout();
    return true;
}

// Picks the action by the row's `name`, so these strings have to match those in
// initialTableData(). An unknown name does nothing and still answers true.
bool RHCommFuncCell::clicked() {
    const std::string name = data["name"].stringValue();
    if (name == "popular") {
        popularTapped();
    } else if (name == "leaderboard") {
        // The rows' names are not the chart's keys: "leaderboard" opens the chart of users,
        // "songchart" the chart of songs.
        openTopEvent("topUser");
    } else if (name == "songchart") {
        openTopEvent("topSong");
    } else if (name == "shake") {
        RHAnalyticsUtil::event("random");
        // The cast gives null when the owner is missing or is no scheme target; the link is posted
        // either way.
        RHURLSchemaUtil::postScheme(std::dynamic_pointer_cast<RHSchemeTarget>(tableOwner(*this)),
                                    "reelhop://klippet?random=1");
    }
    return true;
}

void RHCommFuncCell::popularTapped() {
    // Logged before any check, so the event counts taps, including those after which no viewer
    // opens.
    RHAnalyticsUtil::event("PopularKlippet");
    auto owner = tableOwner(*this);
    // Unlike pushOrPresent(), this path has no presenting fallback: without a navigation
    // controller it stops here.
    if (!owner || !owner->navigationController()) {
        RH_LOG(Error) << "community: no navigation to push the popular klippets on";
        return;
    }
    auto viewer = Storyboard::instantiateViewControllerWithIdentifier(AppStoryboard::sharedStoryboard(), "nonfeeds");
    if (!viewer) {
        RH_LOG(Error) << "community: the klippet viewer is not there";
        return;
    }
    // The viewer must get its list before it is pushed. The fields not set here keep their
    // defaults: no starting index path and no refresh.
    KlippetViewerSetup setup;
    setup.list = std::make_shared<RHPopularKlippetsFetchResultsController>();
    setup.allowEnterSongDetail = true;
    setup.allowEnterProfile = true;
    setup.preLoad = true;
    // A viewer that did not take the list would open empty: it is not pushed.
    if (!DiscoverSeams::configureKlippetViewer(*viewer, setup)) return;
    owner->navigationController()->pushViewController(viewer, true);
}

// The one string serves three purposes: analytics event, the chart's item key and its header
// image. Callers pass "topUser" or "topSong".
void RHCommFuncCell::openTopEvent(const std::string& event) {
    RHAnalyticsUtil::event(event);
    auto owner = tableOwner(*this);
    if (!owner) return;
    auto screen = Storyboard::instantiateViewControllerWithIdentifier(AppStoryboard::discoveryStoryboard(),
                                                                      "topEventTableCtrl");
    if (!screen) {
        RH_LOG(Error) << "community: the leaderboard is not there";
        return;
    }
    // The key and header are set before the chart is shown. If the scene name yields another type
    // of controller, that screen is opened without them.
    if (auto chart = std::dynamic_pointer_cast<RHTopEventFetchedResultsTableViewController>(screen)) {
        chart->topItemKey = event;
        chart->headerImage = event;
    }
    pushOrPresent(*owner, screen);
}

void RHCommFuncCell::layoutSubviews() {
    TableViewCell::layoutSubviews();
    const Rect b = contentView().bounds();
    iconView->setFrame(Rect(15, (b.height() - look::kCommIconSide) / 2, look::kCommIconSide, look::kCommIconSide));
    // The name starts at 55, right of the icon, and leaves 30 free at the right edge: a content
    // width of 320 gives a label of 235, ending at 290. Widths under 85 are clamped to 0 instead
    // of going negative.
    funcName->setFrame(Rect(55, 0, std::max(0.0, b.width() - 85), b.height()));
}

// ---- hashtag cell ----

RHCommTagCell::RHCommTagCell(Style style, const std::string& reuseIdentifier) : TableViewCell(style, reuseIdentifier) {
    setBackgroundColor(Color::white());
    tagLabel = std::make_shared<Label>();
    tagLabel->setFont(AppFont::appFontDemiBoldWithSize(15));
    tagLabel->setTextColor(Color::black());
    tagLabel->setAccessibilityIdentifier("commTag");
    contentView().addSubview(tagLabel);
    // The size given here matters: layoutSubviews() reads the width of 70 back from the bounds,
    // and the corner radius below comes from the height of 20.
    inContestLabel = std::make_shared<Label>(Rect(0, 0, 70, 20));
    inContestLabel->setFont(AppFont::appFontRegularWithSize(11));
    inContestLabel->setTextColor(look::contestColor());
    inContestLabel->setTextAlignment(TextAlignment::Center);
    inContestLabel->setText(communityText("contest"));
    inContestLabel->setAccessibilityIdentifier("commInContest");
    // A border in the label's own text colour, rounded to half its height.
    inContestLabel->layer().setBorderWidth(1);
    // Reads back the colour set above, so it has to come after setTextColor(); in the same way the
    // next line turns the height of 20 into a radius of 10.
    inContestLabel->layer().setBorderColor(inContestLabel->textColor());
    inContestLabel->layer().setCornerRadius(inContestLabel->bounds().height() / 2);
    inContestLabel->setHidden(true);
    contentView().addSubview(inContestLabel);
}

bool RHCommTagCell::configureWithIndexPathObject(IndexPath, const NQObject& object) {
    // An object that is not a hashtag leaves `tag` null; the cell then shows a bare "#" and no
    // contest badge. Setting the badge both ways matters because a reused cell still has the
    // previous row's state.
    tag = object.mapped().as<KlippetTag>();
    inContestLabel->setHidden(!(tag && tag->inContestValue()));
    tagLabel->setText("#" + (tag ? tag->displayName().value_or("") : std::string()));
    setNeedsLayout();
    return true;
}

bool RHCommTagCell::clicked() {
    if (!tag) return true;
    // The link carries tagName(), while the label shows displayName(); the two must not be
    // swapped, since the first is the value the link is resolved by.
    RHURLSchemaUtil::postScheme(std::dynamic_pointer_cast<RHSchemeTarget>(tableOwner(*this)),
                                "reelhop://tag?tagName=" + discoverLinkValue(tag->tagName().value_or("")));
    return true;
}

void RHCommTagCell::layoutSubviews() {
    TableViewCell::layoutSubviews();
    const Rect b = contentView().bounds();
    const double contestWidth = inContestLabel->bounds().width();
    // With a content width of 320 and a badge of 70, the badge spans 215 to 285 and the hashtag 15
    // to 205, leaving a gap of 10. The room for the badge is kept even while it is hidden, so all
    // names are cut at the same place.
    inContestLabel->setFrame(Rect(b.width() - contestWidth - 35, (b.height() - 20) / 2, contestWidth, 20));
    tagLabel->setFrame(Rect(15, 0, std::max(0.0, b.width() - contestWidth - 60), b.height()));
}

// ---- screen ----

RHCommunityTableViewController::RHCommunityTableViewController() : TableViewController(TableView::Style::Plain) {}

// The tab and navigation items are filled here and not in viewDidLoad(), because the tab bar needs
// its title and icons before this screen's view is ever loaded.
void RHCommunityTableViewController::awakeFromNib() {
    TableViewController::awakeFromNib();
    const IconGlyph tab = appIconWithCode(std::string("fi-") + "\xef\x87\x80", look::kTabIconSide);  // U+F1C0
    tabBarItem().image = tab.image(look::commGrey());
    tabBarItem().selectedImage = tab.image(look::commSelectedTab());
    tabBarItem().title = communityText("community");
    navigationItem().title = communityText("community");
    // The screen owns its bar button through the navigation item, and the button owns this
    // closure; a strong capture would close the circle and keep the screen alive.
    std::weak_ptr<RHCommunityTableViewController> weak =
        std::static_pointer_cast<RHCommunityTableViewController>(shared());
    auto add = BarButtonItem::withImage(appIconWithCode("user-plus", look::kCommIconSide).image(Color::black()),
                                        BarButtonItem::Style::Bordered, [weak](BarButtonItem&) {
                                            if (auto self = weak.lock()) self->openPersonAdd();
                                        });
    add->tintColor = Color::black();
    navigationItem().setRightBarButtonItem(add);
}

void RHCommunityTableViewController::viewDidLoad() {
    TableViewController::viewDidLoad();
    auto table = tableView();
    table->setBackgroundColor(AppColor::appLightGrayColor());
    table->registerClass<RHCommFuncCell>(RHCommFuncCell::kReuseIdentifier);
    table->registerClass<RHCommTagCell>(RHCommTagCell::kReuseIdentifier);
    table->registerPrototype(kUserCellIdentifier, [] {
        // When the seam has no maker or the maker returns null, a plain white cell takes its
        // place. That cell is no RHCellConifg, so it stays unfilled and a tap by a signed-in user
        // does nothing.
        if (auto cell = DiscoverSeams::makeCommUserCell(kUserCellIdentifier)) return cell;
        auto plain = std::make_shared<TableViewCell>(TableViewCell::Style::Default, kUserCellIdentifier);
        plain->setBackgroundColor(Color::white());
        return plain;
    });
    // Comes last, after the cell types are registered, so the table has its cells at hand once
    // there are rows to show.
    initialTableData();
}

// The bar belongs to the navigation controller and is shared with the other screens on its stack,
// so its look is set again at each appearance.
void RHCommunityTableViewController::viewWillAppear(bool animated) {
    TableViewController::viewWillAppear(animated);
    auto* nav = navigationController();
    if (!nav) return;
    NavigationBar& bar = nav->navigationBar();
    bar.setBackgroundImage(Image::filledWithColor(Color::white(), Size{1, 1}), BarMetrics::Default);
    bar.translucent = false;
    bar.shadowImage = Image::filledWithColor(Color::clear(), Size{1, 1});
    bar.titleFont = AppFont::appFontDemiBoldWithSize(look::kCommTitleFontSize);
    bar.titleColor = Color::black();
    nav->setNavigationBarHidden(false, animated);
    // The kit lays screens out under the bar: the rows begin below the opaque bar.
    const double barBottom = bar.frame().maxY();
    tableView()->setContentInset(EdgeInsets{barBottom, 0, 0, 0});
    // The inset alone would not move rows already placed at offset 0. With a bar ending at 64, the
    // inset is 64 and the offset -64, which puts the first row right under the bar. It also
    // returns the list to its top whenever the screen appears.
    tableView()->setContentOffset(Point{0, -barBottom});
}

void RHCommunityTableViewController::viewDidAppear(bool animated) {
    TableViewController::viewDidAppear(animated);
    // Runs at each appearance, so coming back from a pushed screen asks the server again.
    fetchRemoteTags();
}

void RHCommunityTableViewController::initialTableData() {
    data_.clear();
    std::shared_ptr<User> me;
    if (auto session = RHUserBasic::currentUser(); session && session->isLogin()) me = session->userRemoteData();
    // Signed out, a null object still takes entry 0; without it all later entries would move up by
    // one and dataIndex() would point to the wrong rows.
    data_.push_back(me ? NQObject(me) : NQObject());
    data_.push_back(functionRow("popular", "popular now", "popular"));
    data_.push_back(functionRow("leaderboard", "leaderboard", "leaderboard"));
    data_.push_back(functionRow("songchart", "song chart", "songchart"));
    data_.push_back(functionRow("random", "shake it off", "shake"));
    // Must follow the five fixed entries, because the stored hashtags are appended to whatever the
    // array holds.
    fetchLocalTags();
}

// Two passes keep the incoming order within each group: a, B, c, D with B and D in a contest
// becomes B, D, a, c.
void RHCommunityTableViewController::appendContestsFirst(NQObjectArray& rows,
                                                         const std::vector<std::shared_ptr<KlippetTag>>& tags) {
    for (const auto& tag : tags)
        if (tag->inContestValue()) rows.push_back(NQObject(tag));
    for (const auto& tag : tags)
        if (!tag->inContestValue()) rows.push_back(NQObject(tag));
}

// Gives the list its hashtags before the server has answered: promoted ones only, the latest
// promotion first. Without a context or after a failed read the screen simply keeps its fixed
// rows.
void RHCommunityTableViewController::fetchLocalTags() {
    auto context = AppContext::remoteContext();
    if (!context) return;
    FetchRequest request(KlippetTag::kEntityName, Predicate::greater("promoteType", Value(0)),
                         {SortDescriptor{"promoteTime", false}});
    request.fetchLimit = look::kCommMaxTags;
    auto tags = context->fetch<KlippetTag>(request);
    if (!tags.ok()) {
        RH_LOG(Error) << "community: cannot read the stored hashtags: " << tags.error().debugDescription();
        return;
    }
    appendContestsFirst(data_, *tags);
}

void RHCommunityTableViewController::fetchRemoteTags() {
    // The screen is held strongly by the answer: a late answer still updates `data`.
    auto self = std::static_pointer_cast<RHCommunityTableViewController>(shared());
    // A failed request is only logged; the rows already shown and the stored hashtags stay as they
    // were.
    auto request = RHRequest::requestWithSuccessBlock(
        [self](const MappingResult& result) { self->remoteTagsArrived(result); },
        [](const Error& error) { RH_LOG(Error) << "log klippet tag error:" << error.debugDescription(); });
    listPromoted(*request, look::kCommMaxTags, 1);
    RHClient::socialClient()->enqueueRequest(request);
}

// Does two separate things with the answer: it rebuilds the visible rows at once, then brings the
// store in line. Trouble with the store therefore never holds back the new list.
void RHCommunityTableViewController::remoteTagsArrived(const MappingResult& result) {
    std::vector<std::shared_ptr<KlippetTag>> answered;
    for (const MappedObject& object : result.objectsForKeyPath("result.content"))
        if (auto tag = object.as<KlippetTag>()) answered.push_back(tag);

    // Works on a copy cut back to the fixed entries, so hashtags are replaced and not added up: 5
    // fixed rows and 8 old hashtags with an answer of 3 end as 8 entries, not 16.
    NQObjectArray rows = data_;
    if (rows.size() > size_t(look::kCommFirstTagIndex)) rows.resize(size_t(look::kCommFirstTagIndex));
    // Only the display is capped. `answered` stays whole, because the clean-up below must also
    // spare hashtags beyond the cap.
    std::vector<std::shared_ptr<KlippetTag>> shown(
        answered.begin(), answered.begin() + std::min<ptrdiff_t>(ptrdiff_t(answered.size()), look::kCommMaxTags));
    appendContestsFirst(rows, shown);
    // The old hashtags leave `data_` before the loop below deletes them from the store.
    data_ = std::move(rows);
    std::weak_ptr<RHCommunityTableViewController> weak =
        std::static_pointer_cast<RHCommunityTableViewController>(shared());
    // The reload runs in a later turn of the main loop, by which time the screen may be gone or
    // its view not loaded; both cases are skipped.
    RunLoop::main().post([weak] {
        auto self = weak.lock();
        if (self && self->isViewLoaded()) self->tableView()->reloadData();
    });

    // Only the hashtags of the answer stay in the store (none after an empty answer).
    auto context = AppContext::remoteContext();
    if (!context) return;
    std::set<std::string> kept;
    for (const auto& tag : answered)
        if (auto name = tag->tagName()) kept.insert(*name);
    // Fetches without a predicate, so hashtags that were never promoted are compared too.
    auto stored = context->fetch<KlippetTag>(FetchRequest(KlippetTag::kEntityName));
    if (!stored.ok()) {
        RH_LOG(Error) << "community: cannot read the stored hashtags: " << stored.error().debugDescription();
        return;
    }
    for (const auto& tag : *stored) {
        const auto name = tag->tagName();
        // Matching is by name, and a stored hashtag without one is deleted as well. A store of a,
        // b, c and an answer of b, d loses a and c.
        if (!name || !kept.count(*name)) (void)context->deleteObject(tag);
    }
    // Avoids a blocking save when the answer left nothing to change.
    if (!context->hasChanges()) return;
    if (auto saved = context->saveToPersistentStoreAndWait(); !saved.ok())
        RH_LOG(Error) << "community: cannot save the hashtag clean-up: " << saved.error().debugDescription();
}

void RHCommunityTableViewController::openPersonAdd() {
    RHURLSchemaUtil::postScheme(std::static_pointer_cast<RHCommunityTableViewController>(shared()),
                                "reelhop://findfriends");
}

// Turns a table position into an index of `data_`. Section 1, row 2 gives 3, the song chart;
// section 2, row 0 gives the first hashtag. This holds only while kCommFirstTagIndex equals the
// number of fixed entries, which is 5.
size_t RHCommunityTableViewController::dataIndex(IndexPath path) {
    switch (path.section) {
        case 0: return 0;
        case 1: return 1 + path.row;
        default: return size_t(look::kCommFirstTagIndex) + path.row;
    }
}

size_t RHCommunityTableViewController::numberOfSectionsInTableView(TableView&) {
    // The hashtag section exists only with at least one hashtag, so its header never stands over
    // nothing: 5 entries give two sections, 6 give three.
    return data_.size() >= size_t(look::kCommFirstTagIndex) + 1 ? 3 : 2;
}

size_t RHCommunityTableViewController::tableViewNumberOfRowsInSection(TableView&, size_t section) {
    switch (section) {
        case 0: return 1;
        // Has to equal the number of functionRow() entries in initialTableData(); a new row there
        // also moves the first hashtag index.
        case 1: return 4;
        // The comparison comes before the subtraction because the sizes are unsigned: a shorter
        // array would otherwise wrap round to a huge row count.
        default: return data_.size() > size_t(look::kCommFirstTagIndex) ? data_.size() - size_t(look::kCommFirstTagIndex) : 0;
    }
}

std::shared_ptr<TableViewCell> RHCommunityTableViewController::tableViewCellForRowAtIndexPath(TableView& table,
                                                                                              IndexPath path) {
    const char* identifier = path.section == 0   ? kUserCellIdentifier
                             : path.section == 1 ? RHCommFuncCell::kReuseIdentifier
                                                 : RHCommTagCell::kReuseIdentifier;
    auto cell = table.dequeueReusableCellWithIdentifier(identifier, path);
    if (!cell) cell = std::make_shared<TableViewCell>(TableViewCell::Style::Default, identifier);
    const size_t index = dataIndex(path);
    // `data_` can shrink before the posted reload has run, so a position the table still knows may
    // lie past the end; such a cell is returned unfilled.
    if (auto configurable = std::dynamic_pointer_cast<RHCellConifg>(cell); configurable && index < data_.size())
        configurable->configureWithIndexPathObject(path, data_[index]);
    cell->setAccessoryType(TableViewCell::AccessoryType::DisclosureIndicator);
    return cell;
}

std::optional<double> RHCommunityTableViewController::tableViewHeightForRowAtIndexPath(TableView&, IndexPath path) {
    return path.section == 0 ? look::kCommUserRowHeight : look::kCommRowHeight;
}

std::optional<double> RHCommunityTableViewController::tableViewHeightForHeaderInSection(TableView&, size_t section) {
    // Sections past the second share the last height, which keeps the index inside the table of
    // three.
    return look::kCommHeaderHeights[std::min<size_t>(section, 2)];
}

std::shared_ptr<View> RHCommunityTableViewController::tableViewViewForHeaderInSection(TableView&, size_t section) {
    // The first two sections get a clear view, so their header height shows as a plain gap in the
    // table's background colour.
    if (section < 2) {
        auto empty = std::make_shared<View>();
        empty->setBackgroundColor(Color::clear());
        return empty;
    }
    auto label = std::make_shared<Label>();
    label->setText(communityText("contests"));
    label->setFont(AppFont::appFontRegularWithSize(look::kCommHeaderFontSize));
    label->setTextColor(look::commGrey());
    label->setTextAlignment(TextAlignment::Center);
    label->setBackgroundColor(Color::clear());
    label->setAccessibilityIdentifier("commContestsHeader");
    return label;
}

void RHCommunityTableViewController::tableViewDidSelectRowAtIndexPath(TableView& table, IndexPath path) {
    table.deselectRowAtIndexPath(path, true);
    const size_t index = dataIndex(path);
    // Covers only the user row, whose null entry means there is no user to open; function and
    // hashtag rows work signed out too.
    if (path.section == 0 && (index >= data_.size() || data_[index].isNull())) {
        // Nobody signed in: the gate invites to sign in.
        RHLoginUtil::checkLoginStatus();
        return;
    }
    auto cell = std::dynamic_pointer_cast<RHCellConifg>(table.cellForRowAtIndexPath(path));
    // Rows with no cell at the moment, plain cells and cells without an action end here, before
    // the table is made unresponsive for nothing.
    if (!cell || !cell->respondsToClicked()) return;
    // Must precede clicked(): with the table's interaction off, a quick second tap cannot open the
    // same screen twice.
    RHUIUtils::disableAndRecover(tableView());
    cell->clicked();
}

}  // namespace rh
