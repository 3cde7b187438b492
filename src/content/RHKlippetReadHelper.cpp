/*
 * Counts views in rows of the server-data context and hands the counts to the service in one
 * request. A view raises the row of its bid, or inserts one starting at 1, and is saved straight
 * away. Sending remembers the total of each bid at that moment, and the success block subtracts
 * those totals from what is stored by then, which keeps views that arrived in between. Both
 * operations find their rows through the same fetch helper, where a failed read gives an empty
 * list.
 */
#include "content/RHKlippetReadHelper.h"

#include <map>
#include <string>

#include "api/RHClient.h"
#include "api/RHRequest.h"
#include "api/RHRequestKlippet.h"
#include "platform/base/Log.h"
#include "platform/entity/Predicate.h"
#include "store/Klippet.h"
#include "store/KlippetLoop.h"
#include "store/RHCoreDataManager.h"

namespace rh {
namespace klippet_read_helper {

// With no predicate this returns the rows of all bids. A failed read is logged and looks to the
// caller like an empty store.
std::vector<std::shared_ptr<KlippetLoop>> loopRows(const std::optional<Predicate>& predicate) {
    FetchRequest request(KlippetLoop::kEntityName);
    if (predicate) request.predicate = *predicate;
    auto rows = AppContext::remoteContext()->fetch<KlippetLoop>(request);
    if (!rows.ok()) {
        RH_LOG(Error) << "cannot read the play counts: " << rows.error().debugDescription();
        return {};
    }
    return std::move(*rows);
}

void saveRemote(const char* what) {
    if (auto saved = AppContext::remoteContext()->saveToPersistentStoreAndWait(); !saved.ok())
        RH_LOG(Error) << "cannot save the " << what << ": " << saved.error().debugDescription();
}

bool hasBid(const KlippetLoop& row) { return row.klippetBID() && !row.klippetBID()->empty(); }

// After a successful send: each sent bid loses the views it had when the send began; what was
// recorded since stays, on one row.
void removeSentCounts(const std::map<std::string, int64_t>& sentTotals) {
    // With 5 views sent and 7 stored by now, 2 remain: the last row of the bid is set to 2 and its
    // other rows are deleted. With nothing left over, all rows of the bid go.
    for (const auto& [bid, sent] : sentTotals) {
        auto rows = loopRows(Predicate::equal("klippetBID", Value(bid)));
        int64_t total = 0;
        for (const auto& row : rows) total += row->loopCountValue();
        const int64_t remaining = total - sent;
        for (size_t i = 0; i < rows.size(); ++i) {
            if (remaining > 0 && i + 1 == rows.size()) {
                rows[i]->setLoopCountValue(remaining);
            } else {
                (void)AppContext::remoteContext()->deleteObject(rows[i]);
            }
        }
    }
    // One save covers the changes to all the bids.
    saveRemote("play counts");
}

}  // namespace klippet_read_helper

namespace krh = klippet_read_helper;

void RHKlippetReadHelper::readKlippet(const std::shared_ptr<Klippet>& klippet) {
    if (!klippet) return;
    const std::string bid = klippet->bid();
    if (bid.empty()) return;
    auto rows = krh::loopRows(Predicate::equal("klippetBID", Value(bid)));
    if (!rows.empty()) {
        // The last row takes the new view, the same row that keeps the remainder after a send.
        rows.back()->setLoopCountValue(rows.back()->loopCountValue() + 1);
    } else {
        auto made = KlippetLoop::insertInManagedObjectContext(*AppContext::remoteContext());
        if (!made.ok()) {
            RH_LOG(Error) << "cannot count a view: " << made.error().debugDescription();
            return;
        }
        (*made)->setKlippetBID(bid);
        (*made)->setLoopCountValue(1);
    }
    krh::saveRemote("play count");
}

void RHKlippetReadHelper::sendKlippetReadData() {
    auto rows = krh::loopRows(std::nullopt);
    if (rows.empty()) return;
    Value body = Value::dictionary();
    std::map<std::string, int64_t> sentTotals;
    // Rows are visited from last to first, because a later set for the same bid replaces the
    // earlier one in the body.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
        if (!krh::hasBid(**it)) {
            (void)AppContext::remoteContext()->deleteObject(*it);
            continue;
        }
        const std::string bid = *(*it)->klippetBID();
        // Walking from the last row, the first row of a bid writes last.
        body.set(bid, Value(std::to_string((*it)->loopCountValue())));
        // Sums all rows of the bid, as removeSentCounts does later, so the difference between the
        // two sums is what was recorded in the meantime.
        sentTotals[bid] += (*it)->loopCountValue();
    }
    // All rows lacked a bid: their deletion is saved and no request is made.
    if (sentTotals.empty()) {
        krh::saveRemote("play counts");
        return;
    }
    // The totals are captured by value, since the answer arrives after this function has returned.
    auto request = RHRequest::requestWithSuccessBlock(
        [sentTotals](const MappingResult&) { krh::removeSentCounts(sentTotals); },
        [](const Error&) {});  // the counts stay for the next send
    readKlippetDict(*request, std::move(body));
    RHClient::sharedClient()->enqueueRequest(request);
}

}  // namespace rh
