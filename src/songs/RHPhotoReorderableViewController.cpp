/*
 * Lets the user reorder, crop, delete and add photos, then renders them into a video and opens the
 * capture preview with it. Every edit goes through imagesArray, where a photo's position is its
 * item index in the grid, so the two must stay in step. next() copies the pictures into a render
 * job whose completion returns to the main queue and calls pushToCapturePreview. That method takes
 * the klippet from klippet(), which relies on the enclosing RHNavigationController to hold it. The
 * bottom bar sits on the navigation controller's view, outside this screen's own, so the
 * appearance methods and the destructor have to manage it.
 */
#include "songs/RHPhotoReorderableViewController.h"

#include "capture/RHCapturePreviewHandOff.h"
#include "content/RHVideoUtil.h"
#include "platform/base/Log.h"
#include "platform/dispatch/Queues.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Device.h"
#include "platform/foundation/FileManager.h"
#include "platform/ui/Control.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/Widgets.h"
#include "services/RHAnalyticsUtil.h"
#include "shell/RHNavigationController.h"
#include "shell/RHShellNeighbours.h"
#include "songs/RHCropViewController.h"
#include "songs/RHFromLibraryTapped.h"
#include "songs/SongLayout.h"
#include "store/Klippet.h"
#include "store/RHCoreDataManager.h"
#include "store/Track.h"
#include "widgets/AppLook.h"
#include "widgets/UIHelpers.h"

