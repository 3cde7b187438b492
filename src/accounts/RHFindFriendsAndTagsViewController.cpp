/*
 * Runs one keyword against people, hashtags or sounds and shows the matches. Control goes from the
 * screen to its current tab, from the tab to the list screen embedded in it, and from there to a
 * fetched results controller that holds the keyword and refreshes. The kind given to a list screen
 * picks its data source, cell, empty view and tap action, so the three searches share one code
 * path. Each layer makes the next one while its own view loads, which is why the search and reset
 * methods load the view before they use a child. currentController is the state that searches,
 * resets and tab switches go by.
 */
#include "accounts/RHFindFriendsAndTagsViewController.h"

#include <cstdio>

#include "feed/FeedSeams.h"
#include "lists/RHKlippetListsFetchResultsController.h"
#include "lists/RHSearchAndDiscoverLists.h"
#include "accounts/RHUserProfileCollectionViewController.h"
#include "platform/base/Log.h"
#include "platform/base/PercentEncoding.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Device.h"
#include "platform/foundation/LocaleNames.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/Widgets.h"
#include "services/RHAnalyticsUtil.h"
#include "shell/RHURLSchemaUtil.h"
#include "store/Album.h"
#include "store/KlippetTag.h"
#include "store/RHUserBasic.h"
#include "store/Track.h"
#include "store/User.h"
#include "widgets/AppLook.h"
#include "widgets/ImageLoader.h"

