// The store's compact binary form of a Value: a tag byte per value, varint lengths, integers kept
// apart from doubles, dates and data kept as themselves. Live references cannot be stored.
// Decoding checks every length against the input and limits nesting, so damaged bytes give an
// error instead of a crash. Pure functions; safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/base/Result.h"
#include "platform/base/Value.h"

namespace rh {

class KVValueCodec {
public:
    static constexpr int kMaxDepth = 256;
    // Appends the encoding of v to out.
    static Status encode(const Value& v, Bytes& out);
    static Result<Value> decode(const uint8_t* data, size_t size);
};

}  // namespace rh