namespace rh {

namespace {

// Used for the bar's own height and for the grid's bottom inset, so that the last row and the
// footer can scroll clear of the bar.
constexpr double kEditorBarHeight = 40;
const Color kEditorGrey = Color::rgb255(238, 238, 238);

// Three cells fill a width of 320 exactly: 8 + 96 + 8 + 96 + 8 + 96 + 8. A fourth fits from 424
// points. The footer's height of 60 matches the view built by RHPhotoReorderLayerViewController.
std::shared_ptr<CollectionViewFlowLayout> editorLayout(double width) {
    auto layout = std::make_shared<CollectionViewFlowLayout>();
    layout->itemSize = Size(96, 96);
    layout->minimumInteritemSpacing = 8;
    layout->minimumLineSpacing = 8;
    layout->sectionInset = EdgeInsets{10, 8, 10, 8};
    layout->footerReferenceSize = Size(width, 60);
    return layout;
}

// A footer that hosts the hint scene.
class RHPhotoReorderFooterView : public ReusableView {
public:
    using ReusableView::ReusableView;
    // The footer owns the controller, since holding its view alone wouldn't keep it alive. It is
    // also the mark that a reused footer is already filled.
    std::shared_ptr<ViewController> hint;
};

// The caller keeps the returned HUD and must hide it on each way out.
std::shared_ptr<ProgressHUD> showPhotosHUD(View& view) {
    auto hud = ProgressHUD::showHUDAddedTo(view, true);
    hud->labelText = Bundle::main().localizedString("processing photos");
    hud->labelFont = AppFont::appFontRegularWithSize(15);
    return hud;
}

}  // namespace

// ---- cell and hint ----

RHPhotoCollectionViewCell::RHPhotoCollectionViewCell() : CollectionViewCell(Rect(0, 0, 96, 96)) {
    photoImageView_ = std::make_shared<ImageView>(contentView().bounds());
    photoImageView_->setContentMode(ContentMode::ScaleAspectFill);
    photoImageView_->setClipsToBounds(true);
    photoImageView_->setAutoresizingMask(Autoresizing::FlexibleWidth | Autoresizing::FlexibleHeight);
    contentView().addSubview(photoImageView_);
    // 70 + 26 = 96 puts the button against the cell's right edge. It has no resizing mask, so a
    // change of the cell size needs a new position here.
    deleteButton_ = std::make_shared<Button>(Rect(70, 0, 26, 26));
    deleteButton_->setTitle("\u2715", ControlStates::Normal);
    deleteButton_->setTitleColor(Color::white(), ControlStates::Normal);
    deleteButton_->titleLabel()->setFont(AppFont::appFontRegularWithSize(13));
    deleteButton_->setBackgroundColor(Color::rgb255(0, 0, 0, 0.5));
    deleteButton_->setAccessibilityIdentifier("photoCollectionViewCell.delete");
    // Added after the photo so that it lies on top and gets the touch; a tap elsewhere on the cell
    // selects it for cropping. The button's action is attached when the cell is dequeued.
    contentView().addSubview(deleteButton_);
    setAccessibilityIdentifier(kReuseIdentifier);
}

// Builds on a local root and hands it over last; asking for view() in here would start loading
// again. The text starts at 48 and is 262 wide, which leaves 10 points at the right of 320.
void RHPhotoReorderLayerViewController::loadView() {
    auto root = std::make_shared<View>(Rect(0, 0, 320, 60));
    root->setBackgroundColor(Color::clear());
    infoIcon_ = std::make_shared<Label>(Rect(12, 14, 30, 30));
    infoIcon_->setText("\u24D8");
    infoIcon_->setFont(AppFont::appFontRegularWithSize(26.5));
    infoIcon_->setTextColor(Color::rgb255(221, 221, 221));
    root->addSubview(infoIcon_);
    auto hint = std::make_shared<Label>(Rect(48, 8, 262, 44));
    hint->setText(Bundle::main().localizedString("hold and drag a photo to reorder, tap it to crop"));
    hint->setFont(AppFont::appFontRegularWithSize(13));
    hint->setTextColor(Color::rgb255(153, 153, 153));
    hint->setNumberOfLines(2);
    root->addSubview(hint);
    setView(root);
}

// ---- editor ----

std::shared_ptr<RHPhotoReorderableCollectionViewControllerAlter> RHPhotoReorderableCollectionViewControllerAlter::makeFromScene() {
    return ViewController::make<RHPhotoReorderableCollectionViewControllerAlter>();
}

// The navigation controller's view can outlive this screen, and the bar would stay on it. The
// pointer is null if the view was never loaded.
RHPhotoReorderableCollectionViewControllerAlter::~RHPhotoReorderableCollectionViewControllerAlter() {
    if (toolBar_) toolBar_->removeFromSuperview();
}

void RHPhotoReorderableCollectionViewControllerAlter::viewDidLoad() {
    const Size screen = Device::screenSize();
    view()->setBackgroundColor(Color::white());
    view()->setAccessibilityIdentifier(kSceneIdentifier);
    grid_ = std::make_shared<CollectionView>(view()->bounds(), editorLayout(screen.width));
    grid_->setAutoresizingMask(Autoresizing::FlexibleWidth | Autoresizing::FlexibleHeight);
    grid_->setBackgroundColor(Color::white());
    grid_->setContentInset(EdgeInsets{0, 0, kEditorBarHeight, 0});
    // The grid can ask for cells and footers as soon as it has a data source, so both classes are
    // registered before that.
    grid_->registerClass<RHPhotoCollectionViewCell>(RHPhotoCollectionViewCell::kReuseIdentifier);
    grid_->registerSupplementaryClass<RHPhotoReorderFooterView>(kCollectionElementKindSectionFooter, kFooterIdentifier);
    auto self = std::dynamic_pointer_cast<RHPhotoReorderableCollectionViewControllerAlter>(shared());
    grid_->setDataSource(std::static_pointer_cast<CollectionViewDataSource>(self));
    grid_->setDelegate(std::static_pointer_cast<CollectionViewDelegate>(self));
    view()->addSubview(grid_);

    // The buttons below belong to this controller, directly or through its bar; strong references
    // in their closures would keep it alive for good.
    std::weak_ptr<RHPhotoReorderableCollectionViewControllerAlter> weak = self;
    navigationItem().setLeftBarButtonItem(
        BarButtonItem::withTitle(Bundle::main().localizedString("Back"), BarButtonItem::Style::Plain, [weak](BarButtonItem&) {
            if (auto s = weak.lock()) s->back();
        }));
    navigationItem().setRightBarButtonItem(BarButtonItem::withTitle(
        Bundle::main().localizedString("Next"), BarButtonItem::Style::Plain, [weak](BarButtonItem&) {
            if (auto s = weak.lock()) s->next();
        }));

    // The bottom bar lives on the navigation controller's view, over the grid.
    toolBar_ = std::make_shared<View>(Rect(0, screen.height - kEditorBarHeight, screen.width, kEditorBarHeight));
    toolBar_->setBackgroundColor(kEditorGrey);
    toolBar_->setAccessibilityIdentifier("photoReorderableView.toolBar");
    auto add = std::make_shared<Button>(Rect(0, 0, screen.width, kEditorBarHeight));
    add->setTitle("\u2295  " + Bundle::main().localizedString("add more photos"), ControlStates::Normal);
    add->setTitleColor(AppColor::appTintColor(), ControlStates::Normal);
    add->titleLabel()->setFont(AppFont::appFontDemiBoldWithSize(14));
    add->setAccessibilityIdentifier("photoReorderableView.add");
    add->addAction("add", [weak](Control&) { if (auto s = weak.lock()) s->addNewPhotos(); }, ControlEvent::TouchUpInside);
    toolBar_->addSubview(add);
    // There may be no navigation controller yet when the view loads; viewWillAppear adds the bar
    // in that case.
    if (auto* nav = navigationController()) nav->view()->addSubview(toolBar_);
}

void RHPhotoReorderableCollectionViewControllerAlter::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    if (auto* nav = navigationController()) {
        // Adds the bar if viewDidLoad couldn't, and leaves one already in place where it is in the
        // order of views.
        if (!toolBar_->superview()) nav->view()->addSubview(toolBar_);
        // Black demi-bold title, the next button in the tint, the default background without
        // translucency and without the hairline under the bar.
        auto& bar = nav->navigationBar();
        bar.titleFont = AppFont::appFontDemiBoldWithSize(17);
        bar.titleColor = Color::black();
        bar.setBackgroundImage(nullptr, BarMetrics::Default);
        bar.translucent = false;
        bar.shadowImage = Image::filledWithColor(Color::clear(), Size(1, 1));
        if (auto next = navigationItem().rightBarButtonItem()) {
            next->tintColor = AppColor::appTintColor();
            // The item's view may be absent or of another class; then the tint alone applies.
            if (auto button = std::dynamic_pointer_cast<Button>(next->view()))
                button->titleLabel()->setFont(AppFont::appFontDemiBoldWithSize(17));
        }
        nav->setNavigationBarHidden(false, animated);
        // Comes after the item's tint and font have been changed, so that the bar takes them up.
        bar.reloadItems();
    }
    song_layout::placeBelowBars(*this, *grid_);
    toolBar_->setHidden(false);
}

