// Answers mapped into the stores: a page of rows visible on the main thread when the success block
// runs, and the liked-state fix of klippet answers (its paths, its rows, its edge cases).
#include "ApiTestSupport.h"
#include "store/Klippet.h"
#include "store/RHPageMappingResult.h"

namespace rh::test {
namespace {

// These tests feed canned server answers through the client and then read the klippet store to see
// what the mapping wrote. The liked-state fix is tested in three steps: which paths it covers, how
// it rewrites an answer by itself, and how it behaves in a full request. It depends on stored
// rows, so those tests fill the store first. The helpers build stored klippets and answer rows
// that are matched by bid.
class RHClientMappingTest : public ApiServerTest {
protected:
    // Stored klippets of the server-data store: bid -> liked.
    void storeKlippets(const std::vector<std::pair<std::string, bool>>& rows) {
        auto context = AppContext::remoteContext();
        // Ids count up from 1001 in the order given, so the first two rows get 1001 and 1002, the
        // ids the stale feed answer uses for L1 and L2.
        int64_t id = 1000;
        for (const auto& [bid, liked] : rows) {
            auto k = Klippet::insertInManagedObjectContext(*context);
            ASSERT_TRUE(k.ok());
            (*k)->setKlippetIDValue(++id);
            (*k)->setBid(bid);
            (*k)->setLikedValue(liked);
            (*k)->setLikedNumValue(0);
        }
        // Saves and waits, so the rows are in the persistent store before a test goes on to use
        // them.
        ASSERT_TRUE(context->saveToPersistentStoreAndWait().ok());
    }
    std::shared_ptr<Klippet> stored(const std::string& bid) {
        auto found = AppContext::remoteContext()->fetch<Klippet>(FetchRequest("Klippet", Predicate::equal("bid", bid)));
        // A failed fetch and an unknown bid both give nullptr, so a caller that is not sure of the
        // row must check before using it.
        if (!found.ok() || found->empty()) return nullptr;
        return found->front();
    }
    static Value row(const std::string& bid, int64_t klippetId, Value liked, Value likedNum) {
        Value r = Value::dictionary({{"bid", bid}, {"klippetId", klippetId}});
        // A null argument leaves the key out altogether, which is how the cases build rows with a
        // missing "liked" or "likedNum".
        if (!liked.isNull()) r.set("liked", liked);
        if (!likedNum.isNull()) r.set("likedNum", likedNum);
        return r;
    }
};

TEST_F(RHClientMappingTest, TheLikedStateFixAppliesToKlippetPathsButNotToCounts) {
    const std::pair<const char*, bool> cases[] = {
        {"rest/v2/klippets/popular?_=1456820102000", true},
        {"rest/v2/klippets/feeds?_=1", true},
        {"rest/v2/klippets/B1", true},
        {"rest/v2/klippets/popular/count", false},
        {"rest/v2/klippets/feeds/count?anchor=1", false},
        {"rest/v2/klippets/unreadCount", true},  // "Count", not "count": the test is case-sensitive
        {"rest/v2/klippets?_=1", false},         // the following feed has no "v2/klippets/"
        {"rest/v2/users/me", false},
    };
    // Paths are passed as a request holds them, relative and with their query, so the query must
    // not disturb the decision.
    for (const auto& [path, fixed] : cases) EXPECT_EQ(RHClient::needsLikedStateFix(path), fixed) << path;
}

TEST_F(RHClientMappingTest, TheLikedStateFixKeepsLocallyLikedKlippetsLiked) {
    // L1 and L3 are liked on the device and L2 is not, so L2 shows that an unliked klippet passes
    // through unchanged.
    storeKlippets({{"L1", true}, {"L2", false}, {"L3", true}});
    auto context = AppContext::remoteContext();
    struct Case {
        const char* what;
        Value in;
        Value out;
    };
    auto list = [](std::vector<Value> rows) { return Value::array(std::move(rows)); };
    // For a klippet stored as liked, "liked" becomes the number 1 and "likedNum" is at least 1: 0,
    // "0" or a missing count becomes 1, while 5 stays 5. The rows have ids 1 to 3 but the stored
    // klippets 1001 to 1003, so the match can only come from the bid. Answers of another shape
    // must come back unchanged.
    const Case cases[] = {
        {"result a list",
         Value::dictionary({{"result", list({row("L1", 1, false, 0), row("L2", 2, false, 0), row("L3", 3, true, 5)})}}),
         Value::dictionary({{"result", list({row("L1", 1, 1, 1), row("L2", 2, false, 0), row("L3", 3, 1, 5)})}})},
        {"result.content a list, likedNum missing or a numeric text",
         Value::dictionary({{"result", Value::dictionary({{"content", list({row("L1", 1, Value(), Value()),
                                                                            row("L3", 3, false, "0")})}})}}),
         Value::dictionary({{"result", Value::dictionary({{"content", list({row("L1", 1, 1, 1), row("L3", 3, 1, 1)})}})}})},
        {"result a number", Value::dictionary({{"result", 42}}), Value::dictionary({{"result", 42}})},
        {"no result", Value::dictionary({{"success", "true"}}), Value::dictionary({{"success", "true"}})},
        {"rows that are no objects or have no bid",
         Value::dictionary({{"result", list({Value("L1"), Value::dictionary({{"klippetId", 1}})})}}),
         Value::dictionary({{"result", list({Value("L1"), Value::dictionary({{"klippetId", 1}})})}})},
        {"an unknown klippet", Value::dictionary({{"result", list({row("X", 9, false, 0)})}}),
         Value::dictionary({{"result", list({row("X", 9, false, 0)})}})},
    };
    for (const Case& c : cases) {
        // Compared as JSON text, where the number 1 and true are written differently, so the type
        // of "liked" is checked along with its value.
        EXPECT_EQ(RHClient::applyLikedStateFix(c.in, *context).toJson(), c.out.toJson()) << c.what;
    }
}

TEST_F(RHClientMappingTest, AStaleFeedAnswerDoesNotUnlikeAKlippetLikedOnTheDevice) {
    storeKlippets({{"L1", true}, {"L2", true}});
    // The server calls both klippets unliked, with counts 0 and 5, although the store has them as
    // liked.
    Value answer = ServiceDouble::envelope(true, Value::array({row("L1", 1001, false, 0), row("L2", 1002, false, 5)}));
    double_->answer("GET", "rest/v2/klippets/popular", answerOf(answer));
    // The same answer is served on the count path, so any difference in the result comes from the
    // path alone.
    double_->answer("GET", "rest/v2/klippets/popular/count", answerOf(answer));
    auto descriptor = ResponseDescriptor::make(RHRequest::mapping().serverKlippetMapping(),
                                               RequestMethod::Any, std::nullopt, std::string("result"));
    // The earlier before-mapping block still runs, after the fix.
    bool hookSawFixedRows = false;
    Outcome feed;
    auto request = feed.makeRequest();
    request->setPath("rest/v2/klippets/popular?_=1456820102000");
    request->setResponseDescriptor(descriptor);
    request->setBeforeMappingBlock([&hookSawFixedRows](Value v) {
        // The list was sent with liked = false, so seeing 1 here means the fix ran before this
        // block.
        hookSawFixedRows = v["result"][0]["liked"] == Value(1);
        return v;
    });
    send(RHClient::socialClient(), request, feed);
    ASSERT_EQ(feed.successes, 1) << (feed.error ? feed.error->debugDescription() : "");
    EXPECT_TRUE(hookSawFixedRows);
    EXPECT_TRUE(stored("L1")->likedValue());
    // The count 0 was raised to 1 to include the user's own like, while L2's 5 is kept and not
    // raised to 6.
    EXPECT_EQ(stored("L1")->likedNumValue(), 1);
    EXPECT_TRUE(stored("L2")->likedValue());
    EXPECT_EQ(stored("L2")->likedNumValue(), 5);

    // Not applied to a count path: the answer's values win.
    Outcome count;
    auto countRequest = count.makeRequest();
    countRequest->setPath("rest/v2/klippets/popular/count");
    countRequest->setResponseDescriptor(descriptor);
    // This request has to come second: it overwrites the stored liked values, which the fix needs
    // for the feed request above.
    send(RHClient::socialClient(), countRequest, count);
    ASSERT_EQ(count.successes, 1);
    EXPECT_FALSE(stored("L1")->likedValue());
    EXPECT_EQ(stored("L1")->likedNumValue(), 0);
}

TEST_F(RHClientMappingTest, APageIsInTheServerStoreOnTheMainThreadWhenTheSuccessBlockRuns) {
    Value rows = Value::array();
    for (int i = 0; i < 20; ++i) rows.push_back(row("P" + std::to_string(i), 5000 + i, false, i));
    // The total of 57 differs from the 20 rows sent, so it can only come from the page object and
    // not from counting rows.
    Value page = Value::dictionary({{"content", rows}, {"totalElements", 57}, {"number", 0}, {"size", 20},
                                    {"lastPage", false}});
    double_->answer("GET", "rest/v2/klippets/owned", answerOf(ServiceDouble::envelope(true, page)));

    size_t rowsSeenInStore = 0;
    int64_t total = 0;
    size_t mapped = 0;
    bool onMain = false;
    // Built by hand instead of through Outcome, because the store has to be read inside the
    // success block. There is no failure block, so a failed request shows up as the wait below
    // timing out.
    auto request = RHRequest::requestWithSuccessBlock(
        [&](const MappingResult& result) {
            onMain = isMainThread();
            // Counts every klippet in the store, so the 20 expected below also means that no other
            // rows were there.
            auto all = AppContext::remoteContext()->executeFetchRequest(FetchRequest("Klippet"));
            rowsSeenInStore = all.ok() ? all->size() : 0;
            mapped = result.objectsForKeyPath("result.content").size();
            // If the object at "result" is not a page result, total stays 0 and the check for 57
            // fails.
            if (auto p = result.objectForKeyPath("result").as<RHPageMappingResult>()) total = p->totalElements();
        },
        {});
    request->setPath("rest/v2/klippets/owned");
    request->setParams(Value::dictionary({{"userId", "U1"}, {"pageNo", 1}, {"pageSize", 20}}));
    auto& mapping = RHRequest::mapping();
    // Two descriptors read the same answer at nested key paths: the rows under "result.content"
    // and the page that surrounds them under "result".
    request->setResponseDescriptors(
        {ResponseDescriptor::make(mapping.serverKlippetMapping(), RequestMethod::Get, std::nullopt,
                                  std::string("result.content")),
         ResponseDescriptor::make(mapping.pageMapping(), RequestMethod::Get, std::nullopt, std::string("result"))});
    RHClient::socialClient()->enqueueRequest(request);
    ASSERT_TRUE(waitFor([&] { return mapped > 0; }));
    EXPECT_TRUE(onMain);
    EXPECT_EQ(mapped, 20u);
    EXPECT_EQ(rowsSeenInStore, 20u);
    EXPECT_EQ(total, 57);
    // The page size is set as a number but arrives as the text "20" in the request's parameters.
    EXPECT_EQ(double_->service().requestsTo("rest/v2/klippets/owned").at(0).param("pageSize"), "20");
}

TEST_F(RHClientMappingTest, ARequestSentBeforeTheStoresOpenIsSentAndMapped) {
    // Nothing has opened the stores yet in this home; the first request opens them.
    double_->answer("GET", "rest/v2/klippets/B7",
                    answerOf(ServiceDouble::envelope(true, row("B7", 77, false, 3))));
    Outcome outcome;
    auto request = outcome.makeRequest();
    request->setPath("rest/v2/klippets/B7");
    // Here "result" is a single object rather than a list, and the same klippet mapping has to
    // accept it.
    request->setResponseDescriptor(ResponseDescriptor::make(RHRequest::mapping().serverKlippetMapping(),
                                                            RequestMethod::Any, std::nullopt, std::string("result")));
    send(RHClient::socialClient(), request, outcome);
    ASSERT_EQ(outcome.successes, 1);
    // Stops the test if the row is missing, since the next line dereferences the pointer.
    ASSERT_TRUE(stored("B7"));
    // This path is one the liked-state fix covers, but no klippet was stored as liked, so the
    // server's count of 3 must arrive unchanged.
    EXPECT_EQ(stored("B7")->likedNumValue(), 3);
}

}  // namespace
}  // namespace rh::test
