// RHVideoSimplePlayViewController: the banner player. A small child screen that fills a banner slot
// with one looping (usually muted) video or a still picture and turns a tap on it into a link.
//
// The host sets the properties of RHBannerPlayer before the view loads, adds the player as a child
// and puts its view into a slot. The player then shows, in this order: the sharp cover, a blurred
// copy of it above that fades out (alpha 1 - fraction) while the video downloads, and finally the
// video, looping (the end seeks to 0 and plays again), the cover gone.
//
// Files: the cover in the image cache, found under the URL's path (`isCached`) or under the whole
// URL (`isImageCached`); a download goes to the download manager's default folder and is then moved
// to the whole-URL name. The video lives in the cache folder under the URL's last path component,
// so two video URLs ending in the same file name share one file. Downloads go through the shared
// blob download manager in its delegate form, with this player as delegate (main queue).
//
// Appearing resumes a paused video or, when there is none yet, retries everything; disappearing
// pauses the video, or cancels the downloads under way (partial files removed) so that the next
// appearance fetches again. A failed download is silent. A file without a video track keeps the
// cover. `touchUrl` makes a transparent button (tag 1000) over everything; a tap posts the link
// with the player as sender. Releasing the player cancels its downloads too.
//
// Main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "content/QFBlobDownloader.h"
#include "discover/DiscoverSeams.h"
#include "platform/ui/Widgets.h"
#include "shell/RHURLSchemaUtil.h"

namespace rh {

class Player;
class PlayerItem;
class PlayerLayer;
class Button;

class RHVideoSimplePlayViewController : public RHBannerPlayer,
                                       public RHSchemeTarget,
                                       public QFBlobDownloaderDelegate {
public:
    static constexpr int kTouchButtonTag = 1000;

    ~RHVideoSimplePlayViewController() override;

    void viewDidLoad() override;
    void viewDidLayoutSubviews() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

    void restorePlaying() override;
    // Stops this player's downloads, removing their partial files.
    void cancelDownloadAll();

    // --- Download delegate (main queue) ---
    unsigned respondsTo() const override { return Progress | Completion; }
    void downloadDidReceiveData(const std::shared_ptr<QFBlobDownloader>& download, uint64_t received,
                                uint64_t total) override;
    void downloadDidFinishWithSucces(const std::shared_ptr<QFBlobDownloader>& download, bool success,
                                     const std::optional<std::string>& path) override;

    // --- Steps ---
    void initMaskView();
    void downloadAll();
    void notifyCoverDownloaded(const std::string& path);
    void notifyVideoDownloadPercent(double fraction);
    void notifyVideoDownloaded(const std::optional<std::string>& path);
    void invokePlayerDidReachEnd();
    void performTouch();
    void brintButtonToTop();

    // The cache file of a video URL (cache folder + its last path component); nullopt when the URL
    // names no file.
    static std::optional<std::string> videoFilePath(const std::string& url);

    // --- What it shows (tests read it) ---
    const std::shared_ptr<Player>& avPlayer() const { return avPlayer_; }
    const std::shared_ptr<PlayerLayer>& playerLayer() const { return playerLayer_; }
    const std::shared_ptr<ImageView>& coverImageView() const { return coverImageView_; }
    const std::shared_ptr<ImageView>& blurCoverImageView() const { return blurCoverImageView_; }
    const std::shared_ptr<ImageView>& maskImageView() const { return maskImageView_; }
    const std::shared_ptr<View>& videoView() const { return videoView_; }
    const std::shared_ptr<Button>& touchButton() const { return touchButton_; }
    const std::vector<std::shared_ptr<QFBlobDownloader>>& downloaders() const { return downloaders_; }
    bool isDownloading() const { return isDownloading_; }
    bool isVisible() const { return visible_; }

private:
    void observeEnd();
    void stopObserving();
    void startDownload(const std::string& url, const std::optional<std::string>& folder);
    void removeDownloader(const QFBlobDownloader* download);
    void placePlayerLayer();

    std::vector<std::shared_ptr<QFBlobDownloader>> downloaders_;
    std::shared_ptr<Player> avPlayer_;
    std::shared_ptr<PlayerLayer> playerLayer_;
    Size naturalSize_;
    std::shared_ptr<ImageView> coverImageView_, blurCoverImageView_, maskImageView_;
    std::shared_ptr<View> videoView_;
    std::shared_ptr<Button> touchButton_;
    bool visible_ = false;
    bool isDownloading_ = false;
};

// The player a banner host shows: the installed maker's (DiscoverSeams), else this player.
std::shared_ptr<RHBannerPlayer> makeDiscoverBannerPlayer();

}  // namespace rh
