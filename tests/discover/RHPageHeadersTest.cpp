// The song and hashtag page headers and grid cells, each hosted in a test screen wired as the pages
// wire them: buttons by links and sources, the large catalogue cover, the original sound's title
// and its profile link, load states, following a song (signed in, failing, signed out), loading a
// hashtag (stored row, answer, neither), its buttons, count and title, and the cells' rank badge,
// official mark and animated-cover watch.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>

#include "../shell/ShellTestSupport.h"
#include "DiscoverTestSupport.h"
#include "discover/RHPageGridCells.h"
#include "content/ManualSelectLanguage.h"
#include "discover/DiscoverLook.h"
#include "discover/RHPageHeaders.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Device.h"
#include "platform/foundation/Keychain.h"
#include "platform/graphics/TextMeasurer.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/ui/Dialogs.h"
#include "services/RHConfigurationUtil.h"
#include "services/RHFeatures.h"
#include "common/AppFileManager.h"
#include "store/Klippet.h"
#include "store/KlippetTag.h"
#include "store/RHCoreDataManager.h"
#include "store/Track.h"
#include "support/net/LoopbackServer.h"
#include "widgets/AppLook.h"
#include "widgets/ImageLoader.h"

namespace rh::test {
namespace {

// A square of 4 by 4 in one colour, so a single pixel tells which picture was loaded. When
// encoding fails the check is recorded and the text is empty.
std::string pngOf(Color colour) {
    auto png = ImageCodec::encodePNG(*Image::filledWithColor(colour, Size{4, 4}));
    EXPECT_TRUE(png.ok());
    return png.ok() ? std::string(png->begin(), png->end()) : std::string();
}

// The test screen: the header under test at the top, wired as a page wires it.
class HeaderHost : public ViewController, public RHTagLoadedDelegate {
public:
    bool tagLoaded(const std::shared_ptr<KlippetTag>& tag) override {
        loaded.push_back(tag);
        return true;
    }
    bool setTagTitle(const std::string& title) override {
        titles.push_back(title);
        return true;
    }
    // One entry per load, in order, so a stored row followed by an answer leaves two.
    std::vector<std::shared_ptr<KlippetTag>> loaded;
    std::vector<std::string> titles;
};

// A page's actions behind the headers' controls, recorded by name with their senders.
class RecordingPage : public RHSongDetailHeaderActions, public RHTagDetailHeaderActions {
public:
    // Each override records its own name, so a control wired to the wrong action shows up as a
    // wrong name in the list.
    void recentPopusegmentChanged(Control& sender) override { record("recentPopusegmentChanged:", sender); }
    void buyOniTunes(Control& sender) override { record("buyOniTunes:", sender); }
    void viewOnYoutube(Control& sender) override { record("viewOnYoutube:", sender); }
    void createUsingCurrentSong(Control& sender) override { record("createUsingCurrentSong:", sender); }
    void createUsingCurrentTag(Control& sender) override { record("createUsingCurrentTag:", sender); }
    void followThisTag(Control& sender) override { record("followThisTag:", sender); }
    void openYoutube(Control& sender) override { record("openYoutube:", sender); }
    // The senders are kept as plain pointers for comparing identity; they do not keep a control
    // alive.
    std::vector<std::pair<std::string, const Control*>> actions;

private:
    void record(const char* name, Control& sender) { actions.emplace_back(name, &sender); }
};

class PageHeadersTest : public DiscoverTest {
protected:
    void SetUp() override {
        DiscoverTest::SetUp();
        // The picture caches outlive a test. Without a fresh start a cover could come from memory
        // and the request counts would be wrong.
        ImageCaches::resetForTesting();
        ImageCaches::setUp();
        // The headers are placed in a pushed screen, so they are in the window and taps can reach
        // them.
        host_ = ViewController::make<HeaderHost>();
        nav_->pushViewController(host_, false);
        settle();
        // Small and large versions of a cover have different colours, so a pixel tells which one
        // is showing. The large version of the c cover answers 404.
        pictures_.routeText("GET", "/m/c_100.jpg", 200, pngOf(Color::rgb255(200, 0, 0)), "image/png");
        pictures_.routeText("GET", "/m/s_100.jpg", 200, pngOf(Color::rgb255(0, 200, 0)), "image/png");
        pictures_.routeText("GET", "/m/s_500.jpg", 200, pngOf(Color::rgb255(0, 0, 200)), "image/png");
        pictures_.routeText("GET", "/m/c_500.jpg", 404, "");
        pictures_.routeText("GET", "/m/t_100.jpg", 200, pngOf(Color::rgb255(0, 200, 0)), "image/png");
        pictures_.routeText("GET", "/m/t_500.jpg", 200, pngOf(Color::rgb255(0, 0, 200)), "image/png");
    }
    void TearDown() override {
        host_.reset();
        DiscoverTest::TearDown();
        // Emptied again once the screens are gone, so no picture is left for the next test.
        ImageCaches::resetForTesting();
    }
    // A missing link and an empty one are different inputs, hence the optionals. The track gets
    // neither a service id nor a cover; tests that need them set them afterwards.
    std::shared_ptr<Track> track(const std::string& source, std::optional<std::string> buy = std::nullopt,
                                 std::optional<std::string> youtube = std::nullopt) {
        auto t = *AppContext::remoteContext()->insertNew<Track>("Track");
        t->setTrackSource(source);
        t->setTitle(std::string("song"));
        t->setBuyLink(std::move(buy));
        t->setYoutubeLink(std::move(youtube));
        return t;
    }
    std::shared_ptr<RHSongDetailCollectionHeaderView> songHeader(const std::shared_ptr<Track>& t) {
        auto header = std::make_shared<RHSongDetailCollectionHeaderView>();
        host_->view()->addSubview(header);
        header->setFrame(Rect(0, 80, 320, 300));
        header->configHeaderView(t);
        // Leaves the header in the loading state, where the sort switch does not respond. Tests
        // that tap the switch set state 3 first.
        header->updateDataLoadStatus(1);
        return header;
    }
    std::shared_ptr<RHTagDetailCollectionHeaderView> tagHeader() {
        auto header = std::make_shared<RHTagDetailCollectionHeaderView>();
        host_->view()->addSubview(header);
        header->setFrame(Rect(0, 80, 320, 300));
        // Without the delegate the titles and loaded rows would not reach the host's lists.
        header->delegate = std::static_pointer_cast<RHTagLoadedDelegate>(host_);
        return header;
    }
    // A count of nullopt stores a row without one, which is not the same as a stored 0.
    std::shared_ptr<KlippetTag> storedTag(const std::string& name, const std::string& ext, bool duet,
                                          std::optional<int64_t> count, std::string display = "") {
        auto t = *AppContext::remoteContext()->insertNew<KlippetTag>("KlippetTag");
        t->setTagName(name);
        t->setDisplayName(display);
        t->setDesc(std::string("about ") + name);
        t->setExt(ext);
        t->setInDuetValue(duet);
        t->setKlippetNum(count);
        // Saved, so that a header looking the hashtag up by name can find the row.
        save();
        return t;
    }
    // Counts exact path matches; each comparison adds 0 or 1.
    size_t picturesAsked(const std::string& path) const {
        size_t n = 0;
        for (const auto& r : pictures_.requests()) n += r.path == path;
        return n;
    }

