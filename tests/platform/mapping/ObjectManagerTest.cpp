// The object manager: answers mapped on the mapping queue, saved through, handed to the main
// thread in the main-queue context.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "MappingTestSupport.h"
#include "platform/mapping/MappingError.h"
#include "platform/mapping/ObjectManager.h"

namespace rh::test {
namespace {

// Sends answers through an ObjectManager and checks what its handler receives: records and rows,
// their order, the thread, and the context the rows belong to. The manager holds the envelope
// mapping for its answers, and a request can add descriptors of its own. Mapping runs on another
// thread while the handler comes through the main run loop, so a test must pump that loop to get a
// result; run() does this for a single request. One test skips the manager and shares a mapping
// between threads, and another checks the way back from objects to request bodies.
class ObjectManagerTest : public MappingTest {
protected:
    void SetUp() override {
        // The base class must go first: it creates the store and the mappings used on the next
        // lines.
        MappingTest::SetUp();
        manager_ = ObjectManager::managerWithBaseURL("https://api.example/");
        manager_->setManagedObjectStore(store_);
        manager_->addResponseDescriptor(
            ResponseDescriptor::make(maps_->envelope, RequestMethod::Any, std::nullopt, std::nullopt));
    }

    // Turns the asynchronous call into a plain one: the main loop runs until the handler has
    // filled out, for 20 seconds at most. If nothing arrives the wait fails the test, and the
    // caller gets a cancelled error instead of an empty optional.
    Result<MappingResult> run(MappingRequest request) {
        std::optional<Result<MappingResult>> out;
        bool onMain = false;
        manager_->mapResponse(std::move(request), [&](Result<MappingResult> r) {
            onMain = isMainThread();
            out.emplace(std::move(r));
        });
        EXPECT_TRUE(RunLoop::main().runUntil([&] { return out.has_value(); }, 20.0));
        EXPECT_TRUE(onMain);
        if (!out) return Error::cancelled();
        return std::move(*out);
    }
    MappingRequest request(std::string body, std::vector<ResponseDescriptor> descriptors = {}) {
        MappingRequest r;
        r.response = {200, RequestMethod::Get, "https://api.example/rest/posts"};
        r.body = std::move(body);
        r.descriptors = std::move(descriptors);
        return r;
    }
    ResponseDescriptor posts(std::string keyPath) {
        return ResponseDescriptor::make(maps_->post, RequestMethod::Any, std::nullopt, std::move(keyPath));
    }

    std::shared_ptr<ObjectManager> manager_;
};

TEST_F(ObjectManagerTest, RowsReachTheMainThreadInTheMainContextAfterTheSaveAndTheEnvelopeComesFirst) {
    auto main = store_->mainQueueContext();
    auto r = run(request(R"({"success": "true", "result": {"content": [{"id": 1, "title": "a",
                              "author": {"id": 4}}, {"id": 2}]}})",
                         {posts("result.content")}));
    ASSERT_TRUE(r.ok()) << r.error().debugDescription();
    EXPECT_TRUE(r->firstObject().as<EnvelopeRecord>());
    auto& rows = r->objectsForKeyPath("result.content");
    ASSERT_EQ(rows.size(), 2u);
    for (auto& row : rows) {
        ASSERT_TRUE(row.managed);
        // A row must arrive as an object of the main context, with no valid objectID beside it.
        EXPECT_EQ(row.managed->managedObjectContext(), main);
        EXPECT_FALSE(row.objectID.isValid());
    }
    EXPECT_EQ(rows[0].managed->stringForKey("title"), "a");
    EXPECT_EQ(rows[0].managed->objectForKey("author")->int64ForKey("personID"), 4);
    // Fetched in the main context without a refetch of the store, and in the file.
    EXPECT_EQ(main->countForFetchRequest(FetchRequest("Post")).value(), 2u);
    EXPECT_EQ(rowsInFile("Post", "postID").size(), 2u);
}

