/*
 * Slow path behind index(): under the lock it finds or builds a layout's table, then publishes it
 * for index() to read without locking.
 */
#include "platform/entity/PropertySlots.h"

namespace rh {

const PropertySlots::Resolved* PropertySlots::resolve(const EntityDescription& ed) const {
    std::lock_guard lock(mu_);
    const Resolved* found = nullptr;
    for (const auto& r : resolved_)
        if (r->layoutId == ed.layoutId) found = r.get();
    if (!found) {
        auto r = std::make_unique<Resolved>();
        r->layoutId = ed.layoutId;
        r->indexes.reserve(names_.size());
        for (std::string_view name : names_) {
            auto i = ed.propertyIndex(name);
            r->indexes.push_back(i ? *i : kMissing);
        }
        found = r.get();
        resolved_.push_back(std::move(r));
    }
    // The fifth store overwrites the first slot; resolved_ still owns that table.
    recent_[nextRecent_++ % recent_.size()].store(found, std::memory_order_release);
    return found;
}

}  // namespace rh