    std::shared_ptr<HeaderHost> host_;
    // Serves pictures only, apart from the double that answers the service calls, so cover
    // requests are counted on their own.
    LoopbackServer pictures_;
};

TEST_F(PageHeadersTest, SongButtonsFollowTheSourceAndTheLinks) {
    struct ButtonCase {
        const char* source;
        std::optional<std::string> buy, youtube;
        bool showsBuy, showsYoutube;
    };
    const ButtonCase cases[] = {
        {"em", "http://buy", "http://yt", false, false},  // shipped with the app: neither
        {"mu", "http://buy", std::nullopt, true, false},
        {"mu", std::nullopt, "http://yt", false, true},
        {"mu", "", "", false, false},  // empty links count as none
        {"mu", "http://buy", "http://yt", true, true},
    };
    for (const ButtonCase& c : cases) {
        // A dash stands for no link and nothing for an empty one, which keeps those two cases
        // apart in a failure message.
        SCOPED_TRACE(std::string(c.source) + " " + c.buy.value_or("-") + " " + c.youtube.value_or("-"));
        auto header = songHeader(track(c.source, c.buy, c.youtube));
        EXPECT_EQ(!header->btnBuy->isHidden(), c.showsBuy);
        EXPECT_EQ(!header->youtubeButton->isHidden(), c.showsYoutube);
        // Both YouTube buttons follow the same link, so they show and hide together.
        EXPECT_EQ(!header->youtubeBigButton->isHidden(), c.showsYoutube);
        // One load means the small cover alone; a second would be the large one that catalogue
        // songs get.
        EXPECT_EQ(header->coverLoads(), 1) << "no large cover here";
        EXPECT_EQ(header->btnFollow->titleForState(ControlStates::Normal), "follow");
        header->removeFromSuperview();
    }
    // The music note (when the icon font is installed), two blanks, the title.
    const std::string title = songHeader(track("mu"))->songTitleLabel->attributedText().string();
    // Only the end is compared, because what comes before it depends on the installed fonts.
    EXPECT_TRUE(title.ends_with("  song")) << title;
}

TEST_F(PageHeadersTest, ShootNowHoldsItsTitleClearOfItsRoundEndsAndTheSortSwitchSpeaksEitherLanguage) {
    // The destructor puts the language choice back however the test ends, so the next test does
    // not inherit Chinese.
    struct LanguageReset {
        ~LanguageReset() { ManualSelectLanguage::setLanguage(std::nullopt); }
    } reset;
    for (const char* language : {"en", "zh-Hans"}) {
        SCOPED_TRACE(language);
        ManualSelectLanguage::setLanguage(std::string(language));
        // With both links the row is at its fullest, which is when the buttons are most likely to
        // run into each other.
        auto header = songHeader(track("it", "http://buy", "http://yt"));
        header->layoutIfNeeded();
        const Button& create = *header->btnCreate;
        const std::string title = create.currentTitle().value_or("");
        // The expected texts are looked up in the same bundle, so the test follows a change in the
        // wording and checks only that the right key and language are used.
        EXPECT_EQ(title, Bundle::main().localizedString("shoot now"));
        EXPECT_EQ(header->recentPopuSeg->titleForSegmentAtIndex(0), Bundle::main().localizedString("most popular"));
        EXPECT_EQ(header->recentPopuSeg->titleForSegmentAtIndex(1), Bundle::main().localizedString("most recent"));
        // Measured in the button's own font, since the room the title needs differs between the
        // two languages.
        const double titleWidth = TextMeasurer::shared().widthOfString(title, create.titleLabel()->font());
        // The title's room: the label's frame inside the button, clear of the round ends.
        const Rect room = create.titleLabel()->frame();
        // The tiny allowance absorbs rounding in the sums; a title that is really cut misses by
        // far more.
        EXPECT_GE(room.width() + 1e-6, titleWidth) << "the title is not cut";
        EXPECT_GE(room.x(), discover_look::kPageCreateTitleInset);
        EXPECT_LE(room.maxX(), create.bounds().width() - discover_look::kPageCreateTitleInset);
        EXPECT_GE(create.frame().width(), discover_look::kPageCreateMinWidth);
        // Still at the right edge, follow beside it and clear of the YouTube button.
        EXPECT_EQ(create.frame().maxX(), header->bounds().width() - 15);
        // The buttons are laid out from the right: create ends at 320 - 15 = 305 and follow ends
        // 10 before it. A create button 100 wide would start at 205 and follow would end at 195.
        EXPECT_EQ(header->btnFollow->frame().maxX() + 10, create.frame().x());
        EXPECT_GE(header->btnFollow->frame().x(), header->youtubeButton->frame().maxX());
        header->removeFromSuperview();
    }
}

TEST_F(PageHeadersTest, ACatalogueCoverIsFollowedByItsLargeCoverAndAFailureKeepsTheSmallOne) {
    struct CoverCase {
        const char* small;
        const char* large;
        Color shown;
    };
    const CoverCase cases[] = {
        {"/m/s_100.jpg", "/m/s_500.jpg", Color::rgb255(0, 0, 200)},
        {"/m/c_100.jpg", "/m/c_500.jpg", Color::rgb255(200, 0, 0)},  // the large one is not there
    };
    for (const CoverCase& c : cases) {
        SCOPED_TRACE(c.small);
        auto t = track("it");
        t->setCoverURL(pictures_.url(c.small));
        auto header = songHeader(t);
        // Waits for the request for the large cover first. The failing case expects the small
        // cover's colour, so a check of the colour alone would pass before the large one had even
        // been tried.
        EXPECT_TRUE(waitFor([&] {
            // Each poll moves the driver's clock as well, so timed steps go on while the test
            // waits for the network.
            driver_.advance(0.05);
            return picturesAsked(c.large) == 1;
        }, 60)) << pictures_.requests().size() << " asked";
        EXPECT_TRUE(waitFor([&] {
            driver_.advance(0.05);
            auto image = header->songCoverImageView->image();
            // The width of 4 rules out a placeholder of another size before the pixel is read.
            return image && image->pixelWidth() == 4 && image->bitmap().colorAt(1, 1) == c.shown;
        }, 60));
        // The small cover is not fetched again, not even after the large one has failed.
        EXPECT_EQ(picturesAsked(c.small), 1u);
        header->removeFromSuperview();
    }
    // A service song's cover is asked once.
    auto server = track("mu");
    // The large version of this cover is served too, so the missing request below is the header's
    // choice and not the lack of a picture.
    server->setCoverURL(pictures_.url("/m/t_100.jpg"));
    auto header = songHeader(server);
    EXPECT_TRUE(waitFor([&] {
        driver_.advance(0.05);
        return picturesAsked("/m/t_100.jpg") == 1;
    }, 60));
    // Nothing announces a request that is not made, so a second load gets half a second to appear.
    pump(0.5);
    EXPECT_EQ(header->coverLoads(), 1);
    EXPECT_EQ(picturesAsked("/m/t_500.jpg"), 0u) << "a service song has no large cover";
}

TEST_F(PageHeadersTest, AnOriginalSoundLinksItsArtistsProfile) {
    auto t = track("os");
    t->setArtist(std::string("ann"));
    auto header = songHeader(t);
    // For this source the stored title "song" is not used; the fixed text and the artist's handle
    // take its place.
    EXPECT_EQ(header->songTitleLabel->text(), "this is original sound\nby @ann ");
    const auto links = header->songTitleLabel->links();
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0].url, "reelhop://profile?uniqueHandler=ann");
    settle();
    // The link is found by its visible text with the @, while its URL carries the handle without
    // it.
    ASSERT_TRUE(header->songTitleLabel->tapLinkWithText("@ann"));
    ASSERT_FALSE(links_.empty());
    EXPECT_EQ(links_.back(), "reelhop://profile?uniqueHandler=ann");
    // The sender is the header itself, not the screen that hosts it.
    EXPECT_EQ(linkSenders_.back(), static_cast<RHSchemeTarget*>(header.get()));
}

