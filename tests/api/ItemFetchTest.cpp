// Entity lookups by id and handle, the random-klippet queue and the edit backup, against the
// stateful older double on a virtual clock (the queue's stamps are known dates).
#include <gtest/gtest.h>

#include "ApiTestSupport.h"
#include "api/Klippet+Edit.h"
#include "api/Klippet+ItemFetch.h"
#include "api/RHRunLoopDate.h"
#include "api/Track+ItemFetch.h"
#include "api/User+ItemFetch.h"
#include "store/Klippet.h"
#include "store/RHUserBasic.h"
#include "store/Track.h"
#include "store/User.h"
#include "support/net/OlderApiDouble.h"

namespace rh::test {
namespace {

// The random queue's endpoint path, shared by the fixture's handler, the request counter and the
// tests that replace the answer, so all of them speak of the same endpoint.
constexpr const char* kRandomPath = "rest/v2/klippets/random";

// The outcome of one lookup.
template <class T>
struct Looked {
    // Both outcomes are counted rather than flagged, so a block that runs twice shows up as 2 and
    // fails the checks for exactly 1.
    int successes = 0;
    int failures = 0;
    T object{};
    std::optional<Error> error;
    // The returned block holds a bare pointer to this object, so a Looked must outlive the request
    // it is passed to. The tests keep it as a local and wait for done() before it leaves scope.
    std::function<void(const T&)> success() {
        return [this](const T& o) {
            ++successes;
            object = o;
        };
    }
    std::function<void(const Error&)> failure() {
        return [this](const Error& e) {
            ++failures;
            error = e;
        };
    }
    // True after either outcome, so a wait ends on an unexpected failure as well, and the
    // assertion after it reports which one came.
    bool done() const { return successes + failures > 0; }
};

// Fixture with a signed-in user, a main run loop on a virtual clock and a random-klippet endpoint
// whose answer a test can swap at any time. Requests are recorded by the double, while klippets
// are stored through the app's own contexts.
class ItemFetchTest : public ApiServerTest {
protected:
    void SetUp() override {
        ApiServerTest::SetUp();
        RunLoop::resetMainForTesting(true);
        installMillisecondDateTransformer();
        api_ = std::make_unique<OlderApiDouble>(*double_);
        RHSessionToken::setProvider([] { return std::string("session-token"); });
        RHUserBasic::currentUser()->setUserId("900");
        RHUserBasic::currentUser()->setBid("me");
        // The handler reads randomAnswer_ anew for each request, under the same lock as
        // setRandomAnswer, so a test can change the answer without registering the endpoint again.
        double_->service().endpoint("GET", kRandomPath, [this](const RecordedRequest&) {
            std::lock_guard lock(mu_);
            return answerOf(ServiceDouble::envelope(true, randomAnswer_));
        });
    }
    void TearDown() override {
        // Draining comes first because the random endpoint's handler captures this fixture and
        // refills may still be under way. api_ was built on *double_, so it is released before the
        // base class tears down.
        drain(0.5);  // the refills nobody waits for complete
        resetPipeline();
        api_.reset();
        ApiServerTest::TearDown();
    }
    void setRandomAnswer(Value klippets) {
        std::lock_guard lock(mu_);
        randomAnswer_ = std::move(klippets);
    }
    // The count runs over the whole test, so a test that loops has to compare it with a value
    // taken beforehand.
    size_t randomRequests() const { return double_->service().requestsTo(kRandomPath).size(); }
    // A server-data klippet; `queued` seconds after the virtual origin as its queue time.
    std::shared_ptr<Klippet> stored(int64_t id, std::optional<double> queued, std::optional<double> indexed = {}) {
        auto context = AppContext::remoteContext();
        auto k = *context->insertNew<Klippet>("Klippet");
        k->setKlippetID(id);
        k->setBid("k" + std::to_string(id));
        // Without a queue time the klippet is stored outside the queue. The queue time is an
        // offset from the virtual origin, while the index time below is taken as plain seconds.
        if (queued) k->setRandomUniqueTime(Date::fromSeconds(RHRunLoopDate::kVirtualOrigin + *queued));
        if (indexed) k->setIndexTime(Date::fromSeconds(*indexed));
        // EXPECT is used because gtest's ASSERT macros return without a value and so cannot stand
        // in a function that returns one.
        EXPECT_TRUE(context->saveToPersistentStoreAndWait().ok());
        return k;
    }
    // Ids rise while queue times fall: queue(5) stores ids 100 to 104 at offsets 50, 40, 30, 20
    // and 10, so 104 is due first. Picking by id or by insertion order would therefore return the
    // wrong klippet.
    void queue(int count) {
        for (int i = 0; i < count; ++i) stored(100 + i, double(10 * (count - i)));  // the last is earliest
    }

