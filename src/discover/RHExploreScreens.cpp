/*
 * Shows the hashtag grid in three settings: alone, as one panel of a segmented switch beside two
 * charts, and inside a container with its own close button. A link reaches a screen's
 * processScheme, which reads the sender and the parameters; showMe then settles between presenting
 * and pushing, takes the scene from the storyboard and hands it to openFrom. The switch and the
 * container embed their children through segues, and prepareForSegue gives each child its list or
 * chart key before its view is used. The grid's header holds a banner carousel and a random
 * klippet tile, whose video players are child controllers told apart by their `type`.
 * registerExploreScenes ties the scenes and link handlers together.
 */
#include "discover/RHExploreScreens.h"

#include "api/Klippet+ItemFetch.h"
#include "content/QFBlobDownloadManager.h"
#include "discover/DiscoverLook.h"
#include "discover/RHDiscoverBannerRules.h"
#include "discover/RHDiscoverCells.h"
#include "discover/RHDiscoverSmallCells.h"
#include "discover/RHTopEventFetchedResultsTableViewController.h"
#include "discover/RHVideoSimplePlayViewController.h"
#include "lists/RHSearchAndDiscoverLists.h"
#include "lists/RHTagsFetchResultsController.h"
#include "platform/base/Log.h"
#include "platform/foundation/Bundle.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Storyboard.h"
#include "services/RHAnalyticsUtil.h"
#include "services/RHLocalizationHelper.h"
#include "shell/RHConfigItemViewModel.h"
#include "shell/RHNavigationController.h"
#include "store/Klippet.h"
#include "store/KlippetTag.h"
#include "store/RHOConfigItem.h"
#include "widgets/AppLook.h"
#include "widgets/ScreenHelpers.h"
#include "widgets/UIHelpers.h"