TEST_F(PageHeadersTest, LoadStatesShowTheSpinnerTheMessageOrClipping) {
    struct StatusCase {
        int status;
        bool clips, message, spinning, switchable;
    };
    auto header = songHeader(track("mu"));
    auto tag = tagHeader();
    // State 1 is loading, 2 shows the message and 3 clips the header. The switch is off in state 1
    // alone.
    for (const StatusCase& c : {StatusCase{1, false, false, true, false}, StatusCase{2, false, true, false, true},
                                StatusCase{3, true, false, false, true}}) {
        SCOPED_TRACE(c.status);
        // Both headers go through their common base, so one table covers the song and the hashtag.
        for (RHPageHeaderBase* h : {static_cast<RHPageHeaderBase*>(header.get()), static_cast<RHPageHeaderBase*>(tag.get())}) {
            h->updateDataLoadStatus(c.status);
            // The states are set one after another on the same headers, so each has to undo what
            // the one before it showed.
            EXPECT_EQ(h->clipsToBounds(), c.clips);
            EXPECT_EQ(!h->noKlippetLabel->isHidden(), c.message);
            EXPECT_EQ(h->klippetLoadIndicator->isAnnimating(), c.spinning);
            EXPECT_EQ(!h->klippetLoadIndicator->isHidden(), c.spinning);
            EXPECT_EQ(h->recentPopuSeg->isUserInteractionEnabled(), c.switchable);
        }
    }
    // Both headers are 320 wide with the switch ending at 294; the song header is 300 high.
    EXPECT_EQ(header->frame().size, (Size{320, 300}));
    header->layoutSubviews();
    tag->layoutSubviews();
    // The switch ends 6 points above the bottom edge of the 300 high header, and the next line
    // expects the same of the hashtag header.
    EXPECT_EQ(header->recentPopuSeg->frame().y() + header->recentPopuSeg->frame().height(), 294);
    EXPECT_EQ(tag->recentPopuSeg->frame().y() + tag->recentPopuSeg->frame().height(), 294);
    tag->removeFromSuperview();
    settle();
    reviewShot("song-header");
    header->removeFromSuperview();
    auto loaded = tagHeader();
    // The second argument is an empty callback, which the header has to accept.
    loaded->tagLoaded(storedTag("d", R"({"fixedTrack":{"title":"x","buyLink":"b","youtubeLink":"y"}})", true, 12), {});
    loaded->updateDataLoadStatus(3);
    settle();
    reviewShot("tag-header");
}

