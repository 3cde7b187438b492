/*
 * Keeps the signed-in user's session: a shared record of profile fields and social slots, its
 * token, its archive on disk and the user's own rows in two stores. Whether someone is signed in
 * is worked out on demand from a token (memory, keychain, user defaults, then cookies) and a
 * readable archive, and remembered until the status is cleared. An answered or archived user comes
 * in through copyFromOverrideList(), which clears status and token, overwrites the fields, writes
 * the archive and later refreshes the rows on the main queue. Sign-in and sign-out are ordered
 * sequences around these steps. Status, cached token and the process's session slot are guarded by
 * one recursive mutex.
 */
#include "store/RHUserBasic.h"

#include <algorithm>
#include <charconv>
#include <string_view>

#include "common/AppFileManager.h"
#include "common/CommonSeams.h"
#include "common/NotificationCenterAddition.h"
#include "platform/base/Log.h"
#include "platform/base/Url.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/Keychain.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/kits/CrashReporter.h"
#include "platform/mapping/MappingResult.h"
#include "platform/net/CookieStorage.h"
#include "store/Klippet.h"
#include "store/MediaPaths.h"
#include "store/RHCoreDataManager.h"
#include "store/RHOKVStoreManager.h"
#include "store/RHOUser.h"
#include "store/RHUserSocialMedia.h"
#include "store/StoreSeams.h"
#include "store/User.h"
#include "platform/base/TestingResets.h"

