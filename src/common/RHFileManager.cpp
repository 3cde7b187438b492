/*
 * Reads file attributes and computes file digests, reporting failure as nullopt or a zero size.
 * The named digest methods share one path: digestHex wraps a DigestContext in three callbacks,
 * hashOfFileAtPath feeds the file through them and returns hex, and the raw-byte variants decode
 * that hex again. The size and song checks both rest on attributesOfItemAtPath, so its treatment
 * of links and directories carries over to them.
 */
#include "common/RHFileManager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "common/CommonSeams.h"
#include "platform/base/Digest.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"

namespace rh {
namespace {

// These three adapters fit DigestContext to the plain function pointers of the context. The cast
// holds only because digestHex stores a DigestContext in hashObjectPointer.
void digestInit(void* state) { static_cast<DigestContext*>(state)->reset(); }
void digestUpdate(void* state, const void* data, size_t length) {
    static_cast<DigestContext*>(state)->update(data, length);
}
void digestFinal(unsigned char* out, void* state) {
    Bytes bytes = static_cast<DigestContext*>(state)->finish();
    // Copies as many bytes as the digest produced, so the output buffer must be at least that
    // long; digestHex sets digestLength from the same algorithm.
    std::memcpy(out, bytes.data(), bytes.size());
}

std::optional<std::string> digestHex(const std::string& path, DigestAlgorithm algorithm) {
    DigestContext state(algorithm);
    FileHashComputationContext context;
    context.initFunction = digestInit;
    context.updateFunction = digestUpdate;
    context.finalFunction = digestFinal;
    context.digestLength = uint32_t(digestLength(algorithm));
    // A pointer to a local is enough here, since the hashing finishes before this function
    // returns.
    context.hashObjectPointer = &state;
    return RHFileManager::hashOfFileAtPath(path, context);
}

std::optional<Bytes> fromHex(const std::optional<std::string>& hex) {
    if (!hex) return std::nullopt;
    return RHFileManager::hexStringToNSData(*hex);
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

bool RHFileManager::fileExists(const std::string& path) { return FileManager::fileExists(path); }

std::optional<FileAttributes> RHFileManager::attributesOfItemAtPath(const std::string& path, Error* error) {
    struct stat st {};
    // lstat describes a symbolic link itself instead of following it; with stat, isSymbolicLink
    // would never be true.
    if (lstat(path.c_str(), &st) != 0) {
        // A missing item, or a path that runs through something that is not a directory, is an
        // ordinary "nothing there" and leaves error untouched. Other failures, such as denied
        // access, fill it in.
        if (errno != ENOENT && errno != ENOTDIR && error) {
            *error = Error(std::string(kBaseErrorDomain), int64_t(BaseErrorCode::IO), std::string_view(std::strerror(errno)));
        }
        return std::nullopt;
    }
    FileAttributes attributes;
    // Only regular files report a size; directories and symbolic links give 0, so checkMusicFile
    // answers false for them.
    attributes.size = S_ISREG(st.st_mode) ? uint64_t(st.st_size) : 0;
    attributes.isDirectory = S_ISDIR(st.st_mode);
    attributes.isSymbolicLink = S_ISLNK(st.st_mode);
    attributes.modificationDate =
        Date::fromSeconds(double(st.st_mtim.tv_sec) + double(st.st_mtim.tv_nsec) / 1e9);
    // The mask drops the file type and keeps the permission, set-id and sticky bits: 0100644
    // becomes 0644.
    attributes.permissions = uint32_t(st.st_mode & 07777);
    return attributes;
}

uint64_t RHFileManager::fileSize(const std::string& path, Error* error) {
    auto attributes = attributesOfItemAtPath(path, error);
    return attributes ? attributes->size : 0;
}

// Integer division sets the limit: 5119 / 1024 is 4 and fails, 5120 / 1024 is 5 and passes. A
// missing file counts as 0 and fails too.
bool RHFileManager::checkMusicFile(const std::string& path) { return fileSize(path) / 1024 > 4; }

void RHFileManager::fileDamagedAlert() {
    const Bundle& bundle = Bundle::main();
    CommonSeams::showAlert(
        bundle.localizedString("File Damaged"),
        bundle.localizedString(" Sorry. Song file is damaged and cannot be read. Please select a different song instead. "),
        {bundle.localizedString("OK")});
}

std::optional<std::string> RHFileManager::md5HashOfFileAtPath(const std::string& path) {
    return digestHex(path, DigestAlgorithm::Md5);
}
std::optional<std::string> RHFileManager::sha1HashOfFileAtPath(const std::string& path) {
    return digestHex(path, DigestAlgorithm::Sha1);
}
std::optional<std::string> RHFileManager::sha512HashOfFileAtPath(const std::string& path) {
    return digestHex(path, DigestAlgorithm::Sha512);
}
std::optional<Bytes> RHFileManager::md5OfFileAtPath(const std::string& path) { return fromHex(md5HashOfFileAtPath(path)); }
std::optional<Bytes> RHFileManager::sha1OfFileAtPath(const std::string& path) {
    return fromHex(sha1HashOfFileAtPath(path));
}
std::optional<Bytes> RHFileManager::sha512OfFileAtPath(const std::string& path) {
    return fromHex(sha512HashOfFileAtPath(path));
}

std::optional<std::string> RHFileManager::hashOfFileAtPath(const std::string& path,
                                                           const FileHashComputationContext& context) {
    // The three functions are called below without further checks, so an incomplete context is
    // turned away before the file is opened.
    if (!context.initFunction || !context.updateFunction || !context.finalFunction || context.digestLength == 0) {
        return std::nullopt;
    }
    if (path.empty() || !FileManager::fileExists(path)) return std::nullopt;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    context.initFunction(context.hashObjectPointer);
    unsigned char buffer[4096];
    bool failed = false;
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A signal interrupted the read before any data arrived, so trying again loses nothing.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            failed = true;
            break;
        }
        // Zero means end of file. An empty file gets here at once and yields the digest of no
        // bytes, not nullopt.
        if (n == 0) break;
        context.updateFunction(context.hashObjectPointer, buffer, size_t(n));
    }
    std::vector<unsigned char> digest(context.digestLength);
    // Runs even after a read error, so the digest state is always finished and the descriptor
    // closed; the partial digest is then discarded. The function must write no more than
    // digestLength bytes.
    context.finalFunction(digest.data(), context.hashObjectPointer);
    ::close(fd);
    if (failed) return std::nullopt;
    return hexEncode(std::span<const uint8_t>(digest.data(), digest.size()));
}

std::optional<Bytes> RHFileManager::hexStringToNSData(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::string compact;
    for (char c : text) {
        // Only the space character is dropped; a tab or newline stays and takes up a place in a
        // pair.
        if (c != ' ') compact.push_back(c);
    }
    Bytes bytes;
    // The i + 1 bound skips an unpaired last character: "abc" gives one byte, 0xab. Text made only
    // of spaces gives an empty result, not nullopt.
    for (size_t i = 0; i + 1 < compact.size(); i += 2) {
        int value = 0;
        for (size_t j = i; j < i + 2; ++j) {
            int digit = hexDigit(compact[j]);
            // Stops at the first non-hex character and keeps what was read: "1f" gives 1 * 16 + 15
            // = 31, "4g" gives 4 and "g4" gives 0.
            if (digit < 0) break;
            value = value * 16 + digit;
        }
        bytes.push_back(uint8_t(value));
    }
    return bytes;
}

}  // namespace rh