TEST_F(PageHeadersTest, FollowingASongSendsByItsStateAndOnlyAnAnswerChangesIt) {
    // Shared with the endpoints, which the double may still run after this body ends.
    auto fail = std::make_shared<std::atomic<bool>>(false);
    // Following and unfollowing share one path and differ in the method, so the checks read the
    // method of the recorded request.
    for (const char* method : {"PUT", "DELETE"}) {
        double_->endpoint(method, "rest/v2/tracks/42/follow", [fail](const RecordedRequest&) {
            return fail->load() ? ServiceDouble::failure("500", "down") : ServiceDouble::ok(Value());
        });
    }
    auto t = track("mu");
    // The id becomes part of the request path. The tracks further down without a usable id send
    // nothing.
    t->setTrackInternalID(42);
    save();
    auto header = songHeader(t);
    ASSERT_TRUE(driver_.tap(*header->btnFollow).ok());
    // The stored state is the first sign that the answer was handled; the title is read a little
    // later.
    EXPECT_TRUE(waitFor([&] { return t->followedValue(); }, 60));
    pump(0.3);
    EXPECT_EQ(header->btnFollow->titleForState(ControlStates::Normal), "unfollow");
    ASSERT_EQ(double_->service().requestsTo("rest/v2/tracks/42/follow").size(), 1u);
    EXPECT_EQ(double_->service().requestsTo("rest/v2/tracks/42/follow")[0].method, "PUT");
    // Calls the handler directly, which takes the same way as a tap. The song is followed by now,
    // so this one has to send DELETE.
    header->followTapped();
    EXPECT_TRUE(waitFor([&] { return !t->followedValue(); }, 60));
    pump(0.3);
    ASSERT_EQ(double_->service().requestsTo("rest/v2/tracks/42/follow").size(), 2u);
    EXPECT_EQ(double_->service().requestsTo("rest/v2/tracks/42/follow")[1].method, "DELETE");
    EXPECT_EQ(header->btnFollow->titleForState(ControlStates::Normal), "follow");

    // A failure changes nothing.
    fail->store(true);
    header->followTapped();
    EXPECT_TRUE(waitForRequests("rest/v2/tracks/42/follow", 3));
    // The request has arrived but its failure still has to travel back, so the pauses give a wrong
    // change of state time to show.
    pump(0.5);
    drain(0.2);
    EXPECT_FALSE(t->followedValue());
    EXPECT_EQ(header->btnFollow->titleForState(ControlStates::Normal), "follow");

    // Without a service id (none, or 0: a song the service does not know) only the title is set again.
    auto local = songHeader(track("lc"));
    local->followTapped();
    auto unknownTrack = track("mu");
    // Zero counts as no id. Taken literally it would ask for track 0, which is checked below.
    unknownTrack->setTrackInternalID(0);
    auto unknown = songHeader(unknownTrack);
    ASSERT_TRUE(driver_.tap(*unknown->btnFollow).ok());
    pump(0.3);
    drain(0.2);
    // The three are the first PUT, the DELETE and the PUT that failed; neither of these two songs
    // added one.
    EXPECT_EQ(double_->service().requestsTo("rest/v2/tracks/42/follow").size(), 3u);
    EXPECT_TRUE(double_->service().requestsTo("rest/v2/tracks/0/follow").empty());
    EXPECT_FALSE(unknownTrack->followedValue());
    EXPECT_EQ(unknown->btnFollow->titleForState(ControlStates::Normal), "follow");

    // Signed out: the gate's alert, nothing sent.
    ASSERT_TRUE(KeychainStore::appSharedKeychain().removeItemForKey(kSliderShowCookieKey).ok());
    // The stored cookie goes first and the user object is reset after it, so the signed-in state
    // cannot come back from either.
    RHUserBasic::resetForTesting();
    header->followTapped();
    settle();
    EXPECT_FALSE(AlertView::visibleAlerts().empty());
    pump(0.5);
    // Still three, so the alert came instead of the request and not along with it.
    EXPECT_EQ(double_->service().requestsTo("rest/v2/tracks/42/follow").size(), 3u);
}

