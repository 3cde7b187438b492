/*
 * Takes a video, a single photo or a set of photos out of the device library and opens the
 * creation screen that goes on with it. The tap methods put up a picker with this object as its
 * delegate, and the picker's callback checks the choice before it moves on. A video passes
 * checkVideo and goes to handOffVideo, slideshow photos are gathered for the reorder screen, and a
 * single photo reaches the moment maker either from the crop screen or, when square, directly.
 * Asynchronous steps hold the coordinator weakly, so they end quietly once it is gone.
 */
#include "songs/RHFromLibraryTapped.h"

#include <cmath>
#include <filesystem>

#include "capture/RHCapturePreviewHandOff.h"
#include "content/RHVideoUtil.h"
#include "media/RHPhotoVideoManager.h"
#include "media/RHVideoSettingsHelper.h"
#include "platform/dispatch/Queues.h"
#include "platform/foundation/Device.h"
#include "platform/graphics/Canvas.h"
#include "content/RHImageUtil.h"
#include "platform/base/Log.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/dispatch/ThreadCheck.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/kits/PhotoLibrary.h"
#include "platform/media/Asset.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/Storyboard.h"
#include "shell/RHNavigationController.h"
#include "shell/RHShellScenes.h"
#include "songs/RHPhotoReorderableViewController.h"
#include "store/Klippet.h"
#include "store/RHCoreDataManager.h"
#include "store/Track.h"
#include "widgets/AppLook.h"
#include "widgets/UIHelpers.h"

