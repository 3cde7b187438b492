// AdvItemActions: the actions on a `AdvItem` that send requests (the read report of a feed advert:
// stores `readed` before sending, reports once per placement). Each sends one request on
// `RHClient::sharedClient()` (the reports on `socialClient`, the same client); blocks run on the
// main thread, at most once. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "api/RHRequest.h"

namespace rh {

class AdvItem;

class AdvItemActions {
public:
    // Nothing when already `readed`; else stores `readed` YES through to the file and sends PUT
    // "rest/v2/users/readAdv?advId=<itemId>" with the blocks (either may be empty).
    static void markAsReadedFailuerBlock(const std::shared_ptr<AdvItem>& item, RHRequest::SuccessBlock success,
                                         RHRequest::FailureBlock failure);
};

}  // namespace rh
