// Configuration models of the newer data layer: a configuration item of the service, a discover
// banner and one entry of the top-song chart. Values; see RHOModel.h for threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store/RHOModel.h"

namespace rh {

// Three value models whose accessors hold no data members of their own: each getter and setter
// passes a field number to the base, which keeps the values. The numbers therefore have to follow
// the order in which jsonModelClass() adds the fields, and a new field needs its number, its
// registration and its accessors changed together. Text is optional, 32-bit integers are plain
// numbers, and number fields without a fixed type are passed as Value. Objects are made empty or
// restored from an unarchiver, and can be copied freely.
class RHOConfigItem final : public RHOModelBase<RHOConfigItem> {
public:
    static constexpr std::string_view kClassName = "RHOConfigItem";
    // Field numbers in declaration order (a subclass's fields follow its superclass's).
    enum : size_t { kItemKeyField = 0, kContentField = 1 };

    RHOConfigItem();
    explicit RHOConfigItem(KeyedUnarchiver& unarchiver);
    RHOConfigItem(const RHOConfigItem&) = default;
    RHOConfigItem& operator=(const RHOConfigItem&) = default;
    static const JSONModelClass& jsonModelClass();
    static std::vector<std::pair<std::string, std::string>> JSONKeyPathsByPropertyKey();

    std::optional<std::string> itemKey() const { return stringAt(kItemKeyField); }
    void setItemKey(const std::optional<std::string>& value) { setStringAt(kItemKeyField, value); }
    std::optional<std::string> content() const { return stringAt(kContentField); }
    void setContent(const std::optional<std::string>& value) { setStringAt(kContentField, value); }
};

// Accessors come in three forms, matching the kinds registered for the fields: String through
// stringAt, Int32 through int32At and Number through valueAt.
class RHOBanner final : public RHOModelBase<RHOBanner> {
public:
    static constexpr std::string_view kClassName = "RHOBanner";
    // Field numbers in declaration order (a subclass's fields follow its superclass's).
    enum : size_t {
        // The number is a position, not a label. Inserting a field in the middle shifts those
        // after it, and the registration order must shift in the same way.
        kImageUriField = 0,
        kTagField = 1,
        kDisplayTypeField = 2,
        kHotKlippetIdField = 3,
        kPositionField = 4,
        kInContestField = 5,
        kVideoUriField = 6,
        kVideoCoverUriField = 7
    };

    RHOBanner();
    // Explicit, so an unarchiver is not silently turned into a banner.
    explicit RHOBanner(KeyedUnarchiver& unarchiver);
    RHOBanner(const RHOBanner&) = default;
    RHOBanner& operator=(const RHOBanner&) = default;
    static const JSONModelClass& jsonModelClass();
    static std::vector<std::pair<std::string, std::string>> JSONKeyPathsByPropertyKey();

    std::optional<std::string> imageUri() const { return stringAt(kImageUriField); }
    // Passing nullopt is how a caller says the text is absent, which differs from an empty string.
    void setImageUri(const std::optional<std::string>& value) { setStringAt(kImageUriField, value); }
    std::optional<std::string> tag() const { return stringAt(kTagField); }
    void setTag(const std::optional<std::string>& value) { setStringAt(kTagField, value); }
    // Registered as Number and handed out as the Value itself, so the caller has to interpret its
    // content. It is a reference, while the string getters return their own copy.
    const Value& displayType() const { return valueAt(kDisplayTypeField); }
    void setDisplayType(Value value) { setValueAt(kDisplayTypeField, std::move(value)); }
    // The plain integer result cannot express a missing value, so callers cannot tell from it
    // alone whether the field was set.
    int32_t hotKlippetId() const { return int32At(kHotKlippetIdField); }
    // Widened to int64_t before being wrapped, so the Value is built from a 64-bit integer; the
    // getter narrows it back through int32At. No digits are lost, as the input already fits in 32
    // bits.
    void setHotKlippetId(int32_t value) { setValueAt(kHotKlippetIdField, Value(int64_t(value))); }
    int32_t position() const { return int32At(kPositionField); }
    void setPosition(int32_t value) { setValueAt(kPositionField, Value(int64_t(value))); }
    // Not a bool: the field is kept as a number Value, so test its content and not merely that
    // something was returned.
    const Value& inContest() const { return valueAt(kInContestField); }
    void setInContest(Value value) { setValueAt(kInContestField, std::move(value)); }
    std::optional<std::string> videoUri() const { return stringAt(kVideoUriField); }
    void setVideoUri(const std::optional<std::string>& value) { setStringAt(kVideoUriField, value); }
    std::optional<std::string> videoCoverUri() const { return stringAt(kVideoCoverUriField); }
    void setVideoCoverUri(const std::optional<std::string>& value) { setStringAt(kVideoCoverUriField, value); }
};

// A chart entry that carries song, author and cover as plain text and not as nested models.
class RHOTopSong final : public RHOModelBase<RHOTopSong> {
public:
    static constexpr std::string_view kClassName = "RHOTopSong";
    // Field numbers in declaration order (a subclass's fields follow its superclass's).
    enum : size_t {
        kForeignIdField = 0,
        kSourceField = 1,
        kTrackIdField = 2,
        kSongField = 3,
        kAuthorField = 4,
        kCoverField = 5,
        kChampionField = 6,
        // Registered as a field like the others but without a JSON key path in
        // JSONKeyPathsByPropertyKey(), so setOrder() is the way for code to fill it.
        kOrderField = 7
    };

    RHOTopSong();
    explicit RHOTopSong(KeyedUnarchiver& unarchiver);
    RHOTopSong(const RHOTopSong&) = default;
    RHOTopSong& operator=(const RHOTopSong&) = default;
    static const JSONModelClass& jsonModelClass();
    static std::vector<std::pair<std::string, std::string>> JSONKeyPathsByPropertyKey();

    // An optional string, unlike trackId below, which is a 32-bit integer; the two ids are not
    // interchangeable.
    std::optional<std::string> foreignId() const { return stringAt(kForeignIdField); }
    void setForeignId(const std::optional<std::string>& value) { setStringAt(kForeignIdField, value); }
    std::optional<std::string> source() const { return stringAt(kSourceField); }
    void setSource(const std::optional<std::string>& value) { setStringAt(kSourceField, value); }
    int32_t trackId() const { return int32At(kTrackIdField); }
    // Uses setValueAt with a 64-bit Value, as the banner's integer setters do, and is read back
    // with int32At.
    void setTrackId(int32_t value) { setValueAt(kTrackIdField, Value(int64_t(value))); }
    std::optional<std::string> song() const { return stringAt(kSongField); }
    void setSong(const std::optional<std::string>& value) { setStringAt(kSongField, value); }
    std::optional<std::string> author() const { return stringAt(kAuthorField); }
    void setAuthor(const std::optional<std::string>& value) { setStringAt(kAuthorField, value); }
    std::optional<std::string> cover() const { return stringAt(kCoverField); }
    void setCover(const std::optional<std::string>& value) { setStringAt(kCoverField, value); }
    // Text like the fields before it, not a flag, so nullopt and an empty string are distinct
    // states.
    std::optional<std::string> champion() const { return stringAt(kChampionField); }
    void setChampion(const std::optional<std::string>& value) { setStringAt(kChampionField, value); }
    int32_t order() const { return int32At(kOrderField); }
    void setOrder(int32_t value) { setValueAt(kOrderField, Value(int64_t(value))); }
};

}  // namespace rh
