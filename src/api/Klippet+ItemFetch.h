// Lookups of single entities that may not be stored yet, one older request each, answers mapped
// into the stores; and the random-klippet queue.
//
// KlippetItemFetch:
//   getByBID(bid, toLocalContext, ...)  GET the klippet (own-data store through serverLocalClient
//                                       with the flag, else the server-data store); success gets the
//                                       mapped Klippet at "result"; anything else at "result" and
//                                       every request failure -> app error 6.
//   getByBIDLocal(bid)                  the first stored server-data Klippet with that bid, or null.
//   nextRandomKlippet()                 the random queue (server-data Klippets whose
//                                       randomUniqueTime is set, earliest first): with 5 or more
//                                       queued, the earliest leaves the queue and is returned; with
//                                       1 to 4, the same and a refill; with none, the Klippet of the
//                                       earliest indexTime (unchanged) or null, and a refill.
//   listRandomKlippet(success, failure, needNumCheck)
//                                       refills: with the check and more than 5 queued nothing
//                                       happens; else GET "rest/v2/klippets/random?_=<ms>", stamp the
//                                       answer's klippets, success with them; no array at "result"
//                                       -> app error 6; a failed request passes its own error.
//   attatchRandomUniqueTime(klippets)   stamps the unqueued ones now, now + 1 s, ... in order
//                                       ("now": RHRunLoopDate); nothing is saved.
//
// Blocks may be empty; they run on the main queue. Main thread (the stores' main contexts).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Error.h"

namespace rh {

class Klippet;

class KlippetItemFetch {
public:
    using KlippetBlock = std::function<void(const std::shared_ptr<Klippet>& klippet)>;
    using KlippetsBlock = std::function<void(const std::vector<std::shared_ptr<Klippet>>& klippets)>;
    using FailureBlock = std::function<void(const Error& error)>;

    static constexpr size_t kQueueKeeps = 5;

    static void getByBID(const std::string& bid, bool toLocalContext, KlippetBlock success, FailureBlock failure);
    static void getByBID(const std::string& bid, KlippetBlock success, FailureBlock failure) {
        getByBID(bid, false, std::move(success), std::move(failure));
    }
    static std::shared_ptr<Klippet> getByBIDLocal(const std::string& bid);

    static std::shared_ptr<Klippet> nextRandomKlippet();
    static void listRandomKlippet(KlippetsBlock success, FailureBlock failure, bool needNumCheck);
    static void attatchRandomUniqueTime(const std::vector<std::shared_ptr<Klippet>>& klippets);
    // Number of queued klippets in the server-data store.
    static size_t queuedRandomKlippets();
};

}  // namespace rh
