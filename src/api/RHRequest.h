// RHRequest: the description of one request of the older pipeline: what is sent (path, request type,
// body form, parameters, posted object, multipart parts), how the answer maps into the entity stores
// (response descriptors and a hook on the decoded answer) and whom to tell (a success block and a
// failure block, exactly one of which is called, once, on the main queue).
//
// A builder fills a request in place; the caller then enqueues it once on the older client that
// serves its server (RHClient). Plain object, not thread-safe: filled on one thread, then handed to
// a client, which reads it under its lock and later sets `error` on the main thread.
//
// Also here: Decision, the body of a report ("rest/v2/security/report"), with its mapping.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Error.h"
#include "platform/base/Value.h"
#include "platform/mapping/Mapping.h"
#include "platform/mapping/MappingResult.h"
#include "platform/mapping/Record.h"
#include "platform/mapping/ResponseDescriptor.h"
#include "store/RecordAccessors.h"

namespace rh {

class ManagedObjectContext;
class MultipartFormData;
class RHObjectMapping;
class RHLocalObjectMapping;

// Method and body layout of a request. Other values name no request: the client refuses them.
enum class RHRequestType : unsigned {
    Get = 2,             // params in the query; no body
    Post = 3,            // posted object (through its request descriptor) merged with params, as the body
    MultipartPost = 4,   // posted object's fields + the parts of formDataBlock; params not sent
    MultipartPut = 5,    // as 4, with PUT
    Put = 6,             // as 3, with PUT
    Delete = 7,          // posted object only (in the query, as DELETE carries no body); params not sent
    PostObjectOnly = 10, // as 7, with POST: the posted object as the body; params not sent
};

// Body form of POST and PUT bodies.
enum class RHParameterType : unsigned {
    Json = 1,  // "application/json"
    Form = 2,  // "application/x-www-form-urlencoded"
};

class RHRequest {
public:
    using SuccessBlock = std::function<void(const MappingResult& result)>;
    using FailureBlock = std::function<void(const Error& error)>;
    // Gets the decoded answer and answers what to map. Runs on the mapping queue.
    using BeforeMappingBlock = std::function<Value(Value decodedAnswer)>;
    using FormDataBlock = std::function<void(MultipartFormData& formData)>;
    // Like BeforeMappingBlock, with the server-data store's context of the mapping run (rows deleted
    // there are saved with the mapped ones). Runs after beforeMappingBlock when both are set.
    using ServerStoreBeforeMappingBlock = std::function<Value(Value decodedAnswer, ManagedObjectContext& serverContext)>;

    // A GET with a JSON body form, loginRequired YES, no path, with the two blocks (either may be empty).
    static std::shared_ptr<RHRequest> requestWithSuccessBlock(SuccessBlock success, FailureBlock failure);

    const SuccessBlock& successCompletionBlock() const { return success_; }
    void setSuccessCompletionBlock(SuccessBlock b) { success_ = std::move(b); }
    const FailureBlock& failureCompletionBlock() const { return failure_; }
    void setFailureCompletionBlock(FailureBlock b) { failure_ = std::move(b); }
    const BeforeMappingBlock& beforeMappingBlock() const { return beforeMapping_; }
    void setBeforeMappingBlock(BeforeMappingBlock b) { beforeMapping_ = std::move(b); }
    const ServerStoreBeforeMappingBlock& serverStoreBeforeMappingBlock() const { return serverStoreBeforeMapping_; }
    void setServerStoreBeforeMappingBlock(ServerStoreBeforeMappingBlock b) { serverStoreBeforeMapping_ = std::move(b); }
    const FormDataBlock& formDataBlock() const { return formData_; }
    void setFormDataBlock(FormDataBlock b) { formData_ = std::move(b); }

