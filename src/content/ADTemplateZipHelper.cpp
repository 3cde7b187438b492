#include "content/ADTemplateZipHelper.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unzip.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <vector>

#include "common/AppFileManager.h"
#include "common/CachePaths.h"
#include "content/QFBlobDownloadManager.h"
#include "platform/base/Log.h"
#include "platform/base/Url.h"
#include "platform/foundation/AppConfiguration.h"
#include "platform/foundation/FileManager.h"

namespace rh {
namespace adv_template_unzip {

constexpr size_t kReadChunk = 64 * 1024;

// The path components of an entry name below the folder, or nullopt for a name that would leave
// it: an absolute name, or any ".." component. "" and "." components are dropped.
std::optional<std::vector<std::string>> safeComponents(const std::string& name) {
    if (name.empty() || name.front() == '/') return std::nullopt;
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        std::string part = name.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (part == "..") return std::nullopt;
        if (!part.empty() && part != ".") parts.push_back(std::move(part));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return parts;
}

// Makes each folder of `parts` below `root` (parts[0..count)), refusing to pass through anything
// that is not a real folder (a link placed there earlier would lead outside). Folders checked once
// in this unpacking are remembered in `checked`.
bool makeFolders(const std::string& root, const std::vector<std::string>& parts, size_t count,
                 std::set<std::string>& checked, std::string& out) {
    std::string path = root;
    for (size_t i = 0; i < count; ++i) {
        path += "/" + parts[i];
        if (checked.count(path)) continue;
        struct stat st{};
        if (::lstat(path.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) return false;
        } else if (::mkdir(path.c_str(), 0755) != 0) {
            return false;
        }
        checked.insert(path);
    }
    out = path;
    return true;
}

// A name beside `target` that no other writer of this process uses at the same time.
std::string besideName(const std::string& target) {
    static std::atomic<uint64_t> counter{0};
    return target + ".unzip-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
}

bool isLinkEntry(const unz_file_info64& info) {
    const unsigned madeBy = unsigned(info.version >> 8);
    const unsigned mode = unsigned(info.external_fa >> 16);
    return madeBy == 3 /* unix */ && (mode & S_IFMT) == S_IFLNK;
}

// Writes the current entry so that `target` only ever holds a whole entry whose CRC and size
// checked out. With nothing at `target` yet (created exclusively, never through a link) the entry
// is written there and removed again when it fails its checks; otherwise it is written beside
// `target` and moved over it once it passed them, so a damaged entry leaves the earlier file.
bool writeCurrentEntry(unzFile zip, const unz_file_info64& info, const std::string& target, std::vector<char>& buffer) {
    std::string temp = target;
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    const bool inPlace = fd >= 0;
    if (!inPlace) {
        temp = besideName(target);
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    }
    if (fd < 0) {
        RH_LOG(Error) << "adv templates: cannot write beside " << target << ": " << std::strerror(errno);
        return false;
    }
    bool ok = unzOpenCurrentFile(zip) == UNZ_OK;
    uint64_t total = 0;
    while (ok) {
        int n = unzReadCurrentFile(zip, buffer.data(), unsigned(buffer.size()));
        if (n < 0) ok = false;
        if (n <= 0) break;
        total += uint64_t(n);
        for (ssize_t done = 0; ok && done < n;) {
            ssize_t w = ::write(fd, buffer.data() + done, size_t(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) ok = false;
            else done += w;
        }
    }
    // Closing checks the CRC once everything was read (UNZ_CRCERROR otherwise).
    if (unzCloseCurrentFile(zip) != UNZ_OK) ok = false;
    if (total != info.uncompressed_size) ok = false;
    if (::close(fd) != 0) ok = false;
    if (ok && !inPlace && ::rename(temp.c_str(), target.c_str()) != 0) ok = false;
    if (!ok) ::unlink(temp.c_str());
    return ok;
}

}  // namespace adv_template_unzip

namespace atu = adv_template_unzip;

std::string ADTemplateZipHelper::advTemplatesFolder() { return AppFileManager::advTemplatesPath(); }

std::string ADTemplateZipHelper::templateArchiveURL() {
    std::string address = AppConfiguration::shared().webBaseURL() + "/adv-template/templates.zip";
    auto url = Url::parse(address);
    if (!url.ok() || !url->isHttps()) {
        RH_LOG(Error) << "adv templates: the web site address is not https, nothing fetched: " << address;
        return {};
    }
    return address;
}

void ADTemplateZipHelper::downloadTemplate() {
    const std::string address = templateArchiveURL();
    if (address.empty()) return;
    auto download = QFBlobDownloader::initWithURL(
        address, "", nullptr, nullptr,
        [](const Error& error) { RH_LOG(Error) << "download adv templates error:" << error.debugDescription(); },
        [](bool success, const std::optional<std::string>& path) {
            if (success && path) extractAdvTemplateZip(*path);
        });
    download->setCacheCheckWithServer(true);
    QFBlobDownloadManager::sharedInstance().startDownload(download);
}

ADTemplateUnzipSummary ADTemplateZipHelper::extractAdvTemplateZip(const std::string& zipPath) {
    return extractZipIntoFolder(zipPath, advTemplatesFolder());
}

ADTemplateUnzipSummary ADTemplateZipHelper::extractZipIntoFolder(const std::string& zipPath,
                                                                 const std::string& folder) {
    ADTemplateUnzipSummary summary;
    unzFile zip = unzOpen64(zipPath.c_str());
    if (!zip) {
        RH_LOG(Error) << "adv templates: not a readable archive: " << zipPath;
        return summary;
    }
    summary.opened = true;
    if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
        RH_LOG(Error) << "adv templates: cannot make " << folder << ": " << std::strerror(errno);
        unzClose(zip);
        return summary;
    }
    std::vector<char> buffer(atu::kReadChunk);
    std::set<std::string> checkedFolders;
    for (int step = unzGoToFirstFile(zip); step == UNZ_OK; step = unzGoToNextFile(zip)) {
        unz_file_info64 info{};
        char nameBuffer[4096];
        if (unzGetCurrentFileInfo64(zip, &info, nameBuffer, sizeof nameBuffer, nullptr, 0, nullptr, 0) != UNZ_OK) {
            ++summary.failed;
            break;  // the central directory is damaged from here on
        }
        const std::string name(nameBuffer, ::strnlen(nameBuffer, sizeof nameBuffer));
        auto parts = atu::safeComponents(name);
        if (!parts || atu::isLinkEntry(info)) {
            RH_LOG(Error) << "adv templates: refused entry \"" << name << "\"";
            ++summary.refused;
            continue;
        }
        if (parts->empty()) continue;
        const bool isFolder = name.back() == '/';
        std::string made;
        if (!atu::makeFolders(folder, *parts, isFolder ? parts->size() : parts->size() - 1, checkedFolders, made)) {
            RH_LOG(Error) << "adv templates: cannot make the folder of \"" << name << "\"";
            ++summary.failed;
            continue;
        }
        if (isFolder) continue;
        const std::string target = made + "/" + parts->back();
        if (atu::writeCurrentEntry(zip, info, target, buffer)) {
            ++summary.written;
        } else {
            RH_LOG(Error) << "adv templates: entry \"" << name << "\" is damaged or cannot be written; kept "
                          << target << " as it was";
            ++summary.failed;
        }
    }
    unzClose(zip);
    return summary;
}

HttpRequest ADTemplateZipHelper::advItemRequest(const std::string& templateUri) {
    auto url = Url::parse(templateUri);
    if (url.ok()) {
        auto local = fileInFolder(advTemplatesFolder(), url->lastPathComponent());
        struct stat st{};
        if (local && ::stat(local->c_str(), &st) == 0 && S_ISREG(st.st_mode))
            return HttpRequest(Url::fromFilePath(*local).toString());
    }
    HttpRequest remote(templateUri);
    remote.setCachePolicy(HttpRequest::CachePolicy::ReturnCacheDataElseLoad);
    remote.setTimeoutInterval(30);
    return remote;
}

}  // namespace rh