void RHPhotoReorderableCollectionViewControllerAlter::viewWillDisappear(bool animated) {
    ViewController::viewWillDisappear(animated);
    // The bar's host is shared with the other screens of the flow, so it would cover the next one
    // if it stayed visible. viewWillAppear shows it again.
    if (toolBar_) toolBar_->setHidden(true);
}

std::shared_ptr<CollectionViewCell> RHPhotoReorderableCollectionViewControllerAlter::collectionViewCellForItemAtIndexPath(
    CollectionView& grid, IndexPath path) {
    auto cell = std::dynamic_pointer_cast<RHPhotoCollectionViewCell>(
        grid.dequeueReusableCellWithReuseIdentifier(RHPhotoCollectionViewCell::kReuseIdentifier, path));
    if (!cell) return nullptr;
    // The path is checked against the array because the two can differ for a moment around an
    // edit.
    if (path.item() < imagesArray.size()) cell->photoImageView()->setImage(imagesArray[path.item()].image);
    std::weak_ptr<RHPhotoReorderableCollectionViewControllerAlter> weak =
        std::dynamic_pointer_cast<RHPhotoReorderableCollectionViewControllerAlter>(shared());
    // The cell owns the button and the button owns the closure, so a strong reference to the cell
    // would be a cycle. The closure takes the cell and not its path, because deletes and moves
    // make a stored path stale.
    std::weak_ptr<View> cellWeak = cell;
    // A reused cell still carries the action from its earlier use; without the removal, taps could
    // run more than one delete.
    cell->deleteButton()->removeAction("delete", ControlEvent::TouchUpInside);
    cell->deleteButton()->addAction("delete", [weak, cellWeak](Control&) {
        auto self = weak.lock();
        auto c = cellWeak.lock();
        if (self && c) self->deletePhoto(*c);
    }, ControlEvent::TouchUpInside);
    return cell;
}

