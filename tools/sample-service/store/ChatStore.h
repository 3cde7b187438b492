// ChatStore: the instant-messaging service's state in the world's store (store/WorldStore.h), so
// that conversations outlive a restart of the service: each messaging account with its password
// (the app signs in again with the one it was given), every message accepted with its attachment
// parts, and which of them still wait in a receiver's mailbox (not yet acknowledged).
//
// The tables are made with the store; the world's first conversations are seeded only into a
// store that has none yet. Thread-safe as the store is.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/base/Result.h"
#include "platform/base/Value.h"

namespace rh::sample {

class WorldStore;

struct KeptChats {
    struct Message {
        Value record;                         // as the service delivers it: {id, from, to, chatType, timestamp, bodies, ext}
        std::vector<std::string> waitingFor;  // the accounts whose mailbox still holds it
        Bytes full, thumb;                    // its attachment parts, empty when none
    };
    std::vector<std::pair<std::string, std::string>> accounts;  // name, password
    std::vector<Message> messages;                              // in the order they were accepted
};

class ChatStore {
public:
    explicit ChatStore(WorldStore& store) : store_(store) {}

    // True when the store holds no messaging account and no message yet.
    Result<bool> isEmpty();
    Result<KeptChats> load();

    Status keepAccount(const std::string& name, const std::string& password);
    Status keepMessage(const Value& record, const std::vector<std::string>& to, const Bytes& full, const Bytes& thumb);
    Status acknowledge(const std::string& account, const std::vector<std::string>& ids);

private:
    WorldStore& store_;
};

}  // namespace rh::sample
