/*
 * Shows the user's own klippets from the local store in a grid and asks the service for older ones
 * in the background. The two sides meet in the store: the request's blocks do nothing, its mapped
 * rows change the list, and the list's change callback brings the title and the placeholder up to
 * date. viewDidLoad sets the list and the loading flags before the base class loads, then starts
 * the request. placeholder_ doubles as the record of whether the empty state is installed. A tap
 * opens a viewer over a second list of the same kind, so that one index path fits both.
 */
#include "accounts/RHLibraryViewController.h"

#include "api/RHClient.h"
#include "api/RHRequest.h"
#include "api/RHRequestKlippet.h"
#include "lists/RHKlippetListsFetchResultsController.h"
#include "lists/screens/RHKlippetViewerScreen.h"
#include "platform/base/Log.h"
#include "platform/dispatch/Executor.h"
#include "platform/entity/Predicate.h"
#include "platform/foundation/Bundle.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Storyboard.h"
#include "shell/RHNavigationController.h"
#include "store/Klippet.h"
#include "store/RHCoreDataManager.h"
#include "store/RHUserBasic.h"
#include "widgets/AppLook.h"
#include "widgets/ImageHelpers.h"
#include "widgets/ImageLoader.h"

namespace rh {

namespace library_screen_detail {

constexpr double kItemSide = 106;
constexpr double kIconSide = 100;
constexpr double kIconCentreY = 150;
constexpr double kCaptionHeight = 22;
constexpr double kCaptionBelowIcon = 50;
constexpr double kBarsHeight = 64;

std::string libraryText(std::string_view key) { return Bundle::main().localizedString(key); }

// Three cells and two gaps fill a screen 320 points wide exactly: 3 * 106 + 2 * 1 = 320.
std::shared_ptr<CollectionViewFlowLayout> libraryGridLayout() {
    auto layout = std::make_shared<CollectionViewFlowLayout>();
    layout->itemSize = Size(kItemSide, kItemSide);
    layout->minimumInteritemSpacing = 1;
    layout->minimumLineSpacing = 1;
    return layout;
}

// The oldest published own klippet of `bid` in the calling thread's own-data context.
std::optional<Date> oldestPublishedCreateDate(const std::string& bid) {
    // The context belongs to the calling thread, so the klippet must not leave this function; a
    // plain date is handed back instead. A missing context, a failed fetch, no matching row and a
    // row without a date give the same empty result.
    auto context = AppContext::localContext();
    if (!context) return std::nullopt;
    // Rows that carry the empty-movie marker or have no server id above 0 are left out, since
    // their dates say nothing about what the service has already delivered. The ascending sort
    // with a limit of 1 makes the single row the oldest.
    FetchRequest request(Klippet::kEntityName,
                         Predicate::isNotNil("movieURL") && Predicate::notEqual("movieURL", Value(kHaveEmptyMovie)) &&
                             Predicate::equal("author.bid", Value(bid)) &&
                             Predicate::greater("klippetID", Value(int64_t(0))),
                         {SortDescriptor{"createDate", true}});
    request.fetchLimit = 1;
    auto rows = context->executeFetchRequest(request);
    if (!rows.ok() || rows->empty()) return std::nullopt;
    auto klippet = std::dynamic_pointer_cast<Klippet>(rows->front());
    return klippet ? klippet->createDate() : std::nullopt;
}

}  // namespace library_screen_detail

namespace lib = library_screen_detail;

// ---- The cell ----

RHLibraryCollectionViewCell::RHLibraryCollectionViewCell(Rect frame) : CollectionViewCell(frame) {
    setReuseIdentifier(kReuseIdentifier);
    setClipsToBounds(true);
    thumbnailImageView = std::make_shared<ImageView>(contentView().bounds());
    thumbnailImageView->setContentMode(ContentMode::ScaleAspectFill);
    thumbnailImageView->setClipsToBounds(true);
    thumbnailImageView->setAccessibilityIdentifier("libraryThumbnail");
    contentView().addSubview(thumbnailImageView);
}

// Cells are reused, so the old image is cleared before anything else; the early returns below then
// leave the placeholder and not another row's picture. A null klippet is stored too, which empties
// object().
void RHLibraryCollectionViewCell::configureWithIndexPath(const IndexPath& indexPath,
                                                         const std::shared_ptr<Klippet>& klippet) {
    const ImagePtr placeholder = Placeholder::genericPlaceholderImage();
    // Cancels a load still running for the previous row and shows the placeholder.
    loadImageWithImageURLString(*thumbnailImageView, std::nullopt, placeholder, {});
    indexPath_ = indexPath;
    object_ = klippet;
    if (!klippet) return;
    // Comparing with an optional lets a klippet without a source fall through to the local file.
    if (klippet->klippetSource() == std::optional<std::string>("RHServer")) {
        loadImageWithImageURLString(*thumbnailImageView, klippet->firstFrameURLFullURL(), placeholder, {});
        return;
    }
    const auto path = klippet->firstFrameURLFullPath();
    if (!path) return;
    // This decodes on the calling thread, so there is no late answer that could land in a cell
    // reused meanwhile.
    auto decoded = ImageCodec::decodeFile(*path, 2);
    if (decoded.ok() && *decoded) thumbnailImageView->setImage(*decoded);
}

void RHLibraryCollectionViewCell::layoutSubviews() {
    CollectionViewCell::layoutSubviews();
    // The constructor sized the image view for the first bounds; this keeps it filling the cell
    // when the layout gives another size.
    thumbnailImageView->setFrame(contentView().bounds());
}

// ---- The screen ----

RHLibraryViewController::RHLibraryViewController() : RHFetchResultsCollectionViewController(lib::libraryGridLayout()) {}

void RHLibraryViewController::registerScene() {
    // Makes a repeated call harmless: a scene already registered under this name is kept.
    if (Storyboard::hasScene(AppStoryboard::profileStoryboard(), kSceneIdentifier)) return;
    Storyboard::registerScene(AppStoryboard::profileStoryboard(), kSceneIdentifier,
                              [] { return std::make_shared<RHLibraryViewController>(); });
}

void RHLibraryViewController::awakeFromNib() {
    RHFetchResultsCollectionViewController::awakeFromNib();
    TabBarItem& item = tabBarItem();
    item.image = appIconWithCode(std::string("fa-th"), 27).image(Color::rgb255(102, 102, 102));
    item.title = lib::libraryText("library");
}

void RHLibraryViewController::viewDidLoad() {
    // The list, the flags and the cell class are in place before the base class's viewDidLoad runs
    // below; set afterwards, they would come too late for whatever it does with them.
    setFetchedResultsController(std::make_shared<RHMyKlippetFetchResultsController>());
    notPreload = true;
    shouldInitWithInfiniteScroll = false;
    shouldInitWithPullToRefresh = false;
    auto grid = collectionView();
    grid->registerClass<RHLibraryCollectionViewCell>(RHLibraryCollectionViewCell::kReuseIdentifier);
    grid->setBackgroundColor(Color::white());
    grid->setAccessibilityIdentifier("libraryGrid");
    RHFetchResultsCollectionViewController::viewDidLoad();

    // The button belongs to this screen and holds the handler, so a strong pointer in it would
    // form a cycle and the screen would not be freed.
    std::weak_ptr<RHLibraryViewController> weak = std::dynamic_pointer_cast<RHLibraryViewController>(shared());
    settingsBarButton = BarButtonItem::withImage(appIconWithCode(std::string("fa-cog"), 24).image(Color::black()),
                                                 BarButtonItem::Style::Plain, [weak](BarButtonItem&) {
                                                     if (auto s = weak.lock()) s->openSettings();
                                                 });
    settingsBarButton->tintColor = Color::black();
    navigationItem().setRightBarButtonItems({settingsBarButton});
    // This returns at once, so the title below counts the rows already in the store; rows that
    // arrive later update it through controllerDidChangeContent.
    fetchRemoteLibraryToLocal();
    updateTitle();
}

// The bar is shared with the other screens of the navigation controller, so its look is set again
// on each appearance and not once at load. Without a navigation controller this part is skipped
// and just the title is refreshed.
void RHLibraryViewController::viewWillAppear(bool animated) {
    RHFetchResultsCollectionViewController::viewWillAppear(animated);
    if (NavigationController* nav = navigationController()) {
        auto& bar = nav->navigationBar();
        bar.setBackgroundImage(imageWithColor(Color::white(), Size(1, 1)), BarMetrics::Default);
        bar.translucent = false;
        bar.shadowImage = Image::filledWithColor(Color::clear(), Size(1, 1));
        bar.titleFont = AppFont::appFontDemiBoldWithSize(18);
        bar.titleColor = Color::black();
        nav->setNavigationBarHidden(false, animated);
        bar.reloadItems();
        // The grid starts below the status and navigation bars.
        auto grid = collectionView();
        // The inset applies when the grid is the navigation controller's direct child. Checking
        // the present value keeps a return to this screen from scrolling back to the top: the
        // first time sets inset 64 and offset -64, which puts the first row right below the bars;
        // later the inset is already 64 and the offset stays.
        if (parentViewController() == nav && grid->contentInset().top != lib::kBarsHeight) {
            EdgeInsets insets = grid->contentInset();
            insets.top = lib::kBarsHeight;
            grid->setContentInset(insets);
            grid->setContentOffset(Point(0, -lib::kBarsHeight));
        }
    }
    updateTitle();
}

// Safe to call repeatedly, as loading, appearing and list changes do. A missing list counts as no
// rows. With 12 rows and untranslated words the title reads "my library (12)"; with none it is the
// bare words, and the placeholder is installed unless it is there already.
void RHLibraryViewController::updateTitle() {
    const size_t rows = fetchedResultsController() ? fetchedResultsController()->numberOfFetchedObjects() : 0;
    const std::string words = lib::libraryText(kTitleKey);
    auto grid = collectionView();
    if (rows == 0) {
        setTitle(words);
        if (!placeholder_) installPlaceholder();
        return;
    }
    setTitle(words + " (" + std::to_string(rows) + ")");
    if (placeholder_) {
        grid->setBackgroundView(nullptr);
        placeholder_.reset();
    }
}

// Lays the placeholder out for the grid's frame at this moment. The icon is centred at y 150 and
// the caption 50 below it, at 200, both in the middle of the width. Keeping the view in
// placeholder_ is what stops updateTitle from installing a second one.
void RHLibraryViewController::installPlaceholder() {
    auto grid = collectionView();
    const Rect frame = grid->frame();
    auto holder = std::make_shared<View>(frame);
    holder->setBackgroundColor(Color::clear());
    holder->setAccessibilityIdentifier("libraryPlaceholder");
    const Color light = Color::rgb255(221, 221, 221);
    const IconGlyph camera = appIconWithCode(std::string("fa-video-camera"), lib::kIconSide);
    auto icon = std::make_shared<Label>(Rect(0, 0, lib::kIconSide, lib::kIconSide));
    icon->setFont(camera.font());
    icon->setText(camera.text);
    icon->setTextColor(light);
    icon->setTextAlignment(TextAlignment::Center);
    icon->setCenter(Point(frame.width() / 2, lib::kIconCentreY));
    holder->addSubview(icon);
    auto caption = std::make_shared<Label>(Rect(0, 0, frame.width(), lib::kCaptionHeight));
    caption->setFont(AppFont::appFontUltraLightWithSize(21));
    caption->setTextColor(light);
    caption->setTextAlignment(TextAlignment::Center);
    caption->setText(lib::libraryText("no klippet yet"));
    caption->setAccessibilityIdentifier("libraryPlaceholderText");
    caption->setCenter(Point(frame.width() / 2, lib::kIconCentreY + lib::kCaptionBelowIcon));
    holder->addSubview(caption);
    placeholder_ = holder;
    grid->setBackgroundView(holder);
}

void RHLibraryViewController::openSettings() {
    auto settings = Storyboard::instantiateViewControllerWithIdentifier(AppStoryboard::profileStoryboard(), "settings");
    NavigationController* nav = navigationController();
    if (!settings || !nav) {
        RH_LOG(Error) << "library: cannot open settings";
        return;
    }
    nav->pushViewController(settings, true);
}

// The bid is copied on the calling thread and the store is searched on the global queue, which
// keeps the query off the main thread. The task captures the bid and not the screen, so it can
// outlive the screen.
void RHLibraryViewController::fetchRemoteLibraryToLocal() {
    const std::string bid = RHUserBasic::currentUser()->bid();
    globalQueue().post([bid] {
        if (bid.empty()) return;
        auto request = std::make_shared<RHRequest>();
        // Both blocks are empty on purpose: a success shows through the store's change, and after
        // a failure the grid just keeps the rows it has.
        request->setSuccessCompletionBlock([](const MappingResult&) {});
        request->setFailureCompletionBlock([](const Error&) {});
        listMimeKlippets(*request, lib::oldestPublishedCreateDate(bid), true);
        RHClient::serverLocalClient()->enqueueRequest(request);
    });
}

std::shared_ptr<CollectionViewCell> RHLibraryViewController::configureCell(std::shared_ptr<CollectionViewCell> cell,
                                                                           IndexPath indexPath, const NQObject& object) {
    // A cell of another class is returned unconfigured.
    if (auto libraryCell = std::dynamic_pointer_cast<RHLibraryCollectionViewCell>(cell))
        libraryCell->configureWithIndexPath(indexPath, object.mapped().as<Klippet>());
    return cell;
}

void RHLibraryViewController::collectionViewDidSelectItemAtIndexPath(CollectionView&, IndexPath path) {
    auto screen = Storyboard::instantiateViewControllerWithIdentifier(RHKlippetViewerScreen::kStoryboard,
                                                                      RHKlippetViewerScreen::kSceneIdentifier);
    // A plain pointer is enough here because `screen` owns the viewer until it is presented.
    auto* viewer = dynamic_cast<RHKlippetViewerScreen*>(screen.get());
    NavigationController* nav = navigationController();
    if (!viewer || !nav) {
        RH_LOG(Error) << "library: cannot open the klippet viewer";
        return;
    }
    // The viewer gets its own list. The tapped path is valid in it because the list is of the same
    // class as the grid's; a list with another order or filter would open a different klippet.
    viewer->setViewerList(std::make_shared<RHMyKlippetFetchResultsController>());
    viewer->setAllowEnterSongDetail(true);
    viewer->setViewerStartIndexPath(path);
    viewer->setLibraryView(true);
    nav->presentViewController(RHNavigationController::withRoot(screen), true);
}

void RHLibraryViewController::controllerDidChangeContent(RHFetchResultsController& controller) {
    // The base class handles the change first, then the title is counted from the list.
    RHFetchResultsCollectionViewController::controllerDidChangeContent(controller);
    updateTitle();
}

}  // namespace rh
