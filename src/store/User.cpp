#include "store/User.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/AppFileManager.h"
#include "platform/base/Strings.h"
#include "platform/entity/EntityModel.h"
#include "platform/foundation/FileManager.h"
#include "store/MediaPaths.h"

namespace rh {

namespace {

// The places of the summary's attributes in one entity layout, resolved once per layout and thread
// (descriptions with the same layout number index every name alike, whichever model copy they come
// from; a description made by hand carries none, 0, and is looked up every time). Trivially
// destructible: threads that live as long as the process keep nothing on the heap through it.
namespace field {
enum : size_t { PostNotify, Featured, Followed, FollowRequested, KlippetLikedNum, UserID, NickName, UniqueHandler, Icon, kCount };
}  // namespace field
constexpr size_t kFieldCount = field::kCount;
constexpr std::array<std::string_view, kFieldCount> kSummaryNames = {
    "postNotify", "featured", "followed", "followRequested", "klippetLikedNum", "userID", "nickName", "uniqueHandler", "icon"};
constexpr uint32_t kNoPlace = UINT32_MAX;

struct SummaryPlaces {
    uint64_t layoutId = 0;
    std::array<uint32_t, kFieldCount> places{};
};

const std::array<uint32_t, kFieldCount>& summaryPlacesIn(const EntityDescription& entity) {
    thread_local SummaryPlaces kept;
    if (entity.layoutId == 0 || kept.layoutId != entity.layoutId) {
        kept.layoutId = entity.layoutId;
        for (size_t f = 0; f < kFieldCount; ++f) kept.places[f] = entity.propertyIndex(kSummaryNames[f]).value_or(kNoPlace);
    }
    return kept.places;
}

// The typed reads' conversions: an int64 reads an Int, a Bool (0/1) or a Double (truncated); a bool
// reads any number; a string only a String.
std::optional<int64_t> asInt64(const Value& v) {
    if (auto* i = v.ifInt()) return *i;
    if (auto* b = v.ifBool()) return *b ? 1 : 0;
    if (auto* d = v.ifDouble()) return int64_t(*d);
    return std::nullopt;
}
bool asBool(const Value& v) { return v.isNumber() && v.boolValue(); }
// The kept text's storage is reused; an unset text is empty with its bit clear.
void assignString(std::string& to, bool& set, const Value& v) {
    if (auto* text = v.ifString()) {
        to.assign(*text);
        set = true;
    } else {
        to.clear();
        set = false;
    }
}

}  // namespace

const User::RowSummary& User::rowSummary() const {
    refreshRowSummary(summary_, summaryMade_);
    summaryMade_ = true;
    return summary_;
}

void User::refreshRowSummary(RowSummary& s, bool made) const {
    const auto hold = holdForReads();
    watchValues(hold);
    if (made && s.valuesStamp == valuesStamp()) return;
    const auto& at = summaryPlacesIn(entity());
    static const Value kUnset;
    // Every field's place first, each asked for at once: the stored values lie apart in memory.
    std::array<const Value*, kFieldCount> stored;
    for (size_t f = 0; f < kFieldCount; ++f) {
        stored[f] = at[f] != kNoPlace ? &storedValueAt(hold, at[f]) : &kUnset;
        __builtin_prefetch(stored[f]);
    }
    s.postNotify = asBool(*stored[field::PostNotify]);
    s.featured = int32_t(asInt64(*stored[field::Featured]).value_or(0)) != 0;
    s.followed = asBool(*stored[field::Followed]);
    s.followRequested = asBool(*stored[field::FollowRequested]);
    s.klippetLikedNum = asInt64(*stored[field::KlippetLikedNum]).value_or(0);
    const auto userID = asInt64(*stored[field::UserID]);
    s.userID = userID.value_or(0);
    s.hasUserID = userID.has_value();
    assignString(s.nickName, s.hasNickName, *stored[field::NickName]);
    assignString(s.uniqueHandler, s.hasUniqueHandler, *stored[field::UniqueHandler]);
    assignString(s.icon, s.hasIcon, *stored[field::Icon]);
    // Taken after the reads: a partly read object is completed by them.
    s.valuesStamp = valuesStamp();
}

std::string User::bid() const {
    if (auto stored = _User::bid()) return *stored;
    if (auto id = userID()) return std::to_string(*id);
    return {};  // no public id at all
}

std::string User::iconSelfURL() const {
    auto stored = icon();
    if (stored && startsWith(*stored, "http")) return *stored;
    return ownProfilePhotoPath();
}

std::string User::ownProfilePhotoPath() {
    return FileManager::joinPath(AppFileManager::privateDataPath(), "avatar@2x.jpg");
}

std::optional<std::string> User::absoluteIconPath() const { return MediaPaths::fullURL(icon()); }

std::optional<std::string> User::profileLink() const {
    const std::string publicId = bid();
    if (publicId.empty()) return std::nullopt;
    return MediaPaths::webBaseURL() + "/u/" + publicId + ".html";
}

Value User::toNewUser() const {
    Value model = Value::dictionary();
    auto put = [&model](const char* key, Value v) {
        if (!v.isNull()) model.set(key, std::move(v));
    };
    // The accessor's public id (the numeric id when none is stored): the newer layer keys users by it.
    if (std::string publicId = bid(); !publicId.empty()) put("bid", Value(publicId));
    put("nickName", optionalValue(nickName()));
    put("likesNum", optionalValue(likesNum()));
    put("icon", optionalValue(icon()));
    put("klippetLikedNum", optionalValue(klippetLikedNum()));
    put("klippetReadNum", optionalValue(klippetReadNum()));
    put("klippetNum", optionalValue(klippetNum()));
    put("fansNum", optionalValue(fansNum()));
    put("verified", optionalValue(verified()));
    put("blocked", optionalValue(blocked()));
    put("gender", optionalValue(gender()));
    put("instagramID", optionalValue(instagramID()));
    put("disabled", optionalValue(disabled()));
    put("followNum", optionalValue(followNum()));
    put("userDesc", optionalValue(userDesc()));
    put("following", optionalValue(following()));
    put("handleModified", optionalValue(handleModified()));
    put("postNotify", optionalValue(postNotify()));
    put("followed", optionalValue(followed()));
    put("duet", optionalValue(duet()));
    put("followRequested", optionalValue(followRequested()));
    put("hideLocation", optionalValue(hideLocation()));
    put("privateChat", optionalValue(privateChat()));
    put("secret", optionalValue(secret()));
    put("policyVersion", optionalValue(policyVersion()));
    put("featuredScope", optionalValue(featured()));
    put("name", optionalValue(nickName()));
    put("handle", optionalValue(uniqueHandler()));
    put("userId", optionalValue(userID()));
    put("isBFF", optionalValue(isBBF()));
    put("emailVerified", optionalValue(verified()));
    model.set("commentsNum", int64_t(0));
    model.set("featuredTime", int64_t(0));
    return model;
}

}  // namespace rh