// A mapping is shared by every thread that maps with it, and the first runs work out its key
// index at the same time: each thread reads its own answers whole.
TEST_F(ObjectManagerTest, ThreadsMappingWithOneNewMappingAtOnceEachReadTheirOwnAnswers) {
    auto page = maps_->page->copy();  // no run has used it yet
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                // Totals never overlap between threads: thread 2 uses 2000 to 2049. A value read
                // from another thread's answer therefore shows up as wrong.
                const int64_t total = t * 1000 + i;
                const bool last = (i % 2) == 1;
                ObjectMapper mapper(store_);
                auto doc = Value::fromJson(R"({"total": )" + std::to_string(total) +
                                           R"(, "lastPage": )" + (last ? "true" : "false") + "}");
                auto r = mapper.mapDocument(doc.value(), {ResponseDescriptor::make(page, RequestMethod::Any,
                                                                                   std::nullopt, std::nullopt)},
                                            ResponseInfo{});
                auto record = r.firstObject().as<PageRecord>();
                if (!record || record->valueForKey("total") != Value(total) || record->valueForKey("lastPage") != Value(last))
                    ++wrong;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong, 0);
}

TEST_F(ObjectManagerTest, AnswersMapInArrivalOrderSoTheLaterWins) {
    std::vector<int> order;
    std::vector<std::string> titles;
    for (int i = 0; i < 5; ++i) {
        manager_->mapResponse(
            request(R"({"result": {"id": 1, "title": "v)" + std::to_string(i) + R"("}})", {posts("result")}),
            [&, i](Result<MappingResult> r) {
                // A failed answer leaves the lambda without an entry in order, so the wait below
                // then runs out and fails too.
                ASSERT_TRUE(r.ok());
                order.push_back(i);
                // The main-context row shows the latest save merged so far: never an older one.
                titles.push_back(*r->objectForKeyPath("result").managed->stringForKey("title"));
            });
    }
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return order.size() == 5; }, 20.0));
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
    // The row may already show a later save when handler i runs: v2, v2, v3, v4, v4 is allowed, v1
    // after v2 is not. Single digits keep text order equal to number order.
    for (size_t i = 0; i < titles.size(); ++i) EXPECT_GE(titles[i], "v" + std::to_string(i));
    EXPECT_TRUE(std::is_sorted(titles.begin(), titles.end()));
    EXPECT_EQ(titles.back(), "v4");
    EXPECT_EQ(rowsInFile("Post", "postID")[0]->stringForKey("title"), "v4");
}

TEST_F(ObjectManagerTest, BodiesThatAreNotJsonFailAndEmptyBodiesMapNothing) {
    // Markup, JSON cut off in the middle and bytes that are not UTF-8 must all give the same error
    // code.
    for (const char* bad : {"<html>", "{\"result\": [", "\xff\xfe"}) {
        auto r = run(request(bad, {posts("result")}));
        ASSERT_FALSE(r.ok()) << bad;
        EXPECT_TRUE(r.error().is(kMappingErrorDomain, MappingErrorCode::NotJson));
    }
    auto empty = run(request("  \n", {posts("result")}));
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty->empty());
}

TEST_F(ObjectManagerTest, TheEnvelopeMapsEvenWhenEveryRowFails) {
    auto r = run(request(R"({"success": "false", "errorCode": "7", "result": {"content": [{"title": "no id"}, 3]}})",
                         {posts("result.content")}));
    ASSERT_TRUE(r.ok());
    auto env = r->firstObject().as<EnvelopeRecord>();
    ASSERT_TRUE(env);
    EXPECT_EQ(env->valueForKey("errorCode"), Value("7"));
    EXPECT_TRUE(r->objectsForKeyPath("result.content").empty());
    // One error for the dictionary without an id, which can't be identified, and one for the
    // number 3, which is no dictionary; neither fails the answer as a whole.
    EXPECT_EQ(r->errorCount(), 2u);
}

