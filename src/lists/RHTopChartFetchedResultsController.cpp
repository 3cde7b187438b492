/*
 * Both charts share one flow: the base class stamps the time, lets the subclass fill in the
 * request, checks the answer's shape and, once it is accepted, writes the next reload time. The
 * subclasses supply what differs, namely the collection, the sort order, the row key and the test
 * for equal rows. The time stamped in configureRefreshServerRequest is read again in
 * didAcceptRefreshAnswer, so the two depend on that order.
 */
#include "lists/RHTopChartFetchedResultsController.h"

#include "api/RHORequest.h"
#include "lists/KVStoreViewCreation.h"
#include "platform/foundation/UserDefaults.h"
#include "store/RHOConfigItem.h"
#include "store/RHOUser.h"

namespace rh {

// Looked up on first use and then kept, which is why common_ is mutable in a const method.
std::shared_ptr<RHOKVStoreManager> RHTopChartFetchedResultsController::storeManager() const {
    if (!common_) common_ = RHOKVStoreManager::commonInstance();
    return common_;
}

// The single group "all" has to match the grouping given in databaseView(). It is marked as not
// dynamic, in line with numberOfSections(), which returns 1 even for an empty chart.
std::shared_ptr<KVViewMappings> RHTopChartFetchedResultsController::viewMappings() const {
    auto mappings = std::make_shared<KVViewMappings>(std::vector<std::string>{"all"}, viewKey());
    mappings->setIsDynamicSection(false, "all");
    return mappings;
}

Result<NQObjectArray> RHTopChartFetchedResultsController::dataFromReturnedRefreshObject(const Value& answer) {
    // The request left out content that is not a JSON array: that answer is not a chart.
    if (!answer["result"]["content"].isArray()) {
        return nqnetAppErrorWithCode(NQNetworkingErrorCode::BadParameters);
    }
    return RHKVStoreNetworkingFetchedResultsController::dataFromReturnedRefreshObject(answer);
}

Result<NQObjectArray> RHTopChartFetchedResultsController::dataFromReturnedLoadMoreObject(const Value& answer) {
    return dataFromReturnedRefreshObject(answer);
}

// The stamp is taken for every request, and a later one overwrites it. A request of another type
// than RHORequest is left unfilled.
void RHTopChartFetchedResultsController::configureRefreshServerRequest(NQRequest& request) {
    configuredAt_ = Date::now();
    if (auto* r = dynamic_cast<RHORequest*>(&request)) fillChartRequest(*r);
}

// The interval counts from the request, not the answer: configured at 10:00 and accepted at 10:02
// gives 10:00 the next day. Without a stamp, the current time is used.
void RHTopChartFetchedResultsController::didAcceptRefreshAnswer() {
    const Date configured = configuredAt_.value_or(Date::now());
    UserDefaults::standard().setObject(Value(configured.addingSeconds(kReloadInterval)), reloadTimeKey());
}

// --- songs

std::shared_ptr<KVExtension> RHTopSongFetchedResultsController::databaseView() const {
    return KVStoreView::viewWithCollection(collectionKey(), std::vector<std::string>{"all"},
                                           std::vector<std::string>{"order"});
}

std::string RHTopSongFetchedResultsController::collectionKey() const { return RHOTopSong::collectionName(); }

// A row that holds no RHOTopSong gives an empty key.
std::string RHTopSongFetchedResultsController::identifierKeyForObject(const NQObject& row) const {
    auto song = row.modelAs<RHOTopSong>();
    return song ? std::to_string(song->trackId()) : std::string();
}

// Rows of another model never match, not even each other.
NQItemComparator RHTopSongFetchedResultsController::itemHasSameIdentifierComparator() const {
    return [](const NQObject& a, const NQObject& b) {
        auto x = a.modelAs<RHOTopSong>();
        auto y = b.modelAs<RHOTopSong>();
        return x && y && x->trackId() == y->trackId();
    };
}

// --- users

std::shared_ptr<KVExtension> RHTopUserFetchedResultsController::databaseView() const {
    return KVStoreView::viewWithCollection(collectionKey(), std::vector<std::string>{"all"},
                                           std::vector<std::string>{"klippetLikedNum|DES"});
}

// An empty bid counts as missing, so it falls through to the user id instead of becoming an empty
// key.
std::string RHTopUserFetchedResultsController::identifierKeyForObject(const NQObject& row) const {
    auto user = row.modelAs<RHOUser>();
    if (!user) return {};
    if (auto bid = user->bid(); bid && !bid->empty()) return *bid;
    return user->userId().stringValue();
}

NQItemComparator RHTopUserFetchedResultsController::itemHasSameIdentifierComparator() const {
    return [](const NQObject& a, const NQObject& b) {
        auto x = a.modelAs<RHOUser>();
        auto y = b.modelAs<RHOUser>();
        return x && y && x->bid() && x->bid() == y->bid();
    };
}

}  // namespace rh
