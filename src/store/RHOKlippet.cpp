/*
 * Builds the field tables and JSON key maps behind the two klippet models. A constructor passes
 * its class's table down to the base, and the header's accessors then reach a field by its
 * position in that table, so the order of declarations here and the field numbers there must stay
 * in step. RHOKlippet's table is built on top of RHOBasicKlippet's, which is therefore made first.
 * Each table is made on first use and kept for the life of the process.
 */
#include "store/RHOKlippet.h"

namespace rh {

RHOBasicKlippet::RHOBasicKlippet() : RHOModelBase(jsonModelClass()) {}
RHOBasicKlippet::RHOBasicKlippet(KeyedUnarchiver& unarchiver) : RHOModelBase(jsonModelClass(), unarchiver) {}

std::vector<std::pair<std::string, std::string>> RHOBasicKlippet::JSONKeyPathsByPropertyKey() { return {}; }

JSONValueTransformerPtr RHOBasicKlippet::authorJSONTransformer() {
    return JSONAdapter::dictionaryTransformerWithModelClass(RHOUser::jsonModelClass());
}
JSONValueTransformerPtr RHOBasicKlippet::trackJSONTransformer() {
    return JSONAdapter::dictionaryTransformerWithModelClass(RHOTrack::jsonModelClass());
}

const JSONModelClass& RHOBasicKlippet::jsonModelClass() {
    // The superclass is nullptr because RHOModel has no fields, so numbering starts at 0: bid is
    // field 0 and status, the eleventh, is field 10. Nothing that runs while this static is being
    // set up may construct an RHOBasicKlippet, since its constructor calls this function again.
    static const JSONModelClass* const cls = newRHOModelClass<RHOBasicKlippet>(nullptr, [](JSONModelClass::Builder& b) {
        b.field("bid", JSONFieldKind::String);
        b.field("klippetId", JSONFieldKind::Number);
        b.field("klippetType", JSONFieldKind::Number);
        b.modelField("author", RHOUser::jsonModelClass());
        b.modelField("track", RHOTrack::jsonModelClass());
        b.field("clientCreateTime", JSONFieldKind::Date);
        b.field("caption", JSONFieldKind::String);
        b.field("videoUri", JSONFieldKind::String);
        b.field("thumbnailUri", JSONFieldKind::String);
        b.field("animatedCoverUri", JSONFieldKind::String);
        b.field("status", JSONFieldKind::Int32);
        b.transformer("author", authorJSONTransformer());
        b.transformer("track", trackJSONTransformer());
    });
    return *cls;
}

RHOKlippet::RHOKlippet() : RHOModelBase(jsonModelClass()) {}
RHOKlippet::RHOKlippet(KeyedUnarchiver& unarchiver) : RHOModelBase(jsonModelClass(), unarchiver) {}

// klippetType and animatedCoverUri, both inherited, have no entry here, so reading JSON does not
// fill them. A new field needs an entry here as well as a line in the table.
std::vector<std::pair<std::string, std::string>> RHOKlippet::JSONKeyPathsByPropertyKey() {
    return {{"author", "author"},
            {"owned", "owned"},
            {"liked", "liked"},
            {"status", "status"},
            {"clientCreateTime", "clientCreateTime"},
            {"klippetSource", "klippetSource"},
            {"remixFrom", "remixFrom"},
            {"track", "track"},
            {"indexTime", "indexTime"},
            {"caption", "caption"},
            {"videoUri", "videoUri"},
            {"commentNum", "commentNum"},
            {"likedNum", "likedNum"},
            {"klippetId", "klippetId"},
            {"height", "height"},
            {"promoteType", "promoteType"},
            {"promoted", "promoted"},
            {"width", "width"},
            {"duet", "duet"},
            {"startTime", "startTime"},
            {"readNum", "readNum"},
            {"ost", "ost"},
            {"thumbnailUri", "thumbnailUri"},
            {"bid", "bid"}};
}

const JSONModelClass& RHOKlippet::jsonModelClass() {
    // The eleven inherited fields come first, so owned gets number 11 and ost number 25. The
    // transformers for author and track belong to the superclass's table and are not repeated
    // here.
    static const JSONModelClass* const cls =
        newRHOModelClass<RHOKlippet>(&RHOBasicKlippet::jsonModelClass(), [](JSONModelClass::Builder& b) {
            b.field("owned", JSONFieldKind::Number);
            b.field("liked", JSONFieldKind::Number);
            b.field("klippetSource", JSONFieldKind::String);
            b.field("remixFrom", JSONFieldKind::Number);
            b.field("indexTime", JSONFieldKind::Date);
            b.field("commentNum", JSONFieldKind::Number);
            b.field("likedNum", JSONFieldKind::Number);
            b.field("height", JSONFieldKind::Number);
            b.field("promoteType", JSONFieldKind::Number);
            b.field("promoted", JSONFieldKind::Number);
            b.field("width", JSONFieldKind::Number);
            b.field("duet", JSONFieldKind::Number);
            b.field("startTime", JSONFieldKind::Number);
            b.field("readNum", JSONFieldKind::Number);
            b.field("ost", JSONFieldKind::Number);
        });
    return *cls;
}

}  // namespace rh
