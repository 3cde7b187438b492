// The JSON-to-model adapter: small value models read from the service's JSON by a field table.
//
// A model class is described once by a JSONModelClass: its fields in declaration order (name and
// kind), the key map from field names to JSON key paths ("userSettingDTO.secret" walks nested
// objects) and optional per-field transformers. The table drives everything the model base
// (JSONModel) does: reading from JSON, writing back to JSON, value equality and hashing, copying
// and keyed archiving of every field under its own name.
//
// Reading a model (JSONAdapter::modelOfClass), for each field of the key map in declaration order:
//   - the key path's value is absent: the field keeps its initial value;
//   - a dotted path meets null on the way: the field becomes empty; it meets a string, number or
//     array: the whole model fails (NotAnObjectOnKeyPath);
//   - the value is null: the field becomes empty;
//   - the field has a per-field transformer: its forward conversion decides (a failure fails the
//     whole model with the transformer's error);
//   - a date field: the class-wide date transformer (milliseconds since 1970 as a JSON number; any
//     other value reads as empty);
//   - otherwise the value must be of the field's own JSON kind, or it reads as empty (so
//     "success": "true" in a number field is no success); a 32-bit integer field reads a number
//     out of its range as empty; 64-bit integers stay integers, apart from doubles.
// A class whose key map names a field it does not declare is refused: reading it answers
// InvalidModelClass and nothing is read.
//
// Models are values: they may be read and copied on any thread; a model is changed only by the
// code that made it, before it hands it on (afterwards it is shared as shared_ptr<const T>).
// JSONModelClass objects are built once (function-local statics of the model classes) and are
// immutable and thread-safe afterwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/Date.h"
#include "platform/base/Result.h"
#include "platform/base/Value.h"
#include "platform/foundation/KeyedArchive.h"

namespace rh {

class JSONModel;
class JSONModelClass;
using JSONModelPtr = std::shared_ptr<const JSONModel>;

// Failures of the adapter itself.
inline constexpr std::string_view kJSONAdapterErrorDomain = "reelhop.mapping.json-adapter";
enum class JSONAdapterErrorCode : int64_t {
    NotADictionary = 1,        // a model was asked of something that is not a JSON object
    NotAnArray = 2,            // models were asked of something that is not a JSON array
    NotAnObjectOnKeyPath = 3,  // a dotted key path met a string, number or array (user info "keyPath")
    InvalidModelClass = 4,     // the key map names a field the class does not declare (user info "field")
};

// Failures of the reversible transformers (the per-field conversions).
inline constexpr std::string_view kJSONTransformerErrorDomain = "reelhop.mapping.json-transformer";
enum class JSONTransformerErrorCode : int64_t {
    InvalidInput = 1,  // the input is of a kind the transformer does not take
};
// User-info key of the rejected input value.
inline constexpr std::string_view kJSONTransformerInputValueKey = "JSONTransformerInputValue";

// What a field holds. Empty is null (Value) or nullptr (model) for every kind.
enum class JSONFieldKind {
    String,      // a JSON string
    Number,      // a JSON number or true/false: bool, 64-bit integer or double as read
    Int32,       // a number that fits 32 bits (a double is cut toward zero); empty reads as 0
    Date,        // a Date value, read through the class-wide date transformer
    Dictionary,  // a JSON object, kept whole
    Array,       // a JSON array, kept whole
    Model,       // a nested model of a given class
    Any,         // any JSON value as it is
};

// One field's value: a plain value or a nested model.
struct JSONFieldValue {
    Value value;
    JSONModelPtr model;

    bool isEmpty() const { return value.isNull() && !model; }
    bool operator==(const JSONFieldValue& o) const;
};

// A reversible conversion of one field. Forward: a JSON value (never null: null empties the field
// before any transformer is asked) into the field's value (empty allowed). Reverse: the field's
// value into JSON (null for nothing).
class JSONValueTransformer {
public:
    virtual ~JSONValueTransformer() = default;
    virtual Result<JSONFieldValue> forward(const Value& json) const = 0;
    virtual Value reverse(const JSONFieldValue& value) const = 0;
};
using JSONValueTransformerPtr = std::shared_ptr<const JSONValueTransformer>;

struct JSONModelField {
    std::string name;
    JSONFieldKind kind = JSONFieldKind::Any;
    const JSONModelClass* modelClass = nullptr;  // the nested class of a Model field
    std::string keyPath;                         // empty: not read from JSON
    std::vector<std::string> keyPathParts;       // keyPath split at its dots
    JSONValueTransformerPtr transformer;         // per-field; nullptr for none
};

class JSONModelClass {
public:
    using Factory = std::shared_ptr<JSONModel> (*)();

    class Builder {
    public:
        // `superclass` contributes its fields first (in its order) with their transformers; its key
        // map is not inherited.
        Builder(std::string name, Factory factory, const JSONModelClass* superclass = nullptr);
        Builder& field(std::string name, JSONFieldKind kind);
        Builder& modelField(std::string name, const JSONModelClass& nested);
        // The key map: field name -> JSON key path.
        Builder& keyPaths(const std::vector<std::pair<std::string, std::string>>& map);
        Builder& transformer(const std::string& fieldName, JSONValueTransformerPtr transformer);
        JSONModelClass build();

    private:
        std::string name_;
        Factory factory_;
        const JSONModelClass* superclass_ = nullptr;
        std::vector<JSONModelField> fields_;
        std::vector<std::pair<std::string, std::string>> keyPaths_;
        std::vector<std::pair<std::string, JSONValueTransformerPtr>> transformers_;
    };

