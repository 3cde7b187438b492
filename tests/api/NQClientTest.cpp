// The newer pipeline's client template against the loopback HTTPS double: the outcome of every kind
// of failure and of success (which block, which error, whether the handler heard it, whether the
// server was reached, on which thread), path resolution, parameter placement, the error table,
// re-enqueueing a failed request, downloads (destinations, replacement, failed moves).
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "ApiTestSupport.h"
#include "api/NQClient.h"
#include "platform/base/Log.h"
#include "platform/foundation/AppFolders.h"
#include "platform/foundation/Bundle.h"
#include "platform/net/NetError.h"
#include "platform/net/RequestSerializer.h"
#include "platform/net/SecurityPolicy.h"

namespace rh::test {
namespace {

// A client whose hooks the test sets. Made with NQClient::makeClient after `nextBaseURL` is set.
class ProbeClient : public NQClient {
public:
    // Static because makeClient passes no arguments to the constructor. The subclasses share this
    // one variable, so set it just before making a client. SetUp assigns it again for each test,
    // so a test may leave another value behind.
    static inline std::string nextBaseURL;

    // Runs inside enqueueRequest, which lets a case change the request after the caller has handed
    // it over. The "preset error" case uses it to plant an error before the pipeline decides
    // whether to send.
    std::function<void(NQRequest&)> willEnqueue;
    // True by default, so a request passes the login check unless the test says otherwise. With
    // false, a request that needs a user is rejected with code 4 before anything is sent.
    std::atomic<bool> loggedIn{true};
    // Left empty, it means no answer carries an envelope error. When set, it receives the answer
    // after the pre-mapping block has run, and an error it returns ends the request as a failure.
    std::function<std::optional<Error>(const Value&)> check;
    // Both counters let the outcome table require that a request which reached the server had its
    // serializer configured once and was signed once. They start at 0 with each new client.
    std::atomic<int> serializerCalls{0};
    std::atomic<int> processCalls{0};
    std::optional<Error> signingError;  // set: signing fails with it
    // Names in the order the sessions were configured. The creation test compares the whole list,
    // so a repeated, missing or swapped session fails there.
    std::vector<std::string> configuredSessions;

protected:
    // makeClient has to reach the protected constructor. Friendship is not inherited in C++, so
    // each subclass of this probe repeats the declaration for its own constructor.
    friend class NQClient;
    ProbeClient() = default;
    std::string serverBaseURL() const override { return nextBaseURL; }
    void configureManager(HttpSession::Configuration& c) override { configuredSessions.push_back(c.name); }
    void configureSerializer(RequestSerializer&) override { ++serializerCalls; }
    void willEnqueueRequest(NQRequest& r) override {
        if (willEnqueue) willEnqueue(r);
    }
    bool isUserLoggedIn() const override { return loggedIn.load(); }
    // Stands in for signing. It either returns the prepared error, which stops the request before
    // it is sent, or adds a header that the GET echo endpoint reports back, so a test can see that
    // the hook ran.
    Status processURLRequest(HttpRequest& r) override {
        ++processCalls;
        if (signingError) return *signingError;
        r.setValueForHttpHeaderField("X-Probe", "signed");
        return {};
    }
    std::optional<Error> errorInResponse(const Value& answer) const override {
        return check ? check(answer) : std::nullopt;
    }
};

// Adds no behaviour. Its only use is to be a second type, so that a test can ask the registry for
// instances of two different classes.
class OtherProbeClient : public ProbeClient {
protected:
    friend class NQClient;
    OtherProbeClient() = default;
};

// Keeps the errors a client reports, in order. The mutex covers a call that arrives on a thread
// other than the one that is reading the count.
class RecordingHandler final : public RHErrorHandling {
public:
    void handleError(const Error& error) override {
        std::lock_guard lock(mu);
        errors.push_back(error);
        // One call off the main thread turns this false for good. With no calls at all it stays
        // true, so it proves something only together with a check of count().
        onMain = onMain && isMainThread();
    }
    size_t count() {
        std::lock_guard lock(mu);
        return errors.size();
    }
    std::mutex mu;
    std::vector<Error> errors;
    bool onMain = true;
};

// Records what the completion blocks of one request did. Calls are counted rather than flagged, so
// a block that runs twice, or a failure that follows a success, shows up as a wrong number.
struct NQOutcome {
    int successes = 0;
    int failures = 0;
    bool successOnMain = false;
    bool failureOnMain = false;
    std::thread::id failureThread;
    Value result;
    std::optional<Error> error;

