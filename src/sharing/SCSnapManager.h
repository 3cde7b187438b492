// SCSnapManager: fetches the media of a session's snaps (SCAPISession::fetchBlob) into a memory
// cache of at most 128 MiB, oldest fetched first out, and tells its delegate which snaps came in and
// which were dropped. Part of the receive side, which nothing in the app calls. Main thread only.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sharing/SCBlob.h"
#include "sharing/SCSnap.h"

namespace rh {

class SCAPISession;

class SCSnapManagerDelegate {
public:
    virtual ~SCSnapManagerDelegate() = default;
    virtual void snapManagerInsertedSnaps(const std::vector<SCSnap>& snaps) = 0;
    virtual void snapManagerDeletedSnaps(const std::vector<SCSnap>& snaps) = 0;
};

class SCSnapManager : public std::enable_shared_from_this<SCSnapManager> {
public:
    static constexpr uint64_t kCacheLimitBytes = 128ull * 1024 * 1024;

    explicit SCSnapManager(std::shared_ptr<SCAPISession> session) : session_(std::move(session)) {}
    void setDelegate(std::weak_ptr<SCSnapManagerDelegate> delegate) { delegate_ = std::move(delegate); }

    // Fetches every media snap of the session not cached or under way yet.
    void startFetchingBlobs();
    // Forgets the fetches under way (their answers are dropped).
    void cancelAll();
    std::shared_ptr<SCBlob> blobForSnap(const SCSnap& snap) const;
    uint64_t cachedBytes() const { return bytes_; }

private:
    void stored(const SCSnap& snap, std::shared_ptr<SCBlob> blob);
    std::shared_ptr<SCAPISession> session_;
    std::weak_ptr<SCSnapManagerDelegate> delegate_;
    std::map<std::string, std::pair<SCSnap, std::shared_ptr<SCBlob>>> cache_;
    std::deque<std::string> order_;
    std::map<std::string, uint64_t> pending_;  // snap id -> generation
    uint64_t generation_ = 0;
    uint64_t bytes_ = 0;
};

}  // namespace rh
