// RHKlippetTableViewCell ("klippetCell"): the one cell of the full-screen klippet list, one klippet
// per screen-high row. It plays its klippet through one of the two shared looping players (taken on
// first need and kept), shows the klippet's first frame, sharp and blurred, until the video is
// cached and playing, lays the overlay over the video (author, caption with links, song line, marks,
// like and comment counts, share and more buttons), reports download progress and the start of
// playback (KlippetCellStatusChange NO, then YES), and handles the user's actions (like with an
// optimistic count, the double-tap heart, tap to pause, comments, more, share, author and artist
// taps). A feed row that carries an advert shows its template in a transparent web view over the
// video instead of the caption and song line.
//
// Its views are built in code: stills and video fill the cell, texts sit bottom left, avatar, like,
// comments, share and more run down the right edge.
//
// The list configures it through the download-ahead strategy (configureWithIndexPath), tells it to
// play (startPlay, continuePlay), pause, hide its overlay or cover its video; the strategy calls the
// download callbacks. The cell asks the delegate of its enclosing table (RHKlippetListHost) to hide
// the song disc.
//
// When the cell goes away it takes the shared player's view out of its own video layer and pauses
// the player, only when the player's view is still inside this cell: a player shared with another
// cell that moved the view into itself keeps playing there.
//
// Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "feed/RHKlippetDownloadStrategy.h"
#include "platform/foundation/IndexPath.h"
#include "platform/ui/TableView.h"
#include "platform/web/WebView.h"
#include "shell/RHURLSchemaUtil.h"
#include "widgets/RHClickDetectedView.h"

