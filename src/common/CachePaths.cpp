/*
 * Turns URLs and stored paths into cache names, cache paths and absolute forms. cacheFileName
 * rewrites, checks and, if needed, shortens the string; localCachedPath places the result in the
 * cache folder through fileInFolder, and isCached looks that path up. A writer and a reader meet
 * at the same file when both start from the same string. A refusal travels up as nullopt, which
 * isCached turns into false.
 */
#include "common/CachePaths.h"

#include <algorithm>

#include "platform/base/Digest.h"
#include "platform/base/Strings.h"
#include "platform/base/Url.h"
#include "platform/foundation/AppFolders.h"
#include "platform/foundation/FileManager.h"
#include "common/CommonSeams.h"

namespace rh {
namespace {

// A slash would lead into another folder, and a NUL would end the name early once it is passed on
// as a C string.
bool isPlainFileName(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    return name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

// Cuts a byte length back so that it does not end inside a UTF-8 sequence.
size_t utf8Boundary(std::string_view s, size_t length) {
    while (length > 0 && length < s.size() && (static_cast<unsigned char>(s[length]) & 0xC0) == 0x80) --length;
    // With a three-byte character at bytes 199 to 201, a cut at 200 moves back to 199 and drops
    // the whole character.
    return length;
}

}  // namespace

std::optional<std::string> cacheFileName(std::string_view urlOrPath) {
    // Taken from the original string, before the replacements below, and appended unreplaced; the
    // plain-name check therefore has to come after the append.
    const std::string extension = FileManager::pathExtension(urlOrPath);
    std::string name(urlOrPath);
    for (char& c : name) {
        if (c == '/') c = 's';
    }
    for (char& c : name) {
        if (c == ':') c = 'c';
    }
    if (!extension.empty()) name += "." + extension;
    if (!isPlainFileName(name)) return std::nullopt;
    if (name.size() > kMaxCacheFileNameBytes) {
        // Head, "-", 40 hex digits, then "." and the extension when it has at most 16 bytes. With a
        // long extension the head gives way (it is 200 bytes up to 13-byte extensions), so the
        // name always fits the file system's limit.
        const bool keepExtension = !extension.empty() && extension.size() <= 16;
        // For "mp4" the tail is 1 + 40 + 4 = 45, so the head keeps its 200 bytes. For a 16-byte
        // extension it is 58, the head shrinks to 197 and the name has exactly 255 bytes.
        const size_t tail = 1 + 40 + (keepExtension ? 1 + extension.size() : 0);
        std::string shortened = name.substr(0, utf8Boundary(name, std::min<size_t>(200, kMaxCacheFileNameBytes - tail)));
        // The hash covers the full name, so long names that share their first 200 bytes still get
        // different files.
        shortened += "-" + sha1Hex(name);
        if (keepExtension) shortened += "." + extension;
        return shortened;
    }
    return name;
}

std::optional<std::string> localCachedPath(std::string_view urlOrPath) {
    auto name = cacheFileName(urlOrPath);
    if (!name) return std::nullopt;
    return fileInFolder(AppFolders::cachePath(), *name);
}

std::optional<std::string> imageCachePath(std::string_view urlOrPath) { return localCachedPath(urlOrPath); }

bool isCached(std::string_view urlOrPath) {
    auto path = localCachedPath(urlOrPath);
    return path && FileManager::fileExists(*path);
}

bool isImageCached(std::string_view urlOrPath) { return isCached(urlOrPath); }

std::optional<std::string> relativeURL(std::string_view urlOrPath) {
    if (!startsWith(urlOrPath, "http:") && !startsWith(urlOrPath, "https:")) return std::string(urlOrPath);
    auto url = Url::parse(urlOrPath);
    if (!url.ok()) return std::nullopt;
    auto path = url->decodedPath();
    if (!path) return std::nullopt;
    while (path->size() > 1 && path->back() == '/') path->pop_back();
    // Stripping stops at one character: "/a/b//" has become "/a/b", but "/" stays "/".
    return path;
}

bool isRemotePath(std::string_view path) { return startsWith(path, "http"); }

std::string relativePath(std::string_view path) { return FileManager::lastPathComponent(path); }

std::optional<std::string> convertToAbosolutePath(std::string_view path) {
    if (startsWith(path, "/")) {
        // Only a path that names something inside the private data folder.
        bool namesSomething = false;
        // Whole components are compared, so "/a..b/c" passes while "/a/../c" is refused. "//" and
        // "/./" name nothing and are refused after the loop.
        for (const auto& component : split(path, "/")) {
            if (component == "..") return std::nullopt;
            if (component.find('\0') != std::string::npos) return std::nullopt;
            if (!component.empty() && component != ".") namesSomething = true;
        }
        if (!namesSomething) return std::nullopt;
        return AppFolders::privateDataPath() + std::string(path);
    }
    if (isRemotePath(path)) return std::string(path);
    // serverURL() ends without a slash and the path cannot start with one here, so a single slash
    // joins them.
    return CommonSeams::serverURL() + "/" + std::string(path);
}

size_t mixedLength(std::string_view text) {
    size_t nonZero = 0;
    for (char16_t unit : utf8ToUtf16(text)) {
        // Each half of a UTF-16 unit counts when it is not zero: "a" counts 1 and U+4E2D counts 2,
        // so together they give (3 + 1) / 2 = 2. U+4E00 has a zero low byte and counts 1.
        if (unit & 0x00FF) ++nonZero;
        if (unit & 0xFF00) ++nonZero;
    }
    return (nonZero + 1) / 2;
}

std::optional<std::string> fileInFolder(std::string_view folder, std::string_view name) {
    if (!isPlainFileName(name) || folder.empty()) return std::nullopt;
    return FileManager::joinPath(folder, name);
}

}  // namespace rh
