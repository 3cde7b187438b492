#include "platform/net/HttpClient.h"

#include <algorithm>

#include "platform/net/UrlParts.h"

namespace rh {

HttpClient::HttpClient(std::string baseUrl, std::shared_ptr<HttpSession> session)
    : baseUrl_(std::move(baseUrl)),
      session_(session ? std::move(session) : HttpSession::create()),
      serializer_(std::make_shared<FormRequestSerializer>()) {}

void HttpClient::setDefaultHeader(std::string_view name, std::string_view value) {
    std::lock_guard lock(mu_);
    defaultHeaders_.set(name, value);
}

void HttpClient::setDefaultSecretHeader(std::string_view name, std::string_view value) {
    std::lock_guard lock(mu_);
    defaultHeaders_.set(name, value);
    if (std::find(secretHeaders_.begin(), secretHeaders_.end(), name) == secretHeaders_.end())
        secretHeaders_.emplace_back(name);
}

void HttpClient::removeDefaultHeader(std::string_view name) {
    std::lock_guard lock(mu_);
    defaultHeaders_.remove(name);
}

std::optional<std::string> HttpClient::defaultValueForHeader(std::string_view name) const {
    std::lock_guard lock(mu_);
    return defaultHeaders_.get(name);
}

HttpHeaders HttpClient::defaultHeaders() const {
    std::lock_guard lock(mu_);
    return defaultHeaders_;
}

void HttpClient::setRequestSerializer(std::shared_ptr<RequestSerializer> serializer) {
    std::lock_guard lock(mu_);
    serializer_ = std::move(serializer);
}

std::shared_ptr<RequestSerializer> HttpClient::requestSerializer() const {
    std::lock_guard lock(mu_);
    return serializer_;
}

Result<std::string> HttpClient::absoluteUrl(std::string_view path) const { return resolveUrl(baseUrl_, path); }

void HttpClient::applyDefaultHeaders(HttpRequest& request) const {
    HttpHeaders defaults;
    std::vector<std::string> secret;
    {
        std::lock_guard lock(mu_);
        defaults = defaultHeaders_;
        secret = secretHeaders_;
    }
    for (const auto& [name, value] : defaults.fields()) {
        if (!request.headers().contains(name)) request.headers().set(name, value);
    }
    for (const auto& name : secret) request.markHeaderSecret(name);
}

Result<HttpRequest> HttpClient::buildRequest(std::string_view method, std::string_view path,
                                             const Value& parameters) const {
    RH_ASSIGN_OR_RETURN(std::string url, absoluteUrl(path));
    auto serializer = requestSerializer();
    RH_ASSIGN_OR_RETURN(HttpRequest request, serializer->requestWithMethod(method, url, parameters));
    applyDefaultHeaders(request);
    return request;
}

Result<HttpRequest> HttpClient::buildMultipartRequest(std::string_view method, std::string_view path,
                                                      const Value& parameters,
                                                      const std::function<void(MultipartFormData&)>& fill) const {
    RH_ASSIGN_OR_RETURN(std::string url, absoluteUrl(path));
    auto serializer = requestSerializer();
    RH_ASSIGN_OR_RETURN(HttpRequest request,
                        serializer->multipartFormRequestWithMethod(method, url, parameters, fill));
    applyDefaultHeaders(request);
    return request;
}

}  // namespace rh
