/*
 * Stores the values of non-entity objects in slots whose layout comes from a shared class
 * description. A name is resolved to a property index, and that index picks the slot in two
 * parallel lists, one for attribute values and one for related objects. Writes check the
 * property's kind, and for attributes the value's type, before they touch a slot, so a refused
 * write leaves the old content. Reads of unknown names give null or empty results instead of
 * errors.
 */
#include "platform/mapping/Record.h"

#include <stdexcept>

#include "platform/base/Log.h"
#include "platform/mapping/MappingError.h"
#include "platform/mapping/ValueTransformer.h"

namespace rh {

RecordClass::RecordClass(std::string name, std::vector<RecordProperty> properties, Factory factory)
    : name_(std::move(name)), properties_(std::move(properties)), factory_(std::move(factory)) {
    // With a duplicate name emplace keeps the first entry, so a name resolves to the earliest
    // property that carries it.
    for (size_t i = 0; i < properties_.size(); ++i) byName_.emplace(properties_[i].name, i);
}

const RecordProperty* RecordClass::property(std::string_view name) const {
    auto i = propertyIndex(name);
    return i ? &properties_[*i] : nullptr;
}

std::optional<size_t> RecordClass::propertyIndex(std::string_view name) const {
    auto it = byName_.find(name);
    if (it == byName_.end()) return std::nullopt;
    return it->second;
}

// Each property gets a slot in both lists, whatever its kind, so one index serves both. Only a
// pointer to the class is kept, so the class must outlive its records.
Record::Record(const RecordClass& cls)
    : class_(&cls), values_(cls.properties().size()), related_(cls.properties().size()) {}

// Tests the type without converting. Null fits every type because it means unset. For example,
// 2147483648 fails as Int32 but passes as Int64, and an Int passes as Double.
Status checkValueType(AttributeType type, const Value& v, std::string_view key) {
    if (v.isNull()) return okStatus();
    bool ok = false;
    switch (type) {
        case AttributeType::Int32:
            ok = v.isInt() && *v.ifInt() >= INT32_MIN && *v.ifInt() <= INT32_MAX;
            break;
        case AttributeType::Int64: ok = v.isInt(); break;
        case AttributeType::Double: ok = v.isDouble() || v.isInt(); break;
        case AttributeType::Bool: ok = v.isBool(); break;
        case AttributeType::String: ok = v.isString(); break;
        case AttributeType::Date: ok = v.isDate(); break;
        case AttributeType::Binary: ok = v.isData(); break;
        case AttributeType::Transformable: ok = true; break;
    }
    if (ok) return okStatus();
    return Error(kMappingErrorDomain, MappingErrorCode::ValueConversion,
                 "a " + std::string(valueClassName(valueClassOf(v))) + " value does not fit " + std::string(key) + " (" +
                     std::string(attributeTypeName(type)) + ")");
}

Value Record::valueForKey(std::string_view key) const {
    auto i = class_->propertyIndex(key);
    // A relationship name reads as null here, just like an unset attribute or an unknown name.
    if (!i || class_->properties()[*i].kind != RecordPropertyKind::Attribute) return Value();
    return values_[*i];
}

Status Record::setValueForKey(std::string_view key, Value value) {
    auto i = class_->propertyIndex(key);
    if (!i || class_->properties()[*i].kind != RecordPropertyKind::Attribute)
        return Error(kMappingErrorDomain, MappingErrorCode::UnknownProperty,
                     className() + " has no attribute " + std::string(key));
    RH_TRY(checkValueType(class_->properties()[*i].type, value, key));
    // The check lets an Int through for a Double attribute, so it is widened here: 3 is stored as
    // 3.0 and readers find a double.
    if (class_->properties()[*i].type == AttributeType::Double && value.isInt()) value = Value(double(*value.ifInt()));
    values_[*i] = std::move(value);
    return okStatus();
}

MappedObject Record::objectForKey(std::string_view key) const {
    auto i = class_->propertyIndex(key);
    // On a to-many property this gives the first element of the list.
    if (!i || related_[*i].empty()) return {};
    return related_[*i].front();
}

Status Record::setObjectForKey(std::string_view key, MappedObject object) {
    auto i = class_->propertyIndex(key);
    // To-many properties are accepted as well: the whole list is then replaced by this one object,
    // or emptied by a null one.
    if (!i || class_->properties()[*i].kind == RecordPropertyKind::Attribute)
        return Error(kMappingErrorDomain, MappingErrorCode::UnknownProperty,
                     className() + " has no relationship " + std::string(key));
    related_[*i].clear();
    if (!object.isNull()) related_[*i].push_back(std::move(object));
    return okStatus();
}

std::vector<MappedObject> Record::objectsForKey(std::string_view key) const {
    auto i = class_->propertyIndex(key);
    if (!i) return {};
    return related_[*i];
}

Status Record::setObjectsForKey(std::string_view key, std::vector<MappedObject> objects) {
    auto i = class_->propertyIndex(key);
    if (!i || class_->properties()[*i].kind != RecordPropertyKind::ToMany)
        return Error(kMappingErrorDomain, MappingErrorCode::UnknownProperty,
                     className() + " has no to-many relationship " + std::string(key));
    // Null entries are dropped, so the stored list can be shorter than the one passed in.
    std::erase_if(objects, [](const MappedObject& o) { return o.isNull(); });
    related_[*i] = std::move(objects);
    return okStatus();
}

// The pointers lead into the record's own lists, so setting a relationship afterwards can leave
// them dangling. Only direct relations are listed; related records are not descended into.
std::vector<MappedObject*> Record::relatedSlots() {
    std::vector<MappedObject*> out;
    for (auto& list : related_)
        for (auto& o : list) out.push_back(&o);
    return out;
}

std::optional<Date> Record::dateFor(std::string_view key) const {
    Value v = valueForKey(key);
    // An attribute of another type gives nullopt, the same as an unset one.
    if (auto* d = v.ifDate()) return *d;
    return std::nullopt;
}

void Record::put(std::string_view key, Value value) {
    // The qualified call skips virtual dispatch, so an override of setValueForKey can use put for
    // its own key without calling itself again. It also means that an override's extra work does
    // not run for values set this way.
    auto st = Record::setValueForKey(key, std::move(value));
    if (!st.ok()) throw std::logic_error(st.error().localizedDescription());
}

}  // namespace rh