    std::unique_ptr<OlderApiDouble> api_;
    std::mutex mu_;
    // Empty by default, so a refill that a test does not care about adds no klippets and leaves
    // its queue counts alone.
    Value randomAnswer_ = Value::array();
};

TEST_F(ItemFetchTest, TheQueueServesItsEarliestKlippetAndRefillsBelowFive) {
    struct Case {
        int queued;
        bool refill;
    };
    // The cases sit on both sides of the limit, counted before the take: taking from 5 sends
    // nothing although 4 remain, taking from 4 sends a refill.
    for (const Case c : {Case{5, false}, Case{4, true}, Case{1, true}}) {
        SCOPED_TRACE(c.queued);
        auto context = AppContext::remoteContext();
        // The rounds share one store. Without this clearing, the klippets left from the round of 5
        // would stay queued beside the next round's, which reuse ids from 100 upwards.
        const auto rows = *context->executeFetchRequest(FetchRequest("Klippet"));
        for (const auto& row : rows) (void)context->deleteObject(row);
        ASSERT_TRUE(context->saveToPersistentStoreAndWait().ok());
        queue(c.queued);
        const size_t before = randomRequests();
        auto next = KlippetItemFetch::nextRandomKlippet();
        ASSERT_TRUE(next);
        EXPECT_EQ(next->klippetID(), std::optional<int64_t>(100 + c.queued - 1)) << "the earliest";
        EXPECT_FALSE(next->randomUniqueTime()) << "it leaves the queue";
        EXPECT_FALSE(AppContext::remoteContext()->hasChanges()) << "saved";
        if (c.refill) {
            EXPECT_TRUE(waitFor([&] { return randomRequests() == before + 1; }));
            EXPECT_EQ(double_->service().requestsTo(kRandomPath).back().param("_").empty(), false);
        } else {
            // The predicate is never true, so the loop runs its full 0.2 seconds and gives an
            // unwanted refill time to show itself before the count is compared.
            RunLoop::main().runUntil([] { return false; }, 0.2);
            EXPECT_EQ(randomRequests(), before) << "no refill";
            EXPECT_EQ(KlippetItemFetch::queuedRandomKlippets(), 4u);
        }
    }
}

TEST_F(ItemFetchTest, AnEmptyQueueFallsBackToTheEarliestIndexedKlippetAndRefillsEvenWithNone) {
    EXPECT_EQ(KlippetItemFetch::nextRandomKlippet(), nullptr);
    EXPECT_TRUE(waitFor([&] { return randomRequests() == 1; })) << "a refill even without a klippet";
    drain(0.1);
    stored(1, std::nullopt, 2000);
    stored(2, std::nullopt, 1000);
    // A klippet without an index time must not count as the earliest; of the other two, id 2 at
    // 1000 comes before id 1 at 2000.
    stored(3, std::nullopt);
    auto next = KlippetItemFetch::nextRandomKlippet();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->klippetID(), std::optional<int64_t>(2));
    EXPECT_TRUE(waitFor([&] { return randomRequests() == 2; }));
}

TEST_F(ItemFetchTest, ARefillStampsTheNewKlippetsOneSecondApartBehindTheQueuedOnes) {
    // Moves the clock away from the origin, so that a fresh stamp (origin + 30) cannot be confused
    // with the queued klippet's origin + 5.
    RunLoop::main().advance(30);
    stored(2, 5);  // K2 queued at origin + 5 s
    // Klippet 2 repeats the stored one and sits between two new ones, which shows whether an
    // already queued klippet uses up a step of the stamping.
    setRandomAnswer(Value::array({Value{{"klippetId", 1}, {"bid", "k1"}}, Value{{"klippetId", 2}, {"bid", "k2"}},
                                  Value{{"klippetId", 3}, {"bid", "k3"}}}));
    Looked<std::vector<std::shared_ptr<Klippet>>> refill;
    KlippetItemFetch::listRandomKlippet(refill.success(), refill.failure(), true);
    ASSERT_TRUE(waitFor([&] { return refill.done(); }));
    ASSERT_EQ(refill.successes, 1);
    ASSERT_EQ(refill.object.size(), 3u);
    const Date now = Date::fromSeconds(RHRunLoopDate::kVirtualOrigin + 30);
    EXPECT_EQ(refill.object[0]->randomUniqueTime(), std::optional<Date>(now));
    EXPECT_EQ(refill.object[1]->randomUniqueTime(),
              std::optional<Date>(Date::fromSeconds(RHRunLoopDate::kVirtualOrigin + 5)))
        << "a queued klippet keeps its time";
    // The step counts new klippets, not positions in the answer: klippet 1 gets origin + 30,
    // klippet 2 is passed over, and klippet 3 gets origin + 31 rather than + 32.
    EXPECT_EQ(refill.object[2]->randomUniqueTime(), std::optional<Date>(now.addingSeconds(1)));

    // An answer without klippets at "result" is a failed refill.
    double_->service().endpoint("GET", kRandomPath, [](const RecordedRequest&) { return ServiceDouble::ok(); });
    Looked<std::vector<std::shared_ptr<Klippet>>> empty;
    KlippetItemFetch::listRandomKlippet(empty.success(), empty.failure(), false);
    ASSERT_TRUE(waitFor([&] { return empty.done(); }));
    ASSERT_TRUE(empty.error);
    EXPECT_EQ(empty.error->code(), 6);

    // A failed request passes its own error.
    double_->service().answer("GET", kRandomPath, ServiceDouble::failure("50000", "busy"));
    Looked<std::vector<std::shared_ptr<Klippet>>> failed;
    KlippetItemFetch::listRandomKlippet(failed.success(), failed.failure(), false);
    ASSERT_TRUE(waitFor([&] { return failed.done(); }));
    ASSERT_TRUE(failed.error);
    EXPECT_NE(failed.error->code(), 6);
}

TEST_F(ItemFetchTest, WithTheCheckOnAFullQueueSendsNothingAndCallsNoBlock) {
    queue(6);
    Looked<std::vector<std::shared_ptr<Klippet>>> full;
    KlippetItemFetch::listRandomKlippet(full.success(), full.failure(), true);
    RunLoop::main().runUntil([] { return false; }, 0.2);
    // Neither block runs when the check stops the refill, so a caller passing true must not wait
    // for a callback.
    EXPECT_FALSE(full.done());
    EXPECT_EQ(randomRequests(), 0u);

    KlippetItemFetch::nextRandomKlippet();  // 5 left: a refill is due, and none is sent by taking from 6
    RunLoop::main().runUntil([] { return false; }, 0.2);
    EXPECT_EQ(randomRequests(), 0u);
    Looked<std::vector<std::shared_ptr<Klippet>>> five;
    // The check's limit lies between 6 and 5: the same call that sent nothing with six queued
    // sends one request now.
    KlippetItemFetch::listRandomKlippet(five.success(), five.failure(), true);
    ASSERT_TRUE(waitFor([&] { return five.done(); }));
    EXPECT_EQ(randomRequests(), 1u);
}

TEST_F(ItemFetchTest, FetchesByIdAnswerTheirEntityOrAppErrorSix) {
    api_->withModel([](OlderApiDouble::Model& m) {
        m.klippets["k9"] = Value{{"klippetId", 9}, {"bid", "k9"}};
        m.users["u1"] = Value{{"userId", 11}, {"bid", "u1"}};
    });
    Looked<std::shared_ptr<Klippet>> klippet;
    KlippetItemFetch::getByBID("k9", klippet.success(), klippet.failure());
    ASSERT_TRUE(waitFor([&] { return klippet.done(); }));
    ASSERT_EQ(klippet.successes, 1);
    EXPECT_EQ(klippet.object->klippetID(), std::optional<int64_t>(9));
    // Compares pointers: the local lookup has to return the very object the fetch handed over, not
    // a second one with equal fields.
    EXPECT_EQ(KlippetItemFetch::getByBIDLocal("k9"), klippet.object);
    EXPECT_EQ(KlippetItemFetch::getByBIDLocal("nope"), nullptr);

    Looked<std::shared_ptr<Klippet>> missing;
    KlippetItemFetch::getByBID("nope", true, missing.success(), missing.failure());
    ASSERT_TRUE(waitFor([&] { return missing.done(); }));
    ASSERT_TRUE(missing.error);
    EXPECT_EQ(missing.error->code(), 6) << "whatever the request's own error";

    Looked<std::shared_ptr<User>> user;
    UserItemFetch::getByBID(std::string("u1"), false, user.success(), user.failure());
    ASSERT_TRUE(waitFor([&] { return user.done(); }));
    ASSERT_EQ(user.successes, 1);
    EXPECT_EQ(UserItemFetch::getByBIDLocal("u1"), user.object);

    // An answer whose "result" holds nothing of the entity's kind fails with app error 6.
    double_->service().answer("GET", "rest/v2/users/u2", ServiceDouble::ok(Value("not a user")));
    Looked<std::shared_ptr<User>> wrong;
    UserItemFetch::getByBID(std::string("u2"), false, wrong.success(), wrong.failure());
    ASSERT_TRUE(waitFor([&] { return wrong.done(); }));
    ASSERT_TRUE(wrong.error);
    EXPECT_EQ(wrong.error->code(), 6);

    // Missing blocks are allowed.
    UserItemFetch::getByBID(std::string("u2"), false, nullptr, nullptr);
    // Gives the answer time to arrive, so the null blocks are met by a finished request and not
    // merely by one being sent.
    drain(0.2);
}

TEST_F(ItemFetchTest, SongDetailsOfAnotherSourceFailWithAppErrorSevenAndSendNothing) {
    auto track = *AppContext::remoteContext()->insertNew<Track>("Track");
    track->setTrackID(std::string("t1"));
    track->setTrackSource(std::string(kTrackSourceOriginalSound));
    // Counts requests to every path, so a details request sent to any endpoint would be noticed.
    const size_t before = double_->service().requests().size();
    Looked<MappingResult> details;
    TrackItemFetch::loadDetails(*track, details.success(), details.failure());
    // Checked before the run loop turns, so the failure block has to run inside loadDetails
    // itself.
    EXPECT_EQ(details.failures, 1) << "at once";
    ASSERT_TRUE(details.error) << "never a failure without an error";
    EXPECT_EQ(details.error->code(), 7);
    drain(0.1);
    EXPECT_EQ(double_->service().requests().size(), before);

    // A song fetched by id hands over whatever "result" held: nothing here.
    double_->service().answer("GET", "rest/v2/tracks/find", ServiceDouble::ok());
    Looked<MappedObject> byId;
    TrackItemFetch::getTrackDetails(std::string("t1"), "f1", "mu", byId.success(), byId.failure());
    ASSERT_TRUE(waitFor([&] { return byId.done(); }));
    EXPECT_EQ(byId.successes, 1);
    EXPECT_TRUE(byId.object.isNull());
}

TEST_F(ItemFetchTest, RestoringABackupPutsTheFieldsBackAndLeavesNoShadow) {
    auto context = AppContext::localContext();
    auto song = *context->insertNew<Track>("Track");
    auto other = *context->insertNew<Track>("Track");
    auto klippet = *context->insertNew<Klippet>("Klippet");
    klippet->setCaption(std::string("before"));
    klippet->setMovieURL(std::string("a.mp4"));
    klippet->setSong(song);
    klippet->setStartTime(2.5);
    // Saving first gives a settled starting point; otherwise the final check for no pending
    // changes could trip over this setup instead of the restore.
    ASSERT_TRUE(context->saveToPersistentStoreAndWait().ok());
    const size_t rows = *context->countForFetchRequest(FetchRequest("Klippet"));

    auto shadow = KlippetEdit::backup(*klippet);
    ASSERT_TRUE(shadow);
    // The shadow is itself a Klippet row in the same context, so fetches of klippets count it
    // until it is restored from or cleared.
    EXPECT_EQ(*context->countForFetchRequest(FetchRequest("Klippet")), rows + 1);
    EXPECT_EQ(shadow->caption(), std::optional<std::string>("before"));
    // All four fields are changed, the song relationship included, so a field the restore forgot
    // would keep its new value and fail below.
    klippet->setCaption(std::string("after"));
    klippet->setMovieURL(std::string("b.mp4"));
    klippet->setSong(other);
    klippet->setStartTime(9.0);
    KlippetEdit::restoreFromBackup(*klippet, shadow);
    EXPECT_EQ(klippet->caption(), std::optional<std::string>("before"));
    EXPECT_EQ(klippet->movieURL(), std::optional<std::string>("a.mp4"));
    EXPECT_EQ(klippet->song(), song);
    EXPECT_EQ(klippet->startTime(), std::optional<double>(2.5));
    EXPECT_EQ(*context->countForFetchRequest(FetchRequest("Klippet")), rows) << "no shadow remains";
    EXPECT_FALSE(context->hasChanges());

    // The other way a backup ends: it is dropped without a restore, and its row must go just the
    // same.
    auto dropped = KlippetEdit::backup(*klippet);
    KlippetEdit::clearBackup(dropped);
    EXPECT_EQ(*context->countForFetchRequest(FetchRequest("Klippet")), rows);
}

}  // namespace
}  // namespace rh::test
