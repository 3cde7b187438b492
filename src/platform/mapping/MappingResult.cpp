/*
 * Keeps mapped objects in groups by key path; append holds each key path to one group, and the
 * lookups scan the groups in insertion order. Failures go to a separate, capped list. allSlots
 * hands out pointers into the groups, so a caller can swap rows for ids and back in place.
 */
#include "platform/mapping/MappingResult.h"

#include <set>

namespace rh {

// An empty list under a new key path still makes a group, so hasKeyPath answers true while count()
// stays 0.
void MappingResult::append(const std::string& keyPath, std::vector<MappedObject> objects) {
    for (auto& e : entries_) {
        if (e.first == keyPath) {
            for (auto& o : objects) e.second.push_back(std::move(o));
            return;
        }
    }
    entries_.emplace_back(keyPath, std::move(objects));
}

std::vector<MappedObject> MappingResult::array() const {
    std::vector<MappedObject> out;
    for (auto& e : entries_) out.insert(out.end(), e.second.begin(), e.second.end());
    return out;
}

MappedObject MappingResult::firstObject() const {
    for (auto& e : entries_)
        if (!e.second.empty()) return e.second.front();
    return {};
}

std::map<std::string, std::vector<MappedObject>> MappingResult::dictionary() const {
    return {entries_.begin(), entries_.end()};
}

// The reference is good only until the next append, which may move the groups.
const std::vector<MappedObject>& MappingResult::objectsForKeyPath(std::string_view keyPath) const {
    static const std::vector<MappedObject> none;
    for (auto& e : entries_)
        if (e.first == keyPath) return e.second;
    return none;
}

MappedObject MappingResult::objectForKeyPath(std::string_view keyPath) const {
    auto& list = objectsForKeyPath(keyPath);
    return list.empty() ? MappedObject() : list.front();
}

bool MappingResult::hasKeyPath(std::string_view keyPath) const {
    for (auto& e : entries_)
        if (e.first == keyPath) return true;
    return false;
}

size_t MappingResult::count() const {
    size_t n = 0;
    for (auto& e : entries_) n += e.second.size();
    return n;
}

void MappingResult::addError(Error e) {
    ++errorCount_;
    if (errors_.size() < kMaxErrors) errors_.push_back(std::move(e));
}

// Works from a stack, so with slots a1 and a2 the result starts with a2. A record reached twice is
// expanded once, which ends cycles; the relationships of rows are not followed.
std::vector<MappedObject*> MappingResult::allSlots() {
    std::vector<MappedObject*> out;
    std::set<Record*> seen;
    std::vector<MappedObject*> stack;
    for (auto& e : entries_)
        for (auto& o : e.second) stack.push_back(&o);
    while (!stack.empty()) {
        MappedObject* slot = stack.back();
        stack.pop_back();
        out.push_back(slot);
        if (slot->record && seen.insert(slot->record.get()).second)
            for (auto* inner : slot->record->relatedSlots()) stack.push_back(inner);
    }
    return out;
}

}  // namespace rh
