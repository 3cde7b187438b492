/*
 * Describes three JSON-backed models to the shared model base: each has a class description
 * listing its typed fields and a table pairing property names with JSON keys. Both constructors
 * pass the description to the base, and one of them also passes an unarchiver to restore a stored
 * object. The description is made on first use and shared by all objects of the type.
 */
#include "store/RHOConfigItem.h"

namespace rh {

RHOConfigItem::RHOConfigItem() : RHOModelBase(jsonModelClass()) {}
// Restores an archived object; the field list is the same one a fresh object uses.
RHOConfigItem::RHOConfigItem(KeyedUnarchiver& unarchiver) : RHOModelBase(jsonModelClass(), unarchiver) {}

std::vector<std::pair<std::string, std::string>> RHOConfigItem::JSONKeyPathsByPropertyKey() {
    return {{"itemKey", "itemKey"}, {"content", "content"}};
}

const JSONModelClass& RHOConfigItem::jsonModelClass() {
    // The static local is initialised once even when threads race, and the class description is
    // not freed here. Fields must be added in the order of the header's field numbers, because the
    // accessors go by number.
    static const JSONModelClass* const cls = newRHOModelClass<RHOConfigItem>(nullptr, [](JSONModelClass::Builder& b) {
        b.field("itemKey", JSONFieldKind::String);
        b.field("content", JSONFieldKind::String);
    });
    return *cls;
}

RHOBanner::RHOBanner() : RHOModelBase(jsonModelClass()) {}
RHOBanner::RHOBanner(KeyedUnarchiver& unarchiver) : RHOModelBase(jsonModelClass(), unarchiver) {}

std::vector<std::pair<std::string, std::string>> RHOBanner::JSONKeyPathsByPropertyKey() {
    // Property names and JSON keys are identical here, so renaming a property must leave the
    // second string as it is.
    return {{"imageUri", "imageUri"},       {"tag", "tag"},
            {"displayType", "displayType"}, {"hotKlippetId", "hotKlippetId"},
            {"position", "position"},       {"inContest", "inContest"},
            {"videoUri", "videoUri"},       {"videoCoverUri", "videoCoverUri"}};
}

const JSONModelClass& RHOBanner::jsonModelClass() {
    static const JSONModelClass* const cls = newRHOModelClass<RHOBanner>(nullptr, [](JSONModelClass::Builder& b) {
        b.field("imageUri", JSONFieldKind::String);
        b.field("tag", JSONFieldKind::String);
        // Number fields are read back as a Value, while Int32 fields go through int32At; the kind
        // has to agree with the accessor in the header.
        b.field("displayType", JSONFieldKind::Number);
        b.field("hotKlippetId", JSONFieldKind::Int32);
        b.field("position", JSONFieldKind::Int32);
        b.field("inContest", JSONFieldKind::Number);
        b.field("videoUri", JSONFieldKind::String);
        b.field("videoCoverUri", JSONFieldKind::String);
    });
    return *cls;
}

RHOTopSong::RHOTopSong() : RHOModelBase(jsonModelClass()) {}
RHOTopSong::RHOTopSong(KeyedUnarchiver& unarchiver) : RHOModelBase(jsonModelClass(), unarchiver) {}

std::vector<std::pair<std::string, std::string>> RHOTopSong::JSONKeyPathsByPropertyKey() {
    return {{"foreignId", "foreignId"}, {"source", "source"}, {"trackId", "trackId"},  {"song", "song"},
            {"author", "author"},       {"cover", "cover"},   {"champion", "champion"}};
}

const JSONModelClass& RHOTopSong::jsonModelClass() {
    static const JSONModelClass* const cls = newRHOModelClass<RHOTopSong>(nullptr, [](JSONModelClass::Builder& b) {
        b.field("foreignId", JSONFieldKind::String);
        b.field("source", JSONFieldKind::String);
        b.field("trackId", JSONFieldKind::Int32);
        b.field("song", JSONFieldKind::String);
        b.field("author", JSONFieldKind::String);
        b.field("cover", JSONFieldKind::String);
        b.field("champion", JSONFieldKind::String);
        // This field has no entry in the key path table above, unlike the other seven.
        b.field("order", JSONFieldKind::Int32);
    });
    return *cls;
}

}  // namespace rh
