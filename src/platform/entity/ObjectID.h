// ObjectID: the identity of one row of one store, valid in every context of that store and on
// every thread (objects travel between threads by their id). Ids are permanent from the moment an
// object is inserted: the store hands out row keys itself. Plain value type.
#pragma once

#include <compare>
#include <cstdint>
#include <functional>
#include <string>

namespace rh {

struct ObjectID {
    uint32_t store = 0;   // process-unique number of the store
    uint32_t entity = 0;  // entity index in the store's model
    int64_t pk = 0;       // row key in the entity's table; 0 = no object

    bool isValid() const { return pk != 0; }
    bool isTemporaryID() const { return false; }
    auto operator<=>(const ObjectID&) const = default;
    // "x-rh-entity://<store>/<entity>/p<pk>"
    std::string uriRepresentation() const {
        return "x-rh-entity://" + std::to_string(store) + "/" + std::to_string(entity) + "/p" + std::to_string(pk);
    }
};

struct ObjectIDHash {
    size_t operator()(const ObjectID& id) const noexcept {
        uint64_t h = uint64_t(id.pk) * 0x9E3779B97F4A7C15ull;
        h ^= (uint64_t(id.entity) << 32 | id.store) + 0x632BE59BD9B4E019ull + (h << 6) + (h >> 2);
        return size_t(h);
    }
};

}  // namespace rh

template <>
struct std::hash<rh::ObjectID> : rh::ObjectIDHash {};