namespace rh {

// Recursive because locked methods call each other: isLogin() holds it through loadFromDisk(),
// copyFromOverrideList() and clearLoginStatusAndToken(), and each of them locks again. With a
// plain mutex that chain would deadlock. The function-local static makes it usable from the first
// call on, whatever the order of static initialisation.
std::recursive_mutex& sessionMutex() {
    static std::recursive_mutex mu;
    return mu;
}

// Registers a value with the log as a secret when its key is exactly one of the listed names.
// Values that are not text, and empty text, are passed over.
void redactSessionSecret(std::string_view key, const Value& value) {
    static constexpr std::string_view kSecretFields[] = {"password", "oldPassword", "replacePassword", "socialToken"};
    const std::string* text = value.ifString();
    if (!text || text->empty()) return;
    for (std::string_view field : kSecretFields) {
        if (key == field) {
            Log::addSecret(*text);
            return;
        }
    }
}

namespace user_basic_detail {

constexpr const char* kArchiveClassName = "RHUserBasic";
constexpr const char* kSocialMediaArchiveClassName = "RHUserSocialMedia";
// The slot's index is its type, so init() makes eleven entries and socialMedia(10) is the last one
// that exists.
constexpr int kSlotCount = 11;  // types 0-10; slot 0 is never used

// Hands out a reference to the one slot of the process, so callers hold sessionMutex() for as long
// as they read or change it.
std::shared_ptr<RHUserBasic>& sessionSlot() {
    static std::shared_ptr<RHUserBasic> session;
    return session;
}

// The archive objects: the registry decodes through them, and the archiver encodes them.
class SessionArchiveObject final : public Archivable {
public:
    // Shares the user instead of copying it: what gets archived is the state at the moment
    // encode() runs, which is why saveToDisk() holds the session lock around the archiver.
    explicit SessionArchiveObject(std::shared_ptr<const RHUserBasic> user) : user(std::move(user)) {}
    std::string className() const override { return kArchiveClassName; }
    void encode(KeyedArchiver& archiver) const override { user->encodeWithCoder(archiver); }
    std::shared_ptr<const RHUserBasic> user;
};

class SocialMediaArchiveObject final : public Archivable {
public:
    explicit SocialMediaArchiveObject(std::shared_ptr<const RHUserSocialMedia> media) : media(std::move(media)) {}
    std::string className() const override { return kSocialMediaArchiveClassName; }
    void encode(KeyedArchiver& archiver) const override { media->encodeWithCoder(archiver); }
    std::shared_ptr<const RHUserSocialMedia> media;
};

// A counter "as an unsigned integer": absent or negative counts read 0.
int64_t counterValue(const Value& v) { return std::max<int64_t>(0, v.int64Value()); }

// Turns empty text into "no value", so a row's attribute is unset rather than set to an empty
// string.
std::optional<std::string> optionalString(const std::string& s) {
    return s.empty() ? std::nullopt : std::optional<std::string>(s);
}

// The fields a copy takes from its source: every one as it is (null unsets), except the three
// counters, which become unsigned numbers.
constexpr const char* kCopiedFields[] = {"userId",      "bid",          "nickName",     "instagramID", "email",
                                         "realName",    "icon",         "phone",        "userDesc",    "verified",
                                         "featured",    "handle",       "reviewer",     "admin",       "handleModified",
                                         "secret",      "countryCode",  "languageCode", "timeZone",    "duet",
                                         "privateChat", "hideLocation", "policyVersion"};
// Kept apart because they go through counterValue(): a source count of -3 is stored as 0, and
// without a source they become 0 while the other fields are unset.
constexpr const char* kCounterFields[] = {"followNum", "fansNum", "likesNum"};
// None of the three lists names a password field, so copying a user never carries a password into
// the session. The social media slots are not listed either, as they are merged one by one.
constexpr const char* kLateCopiedFields[] = {"gender", "feedbackCode", "remember_me"};

// What the own rows take from the session, read once under the session lock.
struct OwnRowFields {
    // Plain values with no "missing" state: empty text stands for a missing string and 0 or false
    // for a missing number or flag. Only handleModified can tell the difference.
    std::string userId, icon, nickName, instagramID, gender, bid, userDesc, handle, countryCode, languageCode,
        timeZone;
    int64_t followNum = 0, fansNum = 0, likesNum = 0, policyVersion = 0;
    int32_t featured = 0;
    std::optional<Date> handleModified;
    bool secret = false, duet = false, privateChat = false, hideLocation = false;
};

// Writes every field except the user id, which identifies the row; ownRow() sets it itself on a
// new row. Existing values are overwritten, also with "no value" when the text is empty.
void fillOwnRow(User& row, const OwnRowFields& f) {
    row.setIcon(optionalString(f.icon));
    row.setNickName(optionalString(f.nickName));
    row.setInstagramID(optionalString(f.instagramID));
    row.setGender(optionalString(f.gender));
    row.setBid(optionalString(f.bid));
    row.setUserDesc(optionalString(f.userDesc));
    row.setFollowNum(f.followNum);
    row.setFansNum(f.fansNum);
    row.setLikesNum(f.likesNum);
    row.setFeatured(f.featured);
    row.setUniqueHandler(optionalString(f.handle));
    row.setHandleModified(f.handleModified);
    row.setSecret(f.secret);
    row.setCountryCode(optionalString(f.countryCode));
    row.setLanguageCode(optionalString(f.languageCode));
    row.setTimeZone(optionalString(f.timeZone));
    row.setDuet(f.duet);
    row.setPrivateChat(f.privateChat);
    row.setHideLocation(f.hideLocation);
    row.setPolicyVersion(int32_t(f.policyVersion));
}

// The session keeps the id as text while the rows are keyed by a number, so "42" becomes 42 before
// a lookup.
int64_t userIdNumber(const std::string& userId) { return Value(userId).int64Value(); }

// Takes all values under one lock, so that the rows never get a mix of two states of the session.
// The caller then works on the copy and need not hold the lock during store work.
OwnRowFields ownRowFieldsOf(const RHUserBasic& s) {
    std::lock_guard lock(sessionMutex());
    OwnRowFields f;
    f.userId = s.userId();
    f.icon = s.icon();
    f.nickName = s.nickName();
    f.instagramID = s.instagramID();
    f.gender = s.gender();
    // bid() falls back to the user id, so a session with user id "42" and no bid gives its row the
    // bid "42".
    f.bid = s.bid();
    f.userDesc = s.userDesc();
    f.handle = s.handle();
    f.countryCode = s.countryCode();
    f.languageCode = s.languageCode();
    f.timeZone = s.timeZone();
    f.followNum = std::max<int64_t>(0, s.followNum());
    f.fansNum = std::max<int64_t>(0, s.fansNum());
    f.likesNum = std::max<int64_t>(0, s.likesNum());
    f.policyVersion = s.policyVersion();
    f.featured = s.featured();
    f.handleModified = s.handleModified();
    f.secret = s.secret();
    f.duet = s.duet();
    f.privateChat = s.privateChat();
    f.hideLocation = s.hideLocation();
    return f;
}

// The reverse direction, from a row to plain values: missing text becomes empty, missing numbers 0
// and missing flags false. Negative counters are raised to 0 here too.
OwnRowFields ownRowFieldsOfRow(const User& row) {
    OwnRowFields f;
    f.userId = std::to_string(row.userID().value_or(0));
    f.icon = row.icon().value_or("");
    f.nickName = row.nickName().value_or("");
    f.instagramID = row.instagramID().value_or("");
    f.gender = row.gender().value_or("");
    // The qualified name calls the accessor of _User directly, whatever User itself declares under
    // the same name.
    f.bid = row._User::bid().value_or("");
    f.userDesc = row.userDesc().value_or("");
    f.handle = row.uniqueHandler().value_or("");
    f.countryCode = row.countryCode().value_or("");
    f.languageCode = row.languageCode().value_or("");
    f.timeZone = row.timeZone().value_or("");
    f.followNum = std::max<int64_t>(0, row.followNum().value_or(0));
    f.fansNum = std::max<int64_t>(0, row.fansNum().value_or(0));
    f.likesNum = std::max<int64_t>(0, row.likesNum().value_or(0));
    f.policyVersion = row.policyVersion().value_or(0);
    // A missing value and a stored 0 look alike from here on, so a caller that must tell them
    // apart asks the row itself, as userLocalDataRefresh() does.
    f.featured = row.featured().value_or(0);
    f.handleModified = row.handleModified();
    f.secret = row.secret().value_or(false);
    f.duet = row.duet().value_or(false);
    f.privateChat = row.privateChat().value_or(false);
    f.hideLocation = row.hideLocation().value_or(false);
    return f;
}

// Answers null both when no row has this id and when the lookup fails; only the log tells the two
// apart.
std::shared_ptr<User> findOwnRow(ManagedObjectContext& context, int64_t userId) {
    auto found = context.fetchFirst(FetchRequest(User::kEntityName, Predicate::equal("userID", Value(userId))));
    if (!found.ok()) {
        RH_LOG(Warning) << "session: cannot look up the own row: " << found.error().debugDescription();
        return nullptr;
    }
    return std::dynamic_pointer_cast<User>(found.value());
}

// A failed save is only logged, and the caller carries on with the changed objects in the context.
// The text names what was being saved in that log line.
void saveStore(ManagedObjectContext& context, std::string_view what) {
    if (auto s = context.saveToPersistentStoreAndWait(); !s.ok())
        RH_LOG(Warning) << "session: cannot save " << what << ": " << s.error().debugDescription();
}

// The own row in a context, created and filled when missing.
std::shared_ptr<User> ownRow(const std::shared_ptr<ManagedObjectContext>& context, const OwnRowFields& fields) {
    if (!context) return nullptr;
    int64_t id = userIdNumber(fields.userId);
    // A row that exists is returned as it is, without taking the fields; bringing it up to date is
    // the work of the task that copyFromOverrideList() posts.
    if (auto row = findOwnRow(*context, id)) return row;
    auto made = User::insertInManagedObjectContext(*context);
    if (!made.ok()) {
        RH_LOG(Warning) << "session: cannot create the own row: " << made.error().debugDescription();
        return nullptr;
    }
    // fillOwnRow() leaves the id out, and without it the next findOwnRow() would miss this row and
    // a second one would be inserted.
    made.value()->setUserID(id);
    fillOwnRow(*made.value(), fields);
    saveStore(*context, "the own row");
    return made.value();
}

// Empty when the server URL cannot be parsed. Both users of the host treat that as "no cookies to
// read or delete".
std::string apiHost() {
    auto url = Url::parse(CommonSeams::serverURL());
    return url.ok() ? url.value().hostName() : std::string();
}

KeychainStore& appKeychain() { return KeychainStore::appSharedKeychain(); }

// Clears both places on disk that getSliderShowCookie() reads before it turns to the cookies.
// Clearing only the keychain would let a token left in the defaults be found and moved back. The
// token cached in memory and the cookies are left to the caller.
void forgetStoredToken() {
    if (auto s = appKeychain().removeItemForKey(kSliderShowCookieKey); !s.ok())
        RH_LOG(Warning) << "session: cannot remove the stored token: " << s.error().debugDescription();
    auto& defaults = UserDefaults::standard();
    if (!defaults.objectForKey(kSliderShowCookieKey).isNull()) defaults.removeObjectForKey(kSliderShowCookieKey);
}

// Called by both saving and loading before they touch the archive, since the registry needs the
// decoders before it can rebuild either class. call_once makes concurrent first calls register
// them a single time.
void registerArchiveClassesOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        ArchiveRegistry::registerClass(kArchiveClassName, [](KeyedUnarchiver& u) -> std::shared_ptr<Archivable> {
            auto user = RHUserBasic::decodeWithCoder(u);
            return user ? std::make_shared<SessionArchiveObject>(user) : nullptr;
        });
        ArchiveRegistry::registerClass(kSocialMediaArchiveClassName,
                                       [](KeyedUnarchiver& u) -> std::shared_ptr<Archivable> {
                                           auto media = RHUserSocialMedia::decodeWithCoder(u);
                                           return media ? std::make_shared<SocialMediaArchiveObject>(media) : nullptr;
                                       });
    });
}

}  // namespace user_basic_detail

