/*
 * Fetches a banner's cover and video, or finds them in the caches, and plays the video in a loop
 * inside a child screen. Loading or appearing leads to downloadAll, and cached files and finished
 * downloads both end in notifyCoverDownloaded or notifyVideoDownloaded, which build the views when
 * they are first needed. avPlayer_ marks that a video is running, while isDownloading_ marks that
 * a round of fetching has begun and stays set until cancelDownloadAll. Each step that adds or
 * raises a view ends by bringing the touch button back to the top, so taps keep reaching it.
 */
#include "discover/RHVideoSimplePlayViewController.h"

#include <algorithm>
#include <filesystem>

#include "common/AppFileManager.h"
#include "common/CachePaths.h"
#include "content/QFBlobDownloadManager.h"
#include "platform/base/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/media/Asset.h"
#include "platform/media/Player.h"
#include "platform/media/PlayerItem.h"
#include "platform/ui/Control.h"
#include "platform/uikits/PlayerLayer.h"
#include "widgets/ImageHelpers.h"
#include "widgets/ImageLoader.h"

namespace rh {

namespace banner_player_detail {

// The lambda takes an unsigned char because std::toupper is undefined for negative values, which a
// plain char can hold for bytes above 127.
std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    return text;
}

// The extension of a URL's or a path's last component, upper-cased ("" without one).
std::string upperExtension(const std::string& urlOrPath) {
    std::string name = urlOrPath;
    if (auto cut = name.find_first_of("?#"); cut != std::string::npos) name.resize(cut);
    if (auto slash = name.rfind('/'); slash != std::string::npos) name = name.substr(slash + 1);
    const auto dot = name.rfind('.');
    // The folder part is already cut off, so a dot in a folder name is not taken for an extension:
    // "a.b/clip" gives "".
    if (dot == std::string::npos) return {};
    return upper(name.substr(dot + 1));
}

}  // namespace banner_player_detail

using banner_player_detail::upperExtension;

// An installed maker may return null, in which case the built-in player is used.
std::shared_ptr<RHBannerPlayer> makeDiscoverBannerPlayer() {
    if (auto player = DiscoverSeams::makeBannerPlayer()) return player;
    return ViewController::make<RHVideoSimplePlayViewController>();
}

// Notifications are registered under this raw pointer, so they must be removed before the object
// goes. Pausing stops the playback even if someone else still holds the player.
RHVideoSimplePlayViewController::~RHVideoSimplePlayViewController() {
    cancelDownloadAll();
    stopObserving();
    if (avPlayer_) avPlayer_->pause();
}

std::optional<std::string> RHVideoSimplePlayViewController::videoFilePath(const std::string& url) {
    const auto name = QFBlobDownloader::fileNameForURL(url);
    if (!name) return std::nullopt;
    return fileInFolder(AppFileManager::cachePath(), *name);
}

// The mask and the button are built before downloadAll because a cached file is reported from
// inside that call, and notifyCoverDownloaded then places the mask and the button above the cover.
void RHVideoSimplePlayViewController::viewDidLoad() {
    RHBannerPlayer::viewDidLoad();
    view()->setClipsToBounds(true);
    downloaders_.clear();
    initMaskView();
    downloadAll();
}

// The views appear at different times, so each may still be null here. The player layer comes last
// because its size is worked out from the new bounds of videoView_.
void RHVideoSimplePlayViewController::viewDidLayoutSubviews() {
    RHBannerPlayer::viewDidLayoutSubviews();
    const Rect bounds = view()->bounds();
    for (const auto& v : {coverImageView_, blurCoverImageView_, maskImageView_}) {
        if (v) v->setFrame(bounds);
    }
    if (touchButton_) touchButton_->setFrame(bounds);
    if (videoView_) videoView_->setFrame(bounds);
    placePlayerLayer();
}

// Fits the video to the full width and centres it vertically. A 1280x720 video in a 320x200 slot
// gets h = 320 * 720 / 1280 = 180 and y = 10. In a slot 100 high, y is -40 and the clipping views
// cut off the excess. The width check keeps the division valid.
void RHVideoSimplePlayViewController::placePlayerLayer() {
    if (!playerLayer_ || !videoView_ || naturalSize_.width <= 0) return;
    const double w = videoView_->bounds().width();
    const double h = w * naturalSize_.height / naturalSize_.width;
    playerLayer_->setFrame(Rect(0, (view()->bounds().height() - h) / 2, w, h));
}

// visible_ must be set before restorePlaying, which returns at once while it is false.
void RHVideoSimplePlayViewController::viewWillAppear(bool animated) {
    RHBannerPlayer::viewWillAppear(animated);
    visible_ = true;
    restorePlaying();
}

