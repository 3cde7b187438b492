/*
 * Turns JSON values into models and back, driven by a table of fields per class. A Builder
 * collects fields, key paths and transformers, and build() resolves them by name into a
 * JSONModelClass, whose errors wait in validity() until a read is tried. JSONAdapter::modelOfClass
 * walks each mapped field's key path and stores the result in the model's value slots, where slot
 * i belongs to field i of the class. Nested objects come back into modelOfClass through the
 * dictionary transformer, and toJSONDictionary goes the opposite way. Equality, hashing and
 * archiving run over the same slots.
 */
#include "platform/mapping/JSONAdapter.h"

#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>

namespace rh {

namespace json_adapter_detail {

// Allocated once and not deleted, so the reference that fieldValue hands out for an unknown name
// stays valid even while static objects are destroyed at exit.
const JSONFieldValue& emptyFieldValue() {
    static const JSONFieldValue* const empty = new JSONFieldValue();
    return *empty;
}

// Keeps empty pieces: "userSettingDTO.secret" gives two parts, "a." gives "a" and "", and an empty
// path gives one empty part. The result has at least one part, so setAtKeyPath may call back() and
// an empty keyPathParts can mean an unmapped field.
std::vector<std::string> splitKeyPath(std::string_view path) {
    std::vector<std::string> parts;
    while (true) {
        size_t dot = path.find('.');
        parts.emplace_back(path.substr(0, dot));
        if (dot == std::string_view::npos) return parts;
        path.remove_prefix(dot + 1);
    }
}

// A double as an exact 64-bit integer (cut toward zero), or nullopt when out of range or NaN.
std::optional<int64_t> truncatedInt64(double d) {
    // NaN makes both range comparisons below false, so without this test it would reach a cast
    // that is undefined for it.
    if (std::isnan(d)) return std::nullopt;
    double t = std::trunc(d);
    // 2^63 is exactly representable; anything at or past it does not fit.
    if (t >= 9223372036854775808.0 || t < -9223372036854775808.0) return std::nullopt;
    return static_cast<int64_t>(t);
}

// The value a field of `kind` keeps of a JSON value when no transformer converts it (null: empty).
Value acceptedValue(JSONFieldKind kind, const Value& v) {
    // A mismatch yields null, not an error, so one field of an unexpected kind does not stop the
    // rest of the model. The JSON reader and the unarchiving constructor both filter through here.
    switch (kind) {
        case JSONFieldKind::String:
            return v.isString() ? v : Value();
        case JSONFieldKind::Number:
            return v.isNumber() ? v : Value();
        case JSONFieldKind::Int32: {
            std::optional<int64_t> n;
            if (auto* b = v.ifBool())
                n = *b ? 1 : 0;
            else if (auto* i = v.ifInt())
                n = *i;
            else if (auto* d = v.ifDouble())
                n = truncatedInt64(*d);
            // Checked on 64 bits before anything is narrowed: 2147483647 passes, 2147483648 gives
            // null, and a double 3.9 has already become 3. The result is stored as an integer
            // whatever the input was.
            if (!n || *n < std::numeric_limits<int32_t>::min() || *n > std::numeric_limits<int32_t>::max())
                return Value();
            return Value(*n);
        }
        case JSONFieldKind::Date:
            return v.isDate() ? v : Value();
        case JSONFieldKind::Dictionary:
            return v.isDictionary() ? v : Value();
        case JSONFieldKind::Array:
            return v.isArray() ? v : Value();
        // A nested model lives in JSONFieldValue::model, not in a plain value, so a Model field is
        // filled by a transformer or from an archive and takes nothing here.
        case JSONFieldKind::Model:
            return Value();
        case JSONFieldKind::Any:
            return v.isReference() ? Value() : v;
    }
    return Value();
}

void hashCombine(size_t& seed, size_t h) { seed ^= h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); }

size_t hashValue(const Value& v) {
    size_t seed = std::hash<int>()(int(v.kind()));
    switch (v.kind()) {
        case Value::Kind::Null:
        case Value::Kind::Reference:
            break;
        case Value::Kind::Bool:
            hashCombine(seed, std::hash<bool>()(*v.ifBool()));
            break;
        case Value::Kind::Int:
            hashCombine(seed, std::hash<int64_t>()(*v.ifInt()));
            break;
        case Value::Kind::Double:
            hashCombine(seed, std::hash<double>()(*v.ifDouble()));
            break;
        case Value::Kind::String:
            hashCombine(seed, std::hash<std::string>()(*v.ifString()));
            break;
        case Value::Kind::Date:
            hashCombine(seed, std::hash<double>()(v.ifDate()->secondsSince1970()));
            break;
        case Value::Kind::Data:
            for (uint8_t b : *v.ifData()) hashCombine(seed, b);
            break;
        case Value::Kind::Array:
            for (const auto& e : *v.ifArray()) hashCombine(seed, hashValue(e));
            break;
        case Value::Kind::Dictionary:
            for (const auto& [k, e] : *v.ifDictionary()) {
                hashCombine(seed, std::hash<std::string>()(k));
                hashCombine(seed, hashValue(e));
            }
            break;
    }
    return seed;
}

// Sets a value at a dotted path of a JSON dictionary, making the objects on the way.
void setAtKeyPath(Value& root, const std::vector<std::string>& parts, Value v) {
    // For the parts a, b and the value 5, an empty root becomes {"a":{"b":5}}; a later a, c adds c
    // beside b. Anything else found at an inner part, such as a string, is replaced by a new
    // object.
    Value* cur = &root;
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        Value& next = cur->slot(parts[i]);
        if (!next.isDictionary()) next = Value::dictionary();
        cur = &next;
    }
    cur->set(parts.back(), std::move(v));
}