namespace rh {

namespace look = discover_look;

namespace explore_detail {

// The opener of a link: its sender when that is a screen, else the top-most screen.
std::shared_ptr<ViewController> opener(const Value& argument) {
    // The cast gives null both for a missing sender and for one that is not a screen, so either
    // falls through to the top-most screen. The result can still be null, which each showMe checks
    // before using it.
    auto from = std::dynamic_pointer_cast<ViewController>(schemeSenderOf(argument["sender"]));
    if (!from) {
        if (ViewController* top = RHUIUtils::topMostController()) from = top->shared();
    }
    return from;
}

// Only the string "1" asks for presenting; a missing key, the number 1 or "true" all read as
// false. The type is tested before the string is read.
bool presentFlag(const Value& params) { return params["present"].isString() && params["present"].stringValue() == "1"; }

// Presents `made` from `from`, or pushes `screen` on its navigation (presenting when it has none).
void openFrom(const std::shared_ptr<ViewController>& from, bool present, const std::shared_ptr<ViewController>& made,
              const std::shared_ptr<ViewController>& screen) {
    // `from` can itself be the navigation, in which case the push goes straight onto it.
    auto* fromNav = dynamic_cast<NavigationController*>(from.get());
    if (present) {
        from->presentViewController(made, true);
    } else if (fromNav) {
        fromNav->pushViewController(screen, true);
    } else {
        // There is no null check here because callers first pass their flag through mustPresent,
        // which forces presenting when `from` has no navigation. Calling openFrom with a raw
        // `present` flag would break that.
        from->navigationController()->pushViewController(screen, true);
    }
}

// A push needs a navigation to land on. A plain screen outside a navigation therefore yields true
// even when the link asked for a push, while a navigation or a screen inside one keeps the
// caller's choice.
bool mustPresent(const ViewController& from, bool present) {
    return present || (!dynamic_cast<const NavigationController*>(&from) && !from.navigationController());
}

// Does nothing outside a navigation. It also brings the bar back without animation, so it can be
// run again whenever another screen may have hidden the bar.
void applyBarLook(ViewController& screen) {
    auto* nav = screen.navigationController();
    if (!nav) return;
    NavigationBar& bar = nav->navigationBar();
    applyAppBarLook(bar, look::kExploreTitleFontSize);
    nav->setNavigationBarHidden(false, false);
}

// `container` is a function of the source screen rather than a view, because the containers are
// made in loadView, which need not have run when makeFromScene adds the segue.
SegueDefinition embed(const std::string& identifier, std::function<std::shared_ptr<ViewController>()> factory,
                      std::function<std::shared_ptr<View>(ViewController&)> container) {
    SegueDefinition segue;
    segue.identifier = identifier;
    segue.kind = SegueKind::Embed;
    segue.factory = std::move(factory);
    segue.container = std::move(container);
    return segue;
}

// Chinese or unknown language: the charts' "_cn" header pictures.
bool chineseHeaders() {
    // The search matches "zh" anywhere in the code, so "zh-Hans" and "zh-Hant" both pick the
    // Chinese pictures and "en" does not.
    const auto language = RHLocalizationHelper::currentLanguage();
    return !language || language->find("zh") != std::string::npos;
}

}  // namespace explore_detail

using namespace explore_detail;

// ---- explore grid ----

namespace explore_detail {
// Adds nothing to the base but the reuse identifier. The grid keeps one instance in `headerView_`
// and hands that back instead of dequeuing.
class ExploreHeader : public ReusableView {
public:
    ExploreHeader() { setReuseIdentifier(RHExploreViewController::kHeader); }
};
}  // namespace explore_detail

RHExploreViewController::RHExploreViewController() = default;

// Stops the banner players' downloads as the grid goes. The child list belongs to a base class, so
// it is still intact while this body runs.
RHExploreViewController::~RHExploreViewController() {
    for (const auto& player : players("banner")) {
        if (auto* simple = dynamic_cast<RHVideoSimplePlayViewController*>(player.get())) simple->cancelDownloadAll();
    }
}

// The handler captures no screen: it is bound to the class name and the default method, so a link
// can open the grid when no instance exists yet.
void RHExploreViewController::registerSchemeHandler() {
    RHURLSchemaUtil::registerHandlerClass(kClassName, {{std::string(kDefaultSchemeMethod), [](const Value& argument) {
                                                            processScheme(argument);
                                                        }}});
}

void RHExploreViewController::processScheme(const Value& argument) {
    showMe(opener(argument), presentFlag(argument["requestParams"]));
}

void RHExploreViewController::showMe(const std::shared_ptr<ViewController>& from, bool present) {
    if (!from) {
        RH_LOG(Error) << "explore: nothing to show it from";
        return;
    }
    // Settled before the scene is picked, since the flag chooses it: a presented grid comes
    // wrapped in its own navigation, a pushed one shares the bar of the navigation it joins.
    present = mustPresent(*from, present);
    auto made = Storyboard::instantiateViewControllerWithIdentifier("Friends", present ? kNavScene : kScene);
    std::shared_ptr<RHExploreViewController> screen = std::dynamic_pointer_cast<RHExploreViewController>(made);
    // With the navigation scene the cast above gives null, because `made` is the wrapper; the grid
    // is then the last screen on its stack. With the plain scene `made` is the grid itself and
    // this is skipped.
    if (auto* nav = dynamic_cast<NavigationController*>(made.get()); nav && !nav->viewControllers().empty())
        screen = std::dynamic_pointer_cast<RHExploreViewController>(nav->viewControllers().back());
    if (!screen) {
        RH_LOG(Error) << "explore: the scene is not there";
        return;
    }
    // Given before the screen is shown, so viewDidLoad finds a list and does not make a second
    // one.
    screen->setFetchedResultsController(std::make_shared<RHTopicsFetchResultsController>());
    openFrom(from, present, made, screen);
}

// Filters the child controllers by `type`, keeping their order. Children that are not banner
// players fail the cast and are left out.
std::vector<std::shared_ptr<RHBannerPlayer>> RHExploreViewController::players(const std::string& type) const {
    std::vector<std::shared_ptr<RHBannerPlayer>> out;
    for (const auto& child : childViewControllers())
        if (auto player = std::dynamic_pointer_cast<RHBannerPlayer>(child); player && player->type == type)
            out.push_back(player);
    return out;
}

void RHExploreViewController::viewDidLoad() {
    // The manager is shared, so this stops downloads begun by other screens as well; false means
    // their files are not removed.
    QFBlobDownloadManager::sharedInstance().cancelAllDownloadsAndRemoveFiles(false);
    // A fallback for a grid made without showMe or an embed segue, both of which set the list
    // beforehand.
    if (!fetchedResultsController()) setFetchedResultsController(std::make_shared<RHTopicsFetchResultsController>());
    auto grid = collectionView();
    grid->registerCellFactory(kCell, [] { return std::make_shared<RHTrendingTagCell>(); });
    grid->setBackgroundColor(Color::black());
    auto& layout = grid->collectionViewLayout();
    // Both spacings must be 0 for two cells to share a row: at a width of 320 each cell is 160
    // wide, and 160 + 160 fills the row exactly. Any gap between them would no longer fit.
    layout.minimumLineSpacing = 0;
    layout.minimumInteritemSpacing = 0;
    // The base loads after the list, the cell factory and the spacing are in place, so whatever it
    // starts finds them ready.
    RHFetchResultsCollectionViewController::viewDidLoad();

    // The grid owns the subscription, so a strong capture in its callback would keep the grid
    // alive for good.
    std::weak_ptr<RHExploreViewController> weak = std::static_pointer_cast<RHExploreViewController>(shared());
    auto model = RHConfigItemViewModel::sharedInstance();
    (void)model->configBanners();
    // Each emission rebuilds the whole carousel. Null rows become an empty banner list, which
    // still goes to setUpBanner and so clears what was shown before.
    bannersWatch_ = model->configBannersObservable().value().subscribe([weak](const RHConfigItemViewModel::Rows& rows) {
        auto self = weak.lock();
        if (!self) return;
        // The rows come as a wider type; those that are not banners fail the cast and are dropped.
        std::vector<std::shared_ptr<const RHOBanner>> banners;
        if (rows)
            for (const auto& row : *rows)
                if (auto banner = std::dynamic_pointer_cast<const RHOBanner>(row)) banners.push_back(banner);
        self->setUpBanner(banners);
    });
}

// Gives null before the header exists and also while the holder still has its placeholder, which
// fails the cast. Taking the first subview works because setUpBanner removes the old view before
// adding the new one.
RHRecommandBanner* RHExploreViewController::carousel() const {
    if (!headerView_) return nullptr;
    auto holder = headerView_->viewWithTag(kBannerTag);
    if (!holder || holder->subviews().empty()) return nullptr;
    return dynamic_cast<RHRecommandBanner*>(holder->subviews().front().get());
}

// Runs from the banner subscription and from the making of the header, in whichever order they
// come. `banners_` bridges the two: banners that arrive before the header are kept and shown once
// it is made.
void RHExploreViewController::setUpBanner(const std::vector<std::shared_ptr<const RHOBanner>>& banners) {
    banners_ = banners;
    if (!headerView_) return;  // the header takes them when it is made
    auto holder = headerView_->viewWithTag(kBannerTag);
    if (!holder) return;
    // The new carousel takes over the size of the view it replaces, or the holder's when that view
    // is missing or has no width.
    Rect frame;
    std::shared_ptr<View> old = holder->subviews().empty() ? nullptr : holder->subviews().front();
    if (old) frame = old->bounds();
    if (frame.width() <= 0) frame = holder->bounds();
    // The old banner players go, last to first.
    auto children = childViewControllers();
    // The loop walks a copy of the child list, because removeFromParentViewController changes the
    // real one underway.
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
        auto player = std::dynamic_pointer_cast<RHVideoSimplePlayViewController>(*it);
        // The random tile's player is a child too; the type test keeps it in place when the
        // banners change.
        if (!player || player->type != "banner") continue;
        player->cancelDownloadAll();
        // Containment order matters: the child is told it is leaving, its view goes, then it is
        // detached. The isViewLoaded test avoids loading a view merely to remove it.
        player->willMoveToParentViewController(nullptr);
        if (player->isViewLoaded()) player->view()->removeFromSuperview();
        player->removeFromParentViewController();
    }
    // The timer is stopped while the old carousel is still at hand. On the first run `old` is the
    // placeholder, so the cast gives null and the view is simply removed.
    if (auto* oldCarousel = dynamic_cast<RHRecommandBanner*>(old.get())) oldCarousel->deactiveTimer();
    if (old) old->removeFromSuperview();

