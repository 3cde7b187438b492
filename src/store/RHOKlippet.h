// Klippet models of the newer data layer. RHOBasicKlippet declares the klippet's own fields and
// reads nothing from JSON; RHOKlippet adds the fields of the service's klippet answer (each named
// as its JSON key) and reads them all. Values; see RHOModel.h for threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store/RHOTrack.h"

namespace rh {

// Serves both as a model of its own and as the base of RHOKlippet. copy() is not virtual: called
// through an RHOBasicKlippet reference it makes an RHOBasicKlippet, even from an RHOKlippet.
// clone() is virtual and keeps the object's real class.
class RHOBasicKlippet : public RHOModelBase<RHOBasicKlippet> {
public:
    // The field table, the ArchiveRegistry entry and collectionName() all take this string.
    // Changing it would make the code look in a different collection from the one that holds the
    // objects already stored.
    static constexpr std::string_view kClassName = "RHOBasicKlippet";
    // Field numbers in declaration order (a subclass's fields follow its superclass's).
    enum : size_t {
        // Each number must equal the position of the matching declaration in jsonModelClass(). The
        // compiler does not compare the two lists, so swapping two lines in one of them alone
        // would make an accessor reach the wrong field.
        kBidField = 0,
        kKlippetIdField = 1,
        kKlippetTypeField = 2,
        kAuthorField = 3,
        kTrackField = 4,
        kClientCreateTimeField = 5,
        kCaptionField = 6,
        kVideoUriField = 7,
        kThumbnailUriField = 8,
        kAnimatedCoverUriField = 9,
        kStatusField = 10
    };

    RHOBasicKlippet();
    explicit RHOBasicKlippet(KeyedUnarchiver& unarchiver);
    // RHOModelBase keeps its copy operations protected, so each concrete class opens them again;
    // copy() needs the public constructor for make_shared. Declaring them also means there is no
    // implicit move, so moving a klippet copies it.
    RHOBasicKlippet(const RHOBasicKlippet&) = default;
    RHOBasicKlippet& operator=(const RHOBasicKlippet&) = default;
    static const JSONModelClass& jsonModelClass();
    static std::vector<std::pair<std::string, std::string>> JSONKeyPathsByPropertyKey();
    static JSONValueTransformerPtr authorJSONTransformer();
    static JSONValueTransformerPtr trackJSONTransformer();

    std::optional<std::string> bid() const { return stringAt(kBidField); }
    void setBid(const std::optional<std::string>& value) { setStringAt(kBidField, value); }
    // Number fields are handed out as Value rather than as a plain integer, so that a missing
    // number can be told from 0. Check isNull() before converting, as
    // RHONotification::isImportantType() does with its type.
    const Value& klippetId() const { return valueAt(kKlippetIdField); }
    void setKlippetId(Value value) { setValueAt(kKlippetIdField, std::move(value)); }
    const Value& klippetType() const { return valueAt(kKlippetTypeField); }
    void setKlippetType(Value value) { setValueAt(kKlippetTypeField, std::move(value)); }
    // The user is const because it may be shared with other holders. To change it, copy it, alter
    // the copy and set that.
    std::shared_ptr<const RHOUser> author() const { return modelAt<RHOUser>(kAuthorField); }
    void setAuthor(std::shared_ptr<const RHOUser> value) { setModelAt(kAuthorField, std::move(value)); }
    std::shared_ptr<const RHOTrack> track() const { return modelAt<RHOTrack>(kTrackField); }
    void setTrack(std::shared_ptr<const RHOTrack> value) { setModelAt(kTrackField, std::move(value)); }
    std::optional<Date> clientCreateTime() const { return dateAt(kClientCreateTimeField); }
    void setClientCreateTime(const std::optional<Date>& value) { setDateAt(kClientCreateTimeField, value); }
    std::optional<std::string> caption() const { return stringAt(kCaptionField); }
    void setCaption(const std::optional<std::string>& value) { setStringAt(kCaptionField, value); }
    std::optional<std::string> videoUri() const { return stringAt(kVideoUriField); }
    void setVideoUri(const std::optional<std::string>& value) { setStringAt(kVideoUriField, value); }
    std::optional<std::string> thumbnailUri() const { return stringAt(kThumbnailUriField); }
    void setThumbnailUri(const std::optional<std::string>& value) { setStringAt(kThumbnailUriField, value); }
    std::optional<std::string> animatedCoverUri() const { return stringAt(kAnimatedCoverUriField); }
    void setAnimatedCoverUri(const std::optional<std::string>& value) { setStringAt(kAnimatedCoverUriField, value); }
    // Returns a plain int32_t, so a caller cannot tell from the result whether a status was ever
    // set. The setter widens to int64_t for Value, which loses nothing.
    int32_t status() const { return int32At(kStatusField); }
    void setStatus(int32_t value) { setValueAt(kStatusField, Value(int64_t(value))); }

protected:
    // These two let a subclass supply its own table. RHOModelBase passes them on through its
    // inherited constructors, and RHOKlippet uses them; with the public constructors it would get
    // a table that ends at field 10.
    explicit RHOBasicKlippet(const JSONModelClass& cls) : RHOModelBase(cls) {}
    RHOBasicKlippet(const JSONModelClass& cls, KeyedUnarchiver& unarchiver) : RHOModelBase(cls, unarchiver) {}
};

// Naming RHOBasicKlippet as the second template argument makes this class inherit its accessors,
// while collectionName(), clone() and copy() are generated anew for RHOKlippet. The two classes
// therefore use separate collections.
class RHOKlippet final : public RHOModelBase<RHOKlippet, RHOBasicKlippet> {
public:
    static constexpr std::string_view kClassName = "RHOKlippet";
    // Field numbers in declaration order (a subclass's fields follow its superclass's).
    enum : size_t {
        // Continues after kStatusField, which is 10. A field added to RHOBasicKlippet takes number
        // 11 and moves every number in this list up by one, so kOstField would become 26.
        kOwnedField = 11,
        kLikedField = 12,
        kKlippetSourceField = 13,
        kRemixFromField = 14,
        kIndexTimeField = 15,
        kCommentNumField = 16,
        kLikedNumField = 17,
        kHeightField = 18,
        kPromoteTypeField = 19,
        kPromotedField = 20,
        kWidthField = 21,
        kDuetField = 22,
        kStartTimeField = 23,
        kReadNumField = 24,
        kOstField = 25
    };

