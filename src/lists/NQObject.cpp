/*
 * Wraps one row of any list kind behind a kind tag and one shared pointer to the held object. The
 * constructors pick the kind, turning null input into a null row and references to registered
 * models into model rows; equality, identity and the description then switch on that kind. The
 * registry of model casts is process-wide and guarded by a mutex, and it must be filled before the
 * rows that rely on it are built.
 */
#include "lists/NQObject.h"

#include <map>
#include <mutex>

#include "platform/entity/ManagedObject.h"
#include "store/RHOConfigItem.h"
#include "store/RHOKlippet.h"
#include "store/RHONotification.h"
#include "store/RHOTrack.h"
#include "store/RHOUser.h"

namespace rh {
namespace nqobject_detail {

struct ModelCasts {
    std::mutex mu;
    std::map<std::type_index, JSONModelPtr (*)(const Value&)> casts;
};

ModelCasts& modelCasts() {
    static ModelCasts* casts = new ModelCasts();  // lives for the process
    return *casts;
}

// Tries the registered casts in type_index order and takes the first that answers. The mutex is
// held while they run and is not recursive, so a cast must not register a type or build an
// NQObject from a reference.
JSONModelPtr modelReferencedBy(const Value& value) {
    auto& casts = modelCasts();
    std::lock_guard lock(casts.mu);
    for (const auto& [type, cast] : casts.casts) {
        if (auto model = cast(value)) return model;
    }
    return nullptr;
}

bool keyValueObjectsEqual(const KVObject& a, const KVObject& b) {
    // A stored model never equals a stored plain value, and past this test both sides are known to
    // hold the same sort of thing.
    if (a.isModel() != b.isModel()) return false;
    if (!a.isModel()) return a.value() == b.value();
    auto ma = std::dynamic_pointer_cast<const JSONModel>(a.model());
    auto mb = std::dynamic_pointer_cast<const JSONModel>(b.model());
    if (ma && mb) return ma->isEqual(*mb);
    return a.model() == b.model();  // models of other kinds: by identity
}

}  // namespace nqobject_detail

void NQObject::registerModelCast(std::type_index type, ModelCast cast) {
    auto& casts = nqobject_detail::modelCasts();
    std::lock_guard lock(casts.mu);
    // Assignment, not insertion: registering a type again replaces its entry, so repeated calls do
    // not grow the map.
    casts.casts[type] = cast;
}

void NQObject::registerNewerPipelineModels() {
    registerModelType<RHOConfigItem>();
    registerModelType<RHOBanner>();
    registerModelType<RHOTopSong>();
    registerModelType<RHOUser>();
    registerModelType<RHOKlippet>();
    registerModelType<RHONotification>();
    registerModelType<RHOTrack>();
}

NQObject::NQObject(Value value) {
    if (value.isNull()) return;
    // A reference that no registered cast recognises falls through and is kept as a Value row. The
    // choice is made once: registering the type later does not change rows already built.
    if (value.isReference()) {
        if (auto model = nqobject_detail::modelReferencedBy(value)) {
            kind_ = Kind::Model;
            model_ = std::move(model);
            return;
        }
    }
    kind_ = Kind::Value;
    // Each construction allocates its own Value while copies of the row share it. Two rows made
    // from Value("a") are therefore equal but have different addresses, so they are not identical.
    value_ = std::make_shared<const Value>(std::move(value));
}

NQObject::NQObject(MappedObject object) {
    if (object.isNull()) return;
    kind_ = Kind::Mapped;
    mapped_ = std::make_shared<const MappedObject>(std::move(object));
}

NQObject::NQObject(KVObjectPtr object) {
    if (!object) return;
    kind_ = Kind::KeyValue;
    kv_ = std::move(object);
}

NQObject::NQObject(JSONModelPtr model) {
    if (!model) return;
    kind_ = Kind::Model;
    model_ = std::move(model);
}

const Value& NQObject::value() const {
    // One empty Value, never destroyed, backs the answer for other kinds, so the returned
    // reference does not dangle even during process exit.
    static const Value* none = new Value();
    return value_ ? *value_ : *none;
}

const MappedObject& NQObject::mapped() const {
    static const MappedObject* none = new MappedObject();
    return mapped_ ? *mapped_ : *none;
}

bool NQObject::isEqual(const NQObject& other) const {
    // Rows of different kinds are unequal even when they hold the same model, one directly and one
    // inside a key-value object. The cases below can then dereference both pointers, since the
    // constructors set kind_ and its pointer together.
    if (kind_ != other.kind_) return false;
    switch (kind_) {
        case Kind::Null: return true;
        case Kind::Value: return *value_ == *other.value_;
        case Kind::Mapped: return *mapped_ == *other.mapped_;
        case Kind::KeyValue: return kv_ == other.kv_ || nqobject_detail::keyValueObjectsEqual(*kv_, *other.kv_);
        case Kind::Model:
            // The same pointer settles it at once; otherwise the class names must match before the
            // fields are compared.
            return model_ == other.model_ ||
                   (model_->className() == other.model_->className() && model_->isEqual(*other.model_));
    }
    return false;
}

const void* NQObject::identity() const {
    switch (kind_) {
        case Kind::Null: return nullptr;
        case Kind::Value: return value_.get();
        case Kind::Mapped:
            // Uses the address of the entity row or record, not of the MappedObject wrapper, so
            // two rows wrapped separately around one entity have the same identity. The wrapper's
            // address is the last resort.
            if (mapped_->managed) return mapped_->managed.get();
            if (mapped_->record) return mapped_->record.get();
            return mapped_.get();
        case Kind::KeyValue: return kv_.get();
        case Kind::Model: return model_.get();
    }
    return nullptr;
}

bool NQObject::isIdenticalTo(const NQObject& other) const {
    if (kind_ != other.kind_) return false;
    // Null rows all count as the same item.
    if (kind_ == Kind::Null) return true;
    // With neither an entity row nor a record, addresses would only tell wrappers apart, so the
    // object ids decide.
    if (kind_ == Kind::Mapped && !mapped_->managed && !mapped_->record) {
        return mapped_->objectID == other.mapped_->objectID;  // rows still travelling by id
    }
    return identity() == other.identity();
}

// Prints content only for Values and stored values; models, entity rows and records show at most
// their class or entity name.
std::string NQObject::debugDescription() const {
    switch (kind_) {
        case Kind::Null: return "(null row)";
        case Kind::Value: return value_->debugDescription();
        case Kind::Mapped:
            if (mapped_->managed) return "<row " + mapped_->managed->entityName() + ">";
            if (mapped_->record) return "<record " + mapped_->record->className() + ">";
            return "<row by id>";
        case Kind::KeyValue: return kv_->isModel() ? "<stored model>" : "<stored " + kv_->value().debugDescription() + ">";
        case Kind::Model: return "<" + model_->className() + ">";
    }
    return "";
}

}  // namespace rh