std::shared_ptr<ReusableView> RHPhotoReorderableCollectionViewControllerAlter::collectionViewViewForSupplementaryElementOfKind(
    CollectionView& grid, std::string_view kind, IndexPath path) {
    if (kind != kCollectionElementKindSectionFooter) return nullptr;
    auto footer = std::dynamic_pointer_cast<RHPhotoReorderFooterView>(
        grid.dequeueReusableSupplementaryViewOfKind(kind, kFooterIdentifier, path));
    // Runs once for each footer; a reused one keeps its hint. If the scene can't be made, the
    // footer is shown empty.
    if (footer && !footer->hint) {
        footer->hint = Storyboard::instantiateViewControllerWithIdentifier(AppStoryboard::mainStoryboard(),
                                                                           RHPhotoReorderLayerViewController::kSceneIdentifier);
        if (footer->hint) {
            auto& hintView = footer->hint->view();
            hintView->setFrame(footer->bounds());
            hintView->setAutoresizingMask(Autoresizing::FlexibleWidth | Autoresizing::FlexibleHeight);
            footer->addSubview(hintView);
        }
    }
    return footer;
}

// The target is the position in the finished order, so it needs no correction after the erase.
// Moving 0 to 2 in A B C D first leaves B C D, then inserting at 2 gives B C A D. A move to the
// last position inserts at the end of the shortened array, which is valid.
void RHPhotoReorderableCollectionViewControllerAlter::collectionViewMoveItemAtIndexPathToIndexPath(CollectionView&,
                                                                                                  IndexPath from,
                                                                                                  IndexPath to) {
    if (from.item() >= imagesArray.size() || to.item() >= imagesArray.size()) return;
    RHPhoto moved = imagesArray[from.item()];
    imagesArray.erase(imagesArray.begin() + long(from.item()));
    imagesArray.insert(imagesArray.begin() + long(to.item()), std::move(moved));
}

void RHPhotoReorderableCollectionViewControllerAlter::collectionViewDidSelectItemAtIndexPath(CollectionView&, IndexPath path) {
    if (path.item() >= imagesArray.size()) return;
    auto crop = std::dynamic_pointer_cast<RHCropPhotoViewController>(Storyboard::instantiateViewControllerWithIdentifier(
        AppStoryboard::mainStoryboard(), RHCropPhotoViewController::kSceneIdentifier));
    if (!crop) return;
    // The crop screen works on its own copy, so leaving it without a result changes nothing here.
    crop->photo = imagesArray[path.item()];
    std::weak_ptr<RHPhotoReorderableCollectionViewControllerAlter> weak =
        std::dynamic_pointer_cast<RHPhotoReorderableCollectionViewControllerAlter>(shared());
    const size_t index = path.item();
    // The edited photo goes back by index. The screen may be gone or the array shorter by then, so
    // both are checked before writing.
    crop->continueWithImage = [weak, index](const RHPhoto& edited) {
        auto self = weak.lock();
        if (!self || index >= self->imagesArray.size()) return;
        self->imagesArray[index] = edited;
        self->grid_->reloadData();
    };
    presentViewController(crop, true);
}