class DateJSONTransformer final : public JSONValueTransformer {
public:
    // Doubles are cut to whole milliseconds before the division: 1500.9 becomes 1500 and then 1.5
    // seconds. A boolean counts as 1 or 0 milliseconds.
    Result<JSONFieldValue> forward(const Value& json) const override {
        std::optional<int64_t> millis;
        if (auto* i = json.ifInt())
            millis = *i;
        else if (auto* d = json.ifDouble())
            millis = truncatedInt64(*d);
        else if (auto* b = json.ifBool())
            millis = *b ? 1 : 0;
        // An empty success, not an Error, so an unreadable date leaves its own field empty without
        // failing the model.
        if (!millis) return JSONFieldValue{};
        return JSONFieldValue{Value(Date::fromSeconds(double(*millis) / 1000.0)), nullptr};
    }
    Value reverse(const JSONFieldValue& value) const override {
        if (auto* d = value.value.ifDate()) return Value(d->secondsSince1970() * 1000.0);
        return Value();
    }
};

class StringValueJSONTransformer final : public JSONValueTransformer {
public:
    Result<JSONFieldValue> forward(const Value& json) const override {
        if (json.isNull()) return JSONFieldValue{};
        if (json.isString()) return JSONFieldValue{json, nullptr};
        if (json.isNumber()) return JSONFieldValue{Value(json.stringValue()), nullptr};
        Value info = Value::dictionary();
        info.set(std::string(kLocalizedDescriptionKey), "Could not convert number to NSString or vice-versa");
        info.set(std::string(kLocalizedFailureReasonKey), "Expected an NSNumber, got: " + json.toJson() + ".");
        info.set(std::string(kJSONTransformerInputValueKey), json);
        return Error(std::string(kJSONTransformerErrorDomain), int64_t(JSONTransformerErrorCode::InvalidInput),
                     std::move(info));
    }
    // The original kind is not remembered: a JSON 42 was stored as "42" and goes back out as that
    // string.
    Value reverse(const JSONFieldValue& value) const override { return value.value; }
};

class DictionaryModelTransformer final : public JSONValueTransformer {
public:
    explicit DictionaryModelTransformer(const JSONModelClass& cls) : cls_(cls) {}
    Result<JSONFieldValue> forward(const Value& json) const override {
        if (!json.isDictionary()) {
            Value info = Value::dictionary();
            info.set(std::string(kLocalizedDescriptionKey), "Could not convert JSON dictionary to model object");
            info.set(std::string(kLocalizedFailureReasonKey), "Expected an NSDictionary, got: " + json.toJson() + ".");
            info.set(std::string(kJSONTransformerInputValueKey), json);
            return Error(std::string(kJSONTransformerErrorDomain), int64_t(JSONTransformerErrorCode::InvalidInput),
                         std::move(info));
        }
        // This recurses once per nesting level; a failure deep inside is passed up and fails the
        // outer model too.
        RH_ASSIGN_OR_RETURN(auto model, JSONAdapter::modelOfClass(cls_, json));
        return JSONFieldValue{Value(), std::move(model)};
    }
    Value reverse(const JSONFieldValue& value) const override {
        return value.model ? value.model->toJSONDictionary() : Value();
    }

private:
    // Held by reference, so the class object must outlive every transformer made for it.
    const JSONModelClass& cls_;
};

}  // namespace json_adapter_detail

