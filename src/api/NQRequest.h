// NQRequest: the description of one request of the newer pipeline (NQClient): where it goes (path,
// method), how its parameters travel (encoding, serializer, multipart body), what the answer becomes
// (pre-mapping and mapping blocks) and whom to tell (a success block and a failure block, exactly one
// of which is called, once, per send). NQDownloadRequest sends the answer's body to a file instead.
//
// Answers and results are Values; models travel inside them as Value::reference. Every block gets a
// copy of what it works on, so a block may change its argument freely.
//
// Life: made by a factory, filled by a builder, enqueued once on a client. The pipeline sets `path`
// to the absolute address, `error` when the request fails and `internalTask` when it is sent. A
// request keeps its error afterwards: enqueued again, a failed request fails at once with its old
// error (nothing is sent); clearError() first to send it again.
//
// Threads: filled on one thread and handed to the client; afterwards the pipeline reads it on the
// enqueueing thread and, once sent, on the main thread. `error` and `internalTask` are guarded by a
// lock, so cancel() and error() may be called from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/Error.h"
#include "platform/base/Result.h"
#include "platform/base/Value.h"
#include "platform/net/HttpSession.h"

namespace rh {

class MultipartFormData;
class RequestSerializer;
struct TransferProgress;

// The pipeline's own errors. Their only user information is the localised description: the string
// table's text for the key of the code (nqnetErrorKey).
inline constexpr std::string_view NQNetworkingErrorDomain = "com.qorvid.nqnetworking";
enum class NQNetworkingErrorCode : int64_t {
    Unknown = 0,              // not used by the pipeline
    NoNetwork = 1,            // not used by the pipeline
    UnknownAnswer = 2,        // not used by the pipeline
    ServerError = 3,          // not used by the pipeline
    LoginRequired = 4,        // loginRequired while the client reports nobody signed in
    NoNetworkNoCache = 5,     // not used by the pipeline
    NotConfigured = 6,        // no path (or nothing the pipeline can build a request from)
    BadParameters = 7,        // a pre-mapping or mapping block threw or reported failure
};
// The string-table key of a code (the keys are the Chinese texts); "" for other codes.
std::string_view nqnetErrorKey(NQNetworkingErrorCode code);
// An error of the pipeline's domain. The runtime information is not added to the error (callers log
// it where it helps).
Error nqnetAppErrorWithCode(NQNetworkingErrorCode code, const Value& runtimeInfo = Value());

// Keys of a download's destination choice and result.
inline constexpr std::string_view NQDownloadRequestDestinationURLKey = "destinationURL";
inline constexpr std::string_view NQDownloadRequestTargetPathKey = "targetPath";
inline constexpr std::string_view NQDownloadRequestResponseKey = "responseKey";

// HTTP methods (`requestMethod`); NQClient::nameForRequestMethod names them.
enum class NQRequestMethod : unsigned { Get = 0, Post = 1, Delete = 2, Put = 3, Patch = 4, Head = 5 };
// How parameters are encoded (`parameterEncoding`).
enum class NQParameterEncoding : unsigned {
    Form = 0,    // URL-encoded: in the query for GET, HEAD and DELETE, in the body otherwise
    Json = 1,    // a JSON body; in the query for GET, HEAD and DELETE
    Custom = 2,  // the request's own serializer
};

class NQRequest {
public:
    using SuccessBlock = std::function<void(const Value& result)>;
    using FailureBlock = std::function<void(const Error& error)>;
    // Turns an answer (a copy) into another value. Throwing or answering an error fails the request
    // with pipeline error 7.
    using MappingBlock = std::function<Result<Value>(Value answer)>;
    using FormDataBlock = std::function<void(MultipartFormData& formData)>;
    // Upload progress of a multipart request, download progress of a download; off the main thread.
    using ProgressBlock = std::function<void(const TransferProgress& progress)>;

    // GET, form encoding, loginRequired YES, shouldAutoHandleError YES; either block may be empty.
    static std::shared_ptr<NQRequest> requestWithSuccessBlock(SuccessBlock success, FailureBlock failure);
    virtual ~NQRequest();
    NQRequest(const NQRequest&) = delete;
    NQRequest& operator=(const NQRequest&) = delete;

    // Whether the client sends this request as a download to a file.
    virtual bool isDownload() const { return false; }

