/*
 * Sets up and tears down the state that comment-screen tests share, and supplies their helpers.
 * Rows made by user, klippet and comment go into the remote context and reach the store through
 * save; the fixed klippet id 77 ties comments to their klippet. openSheet then presents the list,
 * settle and pump move the virtual clock, and the request helpers read what the server double
 * recorded. Links and notifications are collected from SetUp until TearDown removes the observers.
 */
#include "inbox/CommentsTestSupport.h"

#include "api/RHSessionToken.h"
#include "common/NotificationCenterAddition.h"
#include "inbox/InboxScenes.h"
#include "platform/graphics/TextMeasurer.h"
#include "platform/ui/Storyboard.h"
#include "shell/RHURLSchemaUtil.h"
#include "store/RHCoreDataManager.h"
#include "store/RHObjectMapping.h"
#include "store/RHUserBasic.h"
#include "widgets/SharedWidgets.h"

namespace rh::test {

void CommentsTest::SetUp() {
    ApiServerTest::SetUp();
    installMillisecondDateTransformer();
    api_ = std::make_unique<OlderApiDouble>(*double_);
    RHSessionToken::setProvider([] { return std::string("session-token"); });
    RHUserBasic::currentUser()->setUserId("900");
    RHUserBasic::currentUser()->setBid("me");
    SignInGate::setChecker([] { return true; });
    // No mention picker unless a test registers one: another test of the process may have left the
    // accounts' scenes, the real picker among them.
    Storyboard::unregisterStoryboard("Friends");
    registerInboxScenes();
    root_ = ViewController::make();
    window_->setRootViewController(root_);
    window_->makeKeyAndVisible();
    auto& center = NotificationCenter::defaultCenter();
    // Every observer here is registered under `this`, so the single removeObserver(this) in
    // TearDown drops them all.
    center.addObserver(this, std::string(kSchemaRequestNotification),
                       [this](const Notification& n) { links_.push_back(n.userInfo["url"].stringValue()); });
    for (auto name : {kCommentDeletedNotification, kCommentDeleteFailNotification, kCommentReplyNotification}) {
        center.addObserver(this, std::string(name), [this, name](const Notification& n) {
            // An object that is not a Comment is recorded as "?", while a comment without a bid
            // leaves nothing after the space.
            auto c = n.object.ifReference<Comment>();
            notifications_.push_back(std::string(name) + " " + (c ? c->bid().value_or("") : std::string("?")));
        });
    }
}

void CommentsTest::TearDown() {
    // Observers go first: their lambdas hold `this`, and closing the screens below must not add to
    // the recorded lists.
    NotificationCenter::defaultCenter().removeObserver(this);
    window_->setRootViewController(nullptr);
    root_.reset();
    settle();
    TextMeasurer::shared().setFixedAdvanceForTesting(std::nullopt);
    Storyboard::unregisterStoryboard("Friends");
    resetPipeline();
    api_.reset();
    ApiServerTest::TearDown();
}

std::shared_ptr<User> CommentsTest::user(const std::string& bid, std::optional<int64_t> userId,
                                         std::optional<std::string> handle) {
    auto u = *AppContext::remoteContext()->insertNew<User>("User");
    // An empty bid or a missing userId leaves that attribute unset, which lets a test build an
    // incomplete user.
    if (!bid.empty()) u->setBid(bid);
    if (userId) u->setUserIDValue(*userId);
    u->setUniqueHandler(handle);
    return u;
}

std::shared_ptr<Klippet> CommentsTest::klippet(const std::shared_ptr<User>& author, int64_t commentsNum) {
    auto k = *AppContext::remoteContext()->insertNew<Klippet>("Klippet");
    k->setKlippetID(77);
    k->setBid(std::string("k77"));
    k->setAuthor(author);
    k->setCommentsNumValue(commentsNum);
    return k;
}

std::shared_ptr<Comment> CommentsTest::comment(int64_t id, const std::shared_ptr<User>& by, const std::string& text,
                                               int32_t type) {
    auto c = *AppContext::remoteContext()->insertNew<Comment>("Comment");
    // The id drives three fields: comment(5, ...) gets bid "c5", comment id 5 and index 5.
    c->setBid("c" + std::to_string(id));
    c->setCommentIdValue(id);
    c->setIndexValue(id);
    c->setTargetIdValue(77);
    c->setTargetTypeValue(Comment::kTargetTypeKlippet);
    c->setCommentTypeValue(type);
    c->setStatusValue(0);
    c->setLikedNumValue(0);
    if (!text.empty()) c->setCommentText(text);
    c->setCommentBy(by);
    return c;
}

void CommentsTest::save() { ASSERT_TRUE(AppContext::remoteContext()->saveToPersistentStoreAndWait().ok()); }

void CommentsTest::settle() {
    // Chained transitions (a fade, then a presentation) each take their turn.
    for (int i = 0; i < 4; ++i) {
        driver_.settle();
        driver_.advance(0.4);
    }
    driver_.settle();
}

void CommentsTest::pump(double seconds) {
    drain(0.05);
    driver_.advance(seconds);
    drain(0.05);
}

std::shared_ptr<RHCommentsViewController> CommentsTest::openSheet(const std::shared_ptr<Klippet>& k) {
    // Counted before opening, so a load from an earlier sheet cannot satisfy the wait below.
    const size_t loads = requestsTo("GET", "listByKlippetId");
    auto sheet = RHCommentsViewController::showMe(*root_, k);
    EXPECT_TRUE(sheet);
    if (!sheet) return nullptr;
    settle();
    EXPECT_TRUE(waitFor([&] {
        // Each poll moves virtual time itself, since the presentation cannot progress while that
        // clock stands still.
        driver_.advance(0.1);
        return root_->presentedViewController() != nullptr && requestsTo("GET", "listByKlippetId") > loads;
    }, 60));
    // The wait ends once the request is recorded, which may be before its answer is handled; this
    // lets the answer in.
    pump(0.5);
    settle();
    return sheet;
}

std::shared_ptr<RHCommentTableViewCell2> CommentsTest::rowOf(const RHCommentsViewController& sheet, const Comment& c) {
    auto table = sheet.commentsVC()->tableView();
    for (const auto& cell : table->visibleCells()) {
        auto row = std::dynamic_pointer_cast<RHCommentTableViewCell2>(cell);
        // Matches by bid, not by pointer, so another instance of the same comment also finds its
        // row; a row scrolled out of view gives null.
        if (row && row->comment() && row->comment()->bid() == c.bid()) return row;
    }
    return nullptr;
}

// The method must match exactly, but the fragment may occur anywhere in the target; matches keep
// their recorded order.
std::vector<RecordedRequest> CommentsTest::requests(const std::string& method, const std::string& fragment) const {
    std::vector<RecordedRequest> out;
    for (const auto& r : double_->service().requests())
        if (r.method == method && r.target.find(fragment) != std::string::npos) out.push_back(r);
    return out;
}

size_t CommentsTest::requestsTo(const std::string& method, const std::string& fragment) const {
    return requests(method, fragment).size();
}

bool CommentsTest::waitForRequests(const std::string& method, const std::string& fragment, size_t count) {
    // `count` is a total, not an increase: after 2 matching requests, waiting for one more takes
    // 3.
    return waitFor([&] { return requestsTo(method, fragment) >= count; }, 60);
}

}  // namespace rh::test
