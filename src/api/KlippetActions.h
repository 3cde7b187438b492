// The actions a screen starts on a `Klippet` row on the service: like, unlike, read report, deletion,
// report and post (the new klippet with its upload tickets). Each sends one request on
// `RHClient::socialClient()` and changes no row. The completions run on the main thread, once, with
// the request's mapping result on success; a failure calls nothing (the client reports it to the
// central error handler) except for `post`, which always completes.
//
// Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "api/RHRequest.h"

namespace rh {

class Klippet;
class RHCloudUploadParameters;

class KlippetActions {
public:
    using Completion = RHRequest::SuccessBlock;
    // YES with the upload parameters (their `localKlippet` set to the posted row), or NO with nullptr
    // (and the size query's error when the video is missing).
    using PostCompletion =
        std::function<void(bool success, std::shared_ptr<RHCloudUploadParameters> parameters, std::optional<Error> error)>;

    static void like(const Klippet& klippet, Completion completion);
    static void unlike(const Klippet& klippet, Completion completion);
    static void read(const Klippet& klippet, Completion completion);
    static void deleteOnServer(const Klippet& klippet, Completion completion);
    static void deleteOnServerByBID(const std::optional<std::string>& bid, Completion completion);
    // A server klippet made by a post nobody waits for any more (its upload attempt ended): deleted
    // on the service by its public id and dropped from the server-data store. `who` starts the log
    // lines ("<who>: klippet <bid> deleted on the service" once the service answered).
    static void deleteUnclaimedServerKlippet(const std::shared_ptr<Klippet>& server, const std::string& who);
    static void reportAbuse(const Klippet& klippet, Completion completion, const std::string& comment, int64_t category);
    // A missing or empty video completes with NO at once and sends nothing.
    static void post(const std::shared_ptr<Klippet>& klippet, PostCompletion completion);
};

}  // namespace rh
