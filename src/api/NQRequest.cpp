/*
 * Builds the pipeline's own errors and keeps the part of a request that several threads touch. An
 * error code selects a string-table key, whose localised text becomes the error's description. The
 * error and the task sit behind one lock and are handed out as copies, so callers use them after
 * the lock is released.
 */
#include "api/NQRequest.h"

#include "platform/foundation/Bundle.h"
#include "platform/net/HttpSession.h"

namespace rh {

std::string_view nqnetErrorKey(NQNetworkingErrorCode code) {
    switch (code) {
        case NQNetworkingErrorCode::Unknown: return "未知错误";
        case NQNetworkingErrorCode::NoNetwork: return "无法连接网络";
        case NQNetworkingErrorCode::UnknownAnswer: return "服务器返回未知结果";
        case NQNetworkingErrorCode::ServerError: return "服务器返回错误";
        case NQNetworkingErrorCode::LoginRequired: return "操作需要登录";
        case NQNetworkingErrorCode::NoNetworkNoCache: return "不能取得对象，因为没有网络连接和本地缓存";
        case NQNetworkingErrorCode::NotConfigured: return "Request未配置，静默失败";
        case NQNetworkingErrorCode::BadParameters: return "请求参数出错";
    }
    // Reached by a value cast from outside the enum, such as 8; the caller then gives an empty
    // description without a table lookup.
    return {};
}

Error nqnetAppErrorWithCode(NQNetworkingErrorCode code, const Value& /*runtimeInfo*/) {
    Value info = Value::dictionary();
    const std::string_view key = nqnetErrorKey(code);
    info.set(std::string(kLocalizedDescriptionKey), key.empty() ? std::string() : Bundle::main().localizedString(key));
    return Error(std::string(NQNetworkingErrorDomain), int64_t(code), std::move(info));
}

NQRequest::~NQRequest() = default;

std::shared_ptr<NQRequest> NQRequest::requestWithSuccessBlock(SuccessBlock success, FailureBlock failure) {
    return makeRequest<NQRequest>(std::move(success), std::move(failure));
}

std::optional<Error> NQRequest::error() const {
    std::lock_guard lock(mu_);
    return error_;
}

void NQRequest::setError(std::optional<Error> e) {
    std::lock_guard lock(mu_);
    error_ = std::move(e);
}

std::shared_ptr<HttpTask> NQRequest::internalTask() const {
    std::lock_guard lock(mu_);
    return task_.lock();
}

void NQRequest::setInternalTask(std::shared_ptr<HttpTask> task) {
    std::lock_guard lock(mu_);
    // Only a weak handle is kept, so internalTask() answers null once the task is gone; passing
    // null clears it.
    task_ = task ? WeakHttpTask(*task) : WeakHttpTask();
}

void NQRequest::cancel() {
    // The lock is already released when cancel() runs, so a completion that calls setError()
    // cannot deadlock on the non-recursive mutex.
    std::shared_ptr<HttpTask> task = internalTask();
    if (task) task->cancel();  // the task completes with Error::cancelled(), which takes the failure path
}

std::shared_ptr<NQDownloadRequest> NQDownloadRequest::requestWithSuccessBlock(SuccessBlock success,
                                                                              FailureBlock failure) {
    auto request = makeRequest<NQDownloadRequest>(std::move(success), std::move(failure));
    // The base default is true, which would fail a signed-out download with code 4.
    request->setLoginRequired(false);
    return request;
}

}  // namespace rh