TEST_F(PageHeadersTest, AHashtagShowsItsStoredRowThenTheAnswerAndNeitherLeavesPostingOff) {
    // Knows a single hashtag and answers 404 for any other name, which gives the unknown case
    // below its failure.
    double_->endpoint("GET", "rest/v2/tags", [](const RecordedRequest& r) {
        if (r.param("tag") != "known") return ServiceDouble::failure("404", "no such tag");
        return ServiceDouble::ok(Value{{"tag", "known"}, {"displayName", "Known"}, {"klippetNum", 1234},
                                       {"desc", "from the service"}});
    });
    // Stored without a count or a display name, so the first showing has to fall back on 0 and on
    // the plain name.
    storedTag("known", "", false, std::nullopt);
    auto header = tagHeader();
    EXPECT_FALSE(header->btnPost->isEnabled());
    int completions = 0;
    // The callback runs once for the stored row, before this call returns, and once more for the
    // answer.
    header->configHeaderView("known", [&] { ++completions; });
    EXPECT_EQ(completions, 1) << "the stored row at once";
    EXPECT_EQ(header->tagStastics->attributedText().string(), "0 klippets") << "no count reads 0";
    EXPECT_EQ(host_->titles.back(), "#known ");
    EXPECT_TRUE(waitFor([&] { return completions == 2; }, 60));
    EXPECT_EQ(host_->loaded.size(), 2u);
    // The answer brings a display name, so the title changes from "#known " to "#Known ".
    EXPECT_EQ(host_->titles.back(), "#Known ");
    EXPECT_EQ(header->tagStastics->attributedText().string(), "1234 klippets");
    // The first run of the text is the number, which has a heavier font than the word after it.
    EXPECT_EQ(header->tagStastics->attributedText().runs()[0].attributes.font, AppFont::appFontDemiBoldWithSize(14));
    // This label shows the description; the display name goes into the page title.
    EXPECT_EQ(header->tagDisplayName->text(), "from the service");
    EXPECT_TRUE(header->btnPost->isEnabled());

    // Neither stored nor answered: the title by name, posting stays off.
    auto unknown = tagHeader();
    // Cleared so that the whole list can be compared: one title, set by name before any answer.
    host_->titles.clear();
    int none = 0;
    unknown->configHeaderView("nobody", [&] { ++none; });
    EXPECT_EQ(host_->titles, (std::vector<std::string>{"#nobody "}));
    EXPECT_TRUE(waitForRequests("tag=nobody", 1));
    pump(0.5);
    drain(0.2);
    // With no stored row and a failed answer there is nothing to report, so the callback does not
    // run at all.
    EXPECT_EQ(none, 0);
    EXPECT_FALSE(unknown->btnPost->isEnabled());

    // The featured list loads nothing.
    auto featured = tagHeader();
    // The host's title is set even though no hashtag is loaded.
    featured->configFeaturedHeaderView();
    EXPECT_TRUE(featured->btnPost->isHidden());
    EXPECT_TRUE(featured->btnFollow->isHidden());
    EXPECT_EQ(host_->titles.back(), "featured");
}

