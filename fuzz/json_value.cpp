// JSON text from a server, a file or a peer, parsed into a Value: any bytes give a value or an
// error; an accepted text holds no NUL byte (JSON writes one only as the escape \u0000); a parsed
// value written out and parsed again is the same value.
#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "platform/base/Result.h"
#include "platform/base/Value.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto parsed = rh::Value::fromJson(text);
    if (!parsed.ok()) return 0;
    RH_FUZZ_CHECK(text.find('\0') == std::string_view::npos, std::string(text));
    const std::string written = parsed->toJson();
    auto again = rh::Value::fromJson(written);
    RH_FUZZ_CHECK(again.ok(), written);
    RH_FUZZ_CHECK(again->toJson() == written, written);
    return 0;
}
