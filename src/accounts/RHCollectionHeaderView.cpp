/*
 * Builds the profile header's views once, fills them from one user row and places them by
 * arithmetic in layoutSubviews. The constructor runs build(), which creates every control, so
 * configHeaderView can fill them without null checks. configHeaderView sets texts, hidden flags
 * and the constants held by the constraint objects, then asks for layout; layoutSubviews and
 * placeButtons read those constants and flags back to compute frames. The row kept in `user` lets
 * updateFollowStatus and updateFeaturedStatus refresh parts of the header later without being
 * given it again.
 */
#include "accounts/RHCollectionHeaderView.h"

#include <algorithm>

#include "accounts/AccountsLook.h"
#include "accounts/AccountsSeams.h"
#include "platform/entity/ActiveRecord.h"
#include "platform/entity/Predicate.h"
#include "platform/foundation/Bundle.h"
#include "store/RHCoreDataManager.h"
#include "store/RHUserBasic.h"
#include "store/User.h"
#include "widgets/AppLook.h"
#include "widgets/ImageLoader.h"
#include "widgets/TextHelpers.h"

namespace rh {

namespace look = accounts_look;

namespace {

std::string headerText(std::string_view key) { return Bundle::main().localizedString(key); }

// The quotation marks are part of the lookup key. The profile editor looks up the same key, and
// saves the localized text as the bio when the field is left blank, so the two spellings have to
// stay equal.
constexpr const char* kBioPlaceholderKey = "\"live with passion, live reelhop\"";

std::shared_ptr<Label> headerLabel(Font font, Color color, TextAlignment alignment = TextAlignment::Center) {
    auto label = std::make_shared<Label>();
    label->setFont(std::move(font));
    label->setTextColor(color);
    label->setTextAlignment(alignment);
    return label;
}

// A count column: the number over its caption, one tap area.
std::shared_ptr<View> countColumn(const std::shared_ptr<Label>& number, const std::shared_ptr<Label>& caption,
                                  const char* id) {
    // The column has a fixed size and its two labels are placed inside it here once. Later layout
    // moves only the column's origin, so these inner frames need no further work.
    auto column = std::make_shared<View>(Rect(0, 0, look::kColumnWidth, look::kCountNumberHeight + look::kCountCaptionHeight));
    column->setAccessibilityIdentifier(id);
    number->setFrame(Rect(0, 0, look::kColumnWidth, look::kCountNumberHeight));
    caption->setFrame(Rect(0, look::kCountNumberHeight, look::kColumnWidth, look::kCountCaptionHeight));
    column->addSubview(number);
    column->addSubview(caption);
    return column;
}

std::string countText(int64_t value) { return fiveCharactersFormat(double(value)); }

}  // namespace

RHCollectionHeaderView::RHCollectionHeaderView(Rect frame) : ReusableView(frame) { build(); }

// Expects the full height of the bio area, as held by bioHeightConstraint after configHeaderView,
// and not the bare height of the bio's text.
double RHCollectionHeaderView::heightForBioHeight(double bioHeight) { return look::kHeaderFixedHeight + bioHeight; }

void RHCollectionHeaderView::build() {
    setBackgroundColor(look::headerBackground());
    setAccessibilityIdentifier("profileHeader");

    // The x values of 0 in this method are provisional: the header's width may still be zero
    // during construction. Widths and heights matter more, because placeButtons and the column
    // placement reuse those given here.
    userAvatarImageView = std::make_shared<RHRoundImageView>(Rect(0, look::kAvatarTop, look::kAvatarSide, look::kAvatarSide));
    userAvatarImageView->setAccessibilityIdentifier("profileAvatar");
    userAvatarImageView->layer().setBorderColor(Color::white());
    userAvatarImageView->layer().setBorderWidth(2);
    addSubview(userAvatarImageView);
    featuredMark = std::make_shared<ImageView>(Rect(0, 0, look::kFeaturedSide, look::kFeaturedSide));
    featuredMark->setImage(appIconWithCode(std::string("check-circle"), look::kFeaturedSide).image(AppColor::appBlueColor()));
    featuredMark->setHidden(true);
    // Added after the avatar so that the badge is drawn on top of it; the two frames overlap at
    // the avatar's lower right corner.
    addSubview(featuredMark);

    uniqueHandlerLabel = headerLabel(AppFont::appFontDemiBoldWithSize(16), Color::white());
    uniqueHandlerLabel->setAccessibilityIdentifier("profileHandle");
    addSubview(uniqueHandlerLabel);

    auto numberFont = AppFont::appFontDemiBoldWithSize(15);
    auto captionFont = AppFont::appFontRegularWithSize(11);
    followNumLabel = headerLabel(numberFont, Color::white());
    fansNumLabel = headerLabel(numberFont, Color::white());
    likesNumLabel = headerLabel(numberFont, Color::white());
    // A long number shrinks to fit the fixed column width, down to 0.6 of the 15 point font, which
    // is 9 points.
    for (auto& number : {followNumLabel, fansNumLabel, likesNumLabel}) {
        number->setAdjustsFontSizeToFitWidth(true);
        number->setMinimumScaleFactor(0.6);
    }
    followCaptionLabel = headerLabel(captionFont, look::captionColor());
    followCaptionLabel->setText(headerText("following"));
    fansCaptionLabel = headerLabel(captionFont, look::captionColor());
    fansCaptionLabel->setText(headerText("fans"));
    likesCaptionLabel = headerLabel(captionFont, look::captionColor());
    likesCaptionLabel->setText(headerText("likes"));
    followColumn = countColumn(followNumLabel, followCaptionLabel, "profileFollowings");
    fansColumn = countColumn(fansNumLabel, fansCaptionLabel, "profileFans");
    likesColumn = countColumn(likesNumLabel, likesCaptionLabel, "profileLikes");
    addSubview(followColumn);
    addSubview(fansColumn);
    addSubview(likesColumn);

    // Same size as a count column, so that layoutSubviews can place it in the same row with the
    // same function.
    instagramButton = std::make_shared<Button>(Rect(0, 0, look::kColumnWidth, look::kCountNumberHeight + look::kCountCaptionHeight));
    instagramButton->setAccessibilityIdentifier("profileInstagram");
    instagramButton->setAttributedTitle(appIconWithCode(std::string("instagram"), 24).attributedString(Color::white()),
                                        ControlStates::Normal);
    addSubview(instagramButton);

    // The columns' constants and the bio area's height: read by layoutSubviews.
    followCenterXAlignment = std::make_shared<LayoutConstraint>();
    fansCenterXAlignment = std::make_shared<LayoutConstraint>();
    likesCenterXAlignment = std::make_shared<LayoutConstraint>();
    instagramCenterXAlignment = std::make_shared<LayoutConstraint>();
    bioHeightConstraint = std::make_shared<LayoutConstraint>();
    followCenterXAlignment->setConstant(look::kFollowColumn);
    fansCenterXAlignment->setConstant(look::kFansColumn);
    likesCenterXAlignment->setConstant(look::kLikesColumn);
    instagramCenterXAlignment->setConstant(look::kInstagramColumn);
    // Gives a layout pass that comes before the first configHeaderView a usable bio height.
    bioHeightConstraint->setConstant(look::kMinBioHeight);

    btnFollow = std::make_shared<RHBorderedButton>(Rect(0, 0, look::kFollowButtonWidth, look::kButtonHeight));
    btnFollow->setAccessibilityIdentifier("profileFollow");
    btnFollow->layer().setCornerRadius(4);
    notifyButton = std::make_shared<RHBorderedButton>(Rect(0, 0, look::kSquareButtonWidth, look::kButtonHeight));
    notifyButton->setAccessibilityIdentifier("profileNotify");
    notifyButton->layer().setCornerRadius(4);
    sendPrivateMessageButton = std::make_shared<RHBorderedButton>(Rect(0, 0, look::kSquareButtonWidth, look::kButtonHeight));
    sendPrivateMessageButton->setAccessibilityIdentifier("profileMessage");
    sendPrivateMessageButton->layer().setCornerRadius(4);
    sendPrivateMessageButton->setAttributedTitle(appIconWithCode(std::string("envelope"), 16).attributedString(Color::white()),
                                                 ControlStates::Normal);
    addSubview(btnFollow);
    addSubview(notifyButton);
    addSubview(sendPrivateMessageButton);

    userDescLabel = headerLabel(AppFont::appFontRegularWithSize(14), Color::white());
    // Zero means no limit on lines. The height measurement in configHeaderView depends on it,
    // since a one-line label would not report the height of wrapped text.
    userDescLabel->setNumberOfLines(0);
    userDescLabel->setLineBreakMode(LineBreakMode::WordWrap);
    userDescLabel->setAccessibilityIdentifier("profileBio");
    addSubview(userDescLabel);

    profileBottomStasticsLabel = headerLabel(AppFont::appFontRegularWithSize(14), look::captionColor());
    profileBottomStasticsLabel->setAccessibilityIdentifier("profileStatistics");
    addSubview(profileBottomStasticsLabel);

    noKlippetLabel = headerLabel(AppFont::appFontRegularWithSize(14), look::captionColor());
    noKlippetLabel->setAccessibilityIdentifier("profileEmptyText");
    noKlippetLabel->setHidden(true);
    addSubview(noKlippetLabel);
    lockIcon = headerLabel(AppFont::appFontRegularWithSize(16), look::captionColor());
    lockIcon->setAccessibilityIdentifier("profileLock");
    lockIcon->setHidden(true);
    addSubview(lockIcon);
    klippetLoadIndicator = std::make_shared<RHActivityIndicator>(Rect(0, 0, 24, 24));
    klippetLoadIndicator->setHidden(true);
    addSubview(klippetLoadIndicator);

    findFriendButton = std::make_shared<RHBorderedButton>(Rect(12, 12, look::kSquareButtonWidth, look::kSquareButtonWidth));
    inboxButton = std::make_shared<RHBorderedButton>(Rect(0, 12, look::kSquareButtonWidth, look::kSquareButtonWidth));
    findFriendButton->setHidden(true);
    inboxButton->setHidden(true);
    addSubview(findFriendButton);
    addSubview(inboxButton);
}

size_t RHCollectionHeaderView::localKlippetCount(int64_t userID) {
    // A row counts when three conditions hold together: its source is nil or something other than
    // "RHServer", its movie URL is set and is not the marker text "have empty movie", and its
    // author has this ID. The nil case has its own branch so that rows without a source are
    // counted as local.
    const Predicate predicate = Predicate::allOf({
        Predicate::anyOf({Predicate::isNil("klippetSource"), Predicate::notEqual("klippetSource", Value("RHServer"))}),
        Predicate::allOf({Predicate::isNotNil("movieURL"), Predicate::notEqual("movieURL", Value("have empty movie"))}),
        Predicate::equal("author.userID", Value(userID)),
    });
    auto count = ActiveRecord::countOfEntitiesWithPredicate("Klippet", predicate, AppContext::localContext());
    // A failed count is treated as no local klippets, so the statistics line then shows just the
    // number held in the user row.
    return count.ok() ? *count : 0;
}

// Fills the header from a row, and may run again for another row or mode, which is why most
// branches set both the shown and the hidden state. A null row changes nothing, and the previous
// user stays displayed.
void RHCollectionHeaderView::configHeaderView(const std::shared_ptr<User>& shown, bool isSelf) {
    if (!shown) return;
    user = shown;
    size_t localCount = 0;
    if (isSelf) {
        // Local klippets are counted for the own profile alone; for another user localCount stays
        // 0 and the total below is the row's number.
        localCount = localKlippetCount(shown->userIDValue());
        loadImageWithImageURLString(*userAvatarImageView, shown->iconSelfURL(), nullptr, {});
        setFollowButtonStyle(RHFollowButtonStyleEditProfile);
        notifyButton->setHidden(true);
        lockIcon->setHidden(true);
        sendPrivateMessageButton->setHidden(true);
    } else {
        sendPrivateMessageButton->setHidden(false);
        // A private account is locked until the signed-in user follows it. The lock replaces the
        // statistics line, and the empty text is prepared with the matching message; whether that
        // text is visible is left to the hosting screen.
        const bool locked = shown->secretValue() && !shown->followedValue();
        if (locked) {
            noKlippetLabel->setText(headerText("this is a private account"));
            lockIcon->setAttributedText(appIconWithCode(std::string("lock"), 16).attributedString());
            lockIcon->setHidden(false);
            profileBottomStasticsLabel->setHidden(true);
        } else {
            noKlippetLabel->setText(headerText("no klippet yet"));
            profileBottomStasticsLabel->setHidden(false);
            lockIcon->setHidden(true);
        }
        notifyButton->setHidden(false);
        loadImageWithImageURLString(*userAvatarImageView, shown->absoluteIconPath(), Placeholder::avatarPlaceholderImage(), {});
        unsigned style = RHFollowButtonStyleFollow;
        // The order of the tests decides the style: the own account comes first, so it can't
        // appear as followed or requested, and an existing follow wins over a pending request. The
        // ID is turned into a string because the session stores its own as one.
        if (std::to_string(shown->userIDValue()) == RHUserBasic::currentUser()->userId()) style = RHFollowButtonStyleSelfAsOther;
        else if (shown->followedValue()) style = RHFollowButtonStyleFollowing;
        else if (shown->followRequestedValue()) style = RHFollowButtonStyleRequested;
        setFollowButtonStyle(style);
    }
    if (auto handle = shown->uniqueHandler()) uniqueHandlerLabel->setText("@" + *handle);

    // The corrected value goes into the row and not into a local copy, because updateFollowStatus
    // later reads its counts from the same row.
    if (shown->followNumValue() < 0) shown->setFollowNumValue(0);
    if (shown->fansNumValue() < 0) shown->setFansNumValue(0);
    if (shown->likesNumValue() < 0) shown->setLikesNumValue(0);
    followNumLabel->setText(countText(shown->followNumValue()));
    fansNumLabel->setText(countText(shown->fansNumValue()));
    likesNumLabel->setText(countText(shown->likesNumValue()));

    const auto bio = shown->userDesc();
    userDescLabel->setText(bio && !bio->empty() ? *bio : headerText(kBioPlaceholderKey));

    // An ID that trimSpace reduces to nothing counts as no ID. With one, the three counts move to
    // the constants that leave room for a fourth column; without one, they return to the
    // three-column positions. The button's own constant needs no reset, since it is hidden in that
    // case.
    if (auto trimmed = trimSpace(shown->instagramID().value_or("")); trimmed && !trimmed->empty()) {
        instagramButton->setHidden(false);
        followCenterXAlignment->setConstant(look::kFollowColumnWithInstagram);
        fansCenterXAlignment->setConstant(look::kFansColumnWithInstagram);
        likesCenterXAlignment->setConstant(look::kLikesColumnWithInstagram);
        instagramCenterXAlignment->setConstant(look::kInstagramColumn);
    } else {
        instagramButton->setHidden(true);
        followCenterXAlignment->setConstant(look::kFollowColumn);
        fansCenterXAlignment->setConstant(look::kFansColumn);
        likesCenterXAlignment->setConstant(look::kLikesColumn);
    }
    updateFeaturedStatus();

    // For the own profile, 12 klippets in the row and 3 local ones give a total of 15. For a total
    // of 0 the line is set to an empty string, which also clears what an earlier row left there.
    const int64_t total = shown->klippetNumValue() + int64_t(localCount);
    if (total == 0) {
        profileBottomStasticsLabel->setAttributedText(AttributedString());
    } else {
        TextAttributes numbers, words;
        numbers.font = AppFont::appFontDemiBoldWithSize(14);
        // The label's own font (setting attributed text makes the first run's font the label's).
        words.font = AppFont::appFontRegularWithSize(14);
        AttributedString line;
        // The line alternates bold numbers and regular words: the total, the word for klippets and
        // a comma, then the liked count and the word for hearts.
        line.append(countText(total), numbers);
        line.append(" " + headerText("klippets") + ", ", words);
        line.append(countText(shown->klippetLikedNumValue()), numbers);
        line.append(" " + headerText("hearts"), words);
        profileBottomStasticsLabel->setAttributedText(std::move(line));
    }

    notifyButton->layer().setBorderWidth(2);
    sendPrivateMessageButton->layer().setBorderWidth(2);
    notifyButton->setAttributedTitle(appIconWithCode(std::string("bell"), 16).attributedString(Color::white()),
                                     ControlStates::Normal);
    // The bell is drawn as on only while the user is also followed; a notify flag left set on a
    // row that is no longer followed shows as off.
    setNofifyButtonStyle(shown->postNotifyValue() && shown->followedValue());
    // Has to come after the branches above, because the branch for other users shows the message
    // button without asking whether messaging has a UI.
    if (!AccountsSeams::messagingShouldShowUI()) sendPrivateMessageButton->setHidden(true);

    // The label is measured at the width layoutSubviews will give it, the header's width less the
    // inset on both sides. The header therefore needs its final width before this method is
    // called, and both places must use the same inset.
    const double bioWidth = bounds().width() - 2 * look::kBioSideInset;
    const Size fits = userDescLabel->sizeThatFits(Size{bioWidth, 1000});
    // Text height plus padding, but not less than the minimum. Were the minimum 40 and the padding
    // 16, a text of 17 points would give 40 and one of 51 points would give 67.
    bioHeightConstraint->setConstant(std::max(look::kMinBioHeight, fits.height + look::kBioExtraHeight));
    // The new constants and hidden flags move nothing by themselves; they take effect when
    // layoutSubviews next runs.
    setNeedsLayout();
}

void RHCollectionHeaderView::setFollowButtonStyle(unsigned style) {
    btnFollow->layer().setBorderWidth(2);
    // Guards the table lookup below, which has one row for each style from 0 to 4. A larger value
    // clears both kinds of title and leaves the colours as they were.
    if (style > RHFollowButtonStyleRequested) {
        btnFollow->setAttributedTitle(std::nullopt, ControlStates::Normal);
        btnFollow->setTitle(std::nullopt, ControlStates::Normal);
        return;
    }
    struct Row {
        const char* glyph;
        const char* key;
        Color background;
        Color border;
    };
    // Indexed by the numeric value of RHFollowButtonStyle, so the rows must keep the enum's order
    // and a new style needs a row at its own position. Filled styles have a clear border and
    // outlined ones a clear background.
    const Row rows[] = {
        {"plus", "follow", Color::clear(), Color::white()},
        {"check", "following", look::followedColor(), Color::clear()},
        {nullptr, "edit profile", Color::clear(), Color::white()},
        {"plus", "follow", Color::clear(), Color::white()},
        {"clock-o", "requested", look::requestedColor(), Color::clear()},
    };
    const Row& row = rows[style];
    TextAttributes words;
    words.font = AppFont::appFontMediumWithSize(16);
    words.color = Color::white();
    AttributedString title;
    // The "edit profile" row has no glyph, so its title is the words alone, without the spacing
    // that separates icon and text elsewhere.
    if (row.glyph) {
        title = appIconWithCode(std::string(row.glyph), 16).attributedString(Color::white());
        title.append(headerText("  "), words);
    }
    title.append(headerText(row.key), words);
    btnFollow->setAttributedTitle(std::move(title), ControlStates::Normal);
    btnFollow->setBackgroundColor(row.background);
    btnFollow->layer().setBorderColor(row.border);
    // Nothing enables it again once the own row was shown as another user's.
    if (style == RHFollowButtonStyleSelfAsOther) btnFollow->setEnabled(false);
}

void RHCollectionHeaderView::setNofifyButtonStyle(bool on) {
    notifyButton->setBackgroundColor(on ? look::followedColor() : Color::clear());
    notifyButton->layer().setBorderColor(on ? Color::clear() : Color::white());
}

// Takes the follow state from the argument and not from the row's followed flag, so the caller
// decides what is drawn. The counts do come from the row, so a changed count must be stored there
// before the call. Following a private account is shown as a request, since its owner has yet to
// accept.
void RHCollectionHeaderView::updateFollowStatus(bool followed) {
    if (!user) return;
    followNumLabel->setText(std::to_string(user->followNumValue()));
    fansNumLabel->setText(std::to_string(user->fansNumValue()));
    likesNumLabel->setText(std::to_string(user->likesNumValue()));
    if (followed) setFollowButtonStyle(user->secretValue() ? RHFollowButtonStyleRequested : RHFollowButtonStyleFollowing);
    else setFollowButtonStyle(RHFollowButtonStyleFollow);
    setNofifyButtonStyle(followed && user->postNotifyValue());
}

void RHCollectionHeaderView::updateFeaturedStatus() {
    // The badge also stays hidden while no row has been set.
    featuredMark->setHidden(!(user && user->featuredValue() != 0));
}

// Centres the visible buttons as one group, so hiding one closes its gap. With a header 320 wide,
// buttons of 100, 40 and 40 and a gap of 10, the group is 200 wide and the buttons start at 60,
// 170 and 220.
void RHCollectionHeaderView::placeButtons() {
    std::vector<View*> shown;
    for (View* v : {static_cast<View*>(btnFollow.get()), static_cast<View*>(notifyButton.get()),
                    static_cast<View*>(sendPrivateMessageButton.get())})
        if (!v->isHidden()) shown.push_back(v);
    double total = 0;
    for (View* v : shown) total += v->bounds().width();
    // There is one gap fewer than there are buttons. The check for an empty list matters because
    // size() is unsigned and subtracting 1 from 0 would wrap to a huge number.
    if (!shown.empty()) total += look::kButtonGap * double(shown.size() - 1);
    double x = bounds().width() / 2 - total / 2;
    for (View* v : shown) {
        v->setFrame(Rect(x, look::kButtonsTop, v->bounds().width(), look::kButtonHeight));
        x += v->bounds().width() + look::kButtonGap;
    }
}

void RHCollectionHeaderView::layoutSubviews() {
    ReusableView::layoutSubviews();
    const double w = bounds().width(), mid = w / 2;
    userAvatarImageView->setFrame(Rect(mid - look::kAvatarSide / 2, look::kAvatarTop, look::kAvatarSide, look::kAvatarSide));
    // Aligns the badge's lower right corner with that of the avatar's frame.
    featuredMark->setFrame(Rect(mid + look::kAvatarSide / 2 - look::kFeaturedSide,
                                look::kAvatarTop + look::kAvatarSide - look::kFeaturedSide, look::kFeaturedSide,
                                look::kFeaturedSide));
    uniqueHandlerLabel->setFrame(Rect(10, look::kHandleTop, w - 20, 22));
    // A positive constant moves a column left of the middle and a negative one moves it right. In
    // a header 320 wide, a constant of 50 puts the centre at 110, so a column 60 wide starts at
    // 80.
    auto place = [&](View& column, const LayoutConstraint& c) {
        const Rect f = column.frame();
        column.setFrame(Rect(mid - c.constant() - f.width() / 2, look::kCountsTop, f.width(), f.height()));
    };
    place(*followColumn, *followCenterXAlignment);
    place(*fansColumn, *fansCenterXAlignment);
    place(*likesColumn, *likesCenterXAlignment);
    place(*instagramButton, *instagramCenterXAlignment);
    placeButtons();
    const double bio = bioHeightConstraint->constant();
    // Takes the padding off again that configHeaderView added to the measured text. The lower
    // bound of 0 prevents a negative height if the constant is smaller than the padding.
    userDescLabel->setFrame(Rect(look::kBioSideInset, look::kBioTop + look::kBioVerticalInset, w - 2 * look::kBioSideInset,
                                 std::max(0.0, bio - look::kBioExtraHeight)));
    // Everything from here down hangs on the bio area's height, so a longer bio pushes the
    // statistics, the empty text, the padlock and the spinner down together.
    const double statsTop = look::kBioTop + bio;
    profileBottomStasticsLabel->setFrame(Rect(10, statsTop, w - 20, look::kStatisticsHeight));
    const double emptyTop = statsTop + look::kStatisticsHeight + 2;
    noKlippetLabel->setFrame(Rect(10, emptyTop, w - 20, look::kEmptyTextHeight));
    // The label spans nearly the full width with centred text, so the text's own width is needed
    // to find where it begins. With 100 points of text in a header 320 wide it begins at 110; the
    // padlock runs from 86 to 106, leaving 4 points between them.
    const double textWidth = noKlippetLabel->intrinsicContentSize().width;
    lockIcon->setFrame(Rect(mid - textWidth / 2 - 24, emptyTop, 20, look::kEmptyTextHeight));
    klippetLoadIndicator->setFrame(Rect(mid - 12, emptyTop + 3, 24, 24));
    // Keeps this button 12 points from the right edge when the width changes. Its counterpart on
    // the left has a fixed position from build() and needs no update.
    inboxButton->setFrame(Rect(w - 12 - look::kSquareButtonWidth, 12, look::kSquareButtonWidth, look::kSquareButtonWidth));
}

}  // namespace rh
