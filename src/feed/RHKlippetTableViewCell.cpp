/*
 * Shows one klippet per full-screen table cell: the video, the cover pictures above it, and the
 * texts and buttons, or an advert page in a web view. configureWithIndexPath resets the reused
 * cell, looks for an advert, fills the overlay and chooses the masks by what is already cached.
 * startPlay and the download callbacks meet in playWithAnimation, which moves a shared player's
 * view into this cell and clears the masks. shouldAutoPlayAfterDownload_ joins the two paths: it
 * records a wish to play until the file is there. Layout then places what configuration left
 * visible.
 */
#include "feed/RHKlippetTableViewCell.h"

#include <algorithm>
#include <cmath>
#include <random>

#include "api/AdvItemActions.h"
#include "api/KlippetActions.h"
#include "common/NotificationCenterAddition.h"
#include "content/ADTemplateZipHelper.h"
#include "feed/RHKlippetPlayerManager.h"
#include "feed/RHKlippetPlayerMenuHelper.h"
#include "feed/RHKlippetSongDisc.h"
#include "feed/RHSmoothVideoLoopViewController.h"
#include "platform/base/Url.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/ui/MarqueeLabel.h"
#include "platform/ui/Widgets.h"
#include "platform/ui/Window.h"
#include "platform/web/JSContext.h"
#include "services/RHAnalyticsUtil.h"
#include "services/RHLocalizationHelper.h"
#include "shell/RHLoginUtil.h"
#include "store/AdvItem.h"
#include "store/Feeds.h"
#include "store/Klippet.h"
#include "store/RHCoreDataManager.h"
#include "store/RHUserBasic.h"
#include "store/Track.h"
#include "store/User.h"
#include "widgets/AppLook.h"
#include "widgets/ImageHelpers.h"
#include "widgets/ImageLoader.h"
#include "widgets/SharedWidgets.h"
#include "widgets/TextHelpers.h"
#include "widgets/UIHelpers.h"

