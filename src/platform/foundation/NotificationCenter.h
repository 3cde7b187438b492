// NotificationCenter: named notifications delivered synchronously to observers.
//
// post() calls every matching observer on the posting thread, in registration order, before it
// returns. The object and user info are Values, so they can carry live objects (a database, a
// model, a list of change records) as Value::reference(shared_ptr).
//
// An observer is identified by its target (any address, usually `this`) and the name it observes.
// A sender filter restricts it to posts whose object is a reference to that very object (compared
// by address: pass the same pointer that was wrapped by Value::reference, e.g. `db.get()`).
//
// Thread-safe. Handlers may post, add and remove observers re-entrantly. An observer removed while a
// post is in progress (by any handler or thread) is not called afterwards by that post; one added
// during a post is first called by the next post. Removal does not wait for a handler that is
// running on another thread at that moment: an observer that dies while other threads post must
// remove itself first and keep what its handler touches alive (e.g. capture a weak_ptr).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/base/Value.h"

namespace rh {

struct Notification {
    std::string name;
    Value object;
    Value userInfo;
};

class NotificationCenter {
public:
    using Handler = std::function<void(const Notification&)>;

    NotificationCenter();
    ~NotificationCenter();
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    static NotificationCenter& defaultCenter();
    // Drops every observer of the default centre.
    static void resetForTesting();

    // `name` "" observes every notification. `senderFilter` nullptr accepts any object.
    void addObserver(const void* target, std::string name, const void* senderFilter, Handler handler);
    void addObserver(const void* target, std::string name, Handler handler) {
        addObserver(target, std::move(name), nullptr, std::move(handler));
    }
    // Removes the target's observations of one name (all of its sender filters).
    void removeObserver(const void* target, std::string_view name);
    // Removes every observation of the target.
    void removeObserver(const void* target);

    void post(std::string_view name, Value object = {}, Value userInfo = {});

    // Observations currently registered for a name ("" = all names). For tests and diagnostics.
    size_t observerCount(std::string_view name = {}) const;
    void removeAllObservers();

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace rh
