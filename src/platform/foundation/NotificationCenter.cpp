/*
 * Delivers named notifications through a list of shared observer entries guarded by one mutex.
 * Adding and removing edit the list under the lock, while post() copies the matching entries under
 * it, lets go, and then calls their handlers one after another. Because that copy can outlive a
 * removal, each entry carries a flag that removal sets and post() reads just before the call.
 */
#include "platform/foundation/NotificationCenter.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

namespace rh {

struct NotificationCenter::State {
    // Held by shared_ptr so that the copy taken by post() keeps the handler alive even when the
    // entry is erased from the list meanwhile. The target is compared as an address and never
    // dereferenced.
    struct Entry {
        const void* target;
        std::string name;
        const void* sender;
        Handler handler;
        // Atomic because post() reads it without the mutex, while removal writes it with the mutex
        // held.
        std::atomic<bool> removed{false};
    };
    mutable std::mutex mutex;
    std::vector<std::shared_ptr<Entry>> entries;  // registration order
};

namespace {

bool senderMatches(const void* filter, const Value& object) {
    if (!filter) return true;
    // With a filter set, a post without an object, or with a plain value as object, does not
    // match.
    if (!object.isReference()) return false;
    // An owner-less alias of the filter address: Reference compares by address only.
    Reference probe{std::shared_ptr<void>(std::shared_ptr<void>(), const_cast<void*>(filter)), typeid(void)};
    return object == Value(std::move(probe));
}

}  // namespace

NotificationCenter::NotificationCenter() : state_(std::make_shared<State>()) {}
NotificationCenter::~NotificationCenter() = default;

NotificationCenter& NotificationCenter::defaultCenter() {
    // Never destroyed: observers that are shared instances leave it from their own destructors at
    // exit, in whatever order those run.
    static auto* center = new NotificationCenter;
    return *center;
}

void NotificationCenter::resetForTesting() { defaultCenter().removeAllObservers(); }

void NotificationCenter::addObserver(const void* target, std::string name, const void* senderFilter,
                                     Handler handler) {
    // An empty handler is dropped here, since calling an empty std::function in post() would
    // throw.
    if (!handler) return;
    auto e = std::make_shared<State::Entry>();
    e->target = target;
    e->name = std::move(name);
    e->sender = senderFilter;
    e->handler = std::move(handler);
    std::lock_guard lock(state_->mutex);
    // Nothing is merged: adding the same target and name twice gives two calls per post.
    state_->entries.push_back(std::move(e));
}

void NotificationCenter::removeObserver(const void* target, std::string_view name) {
    std::lock_guard lock(state_->mutex);
    auto& v = state_->entries;
    v.erase(std::remove_if(v.begin(), v.end(),
                           [&](const std::shared_ptr<State::Entry>& e) {
                               // Names are compared literally here, so "" removes the target's
                               // catch-all observation and leaves its named ones.
                               if (e->target != target || e->name != name) return false;
                               e->removed = true;
                               return true;
                           }),
            v.end());
}

void NotificationCenter::removeObserver(const void* target) {
    std::lock_guard lock(state_->mutex);
    auto& v = state_->entries;
    v.erase(std::remove_if(v.begin(), v.end(),
                           [&](const std::shared_ptr<State::Entry>& e) {
                               if (e->target != target) return false;
                               e->removed = true;
                               return true;
                           }),
            v.end());
}

void NotificationCenter::removeAllObservers() {
    std::lock_guard lock(state_->mutex);
    for (auto& e : state_->entries) e->removed = true;
    state_->entries.clear();
}

void NotificationCenter::post(std::string_view name, Value object, Value userInfo) {
    std::vector<std::shared_ptr<State::Entry>> matching;
    {
        std::lock_guard lock(state_->mutex);
        for (auto& e : state_->entries)
            if ((e->name.empty() || e->name == name) && senderMatches(e->sender, object)) matching.push_back(e);
    }
    if (matching.empty()) return;
    // Built after the matching, which still reads `object` before it is moved away. All handlers
    // of this post share the one note.
    const Notification note{std::string(name), std::move(object), std::move(userInfo)};
    // Handlers run without the lock so they can post, add and remove re-entrantly.
    for (auto& e : matching)
        if (!e->removed.load()) e->handler(note);
}

// A catch-all observer does not count toward a specific name: with one observer of "a" and one of
// "", the count is 1 for "a" and 2 for "", although a post of "a" reaches both.
size_t NotificationCenter::observerCount(std::string_view name) const {
    std::lock_guard lock(state_->mutex);
    if (name.empty()) return state_->entries.size();
    return size_t(std::count_if(state_->entries.begin(), state_->entries.end(),
                                [&](const std::shared_ptr<State::Entry>& e) { return e->name == name; }));
}

}  // namespace rh