namespace rh {

class AdvItem;
class AttributedLabel;
class Button;
class ImageView;
class Klippet;
class Label;
class MarqueeLabel;
class RHActivityIndicator;
class RHDraftLabel;
class RHRoundImageView;
class RHSmoothVideoLoopViewController;
class RHTappedLabel;
class Track;
class ViewController;

// What the cell asks of the list that holds it (the delegate of its enclosing table view).
class RHKlippetListHost {
public:
    virtual ~RHKlippetListHost() = default;
    virtual void hideSongIcon(bool hide) = 0;
};

// A padded label with a thin white border: the moment marks.
class RHPhotoStoryLabel;

class RHKlippetTableViewCell : public TableViewCell,
                               public RHKlippetDownloadCell,
                               public ClickEventDelegate,
                               public WebViewDelegate,
                               public RHSchemeTarget {
public:
    static constexpr const char* kReuseIdentifier = "klippetCell";
    static constexpr int kHeartTagBase = 10000;
    static constexpr double kSongLineMaxWidth = 210;

    RHKlippetTableViewCell();
    ~RHKlippetTableViewCell() override;
    // The set-up that needs the cell's shared pointer (observers, delegates); the list's factory
    // and make() call it once.
    void awakeFromNib();
    static std::shared_ptr<RHKlippetTableViewCell> make();

    // --- State set by the list ---
    bool libraryView = false;
    bool nonfeedsView = false;
    bool defaultKlippet = false;
    std::function<void(const std::string& artist)> tagTappedBlock;
    std::function<void()> avatarTappedBlock;
    std::function<void(std::shared_ptr<Klippet>)> commentsTappedBlock;
    std::function<void()> featuredTappedBlock;  // no control calls it

    std::optional<IndexPath> indexPath() const { return indexPath_; }
    std::shared_ptr<Klippet> klippet() const { return klippet_.lock(); }
    std::shared_ptr<AdvItem> advItem() const { return advItem_; }
    bool shouldAutoPlayAfterDownload() const { return shouldAutoPlayAfterDownload_; }
    // The shared player, taken from RHKlippetPlayerManager on first read and kept.
    std::shared_ptr<RHSmoothVideoLoopViewController> player();
    bool hasPlayer() const { return player_ != nullptr; }
    // The list controller: the delegate of the nearest enclosing table view (looked up while none).
    ViewController* parentTable();

    // --- The list's requests ---
    void configureWithIndexPath(IndexPath indexPath, std::shared_ptr<Klippet> klippet) override;
    void startPlay();
    // Resumes the player where it stopped; plays anew (startPlay) when the shared player has gone
    // to another cell since (its view or klippet no longer this cell's).
    void continuePlay();
    void pause();
    void playWithAnimation(bool animated);
    void hideDetail(bool hide);
    void hidePlayer(bool hide);
    void configMaskView();
    // The list's refresh of a shown row after its klippet changed (counts, caption, song): the
    // overlay and the like state again; the stills and the player are left as they are.
    void configMetaInfoKlippet(std::shared_ptr<Klippet> klippet);

    // --- Download callbacks (the strategy) ---
    void downloadCoverFinished(const std::string& path) override;
    void downloadVideoFinished(const std::string& path) override;
    void updateDownloadVideoProgress(float progress) override;
    void failedDownloadCover(const std::optional<Error>& error) override;
    void failedDownloadVideo(const std::optional<Error>& error) override;

    // --- Actions ---
    void like(const std::shared_ptr<View>& sender);
    void viewComments(const std::shared_ptr<View>& sender);
    void moreAction(const std::shared_ptr<View>& sender);
    void shareKlippet(const std::shared_ptr<View>& sender);
    void showLikeNumber();
    void updateLikeStatus();
    void commentChanged();
    void attributedLabelDidSelectLinkWithURL(const std::string& url);
    // ClickEventDelegate.
    void singleClicked(RHClickDetectedView& view) override;
    void doubleClickedLocation(RHClickDetectedView& view, Point location) override;
    unsigned clickEventsAnswered() const override { return SingleClicked | DoubleClickedLocation; }
    // WebViewDelegate (the advert).
    void webViewDidFinishLoad(WebView& webView) override;
    bool webViewShouldStartLoadWithRequestNavigationType(WebView& webView, const HttpRequest& request,
                                                         WebViewNavigationType type) override;

    // --- Views ---
    std::shared_ptr<View> videoLayer() const { return videoLayer_; }
    std::shared_ptr<ImageView> backgroundImageView() const { return backgroundImageView_; }
    std::shared_ptr<ImageView> maskViewInner() const { return maskViewInner_; }
    std::shared_ptr<View> maskViewTopNewLayer() const { return maskViewTopNewLayer_; }
    std::shared_ptr<ImageView> maskViewTopNew() const { return maskViewTopNew_; }
    std::shared_ptr<ImageView> photoStoryImageMaskLayer() const { return photoStoryImageMaskLayer_; }
    std::shared_ptr<ImageView> photoStoryImageMask() const { return photoStoryImageMask_; }
    std::shared_ptr<View> photoStoryMask() const { return photoStoryMask_; }
    std::shared_ptr<RHActivityIndicator> downloadingIndicator() const { return downloadingIndicator_; }
    std::shared_ptr<View> bannedKlippetMask() const { return bannedKlippetMask_; }
    std::shared_ptr<RHClickDetectedView> pageDetails() const { return pageDetails_; }
    std::shared_ptr<RHTappedLabel> usernameLabel() const { return usernameLabel_; }
    std::shared_ptr<RHRoundImageView> userAvatarImageView() const { return userAvatarImageView_; }
    std::shared_ptr<RHRoundImageView> repostAvatarImageView() const { return repostAvatarImageView_; }
    std::shared_ptr<AttributedLabel> captionLabel() const { return captionLabel_; }
    std::shared_ptr<MarqueeLabel> songInfoLabel() const { return songInfoLabel_; }
    std::shared_ptr<RHTappedLabel> musician() const { return musician_; }
    std::shared_ptr<RHTappedLabel> promoted() const { return promoted_; }
    std::shared_ptr<RHDraftLabel> draftMarkLabel() const { return draftMarkLabel_; }
    std::shared_ptr<Label> shoutoutLabel() const { return shoutoutLabel_; }
    std::shared_ptr<Label> photoStoryLabel() const { return photoStoryLabel_; }
    std::shared_ptr<Label> liveMomentLabel() const { return liveMomentLabel_; }
    std::shared_ptr<Button> likeButton() const { return likeButton_; }
    std::shared_ptr<Label> likeNumLabel() const { return likeNumLabel_; }
    std::shared_ptr<Button> commentsButton() const { return commentsButton_; }
    std::shared_ptr<Label> commentsNumLabel() const { return commentsNumLabel_; }
    std::shared_ptr<Button> shareButton() const { return shareButton_; }
    std::shared_ptr<Button> moreActionButton() const { return moreActionButton_; }
    std::shared_ptr<WebView> advWebView() const { return advWebView_; }
    double songInfoWidthConstraint() const { return songInfoWidth_; }
    double songTitleBottomConstraint() const { return songTitleBottom_; }
    double moreButtonBottomConstraint() const { return moreButtonBottom_; }
    // The hearts made so far in the process (tags 10001, 10002, ...).
    static int heartCounter();

    void layoutSubviews() override;
    void prepareForReuse() override;
    // A cell configured before the table took it tells the list and places its controls once it
    // is inside the table.
    void didMoveToSuperview() override;

private:
    void buildViews();
    void configureOverlay();
    void configureSongLine(const std::shared_ptr<Klippet>& k);
    void configureButtons(const std::shared_ptr<Klippet>& k);
    void setMaskImage(const std::optional<std::string>& path, bool videoCached);
    void resetPhotoMomentFrames();
    void checkAdvert(const std::shared_ptr<Klippet>& k);
    void tellListHideSongIcon(bool hide);
    std::shared_ptr<RHKlippetTableViewCell> self();

    std::optional<IndexPath> indexPath_;
    std::weak_ptr<Klippet> klippet_;
    std::shared_ptr<RHSmoothVideoLoopViewController> player_;
    std::shared_ptr<AdvItem> advItem_;
    bool shouldAutoPlayAfterDownload_ = false;
    ViewController* parentTable_ = nullptr;
    std::optional<bool> pendingHideSongIcon_;  // not told yet: the cell was in no table
    bool buttonsNeedList_ = false;             // placed without knowing the list
    bool awake_ = false;
    double songInfoWidth_ = kSongLineMaxWidth;
    double songTitleBottom_ = 70;
    double moreButtonBottom_ = 130;

    std::shared_ptr<View> videoLayer_;
    std::shared_ptr<ImageView> backgroundImageView_;
    std::shared_ptr<ImageView> maskViewInner_;
    std::shared_ptr<View> maskViewTopNewLayer_;
    std::shared_ptr<ImageView> maskViewTopNew_;
    std::shared_ptr<ImageView> photoStoryImageMaskLayer_;
    std::shared_ptr<ImageView> photoStoryImageMask_;
    std::shared_ptr<View> photoStoryMask_;
    std::shared_ptr<RHActivityIndicator> downloadingIndicator_;
    std::shared_ptr<View> bannedKlippetMask_;
    std::shared_ptr<WebView> advWebView_;
    std::shared_ptr<RHClickDetectedView> pageDetails_;
    std::shared_ptr<RHTappedLabel> usernameLabel_;
    std::shared_ptr<RHRoundImageView> userAvatarImageView_;
    std::shared_ptr<RHRoundImageView> repostAvatarImageView_;
    std::shared_ptr<AttributedLabel> captionLabel_;
    std::shared_ptr<MarqueeLabel> songInfoLabel_;
    std::shared_ptr<RHTappedLabel> musician_;
    std::shared_ptr<RHTappedLabel> promoted_;
    std::shared_ptr<RHDraftLabel> draftMarkLabel_;
    std::shared_ptr<Label> shoutoutLabel_;
    std::shared_ptr<Label> photoStoryLabel_;
    std::shared_ptr<Label> liveMomentLabel_;
    std::shared_ptr<Button> likeButton_;
    std::shared_ptr<Label> likeNumLabel_;
    std::shared_ptr<Button> commentsButton_;
    std::shared_ptr<Label> commentsNumLabel_;
    std::shared_ptr<Button> shareButton_;
    std::shared_ptr<Button> moreActionButton_;
};

// A padded label with a white border 1 pt wide and corners of 2 pt, clipping, clear background.
class RHPhotoStoryLabel : public Label {
public:
    explicit RHPhotoStoryLabel(Rect frame = {});
};

}  // namespace rh
