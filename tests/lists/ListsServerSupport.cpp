/*
 * Parks each request to one endpoint on the thread that serves it, so a test decides when and in
 * what order the answers go out. Handler, release and releaseAll meet on one mutex and one
 * condition variable, and a request is named by its place in the arrival order. The rest builds
 * page answers, creates the list for either binding and reads user ids back from rows of both
 * kinds. The fixture registers the handler in SetUp and frees parked threads in TearDown before
 * the base tear-down runs.
 */
#include "ListsServerSupport.h"

#include "store/User.h"

namespace rh::test {

ServiceDouble::Handler HeldAnswers::handler() {
    return [this](const RecordedRequest& request) {
        // Shared by the vector and this waiting thread, so the entry stays put when a later
        // arrival makes the vector grow.
        auto held = std::make_shared<Held>();
        held->request = request;
        std::unique_lock lock(mu_);
        held_.push_back(held);
        cv_.notify_all();
        // Waiting gives up the mutex, so further requests can arrive and the test can answer them.
        // Every waiter wakes on each notify and checks its own answer again. Once stopping_ is
        // set, a new request passes straight through.
        cv_.wait(lock, [&] { return held->answer.has_value() || stopping_; });
        if (held->answer) return *held->answer;
        return ServiceDouble::failure("503", "stopping", {}, 503);
    };
}

size_t HeldAnswers::arrived() const {
    std::lock_guard lock(mu_);
    // Counts answered requests too, since entries are never removed; that also keeps earlier
    // indexes valid.
    return held_.size();
}

RecordedRequest HeldAnswers::request(size_t index) const {
    std::lock_guard lock(mu_);
    return index < held_.size() ? held_[index]->request : RecordedRequest();
}

void HeldAnswers::release(size_t index, ServiceDouble::Answer answer) {
    std::lock_guard lock(mu_);
    if (index >= held_.size()) {
        ADD_FAILURE() << "no held request " << index;
        return;
    }
    held_[index]->answer = std::move(answer);
    cv_.notify_all();
}

void HeldAnswers::releaseAll() {
    std::lock_guard lock(mu_);
    stopping_ = true;
    cv_.notify_all();
}

Value usersPageBody(const std::vector<int64_t>& ids) {
    Value rows = Value::array();
    for (int64_t id : ids) rows.push_back(Value{{"userId", id}, {"nickName", "user " + std::to_string(id)}});
    return ServiceDouble::envelope(true, Value{{"content", rows}, {"totalElements", int64_t(ids.size())}});
}

Value pageWithoutContentBody() { return ServiceDouble::envelope(true, Value{{"totalElements", 0}}); }

ServiceDouble::Answer usersPage(const std::vector<int64_t>& ids) { return answerOf(usersPageBody(ids)); }

ServiceDouble::Answer failedPage() { return ServiceDouble::failure("30001", "page failed"); }

std::string bindingName(PagedBinding binding) { return binding == PagedBinding::Older ? "Older" : "Newer"; }

int64_t userIdOfRow(const NQObject& row) {
    // The managed object spells the key "userID", the JSON row "userId".
    if (row.kind() == NQObject::Kind::Mapped && row.mapped().managed) {
        return row.mapped().managed->valueForKey("userID").int64Value();
    }
    if (row.kind() == NQObject::Kind::Value) return row.value()["userId"].int64Value();
    return -1;
}

std::vector<int64_t> userIdsOf(NQBaseFetchedResultsController& list) {
    std::vector<int64_t> ids;
    for (const NQObject& row : list.arrayOfObjectsInFirstSection()) ids.push_back(userIdOfRow(row));
    return ids;
}

void HeldLegacyPagedList::fill(RHRequest& request, size_t page) {
    // Page 2 gives "rest/v2/lists/page?pageNo=2&pageSize=20"; the newer binding passes the same
    // two values as params instead.
    request.setPath(std::string(kHeldPagePath) + "?pageNo=" + std::to_string(page) + "&pageSize=20");
    request.setResponseDescriptor(ResponseDescriptor::make(RHRequest::mapping().serverUserMapping(), RequestMethod::Any,
                                                           std::nullopt, std::string(kRowsKeyPath)));
}

void HeldNewerPagedList::fill(NQRequest& request, size_t page) {
    request.setPath(std::string(kHeldPagePath));
    request.setParams(Value{{"pageNo", int64_t(page)}, {"pageSize", 20}});
    request.setLoginRequired(false);
}

std::shared_ptr<PagedList> makeHeldPagedList(PagedBinding binding) {
    if (binding == PagedBinding::Older) return std::make_shared<HeldLegacyPagedList>();
    return std::make_shared<HeldNewerPagedList>();
}

std::string lastRequestTag(PagedList& list) {
    // The older binding exposes its request through a separate accessor, so the concrete type is
    // checked first.
    if (auto* older = dynamic_cast<HeldLegacyPagedList*>(&list)) {
        return older->ongoingLegacyRequest() ? older->ongoingLegacyRequest()->userinfo().stringValue() : "";
    }
    return list.ongoingRequest() ? list.ongoingRequest()->userinfo().stringValue() : "";
}

void ListServerTest::SetUp() {
    ApiServerTest::SetUp();
    NQClient::configureSessionsForTesting({authority_.certificateDer()},
                                          {{kOwnHost, "127.0.0.1"}, {kOutsideHost, "127.0.0.1"}});
    double_->endpoint("GET", kHeldPagePath, held_.handler());
}

void ListServerTest::TearDown() {
    held_.releaseAll();
    ApiServerTest::TearDown();
}

}  // namespace rh::test
