// Shared by the fuzz targets: a failed invariant ends the run with a message (libFuzzer keeps the
// input that did it), and small readers that split one input into several parts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace rh::fuzz {

[[noreturn]] inline void invariantFailed(const char* what, std::string_view detail) {
    std::fprintf(stderr, "fuzz invariant failed: %s: %.*s\n", what, int(detail.size()), detail.data());
    std::abort();
}

#define RH_FUZZ_CHECK(condition, detail) \
    do {                                  \
        if (!(condition)) ::rh::fuzz::invariantFailed(#condition, (detail)); \
    } while (0)

// Splits the input at its first occurrence of `separator` (the second part is empty without one).
inline std::pair<std::string_view, std::string_view> splitInput(const uint8_t* data, size_t size,
                                                                std::string_view separator) {
    std::string_view all(reinterpret_cast<const char*>(data), size);
    size_t at = all.find(separator);
    if (at == std::string_view::npos) return {all, {}};
    return {all.substr(0, at), all.substr(at + separator.size())};
}

}  // namespace rh::fuzz
