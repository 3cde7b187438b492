// Bytes from the messaging service read as frames: the first input byte chooses the size of the
// pieces the rest arrives in. Reading in pieces gives the same frames and the same end as reading it
// whole; every frame read encodes again to bytes that read back as the same frame.
#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "FuzzSupport.h"
#include "platform/im/ImFrame.h"

namespace {

struct Outcome {
    std::vector<rh::ImFrame> frames;
    bool ok = true;
    bool midFrame = false;
};

Outcome readInPieces(std::span<const uint8_t> bytes, size_t piece) {
    Outcome out;
    rh::ImFrameReader reader;
    for (size_t at = 0; at < bytes.size() && out.ok; at += piece)
        out.ok = reader.feed(bytes.subspan(at, std::min(piece, bytes.size() - at)), out.frames).ok();
    out.midFrame = reader.midFrame();
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t piece = size_t(data[0] % 16) + 1;
    std::span<const uint8_t> bytes(data + 1, size - 1);
    Outcome whole = readInPieces(bytes, bytes.size() + 1);
    Outcome pieces = readInPieces(bytes, piece);
    RH_FUZZ_CHECK(whole.ok == pieces.ok, "broken in one reading only");
    RH_FUZZ_CHECK(whole.frames.size() == pieces.frames.size(), "a different number of frames");
    if (whole.ok) RH_FUZZ_CHECK(whole.midFrame == pieces.midFrame, "a different end");
    for (size_t i = 0; i < whole.frames.size(); ++i) {
        const auto& f = whole.frames[i];
        RH_FUZZ_CHECK(f.json == pieces.frames[i].json && f.payload == pieces.frames[i].payload, f.json.toJson());
        RH_FUZZ_CHECK(!f.op().empty() || f.json["op"].isString(), f.json.toJson());
        auto encoded = rh::encodeImFrame(f.json, f.payload);
        if (!encoded.ok()) continue;  // a JSON text that grows when written again may pass the limit
        Outcome again = readInPieces(*encoded, encoded->size());
        RH_FUZZ_CHECK(again.ok && again.frames.size() == 1, f.json.toJson());
        RH_FUZZ_CHECK(again.frames[0].json == f.json && again.frames[0].payload == f.payload, f.json.toJson());
    }
    return 0;
}
