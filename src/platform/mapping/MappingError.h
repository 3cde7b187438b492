// Error domains and codes of the JSON-to-entity mapping layer.
#pragma once

#include <cstdint>
#include <string_view>

namespace rh {

// Failures of a mapping run (shape of the answer, identity, saving).
inline constexpr std::string_view kMappingErrorDomain = "reelhop.mapping";

enum class MappingErrorCode : int64_t {
    NotJson = 1,               // the answer body is not a JSON document
    WrongShape = 2,            // a value of the wrong kind where an object or a list is expected
    MissingIdentity = 3,       // an entity object without a usable identity value (user info "entity")
    UnknownProperty = 4,       // a mapping names an attribute or property the target does not have
    ValueConversion = 5,       // a value could not be converted (user info "keyPath", underlying error)
    NoMappableValues = 6,      // a single-object mapping found none of its keys in the source
    TooDeep = 7,               // relationships nested deeper than the mapper follows
    NoStore = 8,               // an entity mapping without a usable store
    SaveFailed = 9,            // the mapped rows could not be saved (underlying error attached)
    InvalidMapping = 10,       // a mapping that cannot work (an object mapping into an entity relationship...)
};

// The value-transformer domain: failures of one value's conversion.
inline constexpr std::string_view kValueTransformerErrorDomain = "reelhop.mapping.value-transformer";

enum class ValueTransformerErrorCode : int64_t {
    UntransformableInputValue = 3000,  // the input is of a kind the transformer does not take
    UnsupportedOutputClass = 3001,     // the transformer cannot make the asked output kind
    TransformationFailed = 3002,       // the input is of the right kind but cannot be read
};

}  // namespace rh
