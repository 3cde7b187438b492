// The profile header filled from a user row in both modes: texts, styles, counts, the statistics
// line, the Instagram columns, the bio height, the message button's switch, and a drawn header.
#include "accounts/RHCollectionHeaderView.h"

#include "AccountsTestSupport.h"
#include "platform/foundation/Bundle.h"
#include "support/ScreenSnapshot.h"
#include "widgets/AppLook.h"

namespace rh::test {
namespace {

std::string glyph(const char* name) { return fontAwesomeCharacter(name); }

// One header is kept for a whole test. Tests that loop over unrelated cases put a new one in its
// place so that no state carries over, while the others configure the same header again on
// purpose, to check that a later call replaces what an earlier one set.
class HeaderTest : public AccountsViewTest {
protected:
    // The 320 point width fixes the column positions checked below, with the centre at 160. The
    // height of 335 is 69 plus 266, the same 266 that heightForBioHeight adds to a bio area of 100
    // to give 366.
    std::shared_ptr<RHCollectionHeaderView> header_ = std::make_shared<RHCollectionHeaderView>(Rect(0, 0, 320, 335));

    std::string followTitle() const {
        auto title = header_->btnFollow->attributedTitleForState(ControlStates::Normal);
        return title ? title->string() : std::string("<none>");
    }
    static bool hidden(const std::shared_ptr<View>& view) { return view->isHidden(); }
};

// Each row is pushed through configHeaderView on a new header, and the visible parts are compared
// with the row. The two arguments act separately: the user row gives the relation, and isSelf
// chooses between the own profile and someone else's.
TEST_F(HeaderTest, ModesAndRelationsDecideTheButtonsTheLockAndTheEmptyText) {
    struct Case {
        const char* name;
        int64_t userID;
        bool secret, followed, requested, isSelf;
        const char* title;
        // followEnabled is about taking taps and not about visibility, since the follow button has
        // a title in each case. locked covers the lock icon and, for others' profiles, the empty
        // text and the hidden statistics line.
        bool followEnabled, locked, bellShown;
    };
    // The last two rows use the same user id and flags and differ only in isSelf. With false the
    // header offers "follow" but disables the button, so nobody can follow themselves; with true
    // it becomes an enabled "edit profile" and the bell goes away.
    const Case cases[] = {
        {"another's private account, not followed", 7, true, false, false, false, "follow", true, true, true},
        {"another's private account, request pending", 7, true, false, true, false, "requested", true, true, true},
        {"another's public account, followed", 7, false, true, false, false, "following", true, false, true},
        {"the own row shown as another's", 900, false, false, false, false, "follow", false, false, true},
        {"the own profile", 900, false, false, false, true, "edit profile", true, false, false},
    };
    // Messaging must be on before any header is configured, or the message button would stay
    // hidden for everyone and the check on isSelf would say nothing.
    AccountsSeams::setMessaging(std::make_shared<SwitchMessaging>(true));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        header_ = std::make_shared<RHCollectionHeaderView>(Rect(0, 0, 320, 335));
        auto user = newUser(c.userID);
        user->setSecretValue(c.secret);
        user->setFollowedValue(c.followed);
        user->setFollowRequestedValue(c.requested);
        // Post notifications are on in each case, so the bell's colour below depends on the
        // followed flag alone.
        user->setPostNotifyValue(true);
        header_->configHeaderView(user, c.isSelf);
        EXPECT_EQ(header_->user, user);
        // A substring is enough here, because the title can start with a glyph and two spaces.
        // FollowButtonStyles compares the whole string.
        EXPECT_NE(followTitle().find(c.title), std::string::npos) << followTitle();
        EXPECT_EQ(header_->btnFollow->isEnabled(), c.followEnabled);
        EXPECT_EQ(header_->btnFollow->layer().borderWidth(), 2);
        EXPECT_EQ(!hidden(header_->lockIcon), c.locked);
        EXPECT_EQ(!hidden(header_->notifyButton), c.bellShown);
        // The message button shows for others only, while messaging shows its interface.
        EXPECT_EQ(!hidden(header_->sendPrivateMessageButton), !c.isSelf);
        EXPECT_TRUE(hidden(header_->findFriendButton));
        EXPECT_TRUE(hidden(header_->inboxButton));
        // The own profile is left out of this block: its bell is hidden, and its empty text and
        // statistics follow other rules, covered by the statistics test.
        if (!c.isSelf) {
            EXPECT_EQ(header_->noKlippetLabel->text(), c.locked ? "this is a private account" : "no klippet yet");
            EXPECT_EQ(hidden(header_->profileBottomStasticsLabel), c.locked);
            if (c.locked) { EXPECT_EQ(header_->lockIcon->attributedText().string(), glyph("lock")); }
            // The bell is on only for a followed user with post notifications.
            EXPECT_EQ(header_->notifyButton->backgroundColor(),
                      c.followed ? std::optional<Color>(AppColor::appBlueColor()) : std::optional<Color>(Color::clear()));
            EXPECT_EQ(header_->notifyButton->attributedTitleForState(ControlStates::Normal)->string(), glyph("bell"));
        }
    }
}

// The same header goes through three states: no messaging object, one that is switched off, and
// one that is switched on. Each change shows only after another configHeaderView, so the decision
// is made at that call.
TEST_F(HeaderTest, TheMessageButtonNeedsTheMessagingInterface) {
    auto user = newUser(7);
    header_->configHeaderView(user, false);
    EXPECT_TRUE(header_->sendPrivateMessageButton->isHidden()) << "no engine installed";
    AccountsSeams::setMessaging(std::make_shared<SwitchMessaging>(false));
    header_->configHeaderView(user, false);
    EXPECT_TRUE(header_->sendPrivateMessageButton->isHidden()) << "the interface is off";
    AccountsSeams::setMessaging(std::make_shared<SwitchMessaging>(true));
    header_->configHeaderView(user, false);
    EXPECT_FALSE(header_->sendPrivateMessageButton->isHidden());
    EXPECT_EQ(header_->sendPrivateMessageButton->layer().borderWidth(), 2);
}

// Configuring writes the clamped count back into the row object in memory, but must not save it.
// The test therefore reads the value twice, before and after reloading the row from the store.
TEST_F(HeaderTest, CountsAreClampedInMemoryAndShownInFiveCharacters) {
    // Up to 99999 the digits stand as they are. Above that the number is scaled and rounded:
    // 123456 is 123.456 thousand and reads "123.5K", 1234567 keeps two decimals as "1.23M", and
    // 12345678 keeps one as "12.3M".
    const std::pair<int64_t, const char*> cases[] = {
        {-5, "0"}, {99999, "99999"}, {100000, "100K"}, {123456, "123.5K"}, {1234567, "1.23M"}, {12345678, "12.3M"},
    };
    for (const auto& [count, shown] : cases) {
        SCOPED_TRACE(count);
        auto user = newUser(7);
        user->setFollowNumValue(count);
        user->setFansNumValue(count);
        user->setLikesNumValue(count);
        // The raw count has to be in the store before the header sees the row. Otherwise the
        // refresh further down would have no unclamped value to bring back.
        save();
        header_->configHeaderView(user, false);
        EXPECT_EQ(header_->followNumLabel->text(), shown);
        EXPECT_EQ(header_->fansNumLabel->text(), shown);
        EXPECT_EQ(header_->likesNumLabel->text(), shown);
        // For -5 the row object now holds 0; the other counts pass through unchanged.
        EXPECT_EQ(user->followNumValue(), std::max<int64_t>(count, 0));
        // Nothing was saved: the stored row still has the count.
        local()->refreshObject(user, false);
        // After the refresh the first case is -5 again. Had configHeaderView saved its clamped
        // value, this would read 0.
        EXPECT_EQ(user->followNumValue(), count);
        EXPECT_EQ(user->likesNumValue(), count);
    }
}

// The own profile adds klippets found in the local store to the service's number. Six rows each
// change one condition (source, movie or author), so a filter that is too wide or too narrow
// changes the total of 2.
TEST_F(HeaderTest, TheStatisticsLineAddsTheOwnLocalKlippets) {
    auto me = newUser(900);
    auto other = newUser(7);
    save();
    header_->configHeaderView(me, true);
    // With no klippets and no hearts the line is empty and does not read "0 klippets, 0 hearts".
    EXPECT_TRUE(header_->profileBottomStasticsLabel->attributedText().string().empty()) << "nothing anywhere";

    // A null source or movie leaves that attribute unset on the klippet, which is a different case
    // from a set but unusable value such as "have empty movie".
    struct Row {
        const char* source;
        const char* movie;
        std::shared_ptr<User> author;
    };
    const Row rows[] = {
        {"RHLocal", "a.mp4", me},                // counted
        {nullptr, "b.mp4", me},                  // counted
        {"RHLocal", "have empty movie", me},     // no movie
        {"RHLocal", nullptr, me},                // no movie
        {"RHServer", "c.mp4", me},               // from the service
        {"RHLocal", "d.mp4", other},             // another author's
    };
    for (const Row& r : rows) {
        auto k = newKlippet();
        if (r.source) k->setKlippetSource(std::string(r.source));
        if (r.movie) k->setMovieURL(std::string(r.movie));
        k->setAuthor(r.author);
    }
    save();
    EXPECT_EQ(RHCollectionHeaderView::localKlippetCount(900), 2u);
    header_->configHeaderView(me, true);
    const AttributedString& line = header_->profileBottomStasticsLabel->attributedText();
    // Hearts alone may be zero: the line appears as soon as one of the two numbers is not.
    EXPECT_EQ(line.string(), "2 klippets, 0 hearts");
    // The numbers are demi bold and the words regular. In "2 klippets, 0 hearts" offset 0 is the
    // "2", offset 2 the "k", and offset 12 the "0" after the comma and space.
    EXPECT_EQ(line.attributesAt(0).font, AppFont::appFontDemiBoldWithSize(14));
    EXPECT_EQ(line.attributesAt(12).font, AppFont::appFontDemiBoldWithSize(14));  // the "0"
    EXPECT_EQ(line.attributesAt(2).font, AppFont::appFontRegularWithSize(14)) << "the words in the label's font";

    // Another user's profile counts only the service's number.
    other->setKlippetNumValue(123456);
    other->setKlippetLikedNumValue(7);
    header_->configHeaderView(other, false);
    EXPECT_EQ(header_->profileBottomStasticsLabel->attributedText().string(), "123.5K klippets, 7 hearts");
}

// The constants count leftwards from the centre, so a column's middle is 160 minus its constant:
// 96 puts following at 64, and -96 puts Instagram at 256. Three columns stand 80 points apart, a
// quarter of the width, and four stand 64 apart, a fifth of it.
TEST_F(HeaderTest, InstagramChoosesThreeOrFourColumns) {
    auto user = newUser(7);
    // An id made only of spaces counts as no Instagram account.
    user->setInstagramID(std::string("  "));
    header_->configHeaderView(user, false);
    // Layout is run by hand after each configuration, because the frames read below are only valid
    // once the new constants have been applied.
    header_->layoutSubviews();
    EXPECT_TRUE(header_->instagramButton->isHidden());
    EXPECT_EQ(header_->followCenterXAlignment->constant(), 80);
    EXPECT_EQ(header_->fansCenterXAlignment->constant(), 0);
    EXPECT_EQ(header_->likesCenterXAlignment->constant(), -80);
    EXPECT_EQ(header_->fansColumn->frame().midX(), 160);

    user->setInstagramID(std::string("kim"));
    header_->configHeaderView(user, false);
    header_->layoutSubviews();
    EXPECT_FALSE(header_->instagramButton->isHidden());
    EXPECT_EQ(header_->followCenterXAlignment->constant(), 96);
    EXPECT_EQ(header_->fansCenterXAlignment->constant(), 32);
    EXPECT_EQ(header_->likesCenterXAlignment->constant(), -32);
    EXPECT_EQ(header_->instagramCenterXAlignment->constant(), -96);
    // Four columns 64 points apart, following on the left.
    EXPECT_EQ(header_->followColumn->frame().midX(), 64);
    EXPECT_EQ(header_->fansColumn->frame().midX(), 128);
    EXPECT_EQ(header_->likesColumn->frame().midX(), 192);
    EXPECT_EQ(header_->instagramButton->frame().midX(), 256);
}

// The bio area has a floor of 69 points, which both the placeholder and a single short line get.
// Longer text grows it to the text's fitting height plus 25.
TEST_F(HeaderTest, TheBioShowsThePlaceholderAndSizesItsArea) {
    auto user = newUser(7);
    header_->configHeaderView(user, false);
    EXPECT_EQ(header_->userDescLabel->text(), Bundle::main().localizedString("\"live with passion, live reelhop\""));
    EXPECT_EQ(header_->bioHeightConstraint->constant(), 69);

    user->setUserDesc(std::string("one short line"));
    header_->configHeaderView(user, false);
    EXPECT_EQ(header_->userDescLabel->text(), "one short line");
    EXPECT_EQ(header_->bioHeightConstraint->constant(), 69);

    user->setUserDesc(std::string("one\ntwo\nthree\nfour\nfive"));
    header_->configHeaderView(user, false);
    // Five lines: the label's fitting height (the bio's width, 280 points) plus 25.
    Label probe;
    probe.setFont(header_->userDescLabel->font());
    // Zero lifts the line limit, as in UIKit, so the probe measures the full text.
    probe.setNumberOfLines(0);
    probe.setText("one");
    const double oneLine = probe.sizeThatFits(Size{280, 1000}).height;
    probe.setText("one\ntwo\nthree\nfour\nfive");
    const double fiveLines = probe.sizeThatFits(Size{280, 1000}).height;
    // This guards the probe itself: if it had cut the text short, the expected height below would
    // be wrong without anyone noticing.
    ASSERT_GT(fiveLines, 4 * oneLine);
    EXPECT_DOUBLE_EQ(header_->bioHeightConstraint->constant(), fiveLines + 25);
    EXPECT_DOUBLE_EQ(RHCollectionHeaderView::heightForBioHeight(100), 366);
}

// Each style sets the title, colours, border and enabled state together. Styles 0 and 3 look the
// same, and only the enabled state tells them apart.
TEST_F(HeaderTest, FollowButtonStyles) {
    struct Case {
        unsigned style;
        const char* glyphName;  // nullptr: no glyph
        const char* text;
        Color background;
        Color border;
    };
    const Case cases[] = {
        {0, "plus", "follow", Color::clear(), Color::white()},
        {1, "check", "following", Color::rgb255(25, 185, 154), Color::clear()},
        {2, nullptr, "edit profile", Color::clear(), Color::white()},
        {3, "plus", "follow", Color::clear(), Color::white()},
        {4, "clock-o", "requested", Color::black(0.1), Color::clear()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.style);
        // A new header for each style keeps the disabled state of style 3 from reaching style 4.
        header_ = std::make_shared<RHCollectionHeaderView>(Rect(0, 0, 320, 335));
        header_->setFollowButtonStyle(c.style);
        const std::string expected = c.glyphName ? glyph(c.glyphName) + "  " + c.text : std::string(c.text);
        EXPECT_EQ(followTitle(), expected);
        auto title = *header_->btnFollow->attributedTitleForState(ControlStates::Normal);
        // The offset is taken from the end, so it does not matter how much room the glyph and its
        // two spaces take. For "edit profile", which has no glyph, it comes to 0.
        const size_t textAt = title.length() - std::string(c.text).size();
        EXPECT_EQ(title.attributesAt(textAt).font, (Font{"AvenirNext-Medium", 16}));
        EXPECT_EQ(title.attributesAt(textAt).color, Color::white());
        if (c.glyphName) { EXPECT_EQ(title.attributesAt(0).color, Color::white()); }
        EXPECT_EQ(header_->btnFollow->backgroundColor(), std::optional<Color>(c.background));
        EXPECT_EQ(header_->btnFollow->layer().borderColor(), c.border);
        EXPECT_EQ(header_->btnFollow->layer().borderWidth(), 2);
        EXPECT_EQ(header_->btnFollow->isEnabled(), c.style != 3);
    }
    // Style 1 goes first to leave a recognisable green background. The unknown style 5 then
    // removes the title but leaves that colour in place.
    header_->setFollowButtonStyle(1);
    header_->setFollowButtonStyle(5);
    EXPECT_FALSE(header_->btnFollow->attributedTitleForState(ControlStates::Normal));
    EXPECT_EQ(header_->btnFollow->backgroundColor(), std::optional<Color>(Color::rgb255(25, 185, 154))) << "unchanged";
}

// updateFollowStatus works on the row given to the last configHeaderView and needs no second
// configuration. The same argument, true, gives "requested" for a private user and "following" for
// a public one.
TEST_F(HeaderTest, UpdateFollowStatusShowsPlainCountsAndTheNewState) {
    auto user = newUser(7);
    user->setSecretValue(true);
    user->setFansNumValue(123456);
    header_->configHeaderView(user, false);
    EXPECT_EQ(header_->fansNumLabel->text(), "123.5K");
    header_->updateFollowStatus(true);
    EXPECT_NE(followTitle().find("requested"), std::string::npos);
    // The number itself has not moved. This path writes it without the shortening that
    // configHeaderView applied.
    EXPECT_EQ(header_->fansNumLabel->text(), "123456") << "plain decimal";
    header_->updateFollowStatus(false);
    EXPECT_NE(followTitle().find("follow"), std::string::npos);
    // "following" contains "follow", so the check above would also pass on the wrong title; this
    // one rules that out.
    EXPECT_EQ(followTitle().find("following"), std::string::npos);
    EXPECT_EQ(header_->notifyButton->backgroundColor(), std::optional<Color>(Color::clear()));

    user->setSecretValue(false);
    user->setPostNotifyValue(true);
    header_->updateFollowStatus(true);
    EXPECT_NE(followTitle().find("following"), std::string::npos);
    EXPECT_EQ(header_->notifyButton->backgroundColor(), std::optional<Color>(Color::rgb255(25, 185, 154)));
    EXPECT_EQ(header_->notifyButton->layer().borderColor(), Color::clear());
}

// The header keeps the row and reads it again when asked, so a changed flag shows after
// updateFeaturedStatus without a full configuration.
TEST_F(HeaderTest, FeaturedBadgeFollowsTheRow) {
    auto user = newUser(7);
    header_->configHeaderView(user, false);
    EXPECT_TRUE(header_->featuredMark->isHidden());
    user->setFeaturedValue(1);
    header_->updateFeaturedStatus();
    EXPECT_FALSE(header_->featuredMark->isHidden());
}

// The header drawn: another user's public profile with Instagram, counts and a two-line bio.
TEST_F(HeaderTest, DrawnHeader) {
    // Clears the fixed text advance used for testing, so that this drawing is not laid out with
    // it.
    TextMeasurer::shared().setFixedAdvanceForTesting(std::nullopt);
    AccountsSeams::setMessaging(std::make_shared<SwitchMessaging>(true));
    auto host = ViewController::make();
    show(host);
    auto user = newUser(7);
    user->setUniqueHandler(std::string("kim.lee"));
    user->setInstagramID(std::string("kim"));
    user->setFollowNumValue(321);
    user->setFansNumValue(123456);
    user->setLikesNumValue(1234567);
    user->setKlippetNumValue(12);
    user->setKlippetLikedNumValue(480);
    user->setFollowedValue(true);
    user->setUserDesc(std::string("Drummer, dancer and daydreamer. New klippets every Friday, come say hi!"));
    header_->configHeaderView(user, false);
    // The bio constraint gets its value in configHeaderView, so the height can be computed only
    // after that call.
    const double height = RHCollectionHeaderView::heightForBioHeight(header_->bioHeightConstraint->constant());
    header_->setFrame(Rect(0, 20, host->view()->bounds().width(), height));
    // Shown by hand so that the empty text is part of the picture.
    header_->noKlippetLabel->setHidden(false);
    host->view()->addSubview(header_);
    RunLoop::main().runUntilIdle();
    expectScreenSnapshot("tests/accounts/snapshots/profile_header.png");
}

}  // namespace
}  // namespace rh::test