// ---- creation and the process's session

std::shared_ptr<RHUserBasic> RHUserBasic::init() {
    // A new session starts with a full set of empty slots, pushed in the order of their type
    // because socialMedia() uses the type as an index. decodeWithCoder() skips this and takes only
    // the slots the archive holds.
    auto user = std::make_shared<RHUserBasic>();
    std::vector<std::shared_ptr<RHUserSocialMedia>> slots;
    for (int type = 0; type < user_basic_detail::kSlotCount; ++type) slots.push_back(RHUserSocialMedia::initWithType(type));
    user->setSocialMediaList(slots);
    return user;
}

// Creates the record on first use and again after logout() has emptied the slot. A pointer kept
// from before a sign-out therefore refers to the old session, not to the current one.
std::shared_ptr<RHUserBasic> RHUserBasic::currentUser() {
    std::lock_guard lock(sessionMutex());
    auto& slot = user_basic_detail::sessionSlot();
    if (!slot) slot = init();
    return slot;
}

// Compares the id with the session's stored text without creating a session or building a string.
// It looks only at the id, not at the login status: 42 matches a stored "42" but not "042".
bool RHUserBasic::isSignedInUserID(int64_t userID) {
    static const size_t kUserIdAt = *description().propertyIndex("userId");
    // The longest int64_t, -9223372036854775808, takes 20 characters, so the conversion always
    // fits.
    char digits[24];
    const auto written = std::to_chars(digits, digits + sizeof digits, userID);
    const std::string_view number(digits, size_t(written.ptr - digits));
    std::lock_guard lock(sessionMutex());
    const auto& slot = user_basic_detail::sessionSlot();
    if (!slot) return false;
    const std::string* stored = slot->attributeAt(kUserIdAt).ifString();
    return stored && *stored == number;
}

void RHUserBasic::resetForTesting() {
    std::lock_guard lock(sessionMutex());
    user_basic_detail::sessionSlot().reset();
}
RH_TESTING_RESET(CurrentUser, [] { RHUserBasic::resetForTesting(); });

// Needs an object that a shared_ptr already owns; shared_from_this() throws on any other.
std::shared_ptr<RHUserBasic> RHUserBasic::self() {
    return std::static_pointer_cast<RHUserBasic>(shared_from_this());
}

// ---- fields

std::string RHUserBasic::bid() const {
    // Holds the lock over the check and the read, so the field cannot change between the two.
    std::lock_guard lock(sessionMutex());
    return hasValueForKey("bid") ? stringFor("bid") : stringFor("userId");
}

void RHUserBasic::setBid(std::string value) {
    std::lock_guard lock(sessionMutex());
    put("bid", Value(std::move(value)));
}

std::string RHUserBasic::password() const {
    std::lock_guard lock(sessionMutex());
    return stringFor("password");
}

void RHUserBasic::setPassword(std::string value) {
    // Must come before the move below, which leaves the text unspecified, and so that the log
    // knows the secret before the record holds it.
    Log::addSecret(value);
    std::lock_guard lock(sessionMutex());
    // An empty password unsets the field, whereas the setters for the old and the replacement
    // password store empty text as it is.
    put("password", value.empty() ? Value() : Value(std::move(value)));
}

