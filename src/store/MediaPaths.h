// MediaPaths: the rules by which the entities turn a stored media value (an absolute URL, a path on
// the API host, or the file name of a local copy) into a path or URL, and the one way they delete
// a local media file.
//
// A stored value comes from the service or an older install, so every rule refuses values that
// name no file ("" and nil answer nullopt; a last path component of "", "/", "." or ".." has no
// file), and the deletes remove only a regular file directly inside the private data or cache
// folder, never a folder, never through a link, never a store's database file, so no stored value
// can remove a folder, a store or anything outside those folders.
// Stateless; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace rh {

class MediaPaths {
public:
    // True when the value begins with "http:" or "https:".
    static bool isHttpURL(std::string_view value);

    // An "http:"/"https:" value unchanged; otherwise `folder` + the value's last path component.
    static std::optional<std::string> fileInFolderOrURL(const std::optional<std::string>& stored,
                                                        const std::string& folder);
    // The public web site's base address (a deployment setting), without a trailing slash.
    static std::string webBaseURL();
    // An "http:"/"https:" value unchanged; otherwise "<API host>/<value>".
    static std::optional<std::string> fullURL(const std::optional<std::string>& stored);
    // The value's last path component; nullopt for an unset or empty value.
    static std::optional<std::string> fileName(const std::optional<std::string>& stored);

    // Deletes the file at `path` when it is a regular file (whatever its extension, if any)
    // directly inside the private data or cache folder and not a store's database file. Answers
    // true when a file was removed. Failures are ignored.
    static bool deleteMediaFile(const std::optional<std::string>& path);
    // Deletes the file at `path` (a cache name from CachePaths) when it is a regular file directly
    // inside the cache folder; its sub-folders belong to other components and are never removed here.
    static bool deleteCachedFile(const std::optional<std::string>& path);
};

}  // namespace rh
