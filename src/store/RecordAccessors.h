// Accessor helpers for the plain records that the mapping tables fill (subclasses of Record).
// Strings read "" when unset, numbers 0, flags NO; dates and whole JSON values read unset as empty.
#pragma once

#include "platform/mapping/Record.h"

#define RH_RECORD_STRING(name, Setter)                                   \
    std::string name() const { return stringFor(#name); }                \
    void Setter(std::string value) { put(#name, ::rh::Value(std::move(value))); }
#define RH_RECORD_INT(name, Setter)                                      \
    int64_t name() const { return int64For(#name); }                     \
    void Setter(int64_t value) { put(#name, ::rh::Value(value)); }
#define RH_RECORD_INT32(name, Setter)                                    \
    int32_t name() const { return int32_t(int64For(#name)); }            \
    void Setter(int32_t value) { put(#name, ::rh::Value(value)); }
#define RH_RECORD_BOOL(name, Setter)                                     \
    bool name() const { return boolFor(#name); }                         \
    void Setter(bool value) { put(#name, ::rh::Value(value)); }
#define RH_RECORD_DATE(name, Setter)                                     \
    std::optional<::rh::Date> name() const { return dateFor(#name); }    \
    void Setter(std::optional<::rh::Date> value) { put(#name, value ? ::rh::Value(*value) : ::rh::Value()); }
#define RH_RECORD_JSON(name, Setter)                                     \
    ::rh::Value name() const { return valueForKey(#name); }              \
    void Setter(::rh::Value value) { put(#name, std::move(value)); }
