// Writes ZIP archives for tests and benchmarks through minizip's writer: entries with any name
// (also hostile ones such as "../x" or "/abs/x"), stored or deflated, and Unix link entries. Link
// the caller with PkgConfig::MINIZIP.
#pragma once

#include <sys/stat.h>
#include <zip.h>
#include <zlib.h>

#include <string>
#include <vector>

namespace rh::test {

struct ZipEntrySpec {
    std::string name;
    std::string data;
    bool stored = false;   // method 0, so the bytes appear as written in the archive
    bool symlink = false;  // a Unix link entry whose data is the link's target
};

inline bool writeZipArchive(const std::string& path, const std::vector<ZipEntrySpec>& entries) {
    zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    if (!zip) return false;
    bool ok = true;
    for (const ZipEntrySpec& entry : entries) {
        zip_fileinfo info{};
        const unsigned mode = entry.symlink ? (S_IFLNK | 0777) : (S_IFREG | 0644);
        info.external_fa = uLong(mode) << 16;
        const int method = entry.stored ? 0 : Z_DEFLATED;
        const uLong madeByUnix = (3u << 8) | 20u;
        ok = ok && zipOpenNewFileInZip4_64(zip, entry.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, method,
                                           entry.stored ? 0 : Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, DEF_MEM_LEVEL,
                                           Z_DEFAULT_STRATEGY, nullptr, 0, madeByUnix, 0, 0) == ZIP_OK;
        ok = ok && zipWriteInFileInZip(zip, entry.data.data(), unsigned(entry.data.size())) == ZIP_OK;
        ok = ok && zipCloseFileInZip(zip) == ZIP_OK;
    }
    return zipClose(zip, nullptr) == ZIP_OK && ok;
}

}  // namespace rh::test
