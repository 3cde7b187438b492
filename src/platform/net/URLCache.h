// URLCache: stored answers of GET requests, in memory and on disk, for the sessions that keep one
// (HttpSession::Configuration::urlCache; the web views' session does, API sessions do not).
//
// What is stored: a GET answered 200 whose request and answer do not say "no-store", whose body
// is at most a twentieth of the capacity it goes to. Entries are keyed by the URL without its
// fragment. The memory part keeps the most recently used entries within its capacity; the disk
// part keeps one file per entry under its folder (removed oldest first beyond its capacity).
//
// How a session answers from it (HttpTask::resume, data and JSON tasks):
//   ReturnCacheDataElseLoad   any stored copy, however old; else the network
//   UseProtocolCachePolicy    a fresh copy (Cache-Control max-age, else Expires, else a tenth of
//                             the time since Last-Modified; "no-cache" is never fresh); a stale
//                             copy with a validator is revalidated (a 304 answers the copy)
//   ReloadIgnoringLocalCache  always the network (the answer is still stored)
// Ages follow Date::now(), so tests move them with the virtual clock. Thread-safe.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "platform/base/Date.h"
#include "platform/net/HttpMessage.h"

namespace rh {

struct CachedUrlResponse {
    HttpResponse response;
    Bytes body;
    Date storedAt;  // when the answer arrived
};

class URLCache {
public:
    // `diskPath` "" keeps nothing on disk.
    URLCache(int64_t memoryCapacity, int64_t diskCapacity, std::string diskPath);
    ~URLCache();
    URLCache(const URLCache&) = delete;
    URLCache& operator=(const URLCache&) = delete;

    // The web views' cache: 4 MiB in memory, 20 MiB in <cache>/URLCache.
    static std::shared_ptr<URLCache> shared();
    static void resetForTesting();

    std::optional<CachedUrlResponse> cachedResponseForRequest(const HttpRequest& request);
    // Stores when the rules above allow it; returns whether it did.
    bool storeCachedResponse(const HttpRequest& request, const HttpResponse& response, const Bytes& body);
    void removeCachedResponseForRequest(const HttpRequest& request);
    void removeAllCachedResponses();

    int64_t memoryCapacity() const { return memoryCapacity_; }
    int64_t diskCapacity() const { return diskCapacity_; }
    int64_t currentMemoryUsage() const;
    int64_t currentDiskUsage() const;
    const std::string& diskPath() const { return diskPath_; }

    // The rules, for the session and for tests.
    static bool isStorable(const HttpRequest& request, const HttpResponse& response);
    // Seconds the answer stays fresh after it arrived at `received` (0: stale at once, as with
    // "no-cache"); Expires and Last-Modified count from the answer's Date field, else from `received`.
    static double freshnessLifetime(const HttpResponse& response, Date received);
    static bool isFresh(const CachedUrlResponse& cached, Date now);
    static bool requestForbidsCachedAnswer(const HttpRequest& request);  // its own "no-cache"

private:
    struct MemoryEntry {
        CachedUrlResponse cached;
        int64_t cost = 0;
        std::list<std::string>::iterator lru;
    };
    static std::string keyFor(const std::string& url);
    std::string fileFor(const std::string& key) const;
    void putInMemoryLocked(const std::string& key, CachedUrlResponse cached);
    std::optional<CachedUrlResponse> readFromDiskLocked(const std::string& key);
    void writeToDiskLocked(const std::string& key, const CachedUrlResponse& cached);
    void trimDiskLocked();

    const int64_t memoryCapacity_;
    const int64_t diskCapacity_;
    const std::string diskPath_;
    mutable std::mutex mu_;
    std::unordered_map<std::string, MemoryEntry> memory_;
    std::list<std::string> lru_;  // most recent first
    int64_t memoryUsage_ = 0;
};

}  // namespace rh