TEST_F(PageHeadersTest, HashtagButtonsFollowDuetsAndTheFixedSong) {
    struct TagCase {
        const char* name;
        const char* ext;
        bool duet;
        const char* post;
        bool follow, buy, youtube;
    };
    // Unlike the song header, an empty buyLink still shows buy (case e), while a missing
    // youtubeLink hides its button. A null fixedTrack and text that is not JSON both count as no
    // fixed song.
    const TagCase cases[] = {
        {"d", R"({"fixedTrack":{"title":"x","buyLink":"b","youtubeLink":"y"}})", true, "start duet", true, false, true},
        {"n", R"({"fixedTrack":{"title":"x","buyLink":"b","youtubeLink":"y"}})", false, "post video", false, true, true},
        {"e", R"({"fixedTrack":{"buyLink":""}})", false, "post video", false, true, false},
        {"z", R"({"fixedTrack":null})", false, "post video", false, false, false},
        {"j", "not json", false, "post video", false, false, false},
    };
    for (const TagCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto header = tagHeader();
        header->tagLoaded(storedTag(c.name, c.ext, c.duet, 5), {});
        EXPECT_EQ(header->btnPost->titleForState(ControlStates::Normal), c.post);
        // In a duet the follow button becomes a second way to post, because the main button now
        // starts the duet. Buy gives way to it even though the song has a link.
        EXPECT_EQ(!header->btnFollow->isHidden(), c.follow);
        if (c.follow) {
            EXPECT_EQ(header->btnFollow->titleForState(ControlStates::Normal), "post video");
        }
        EXPECT_EQ(!header->btnBuy->isHidden(), c.buy);
        EXPECT_EQ(!header->youtubeButton->isHidden(), c.youtube);
        // Read in every case, so the border is there whether or not the button shows.
        EXPECT_EQ(header->btnBuy->layer().borderWidth(), 2);
        header->removeFromSuperview();
    }
    host_->titles.clear();
    tagHeader()->tagLoaded(storedTag("blank", "", false, 1, ""), {});
    // An empty display name counts as none and the title uses the tag name.
    EXPECT_EQ(host_->titles.back(), "#blank ");
}

