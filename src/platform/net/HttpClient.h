// HttpClient: a base address, common header fields and a request serialiser in front of an
// HttpSession. Paths resolve against the base ("rest/x" on "https://h/" -> "https://h/rest/x";
// an absolute URL stays). Thread-safe: the fields are read and changed under the client's lock,
// and each request gets a copy of the common fields when it is built.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/net/HttpSession.h"
#include "platform/net/RequestSerializer.h"

namespace rh {

class HttpClient {
public:
    // Without a session the client makes its own with the default configuration.
    explicit HttpClient(std::string baseUrl, std::shared_ptr<HttpSession> session = nullptr);

    const std::string& baseUrl() const { return baseUrl_; }
    const std::shared_ptr<HttpSession>& session() const { return session_; }

    void setDefaultHeader(std::string_view name, std::string_view value);
    // A common field whose value is a secret: each request marks it so (HttpRequest::markHeaderSecret).
    void setDefaultSecretHeader(std::string_view name, std::string_view value);
    void removeDefaultHeader(std::string_view name);
    std::optional<std::string> defaultValueForHeader(std::string_view name) const;
    HttpHeaders defaultHeaders() const;
    // Sets the common fields that `request` lacks, marking the secret ones.
    void applyDefaultHeaders(HttpRequest& request) const;

    // The serialiser used to build requests (form encoding unless set).
    void setRequestSerializer(std::shared_ptr<RequestSerializer> serializer);
    std::shared_ptr<RequestSerializer> requestSerializer() const;

    Result<std::string> absoluteUrl(std::string_view path) const;
    Result<HttpRequest> buildRequest(std::string_view method, std::string_view path, const Value& parameters) const;
    Result<HttpRequest> buildMultipartRequest(std::string_view method, std::string_view path, const Value& parameters,
                                              const std::function<void(MultipartFormData&)>& fill) const;

private:
    std::string baseUrl_;
    std::shared_ptr<HttpSession> session_;
    mutable std::mutex mu_;
    HttpHeaders defaultHeaders_;
    std::vector<std::string> secretHeaders_;
    std::shared_ptr<RequestSerializer> serializer_;
};

}  // namespace rh
