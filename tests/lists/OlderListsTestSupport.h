// Fixtures of the older list family's tests:
//   - OlderRecordingDelegate: records every event of an older list and replays each batch on plain
//     vectors, one per section, by the table's rules (deletes at old paths, applied first from the
//     bottom; inserts at new paths from the top), then compares every section the batch touched
//     with the list that closed the batch. Problems are collected, not thrown.
//   - OlderListServerTest: the request pipeline pointed at the loopback double, with scripted page
//     endpoints (each answer taken in turn; an empty page when the script ran out).
//   - Two user lists over those endpoints: the fetch-backed kind over the server-data store's User
//     rows and the in-memory kind holding the mapped User rows.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ListsTestSupport.h"
#include "api/ApiTestSupport.h"
#include "lists/RHOnceFetchResultsController.h"

namespace rh::test {

inline constexpr const char* kOlderUsersPath = "rest/v2/older/users";

struct OlderEvent {
    enum class Kind { Will, Did, Object };
    Kind kind = Kind::Will;
    RHFetchResultsController* sender = nullptr;
    NQObject object;
    std::optional<IndexPath> indexPath;
    std::optional<IndexPath> newIndexPath;
    NQFetchedResultsChangeType type = NQFetchedResultsChangeType::Update;
    // "will", "did", "insert(row,section)", "delete(row,section)", "update(row,section)",
    // "move(row,section->row,section)".
    std::string brief() const;
};

class OlderRecordingDelegate final : public RHFetchResultsControllerDelegate {
public:
    void controllerDidChangeObject(RHFetchResultsController& controller, const NQObject& object,
                                   std::optional<IndexPath> indexPath, NQFetchedResultsChangeType type,
                                   std::optional<IndexPath> newIndexPath) override;
    void controllerWillChangeContent(RHFetchResultsController& controller) override;
    void controllerDidChangeContent(RHFetchResultsController& controller) override;

    const std::vector<OlderEvent>& events() const { return events_; }
    std::vector<std::string> briefs() const;
    // The senders of the events, in order.
    std::vector<RHFetchResultsController*> senders() const;
    void clear() { events_.clear(); }
    std::string problemText() const;
    // Starts the mirror of a section from the list's rows.
    void syncMirror(RHFetchResultsController& list, size_t section = 0);
    const std::vector<NQObject>& mirror(size_t section) { return rows_[section]; }

private:
    void replay(RHFetchResultsController& list);

    int depth_ = 0;
    std::vector<OlderEvent> events_;
    std::vector<OlderEvent> batch_;
    std::map<size_t, std::vector<NQObject>> rows_;
    std::vector<std::string> problems_;
};

// The user id of a mapped User row (-1 for anything else).
int64_t olderUserId(const NQObject& row);
std::vector<int64_t> olderUserIds(const NQObjectArray& rows);

// Scripted answers per path, shared with the double's server threads.
class PageScript {
public:
    ServiceDouble::Handler handler(const std::string& path);
    void push(const std::string& path, ServiceDouble::Answer answer);

private:
    std::mutex mu_;
    std::map<std::string, std::deque<ServiceDouble::Answer>> answers_;
};

// The request of the user lists: `path`?page=<page>, "result.content" mapped into User rows.
void fillUsersRequest(RHRequest& request, const std::string& path, uint32_t page);

// The fetch-backed kind: every User row of the server-data store with a user id, by user id.
class StoredUsersList : public RHFetchResultsController {
public:
    std::string path = kOlderUsersPath;
    std::shared_ptr<ManagedObjectContext> coredataContext() override;
    std::optional<FetchRequest> coredataFetchRequest() override;
    void configureRefreshServerRequest(RHRequest& request) override { fillUsersRequest(request, path, 1); }
    void configureLoadMoreServerRequest(RHRequest& request) override {
        fillUsersRequest(request, path, currentPage() + 1);
    }
};

// The in-memory kind holding the mapped User rows; a row is held when one with its user id is.
class AnsweredUsersList : public RHOnceFetchResultsController {
public:
    std::string path = kOlderUsersPath;
    void configureRefreshServerRequest(RHRequest& request) override {
        RHOnceFetchResultsController::configureRefreshServerRequest(request);
        fillUsersRequest(request, path, 1);
    }
    void configureLoadMoreServerRequest(RHRequest& request) override {
        RHOnceFetchResultsController::configureLoadMoreServerRequest(request);
        fillUsersRequest(request, path, currentPage() + 1);
    }
    bool itemAlreadExsited(const NQObject& object) override;

protected:
    std::shared_ptr<RHOnceFetchResultsController> makeEmptyCopy() const override;
};

class OlderListServerTest : public ApiServerTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Calls refresh or load-more and turns the main loop until it completed.
    CallOutcome refresh(RHFetchResultsController& list);
    CallOutcome loadMore(RHFetchResultsController& list);
    // Scripts the next answer of `path` as a users page.
    void script(const std::vector<int64_t>& ids, const std::string& path = kOlderUsersPath);
    void scriptAnswer(ServiceDouble::Answer answer, const std::string& path = kOlderUsersPath);
    size_t requestsTo(const std::string& path = kOlderUsersPath) const { return double_->service().requestsTo(path).size(); }
    // Serves `path` from the script.
    void servePath(const std::string& path);

    PageScript pages_;
    std::shared_ptr<OlderRecordingDelegate> delegate_;
};

}  // namespace rh::test
