/*
 * Turns an answer into rows and records on one shared queue and delivers them on the main queue.
 * mapResponse copies the descriptors and the store under the lock, then decodes, maps, saves,
 * swaps the rows for ids with detachResult and posts to the main queue, where
 * resolveResultOnMainThread finds the rows again before the completion runs. The order matters:
 * rows are saved before their ids leave the mapping thread. In the other direction,
 * parametersForObject picks a request descriptor and inverts its mapping.
 */
#include "platform/mapping/ObjectManager.h"

#include <unordered_map>

#include "platform/base/Log.h"
#include "platform/base/Strings.h"
#include "platform/dispatch/Queues.h"
#include "platform/mapping/MappingError.h"
#include "platform/mapping/Parameterization.h"

namespace rh {

std::shared_ptr<ObjectManager> ObjectManager::managerWithBaseURL(std::string baseURL) {
    return std::make_shared<ObjectManager>(std::move(baseURL));
}

ObjectManager::ObjectManager(std::string baseURL) : baseURL_(std::move(baseURL)) {}

std::shared_ptr<EntityStore> ObjectManager::managedObjectStore() const {
    std::lock_guard lock(mu_);
    return store_;
}

void ObjectManager::setManagedObjectStore(std::shared_ptr<EntityStore> store) {
    std::lock_guard lock(mu_);
    store_ = std::move(store);
}

void ObjectManager::addResponseDescriptor(ResponseDescriptor descriptor) {
    std::lock_guard lock(mu_);
    responseDescriptors_.push_back(std::move(descriptor));
}

void ObjectManager::addResponseDescriptors(const std::vector<ResponseDescriptor>& descriptors) {
    std::lock_guard lock(mu_);
    responseDescriptors_.insert(responseDescriptors_.end(), descriptors.begin(), descriptors.end());
}

// Mappings are compared by address, not by content, and an absent key path differs from an empty
// one: a copy of the mapping, or a path of "" against a descriptor registered with none, does not
// match. Every match is removed.
void ObjectManager::removeResponseDescriptor(const std::shared_ptr<const Mapping>& mapping,
                                             const std::optional<std::string>& keyPath) {
    std::lock_guard lock(mu_);
    std::erase_if(responseDescriptors_, [&](const ResponseDescriptor& d) {
        return d.mapping == mapping && d.keyPath == keyPath;
    });
}

std::vector<ResponseDescriptor> ObjectManager::responseDescriptors() const {
    std::lock_guard lock(mu_);
    return responseDescriptors_;
}

void ObjectManager::addRequestDescriptor(RequestDescriptor descriptor) {
    std::lock_guard lock(mu_);
    requestDescriptors_.push_back(std::move(descriptor));
}

std::vector<RequestDescriptor> ObjectManager::requestDescriptors() const {
    std::lock_guard lock(mu_);
    return requestDescriptors_;
}

// Works on a copy of the descriptor list, so the lock is not held while values are read. The first
// fitting descriptor decides: if its inversion fails, that error is returned and later descriptors
// are not tried.
Result<Value> ObjectManager::parametersForObject(const MappedObject& object, RequestMethod method) const {
    std::string cls = object.managed ? object.managed->entityName() : object.record ? object.record->className() : "";
    for (auto& d : requestDescriptors()) {
        if (d.objectClass != cls || !methodMatches(d.method, method) || !d.mapping) continue;
        RH_ASSIGN_OR_RETURN(Value params, rh::parametersForObject(object, *d.mapping));
        if (!d.rootKeyPath) return params;
        Value wrapped = Value::dictionary();
        setValueAtKeyPath(wrapped, *d.rootKeyPath, std::move(params));
        return wrapped;
    }
    return Error(kMappingErrorDomain, MappingErrorCode::InvalidMapping,
                 "no request descriptor for " + cls + " " + std::string(requestMethodName(method)));
}

Executor& ObjectManager::mappingQueue() {
    static SerialQueue queue("mapping");
    return queue;
}

// Only slots that hold a row change; records stay as they are, but rows hanging off them are
// reached through allSlots.
void detachResult(MappingResult& result) {
    for (MappedObject* slot : result.allSlots()) {
        if (!slot->managed) continue;
        slot->objectID = slot->managed->objectID();
        slot->managed.reset();
    }
}

void resolveResultOnMainThread(MappingResult& result, const std::vector<std::shared_ptr<EntityStore>>& stores) {
    std::unordered_map<uint32_t, std::shared_ptr<ManagedObjectContext>> contexts;
    for (auto& s : stores) {
        auto main = s->mainQueueContext();
        contexts[main->storeNumber()] = main;
    }
    for (MappedObject* slot : result.allSlots()) {
        if (!slot->objectID.isValid()) continue;
        ObjectID id = slot->objectID;
        // Cleared before the lookup, so a slot whose store is not in `stores`, or whose row is
        // gone, ends up with neither id nor row.
        slot->objectID = ObjectID{};
        auto it = contexts.find(id.store);
        if (it == contexts.end()) continue;
        auto found = it->second->existingObjectWithID(id);
        if (found.ok()) {
            slot->managed = std::move(found).value();
        } else {
            result.addError(found.error().withContext("a mapped row is gone"));
        }
    }
    // Drop the slots of rows that could not be found again.
    // (Top-level entries only; a record keeps an empty slot.)
    auto entries = result.entries();
    MappingResult cleaned;
    for (auto& [key, objects] : entries) {
        std::vector<MappedObject> kept;
        for (auto& o : objects)
            if (!o.isNull()) kept.push_back(o);
        // Groups are added again even when all their rows are gone, so their key paths stay known.
        cleaned.append(key, std::move(kept));
    }
    for (auto& e : result.errors()) cleaned.addError(e);
    result = std::move(cleaned);
}

namespace {

bool isBlank(const std::string& body) {
    for (char c : body)
        if (!isAsciiSpace(c)) return false;
    return true;
}

}  // namespace

void ObjectManager::mapResponse(MappingRequest request, Completion<MappingResult> completion) {
    // Copied now, on the caller's thread: a descriptor added or a store swapped after this call
    // does not affect this answer.
    std::vector<ResponseDescriptor> descriptors = responseDescriptors();
    descriptors.insert(descriptors.end(), request.descriptors.begin(), request.descriptors.end());
    auto store = managedObjectStore();
    auto work = [request = std::move(request), descriptors = std::move(descriptors), store = std::move(store),
                 completion = std::move(completion)]() mutable {
        // Moves the completion out, so it can be called once only; that is why each early call is
        // followed by a return.
        auto finish = [&](Result<MappingResult> r, std::vector<std::shared_ptr<EntityStore>> stores) {
            mainQueue().post([r = std::move(r), stores = std::move(stores), completion = std::move(completion)]() mutable {
                if (r.ok()) resolveResultOnMainThread(r.value(), stores);
                completion(std::move(r));
            });
        };
        Value document;
        // A decoded document wins over the body. A blank body leaves the document null, which
        // mapDocument skips.
        if (request.document) {
            document = std::move(*request.document);
        } else if (!isBlank(request.body)) {
            auto parsed = Value::fromJson(request.body);
            if (!parsed.ok()) {
                Error e(kMappingErrorDomain, MappingErrorCode::NotJson,
                        "the answer is not JSON: " + parsed.error().localizedDescription());
                finish(std::move(e), {});
                return;
            }
            document = std::move(parsed).value();
        }
        ObjectMapper mapper(store);
        // Runs before any row is mapped, and for a blank body too, so the hook has to cope with a
        // null document.
        if (request.willMapDeserializedResponse) document = request.willMapDeserializedResponse(std::move(document), mapper);
        MappingResult result = mapper.mapDocument(document, descriptors, request.response);
        auto saved = mapper.saveToPersistentStores();
        auto stores = mapper.stores();
        // A failed save drops the whole result: the completion gets the error alone.
        if (!saved.ok()) {
            finish(saved.error(), {});
            return;
        }
        if (result.errorCount() > 0)
            RH_LOG(Warning) << "mapping " << pathOfURL(request.response.url) << ": " << result.errorCount()
                            << " value(s) or object(s) not mapped; first: "
                            << result.errors().front().localizedDescription();
        // The rows belong to the mapper's contexts and this thread; from here on the result
        // carries only their ids.
        detachResult(result);
        finish(std::move(result), std::move(stores));
    };
    mappingQueue().post(Task(std::move(work)));
}

}  // namespace rh
