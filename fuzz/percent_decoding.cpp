// Percent-encoded text (queries, paths, form bodies): decoding never fails on any bytes but with
// nullopt, and whatever is encoded decodes back to itself.
#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "platform/base/PercentEncoding.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)rh::percentDecode(text);
    (void)rh::percentDecode(text, true);
    if (auto raw = rh::percentDecodeBytes(text, true)) (void)raw->size();
    for (const rh::CharacterSet* keep : {&rh::CharacterSet::urlQueryItemAllowed(), &rh::CharacterSet::urlPathAllowed()}) {
        const std::string encoded = rh::percentEncode(text, *keep);
        auto decoded = rh::percentDecodeBytes(encoded);
        RH_FUZZ_CHECK(decoded.has_value(), encoded);
        RH_FUZZ_CHECK(*decoded == text, encoded);
    }
    return 0;
}