namespace rh {

namespace {

// The room kept between the right column and what lies beside or under it.
constexpr double kOverlayColumnGap = 4;

// One counter serves all cells, so hearts drawn by different cells get different tags.
int& klippetCellHeartCounter() {
    static int counter = 0;
    return counter;
}

std::string cellLocalized(std::string_view key) { return Bundle::main().localizedString(key); }

TextAttributes cellTextAttributes(Font font, Color color) {
    TextAttributes a;
    a.font = std::move(font);
    a.color = color;
    return a;
}

AttributedString momentMark(const std::string& title) {
    AttributedString text = AttributedString::withAttachment(imageNamed("moment_indicator"), Rect(0, -2, 18, 13));
    text.append(" " + cellLocalized(title), cellTextAttributes(AppFont::appFontDemiBoldWithSize(11), Color::white()));
    return text;
}

// Fills the placeholders from left to right: "%@ - %@" with A and B gives "A - B". Values beyond
// the last placeholder are dropped, and placeholders beyond the last value stay in the text.
std::string formatWith(std::string format, const std::vector<std::string>& values) {
    for (const auto& v : values) {
        const size_t at = format.find("%@");
        if (at == std::string::npos) break;
        format.replace(at, 2, v);
    }
    return format;
}

}  // namespace

// ---- Small label ----

RHPhotoStoryLabel::RHPhotoStoryLabel(Rect frame) : Label(frame) {
    layer().setBorderColor(Color::white());
    layer().setBorderWidth(1);
    layer().setCornerRadius(2);
    setClipsToBounds(true);
    setBackgroundColor(Color::clear());
}

// ---- Set-up ----

RHKlippetTableViewCell::RHKlippetTableViewCell() : TableViewCell(Style::Default, kReuseIdentifier) { buildViews(); }

// Set-up takes two steps because awakeFromNib hands out weak and shared pointers to the cell,
// which don't exist yet while the constructor runs.
std::shared_ptr<RHKlippetTableViewCell> RHKlippetTableViewCell::make() {
    auto cell = std::make_shared<RHKlippetTableViewCell>();
    cell->awakeFromNib();
    return cell;
}

std::shared_ptr<RHKlippetTableViewCell> RHKlippetTableViewCell::self() {
    return std::static_pointer_cast<RHKlippetTableViewCell>(shared());
}

int RHKlippetTableViewCell::heartCounter() { return klippetCellHeartCounter(); }

RHKlippetTableViewCell::~RHKlippetTableViewCell() {
    // The shared player leaves only when its view is still in this cell: another cell may have
    // moved it into itself and plays there.
    if (player_ && player_->isViewLoaded()) {
        // The view is asked for after isViewLoaded, so that destroying a cell doesn't load a
        // player view just to compare its parent.
        auto view = player_->view();
        if (view && view->superview() == videoLayer_.get()) {
            view->removeFromSuperview();
            player_->pause();
        }
    }
    NotificationCenter::defaultCenter().removeObserver(this);
}

void RHKlippetTableViewCell::buildViews() {
    View& content = contentView();
    content.setBackgroundColor(Color::black());
    const Rect b = Screen::mainBounds();
    // The cell takes the screen's size before the children are made, because fill copies the
    // content bounds as they stand at that moment.
    setFrame(Rect(0, 0, b.width(), b.height()));
    // The order of the fill calls is the stacking order. The video lies under the mask images, so
    // playing means making those masks transparent, not moving the video forward. pageDetails_
    // comes last and therefore lies over the advert page and receives the taps.
    auto fill = [&](const std::shared_ptr<View>& v, const char* id) {
        v->setFrame(content.bounds());
        v->setAccessibilityIdentifier(id);
        content.addSubview(v);
    };
    backgroundImageView_ = std::make_shared<ImageView>();
    backgroundImageView_->setContentMode(ContentMode::ScaleAspectFill);
    backgroundImageView_->setClipsToBounds(true);
    fill(backgroundImageView_, "backgroundImageView");
    videoLayer_ = std::make_shared<View>();
    videoLayer_->setBackgroundColor(Color::clear());
    fill(videoLayer_, "videoLayer");
    maskViewInner_ = std::make_shared<ImageView>();
    maskViewInner_->setContentMode(ContentMode::ScaleAspectFill);
    maskViewInner_->setClipsToBounds(true);
    fill(maskViewInner_, "maskViewInner");
    maskViewTopNewLayer_ = std::make_shared<View>();
    maskViewTopNewLayer_->setClipsToBounds(true);
    fill(maskViewTopNewLayer_, "maskViewTopNewLayer");
    maskViewTopNew_ = std::make_shared<ImageView>(maskViewTopNewLayer_->bounds());
    maskViewTopNew_->setContentMode(ContentMode::ScaleAspectFill);
    maskViewTopNewLayer_->addSubview(maskViewTopNew_);
    photoStoryImageMaskLayer_ = std::make_shared<ImageView>();
    photoStoryImageMaskLayer_->setContentMode(ContentMode::ScaleAspectFill);
    fill(photoStoryImageMaskLayer_, "photoStoryImageMaskLayer");
    photoStoryImageMask_ = std::make_shared<ImageView>();
    photoStoryImageMask_->setContentMode(ContentMode::ScaleAspectFill);
    fill(photoStoryImageMask_, "photoStoryImageMask");
    photoStoryMask_ = std::make_shared<View>();
    photoStoryMask_->setBackgroundColor(Color::black());
    fill(photoStoryMask_, "photoStoryMask");
    bannedKlippetMask_ = std::make_shared<View>();
    bannedKlippetMask_->setBackgroundColor(Color::white(0, 0.6));
    bannedKlippetMask_->setHidden(true);
    fill(bannedKlippetMask_, "bannedKlippetMask");
    advWebView_ = std::make_shared<WebView>();
    fill(advWebView_, "advWebView");
    downloadingIndicator_ = std::make_shared<RHActivityIndicator>(Rect(0, 0, 40, 40));
    downloadingIndicator_->setAccessibilityIdentifier("downloadingIndicator");
    content.addSubview(downloadingIndicator_);
    pageDetails_ = std::make_shared<RHClickDetectedView>();
    fill(pageDetails_, "pageDetails");
    pageDetails_->setBackgroundColor(Color::clear());

    // These views go into pageDetails_ rather than the content view, so hideDetail can hide them
    // together with one flag.
    auto add = [&](const std::shared_ptr<View>& v, const char* id) {
        v->setAccessibilityIdentifier(id);
        pageDetails_->addSubview(v);
    };
    usernameLabel_ = std::make_shared<RHTappedLabel>();
    usernameLabel_->setFont(AppFont::appFontDemiBoldWithSize(15));
    usernameLabel_->setTextColor(Color::white());
    add(usernameLabel_, "usernameLabel");
    promoted_ = std::make_shared<RHTappedLabel>();
    promoted_->setFont(AppFont::appFontDemiBoldWithSize(11));
    promoted_->setTextColor(Color::white());
    promoted_->setBackgroundColor(AppColor::appTintColor());
    promoted_->setTextAlignment(TextAlignment::Center);
    promoted_->setText(cellLocalized("promoted"));
    add(promoted_, "promoted");
    draftMarkLabel_ = std::make_shared<RHDraftLabel>();
    add(draftMarkLabel_, "draftMarkLabel");
    shoutoutLabel_ = std::make_shared<Label>();
    shoutoutLabel_->setFont(AppFont::appFontDemiBoldWithSize(13));
    shoutoutLabel_->setTextColor(Color::white());
    add(shoutoutLabel_, "shoutoutLabel");
    photoStoryLabel_ = std::make_shared<RHDraftLabel>();
    add(photoStoryLabel_, "photoStoryLabel");
    liveMomentLabel_ = std::make_shared<RHPhotoStoryLabel>();
    add(liveMomentLabel_, "liveMomentLabel");
    captionLabel_ = std::make_shared<AttributedLabel>();
    captionLabel_->setFont(AppFont::appFontMediumWithSize(13));
    captionLabel_->setTextColor(Color::white());
    add(captionLabel_, "captionLabel");
    songInfoLabel_ = std::make_shared<MarqueeLabel>();
    songInfoLabel_->setLineBreakMode(LineBreakMode::Clip);
    add(songInfoLabel_, "songInfoLabel");
    musician_ = std::make_shared<RHTappedLabel>();
    musician_->setFont(AppFont::appFontDemiBoldWithSize(12));
    musician_->setTextColor(Color::white());
    musician_->setBackgroundColor(Color::white(0, 0.25));
    add(musician_, "musician");
    userAvatarImageView_ = std::make_shared<RHRoundImageView>(Rect(0, 0, 44, 44));
    userAvatarImageView_->layer().setBorderColor(Color::white());
    userAvatarImageView_->layer().setBorderWidth(1.5);
    add(userAvatarImageView_, "userAvatarImageView");
    repostAvatarImageView_ = std::make_shared<RHRoundImageView>(Rect(0, 0, 24, 24));
    repostAvatarImageView_->setHidden(true);
    add(repostAvatarImageView_, "repostAvatarImageView");
    auto roundButton = [&](const char* id) {
        auto button = std::make_shared<Button>(Rect(0, 0, 44, 44));
        button->layer().setCornerRadius(22);
        button->setClipsToBounds(true);
        add(button, id);
        return button;
    };
    auto countLabel = [&](const char* id) {
        auto label = std::make_shared<Label>(Rect(0, 0, 56, 16));
        label->setFont(AppFont::appFontDemiBoldWithSize(12));
        label->setTextColor(Color::white());
        label->setTextAlignment(TextAlignment::Center);
        add(label, id);
        return label;
    };
    likeButton_ = roundButton("likeButton");
    likeNumLabel_ = countLabel("likeNumLabel");
    commentsButton_ = roundButton("commentsButton");
    commentsNumLabel_ = countLabel("commentsNumLabel");
    shareButton_ = roundButton("shareButton");
    shareButton_->setAttributedTitle(appIconWithCode("share", 20).attributedString(Color::white()), ControlStates::Normal);
    shareButton_->setBackgroundColor(Color::white(0, 0.1));
    moreActionButton_ = roundButton("moreActionButton");
    moreActionButton_->setAttributedTitle(appIconWithCode("ellipsis-h", 22).attributedString(Color::white()),
                                          ControlStates::Normal);
}

void RHKlippetTableViewCell::awakeFromNib() {
    // Both make and configureWithIndexPath call this. Without the guard, each configuration would
    // register the button actions and the notification observers again.
    if (awake_) return;
    awake_ = true;
    // The closures below are kept by the cell's own views and by the notification centre. A strong
    // pointer in them would keep the cell alive for good and its destructor would not run.
    std::weak_ptr<RHKlippetTableViewCell> weak = self();
    musician_->insets = EdgeInsets{0, 4, 0, 4};
    if (RHLocalizationHelper::isChineseLanguage()) promoted_->setFont(AppFont::appFontChineseMediumWithSize(13));
    captionLabel_->onLinkTap = [weak](const std::string& url) {
        if (auto cell = weak.lock()) cell->attributedLabelDidSelectLinkWithURL(url);
    };
    captionLabel_->setLineBreakMode(LineBreakMode::WordWrap);
    captionLabel_->setNumberOfLines(3);
    captionLabel_->linkAttributes = cellTextAttributes(Font{"AvenirNext-Bold", 13}, Color::white());
    pageDetails_->setDelegate(std::static_pointer_cast<ClickEventDelegate>(self()));
    if (auto bubble = imageNamed("chatbubble_working_small"))
        commentsButton_->setImage(imageWithOverColor(*bubble, Color::white()), ControlStates::Normal);
    commentsButton_->setBackgroundColor(Color::white(0, 0.1));
    moreActionButton_->setBackgroundColor(Color::clear());
    photoStoryLabel_->setAttributedText(momentMark("moment"));
    liveMomentLabel_->setAttributedText(momentMark("live moment"));
    AttributedString draft = appIconWithCode("lock", 10).attributedString(Color::white());
    draft.append(cellLocalized(" "), cellTextAttributes(AppFont::appFontDemiBoldWithSize(13), Color::white()));
    draft.append(cellLocalized("private"), cellTextAttributes(AppFont::appFontDemiBoldWithSize(13), Color::white()));
    draftMarkLabel_->setAttributedText(draft);
    userAvatarImageView_->noNeedLogin = true;
    // The cell's own avatarTappedBlock is looked up at the time of the tap, so the list may set or
    // replace it after this set-up.
    userAvatarImageView_->avatarTappedBlock = [weak] {
        auto cell = weak.lock();
        if (cell && cell->avatarTappedBlock) cell->avatarTappedBlock();
    };
    // Has to follow the assignment above, since it takes the block that was just stored there; a
    // tap on the name then does the same as a tap on the avatar.
    usernameLabel_->labelClicked = userAvatarImageView_->avatarTappedBlock;
    // The artist is read from the klippet shown at the time of the tap, so the closure stays right
    // when the cell is reused. The block gets the artist's name as stored, not the label's text
    // with its "#".
    musician_->labelClicked = [weak] {
        auto cell = weak.lock();
        if (!cell || !cell->tagTappedBlock) return;
        auto k = cell->klippet();
        auto song = k ? k->song() : nullptr;
        if (song && song->artist()) cell->tagTappedBlock(*song->artist());
    };
    for (const auto& v : std::vector<std::shared_ptr<View>>{photoStoryImageMask_, photoStoryImageMaskLayer_, photoStoryMask_})
        v->setHidden(true);
    likeButton_->titleEdgeInsets = EdgeInsets{5, 1, 0, 0};
    likeButton_->setAttributedTitle(appIconWithCode("heart", 25).attributedString(Color::white()), ControlStates::Normal);
    likeButton_->setTitleColor(Color::white(), ControlStates::Normal);
    likeButton_->addAction("like:", [weak](Control& c) {
        if (auto cell = weak.lock()) cell->like(c.shared());
    }, ControlEvent::TouchUpInside);
    commentsButton_->addAction("viewComments:", [weak](Control& c) {
        if (auto cell = weak.lock()) cell->viewComments(c.shared());
    }, ControlEvent::TouchUpInside);
    moreActionButton_->addAction("moreAction:", [weak](Control& c) {
        if (auto cell = weak.lock()) cell->moreAction(c.shared());
    }, ControlEvent::TouchUpInside);
    shareButton_->addAction("shareKlippet:", [weak](Control& c) {
        if (auto cell = weak.lock()) cell->shareKlippet(c.shared());
    }, ControlEvent::TouchUpInside);
    auto commentChanged = [weak](const Notification&) {
        if (auto cell = weak.lock()) cell->commentChanged();
    };
    NotificationCenter::defaultCenter().addObserver(this, "CommentDeleted", commentChanged);
    NotificationCenter::defaultCenter().addObserver(this, "CommentReply", commentChanged);
    resetPhotoMomentFrames();
    // The advert's web view: hidden, clear, not scrolling.
    advWebView_->setHidden(true);
    advWebView_->setOpaque(false);
    advWebView_->layer().setCornerRadius(0);
    advWebView_->setUserInteractionEnabled(true);
    advWebView_->setMultipleTouchEnabled(true);
    advWebView_->setClipsToBounds(true);
    advWebView_->setScalesPageToFit(false);
    advWebView_->setBackgroundColor(Color::clear());
    advWebView_->scrollView()->setScrollEnabled(false);
    advWebView_->scrollView()->setBounces(false);
    advWebView_->setDelegate(std::static_pointer_cast<WebViewDelegate>(self()));
}

void RHKlippetTableViewCell::resetPhotoMomentFrames() {
    const Rect screen = Screen::mainBounds();
    // The two moment pictures start 5 % larger than the screen and centred on it, ready for the
    // shrinking in playWithAnimation. On a 400 x 800 screen that is 420 x 840 at (-10, -20).
    const double w = screen.width() * 1.05, h = screen.height() * 1.05;
    const Rect r(screen.midX() - w / 2, screen.midY() - h / 2, w, h);
    // The transforms are cleared first because a view's frame is interpreted through its
    // transform; with another one in place the frames below would give a different size.
    photoStoryImageMask_->setTransform(AffineTransform());
    photoStoryImageMaskLayer_->setTransform(AffineTransform());
    photoStoryImageMask_->setFrame(r);
    photoStoryImageMaskLayer_->setFrame(r);
}

// ---- Player ----

std::shared_ptr<RHSmoothVideoLoopViewController> RHKlippetTableViewCell::player() {
    // The player is taken on first use and kept from then on, although other cells may hold the
    // same one. Code that goes on with it must check whose klippet and view it has at the moment,
    // as continuePlay does.
    if (!player_) player_ = RHKlippetPlayerManager::dequeuePlayerInstance();
    return player_;
}

ViewController* RHKlippetTableViewCell::parentTable() {
    // A plain, non-owning pointer, filled once the cell is inside a table whose delegate is a view
    // controller. Until then the result is null and the next call looks again.
    if (!parentTable_) {
        if (TableView* table = RHUIUtils::parentTableView(*this))
            parentTable_ = dynamic_cast<ViewController*>(table->tableDelegate().get());
    }
    return parentTable_;
}

void RHKlippetTableViewCell::tellListHideSongIcon(bool hide) {
    TableView* table = RHUIUtils::parentTableView(*this);
    if (!table) {
        // Cells are configured before the table takes them in, when there is no list to tell. The
        // latest wish is kept here and didMoveToSuperview delivers it.
        pendingHideSongIcon_ = hide;
        return;
    }
    pendingHideSongIcon_.reset();
    if (auto host = std::dynamic_pointer_cast<RHKlippetListHost>(table->tableDelegate())) host->hideSongIcon(hide);
}

void RHKlippetTableViewCell::didMoveToSuperview() {
    TableViewCell::didMoveToSuperview();
    // Also runs when the cell leaves its table; there is nobody to tell then, and the pending
    // values stay for the next time.
    if (!RHUIUtils::parentTableView(*this)) return;
    if (pendingHideSongIcon_) tellListHideSongIcon(*pendingHideSongIcon_);
    // configureButtons could not see the list earlier and treated it as one that was not pushed.
    // Now that the table is known, the choice between avatar and share button is made again.
    // Adverts are left out because their buttons don't depend on the list.
    if (buttonsNeedList_) {
        if (auto k = klippet(); k && !advItem_) configureButtons(k);
        setNeedsLayout();
    }
}

// ---- Configuration ----

void RHKlippetTableViewCell::configureWithIndexPath(IndexPath indexPath, std::shared_ptr<Klippet> k) {
    // Covers cells that were not created through make; for the others the call returns at once.
    awakeFromNib();
    bannedKlippetMask_->setHidden(true);
    if (nonfeedsView) songTitleBottom_ = 25;
    resetPhotoMomentFrames();
    // checkAdvert sets advItem_ when it finds an advert but doesn't clear it, so without this
    // reset the advert of the previous row would stay. The reset and the check both have to come
    // before configureOverlay, which reads advItem_ to decide what to hide.
    advItem_.reset();
    advWebView_->setDelegate(std::static_pointer_cast<WebViewDelegate>(self()));
    klippet_ = k;
    indexPath_ = indexPath;
    // Drops the previous klippet's wish to play. Otherwise a download that finishes after the
    // reuse would start a video nobody asked this cell to play.
    shouldAutoPlayAfterDownload_ = false;
    checkAdvert(k);
    configureOverlay();
    photoStoryImageMaskLayer_->setHidden(true);
    if (!k) {
        setNeedsLayout();
        return;
    }
    // For server klippets there are three states. With the cover cached, the cover is shown,
    // blurred on top while the movie is still missing. With just the movie cached, the default
    // picture stands in and no spinner runs. With neither, the default picture and the spinner
    // show until a download reports back.
    if (k->klippetSource().value_or("") == kKlippetSourceServer) {
        const auto coverPath = k->firstFrameURLCachePath();
        if (k->firstFrameURLIsCached()) {
            setMaskImage(coverPath, k->movieURLIsCached());
        } else if (k->movieURLIsCached()) {
            downloadingIndicator_->stopAnnimation();
            downloadingIndicator_->setHidden(true);
            // The blurred top layer still holds the picture of the klippet shown before, so it is
            // made transparent while the default picture covers the video layer.
            maskViewTopNewLayer_->setAlpha(0);
            maskViewInner_->setAlpha(1);
            maskViewInner_->setImage(Placeholder::defaultVideoCover());
        } else {
            photoStoryImageMask_->setHidden(true);
            photoStoryImageMaskLayer_->setHidden(true);
            maskViewTopNewLayer_->setAlpha(0);
            maskViewInner_->setAlpha(1);
            maskViewInner_->setImage(Placeholder::defaultVideoCover());
            downloadingIndicator_->startAnnimation();
            downloadingIndicator_->setHidden(false);
        }
    } else {
        // Klippets from another source have their files on the device, so the movie counts as
        // cached and no blurred layer is needed.
        setMaskImage(k->firstFrameURLFullPath(), true);
    }
    setNeedsLayout();
}

void RHKlippetTableViewCell::configMetaInfoKlippet(std::shared_ptr<Klippet> k) {
    if (!k) return;
    // Refreshes texts, marks and counts for new data of a klippet. The masks, the advert choice
    // and the wish to play stay as they are, so a refresh does not disturb a running video.
    klippet_ = k;
    configureOverlay();
    updateLikeStatus();
    showLikeNumber();
    setNeedsLayout();
}

void RHKlippetTableViewCell::configureOverlay() {
    auto k = klippet();
    // Told to the list before the null check, so the song disc gets its state even for a cell
    // without a klippet.
    tellListHideSongIcon(defaultKlippet || advItem_ != nullptr);
    player()->setShouldShowDetail(true);
    if (!k) return;
    // Caption.
    if (advItem_) {
        captionLabel_->setHidden(true);
    } else {
        captionLabel_->setHidden(false);
        const std::string caption = k->caption().value_or("");
        // The text goes in before the links, which are laid over it: mentions when the caption
        // contains an "@", tags when somebody is signed in.
        captionLabel_->setLinkedText(caption);
        if (!caption.empty()) {
            if (caption.find('@') != std::string::npos) captionLabel_->applyAtLink();
            auto user = RHUserBasic::currentUser();
            if (user && user->isLogin()) captionLabel_->applyTagLink();
        }
    }
    configureSongLine(k);
    // Marks.
    const bool server = k->klippetSource().value_or("") == kKlippetSourceServer;
    // Adverts show neither mark. In the library view a klippet carries the private mark even when
    // it comes from the server, and so does a local klippet in other lists; the promoted mark is
    // left for server klippets outside the library.
    if (advItem_) {
        promoted_->setHidden(true);
        draftMarkLabel_->setHidden(true);
    } else if (server && !libraryView) {
        draftMarkLabel_->setHidden(true);
        promoted_->setHidden(!k->promotedValue());
    } else {
        draftMarkLabel_->setHidden(false);
        promoted_->setHidden(true);
    }
    // The two icon labels stay hidden; the moment kind shows after a slash.
    liveMomentLabel_->setHidden(true);
    photoStoryLabel_->setHidden(true);
    switch (k->klippetTypeValue()) {
        case 3: shoutoutLabel_->setText(formatWith("/ %@", {cellLocalized("live moment")})); break;
        case 1: shoutoutLabel_->setText(formatWith("/ %@", {cellLocalized("moment")})); break;
        // An empty text is enough to drop the mark: layoutSubviews skips labels without text, so
        // no gap is left beside the name.
        default: shoutoutLabel_->setText(""); break;
    }
    configureButtons(k);
    auto author = k->author();
    usernameLabel_->setText(formatWith("@%@", {author ? author->uniqueHandler().value_or("") : ""}));
    repostAvatarImageView_->setHidden(true);
}

void RHKlippetTableViewCell::configureSongLine(const std::shared_ptr<Klippet>& k) {
    if (advItem_) {
        songInfoLabel_->setHidden(true);
        return;
    }
    songInfoLabel_->setHidden(false);
    songInfoLabel_->setRate(50);
    songInfoLabel_->setMarqueeType(MarqueeLabel::kTypeContinuous);
    songInfoLabel_->setTextColor(Color::white());
    songInfoLabel_->setFadeLength(1);
    songInfoLabel_->setAnimationDelay(0);
    auto song = k->song();
    // A song without a title is treated like no song at all, because the line has nothing to name.
    const auto title = song ? song->title() : std::nullopt;
    if (!title) {
        songInfoLabel_->setText(cellLocalized("no background music   "));
        // No song, no artist: neither an empty tag nor the artist of the klippet the cell showed
        // before.
        musician_->setText("");
        musician_->setHidden(true);
        return;
    }
    const auto artist = song->artist();
    const TextAttributes medium = cellTextAttributes(Font{"AvenirNext-Medium", 12}, Color::white());
    AttributedString line = appIconWithCode("music", 11).attributedString(Color::white());
    line.append(cellLocalized("  "), medium);
    if (artist) line.append(formatWith(cellLocalized("%@ - %@   "), {*title, *artist}), medium);
    else line.append(formatWith(cellLocalized("%@   "), {*title}), medium);
    songInfoLabel_->setAttributedText(line);
    // The artist "default music" gets no tag to tap, though the song line above still names it.
    if (!artist || *artist == "default music") {
        musician_->setText("");
        musician_->setHidden(true);
    } else {
        musician_->setText(formatWith("#%@", {dropSpace(*artist)}));
        musician_->setHidden(false);
    }
    // The width the line's runs take in their own fonts, less one point, at most 210.
    double width = 0;
    // Measured run by run because the icon and the words use different fonts; one measurement of
    // the whole string in a single font would give the wrong width.
    for (const auto& run : line.runs()) {
        auto text = line.substring(run.range);
        if (text) width += TextMeasurer::shared().widthOfString(text->string(), run.attributes.font.value_or(songInfoLabel_->font()));
    }
    // Runs of 11, 8 and 120 points give 138. Runs that add up to 319 are capped at 210, and the
    // marquee scrolls the rest.
    songInfoWidth_ = std::min(kSongLineMaxWidth, width - 1);
}

void RHKlippetTableViewCell::configureButtons(const std::shared_ptr<Klippet>& k) {
    const bool server = k->klippetSource().value_or("") == kKlippetSourceServer;
    auto show = [](const std::vector<std::shared_ptr<View>>& views, bool shown) {
        for (const auto& v : views) v->setHidden(!shown);
    };
    const std::vector<std::shared_ptr<View>> likeViews{likeButton_, likeNumLabel_};
    const std::vector<std::shared_ptr<View>> commentViews{commentsButton_, commentsNumLabel_};
    if (advItem_) {
        userAvatarImageView_->setHidden(true);
        return;
    }
    // Three cases follow. Library and local klippets have no likes, comments or avatar but can be
    // shared. A klippet that is still uploading shows none of these controls. Other server
    // klippets show likes, comments and the more button, and then either the avatar or the share
    // button.
    if (libraryView || !server) {
        show(likeViews, false);
        show(commentViews, false);
        show({moreActionButton_, shareButton_}, true);
        userAvatarImageView_->setHidden(true);
    } else if (k->uploadingValue()) {
        show(likeViews, false);
        show(commentViews, false);
        show({moreActionButton_, shareButton_, userAvatarImageView_}, false);
    } else {
        show(likeViews, true);
        updateLikeStatus();
        showLikeNumber();
        show(commentViews, true);
        commentsNumLabel_->setText(fiveCharactersFormat(double(k->commentsNumValue())));
        moreActionButton_->setHidden(false);
        ViewController* list = parentTable();
        // With no table around the cell yet, the list counts as not pushed and the flag asks
        // didMoveToSuperview to run this method again. Finding the list clears the flag.
        buttonsNeedList_ = list == nullptr;
        // True for a list outside a tab bar controller, or one whose parent controller hides the
        // bottom bar when pushed. One's own klippet shows the share button there in place of one's
        // own avatar; in other lists the avatar stays.
        const bool pushedList = list && (!list->tabBarController() ||
                                         (list->parentViewController() &&
                                          list->parentViewController()->hidesBottomBarWhenPushed));
        if (k->mineValue() && pushedList) {
            userAvatarImageView_->setHidden(true);
            shareButton_->setHidden(false);
        } else {
            shareButton_->setHidden(true);
            userAvatarImageView_->setHidden(false);
            auto author = k->author();
            loadImageWithImageURLString(*userAvatarImageView_, author ? author->icon() : std::nullopt,
                                        Placeholder::avatarPlaceholderImage(), nullptr);
        }
    }
    // Has to come after the cases above, since it depends on whether the share button ended up
    // visible. layoutSubviews turns the distance into the position of the more button.
    if (nonfeedsView) moreButtonBottom_ = shareButton_->isHidden() ? 80 : 130;
}

void RHKlippetTableViewCell::setMaskImage(const std::optional<std::string>& path, bool videoCached) {
    downloadingIndicator_->stopAnnimation();
    downloadingIndicator_->setHidden(true);
    ImagePtr sharp;
    // A missing path or a file that can't be decoded leaves both pictures null. They are still
    // assigned below, so the cover of the klippet shown before does not remain.
    if (path) {
        if (auto decoded = ImageCodec::decodeFile(*path); decoded.ok()) sharp = *decoded;
    }
    ImagePtr blurred = sharp ? guaussianBlurImage(sharp) : nullptr;
    auto k = klippet();
    // The two full-screen moment pictures, blurred over sharp, belong to klippet type 1. Other
    // types get them hidden and emptied.
    const bool photoMoment = k && k->klippetTypeValue() == 1;
    photoStoryImageMask_->setHidden(!photoMoment);
    photoStoryImageMaskLayer_->setHidden(!photoMoment);
    photoStoryImageMask_->setImage(photoMoment ? blurred : nullptr);
    photoStoryImageMaskLayer_->setImage(photoMoment ? sharp : nullptr);
    // With the movie on the device the sharp cover alone hides the video layer until playing
    // starts. Otherwise the blurred copies lie over it at full strength, and
    // updateDownloadVideoProgress fades them as the movie arrives.
    if (videoCached) {
        backgroundImageView_->setImage(sharp);
        maskViewInner_->setImage(sharp);
        maskViewTopNewLayer_->setAlpha(0);
        maskViewInner_->setAlpha(1);
        photoStoryImageMask_->setAlpha(0);
    } else {
        maskViewTopNew_->setImage(blurred);
        maskViewInner_->setAlpha(1);
        maskViewInner_->setImage(sharp);
        maskViewTopNewLayer_->setAlpha(1);
        backgroundImageView_->setImage(sharp);
        photoStoryImageMask_->setAlpha(1);
    }
}

void RHKlippetTableViewCell::configMaskView() {
    // Puts the moment pictures back to their state before playing: the plain mask and the blurred
    // picture hidden, their alphas reset, the frames enlarged again.
    photoStoryMask_->setHidden(true);
    photoStoryMask_->setAlpha(0.4);
    photoStoryImageMask_->setHidden(true);
    photoStoryImageMask_->setAlpha(1);
    auto k = klippet();
    bool frameAtHand = false;
    if (k && k->klippetTypeValue() == 1) {
        // A server klippet has its first frame at hand once it is cached; for the other sources it
        // is enough that a path exists. Without a frame, and for types other than 1, the sharp
        // picture stays hidden.
        frameAtHand = k->klippetSource().value_or("") == kKlippetSourceServer ? k->firstFrameURLIsCached()
                                                                               : k->firstFrameURLFullPath().has_value();
    }
    photoStoryImageMaskLayer_->setHidden(!frameAtHand);
    resetPhotoMomentFrames();
}

// ---- Playing ----

void RHKlippetTableViewCell::startPlay() {
    // Set before the call because playWithAnimation returns at once without it. If the movie isn't
    // cached yet the flag stays set, and downloadVideoFinished then starts the playing.
    shouldAutoPlayAfterDownload_ = true;
    NotificationCenterAddition::postKlippetCellStatusChangeNotification(Value(false));
    playWithAnimation(true);
}

void RHKlippetTableViewCell::continuePlay() {
    auto p = player();
    // The two shared players go round the cells, and a reused cell keeps the one it took: when
    // another cell has played this one meanwhile, its view and klippet are that cell's, and
    // resuming would play out of sight. The cell plays its own klippet anew then.
    if (p->klippet() != klippet() || !p->isViewLoaded() || p->view()->superview() != videoLayer_.get()) {
        startPlay();
        return;
    }
    shouldAutoPlayAfterDownload_ = true;
    // The player still holds this cell's klippet and view, so it goes on without being given the
    // asset again.
    p->startPlay();
}

// Withdraws the wish to play, so that a download finishing later doesn't start the video. The
// player itself is not touched here.
void RHKlippetTableViewCell::pause() { shouldAutoPlayAfterDownload_ = false; }

void RHKlippetTableViewCell::playWithAnimation(bool) {
    if (!shouldAutoPlayAfterDownload_) return;
    // The players are shared between cells, so whatever plays elsewhere is stopped before this
    // cell takes one over.
    RHKlippetPlayerManager::stopPlayers();
    auto k = klippet();
    auto p = player();
    // Set even for a null klippet, so the player doesn't go on holding the one it had before.
    // continuePlay compares this value with the cell's own klippet to tell whether another cell
    // has used the player since.
    p->setKlippet(k);
    if (!k) return;
    std::optional<std::string> path;
    if (k->klippetSource().value_or("") == kKlippetSourceServer) {
        path = k->movieURLCachePath();
        if (!k->movieURLIsCached()) return;  // the finished download restarts it
    } else {
        path = k->movieURLFullPath();
    }
    if (!path) return;
    auto view = p->view();
    // The player's view may still sit in the cell that used it last. It is taken out there and
    // sized to this cell's video layer before it is added.
    if (view->superview() != videoLayer_.get()) {
        view->removeFromSuperview();
        view->setFrame(videoLayer_->bounds());
        videoLayer_->addSubview(view);
        p->setShouldShowDetail(true);
    }
    p->setAsset(*path);
    const bool banned = k->bannedValue() != 0;
    // Called for klippets that are not banned as well: the muting applies to the shared players
    // and would otherwise last into the next klippet.
    RHKlippetPlayerManager::mutePlayers(banned);
    bannedKlippetMask_->setHidden(!banned);
    p->startPlay();
    if (k->klippetTypeValue() == 1) {
        std::weak_ptr<RHKlippetTableViewCell> weak = self();
        // For a moment, the masks stay up until this block runs on the main loop, so the video
        // isn't uncovered before the pictures begin to shrink. The cell may be gone by then, hence
        // the weak pointer.
        RunLoop::main().postAfter(0.001, [weak] {
            auto cell = weak.lock();
            if (!cell) return;
            cell->maskViewTopNewLayer_->setAlpha(0);
            cell->maskViewInner_->setAlpha(0);
            auto mask = cell->photoStoryImageMask_, layer = cell->photoStoryImageMaskLayer_;
            View::animateKeyframesWithDuration(
                1, 0, AnimationOption::AllowUserInteraction,
                [mask, layer] {
                    View::addKeyframeWithRelativeStartTime(0, 1, [mask, layer] {
                        // Within one second both pictures go from 105 % to exactly the screen's
                        // size, for example from 420 x 840 to 400 x 800.
                        mask->setFrame(Screen::mainBounds());
                        layer->setFrame(Screen::mainBounds());
                    });
                },
                [weak](bool) {
                    auto cell = weak.lock();
                    if (!cell) return;
                    // Hidden first and enlarged afterwards, so that the jump back to the starting
                    // size can't be seen.
                    cell->photoStoryImageMask_->setHidden(true);
                    cell->photoStoryImageMaskLayer_->setHidden(true);
                    cell->resetPhotoMomentFrames();
                });
            NotificationCenterAddition::postKlippetCellStatusChangeNotification(Value(true));
            cell->shouldAutoPlayAfterDownload_ = false;
        });
        return;
    }
    // The masks lie above the video layer, so making them transparent is what brings the video
    // into view.
    maskViewTopNewLayer_->setAlpha(0);
    maskViewInner_->setAlpha(0);
    NotificationCenterAddition::postKlippetCellStatusChangeNotification(Value(true));
    // The wish is fulfilled. If the flag stayed set, a later downloadVideoFinished would start the
    // video from this method once more.
    shouldAutoPlayAfterDownload_ = false;
}

void RHKlippetTableViewCell::hideDetail(bool hide) {
    // For an advert the detail flag of the player is off whatever the argument says, and the
    // overlay is left as it is.
    if (advItem_) {
        player()->setShouldShowDetail(false);
        return;
    }
    pageDetails_->setHidden(hide);
    player()->setShouldShowDetail(!hide);
}

// The player's view is not hidden; the inner mask with the cover or default picture is drawn over
// it or made transparent again.
void RHKlippetTableViewCell::hidePlayer(bool hide) { maskViewInner_->setAlpha(hide ? 1 : 0); }

// ---- Downloads ----

void RHKlippetTableViewCell::downloadCoverFinished(const std::string& path) {
    auto k = klippet();
    if (k) {
        // While the movie is missing, the cover goes in with its blurred copy on top. With the
        // movie cached, it goes in only if no playing is wanted and the player has not started;
        // otherwise the masks would come back over a running video.
        if (!k->movieURLIsCached()) setMaskImage(path, false);
        else if (!shouldAutoPlayAfterDownload_ && !player()->started()) setMaskImage(path, true);
    }
    downloadingIndicator_->stopAnnimation();
    downloadingIndicator_->setHidden(true);
}

void RHKlippetTableViewCell::downloadVideoFinished(const std::string&) {
    // The blurred moment picture has done its work as a sign of loading. It goes before the
    // playing starts, while the sharp one below it stays for the shrinking.
    photoStoryImageMask_->setHidden(true);
    if (shouldAutoPlayAfterDownload_) playWithAnimation(true);
    downloadingIndicator_->stopAnnimation();
    downloadingIndicator_->setHidden(true);
}

void RHKlippetTableViewCell::updateDownloadVideoProgress(float progress) {
    auto k = klippet();
    if (k && k->klippetTypeValue() == 1 && photoStoryImageMask_->isHidden()) photoStoryImageMask_->setHidden(false);
    // The blurred layers fade as the download proceeds and the sharp cover beneath shows through:
    // a progress of 0.25 gives an alpha of 0.75, and 1 leaves them transparent.
    maskViewTopNewLayer_->setAlpha(1.0 - progress);
    photoStoryImageMask_->setAlpha(1.0 - progress);
}

void RHKlippetTableViewCell::failedDownloadCover(const std::optional<Error>&) {}

void RHKlippetTableViewCell::failedDownloadVideo(const std::optional<Error>&) {
    // The spinner stops but the wish to play is kept, so a later attempt that succeeds still
    // starts the video.
    downloadingIndicator_->stopAnnimation();
    downloadingIndicator_->setHidden(true);
}

// ---- Layout and reuse ----

void RHKlippetTableViewCell::layoutSubviews() {
    // Called first so that the content view has its new bounds before they are read below.
    TableViewCell::layoutSubviews();
    const Rect b = contentView().bounds();
    // The two moment pictures are missing from this list because resetPhotoMomentFrames and the
    // playing animation own their frames. Resizing them here would undo the 5 % enlargement or cut
    // the shrinking short.
    for (const auto& v : std::vector<std::shared_ptr<View>>{videoLayer_, backgroundImageView_, maskViewInner_,
                                                            maskViewTopNewLayer_, photoStoryMask_, bannedKlippetMask_,
                                                            advWebView_, pageDetails_})
        v->setFrame(b);
    maskViewTopNew_->setFrame(maskViewTopNewLayer_->bounds());
    // The player's view is the child here. It was sized when it was added and has to follow later
    // changes of the cell.
    for (const auto& v : videoLayer_->subviews()) v->setFrame(videoLayer_->bounds());
    downloadingIndicator_->setCenter(Point(b.midX(), b.midY()));
    const double W = b.width(), H = b.height();
    // Right column, bottom up.
    const double x = W - 56;
    // The column ends a little above the song disc, which turns at the same right edge below it.
    const double discTop =
        H - (nonfeedsView ? RHKlippetSongDisc::kViewerBottomDistance : RHKlippetSongDisc::kFeedsBottomDistance);
    // The more button is 44 high and must end 4 above the disc. With H = 800 in the feeds the disc
    // starts at 700, so y is at most 652. In the viewer the disc starts at 741 and the limit is
    // 693: a distance of 80 would give 720 and is cut to 693, while 130 gives 670 and stands.
    double y = std::min(H - moreButtonBottom_, discTop - kOverlayColumnGap - 44);
    moreActionButton_->setFrame(Rect(x, y, 44, 44));
    if (!shareButton_->isHidden()) {
        y -= 52;
        shareButton_->setFrame(Rect(x, y, 44, 44));
    }
    // From here up each step is the height of the view plus a gap: 16 + 6 for a number, 44 + 2 for
    // a button, 44 + 12 for the avatar. Starting at 652 without a share button, the tops are 630,
    // 584, 562, 516 and 460. Hidden like and comment views still take their room; the share button
    // is the one that gives it up.
    y -= 22;
    // The number is 56 wide and the button 44, so starting 6 further left centres it on the
    // button.
    commentsNumLabel_->setFrame(Rect(x - 6, y, 56, 16));
    y -= 46;
    commentsButton_->setFrame(Rect(x, y, 44, 44));
    y -= 22;
    likeNumLabel_->setFrame(Rect(x - 6, y, 56, 16));
    y -= 46;
    likeButton_->setFrame(Rect(x, y, 44, 44));
    y -= 56;
    userAvatarImageView_->setFrame(Rect(x, y, 44, 44));
    // Texts, bottom left.
    const double left = 12, textWidth = W - 80;
    double ty = H - songTitleBottom_ - 18;
    // The song line and the artist's tag stop short of the right column; the line (a marquee that
    // runs) gives up its room first so that the tag shows whole.
    // The tag takes what its text needs (insets included), leaving the line at least a few words.
    const double rowRoom = x - kOverlayColumnGap - left;
    const double musicianWidth =
        musician_->isHidden() ? 0 : std::min(std::ceil(musician_->intrinsicContentSize().width) + 8, std::max(0.0, rowRoom - 80));
    const double lineRoom = rowRoom - (musicianWidth > 0 ? musicianWidth + 6 : 0);
    const double songWidth = std::max(0.0, std::min(songInfoWidth_, lineRoom));
    songInfoLabel_->setFrame(Rect(left, ty, songWidth, 18));
    musician_->setFrame(Rect(left + songWidth + 6, ty - 1, musicianWidth, 20));
    const Size captionSize = captionLabel_->sizeThatFits(Size(textWidth, 1000));
    const double captionHeight = std::min(captionSize.height, 56.0);
    // The block is built from the bottom up, so a shorter caption lowers the name and the marks
    // instead of opening a gap above the song line.
    ty -= captionHeight + 6;
    captionLabel_->setFrame(Rect(left, ty, textWidth, captionHeight));
    ty -= 26;
    const double nameWidth = std::min(textWidth - 60, usernameLabel_->intrinsicContentSize().width + 2);
    usernameLabel_->setFrame(Rect(left, ty, std::max(0.0, nameWidth), 22));
    // The marks follow the name in a row. With a name width of 82 the first starts at 12 + 82 + 6
    // = 100; if it is 48 wide, the next starts at 152. Hidden or empty marks don't move the
    // position.
    double mx = left + nameWidth + 6;
    for (const auto& mark : std::vector<std::shared_ptr<Label>>{promoted_, draftMarkLabel_, photoStoryLabel_,
                                                                liveMomentLabel_, shoutoutLabel_}) {
        if (mark->isHidden() || mark->text().empty()) continue;
        const double w = mark->intrinsicContentSize().width + 8;
        mark->setFrame(Rect(mx, ty + 2, w, 18));
        mx += w + 4;
    }
    // The marquee runs again from the start.
    songInfoLabel_->setAttributedText(songInfoLabel_->attributedText());
}

void RHKlippetTableViewCell::prepareForReuse() {
    TableViewCell::prepareForReuse();
    // A heart lives about 1.2 s, so a quick reuse can catch one still on the overlay. The hearts
    // are collected first and removed afterwards, because removing a view changes the list of
    // subviews being walked.
    std::vector<std::shared_ptr<View>> hearts;
    for (const auto& v : pageDetails_->subviews())
        if (v->tag() > kHeartTagBase && std::dynamic_pointer_cast<Label>(v)) hearts.push_back(v);
    for (const auto& v : hearts) v->removeFromSuperview();
}

// ---- Actions ----

void RHKlippetTableViewCell::like(const std::shared_ptr<View>& sender) {
    RHAnalyticsUtil::event("Likes", std::optional<std::string>("PressHeart"));
    auto k = klippet();
    // A klippet without a positive id is not liked at all; neither the count nor the button
    // changes.
    if (!k || k->klippetIDValue() <= 0) return;
    // The button is disabled for a while, since a second tap right after the first would take the
    // like back.
    if (sender) RHUIUtils::disableAndRecover(sender);
    // The stored flag and count change at once and the number is redrawn before the request goes
    // out, so the display doesn't wait for an answer. The save covers both branches, and the
    // button's colour is set from the new flag at the end.
    if (k->likedValue()) {
        k->setLiked(false);
        k->setLikedNum(k->likedNumValue() - 1);
        showLikeNumber();
        KlippetActions::unlike(*k, nullptr);
    } else {
        k->setLiked(true);
        k->setLikedNum(k->likedNumValue() + 1);
        showLikeNumber();
        KlippetActions::like(*k, nullptr);
    }
    (void)AppContext::remoteContext()->saveToPersistentStoreAndWait();
    updateLikeStatus();
}

void RHKlippetTableViewCell::showLikeNumber() {
    auto k = klippet();
    if (!k) return;
    const int64_t n = k->likedNumValue();
    // A negative count shows as 0. A count of 0 on a klippet the user has liked shows as 1, so
    // that the number agrees with the coloured button.
    if (n < 0) likeNumLabel_->setText("0");
    else if (n == 0 && k->likedValue()) likeNumLabel_->setText("1");
    else likeNumLabel_->setText(fiveCharactersFormat(double(n)));
}

void RHKlippetTableViewCell::updateLikeStatus() {
    auto k = klippet();
    likeButton_->setBackgroundColor(k && k->likedValue() ? AppColor::appTintColor() : Color::white(0, 0.15));
}

void RHKlippetTableViewCell::doubleClickedLocation(RHClickDetectedView& view, Point location) {
    RHAnalyticsUtil::event("Likes", std::optional<std::string>("DoubleClick"));
    auto k = klippet();
    if (!k || k->klippetIDValue() <= 0) return;
    static std::mt19937 random{std::random_device{}()};
    const uint32_t r = uint32_t(random());
    // The random number is scaled to the range from 0 up to 1, which gives an angle from 3 to 33
    // degrees: a value of 0.5 makes (0.5 + 0.1) * 30 = 18. Touches in the left half of the screen
    // get the mirrored angle.
    double a = (double(r) / 4294967296.0 + 0.1) * M_PI / 6;
    if (location.x < Screen::mainBounds().width() / 2) a = -a;
    auto heart = std::make_shared<Label>(Rect(0, 0, 100, 100));
    heart->setBackgroundColor(Color::clear());
    heart->setTextAlignment(TextAlignment::Center);
    heart->setCenter(location);
    heart->setUserInteractionEnabled(false);
    // Tags start one above the base, which matches the "greater than" test in prepareForReuse, and
    // the counter keeps them distinct.
    heart->setTag(kHeartTagBase + 1 + klippetCellHeartCounter()++);
    heart->setAttributedText(appIconWithCode("fi-heart", 100).attributedString(Color::white()));
    heart->setTransform(AffineTransform::rotation(a).scaled(0.5, 0.5));
    view.addSubview(heart);
    View::animateWithDuration(
        0.3, 0, 0.7, 0, AnimationOption::None, [heart, a] { heart->setTransform(AffineTransform::rotation(a)); },
        [heart](bool) {
            View::animateWithDuration(0.7, 0.2, AnimationOption::None, [heart] { heart->setAlpha(0); },
                                      [heart](bool) { heart->removeFromSuperview(); });
        });
    // A double tap can give a like but not take it back: on a klippet already liked it just draws
    // the heart. There is no button to disable, hence the null sender.
    if (!k->likedValue()) like(nullptr);
}

void RHKlippetTableViewCell::singleClicked(RHClickDetectedView&) {
    // Uses the field and not player(), so that a tap doesn't fetch a player for a cell that has
    // none.
    if (player_) player_->cellSingleTapped();
}

void RHKlippetTableViewCell::viewComments(const std::shared_ptr<View>& sender) {
    if (!RHLoginUtil::checkLoginStatus() || !commentsTappedBlock) return;
    if (sender) RHUIUtils::disableAndRecover(sender);
    commentsTappedBlock(klippet());
}

void RHKlippetTableViewCell::moreAction(const std::shared_ptr<View>& sender) {
    if (!RHLoginUtil::checkLoginStatus()) return;
    auto p = player();
    // The handler belongs to the shared player, while the klippet passed to it is the cell's own,
    // because the player may be holding the one of another cell.
    if (!p->editTappedBlock) return;
    if (sender) RHUIUtils::disableAndRecover(sender);
    p->editTappedBlock(klippet());
}

void RHKlippetTableViewCell::shareKlippet(const std::shared_ptr<View>&) {
    RHKlippetPlayerMenuHelper::shareKlippet(klippet(), player(), RHUIUtils::topMostController());
}

void RHKlippetTableViewCell::commentChanged() {
    auto k = klippet();
    // The notification's content is ignored. Whichever klippet the comment belongs to, the cell
    // reads its own count again.
    if (k) commentsNumLabel_->setText(fiveCharactersFormat(double(k->commentsNumValue())));
}

void RHKlippetTableViewCell::attributedLabelDidSelectLinkWithURL(const std::string& url) {
    RHURLSchemaUtil::postScheme(std::static_pointer_cast<RHSchemeTarget>(self()), url);
}

// ---- Advert ----

void RHKlippetTableViewCell::checkAdvert(const std::shared_ptr<Klippet>& k) {
    // The web view stays hidden until webViewDidFinishLoad has rendered the advert, so the bare
    // template is not seen.
    advWebView_->setHidden(true);
    auto feeds = k ? k->feeds() : nullptr;
    // An id of 0, also used when there is no klippet or no feed entry, means no advert. If the
    // lookup fails or finds nothing, advItem_ stays null and the row is shown as an ordinary
    // klippet.
    const int64_t advId = feeds ? feeds->advItemIdValue() : 0;
    if (advId != 0) {
        auto found = AppContext::remoteContext()->fetchFirst(
            FetchRequest(AdvItem::kEntityName, Predicate::equal("itemId", Value(advId))));
        if (found.ok()) advItem_ = std::dynamic_pointer_cast<AdvItem>(*found);
    }
    if (advItem_) advWebView_->loadRequest(ADTemplateZipHelper::advItemRequest(advItem_->templateUri().value_or("")));
    else advWebView_->loadHTMLString("<html></html>");
}

void RHKlippetTableViewCell::webViewDidFinishLoad(WebView& webView) {
    // Turns off text selection and the menu that a long press on a link would open, so the page
    // behaves like a part of the app.
    webView.stringByEvaluatingJavaScriptFromString(
        "document.documentElement.style.webkitUserSelect='none';"
        "document.documentElement.style.webkitTouchCallout = 'none';");
    // The empty page from checkAdvert ends up here as well. Without an advert there is nothing to
    // render, and the web view has to stay hidden.
    if (!advItem_) return;
    JSContext* context = webView.javaScriptContext();
    if (!context) return;
    // A payload that is missing or not a JSON object renders with an empty "data".
    Value data = Value::dictionary();
    if (auto payload = advItem_->getData(); payload && payload->isDictionary()) data = *payload;
    // Both objects are put in place before render() is called, so the page's script can find the
    // advert's data and the language when it runs.
    context->setObjectForKeyedSubscript(Value{{"data", data}}, "advItem");
    context->setObjectForKeyedSubscript(Value{{"language", Value(RHLocalizationHelper::currentLanguage().value_or(""))}},
                                        "envItem");
    context->evaluateScript("render()");
    // Shown after rendering and then reported as read, so an advert whose page has no script
    // context is neither shown nor counted.
    webView.setHidden(false);
    AdvItemActions::markAsReadedFailuerBlock(advItem_, nullptr, nullptr);
}

bool RHKlippetTableViewCell::webViewShouldStartLoadWithRequestNavigationType(WebView&, const HttpRequest& request,
                                                                            WebViewNavigationType) {
    auto url = Url::parse(request.url());
    // Addresses with one of the app's own schemes are handled by the app, and the false keeps the
    // web view from trying to open them. Other addresses, and those that can't be parsed, are left
    // to the web view.
    if (url.ok() && RHURLSchemaUtil::isAcceptInternal(*url)) {
        RHURLSchemaUtil::postScheme(std::static_pointer_cast<RHSchemeTarget>(self()), request.url());
        return false;
    }
    return true;
}

}  // namespace rh
