// JSON text from a server, a file or a peer, parsed into a Value: any bytes give a value or an
// error; an accepted text holds no NUL byte (JSON writes one only as the escape \u0000); a parsed
// value written out and parsed again is the same value. Our reader is also checked against
// nlohmann's parser: both accept the same texts (but for our depth limit) and read the same values.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "FuzzSupport.h"
#include "platform/base/Result.h"
#include "platform/base/Value.h"

namespace {

using Json = nlohmann::json;

// nlohmann's value as our reader is documented to read it: integers beyond 64-bit signed as doubles,
// a repeated key keeping its last value (nlohmann's too).
rh::Value fromNlohmann(const Json& j) {
    switch (j.type()) {
        case Json::value_t::null: return rh::Value();
        case Json::value_t::boolean: return rh::Value(j.get<bool>());
        case Json::value_t::number_integer: return rh::Value(int64_t(j.get<Json::number_integer_t>()));
        case Json::value_t::number_unsigned: {
            const auto u = j.get<Json::number_unsigned_t>();
            if (u <= uint64_t(std::numeric_limits<int64_t>::max())) return rh::Value(int64_t(u));
            return rh::Value(double(u));
        }
        case Json::value_t::number_float: return rh::Value(j.get<double>());
        case Json::value_t::string: return rh::Value(j.get<std::string>());
        case Json::value_t::array: {
            rh::Value out(rh::Value::Array{});
            for (const auto& e : j) out.push_back(fromNlohmann(e));
            return out;
        }
        case Json::value_t::object: {
            rh::Value out(rh::Value::Dictionary{});
            for (const auto& [k, e] : j.items()) out.ifDictionary()->insert_or_assign(k, fromNlohmann(e));
            return out;
        }
        default: return rh::Value();
    }
}

int depthOf(const Json& j) {
    if (!j.is_structured()) return 0;
    int deepest = 0;
    for (const auto& e : j) deepest = std::max(deepest, depthOf(e));
    return deepest + 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto parsed = rh::Value::fromJson(text);
    // nlohmann's reader takes a NUL byte for the end of the text: such texts are only ours to refuse.
    if (text.find('\0') != std::string_view::npos) {
        RH_FUZZ_CHECK(!parsed.ok(), std::string(text));
        return 0;
    }
    const Json theirs = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (!parsed.ok()) {
        RH_FUZZ_CHECK(theirs.is_discarded() || depthOf(theirs) > rh::Value::kMaxJsonDepth, std::string(text));
        return 0;
    }
    RH_FUZZ_CHECK(!theirs.is_discarded(), std::string(text));
    RH_FUZZ_CHECK(fromNlohmann(theirs) == *parsed, std::string(text));
    const std::string written = parsed->toJson();
    auto again = rh::Value::fromJson(written);
    RH_FUZZ_CHECK(again.ok(), written);
    RH_FUZZ_CHECK(again->toJson() == written, written);
    return 0;
}