void RHVideoSimplePlayViewController::viewWillDisappear(bool animated) {
    RHBannerPlayer::viewWillDisappear(animated);
    visible_ = false;
    // With a video loaded, only playback and the end notification stop, and restorePlaying
    // registers the notification again. Without one, cancelling also clears isDownloading_, which
    // lets downloadAll start over on the next appearance.
    if (avPlayer_ && avPlayer_->currentItem()) {
        avPlayer_->pause();
        stopObserving();
    } else {
        cancelDownloadAll();
    }
}

void RHVideoSimplePlayViewController::initMaskView() {
    View& root = *view();
    // The mask is made once and kept, because this method runs again on each retry from
    // restorePlaying.
    if (maskImageUrl && !maskImageView_) {
        maskImageView_ = std::make_shared<ImageView>();
        maskImageView_->setFrame(root.bounds());
        maskImageView_->setContentMode(ContentMode::ScaleAspectFit);
        maskImageView_->setBackgroundColor(Color::clear());
        maskImageView_->setOpaque(false);
        maskImageView_->setAccessibilityIdentifier("bannerMask");
        root.addSubview(maskImageView_);
        loadImageWithImageURLString(*maskImageView_, maskImageUrl);
    }
    if (touchUrl) {
        // A retry replaces the button rather than stacking a second one.
        if (touchButton_) touchButton_->removeFromSuperview();
        touchButton_ = std::make_shared<Button>();
        touchButton_->setFrame(root.bounds());
        touchButton_->setTag(kTouchButtonTag);
        touchButton_->setBackgroundColor(Color::clear());
        touchButton_->setAccessibilityIdentifier("bannerTouch");
        // The button belongs to this screen, so a strong pointer in its action would form a cycle
        // and the destructor would not run.
        std::weak_ptr<RHVideoSimplePlayViewController> weak =
            std::static_pointer_cast<RHVideoSimplePlayViewController>(shared());
        touchButton_->addAction(
            "performTouch:",
            [weak](Control&) {
                if (auto self = weak.lock()) self->performTouch();
            },
            ControlEvent::TouchUpInside);
        root.addSubview(touchButton_);
    }
}

// Reads touchUrl at the time of the tap, so a link changed after the button was made is the one
// posted.
void RHVideoSimplePlayViewController::performTouch() {
    if (!touchUrl) return;
    RHURLSchemaUtil::postScheme(std::static_pointer_cast<RHVideoSimplePlayViewController>(shared()), *touchUrl);
}

// Looks the button up by tag, so nothing happens when no touchUrl was given. It is needed after
// each addSubview, which puts the new view above the button.
void RHVideoSimplePlayViewController::brintButtonToTop() {
    if (auto button = view()->viewWithTag(kTouchButtonTag)) view()->bringSubviewToFront(button.get());
}

// The delegate is passed weakly, so a running download does not keep the banner alive. The
// returned download is kept in downloaders_, which is both the list to cancel and the test for
// whether a completion still counts.
void RHVideoSimplePlayViewController::startDownload(const std::string& url, const std::optional<std::string>& folder) {
    std::weak_ptr<QFBlobDownloaderDelegate> weak =
        std::static_pointer_cast<RHVideoSimplePlayViewController>(shared());
    auto download = QFBlobDownloadManager::sharedInstance().startDownloadWithURL(url, folder, weak);
    if (download) downloaders_.push_back(std::move(download));
}

void RHVideoSimplePlayViewController::downloadAll() {
    // viewDidLoad and the first viewWillAppear both end up here, and the flag turns the second
    // call into a no-op. The flag is not cleared when downloads finish, only by cancelDownloadAll.
    if (isDownloading_ || avPlayer_) return;
    isDownloading_ = true;
    // The cover is handled before the video. When both are cached, the video step can then remove
    // the cover it finds; the other way round the cover would be laid over the playing video.
    if (videoCoverUrl && !videoCoverUrl->empty()) {
        const std::string& url = *videoCoverUrl;
        const auto relative = relativeURL(url);
        if (relative && isCached(*relative)) {
            notifyCoverDownloaded(*localCachedPath(*relative));
        } else if (isImageCached(url)) {
            notifyCoverDownloaded(*imageCachePath(url));
        } else {
            startDownload(url, std::nullopt);
        }
    }
    if (videoUrl && !videoUrl->empty()) {
        const auto local = videoFilePath(*videoUrl);
        // The error_code form of exists reports a file system error as false instead of throwing,
        // so the video is then downloaded.
        std::error_code ec;
        if (local && std::filesystem::exists(*local, ec)) {
            notifyVideoDownloaded(*local);
        } else if (local) {
            startDownload(*videoUrl, AppFileManager::cachePath());
        } else {
            RH_LOG(Warning) << "banner player: a video address without a file name: " << *videoUrl;
        }
    } else {
        // Without a video address the banner stays a still picture, and this call only raises the
        // touch button.
        notifyVideoDownloaded(std::nullopt);
    }
}

