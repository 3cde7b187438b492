/*
 * Checks the types that other code passes results and callbacks through: values or errors,
 * one-shot completions, observables, move-only functions, dates, and the log with its sinks and
 * secrets. Log keeps its sinks and secrets for the whole process, so the log tests take out again
 * what they registered, or later tests would see it. Their sinks react to chosen marker texts and
 * ignore other lines, which also keeps a sink that logs from recursing without end. Lifetimes are
 * checked by counting, either the calls made or the captured objects still alive.
 */
#include "platform/base/Completion.h"
#include "platform/base/Date.h"
#include "platform/base/Digest.h"
#include "platform/base/Log.h"
#include "platform/base/Observable.h"
#include "platform/base/PercentEncoding.h"
#include "platform/base/Result.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>

#include "support/CapturedLog.h"

namespace rh {
namespace {

Result<int> parsePositive(int v) {
    if (v <= 0) return Error::invalidArgument("not positive");
    return v;
}

Result<int> doubled(int v) {
    // On an error the macro returns it from this function at once, so the multiplication runs only
    // with a positive x: 4 gives 8, while -1 comes back as the error of parsePositive.
    RH_ASSIGN_OR_RETURN(int x, parsePositive(v));
    return x * 2;
}

Status check(int v) {
    // Passes on the error and drops the value, which lets a Result<int> be checked in a function
    // that returns Status.
    RH_TRY(parsePositive(v));
    return {};
}

TEST(ResultTest, PropagatesErrorsAndValues) {
    EXPECT_EQ(*doubled(4), 8);
    auto bad = doubled(-1);
    ASSERT_FALSE(bad.ok());
    EXPECT_TRUE(bad.error().is(kBaseErrorDomain, BaseErrorCode::InvalidArgument));
    EXPECT_TRUE(check(1).ok());
    EXPECT_FALSE(check(0).ok());
    // A unique_ptr cannot be copied, so this compiles only while Result can be built from and read
    // as an rvalue without copying its value.
    Result<std::unique_ptr<int>> moveOnly = std::make_unique<int>(3);
    EXPECT_EQ(*std::move(moveOnly).value(), 3);
}

TEST(CompletionTest, CalledOnceAndCancelledWhenDropped) {
    int calls = 0;
    // Starts as an error, so the 5 checked below can only have come from the callback.
    Result<int> last = Error::invalidArgument("unset");
    {
        Completion<int> c([&](Result<int> r) {
            ++calls;
            last = std::move(r);
        });
        c(5);
        c(6);  // a second call is ignored
    }
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(*last, 5);

    {
        Completion<int> c([&](Result<int> r) {
            ++calls;
            last = std::move(r);
        });
        // Moving hands over the duty to report. Both objects die at the closing brace, yet calls
        // rises just from 1 to 2: the moved-from one stays silent and the other reports
        // cancellation.
        Completion<int> moved = std::move(c);
    }
    EXPECT_EQ(calls, 2);
    ASSERT_FALSE(last.ok());
    EXPECT_TRUE(last.error().isCancelled());

    auto owned = std::make_unique<int>(1);
    // The captured unique_ptr makes the callable move-only. Success adds 10 and failure 100, so
    // the total tells which status came: 2 + 10 = 12.
    Completion<void> v([p = std::move(owned), &calls](Status s) { calls += s.ok() ? 10 : 100; });
    v();
    EXPECT_EQ(calls, 12);
}

TEST(ObservableTest, ValueEmitsCurrentThenChangesAndSubscriptionEnds) {
    Observable<int> count(3);
    std::vector<int> seenValue, seenChanges;
    // value() delivers the current 3 while subscribing; changes() on the next line waits for the
    // first set. That is why the two lists differ at the front.
    Subscription a = count.value().subscribe([&](const int& v) { seenValue.push_back(v); });
    Subscription b = count.changes().subscribe([&](const int& v) { seenChanges.push_back(v); });
    count.set(4);
    // The value is 4 already, so neither list gets a second 4.
    count.setIfChanged(4);
    b.reset();
    count.set(5);
    EXPECT_EQ(seenValue, (std::vector<int>{3, 4, 5}));
    EXPECT_EQ(seenChanges, (std::vector<int>{4}));
}

TEST(ObservableTest, ObserverMayUnsubscribeOthersDuringDelivery) {
    Observable<int> o;
    // Declared ahead of the first subscription because that observer captures it by reference and
    // resets it, though it is filled in only afterwards.
    Subscription second;
    int secondCalls = 0;
    Subscription first = o.changes().subscribe([&](const int&) { second.reset(); });
    second = o.changes().subscribe([&](const int&) { ++secondCalls; });
    // Both observers are subscribed when delivery starts. The first one ends the second's
    // subscription midway, and the second must then be skipped even though it was due in the same
    // round.
    o.set(1);
    EXPECT_EQ(secondCalls, 0);
}

TEST(LogTest, SecretsNeverReachSinks) {
    test::CapturedLog log;
    Log::addSecret("tok-123456");
    RH_LOG(Warning) << "session tok-123456 refreshed";
    // The captured line still shows the placeholder after the secret is taken out, since redaction
    // happens when the line is logged, not when it is read back.
    Log::removeSecret("tok-123456");
    log.stop();
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0], "session <redacted> refreshed");
}