std::string RHUserBasic::oldPassword() const {
    std::lock_guard lock(sessionMutex());
    return stringFor("oldPassword");
}

void RHUserBasic::setOldPassword(std::string value) {
    Log::addSecret(value);
    std::lock_guard lock(sessionMutex());
    put("oldPassword", Value(std::move(value)));
}

std::string RHUserBasic::replacePassword() const {
    std::lock_guard lock(sessionMutex());
    return stringFor("replacePassword");
}

void RHUserBasic::setReplacePassword(std::string value) {
    Log::addSecret(value);
    std::lock_guard lock(sessionMutex());
    put("replacePassword", Value(std::move(value)));
}

// Tells a missing scope from a stored 0, which the number alone cannot do.
bool RHUserBasic::hasFeatured() const {
    std::lock_guard lock(sessionMutex());
    return hasValueForKey("featured");
}

// Builds a new vector over the same slot objects: adding or removing entries changes nothing in
// the session, but changing a slot does, and logout() relies on that to clear them.
std::vector<std::shared_ptr<RHUserSocialMedia>> RHUserBasic::socialMediaList() const {
    std::lock_guard lock(sessionMutex());
    std::vector<std::shared_ptr<RHUserSocialMedia>> out;
    for (auto& o : objectsForKey("socialMediaList")) out.push_back(o.as<RHUserSocialMedia>());
    return out;
}

void RHUserBasic::setSocialMediaList(const std::vector<std::shared_ptr<RHUserSocialMedia>>& list) {
    std::vector<MappedObject> objects(list.begin(), list.end());
    (void)setObjectsForKey("socialMediaList", std::move(objects));
}

// Null for a type outside the list, for instance 11 when there are the usual eleven slots. A
// decoded user may hold fewer slots, so the check uses the real size.
std::shared_ptr<RHUserSocialMedia> RHUserBasic::socialMedia(int64_t type) const {
    auto list = socialMediaList();
    if (type < 0 || size_t(type) >= list.size()) return nullptr;
    return list[size_t(type)];
}

// ---- status and token

RHLoginStatus RHUserBasic::loginStatus() const {
    std::lock_guard lock(sessionMutex());
    return loginStatus_;
}

// Settles an unknown status once and remembers the answer. Both a token and a readable archive are
// needed; a token alone ends as signed out, with the fields cleared by loadFromDisk().
bool RHUserBasic::isLogin() {
    std::lock_guard lock(sessionMutex());
    if (loginStatus_ != RHLoginStatus::Unknown) return loginStatus_ == RHLoginStatus::SignedIn;
    // The token is asked for first, so the archive is not read at all when there is none.
    bool signedIn = getSliderShowCookie().has_value() && loadFromDisk();
    // Has to follow the load, because loadFromDisk() resets the status to unknown on success as
    // well as on failure. The load also drops the cached token, so the next getSliderShowCookie()
    // looks it up again.
    loginStatus_ = signedIn ? RHLoginStatus::SignedIn : RHLoginStatus::SignedOut;
    return signedIn;
}

// Looks in order in memory, the keychain, the user defaults and the cookies, and caches the first
// token found. A token from one of the last two is also written to the keychain, so later launches
// find it there.
std::optional<std::string> RHUserBasic::getSliderShowCookie() {
    std::lock_guard lock(sessionMutex());
    if (cachedToken_) return cachedToken_;

    auto& keychain = user_basic_detail::appKeychain();
    // An empty stored string counts as no token, and the search goes on.
    if (auto stored = keychain.stringForKey(kSliderShowCookieKey); stored && !stored->empty()) {
        Log::addSecret(*stored);
        cachedToken_ = *stored;
        return cachedToken_;
    }
    auto& defaults = UserDefaults::standard();
    if (std::string legacy = defaults.stringForKey(kSliderShowCookieKey); !legacy.empty()) {
        Log::addSecret(legacy);
        if (auto s = keychain.setString(legacy, kSliderShowCookieKey); !s.ok()) {
            // Keep the default until the keychain holds the token, or it would be lost.
            RH_LOG(Warning) << "session: cannot move the stored token to the keychain: " << s.error().debugDescription();
        } else {
            // Reached only after the keychain has accepted the token, so at every moment at least
            // one of the two places holds it.
            defaults.removeObjectForKey(kSliderShowCookieKey);
        }
        // The token is used even if the move failed; with the default still in place, the move is
        // tried again the next time the cache is empty.
        cachedToken_ = legacy;
        return cachedToken_;
    }

    std::string host = user_basic_detail::apiHost();
    if (host.empty()) return std::nullopt;
    // Read once, so the storage's own filter and the expiry check below judge the cookies by the
    // same instant.
    Date now = Date::now();
    for (auto& cookie : CookieStorage::shared()->cookiesForHost(host, now)) {
        if (cookie.name != kSessionTokenCookieName) continue;
        // A cookie without an expiry date does not count.
        if (!cookie.expiresDate || !(cookie.expiresDate->secondsSince1970() > now.secondsSince1970())) continue;
        Log::addSecret(cookie.value);
        cachedToken_ = cookie.value;
        if (auto s = keychain.setString(cookie.value, kSliderShowCookieKey); !s.ok())
            RH_LOG(Warning) << "session: cannot store the token in the keychain: " << s.error().debugDescription();
        return cachedToken_;
    }
    // Not finding a token is not remembered: every further call searches again, and so notices a
    // cookie that has arrived since.
    return std::nullopt;
}

// Forgets only what is in memory. The stored token and the archive stay, so the next isLogin()
// works the status out afresh from them.
void RHUserBasic::clearLoginStatusAndToken() {
    std::lock_guard lock(sessionMutex());
    cachedToken_.reset();
    loginStatus_ = RHLoginStatus::Unknown;
}

