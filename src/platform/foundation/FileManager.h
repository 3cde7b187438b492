// FileManager: the file operations every layer needs (exists, create folders, read, atomic and
// durable writes, move, remove, size, list). Stateless; safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "platform/base/Result.h"
#include "platform/base/Value.h"

namespace rh {

class FileManager {
public:
    static bool fileExists(const std::string& path);
    static bool isDirectory(const std::string& path);
    // Creates the folder and its missing parents (mode 0700 for new folders).
    static Status createDirectory(const std::string& path);
    // Removes a file or a whole folder tree; a missing path is not an error.
    static Status removeItem(const std::string& path);
    // rename(2), replacing the destination; across file systems it copies then removes.
    static Status moveItem(const std::string& from, const std::string& to);
    static Result<uint64_t> fileSize(const std::string& path);
    // Names of the entries of a folder (no "." or ".."), sorted.
    static Result<std::vector<std::string>> contentsOfDirectory(const std::string& path);

    static Result<Bytes> readFile(const std::string& path);
    static Result<std::string> readTextFile(const std::string& path);
    // Writes a temporary sibling created with `mode`, fsyncs it, renames it over `path` and fsyncs
    // the folder: after success the new contents survive a crash, and a reader sees either the old
    // or the new file, never a torn one. The parent folder must exist.
    static Status writeFileAtomically(const std::string& path, const void* data, size_t size,
                                      mode_t mode = 0644);
    static Status writeFileAtomically(const std::string& path, const Bytes& data, mode_t mode = 0644) {
        return writeFileAtomically(path, data.data(), data.size(), mode);
    }
    static Status writeFileAtomically(const std::string& path, std::string_view text, mode_t mode = 0644) {
        return writeFileAtomically(path, text.data(), text.size(), mode);
    }

    // "a/b" + "c" -> "a/b/c" (one slash between).
    static std::string joinPath(std::string_view base, std::string_view component);
    // "/x/y/clip.mp4" -> "clip.mp4"
    static std::string lastPathComponent(std::string_view path);
    // "/x/y/clip.mp4" -> "/x/y"
    static std::string deletingLastPathComponent(std::string_view path);
    // "clip.mp4" -> "mp4"; "" when none.
    static std::string pathExtension(std::string_view path);
};

}  // namespace rh