// A sink's owner frees what it writes to once removeSink returns, while the code it watches may be
// logging on another thread: removeSink waits for a call under way there.
TEST(LogTest, RemovingASinkWaitsForItsCallUnderWayOnAnotherThread) {
    using namespace std::chrono_literals;
    // The flags are read and written under mu, and one condition variable serves several different
    // waits, which is why notify_all is used throughout.
    struct Shared {
        std::mutex mu;
        std::condition_variable cv;
        bool entered = false, released = false, callEnded = false;
        bool removalReturned = false, callEndedBeforeRemoval = false;
        int probes = 0;
    };
    auto shared = std::make_shared<Shared>();
    const int id = Log::addSink([shared](LogLevel, std::string_view, int, std::string_view m) {
        std::unique_lock lock(shared->mu);
        if (m == "probe") {
            ++shared->probes;
            return;
        }
        if (m != "blocking") return;
        shared->entered = true;
        shared->cv.notify_all();
        // Waiting gives up mu, so probe lines from the main thread can enter this same sink while
        // the blocking call is still under way.
        shared->cv.wait(lock, [&] { return shared->released; });
        shared->callEnded = true;
    });
    std::thread logger([] { RH_LOG(Verbose) << "blocking"; });
    bool entered;
    {
        std::unique_lock lock(shared->mu);
        // The time limit turns a sink that is never called into a failure instead of a hang.
        entered = shared->cv.wait_for(lock, 30s, [&] { return shared->entered; });
        // Set under the same lock that saw entered as false: a call that arrives late finds
        // released already true and goes straight through, so removeSink and join below can
        // finish.
        if (!entered) shared->released = true;
    }
    if (!entered) {
        Log::removeSink(id);
        logger.join();
        FAIL() << "the sink was never called";
    }
    std::thread remover([&] {
        // Called without holding mu. The blocked sink call needs mu to wake up, so holding it here
        // would leave each waiting for the other.
        Log::removeSink(id);
        std::lock_guard lock(shared->mu);
        shared->removalReturned = true;
        // Copied after removeSink has returned. It is true only if the sink had already run to its
        // last statement by then.
        shared->callEndedBeforeRemoval = shared->callEnded;
        shared->cv.notify_all();
    });
    // The removal has begun once a new line no longer reaches the sink.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    bool removalBegun = false;
    while (!removalBegun && std::chrono::steady_clock::now() < deadline) {
        int before;
        {
            std::lock_guard lock(shared->mu);
            before = shared->probes;
        }
        // Logged with mu free, because the sink locks it on this same thread. If the count stays
        // at its earlier value, the sink was passed over, so its removal has begun.
        RH_LOG(Verbose) << "probe";
        std::lock_guard lock(shared->mu);
        removalBegun = shared->probes == before;
        if (!removalBegun) std::this_thread::yield();
    }
    EXPECT_TRUE(removalBegun);
    {
        std::unique_lock lock(shared->mu);
        // The blocking call cannot have ended, as released is still false, so a removeSink that
        // has returned by now did not wait for it.
        EXPECT_FALSE(shared->removalReturned) << "removed while its call was still under way";
        shared->released = true;
        shared->cv.notify_all();
        EXPECT_TRUE(shared->cv.wait_for(lock, 30s, [&] { return shared->removalReturned; }));
        EXPECT_TRUE(shared->callEndedBeforeRemoval);
    }
    logger.join();
    remover.join();
}