    std::vector<RHRecommandBannerItemPtr> items;
    for (const auto& banner : banners) {
        auto item = std::make_shared<RHRecommandBannerItem>();
        // Stored as a shared_ptr<const RHOBanner>, the exact type recommandBannerDidSelectItem
        // asks std::any for. Storing another pointer type, even a non-const one, would make each
        // tap look like an item without a banner.
        item->userdata = banner;
        // A video banner hands the carousel a ready view from a child player; any other banner
        // hands it just a picture address.
        if (RHDiscoverBannerRules::isVideoBanner(*banner)) {
            auto player = makeDiscoverBannerPlayer();
            player->videoUrl = banner->videoUri();
            player->videoCoverUrl = banner->videoCoverUri();
            player->maskImageUrl = banner->imageUri();
            player->audioMute = true;
            // This mark is what the destructor and the next setUpBanner go by to find the player
            // again. Without it the player would stay a child after its carousel has gone.
            player->type = "banner";
            // The player becomes a child before its view is asked for, and hears
            // didMoveToParentViewController once the view is in the item. Its fields are filled
            // before that, so they are set by the time the view loads.
            addChildViewController(player);
            player->view()->setFrame(frame);
            item->view = player->view();
            player->didMoveToParentViewController(this);
        } else {
            item->imageURL = banner->imageUri();
        }
        items.push_back(std::move(item));
    }
    auto carousel = RHRecommandBanner::create(frame, std::move(items), false);
    // The carousel shares the holder's tag, so a lookup from the header relies on meeting the
    // holder, its parent, first.
    carousel->setTag(kBannerTag);
    // The delegate is held weakly: the grid owns the header, which owns the carousel, so a strong
    // link back would be a cycle.
    carousel->setDelegate(std::weak_ptr<RHRecommandBannerDelegate>(std::static_pointer_cast<RHExploreViewController>(shared())));
    holder->addSubview(carousel);
}

// Runs once, when the header is made; a second call would lay another player over the first.
// Without a klippet the tile stays a plain dark area.
void RHExploreViewController::fillRandomTile() {
    auto tile = headerView_ ? headerView_->viewWithTag(kRandomTag) : nullptr;
    if (!tile) return;
    auto klippet = KlippetItemFetch::nextRandomKlippet();
    if (!klippet) return;
    auto player = makeDiscoverBannerPlayer();
    player->videoUrl = klippet->movieURLFullURL();
    player->videoCoverUrl = klippet->firstFrameURLFullURL();
    player->audioMute = true;
    // Differs from "banner" so that setUpBanner leaves this player alone.
    player->type = "random";
    player->touchUrl = "reelhop://klippet?random=1";
    addChildViewController(player);
    player->view()->setFrame(tile->bounds());
    tile->addSubview(player->view());
    player->didMoveToParentViewController(this);
}

