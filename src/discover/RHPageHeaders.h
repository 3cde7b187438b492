// The section headers of the song and hashtag pages. Both lay themselves out in code (320 wide,
// the sort switch `recentPopuSeg` ending at y 294; the song header is 320 x 300); the pages own the
// scenes, register the views and connect the controls to their own actions.
//
// RHSongDetailCollectionHeaderView ("SongDetailHeaderView"): the song's cover (a catalogue song's
// large cover replaces the small one once it loads; a failure keeps the small one), its title line
// (an original sound: "this is original sound\nby @<artist> " with the handle as a profile link),
// buy and YouTube buttons by the song's links (none for a song shipped with the app; an empty link
// counts as none), shoot, follow and the sort switch. `followTapped` asks the sign-in gate, then
// follows or unfollows a song with a service id (PUT or DELETE "rest/v2/tracks/<id>/follow"): an
// answer flips and saves `followed`; a failure changes nothing; a song without an id only has its
// title re-applied.
//
// RHTagDetailCollectionHeaderView ("tagDetailHeaderView"): loads a hashtag (the stored row at once,
// then the service's answer: the completion and the delegate's `tagLoaded` run for each), shows its
// description and klippet count ("0" when missing), and the post / duet / buy / YouTube buttons
// ("fixedTrack" of the hashtag's extra JSON; a JSON null or an extra that is not JSON counts as
// none); at most three of the four buttons show. A featured-list header loads nothing.
//
// Load status (`updateDataLoadStatus`): 1 loading (spinner, switch off), 2 loaded and empty (the
// message), 3 loaded with klippets (the header clips to its bounds). Main thread only.
//
// The pages' actions behind the other controls: a page implements RHSongDetailHeaderActions or
// RHTagDetailHeaderActions and, once per header it makes, calls the header's `connectPageActions`,
// which sends each control's touch (the sort switch: its value change) to the action of that name
// on the page, held weakly. Connecting again replaces the earlier page: a tap never runs twice.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/ui/Control.h"
#include "platform/ui/ListView.h"
#include "platform/ui/Widgets.h"
#include "shell/RHURLSchemaUtil.h"
#include "widgets/SharedWidgets.h"
#include "widgets/TextHelpers.h"

namespace rh {

class KlippetTag;
class LayoutConstraint;
class Track;

// What the page and its two headers share: the sort switch, the empty message and the spinner.
class RHPageHeaderBase : public ReusableView {
public:
    std::shared_ptr<SegmentedControl> recentPopuSeg;
    std::shared_ptr<Label> noKlippetLabel;
    std::shared_ptr<RHActivityIndicator> klippetLoadIndicator;
    void updateDataLoadStatus(int status);

protected:
    RHPageHeaderBase();
};

// The song page's actions behind its header: the sort switch, buy, the two YouTube buttons (the
// sender tells which: `youtubeBigButton` or `youtubeButton`) and shoot now.
class RHSongDetailHeaderActions {
public:
    virtual ~RHSongDetailHeaderActions() = default;
    virtual void recentPopusegmentChanged(Control& sender) = 0;
    virtual void buyOniTunes(Control& sender) = 0;
    virtual void viewOnYoutube(Control& sender) = 0;
    virtual void createUsingCurrentSong(Control& sender) = 0;
};

// The hashtag page's actions behind its header: post (or duet), the duet hashtag's second post
// button, the sort switch, buy and YouTube of the hashtag's fixed song.
class RHTagDetailHeaderActions {
public:
    virtual ~RHTagDetailHeaderActions() = default;
    virtual void createUsingCurrentTag(Control& sender) = 0;
    virtual void followThisTag(Control& sender) = 0;
    virtual void recentPopusegmentChanged(Control& sender) = 0;
    virtual void buyOniTunes(Control& sender) = 0;
    virtual void openYoutube(Control& sender) = 0;
};

class RHSongDetailCollectionHeaderView : public RHPageHeaderBase, public RHSchemeTarget {
public:
    static constexpr const char* kReuseIdentifier = "SongDetailHeaderView";
    RHSongDetailCollectionHeaderView();

    std::shared_ptr<Track> track;
    std::shared_ptr<ImageView> songCoverImageView;
    std::shared_ptr<AttributedLabel> songTitleLabel;
    std::shared_ptr<RHBorderedButton> btnBuy;
    std::shared_ptr<Button> youtubeButton, youtubeBigButton, btnCreate;
    std::shared_ptr<RHBorderedButton> btnFollow;

    void configHeaderView(const std::shared_ptr<Track>& track);
    // recentPopuSeg -> recentPopusegmentChanged, btnBuy -> buyOniTunes, youtubeButton and
    // youtubeBigButton -> viewOnYoutube, btnCreate -> createUsingCurrentSong.
    void connectPageActions(const std::shared_ptr<RHSongDetailHeaderActions>& page);
    void updateTrackStatus();
    void followTapped();
    void attributedLabelDidSelectLinkWithURL(const std::string& url);
    // How many cover loads the header started for the current song (tests read it).
    int coverLoads() const { return coverLoads_; }

    void layoutSubviews() override;

private:
    void setUp();
    void applyYoutubeLook(Button& button);
    int coverLoads_ = 0;
};

// What the hashtag header tells its page; each call optional.
class RHTagLoadedDelegate {
public:
    virtual ~RHTagLoadedDelegate() = default;
    // False: not implemented.
    virtual bool tagLoaded(const std::shared_ptr<KlippetTag>& tag) { return false; }
    virtual bool setTagTitle(const std::string& title) { return false; }
};

class RHTagDetailCollectionHeaderView : public RHPageHeaderBase {
public:
    static constexpr const char* kReuseIdentifier = "tagDetailHeaderView";
    RHTagDetailCollectionHeaderView();

    std::weak_ptr<RHTagLoadedDelegate> delegate;
    std::shared_ptr<KlippetTag> nowKlippetTag;
    std::shared_ptr<Label> tagDisplayName, tagStastics;
    std::shared_ptr<RHRoundButton> btnPost;
    std::shared_ptr<RHBorderedButton> btnFollow, btnBuy, youtubeButton;
    std::shared_ptr<LayoutConstraint> noKlippetLableVCons;

    // btnPost -> createUsingCurrentTag, btnFollow -> followThisTag, recentPopuSeg ->
    // recentPopusegmentChanged, btnBuy -> buyOniTunes, youtubeButton -> openYoutube.
    void connectPageActions(const std::shared_ptr<RHTagDetailHeaderActions>& page);
    void configFeaturedHeaderView();
    void configHeaderView(const std::string& tagName, std::function<void()> complete);
    void tagLoaded(const std::shared_ptr<KlippetTag>& tag, const std::function<void()>& complete);
    void setupBuyButton();
    void setupYoutubeButton();

    void layoutSubviews() override;

private:
    void setUp();
};

}  // namespace rh