void RHVideoSimplePlayViewController::removeDownloader(const QFBlobDownloader* download) {
    std::erase_if(downloaders_, [download](const auto& d) { return d.get() == download; });
}

void RHVideoSimplePlayViewController::downloadDidReceiveData(const std::shared_ptr<QFBlobDownloader>& download,
                                                             uint64_t received, uint64_t total) {
    // A total of 0 would divide by zero, and the largest uint64_t is treated as an unknown size.
    // Neither gives a usable fraction.
    if (!download || total == 0 || total == uint64_t(-1)) return;
    // This delegate serves the cover and the video alike and tells them apart by the extension.
    // Only the video's progress may drive the fade.
    if (upperExtension(download->downloadURL()) != "MP4") return;
    notifyVideoDownloadPercent(double(received) / double(total));
}

void RHVideoSimplePlayViewController::downloadDidFinishWithSucces(const std::shared_ptr<QFBlobDownloader>& download,
                                                                  bool success,
                                                                  const std::optional<std::string>& path) {
    // A failed download leaves its entry in downloaders_ and isDownloading_ set, so nothing is
    // retried until a disappearance has cancelled the round.
    if (!download || !success || !path) return;
    // A download cancelled by cancelDownloadAll is no longer ours.
    if (std::none_of(downloaders_.begin(), downloaders_.end(), [&](const auto& d) { return d == download; })) return;
    removeDownloader(download.get());
    if (upperExtension(*path) == "MP4") {
        notifyVideoDownloaded(*path);
        return;
    }
    // What is not an MP4 is taken for the cover, whose lasting place is the image cache under its
    // whole URL.
    const auto cached = imageCachePath(download->downloadURL());
    if (!cached) return;
    std::error_code ec;
    // When the file already lies in its place, ec stays clear and the cached path is reported.
    // After a failed rename the picture is still at the download path, so that one is shown
    // instead.
    if (*path != *cached) {
        std::filesystem::rename(*path, *cached, ec);
        if (ec) RH_LOG(Info) << "banner player: the cover stays where it was downloaded: " << ec.message();
    }
    notifyCoverDownloaded(ec ? *path : *cached);
}

// Builds the stack from the bottom up: cover, blurred copy, mask, button. An existing cover view
// is reused and only gets the new picture.
void RHVideoSimplePlayViewController::notifyCoverDownloaded(const std::string& path) {
    View& root = *view();
    if (!coverImageView_) {
        coverImageView_ = std::make_shared<ImageView>();
        coverImageView_->setFrame(root.bounds());
        coverImageView_->setContentMode(ContentMode::ScaleAspectFill);
        coverImageView_->setClipsToBounds(true);
        coverImageView_->setAccessibilityIdentifier("bannerCover");
        root.addSubview(coverImageView_);
    }
    if (!blurCoverImageView_) {
        blurCoverImageView_ = std::make_shared<ImageView>();
        blurCoverImageView_->setFrame(root.bounds());
        blurCoverImageView_->setContentMode(ContentMode::ScaleAspectFill);
        blurCoverImageView_->setClipsToBounds(true);
        blurCoverImageView_->setAccessibilityIdentifier("bannerBlur");
        root.addSubview(blurCoverImageView_);
    }
    if (maskImageView_) root.bringSubviewToFront(maskImageView_.get());
    ImagePtr picture = imageWithContentsOfFile(path);
    // The blurred copy starts invisible and is first seen when a progress report sets its alpha.
    // If the video is already cached, no report comes and the sharp cover is shown without a flash
    // of blur.
    blurCoverImageView_->setAlpha(0);
    blurCoverImageView_->setImage(picture ? guaussianBlurImage(picture) : nullptr);
    coverImageView_->setImage(picture);
    brintButtonToTop();
}

// At a fraction of 0.25 the blur has alpha 0.75, and at 1 it is gone, leaving the sharp cover.
void RHVideoSimplePlayViewController::notifyVideoDownloadPercent(double fraction) {
    if (blurCoverImageView_) blurCoverImageView_->setAlpha(1 - fraction);
}

