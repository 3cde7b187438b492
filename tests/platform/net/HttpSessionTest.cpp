// Data, JSON, upload, download, stream and synchronous tasks against the loopback server.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "support/Sanitizers.h"

#if defined(RH_ADDRESS_SANITIZER)
// Exported by the AddressSanitizer runtime (GCC ships no header for it): heap bytes in use,
// without the freed memory that the sanitizer keeps in quarantine.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

#include "NetTestUtil.h"
#include "platform/base/Log.h"
#include "platform/dispatch/Queues.h"
#include "platform/net/HttpClient.h"
#include "platform/net/NetError.h"
#include "support/net/LoopbackServer.h"
#include "support/CapturedLog.h"

namespace rh::test {
namespace {

size_t heapInUse() {
#if defined(RH_ADDRESS_SANITIZER)
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

std::string writePatternFile(const std::string& path, size_t size) {
    std::ofstream out(path, std::ios::binary);
    const size_t kChunk = 1 << 20;
    for (size_t offset = 0; offset < size; offset += kChunk) {
        out << LoopbackServer::blobBytes(offset, std::min(kChunk, size - offset));
    }
    return path;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class HttpSessionTest : public NetTest {
protected:
    LoopbackServer server_;
    std::shared_ptr<HttpSession> session_ = makeSession();
};

TEST_F(HttpSessionTest, JsonTaskDecodesJsonAndTextJavascriptAnswers) {
    server_.routeJson("GET", "/a", Value{{"x", 1}});
    server_.routeText("GET", "/js", 200, R"({"y":[1,2]})", "text/javascript; charset=utf-8");
    server_.routeText("GET", "/empty", 204, "", "application/json");
    for (auto [path, expected] : std::vector<std::pair<std::string, Value>>{
             {"/a", Value{{"x", 1}}}, {"/js", Value{{"y", Value::array({1, 2})}}}, {"/empty", Value()}}) {
        Awaiter<JsonResult> done;
        session_->jsonTask(HttpRequest(server_.url(path)), done.completion())->resume();
        ASSERT_TRUE(done.wait()) << path;
        ASSERT_TRUE(done.get().ok()) << path << " " << done.get().error().debugDescription();
        EXPECT_EQ(done.get()->json, expected) << path;
        EXPECT_EQ(done.calls, 1);
    }
}

TEST_F(HttpSessionTest, JsonTaskRefusalsCarryStatusAndBody) {
    server_.routeText("GET", "/missing", 404, R"({"error":"gone"})", "application/json");
    server_.routeText("GET", "/html", 200, "<html>hi</html>", "text/html");
    server_.routeText("GET", "/broken", 200, "{not json", "application/json");
    struct Case {
        const char* path;
        ResponseErrorCode code;
        int status;
        std::string body;
    } cases[] = {
        {"/missing", ResponseErrorCode::UnacceptableStatus, 404, R"({"error":"gone"})"},
        {"/html", ResponseErrorCode::UnacceptableContentType, 200, "<html>hi</html>"},
        {"/broken", ResponseErrorCode::InvalidJson, 200, "{not json"},
    };
    for (const auto& c : cases) {
        Awaiter<JsonResult> done;
        session_->jsonTask(HttpRequest(server_.url(c.path)), done.completion())->resume();
        ASSERT_TRUE(done.wait());
        ASSERT_FALSE(done.get().ok()) << c.path;
        const Error& e = done.get().error();
        EXPECT_TRUE(e.is(kResponseErrorDomain, c.code)) << e.debugDescription();
        EXPECT_EQ(e.userInfo()[kResponseStatusKey].int64Value(), c.status);
        const Bytes* body = e.userInfo()[kResponseBodyKey].ifData();
        ASSERT_NE(body, nullptr);
        EXPECT_EQ(std::string(body->begin(), body->end()), c.body);
    }
}

TEST_F(HttpSessionTest, ARefusedBodyIsLoggedOnlyAfterRedaction) {
    // The token straddles the point where the logged preview is cut.
    const std::string token = "tok-REFUSED-0123456789";
    Log::addSecret(token);
    server_.routeText("GET", "/html", 200, std::string(505, 'x') + token + "</html>", "text/html");
    test::CapturedLog log;  // the session's thread logs the refusal
    Awaiter<JsonResult> done;
    session_->jsonTask(HttpRequest(server_.url("/html")), done.completion())->resume();
    ASSERT_TRUE(done.wait());
    log.stop();
    Log::removeSecret(token);
    ASSERT_FALSE(done.get().ok());
    bool refusalLogged = false;
    for (const auto& line : log.lines()) {
        if (line.find("answer refused") == std::string::npos) continue;
        refusalLogged = true;
        EXPECT_EQ(line.find("tok-REF"), std::string::npos) << line;
        EXPECT_NE(line.find("<redac"), std::string::npos) << line;
    }
    EXPECT_TRUE(refusalLogged);
}

TEST_F(HttpSessionTest, DataTaskHandsAnyStatusToTheCallerWithHeaders) {
    server_.route("PUT", "/upload/videos/test.mp4", [](const httplib::Request&, httplib::Response& res) {
        res.status = 409;
        res.set_header("X-Upload-Key", "https://media.example/v/1.mp4");
        res.set_content("taken", "text/plain");
    });
    HttpRequest request(server_.url("/upload/videos/test.mp4"), "PUT");
    request.setBody(std::string_view("mp4 bytes"));
    request.setValueForHttpHeaderField("Content-Type", "video/mp4");
    Awaiter<HttpResult> done;
    session_->dataTask(request, done.completion())->resume();
    ASSERT_TRUE(done.wait());
    ASSERT_TRUE(done.get().ok());
    EXPECT_EQ(done.get()->response.statusCode(), 409);
    EXPECT_EQ(done.get()->response.valueForHttpHeaderField("x-upload-key"), "https://media.example/v/1.mp4");
    EXPECT_EQ(std::string(done.get()->body.begin(), done.get()->body.end()), "taken");
    auto seen = server_.lastRequest();
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->body, "mp4 bytes");
    EXPECT_EQ(seen->header("Content-Type"), "video/mp4");
}

// The proxy variables of the environment, cleared for each test and put back after it.
class HttpSessionProxyTest : public HttpSessionTest {
protected:
    static constexpr const char* kNames[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                             "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};
    void SetUp() override {
        HttpSessionTest::SetUp();
        for (const char* name : kNames) {
            const char* value = std::getenv(name);
            saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
            ::unsetenv(name);
        }
    }
    void TearDown() override {
        for (const auto& [name, value] : saved_) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
        HttpSessionTest::TearDown();
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(HttpSessionProxyTest, ASessionMadeUnderProxyVariablesSendsThroughTheProxyExceptToBypassedHosts) {
    LoopbackServer proxy;
    proxy.route("GET", ".*", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("from the proxy", "text/plain");
    });
    server_.routeText("GET", "/direct", 200, "from the origin", "text/plain");
    const std::string proxyUrl = proxy.baseUrl();
    struct Case {
        std::vector<std::pair<const char*, std::string>> environment;
        std::string url;
        const char* body;
        bool proxied;
    };
    const std::vector<Case> cases = {
        {{}, server_.url("/direct"), "from the origin", false},
        {{{"http_proxy", proxyUrl}}, "http://origin.invalid/page", "from the proxy", true},
        {{{"ALL_PROXY", proxyUrl}}, "http://origin.invalid/page", "from the proxy", true},
        {{{"http_proxy", proxyUrl}, {"no_proxy", "127.0.0.1"}}, server_.url("/direct"), "from the origin", false},
    };
    for (const auto& c : cases) {
        const std::string label = c.url + (c.environment.empty() ? "" : " with " + std::string(c.environment[0].first));
        for (const char* name : kNames) ::unsetenv(name);
        for (const auto& [name, value] : c.environment) ::setenv(name, value.c_str(), 1);
        proxy.clearRequests();
        auto session = makeSession();
        for (int round = 0; round < 2; ++round) {  // the second on the kept connection and handle
            Awaiter<HttpResult> done;
            session->dataTask(HttpRequest(c.url), done.completion())->resume();
            ASSERT_TRUE(done.wait()) << label;
            ASSERT_TRUE(done.get().ok()) << label << " " << done.get().error().debugDescription();
            EXPECT_EQ(std::string(done.get()->body.begin(), done.get()->body.end()), c.body) << label;
        }
        EXPECT_EQ(proxy.requestCount(), c.proxied ? 2u : 0u) << label;
        if (c.proxied) {
            auto seen = proxy.lastRequest();
            ASSERT_TRUE(seen) << label;
            EXPECT_EQ(seen->header("Host"), "origin.invalid") << label;
        }
    }
}

TEST_F(HttpSessionTest, HeadersChangedBeforeResumeAreSent) {
    server_.routeText("GET", "/sign", 200, "ok");
    Awaiter<HttpResult> done;
    auto task = session_->dataTask(HttpRequest(server_.url("/sign")), done.completion());
    task->mutableRequest().setValueForHttpHeaderField("X-Request-Sign", "abc123");
    task->resume();
    ASSERT_TRUE(done.wait());
    EXPECT_EQ(server_.lastRequest()->header("X-Request-Sign"), "abc123");
}

// A session reuses its transfers' handles: each request must carry its own method, body and
// fields and nothing of the requests before it, through the network thread (main-queue answers)
// and through a completion queue's own thread alike.
TEST_F(HttpSessionTest, EachRequestOfASessionCarriesOnlyItsOwnMethodBodyAndFields) {
    for (const char* method : {"GET", "POST", "PUT", "DELETE"}) {
        server_.route(method, "/echo", [method](const httplib::Request&, httplib::Response& res) {
            res.set_content(method, "text/plain");
        });
    }
    HttpSession::Configuration config;
    config.additionalHeaders.add("X-Session", "one");
    config.additionalHeaders.add("X-Session", "two");  // a name listed twice goes once, first value
    auto session = makeSession(config);
    using Fields = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        const char* method;
        std::string body;
        Fields fields;
        bool progress;
        const char* answer;
        Fields seenFields;                 // with these values
        std::vector<std::string> unseen;   // and without these
    };
    const std::vector<Case> cases = {
        {"POST", "a=1", {{"Content-Type", "application/x-www-form-urlencoded"}}, false, "POST",
         {{"Content-Type", "application/x-www-form-urlencoded"}}, {}},
        {"GET", "", {}, false, "GET", {}, {"Content-Type", "Content-Length"}},
        {"HEAD", "", {}, false, "", {}, {}},
        {"GET", "", {{"X-One", "1"}}, false, "GET", {{"X-One", "1"}}, {}},
        {"GET", "", {{"X-One", "2"}}, false, "GET", {{"X-One", "2"}}, {}},
        {"GET", "", {{"X-One", "2"}}, false, "GET", {{"X-One", "2"}}, {}},
        {"GET", "", {{"X-Session", "mine"}, {"Content-Length", "99"}}, false, "GET", {{"X-Session", "mine"}},
         {"Content-Length"}},
        {"GET", "", {}, true, "GET", {}, {"X-One"}},
        {"PUT", "p", {}, false, "PUT", {}, {}},
        {"DELETE", "", {}, false, "DELETE", {}, {"Content-Length"}},
        {"GET", "", {}, false, "GET", {}, {"X-One", "Content-Length"}},
        // A body long enough for libcurl's own "Expect: 100-continue" goes without it; the GET
        // after it on the same handle has none either.
        {"POST", std::string(1536 * 1024, 'b'), {{"Content-Type", "application/octet-stream"}}, false, "POST",
         {{"Content-Length", "1572864"}}, {"Expect"}},
        {"GET", "", {}, false, "GET", {}, {"Expect", "Content-Length"}},
    };
    SerialQueue completions("echo completions");
    for (bool throughQueue : {false, true}) {
        for (size_t i = 0; i < cases.size(); ++i) {
            const Case& c = cases[i];
            const std::string label = std::string(throughQueue ? "queue " : "main ") + std::to_string(i) + " " + c.method;
            server_.clearRequests();
            HttpRequest request(server_.url("/echo"), c.method);
            if (!c.body.empty()) request.setBody(std::string_view(c.body));
            for (const auto& [name, value] : c.fields) request.headers().add(name, value);
            // The reports' figures: the last one's, and whether any went down.
            std::atomic<int64_t> lastCompleted{0}, lastTotal{0};
            std::atomic<bool> shrank{false};
            TaskOptions options;
            if (c.progress) {
                options.downloadProgress = [&](const TransferProgress& p) {
                    if (p.completed < lastCompleted.load() || p.total < lastTotal.load()) shrank = true;
                    lastCompleted = p.completed;
                    lastTotal = p.total;
                };
            }
            std::optional<Result<HttpResult>> answer;
            if (throughQueue) {
                Semaphore done;
                options.completionQueue = &completions;
                session->dataTask(std::move(request), [&](Result<HttpResult> r) {
                    answer.emplace(std::move(r));
                    done.signal();
                }, std::move(options))->resume();
                ASSERT_TRUE(done.waitFor(60)) << label;
            } else {
                Awaiter<HttpResult> done;
                session->dataTask(std::move(request), done.completion(), std::move(options))->resume();
                ASSERT_TRUE(done.wait()) << label;
                answer.emplace(*done.result);
            }
            ASSERT_TRUE(answer->ok()) << label << " " << answer->error().debugDescription();
            EXPECT_EQ(std::string((*answer)->body.begin(), (*answer)->body.end()), c.answer) << label;
            auto seen = server_.lastRequest();
            ASSERT_TRUE(seen) << label;
            EXPECT_EQ(seen->method, c.method) << label;
            // The server keeps the first part of a long body, its length and its hash.
            EXPECT_EQ(seen->body, c.body.substr(0, seen->body.size())) << label;
            EXPECT_EQ(seen->bodySize, int64_t(c.body.size())) << label;
            EXPECT_EQ(seen->bodySha256Hex, test::sha256Hex(c.body)) << label;
            const bool ownSession = std::any_of(c.seenFields.begin(), c.seenFields.end(),
                                                [](const auto& f) { return f.first == "X-Session"; });
            if (!ownSession) {
                EXPECT_EQ(seen->header("X-Session"), "one") << label;
            }
            EXPECT_EQ(std::count_if(seen->headers.begin(), seen->headers.end(),
                                    [](const auto& f) { return f.first == "X-Session"; }),
                      1)
                << label;
            for (const auto& [name, value] : c.seenFields) {
                EXPECT_TRUE(seen->hasHeader(name)) << label << " " << name;
                EXPECT_EQ(seen->header(name), value) << label << " " << name;
            }
            for (const auto& name : c.unseen) EXPECT_FALSE(seen->hasHeader(name)) << label << " " << name;
            if (c.progress) {
                // The last report may follow the answer on the queue.
                if (throughQueue) {
                    completions.sync([] {});
                } else {
                    drain();
                }
                // The answer may come compressed: its figures count the bytes on the wire.
                EXPECT_GT(lastTotal.load(), 0) << label;
                EXPECT_EQ(lastCompleted.load(), lastTotal.load()) << label;
                EXPECT_FALSE(shrank.load()) << label;
            }
        }
    }
}

TEST_F(HttpSessionTest, ClientBuildsRequestsAgainstItsBaseWithCommonHeaders) {
    server_.routeJson("GET", "/rest/v2/time", Value{{"result", 5}});
    HttpClient client(server_.baseUrl(), session_);
    client.setDefaultHeader("network", "WiFi");
    auto request = client.buildRequest("GET", "rest/v2/time", Value{{"q", "a b"}});
    ASSERT_TRUE(request.ok());
    EXPECT_EQ(request->url(), server_.url("rest/v2/time?q=a%20b"));
    Awaiter<JsonResult> done;
    session_->jsonTask(*request, done.completion())->resume();
    ASSERT_TRUE(done.wait());
    ASSERT_TRUE(done.get().ok());
    auto seen = server_.lastRequest();
    EXPECT_EQ(seen->header("network"), "WiFi");
    EXPECT_EQ(seen->param("q"), "a b");
}

TEST_F(HttpSessionTest, MultipartUploadOfFiftyMegabytesArrivesWholeWithFlatMemoryAndGrowingProgress) {
    server_.routeUploadSink("POST", "/rest/v2/users/register");
    const size_t kSize = 50u << 20;
    std::string file = writePatternFile(home_.file("big.bin"), kSize);
    std::string fileHash = sha256HexOfFile(file);

    FormRequestSerializer serializer;
    auto request = serializer.multipartFormRequestWithMethod(
        "POST", server_.url("/rest/v2/users/register"), Value{{"nick", "ann"}}, [&](MultipartFormData& form) {
            form.appendPartWithFileData(Bytes{'{', '}'}, "user", "user.json", "application/json");
            ASSERT_TRUE(form.appendPartWithFile(file, "resource", "avatar@2x.jpg", "application/octet-stream").ok());
        });
    ASSERT_TRUE(request.ok());

    const size_t heapBefore = heapInUse();
    size_t heapPeak = heapBefore;
    std::vector<TransferProgress> reports;
    TaskOptions options;
    options.uploadProgress = [&](const TransferProgress& p) {
        reports.push_back(p);
        heapPeak = std::max(heapPeak, heapInUse());
    };
    Awaiter<HttpResult> done;
    session_->dataTask(*request, done.completion(), std::move(options))->resume();
    ASSERT_TRUE(done.wait(120));
    ASSERT_TRUE(done.get().ok()) << done.get().error().debugDescription();
    EXPECT_EQ(done.get()->response.statusCode(), 200);
    drain();

    auto seen = server_.lastRequest();
    ASSERT_TRUE(seen);
    ASSERT_EQ(seen->parts.size(), 3u);
    EXPECT_EQ(seen->parts[0].name, "nick");
    EXPECT_EQ(seen->parts[0].head, "ann");
    EXPECT_EQ(seen->parts[1].fileName, "user.json");
    EXPECT_EQ(seen->parts[1].contentType, "application/json");
    EXPECT_EQ(seen->parts[2].name, "resource");
    EXPECT_EQ(seen->parts[2].fileName, "avatar@2x.jpg");
    EXPECT_EQ(seen->parts[2].size, int64_t(kSize));
    EXPECT_EQ(seen->parts[2].sha256Hex, fileHash);

    // Memory stays flat: the file is streamed, never held (a generous bound for allocator noise).
    EXPECT_LT(heapPeak - heapBefore, size_t(16u << 20));

    ASSERT_FALSE(reports.empty());
    int64_t total = *request->bodyLength();
    int64_t sum = 0, previous = 0;
    for (const auto& p : reports) {
        EXPECT_GT(p.completed, previous);
        EXPECT_EQ(p.bytesDelta, p.completed - previous);
        EXPECT_EQ(p.total, total);
        previous = p.completed;
        sum += p.bytesDelta;
    }
    EXPECT_EQ(reports.back().completed, total);
    EXPECT_EQ(sum, total);
}

TEST_F(HttpSessionTest, UploadTaskPutsAFileWithoutCookiesWhenAsked) {
    server_.routeUploadSink("PUT", "/put");
    std::string file = writePatternFile(home_.file("clip.mp4"), 300000);
    CookieStorage::shared()->setCookieFromHeader("sid=1", server_.url("/"));
    HttpRequest request(server_.url("/put"));
    request.setShouldHandleCookies(false);
    Awaiter<HttpResult> done;
    session_->uploadTask(request, file, done.completion())->resume();
    ASSERT_TRUE(done.wait());
    ASSERT_TRUE(done.get().ok());
    auto seen = server_.lastRequest();
    EXPECT_EQ(seen->method, "PUT");
    EXPECT_EQ(seen->bodySize, 300000);
    EXPECT_EQ(seen->bodySha256Hex, sha256HexOfFile(file));
    EXPECT_FALSE(seen->hasHeader("Cookie"));
}

TEST_F(HttpSessionTest, DownloadGoesToTheDestinationChosenAtTheEnd) {
    server_.routeBlob("/song.m4a", 200000, true, "Tue, 01 Mar 2016 08:15:02 GMT");
    std::string target = home_.file("song.m4a");
    std::string tempSeen;
    std::vector<TransferProgress> reports;
    TaskOptions options;
    options.downloadProgress = [&](const TransferProgress& p) { reports.push_back(p); };
    Awaiter<DownloadResult> done;
    session_->downloadTask(
                 HttpRequest(server_.url("/song.m4a")),
                 [&](const std::string& temp, const HttpResponse& response) {
                     tempSeen = temp;
                     EXPECT_EQ(response.valueForHttpHeaderField("Last-Modified"), "Tue, 01 Mar 2016 08:15:02 GMT");
                     return target;
                 },
                 done.completion(), std::move(options))
        ->resume();
    ASSERT_TRUE(done.wait());
    ASSERT_TRUE(done.get().ok()) << done.get().error().debugDescription();
    drain();
    EXPECT_EQ(done.get()->filePath, target);
    EXPECT_EQ(readFile(target), LoopbackServer::blobBytes(0, 200000));
    EXPECT_FALSE(std::ifstream(tempSeen).good());
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().completed, 200000);
    EXPECT_EQ(reports.back().total, 200000);
}

TEST_F(HttpSessionTest, StreamTaskGivesHeadThenChunksThenEnd) {
    server_.routeBlob("/blob", 3 << 20, true, "Tue, 01 Mar 2016 08:15:02 GMT");
    server_.routeBlob("/nolength", 100000, false);
    for (bool withLength : {true, false}) {
        const std::string path = withLength ? "/blob" : "/nolength";
        const size_t size = withLength ? (3u << 20) : 100000u;
        std::vector<std::string> events;
        std::string received;
        int64_t expected = -2;
        Awaiter<HttpResponse> done;
        StreamHandler handler;
        handler.onResponse = [&](const HttpResponse& r) {
            events.push_back("head");
            expected = r.expectedContentLength();
            EXPECT_EQ(r.statusCode(), 200);
        };
        handler.onData = [&](Bytes chunk) {
            if (events.back() != "data") events.push_back("data");
            received.append(chunk.begin(), chunk.end());
        };
        handler.onEnd = done.completion();
        session_->streamTask(HttpRequest(server_.url(path)), std::move(handler))->resume();
        ASSERT_TRUE(done.wait());
        ASSERT_TRUE(done.get().ok()) << done.get().error().debugDescription();
        EXPECT_EQ(events, (std::vector<std::string>{"head", "data"}));
        EXPECT_EQ(expected, withLength ? int64_t(size) : -1);
        EXPECT_EQ(received, LoopbackServer::blobBytes(0, size)) << path;
    }
}

TEST_F(HttpSessionTest, SynchronousHeadFromAWorkerThread) {
    server_.routeBlob("/templates.zip", 1000, true, "Tue, 01 Mar 2016 08:15:02 GMT");
    std::optional<Result<HttpResult>> answer;
    std::thread worker([&] { answer.emplace(session_->sendSynchronousRequest(HttpRequest(server_.url("/templates.zip"), "HEAD"))); });
    worker.join();
    ASSERT_TRUE(answer && answer->ok());
    const HttpResponse& response = (*answer)->response;
    EXPECT_EQ(response.statusCode(), 200);
    auto date = parseHttpDate(*response.valueForHttpHeaderField("Last-Modified"));
    ASSERT_TRUE(date);
    EXPECT_EQ(date->millisSince1970(), 1456820102000);
    EXPECT_TRUE((*answer)->body.empty());
    EXPECT_EQ(server_.lastRequest()->method, "HEAD");
}

TEST_F(HttpSessionTest, CompletionAndProgressGoToTheQueuesEachTaskNames) {
    server_.routeBlob("/b", 500000);
    SerialQueue completionQueue("completion");
    SerialQueue progressQueue("progress");
    std::atomic<bool> completionOnItsQueue{false}, progressOnItsQueue{true}, progressSeen{false};
    Semaphore finished;
    TaskOptions options;
    options.completionQueue = &completionQueue;
    options.progressQueue = &progressQueue;
    options.downloadProgress = [&](const TransferProgress&) {
        progressSeen = true;
        if (!progressQueue.isCurrent()) progressOnItsQueue = false;
    };
    session_->dataTask(HttpRequest(server_.url("/b")),
                       [&](Result<HttpResult> r) {
                           completionOnItsQueue = completionQueue.isCurrent() && r.ok();
                           finished.signal();
                       },
                       std::move(options))
        ->resume();
    ASSERT_TRUE(finished.waitFor(20));
    progressQueue.sync([] {});
    EXPECT_TRUE(completionOnItsQueue);
    EXPECT_TRUE(progressSeen);
    EXPECT_TRUE(progressOnItsQueue);
}

TEST_F(HttpSessionTest, CookiesGoBackToTheirHostOnlyAndNotWhenTurnedOff) {
    server_.route("POST", "/login.do", [](const httplib::Request&, httplib::Response& res) {
        res.set_header("Set-Cookie", "VARODU_VORI_ZARIVU=tok; Path=/; Expires=Wed, 01 Jan 2070 00:00:00 GMT");
        res.set_content("{}", "application/json");
    });
    server_.routeText("GET", "/next", 200, "ok");
    session_->setHostOverride("api.test", "127.0.0.1");
    session_->setHostOverride("other.test", "127.0.0.1");

    auto send = [&](HttpRequest request) {
        Awaiter<HttpResult> done;
        session_->dataTask(std::move(request), done.completion())->resume();
        EXPECT_TRUE(done.wait());
        EXPECT_TRUE(done.get().ok());
        return *server_.lastRequest();
    };
    send(HttpRequest(server_.url("/login.do", "api.test"), "POST"));
    auto stored = CookieStorage::shared()->cookiesForHost("api.test");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].name, "VARODU_VORI_ZARIVU");
    ASSERT_TRUE(stored[0].expiresDate);