void RHPhotoReorderableCollectionViewControllerAlter::deletePhoto(const View& cell) {
    // Looks up where the cell is now; there is no path if it has already left the grid, for
    // example after a second tap.
    auto path = grid_->indexPathForCell(cell);
    if (!path || path->item() >= imagesArray.size()) return;
    // The array shrinks before the grid is told, so that the cells the grid asks for during the
    // deletion match the new indices.
    imagesArray.erase(imagesArray.begin() + long(path->item()));
    grid_->deleteItemsAtIndexPaths({*path});
}

void RHPhotoReorderableCollectionViewControllerAlter::back() {
    auto sheet = std::make_shared<ActionSheet>();
    sheet->addButtonWithTitle(Bundle::main().localizedString("discard this klippet"));
    // Index 0 is the discard button, the first one added. Adding another before it would move the
    // red style to the wrong button.
    sheet->setDestructiveButtonIndex(0);
    sheet->setCancelButtonTitle(Bundle::main().localizedString("cancel"));
    std::weak_ptr<ViewController> weak = shared();
    sheet->handler = [weak](ActionSheet& s, size_t index, const std::string&) {
        // Any button other than cancel ends the whole flow, so a new choice on this sheet needs
        // its own branch here.
        if (s.cancelButtonIndex() == index) return;
        auto self = weak.lock();
        if (auto* nav = self ? self->navigationController() : nullptr) nav->dismissViewControllerAnimated(true);
    };
    sheet->showInView(*view());
}

void RHPhotoReorderableCollectionViewControllerAlter::addNewPhotos() {
    auto picker = std::make_shared<AssetsPickerController>();
    picker->filter = AssetsFilter::PhotosOnly;
    picker->allowsMultipleSelection = true;
    picker->setTitle(Bundle::main().localizedString("Photos"));
    picker->setDelegate(std::dynamic_pointer_cast<AssetsPickerControllerDelegate>(shared()));
    picker->view()->setBackgroundColor(kEditorGrey);
    auto nav = RHNavigationController::withRoot(picker);
    picker_ = nav;
    presentViewController(nav, true);
}

void RHPhotoReorderableCollectionViewControllerAlter::assetsPickerDidFinishPicking(AssetsPickerController& picker,
                                                                                  const std::vector<PickedAsset>& assets) {
    if (assets.empty()) return;
    // Shown on the picker's view, since the picker covers the editor at this point.
    auto hud = showPhotosHUD(*picker.view());
    // New photos are appended straight to imagesArray, after the existing ones, so their order is
    // kept. The grid is reloaded before the picker goes away and is up to date when it reappears.
    if (appendPickedPhotos(assets, imagesArray) == 0) {
        // Nothing readable was picked: the picker stays for another pick.
        hud->hide(true);
        return;
    }
    grid_->reloadData();
    hud->hide(true);
    dismissViewControllerAnimated(true);
}

void RHPhotoReorderableCollectionViewControllerAlter::assetsPickerDidCancel(AssetsPickerController&) {
    dismissViewControllerAnimated(true);
}