namespace rh {

namespace {

// Takes a localisation key, not a finished text. The results of checkVideo are localised already
// and therefore go to showAlertWithTitle directly.
void warn(std::string_view key) { showAlertWithTitle(std::nullopt, Bundle::main().localizedString(key)); }

// Nothing here takes the overlay down again, so whoever calls this must hide it on each way out,
// early returns included.
std::shared_ptr<ProgressHUD> showProcessing(View& view, std::string_view key) {
    auto hud = ProgressHUD::showHUDAddedTo(view, true);
    hud->labelText = Bundle::main().localizedString(key);
    hud->labelFont = AppFont::appFontRegularWithSize(15);
    return hud;
}

}  // namespace

size_t appendPickedPhotos(const std::vector<PickedAsset>& assets, std::vector<RHPhoto>& photos) {
    // The thumbnail at the size the picker's grid showed it.
    const double thumbnailSide = Device::screenSize().width / 4;
    size_t appended = 0;
    bool unreadable = false;
    for (const auto& asset : assets) {
        RHPhoto photo;
        photo.asset = PhotoLibraryAsset{asset.path, PhotoLibrary::isCloudRecordName(asset.path)};
        if (!photo.asset->cloudOnly) {
            // The thumbnail is a fallback for a local file whose full picture could not be made. A
            // cloud-only asset skips both attempts, so its picture stays null and it is dropped
            // below.
            photo.image = RHPhotoVideoManager::photoImageFromALAsset(*photo.asset);
            if (!photo.image) photo.image = AssetsPickerController::thumbnailOf(asset, thumbnailSide);
        }
        if (!photo.image) {
            RH_LOG(Warning) << "slideshow: no picture could be made of " << asset.path;
            unreadable = true;
            continue;
        }
        photos.push_back(std::move(photo));
        ++appended;
    }
    // Warning after the loop keeps it to a single alert however many assets failed: five picks
    // with two unreadable ones append three photos, alert once and answer 3.
    if (unreadable) warn("image cannot be read");
    return appended;
}

// The load comes first and the test short-circuits, so tracks and duration are read from an asset
// that has loaded.
std::optional<std::string> RHFromLibraryTapped::checkVideo(const std::string& path) {
    auto asset = URLAsset::make(path);
    if (!asset->load().ok() || asset->tracksWithMediaType(MediaType::Video).empty())
        return Bundle::main().localizedString("bad video format");
    return lengthProblem(asset->duration().seconds());
}

std::optional<std::string> RHFromLibraryTapped::lengthProblem(double seconds) {
    // Whole seconds, truncated; a length the file does not tell is refused.
    if (!std::isfinite(seconds) || seconds < 0) return Bundle::main().localizedString("video length should be 4~180s");
    // The finiteness test has to come before this cast, because converting NaN or infinity to long
    // is undefined. Truncation makes the rule lenient at the top and strict at the bottom: 3.9
    // becomes 3 and is refused, 180.9 becomes 180 and passes.
    const long whole = long(std::trunc(seconds));
    if (whole < kMinVideoSeconds || whole > kMaxVideoSeconds)
        return Bundle::main().localizedString("video length should be 4~180s");
    return std::nullopt;
}

// A klippet already on the controller wins over the coordinator's. When neither has one, nothing
// is set here and the controller stays without.
void RHFromLibraryTapped::configureNavigationController(RHNavigationController& nav) const {
    if (!nav.klippet() && klippet) nav.setKlippet(klippet);
}

std::shared_ptr<AssetsPickerController> RHFromLibraryTapped::makeAssetsPicker(AssetsFilter filter, bool multiple) {
    auto picker = std::make_shared<AssetsPickerController>();
    picker->filter = filter;
    picker->allowsMultipleSelection = multiple;
    // shared_from_this() needs the coordinator to be owned by a shared_ptr, as make() arranges; on
    // an object that is not, it throws.
    picker->setDelegate(std::static_pointer_cast<AssetsPickerControllerDelegate>(shared_from_this()));
    picker->view()->setBackgroundColor(Color::rgb255(238, 238, 238));
    return picker;
}

void RHFromLibraryTapped::presentInNavigation(const std::shared_ptr<ViewController>& root) {
    auto nav = RHNavigationController::withRoot(root);
    configureNavigationController(*nav);
    // Kept weakly, so the coordinator does not hold a dismissed picker. handOffVideo and
    // assetsPickerDidFinishPicking lock it to find the controller to push onto, and give up when
    // it has gone.
    pickerNav_ = nav;
    if (auto belonging = belongingViewController.lock()) belonging->presentViewController(nav, true);
}

// The song is cleared when the picker opens, not when a video is chosen, and cancelling the picker
// does not restore it.
void RHFromLibraryTapped::videoTapped() {
    RH_DCHECK_MAIN_THREAD();
    auto picker = makeAssetsPicker(AssetsFilter::VideosOnly, false);
    // The imported video keeps its own sound unless the klippet is fixed to its song.
    if (klippet && !klippet->fixTrackValue()) klippet->setSong(nullptr);
    presentInNavigation(picker);
}

// This picker is presented on its own and not through presentInNavigation, so pickerNav_ is not
// set on this route. The steps after it build a new navigation controller for the next screen.
void RHFromLibraryTapped::photoMomentTapped() {
    RH_DCHECK_MAIN_THREAD();
    auto picker = std::make_shared<ImagePickerController>();
    picker->sourceType = ImagePickerSourceType::PhotoLibrary;
    picker->allowsEditing = false;
    picker->setDelegate(std::static_pointer_cast<ImagePickerControllerDelegate>(shared_from_this()));
    // The same type that prepareKlippet gives a fresh photo-moment klippet, so a carried and a
    // fresh one are marked alike.
    if (klippet) klippet->setKlippetType(1);
    if (auto belonging = belongingViewController.lock()) belonging->presentViewController(picker, true);
}

void RHFromLibraryTapped::photoSlideshowTapped() {
    RH_DCHECK_MAIN_THREAD();
    auto picker = makeAssetsPicker(AssetsFilter::PhotosOnly, true);
    picker->setTitle(Bundle::main().localizedString("Photos"));
    if (klippet) klippet->setKlippetType(2);
    presentInNavigation(picker);
}

void RHFromLibraryTapped::assetsPickerDidSelectAsset(AssetsPickerController&, const PickedAsset& asset) {
    // The video and slideshow pickers share this delegate method. Photos are ignored here because
    // the slideshow takes its pick in assetsPickerDidFinishPicking.
    if (!asset.isVideo) return;
    // A refusal shows the reason and does not dismiss the picker, so another video can be chosen.
    if (auto problem = checkVideo(asset.path)) {
        showAlertWithTitle(std::nullopt, *problem);
        return;
    }
    std::weak_ptr<RHFromLibraryTapped> weak = shared_from_this();
    // Posting lets the picker's callback return before the navigation stack it belongs to changes.
    // The path is copied into the task, since `asset` is a reference that need not outlive this
    // call.
    RunLoop::main().post([weak, path = asset.path] {
        if (auto self = weak.lock()) self->handOffVideo(path);
    });
}

void RHFromLibraryTapped::handOffVideo(const std::string& path) {
    auto nav = pickerNav_.lock();
    // The picker may have been dismissed between the post and this call. The check for an empty
    // stack guards back() below, which is undefined on an empty container.
    if (!nav || nav->viewControllers().empty()) return;
    auto hud = showProcessing(*nav->viewControllers().back()->view(), "processing video");
    auto screen = Storyboard::instantiateViewControllerWithIdentifier(kMainStoryboard, "importVideo");
    if (auto input = std::dynamic_pointer_cast<RHImportVideoScreen>(screen)) {
        auto first = RHVideoUtil::thumbnailFromVideoAtURL(path);
        input->setVideo(path, first ? first->image() : nullptr);
    }
    // A null answer means either that the coordinator already carries a klippet or that no fresh
    // one could be made. The next line therefore prefers the carried one, and sets it before the
    // push so that the pushed screen can find it on the controller.
    auto fresh = prepareKlippet(HandOff::Video);
    nav->setKlippet(klippet ? klippet : fresh);
    hud->hide(true);
    if (screen) nav->pushViewController(screen, true);
}

// The fresh klippet is returned and not stored in `klippet`, so a later hand-off by the same
// coordinator makes another one.
std::shared_ptr<Klippet> RHFromLibraryTapped::prepareKlippet(HandOff kind) {
    if (klippet) return nullptr;
    auto fresh = RHShellNeighbours::produceRandomKlippet();
    if (!fresh) return nullptr;
    fresh->setMovieURL(std::string(kHaveEmptyMovie));
    auto context = fresh->managedObjectContext();
    if (kind == HandOff::Video) {
        // A Track of its own: the shipped song's Track is shared by every klippet made on it.
        if (context)
            if (auto own = Track::insertInManagedObjectContext(*context); own.ok()) {
                (*own)->setTrackSource(std::string(kTrackSourceOriginalSound));
                (*own)->setFileURL(std::nullopt);
                // The song is replaced only after the Track was really inserted. Without a
                // context, or after a failed insert, the klippet keeps the song it was produced
                // with.
                fresh->setSong(*own);
            }
    } else {
        fresh->setKlippetType(1);
    }
    // The save follows the changes to type and song, so they are part of what is stored. A failure
    // is logged and the klippet is still returned, which lets the flow go on with the unsaved
    // object.
    if (context)
        if (auto saved = context->saveToPersistentStoreAndWait(); !saved.ok())
            RH_LOG(Error) << "saving the imported klippet failed: " << saved.error().localizedDescription();
    // A photo moment keeps the song it was produced with and so needs that song's file, while the
    // Track made for a video has no file to copy.
    if (kind == HandOff::PhotoMoment) copyShippedSongIfMissing(*fresh);
    return fresh;
}

void RHFromLibraryTapped::copyShippedSongIfMissing(const Klippet& klippet) {
    auto song = klippet.song();
    if (!song) return;
    auto target = song->fileURLFullPath();
    if (!target || FileManager::fileExists(*target)) return;
    // Just the file name is looked up in the bundle, whatever the target's folder: a target of
    // cache/a.m4a looks for a.m4a.
    const std::string name = std::filesystem::path(*target).filename().string();
    auto bundled = Bundle::main().pathForResource(name, "");
    std::error_code ec;
    // The overload with an error_code returns false on failure where the other would throw, so a
    // song missing from the bundle and a failed copy both end in this log line.
    if (!bundled || !std::filesystem::copy_file(*bundled, *target, ec))
        RH_LOG(Error) << "copy bundle song to cache error, song path:" << bundled.value_or(name);
}

void RHFromLibraryTapped::assetsPickerDidFinishPicking(AssetsPickerController&, const std::vector<PickedAsset>& assets) {
    if (assets.empty()) return;
    auto nav = pickerNav_.lock();
    if (!nav || nav->viewControllers().empty()) return;
    auto hud = showProcessing(*nav->viewControllers().back()->view(), "processing photos");
    auto editor = std::dynamic_pointer_cast<RHPhotoReorderableCollectionViewControllerAlter>(
        Storyboard::instantiateViewControllerWithIdentifier(kMainStoryboard,
                                                            RHPhotoReorderableCollectionViewControllerAlter::kSceneIdentifier));
    // The overlay is already up at this point, so leaving without hiding it would cover the picker
    // for good.
    if (!editor) {
        hud->hide(true);
        return;
    }
    editor->setTitle(Bundle::main().localizedString("reorder & crop"));
    // The photos go straight into the editor's own array before the push, so the screen has its
    // content when it appears.
    if (appendPickedPhotos(assets, editor->imagesArray) == 0) {
        // Nothing readable was picked: the picker stays for another pick.
        hud->hide(true);
        return;
    }
    hud->hide(true);
    nav->pushViewController(editor, true);
}

void RHFromLibraryTapped::assetsPickerDidCancel(AssetsPickerController&) {
    if (auto belonging = belongingViewController.lock()) belonging->dismissViewControllerAnimated(true);
}

bool RHFromLibraryTapped::imagePickerControllerDidCancel(ImagePickerController&) {
    if (auto belonging = belongingViewController.lock()) belonging->dismissViewControllerAnimated(true);
    return true;
}

void RHFromLibraryTapped::imagePickerControllerDidFinishPickingMediaWithInfo(ImagePickerController&,
                                                                             const ImagePickerMediaInfo& info) {
    // The picker goes first, without animation; then the picture: as picked before system 8, else
    // fetched by its library URL when the library knows it (a cloud-only picture is downloaded).
    std::weak_ptr<RHFromLibraryTapped> weak = shared_from_this();
    // The picture and the URL are copied, because this runs after the dismissal, when the `info`
    // reference may no longer be valid.
    auto go = [weak, image = info.originalImage, url = info.referenceURL] {
        auto self = weak.lock();
        if (!self) return;
        // A URL the library does not know falls back to the picture the picker delivered. Should
        // that be null as well, continueWithImage ends in its warning.
        if (Device::systemVersionAtLeast("8") && url && PhotoLibrary::assetForURL(*url))
            self->imagePickerControllerDidSelectImageWithURL(*url);
        else
            self->continueWithImage(image);
    };
    // The next screen is presented by the same belonging screen, so the picker has to be gone
    // first. With nothing to dismiss, `go` is called directly; otherwise the pick would lead
    // nowhere.
    if (auto belonging = belongingViewController.lock(); belonging && belonging->presentedViewController())
        belonging->dismissViewControllerAnimated(false, go);
    else
        go();
}

void RHFromLibraryTapped::imagePickerControllerDidSelectImageWithURL(const std::string& url) {
    auto file = PhotoLibrary::assetForURL(url);
    if (!file) return;
    // The overlay shows the download's progress once it takes longer than the grace time, and goes
    // at the latest kFetchOverlayLimit seconds after it was set up.
    std::shared_ptr<ProgressHUD> hud;
    // Without a top-most screen `hud` stays null and the fetch runs with no overlay, which is why
    // later uses test the pointer first.
    if (ViewController* top = RHUIUtils::topMostController()) {
        hud = std::make_shared<ProgressHUD>(*top->view());
        hud->mode = ProgressHUD::Mode::AnnularDeterminate;
        hud->graceTime = kFetchOverlayGraceTime;
        hud->removeFromSuperViewOnHide = true;
        top->view()->addSubview(hud);
        hud->show(true);
        // Scheduling this hide up front is what takes the overlay down when the fetch completes
        // without data, since that path returns without touching it.
        hud->hide(true, kFetchOverlayLimit);
    }
    std::weak_ptr<ProgressHUD> weakHud = hud;
    ImageDataRequestOptions options;
    options.networkAccessAllowed = true;
    options.progressHandler = [weakHud](double progress, const std::optional<Error>& error) {
        // The overlay is updated on the main queue. Progress and error are copied into the task
        // because the handler's parameters are gone by the time it runs.
        mainQueue().post(Task([weakHud, progress, error] {
            auto overlay = weakHud.lock();
            if (!overlay) return;
            if (error) {
                overlay->labelText = Bundle::main().localizedString("image fetch failed");
                overlay->hide(true, kFetchFailureDelay);
            } else {
                overlay->setProgress(float(progress));
            }
        }));
    };
    std::weak_ptr<RHFromLibraryTapped> weak = shared_from_this();
    PhotoLibrary::requestImageData(
        PhotoLibraryAsset{*file, PhotoLibrary::isCloudRecordName(*file)}, std::move(options),
        [weak, hud](std::optional<std::vector<uint8_t>> data) {
            if (!data) return;  // nothing arrived: the overlay goes by itself
            auto decoded = ImageCodec::decode(*data);
            if (hud) hud->hide(true);
            // Data that arrived but could not be decoded is passed on as null, so it ends in the
            // "image cannot be read" alert, unlike a fetch that brought no data.
            if (auto self = weak.lock()) self->continueWithImage(decoded.ok() ? *decoded : nullptr);
        });
}

void RHFromLibraryTapped::continueWithImage(const ImagePtr& image) {
    if (!image) {
        warn("image cannot be read");
        return;
    }
    // An exactly square photo needs no crop and is framed at once: 1000 x 1000 goes this way, 1000
    // x 999 to the crop screen. The null first argument selects the ViewController overload and
    // makes the preview open in a new flow.
    if (image->size().width == image->size().height) {
        cropViewControllerDidCropToImage(nullptr, generateInstImageWithImage(image));
        return;
    }
    auto screen = Storyboard::instantiateViewControllerWithIdentifier(kMainStoryboard, "importImage");
    if (!screen) return;
    if (auto input = std::dynamic_pointer_cast<RHImportImageScreen>(screen)) input->setImage(image);
    if (auto crop = std::dynamic_pointer_cast<RHCropViewController>(screen))
        crop->delegate = std::static_pointer_cast<RHCropViewControllerDelegate>(shared_from_this());
    auto nav = RHNavigationController::withRoot(screen);
    if (auto belonging = belongingViewController.lock()) belonging->presentViewController(nav, true);
    // When the coordinator has no klippet the controller stays empty for now; the moment's
    // completion sets one before it pushes the preview.
    configureNavigationController(*nav);
}

ImagePtr RHFromLibraryTapped::blurredImageWithImage(const ImagePtr& image) {
    return RHImageUtil::blurredImageWithImage(image);
}

ImagePtr RHFromLibraryTapped::generateInstImageWithImage(const ImagePtr& image) {
    if (!image) return nullptr;
    const Size canvasSize = RHVideoSettingsHelper::exportedPhotoStorySize();
    const double w = canvasSize.width, h = canvasSize.height;
    auto backdrop = blurredImageWithImage(image);
    Canvas canvas(canvasSize, Device::screenScale());
    // On a canvas of 720 x 1280, for example, the square is drawn 1280 x 1280 from x = -280, so it
    // fills the height and loses 280 on either side. A failed blur costs just this layer.
    if (backdrop) canvas.drawImage(*backdrop, Rect(-(h - w) / 2, 0, h, h));
    canvas.fillRect(Rect(0, 0, w, h), Color::black().withAlpha(0.6));
    // Drawn last so that the dimming lies beneath it; on the same example canvas it covers y from
    // 280 to 1000. The target is square and would distort any other shape, and continueWithImage
    // sends only square photos here.
    canvas.drawImage(*image, Rect(0, (h - w) / 2, w, w));
    return canvas.makeImage();
}

void RHFromLibraryTapped::cropViewControllerDidCropToImage(RHCropViewController& screen, const ImagePtr& image, Rect,
                                                           int) {
    cropViewControllerDidCropToImage(&screen, image);
}

// Stores the preview screen and the overlay under a number, then starts the maker with callbacks
// that know that number. Success and failure both return to the main queue and take the entry out
// again.
void RHFromLibraryTapped::cropViewControllerDidCropToImage(ViewController* cropScreen, const ImagePtr& image) {
    ViewController* top = RHUIUtils::topMostController();
    std::shared_ptr<ProgressHUD> hud = top ? showProcessing(*top->view(), "processing photos") : nullptr;
    // A number for each call lets several moments be in the making at once without one replacing
    // the other's entry. The first number is 1.
    const uint64_t moment = ++nextMoment_;
    pendingMoments_[moment] =
        PendingMoment{Storyboard::instantiateViewControllerWithIdentifier(kMainStoryboard, "capturePreview"), hud};
    std::weak_ptr<RHFromLibraryTapped> weak = shared_from_this();
    std::weak_ptr<ViewController> cropWeak = cropScreen ? cropScreen->shared() : nullptr;
    std::weak_ptr<ProgressHUD> hudWeak = hud;
    // Remembered apart from cropWeak, because an expired weak pointer cannot tell "there was no
    // crop screen" from "the crop screen has gone". The first opens a new flow, the second must
    // end quietly.
    const bool fromCrop = cropScreen != nullptr;
    // Only on the main queue: the screens of the moment, out of the coordinator.
    auto take = [](const std::weak_ptr<RHFromLibraryTapped>& coordinator, uint64_t number) {
        // Moving the entry out before the erase hands its ownership to the calling task. An
        // unknown number or a coordinator that has gone gives an empty PendingMoment.
        PendingMoment pending;
        if (auto self = coordinator.lock()) {
            if (auto found = self->pendingMoments_.find(number); found != self->pendingMoments_.end()) {
                pending = std::move(found->second);
                self->pendingMoments_.erase(found);
            }
        }
        return pending;
    };
    RHPhotoVideoManager::generatePhotoVideo(
        image,
        [weak, moment, take, image, hudWeak, cropWeak, fromCrop](const std::string& path) {
            mainQueue().post(Task([weak, moment, take, image, hudWeak, cropWeak, fromCrop, path] {
                PendingMoment pending = take(weak, moment);
                // Hidden before the checks below, so the overlay comes down even when the
                // coordinator or the preview is missing.
                if (auto shown = hudWeak.lock()) shown->hide(true);
                auto self = weak.lock();
                auto preview = pending.preview;
                if (!self || !preview) return;
                // Prepared only after the video was made, so a failed moment leaves no saved
                // klippet behind.
                auto fresh = self->prepareKlippet(HandOff::PhotoMoment);
                auto carried = self->klippet ? self->klippet : fresh;
                if (auto input = std::dynamic_pointer_cast<RHCapturePreviewInput>(preview)) {
                    input->setVideoClips({path});
                    input->setPlaceHolder(image);
                }
                if (fromCrop) {
                    auto crop = cropWeak.lock();
                    auto* nav = crop ? dynamic_cast<RHNavigationController*>(crop->navigationController()) : nullptr;
                    if (!nav) return;
                    nav->setKlippet(carried);
                    nav->pushViewController(preview, true);
                    return;
                }
                auto nav = RHNavigationController::withRoot(preview);
                nav->setKlippet(carried);
                if (auto belonging = self->belongingViewController.lock()) belonging->presentViewController(nav, true);
            }));
        },
        [weak, moment, take, hudWeak](const std::string&) {
            // The result of `take` is dropped on purpose: the call removes the entry and releases
            // the preview here, on the main queue.
            mainQueue().post(Task([weak, moment, take, hudWeak] {
                (void)take(weak, moment);
                if (auto shown = hudWeak.lock()) shown->hide(true);
                warn("generate moment failed");
            }));
        });
}

}  // namespace rh
