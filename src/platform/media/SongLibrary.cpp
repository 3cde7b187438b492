/*
 * Lists the songs of a music folder, reads their tags and covers through FFmpeg, and answers
 * queries over them. A query's tests run inside the visit that forEachItem makes: a listed library
 * walks items it sorted once, while a folder library walks the disk and then sorts. The folder
 * walk keeps tags per path under its own cache's mutex; covers sit in a process-wide cache under
 * another, so a slow cover read does not hold up a query. Both caches reuse an entry while the
 * audio file's size and modification time match. A third mutex guards the installed library.
 */
#include "platform/media/SongLibrary.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>
#include <tuple>

#include "platform/base/Log.h"
#include "platform/base/Strings.h"
#include "platform/base/Url.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/media/LibavSupport.h"

namespace rh {

namespace songlibrary {

// The function-local static is made on the first call, and that is thread-safe, so the mutex is
// ready even for a caller that runs during static initialisation.
std::mutex& sharedMutex() {
    static std::mutex mu;
    return mu;
}

// Null until shared() fills it or setShared() installs one. It hands out a reference to the slot
// itself, so hold sharedMutex() for as long as that reference is used.
std::shared_ptr<SongLibrary>& installedLibrary() {
    static std::shared_ptr<SongLibrary> library;
    return library;
}

// The extensions of the audio files looked at (lower case, with the dot); FFmpeg decides the rest.
bool hasAudioExtension(const std::filesystem::path& path) {
    static const char* const kExtensions[] = {".mp3", ".m4a", ".m4b", ".aac", ".flac", ".ogg", ".oga", ".opus",
                                              ".wav", ".aif", ".aiff", ".aifc", ".wma", ".mka", ".wv", ".ape",
                                              ".caf", ".alac", ".mp2", ".ac3"};
    // extension() keeps the dot and the case: "Song.MP3" gives ".MP3", which must be lowered to
    // match. A name without an extension gives an empty string and matches nothing.
    const std::string extension = toLower(path.extension().string());
    return std::any_of(std::begin(kExtensions), std::end(kExtensions),
                       [&](const char* known) { return extension == known; });
}

std::string tagOf(AVDictionary* tags, const char* key) {
    // With no flags av_dict_get compares the whole key and ignores case, so a "TITLE" entry
    // answers for "title". The text is copied out because the entry belongs to the open file.
    const AVDictionaryEntry* entry = av_dict_get(tags, key, nullptr, 0);
    return entry && entry->value ? trim(sanitizeUtf8(entry->value)) : std::string();
}

// The item of one audio file, or nullopt when it is not a song.
std::optional<MediaItem> readItem(const std::filesystem::path& file, const std::string& folder) {
    auto opened = libav::openInput(file.string());
    if (!opened.ok()) return std::nullopt;
    AVFormatContext* format = opened->get();
    const AVStream* sound = nullptr;
    // The loop stops at the first audio stream. Embedded cover art shows up as a video stream and
    // is passed over, so its position does not matter.
    for (unsigned i = 0; i < format->nb_streams && !sound; ++i) {
        if (format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) sound = format->streams[i];
    }
    if (!sound) return std::nullopt;
    // The container's tags; formats that keep them with the stream (Ogg) fill the gaps.
    auto tag = [&](const char* key) {
        std::string value = tagOf(format->metadata, key);
        return value.empty() ? tagOf(sound->metadata, key) : value;
    };
    MediaItem item;
    item.title = tag("title");
    // tagOf trims, so a title of nothing but spaces takes this path too: "01 Intro.mp3" is then
    // listed as "01 Intro".
    if (item.title.empty()) item.title = sanitizeUtf8(file.stem().string());
    item.albumTitle = tag("album");
    item.artist = tag("artist");
    item.assetURL = Url::fromFilePath(file.string()).toString();
    // For folder "/m" and file "/m/a/b.mp3" the hashed text is "a/b.mp3", so moving the whole
    // folder keeps the ids while renaming a file changes its id. Without a relative path the full
    // path is hashed instead.
    const std::filesystem::path relative = file.lexically_relative(folder);
    item.persistentID = fnv1a64(relative.empty() ? file.string() : relative.generic_string());
    return item;
}

// The attached picture of the file (the first stream marked as one), else nothing.
ImagePtr attachedPicture(const std::string& path) {
    auto opened = libav::openInput(path);
    if (!opened.ok()) return nullptr;
    AVFormatContext* format = opened->get();
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVStream* stream = format->streams[i];
        // A stream can carry the flag without any bytes; it is skipped. A picture that fails to
        // decode does not end the search either, so a later stream may still supply one.
        if (!(stream->disposition & AV_DISPOSITION_ATTACHED_PIC) || stream->attached_pic.size <= 0) continue;
        auto decoded = ImageCodec::decode(
            std::span<const uint8_t>(stream->attached_pic.data, size_t(stream->attached_pic.size)));
        if (decoded.ok() && *decoded) return *decoded;
    }
    return nullptr;
}

// A cover picture beside the file, else nothing.
ImagePtr pictureBeside(const std::filesystem::path& file) {
    for (const char* name : {"cover.jpg", "folder.jpg"}) {
        std::error_code ec;
        const std::filesystem::path candidate = file.parent_path() / name;
        // The error_code overload keeps a missing or unreadable candidate from throwing; it just
        // moves on to the next name.
        if (!std::filesystem::is_regular_file(candidate, ec)) continue;
        auto decoded = ImageCodec::decodeFile(candidate.string());
        if (decoded.ok() && *decoded) return *decoded;
    }
    return nullptr;
}

// The pictures already read, per file: kept while the file's size and time stay.
struct ArtworkEntry {
    uintmax_t size = 0;
    std::filesystem::file_time_type modified;
    ImagePtr picture;
};
std::mutex& artworkMutex() {
    static std::mutex mu;
    return mu;
}
std::map<std::string, ArtworkEntry>& artworkCache() {
    static std::map<std::string, ArtworkEntry> cache;
    return cache;
}

}  // namespace songlibrary

