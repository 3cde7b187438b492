/*
 * Draws the rows that list people, in three forms: with a follow button, with a post-notification
 * switch, and with an invite button for a friend on another network. A configure call turns the
 * row's object into a person or a relationship, configureUser writes the person's summary into the
 * views, and contentChanged then settles the frames. The follow row remembers what its views
 * already show and touches only those that differ, so each remembered flag must be changed
 * together with its view. Button presses go to a delegate, to UserActions or to the installed
 * invitations, depending on the row.
 */
#include "accounts/RHUserListCell.h"

#include <charconv>
#include <cstring>
#include <string_view>
#include <typeinfo>

#include "accounts/AccountsSeams.h"
#include "accounts/RHPeopleRowSummaries.h"
#include "api/UserActions.h"
#include "common/RHProfileCardPath.h"
#include "lists/NQObject.h"
#include "platform/base/Log.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/ui/Control.h"
#include "platform/ui/Widgets.h"
#include "services/RHLocalizationHelper.h"
#include "store/MediaPaths.h"
#include "store/RHCoreDataManager.h"
#include "store/RHUserBasic.h"
#include "store/RHUserSocialMedia.h"
#include "store/User.h"
#include "widgets/AppLook.h"
#include "widgets/ImageLoader.h"
#include "widgets/SharedWidgets.h"
#include "widgets/UIHelpers.h"

