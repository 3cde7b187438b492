// ObjectManager: the mapping side of one API client. It holds the client's base address, the entity
// store its answers map into, the response descriptors that apply to every answer of the client
// and the request descriptors that turn posted objects into bodies, and it maps answers:
//
//   manager->mapResponse({.response = {200, RequestMethod::Get, url}, .body = bytes,
//                         .descriptors = {rowsAtResultContent}},
//                        [](Result<MappingResult> r) { ... main thread ... });
//
// Mapping runs on the shared mapping queue (one thread, answers in arrival order, so the later of
// two answers naming the same row wins), in a context of each store involved whose parent is the
// store's root context. The rows are saved through to the files; then, on the main queue, after the
// stores' main-queue contexts took in the save, the result's rows are looked up again in those
// main-queue contexts and the completion runs with them. The manager's own descriptors map before
// the request's, so an envelope descriptor added to the manager comes first in the result.
//
// Thread-safe: descriptors may be added and read from any thread.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Completion.h"
#include "platform/base/Result.h"
#include "platform/dispatch/Executor.h"
#include "platform/entity/EntityStore.h"
#include "platform/mapping/MappingResult.h"
#include "platform/mapping/ObjectMapper.h"
#include "platform/mapping/ResponseDescriptor.h"

namespace rh {

struct MappingRequest {
    ResponseInfo response;
    std::string body;                  // the answer's bytes; decoded on the mapping queue
    std::optional<Value> document;     // or an answer decoded already (then `body` is not read)
    std::vector<ResponseDescriptor> descriptors;  // the request's own, mapped after the manager's
    // Runs on the mapping queue before mapping with the decoded answer and the run's mapper (whose
    // contextForStore gives the context the rows are mapped in); answers the document to map.
    std::function<Value(Value document, ObjectMapper& mapper)> willMapDeserializedResponse;
};

class ObjectManager {
public:
    static std::shared_ptr<ObjectManager> managerWithBaseURL(std::string baseURL);
    explicit ObjectManager(std::string baseURL);

    const std::string& baseURL() const { return baseURL_; }
    std::shared_ptr<EntityStore> managedObjectStore() const;
    void setManagedObjectStore(std::shared_ptr<EntityStore> store);

    void addResponseDescriptor(ResponseDescriptor descriptor);
    void addResponseDescriptors(const std::vector<ResponseDescriptor>& descriptors);
    // Removes the descriptors with this mapping and key path.
    void removeResponseDescriptor(const std::shared_ptr<const Mapping>& mapping, const std::optional<std::string>& keyPath);
    std::vector<ResponseDescriptor> responseDescriptors() const;

    void addRequestDescriptor(RequestDescriptor descriptor);
    std::vector<RequestDescriptor> requestDescriptors() const;
    // The body of a posted object: the first request descriptor for its class (record class or
    // entity name) and method, inverted (see Parameterization.h); wrapped in {rootKeyPath: ...}
    // when the descriptor names one. Fails when no descriptor fits.
    Result<Value> parametersForObject(const MappedObject& object, RequestMethod method) const;

    // Maps an answer (see the header comment). Errors: NotJson when the body is not JSON,
    // SaveFailed when the rows could not be saved; a body that is empty maps nothing and succeeds.
    // Failures of single values and objects are in the result's errors(). The completion runs on
    // the main queue.
    void mapResponse(MappingRequest request, Completion<MappingResult> completion);

    // The queue every manager maps on.
    static Executor& mappingQueue();

private:
    std::string baseURL_;
    mutable std::mutex mu_;
    std::shared_ptr<EntityStore> store_;
    std::vector<ResponseDescriptor> responseDescriptors_;
    std::vector<RequestDescriptor> requestDescriptors_;
};

// Looks the rows of a result up again in the main-queue contexts of `stores` (main thread). Rows
// that are gone are dropped with an error in the result.
void resolveResultOnMainThread(MappingResult& result, const std::vector<std::shared_ptr<EntityStore>>& stores);
// Turns the rows of a result into ids for the trip to another thread (mapping thread).
void detachResult(MappingResult& result);

}  // namespace rh