TEST_F(ObjectManagerTest, TheBeforeMappingHookRewritesTheAnswerOnTheMappingQueue) {
    auto req = request(R"({"timestamp": 99, "result": [{"id": 1}, {"id": 2}]})", {posts("result")});
    std::atomic<bool> offMain{false};
    req.willMapDeserializedResponse = [&](Value doc, ObjectMapper& mapper) {
        offMain = !isMainThread();
        EXPECT_TRUE(mapper.contextForStore(store_).ok());
        // Copies a value from the top of the answer into its first row before the descriptors are
        // applied. What the hook returns is what gets mapped, so the title 99 shows that the
        // edited document was used.
        doc.slot("result").ifArray()->at(0).set("title", Value(doc["timestamp"].stringValue()));
        return doc;
    };
    auto r = run(std::move(req));
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(offMain);
    EXPECT_EQ(r->objectsForKeyPath("result")[0].managed->stringForKey("title"), "99");
}

TEST_F(ObjectManagerTest, RowsInsideRecordsAreHandedOverToo) {
    // No descriptor is added, so the lead row is reached through the envelope record and not under
    // a key path of its own.
    auto r = run(request(R"({"success": "true", "result": {"lead": {"id": 8, "name": "L"}}})"));
    ASSERT_TRUE(r.ok());
    auto lead = r->firstObject().as<EnvelopeRecord>()->objectForKey("lead");
    ASSERT_TRUE(lead.managed);
    EXPECT_EQ(lead.managed->managedObjectContext(), store_->mainQueueContext());
    EXPECT_EQ(lead.managed->stringForKey("name"), "L");
}

TEST_F(ObjectManagerTest, RequestDescriptorsTurnPostedObjectsIntoBodies) {
    manager_->addRequestDescriptor({maps_->page, "PageRecord", std::string("data.page"), RequestMethod::Post});
    auto page = std::make_shared<PageRecord>();
    ASSERT_TRUE(page->setValueForKey("total", Value(3)).ok());
    auto body = manager_->parametersForObject(page, RequestMethod::Post);
    ASSERT_TRUE(body.ok());
    // The root path data.page becomes two nested dictionaries, and lastPage, which was not set, is
    // left out instead of being sent as null.
    EXPECT_EQ(body->toJson(), R"({"data":{"page":{"total":3}}})");
    // A descriptor applies to its own method and class only: the same page for Get and an envelope
    // for Post both find none.
    EXPECT_FALSE(manager_->parametersForObject(page, RequestMethod::Get).ok());
    EXPECT_FALSE(manager_->parametersForObject(std::make_shared<EnvelopeRecord>(), RequestMethod::Post).ok());
}

TEST_F(ObjectManagerTest, AStoreThatFailedToOpenFailsTheAnswerWithoutCrashing) {
    auto broken = EntityStore::open(dir_.file("missing-dir/x/y.sqlite"), loadMappingTestModel());
    manager_->setManagedObjectStore(broken);
    // A mapping without a store of its own maps into the manager's.
    auto unbound = EntityMapping::mappingForEntityForName("Post", nullptr);
    unbound->setIdentificationAttributes({"postID"});
    unbound->addAttributeMappingsFromDictionary({{"id", "postID"}});
    auto r = run(request(R"({"success": "true", "result": [{"id": 1}]})",
                         {ResponseDescriptor::make(unbound, RequestMethod::Any, std::nullopt, "result")}));
    // The answer as a whole succeeds, since the envelope is a plain record and needs no store;
    // only the rows are lost, and the reason is kept in errors().
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(r->firstObject().as<EnvelopeRecord>());
    EXPECT_TRUE(r->objectsForKeyPath("result").empty());
    ASSERT_FALSE(r->errors().empty());
    EXPECT_TRUE(r->errors()[0].is(kMappingErrorDomain, MappingErrorCode::NoStore));
}

}  // namespace
}  // namespace rh::test