// ---- copy, archive

void RHUserBasic::copyFromOverrideList(const std::shared_ptr<RHUserBasic>& source, bool overrideList) {
    {
        std::lock_guard lock(sessionMutex());
        // The status and token belonged to the previous contents, so they must not outlive them.
        // Clearing and overwriting happen under one lock, so another thread cannot settle the
        // status in between.
        clearLoginStatusAndToken();
        for (const char* key : user_basic_detail::kCopiedFields)
            put(key, source ? source->valueForKey(key) : Value());
        for (const char* key : user_basic_detail::kCounterFields)
            put(key, Value(source ? user_basic_detail::counterValue(source->valueForKey(key)) : int64_t(0)));
        // Slots are replaced by position for as long as both lists last: with eleven of its own
        // and four from the source, slots 0-3 are taken over and 4-10 stay. The slot objects are
        // then shared with the source, not copied.
        if (overrideList && source) {
            auto mine = socialMediaList();
            auto theirs = source->socialMediaList();
            for (size_t i = 0; i < mine.size() && i < theirs.size(); ++i) mine[i] = theirs[i];
            setSocialMediaList(mine);
        }
        for (const char* key : user_basic_detail::kLateCopiedFields)
            put(key, source ? source->valueForKey(key) : Value());
    }
    // Needed for more than the next launch: the status is now unknown, so the next isLogin() loads
    // the archive again and would bring the old fields back if this one were not written.
    saveToDisk();

    // The own rows follow on the main queue, with the session's values of that moment.
    std::weak_ptr<RHUserBasic> weak = self();
    // Holds the session weakly, so a queued refresh does not keep a signed-out session alive and
    // does nothing once it is gone.
    RunLoop::main().post([weak] {
        auto session = weak.lock();
        if (!session) return;
        auto fields = user_basic_detail::ownRowFieldsOf(*session);
        int64_t id = user_basic_detail::userIdNumber(fields.userId);
        for (auto context : {AppContext::localContext(), AppContext::remoteContext()}) {
            if (!context) continue;
            auto row = user_basic_detail::findOwnRow(*context, id);
            // Only rows that already exist are refreshed here; creating them is left to
            // userLocalData() and userRemoteData().
            if (!row) continue;
            user_basic_detail::fillOwnRow(*row, fields);
            user_basic_detail::saveStore(*context, "the own row");
        }
    });
}

// Filters the mapped "result": an answer without a user, or with a user that has no id, gives
// null, so callers need a single check.
std::shared_ptr<RHUserBasic> RHUserBasic::answeredUser(const MappingResult& answer) {
    auto user = answer.objectForKeyPath("result").as<RHUserBasic>();
    if (!user || user->userId().empty()) return nullptr;
    return user;
}

bool RHUserBasic::copyFromAnsweredUser(const std::shared_ptr<RHUserBasic>& user) {
    // Without this guard a null user would wipe the session, since copyFromOverrideList() unsets
    // every listed field when it has no source.
    if (!user || user->userId().empty()) {
        RH_LOG(Warning) << "session: an answer without a user is not copied";
        return false;
    }
    // The false keeps the session's own social media slots and takes over the profile fields only.
    copyFromOverrideList(user, false);
    return true;
}

bool RHUserBasic::saveToDisk() {
    user_basic_detail::registerArchiveClassesOnce();
    Status written;
    {
        // Held until the file is written, so the archive shows one consistent state and two saves
        // of the session cannot overlap. encodeWithCoder() takes the same lock again.
        std::lock_guard lock(sessionMutex());
        user_basic_detail::SessionArchiveObject root(std::static_pointer_cast<const RHUserBasic>(shared_from_this()));
        written = KeyedArchiver::archiveRootObject(root, AppFileManager::userdataFilePath());
    }
    if (!written.ok()) {
        RH_LOG(Error) << "archive currentUser fail: " << written.error().debugDescription();
        return false;
    }
    return true;
}

// Decodes into a separate object and copies that into this one, so pointers to the session stay
// valid and see the loaded values. A missing file is treated like an unreadable one, only without
// the extra warning.
bool RHUserBasic::loadFromDisk() {
    user_basic_detail::registerArchiveClassesOnce();
    std::shared_ptr<RHUserBasic> decoded;
    std::string path = AppFileManager::userdataFilePath();
    if (FileManager::fileExists(path)) {
        auto read = KeyedUnarchiver::unarchiveObjectOfClassWithFile<user_basic_detail::SessionArchiveObject>(path);
        // The wrapper holds a pointer to const, but the object itself was made non-const in
        // decodeWithCoder(), so casting the const away is allowed.
        if (read.ok() && read.value())
            decoded = std::const_pointer_cast<RHUserBasic>(read.value()->user);
        else if (!read.ok())
            RH_LOG(Warning) << "session archive unreadable: " << read.error().debugDescription();
    }
    // Leaves the session as if empty: fields unset, counters 0, status unknown. The social media
    // slots are not touched.
    if (!decoded) {
        RH_LOG(Error) << "loadFromDisk currentUser fail";
        std::lock_guard lock(sessionMutex());
        clearLoginStatusAndToken();
        for (const char* key : user_basic_detail::kCopiedFields) put(key, Value());
        for (const char* key : user_basic_detail::kCounterFields) put(key, Value(int64_t(0)));
        for (const char* key : user_basic_detail::kLateCopiedFields) put(key, Value());
        return false;
    }
    auto& reporter = CrashReporter::shared();
    reporter.setUserIdentifier(decoded->userId());
    reporter.setUserName(decoded->nickName());
    reporter.setUserEmail(decoded->email());
    // Here the archived slots are wanted too, hence the true. The copy also writes the archive
    // again and schedules the refresh of the own rows.
    copyFromOverrideList(decoded, true);
    return true;
}

