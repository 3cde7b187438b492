/*
 * Builds the rows of the conversation, stranger and people lists and turns the difference between
 * two row sets into change events for the delegate proxy. Engine callbacks and connection status
 * changes all end in refreshWithCompletion; internalRefreshWithCompletion pulls rows, and
 * applyDiffsWithOriginalDataRefreshedData reports what moved, came or went. The stranger summary
 * owns an inner conversation list, listens to its did-change event and shows at most that list's
 * first row. The people list only supplies page requests and row extraction to the paged base
 * class.
 */
#include "messaging/MQConversationListSources.h"

#include <algorithm>

#include "messaging/MQClient.h"
#include "messaging/MQConversationModel.h"
#include "messaging/MQModel.h"
#include "messaging/MQRelationshipManager.h"
#include "messaging/MQViewModels.h"
#include "platform/dispatch/ThreadCheck.h"
#include "platform/im/ImClient.h"

namespace rh {

namespace mq_lists_detail {

// Rows that were never set and rows that are set but empty count alike.
bool noRows(const std::optional<NQObjectArray>& rows) { return !rows || rows->empty(); }

}  // namespace mq_lists_detail

// ---- conversation lists ----

std::shared_ptr<MQConversationsFetchedResultsController> MQConversationsFetchedResultsController::initWithFilter(
    unsigned filter) {
    // start() calls shared_from_this(), so it must run after the shared_ptr owns the object and
    // cannot move into the constructor.
    std::shared_ptr<MQConversationsFetchedResultsController> list(new MQConversationsFetchedResultsController(filter));
    list->start();
    return list;
}

MQConversationsFetchedResultsController::MQConversationsFetchedResultsController(unsigned filter) : filter_(filter) {}

MQConversationsFetchedResultsController::~MQConversationsFetchedResultsController() {
    // Removal goes by the raw pointer, since shared_from_this() no longer works inside a
    // destructor.
    MQEngine::sharedInstance().removeDelegate(this);
}

void MQConversationsFetchedResultsController::start() {
    auto self = std::static_pointer_cast<MQConversationsFetchedResultsController>(shared_from_this());
    MQEngine::sharedInstance().addDelegate(std::static_pointer_cast<MQEngineDelegate>(self));
    rvm_ = MQReachabilityViewModel::create();
    // The list owns the subscription, so a strong capture would make a cycle and keep the list
    // alive for good.
    std::weak_ptr<MQConversationsFetchedResultsController> weak = self;
    statusBinding_ = rvm_->status().value().subscribe([weak](const std::string&) {
        if (auto list = weak.lock()) list->refreshWithCompletion({});
    });
}

ImConversationPtr MQConversationsFetchedResultsController::conversationOf(const NQObject& row) {
    if (row.kind() != NQObject::Kind::Value) return nullptr;
    return row.value().ifReference<ImConversation>();
}

NQObject MQConversationsFetchedResultsController::rowFor(const ImConversationPtr& conversation) {
    return NQObject(Value::reference(conversation));
}

bool MQConversationsFetchedResultsController::includes(const ImConversationPtr& conversation,
                                                       const ImMessagePtr& latest) const {
    // The latest message is required for every filter, including the one that takes all;
    // internalRefreshWithCompletion relies on this when it reads latest->timestamp.
    if (!conversation || !latest) return false;
    if (filter_ == MQConversationFilterAll) return true;
    const bool friendly = MQConversationModel::isFriendConversation(conversation);
    if (filter_ == MQConversationFilterFriends) return friendly;
    if (filter_ == MQConversationFilterStrangers) return !friendly;
    // A filter value outside the enum, such as 0, lists nothing.
    return false;
}

bool MQConversationsFetchedResultsController::shouldIncludeConversation(const ImConversationPtr& conversation) const {
    return conversation && includes(conversation, conversation->latestMessage());
}

NQItemComparator MQConversationsFetchedResultsController::itemHasSameIdentifierComparator() const {
    return [](const NQObject& a, const NQObject& b) {
        auto ca = conversationOf(a);
        auto cb = conversationOf(b);
        // Rows that hold no conversation match nothing, not even each other.
        return ca && cb && ca->chatter() == cb->chatter();
    };
}

// Rebuilds the whole list from the client's conversations: filter, reuse the shown row object,
// sort by the latest message, then hand over the rows before calling the completion.
void MQConversationsFetchedResultsController::internalRefreshWithCompletion(Completion<> completion) {
    struct Candidate {
        NQObject row;
        int64_t timestamp;
    };
    std::vector<Candidate> kept;
    std::unordered_map<std::string, NQObject> listed;
    for (auto& conversation : ImClient::shared().conversations()) {
        auto latest = conversation->latestMessage();
        if (!includes(conversation, latest)) continue;
        // A chatter already shown keeps its object, so the row stays the same row.
        auto shown = byChatter_.find(conversation->chatter());
        NQObject row = shown != byChatter_.end() ? shown->second : rowFor(conversation);
        // The row is copied here before the next line moves it away. The map holds just this
        // pass's chatters, so one that drops out loses its row object and gets a new one if it
        // returns.
        listed.emplace(conversation->chatter(), row);
        kept.push_back({std::move(row), latest->timestamp});
    }
    // Timestamps 100, 300, 300 come out as 300, 300, 100, with the two equal ones in the order the
    // client gave them.
    std::stable_sort(kept.begin(), kept.end(),
                     [](const Candidate& a, const Candidate& b) { return a.timestamp > b.timestamp; });
    NQObjectArray rows;
    rows.reserve(kept.size());
    for (auto& c : kept) rows.push_back(std::move(c.row));
    byChatter_ = std::move(listed);
    setPulledRefreshData(std::move(rows));
    completion();
}

// Collects each chatter's old and new index, then sends one event per chatter that changed place.
// Old rows A, B, C and new rows C, A, D give: A moves 0 to 1, B is deleted at 1, C moves 2 to 0, D
// is inserted at 2. Deletes and move sources use old indexes, inserts and move targets new ones.
std::optional<NQObjectArray> MQConversationsFetchedResultsController::applyDiffsWithOriginalDataRefreshedData(
    const std::optional<NQObjectArray>& original, const std::optional<NQObjectArray>& refreshed) {
    std::unordered_map<std::string, MQRowInfo> rows;
    // The pointers aim at the map's own keys; an unordered_map keeps its elements in place when it
    // grows, so they stay valid while entries are added.
    std::vector<const std::string*> order;  // events in a fixed order: old rows first, then new ones
    auto entry = [&](const NQObject& row) -> MQRowInfo* {
        auto conversation = conversationOf(row);
        if (!conversation) return nullptr;
        // A chatter found in both sets shares one entry, which is how an old and a new index meet.
        auto [it, made] = rows.try_emplace(conversation->chatter());
        if (made) order.push_back(&it->first);
        return &it->second;
    };
    if (original)
        for (size_t i = 0; i < original->size(); ++i)
            if (auto* info = entry((*original)[i])) info->current = i;
    if (refreshed)
        for (size_t j = 0; j < refreshed->size(); ++j)
            if (auto* info = entry((*refreshed)[j])) info->next = j;
    auto& proxy = realDeleagte();
    const size_t s = section();
    for (const std::string* chatter : order) {
        const MQRowInfo& info = rows.at(*chatter);
        if (info.current && info.next) {
            if (*info.current != *info.next)
                proxy.didChangeObject(NQObject(), IndexPath{s, *info.current}, NQFetchedResultsChangeType::Move,
                                      IndexPath{s, *info.next});
        } else if (info.current) {
            proxy.didChangeObject(NQObject(), IndexPath{s, *info.current}, NQFetchedResultsChangeType::Delete,
                                  std::nullopt);
        } else if (info.next) {
            proxy.didChangeObject(NQObject(), std::nullopt, NQFetchedResultsChangeType::Insert, IndexPath{s, *info.next});
        }
    }
    // Missing refreshed rows become an empty array, so the result always holds a value.
    return refreshed ? std::optional<NQObjectArray>(*refreshed) : std::optional<NQObjectArray>(NQObjectArray{});
}

// The engine callbacks ignore their arguments and rebuild from the client, because one message can
// change the order, the filter's answer and the set of listed chatters at once.
void MQConversationsFetchedResultsController::didSendMessage(const ImMessagePtr&, const ImError&) {
    refreshWithCompletion({});
}
void MQConversationsFetchedResultsController::didReceiveMessage(const ImMessagePtr&) { refreshWithCompletion({}); }
void MQConversationsFetchedResultsController::didFinishedReceiveOfflineMessages() { refreshWithCompletion({}); }
void MQConversationsFetchedResultsController::didUpdateConversationList(const std::vector<ImConversationPtr>&) {
    refreshWithCompletion({});
}

// ---- stranger summary ----

std::shared_ptr<MQStrangerConversationsSummaryFetchedResultsController>
MQStrangerConversationsSummaryFetchedResultsController::init() {
    std::shared_ptr<MQStrangerConversationsSummaryFetchedResultsController> summary(
        new MQStrangerConversationsSummaryFetchedResultsController());
    // The delegate is set after the inner list has been made and started, so a refresh that
    // finishes inside initWithFilter is not reported to the summary.
    summary->internalFRC_ = MQConversationsFetchedResultsController::initWithFilter(MQConversationFilterStrangers);
    summary->internalFRC_->setDelegate(
        std::static_pointer_cast<NQFetchResultsControllerDelegate>(summary));
    return summary;
}

NQObjectArray MQStrangerConversationsSummaryFetchedResultsController::summaryRows() const {
    if (!internalFRC_) return {};
    // The inner list is sorted newest first, so index 0 is the newest stranger conversation. A
    // null row, a missing relationship manager or strangers not being allowed all give no rows.
    auto first = internalFRC_->objectAtIndexPath(IndexPath{0, 0});
    auto manager = MQRelationshipManager::sharedInstance();
    if (first.isNull() || !manager || !manager->allowStrangerChat().get()) return {};
    return {first};
}

void MQStrangerConversationsSummaryFetchedResultsController::refreshWithCompletion(Completion<> completion) {
    RH_DCHECK_MAIN_THREAD();
    // The short path is taken only when nothing is shown and nothing would be. It stores an empty
    // array, asks for a reload and completes at once; everything else goes through the base class,
    // which gets the completion instead, so it is not called twice here.
    if (!skipDataDiffChange() && mq_lists_detail::noRows(currentObjecs())) {
        auto rows = summaryRows();
        if (rows.empty()) {
            setCurrentObjecs(NQObjectArray{});
            realDeleagte().requestReload();
            completion();
            return;
        }
    }
    NQOneSectionArrayBasedFetchedResultsController::refreshWithCompletion(std::move(completion));
}

void MQStrangerConversationsSummaryFetchedResultsController::internalRefreshWithCompletion(Completion<> completion) {
    // The rows are worked out afresh, not passed on from refreshWithCompletion.
    setPulledRefreshData(summaryRows());
    completion();
}

std::optional<NQObjectArray> MQStrangerConversationsSummaryFetchedResultsController::applyDiffsWithOriginalDataRefreshedData(
    const std::optional<NQObjectArray>& original, const std::optional<NQObjectArray>& refreshed) {
    // summaryRows returns zero or one row, so these counts are 0 or 1 and the three branches below
    // cover each pair that needs an event.
    const size_t before = original ? original->size() : 0;
    const size_t after = refreshed ? refreshed->size() : 0;
    const IndexPath zero{0, 0};
    auto& proxy = realDeleagte();
    // Both empty never gets here: refreshWithCompletion sends the reload request alone.
    if (before == 1 && after == 1) {
        if (!((*original)[0] == (*refreshed)[0]))  // references: the same conversation object
            proxy.didChangeObject(NQObject(), zero, NQFetchedResultsChangeType::Update, std::nullopt);
    } else if (before == 1 && after == 0) {
        proxy.didChangeObject(NQObject(), zero, NQFetchedResultsChangeType::Delete, std::nullopt);
    } else if (before == 0 && after == 1) {
        proxy.didChangeObject(NQObject(), std::nullopt, NQFetchedResultsChangeType::Insert, zero);
    }
    return refreshed ? std::optional<NQObjectArray>(*refreshed) : std::optional<NQObjectArray>(NQObjectArray{});
}

void MQStrangerConversationsSummaryFetchedResultsController::controllerDidChangeContent(NQBaseFetchedResultsController&) {
    refreshWithCompletion({});
}

// ---- people list ----

std::shared_ptr<NQClient> MQOneSectionArrayBasedWithPagedNetworkingRequestFetchedResultsController::client() const {
    return MQClient::sharedInstance();
}

// Reads one page of rows. An answer without an array at that path gives an empty page, and null
// elements are skipped, so a page may have fewer rows than the service sent.
NQObjectArray MQOneSectionArrayBasedWithPagedNetworkingRequestFetchedResultsController::contentRows(const Value& answer) {
    NQObjectArray rows;
    const Value::Array* content = answer["result"]["content"].ifArray();
    if (!content) return rows;
    for (const Value& element : *content) {
        NQObject row(element);
        if (!row.isNull()) rows.push_back(std::move(row));
    }
    return rows;
}

void MQFriendListFetchedResultsController::configureRefreshServerRequest(NQRequest& request) {
    // A refresh starts again at page 1, with the keyword as it stands when the request is built.
    MQRequest::listFriendWithPageNo(request, 1, unsigned(pageSize()), keyword_);
}

void MQFriendListFetchedResultsController::configureLoadMoreServerRequest(NQRequest& request) {
    // With two pages loaded this asks for page 3. After setKeyword a refresh has to come before
    // loading more, or rows of two searches would follow each other in one list.
    MQRequest::listFriendWithPageNo(request, unsigned(currentPage() + 1), unsigned(pageSize()), keyword_);
}

NQItemComparator MQFriendListFetchedResultsController::itemHasSameIdentifierComparator() const {
    return [](const NQObject& a, const NQObject& b) {
        auto ua = a.kind() == NQObject::Kind::Value ? a.value().ifReference<MQUser>() : nullptr;
        auto ub = b.kind() == NQObject::Kind::Value ? b.value().ifReference<MQUser>() : nullptr;
        // Both users must have an id; two users without one are not taken as the same item.
        return ua && ub && ua->userID && ub->userID && *ua->userID == *ub->userID;
    };
}

}  // namespace rh
