// URLs from servers, deep links and stored values: parse, resolve a reference against a base
// (the input is "<base>\n<reference>"), and the written form of every URL parses back as itself.
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "platform/base/Url.h"

namespace {

void checkRoundTrip(const rh::Url& url) {
    const std::string text = url.toString();
    auto back = rh::Url::parse(text);
    RH_FUZZ_CHECK(back.ok(), text);
    RH_FUZZ_CHECK(*back == url, text);
    RH_FUZZ_CHECK(back->path() == url.path(), text);
    RH_FUZZ_CHECK(back->host() == url.host(), text);
    RH_FUZZ_CHECK(back->hasAuthority() == url.hasAuthority(), text);
    (void)url.queryItems();
    (void)url.decodedPath();
    (void)url.lastPathComponent();
    (void)url.pathExtension();
    (void)url.effectivePort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto [baseText, reference] = rh::fuzz::splitInput(data, size, "\n");
    auto base = rh::Url::parse(baseText);
    if (!base.ok()) return 0;
    checkRoundTrip(*base);
    auto resolved = base->resolve(reference);
    if (resolved.ok()) checkRoundTrip(*resolved);
    return 0;
}
