// The lists the messaging screens bind (list framework kinds, change events 1 insert, 2 delete,
// 3 move, 4 update):
//   - MQConversationsFetchedResultsController: the signed-in user's conversations with people the
//     user follows (filter 1), with everybody else (2) or all (3), built on the device from the
//     instant-messaging client's conversations, newest latest message first;
//   - MQStrangerConversationsSummaryFetchedResultsController: zero or one row, the newest
//     conversation with a person the user does not follow, while strangers may write;
//   - MQFriendListFetchedResultsController: the people the user may message, paged through the
//     messaging API ("user/directList").
//
// Conversation rows are the client's ImConversation objects as Value references (equal by
// identity); a list holds one row per chatter id for as long as the chatter is listed, so a row
// that stays keeps its object. Conversations without a latest message are never listed. The sort is
// stable: equal latest timestamps keep the client's order.
//
// A conversation list fills itself at once (the connection status is observed from its current
// value on) and refreshes on every sent or received message, every offline batch, every
// conversation-list change and every connection status change. It never loads more.
//
// Main thread only; owned by shared_ptrs (made with the static constructors).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "lists/NQOneSectionArrayBasedWithPagedNetworkingRequestFetchedResultsController.h"
#include "messaging/MQEngine.h"
#include "platform/base/Observable.h"
#include "platform/im/ImMessage.h"

namespace rh {

class MQReachabilityViewModel;

enum MQConversationFilter : unsigned {
    MQConversationFilterFriends = 1,
    MQConversationFilterStrangers = 2,
    MQConversationFilterAll = 3,
};

// One row's index before and after a refresh.
struct MQRowInfo {
    std::optional<size_t> current;
    std::optional<size_t> next;
};

class MQConversationsFetchedResultsController : public NQOneSectionArrayBasedFetchedResultsController,
                                                public MQEngineDelegate {
public:
    static std::shared_ptr<MQConversationsFetchedResultsController> initWithFilter(unsigned filter);
    ~MQConversationsFetchedResultsController() override;

    unsigned filter() const { return filter_; }
    const std::shared_ptr<MQReachabilityViewModel>& rvm() const { return rvm_; }

    // The conversation a row holds (nullptr for another row).
    static ImConversationPtr conversationOf(const NQObject& row);
    static NQObject rowFor(const ImConversationPtr& conversation);

    bool shouldIncludeConversation(const ImConversationPtr& conversation) const;
    // Same item: equal chatter ids.
    NQItemComparator itemHasSameIdentifierComparator() const override;

    void didSendMessage(const ImMessagePtr& message, const ImError& error) override;
    void didReceiveMessage(const ImMessagePtr& message) override;
    void didFinishedReceiveOfflineMessages() override;
    void didUpdateConversationList(const std::vector<ImConversationPtr>& list) override;

protected:
    explicit MQConversationsFetchedResultsController(unsigned filter);
    void start();

    void internalRefreshWithCompletion(Completion<> completion) override;
    // Moves, deletes and inserts by chatter id; a row that keeps its index is not reported.
    std::optional<NQObjectArray> applyDiffsWithOriginalDataRefreshedData(
        const std::optional<NQObjectArray>& original, const std::optional<NQObjectArray>& refreshed) override;

private:
    // The filter's answer when the latest message is known.
    bool includes(const ImConversationPtr& conversation, const ImMessagePtr& latest) const;

    unsigned filter_;
    std::shared_ptr<MQReachabilityViewModel> rvm_;
    Subscription statusBinding_;
    // The row shown for each listed chatter id.
    std::unordered_map<std::string, NQObject> byChatter_;
};

class MQStrangerConversationsSummaryFetchedResultsController : public NQOneSectionArrayBasedFetchedResultsController,
                                                               public NQFetchResultsControllerDelegate {
public:
    static std::shared_ptr<MQStrangerConversationsSummaryFetchedResultsController> init();

    const std::shared_ptr<MQConversationsFetchedResultsController>& internalFRC() const { return internalFRC_; }

    // Both old and new rows empty: one reload request and no batch.
    void refreshWithCompletion(Completion<> completion) override;

    // The inner list: its did-change refreshes the summary; the rest is ignored.
    void controllerDidChangeObject(NQBaseFetchedResultsController&, const NQObject&, std::optional<IndexPath>,
                                   NQFetchedResultsChangeType, std::optional<IndexPath>) override {}
    void controllerDidChangeSection(NQBaseFetchedResultsController&, const NQFetchedResultsControllerSection*, size_t,
                                    NQFetchedResultsChangeType) override {}
    void controllerWillChangeContent(NQBaseFetchedResultsController&) override {}
    void controllerDidChangeContent(NQBaseFetchedResultsController&) override;
    void controllerRequestReload(NQBaseFetchedResultsController&) override {}

protected:
    MQStrangerConversationsSummaryFetchedResultsController() = default;
    void internalRefreshWithCompletion(Completion<> completion) override;
    // All at (0, 0): a different object an update, a row gone a delete, a row come an insert.
    std::optional<NQObjectArray> applyDiffsWithOriginalDataRefreshedData(
        const std::optional<NQObjectArray>& original, const std::optional<NQObjectArray>& refreshed) override;

private:
    NQObjectArray summaryRows() const;

    std::shared_ptr<MQConversationsFetchedResultsController> internalFRC_;
};

// The paged list on the messaging API's client: rows are the answer's "result"."content".
class MQOneSectionArrayBasedWithPagedNetworkingRequestFetchedResultsController
    : public NQOneSectionArrayBasedWithPagedNetworkingRequestFetchedResultsController {
public:
    std::shared_ptr<NQClient> client() const override;
    NQObjectArray dataFromReturnedRefreshObject(const Value& result) override { return contentRows(result); }
    NQObjectArray dataFromReturnedLoadMoreObject(const Value& result) override { return contentRows(result); }

    static NQObjectArray contentRows(const Value& answer);
};

// MQUser rows (Value references) of "user/directList".
class MQFriendListFetchedResultsController : public MQOneSectionArrayBasedWithPagedNetworkingRequestFetchedResultsController {
public:
    static std::shared_ptr<MQFriendListFetchedResultsController> create() {
        return std::make_shared<MQFriendListFetchedResultsController>();
    }

    // The name searched for; setting it does not refresh. Empty: the requests carry no "name".
    const std::string& keyword() const { return keyword_; }
    void setKeyword(std::string keyword) { keyword_ = std::move(keyword); }

    void configureRefreshServerRequest(NQRequest& request) override;
    void configureLoadMoreServerRequest(NQRequest& request) override;
    // Same item: equal user ids.
    NQItemComparator itemHasSameIdentifierComparator() const override;

private:
    std::string keyword_;
};

}  // namespace rh