namespace rh {

namespace search_screen {

std::string searchScreenText(std::string_view key) { return Bundle::main().localizedString(key); }

// viewDidLoad registers all three identifiers for SearchCell, but a list has one fixed kind and so
// asks for just one of them, through cellIdentifierForIndexPath.
constexpr const char* kPeopleCell = "searchFriendCellID";
constexpr const char* kTagsCell = "searchTagsCellID";
constexpr const char* kSongsCell = "searchSongsCellID";

// Counts UTF-8 code points, not bytes, so that the one-character rule in searchByKeyword treats
// every script alike. Bytes of the form 10xxxxxx continue a character and are skipped: "é" is C3
// A9, and A9 & C0 gives 80, so the result is 1 and not 2. Empty text gives 0. A letter followed by
// a separate combining accent counts as 2.
size_t characterCount(std::string_view text) {
    size_t n = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

// A result row: a picture, a title and a subtitle (hashtags: an icon label instead of the picture).
class SearchCell : public TableViewCell {
public:
    // The frames are laid out for a row of 50 points: the picture takes 5 above, 40 and 5 below.
    // The picture and the icon share one frame, and configureCell hides one of the two. The
    // featured badge overlaps the right end of the title's frame, so it is added last to be drawn
    // on top.
    SearchCell(Style style, const std::string& identifier) : TableViewCell(style, identifier) {
        setBackgroundColor(Color::white());
        picture = std::make_shared<ImageView>(Rect(10, 5, 40, 40));
        picture->setClipsToBounds(true);
        icon = std::make_shared<Label>(Rect(10, 5, 40, 40));
        icon->setTextAlignment(TextAlignment::Center);
        title = std::make_shared<Label>(Rect(60, 6, 250, 20));
        title->setFont(AppFont::appFontDemiBoldWithSize(15));
        subtitle = std::make_shared<Label>(Rect(60, 26, 250, 18));
        subtitle->setFont(AppFont::appFontRegularWithSize(13));
        subtitle->setTextColor(Color::rgb255(153, 153, 153));
        featured = std::make_shared<ImageView>(Rect(290, 17, 16, 16));
        featured->setImage(imageNamed("user_featured"));
        for (auto v : std::initializer_list<std::shared_ptr<View>>{picture, icon, title, subtitle, featured})
            contentView().addSubview(v);
    }
    std::shared_ptr<ImageView> picture, featured;
    std::shared_ptr<Label> icon, title, subtitle;
    // The person the row shows. configureCell sets it for people rows only, and the shared pointer
    // keeps the user alive as long as the cell holds it.
    std::shared_ptr<User> userRelation;
};

// Sounds leaves the switch and takes the return at the end, so each kind has a case and the
// function still returns a list on every path. The other helpers that choose by kind follow the
// same pattern.
std::shared_ptr<RHKeywordSearchFetchedResultsController> makeList(RHSearchKind kind) {
    switch (kind) {
        case RHSearchKind::People: return std::make_shared<RHSearchPeopleFetchedResultsController>();
        case RHSearchKind::Tags: return std::make_shared<RHSearchTagFetchedResultsController>();
        case RHSearchKind::Sounds: break;
    }
    return std::make_shared<RHSearchSoundFetchedResultsController>();
}

const char* tabLabel(RHSearchKind kind) {
    switch (kind) {
        case RHSearchKind::People: return "people";
        case RHSearchKind::Tags: return "tags";
        case RHSearchKind::Sounds: break;
    }
    return "song";
}

// These identifiers must stay equal to the ones registerScenes uses, since makeTab looks the tabs
// up by them.
const char* tabScene(RHSearchKind kind) {
    switch (kind) {
        case RHSearchKind::People: return "kRHSearchFriendsViewControllerID";
        case RHSearchKind::Tags: return "kRHSearchTagsViewControllerID";
        case RHSearchKind::Sounds: break;
    }
    return "kRHSearchSongsViewControllerID";
}

// Prefers the storyboard's scene and builds the tab directly when the storyboard yields nothing or
// an object that is not a search tab. The caller therefore gets a usable tab in either case, and
// setupUI can use the result without a null check.
std::shared_ptr<RHSearchTabViewController> makeTab(RHSearchKind kind) {
    auto made = std::dynamic_pointer_cast<RHSearchTabViewController>(
        Storyboard::instantiateViewControllerWithIdentifier(AppStoryboard::discoveryStoryboard(), tabScene(kind)));
    if (made) return made;
    switch (kind) {
        case RHSearchKind::People: return std::make_shared<RHSearchFriendsViewController>();
        case RHSearchKind::Tags: return std::make_shared<RHSearchTagsViewController>();
        case RHSearchKind::Sounds: break;
    }
    return std::make_shared<RHSearchSongsViewController>();
}

}  // namespace search_screen

using namespace search_screen;

// ---- The empty view ----

RHNotFoundUserView::RHNotFoundUserView(Rect frame, int type) : View(frame) {
    setBackgroundColor(Color::white());
    iconLabel = std::make_shared<Label>();
    contentLabel = std::make_shared<Label>();
    contentLabel->setFont(Font("AvenirNext-UltraLight", 21));
    std::string glyph, text;
    // The numbers match the values of RHSearchKind, because viewDidLoad passes int(kind_). With
    // any other number glyph and text stay empty, so the view shows only its white background.
    switch (type) {
        case 0: glyph = "fa-frown-o"; text = searchScreenText("no klipster found..."); break;
        case 1: glyph = "fa-hashtag"; text = searchScreenText("no tag found..."); break;
        case 2: glyph = "fa-music"; text = searchScreenText("no sound found..."); break;
        default: break;
    }
    if (!glyph.empty()) iconLabel->setAttributedText(appIconWithCode(glyph, 36).attributedString(Color::rgb255(221, 221, 221)));
    contentLabel->setText(text);
    // Both labels are measured before they are placed, because the centring below needs their
    // final widths. In a frame 320 wide a text of 200 starts at (320 - 200) / 2 = 60.
    iconLabel->sizeToFit();
    contentLabel->sizeToFit();
    const double width = frame.size.width;
    iconLabel->setFrame(Rect((width - iconLabel->frame().size.width) / 2, 50, iconLabel->frame().size.width,
                             iconLabel->frame().size.height));
    contentLabel->setFrame(Rect((width - contentLabel->frame().size.width) / 2, 96, contentLabel->frame().size.width,
                                contentLabel->frame().size.height));
    addSubview(iconLabel);
    addSubview(contentLabel);
}

// ---- Results lists ----

RHSearchResultsViewController::RHSearchResultsViewController(RHSearchKind kind)
    : NQFetchedResultsTableViewController(TableView::Style::Plain), kind_(kind) {}

// Null until viewDidLoad has set the list, and also when the list is not a keyword list. The
// callers stop on null, so they load the view first.
std::shared_ptr<RHKeywordSearchFetchedResultsController> RHSearchResultsViewController::searchList() const {
    return std::dynamic_pointer_cast<RHKeywordSearchFetchedResultsController>(fetchedResultsController());
}

// The list and the empty view are set before the base class's viewDidLoad runs, so both are in
// place for whatever it sets up. The table is fetched and configured only after that call.
void RHSearchResultsViewController::viewDidLoad() {
    setFetchedResultsController(makeList(kind_));
    setPlaceholderView(std::make_shared<RHNotFoundUserView>(view()->bounds(), int(kind_)));
    NQFetchedResultsTableViewController::viewDidLoad();
    auto table = tableView();
    for (const char* id : {kPeopleCell, kTagsCell, kSongsCell}) table->registerClass<SearchCell>(id);
    table->setBackgroundColor(Color::white());
    table->setKeyboardDismissMode(KeyboardDismissMode::OnDrag);
}

std::optional<std::string> RHSearchResultsViewController::cellIdentifierForIndexPath(IndexPath) {
    switch (kind_) {
        case RHSearchKind::People: return std::string(kPeopleCell);
        case RHSearchKind::Tags: return std::string(kTagsCell);
        case RHSearchKind::Sounds: break;
    }
    return std::string(kSongsCell);
}

// Fills a row from the object at the path. A cell that is not a SearchCell, or a call without a
// list, returns the cell untouched.
std::shared_ptr<TableViewCell> RHSearchResultsViewController::configureCell(std::shared_ptr<TableViewCell> cell,
                                                                           IndexPath indexPath) {
    auto row = std::dynamic_pointer_cast<SearchCell>(cell);
    auto list = fetchedResultsController();
    if (!row || !list) return cell;
    const NQObject object = list->objectAtIndexPath(indexPath);
    // Cells are reused, so visibility is set again on each call. The badge starts hidden, and only
    // a featured person turns it back on below.
    row->icon->setHidden(kind_ != RHSearchKind::Tags);
    row->picture->setHidden(kind_ == RHSearchKind::Tags);
    row->featured->setHidden(true);
    switch (kind_) {
        case RHSearchKind::People: {
            auto user = object.mapped().as<User>();
            if (!user) break;
            loadImageWithImageURLString(*row->picture, user->absoluteIconPath(), Placeholder::avatarPlaceholderImage(), {});
            // Half the width, 20 for the 40-point picture, makes it a circle. This works together
            // with setClipsToBounds in the SearchCell constructor, which cuts the image to the
            // rounded layer.
            row->picture->layer().setCornerRadius(row->picture->frame().size.width / 2);
            row->title->setText(user->nickName().value_or(""));
            row->subtitle->setText("@" + user->uniqueHandler().value_or(""));
            row->userRelation = user;
            // A missing featured value counts as 0 and leaves the badge hidden.
            row->featured->setHidden(user->featured().value_or(0) == 0);
            break;
        }
        case RHSearchKind::Tags: {
            auto tag = object.mapped().as<KlippetTag>();
            if (!tag) break;
            // Lowercasing is for display only. A tap builds its link from the tag name as it is
            // stored.
            row->title->setText("#" + LocaleNames::lowercased(tag->tagName().value_or("")));
            row->subtitle->setText(std::to_string(static_cast<long>(tag->klippetNum().value_or(0))) + " klippets");
            row->icon->setAttributedText(appIconWithCode(std::string("fa-hashtag"), 22).attributedString(Color::black()));
            break;
        }
        case RHSearchKind::Sounds: {
            auto track = object.mapped().as<Track>();
            if (!track) break;
            auto album = track->album();
            // A track may have no album. The cover is then passed as nullopt, next to the
            // placeholder image.
            loadImageWithImageURLString(*row->picture, album ? album->albumCover() : std::nullopt,
                                        Placeholder::albumPlaceholderImage(), {});
            row->title->setText(track->title().value_or(""));
            row->subtitle->setText(track->artist().value_or(""));
            break;
        }
    }
    return cell;
}

// The name is escaped down to the unreserved characters so that it cannot end its own parameter:
// "r&b" becomes "r%26b", while a bare "&" would start a new parameter after "r".
std::string RHSearchResultsViewController::tagLink(const std::string& tagName) {
    return "reelhop://tag?tagName=" + percentEncode(tagName, CharacterSet::urlUnreserved()) + "&entranceType=2";
}

// Starts the refresh and shows one of two signs of progress: the HUD, or the list's own loading
// view. The completion undoes both without asking which was shown. The keyword must be set on the
// list beforehand.
void RHSearchResultsViewController::refreshWithLoading(bool withHud) {
    auto list = fetchedResultsController();
    if (!list) return;
    if (withHud) {
        ProgressHUD::showHUDAddedTo(*view(), true);
    } else {
        // The flag comes first, because shouldShowLoadingStatus returns it and updateLoadingView
        // is there to act on the new state.
        isLoading = true;
        updateLoadingView();
    }
    // The completion may come after the screen is gone. A weak pointer lets the screen go away in
    // the meantime, and the late answer is then dropped.
    std::weak_ptr<RHSearchResultsViewController> weak =
        std::static_pointer_cast<RHSearchResultsViewController>(shared());
    // The result is not looked at: failure and success both end the loading state, so a failed
    // refresh does not leave the HUD up.
    list->refreshWithCompletion([weak](Result<void>) {
        auto self = weak.lock();
        if (!self) return;
        ProgressHUD::hideAllHUDsForView(*self->view(), true);
        self->isLoading = false;
        self->updateLoadingView();
    });
}

// Empty text has length 0 and passes the check, and this is how the tabs ask for their start
// state. For one character the method returns before it touches the list, so the rows and the
// keyword of the last search stay.
void RHSearchResultsViewController::searchByKeyword(const std::string& keyword, bool withHud) {
    if (characterCount(keyword) == 1) return;
    // Loading the view runs viewDidLoad, which creates the list. Without this, a search sent
    // before the screen was first shown would find no list and be lost.
    if (!isViewLoaded()) (void)view();
    auto list = searchList();
    if (!list) return;
    list->setKeyword(keyword);
    refreshWithLoading(withHud);
}

// Does the same as a search for the empty keyword without a HUD. It is a method of its own so that
// the people tab's start state can be asked for by name.
void RHSearchResultsViewController::showHotUsers() {
    if (!isViewLoaded()) (void)view();
    auto list = searchList();
    if (!list) return;
    list->setKeyword(std::string());
    refreshWithLoading(false);
}

// Deselects the row, then opens what the kind calls for. The analytics event is recorded before
// the object and the navigation controller are checked, so a tap that opens nothing is counted
// too.
void RHSearchResultsViewController::tableViewDidSelectRowAtIndexPath(TableView& table, IndexPath path) {
    table.deselectRowAtIndexPath(path, true);
    auto list = fetchedResultsController();
    if (!list) return;
    const NQObject object = list->objectAtIndexPath(path);
    switch (kind_) {
        case RHSearchKind::People: {
            RHAnalyticsUtil::event("search", std::string("tap people result"));
            auto user = object.mapped().as<User>();
            NavigationController* nav = navigationController();
            if (!user || !nav) return;
            auto profile = std::dynamic_pointer_cast<RHUserProfileCollectionViewController>(
                Storyboard::instantiateViewControllerWithIdentifier(AppStoryboard::profileStoryboard(),
                                                                    RHUserProfileCollectionViewController::kSceneIdentifier));
            if (!profile) return;
            // The list gets its user before the profile gets the list, and the profile is fully
            // set up before it is pushed, so its view does not load half configured.
            auto klippets = std::make_shared<RHOthersProfileFetchResultsController>();
            klippets->setUser(user);
            profile->setFetchedResultsController(klippets);
            profile->setUser(user);
            profile->setNeedPopBack(true);
            // The signed-in user's id is held as text, so the numeric id is converted for the
            // comparison: 42 becomes "42".
            profile->setIsSelf(std::to_string(user->userIDValue()) == RHUserBasic::currentUser()->userId());
            nav->pushViewController(profile, true);
            break;
        }
        case RHSearchKind::Tags: {
            RHAnalyticsUtil::event("search", std::string("tap tag result"));
            auto tag = object.mapped().as<KlippetTag>();
            if (!tag) return;
            // Tags push no screen from here. The link goes to the URL scheme handler with this
            // screen as the target, if it is an RHSchemeTarget.
            RHURLSchemaUtil::postScheme(std::dynamic_pointer_cast<RHSchemeTarget>(shared()),
                                        tagLink(tag->tagName().value_or("")));
            break;
        }
        case RHSearchKind::Sounds: {
            RHAnalyticsUtil::event("search", std::string("tap song result"));
            auto track = object.mapped().as<Track>();
            NavigationController* nav = navigationController();
            if (!track || !nav) return;
            auto page = Storyboard::instantiateViewControllerWithIdentifier(AppStoryboard::musicStoryboard(),
                                                                            RHSongPageScreen::kSceneIdentifier);
            // A plain pointer to the song page's interface on the same object. page remains the
            // owner, and page is what gets pushed.
            auto* song = dynamic_cast<RHSongPageScreen*>(page.get());
            if (!song) {
                RH_LOG(Warning) << "search: no song page";
                return;
            }
            auto klippets = std::make_shared<RHSongDetailsFetchResultsController>();
            klippets->setTrackID(std::to_string(track->trackInternalIDValue()));
            song->setSongPageList(klippets);
            // The same entrance number that tagLink puts in its link.
            song->setSongPageEntranceType(2);
            song->setSongPageTrack(track);
            // The page is opened from a track, so there is no klippet to hand over.
            song->setSongPageKlippet(nullptr);
            nav->pushViewController(page, true);
            break;
        }
    }
}

// ---- Tabs ----

RHSearchTabViewController::RHSearchTabViewController(RHSearchKind kind) : kind_(kind) {}

// Builds a plain white view and embeds the results list in it. A list already put in subChildVC is
// kept; otherwise the kind decides which class is made.
void RHSearchTabViewController::loadView() {
    auto root = std::make_shared<View>(Rect(Point(), Device::screenSize()));
    root->setBackgroundColor(Color::white());
    setView(root);
    if (!subChildVC) {
        switch (kind_) {
            case RHSearchKind::People: subChildVC = std::make_shared<RHSearchFriendsFetchViewController>(); break;
            case RHSearchKind::Tags: subChildVC = std::make_shared<RHSearchTagsFetchViewController>(); break;
            case RHSearchKind::Sounds: subChildVC = std::make_shared<RHSearchSongsFetchViewController>(); break;
        }
    }
    // Containment follows the usual order: the child is added to the controller first, then its
    // view to the hierarchy, and the child is told of the move last. Asking for the child's view
    // here also loads it, so its list exists once the tab has loaded.
    addChildViewController(subChildVC);
    subChildVC->view()->setFrame(root->bounds());
    subChildVC->view()->setAutoresizingMask(Autoresizing::FlexibleWidth | Autoresizing::FlexibleHeight);
    root->addSubview(subChildVC->view());
    subChildVC->didMoveToParentViewController(this);
}

// subChildVC is made in loadView, so the view has to be loaded before the call is passed on.
void RHSearchTabViewController::startSearch(const std::string& keyword, bool withHud) {
    if (!isViewLoaded()) (void)view();
    subChildVC->searchByKeyword(keyword, withHud);
}

void RHSearchTabViewController::showHotUsers() {
    if (!isViewLoaded()) (void)view();
    subChildVC->showHotUsers();
}

// ---- The screen ----

void RHFindFriendsAndTagsViewController::registerScenes() {
    const char* discovery = AppStoryboard::discoveryStoryboard();
    // Registers a scene only if the storyboard has none by that name. A repeated call changes
    // nothing, and a scene registered earlier by other code stays in force.
    auto once = [discovery](const char* scene, Storyboard::SceneFactory factory) {
        if (!Storyboard::hasScene(discovery, scene)) Storyboard::registerScene(discovery, scene, std::move(factory));
    };
    once(kSceneIdentifier, [] { return std::make_shared<RHFindFriendsAndTagsViewController>(); });
    once("kRHSearchFriendsViewControllerID", [] { return std::make_shared<RHSearchFriendsViewController>(); });
    once("kRHSearchTagsViewControllerID", [] { return std::make_shared<RHSearchTagsViewController>(); });
    once("kRHSearchSongsViewControllerID", [] { return std::make_shared<RHSearchSongsViewController>(); });
}

// Gives null when the object the storyboard makes is not of this class, so callers have to check
// the result.
std::shared_ptr<RHFindFriendsAndTagsViewController> RHFindFriendsAndTagsViewController::loadFromStoryboard() {
    return std::dynamic_pointer_cast<RHFindFriendsAndTagsViewController>(
        Storyboard::instantiateViewControllerWithIdentifier(AppStoryboard::discoveryStoryboard(), kSceneIdentifier));
}

// Null when the host is gone or does not implement RHSearchFieldHost. The host is held weakly, so
// this is looked up for each use and the result is not kept.
RHSearchFieldHost* RHFindFriendsAndTagsViewController::field() const {
    auto father = fatherController.lock();
    return father ? dynamic_cast<RHSearchFieldHost*>(father.get()) : nullptr;
}

void RHFindFriendsAndTagsViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    view()->setBackgroundColor(Color::white());
    setupUI();
}

// Builds the tabs and the slider, and runs once, from viewDidLoad. The people tab becomes current
// before the slider exists, so currentController is set by the time the delegate can be called.
void RHFindFriendsAndTagsViewController::setupUI() {
    searchFriendsVC = makeTab(RHSearchKind::People);
    searchTagsVC = makeTab(RHSearchKind::Tags);
    searchSongsVC = makeTab(RHSearchKind::Sounds);
    searchFriendsVC->setTitle(searchScreenText("people"));
    searchTagsVC->setTitle(searchScreenText("tags"));
    searchSongsVC->setTitle(searchScreenText("sounds"));
    currentController = searchFriendsVC;
    slideSegmentController = std::make_shared<SlidingTabController>(
        std::vector<std::shared_ptr<ViewController>>{searchFriendsVC, searchTagsVC, searchSongsVC});
    slideSegmentController->indicatorInsets = EdgeInsets{};
    slideSegmentController->indicatorColor = Color::rgb255(255, 15, 18);
    // Three tabs share the width: on a screen 320 wide each item is about 106.7.
    slideSegmentController->itemWidth = Device::screenSize().width / 3;
    slideSegmentController->delegate = std::dynamic_pointer_cast<SlidingTabControllerDelegate>(shared());
    addChildViewController(slideSegmentController);
    slideSegmentController->view()->setFrame(view()->bounds());
    slideSegmentController->view()->setAutoresizingMask(Autoresizing::FlexibleWidth | Autoresizing::FlexibleHeight);
    view()->addSubview(slideSegmentController->view());
    slideSegmentController->didMoveToParentViewController(this);
    // These calls load the two tabs' views and fill them ahead of the first visit. The people tab
    // is not searched here; its hot users come with reset.
    searchTagsVC->startSearchTags("", false);
    searchSongsVC->startSearchSongs("", false);
}

// Loading the view runs setupUI, which sets currentController. A keyword that arrives before the
// screen is shown therefore still reaches the people tab.
void RHFindFriendsAndTagsViewController::searchBykeyWord(const std::string& text, bool withHud) {
    if (!isViewLoaded()) (void)view();
    if (currentController) currentController->startSearch(text, withHud);
}

// The people tab goes through showHotUsers and the others search the empty keyword. In both cases
// the list's loading view is used, not the HUD.
void RHFindFriendsAndTagsViewController::reset() {
    if (!isViewLoaded()) (void)view();
    if (currentController == searchFriendsVC) searchFriendsVC->showHotUsers();
    else if (currentController) currentController->startSearch("", false);
}

void RHFindFriendsAndTagsViewController::didSelectViewController(SlidingTabController&, ViewController& selected) {
    RHSearchFieldHost* host = field();
    if (host) host->resignSearchField();
    // Taken before the loop below changes currentController, because the event names the tab being
    // left.
    const char* left = currentController == searchFriendsVC ? "people" : currentController == searchTagsVC ? "tags" : "song";
    RHAnalyticsUtil::event("search", std::string(left));
    // The slider hands over a plain reference, so the tab is found by address. If none of the
    // three matches, the current tab stays.
    for (const auto& tab : {searchFriendsVC, searchTagsVC, searchSongsVC})
        if (tab.get() == &selected) currentController = tab;
    // Without a host the text counts as empty, so the new tab is reset and no placeholder is set.
    const std::string text = host ? host->searchFieldText() : std::string();
    if (text.empty()) {
        const char* placeholder = currentController == searchFriendsVC ? "search people"
                                  : currentController == searchTagsVC  ? "search tags"
                                                                       : "search sounds";
        if (host) host->setSearchFieldPlaceholder(searchScreenText(placeholder));
        reset();
    } else {
        // The text typed in the old tab is run again in the new one. A single character is dropped
        // further down, in searchByKeyword.
        searchBykeyWord(text, true);
    }
}

}  // namespace rh