bool JSONFieldValue::operator==(const JSONFieldValue& o) const {
    if (!(value == o.value)) return false;
    // Identical pointers, both null included, settle the model part at once. Otherwise two present
    // models are compared by content, and a present one never equals a missing one.
    if (model == o.model) return true;
    return model && o.model && model->isEqual(*o.model);
}

// --- JSONModelClass ---

JSONModelClass::Builder::Builder(std::string name, Factory factory, const JSONModelClass* superclass)
    : name_(std::move(name)), factory_(factory) {
    if (superclass) {
        // Inherited fields are copied to the front, so an index means the same field in superclass
        // and subclass, and superclass accessors keep working. Transformers come along, but key
        // paths are cleared: a subclass must map inherited fields again to have them read.
        for (auto f : superclass->fields()) {
            f.keyPath.clear();
            f.keyPathParts.clear();
            fields_.push_back(std::move(f));
        }
    }
    // Kept as a bare pointer for isKindOf, so the superclass object must outlive this class and
    // stay at its address.
    superclass_ = superclass;
}

JSONModelClass::Builder& JSONModelClass::Builder::field(std::string name, JSONFieldKind kind) {
    JSONModelField f;
    f.name = std::move(name);
    f.kind = kind;
    fields_.push_back(std::move(f));
    return *this;
}

JSONModelClass::Builder& JSONModelClass::Builder::modelField(std::string name, const JSONModelClass& nested) {
    field(std::move(name), JSONFieldKind::Model);
    fields_.back().modelClass = &nested;
    return *this;
}

JSONModelClass::Builder& JSONModelClass::Builder::keyPaths(
    const std::vector<std::pair<std::string, std::string>>& map) {
    // Names are resolved in build(), so this may be called before field(), and repeated calls add
    // up.
    keyPaths_.insert(keyPaths_.end(), map.begin(), map.end());
    return *this;
}

JSONModelClass::Builder& JSONModelClass::Builder::transformer(const std::string& fieldName,
                                                              JSONValueTransformerPtr transformer) {
    transformers_.emplace_back(fieldName, std::move(transformer));
    return *this;
}

// Works on copies, so the builder stays usable. Entries are applied in the order given: for a
// field named twice, the last key path or transformer wins.
JSONModelClass JSONModelClass::Builder::build() {
    JSONModelClass cls;
    cls.name_ = name_;
    cls.factory_ = factory_;
    cls.superclass_ = superclass_;
    cls.fields_ = fields_;
    // emplace does not overwrite, so if a name occurs twice, lookups by name find the earlier
    // index.
    for (size_t i = 0; i < cls.fields_.size(); ++i) cls.index_.emplace(cls.fields_[i].name, i);
    // A refusal does not stop the build. Each one overwrites validity_, so with several unknown
    // names the last is reported, by modelOfClass before it reads anything.
    auto refuse = [&cls](const std::string& field, std::string_view what) {
        Value info = Value::dictionary();
        info.set(std::string(kLocalizedDescriptionKey),
                 cls.name_ + ": the " + std::string(what) + " names a field the class does not declare: " + field);
        info.set("field", field);
        cls.validity_ = Error(std::string(kJSONAdapterErrorDomain), int64_t(JSONAdapterErrorCode::InvalidModelClass),
                              std::move(info));
    };
    for (const auto& [field, path] : keyPaths_) {
        auto it = cls.index_.find(field);
        if (it == cls.index_.end()) {
            refuse(field, "key map");
            continue;
        }
        auto& f = cls.fields_[it->second];
        f.keyPath = path;
        f.keyPathParts = json_adapter_detail::splitKeyPath(path);
    }
    for (const auto& [field, t] : transformers_) {
        auto it = cls.index_.find(field);
        if (it == cls.index_.end()) {
            refuse(field, "transformer table");
            continue;
        }
        cls.fields_[it->second].transformer = t;
    }
    return cls;
}

std::optional<size_t> JSONModelClass::indexOf(std::string_view fieldName) const {
    auto it = index_.find(fieldName);
    if (it == index_.end()) return std::nullopt;
    return it->second;
}