// Looks in three places in turn: the klippet remembered here, the one held by the navigation
// controller, then a new one. Returns null when the navigation controller is of another class or
// no klippet can be produced, so callers must check.
std::shared_ptr<Klippet> RHPhotoReorderableCollectionViewControllerAlter::klippet() {
    if (auto held = klippet_.lock()) return held;
    auto* nav = dynamic_cast<RHNavigationController*>(navigationController());
    if (!nav) {
        RH_LOG(Error) << RHNavigationController::kRequiredForKlippetLog;
        return nullptr;
    }
    auto current = nav->klippet();
    if (!current) {
        current = RHShellNeighbours::produceRandomKlippet();
        if (!current) return nullptr;
        // The navigation controller gets the new klippet at once, because klippet_ is a weak
        // reference and later screens look there too.
        nav->setKlippet(current);
        current->setVideoSource(4);
        current->setMovieURL(std::string(kHaveEmptyMovie));
        current->setKlippetType(2);
        // A failed save is logged and the klippet is still returned, so the flow goes on with the
        // unsaved object.
        if (auto context = current->managedObjectContext())
            if (auto saved = context->saveToPersistentStoreAndWait(); !saved.ok())
                RH_LOG(Error) << "saving the slideshow klippet failed: " << saved.error().localizedDescription();
    }
    klippet_ = current;
    return current;
}

void RHPhotoReorderableCollectionViewControllerAlter::next() {
    // Logged before the empty check, so a press without photos is counted as 0.
    RHAnalyticsUtil::event("SlidePhotoNum", std::optional<std::string>(std::to_string(imagesArray.size())));
    if (imagesArray.empty()) return;
    ViewController* top = RHUIUtils::topMostController();
    std::shared_ptr<ProgressHUD> hud = top ? showPhotosHUD(*top->view()) : nullptr;
    auto render = std::make_shared<RHPhotoVideoManager>();
    // The render job gets its own list, so changes in the grid during the export don't alter the
    // video.
    for (const auto& photo : imagesArray) render->photos.push_back(photo.image);
    render_ = render;
    std::weak_ptr<ViewController> weak = shared();
    // The closure holds the render job so that its status and output can be read even if this
    // screen has gone; the screen itself is held weakly.
    render->exportAsynchronouslyWithCompletionHandler([weak, render, hud] {
        const int status = render->status();
        if (status == 2) return;  // still exporting
        // The HUD, the alert and the push belong on the main queue, whichever thread the export
        // finishes on. The status is passed along as read at the callback, so the task acts on
        // that value.
        mainQueue().post(Task([weak, render, hud, status] {
            auto self = std::dynamic_pointer_cast<RHPhotoReorderableCollectionViewControllerAlter>(weak.lock());
            // Status 3 is the success branch. The preview opens if the screen still exists and
            // there is an output path; the HUD is hidden either way.
            if (status == 3) {
                if (self && render->outputURL) self->pushToCapturePreview(*render->outputURL);
                if (hud) hud->hide(true);
                return;
            }
            // Any status other than 2 or 3 ends here, and the photos stay in the editor for
            // another try.
            if (hud) hud->hide(true);
            showAlertWithTitle(std::nullopt, Bundle::main().localizedString("generate slide show failed"));
        }));
    });
}

void RHPhotoReorderableCollectionViewControllerAlter::pushToCapturePreview(const std::string& path) {
    auto preview = Storyboard::instantiateViewControllerWithIdentifier(AppStoryboard::mainStoryboard(), "capturePreview");
    if (!preview) return;
    auto current = klippet();
    if (current) RHFromLibraryTapped::copyShippedSongIfMissing(*current);
    // The clip and the placeholder are set before the push, so the preview has them when it
    // appears. A missing thumbnail gives a null placeholder and doesn't stop the push.
    if (auto input = std::dynamic_pointer_cast<RHCapturePreviewInput>(preview)) {
        input->setVideoClips({path});
        auto first = RHVideoUtil::thumbnailFromVideoAtURL(path);
        input->setPlaceHolder(first ? first->image() : nullptr);
    }
    auto* nav = dynamic_cast<RHNavigationController*>(navigationController());
    if (!nav) return;
    // Set again before the push, so that the navigation controller holds this klippet when the
    // preview comes up. Without a klippet the preview is still pushed.
    if (current) nav->setKlippet(current);
    nav->pushViewController(preview, true);
}

}  // namespace rh