std::shared_ptr<ReusableView> RHExploreViewController::collectionViewViewForSupplementaryElementOfKind(
    CollectionView& grid, std::string_view kind, IndexPath) {
    if (kind != kCollectionElementKindSectionHeader) return nullptr;
    // Built at the first request and returned as it is from then on, so the carousel and the
    // playing tile survive scrolling. The frames use the grid's width at that first request.
    if (!headerView_) {
        const double w = grid.bounds().width();
        headerView_ = std::make_shared<ExploreHeader>();
        headerView_->setFrame(Rect(0, 0, w, look::kExploreHeaderHeight));
        headerView_->setBackgroundColor(Color::black());
        auto bannerHolder = std::make_shared<View>(Rect(0, 0, w, look::kExploreBannerHeight));
        bannerHolder->setTag(kBannerTag);
        bannerHolder->setClipsToBounds(true);
        headerView_->addSubview(bannerHolder);
        // The storyboard's placeholder, which the first carousel replaces.
        bannerHolder->addSubview(std::make_shared<View>(bannerHolder->bounds()));
        auto tile = std::make_shared<View>(
            Rect(0, look::kExploreBannerHeight, w, look::kExploreHeaderHeight - look::kExploreBannerHeight));
        tile->setTag(kRandomTag);
        tile->setClipsToBounds(true);
        tile->setBackgroundColor(Color::rgb255(20, 20, 20));
        headerView_->addSubview(tile);
        // Comes after the holder and the tile are in the header, since both calls find their view
        // there by tag. Banners that were delivered earlier are shown now.
        setUpBanner(banners_);
        fillRandomTile();
    }
    return headerView_;
}

std::optional<Size> RHExploreViewController::collectionViewReferenceSizeForHeaderInSection(CollectionView& grid,
                                                                                          size_t section) {
    if (section != 0) return Size{0, 0};
    // Must agree with the height the header's frame is built with, or the header and the cells
    // below it would overlap or leave a gap.
    return Size{grid.bounds().width(), look::kExploreHeaderHeight};
}

// Half the width gives two columns, given the zero spacing set in viewDidLoad.
std::optional<Size> RHExploreViewController::collectionViewSizeForItemAtIndexPath(CollectionView& grid, IndexPath) {
    return Size{grid.bounds().width() / 2, look::kExploreCellHeight};
}

std::shared_ptr<CollectionViewCell> RHExploreViewController::collectionViewCellForItemAtIndexPath(CollectionView& grid,
                                                                                                IndexPath path) {
    auto cell = grid.dequeueReusableCellWithReuseIdentifier(kCell, path);
    auto list = fetchedResultsController();
    // With no list, or a cell of another class, the dequeued cell is returned without being
    // configured.
    if (auto trending = std::dynamic_pointer_cast<RHTrendingTagCell>(cell); trending && list)
        trending->configureWithIndexPathObject(path, list->objectAtIndexPath(path));
    return cell;
}

void RHExploreViewController::collectionViewDidSelectItemAtIndexPath(CollectionView& grid, IndexPath path) {
    // The hashtag is read from the cell on show, not from the list, so a tap opens what the user
    // saw. A missing cell, tag or name all end in the one warning below.
    auto cell = std::dynamic_pointer_cast<RHTrendingTagCell>(grid.cellForItemAtIndexPath(path));
    auto tag = cell ? cell->tag() : nullptr;
    const auto name = tag ? tag->tagName() : std::nullopt;
    if (!name) {
        RH_LOG(Warning) << "explore: a cell without a hashtag";
        return;
    }
    tagTapped(*name);
}

void RHExploreViewController::tagTapped(const std::string& tagName) {
    RHURLSchemaUtil::postScheme(std::static_pointer_cast<RHExploreViewController>(shared()),
                                "reelhop://tag?tagName=" + discoverLinkValue(tagName));
}

bool RHExploreViewController::recommandBannerDidSelectItem(RHRecommandBanner&, const RHRecommandBannerItemPtr& item) {
    // The pointer form of any_cast gives null for a missing item or another content type instead
    // of throwing. An item without a banner then falls into the same logged branch as a banner
    // without a hashtag.
    const auto* held = item ? std::any_cast<std::shared_ptr<const RHOBanner>>(&item->userdata) : nullptr;
    const std::shared_ptr<const RHOBanner> banner = held ? *held : nullptr;
    const auto tag = banner ? banner->tag() : std::nullopt;
    if (tag && !tag->empty()) {
        tagTapped(*tag);
    } else {
        RH_LOG(Error) << "Not support banner:" << (banner ? banner->imageUri().value_or("") : std::string("(none)"));
    }
    return true;
}

void RHExploreViewController::close() {
    if (auto* nav = navigationController()) nav->dismissViewControllerAnimated(true);
}

