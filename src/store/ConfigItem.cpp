/*
 * Looks configuration items up by key in the server-data store and parses their text on demand.
 * The look-up runs its block before it returns, so a caller may use either the block or the
 * returned pointer.
 */
#include "store/ConfigItem.h"

#include "platform/base/Log.h"
#include "store/RHCoreDataManager.h"

namespace rh {

std::optional<Value> ConfigItem::toJson() const {
    auto text = content();
    if (!text) return std::nullopt;
    auto parsed = Value::fromJson(*text);
    // Unset text and text that does not parse give the same answer, so a caller cannot tell them
    // apart.
    if (!parsed.ok()) return std::nullopt;
    return std::move(parsed).value();
}

std::shared_ptr<ConfigItem> ConfigItem::getByItemKeyLocal(std::string_view itemKey, const SuccessBlock& success,
                                                      const FailureBlock& failure) {
    std::shared_ptr<ConfigItem> found;
    if (auto context = AppContext::remoteContext()) {
        FetchRequest request(kEntityName, Predicate::equal("itemKey", Value(itemKey)));
        request.fetchLimit = 1;
        auto fetched = context->fetch<ConfigItem>(request);
        // A failed fetch is logged and leaves `found` null, so the caller gets the same not-found
        // error as for a missing key.
        if (!fetched.ok()) RH_LOG(Error) << "config item look-up: " << fetched.error().debugDescription();
        else if (!fetched.value().empty()) found = fetched.value().front();
    }
    if (found) {
        if (success) success(found);
        return found;
    }
    if (failure) {
        Value info = Value::dictionary();
        info.set("itemKey", std::string(itemKey));
        failure(Error(std::string(kConfigItemNotFoundDomain), kConfigItemNotFoundCode, std::move(info)));
    }
    return nullptr;
}

}  // namespace rh