TEST(LogTest, ASinkMayRemoveItselfAndLogFromItsOwnCall) {
    auto calls = std::make_shared<std::atomic<int>>(0);
    // The id is known only after addSink returns, when the lambda is already stored. Sharing it
    // through a pointer lets the sink read the number assigned later.
    auto id = std::make_shared<int>(0);
    *id = Log::addSink([calls, id](LogLevel, std::string_view, int, std::string_view m) {
        // The line logged from inside comes back to this sink as well, and this test ends that
        // inner call at once.
        if (m != "remove yourself") return;
        ++*calls;
        RH_LOG(Verbose) << "a line from inside a sink";
        Log::removeSink(*id);  // its own call is not waited for
    });
    test::CapturedLog log;
    RH_LOG(Verbose) << "remove yourself";
    // The sink is gone by the second line, so both counts checked below stay at 1.
    RH_LOG(Verbose) << "remove yourself";
    log.stop();
    EXPECT_EQ(calls->load(), 1);
    EXPECT_EQ(log.count("a line from inside a sink"), 1u);
    Log::removeSink(*id);  // gone already: nothing happens
}

// A sink that logs runs the other sinks within its own call: one of them removing the outer sink
// does not wait for the call it runs within (that would never end), however deep it is.
TEST(LogTest, ASinkCalledWithinAnotherSinksCallMayRemoveTheOuterOne) {
    auto outerId = std::make_shared<int>(0);
    auto outerCalls = std::make_shared<std::atomic<int>>(0);
    auto removed = std::make_shared<std::atomic<bool>>(false);
    *outerId = Log::addSink([outerCalls](LogLevel, std::string_view, int, std::string_view m) {
        if (m != "outer") return;
        ++*outerCalls;
        // Starts the chain: the other sink answers "middle" with "inner", and on "inner" removes
        // this sink, while this call is still waiting for its own log statement to finish.
        RH_LOG(Verbose) << "middle";
    });
    const int innerId = Log::addSink([outerId, removed](LogLevel, std::string_view, int, std::string_view m) {
        if (m == "middle") RH_LOG(Verbose) << "inner";
        // The call for "middle" ends here too once its nested line has been handled; only the
        // innermost call goes on to the removal, and only the first time.
        if (m != "inner" || removed->load()) return;
        Log::removeSink(*outerId);
        removed->store(true);
    });
    RH_LOG(Verbose) << "outer";
    RH_LOG(Verbose) << "outer";
    Log::removeSink(innerId);
    EXPECT_TRUE(removed->load());
    EXPECT_EQ(outerCalls->load(), 1);
}

TEST(LogTest, NestedSecretsAreRedactedWhole) {
    // The shorter secret is registered first and is a prefix of the longer one.
    Log::addSecret("key-1234");
    // Replacing the shorter secret first would turn the text into "<redacted>-SIGNING-PART" and
    // leave the rest of the longer one readable.
    Log::addSecret("key-1234-SIGNING-PART");
    std::string line = Log::redact("a=key-1234-SIGNING-PART b=key-1234");
    Log::removeSecret("key-1234");
    Log::removeSecret("key-1234-SIGNING-PART");
    EXPECT_EQ(line, "a=<redacted> b=<redacted>");
    EXPECT_EQ(Log::redact("key-1234"), "key-1234");  // removed again
}