    const SuccessBlock& successCompletionBlock() const { return success_; }
    void setSuccessCompletionBlock(SuccessBlock b) { success_ = std::move(b); }
    const FailureBlock& failureCompletionBlock() const { return failure_; }
    void setFailureCompletionBlock(FailureBlock b) { failure_ = std::move(b); }
    // Applied to the decoded answer before the envelope check.
    const MappingBlock& preMappingBlock() const { return preMapping_; }
    void setPreMappingBlock(MappingBlock b) { preMapping_ = std::move(b); }
    // Turns the checked answer into the result; for a download, may choose the destination (it gets
    // {"targetPath", "responseKey"} and may answer {"destinationURL": <file path>}).
    const MappingBlock& mappingBlock() const { return mapping_; }
    void setMappingBlock(MappingBlock b) { mapping_ = std::move(b); }
    // When set, the request is sent as a multipart upload whose body the block fills.
    const FormDataBlock& formDataBlock() const { return formData_; }
    void setFormDataBlock(FormDataBlock b) { formData_ = std::move(b); }
    // Used only with NQParameterEncoding::Custom.
    const std::shared_ptr<RequestSerializer>& serializer() const { return serializer_; }
    void setSerializer(std::shared_ptr<RequestSerializer> s) { serializer_ = std::move(s); }

    // A dictionary (or null). For a download, the destination file path under "destinationURL".
    const Value& params() const { return params_; }
    void setParams(Value p) { params_ = std::move(p); }

    std::optional<Error> error() const;
    void setError(std::optional<Error> e);
    void clearError() { setError(std::nullopt); }

    bool loginRequired() const { return loginRequired_; }
    void setLoginRequired(bool v) { loginRequired_ = v; }
    // Whether a failure also goes to the client's error handler.
    bool shouldAutoHandleError() const { return shouldAutoHandleError_; }
    void setShouldAutoHandleError(bool v) { shouldAutoHandleError_ = v; }

    unsigned requestMethod() const { return requestMethod_; }
    void setRequestMethod(unsigned m) { requestMethod_ = m; }
    void setRequestMethod(NQRequestMethod m) { requestMethod_ = unsigned(m); }
    unsigned parameterEncoding() const { return parameterEncoding_; }
    void setParameterEncoding(unsigned e) { parameterEncoding_ = e; }
    void setParameterEncoding(NQParameterEncoding e) { parameterEncoding_ = unsigned(e); }

    const ProgressBlock& progressBlock() const { return progress_; }
    void setProgressBlock(ProgressBlock b) { progress_ = std::move(b); }

    // Relative to the client's base address, or absolute; the client makes it absolute when it
    // enqueues the request (nullopt when it cannot).
    const std::optional<std::string>& path() const { return path_; }
    void setPath(std::optional<std::string> p) { path_ = std::move(p); }

    // Extra header fields (the newer clients merge their common fields in when enqueueing).
    const std::map<std::string, std::string>& header() const { return header_; }
    void setHeader(std::map<std::string, std::string> h) { header_ = std::move(h); }

    // The caller's tag; the pipeline never reads it.
    const Value& userinfo() const { return userinfo_; }
    void setUserinfo(Value v) { userinfo_ = std::move(v); }

    // The task that carries the request once sent, while it runs or its answer waits to be
    // delivered; null before and after. The request does not own it: the task's completion owns
    // the request, and a completion that never runs (its queue went away) must not leave both.
    std::shared_ptr<HttpTask> internalTask() const;
    void setInternalTask(std::shared_ptr<HttpTask> task);
    // Cancels the task: the request then fails with Error::cancelled(). Nothing happens before the
    // request was sent.
    void cancel();

protected:
    NQRequest() = default;
    // Instances of a subclass, set up as the factory sets up a plain request.
    template <class T>
    static std::shared_ptr<T> makeRequest(SuccessBlock success, FailureBlock failure) {
        std::shared_ptr<T> request(new T());
        request->success_ = std::move(success);
        request->failure_ = std::move(failure);
        return request;
    }

private:
    SuccessBlock success_;
    FailureBlock failure_;
    MappingBlock preMapping_;
    MappingBlock mapping_;
    FormDataBlock formData_;
    std::shared_ptr<RequestSerializer> serializer_;
    Value params_;
    bool loginRequired_ = true;
    bool shouldAutoHandleError_ = true;
    unsigned requestMethod_ = unsigned(NQRequestMethod::Get);
    unsigned parameterEncoding_ = unsigned(NQParameterEncoding::Form);
    ProgressBlock progress_;
    std::optional<std::string> path_;
    std::map<std::string, std::string> header_;
    Value userinfo_;

    mutable std::mutex mu_;  // error_, task_
    std::optional<Error> error_;
    WeakHttpTask task_;
};

// A request whose answer's body goes to a file. Its success block gets {"destinationURL": the file's
// path, "responseKey": a reference to the HttpResponse}.
class NQDownloadRequest : public NQRequest {
public:
    // GET, form encoding, loginRequired NO, shouldAutoHandleError YES.
    static std::shared_ptr<NQDownloadRequest> requestWithSuccessBlock(SuccessBlock success, FailureBlock failure);
    bool isDownload() const override { return true; }

protected:
    NQDownloadRequest() = default;
    friend class NQRequest;
};

}  // namespace rh