TEST_F(PageHeadersTest, EachControlSendsThePageActionOfItsNameOnce) {
    using Sent = std::vector<std::pair<std::string, const Control*>>;
    auto page = std::make_shared<RecordingPage>();
    // Taps the segment right of the middle of a header's sort switch.
    auto tapRecent = [&](RHPageHeaderBase& header) {
        // Taken to window coordinates, in which tapAt expects its point.
        const Rect r = header.recentPopuSeg->convertRectToView(header.recentPopuSeg->bounds(), nullptr);
        // Two equal segments share the width, so three quarters of the way along is the middle of
        // the second. A switch 200 wide starting at 60 is tapped at 210.
        return driver_.tapAt({r.x() + r.width() * 0.75, r.y() + r.height() / 2});
    };

    auto song = songHeader(track("mu", "http://buy", "http://yt"));
    song->connectPageActions(page);
    song->connectPageActions(page);  // a second connection replaces the first
    // Leaves the loading state, in which the switch would ignore the tap.
    song->updateDataLoadStatus(3);
    settle();
    struct TapCase {
        std::shared_ptr<Control> control;
        const char* action;
    };
    // The two YouTube buttons send the same action, so the recorded sender is what tells them
    // apart.
    for (const TapCase& c : {TapCase{song->btnBuy, "buyOniTunes:"}, TapCase{song->youtubeButton, "viewOnYoutube:"},
                             TapCase{song->youtubeBigButton, "viewOnYoutube:"},
                             TapCase{song->btnCreate, "createUsingCurrentSong:"}}) {
        SCOPED_TRACE(c.control->accessibilityIdentifier());
        page->actions.clear();
        const Status tapped = driver_.tap(*c.control);
        ASSERT_TRUE(tapped.ok()) << tapped.error().localizedDescription();
        // Comparing the whole list also shows that the action came once, although the page was
        // connected twice.
        EXPECT_EQ(page->actions, (Sent{{c.action, c.control.get()}})) << "the sender tells the two YouTube buttons apart";
    }
    page->actions.clear();
    ASSERT_TRUE(tapRecent(*song).ok());
    EXPECT_EQ(song->recentPopuSeg->selectedSegmentIndex(), 1);
    EXPECT_EQ(page->actions, (Sent{{"recentPopusegmentChanged:", song->recentPopuSeg.get()}}));
    // Follow stays the header's own.
    page->actions.clear();
    // This track has no service id, so the tap is handled in the header without a request.
    ASSERT_TRUE(driver_.tap(*song->btnFollow).ok());
    EXPECT_TRUE(page->actions.empty());
    song->removeFromSuperview();

    // A duet hashtag with a fixed song: post (duet), the second post button, YouTube.
    auto tag = tagHeader();
    tag->connectPageActions(page);
    tag->tagLoaded(storedTag("d", R"({"fixedTrack":{"title":"x","buyLink":"b","youtubeLink":"y"}})", true, 5), {});
    tag->updateDataLoadStatus(3);
    settle();
    // In a duet the button named follow is the second post button, and it sends its own action, so
    // the page can tell it from the main one.
    for (const TapCase& c : {TapCase{tag->btnPost, "createUsingCurrentTag:"}, TapCase{tag->btnFollow, "followThisTag:"},
                             TapCase{tag->youtubeButton, "openYoutube:"}}) {
        SCOPED_TRACE(c.action);
        page->actions.clear();
        const Status tapped = driver_.tap(*c.control);
        ASSERT_TRUE(tapped.ok()) << tapped.error().localizedDescription();
        EXPECT_EQ(page->actions, (Sent{{c.action, c.control.get()}}));
    }
    page->actions.clear();
    ASSERT_TRUE(tapRecent(*tag).ok());
    EXPECT_EQ(page->actions, (Sent{{"recentPopusegmentChanged:", tag->recentPopuSeg.get()}}));
    // Not a duet: buy shows and reaches the page.
    tag->tagLoaded(storedTag("n", R"({"fixedTrack":{"title":"x","buyLink":"b"}})", false, 5), {});
    // The same header now shows another hashtag without being connected again, so the connections
    // have to outlast a reload.
    settle();
    page->actions.clear();
    ASSERT_TRUE(driver_.tap(*tag->btnBuy).ok());
    EXPECT_EQ(page->actions, (Sent{{"buyOniTunes:", tag->btnBuy.get()}}));

    // The page is held weakly: once it has gone a tap reaches nothing.
    std::weak_ptr<RecordingPage> gone = page;
    page.reset();
    // Both headers still exist at this point, so a strong reference in either of them would keep
    // the page alive.
    EXPECT_TRUE(gone.expired());
    // The tap itself still succeeds; a missing page is no error for the control.
    EXPECT_TRUE(driver_.tap(*tag->btnBuy).ok());
}

