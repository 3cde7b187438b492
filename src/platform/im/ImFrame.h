// The frames of the instant-messaging connection.
//
// One frame: an 8-byte head (the JSON length, 1..65,536, then the payload length, 0..8 MiB, each an
// unsigned 32-bit big-endian number), a JSON object with at least "op", then the payload (the bytes
// of an attachment, when the frame carries one). Requests carry "id", answers "re".
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/base/Result.h"
#include "platform/base/Value.h"

namespace rh {

inline constexpr size_t kImFrameHeadSize = 8;
inline constexpr uint32_t kImMaxJsonLength = 65536;
inline constexpr uint32_t kImMaxPayloadLength = 8u * 1024u * 1024u;

struct ImFrame {
    Value json;     // an object with a string "op"
    Bytes payload;  // empty for most frames

    const std::string& op() const;
};

// The bytes of one frame. A JSON text or payload over its limit is an error (BrokenFrame).
Result<Bytes> encodeImFrame(const Value& json, std::span<const uint8_t> payload = {});

// Reads frames from a byte stream that arrives in pieces of any size. Once a frame is broken the
// reader stays broken: the connection must be closed.
class ImFrameReader {
public:
    // Appends the frames completed by these bytes to `out`. An error (BrokenFrame) for a length over
    // its limit, a JSON length of 0, a JSON text that is no object or has no string "op".
    Status feed(std::span<const uint8_t> bytes, std::vector<ImFrame>& out);
    // True while a frame has begun but not ended (at end of stream: a cut frame).
    bool midFrame() const { return buffer_.size() > consumed_; }
    bool broken() const { return broken_; }

private:
    Bytes buffer_;
    size_t consumed_ = 0;
    bool broken_ = false;
};

}  // namespace rh