void RHUserBasic::registerArchiveClasses() { user_basic_detail::registerArchiveClassesOnce(); }

// The keys are the file format that decodeWithCoder() reads, so a key changed here must change
// there as well. No password field is written.
void RHUserBasic::encodeWithCoder(KeyedArchiver& a) const {
    std::lock_guard lock(sessionMutex());
    // Takes the field first and the key second, the reverse of the helper in decodeWithCoder():
    // nickName is stored under "name". Empty text is left out and is unset again when read.
    auto string = [&](const char* field, const char* key) {
        if (std::string v = stringFor(field); !v.empty()) a.encodeString(v, key);
    };
    string("userId", "userId");
    // Goes through bid() and its fallback, so a user without a bid is archived with the user id as
    // bid.
    if (std::string b = bid(); !b.empty()) a.encodeString(b, "bid");
    string("nickName", "name");
    string("instagramID", "instagramID");
    string("email", "email");
    string("realName", "realName");
    string("icon", "icon");
    string("phone", "phone");
    std::vector<std::shared_ptr<user_basic_detail::SocialMediaArchiveObject>> slots;
    for (auto& media : socialMediaList())
        if (media) slots.push_back(std::make_shared<user_basic_detail::SocialMediaArchiveObject>(media));
    a.encodeObjects(slots, "socialMediaList");
    string("gender", "gender");
    a.encodeInt32(int32_t(int64For("feedbackCode")), "feedbackCode");
    string("remember_me", "remember_me");
    a.encodeBool(boolFor("verified"), "verified");
    a.encodeBool(boolFor("reviewer"), "reviewer");
    a.encodeBool(boolFor("admin"), "admin");
    string("handle", "handle");
    if (auto d = dateFor("handleModified")) a.encodeDate(*d, "handleModified");
    a.encodeInt64(int64For("fansNum"), "fansNum");
    a.encodeInt64(int64For("followNum"), "followNum");
    a.encodeInt64(int64For("likesNum"), "likesNum");
    a.encodeInt32(int32_t(int64For("featured")), "featured");
    string("userDesc", "userDesc");
    a.encodeBool(boolFor("secret"), "secret");
    string("countryCode", "countryCode");
    string("timeZone", "timeZone");
    // An empty language is kept as such: it counts as present, so no update is sent for it.
    if (const Value language = valueForKey("languageCode"); language.isString())
        a.encodeString(*language.ifString(), "languageCode");
    a.encodeBool(boolFor("duet"), "duet");
    a.encodeBool(boolFor("privateChat"), "privateChat");
    a.encodeBool(boolFor("hideLocation"), "hideLocation");
    a.encodeInt64(int64For("policyVersion"), "policyVersion");
}

std::shared_ptr<RHUserBasic> RHUserBasic::decodeWithCoder(KeyedUnarchiver& u) {
    // A plain object: none of the new-record defaults, each field from its key. An old archive's
    // "password" is never read.
    auto user = std::make_shared<RHUserBasic>();
    // Takes the key first and the field second, the other way round from the helper in
    // encodeWithCoder(). Missing and empty text both leave the field unset.
    auto string = [&](const char* key, const char* field) {
        std::string v = u.decodeString(key);
        user->put(field, v.empty() ? Value() : Value(std::move(v)));
    };
    string("userId", "userId");
    string("bid", "bid");
    string("name", "nickName");
    string("instagramID", "instagramID");
    string("email", "email");
    string("realName", "realName");
    string("icon", "icon");
    string("phone", "phone");
    std::vector<std::shared_ptr<RHUserSocialMedia>> slots;
    for (auto& object : u.decodeObjects("socialMediaList")) {
        // Entries that are not social media objects are dropped rather than kept as null.
        if (auto media = std::dynamic_pointer_cast<user_basic_detail::SocialMediaArchiveObject>(object))
            slots.push_back(std::const_pointer_cast<RHUserSocialMedia>(media->media));
    }
    user->setSocialMediaList(slots);
    string("gender", "gender");
    user->put("feedbackCode", Value(int64_t(u.decodeInt32("feedbackCode"))));
    string("remember_me", "remember_me");
    user->put("verified", Value(u.decodeBool("verified")));
    user->put("reviewer", Value(u.decodeBool("reviewer")));
    user->put("admin", Value(u.decodeBool("admin")));
    string("handle", "handle");
    auto modified = u.decodeDate("handleModified");
    user->put("handleModified", modified ? Value(*modified) : Value());
    user->put("fansNum", Value(u.decodeInt64("fansNum")));
    user->put("followNum", Value(u.decodeInt64("followNum")));
    user->put("likesNum", Value(u.decodeInt64("likesNum")));
    // Read only if the key is there: an archive without it leaves the field missing, where a plain
    // read would store a number and make hasFeatured() answer true.
    if (u.containsValueForKey("featured")) user->put("featured", Value(int64_t(u.decodeInt32("featured"))));
    string("userDesc", "userDesc");
    user->put("secret", Value(u.decodeBool("secret")));
    string("countryCode", "countryCode");
    string("timeZone", "timeZone");
    // Bypasses the helper above, which would turn the deliberately kept empty language into a
    // missing one.
    if (u.containsValueForKey("languageCode")) user->put("languageCode", Value(u.decodeString("languageCode")));
    user->put("duet", Value(u.decodeBool("duet")));
    user->put("privateChat", Value(u.decodeBool("privateChat")));
    user->put("hideLocation", Value(u.decodeBool("hideLocation")));
    user->put("policyVersion", Value(u.decodeInt64("policyVersion")));
    return user;
}

