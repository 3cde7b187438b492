/*
 * Copies attribute values between two objects; a failed write is logged by setAttribute and the
 * loop goes on.
 */
#include "store/EntitySupport.h"

namespace rh {

void copyAttributes(ManagedObject& to, const ManagedObject& from) {
    for (const auto& name : to.entity().attributeNames()) {
        const auto* property = to.entity().property(name);
        // Transient attributes keep whatever value `to` already has.
        if (property && property->isTransient) continue;
        setAttribute(to, name, from.valueForKey(name));
    }
}

}  // namespace rh
