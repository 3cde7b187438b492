// Catalogue models of the newer data layer: a song, an album and a track (a song as a klippet uses it).
// Values; see RHOModel.h for threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store/RHOUser.h"

namespace rh {

// Declares no data members of its own: the accessors read and write numbered slots of the base.
// The enum, the field table in jsonModelClass() and the accessors therefore have to change
// together when a field is added, removed or moved.
class RHOSong final : public RHOModelBase<RHOSong> {
public:
    static constexpr std::string_view kClassName = "RHOSong";
    // Field numbers in declaration order (a subclass's fields follow its superclass's).
    enum : size_t { kForeignIdField = 0, kTitleField = 1, kSourceField = 2, kSongIdField = 3 };

    RHOSong();
    // Explicit, so an unarchiver is never silently converted into a song where a song is expected.
    explicit RHOSong(KeyedUnarchiver& unarchiver);
    RHOSong(const RHOSong&) = default;
    RHOSong& operator=(const RHOSong&) = default;
    static const JSONModelClass& jsonModelClass();
    static std::vector<std::pair<std::string, std::string>> JSONKeyPathsByPropertyKey();

    // An empty optional means there is no text to return, which callers can tell apart from an
    // empty string.
    std::optional<std::string> foreignId() const { return stringAt(kForeignIdField); }
    void setForeignId(const std::optional<std::string>& value) { setStringAt(kForeignIdField, value); }
    std::optional<std::string> title() const { return stringAt(kTitleField); }
    void setTitle(const std::optional<std::string>& value) { setStringAt(kTitleField, value); }
    std::optional<std::string> source() const { return stringAt(kSourceField); }
    void setSource(const std::optional<std::string>& value) { setStringAt(kSourceField, value); }
    // Returned by reference, unlike the text getters, which return a copy. Copy the Value if it
    // has to outlive this song or a later setSongId().
    const Value& songId() const { return valueAt(kSongIdField); }
    void setSongId(Value value) { setValueAt(kSongIdField, std::move(value)); }
};

// Built the same way as RHOSong, but the field numbers are not interchangeable: kForeignIdField is
// 1 here and 0 in RHOSong, so an index from one class reads a different field in the other.
class RHOAlbum final : public RHOModelBase<RHOAlbum> {
public:
    static constexpr std::string_view kClassName = "RHOAlbum";
    // Field numbers in declaration order (a subclass's fields follow its superclass's).
    enum : size_t { kThumbnailUriField = 0, kForeignIdField = 1, kTitleField = 2, kSourceField = 3, kAlbumIdField = 4 };

    RHOAlbum();
    explicit RHOAlbum(KeyedUnarchiver& unarchiver);
    RHOAlbum(const RHOAlbum&) = default;
    RHOAlbum& operator=(const RHOAlbum&) = default;
    static const JSONModelClass& jsonModelClass();
    static std::vector<std::pair<std::string, std::string>> JSONKeyPathsByPropertyKey();

    std::optional<std::string> thumbnailUri() const { return stringAt(kThumbnailUriField); }
    void setThumbnailUri(const std::optional<std::string>& value) { setStringAt(kThumbnailUriField, value); }
    std::optional<std::string> foreignId() const { return stringAt(kForeignIdField); }
    void setForeignId(const std::optional<std::string>& value) { setStringAt(kForeignIdField, value); }
    std::optional<std::string> title() const { return stringAt(kTitleField); }
    void setTitle(const std::optional<std::string>& value) { setStringAt(kTitleField, value); }
    std::optional<std::string> source() const { return stringAt(kSourceField); }
    void setSource(const std::optional<std::string>& value) { setStringAt(kSourceField, value); }
    const Value& albumId() const { return valueAt(kAlbumIdField); }
    // Taken by value and then moved into the slot, so passing a temporary costs no extra copy.
    void setAlbumId(Value value) { setValueAt(kAlbumIdField, std::move(value)); }
};

// Combines plain fields with three nested models. The nested ones are handed out as pointers to
// const; to change one, copy it, edit the copy and set it back: make a new RHOAlbum from *album(),
// call setTitle() on it, then pass it to setAlbum().
class RHOTrack final : public RHOModelBase<RHOTrack> {
public:
    static constexpr std::string_view kClassName = "RHOTrack";
    // Field numbers in declaration order (a subclass's fields follow its superclass's).
    enum : size_t {
        // These numbers follow the order of the calls in jsonModelClass(), with model fields and
        // plain fields counted together: "album" is the sixth call there, hence kAlbumField = 5.
        kAuthorField = 0,
        kForeignIdField = 1,
        kSequenceField = 2,
        kSourceField = 3,
        kTrackIdField = 4,
        kAlbumField = 5,
        kSongField = 6,
        kPreviewUriField = 7
    };

    RHOTrack();
    explicit RHOTrack(KeyedUnarchiver& unarchiver);
    // The default copies are enough because a track adds no state to its base. RHOUser, with its
    // lock and cached token, has to write its own.
    RHOTrack(const RHOTrack&) = default;
    RHOTrack& operator=(const RHOTrack&) = default;
    static const JSONModelClass& jsonModelClass();
    static std::vector<std::pair<std::string, std::string>> JSONKeyPathsByPropertyKey();
    // The three transformers are static because the field table is built from them before any
    // track exists.
    static JSONValueTransformerPtr authorJSONTransformer();
    static JSONValueTransformerPtr albumJSONTransformer();
    static JSONValueTransformerPtr songJSONTransformer();

    // Can be null, as can album() and song(), so test the pointer before using it.
    std::shared_ptr<const RHOUser> author() const { return modelAt<RHOUser>(kAuthorField); }
    void setAuthor(std::shared_ptr<const RHOUser> value) { setModelAt(kAuthorField, std::move(value)); }
    std::optional<std::string> foreignId() const { return stringAt(kForeignIdField); }
    void setForeignId(const std::optional<std::string>& value) { setStringAt(kForeignIdField, value); }
    // Kept as a raw Value rather than an integer, so the caller has to check for a missing number
    // before converting it. The same goes for trackId().
    const Value& sequence() const { return valueAt(kSequenceField); }
    void setSequence(Value value) { setValueAt(kSequenceField, std::move(value)); }
    std::optional<std::string> source() const { return stringAt(kSourceField); }
    void setSource(const std::optional<std::string>& value) { setStringAt(kSourceField, value); }
    const Value& trackId() const { return valueAt(kTrackIdField); }
    void setTrackId(Value value) { setValueAt(kTrackIdField, std::move(value)); }
    std::shared_ptr<const RHOAlbum> album() const { return modelAt<RHOAlbum>(kAlbumField); }
    // Shares ownership with the caller. Whoever still holds a non-const pointer to the album
    // should not edit it after this call, since the track may be read elsewhere.
    void setAlbum(std::shared_ptr<const RHOAlbum> value) { setModelAt(kAlbumField, std::move(value)); }
    std::shared_ptr<const RHOSong> song() const { return modelAt<RHOSong>(kSongField); }
    void setSong(std::shared_ptr<const RHOSong> value) { setModelAt(kSongField, std::move(value)); }
    std::optional<std::string> previewUri() const { return stringAt(kPreviewUriField); }
    void setPreviewUri(const std::optional<std::string>& value) { setStringAt(kPreviewUriField, value); }
};

}  // namespace rh
