// Internal: the objects a context has handed out, by id, as weak references. One open-addressing
// table (linear probing, deletion by shifting the following entries back), so registering an
// object allocates nothing but the table's occasional growth: a context that inserts or fetches
// thousands of rows makes no node per row. A slot is its id and its reference (32 bytes); a free
// slot has row key 0, which no object has (ObjectID::isValid).
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "platform/entity/ObjectID.h"

namespace rh {

class ManagedObject;

namespace entity_detail {

class ObjectRegistry {
public:
    // The entry of `id`, or null.
    const std::weak_ptr<ManagedObject>* find(const ObjectID& id) const {
        if (size_ == 0) return nullptr;
        for (size_t i = home(id);; i = next(i)) {
            const Slot& s = slots_[i];
            if (!s.used()) return nullptr;
            if (s.id == id) return &s.weak;
        }
    }

    // Registers `object` under `id` (a valid id: without a row key nothing is registered),
    // replacing an earlier entry of that id.
    void assign(const ObjectID& id, std::weak_ptr<ManagedObject> object) {
        if (!id.isValid()) return;
        if ((size_ + 1) * 4 > slots_.size() * 3) grow();
        for (size_t i = home(id);; i = next(i)) {
            Slot& s = slots_[i];
            if (!s.used()) {
                s.id = id;
                s.weak = std::move(object);
                ++size_;
                return;
            }
            if (s.id == id) {
                s.weak = std::move(object);
                return;
            }
        }
    }

    void erase(const ObjectID& id) {
        if (size_ == 0) return;
        size_t hole = home(id);
        while (true) {
            if (!slots_[hole].used()) return;
            if (slots_[hole].id == id) break;
            hole = next(hole);
        }
        // Shift back every following entry of the run whose home lies at or before the hole.
        for (size_t i = next(hole);; i = next(i)) {
            Slot& s = slots_[i];
            if (!s.used()) break;
            const size_t h = home(s.id);
            const bool movable = hole <= i ? (h <= hole || h > i) : (h <= hole && h > i);
            if (!movable) continue;
            slots_[hole] = std::move(s);
            hole = i;
        }
        slots_[hole] = Slot();
        --size_;
    }

    // Calls f(id, weak) for every entry.
    template <class F>
    void forEach(F&& f) {
        for (auto& s : slots_)
            if (s.used()) f(s.id, s.weak);
    }

    // Drops the entries whose object is gone.
    void removeExpired() {
        std::vector<Slot> old = std::move(slots_);
        slots_.assign(old.size(), Slot());
        size_ = 0;
        for (auto& s : old)
            if (s.used() && !s.weak.expired()) assign(s.id, std::move(s.weak));
    }

    // Room for `n` entries without growing.
    void reserve(size_t n) {
        if (n * 4 <= slots_.size() * 3) return;
        size_t size = slots_.empty() ? 16 : slots_.size();
        while (n * 4 > size * 3) size *= 2;
        rebuild(size);
    }

    void clear() {
        slots_.clear();
        size_ = 0;
    }
    size_t size() const { return size_; }

private:
    struct Slot {
        ObjectID id;  // row key 0: free
        std::weak_ptr<ManagedObject> weak;
        bool used() const { return id.pk != 0; }
    };

    size_t home(const ObjectID& id) const { return ObjectIDHash()(id) & (slots_.size() - 1); }
    size_t next(size_t i) const { return (i + 1) & (slots_.size() - 1); }

    void grow() { rebuild(slots_.empty() ? 16 : slots_.size() * 2); }

    // Moves every entry into a table of `size` slots (distinct ids: each goes to the first free
    // slot of its run).
    void rebuild(size_t size) {
        std::vector<Slot> old = std::move(slots_);
        slots_ = std::vector<Slot>(size);
        for (auto& s : old) {
            if (!s.used()) continue;
            size_t i = home(s.id);
            while (slots_[i].used()) i = next(i);
            slots_[i] = std::move(s);
        }
    }

    std::vector<Slot> slots_;  // a power of two in size, at most three quarters used
    size_t size_ = 0;
};

}  // namespace entity_detail
}  // namespace rh