    const MappedObject& postObject() const { return postObject_; }
    void setPostObject(MappedObject o) { postObject_ = std::move(o); }
    const std::optional<RequestDescriptor>& requestDescriptor() const { return requestDescriptor_; }
    void setRequestDescriptor(std::optional<RequestDescriptor> d) { requestDescriptor_ = std::move(d); }
    const std::optional<ResponseDescriptor>& responseDescriptor() const { return responseDescriptor_; }
    void setResponseDescriptor(std::optional<ResponseDescriptor> d) { responseDescriptor_ = std::move(d); }
    const std::vector<RequestDescriptor>& requestDescriptors() const { return requestDescriptors_; }
    void setRequestDescriptors(std::vector<RequestDescriptor> d) { requestDescriptors_ = std::move(d); }
    const std::vector<ResponseDescriptor>& responseDescriptors() const { return responseDescriptors_; }
    void setResponseDescriptors(std::vector<ResponseDescriptor> d) { responseDescriptors_ = std::move(d); }

    // A dictionary (or null): sent only for request types 2, 3 and 6.
    const Value& params() const { return params_; }
    void setParams(Value p) { params_ = std::move(p); }

    // Set by the client when the request fails, before the failure block runs.
    const std::optional<Error>& error() const { return error_; }
    void setError(std::optional<Error> e) { error_ = std::move(e); }

    unsigned requestType() const { return requestType_; }
    void setRequestType(unsigned t) { requestType_ = t; }
    void setRequestType(RHRequestType t) { requestType_ = unsigned(t); }
    unsigned parameterType() const { return parameterType_; }
    void setParameterType(unsigned t) { parameterType_ = t; }
    void setParameterType(RHParameterType t) { parameterType_ = unsigned(t); }

    // Carried for callers and builders; the older client does not check it.
    bool loginRequired() const { return loginRequired_; }
    void setLoginRequired(bool v) { loginRequired_ = v; }

    // Relative to the client's base address, with its query when the builder puts arguments there.
    const std::optional<std::string>& path() const { return path_; }
    void setPath(std::optional<std::string> p) { path_ = std::move(p); }

    // Extra header fields, set before the common ones (which win on a clash).
    const std::map<std::string, std::string>& header() const { return header_; }
    void setHeader(std::map<std::string, std::string> h) { header_ = std::move(h); }

    // The caller's tag; the pipeline never reads it.
    const Value& userinfo() const { return userinfo_; }
    void setUserinfo(Value v) { userinfo_ = std::move(v); }

    // The shared mapping tables of the server-data and the own-data store, built (building them opens
    // the stores).
    static RHObjectMapping& mapping();
    static RHLocalObjectMapping& localMapping();

private:
    SuccessBlock success_;
    FailureBlock failure_;
    BeforeMappingBlock beforeMapping_;
    ServerStoreBeforeMappingBlock serverStoreBeforeMapping_;
    FormDataBlock formData_;
    MappedObject postObject_;
    std::optional<RequestDescriptor> requestDescriptor_;
    std::optional<ResponseDescriptor> responseDescriptor_;
    std::vector<RequestDescriptor> requestDescriptors_;
    std::vector<ResponseDescriptor> responseDescriptors_;
    Value params_;
    std::optional<Error> error_;
    unsigned requestType_ = unsigned(RHRequestType::Get);
    unsigned parameterType_ = unsigned(RHParameterType::Json);
    bool loginRequired_ = true;
    std::optional<std::string> path_;
    std::map<std::string, std::string> header_;
    Value userinfo_;
};

// The body of a report: each field a form field of the same name.
class Decision : public Record {
public:
    static const RecordClass& description();
    Decision() : Record(description()) {}

    RH_RECORD_STRING(objId, setObjId)
    RH_RECORD_INT(objType, setObjType)
    RH_RECORD_STRING(comment, setComment)
    RH_RECORD_INT(tipType, setTipType)

    // The mapping whose inverse makes the form fields, and a request descriptor for POST.
    static std::shared_ptr<const ObjectMapping> mapping();
    static RequestDescriptor requestDescriptor();
};

}  // namespace rh
