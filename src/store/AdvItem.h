// AdvItem: a feed advert (server-data store; identity `itemId`): its template address, payload,
// validity and the klippet it promotes. Besides the stored attributes it keeps `data`, the payload
// as an object, which is not part of the entity. The read report lives with the request builders.
// Belongs to its context's thread.
#pragma once

#include <optional>

#include "store/_AdvItem.h"

namespace rh {

class AdvItem : public _AdvItem {
public:
    static constexpr int32_t kStatusWithdrawn = 3;

    // Keeps the payload, sets `readed` to NO and stores the payload as JSON text in `jsonData`; a
    // payload that is not an object or array cannot be serialised: logged, `jsonData` kept.
    // nullopt clears `jsonData`.
    void setData(std::optional<Value> data);
    // The kept payload, else `jsonData` parsed (and kept); nullopt when unset or not JSON (logged).
    std::optional<Value> getData();
    const std::optional<Value>& data() const { return data_; }

private:
    std::optional<Value> data_;
};

}  // namespace rh