    // Both blocks capture this object's address. The outcome must therefore stay in place, and
    // outlive the request, for as long as a block may still run.
    std::shared_ptr<NQRequest> make() {
        return NQRequest::requestWithSuccessBlock(
            [this](const Value& r) {
                ++successes;
                successOnMain = isMainThread();
                result = r;
            },
            [this](const Error& e) {
                ++failures;
                failureOnMain = isMainThread();
                failureThread = std::this_thread::get_id();
                error = e;
            });
    }
    // Stays true after the first call. A test that enqueues the same request again cannot wait on
    // it a second time and has to wait for a particular count instead.
    bool done() const { return successes + failures > 0; }
};

class NQClientTest : public ApiServerTest {
protected:
    // The order matters. The base fixture comes first because the port and the certificate
    // authority are read from it. The session settings and the base address must then be in place
    // before makeClient, which configures the client's sessions while creating it.
    void SetUp() override {
        ApiServerTest::SetUp();
        // Makes the test authority's certificate a trusted one and points the service's host name
        // at the loopback address, so requests use the real name over HTTPS and still end at the
        // double.
        NQClient::configureSessionsForTesting({authority_.certificateDer()}, {{kOwnHost, "127.0.0.1"}});
        base_ = "https://" + std::string(kOwnHost) + ":" + std::to_string(double_->server().port()) + "/";
        ProbeClient::nextBaseURL = base_;
        client_ = NQClient::makeClient<ProbeClient>();
        handler_ = std::make_shared<RecordingHandler>();
        client_->setErrorHandler(handler_);
        double_->service().answer("GET", "nq/ok", answerOf(Value{{"success", true}, {"result", Value{{"n", 7}}}}));
        double_->service().answer("POST", "nq/ok", answerOf(Value{{"success", true}}));
        double_->service().answer("GET", "nq/missing", answerOf(Value{{"success", false}}, 404));
        double_->service().answer("GET", "nq/html", answerOf(Value("<html>oops</html>"), 200, "text/html"));
        // Sends back what the server received, so tests compare the target, parameters, body and
        // headers as they arrived rather than as the client meant them. This GET version also
        // returns the header set by the signing hook.
        double_->service().endpoint("GET", "nq/echo", [](const RecordedRequest& r) {
            Value params = Value::dictionary();
            for (const auto& [k, v] : r.params) params.set(k, v);
            return answerOf(Value{{"target", r.target}, {"params", params}, {"body", r.body},
                                  {"contentType", r.header("Content-Type")}, {"probe", r.header("X-Probe")}});
        });
        // The remaining methods get the same echo, but with the method name in place of the
        // signing header. A test that wants to see the probe header has to use GET.
        for (const char* m : {"POST", "PUT", "DELETE", "HEAD", "PATCH"}) {
            double_->service().endpoint(m, "nq/echo", [](const RecordedRequest& r) {
                Value params = Value::dictionary();
                for (const auto& [k, v] : r.params) params.set(k, v);
                return answerOf(Value{{"target", r.target}, {"params", params}, {"body", r.body},
                                      {"contentType", r.header("Content-Type")}, {"method", r.method}});
            });
        }
    }
    // Undoes SetUp in reverse: the fixture lets go of its client, then the shared client state is
    // reset, and the base fixture goes last.
    void TearDown() override {
        client_.reset();
        NQClient::resetForTesting();
        ApiServerTest::TearDown();
    }

    // Without a client argument the fixture's own client is used. A timeout is only an EXPECT, so
    // control returns to the test, which must check the counts before it reads the result or the
    // error.
    void sendAndWait(const std::shared_ptr<NQRequest>& request, NQOutcome& outcome,
                     const std::shared_ptr<ProbeClient>& client = nullptr) {
        (client ? client : client_)->enqueueRequest(request);
        EXPECT_TRUE(waitFor([&] { return outcome.done(); })) << "no block ran";
        drain(0.05);  // a second call would show up here
    }
    size_t requestsTo(const std::string& path) { return double_->service().requestsTo(path).size(); }

