/*
 * Carries out file operations with POSIX calls, and with std::filesystem for tree removal and
 * cross-device copies. Failures that are reported go through ioError, which keeps the path and
 * errno beside the message. Writing is the most order-dependent part: the data goes to a temporary
 * sibling, is synced and closed, and only then takes the final name. The path helpers at the end
 * work on text alone and never touch the disk.
 */
#include "platform/foundation/FileManager.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/foundation/FoundationError.h"

namespace rh {
namespace {

// ENOENT alone becomes NotFound, so callers can tell a missing file from other failures, which all
// become IO. The errno comes in as an argument because later calls may overwrite the global one.
Error ioError(std::string_view what, const std::string& path, int err) {
    Value info = Value::dictionary();
    info.set(std::string(kLocalizedDescriptionKey), std::string(what) + " " + path + ": " + std::strerror(err));
    info.set("path", path);
    info.set("errno", int64_t(err));
    auto code = err == ENOENT ? FoundationErrorCode::NotFound : FoundationErrorCode::IO;
    return Error(std::string(kFoundationErrorDomain), int64_t(code), std::move(info));
}

// Staying in the target's folder keeps the later rename within one file system, where it can
// replace the target atomically. The suffix is 12 hex digits, the low 48 bits of one random
// number, and the generator is per thread so it needs no lock.
std::string tempSibling(const std::string& path) {
    thread_local std::mt19937_64 rng{std::random_device{}()};
    static const char* hex = "0123456789abcdef";
    std::string suffix;
    auto r = rng();
    for (int i = 0; i < 12; ++i) suffix.push_back(hex[(r >> (i * 4)) & 0xF]);
    return path + ".tmp-" + suffix;
}

}  // namespace

bool FileManager::fileExists(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0;
}

bool FileManager::isDirectory(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

Status FileManager::createDirectory(const std::string& path) {
    if (path.empty()) return foundationError(FoundationErrorCode::InvalidArgument, "empty path");
    if (isDirectory(path)) return okStatus();
    // Create each missing component in turn so new folders get mode 0700.
    std::string partial;
    size_t pos = 0;
    // For "/a/b" the prefixes tried are "/a", then "/a/b"; the search starts at pos + 1 to step
    // over the slash found last time.
    while (pos != std::string::npos) {
        size_t next = path.find('/', pos + 1);
        partial = path.substr(0, next);
        pos = next;
        if (partial.empty() || partial == "/") continue;
        // EEXIST is accepted because parents usually exist already and another thread may create
        // the same folder meanwhile. It also hides a plain file of that name, which the
        // isDirectory check after the loop catches.
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return ioError("cannot create folder", partial, errno);
    }
    if (!isDirectory(path)) return ioError("not a folder", path, ENOTDIR);
    return okStatus();
}

Status FileManager::removeItem(const std::string& path) {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) return ioError("cannot remove", path, ec.value());
    return okStatus();
}

Status FileManager::moveItem(const std::string& from, const std::string& to) {
    if (::rename(from.c_str(), to.c_str()) == 0) return okStatus();
    // Only EXDEV, a move between file systems, falls through to copying; any other rename failure
    // is final.
    if (errno != EXDEV) return ioError("cannot move", from, errno);
    std::error_code ec;
    std::filesystem::copy(from, to,
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) return ioError("cannot copy", from, ec.value());
    // The source goes only after the whole copy succeeded, so a failed copy leaves it in place.
    return removeItem(from);
}

Result<uint64_t> FileManager::fileSize(const std::string& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return ioError("cannot stat", path, errno);
    return uint64_t(st.st_size);
}

Result<std::vector<std::string>> FileManager::contentsOfDirectory(const std::string& path) {
    DIR* dir = ::opendir(path.c_str());
    if (!dir) return ioError("cannot list", path, errno);
    std::vector<std::string> names;
    while (dirent* e = ::readdir(dir)) {
        std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(std::move(name));
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

Result<Bytes> FileManager::readFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return ioError("cannot open", path, errno);
    Bytes out;
    uint8_t buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            // A signal interrupted the call before any data arrived, so the read is simply
            // repeated.
            if (errno == EINTR) continue;
            // Saved first because close may change errno.
            int err = errno;
            ::close(fd);
            return ioError("cannot read", path, err);
        }
        // Zero bytes means end of file. Reading until then, rather than trusting a size asked for
        // earlier, also copes with a file that grows meanwhile.
        if (n == 0) break;
        out.insert(out.end(), buf, buf + n);
    }
    ::close(fd);
    return out;
}

Result<std::string> FileManager::readTextFile(const std::string& path) {
    RH_ASSIGN_OR_RETURN(Bytes bytes, readFile(path));
    return std::string(bytes.begin(), bytes.end());
}

Status FileManager::writeFileAtomically(const std::string& path, const void* data, size_t size, mode_t mode) {
    std::string tmp = tempSibling(path);
    // O_EXCL with the final mode: the secret never exists with wider permissions, even briefly.
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) return ioError("cannot create", tmp, errno);
    // The umask may have narrowed the mode; set exactly what was asked.
    ::fchmod(fd, mode);
    // Usable only while fd is open, since it closes fd itself. It reads errno before the cleanup
    // calls can replace it.
    auto fail = [&](std::string_view what) {
        int err = errno;
        ::close(fd);
        ::unlink(tmp.c_str());
        return ioError(what, path, err);
    };
    const auto* p = static_cast<const uint8_t*>(data);
    size_t left = size;
    // write may accept fewer bytes than offered, so the rest is sent again from where it stopped.
    // With size 0 the loop is skipped and the result is an empty file.
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail("cannot write");
        }
        p += n;
        left -= size_t(n);
    }
    // Must come before the rename; otherwise a crash could leave the final name pointing at data
    // that never reached the disk.
    if (::fsync(fd) != 0) return fail("cannot sync");
    // Cleans up by hand instead of calling fail, which would close the descriptor a second time.
    if (::close(fd) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        return ioError("cannot close", path, err);
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        return ioError("cannot replace", path, err);
    }
    // Make the rename itself durable.
    std::string dir = deletingLastPathComponent(path);
    // A bare file name has no folder part, so the current folder is the one to sync.
    if (dir.empty()) dir = ".";
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return okStatus();
}

std::string FileManager::joinPath(std::string_view base, std::string_view component) {
    if (base.empty()) return std::string(component);
    if (component.empty()) return std::string(base);
    std::string out(base);
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    while (!component.empty() && component.front() == '/') component.remove_prefix(1);
    // The root keeps its only slash, so "/" and "b" give "/b" rather than "//b".
    if (out != "/") out.push_back('/');
    out.append(component);
    return out;
}

std::string FileManager::lastPathComponent(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    auto slash = path.rfind('/');
    // The root has no name after its slash and is returned as it is, while "/x/y/" gives "y".
    if (slash == std::string_view::npos || path == "/") return std::string(path);
    return std::string(path.substr(slash + 1));
}

std::string FileManager::deletingLastPathComponent(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    auto slash = path.rfind('/');
    if (slash == std::string_view::npos) return {};
    // The parent of "/clip" is the root; cutting at index 0 would give an empty string instead.
    if (slash == 0) return "/";
    return std::string(path.substr(0, slash));
}

std::string FileManager::pathExtension(std::string_view path) {
    std::string last = lastPathComponent(path);
    auto dot = last.rfind('.');
    // A leading dot marks a hidden file, not an extension: ".profile" gives "", while "a.tar.gz"
    // gives "gz".
    if (dot == std::string::npos || dot == 0) return {};
    return last.substr(dot + 1);
}

}  // namespace rh