void RHExploreViewController::viewWillAppear(bool animated) {
    RHFetchResultsCollectionViewController::viewWillAppear(animated);
    auto* nav = navigationController();
    // Embedded in the switch or the container, the bar is theirs.
    if (nav && nav->topViewController() == this) applyBarLook(*this);
    // The close button is for the root of a presented navigation. A pushed grid has other screens
    // below it on the stack, so it fails the size test and keeps the bar's usual way back.
    if (nav && nav->viewControllers().size() == 1 && nav->presentingViewController()) {
        // The grid owns the bar item through its navigation item, so the button's action must not
        // own the grid in turn.
        std::weak_ptr<RHExploreViewController> weak = std::static_pointer_cast<RHExploreViewController>(shared());
        navigationItem().setLeftBarButtonItem(BarButtonItem::withImage(imageNamed(look::kCloseImage),
                                                                       BarButtonItem::Style::Plain,
                                                                       [weak](BarButtonItem&) {
                                                                           if (auto self = weak.lock()) self->close();
                                                                       }));
    }
    setNeedsStatusBarAppearanceUpdate();
}

void RHExploreViewController::viewDidAppear(bool animated) {
    RHFetchResultsCollectionViewController::viewDidAppear(animated);
    // viewDidDisappear ends the page view under the same name; the two strings have to change
    // together.
    RHAnalyticsUtil::beginLogPageView("Themes");
}

void RHExploreViewController::viewDidDisappear(bool animated) {
    RHFetchResultsCollectionViewController::viewDidDisappear(animated);
    RHAnalyticsUtil::endLogPageView("Themes");
}

// ---- explore switch ----

std::shared_ptr<RHExploreSwitchViewController> RHExploreSwitchViewController::makeFromScene() {
    auto screen = ViewController::make<RHExploreSwitchViewController>();
    screen->addSegue(embed("exploreView", [] { return ViewController::make<RHExploreViewController>(); },
                           [](ViewController& source) {
                               return static_cast<RHExploreSwitchViewController&>(source).tagViewContainer;
                           }));
    // The song chart is added before the user chart because position links everything later:
    // `topEventViews[i]` is the container here, and prepareForSegue appends the controllers in the
    // order the segues run. changeVisible relies on both lists matching.
    for (size_t i = 0; i < 2; ++i) {
        const std::string key = i == 0 ? "topSong" : "topUser";
        screen->addSegue(embed(key, [] { return std::make_shared<RHTopEventFetchedResultsTableViewController>(); },
                               [i](ViewController& source) {
                                   auto& self = static_cast<RHExploreSwitchViewController&>(source);
                                   // Before loadView has filled the list the container is null
                                   // rather than an access past the end.
                                   return i < self.topEventViews.size() ? self.topEventViews[i] : nullptr;
                               }));
    }
    return screen;
}

void RHExploreSwitchViewController::registerSchemeHandler() {
    RHURLSchemaUtil::registerHandlerClass(kClassName, {{std::string(kDefaultSchemeMethod), [](const Value& argument) {
                                                            processScheme(argument);
                                                        }}});
}

// The index may come as a string or a number, and anything else means the first segment. As a
// string "2" gives 2, "-3" gives 0 and "abc" gives 0.
void RHExploreSwitchViewController::processScheme(const Value& argument) {
    const Value& params = argument["requestParams"];
    unsigned index = 0;
    if (params["selectedIndex"].isString()) {
        try {
            const long parsed = std::stol(params["selectedIndex"].stringValue());
            index = parsed > 0 ? unsigned(parsed) : 0;
        } catch (...) {
            index = 0;
        }
    } else if (params["selectedIndex"].isNumber()) {
        index = unsigned(std::max<int64_t>(0, params["selectedIndex"].int64Value()));
    }
    showMe(opener(argument), presentFlag(params), index);
}

void RHExploreSwitchViewController::showMe(const std::shared_ptr<ViewController>& from, bool present,
                                           unsigned selectedIndex) {
    if (!from) {
        RH_LOG(Error) << "explore switch: nothing to show it from";
        return;
    }
    present = mustPresent(*from, present);
    auto screen = std::dynamic_pointer_cast<RHExploreSwitchViewController>(
        Storyboard::instantiateViewControllerWithIdentifier("Friends", kScene));
    if (!screen) {
        RH_LOG(Error) << "explore switch: the scene is not there";
        return;
    }
    // Has to come before the screen is shown, as viewDidLoad reads the selection to set the
    // control and the first visible panel.
    screen->setSelectedSeg(selectedIndex);
    // There is no navigation scene for the switch, so the wrapper is made here. It is an
    // RHNavigationController because viewDidLoad and cancel both cast to that class. When pushing,
    // the null is never read.
    openFrom(from, present, present ? RHNavigationController::withRoot(screen) : nullptr, screen);
}