    std::string base_;
    std::shared_ptr<ProbeClient> client_;
    std::shared_ptr<RecordingHandler> handler_;
};

TEST_F(NQClientTest, ErrorTableNamesDomainCodesAndDescriptionsInEnglishAndChinese) {
    // The extra dictionary passed here does not reach the error's userInfo. The comparison below
    // is with the whole dictionary, which holds the localized description and nothing else.
    Error e = nqnetAppErrorWithCode(NQNetworkingErrorCode::BadParameters, Value{{"exception", "boom"}});
    EXPECT_EQ(e.domain(), "com.qorvid.nqnetworking");
    EXPECT_EQ(e.code(), 7);
    EXPECT_EQ(e.userInfo(), (Value{{"NSLocalizedDescription", "Request parameter error"}}));
    Bundle::main().setLanguage("zh-Hans");
    EXPECT_EQ(nqnetAppErrorWithCode(NQNetworkingErrorCode::LoginRequired).localizedDescription(), "操作需要登录");
    Bundle::main().setLanguage("en");
    EXPECT_EQ(nqnetAppErrorWithCode(NQNetworkingErrorCode::LoginRequired).localizedDescription(), "Please log in first");
    // Covers codes 0 to 7. A lookup that finds no text would show the key itself, so a description
    // that differs from the key proves that an English text exists for that code.
    for (int code = 0; code <= 7; ++code) {
        EXPECT_FALSE(nqnetErrorKey(NQNetworkingErrorCode(code)).empty()) << code;
        EXPECT_NE(nqnetAppErrorWithCode(NQNetworkingErrorCode(code)).localizedDescription(),
                  std::string(nqnetErrorKey(NQNetworkingErrorCode(code))))
            << "no English text for " << code;
    }
    Bundle::main().setLanguage("");
    EXPECT_EQ(NQClient::nameForRequestMethod(0), "GET");
    EXPECT_EQ(NQClient::nameForRequestMethod(5), "HEAD");
    // 5 is the last number with a name. The one after it yields no value rather than some default
    // method, so callers must test the result before dereferencing it.
    EXPECT_EQ(NQClient::nameForRequestMethod(6), std::nullopt);
}

TEST_F(NQClientTest, ClientCreationConfiguresBothSessionsOnceAndRegistryGivesOneInstancePerClass) {
    EXPECT_EQ(client_->serverURL(), base_);
    EXPECT_EQ(client_->configuredSessions,
              (std::vector<std::string>{std::string(kNQManagerSessionName), std::string(kNQDownloadSessionName)}));
    auto a = NQClient::sharedInstance<ProbeClient>();
    auto b = NQClient::sharedInstance<ProbeClient>();
    auto c = NQClient::sharedInstance<OtherProbeClient>();
    EXPECT_EQ(a, b);
    // The two pointers have different class types, so both are turned into base class pointers
    // before the comparison, which is then purely one of object identity.
    EXPECT_NE(static_cast<NQClient*>(a.get()), static_cast<NQClient*>(c.get()));
}

// Every outcome, with and without a failure block, with the handler flag on and off.
TEST_F(NQClientTest, EachOutcomeReachesExactlyOneBlockTheHandlerWhenAskedAndTheRightThread) {
    // SyncFailure means the failure block has run before enqueueRequest returns. MainFailure means
    // it runs later, from the main queue. SuccessNoFailure is the case where the success block
    // itself throws, and that must not produce a failure afterwards.
    enum class Expect { Success, SyncFailure, MainFailure, SuccessNoFailure };
    // One row of the table. setUp prepares the request and the client just before sending. The
    // domain and code are compared only for failures, so the success rows leave them blank and 0.
    struct Case {
        const char* name;
        std::function<void(NQRequest&, ProbeClient&)> setUp;
        Expect expect;
        std::string domain;
        int64_t code;
        bool reachesServer;
    };
    const Error envelopeError(std::string("error.reelhop"), int64_t(56002), std::string_view("bad envelope"));
    const std::string nq(NQNetworkingErrorDomain);
    const std::string http(kResponseErrorDomain);
    const std::vector<Case> cases = {
        {"preset error", [](NQRequest& r, ProbeClient& c) {
             r.setPath("nq/ok");
             // The hook runs within enqueueRequest and before the stored error is looked at. The
             // request therefore fails at once with this error although its path is valid.
             c.willEnqueue = [](NQRequest& q) { q.setError(Error(std::string("probe"), int64_t(99), std::string_view("preset"))); };
         }, Expect::SyncFailure, "probe", 99, false},
        {"no path", [](NQRequest&, ProbeClient&) {}, Expect::SyncFailure, nq, 6, false},
        {"unresolvable path", [](NQRequest& r, ProbeClient&) { r.setPath("a path with spaces"); },
         Expect::SyncFailure, nq, 6, false},
        {"no user", [](NQRequest& r, ProbeClient& c) {
             r.setPath("nq/ok");
             c.loggedIn = false;
         }, Expect::SyncFailure, nq, 4, false},
        {"serializer failure", [](NQRequest& r, ProbeClient&) {
             r.setPath("nq/ok");
             r.setFormDataBlock([](MultipartFormData&) {});  // a multipart GET cannot be built
         }, Expect::SyncFailure, std::string(kBaseErrorDomain), int64_t(BaseErrorCode::InvalidArgument), false},
        {"custom encoding without serializer", [](NQRequest& r, ProbeClient&) {
             r.setPath("nq/ok");
             r.setParameterEncoding(NQParameterEncoding::Custom);
         }, Expect::SyncFailure, nq, 6, false},
        {"transport error", [](NQRequest& r, ProbeClient&) { r.setPath("https://127.0.0.1:1/nq/ok"); },
         Expect::MainFailure, std::string(kUrlErrorDomain), int64_t(UrlErrorCode::CannotConnectToHost), false},
        {"non-2xx", [](NQRequest& r, ProbeClient&) { r.setPath("nq/missing"); }, Expect::MainFailure, http,
         int64_t(ResponseErrorCode::UnacceptableStatus), true},
        {"non-JSON body", [](NQRequest& r, ProbeClient&) { r.setPath("nq/html"); }, Expect::MainFailure, http,
         int64_t(ResponseErrorCode::UnacceptableContentType), true},
        {"envelope error", [envelopeError](NQRequest& r, ProbeClient& c) {
             r.setPath("nq/ok");
             // The HTTP exchange succeeds here and the body is good JSON, so the failure comes
             // from the check alone. Its error must reach the caller with domain and code
             // unchanged, unlike an error from a mapping block.
             c.check = [envelopeError](const Value&) { return std::optional<Error>(envelopeError); };
         }, Expect::MainFailure, "error.reelhop", 56002, true},
        {"pre-mapping throws", [](NQRequest& r, ProbeClient&) {
             r.setPath("nq/ok");
             r.setPreMappingBlock([](Value) -> Result<Value> { throw std::runtime_error("pre"); });
         }, Expect::MainFailure, nq, 7, true},
        {"mapping throws", [](NQRequest& r, ProbeClient&) {
             r.setPath("nq/ok");
             r.setMappingBlock([](Value) -> Result<Value> { throw std::out_of_range("map"); });
         }, Expect::MainFailure, nq, 7, true},
        {"mapping reports failure", [](NQRequest& r, ProbeClient&) {
             r.setPath("nq/ok");
             // The block's own error does not reach the caller. Whether a mapping block returns an
             // error or throws, the outcome is the networking domain's code 7.
             r.setMappingBlock([](Value) -> Result<Value> { return Error::invalidArgument("no content"); });
         }, Expect::MainFailure, nq, 7, true},
        {"success block throws", [](NQRequest& r, ProbeClient&) {
             r.setPath("nq/ok");
             auto inner = r.successCompletionBlock();
             r.setSuccessCompletionBlock([inner](const Value& v) {
                 // The recording block runs first, so the success is counted before the exception
                 // leaves. One success and no failures then show that the exception was contained
                 // and was not reported as a failed request.
                 inner(v);
                 throw std::runtime_error("caller bug");
             });
         }, Expect::SuccessNoFailure, "", 0, true},
        {"cancel", [](NQRequest& r, ProbeClient&) { r.setPath("nq/ok"); }, Expect::MainFailure,
         std::string(kBaseErrorDomain), int64_t(BaseErrorCode::Cancelled), false},
        {"success", [](NQRequest& r, ProbeClient&) { r.setPath("nq/ok"); }, Expect::Success, "", 0, true},
    };
    // The 16 rows run in each of 4 combinations, handler flag on or off and failure block present
    // or absent, which makes 64 requests. The text in `where` tells which of them an assertion
    // belongs to.
    for (const Case& c : cases) {
        for (bool autoHandle : {true, false}) {
            for (bool withFailureBlock : {true, false}) {
                const std::string where = std::string(c.name) + (autoHandle ? " handled" : " unhandled") +
                                          (withFailureBlock ? " with failure block" : " without failure block");
                ProbeClient::nextBaseURL = base_;
                // Each run gets its own client and handler and an emptied request list, so the
                // counts checked below belong to this one request and hooks set by an earlier row
                // are gone.
                auto client = NQClient::makeClient<ProbeClient>();
                auto handler = std::make_shared<RecordingHandler>();
                client->setErrorHandler(handler);
                double_->server().clearRequests();
                NQOutcome outcome;
                auto request = outcome.make();
                request->setShouldAutoHandleError(autoHandle);
                c.setUp(*request, *client);
                // Done after the row's setUp, so nothing there can bring the block back. From here
                // on a failure can be seen only through the handler and request->error().
                if (!withFailureBlock) request->setFailureCompletionBlock(nullptr);
                client->enqueueRequest(request);
                // The main loop has not been turned since the request was enqueued, so a block
                // waiting on the main queue cannot have run yet. A 1 here means a synchronous
                // failure, and a 0 means the failure is still to come.
                const int failuresAtReturn = outcome.failures;
                // Cancelling comes after enqueueRequest, so it races with the network thread. The
                // request may or may not have reached the server, and the check of the request
                // list further down leaves this row out. Both places find the row by its name, so
                // renaming it means changing them too.
                if (std::string(c.name) == "cancel") request->cancel();
                // Wait for the handler too: it hears failures without a failure block.
                const bool expectFailure = c.expect == Expect::SyncFailure || c.expect == Expect::MainFailure;
                // With no failure block outcome.done() would never turn true for a failure, so the
                // stored error is watched instead, and the handler as well when it is due a call.
                // The result of the wait is ignored because the assertions below catch a timeout.
                waitFor([&] {
                    return outcome.done() ||
                           (expectFailure && !withFailureBlock && request->error() && (!autoHandle || handler->count() > 0));
                }, 20);
                drain(0.05);
                switch (c.expect) {
                    case Expect::Success:
                    case Expect::SuccessNoFailure:
                        EXPECT_EQ(outcome.successes, 1) << where;
                        EXPECT_EQ(outcome.failures, 0) << where;
                        EXPECT_TRUE(outcome.successOnMain) << where;
                        EXPECT_EQ(outcome.result, (Value{{"success", true}, {"result", Value{{"n", 7}}}})) << where;
                        EXPECT_EQ(handler->count(), 0u) << where;
                        break;
                    case Expect::SyncFailure:
                    case Expect::MainFailure: {
                        EXPECT_EQ(outcome.successes, 0) << where;
                        EXPECT_EQ(outcome.failures, withFailureBlock ? 1 : 0) << where;
                        if (withFailureBlock) {
                            // A row such as "no path" must show 1 here and "non-2xx" must show 0.
                            // The total of 1 checked above would not tell the two apart.
                            EXPECT_EQ(failuresAtReturn, c.expect == Expect::SyncFailure ? 1 : 0) << where;
                            EXPECT_TRUE(outcome.failureOnMain) << where;  // the caller is the main thread here
                            ASSERT_TRUE(outcome.error) << where;
                            EXPECT_EQ(outcome.error->domain(), c.domain) << where << " " << outcome.error->debugDescription();
                            EXPECT_EQ(outcome.error->code(), c.code) << where;
                        }
                        // The handler depends on the flag alone. It hears a failure once when the
                        // flag is on, even if a failure block has already received it, and not at
                        // all when the flag is off.
                        EXPECT_EQ(handler->count(), autoHandle ? 1u : 0u) << where;
                        if (autoHandle && handler->count() == 1) {
                            EXPECT_EQ(handler->errors[0].domain(), c.domain) << where;
                            EXPECT_EQ(handler->errors[0].code(), c.code) << where;
                            if (withFailureBlock) {
                                // The whole error is compared here, not just domain and code, so
                                // the handler and the block must be given the same description and
                                // details too.
                                EXPECT_EQ(handler->errors[0], *outcome.error) << where;
                            }
                        }
                        EXPECT_TRUE(handler->onMain) << where;
                        ASSERT_TRUE(request->error()) << where;
                        EXPECT_EQ(request->error()->code(), c.code) << where;
                        break;
                    }
                }
                if (std::string(c.name) != "cancel") {
                    EXPECT_EQ(!double_->server().requests().empty(), c.reachesServer) << where;
                }
                // The rows that never reach the server are left out because they stop at different
                // stages. For example, "no path" is rejected early, while "transport error" only
                // fails when connecting.
                if (c.reachesServer) {
                    EXPECT_EQ(client->processCalls.load(), 1) << where;
                    EXPECT_EQ(client->serializerCalls.load(), 1) << where;
                }
            }
        }
    }
}

// Rejecting a request before sending uses two threads. The failure block runs on the thread that
// called enqueueRequest, before that call returns, while the error handler is always left to the
// main queue.
TEST_F(NQClientTest, RejectionOnAnotherThreadRunsFailureBlockThereAndHandlerOnMain) {
    NQOutcome outcome;
    auto request = outcome.make();  // no path
    std::thread::id caller;
    bool ranBeforeReturn = false;
    std::thread worker([&] {
        caller = std::this_thread::get_id();
        client_->enqueueRequest(request);
        ranBeforeReturn = outcome.failures == 1;
    });
    // Joining the worker makes its writes to the plain variables visible here, so they need no
    // lock. The main loop is still not turned, which is why the handler count must be 0 at this
    // point.
    worker.join();
    EXPECT_TRUE(ranBeforeReturn);
    EXPECT_EQ(outcome.failureThread, caller);
    EXPECT_EQ(handler_->count(), 0u) << "the handler waits for the main queue";
    ASSERT_TRUE(waitFor([&] { return handler_->count() == 1; }));
    EXPECT_TRUE(handler_->onMain);
}

TEST_F(NQClientTest, FailedRequestEnqueuedAgainFailsAtOnceWithItsOldError) {
    NQOutcome outcome;
    auto request = outcome.make();
    request->setPath("nq/missing");
    sendAndWait(request, outcome);
    ASSERT_EQ(outcome.failures, 1);
    const Error first = *outcome.error;
    double_->server().clearRequests();
    // sendAndWait would be no use here, since outcome.done() has been true since the first
    // failure. The call is made directly and the count is read as soon as it returns.
    client_->enqueueRequest(request);
    EXPECT_EQ(outcome.failures, 2) << "synchronously, with the old error";
    EXPECT_EQ(*outcome.error, first);
    drain(0.1);
    EXPECT_TRUE(double_->server().requests().empty());
    // Cleared, it is sent again.
    request->clearError();
    request->setPath("nq/ok");
    client_->enqueueRequest(request);
    ASSERT_TRUE(waitFor([&] { return outcome.successes == 1; }));
}

// A request whose answer never reaches its blocks - the main loop went away with the answer still
// queued, as when a test's main loop is replaced - goes with its client: it must not own the task
// whose completion owns it, or the two keep each other (a leak at the process's exit).
TEST_F(NQClientTest, ARequestWhoseAnswerIsNeverDeliveredIsFreed) {
    NQOutcome outcome;
    auto request = outcome.make();
    request->setPath("nq/ok");
    client_->enqueueRequest(request);
    auto task = request->internalTask();
    ASSERT_TRUE(task);
    // The main loop is not turned: the answer arrives and its delivery waits on the main queue.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Polls with a plain sleep rather than waitFor, which would turn the main loop and so deliver
    // the very answer that this test needs to keep waiting in the queue.
    while (task->state() != HttpTask::State::Completed && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(task->state(), HttpTask::State::Completed);
    // This local pointer would itself keep the task alive, and with it the request that the task's
    // completion holds. Left in place, it would make the check below fail for a reason of the
    // test's own.
    task.reset();
    RunLoop::resetMainForTesting(false);  // drops the queued delivery
    // Taken while the test still owns the request. Once the test's own pointer, the client and the
    // shared state are gone, this shows whether somebody else is still holding it.
    std::weak_ptr<NQRequest> weak = request;
    request.reset();
    client_.reset();
    NQClient::resetForTesting();
    // The network thread may still hold the task for a moment after it turned Completed (it lets go
    // once its completion step returns); the task's last owner then ends the send, as cancelled,
    // on its own thread. Waiting here keeps `outcome` alive until that has happened.
    const auto freedBy = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!weak.expired() && std::chrono::steady_clock::now() < freedBy)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(weak.expired()) << "the request and its task own each other";
    // The completion that never ran still ends the send once: as cancelled.
    EXPECT_EQ(outcome.successes, 0);
    ASSERT_EQ(outcome.failures, 1);
    ASSERT_TRUE(outcome.error);
    EXPECT_TRUE(outcome.error->isCancelled());
}

TEST_F(NQClientTest, ARequestThatCannotBeSignedFailsWithTheSigningErrorAndIsNeverSent) {
    // A domain and code used by no other step of the pipeline, so the equality below shows that
    // the signing error is passed on as it is and not wrapped in a networking error.
    client_->signingError = Error(std::string("com.reelhop.workshop"), 99, std::string_view("configuration error: no signing key"));
    NQOutcome outcome;
    auto request = outcome.make();
    request->setPath("nq/ok");
    sendAndWait(request, outcome);
    EXPECT_EQ(outcome.successes, 0);
    ASSERT_EQ(outcome.failures, 1);
    EXPECT_EQ(*outcome.error, *client_->signingError);
    EXPECT_TRUE(double_->server().requests().empty()) << "an unsigned request never leaves";
}

// Each row pairs a base with a path and gives the target the server must see. For instance,
// "/api/" with "../nq/echo" first joins to "/api/../nq/echo", and removing the dot segments leaves
// "/nq/echo".
TEST_F(NQClientTest, PathsResolveAgainstTheBaseAddressByRfc3986) {
    const std::string port = std::to_string(double_->server().port());
    const std::string host = "https://" + std::string(kOwnHost) + ":" + port;
    struct Case {
        std::string base;
        std::string path;
        std::string sentTarget;
    };
    const Case cases[] = {
        {host + "/", "nq/echo", "/nq/echo"},                  // trailing "/" on the base
        {host + "/api/", "../nq/echo", "/nq/echo"},           // relative with dot segments
        {host + "/api/v1", "/nq/echo", "/nq/echo"},           // leading "/" replaces the base's path
        {host + "/api/", host + "/nq/echo", "/nq/echo"},      // absolute stays
        {host, "nq/echo", "/nq/echo"},                        // base without path
        {"", host + "/nq/echo?x=1", "/nq/echo?x=1"},          // no base, absolute path
    };
    for (const Case& c : cases) {
        ProbeClient::nextBaseURL = c.base;
        auto client = NQClient::makeClient<ProbeClient>();
        NQOutcome outcome;
        auto request = outcome.make();
        request->setPath(c.path);
        sendAndWait(request, outcome, client);
        ASSERT_EQ(outcome.successes, 1) << c.base << " + " << c.path << " "
                                        << (outcome.error ? outcome.error->debugDescription() : "");
        EXPECT_EQ(outcome.result["target"], Value(c.sentTarget)) << c.base << " + " << c.path;
        // Enqueueing replaces the request's path with the resolved absolute address. The row with
        // base "/api/" and path "../nq/echo" ends with the host followed by "/nq/echo", so a
        // request sent again no longer depends on the base.
        EXPECT_EQ(*request->path(), host + c.sentTarget);
    }
    // A relative path with no base to resolve against is no path.
    ProbeClient::nextBaseURL = "";
    auto client = NQClient::makeClient<ProbeClient>();
    NQOutcome outcome;
    auto request = outcome.make();
    request->setPath("nq/echo");
    // No waiting is needed, because a path that cannot be resolved is rejected before
    // enqueueRequest returns and the error can be read on the next line.
    client->enqueueRequest(request);
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->code(), 6);
}

TEST_F(NQClientTest, ParametersTravelInTheQueryForGetHeadDeleteAndInTheBodyOtherwise) {
    struct Case {
        NQRequestMethod method;
        NQParameterEncoding encoding;
        std::string path;
        std::string target;
        std::string body;
        std::string contentType;
    };
    // Parameters join an existing query with "&", so "?_=123" becomes "?_=123&a=1&b=x%20y", with
    // the space written as %20 and not as "+". For GET the JSON encoding changes nothing: the
    // parameters still go into the query and no content type is sent. A query already in a PUT
    // path stays in the address while the parameters go into the body.
    const Case cases[] = {
        {NQRequestMethod::Get, NQParameterEncoding::Form, "nq/echo", "/nq/echo?a=1&b=x%20y", "", ""},
        {NQRequestMethod::Get, NQParameterEncoding::Json, "nq/echo?_=123", "/nq/echo?_=123&a=1&b=x%20y", "", ""},
        {NQRequestMethod::Delete, NQParameterEncoding::Form, "nq/echo?c=2", "/nq/echo?c=2&a=1&b=x%20y", "", ""},
        {NQRequestMethod::Post, NQParameterEncoding::Form, "nq/echo", "/nq/echo", "a=1&b=x%20y",
         "application/x-www-form-urlencoded"},
        {NQRequestMethod::Post, NQParameterEncoding::Json, "nq/echo", "/nq/echo", R"({"a":1,"b":"x y"})",
         "application/json"},
        {NQRequestMethod::Put, NQParameterEncoding::Json, "nq/echo?count=50", "/nq/echo?count=50", R"({"a":1,"b":"x y"})",
         "application/json"},
    };
    for (const Case& c : cases) {
        NQOutcome outcome;
        auto request = outcome.make();
        request->setPath(c.path);
        request->setRequestMethod(c.method);
        request->setParameterEncoding(c.encoding);
        request->setParams(Value{{"a", 1}, {"b", "x y"}});
        sendAndWait(request, outcome);
        const std::string where = *NQClient::nameForRequestMethod(unsigned(c.method)) + " " + c.path;
        ASSERT_EQ(outcome.successes, 1) << where << (outcome.error ? outcome.error->debugDescription() : "");
        EXPECT_EQ(outcome.result["target"], Value(c.target)) << where;
        EXPECT_EQ(outcome.result["body"], Value(c.body)) << where;
        EXPECT_EQ(outcome.result["contentType"], Value(c.contentType)) << where;
    }
    // The request's own serializer (encoding 2) and its header fields, then the signing hook.
    NQOutcome outcome;
    auto request = outcome.make();
    request->setPath("nq/echo");
    request->setParameterEncoding(NQParameterEncoding::Custom);
    auto serializer = std::make_shared<JsonRequestSerializer>();
    // Names the methods whose parameters go into the query. With the set empty no method does
    // that, so the serializer puts the parameters into the JSON body.
    serializer->httpMethodsEncodingParametersInUri = {};
    request->setSerializer(serializer);
    request->setRequestMethod(NQRequestMethod::Post);
    request->setParams(Value{{"k", "v"}});
    request->setHeader({{"X-Probe", "mine"}});
    sendAndWait(request, outcome);
    ASSERT_EQ(outcome.successes, 1);
    EXPECT_EQ(outcome.result["body"], Value(R"({"k":"v"})"));
}

TEST_F(NQClientTest, TheFailureLogHoldsTheAnswerButNeverTheRequestBodyOrToken) {
    std::mutex mu;
    std::vector<std::string> lines;
    // The sink holds references to the mutex and the vector, so it has to be removed before they
    // go out of scope. It locks because log messages can come from the network thread as well as
    // from this one.
    auto sink = Log::addSink([&](LogLevel, std::string_view, int, std::string_view message) {
        std::lock_guard lock(mu);
        lines.emplace_back(message);
    });
    double_->service().answer("POST", "nq/refused", answerOf(Value{{"why", "refused-by-double"}}, 500));
    NQOutcome outcome;
    auto request = outcome.make();
    request->setPath("nq/refused");
    request->setRequestMethod(NQRequestMethod::Post);
    // The password and the header value below are distinctive strings, so finding either one in a
    // log line can only mean that the request's body or headers were logged.
    request->setParams(Value{{"username", "ann"}, {"password", "hunter2-secret"}});
    request->setHeader({{"slider-show-cookie", "token-abc-123"}});
    sendAndWait(request, outcome);
    Log::removeSink(sink);
    ASSERT_EQ(outcome.failures, 1);
    std::lock_guard lock(mu);
    // Keeps the test from passing on an empty log. The searches for secrets cover every captured
    // line, while the answer's text is required only in the lines that report the failure.
    bool sawFailure = false;
    for (const std::string& line : lines) {
        EXPECT_EQ(line.find("hunter2-secret"), std::string::npos) << line;
        EXPECT_EQ(line.find("token-abc-123"), std::string::npos) << line;
        if (line.find("Network fail") != std::string::npos) {
            sawFailure = true;
            EXPECT_NE(line.find("refused-by-double"), std::string::npos) << "the answer's body helps: " << line;
        }
    }
    EXPECT_TRUE(sawFailure);
}

// A client whose sessions pin one certificate, as the service's own clients do.
class PinnedProbeClient : public ProbeClient {
public:
    // makeClient takes no arguments and calls configureManager while creating the client, so the
    // certificate has to be stored here beforehand.
    static inline Bytes pinned;

protected:
    friend class NQClient;
    PinnedProbeClient() = default;
    // Replaces the recording version in the base probe, so configuredSessions stays empty for this
    // client. It is called for both sessions, which puts the same pinning on ordinary requests and
    // on downloads.
    void configureManager(HttpSession::Configuration& c) override {
        c.securityPolicy = SecurityPolicy::pinningCertificates({pinned});
    }
};

TEST_F(NQClientTest, TheFailureLogNamesWhyAServerWasRefused) {
    PinnedProbeClient::pinned = authority_.certificateDer();
    // An authority that is neither pinned nor among the trusted ones. Its certificates are
    // properly issued, so only the missing pin can make the client refuse them.
    TestCertificateAuthority stranger("Stranger Authority");
    struct Case {
        const char* name;
        TlsIdentity identity;
        bool pinning;
        const char* cause;
    };
    // Each row breaks one thing: the pin, the validity period, the host name or the trust in the
    // chain. The two self-signed rows offer the same kind of certificate and differ in the client,
    // so the cause in the log must follow the check that failed.
    const Case cases[] = {
        {"self-signed, pinned client", TestCertificateAuthority::selfSigned({"127.0.0.1"}), true,
         "no pinned certificate in the server's chain"},
        {"unpinned authority", stranger.issue({"127.0.0.1"}), true, "no pinned certificate in the server's chain"},
        {"expired", authority_.issue({"127.0.0.1"}, true, true), true, "certificate has expired"},
        {"wrong host", authority_.issue({"wrong.test"}), true, "certificate does not name the host 127.0.0.1"},
        {"self-signed, trusting client", TestCertificateAuthority::selfSigned({"127.0.0.1"}), false,
         "certificate chain not trusted"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer server(c.identity);
        server.routeJson("GET", "/nq/ok", Value{{"success", true}});
        std::mutex mu;
        std::vector<std::string> lines;
        auto sink = Log::addSink([&](LogLevel, std::string_view, int, std::string_view message) {
            std::lock_guard lock(mu);
            lines.emplace_back(message);
        });
        NQOutcome outcome;
        auto request = outcome.make();
        request->setPath(server.url("/nq/ok"));
        request->setHeader({{"slider-show-cookie", "token-xyz-789"}});
        std::shared_ptr<ProbeClient> client;
        if (c.pinning) {
            client = NQClient::makeClient<PinnedProbeClient>();
        } else {
            // The fixture's client has no pins and relies on the authority given to
            // configureSessionsForTesting. A self-signed certificate therefore fails for want of a
            // trusted chain, not for want of a pin.
            client = client_;
        }
        client->setErrorHandler(handler_);
        sendAndWait(request, outcome, client);
        Log::removeSink(sink);
        ASSERT_EQ(outcome.failures, 1);
        // The refusal happens during the TLS handshake, before any HTTP is sent, so the server
        // must not have seen a single request, nor the token in its header.
        EXPECT_EQ(server.requestCount(), 0u);
        std::lock_guard lock(mu);
        bool named = false;
        for (const std::string& line : lines) {
            EXPECT_EQ(line.find("token-xyz-789"), std::string::npos) << line;
            // One failure line with the expected cause is enough. The flag keeps its value once
            // set, so other failure lines may have different wording.
            if (line.find("Network fail") != std::string::npos) named = named || line.find(c.cause) != std::string::npos;
        }
        EXPECT_TRUE(named) << "no failure line names \"" << c.cause << "\"";
    }
}

// The steps run in the order pre-mapping, check, mapping, success block. The answer's "result"
// starts as {"n": 7}, pre-mapping adds "pre", the check sees both entries, and mapping then
// narrows the whole answer to that inner dictionary for the success block.
TEST_F(NQClientTest, MappingBlocksWorkOnCopiesAndTheSuccessBlockGetsTheMappedResult) {
    NQOutcome outcome;
    auto request = outcome.make();
    request->setPath("nq/ok");
    Value seenByCheck;
    client_->check = [&seenByCheck](const Value& answer) {
        seenByCheck = answer;
        return std::optional<Error>();
    };
    // The answer arrives by value, so the block may change it freely. What it returns is what the
    // later steps see, and so it has to return the whole answer, not just the part it changed.
    request->setPreMappingBlock([](Value answer) -> Result<Value> {
        answer.slot("result").set("pre", true);
        return answer;
    });
    request->setMappingBlock([](Value answer) -> Result<Value> { return answer["result"]; });
    sendAndWait(request, outcome);
    ASSERT_EQ(outcome.successes, 1);
    EXPECT_EQ(seenByCheck["result"], (Value{{"n", 7}, {"pre", true}})) << "the check sees the pre-mapped answer";
    EXPECT_EQ(outcome.result, (Value{{"n", 7}, {"pre", true}}));
}

TEST_F(NQClientTest, MultipartUploadReportsProgressOffTheMainThread) {
    // Reports how many parts arrived and how large the body was, rather than echoing the bytes of
    // the upload.
    double_->service().endpoint("POST", "nq/upload", [](const RecordedRequest& r) {
        return answerOf(Value{{"parts", int64_t(r.parts.size())}, {"size", r.bodySize}});
    });
    NQOutcome outcome;
    auto request = outcome.make();
    request->setPath("nq/upload");
    request->setRequestMethod(NQRequestMethod::Post);
    request->setParams(Value{{"caption", "hi"}});
    const Bytes blob(256 * 1024, 0x5a);
    request->setFormDataBlock([&blob](MultipartFormData& form) {
        form.appendPartWithFileData(blob, "resource", "blob.bin", "application/octet-stream");
    });
    // The progress block runs off the main thread while this test reads the values on it, so both
    // have to be atomic.
    std::atomic<int64_t> lastCompleted{0};
    std::atomic<bool> anyOnMain{false};
    request->setProgressBlock([&](const TransferProgress& p) {
        lastCompleted = p.completed;
        if (isMainThread()) anyOnMain = true;
    });
    sendAndWait(request, outcome);
    ASSERT_EQ(outcome.successes, 1) << (outcome.error ? outcome.error->debugDescription() : "");
    // The parameters travel as parts of the form too: one part for "caption" and one for the file
    // make 2.
    EXPECT_EQ(outcome.result["parts"].int64Value(), 2);
    // The last progress report may come after the success block, so it is waited for. The
    // comparison is "at least" because the multipart body also holds boundaries, part headers and
    // the caption, on top of the file's 262144 bytes.
    ASSERT_TRUE(waitFor([&] { return lastCompleted.load() >= int64_t(blob.size()); }));
    EXPECT_FALSE(anyOnMain.load());
}

class NQDownloadTest : public NQClientTest {
protected:
    void SetUp() override {
        NQClientTest::SetUp();
        double_->service().answer("GET", "files/song.mp3", answerOf(Value("ID3-song-bytes"), 200, "audio/mpeg"));
        double_->service().answer("GET", "files/gone.mp3", answerOf(Value("not here"), 404, "text/plain"));
    }
    std::string url(const std::string& path) { return base_ + path; }
    // Reads in binary mode so that the bytes are compared unchanged. A file that cannot be opened
    // gives an empty result, which fails a comparison with the expected song bytes.
    static std::string contents(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // The counterpart of NQOutcome::make for download requests. The blocks hold a reference to the
    // outcome, so it must outlive the request here as well.
    std::shared_ptr<NQDownloadRequest> download(NQOutcome& outcome) {
        return NQDownloadRequest::requestWithSuccessBlock(
            [&outcome](const Value& r) {
                ++outcome.successes;
                outcome.successOnMain = isMainThread();
                outcome.result = r;
            },
            [&outcome](const Error& e) {
                ++outcome.failures;
                outcome.failureOnMain = isMainThread();
                outcome.error = e;
            });
    }
};

TEST_F(NQDownloadTest, DestinationsFromParamsFromTheMappingBlockOrTheTemporaryFolder) {
    const std::string given = home_.file("given.mp3");
    // The temporary stream closes at the end of this statement, so the old file is completely
    // written before the download starts and has to replace it.
    std::ofstream(given) << "old contents";  // replaced
    {
        NQOutcome outcome;
        auto request = download(outcome);
        // Downloads do not ask for a logged-in user by default, whereas the "no user" row of the
        // outcome table shows that an ordinary request does.
        EXPECT_FALSE(request->loginRequired());
        request->setPath(url("files/song.mp3"));
        // For a download this entry names the place to store the file. The result repeats the path
        // and adds the HTTP response under "responseKey".
        request->setParams(Value{{"destinationURL", given}});
        request->setHeader({{"X-Never", "sent"}});
        sendAndWait(request, outcome);
        ASSERT_EQ(outcome.successes, 1) << (outcome.error ? outcome.error->debugDescription() : "");
        EXPECT_TRUE(outcome.successOnMain);
        EXPECT_EQ(outcome.result["destinationURL"], Value(given));
        auto response = outcome.result["responseKey"].ifReference<HttpResponse>();
        ASSERT_TRUE(response);
        EXPECT_EQ(response->statusCode(), 200);
        EXPECT_EQ(contents(given), "ID3-song-bytes");
        auto sent = double_->server().requests().back();
        EXPECT_FALSE(sent.hasHeader("X-Never"));
        EXPECT_FALSE(sent.hasHeader("X-Probe")) << "downloads are not signed";
    }
    {
        NQOutcome outcome;
        auto request = download(outcome);
        request->setPath(url("files/song.mp3"));
        const std::string chosen = home_.file("chosen.mp3");
        std::string offeredTemp;
        request->setMappingBlock([&](Value offer) -> Result<Value> {
            offeredTemp = offer["targetPath"].stringValue();
            EXPECT_TRUE(offer["responseKey"].ifReference<HttpResponse>());
            return Value{{"destinationURL", "file://" + chosen}};
        });
        sendAndWait(request, outcome);
        ASSERT_EQ(outcome.successes, 1);
        EXPECT_EQ(outcome.result["destinationURL"], Value(chosen));
        EXPECT_EQ(contents(chosen), "ID3-song-bytes");
        EXPECT_FALSE(offeredTemp.empty());
        // The file is moved to its destination, not copied, so the temporary path the block was
        // shown must no longer exist.
        EXPECT_FALSE(std::filesystem::exists(offeredTemp));
    }
    {
        NQOutcome outcome;
        auto request = download(outcome);
        request->setPath(url("files/song.mp3"));
        sendAndWait(request, outcome);
        ASSERT_EQ(outcome.successes, 1);
        // With neither parameters nor a mapping block the file stays in the temporary folder. Only
        // part of its name is checked, so the client is free to add something to "song.mp3" to
        // keep names apart.
        const std::string kept = outcome.result["destinationURL"].stringValue();
        EXPECT_EQ(std::filesystem::path(kept).parent_path(), std::filesystem::path(AppFolders::tempPath()));
        EXPECT_NE(kept.find("song.mp3"), std::string::npos);
        EXPECT_EQ(contents(kept), "ID3-song-bytes");
    }
}

TEST_F(NQDownloadTest, FailedDownloadsKeepNothingAndNeverReachTheHandler) {
    // Counts the direct entries of a folder and takes a missing folder as 0, so the comparison
    // before and after also works when the temporary folder does not exist yet.
    auto filesIn = [](const std::string& dir) {
        size_t n = 0;
        if (std::filesystem::exists(dir)) {
            for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir)) ++n;
        }
        return n;
    };
    // Other tests may have left files in the folder, so the check at the end compares with this
    // number and does not expect the folder to be empty.
    const size_t tempBefore = filesIn(AppFolders::tempPath());
    struct Case {
        const char* name;
        std::string path;
        std::function<void(NQDownloadRequest&)> setUp;
        std::string domain;
        int64_t code;
    };
    const std::string target = home_.file("never.mp3");
    // The rows fail at three different stages: the server's status, the move into a folder that
    // does not exist and is not created, and the caller's mapping block. In the last two the bytes
    // have already arrived, so a temporary file has to be removed.
    const Case cases[] = {
        {"404", "files/gone.mp3", [&](NQDownloadRequest& r) { r.setParams(Value{{"destinationURL", target}}); },
         std::string(kResponseErrorDomain), int64_t(ResponseErrorCode::UnacceptableStatus)},
        {"failed move", "files/song.mp3",
         [&](NQDownloadRequest& r) { r.setParams(Value{{"destinationURL", home_.file("no/such/folder/x.mp3")}}); },
         std::string(kUrlErrorDomain), int64_t(UrlErrorCode::CannotMoveFile)},
        {"mapping block throws", "files/song.mp3",
         [](NQDownloadRequest& r) { r.setMappingBlock([](Value) -> Result<Value> { throw std::runtime_error("x"); }); },
         std::string(NQNetworkingErrorDomain), 7},
    };
    for (const Case& c : cases) {
        NQOutcome outcome;
        auto request = download(outcome);
        request->setPath(url(c.path));
        c.setUp(*request);
        sendAndWait(request, outcome);
        ASSERT_EQ(outcome.failures, 1) << c.name;
        EXPECT_EQ(outcome.successes, 0) << c.name;
        EXPECT_TRUE(outcome.failureOnMain) << c.name;
        EXPECT_EQ(outcome.error->domain(), c.domain) << c.name << " " << outcome.error->debugDescription();
        EXPECT_EQ(outcome.error->code(), c.code) << c.name;
    }
    // The 404 answer has a body of its own, and it must not be stored at the destination as if it
    // were the song.
    EXPECT_FALSE(std::filesystem::exists(target));
    EXPECT_EQ(filesIn(AppFolders::tempPath()), tempBefore);
    // Handler calls come through the main queue, so the loop is turned once more before counting.
    // Otherwise a call still waiting there would be missed and the 0 would prove nothing.
    drain(0.1);
    EXPECT_EQ(handler_->count(), 0u);
}

}  // namespace
}  // namespace rh::test