// ---- own rows

std::shared_ptr<User> RHUserBasic::userLocalData() {
    // The fields are gathered first and the session lock is free again before the store is
    // searched. Null without a context or when the row cannot be created.
    return user_basic_detail::ownRow(AppContext::localContext(), user_basic_detail::ownRowFieldsOf(*this));
}

std::shared_ptr<User> RHUserBasic::userRemoteData() {
    return user_basic_detail::ownRow(AppContext::remoteContext(), user_basic_detail::ownRowFieldsOf(*this));
}

// Makes the remote row the source for both the local row and the session. Does nothing unless both
// contexts and both rows exist; it creates neither.
void RHUserBasic::userLocalDataRefresh() {
    auto localContext = AppContext::localContext();
    auto remoteContext = AppContext::remoteContext();
    if (!localContext || !remoteContext) return;
    int64_t id = user_basic_detail::userIdNumber(userId());
    auto local = user_basic_detail::findOwnRow(*localContext, id);
    auto remote = user_basic_detail::findOwnRow(*remoteContext, id);
    if (!local || !remote) return;

    auto fields = user_basic_detail::ownRowFieldsOfRow(*remote);
    // The own-data row keeps whether the user is featured, not the scope.
    auto flagged = fields;
    // A remote scope of 3 becomes 1 in the local row, while the session below still receives the 3
    // from the untouched copy.
    flagged.featured = fields.featured != 0 ? 1 : 0;
    user_basic_detail::fillOwnRow(*local, flagged);
    user_basic_detail::saveStore(*localContext, "the own-data store");

    // Passes separately whether the scope was present, because the fields show a missing one as 0.
    takeOwnRowFields(fields, remote->featured().has_value());
    saveToDisk();
}

// Overwrites only what a row carries; user id, email, phone and the social media slots stay.
// Unlike copyFromOverrideList() it keeps the login status and the cached token, since the session
// still belongs to the same user.
void RHUserBasic::takeOwnRowFields(const user_basic_detail::OwnRowFields& f, bool hasFeatured) {
    auto text = [](const std::string& v) { return v.empty() ? Value() : Value(v); };
    std::lock_guard lock(sessionMutex());
    put("icon", text(f.icon));
    put("nickName", text(f.nickName));
    put("instagramID", text(f.instagramID));
    put("gender", text(f.gender));
    put("bid", text(f.bid));
    put("userDesc", text(f.userDesc));
    put("followNum", Value(f.followNum));
    put("fansNum", Value(f.fansNum));
    put("likesNum", Value(f.likesNum));
    put("featured", hasFeatured ? Value(int64_t(f.featured)) : Value());
    put("handle", text(f.handle));
    put("handleModified", f.handleModified ? Value(*f.handleModified) : Value());
    put("secret", Value(f.secret));
    put("countryCode", text(f.countryCode));
    put("languageCode", text(f.languageCode));
    put("timeZone", text(f.timeZone));
    put("duet", Value(f.duet));
    put("privateChat", Value(f.privateChat));
    put("hideLocation", Value(f.hideLocation));
    put("policyVersion", Value(f.policyVersion));
}

// ---- links, newer model

std::optional<std::string> RHUserBasic::profileLink() const {
    // Uses the fallback to the user id, so there is no link only when both are empty. A bid of
    // "42" gives a path ending in "/u/42.html".
    std::string b = bid();
    if (b.empty()) return std::nullopt;
    return MediaPaths::webBaseURL() + "/u/" + b + ".html";
}

// Builds the dictionary under one lock. Missing fields are left out rather than set to null, and
// some fields feed two entries, such as nickName for both "nickName" and "name".
Value RHUserBasic::toNewUser() const {
    std::lock_guard lock(sessionMutex());
    Value model = Value::dictionary();
    auto copy = [&](const char* property, const char* field) {
        if (Value v = valueForKey(field); !v.isNull()) model.set(property, std::move(v));
    };
    copy("reviewer", "reviewer");
    if (std::string b = bid(); !b.empty()) model.set("bid", b);
    copy("nickName", "nickName");
    copy("likesNum", "likesNum");
    copy("icon", "icon");
    copy("admin", "admin");
    copy("fansNum", "fansNum");
    copy("verified", "verified");
    copy("handle", "handle");
    copy("gender", "gender");
    copy("instagramID", "instagramID");
    copy("email", "email");
    copy("followNum", "followNum");
    copy("userDesc", "userDesc");
    copy("featuredScope", "featured");
    copy("name", "nickName");
    // The newer model wants a number where the session keeps text: "42" is written as 42.
    if (hasValueForKey("userId")) model.set("userId", user_basic_detail::userIdNumber(stringFor("userId")));
    copy("emailVerified", "verified");
    copy("klippetLikedNum", "likesNum");
    // The session has no source for these, so they are always present with the value 0.
    for (const char* zero : {"klippetReadNum", "klippetNum", "blocked", "commentsNum", "disabled", "featuredTime"})
        model.set(zero, int64_t(0));
    return model;
}

// ---- sign-in and sign-out

void RHUserBasic::loginWithReturnedUser(const std::shared_ptr<RHUserBasic>& user) {
    // The notification follows the whole sign-in, so observers find the session already copied and
    // archived.
    signIn(user);
    NotificationCenterAddition::postUserLoginStatusChangeNotification();
}

// The same sign-in, but observers of the login status hear nothing from it.
void RHUserBasic::loginTheReturnedUserWithoutNotification(const std::shared_ptr<RHUserBasic>& user) { signIn(user); }