    RHOKlippet();
    explicit RHOKlippet(KeyedUnarchiver& unarchiver);
    RHOKlippet(const RHOKlippet&) = default;
    RHOKlippet& operator=(const RHOKlippet&) = default;
    static const JSONModelClass& jsonModelClass();
    static std::vector<std::pair<std::string, std::string>> JSONKeyPathsByPropertyKey();

    const Value& owned() const { return valueAt(kOwnedField); }
    void setOwned(Value value) { setValueAt(kOwnedField, std::move(value)); }
    const Value& liked() const { return valueAt(kLikedField); }
    void setLiked(Value value) { setValueAt(kLikedField, std::move(value)); }
    std::optional<std::string> klippetSource() const { return stringAt(kKlippetSourceField); }
    void setKlippetSource(const std::optional<std::string>& value) { setStringAt(kKlippetSourceField, value); }
    const Value& remixFrom() const { return valueAt(kRemixFromField); }
    void setRemixFrom(Value value) { setValueAt(kRemixFromField, std::move(value)); }
    std::optional<Date> indexTime() const { return dateAt(kIndexTimeField); }
    void setIndexTime(const std::optional<Date>& value) { setDateAt(kIndexTimeField, value); }
    const Value& commentNum() const { return valueAt(kCommentNumField); }
    void setCommentNum(Value value) { setValueAt(kCommentNumField, std::move(value)); }
    const Value& likedNum() const { return valueAt(kLikedNumField); }
    void setLikedNum(Value value) { setValueAt(kLikedNumField, std::move(value)); }
    const Value& height() const { return valueAt(kHeightField); }
    void setHeight(Value value) { setValueAt(kHeightField, std::move(value)); }
    const Value& promoteType() const { return valueAt(kPromoteTypeField); }
    void setPromoteType(Value value) { setValueAt(kPromoteTypeField, std::move(value)); }
    const Value& promoted() const { return valueAt(kPromotedField); }
    void setPromoted(Value value) { setValueAt(kPromotedField, std::move(value)); }
    const Value& width() const { return valueAt(kWidthField); }
    void setWidth(Value value) { setValueAt(kWidthField, std::move(value)); }
    const Value& duet() const { return valueAt(kDuetField); }
    void setDuet(Value value) { setValueAt(kDuetField, std::move(value)); }
    // Declared as a Number and not as a Date, unlike indexTime, so the caller gets the number as
    // it stands.
    const Value& startTime() const { return valueAt(kStartTimeField); }
    void setStartTime(Value value) { setValueAt(kStartTimeField, std::move(value)); }
    const Value& readNum() const { return valueAt(kReadNumField); }
    void setReadNum(Value value) { setValueAt(kReadNumField, std::move(value)); }
    const Value& ost() const { return valueAt(kOstField); }
    void setOst(Value value) { setValueAt(kOstField, std::move(value)); }
};

}  // namespace rh
