// MappingResult: the objects one mapping run produced, keyed by the key path they came from ("" for
// the whole answer), in the order of the descriptors that produced them; plus the failures of single
// values and objects that did not stop the run (a value that failed its conversion, an element of
// the wrong shape, an object without its identity).
//
// Handed to the receiver of a mapping: its entity rows belong to the receiver's context (the
// main-queue context of their store when it comes from ObjectManager). One owner at a time.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/Error.h"
#include "platform/mapping/Record.h"

namespace rh {

class MappingResult {
public:
    using Entry = std::pair<std::string, std::vector<MappedObject>>;

    // Adds objects under a key path (after any already there).
    void append(const std::string& keyPath, std::vector<MappedObject> objects);

    const std::vector<Entry>& entries() const { return entries_; }
    // Every object, key path by key path.
    std::vector<MappedObject> array() const;
    MappedObject firstObject() const;
    std::map<std::string, std::vector<MappedObject>> dictionary() const;
    // The objects mapped from a key path (empty when none).
    const std::vector<MappedObject>& objectsForKeyPath(std::string_view keyPath) const;
    MappedObject objectForKeyPath(std::string_view keyPath) const;
    bool hasKeyPath(std::string_view keyPath) const;
    size_t count() const;
    bool empty() const { return count() == 0; }

    // Failures of single values or objects (at most kMaxErrors kept; errorCount() counts them all).
    static constexpr size_t kMaxErrors = 64;
    const std::vector<Error>& errors() const { return errors_; }
    size_t errorCount() const { return errorCount_; }
    void addError(Error e);

    // Every object slot, including the related objects of records (used to hand rows over).
    std::vector<MappedObject*> allSlots();

private:
    std::vector<Entry> entries_;
    std::vector<Error> errors_;
    size_t errorCount_ = 0;
};

}  // namespace rh
