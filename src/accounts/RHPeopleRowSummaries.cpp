#include "accounts/RHPeopleRowSummaries.h"

#include <typeinfo>

#include "lists/NQObject.h"
#include "platform/entity/ManagedObject.h"

namespace rh {

static_assert(sizeof(User::RowSummary) <= 128, "a row's summary spans two lines");

const User::RowSummary* RHPeopleRowSummaries::summaryAt(size_t row, const NQObject& object) {
    const std::shared_ptr<ManagedObject>& managed = object.mapped().managed;
    if (!managed) return nullptr;
    // Read before any check: a write after it moves the epoch past what the entry records.
    const uint64_t epoch = ManagedObject::watchedValuesEpoch();
    if (row >= keys_.size()) {
        keys_.resize(row + 1);
        slots_.resize(row + 1);
        held_.resize(row + 1);
    }
    Key& key = keys_[row];
    User::RowSummary& summary = slots_[row].summary;
    const bool same = key.object == managed.get();
    if (same && key.currentAt == epoch) return &summary;
    if (!same) {
        // Another object at this row: its type is looked at once, when its entry is made.
        const ManagedObject* candidate = managed.get();
        const User* person = typeid(*candidate) == typeid(User) ? static_cast<const User*>(candidate)
                                                                : dynamic_cast<const User*>(candidate);
        if (!person) {
            key = Key{};
            held_[row] = nullptr;
            return nullptr;
        }
        key.object = managed.get();
        held_[row] = managed;
    }
    static_cast<const User&>(*managed).refreshRowSummary(summary, same);
    key.currentAt = epoch;
    return &summary;
}

void RHPeopleRowSummaries::clear() {
    keys_.clear();
    slots_.clear();
    held_.clear();
}

}  // namespace rh