namespace rh {

namespace user_row {

constexpr double kRowAvatarSide = 50;
constexpr double kRowButtonWidth = 47, kRowButtonHeight = 35;

std::string rowText(std::string_view key) { return Bundle::main().localizedString(key); }

std::shared_ptr<Label> rowLabel(Font font, Color color) {
    auto label = std::make_shared<Label>();
    label->setFont(font);
    label->setTextColor(color);
    return label;
}

// What every row draws alike is made once: the bell, the follow pictures, the hearts format.
const AttributedString& bellText() {
    static const AttributedString bell = appIconWithCode("fa-bell", 14).attributedString(Color::white(0.75));
    return bell;
}

// The follow button's three pictures by name, loaded once.
struct RelationPicture {
    // configureUser compares the address of this name, not its text, to tell which picture a
    // button shows. That works because the table in relationPicture is static: its entries never
    // move and live as long as the program.
    std::string name;
    ImagePtr image;
};
const RelationPicture& relationPicture(bool followed, bool requested) {
    static const RelationPicture pictures[] = {{"followed", imageNamed("followed")},
                                               {"requested", imageNamed("requested")},
                                               {"unfollowed", imageNamed("unfollowed")}};
    // Followed wins over requested when both are set; with neither, index 2 gives the unfollowed
    // picture.
    return pictures[followed ? 0 : requested ? 1 : 2];
}

// "<n> hearts" in the interface language: the format's text around its "%@", split once, written
// into `out` (room for any count beside the format's own text is asked for by kHeartsRoom).
constexpr size_t kHeartsRoom = 128;
// The view returned points into `out`, into `longer` or into the static parts, so the caller must
// keep both buffers alive while it uses the text. With the format "%@ hearts" and 12 hearts,
// before is empty, the digits take 2 bytes and after is " hearts" with 7, which makes the 9 bytes
// "12 hearts".
std::string_view heartsText(int64_t hearts, char (&out)[kHeartsRoom], std::string& longer) {
    struct Parts {
        std::string before, after;
        bool hasArgument = false;
    };
    static const Parts parts = [] {
        const std::string format = rowText("%@ hearts");
        const auto at = format.find("%@");
        // A translation without the placeholder is shown whole, with no count in it.
        if (at == std::string::npos) return Parts{format, {}, false};
        return Parts{format.substr(0, at), format.substr(at + 2), true};
    }();
    if (!parts.hasArgument) return parts.before;
    // The longest 64-bit value, the most negative one, takes 20 characters with its sign, so the
    // conversion cannot run out of room and its error code needs no check.
    char digits[24];
    const auto written = std::to_chars(digits, digits + sizeof digits, hearts);
    const size_t count = size_t(written.ptr - digits);
    const size_t size = parts.before.size() + count + parts.after.size();
    // Written in place on the caller's stack; a translation too long for it takes a string.
    char* at = out;
    // A text of exactly 128 bytes still fits in `out`, because the length travels with the view
    // and no terminator is written.
    if (size > kHeartsRoom) {
        longer.resize(size);
        at = longer.data();
    }
    std::memcpy(at, parts.before.data(), parts.before.size());
    std::memcpy(at + parts.before.size(), digits, count);
    std::memcpy(at + parts.before.size() + count, parts.after.data(), parts.after.size());
    return std::string_view(at, size);
}

// The row's object as a T: an object of exactly that type is known by one look at its type, without
// the cast's walk of the class tree; any other goes through the cast.
template <class T>
std::shared_ptr<T> mappedAs(const MappedObject& mapped) {
    // The null test must come first, since typeid on a dereferenced null pointer throws. The
    // static cast is valid only because the types match exactly; an object of a derived class
    // takes the slower path below.
    if (const ManagedObject* managed = mapped.managed.get(); managed && typeid(*managed) == typeid(T))
        return std::static_pointer_cast<T>(mapped.managed);
    return mapped.as<T>();
}

}  // namespace user_row

using namespace user_row;

// A type without a known name gives an empty string, so callers can join the result to other text
// without a check.
std::string friendsLabelForType(int64_t type) {
    auto name = RHLocalizationHelper::isChineseLanguage() ? RHUserSocialMedia::cnNameOfType(type)
                                                          : RHUserSocialMedia::enNameOfType(type);
    return name.value_or("");
}

// Instagram friends are named by name(), all others by their screen name. The invite row makes the
// same choice for its label, so keep the two alike or the invitation will name the friend
// differently from the row.
Value inviteEntryForFriend(const RHSocialMediaUser& friendUser) {
    const bool instagram = friendUser.social() == "instagram";
    Value entry = Value::dictionary();
    entry.set("userid", friendUser.socialId());
    entry.set("nickname", instagram ? friendUser.name() : friendUser.socialScreenName());
    return entry;
}

// Returns the path only once the card is on disk; a refused id, a failed encoding or a failed
// write each give nullopt, and the caller then sends nothing. The path is worked out first, so an
// unusable id costs no drawing.
std::optional<std::string> writeInviteCardForFriend(const RHSocialMediaUser& friendUser) {
    const auto path = profileCardPathForBid(std::optional<std::string>(friendUser.socialUserId()));
    if (!path) {
        RH_LOG(Error) << "invite: the friend's network id is not a plain file name; nothing written or sent";
        return std::nullopt;
    }
    auto invitations = AccountsSeams::invitations();
    auto session = RHUserBasic::currentUser();
    // Three cases end in the blank card below: no invitations installed, nobody signed in, or a
    // null card from the drawing call. None of them stops the invitation.
    ImagePtr card = invitations && session ? invitations->profileCard(session->userRemoteData()) : nullptr;
    if (!card) card = Image::fromBitmap(Bitmap(600, 600));  // a blank, transparent card
    auto png = ImageCodec::encodePNG(*card);
    if (!png.ok()) {
        RH_LOG(Error) << "invite: cannot encode the profile card: " << png.error().debugDescription();
        return std::nullopt;
    }
    if (auto status = FileManager::writeFileAtomically(*path, *png); !status.ok()) {
        RH_LOG(Error) << "invite: cannot write the profile card: " << status.error().debugDescription();
        return std::nullopt;
    }
    return path;
}

// ---- RHUserListCell ----

RHUserListCell::RHUserListCell(Style style, const std::string& reuseIdentifier) : TableViewCell(style, reuseIdentifier) {
    // These frames match what layoutSubviews works out for a row 74 points high: the avatar's top
    // is (74 - 50) / 2 = 12 and the badge's is 12 + 34 = 46.
    userAvatar = std::make_shared<RHRoundImageView>(Rect(10, 12, kRowAvatarSide, kRowAvatarSide));
    userAvatar->setImage(Placeholder::avatarPlaceholderImage());
    featuredUserImageView = std::make_shared<RHRoundImageView>(Rect(44, 46, 18, 18));
    featuredUserImageView->setImage(imageNamed("user_featured"));
    featuredImageView = std::make_shared<ImageView>(Rect(0, 0, 14, 14));
    featuredImageView->setImage(imageNamed("user_featured"));
    nickname = rowLabel(AppFont::appFontDemiBoldWithSize(15), AppColor::appBlackColor());
    lblRemark = rowLabel(AppFont::appFontRegularWithSize(12), AppColor::appTextGrayColor());
    hearts = rowLabel(AppFont::appFontRegularWithSize(11), AppColor::appTextGrayColor());
    bellIconLabel = std::make_shared<Label>();
    bellIconLabel->setAttributedText(bellText());  // the same bell on every row: shown or hidden
    relationButton = std::make_shared<Button>(Rect(0, 0, kRowButtonWidth, kRowButtonHeight));
    relationButton->setAccessibilityIdentifier("userRowFollow");
    // The action holds the cell by a bare pointer, so the button must not send events after the
    // cell is gone.
    relationButton->addAction(
        "followButtonPressed:", [this](Control&) { followButtonPressed(); }, ControlEvent::TouchUpInside);
    for (const std::shared_ptr<View>& v : std::initializer_list<std::shared_ptr<View>>{
             userAvatar, featuredUserImageView, nickname, featuredImageView, bellIconLabel, lblRemark, hearts,
             relationButton})
        contentView().addSubview(v);
    // configureUser changes these views only when its own flags change, so the hidden state set
    // here has to agree with the values bellShown_ and featuredShown_ start with.
    featuredUserImageView->setHidden(true);
    featuredImageView->setHidden(true);
    bellIconLabel->setHidden(true);
}

void RHUserListCell::setIsAt(bool at) {
    isAt_ = at;
    // The mode moves the text lines and hides the hearts, so a whole layout pass is needed; the
    // name-line shortcut in contentChanged would not be enough.
    setNeedsLayout();
}

void RHUserListCell::layoutSubviews() {
    TableViewCell::layoutSubviews();
    const Rect b = contentView().bounds();
    const double avatarY = (b.size.height - kRowAvatarSide) / 2;
    userAvatar->setFrame(Rect(10, avatarY, kRowAvatarSide, kRowAvatarSide));
    featuredUserImageView->setFrame(Rect(44, avatarY + 34, 18, 18));
    const double textX = 70;
    // In a row 320 points wide this leaves 320 - 70 - 47 - 20 = 183 points, which ends 10 points
    // before the button. layoutNameLine repeats the sum, so change both together.
    const double textW = b.size.width - textX - kRowButtonWidth - 20;
    const double top = nameLineTop(b);
    layoutNameLine(b);
    lblRemark->setFrame(Rect(textX, top + 20, textW, 16));
    hearts->setFrame(Rect(textX, top + 36, textW, 16));
    hearts->setHidden(isAt_);
    relationButton->setFrame(
        Rect(b.size.width - kRowButtonWidth - 10, (b.size.height - kRowButtonHeight) / 2, kRowButtonWidth, kRowButtonHeight));
    // From here on contentChanged may move the name line alone, because every other frame has been
    // set at least once.
    laidOut_ = true;
}

double RHUserListCell::nameLineTop(const Rect& b) const {
    // The offset is half the height of the text block, which centres it. In a 74-point row three
    // lines start at 37 - 26 = 11 and end at 63; the picker's two start at 37 - 18 = 19 and end at
    // 55.
    return isAt_ ? b.size.height / 2 - 18 : b.size.height / 2 - 26;  // three lines, or two in the picker
}

void RHUserListCell::layoutNameLine(const Rect& b) {
    const double textX = 70;
    const double textW = b.size.width - textX - kRowButtonWidth - 20;
    const double top = nameLineTop(b);
    // The name is measured only when a mark follows it; alone, its widest frame draws the same.
    const bool marksFollow = featuredShown_ || bellShown_;
    // The 36 points held back make room for the marks. At 320 points wide the name gets at most
    // 183 - 36 = 147, the star then starts at 221 and the bell runs from 239 to 255, still 8
    // points short of the button at 263.
    const double nameWidth =
        marksFollow ? std::min(textW - 36, nickname->sizeThatFits(Size(textW, 20)).width) : textW - 36;
    // In a very narrow row the width can come out negative; the frame is then given zero.
    nickname->setFrame(Rect(textX, top, std::max(0.0, nameWidth), 20));
    // A hidden mark is left where it stood: it is placed when it shows (configureUser shows it
    // before the name line is set).
    if (featuredShown_) featuredImageView->setFrame(Rect(textX + nameWidth + 4, top + 3, 14, 14));
    // After a star the bell starts at 22: a gap of 4, the star's 14 and another gap of 4. Without
    // one it takes the star's place at 4.
    if (bellShown_) bellIconLabel->setFrame(Rect(textX + nameWidth + (featuredShown_ ? 22 : 4), top, 16, 20));
}

void RHUserListCell::setButtonShown(bool shown) {
    // All changes to the button's visibility should go through here; hiding it directly would
    // leave buttonShown_ stale and make a later call return early.
    if (shown == buttonShown_) return;
    buttonShown_ = shown;
    relationButton->setHidden(!shown);
}

void RHUserListCell::contentChanged() {
    // A row laid out at its size and look, with no pass owed, keeps every frame but the name line's
    // (the name's width and the marks after it): those are set now, and no pass is asked for. Any
    // other row (never laid out, resized, its look changed) is laid out whole.
    if (laidOut_ && !needsLayout()) layoutNameLine(contentView().bounds());
    else setNeedsLayout();
}

// Accepts a person, or a relationship that may lead to one. A relationship without a person is
// drawn from the network account alone, with no button and no touches. An object of neither kind
// leaves the row as it was, apart from the index path.
void RHUserListCell::configureWithIndexPath(IndexPath indexPath, const NQObject& object) {
    indexPath_ = indexPath;
    const MappedObject& mapped = object.mapped();
    // A fling meets each person cold. Its lines are asked for at once, before the type check, the
    // lock and the summary's stamp and fields read them one after another.
    if (const auto* managed = reinterpret_cast<const char*>(mapped.managed.get()))
        for (size_t at = 0; at < sizeof(User); at += 64) __builtin_prefetch(managed + at);
    std::shared_ptr<User> user = mappedAs<User>(mapped);
    if (user) {
        relationship_ = nullptr;
    } else if (auto relation = mapped.as<RHSocialRelationship>()) {
        relationship_ = relation;
        user = relation->userBasic();
        if (!user) {
            userRelation_ = nullptr;
            personRow_ = NQObject();
            auto friendUser = relation->socialMediaUser();
            nickname->setText(friendUser ? friendUser->socialScreenName() : "");
            loadImageWithImageURLString(*userAvatar, friendUser ? std::optional<std::string>(friendUser->icon()) : std::nullopt,
                                        Placeholder::avatarPlaceholderImage(), {});
            // The avatar may now hold the network's picture, so the next person without one must
            // load the placeholder again instead of being skipped by configureUser.
            avatarPlaceholderOnly_ = false;
            setButtonShown(false);
            setUserInteractionEnabled(false);
            setNeedsLayout();
            return;
        }
    }
    if (!user) return;
    userRelation_ = std::move(user);
    personRow_ = NQObject();
    // The summary has to be applied first: contentChanged may measure the name at once, using the
    // new text and the new mark flags.
    configureUser(userRelation_->rowSummary());
    contentChanged();
}

// The quick way to fill a row: the summary comes from the shared table, and the person is kept
// only as personRow_ until userRelation() is asked for it. When the table has no summary for the
// object, the row is filled by configureWithIndexPath instead.
void RHUserListCell::configurePersonRow(IndexPath indexPath, const NQObject& object, RHPeopleRowSummaries& rows) {
    const User::RowSummary* person = rows.summaryAt(indexPath.row, object);
    if (!person) {
        configureWithIndexPath(indexPath, object);
        return;
    }
    indexPath_ = indexPath;
    relationship_ = nullptr;
    personRow_ = object;  // a person: its entry says so
    // userRelation() prefers this field to personRow_, so a person left here from an earlier row
    // would be the one followed or unfollowed by the button.
    userRelation_ = nullptr;
    configureUser(*person);
    contentChanged();
}

// Writes a person's summary into the views but sets no frames; both callers run contentChanged
// afterwards. Everything taken from `person` is used before it returns, and no reference to the
// summary is kept.
void RHUserListCell::configureUser(const User::RowSummary& person) {
    // The marks are the row's own: what they show is kept here, and a view is touched when it changes.
    if (person.postNotify != bellShown_) {
        bellShown_ = person.postNotify;
        bellIconLabel->setHidden(!bellShown_);
    }
    if (person.featured != featuredShown_) {
        featuredShown_ = person.featured;
        featuredUserImageView->setHidden(!featuredShown_);
        featuredImageView->setHidden(!featuredShown_);
    }
    // The texts are written on the stack and compared with what the labels show: a label copies in
    // only a text that differs, and no string is made on the way.
    const std::string& handle = person.uniqueHandler;  // empty where unset
    if (handle.empty()) {
        // A handle of up to 63 bytes fits, since the "@" brings it to 64 and no terminator is
        // needed. Longer ones build a string below.
        lblRemark->assignText({});
    } else if (char remark[64]; handle.size() < sizeof remark) {
        remark[0] = '@';
        std::memcpy(remark + 1, handle.data(), handle.size());
        lblRemark->assignText(std::string_view(remark, handle.size() + 1));
    } else {
        lblRemark->setText("@" + handle);
    }
    char heartsRoom[kHeartsRoom];
    // Declared outside the call because the view from heartsText may point into it until
    // assignText is done.
    std::string longerHearts;
    hearts->assignText(heartsText(person.klippetLikedNum, heartsRoom, longerHearts));
    nickname->assignText(person.hasNickName ? person.nickName : handle);
    // A person without a picture shows the placeholder with no load to track: a row that shows it
    // so already is left alone.
    auto avatarURL = MediaPaths::fullURL(person.hasIcon ? std::optional<std::string>(person.icon) : std::nullopt);
    // A person with a picture is loaded each time. One without is loaded only if the avatar may
    // show something else: the first such row after a pictured one puts the placeholder in and
    // sets the flag, and the next one skips the load.
    if (avatarURL || !avatarPlaceholderOnly_) {
        avatarPlaceholderOnly_ = !avatarURL;
        loadImageWithImageURLString(*userAvatar, avatarURL, Placeholder::avatarPlaceholderImage(), {});
    }
    // The signed-in user's own row offers no follow button and takes no touches. Returning here
    // leaves both the button's image and relationImage_ untouched, so they still agree when the
    // cell is next used for someone else.
    if (person.hasUserID && RHUserBasic::isSignedInUserID(person.userID)) {
        setButtonShown(false);
        setUserInteractionEnabled(false);
        return;
    }
    // The same in the mention picker's look: the mode changes the layout, never what the row offers.
    setButtonShown(true);
    setUserInteractionEnabled(true);
    const RelationPicture& picture = relationPicture(person.followed, person.followRequested);
    if (relationImage_ == &picture.name) return;  // the button shows that picture already
    relationImage_ = &picture.name;
    relationButton->setImage(picture.image, ControlStates::Normal);
}

void RHUserListCell::refresh() {
    if (!indexPath_) return;
    // The relationship is tried first because such a row usually has a person too; starting from
    // the person would clear relationship_. A row filled from the shared table is refreshed from
    // the person's own rowSummary() instead.
    if (relationship_) configureWithIndexPath(*indexPath_, NQObject(relationship_));
    else if (auto person = userRelation()) configureWithIndexPath(*indexPath_, NQObject(std::move(person)));
}

std::shared_ptr<User> RHUserListCell::userRelation() const {
    if (userRelation_) return userRelation_;
    // The cast is unchecked: it relies on configurePersonRow storing an object here only when the
    // table returned a person's summary for it.
    if (personRow_) return std::static_pointer_cast<User>(personRow_.mapped().managed);
    return nullptr;
}

// The row changes no follow state itself; it hands the person and itself to the delegate. A
// pending request counts as following here, so pressing the button then calls unFollowUser and not
// a second followUser.
void RHUserListCell::followButtonPressed() {
    auto delegate = delegate_.lock();
    auto person = userRelation();
    if (!delegate || !person) return;
    if (person->followedValue() || person->followRequestedValue()) delegate->unFollowUser(person, *this);
    else delegate->followUser(person, *this);
}

// ---- RHUserPostNotificationCell ----

RHUserPostNotificationCell::RHUserPostNotificationCell(Style style, const std::string& reuseIdentifier)
    : RHUserListCell(style, reuseIdentifier) {
    postNotifSwitch = std::make_shared<Switch>();
    postNotifSwitch->setAccessibilityIdentifier("postNotifySwitch");
    postNotifSwitch->onTintColor = AppColor::appTintColor();
    postNotifSwitch->addAction(
        "switchValueChanged:", [this](Control&) { switchValueChanged(); }, ControlEvent::ValueChanged);
    contentView().addSubview(postNotifSwitch);
}

void RHUserPostNotificationCell::layoutSubviews() {
    RHUserListCell::layoutSubviews();
    // The switch stands where the follow button would, so the button has to stay hidden.
    // configureUser shows it again for anyone but the signed-in user, which is why both configure
    // methods below also hide it after the base call.
    setButtonShown(false);
    const Rect b = contentView().bounds();
    // The 61 is the switch's width of 51 plus a right margin of 10.
    postNotifSwitch->setFrame(Rect(b.size.width - 61, (b.size.height - 31) / 2, 51, 31));
}

void RHUserPostNotificationCell::configureWithIndexPath(IndexPath indexPath, const NQObject& object) {
    RHUserListCell::configureWithIndexPath(indexPath, object);
    setButtonShown(false);
    // The switch follows the person's stored value, read from the object itself and not from the
    // row's summary.
    if (auto user = object.mapped().as<User>()) postNotifSwitch->setOn(user->postNotifyValue());
}

void RHUserPostNotificationCell::configurePersonRow(IndexPath indexPath, const NQObject& object,
                                                    RHPeopleRowSummaries& rows) {
    RHUserListCell::configurePersonRow(indexPath, object, rows);
    setButtonShown(false);
    if (auto user = object.mapped().as<User>()) postNotifSwitch->setOn(user->postNotifyValue());
}

// The switch has already moved when this runs, so isOn() is the state the user wants. It stays
// disabled until the service answers, which keeps a second request from starting while the first
// is open.
void RHUserPostNotificationCell::switchValueChanged() {
    auto user = userRelation();
    if (!user) return;
    postNotifSwitch->setEnabled(false);
    const bool on = postNotifSwitch->isOn();
    std::weak_ptr<RHUserPostNotificationCell> weak =
        std::dynamic_pointer_cast<RHUserPostNotificationCell>(shared_from_this());
    // The callback owns the person but not the cell, so the answer is stored on the person even
    // when the row has gone. Turning on ends as (true, true) on success and (false, false) on
    // failure; turning off is the reverse, so a failed request puts the switch back.
    auto answer = [weak, user](bool stored, bool switchOn) {
        user->setPostNotify(stored);
        auto self = weak.lock();
        if (!self) return;
        self->postNotifSwitch->setEnabled(true);
        self->postNotifSwitch->setOn(switchOn);
    };
    if (on) {
        UserActions::followPostOfUser(
            user->bid(), [answer](const MappingResult&) { answer(true, true); },
            [answer](const Error&) { answer(false, false); });
    } else {
        UserActions::unfollowPostOfUser(
            user->bid(), [answer](const MappingResult&) { answer(false, false); },
            [answer](const Error&) { answer(true, true); });
    }
}

// ---- RHInviteFriendsTableViewCell ----

RHInviteFriendsTableViewCell::RHInviteFriendsTableViewCell(Style style, const std::string& reuseIdentifier)
    : TableViewCell(style, reuseIdentifier) {
    // The badge view is created and added but starts hidden, and neither the layout nor the
    // configure method here touches it again.
    userAvatar = std::make_shared<RHRoundImageView>(Rect(10, 12, kRowAvatarSide, kRowAvatarSide));
    userAvatar->setImage(Placeholder::avatarPlaceholderImage());
    featuredUserImageView = std::make_shared<RHRoundImageView>(Rect(44, 46, 18, 18));
    featuredUserImageView->setHidden(true);
    nickname = rowLabel(AppFont::appFontDemiBoldWithSize(15), AppColor::appBlackColor());
    lblRemark = rowLabel(AppFont::appFontRegularWithSize(12), AppColor::appTextGrayColor());
    relationButton = std::make_shared<Button>(Rect(0, 0, 64, 28));
    relationButton->setAccessibilityIdentifier("inviteFriend");
    relationButton->setTitle(rowText("invite"), ControlStates::Normal);
    relationButton->setTitleColor(Color::white(), ControlStates::Normal);
    relationButton->setBackgroundColor(AppColor::appTintColor());
    relationButton->titleLabel()->setFont(AppFont::appFontDemiBoldWithSize(13));
    relationButton->layer().setCornerRadius(4);
    relationButton->addAction(
        "followButtonPressed:", [this](Control&) { followButtonPressed(); }, ControlEvent::TouchUpInside);
    for (const std::shared_ptr<View>& v :
         std::initializer_list<std::shared_ptr<View>>{userAvatar, featuredUserImageView, nickname, lblRemark, relationButton})
        contentView().addSubview(v);
}

void RHInviteFriendsTableViewCell::layoutSubviews() {
    TableViewCell::layoutSubviews();
    const Rect b = contentView().bounds();
    const double avatarY = (b.size.height - kRowAvatarSide) / 2;
    userAvatar->setFrame(Rect(10, avatarY, kRowAvatarSide, kRowAvatarSide));
    // The text starts at 70 and the button is 64 wide with a margin of 10. In a row 320 points
    // wide the text gets 166 points and ends at 236, and the button starts at 246.
    const double textW = b.size.width - 70 - 64 - 20;
    nickname->setFrame(Rect(70, b.size.height / 2 - 19, textW, 20));
    lblRemark->setFrame(Rect(70, b.size.height / 2 + 1, textW, 16));
    relationButton->setFrame(Rect(b.size.width - 74, (b.size.height - 28) / 2, 64, 28));
}

void RHInviteFriendsTableViewCell::configureWithIndexPath(IndexPath indexPath, const NQObject& object) {
    indexPath_ = indexPath;
    auto relation = object.mapped().as<RHSocialRelationship>();
    if (!relation) return;
    relationShip_ = relation;
    socialUser_ = relation->socialMediaUser();
    // With no network account the labels keep their earlier text, but socialUser_ is already null,
    // so a press on the button does nothing.
    if (!socialUser_) return;
    const int64_t from = socialUser_->from();
    const bool instagram = from == int64_t(RHSocialMediaType::Instagram);
    nickname->setText(instagram ? socialUser_->name() : socialUser_->socialScreenName());
    loadImageWithImageURLString(*userAvatar, socialUser_->icon(), Placeholder::avatarPlaceholderImage(), {});
    // The second line joins the network's name and the translated word for friend; a network
    // without a name leaves just a space before that word.
    lblRemark->setText(friendsLabelForType(from) + " " + rowText("friend"));
    setNeedsLayout();
}

void RHInviteFriendsTableViewCell::refresh() {
    if (indexPath_ && relationShip_) configureWithIndexPath(*indexPath_, NQObject(relationShip_));
}

// Sends one invitation for the row's friend. The card must be on disk before inviteSocialType gets
// its path, so a card that could not be written ends the press without an invitation.
void RHInviteFriendsTableViewCell::followButtonPressed() {
    if (!socialUser_) return;
    Value uids = Value::array();
    // The invitations take a list, so the single friend is wrapped in an array of one entry.
    uids.push_back(inviteEntryForFriend(*socialUser_));
    const auto path = writeInviteCardForFriend(*socialUser_);
    if (!path) return;
    auto invitations = AccountsSeams::invitations();
    ViewController* top = RHUIUtils::topMostController();
    // The topmost screen is looked up at press time, because the cell keeps no link to the screen
    // that shows it.
    if (!invitations || !top) {
        RH_LOG(Warning) << "invite: no invitations installed or no screen to invite from";
        return;
    }
    invitations->inviteSocialType(socialUser_->from(), *top, *path, uids);
}

}  // namespace rh
