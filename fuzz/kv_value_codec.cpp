// Values stored by the key-value store, read back from a database file that may be damaged: any
// bytes give a value or an error, and a decoded value encodes and decodes to an equal value and the same bytes.
#include <cstdint>

#include "FuzzSupport.h"
#include "platform/kvstore/KVValueCodec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto decoded = rh::KVValueCodec::decode(data, size);
    if (!decoded.ok()) return 0;
    rh::Bytes encoded;
    auto status = rh::KVValueCodec::encode(*decoded, encoded);
    RH_FUZZ_CHECK(status.ok(), decoded->debugDescription());
    auto again = rh::KVValueCodec::decode(encoded.data(), encoded.size());
    RH_FUZZ_CHECK(again.ok(), decoded->debugDescription());
    RH_FUZZ_CHECK(*again == *decoded, decoded->debugDescription());
    rh::Bytes reencoded;
    RH_FUZZ_CHECK(rh::KVValueCodec::encode(*again, reencoded).ok(), decoded->debugDescription());
    RH_FUZZ_CHECK(reencoded == encoded, decoded->debugDescription());
    return 0;
}
