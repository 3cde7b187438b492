/*
 * Fills a memory cache with the media of a session's snaps. startFetchingBlobs marks each fetch in
 * pending_, the answer clears its mark, and stored adds the blob, evicts old ones and then informs
 * the delegate.
 */
#include "sharing/SCSnapManager.h"

#include "sharing/SCAPISession.h"

namespace rh {

void SCSnapManager::startFetchingBlobs() {
    std::weak_ptr<SCSnapManager> weak = weak_from_this();
    for (const SCSnap& snap : session_->mediaSnaps()) {
        if (cache_.count(snap.identifier) || pending_.count(snap.identifier)) continue;
        const uint64_t generation = generation_;
        pending_[snap.identifier] = generation;
        session_->fetchBlob(snap, [weak, snap, generation](Result<Bytes> data) {
            auto self = weak.lock();
            if (!self) return;
            auto it = self->pending_.find(snap.identifier);
            // Suppose a fetch starts at generation 0, cancelAll runs, and the same snap is fetched
            // again at 1: the late first answer finds 1 here and leaves the new mark alone.
            if (it == self->pending_.end() || it->second != generation) return;
            // Cleared before the checks below, so a failed or unrecognised answer can be fetched
            // again.
            self->pending_.erase(it);
            if (!data.ok()) return;
            if (auto blob = SCBlob::blobWithData(std::move(data).value())) self->stored(snap, std::move(blob));
        });
    }
}

void SCSnapManager::cancelAll() {
    pending_.clear();
    ++generation_;
}

std::shared_ptr<SCBlob> SCSnapManager::blobForSnap(const SCSnap& snap) const {
    auto it = cache_.find(snap.identifier);
    return it == cache_.end() ? nullptr : it->second.second;
}

void SCSnapManager::stored(const SCSnap& snap, std::shared_ptr<SCBlob> blob) {
    bytes_ += blob->data().size();
    cache_[snap.identifier] = {snap, std::move(blob)};
    order_.push_back(snap.identifier);
    std::vector<SCSnap> dropped;
    // The newest blob stays even if it alone exceeds the limit.
    while (bytes_ > kCacheLimitBytes && order_.size() > 1) {
        auto it = cache_.find(order_.front());
        order_.pop_front();
        if (it == cache_.end()) continue;
        bytes_ -= it->second.second->data().size();
        dropped.push_back(it->second.first);
        cache_.erase(it);
    }
    auto delegate = delegate_.lock();
    if (!delegate) return;
    delegate->snapManagerInsertedSnaps({snap});
    if (!dropped.empty()) delegate->snapManagerDeletedSnaps(dropped);
}

}  // namespace rh