    EXPECT_EQ(send(HttpRequest(server_.url("/next", "api.test"))).header("Cookie"), "VARODU_VORI_ZARIVU=tok");
    EXPECT_FALSE(send(HttpRequest(server_.url("/next", "other.test"))).hasHeader("Cookie"));
    HttpRequest off(server_.url("/next", "api.test"));
    off.setShouldHandleCookies(false);
    EXPECT_FALSE(send(off).hasHeader("Cookie"));
}

TEST_F(HttpSessionTest, SessionWithoutCookieStorageNeverStoresAny) {
    server_.route("GET", "/set", [](const httplib::Request&, httplib::Response& res) {
        res.set_header("Set-Cookie", "a=1");
        res.set_content("ok", "text/plain");
    });
    HttpSession::Configuration config;
    config.cookieStorage = nullptr;
    auto session = makeSession(config);
    Awaiter<HttpResult> done;
    session->dataTask(HttpRequest(server_.url("/set")), done.completion())->resume();
    ASSERT_TRUE(done.wait());
    EXPECT_TRUE(CookieStorage::shared()->allCookies().empty());
}

TEST_F(HttpSessionTest, InMemoryLimitAppliesToDataTasksButNotToStreams) {
    server_.routeBlob("/big", 300000);
    server_.routeBlob("/big-nolength", 300000, false);
    HttpSession::Configuration config;
    config.maxInMemoryResponseBytes = 100000;
    auto session = makeSession(config);
    for (const char* path : {"/big", "/big-nolength"}) {
        Awaiter<HttpResult> data;
        session->dataTask(HttpRequest(server_.url(path)), data.completion())->resume();
        ASSERT_TRUE(data.wait());
        ASSERT_FALSE(data.get().ok()) << path;
        EXPECT_TRUE(data.get().error().is(kUrlErrorDomain, UrlErrorCode::DataLengthExceedsMaximum))
            << data.get().error().debugDescription();
    }
    size_t streamed = 0;
    Awaiter<HttpResponse> stream;
    StreamHandler handler;
    handler.onData = [&](Bytes chunk) { streamed += chunk.size(); };
    handler.onEnd = stream.completion();
    session->streamTask(HttpRequest(server_.url("/big")), std::move(handler))->resume();
    ASSERT_TRUE(stream.wait());
    EXPECT_TRUE(stream.get().ok());
    EXPECT_EQ(streamed, 300000u);
}

TEST_F(HttpSessionTest, DroppingTheSessionCancelsItsTasksOnce) {
    server_.routeDelayed("/slow", 10, "late");
    Awaiter<HttpResult> done;
    {
        auto session = makeSession();
        session->dataTask(HttpRequest(server_.url("/slow")), done.completion())->resume();
        ASSERT_TRUE(server_.waitForRequests(1, 10));
    }
    ASSERT_TRUE(done.wait());
    drain();
    EXPECT_EQ(done.calls, 1);
    EXPECT_TRUE(done.get().error().isCancelled());
}

size_t threadsOfThisProcess() {
    return size_t(std::distance(std::filesystem::directory_iterator("/proc/self/task"), {}));
}

// At the process's end the app stops every session that singletons still hold: their network threads
// must end there (not run on into the libraries' exit handlers) and their tasks report cancellation.
// Run in a child process, as it stops the sessions of the whole process.
// Every live session's tasks are counted, and cancelled, together; the sessions stay usable.
TEST_F(HttpSessionTest, TasksOfAllSessionsAreCountedAndCancelledTogether) {
    // Shared with the route: the server may still run a cancelled request's handler after this body ends.
    auto release = std::make_shared<std::atomic<bool>>(false);
    server_.route("GET", "/held", [release](const httplib::Request&, httplib::Response& res) {
        for (int i = 0; i < 2000 && !release->load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        res.set_content("done", "text/plain");
    });
    auto other = makeSession();
    const size_t before = HttpSession::activeTaskCountOfAllSessions();
    Awaiter<HttpResult> first;
    Awaiter<HttpResult> second;
    session_->dataTask(HttpRequest(server_.url("/held")), first.completion())->resume();
    other->dataTask(HttpRequest(server_.url("/held")), second.completion())->resume();
    ASSERT_TRUE(server_.waitForRequests(2, 10));
    EXPECT_EQ(HttpSession::activeTaskCountOfAllSessions(), before + 2);

    HttpSession::cancelAllTasksOfAllSessions();
    ASSERT_TRUE(first.wait() && second.wait());
    EXPECT_TRUE(first.get().error().isCancelled());
    EXPECT_TRUE(second.get().error().isCancelled());
    EXPECT_EQ(HttpSession::activeTaskCountOfAllSessions(), before);

    // Still usable: a new task is answered, and counted until it is.
    *release = true;
    Awaiter<HttpResult> third;
    other->dataTask(HttpRequest(server_.url("/held")), third.completion())->resume();
    ASSERT_TRUE(third.wait());
    ASSERT_TRUE(third.get().ok());
    EXPECT_EQ(std::string(third.get()->body.begin(), third.get()->body.end()), "done");
    EXPECT_EQ(HttpSession::activeTaskCountOfAllSessions(), before);
    EXPECT_EQ(first.calls, 1);
    EXPECT_EQ(second.calls, 1);
}

TEST_F(HttpSessionTest, StoppingAllSessionsCancelsTheirTasksAndEndsTheirThreads) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto run = [this] {
            server_.routeDelayed("/slow", 10, "late");
            auto other = makeSession();
            Awaiter<HttpResult> first;
            Awaiter<HttpResult> second;
            session_->dataTask(HttpRequest(server_.url("/slow")), first.completion())->resume();
            other->dataTask(HttpRequest(server_.url("/slow")), second.completion())->resume();
            const bool sent = server_.waitForRequests(2, 10);
            const size_t before = threadsOfThisProcess();
            HttpSession::stopAllSessions();
            const bool answered = first.wait() && second.wait();
            drain();
            const bool cancelled = answered && first.get().error().isCancelled() && second.get().error().isCancelled();
            const bool threadsEnded = threadsOfThisProcess() + 2 <= before;
            // A task made afterwards on a stopped session is never sent.
            session_->dataTask(HttpRequest(server_.url("/slow")), [](auto) {})->resume();
            std::fprintf(stderr, "sent %d cancelled %d threads %zu -> %zu\n", sent, cancelled, before,
                         threadsOfThisProcess());
            std::_Exit(sent && cancelled && threadsEnded && first.calls == 1 ? 0 : 1);
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace rh::test
