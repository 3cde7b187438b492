// Request serialisers: build an HttpRequest from a method, an absolute URL and parameters.
//
// Parameters (a Value dictionary) are flattened as the web expects: nested dictionaries become
// "key[sub]", arrays "key[]", null a bare "key"; keys in sorted order; values percent-encoded
// (everything but letters, digits, "-._~/?"). For the methods that encode parameters in the URI
// (GET, HEAD, DELETE) they go to the query; otherwise into the body, in the serialiser's form.
//
// A serialiser's own header fields, time-out and Basic authorisation are copied into each
// request it builds. Not thread-safe: a serialiser belongs to whoever configures it (a fresh one
// per request is cheap).
#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "platform/base/Result.h"
#include "platform/base/Value.h"
#include "platform/net/HttpMessage.h"

namespace rh {

// The body of a multipart/form-data request, built part by part. File parts are read from disk
// while the request is sent; only their length is taken now.
class MultipartFormData {
public:
    explicit MultipartFormData(std::string boundary = makeBoundary());

    static std::string makeBoundary();
    const std::string& boundary() const { return boundary_; }

    // A part with the given header fields and body.
    void appendPart(HttpHeaders headers, Bytes body);
    // Content-Disposition: form-data; name="<name>"
    void appendPartWithFormData(Bytes data, std::string_view name);
    // Content-Disposition: form-data; name="<name>"; filename="<fileName>" + Content-Type.
    void appendPartWithFileData(Bytes data, std::string_view name, std::string_view fileName,
                                std::string_view mimeType);
    // Same with the bytes of a file, streamed at send time. Fails when the file cannot be read now.
    Status appendPartWithFile(const std::string& path, std::string_view name, std::string_view fileName,
                              std::string_view mimeType);

    // The whole body as segments, and the Content-Type field value.
    std::vector<BodySegment> bodySegments() const;
    std::string contentType() const { return "multipart/form-data; boundary=" + boundary_; }
    size_t partCount() const { return parts_.size(); }

private:
    struct Part {
        HttpHeaders headers;
        Bytes body;
        std::string filePath;
    };
    std::string boundary_;
    std::vector<Part> parts_;
};

class RequestSerializer {
public:
    virtual ~RequestSerializer() = default;

    HttpHeaders& httpRequestHeaders() { return headers_; }
    const HttpHeaders& httpRequestHeaders() const { return headers_; }
    void setValueForHttpHeaderField(std::string_view name, std::string_view value);
    // Authorization: Basic base64(user:password).
    void setAuthorizationHeaderFieldWithUsernamePassword(std::string_view user, std::string_view password);
    void clearAuthorizationHeader() { headers_.remove("Authorization"); }

    double timeoutInterval() const { return timeoutInterval_; }
    void setTimeoutInterval(double seconds) { timeoutInterval_ = seconds; }

    std::set<std::string> httpMethodsEncodingParametersInUri = {"GET", "HEAD", "DELETE"};

    // Errors: a URL that does not parse, parameters that cannot be encoded.
    Result<HttpRequest> requestWithMethod(std::string_view method, std::string_view url, const Value& parameters) const;
    // A multipart body: each parameter becomes a form-data part, then `fill` appends more.
    Result<HttpRequest> multipartFormRequestWithMethod(std::string_view method, std::string_view url,
                                                       const Value& parameters,
                                                       const std::function<void(MultipartFormData&)>& fill) const;

protected:
    // Puts the parameters into the body of a request whose method does not take them in the URI.
    virtual Status encodeBody(HttpRequest& request, const Value& parameters) const = 0;

private:
    HttpHeaders headers_;
    double timeoutInterval_ = 60.0;
};

// application/x-www-form-urlencoded
class FormRequestSerializer : public RequestSerializer {
protected:
    Status encodeBody(HttpRequest& request, const Value& parameters) const override;
};

// application/json
class JsonRequestSerializer : public RequestSerializer {
protected:
    Status encodeBody(HttpRequest& request, const Value& parameters) const override;
};

// "a=1&b%5Bc%5D=2" from parameters, by the rules above.
std::string queryStringFromParameters(const Value& parameters);
std::string percentEscapeQueryComponent(std::string_view text);
// Base64 of bytes (standard alphabet, padded).
std::string base64EncodeForHttp(std::string_view bytes);

}  // namespace rh
