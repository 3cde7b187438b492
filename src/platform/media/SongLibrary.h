// SongLibrary: the device's own songs, as the song picker lists them. The library of this machine
// is the user's music folder ($XDG_MUSIC_DIR, else ~/Music): every audio file under it (by its
// extension: mp3, m4a, aac, flac, ogg, opus, wav, aiff, wma and a few more; sub-folders included,
// hidden files and folders skipped, links to folders not followed) with the title, album and artist of its
// tags, read through FFmpeg (the container's tags, else those of its first audio stream); a file
// without a title tag is listed under its file name without the extension. A file FFmpeg cannot
// open, or one without a sound stream, is not a song. Nothing there is a cloud item.
//
// Tests and tools install a library of their own (`setShared`, e.g. a ListedSongLibrary).
//
// An item's `persistentID` names it across runs: a listed item carries its own; a folder item's is
// `fnv1a64` of its path relative to the music folder. `artwork(item, size)` is the file's attached
// picture (read through FFmpeg), else a "cover.jpg" or "folder.jpg" beside it, drawn to fit `size`
// points; nullptr when there is none or the item has no file. Pictures are kept per file until its
// size or modification time changes (song rows ask at every keystroke of a search).
//
// `songs(query)` answers the query's items in title order (case- and diacritic-insensitive, then
// exact, then by asset path), filtered by the query's cloud flag when it sets one and by its filter
// when it has one (only the items kept are copied). A listed library orders its items once. The folder library
// walks the folder on every query (songs come and go) and reads the tags of a file again only when
// its size or modification time changed.
//
// Thread-safe: queries may run on any thread; shared()/setShared() too.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/graphics/Image.h"

namespace rh {

// FNV-1a, 64 bits, over the text's bytes: a stable name for a path or a URL in every run.
uint64_t fnv1a64(std::string_view text);

// One song item of the library.
struct MediaItem {
    std::string title;       // never empty for an item of the folder library
    std::string albumTitle;  // empty when untagged
    std::string artist;      // empty when untagged
    std::string assetURL;    // "file://" URL of the audio file (empty for listed items without one)
    bool isCloudItem = false;
    uint64_t persistentID = 0;

    bool operator==(const MediaItem&) const = default;
};

// The songs query: optionally only items whose cloud flag equals `isCloudItem` and that `filter`
// keeps; grouped by title (the items in title order).
struct MediaQuery {
    std::optional<bool> isCloudItem;
    std::function<bool(const MediaItem&)> filter;
};

class SongLibrary {
public:
    virtual ~SongLibrary() = default;

    // The installed library, else the music folder's (made on first use).
    static std::shared_ptr<SongLibrary> shared();
    // Installs a library; null goes back to the music folder's.
    static void setShared(std::shared_ptr<SongLibrary> library);
    // $XDG_MUSIC_DIR when set and not empty, else $HOME/Music (empty when neither is known).
    static std::string musicFolder();

    // The query's items, in title order.
    std::vector<MediaItem> songs(const MediaQuery& query);
    // The item's cover drawn to fit `size` points (see the top of this file); nullptr when none.
    static ImagePtr artwork(const MediaItem& item, Size size);

protected:
    // Calls `visit` with every item, in title order.
    virtual void forEachItem(const std::function<void(const MediaItem&)>& visit) = 0;
    // Puts items in title order.
    static void sortByTitle(std::vector<MediaItem>& items);
};

// A library holding the items it was given.
class ListedSongLibrary final : public SongLibrary {
public:
    explicit ListedSongLibrary(std::vector<MediaItem> items);

protected:
    void forEachItem(const std::function<void(const MediaItem&)>& visit) override;

private:
    std::vector<MediaItem> items_;  // in title order
};

// The audio files under one folder (see the top of this file).
class FolderSongLibrary final : public SongLibrary {
public:
    explicit FolderSongLibrary(std::string folder);
    ~FolderSongLibrary() override;
    const std::string& folder() const { return folder_; }

protected:
    void forEachItem(const std::function<void(const MediaItem&)>& visit) override;

private:
    // Every song of the folder, in any order.
    std::vector<MediaItem> readFolder();

    struct Cache;
    const std::string folder_;
    std::unique_ptr<Cache> cache_;
};

}  // namespace rh