    const std::string& name() const { return name_; }
    const std::vector<JSONModelField>& fields() const { return fields_; }
    // The field's index, or nullopt when the class does not declare it.
    std::optional<size_t> indexOf(std::string_view fieldName) const;
    // Why the class cannot be read (a key map naming an undeclared field); ok otherwise.
    const Status& validity() const { return validity_; }
    // A new model with the class's initial values.
    std::shared_ptr<JSONModel> make() const { return factory_(); }
    // True when `cls` is this class or one built on it.
    bool isKindOf(const JSONModelClass& cls) const;

private:
    JSONModelClass() = default;
    std::string name_;
    Factory factory_ = nullptr;
    const JSONModelClass* superclass_ = nullptr;
    std::vector<JSONModelField> fields_;
    std::map<std::string, size_t, std::less<>> index_;
    Status validity_;
};

// The model base: one value per field of its class, equality, hashing, copying and archiving.
class JSONModel : public Archivable {
public:
    ~JSONModel() override = default;

    const JSONModelClass& modelClass() const { return *class_; }
    // The class name (also the registered archive name).
    std::string className() const override { return class_->name(); }
    void encode(KeyedArchiver& archiver) const override;

    // A copy of the same class with the same field values.
    virtual std::shared_ptr<JSONModel> clone() const = 0;

    const JSONFieldValue& fieldValue(size_t index) const { return values_.at(index); }
    // By field name; a shared empty value for a name the class does not declare.
    const JSONFieldValue& fieldValue(std::string_view name) const;
    // Sets a field as read (no kind check: the caller knows the field). Only before handing on.
    void setFieldValue(size_t index, JSONFieldValue value) { values_.at(index) = std::move(value); }

    // Every field of the same class equal (nested models by value).
    bool isEqual(const JSONModel& other) const;
    bool operator==(const JSONModel& other) const { return isEqual(other); }
    size_t hash() const;

    // The JSON dictionary of the key-mapped fields (each written back through its transformer; empty
    // fields left out).
    Value toJSONDictionary() const;

protected:
    explicit JSONModel(const JSONModelClass& cls);
    // Decodes every field under its own name (a field of another kind than stored reads empty).
    JSONModel(const JSONModelClass& cls, KeyedUnarchiver& unarchiver);
    JSONModel(const JSONModel&) = default;
    JSONModel& operator=(const JSONModel&) = default;

    // Typed reads and writes for the subclasses' accessors.
    std::optional<std::string> stringAt(size_t index) const;
    const Value& valueAt(size_t index) const { return values_.at(index).value; }
    int32_t int32At(size_t index) const;
    std::optional<Date> dateAt(size_t index) const;
    template <class T>
    std::shared_ptr<const T> modelAt(size_t index) const {
        return std::dynamic_pointer_cast<const T>(values_.at(index).model);
    }
    void setValueAt(size_t index, Value value) { values_.at(index) = JSONFieldValue{std::move(value), nullptr}; }
    void setStringAt(size_t index, const std::optional<std::string>& value);
    void setDateAt(size_t index, const std::optional<Date>& value);
    void setModelAt(size_t index, JSONModelPtr model) { values_.at(index) = JSONFieldValue{Value(), std::move(model)}; }

private:
    const JSONModelClass* class_;
    std::vector<JSONFieldValue> values_;
};

class JSONAdapter {
public:
    // A model of the class from a JSON dictionary; an error when it cannot be read.
    static Result<std::shared_ptr<JSONModel>> modelOfClass(const JSONModelClass& cls, const Value& json);
    template <class T>
    static Result<std::shared_ptr<T>> modelOfClass(const Value& json) {
        RH_ASSIGN_OR_RETURN(auto model, modelOfClass(T::jsonModelClass(), json));
        return std::static_pointer_cast<T>(std::move(model));
    }
    // Models of the class from a JSON array; an error when it is no array or any element fails.
    static Result<std::vector<std::shared_ptr<JSONModel>>> modelsOfClass(const JSONModelClass& cls, const Value& json);
    template <class T>
    static Result<std::vector<std::shared_ptr<T>>> modelsOfClass(const Value& json) {
        RH_ASSIGN_OR_RETURN(auto models, modelsOfClass(T::jsonModelClass(), json));
        std::vector<std::shared_ptr<T>> out;
        out.reserve(models.size());
        for (auto& m : models) out.push_back(std::static_pointer_cast<T>(std::move(m)));
        return out;
    }
    static Value JSONDictionaryFromModel(const JSONModel& model) { return model.toJSONDictionary(); }

    // A transformer that reads a nested JSON object as a model of the class (anything else fails
    // with InvalidInput) and writes it back as its JSON dictionary.
    static JSONValueTransformerPtr dictionaryTransformerWithModelClass(const JSONModelClass& cls);
    // The class-wide transformer of date fields. Forward: a JSON number is read as a 64-bit count of
    // milliseconds since 1970 (a fraction cut off; out of range reads as empty) and becomes that
    // count / 1000 seconds; anything else (a numeric string too) reads as empty. Reverse: seconds
    // since 1970 * 1000 as a double.
    static JSONValueTransformerPtr dateJSONTransformer();
    // Forward: a string as it is; a number as its decimal string (64-bit integers exact); anything
    // else fails with InvalidInput, described "Could not convert number to NSString or vice-versa",
    // reason "Expected an NSNumber, got: <value>." and the value under kJSONTransformerInputValueKey.
    // Reverse: the value unchanged.
    static JSONValueTransformerPtr stringValueJSONTransformer();
};

}  // namespace rh