void RHVideoSimplePlayViewController::notifyVideoDownloaded(const std::optional<std::string>& path) {
    // A player already exists, so the path is ignored and playback is merely resumed if it is not
    // at normal speed.
    if (avPlayer_) {
        if (avPlayer_->rate() != 1.0f) avPlayer_->play();
        return;
    }
    if (!path) {
        brintButtonToTop();
        return;
    }
    View& root = *view();
    // Index 0 puts the video beneath the cover, which hides it until the player has been started.
    if (!videoView_) {
        videoView_ = std::make_shared<View>(root.bounds());
        videoView_->setClipsToBounds(true);
        videoView_->setAccessibilityIdentifier("bannerVideo");
        root.insertSubviewAtIndex(videoView_, 0);
    }
    // The blur goes before the file is examined, so a file without a usable video leaves the sharp
    // cover in view.
    if (blurCoverImageView_) {
        blurCoverImageView_->setAlpha(1);
        blurCoverImageView_->removeFromSuperview();
    }
    auto asset = URLAsset::make(*path);
    const auto tracks = asset->tracksWithMediaType(MediaType::Video);
    // Both dimensions must be positive, because placePlayerLayer divides by the width and a height
    // of 0 would give an empty layer.
    if (tracks.empty() || tracks.front().naturalSize.width <= 0 || tracks.front().naturalSize.height <= 0) {
        RH_LOG(Info) << "banner player: no video in " << *path;
        brintButtonToTop();
        return;
    }
    // Must be set before placePlayerLayer below, which returns early while the width is 0.
    naturalSize_ = tracks.front().naturalSize;
    auto item = PlayerItem::make(asset);
    avPlayer_ = Player::make(item);
    playerLayer_ = PlayerLayer::make(avPlayer_);
    playerLayer_->setVideoGravity(VideoGravity::ResizeAspectFill);
    videoView_->layer().insertSublayerAtIndex(playerLayer_, 0);
    placePlayerLayer();
    // Muting comes before play so that no sound escapes at the start. audioMute is read here once,
    // when the player is made.
    avPlayer_->setMuted(audioMute);
    avPlayer_->play();
    // The pointer is cleared too, so later layouts skip the cover and a new one would be built
    // from scratch.
    if (coverImageView_) {
        coverImageView_->removeFromSuperview();
        coverImageView_.reset();
    }
    observeEnd();
    brintButtonToTop();
}

// Registers for the end of this player's own item, so other players ending elsewhere do not rewind
// it. The weak pointer keeps the notification centre from holding the banner.
void RHVideoSimplePlayViewController::observeEnd() {
    if (!avPlayer_) return;
    auto item = avPlayer_->currentItem();
    if (!item) return;
    std::weak_ptr<RHVideoSimplePlayViewController> weak =
        std::static_pointer_cast<RHVideoSimplePlayViewController>(shared());
    NotificationCenter::defaultCenter().addObserver(this, kPlayerItemDidPlayToEndTimeNotification, item.get(),
                                                    [weak](const Notification&) {
                                                        if (auto self = weak.lock()) self->invokePlayerDidReachEnd();
                                                    });
}

// Removes whatever was registered under this object, so it may be called when nothing is
// registered.
void RHVideoSimplePlayViewController::stopObserving() { NotificationCenter::defaultCenter().removeObserver(this); }

void RHVideoSimplePlayViewController::invokePlayerDidReachEnd() {
    if (!avPlayer_) return;
    avPlayer_->seekToTime(MediaTime::zero());
    // An end that arrives after the banner left the screen rewinds only: the next appearance plays.
    if (visible_) avPlayer_->play();
}

// May be called repeatedly: it does nothing while the banner is off screen or the video is already
// running.
void RHVideoSimplePlayViewController::restorePlaying() {
    if (!visible_) return;
    if (avPlayer_ && avPlayer_->rate() > 0) return;
    if (avPlayer_ && avPlayer_->currentItem()) {
        // Removing the old registration first keeps a single one, however often this runs; with
        // two, each end would rewind and play twice.
        stopObserving();
        observeEnd();
        avPlayer_->play();
        return;
    }
    initMaskView();
    downloadAll();
}

// Detaching the delegate and emptying the list both matter: a completion already on its way finds
// its download missing from downloaders_ and is dropped. Clearing the flag opens downloadAll for
// the next attempt.
void RHVideoSimplePlayViewController::cancelDownloadAll() {
    for (const auto& download : downloaders_) {
        download->cancelDownloadAndRemoveFile(true);
        download->setDelegate({});
    }
    downloaders_.clear();
    isDownloading_ = false;
}

}  // namespace rh
