/*
 * Keeps answers to GET requests in two layers, a least-recently-used list in memory and a
 * directory with one file per URL, and works out how long an answer counts as fresh. A lookup
 * tries memory, then disk, and copies a disk hit into memory; a store writes to the layers whose
 * size limit the body meets. Lookups return stale entries too, so callers have to ask isFresh and
 * requestForbidsCachedAnswer themselves. The methods ending in Locked expect mu_ to be held, and
 * memoryUsage_ must stay the sum of the costs in memory_.
 */
#include "platform/net/URLCache.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/base/Digest.h"
#include "platform/base/Log.h"
#include "platform/base/Strings.h"
#include "platform/foundation/AppFolders.h"

namespace rh {

namespace fs = std::filesystem;

namespace {

// Guards the shared pointer alone; the contents of a cache are guarded by its own mu_.
std::mutex gSharedMu;
std::shared_ptr<URLCache> gShared;

// The directives of a Cache-Control value, names lower case ("max-age" -> "60", "no-store" -> "").
std::vector<std::pair<std::string, std::string>> cacheDirectives(const std::optional<std::string>& field) {
    std::vector<std::pair<std::string, std::string>> out;
    if (!field) return out;
    for (const std::string& part : split(*field, ",", true)) {
        std::string item = trim(part);
        if (item.empty()) continue;
        size_t eq = item.find('=');
        // Without '=' eq is npos, and the substring is then the whole item, so "no-store" becomes
        // a name with an empty value.
        std::string name = toLower(trim(item.substr(0, eq)));
        std::string value = eq == std::string::npos ? "" : trim(trim(item.substr(eq + 1)), "\"");
        out.emplace_back(std::move(name), std::move(value));
    }
    return out;
}

// Directive names were lowered while parsing, so the name asked for must be given in lower case.
bool hasDirective(const std::optional<std::string>& field, std::string_view name) {
    for (auto& [n, v] : cacheDirectives(field))
        if (n == name) return true;
    return false;
}

// The first directive of that name decides. nullopt means it is absent and lets the caller try
// other fields, whereas 0 means it is there and the answer is stale.
std::optional<double> directiveSeconds(const std::optional<std::string>& field, std::string_view name) {
    for (auto& [n, v] : cacheDirectives(field)) {
        if (n != name) continue;
        char* end = nullptr;
        double seconds = std::strtod(v.c_str(), &end);
        // The end test refuses trailing text such as "60s", and the negated comparison catches NaN
        // along with negative numbers.
        if (v.empty() || end != v.c_str() + v.size() || !(seconds >= 0)) return 0.0;  // unreadable: stale
        return seconds;
    }
    return std::nullopt;
}

// The magic line that starts an entry file; the head (JSON) follows on one line, then the body.
constexpr std::string_view kEntryMagic = "reelhop-url-cache 1\n";

}  // namespace

URLCache::URLCache(int64_t memoryCapacity, int64_t diskCapacity, std::string diskPath)
    : memoryCapacity_(std::max<int64_t>(0, memoryCapacity)),
      diskCapacity_(std::max<int64_t>(0, diskCapacity)),
      diskPath_(std::move(diskPath)) {
    if (!diskPath_.empty()) {
        std::error_code ec;
        // A failure is not reported here; later writes then fail and log a warning.
        fs::create_directories(diskPath_, ec);
    }
}

URLCache::~URLCache() = default;

std::shared_ptr<URLCache> URLCache::shared() {
    std::lock_guard lock(gSharedMu);
    // 4 MiB in memory and 20 MiB on disk. With the one-twentieth limit on a single body, that
    // admits up to 209715 bytes to memory and 1 MiB to disk.
    if (!gShared) gShared = std::make_shared<URLCache>(4 << 20, 20 << 20, AppFolders::cachePath() + "/URLCache");
    return gShared;
}

void URLCache::resetForTesting() {
    std::lock_guard lock(gSharedMu);
    // Whoever still holds the old cache keeps it alive; files on disk stay, and the next call of
    // shared() creates a new object.
    gShared.reset();
}

// The fragment is not sent to the server, so page#a and page#b share one entry.
std::string URLCache::keyFor(const std::string& url) {
    size_t hash = url.find('#');
    return hash == std::string::npos ? url : url.substr(0, hash);
}

// The hash gives a name of fixed length without characters that a file system would refuse. The
// URL itself is kept in the file's head and compared on reading.
std::string URLCache::fileFor(const std::string& key) const { return diskPath_ + "/" + sha256Hex(key) + ".entry"; }

bool URLCache::requestForbidsCachedAnswer(const HttpRequest& request) {
    auto field = request.valueForHttpHeaderField("Cache-Control");
    return hasDirective(field, "no-cache") || hasDirective(field, "no-store") ||
           equalsIgnoringCase(request.valueForHttpHeaderField("Pragma").value_or(""), "no-cache");
}

// An answer marked no-cache is still stored; freshnessLifetime gives it 0, so it counts as stale
// from the start.
bool URLCache::isStorable(const HttpRequest& request, const HttpResponse& response) {
    if (request.method() != "GET" || response.statusCode() != 200) return false;
    if (hasDirective(request.valueForHttpHeaderField("Cache-Control"), "no-store")) return false;
    if (hasDirective(response.valueForHttpHeaderField("Cache-Control"), "no-store")) return false;
    return true;
}

// The sources are tried in order: no-cache, max-age, Expires, then an estimate from Last-Modified,
// and 0 if none applies. The first one present settles the result, so max-age wins over Expires.
double URLCache::freshnessLifetime(const HttpResponse& response, Date received) {
    auto control = response.valueForHttpHeaderField("Cache-Control");
    if (hasDirective(control, "no-cache")) return 0;
    if (auto maxAge = directiveSeconds(control, "max-age")) return *maxAge;
    auto date = parseHttpDate(response.valueForHttpHeaderField("Date").value_or(""));
    if (auto expiresField = response.valueForHttpHeaderField("Expires")) {
        auto expires = parseHttpDate(*expiresField);
        if (!expires) return 0;  // "0" and other unreadable values mean already expired
        // Expires is measured against the server's own Date where there is one, so a difference
        // between the two clocks cancels out.
        Date base = date ? *date : received;
        return std::max(0.0, expires->secondsSince(base));
    }
    if (auto lastModified = parseHttpDate(response.valueForHttpHeaderField("Last-Modified").value_or(""))) {
        Date base = date ? *date : received;
        // A tenth of the document's age when it was sent: last modified ten days before Date gives
        // one day of freshness.
        return std::max(0.0, base.secondsSince(*lastModified) / 10.0);
    }
    return 0;
}

bool URLCache::isFresh(const CachedUrlResponse& cached, Date now) {
    double age = now.secondsSince(cached.storedAt);
    // Age is the time the answer had already spent in caches on the way. With max-age=60, Age: 50
    // and 15 seconds in this cache, the age is 65 and the entry is stale.
    if (auto ageField = cached.response.valueForHttpHeaderField("Age")) age += std::max(0.0, std::atof(ageField->c_str()));
    return age < freshnessLifetime(cached.response, cached.storedAt);
}

std::optional<CachedUrlResponse> URLCache::cachedResponseForRequest(const HttpRequest& request) {
    if (request.method() != "GET") return std::nullopt;
    std::string key = keyFor(request.url());
    std::lock_guard lock(mu_);
    if (auto it = memory_.find(key); it != memory_.end()) {
        // Moves the node to the front without copying it, so the iterator stored in the entry
        // stays valid.
        lru_.splice(lru_.begin(), lru_, it->second.lru);
        return it->second.cached;
    }
    auto fromDisk = readFromDiskLocked(key);
    // Memory gets a copy and may decline it for its size; the caller receives the answer from disk
    // either way.
    if (fromDisk) putInMemoryLocked(key, *fromDisk);
    return fromDisk;
}

bool URLCache::storeCachedResponse(const HttpRequest& request, const HttpResponse& response, const Bytes& body) {
    if (!isStorable(request, response)) return false;
    std::string key = keyFor(request.url());
    CachedUrlResponse cached{response, body, Date::now()};
    int64_t size = int64_t(body.size());
    std::lock_guard lock(mu_);
    bool stored = false;
    // One body may take at most a twentieth of the capacity, so a single large answer cannot push
    // out most of the others.
    if (size <= memoryCapacity_ / 20) {
        putInMemoryLocked(key, cached);
        stored = true;
    } else if (auto it = memory_.find(key); it != memory_.end()) {  // an older copy must not stay
        memoryUsage_ -= it->second.cost;
        lru_.erase(it->second.lru);
        memory_.erase(it);
    }
    if (!diskPath_.empty()) {
        if (size <= diskCapacity_ / 20) {
            writeToDiskLocked(key, cached);
            stored = true;
        } else {
            std::error_code ec;
            // An older file for this URL has to go, or the next lookup would bring back the
            // outdated answer.
            fs::remove(fileFor(key), ec);
        }
    }
    return stored;
}

void URLCache::removeCachedResponseForRequest(const HttpRequest& request) {
    std::string key = keyFor(request.url());
    std::lock_guard lock(mu_);
    if (auto it = memory_.find(key); it != memory_.end()) {
        memoryUsage_ -= it->second.cost;
        lru_.erase(it->second.lru);
        memory_.erase(it);
    }
    // The disk copy must go as well, since the next lookup would otherwise load it into memory
    // again.
    if (!diskPath_.empty()) {
        std::error_code ec;
        fs::remove(fileFor(key), ec);
    }
}

void URLCache::removeAllCachedResponses() {
    std::lock_guard lock(mu_);
    memory_.clear();
    lru_.clear();
    memoryUsage_ = 0;
    if (diskPath_.empty()) return;
    std::error_code ec;
    // Only entry files are deleted; anything else in the directory is left alone.
    for (auto it = fs::directory_iterator(diskPath_, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        if (it->path().extension() == ".entry") fs::remove(it->path(), ec);
}

int64_t URLCache::currentMemoryUsage() const {
    std::lock_guard lock(mu_);
    return memoryUsage_;
}

int64_t URLCache::currentDiskUsage() const {
    std::lock_guard lock(mu_);
    if (diskPath_.empty()) return 0;
    // No running total is kept for the disk, so the directory is walked on each call, with the
    // lock held.
    int64_t total = 0;
    std::error_code ec;
    for (auto it = fs::directory_iterator(diskPath_, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        if (it->path().extension() != ".entry") continue;
        auto size = it->file_size(ec);
        if (!ec) total += int64_t(size);
    }
    return total;
}

void URLCache::putInMemoryLocked(const std::string& key, CachedUrlResponse cached) {
    // An existing entry is taken out first; otherwise its cost would be counted twice and the key
    // would stand in the list twice.
    if (auto it = memory_.find(key); it != memory_.end()) {
        memoryUsage_ -= it->second.cost;
        lru_.erase(it->second.lru);
        memory_.erase(it);
    }
    // A body of 1000 bytes under a key of 50 costs 1306. An entry that alone exceeds the capacity
    // is not kept, and the older one is already gone by then.
    int64_t cost = int64_t(cached.body.size()) + int64_t(key.size()) + 256;
    if (cost > memoryCapacity_) return;
    lru_.push_front(key);
    memory_[key] = MemoryEntry{std::move(cached), cost, lru_.begin()};
    memoryUsage_ += cost;
    // Evicts from the back, the least recently used. The new entry is at the front and fits by
    // itself, so the loop ends before reaching it.
    while (memoryUsage_ > memoryCapacity_ && !lru_.empty()) {
        auto victim = memory_.find(lru_.back());
        memoryUsage_ -= victim->second.cost;
        memory_.erase(victim);
        lru_.pop_back();
    }
}

void URLCache::writeToDiskLocked(const std::string& key, const CachedUrlResponse& cached) {
    Value head = Value::dictionary();
    head.set("url", key);
    head.set("responseUrl", cached.response.url());
    head.set("status", int64_t(cached.response.statusCode()));
    head.set("storedAt", cached.storedAt.secondsSince1970());
    // An array of pairs instead of a dictionary, so that order and repeated names, such as several
    // Set-Cookie fields, survive.
    Value fields = Value::array();
    for (auto& [name, value] : cached.response.headers().fields()) {
        Value pair = Value::array();
        pair.push_back(name);
        pair.push_back(value);
        fields.push_back(std::move(pair));
    }
    head.set("headers", std::move(fields));
    std::string path = fileFor(key);
    // Written under another name and then renamed, so an interrupted write does not leave half an
    // entry under the real name. The extension also keeps it out of the scans for ".entry".
    std::string temporary = path + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << kEntryMagic << head.toJson() << "\n";
        out.write(reinterpret_cast<const char*>(cached.body.data()), std::streamsize(cached.body.size()));
        if (!out) {
            RH_LOG(Warning) << "URL cache: cannot write " << temporary;
            std::error_code ec;
            fs::remove(temporary, ec);
            return;
        }
    }
    std::error_code ec;
    // Comes after the inner block, whose end has closed the stream and flushed the data.
    fs::rename(temporary, path, ec);
    if (ec) fs::remove(temporary, ec);
    // Runs after the rename so that the new file counts towards the total.
    trimDiskLocked();
}

std::optional<CachedUrlResponse> URLCache::readFromDiskLocked(const std::string& key) {
    if (diskPath_.empty()) return std::nullopt;
    std::string path = fileFor(key);
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file that cannot be used is deleted, so the next lookup does not read and parse it again.
    auto discard = [&]() -> std::optional<CachedUrlResponse> {
        std::error_code ec;
        fs::remove(path, ec);
        return std::nullopt;
    };
    if (!startsWith(all, kEntryMagic)) return discard();
    // The search starts behind the magic line, which ends in a line break itself. The first break
    // after it ends the head; the body may contain more of them.
    size_t headEnd = all.find('\n', kEntryMagic.size());
    if (headEnd == std::string::npos) return discard();
    auto head = Value::fromJson(std::string_view(all).substr(kEntryMagic.size(), headEnd - kEntryMagic.size()));
    if (!head.ok() || head->operator[]("url").stringValue() != key) return discard();  // damaged, or a hash clash
    HttpHeaders headers;
    if (auto* fields = (*head)["headers"].ifArray())
        for (const Value& pair : *fields) headers.add(pair[0].stringValue(), pair[1].stringValue());
    CachedUrlResponse cached{HttpResponse((*head)["responseUrl"].stringValue(), int((*head)["status"].int64Value()),
                                          std::move(headers)),
                             Bytes(all.begin() + std::ptrdiff_t(headEnd + 1), all.end()),
                             Date::fromSeconds((*head)["storedAt"].doubleValue())};
    return cached;
}

void URLCache::trimDiskLocked() {
    struct File {
        fs::path path;
        fs::file_time_type time;
        int64_t size;
    };
    std::vector<File> files;
    int64_t total = 0;
    std::error_code ec;
    for (auto it = fs::directory_iterator(diskPath_, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        if (it->path().extension() != ".entry") continue;
        // A separate error code, because a file that cannot be examined should be skipped without
        // ending the loop, which is steered by ec.
        std::error_code e2;
        File f{it->path(), it->last_write_time(e2), int64_t(it->file_size(e2))};
        if (e2) continue;
        total += f.size;
        files.push_back(std::move(f));
    }
    if (total <= diskCapacity_) return;
    // Oldest write first. Lookups do not touch the files, so the order is that of storing, not of
    // last use as in memory.
    std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.time < b.time; });
    for (const File& f : files) {
        // With a capacity of 20 MiB, a total of 21 and an oldest file of 1.5, one removal brings
        // it to 19.5 and the loop stops.
        if (total <= diskCapacity_) break;
        fs::remove(f.path, ec);
        total -= f.size;
    }
}

}  // namespace rh