// Classes are compared by address, not by name, and the walk starts at this class, so a class is a
// kind of itself.
bool JSONModelClass::isKindOf(const JSONModelClass& cls) const {
    for (const JSONModelClass* c = this; c; c = c->superclass_)
        if (c == &cls) return true;
    return false;
}

// --- JSONModel ---

JSONModel::JSONModel(const JSONModelClass& cls) : class_(&cls), values_(cls.fields().size()) {}

// Delegating first gives values_ one empty slot per field, so an entry that is missing from the
// archive or does not match simply stays empty.
JSONModel::JSONModel(const JSONModelClass& cls, KeyedUnarchiver& u) : JSONModel(cls) {
    const auto& fields = cls.fields();
    for (size_t i = 0; i < fields.size(); ++i) {
        const auto& f = fields[i];
        if (!u.containsValueForKey(f.name)) continue;
        if (f.kind == JSONFieldKind::Model) {
            auto nested = std::dynamic_pointer_cast<JSONModel>(u.decodeObject(f.name));
            // An instance of a subclass passes; an object of an unrelated class is dropped and the
            // field stays empty.
            if (nested && f.modelClass && nested->modelClass().isKindOf(*f.modelClass)) values_[i].model = nested;
            continue;
        }
        Value v = u.decodeValue(f.name);
        values_[i].value = json_adapter_detail::acceptedValue(f.kind, v);
    }
}

const JSONFieldValue& JSONModel::fieldValue(std::string_view name) const {
    auto i = class_->indexOf(name);
    return i ? values_[*i] : json_adapter_detail::emptyFieldValue();
}

void JSONModel::encode(KeyedArchiver& archiver) const {
    const auto& fields = class_->fields();
    for (size_t i = 0; i < fields.size(); ++i) {
        // Empty fields are not written. On decoding, containsValueForKey then finds nothing for
        // them and the slot stays empty, so the round trip keeps them.
        const auto& v = values_[i];
        if (v.model)
            archiver.encodeObject(v.model.get(), fields[i].name);
        else if (!v.value.isNull())
            archiver.encodeValue(v.value, fields[i].name);
    }
}

bool JSONModel::isEqual(const JSONModel& other) const {
    if (this == &other) return true;
    // Since the class address is compared, a subclass instance is unequal to a superclass instance
    // even when their shared fields match.
    return class_ == other.class_ && values_ == other.values_;
}

size_t JSONModel::hash() const {
    size_t seed = std::hash<std::string>()(class_->name());
    for (const auto& v : values_) {
        json_adapter_detail::hashCombine(seed, json_adapter_detail::hashValue(v.value));
        // Hashes the nested model by content, not by pointer, to agree with isEqual: equal models
        // read separately must hash alike.
        json_adapter_detail::hashCombine(seed, v.model ? v.model->hash() : 0);
    }
    return seed;
}

Value JSONModel::toJSONDictionary() const {
    Value out = Value::dictionary();
    const auto& fields = class_->fields();
    for (size_t i = 0; i < fields.size(); ++i) {
        const auto& f = fields[i];
        if (f.keyPathParts.empty() || values_[i].isEmpty()) continue;
        Value json;
        // Same precedence as on reading: the field's own transformer, then the shared date
        // conversion, then the raw value. A Model field without a transformer has a null value
        // here and is left out.
        if (f.transformer)
            json = f.transformer->reverse(values_[i]);
        else if (f.kind == JSONFieldKind::Date)
            json = JSONAdapter::dateJSONTransformer()->reverse(values_[i]);
        else
            json = values_[i].value;
        if (!json.isNull()) json_adapter_detail::setAtKeyPath(out, f.keyPathParts, std::move(json));
    }
    return out;
}

std::optional<std::string> JSONModel::stringAt(size_t index) const {
    if (auto* s = values_.at(index).value.ifString()) return *s;
    return std::nullopt;
}

// The narrowing is exact for slots filled through acceptedValue. setFieldValue checks no range, so
// its callers must keep within 32 bits. An index outside the table makes at() throw.
int32_t JSONModel::int32At(size_t index) const { return int32_t(values_.at(index).value.int64Value()); }

std::optional<Date> JSONModel::dateAt(size_t index) const {
    if (auto* d = values_.at(index).value.ifDate()) return *d;
    return std::nullopt;
}

void JSONModel::setStringAt(size_t index, const std::optional<std::string>& value) {
    // nullopt empties the field, whereas an empty string is stored as a value and still counts as
    // present.
    setValueAt(index, value ? Value(*value) : Value());
}

