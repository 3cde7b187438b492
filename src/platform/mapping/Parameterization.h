// Inverse mapping: an object written back into a JSON dictionary through the mapping that reads it,
// for request bodies and form fields.
//
// Each attribute goes under its source key path (dots make nested dictionaries: "userSettingDTO.
// secret" -> {"userSettingDTO": {"secret": ...}}); unset attributes are left out. Dates become
// numbers through the default value-transformer chain (milliseconds since 1970 once the app's date
// transformer is installed); flags stay JSON booleans, numbers numbers, strings strings, whole
// JSON values as they are. A relationship becomes a nested dictionary (a list for a to-many),
// written under its key path, or merged into the same dictionary when it has none; an unset one
// is left out. Runs on the thread that owns the object.
#pragma once

#include "platform/base/Result.h"
#include "platform/base/Value.h"
#include "platform/mapping/Mapping.h"
#include "platform/mapping/Record.h"

namespace rh {

Result<Value> parametersForObject(const MappedObject& object, const Mapping& mapping);

// Sets a value at a dotted key path inside a dictionary, making the dictionaries on the way.
void setValueAtKeyPath(Value& dictionary, std::string_view keyPath, Value value);

}  // namespace rh
