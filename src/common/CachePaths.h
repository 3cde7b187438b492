// CachePaths: the rules that turn a remote URL into the name of its cache file and a stored media
// path into an absolute path or URL, as string helpers (the app's file-manager and string
// categories: IsCached and RelativePath).
//
// Every file written by one component and read by another is found through these rules, so they
// are kept byte for byte:
// - cache name: every "/" becomes "s" and every ":" becomes "c" in the whole string; a non-empty
//   path extension is appended once more ("/m/v/a1.mp4" -> "smsvsa1.mp4.mp4"; "/m/cover" ->
//   "smscover"). The name lives directly in the cache folder.
// - absolute form of a stored path: "/x" -> private data folder + "/x"; "http..." unchanged;
//   anything else -> "<server address>/<path>".
//
// Stored paths and URLs come from the service, so the helpers refuse any value that would make a
// path operation name a folder itself or a place outside it ("", "/", ".", "..", absolute paths
// with ".." components, a URL with no path): they answer nullopt and callers read, write or delete
// nothing. A cache name longer than the file system allows (255 bytes) is shortened in one fixed
// way (its first 200 bytes, "-", the SHA-1 of the whole name in hex, then "." and the extension
// when that is at most 16 bytes), which writers and readers share because both go through here.
//
// Stateless apart from the app folders; safe from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace rh {

// Longest file name the helpers produce (the file system's limit).
inline constexpr size_t kMaxCacheFileNameBytes = 255;

// The cache file name of a URL or path string; nullopt when the rule gives no usable file name.
std::optional<std::string> cacheFileName(std::string_view urlOrPath);

// cache folder / cacheFileName(string).
std::optional<std::string> localCachedPath(std::string_view urlOrPath);
// The same path as localCachedPath; callers use it where the string names a picture.
std::optional<std::string> imageCachePath(std::string_view urlOrPath);
// True when something exists at localCachedPath (false when there is no such path).
bool isCached(std::string_view urlOrPath);
bool isImageCached(std::string_view urlOrPath);

// For a string beginning with "http:" or "https:": its URL path, percent-decoded, without scheme,
// host, query or fragment, and without a trailing "/" ("" for a URL with no path); nullopt when the
// text does not parse as a URL or its path does not decode. Any other string unchanged.
std::optional<std::string> relativeURL(std::string_view urlOrPath);
// True when the string begins with "http".
bool isRemotePath(std::string_view path);

// The last path component of a stored path ("/a/b.mp4" -> "b.mp4"; "/" stays "/").
std::string relativePath(std::string_view path);
// The absolute form of a stored media path (rule above); nullopt for a "/"-path that names the
// private data folder itself or leaves it.
std::optional<std::string> convertToAbosolutePath(std::string_view path);

// The display length: non-zero bytes of the UTF-16 form, plus one, halved ("abc" 2, two CJK 2).
size_t mixedLength(std::string_view text);

// folder + "/" + name when `name` is one ordinary file name (not "", ".", "..", and holding no "/"
// or NUL); nullopt otherwise. Every path built from a stored name goes through this.
std::optional<std::string> fileInFolder(std::string_view folder, std::string_view name);

}  // namespace rh