void JSONModel::setDateAt(size_t index, const std::optional<Date>& value) {
    setValueAt(index, value ? Value(*value) : Value());
}

// --- JSONAdapter ---

Result<std::shared_ptr<JSONModel>> JSONAdapter::modelOfClass(const JSONModelClass& cls, const Value& json) {
    if (!cls.validity().ok()) return cls.validity().error();
    const auto* dict = json.ifDictionary();
    if (!dict) {
        return Error(kJSONAdapterErrorDomain, JSONAdapterErrorCode::NotADictionary,
                     cls.name() + " can only be read from a JSON object, got " + json.debugDescription());
    }
    // The factory may preset values, which is why an absent key and an explicit null are handled
    // differently below.
    auto model = cls.make();
    const auto& fields = cls.fields();
    for (size_t i = 0; i < fields.size(); ++i) {
        const auto& f = fields[i];
        if (f.keyPathParts.empty()) continue;
        // Walk the key path.
        const Value* cur = &json;
        bool absent = false;
        // Take the path a.b: {"a":{"b":7}} ends with cur on 7, {"a":{}} sets absent, {"a":null}
        // breaks out at the second part with cur on the null, and {"a":5} fails there.
        for (size_t p = 0; p < f.keyPathParts.size(); ++p) {
            const auto* d = cur->ifDictionary();
            if (!d) {
                if (cur->isNull()) break;  // null on the way: the field becomes empty
                Value info = Value::dictionary();
                info.set(std::string(kLocalizedDescriptionKey),
                         cls.name() + ": the key path " + f.keyPath + " goes through a value that is not an object");
                info.set("keyPath", f.keyPath);
                return Error(std::string(kJSONAdapterErrorDomain), int64_t(JSONAdapterErrorCode::NotAnObjectOnKeyPath),
                             std::move(info));
            }
            auto it = d->find(f.keyPathParts[p]);
            if (it == d->end()) {
                absent = true;
                break;
            }
            cur = &it->second;
        }
        if (absent) continue;
        if (cur->isNull()) {
            // Overwrites a preset value, for a null at the end of the path as well as one met on
            // the way.
            model->setFieldValue(i, JSONFieldValue{});
            continue;
        }
        if (f.transformer || f.kind == JSONFieldKind::Date) {
            const auto& t = f.transformer ? *f.transformer : *dateJSONTransformer();
            RH_ASSIGN_OR_RETURN(auto converted, t.forward(*cur));
            model->setFieldValue(i, std::move(converted));
            continue;
        }
        model->setFieldValue(i, JSONFieldValue{json_adapter_detail::acceptedValue(f.kind, *cur), nullptr});
    }
    return model;
}

Result<std::vector<std::shared_ptr<JSONModel>>> JSONAdapter::modelsOfClass(const JSONModelClass& cls,
                                                                           const Value& json) {
    const auto* array = json.ifArray();
    if (!array) {
        return Error(kJSONAdapterErrorDomain, JSONAdapterErrorCode::NotAnArray,
                     cls.name() + " models can only be read from a JSON array, got " + json.debugDescription());
    }
    std::vector<std::shared_ptr<JSONModel>> out;
    out.reserve(array->size());
    for (const auto& element : *array) {
        // The first bad element ends the read and the models made so far are discarded. A null
        // element is bad too, as it is not a dictionary; an empty array gives an empty vector.
        RH_ASSIGN_OR_RETURN(auto model, modelOfClass(cls, element));
        out.push_back(std::move(model));
    }
    return out;
}

JSONValueTransformerPtr JSONAdapter::dictionaryTransformerWithModelClass(const JSONModelClass& cls) {
    return std::make_shared<json_adapter_detail::DictionaryModelTransformer>(cls);
}

JSONValueTransformerPtr JSONAdapter::dateJSONTransformer() {
    // Initialised on first use, which C++ guarantees to happen once even with several threads, and
    // not freed, so it stays usable during exit. Callers share the one stateless instance.
    static const JSONValueTransformerPtr* const t =
        new JSONValueTransformerPtr(std::make_shared<json_adapter_detail::DateJSONTransformer>());
    return *t;
}

JSONValueTransformerPtr JSONAdapter::stringValueJSONTransformer() {
    static const JSONValueTransformerPtr* const t =
        new JSONValueTransformerPtr(std::make_shared<json_adapter_detail::StringValueJSONTransformer>());
    return *t;
}

}  // namespace rh