TEST_F(PageHeadersTest, CellsShowRanksOfficialMarksAndFollowTheCoverSetting) {
    // One byte above the threshold, the least memory with which animated covers may show. The end
    // of the test goes below it.
    Device::setPhysicalMemory(RHFeatures::kMemoryThresholdBytes + 1);
    std::filesystem::create_directories(AppFileManager::privateDataPath());
    // Red is the first frame and blue the animated cover, so one pixel tells which of them a cell
    // shows.
    for (auto [name, colour] : {std::pair{"first.png", Color::rgb255(200, 0, 0)}, std::pair{"cover.png", Color::rgb255(0, 0, 200)}}) {
        auto png = ImageCodec::encodePNG(*Image::filledWithColor(colour, Size{4, 4}));
        ASSERT_TRUE(png.ok());
        // The klippets name these files without a directory, so they have to lie in the private
        // data folder for the cells to find them.
        ASSERT_TRUE(ImageCodec::writeFileAtomically(AppFileManager::privateDataPath() + "/" + name, *png).ok());
    }
    auto klippet = [](bool cover) {
        auto k = *AppContext::remoteContext()->insertNew<Klippet>("Klippet");
        k->setKlippetSource(std::string("RHServer"));
        k->setFirstFrameURL(std::string("first.png"));
        // Without this URL a klippet has just its first frame.
        if (cover) k->setAnimatedCoverURL(std::string("cover.png"));
        return k;
    };
    struct RankCase {
        bool showRank;
        size_t row;
        std::optional<std::string> badge;
    };
    // The first three rows carry a badge with the row plus one: row 0 gives "#1" and row 2 gives
    // "#3". Row 3 has none, and neither has any row when ranks are off.
    for (const RankCase& c : {RankCase{true, 0, "#1"}, RankCase{true, 2, "#3"}, RankCase{true, 3, std::nullopt},
                              RankCase{false, 0, std::nullopt}}) {
        auto cell = std::make_shared<RHSongKlippetCollectionCell>(Rect(0, 0, 106, 150));
        // Set before the cell is configured, because that is when the badge is decided.
        cell->shouldShowRank = c.showRank;
        cell->configureWithIndexPath(IndexPath{0, c.row}, klippet(false));
        EXPECT_EQ(!cell->sequenceMarkLabel->isHidden(), c.badge.has_value()) << c.row;
        if (c.badge) {
            EXPECT_EQ(cell->sequenceMarkLabel->text(), *c.badge);
        }
    }
    auto tagCell = std::make_shared<RHTagKlippetCollectionViewCell>(Rect(0, 0, 106, 150));
    tagCell->offical = true;
    tagCell->configureWithIndexPath(IndexPath{0, 0}, klippet(false));
    EXPECT_FALSE(tagCell->officalLabel->isHidden());
    EXPECT_TRUE(tagCell->sequenceMarkLabel->isHidden());
    tagCell->offical = false;
    // The same cell is configured a second time, so the official mark has to be taken away again
    // and not just left unset.
    tagCell->configureWithIndexPath(IndexPath{0, 1}, klippet(false));
    EXPECT_TRUE(tagCell->officalLabel->isHidden());

    // The cover setting: animated cover while on, first frame after switching off, none once reused.
    auto shown = [](const RHPageKlippetCell& cell) -> std::optional<Color> {
        // An empty or smaller picture gives no colour. That equals neither red nor blue, so the
        // waits below keep going until a real picture is in.
        auto image = cell.thumbnailImageView->image();
        if (!image || image->pixelWidth() < 4) return std::nullopt;
        return image->bitmap().colorAt(1, 1);
    };
    RHConfigurationUtil::sharedInstance().setShouldShowAnimatedCover(Value(true));
    auto cell = std::make_shared<RHSongKlippetCollectionCell>(Rect(0, 0, 106, 150));
    cell->configureWithIndexPath(IndexPath{0, 0}, klippet(true));
    EXPECT_TRUE(waitFor([&] { driver_.advance(0.05); return shown(*cell) == Color::rgb255(0, 0, 200); }, 20));
    // The cell is not configured again here, so it has to notice the change of the setting and
    // load the first frame by itself.
    RHConfigurationUtil::sharedInstance().setShouldShowAnimatedCover(Value(false));
    EXPECT_TRUE(waitFor([&] { driver_.advance(0.05); return shown(*cell) == Color::rgb255(200, 0, 0); }, 20));
    const int loads = cell->pictureLoads();
    // Reuse has to end the cell's watch on the setting, or the next change would load a picture
    // for a klippet it no longer shows.
    cell->prepareForReuse();
    RHConfigurationUtil::sharedInstance().setShouldShowAnimatedCover(Value(true));
    // The count of loads is compared rather than the picture, as it would rise as soon as a load
    // began.
    EXPECT_EQ(cell->pictureLoads(), loads) << "a reused cell no longer follows the old klippet";
    // Little memory: the first frame even with the setting on.
    Device::setPhysicalMemory(545'259'520);
    auto small = std::make_shared<RHSongKlippetCollectionCell>(Rect(0, 0, 106, 150));
    // The setting is still on from above and the klippet has an animated cover, so the memory
    // alone decides for the first frame.
    small->configureWithIndexPath(IndexPath{0, 0}, klippet(true));
    EXPECT_TRUE(waitFor([&] { driver_.advance(0.05); return shown(*small) == Color::rgb255(200, 0, 0); }, 20));
}

}  // namespace
}  // namespace rh::test