void RHExploreSwitchViewController::loadView() {
    // The size is a starting value; viewDidLayoutSubviews places the subviews by the real bounds.
    auto root = std::make_shared<View>(Rect(0, 0, 320, 568));
    root->setBackgroundColor(Color::black());
    OLSegmentControl = std::make_shared<SegmentedControl>();
    OLSegmentControl->setAccessibilityIdentifier("OLSegmentControl");
    // The order fixes the meaning of the index in changeVisible: 0 is the grid, 1 the first chart
    // container and 2 the second.
    const char* titles[] = {"hashtags", "song chart", "leaderboard"};
    for (size_t i = 0; i < 3; ++i) OLSegmentControl->insertSegmentWithTitle(Bundle::main().localizedString(titles[i]), i);
    root->addSubview(OLSegmentControl);
    tagViewContainer = std::make_shared<View>();
    tagViewContainer->setAccessibilityIdentifier("tagViewContainer");
    root->addSubview(tagViewContainer);
    // Emptied first so that loading the view again would not leave stale containers in front and
    // shift the positions.
    topEventViews.clear();
    for (int i = 0; i < 2; ++i) {
        auto v = std::make_shared<View>();
        v->setAccessibilityIdentifier("topEventView" + std::to_string(i));
        root->addSubview(v);
        topEventViews.push_back(v);
    }
    setView(root);
}

void RHExploreSwitchViewController::prepareForSegue(StoryboardSegue& segue, const std::any&) {
    if (segue.identifier() == "exploreView") {
        auto grid = std::dynamic_pointer_cast<RHExploreViewController>(segue.destinationViewController());
        if (grid) {
            // Replaces the need for the grid's own fallback list, and is done before the embedded
            // view is used.
            grid->setFetchedResultsController(std::make_shared<RHTopicsFetchResultsController>());
            grid_ = grid;
        }
        return;
    }
    auto chart = std::dynamic_pointer_cast<RHTopEventFetchedResultsTableViewController>(segue.destinationViewController());
    if (!chart) return;
    // The segue's identifier doubles as the chart's key and as its picture name: "topSong" gives
    // the picture "topSong", or "topSong_cn" when chineseHeaders() holds.
    chart->topItemKey = segue.identifier();
    chart->headerImage = chineseHeaders() ? segue.identifier() + "_cn" : segue.identifier();
    topEventControllers.push_back(chart);
}

void RHExploreSwitchViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    applyBarLook(*this);
    if (auto* nav = dynamic_cast<RHNavigationController*>(navigationController())) {
        // Being the root decides between the close and the back picture. cancel makes the same
        // test, so the picture matches what the button does.
        const bool first = !nav->viewControllers().empty() && nav->viewControllers().front().get() == this;
        std::weak_ptr<RHExploreSwitchViewController> weak =
            std::static_pointer_cast<RHExploreSwitchViewController>(shared());
        barButton = BarButtonItem::withImage(imageNamed(first ? look::kCloseImage : look::kBackImage),
                                             BarButtonItem::Style::Plain, [weak](BarButtonItem&) {
                                                 if (auto self = weak.lock()) self->cancel();
                                             });
        if (!first) barButton->imageInsets = EdgeInsets{0, -12, 0, 0};
        navigationItem().setLeftBarButtonItem(barButton);
    }
    TextAttributes attributes;
    attributes.font = Font{"AvenirNext-Medium", look::kExploreSegmentFontSize};
    attributes.color = Color::white();
    OLSegmentControl->setTitleTextAttributes(attributes, ControlStates::Normal);
    attributes.color = Color::black();
    OLSegmentControl->setTitleTextAttributes(attributes, ControlStates::Selected);
    OLSegmentControl->setTintColor(Color::white());
    OLSegmentControl->setSelectedSegmentIndex(int(selectedSeg));
    std::weak_ptr<RHExploreSwitchViewController> weak = std::static_pointer_cast<RHExploreSwitchViewController>(shared());
    OLSegmentControl->addAction(
        "segmentChanged:",
        [weak](Control&) {
            if (auto self = weak.lock()) self->segmentChanged();
        },
        ControlEvent::ValueChanged);
    // The index was set before the action was attached, so the first panel has to be shown by a
    // direct call.
    changeVisible(true, selectedSeg);
}

void RHExploreSwitchViewController::viewDidAppear(bool animated) {
    ViewController::viewDidAppear(animated);
    // The embedded charts hide the bar when they appear; the switch keeps its own.
    applyBarLook(*this);
    // Showing the bar again changes the top edge that viewDidLayoutSubviews measures from, so a
    // layout is forced at once.
    view()->setNeedsLayout();
    view()->layoutIfNeeded();
}

void RHExploreSwitchViewController::viewDidLayoutSubviews() {
    ViewController::viewDidLayoutSubviews();
    const Rect b = view()->bounds();
    // The content begins under the bar (the kit's bars lie over the screen's view).
    double top = look::kStatusBarHeight;
    if (auto* nav = navigationController(); nav && !nav->navigationBar().isHidden())
        top = nav->navigationBar().frame().maxY();
    // With the bar ending at 64 in a 320 x 568 view, the control sits at y 72, 300 wide, and ends
    // at 101. The content starts at 109, 8 below it, and is 459 high.
    OLSegmentControl->setFrame(Rect(10, top + 8, b.width() - 20, 29));
    // The lower bound keeps the height from going negative in a view shorter than the bar and the
    // control together.
    const Rect content(0, top + 45, b.width(), std::max(0.0, b.height() - top - 45));
    tagViewContainer->setFrame(content);
    for (const auto& v : topEventViews) v->setFrame(content);
    // Embedded views fill their containers, so this runs after the containers have their frames.
    // Children not yet loaded or attached are passed over, which avoids loading them early.
    for (const auto& child : childViewControllers())
        if (child->isViewLoaded() && child->view()->superview()) child->view()->setFrame(child->view()->superview()->bounds());
}