// The caller gets a shared_ptr of its own, so a library replaced through setShared() lives on
// until its last user lets go. The lock makes two first callers share one folder library and its
// cache.
std::shared_ptr<SongLibrary> SongLibrary::shared() {
    std::lock_guard lock(songlibrary::sharedMutex());
    auto& library = songlibrary::installedLibrary();
    if (!library) library = std::make_shared<FolderSongLibrary>(musicFolder());
    return library;
}

void SongLibrary::setShared(std::shared_ptr<SongLibrary> library) {
    std::lock_guard lock(songlibrary::sharedMutex());
    songlibrary::installedLibrary() = std::move(library);
}

// XOR comes before the multiplication, which is what makes this the 1a variant; the product wraps
// modulo 2^64. Bytes are read as unsigned, since a signed char above 0x7F would sign-extend and
// change the hash. Empty text returns the starting value. Persistent ids are built from this, so
// the constants and the order must stay.
uint64_t fnv1a64(std::string_view text) {
    uint64_t hash = 14695981039346656037ull;
    for (unsigned char byte : text) {
        hash ^= byte;
        hash *= 1099511628211ull;
    }
    return hash;
}

// Checks the file's size and time, takes the picture from the cache or reads it, then scales a
// copy for this request. The cache holds the unscaled picture, so requests of different sizes
// share one entry.
ImagePtr SongLibrary::artwork(const MediaItem& item, Size size) {
    namespace fs = std::filesystem;
    auto url = Url::parse(item.assetURL);
    if (!url || !url->isFile() || size.width <= 0 || size.height <= 0) return nullptr;
    const std::string path = url->filePath();
    if (path.empty()) return nullptr;
    std::error_code ec;
    songlibrary::ArtworkEntry fresh;
    // Both values are read before the picture is. If the file changes in between, the entry
    // carries the old stamp and the next request reads the file again.
    fresh.size = fs::file_size(path, ec);
    if (ec) return nullptr;
    fresh.modified = fs::last_write_time(path, ec);
    if (ec) return nullptr;
    ImagePtr picture;
    {
        // Held through the reading as well, so two threads asking for the same cover read it once;
        // the second finds the entry.
        std::lock_guard lock(songlibrary::artworkMutex());
        auto& cache = songlibrary::artworkCache();
        auto found = cache.find(path);
        if (found != cache.end() && found->second.size == fresh.size && found->second.modified == fresh.modified) {
            picture = found->second.picture;
        } else {
            fresh.picture = songlibrary::attachedPicture(path);
            if (!fresh.picture) fresh.picture = songlibrary::pictureBeside(path);
            picture = fresh.picture;
            // Stored even when no picture was found, so a file without a cover is not opened again
            // at each request.
            cache[path] = fresh;
        }
    }
    if (!picture) return nullptr;
    // Fit into the size at 2x, keeping the picture's proportions.
    const Size natural = picture->size();
    if (natural.width <= 0 || natural.height <= 0) return nullptr;
    // The smaller ratio wins so that both sides fit. A 300 x 200 picture asked for at 60 x 60
    // points gives min(0.2, 0.3) = 0.2, hence 120 x 80 pixels, shown at scale 2 as 60 x 40 points.
    // Adding 0.5 rounds, and the floor of 1 keeps a very thin picture from ending with a side of 0
    // pixels.
    const double fit = std::min(size.width / natural.width, size.height / natural.height);
    const int w = std::max(1, int(natural.width * fit * 2 + 0.5));
    const int h = std::max(1, int(natural.height * fit * 2 + 0.5));
    auto scaled = picture->scaledToPixelSize(w, h);
    return scaled ? scaled->withScale(2) : nullptr;
}

std::string SongLibrary::musicFolder() {
    if (const char* music = std::getenv("XDG_MUSIC_DIR"); music && *music) return music;
    if (const char* home = std::getenv("HOME"); home && *home) return (std::filesystem::path(home) / "Music").string();
    return {};
}

