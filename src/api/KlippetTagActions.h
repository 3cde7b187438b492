// KlippetTagActions: the actions on a `KlippetTag` that send requests (the remote lookup of a
// hashtag and following it; no row changes). Each sends one request on `RHClient::sharedClient()`
// (the reports on `socialClient`, the same client); blocks run on the main thread, at most once.
// Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "api/RHRequest.h"

namespace rh {

class KlippetTag;

class KlippetTagActions {
public:
    // The block gets the mapped row under "result" on success, nullptr on failure or without one;
    // once.
    static void klippetTagWithTagName(const std::string& tagName,
                                      std::function<void(std::shared_ptr<KlippetTag>)> withReturn);
    // Change no row; the outcome reaches only the central error handler.
    static void followTag(const KlippetTag& tag);
    static void unFollowTag(const KlippetTag& tag);
};

}  // namespace rh
