/*
 * Builds the top section of the song page and of the hashtag page and fills it from a song or a
 * hashtag. A shared base owns the sort switch, the empty message and the spinner; the two
 * subclasses add their own labels and buttons. A song is applied at once in configHeaderView,
 * while a hashtag name is looked up first and applied in tagLoaded, which may run more than once.
 * Answers from the network and the image loader can outlive a header, so their callbacks hold it
 * weakly and lock it before use.
 */
#include "discover/RHPageHeaders.h"

#include <algorithm>
#include <cmath>

#include "api/KlippetTagActions.h"
#include "api/RHClient.h"
#include "api/RHRequest.h"
#include "api/RHRequestSong.h"
#include "discover/DiscoverLook.h"
#include "platform/base/Log.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Bundle.h"
#include "shell/RHLoginUtil.h"
#include "store/KlippetTag.h"
#include "store/Track.h"
#include "widgets/AppLook.h"
#include "widgets/ImageLoader.h"

namespace rh {

namespace look = discover_look;

namespace page_headers_detail {

std::string pageText(std::string_view key) { return Bundle::main().localizedString(key); }

bool present(const std::optional<std::string>& link) { return link && !link->empty(); }

// Replaces the first "%@" only, and returns a format without one unchanged: "by @%@" with "ann "
// becomes "by @ann ".
std::string fillFormat(std::string format, std::string_view value) {
    if (auto at = format.find("%@"); at != std::string::npos) format.replace(at, 2, value);
    return format;
}

TextAttributes fontAndColour(Font font, Color colour) {
    TextAttributes a;
    a.font = std::move(font);
    a.color = colour;
    return a;
}

std::shared_ptr<SegmentedControl> sortSwitch() {
    auto seg = std::make_shared<SegmentedControl>(std::vector<std::string>{pageText("most popular"), pageText("most recent")});
    seg->setSelectedSegmentIndex(0);
    const auto medium = fontAndColour(Font("AvenirNext-Medium", look::kPageSegmentFontSize), Color::white());
    seg->setTitleTextAttributes(medium, ControlStates::Normal);
    seg->setTitleTextAttributes(medium, ControlStates::Selected);
    seg->setAccessibilityIdentifier("recentPopuSeg");
    return seg;
}

}  // namespace page_headers_detail

using namespace page_headers_detail;

// ---- shared ----

RHPageHeaderBase::RHPageHeaderBase() {
    setBackgroundColor(Color::black());
    recentPopuSeg = sortSwitch();
    addSubview(recentPopuSeg);
    noKlippetLabel = std::make_shared<Label>();
    noKlippetLabel->setText(pageText("no klippets yet"));
    noKlippetLabel->setTextColor(look::commGrey());
    noKlippetLabel->setTextAlignment(TextAlignment::Center);
    noKlippetLabel->setHidden(true);
    addSubview(noKlippetLabel);
    klippetLoadIndicator = std::make_shared<RHActivityIndicator>();
    klippetLoadIndicator->setHidden(true);
    addSubview(klippetLoadIndicator);
}

// A status outside 1 to 3 changes nothing. An accepted one sets all the shared views, so the
// states can follow one another in any order.
void RHPageHeaderBase::updateDataLoadStatus(int status) {
    if (status < 1 || status > 3) return;
    // The message and the spinner are framed 20 points below the header's bottom edge, where
    // clipping would cut them off. It is therefore on only for status 3, when neither is shown.
    setClipsToBounds(status == 3);
    noKlippetLabel->setHidden(status != 2);
    if (status == 1) {
        klippetLoadIndicator->setHidden(false);
        klippetLoadIndicator->startAnnimation();
    } else {
        klippetLoadIndicator->stopAnnimation();
        klippetLoadIndicator->setHidden(true);
    }
    recentPopuSeg->setUserInteractionEnabled(status != 1);
}

// ---- song header ----

RHSongDetailCollectionHeaderView::RHSongDetailCollectionHeaderView() {
    setReuseIdentifier(kReuseIdentifier);
    setFrame(Rect(0, 0, look::kPageHeaderWidth, look::kSongHeaderHeight));
    songCoverImageView = std::make_shared<ImageView>(Placeholder::albumPlaceholderImage());
    songCoverImageView->setContentMode(ContentMode::ScaleAspectFill);
    songCoverImageView->setClipsToBounds(true);
    addSubview(songCoverImageView);
    songTitleLabel = std::make_shared<AttributedLabel>();
    songTitleLabel->setNumberOfLines(2);
    songTitleLabel->setTextColor(Color::white());
    addSubview(songTitleLabel);
    btnBuy = std::make_shared<RHBorderedButton>();
    btnBuy->setAccessibilityIdentifier("btnBuy");
    youtubeButton = std::make_shared<Button>();
    youtubeButton->setAccessibilityIdentifier("youtubeButton");
    youtubeBigButton = std::make_shared<Button>();
    youtubeBigButton->setAccessibilityIdentifier("youtubeBigButton");
    btnCreate = std::make_shared<Button>();
    btnCreate->setAccessibilityIdentifier("btnCreate");
    btnCreate->setTitle(pageText("shoot now"), ControlStates::Normal);
    btnCreate->setBackgroundColor(look::contestColor());
    btnCreate->contentEdgeInsets = EdgeInsets{0, look::kPageCreateTitleInset, 0, look::kPageCreateTitleInset};
    btnFollow = std::make_shared<RHBorderedButton>();
    btnFollow->setAccessibilityIdentifier("btnFollow");
    for (const std::shared_ptr<Button>& b : {btnCreate, std::static_pointer_cast<Button>(btnFollow)})
        b->setTitleColor(Color::white(), ControlStates::Normal);
    // Added after the cover, so youtubeBigButton, which layoutSubviews puts over the same area,
    // lies on top of it and gets the touches.
    for (const std::shared_ptr<View>& v : std::initializer_list<std::shared_ptr<View>>{
             youtubeBigButton, btnBuy, youtubeButton, btnCreate, btnFollow})
        addSubview(v);
    btnFollow->addAction(
        "followTapped",
        [this](Control&) { followTapped(); },
        ControlEvent::TouchUpInside);
    songTitleLabel->onLinkTap = [this](const std::string& url) { attributedLabelDidSelectLinkWithURL(url); };
    setUp();
    layoutSubviews();
}

void RHSongDetailCollectionHeaderView::setUp() {
    btnCreate->layer().setBorderWidth(0);
    btnCreate->setClipsToBounds(true);
    btnCreate->layer().setCornerRadius(look::kPageCreateHeight / 2);
    btnBuy->setAttributedTitle(appIconWithCode("shopping-cart", look::kPageCartSize).attributedString(Color::white()),
                               ControlStates::Normal);
    btnBuy->layer().setBorderWidth(1.5);
}

// The target size is in pixels, so the point size is multiplied by the image's scale: at scale 2,
// 20 x 15 points ask for 40 x 30 pixels. When the picture is not found, the button's image is set
// to null.
void RHSongDetailCollectionHeaderView::applyYoutubeLook(Button& button) {
    auto image = imageNamed("youtube_button");
    // Drawn at 20 x 15 points.
    button.setImage(image ? image->scaledToPixelSize(int(20 * image->scale()), int(15 * image->scale())) : nullptr,
                    ControlStates::Normal);
    button.layer().setBorderWidth(1.5);
}

// Can run again for another song, so both source branches set the hidden state of all three link
// buttons and none carries over from the song before. A null song is stored and ends the method
// there.
void RHSongDetailCollectionHeaderView::configHeaderView(const std::shared_ptr<Track>& shown) {
    track = shown;
    coverLoads_ = 0;
    if (!track) return;
    const std::string source = track->trackSource().value_or("");
    const auto cover = track->coverURLFullPath();
    if (source == std::string(kTrackSourceShipped)) {
        btnBuy->setHidden(true);
        youtubeButton->setHidden(true);
        youtubeBigButton->setHidden(true);
        ++coverLoads_;
        loadImageWithImageURLString(*songCoverImageView, cover, Placeholder::albumPlaceholderImage(), {});
    } else {
        const bool buy = present(track->buyLink());
        const bool youtube = present(track->youtubeLink());
        btnBuy->setHidden(!buy);
        youtubeButton->setHidden(!youtube);
        youtubeBigButton->setHidden(!youtube);
        if (youtube) {
            applyYoutubeLook(*youtubeButton);
            applyYoutubeLook(*youtubeBigButton);
        }
        if (buy) btnBuy->layer().setBorderWidth(1.5);

        const bool catalogue = source == "it" || source == "sd";
        std::weak_ptr<RHSongDetailCollectionHeaderView> weak =
            std::static_pointer_cast<RHSongDetailCollectionHeaderView>(shared());
        ++coverLoads_;
        // The song is captured and compared with the header's current one, because the header may
        // have been given another song while this cover loaded; without the check the old song's
        // large cover would replace the new one. An "it" song with a cover address counts 1 here
        // and 2 once the callback starts the large load; an "os" song stays at 1.
        loadImageWithImageURLString(
            *songCoverImageView, cover, Placeholder::albumPlaceholderImage(),
            [weak, catalogue, cover, shown](ImagePtr image) {
                auto self = weak.lock();
                if (!self || !catalogue || !cover || self->track != shown) return;
                ++self->coverLoads_;
                // The small cover stays while the large one loads, and when it fails.
                loadImageWithImageURLString(*self->songCoverImageView, lageriTunesCoverURL(*cover), image, {});
            });
    }

    if (source == "os") {
        songTitleLabel->linkAttributes = fontAndColour(AppFont::appFontBoldWithSize(15), Color::white());
        // With a format ending in "by @%@", the artist "ann" gives "by @ann " and a missing artist
        // gives "by @ ".
        songTitleLabel->setText(fillFormat(pageText("this is original sound\nby @%@"), track->artist().value_or("") + " "));
        songTitleLabel->applyAtLink();
    } else {
        const auto regular = fontAndColour(Font("AvenirNext-Regular", 15), Color::white());
        AttributedString title = appIconWithCode("music", 15).attributedString(Color::white());
        title.append("  " + track->title().value_or(""), regular);
        songTitleLabel->setAttributedText(title);
    }
    updateTrackStatus();
    setNeedsLayout();
}

namespace page_headers_detail {

// One page action per control and event: an earlier connection under the same name goes first.
template <class Page>
void connectAction(Control& control, const std::shared_ptr<Page>& page, void (Page::*action)(Control&),
                   ControlEvents events, const char* name) {
    control.removeAction(name, events);
    // A null page stops after the removal, so connecting null leaves the control without that
    // action.
    if (page) control.addTarget(page, action, events, name);
}

}  // namespace page_headers_detail

void RHSongDetailCollectionHeaderView::connectPageActions(const std::shared_ptr<RHSongDetailHeaderActions>& page) {
    using page_headers_detail::connectAction;
    using Page = RHSongDetailHeaderActions;
    // The member pointers name the interface, so each call reaches the page's own version through
    // the virtual method. btnFollow is not in the list because the header handles that touch
    // itself in followTapped.
    connectAction<Page>(*recentPopuSeg, page, &Page::recentPopusegmentChanged, ControlEvent::ValueChanged,
                        "recentPopusegmentChanged:");
    connectAction<Page>(*btnBuy, page, &Page::buyOniTunes, ControlEvent::TouchUpInside, "buyOniTunes:");
    connectAction<Page>(*youtubeButton, page, &Page::viewOnYoutube, ControlEvent::TouchUpInside, "viewOnYoutube:");
    connectAction<Page>(*youtubeBigButton, page, &Page::viewOnYoutube, ControlEvent::TouchUpInside, "viewOnYoutube:");
    connectAction<Page>(*btnCreate, page, &Page::createUsingCurrentSong, ControlEvent::TouchUpInside,
                        "createUsingCurrentSong:");
}

void RHSongDetailCollectionHeaderView::updateTrackStatus() {
    // The title names what a tap will do, not the present state: a followed song reads "unfollow".
    // With no song it reads "follow".
    const bool followed = track && track->followedValue();
    btnFollow->setTitle(pageText(followed ? "unfollow" : "follow"), ControlStates::Normal);
}

void RHSongDetailCollectionHeaderView::followTapped() {
    if (!RHLoginUtil::checkLoginStatus()) return;
    // 0 is the id of a song the service does not know: there is nothing to follow.
    if (!track || track->trackInternalID().value_or(0) == 0) {
        updateTrackStatus();
        return;
    }
    // The state is read once, at the tap, and the answer sets its opposite instead of toggling
    // whatever is there by then. Two quick taps on an unfollowed song send two follow requests and
    // both answers set true; a toggle would end on false.
    const bool wasFollowed = track->followedValue();
    const std::string id = std::to_string(*track->trackInternalID());
    std::weak_ptr<RHSongDetailCollectionHeaderView> weak =
        std::static_pointer_cast<RHSongDetailCollectionHeaderView>(shared());
    // The callback keeps the tapped song itself, so a late answer is stored on that song even when
    // the header has moved on to another or is gone. updateTrackStatus then reads the header's
    // current song, so the button stays right.
    auto shown = track;
    auto request = RHRequest::requestWithSuccessBlock(
        [weak, shown, wasFollowed](const MappingResult&) {
            shown->setFollowedValue(!wasFollowed);
            // Without a context the flag changes in memory only. A failed save is logged and does
            // not turn the flag back.
            if (auto context = shown->managedObjectContext()) {
                if (auto saved = context->saveToPersistentStoreAndWait(); !saved.ok())
                    RH_LOG(Warning) << "song follow state not saved: " << saved.error().localizedDescription();
            }
            if (auto self = weak.lock()) self->updateTrackStatus();
        },
        [](const Error& error) { RH_LOG(Warning) << "song follow failed: " << error.debugDescription(); });
    if (wasFollowed) {
        unFollowTrack(*request, id);
    } else {
        followTrack(*request, id);
    }
    RHClient::sharedClient()->enqueueRequest(request);
}

void RHSongDetailCollectionHeaderView::attributedLabelDidSelectLinkWithURL(const std::string& url) {
    RHURLSchemaUtil::postScheme(std::static_pointer_cast<RHSongDetailCollectionHeaderView>(shared()), url);
}

void RHSongDetailCollectionHeaderView::layoutSubviews() {
    RHPageHeaderBase::layoutSubviews();
    const double w = bounds().width();
    songCoverImageView->setFrame(Rect(0, 0, w, 160));
    // Same frame as the cover, so a tap anywhere on the picture reaches this button when the song
    // has a YouTube link.
    youtubeBigButton->setFrame(Rect(0, 0, w, 160));
    songTitleLabel->setFrame(Rect(15, 168, w - 30, 44));
    btnBuy->setFrame(Rect(15, 220, 44, 30));
    youtubeButton->setFrame(Rect(67, 220, 44, 30));
    // "shoot now" as wide as its title (in any language) with the round ends clear of it; follow
    // keeps its place beside it.
    const double createWidth = std::max(look::kPageCreateMinWidth, std::ceil(btnCreate->sizeThatFits(Size()).width));
    // Placed from the right edge inwards. At w 320 with a createWidth of 100, this button starts
    // at 320 - 15 - 100 = 205 and follow at 205 - 10 - 80 = 115, clear of the small YouTube
    // button, which ends at 111.
    btnCreate->setFrame(Rect(w - 15 - createWidth, 220, createWidth, look::kPageCreateHeight));
    btnFollow->setFrame(Rect(btnCreate->frame().x() - 10 - 80, 220, 80, 30));
    // kPageSegBottom is the switch's lower edge, so its 30 points of height are taken off: a
    // bottom of 294 puts the top at 264.
    recentPopuSeg->setFrame(Rect(15, look::kPageSegBottom - 30, w - 30, 30));
    noKlippetLabel->setFrame(Rect(0, bounds().height() + 20, w, 30));
    klippetLoadIndicator->setFrame(Rect(w / 2 - 15, bounds().height() + 20, 30, 30));
}

// ---- hashtag header ----

RHTagDetailCollectionHeaderView::RHTagDetailCollectionHeaderView() {
    setReuseIdentifier(kReuseIdentifier);
    setFrame(Rect(0, 0, look::kPageHeaderWidth, look::kTagHeaderHeight));
    tagDisplayName = std::make_shared<Label>();
    tagDisplayName->setTextColor(Color::white());
    tagDisplayName->setNumberOfLines(3);
    tagDisplayName->setFont(AppFont::appFontRegularWithSize(14));
    tagDisplayName->setAccessibilityIdentifier("tagDisplayName");
    addSubview(tagDisplayName);
    tagStastics = std::make_shared<Label>();
    tagStastics->setTextColor(Color::white());
    tagStastics->setFont(AppFont::appFontRegularWithSize(14));
    tagStastics->setAccessibilityIdentifier("tagStastics");
    addSubview(tagStastics);
    btnPost = std::make_shared<RHRoundButton>();
    btnPost->setAccessibilityIdentifier("btnPost");
    btnPost->setBackgroundColor(look::contestColor());
    btnPost->setTitle(pageText("post video"), ControlStates::Normal);
    btnFollow = std::make_shared<RHBorderedButton>();
    btnFollow->setAccessibilityIdentifier("btnFollow");
    btnBuy = std::make_shared<RHBorderedButton>();
    btnBuy->setAccessibilityIdentifier("btnBuy");
    btnBuy->setAttributedTitle(appIconWithCode("shopping-cart", look::kPageCartSize).attributedString(Color::white()),
                               ControlStates::Normal);
    youtubeButton = std::make_shared<RHBorderedButton>();
    youtubeButton->setAccessibilityIdentifier("youtubeButton");
    youtubeButton->setImage(imageNamed("youtube_button"), ControlStates::Normal);
    for (const std::shared_ptr<Button>& b : {std::static_pointer_cast<Button>(btnPost), std::static_pointer_cast<Button>(btnFollow)}) {
        b->setTitleColor(Color::white(), ControlStates::Normal);
        b->setTitleColor(Color::white(0.6), ControlStates::Disabled);
    }
    for (const std::shared_ptr<View>& v :
         std::initializer_list<std::shared_ptr<View>>{btnPost, btnFollow, btnBuy, youtubeButton})
        addSubview(v);
    btnBuy->setHidden(true);
    youtubeButton->setHidden(true);
    noKlippetLableVCons = std::make_shared<LayoutConstraint>();
    setUp();
    layoutSubviews();
}

void RHTagDetailCollectionHeaderView::setUp() {
    // Clipping starts on and lasts until updateDataLoadStatus sets it for a status. btnPost stays
    // disabled until tagLoaded has a hashtag, so no tap can post before nowKlippetTag is set.
    setClipsToBounds(true);
    btnPost->setEnabled(false);
    btnFollow->setHidden(true);
}

void RHTagDetailCollectionHeaderView::setupBuyButton() { btnBuy->layer().setBorderWidth(2); }
void RHTagDetailCollectionHeaderView::setupYoutubeButton() { youtubeButton->layer().setBorderWidth(2); }

void RHTagDetailCollectionHeaderView::connectPageActions(const std::shared_ptr<RHTagDetailHeaderActions>& page) {
    using page_headers_detail::connectAction;
    using Page = RHTagDetailHeaderActions;
    connectAction<Page>(*btnPost, page, &Page::createUsingCurrentTag, ControlEvent::TouchUpInside, "createUsingCurrentTag:");
    connectAction<Page>(*btnFollow, page, &Page::followThisTag, ControlEvent::TouchUpInside, "followThisTag:");
    connectAction<Page>(*recentPopuSeg, page, &Page::recentPopusegmentChanged, ControlEvent::ValueChanged,
                        "recentPopusegmentChanged:");
    connectAction<Page>(*btnBuy, page, &Page::buyOniTunes, ControlEvent::TouchUpInside, "buyOniTunes:");
    connectAction<Page>(*youtubeButton, page, &Page::openYoutube, ControlEvent::TouchUpInside, "openYoutube:");
}

void RHTagDetailCollectionHeaderView::configFeaturedHeaderView() {
    btnFollow->setHidden(true);
    btnPost->setHidden(true);
    if (auto d = delegate.lock()) d->setTagTitle(pageText("featured"));
}

void RHTagDetailCollectionHeaderView::configHeaderView(const std::string& tagName, std::function<void()> complete) {
    std::weak_ptr<RHTagDetailCollectionHeaderView> weak =
        std::static_pointer_cast<RHTagDetailCollectionHeaderView>(shared());
    // The service is asked below whether or not a stored row turns up. Both paths are given
    // complete, so it must bear running twice.
    KlippetTag::klippetTagWithTagNameLocal(
        tagName,
        [weak, complete](const std::shared_ptr<KlippetTag>& row) {
            if (auto self = weak.lock()) self->tagLoaded(row, complete);
        },
        [weak, tagName](const std::string&) {
            // This path has no row to show, so the page gets a title from the requested name alone
            // and btnPost is left as it was.
            auto self = weak.lock();
            if (!self) return;
            if (auto d = self->delegate.lock()) d->setTagTitle("#" + tagName + " ");
        });
    KlippetTagActions::klippetTagWithTagName(tagName, [weak, complete](std::shared_ptr<KlippetTag> tag) {
        // A null answer is dropped, so whatever the stored row filled in stays on show and
        // complete is not run for it.
        if (!tag) return;
        // tagLoaded touches views and so has to run on the main run loop. The header is locked
        // only there, since it may go away while the task waits.
        RunLoop::main().post([weak, complete, tag] {
            if (auto self = weak.lock()) self->tagLoaded(tag, complete);
        });
    });
}

void RHTagDetailCollectionHeaderView::tagLoaded(const std::shared_ptr<KlippetTag>& tag,
                                                const std::function<void()>& complete) {
    if (!tag) return;
    btnPost->setEnabled(true);
    // Stored before the delegate is told, so a page that reads nowKlippetTag inside its own
    // tagLoaded finds the new one.
    nowKlippetTag = tag;
    auto d = delegate.lock();
    if (d) d->tagLoaded(tag);
    const auto display = tag->displayName();
    // An empty display name counts as missing and falls back to the tag name; with neither, the
    // title is "# ".
    const std::string shownName = display && !display->empty() ? *display : tag->tagName().value_or("");
    if (d) d->setTagTitle("#" + shownName + " ");

    // A missing inDuet counts as false. For a duet hashtag btnPost becomes "start duet" and
    // btnFollow, despite its name, is the plain "post video" button.
    if (tag->inDuet().value_or(false)) {
        btnFollow->setHidden(false);
        btnFollow->setBackgroundColor(Color::clear());
        btnFollow->layer().setBorderColor(Color::white());
        btnFollow->layer().setBorderWidth(2);
        btnFollow->setTitle(pageText("post video"), ControlStates::Normal);
        btnPost->setTitle(pageText("start duet"), ControlStates::Normal);
    } else {
        btnFollow->setHidden(true);
        btnPost->setTitle(pageText("post video"), ControlStates::Normal);
    }

    setupBuyButton();
    setupYoutubeButton();
    // Hidden again first: an earlier row may have shown them, and this one may have no fixed song
    // to decide by.
    btnBuy->setHidden(true);
    youtubeButton->setHidden(true);
    // An extra that is not JSON, or a "fixedTrack" that is JSON null, has no fixed song.
    if (auto ext = tag->extDictionary(); ext && ext->isDictionary()) {
        const Value& fixed = (*ext)["fixedTrack"];
        if (fixed.isDictionary()) {
            youtubeButton->setHidden(!fixed.contains("youtubeLink"));
            btnBuy->setHidden(!fixed.contains("buyLink"));
        }
    }
    // The row has no room for four: 15 + 110 + 8 + 110 + 8 + 44 + 8 + 44 ends at 347 in a 320 wide
    // header. Without btnBuy it ends at 295.
    if (!btnBuy->isHidden() && !youtubeButton->isHidden() && !btnFollow->isHidden() && !btnPost->isHidden())
        btnBuy->setHidden(true);

    tagDisplayName->setText(tag->desc().value_or(""));
    AttributedString stats(tag->klippetNum() ? std::to_string(*tag->klippetNum()) : std::string("0"),
                           fontAndColour(AppFont::appFontDemiBoldWithSize(14), Color::white()));
    stats.append(" " + pageText("klippets"));
    tagStastics->setAttributedText(stats);
    // The positions in the button row depend on which buttons are hidden, so layout is asked for
    // once that is settled.
    setNeedsLayout();
    // Comes last, so the caller finds labels, titles and hidden states in place. The test matters
    // because calling an empty std::function throws.
    if (complete) complete();
}

void RHTagDetailCollectionHeaderView::layoutSubviews() {
    RHPageHeaderBase::layoutSubviews();
    const double w = bounds().width();
    tagDisplayName->setFrame(Rect(15, 15, w - 30, 60));
    tagStastics->setFrame(Rect(15, 80, w - 30, 24));
    // The visible buttons share one row, in this order.
    double x = 15;
    for (const auto& b : {std::static_pointer_cast<Button>(btnPost), std::static_pointer_cast<Button>(btnFollow),
                          std::static_pointer_cast<Button>(youtubeButton), std::static_pointer_cast<Button>(btnBuy)}) {
        // A hidden button takes no room and x does not move. With only btnPost and btnBuy showing,
        // post runs from 15 to 125 and buy from 133 to 177.
        if (b->isHidden()) continue;
        const double bw = (b == btnPost || b == btnFollow) ? 110 : 44;
        b->setFrame(Rect(x, 200, bw, 36));
        x += bw + 8;
    }
    recentPopuSeg->setFrame(Rect(15, look::kPageSegBottom - 30, w - 30, 30));
    noKlippetLabel->setFrame(Rect(0, bounds().height() + 20, w, 30));
    klippetLoadIndicator->setFrame(Rect(w / 2 - 15, bounds().height() + 20, 30, 30));
}

}  // namespace rh
