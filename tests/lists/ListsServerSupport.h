// The paged lists' fixtures over the loopback service double: an endpoint that holds each request
// until the test answers it (so tests decide the order in which answers arrive), the two bindings
// as test lists that ask the held endpoint for pages, and the fixture that points both request
// pipelines at the double.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ListsTestSupport.h"
#include "api/ApiTestSupport.h"
#include "lists/RHOneSectionArrayBasedWithPagedLegacyNetworkingRequestFetchedResultsController.h"
#include "lists/RHOneSectionArrayBasedWithPagedNetworkingRequestFetchedResultsController.h"

namespace rh::test {

inline constexpr const char* kHeldPagePath = "rest/v2/lists/page";

// Requests to one endpoint, each held (its server thread waiting) until the test answers it.
class HeldAnswers {
public:
    ServiceDouble::Handler handler();
    size_t arrived() const;
    RecordedRequest request(size_t index) const;
    // Answers the index-th request (in arrival order).
    void release(size_t index, ServiceDouble::Answer answer);
    // Answers every held request and every later one with a 503 (tear-down).
    void releaseAll();

private:
    struct Held {
        RecordedRequest request;
        std::optional<ServiceDouble::Answer> answer;
    };
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::vector<std::shared_ptr<Held>> held_;
    bool stopping_ = false;
};

// An envelope whose "result"."content" lists users with these ids ({"userId", "nickName"}).
Value usersPageBody(const std::vector<int64_t>& ids);
// An envelope whose "result" has no "content".
Value pageWithoutContentBody();
// A page answer and a failed envelope.
ServiceDouble::Answer usersPage(const std::vector<int64_t>& ids);
ServiceDouble::Answer failedPage();

enum class PagedBinding { Older, Newer };
std::string bindingName(PagedBinding binding);

// The user id a row of either binding stands for (-1 when none).
int64_t userIdOfRow(const NQObject& row);
std::vector<int64_t> userIdsOf(NQBaseFetchedResultsController& list);

// The older binding asking the held endpoint for "pageNo" 1 (refresh) or currentPage + 1, mapping
// "result.content" into User rows of the server-data store.
class HeldLegacyPagedList final : public RHOneSectionArrayBasedWithPagedLegacyNetworkingRequestFetchedResultsController {
public:
    using RHOneSectionArrayBasedWithPagedLegacyNetworkingRequestFetchedResultsController::configureLoadMoreServerRequest;
    using RHOneSectionArrayBasedWithPagedLegacyNetworkingRequestFetchedResultsController::configureRefreshServerRequest;
    void configureRefreshServerRequest(RHRequest& request) override { fill(request, 1); }
    void configureLoadMoreServerRequest(RHRequest& request) override { fill(request, currentPage() + 1); }

private:
    static void fill(RHRequest& request, size_t page);
};

// The newer binding asking the held endpoint the same way; rows are the decoded JSON rows.
class HeldNewerPagedList final : public RHOneSectionArrayBasedWithPagedNetworkingRequestFetchedResultsController {
public:
    void configureRefreshServerRequest(NQRequest& request) override { fill(request, 1); }
    void configureLoadMoreServerRequest(NQRequest& request) override { fill(request, currentPage() + 1); }

private:
    static void fill(NQRequest& request, size_t page);
};

using PagedList = NQOneSectionArrayBasedWithPagedNetworkingRequestFetchedResultsController;
std::shared_ptr<PagedList> makeHeldPagedList(PagedBinding binding);
// The request id the list put into its last request.
std::string lastRequestTag(PagedList& list);

// Both pipelines pointed at the double, the held endpoint registered behind the gateway's checks.
class ListServerTest : public ApiServerTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Turns the main loop until `n` requests are held.
    bool waitForHeld(size_t n) {
        return waitFor([&] { return held_.arrived() >= n; });
    }

    HeldAnswers held_;
};

}  // namespace rh::test