// Shows one panel by index. For 2 the grid container and `topEventViews[0]` are hidden,
// `topEventViews[1]` is shown and its chart reloaded. The flag is unnamed because nothing here
// depends on it.
void RHExploreSwitchViewController::changeVisible(bool, unsigned index) {
    tagViewContainer->setHidden(index != 0);
    for (size_t k = 0; k < topEventViews.size(); ++k) {
        const bool shown = index == k + 1;
        topEventViews[k]->setHidden(!shown);
        // A container can exist before its chart has been embedded or loaded; the reload is then
        // skipped and just the visibility changes.
        if (shown && k < topEventControllers.size() && topEventControllers[k]->isViewLoaded())
            topEventControllers[k]->tableView()->reloadData();
    }
}

void RHExploreSwitchViewController::segmentChanged() {
    // A control without a selection reports a negative index, which would turn into a huge
    // unsigned value; it counts as the first segment instead.
    selectedSeg = unsigned(std::max(0, OLSegmentControl->selectedSegmentIndex()));
    changeVisible(true, selectedSeg);
}

// As the root there is nothing to go back to, so the whole navigation is dismissed; further up the
// stack this screen alone is popped.
void RHExploreSwitchViewController::cancel() {
    auto* nav = dynamic_cast<RHNavigationController*>(navigationController());
    if (!nav) return;
    if (!nav->viewControllers().empty() && nav->viewControllers().front().get() == this) {
        nav->dismissViewControllerAnimated(true);
    } else {
        nav->popViewControllerAnimated(true);
    }
}

// ---- container ----

std::shared_ptr<RHDiscoveryContainViewController> RHDiscoveryContainViewController::makeFromScene() {
    auto screen = ViewController::make<RHDiscoveryContainViewController>();
    // The grid is embedded as a child, so its bar handling stays out of the way: it acts only when
    // the grid itself is the navigation's top screen.
    screen->addSegue(embed("discoveryView", [] { return ViewController::make<RHExploreViewController>(); },
                           [](ViewController& source) {
                               return static_cast<RHDiscoveryContainViewController&>(source).gridContainer;
                           }));
    return screen;
}

void RHDiscoveryContainViewController::registerSchemeHandler() {
    RHURLSchemaUtil::registerHandlerClass(kClassName, {{std::string(kDefaultSchemeMethod), [](const Value& argument) {
                                                            processScheme(argument);
                                                        }}});
}

void RHDiscoveryContainViewController::processScheme(const Value& argument) {
    showMe(opener(argument), presentFlag(argument["requestParams"]));
}

void RHDiscoveryContainViewController::showMe(const std::shared_ptr<ViewController>& from, bool present) {
    if (!from) {
        RH_LOG(Error) << "discovery container: nothing to show it from";
        return;
    }
    present = mustPresent(*from, present);
    auto made = Storyboard::instantiateViewControllerWithIdentifier(AppStoryboard::discoveryStoryboard(),
                                                                    present ? kNavScene : kScene);
    // For the plain scene `made` is the screen; for the navigation scene it is replaced by the
    // root. A failed instantiation leaves it null, which the check below catches.
    std::shared_ptr<ViewController> screen = made;
    if (auto* nav = dynamic_cast<NavigationController*>(made.get()); nav && !nav->viewControllers().empty())
        screen = nav->viewControllers().front();
    if (!screen) {
        RH_LOG(Error) << "discovery container: the scene is not there";
        return;
    }
    openFrom(from, present, made, screen);
}

void RHDiscoveryContainViewController::loadView() {
    auto root = std::make_shared<View>(Rect(0, 0, 320, 568));
    root->setBackgroundColor(Color::black());
    // Added before the button, so the button lies above the grid and can be touched.
    gridContainer = std::make_shared<View>(root->bounds());
    gridContainer->setAccessibilityIdentifier("gridContainer");
    root->addSubview(gridContainer);
    closeButton = std::make_shared<Button>();
    closeButton->setAccessibilityIdentifier("closeButton");
    root->addSubview(closeButton);
    setView(root);
}

void RHDiscoveryContainViewController::prepareForSegue(StoryboardSegue& segue, const std::any&) {
    if (segue.identifier() != "discoveryView") return;
    if (auto grid = std::dynamic_pointer_cast<RHExploreViewController>(segue.destinationViewController())) {
        // The list must be there before the grid's view loads, or the grid would make its own.
        grid->setFetchedResultsController(std::make_shared<RHTopicsFetchResultsController>());
        grid_ = grid;
    }
}

void RHDiscoveryContainViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    // Keeps the kit from insetting the grid for bars, as this screen hides its navigation bar and
    // fills the whole view.
    automaticallyAdjustsScrollViewInsets = false;
    std::weak_ptr<RHDiscoveryContainViewController> weak =
        std::static_pointer_cast<RHDiscoveryContainViewController>(shared());
    closeButton->addAction(
        "close:",
        [weak](Control&) {
            if (auto self = weak.lock()) self->close();
        },
        ControlEvent::TouchUpInside);
}

