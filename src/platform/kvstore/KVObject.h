// KVObject: what a collection of the key-value store holds under a key: either a plain Value
// (numbers, strings, parsed JSON, dictionaries of dates...) or a model object archived whole by
// the keyed archive. Stored objects are immutable once handed to the store: connections share
// them between their caches, views and threads. Safe to read from any thread.
#pragma once

#include <memory>

#include "platform/base/Result.h"
#include "platform/base/Value.h"
#include "platform/foundation/KeyedArchive.h"

namespace rh {

class KVObject;
using KVObjectPtr = std::shared_ptr<const KVObject>;

class KVObject {
public:
    explicit KVObject(Value value);
    explicit KVObject(std::shared_ptr<const Archivable> model);

    static KVObjectPtr make(Value value);
    static KVObjectPtr make(std::shared_ptr<const Archivable> model);

    bool isModel() const { return model_ != nullptr; }
    // The plain value (null for a model object).
    const Value& value() const { return value_; }
    const std::shared_ptr<const Archivable>& model() const { return model_; }
    // The model as its own class; nullptr when it is a plain value or of another class.
    template <class T>
    std::shared_ptr<const T> as() const {
        return std::dynamic_pointer_cast<const T>(model_);
    }

    // The stored form: one format byte ('V' for a value, 'A' for a keyed archive) and the body.
    Result<Bytes> serialize() const;
    // The same into `out` (emptied first), for a writer that keeps one buffer for all its objects.
    Status serializeInto(Bytes& out) const;
    static Result<KVObjectPtr> deserialize(const uint8_t* data, size_t size);
    // The same, as a plain object (for memory that holds many, such as a page of a view).
    static Result<KVObject> decode(const uint8_t* data, size_t size);

private:
    Value value_;
    std::shared_ptr<const Archivable> model_;
};

}  // namespace rh
