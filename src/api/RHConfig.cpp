/*
 * Wires up the newer own-API client, then fetches configuration items through it. The fetcher's
 * request has no failure block, so load() gives the client its error handler before it installs
 * the fetcher. An answer travels from the request's success block to the caller's hand-over
 * function.
 */
#include "api/RHConfig.h"

#include "api/RHErrorHandler.h"
#include "api/RHOClient.h"
#include "api/RHORequest.h"
#include "platform/base/Log.h"
#include "store/RHOConfigItem.h"

namespace rh {

void RHConfig::load() {
    auto client = RHOClient::socialClient();
    client->setErrorHandler(std::make_shared<RHErrorHandler>());
    RHConfigParametersViewModel::setFetcher(std::make_shared<RHOParametersFetcher>());
    RH_LOG(Info) << "newer own-API client at " << client->serverURL();
}

void RHOParametersFetcher::fetchConfigItem(const std::string& key, UniqueFunction<void(std::string content)> success) {
    // The request's blocks are copyable; the hand-over is not.
    auto handOver = std::make_shared<UniqueFunction<void(std::string)>>(std::move(success));
    auto request = RHORequest::requestWithSuccessBlock(
        [handOver](const Value& answer) {
            auto item = answer["result"].ifReference<RHOConfigItem>();
            if (!item) {
                RH_LOG(Warning) << "the configuration item answer holds no item; nothing is stored";
                return;
            }
            // An item without content still hands over "", whereas an answer without an item
            // returns above and never calls the function.
            if (*handOver) (*handOver)(item->content().value_or(""));
        },
        nullptr);
    request->getByItemKey(key);
    RHOClient::socialClient()->enqueueRequest(request);
}

}  // namespace rh
