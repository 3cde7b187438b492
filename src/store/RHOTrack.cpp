#include "store/RHOTrack.h"

namespace rh {

RHOSong::RHOSong() : RHOModel(jsonModelClass()) {}
RHOSong::RHOSong(KeyedUnarchiver& unarchiver) : RHOModel(jsonModelClass(), unarchiver) {}

std::vector<std::pair<std::string, std::string>> RHOSong::JSONKeyPathsByPropertyKey() {
    return {{"foreignId", "foreignId"}, {"title", "title"}, {"source", "source"}, {"songId", "songId"}};
}

const JSONModelClass& RHOSong::jsonModelClass() {
    static const JSONModelClass* const cls = [] {
        JSONModelClass::Builder b(
            std::string(kClassName), []() -> std::shared_ptr<JSONModel> { return std::make_shared<RHOSong>(); },
            nullptr);
        b.field("foreignId", JSONFieldKind::String);
        b.field("title", JSONFieldKind::String);
        b.field("source", JSONFieldKind::String);
        b.field("songId", JSONFieldKind::Number);
        b.keyPaths(JSONKeyPathsByPropertyKey());
        return new JSONModelClass(b.build());
    }();
    return *cls;
}

RHOAlbum::RHOAlbum() : RHOModel(jsonModelClass()) {}
RHOAlbum::RHOAlbum(KeyedUnarchiver& unarchiver) : RHOModel(jsonModelClass(), unarchiver) {}

std::vector<std::pair<std::string, std::string>> RHOAlbum::JSONKeyPathsByPropertyKey() {
    return {{"thumbnailUri", "thumbnailUri"},
            {"foreignId", "foreignId"},
            {"title", "title"},
            {"source", "source"},
            {"albumId", "albumId"}};
}

const JSONModelClass& RHOAlbum::jsonModelClass() {
    static const JSONModelClass* const cls = [] {
        JSONModelClass::Builder b(
            std::string(kClassName), []() -> std::shared_ptr<JSONModel> { return std::make_shared<RHOAlbum>(); },
            nullptr);
        b.field("thumbnailUri", JSONFieldKind::String);
        b.field("foreignId", JSONFieldKind::String);
        b.field("title", JSONFieldKind::String);
        b.field("source", JSONFieldKind::String);
        b.field("albumId", JSONFieldKind::Number);
        b.keyPaths(JSONKeyPathsByPropertyKey());
        return new JSONModelClass(b.build());
    }();
    return *cls;
}

RHOTrack::RHOTrack() : RHOModel(jsonModelClass()) {}
RHOTrack::RHOTrack(KeyedUnarchiver& unarchiver) : RHOModel(jsonModelClass(), unarchiver) {}

std::vector<std::pair<std::string, std::string>> RHOTrack::JSONKeyPathsByPropertyKey() {
    return {{"author", "author"},   {"foreignId", "foreignId"}, {"sequence", "sequence"}, {"source", "source"},
            {"trackId", "trackId"}, {"album", "album"},         {"song", "song"},         {"previewUri", "previewUri"}};
}

JSONValueTransformerPtr RHOTrack::authorJSONTransformer() {
    return JSONAdapter::dictionaryTransformerWithModelClass(RHOUser::jsonModelClass());
}
JSONValueTransformerPtr RHOTrack::albumJSONTransformer() {
    return JSONAdapter::dictionaryTransformerWithModelClass(RHOAlbum::jsonModelClass());
}
JSONValueTransformerPtr RHOTrack::songJSONTransformer() {
    return JSONAdapter::dictionaryTransformerWithModelClass(RHOSong::jsonModelClass());
}

const JSONModelClass& RHOTrack::jsonModelClass() {
    static const JSONModelClass* const cls = [] {
        JSONModelClass::Builder b(
            std::string(kClassName), []() -> std::shared_ptr<JSONModel> { return std::make_shared<RHOTrack>(); },
            nullptr);
        b.modelField("author", RHOUser::jsonModelClass());
        b.field("foreignId", JSONFieldKind::String);
        b.field("sequence", JSONFieldKind::Number);
        b.field("source", JSONFieldKind::String);
        b.field("trackId", JSONFieldKind::Number);
        b.modelField("album", RHOAlbum::jsonModelClass());
        b.modelField("song", RHOSong::jsonModelClass());
        b.field("previewUri", JSONFieldKind::String);
        b.keyPaths(JSONKeyPathsByPropertyKey());
        b.transformer("author", authorJSONTransformer());
        b.transformer("album", albumJSONTransformer());
        b.transformer("song", songJSONTransformer());
        return new JSONModelClass(b.build());
    }();
    return *cls;
}

}  // namespace rh