TEST(LogTest, SecretsAreRedactedInEveryEncodedForm) {
    // A token, a key and a password, each with characters that the encodings change.
    const std::string token = "Tok/9+z=Q_8~x";
    const std::string key = "key-AbC123";
    const std::string password = "p@ss w\"rd&1";
    for (const auto& secret : {token, key, password}) Log::addSecret(secret);
    // The prefixes take 4, 5 and 3 bytes, so the password starts at remainder 1, 2 and 0 modulo 3.
    // Base64 turns three bytes into four characters, hence the same password appears as three
    // different texts, and each must be recognized.
    std::string basic = base64Encode("ann:" + password);
    std::string basicShifted = base64Encode("anne:" + password);
    std::string basicOther = base64Encode("an:" + password + "!");
    const std::string lines[] = {
        "raw " + token,
        "query ?token=Tok%2F9%2Bz%3DQ_8~x&x=1",
        "lower-case escapes ?token=Tok%2f9%2bz%3dQ_8%7ex",
        "every byte escaped %54%6F%6B%2F%39%2B%7A%3D%51%5F%38%7E%78",
        "form password=p%40ss+w%22rd%261",
        "json {\"token\":\"Tok\\/9+z=Q_8~x\",\"password\":\"p@ss w\\\"rd&1\"}",
        "json unicode \"\\u0054ok/9+z=Q_8~x\"",
        "upper " + std::string("KEY-ABC123") + " lower key-abc123",
        "basic Authorization: Basic " + basic,
        "basic shifted Basic " + basicShifted,
        "basic other Basic " + basicOther,
        "base64 of the key alone " + base64Encode(key),
    };
    for (const auto& line : lines) {
        std::string out = Log::redact(line);
        EXPECT_NE(out.find("<redacted>"), std::string::npos) << line << " -> " << out;
        for (const auto& secret : {token, key, password}) {
            EXPECT_EQ(out.find(secret), std::string::npos) << out;
            // A secret left in its percent-encoded spelling would slip past the plain search
            // above, so that form is looked for separately.
            EXPECT_EQ(out.find(percentEncode(secret, CharacterSet::urlQueryItemAllowed())), std::string::npos) << out;
        }
        // No Base64 run long enough to hold a secret survives.
        for (const auto& encoded : {basic, basicShifted, basicOther}) {
            // Characters 4 to 11 stand for bytes 3 to 8 of the plain text. With "anne:" these are
            // "e:p@ss", so even the longest prefix leaves four bytes of the password in the piece
            // searched for.
            EXPECT_EQ(out.find(encoded.substr(4, 8)), std::string::npos) << line << " -> " << out;
        }
    }
    // These are beginnings of the three secrets, not whole ones, and must come through unchanged.
    EXPECT_EQ(Log::redact("nothing secret: Tok/9 key-AbC p@ss"), "nothing secret: Tok/9 key-AbC p@ss");
    for (const auto& secret : {token, key, password}) Log::removeSecret(secret);
}

}  // namespace
}  // namespace rh

namespace rh {
namespace {

// Counts live copies of a captured object so that moves and destruction are checked for both the
// inline and the heap-stored forms.
struct Tracked {
    static inline int alive = 0;
    int value;
    explicit Tracked(int v) : value(v) { ++alive; }
    // A moved-from object still has to be destroyed, so it keeps its place in the count and the
    // new one adds to it.
    Tracked(Tracked&& o) noexcept : value(o.value) { ++alive; }
    Tracked(const Tracked& o) : value(o.value) { ++alive; }
    ~Tracked() { --alive; }
};

TEST(UniqueFunctionTest, InlineAndHeapCallablesMoveCallAndDestroyOnce) {
    // The padding takes the capture past 200 bytes, to get the heap-stored form; the other capture
    // is a single int in size.
    struct Big {
        Tracked t;
        char pad[200];
    };
    {
        Tracked small(7);
        UniqueFunction<int(int)> a([t = std::move(small)](int x) { return t.value + x; });
        UniqueFunction<int(int)> b([big = Big{Tracked(100), {}}](int x) { return big.t.value + x; });
        EXPECT_EQ(Tracked::alive, 3);  // `small` moved-from, the inline capture, the heap capture
        UniqueFunction<int(int)> a2 = std::move(a);
        UniqueFunction<int(int)> b2 = std::move(b);
        EXPECT_FALSE(a);
        EXPECT_FALSE(b);
        EXPECT_EQ(a2(1), 8);
        EXPECT_EQ(b2(1), 101);
        a2 = std::move(b2);  // the old inline capture is destroyed
        EXPECT_EQ(a2(2), 102);
        // What remains is the moved-from local and the heap capture, now owned by a2.
        EXPECT_EQ(Tracked::alive, 2);
        a2 = nullptr;
        EXPECT_EQ(Tracked::alive, 1);
    }
    EXPECT_EQ(Tracked::alive, 0);
}

// The fraction is dropped first and the text "000" is put after the whole seconds, so 1.9 gives
// "1" and then "1000", and zero gives "0000". Values too large for 64 bits stop at the largest
// signed number, and NaN counts as zero.
TEST(DateTest, ServerTimestampCutsTheFractionAndAppendsThreeZeros) {
    struct Case {
        double seconds;
        const char* stamp;
    } cases[] = {
        {1450000000.987, "1450000000000"},  // cut off, never rounded up
        {1.9, "1000"},
        {0, "0000"},
        {-1.5, "-1000"},  // toward zero
        {1e30, "9223372036854775807000"},
        {std::nan(""), "0000"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Date::fromSeconds(c.seconds).serverTimestamp(), c.stamp) << c.seconds;
    }
}

}  // namespace
}  // namespace rh