void RHDiscoveryContainViewController::viewDidLayoutSubviews() {
    ViewController::viewDidLayoutSubviews();
    const Rect b = view()->bounds();
    gridContainer->setFrame(b);
    // The grid may not be embedded or loaded yet; its view is then sized at a later layout.
    if (auto g = grid(); g && g->isViewLoaded()) g->view()->setFrame(gridContainer->bounds());
    closeButton->setFrame(Rect(0, 20, look::kChartCloseSide, look::kChartCloseSide));
    // Any view added to the root since the last layout would cover the button, so it is raised
    // again each time.
    view()->bringSubviewToFront(closeButton.get());
}

void RHDiscoveryContainViewController::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    auto* nav = navigationController();
    if (nav) nav->setNavigationBarHidden(true, animated);
    // Inside a tab bar the screen is a tab's content and has nothing to be closed to, so the
    // button is hidden.
    if (tabBarController()) {
        closeButton->setHidden(true);
    } else {
        closeButton->setHidden(false);
        // Follows the same stack size test as close(): a single screen is dismissed, a longer
        // stack goes back.
        const bool alone = nav && nav->viewControllers().size() == 1;
        closeButton->setImage(imageNamed(alone ? look::kCloseImage : look::kBackImage), ControlStates::Normal);
    }
    setNeedsStatusBarAppearanceUpdate();
}

void RHDiscoveryContainViewController::viewDidAppear(bool animated) {
    ViewController::viewDidAppear(animated);
    RHAnalyticsUtil::beginLogPageView("Themes");
}

void RHDiscoveryContainViewController::viewDidDisappear(bool animated) {
    ViewController::viewDidDisappear(animated);
    RHAnalyticsUtil::endLogPageView("Themes");
}

// Leaves in one of three ways: dismissing when there is no stack to go back on, popping at once
// when there is no `homeView_`, or sliding `homeView_` in and popping afterwards.
void RHDiscoveryContainViewController::close() {
    auto* nav = navigationController();
    if (!nav || nav->viewControllers().size() <= 1) {
        dismissViewControllerAnimated(true);
        return;
    }
    if (!homeView_) {
        // Nothing to slide back over: back at once.
        nav->popViewControllerAnimated(false);
        return;
    }
    View& root = *view();
    const double width = root.bounds().width();
    // The home view hangs one width to the left inside the root. At a width of 320 it starts at x
    // -320; moving the root from 0 to 320 carries it to 0 on screen as this screen's content
    // leaves on the right.
    homeView_->setFrame(Rect(-width, 0, width, root.bounds().height()));
    root.addSubview(homeView_);
    // The completion runs after the slide, when the screen may already be gone, so it holds it
    // weakly.
    std::weak_ptr<RHDiscoveryContainViewController> weak =
        std::static_pointer_cast<RHDiscoveryContainViewController>(shared());
    View* rootPtr = &root;
    View::animateWithDuration(
        kSlideDuration, 0, AnimationOption::CurveLinear,
        [rootPtr, width] {
            Rect f = rootPtr->frame();
            rootPtr->setFrame(Rect(f.x() + width, f.y(), f.width(), f.height()));
        },
        [weak](bool) {
            auto self = weak.lock();
            if (!self) return;
            if (self->homeView_) self->homeView_->removeFromSuperview();
            self->homeView_.reset();
            // Popped without animation because the slide has already shown the move; a second
            // transition would repeat it.
            if (auto* n = self->navigationController()) n->popViewControllerAnimated(false);
        });
}

void registerExploreScenes() {
    // A scene that is already registered keeps its factory, so calling this again does not replace
    // it.
    auto once = [](const char* storyboard, const char* scene, Storyboard::SceneFactory factory) {
        if (!Storyboard::hasScene(storyboard, scene)) Storyboard::registerScene(storyboard, scene, std::move(factory));
    };
    once("Friends", RHExploreViewController::kScene, [] { return ViewController::make<RHExploreViewController>(); });
    // The navigation scenes wrap a fresh screen on each call, which the matching showMe then
    // unwraps from the stack.
    once("Friends", RHExploreViewController::kNavScene, [] {
        return NavigationController::withRootViewController(ViewController::make<RHExploreViewController>());
    });
    once("Friends", RHExploreSwitchViewController::kScene, [] { return RHExploreSwitchViewController::makeFromScene(); });
    once(AppStoryboard::discoveryStoryboard(), RHDiscoveryContainViewController::kScene,
         [] { return RHDiscoveryContainViewController::makeFromScene(); });
    once(AppStoryboard::discoveryStoryboard(), RHDiscoveryContainViewController::kNavScene, [] {
        return NavigationController::withRootViewController(RHDiscoveryContainViewController::makeFromScene());
    });
    // Comes after the scenes, since a link handled by these classes instantiates them by name.
    RHExploreViewController::registerSchemeHandler();
    RHExploreSwitchViewController::registerSchemeHandler();
    RHDiscoveryContainViewController::registerSchemeHandler();
}

}  // namespace rh
