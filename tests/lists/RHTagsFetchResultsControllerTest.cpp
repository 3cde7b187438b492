// The hashtag lists of the older family: promoted topics over the server-data store and the
// in-memory hashtag search, against the loopback double.
#include <gtest/gtest.h>

#include "OlderListsTestSupport.h"
#include "lists/RHTagsFetchResultsController.h"
#include "store/KlippetTag.h"
#include "store/RHCoreDataManager.h"
#include "store/RHObjectMapping.h"

namespace rh::test {
namespace {

// Checks two hashtag lists that page in the same way but keep their rows differently. The promoted
// topics live in the store: a refresh merges the first page and then withdraws the promotion of
// stored tags the page does not name, while a load-more only adds. The search keeps its rows in
// memory, starts when its text is set and loses its rows when a new search fails. Pages are
// scripted through one helper, and rows are compared by tag name.
constexpr const char* kPromotedPath = "rest/v2/tags/promoted";
constexpr const char* kFindTagPath = "rest/v2/tags/findTag";

// Takes the promotion time in seconds and writes it in milliseconds, so 200 goes out as 200000.
// The date transformer installed in SetUp reads it back, which lets scripted tags sort correctly
// among stored ones.
ServiceDouble::Answer tagsPage(const std::vector<std::pair<std::string, int64_t>>& tags) {
    Value content = Value::array();
    for (const auto& [name, promotedAt] : tags) {
        content.push_back(Value{{"tag", name}, {"promoteType", 1}, {"promoteTime", promotedAt * 1000}});
    }
    return answerOf(ServiceDouble::envelope(true, Value{{"content", content}}));
}

// A row that is not a tag, or has no name, becomes "?", so a mapping problem shows up as a wrong
// name in the comparison instead of stopping the test.
std::vector<std::string> tagNames(RHFetchResultsController& list) {
    std::vector<std::string> names;
    for (const NQObject& row : list.fetchedObjects()) {
        auto tag = row.mapped().as<KlippetTag>();
        names.push_back(tag ? tag->tagName().value_or("?") : "?");
    }
    return names;
}

class RHTagsFetchResultsControllerTest : public OlderListServerTest {
protected:
    void SetUp() override {
        OlderListServerTest::SetUp();
        // Has to be in place before a page is mapped, because the scripted promotion times are in
        // milliseconds.
        installMillisecondDateTransformer();
        servePath(kPromotedPath);
        servePath(kFindTagPath);
    }
    // Puts a promoted tag straight into the store, as if an earlier refresh had brought it. The
    // assertion at the end leaves only this helper, so a failed save is reported but the calling
    // test goes on.
    void storePromoted(const std::string& name, int64_t promotedAt) {
        auto context = AppContext::remoteContext();
        auto tag = *context->insertNew<KlippetTag>(KlippetTag::kEntityName);
        tag->setTagName(name);
        tag->setPromoteType(1);
        tag->setPromoteTime(Date::fromSeconds(double(promotedAt)));
        ASSERT_TRUE(context->saveToPersistentStoreAndWait().ok());
    }
    // Keeps three cases apart: 0 or more is the stored type, -1 a tag without a type, and -2 a tag
    // that was not found.
    int32_t promoteTypeOf(const std::string& name) {
        auto found = AppContext::remoteContext()->fetchFirst(
            FetchRequest(KlippetTag::kEntityName, Predicate::equal("tagName", Value(name))));
        auto tag = found.ok() ? std::dynamic_pointer_cast<KlippetTag>(*found) : nullptr;
        return tag ? tag->promoteType().value_or(-1) : -2;
    }
};

TEST_F(RHTagsFetchResultsControllerTest, ARefreshWithdrawsEveryPromotionTheFirstPageDoesNotList) {
    storePromoted("A", 300);
    storePromoted("B", 200);
    storePromoted("C", 100);
    auto topics = std::make_shared<RHTopicsFetchResultsController>();
    topics->setDelegate(delegate_);
    EXPECT_EQ(tagNames(*topics), (std::vector<std::string>{"A", "B", "C"})) << "latest promotion first";
    delegate_->syncMirror(*topics);

    // B is named again and stays, D is new, A and C are missing. By promotion time B at 200 comes
    // before D at 150.
    scriptAnswer(tagsPage({{"B", 200}, {"D", 150}}), kPromotedPath);
    EXPECT_FALSE(refresh(*topics).error);
    EXPECT_EQ(tagNames(*topics), (std::vector<std::string>{"B", "D"}));
    // The answer is 0 and not -2: withdrawing resets the type and keeps the tag in the store, it
    // merely drops out of this list.
    EXPECT_EQ(promoteTypeOf("A"), 0);
    EXPECT_EQ(promoteTypeOf("C"), 0);
    const RecordedRequest sent = double_->service().requestsTo(kPromotedPath).back();
    EXPECT_EQ(sent.param("pageNo"), "1");
    EXPECT_EQ(sent.param("pageSize"), "20");

    scriptAnswer(tagsPage({}), kPromotedPath);
    refresh(*topics);
    EXPECT_TRUE(tagNames(*topics).empty()) << "an empty first page withdraws every promotion";

    // The fetch limit.
    storePromoted("E", 50);
    storePromoted("F", 40);
    auto limited = std::make_shared<RHTopicsFetchResultsController>();
    // Set before the rows are first read. E at 50 is later than F at 40, so a limit of one leaves
    // E.
    limited->setLimit(1);
    EXPECT_EQ(tagNames(*limited), (std::vector<std::string>{"E"}));
}

TEST_F(RHTagsFetchResultsControllerTest, ALoadMoreAsksTheNextPageAndWithdrawsNothing) {
    std::vector<std::pair<std::string, int64_t>> first;
    // Exactly one full page, with times falling from 1000 to 981. Twenty rows count as page 1, so
    // the load-more must ask for page 2.
    for (int i = 0; i < 20; ++i) first.emplace_back("t" + std::to_string(i), 1000 - i);
    auto topics = std::make_shared<RHTopicsFetchResultsController>();
    scriptAnswer(tagsPage(first), kPromotedPath);
    refresh(*topics);
    ASSERT_EQ(tagNames(*topics).size(), 20u);
    // This page names none of the twenty tags already held. On a refresh that would withdraw them
    // all; on a load-more they stay and t20 makes 21.
    scriptAnswer(tagsPage({{"t20", 500}}), kPromotedPath);
    loadMore(*topics);
    EXPECT_EQ(double_->service().requestsTo(kPromotedPath).back().param("pageNo"), "2");
    EXPECT_EQ(tagNames(*topics).size(), 21u) << "nothing withdrawn";
}

TEST_F(RHTagsFetchResultsControllerTest, ASearchSendsTheTrimmedTextAddsEachTagOnceAndEmptiesOnFailure) {
    auto search = std::make_shared<RHTagSearchFetchResultsController>();
    search->setDelegate(delegate_);
    // No text has been set yet, so there is no request to send: the list fails with code 7 and the
    // path is never asked.
    CallOutcome unset = loadMore(*search);
    ASSERT_TRUE(unset.error) << "a load-more without a search text";
    EXPECT_EQ(unset.error->code(), 7);
    EXPECT_EQ(requestsTo(kFindTagPath), 0u);

    scriptAnswer(tagsPage({{"x", 1}, {"xy", 2}}), kFindTagPath);
    CallOutcome found;
    // Setting the text starts the search at once. The spaces and the line break are cut off first,
    // so both the request and the stored name are "x".
    search->setTagNameAnd("  x\n", found.completion());
    ASSERT_TRUE(waitFor([&] { return found.done(); }));
    EXPECT_FALSE(found.error);
    EXPECT_EQ(double_->service().requestsTo(kFindTagPath).back().param("tag"), "x");
    EXPECT_EQ(search->tagName(), std::optional<std::string>("x"));
    EXPECT_EQ(tagNames(*search), (std::vector<std::string>{"x", "xy"}));

    // "xy" is already held and only "xz" is added. Two rows count as page 1, so this goes out as
    // page 2.
    scriptAnswer(tagsPage({{"xy", 2}, {"xz", 3}}), kFindTagPath);
    loadMore(*search);
    EXPECT_EQ(tagNames(*search), (std::vector<std::string>{"x", "xy", "xz"})) << "a repeated tag is added once";
    EXPECT_EQ(double_->service().requestsTo(kFindTagPath).back().param("pageNo"), "2");

    delegate_->clear();
    scriptAnswer(ServiceDouble::failure("50000", "busy"), kFindTagPath);
    CallOutcome failed;
    // A new text that fails does not leave the old results standing: the three rows found for "x"
    // go in one batch, and has-more stays YES so that the search can be tried again.
    search->setTagNameAnd("y", failed.completion());
    ASSERT_TRUE(waitFor([&] { return failed.done(); }));
    EXPECT_EQ(failed.calls, 1);
    EXPECT_TRUE(failed.error);
    EXPECT_TRUE(search->fetchedObjects().empty());
    EXPECT_EQ(delegate_->briefs(), (std::vector<std::string>{"will", "delete(0,0)", "delete(1,0)", "delete(2,0)", "did"}));
    EXPECT_TRUE(search->hasMore());
}

}  // namespace
}  // namespace rh::test
