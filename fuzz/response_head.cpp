// A response head as a server sends it, line by line as the transfer hands the lines over: the
// head reader, then what is read from the finished head (Content-Length, the HTTP dates, the
// cookies stored from Set-Cookie). No bytes may throw, crash or hang.
#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "platform/net/CookieStorage.h"
#include "platform/net/HttpMessage.h"

namespace {

void readFinishedHead(const rh::HttpHeaders& headers) {
    (void)rh::HttpResponse::contentLength(headers);
    for (const char* name : {"Date", "Last-Modified", "Expires"}) {
        if (auto value = headers.get(name)) (void)rh::parseHttpDate(*value);
    }
    rh::HttpResponse response("https://api.example.test/a/b", 200, headers);
    (void)response.mimeType();
    auto cookies = headers.getAll("Set-Cookie");
    if (cookies.empty()) return;
    rh::CookieStorage storage;
    const rh::Date now = rh::Date::fromSeconds(1800000000);
    storage.setCookiesFromHeaders(cookies, "https://api.example.test/a/b", now);
    (void)storage.cookieHeaderForUrl("https://api.example.test/a/b/c", now);
    (void)storage.cookieHeaderForUrl("http://sub.api.example.test/", now);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view all(reinterpret_cast<const char*>(data), size);
    int status = 0;
    rh::HttpHeaders headers;
    size_t start = 0;
    while (start < all.size()) {
        size_t end = all.find('\n', start);
        end = end == std::string_view::npos ? all.size() : end + 1;
        if (rh::readResponseHeadLine(all.substr(start, end - start), status, headers) == rh::ResponseHeadLine::End &&
            !(status >= 100 && status < 200)) {
            readFinishedHead(headers);
        }
        start = end;
    }
    readFinishedHead(headers);
    return 0;
}
