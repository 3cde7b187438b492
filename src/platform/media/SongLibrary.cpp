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
#include "platform/media/LibavSupport.h"

namespace rh {

namespace songlibrary {

std::mutex& sharedMutex() {
    static std::mutex mu;
    return mu;
}

std::shared_ptr<SongLibrary>& installedLibrary() {
    static std::shared_ptr<SongLibrary> library;
    return library;
}

// The extensions of the audio files looked at (lower case, with the dot); FFmpeg decides the rest.
bool hasAudioExtension(const std::filesystem::path& path) {
    static const char* const kExtensions[] = {".mp3", ".m4a", ".m4b", ".aac", ".flac", ".ogg", ".oga", ".opus",
                                              ".wav", ".aif", ".aiff", ".aifc", ".wma", ".mka", ".wv", ".ape",
                                              ".caf", ".alac", ".mp2", ".ac3"};
    const std::string extension = toLower(path.extension().string());
    return std::any_of(std::begin(kExtensions), std::end(kExtensions),
                       [&](const char* known) { return extension == known; });
}

std::string tagOf(AVDictionary* tags, const char* key) {
    const AVDictionaryEntry* entry = av_dict_get(tags, key, nullptr, 0);
    return entry && entry->value ? trim(sanitizeUtf8(entry->value)) : std::string();
}

// The item of one audio file, or nullopt when it is not a song.
std::optional<MediaItem> readItem(const std::filesystem::path& file) {
    auto opened = libav::openInput(file.string());
    if (!opened.ok()) return std::nullopt;
    AVFormatContext* format = opened->get();
    const AVStream* sound = nullptr;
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
    if (item.title.empty()) item.title = sanitizeUtf8(file.stem().string());
    item.albumTitle = tag("album");
    item.artist = tag("artist");
    item.assetURL = Url::fromFilePath(file.string()).toString();
    return item;
}

}  // namespace songlibrary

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

std::string SongLibrary::musicFolder() {
    if (const char* music = std::getenv("XDG_MUSIC_DIR"); music && *music) return music;
    if (const char* home = std::getenv("HOME"); home && *home) return (std::filesystem::path(home) / "Music").string();
    return {};
}

std::vector<MediaItem> SongLibrary::songs(const MediaQuery& query) {
    std::vector<MediaItem> items;
    forEachItem([&](const MediaItem& item) {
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
    std::sort(order.begin(), order.end(), [&](const auto& a, const auto& b) {
        return std::tie(a.first, items[a.second].title, items[a.second].assetURL) <
               std::tie(b.first, items[b.second].title, items[b.second].assetURL);
    });
    std::vector<MediaItem> sorted;
    sorted.reserve(items.size());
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

FolderSongLibrary::~FolderSongLibrary() = default;

void FolderSongLibrary::forEachItem(const std::function<void(const MediaItem&)>& visit) {
    std::vector<MediaItem> items = readFolder();
    sortByTitle(items);
    for (const MediaItem& item : items) visit(item);
}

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
        if (!name.empty() && name.front() == '.') {
            // Hidden files and folders are not the user's songs.
            if (it->is_directory(ec)) it.disable_recursion_pending();
            continue;
        }
        if (!it->is_regular_file(ec) || !songlibrary::hasAudioExtension(path)) continue;
        Cache::Entry entry;
        entry.size = it->file_size(ec);
        if (ec) continue;
        entry.modified = it->last_write_time(ec);
        if (ec) continue;
        auto cached = cache_->byPath.find(path.string());
        if (cached != cache_->byPath.end() && cached->second.size == entry.size &&
            cached->second.modified == entry.modified) {
            entry.item = cached->second.item;
        } else {
            entry.item = songlibrary::readItem(path);
        }
        if (entry.item) items.push_back(*entry.item);
        seen.emplace(path.string(), std::move(entry));
    }
    cache_->byPath = std::move(seen);
    return items;
}

}  // namespace rh
