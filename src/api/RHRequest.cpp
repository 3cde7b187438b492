/*
 * Creates requests of the older pipeline and hands builders the mapping tables of both stores. It
 * also defines how a Decision becomes a POST body: the record class declares four properties, the
 * object mapping names the same four, and the request descriptor wraps that mapping. Record class
 * and mapping are built once, on first use, and then shared.
 */
#include "api/RHRequest.h"

#include "store/RHLocalObjectMapping.h"
#include "store/RHObjectMapping.h"

namespace rh {

std::shared_ptr<RHRequest> RHRequest::requestWithSuccessBlock(SuccessBlock success, FailureBlock failure) {
    auto request = std::make_shared<RHRequest>();
    request->success_ = std::move(success);
    request->failure_ = std::move(failure);
    return request;
}

// The tables answer their first call unbuilt and build on the next one (which opens the stores):
// ask again until built, so a caller always gets the mappings.
RHObjectMapping& RHRequest::mapping() {
    RHObjectMapping& table = RHObjectMapping::sharedInstance();
    return table.inited() ? table : RHObjectMapping::sharedInstance();
}
RHLocalObjectMapping& RHRequest::localMapping() {
    RHLocalObjectMapping& table = RHLocalObjectMapping::sharedInstance();
    return table.inited() ? table : RHLocalObjectMapping::sharedInstance();
}

const RecordClass& Decision::description() {
    // The factory lambda constructs a Decision, whose constructor calls description() again, so it
    // must not run while cls is still being initialised: re-entering a local static's initialiser
    // is undefined behaviour.
    static const RecordClass cls("Decision",
                                 {{"objId", RecordPropertyKind::Attribute, AttributeType::String},
                                  {"objType", RecordPropertyKind::Attribute, AttributeType::Int64},
                                  {"comment", RecordPropertyKind::Attribute, AttributeType::String},
                                  {"tipType", RecordPropertyKind::Attribute, AttributeType::Int64}},
                                 [] { return std::make_shared<Decision>(); });
    return cls;
}

std::shared_ptr<const ObjectMapping> Decision::mapping() {
    static const std::shared_ptr<const ObjectMapping> m = [] {
        auto built = ObjectMapping::mappingForClass(description());
        // Each name must match a property of description(); a property added there stays out of
        // the mapping until it is listed here too.
        built->addAttributeMappingsFromArray({"objId", "objType", "comment", "tipType"});
        return built;
    }();
    return m;
}

RequestDescriptor Decision::requestDescriptor() {
    return RequestDescriptor{mapping(), "Decision", std::nullopt, RequestMethod::Post};
}

}  // namespace rh
