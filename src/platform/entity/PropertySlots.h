// PropertySlots: the property indexes of a fixed list of attribute names (an entity class's
// accessors), resolved once per entity layout instead of looking a name up on every read or write.
// One static instance per entity class; thread-safe.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "platform/entity/EntityModel.h"

namespace rh {

class PropertySlots {
public:
    static constexpr uint32_t kMissing = UINT32_MAX;

    // `names` must outlive the slots (string literals).
    PropertySlots(std::initializer_list<std::string_view> names) : names_(names) {}
    PropertySlots(const PropertySlots&) = delete;
    PropertySlots& operator=(const PropertySlots&) = delete;

    size_t size() const { return names_.size(); }
    // The index in `ed` of the i-th name, kMissing when `ed` has no property of that name.
    uint32_t index(const EntityDescription& ed, size_t i) const {
        for (const auto& slot : recent_) {
            const Resolved* r = slot.load(std::memory_order_acquire);
            if (r && r->layoutId == ed.layoutId) return r->indexes[i];
        }
        return resolve(ed)->indexes[i];
    }

private:
    struct Resolved {
        uint64_t layoutId = 0;
        std::vector<uint32_t> indexes;
    };
    const Resolved* resolve(const EntityDescription& ed) const;

    std::vector<std::string_view> names_;
    // Layouts seen so far (kept until exit: a handful per process); the last few are found without
    // the lock.
    mutable std::mutex mu_;
    mutable std::vector<std::unique_ptr<const Resolved>> resolved_;
    mutable std::array<std::atomic<const Resolved*>, 4> recent_{};
    mutable size_t nextRecent_ = 0;
};

}  // namespace rh
