// Form, JSON and multipart serialisers.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/net/NetError.h"
#include "platform/net/RequestSerializer.h"
#include "support/TempDir.h"

namespace rh {
namespace {

std::string bodyText(const HttpRequest& r) {
    Bytes b = r.bodyBytes();
    return std::string(b.begin(), b.end());
}

TEST(RequestSerializerTest, ParametersAreFlattenedSortedAndEscaped) {
    Value params{{"b", 2},
                 {"a", "x y&z=é"},
                 {"nested", Value{{"k", true}, {"j", Value::array({1, "two"})}}},
                 {"none", Value()},
                 {"path", "a/b?c"}};
    EXPECT_EQ(queryStringFromParameters(params),
              "a=x%20y%26z%3D%C3%A9&b=2&nested%5Bj%5D%5B%5D=1&nested%5Bj%5D%5B%5D=two&nested%5Bk%5D=1&none&path=a/b?c");
    EXPECT_EQ(queryStringFromParameters(Value()), "");
}

TEST(RequestSerializerTest, UriMethodsTakeParametersInTheQueryOthersInTheBody) {
    FormRequestSerializer form;
    JsonRequestSerializer json;
    Value params{{"tag", "#fun"}, {"n", 1}};
    struct Case {
        const RequestSerializer* serializer;
        const char* method;
        std::string url, body, contentType;
    } cases[] = {
        {&form, "GET", "https://h/rest/v2/tags?n=1&tag=%23fun", "", ""},
        {&form, "DELETE", "https://h/rest/v2/tags?n=1&tag=%23fun", "", ""},
        {&json, "HEAD", "https://h/rest/v2/tags?n=1&tag=%23fun", "", ""},
        {&form, "POST", "https://h/rest/v2/tags", "n=1&tag=%23fun", "application/x-www-form-urlencoded"},
        {&json, "PUT", "https://h/rest/v2/tags", R"({"n":1,"tag":"#fun"})", "application/json"},
    };
    for (const auto& c : cases) {
        auto r = c.serializer->requestWithMethod(c.method, "https://h/rest/v2/tags", params);
        ASSERT_TRUE(r.ok()) << c.method;
        EXPECT_EQ(r->method(), c.method);
        EXPECT_EQ(r->url(), c.url) << c.method;
        EXPECT_EQ(bodyText(*r), c.body) << c.method;
        EXPECT_EQ(r->valueForHttpHeaderField("Content-Type").value_or(""), c.contentType) << c.method;
    }
}

TEST(RequestSerializerTest, HeadersTimeoutAndBasicAuthorisationAreCopied) {
    FormRequestSerializer s;
    s.setValueForHttpHeaderField("X-Requested-With", "XMLHttpRequest");
    s.setAuthorizationHeaderFieldWithUsernamePassword("admin", "p@ss:word");
    s.setTimeoutInterval(240);
    auto r = s.requestWithMethod("POST", "https://collector/collect", Value{{"type", "exception"}});
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->valueForHttpHeaderField("Authorization"), "Basic YWRtaW46cEBzczp3b3Jk");
    EXPECT_EQ(r->valueForHttpHeaderField("X-Requested-With"), "XMLHttpRequest");
    EXPECT_EQ(r->timeoutInterval(), 240);
}

TEST(RequestSerializerTest, BuildFailuresAreErrors) {
    FormRequestSerializer s;
    EXPECT_TRUE(s.requestWithMethod("GET", "::not a url", Value()).error().is(kUrlErrorDomain, UrlErrorCode::BadUrl));
    EXPECT_FALSE(s.requestWithMethod("POST", "https://h/", Value(5)).ok());
    EXPECT_FALSE(s.multipartFormRequestWithMethod("GET", "https://h/", Value(), nullptr).ok());
    auto missing = s.multipartFormRequestWithMethod("POST", "https://h/", Value(), [](MultipartFormData& f) {
        EXPECT_FALSE(f.appendPartWithFile("/no/such/file", "resource", "a.jpg", "image/jpeg").ok());
    });
    EXPECT_TRUE(missing.ok());  // the part was refused at append time; the rest stands
}

TEST(RequestSerializerTest, MultipartBodyHasTheExactLayout) {
    test::TempDir dir;
    std::string file = dir.file("avatar.jpg");
    std::ofstream(file, std::ios::binary) << "JPEGDATA";
    FormRequestSerializer s;
    auto r = s.multipartFormRequestWithMethod("POST", "https://h/rest/v2/users/register", Value{{"a", "1"}},
                                              [&](MultipartFormData& form) {
                                                  HttpHeaders h;
                                                  h.set("Content-Disposition", "form-data; name=\"klippet\"");
                                                  h.set("Content-Type", "application/json; charset=UTF-8");
                                                  form.appendPart(h, Bytes{'{', '}'});
                                                  ASSERT_TRUE(form.appendPartWithFile(file, "resource", "avatar@2x.jpg",
                                                                                      "application/octet-stream")
                                                                  .ok());
                                              });
    ASSERT_TRUE(r.ok());
    std::string type = *r->valueForHttpHeaderField("Content-Type");
    ASSERT_EQ(type.rfind("multipart/form-data; boundary=", 0), 0u);
    std::string b = type.substr(type.find('=') + 1);
    // The file is a segment of its own, read when sending.
    std::string body;
    bool sawFile = false;
    for (const auto& seg : r->bodySegments()) {
        if (seg.filePath.empty()) {
            body.append(seg.bytes.begin(), seg.bytes.end());
        } else {
            sawFile = true;
            EXPECT_EQ(seg.filePath, file);
            body += "JPEGDATA";
        }
    }
    EXPECT_TRUE(sawFile);
    EXPECT_EQ(body, "--" + b + "\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n" +
                        "--" + b + "\r\nContent-Disposition: form-data; name=\"klippet\"\r\n" +
                        "Content-Type: application/json; charset=UTF-8\r\n\r\n{}\r\n" +
                        "--" + b + "\r\nContent-Disposition: form-data; name=\"resource\"; filename=\"avatar@2x.jpg\"\r\n" +
                        "Content-Type: application/octet-stream\r\n\r\nJPEGDATA\r\n" + "--" + b + "--\r\n");
    EXPECT_EQ(*r->bodyLength(), int64_t(body.size()));
}

TEST(RequestSerializerTest, PartNamesCannotBreakOutOfTheirField) {
    MultipartFormData form("B");
    form.appendPartWithFormData(Bytes{'x'}, "a\"\r\nX-Evil: 1");
    auto segs = form.bodySegments();
    std::string body(segs[0].bytes.begin(), segs[0].bytes.end());
    EXPECT_EQ(body, "--B\r\nContent-Disposition: form-data; name=\"a%22%0D%0AX-Evil: 1\"\r\n\r\nx\r\n--B--\r\n");
}

}  // namespace
}  // namespace rh