std::vector<MediaItem> SongLibrary::songs(const MediaQuery& query) {
    std::vector<MediaItem> items;
    forEachItem([&](const MediaItem& item) {
        // An unset flag lets both kinds through. The flag is tested before the caller's filter,
        // which therefore does not see items the flag rules out.
        if (query.isCloudItem && item.isCloudItem != *query.isCloudItem) return;
        if (query.filter && !query.filter(item)) return;
        items.push_back(item);
    });
    return items;
}

void SongLibrary::sortByTitle(std::vector<MediaItem>& items) {
    // Fold each title once, then sort.
    std::vector<std::pair<std::string, size_t>> order;
    order.reserve(items.size());
    for (size_t i = 0; i < items.size(); ++i) order.emplace_back(foldForSearch(items[i].title), i);
    // Sorts pairs of folded title and index, leaving the items in place because the comparison
    // still reads them. Titles that fold alike are ordered by their exact text, then by URL, which
    // gives the same order in every run.
    std::sort(order.begin(), order.end(), [&](const auto& a, const auto& b) {
        return std::tie(a.first, items[a.second].title, items[a.second].assetURL) <
               std::tie(b.first, items[b.second].title, items[b.second].assetURL);
    });
    std::vector<MediaItem> sorted;
    sorted.reserve(items.size());
    // Moving out of items has to wait until the sort is over, as the comparison reads titles and
    // URLs through the index.
    for (const auto& [folded, index] : order) sorted.push_back(std::move(items[index]));
    items = std::move(sorted);
}

ListedSongLibrary::ListedSongLibrary(std::vector<MediaItem> items) : items_(std::move(items)) { sortByTitle(items_); }

void ListedSongLibrary::forEachItem(const std::function<void(const MediaItem&)>& visit) {
    for (const MediaItem& item : items_) visit(item);
}

// ---- the music folder ----

struct FolderSongLibrary::Cache {
    struct Entry {
        uintmax_t size = 0;
        std::filesystem::file_time_type modified;
        std::optional<MediaItem> item;
    };
    std::mutex mu;
    std::map<std::string, Entry> byPath;
};

FolderSongLibrary::FolderSongLibrary(std::string folder) : folder_(std::move(folder)), cache_(std::make_unique<Cache>()) {}

// Defined here because unique_ptr needs the complete Cache type to delete it, and the header only
// declares it.
FolderSongLibrary::~FolderSongLibrary() = default;

// readFolder() has released the cache's lock by the time the visits start, so visit may itself
// query this library without deadlock.
void FolderSongLibrary::forEachItem(const std::function<void(const MediaItem&)>& visit) {
    std::vector<MediaItem> items = readFolder();
    sortByTitle(items);
    for (const MediaItem& item : items) visit(item);
}

// Walks the folder and builds a new cache map next to the old one, reusing entries whose size and
// time still match. The lock covers the whole walk, so simultaneous queries take turns and the
// later one profits from the tags just read.
std::vector<MediaItem> FolderSongLibrary::readFolder() {
    namespace fs = std::filesystem;
    std::vector<MediaItem> items;
    std::error_code ec;
    if (folder_.empty() || !fs::is_directory(folder_, ec)) return items;

    std::lock_guard lock(cache_->mu);
    std::map<std::string, Cache::Entry> seen;
    fs::recursive_directory_iterator it(folder_, fs::directory_options::skip_permission_denied, ec);
    if (ec) {
        RH_LOG(Warning) << "cannot read the music folder " << folder_ << ": " << ec.message();
        return items;
    }
    for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
        if (ec) {
            RH_LOG(Warning) << "stopped reading the music folder " << folder_ << ": " << ec.message();
            break;
        }
        const fs::path& path = it->path();
        const std::string name = path.filename().string();
        // Skipping the entry alone would still let the iterator descend into a hidden folder, so
        // its pending recursion is switched off too.
        if (!name.empty() && name.front() == '.') {
            // Hidden files and folders are not the user's songs.
            if (it->is_directory(ec)) it.disable_recursion_pending();
            continue;
        }
        if (!it->is_regular_file(ec) || !songlibrary::hasAudioExtension(path)) continue;
        Cache::Entry entry;
        // A file may vanish between being listed and being examined; an error here drops that file
        // and the walk goes on.
        entry.size = it->file_size(ec);
        if (ec) continue;
        entry.modified = it->last_write_time(ec);
        if (ec) continue;
        auto cached = cache_->byPath.find(path.string());
        if (cached != cache_->byPath.end() && cached->second.size == entry.size &&
            cached->second.modified == entry.modified) {
            entry.item = cached->second.item;
        } else {
            entry.item = songlibrary::readItem(path, folder_);
        }
        // An entry without an item is kept as well, so a file that is not a song is not opened
        // again until it changes.
        if (entry.item) items.push_back(*entry.item);
        seen.emplace(path.string(), std::move(entry));
    }
    // Replacing the map, rather than adding to it, drops the entries of files that are gone.
    cache_->byPath = std::move(seen);
    return items;
}

}  // namespace rh
