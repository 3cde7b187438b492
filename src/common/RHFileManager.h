// RHFileManager: class-method file helpers: existence, attributes, size, digests of files, the
// song-file sanity check and its alert, and hexadecimal text to bytes.
//
// Stateless; safe from any thread, synchronous on the calling thread. Digests stream the file in
// 4096-byte reads and never hold the whole file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/Date.h"
#include "platform/base/Error.h"
#include "platform/base/Value.h"

namespace rh {

// Drives one file digest: the digest's init, update and final functions over an opaque state.
struct FileHashComputationContext {
    void (*initFunction)(void* hashObject) = nullptr;
    void (*updateFunction)(void* hashObject, const void* data, size_t length) = nullptr;
    void (*finalFunction)(unsigned char* digest, void* hashObject) = nullptr;
    uint32_t digestLength = 0;  // bytes: 16 MD5, 20 SHA-1, 64 SHA-512
    void* hashObjectPointer = nullptr;
};

struct FileAttributes {
    uint64_t size = 0;
    bool isDirectory = false;
    bool isSymbolicLink = false;
    Date modificationDate;
    uint32_t permissions = 0;
};

class RHFileManager {
public:
    static bool fileExists(const std::string& path);
    // The item's attributes, or nullopt when nothing exists there; `error` is set only by a failed
    // attribute query of an existing item.
    static std::optional<FileAttributes> attributesOfItemAtPath(const std::string& path, Error* error = nullptr);
    // Size in bytes; 0 when nothing exists at the path.
    static uint64_t fileSize(const std::string& path, Error* error = nullptr);

    // True when the song file holds at least 5120 bytes (size / 1024 > 4). Shows nothing.
    static bool checkMusicFile(const std::string& path);
    // The "File Damaged" alert (through the alert sink), texts from the string table.
    static void fileDamagedAlert();

    // Lower-case hex digests (32, 40, 128 characters); nullopt when the file cannot be read.
    static std::optional<std::string> md5HashOfFileAtPath(const std::string& path);
    static std::optional<std::string> sha1HashOfFileAtPath(const std::string& path);
    static std::optional<std::string> sha512HashOfFileAtPath(const std::string& path);
    // The same digests as raw bytes (16, 20, 64).
    static std::optional<Bytes> md5OfFileAtPath(const std::string& path);
    static std::optional<Bytes> sha1OfFileAtPath(const std::string& path);
    static std::optional<Bytes> sha512OfFileAtPath(const std::string& path);
    static std::optional<std::string> hashOfFileAtPath(const std::string& path,
                                                       const FileHashComputationContext& context);

    // Bytes spelt by hexadecimal text: blanks removed, each whole pair parsed as base 16 (a pair
    // that is not hex reads its leading hex digits, 0 when none), an odd last character ignored.
    // nullopt for the empty text.
    static std::optional<Bytes> hexStringToNSData(std::string_view text);
};

}  // namespace rh