// Leaves the status unknown on purpose of the copy: the next isLogin() settles it from the new
// cookie and the archive written here. A null user empties the fields and the crash reporter's
// identity.
void RHUserBasic::signIn(const std::shared_ptr<RHUserBasic>& user) {
    {
        // Held until the archive is written: a reader that settles the status meanwhile would find
        // the token but not yet the archive, and clear the session being signed in.
        std::lock_guard lock(sessionMutex());
        // A session left signed out but not cleared (a failed account deletion) still holds the last
        // account's token: the new account's comes from its own cookie. The typed password has done
        // its work once the sign-in answered.
        user_basic_detail::forgetStoredToken();
        put("password", Value());
        if (user) user->put("password", Value());
        // 1-2. Copy (archives) and archive once more.
        copyFromOverrideList(user, false);
        saveToDisk();
    }
    // 3. Both own rows.
    userRemoteData();
    // Both calls are made for their side effect of creating a missing row. They run after the lock
    // is released, so store work does not hold up readers of the session.
    userLocalData();
    // 4. The crash reporter's user identity.
    auto& reporter = CrashReporter::shared();
    reporter.setUserIdentifier(user ? user->userId() : std::string());
    reporter.setUserName(user ? user->nickName() : std::string());
    reporter.setUserEmail(user ? user->email() : std::string());
    // 5. Messaging.
    if (auto messaging = StoreSeams::messagingEngine(); messaging && messaging->isEnabled()) {
        // The result only feeds analytics; a failed messaging login does not undo the sign-in.
        messaging->loginWithReelhopUserCompletion([](Value, std::optional<Error> error) {
            if (auto analytics = StoreSeams::analytics()) analytics->event("MurmoLogin", error ? "fail" : "success");
        });
    }
    // 6. The newer data layer.
    StoreSeams::runLoginBridge();
}

// Changes the status alone. Fields, cached token and archive stay, and isLogin() keeps answering
// false without searching until something clears the status.
void RHUserBasic::logoutNoAction() {
    std::lock_guard lock(sessionMutex());
    loginStatus_ = RHLoginStatus::SignedOut;
}

void RHUserBasic::logoutWithServer() { StoreSeams::logoutUser(self()); }

void RHUserBasic::deleteAccount(std::function<void(Status)> done) {
    // Weak, so that a pending request does not keep the session alive. If it is gone when the
    // answer comes, only the sign-out is skipped and the caller is still told.
    std::weak_ptr<RHUserBasic> weak = self();
    StoreSeams::deleteMe([weak, done = std::move(done)](Status status) {
        // A failure: the central error handler has seen it; the caller decides what the user sees.
        if (status.ok()) {
            if (auto session = weak.lock()) session->logout();
        }
        // Runs after logout(), so on success the caller already finds the session signed out.
        if (done) done(status);
    });
}

// The server call comes first, while this session still has its token, and the local traces go
// afterwards. Dropping the token earlier would leave that call with a session that no longer holds
// one.
void RHUserBasic::logout() {
    // 1-2.
    logoutWithServer();
    // Signed out, not unknown: an unknown status would let isLogin() search for the token and load
    // the archive while both are being removed.
    logoutNoAction();
    // 3.
    for (auto& media : socialMediaList())
        if (media) media->clearUserInfo();
    {
        // 4-7 under the lock: a reader on another thread sees either this session with its token or a
        // new one that finds none, never a new one that caches the token being removed.
        std::lock_guard lock(sessionMutex());
        auto& slot = user_basic_detail::sessionSlot();
        // Only this object's own entry is dropped, so signing out an older session leaves a newer
        // one in place. The slot may hold the last reference and the steps below still use the
        // object, so the caller must keep its own, as deleteAccount() does.
        if (slot.get() == this) slot.reset();
        // The cookies have to go along with the stored token, because getSliderShowCookie() would
        // otherwise find the token there and write it back to the keychain.
        if (std::string host = user_basic_detail::apiHost(); !host.empty())
            CookieStorage::shared()->deleteCookiesForHost(host);
        AppFileManager::removeUserdata();
        user_basic_detail::forgetStoredToken();
        // The newer layer's copy of the token too: a signed-out home keeps no token of the account.
        if (auto s = user_basic_detail::appKeychain().removeItemForKey(RHOUser::kTokenKey); !s.ok())
            RH_LOG(Warning) << "sign-out: cannot remove the newer layer's token: " << s.error().debugDescription();
    }
    // 8.
    NotificationCenterAddition::postUserLoginStatusChangeNotification();
    // 9.
    {
        // Until this point the object still answers the token it has cached, even while the
        // notification above is being posted.
        std::lock_guard lock(sessionMutex());
        cachedToken_.reset();
    }
    // 10. Durable, or the next launch would show the last user's hearts.
    if (auto context = AppContext::remoteContext()) {
        auto liked = context->fetch<Klippet>(FetchRequest(Klippet::kEntityName, Predicate::equal("liked", Value(true))));
        if (!liked.ok()) {
            RH_LOG(Warning) << "sign-out: cannot fetch liked klippets: " << liked.error().debugDescription();
        } else if (!liked.value().empty()) {
            // The store is saved only when there was a liked row to change.
            for (auto& klippet : liked.value()) klippet->setLiked(false);
            user_basic_detail::saveStore(*context, "the unliked klippets");
        }
    }
    // 11.
    if (auto messaging = StoreSeams::messagingEngine()) messaging->logoutWithCompletion(nullptr);
    // 12.
    RHOUser::updateCurrentUser(nullptr);
    // 13.
    RHOKVStoreManager::resetUserInstance();
}

}  // namespace rh
