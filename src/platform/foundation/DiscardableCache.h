// DiscardableCache<K, V>: a process-wide map of shared objects the system may take back. It has no
// size limit; a memory warning (the application's notification) empties it. Holders of a value keep
// it alive; the cache only stops handing it out.
//
// Thread-safe.
#pragma once

#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/foundation/Application.h"
#include "platform/foundation/NotificationCenter.h"

namespace rh {

template <class K, class V>
class DiscardableCache {
public:
    DiscardableCache() : state_(std::make_shared<State>()) { observeMemoryWarnings(); }
    ~DiscardableCache() { NotificationCenter::defaultCenter().removeObserver(state_.get()); }
    DiscardableCache(const DiscardableCache&) = delete;
    DiscardableCache& operator=(const DiscardableCache&) = delete;

    std::shared_ptr<V> objectForKey(const K& key) const {
        std::lock_guard lock(state_->mu);
        auto it = state_->map.find(key);
        return it == state_->map.end() ? nullptr : it->second;
    }
    // Also renews the memory-warning observation (a reset of the notification centre drops it).
    void setObject(std::shared_ptr<V> value, const K& key) {
        observeMemoryWarnings();
        std::lock_guard lock(state_->mu);
        state_->map[key] = std::move(value);
    }
    void removeObjectForKey(const K& key) {
        std::lock_guard lock(state_->mu);
        state_->map.erase(key);
    }
    void removeAllObjects() { state_->clear(); }
    size_t count() const {
        std::lock_guard lock(state_->mu);
        return state_->map.size();
    }

private:
    void observeMemoryWarnings() {
        auto& center = NotificationCenter::defaultCenter();
        center.removeObserver(state_.get());
        std::weak_ptr<State> weak = state_;
        center.addObserver(state_.get(), std::string(kApplicationDidReceiveMemoryWarningNotification),
                           [weak](const Notification&) {
                               if (auto s = weak.lock()) s->clear();
                           });
    }
    struct State {
        std::mutex mu;
        std::unordered_map<K, std::shared_ptr<V>> map;
        void clear() {
            std::unordered_map<K, std::shared_ptr<V>> gone;
            {
                std::lock_guard lock(mu);
                gone.swap(map);
            }
        }
    };
    std::shared_ptr<State> state_;
};

}  // namespace rh
