/*
 * Describes the song, album and track models to the JSON and archive code. Each class supplies a
 * map from property to JSON key and a field table built once, on first use; both of its
 * constructors hand that table to the base. A track nests a user, an album and a song, so building
 * its table also pulls in the tables of those three classes.
 */
#include "store/RHOTrack.h"

namespace rh {

RHOSong::RHOSong() : RHOModelBase(jsonModelClass()) {}
RHOSong::RHOSong(KeyedUnarchiver& unarchiver) : RHOModelBase(jsonModelClass(), unarchiver) {}

std::vector<std::pair<std::string, std::string>> RHOSong::JSONKeyPathsByPropertyKey() {
    return {{"foreignId", "foreignId"}, {"title", "title"}, {"source", "source"}, {"songId", "songId"}};
}

const JSONModelClass& RHOSong::jsonModelClass() {
    // A function-local static is initialised once even when threads race, and later calls return
    // the same table. The fields are added in the order of the header's enum, because accessors
    // find a value by position: "songId", fourth, is kSongIdField = 3.
    static const JSONModelClass* const cls = newRHOModelClass<RHOSong>(nullptr, [](JSONModelClass::Builder& b) {
        b.field("foreignId", JSONFieldKind::String);
        b.field("title", JSONFieldKind::String);
        b.field("source", JSONFieldKind::String);
        b.field("songId", JSONFieldKind::Number);
    });
    return *cls;
}

RHOAlbum::RHOAlbum() : RHOModelBase(jsonModelClass()) {}
RHOAlbum::RHOAlbum(KeyedUnarchiver& unarchiver) : RHOModelBase(jsonModelClass(), unarchiver) {}

std::vector<std::pair<std::string, std::string>> RHOAlbum::JSONKeyPathsByPropertyKey() {
    return {{"thumbnailUri", "thumbnailUri"},
            {"foreignId", "foreignId"},
            {"title", "title"},
            {"source", "source"},
            {"albumId", "albumId"}};
}

const JSONModelClass& RHOAlbum::jsonModelClass() {
    static const JSONModelClass* const cls = newRHOModelClass<RHOAlbum>(nullptr, [](JSONModelClass::Builder& b) {
        // This extra first field moves the others up by one against RHOSong: "title" is index 2
        // here and index 1 there.
        b.field("thumbnailUri", JSONFieldKind::String);
        b.field("foreignId", JSONFieldKind::String);
        b.field("title", JSONFieldKind::String);
        b.field("source", JSONFieldKind::String);
        b.field("albumId", JSONFieldKind::Number);
    });
    return *cls;
}

RHOTrack::RHOTrack() : RHOModelBase(jsonModelClass()) {}
RHOTrack::RHOTrack(KeyedUnarchiver& unarchiver) : RHOModelBase(jsonModelClass(), unarchiver) {}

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
    static const JSONModelClass* const cls = newRHOModelClass<RHOTrack>(nullptr, [](JSONModelClass::Builder& b) {
        // Asks for another class's table while this one is still being initialised. That works
        // because none of the three nested classes refers back to RHOTrack; a cycle would re-enter
        // a static under construction, which is undefined behaviour.
        b.modelField("author", RHOUser::jsonModelClass());
        b.field("foreignId", JSONFieldKind::String);
        b.field("sequence", JSONFieldKind::Number);
        b.field("source", JSONFieldKind::String);
        b.field("trackId", JSONFieldKind::Number);
        b.modelField("album", RHOAlbum::jsonModelClass());
        b.modelField("song", RHOSong::jsonModelClass());
        b.field("previewUri", JSONFieldKind::String);
        // Transformers are attached by property name, so renaming a nested field means changing it
        // here, in its modelField() call and in the key map.
        b.transformer("author", authorJSONTransformer());
        b.transformer("album", albumJSONTransformer());
        b.transformer("song", songJSONTransformer());
    });
    return *cls;
}

}  // namespace rh
