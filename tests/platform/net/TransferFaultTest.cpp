// Faults of the transport: short bodies, resets, time-outs, bad URLs and header fields, cancels.
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "NetTestUtil.h"
#include "platform/net/NetError.h"
#include "support/net/LoopbackServer.h"

namespace rh::test {
namespace {

class TransferFaultTest : public NetTest {
protected:
    Result<HttpResult> fetch(HttpRequest request, HttpSession* session = nullptr) {
        Awaiter<HttpResult> done;
        (session ? session : session_.get())->dataTask(std::move(request), done.completion())->resume();
        EXPECT_TRUE(done.wait());
        drain();
        EXPECT_EQ(done.calls, 1);
        return *done.result;
    }
    static bool isUrlError(const Result<HttpResult>& r, UrlErrorCode code) {
        return !r.ok() && r.error().is(kUrlErrorDomain, code);
    }

    LoopbackServer server_;
    std::shared_ptr<HttpSession> session_ = makeSession();
};

TEST_F(TransferFaultTest, BodyShorterThanItsLengthIsAnErrorButACleanCloseWithoutLengthIsNot) {
    server_.routeTruncated("/short", 100000, 30000);
    server_.routeBlob("/unsized", 70000, false);
    auto truncated = fetch(HttpRequest(server_.url("/short")));
    EXPECT_TRUE(isUrlError(truncated, UrlErrorCode::TruncatedBody))
        << (truncated.ok() ? "success" : truncated.error().debugDescription());

    auto unsized = fetch(HttpRequest(server_.url("/unsized")));
    ASSERT_TRUE(unsized.ok()) << unsized.error().debugDescription();
    EXPECT_EQ(unsized->body.size(), 70000u);
    EXPECT_FALSE(unsized->response.valueForHttpHeaderField("Content-Length"));
}

TEST_F(TransferFaultTest, TruncatedDownloadLeavesNoFileBehind) {
    server_.routeTruncated("/short.mp4", 100000, 30000);
    bool destinationAsked = false;
    Awaiter<DownloadResult> done;
    HttpSession::Configuration config;
    config.temporaryDirectory = home_.file("downloads");
    auto session = makeSession(config);
    session->downloadTask(HttpRequest(server_.url("/short.mp4")),
                          [&](const std::string&, const HttpResponse&) {
                              destinationAsked = true;
                              return home_.file("short.mp4");
                          },
                          done.completion())
        ->resume();
    ASSERT_TRUE(done.wait());
    ASSERT_FALSE(done.get().ok());
    EXPECT_TRUE(done.get().error().is(kUrlErrorDomain, UrlErrorCode::TruncatedBody));
    EXPECT_FALSE(destinationAsked);
    EXPECT_FALSE(std::ifstream(home_.file("short.mp4")).good());
    EXPECT_TRUE(std::filesystem::is_empty(home_.file("downloads")));
}

TEST_F(TransferFaultTest, ResetAndGarbageAnswersHaveClearCodes) {
    RawTcpServer reset([](int fd) {
        RawTcpServer::readRequestHead(fd);
        RawTcpServer::writeAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nabc");
        ::usleep(50000);
        RawTcpServer::resetConnection(fd);
    });
    RawTcpServer silent([](int fd) {
        RawTcpServer::readRequestHead(fd);  // then close without a word
    });
    auto r1 = fetch(HttpRequest(reset.url("/x")));
    EXPECT_TRUE(isUrlError(r1, UrlErrorCode::NetworkConnectionLost)) << r1.error().debugDescription();
    auto r2 = fetch(HttpRequest(silent.url("/x")));
    EXPECT_TRUE(isUrlError(r2, UrlErrorCode::NetworkConnectionLost)) << r2.error().debugDescription();
}

TEST_F(TransferFaultTest, FoldedHeaderLinesOfBlanksOnlyAreIgnored) {
    RawTcpServer server([](int fd) {
        RawTcpServer::readRequestHead(fd);
        RawTcpServer::writeAll(fd, "HTTP/1.1 200 OK\r\nX-A: b\r\n \r\n\t\r\nX-B: c\r\n  d \r\nContent-Length: 2\r\n\r\nok");
    });
    auto r = fetch(HttpRequest(server.url("/x")));
    ASSERT_TRUE(r.ok()) << r.error().debugDescription();
    EXPECT_EQ(r->response.statusCode(), 200);
    EXPECT_EQ(r->response.valueForHttpHeaderField("X-A"), "b");
    EXPECT_EQ(r->response.valueForHttpHeaderField("X-B"), "c d");
    EXPECT_EQ(std::string(r->body.begin(), r->body.end()), "ok");
}

TEST_F(TransferFaultTest, RefusedConnectionAndUnknownHost) {
    int port;
    {
        RawTcpServer closed([](int) {});
        port = closed.port();
    }
    auto refused = fetch(HttpRequest("http://127.0.0.1:" + std::to_string(port) + "/"));
    EXPECT_TRUE(isUrlError(refused, UrlErrorCode::CannotConnectToHost)) << refused.error().debugDescription();
    auto unknown = fetch(HttpRequest("http://no-such-host.invalid/"));
    EXPECT_TRUE(isUrlError(unknown, UrlErrorCode::CannotFindHost)) << unknown.error().debugDescription();
}

TEST_F(TransferFaultTest, MalformedUrlsAndHeaderFieldsAreRefusedBeforeSending) {
    struct Case {
        std::string url;
        std::string headerName;
        std::string headerValue;
        UrlErrorCode code;
    } cases[] = {
        {"http://[::1", "", "", UrlErrorCode::BadUrl},
        {"not a url", "", "", UrlErrorCode::BadUrl},
        {"ftp://127.0.0.1/file", "", "", UrlErrorCode::UnsupportedUrl},
        {server_.url("/x"), "X-Sign", "a\r\nInjected: 1", UrlErrorCode::InvalidHeader},
        {server_.url("/x"), "X-Sign", "a\nb", UrlErrorCode::InvalidHeader},
        {server_.url("/x"), "Bad\rName", "v", UrlErrorCode::InvalidHeader},
        {server_.url("/x"), "Bad Name", "v", UrlErrorCode::InvalidHeader},
        {server_.url("/x"), "", "v", UrlErrorCode::InvalidHeader},
    };
    for (const auto& c : cases) {
        HttpRequest request(c.url);
        if (!c.headerValue.empty()) request.headers().add(c.headerName, c.headerValue);
        auto r = fetch(request);
        EXPECT_TRUE(isUrlError(r, c.code)) << c.url << " " << (r.ok() ? "success" : r.error().debugDescription());
    }
    EXPECT_EQ(server_.requestCount(), 0u);
}

TEST_F(TransferFaultTest, SilenceLongerThanTheTimeOutFailsButASlowMovingTransferSucceeds) {
    server_.routeDelayed("/silent", 5, "late");
    // 20 chunks of 50 bytes, one every 0.15 s: 3 s in all, longer than the 1 s time-out.
    server_.routeDrip("/drip", 1000, 50, 0.15);

    HttpRequest silent(server_.url("/silent"));
    silent.setTimeoutInterval(1);
    auto r1 = fetch(silent);
    EXPECT_TRUE(isUrlError(r1, UrlErrorCode::TimedOut)) << (r1.ok() ? "success" : r1.error().debugDescription());

    HttpRequest drip(server_.url("/drip"));
    drip.setTimeoutInterval(1);
    auto r2 = fetch(drip);
    ASSERT_TRUE(r2.ok()) << r2.error().debugDescription();
    EXPECT_EQ(std::string(r2->body.begin(), r2->body.end()), LoopbackServer::blobBytes(0, 1000));
}

TEST_F(TransferFaultTest, CancelInTheMiddleOfADownloadReportsCancellationOnceAndRemovesTheFile) {
    server_.routeDrip("/slow.mp4", 1 << 20, 16384, 0.05);
    HttpSession::Configuration config;
    config.temporaryDirectory = home_.file("downloads");
    auto session = makeSession(config);
    Awaiter<DownloadResult> done;
    int64_t receivedAtCancel = 0;
    std::shared_ptr<HttpTask> task;
    TaskOptions options;
    options.downloadProgress = [&](const TransferProgress& p) {
        if (p.completed > 50000 && !receivedAtCancel) {
            receivedAtCancel = p.completed;
            task->cancel();
            task->cancel();  // a second cancel changes nothing
        }
    };
    task = session->downloadTask(
        HttpRequest(server_.url("/slow.mp4")),
        [&](const std::string&, const HttpResponse&) { return home_.file("slow.mp4"); }, done.completion(),
        std::move(options));
    task->resume();
    ASSERT_TRUE(done.wait());
    drain();
    EXPECT_GT(receivedAtCancel, 0);
    EXPECT_EQ(done.calls, 1);
    EXPECT_TRUE(done.get().error().isCancelled());
    EXPECT_EQ(task->state(), HttpTask::State::Completed);
    RunLoop::main().runUntil([&] { return session->activeTaskCount() == 0; }, 60);
    EXPECT_FALSE(std::ifstream(home_.file("slow.mp4")).good());
    EXPECT_TRUE(std::filesystem::is_empty(home_.file("downloads")));
}

TEST_F(TransferFaultTest, CancelInTheMiddleOfAnUploadReportsCancellationOnce) {
    // The server reads slowly, so the upload is still running when it is cancelled.
    server_.routeUploadSink("PUT", "/put", 200, 0.001);
    std::string file = home_.file("up.bin");
    {
        std::ofstream out(file, std::ios::binary);
        out << LoopbackServer::blobBytes(0, 20u << 20);
    }
    Awaiter<HttpResult> done;
    std::shared_ptr<HttpTask> task;
    bool cancelled = false;
    TaskOptions options;
    options.uploadProgress = [&](const TransferProgress& p) {
        if (!cancelled && p.completed > (1 << 20)) {
            cancelled = true;
            task->cancel();
        }
    };
    task = session_->uploadTask(HttpRequest(server_.url("/put")), file, done.completion(), std::move(options));
    task->resume();
    ASSERT_TRUE(done.wait());
    drain();
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(done.calls, 1);
    EXPECT_TRUE(done.get().error().isCancelled());
}

TEST_F(TransferFaultTest, CancelBeforeResumeAndResumeAfterCancel) {
    server_.routeText("GET", "/x", 200, "ok");
    Awaiter<HttpResult> done;
    auto task = session_->dataTask(HttpRequest(server_.url("/x")), done.completion());
    task->cancel();
    task->resume();
    ASSERT_TRUE(done.wait());
    drain();
    EXPECT_EQ(done.calls, 1);
    EXPECT_TRUE(done.get().error().isCancelled());
    EXPECT_EQ(server_.requestCount(), 0u);
}

TEST_F(TransferFaultTest, UnreadableUploadFileFailsWithoutSending) {
    server_.routeUploadSink("PUT", "/put");
    Awaiter<HttpResult> done;
    session_->uploadTask(HttpRequest(server_.url("/put")), home_.file("missing.bin"), done.completion())->resume();
    ASSERT_TRUE(done.wait());
    ASSERT_FALSE(done.get().ok());
    EXPECT_TRUE(done.get().error().is(kUrlErrorDomain, UrlErrorCode::CannotOpenFile));
    EXPECT_EQ(server_.requestCount(), 0u);
}

// A kept-alive connection that the server closes or resets just as the next request goes out (it
// had closed it while idle): the request goes again on a new connection, its body whole, however
// often that happens to one session (its transfers' handles are pooled: libcurl allows a handle
// five such retries until the handle is reset).
TEST_F(TransferFaultTest, RequestsLostOnKeptConnectionsGoAgainOnNewOnesEveryTime) {
    // Reads a request's head and its body (by its Content-Length): "METHOD body"; "" once the
    // connection ends.
    const auto readRequest = [](int fd) {
        std::string head = RawTcpServer::readRequestHead(fd);
        if (head.empty()) return head;
        const size_t at = head.find("Content-Length: ");
        const size_t length = at == std::string::npos ? 0 : size_t(std::stoul(head.substr(at + 16)));
        std::string body(length, '\0');
        size_t done = 0;
        while (done < length) {
            const ssize_t n = ::read(fd, body.data() + done, length - done);
            if (n <= 0) break;
            done += size_t(n);
        }
        return head.substr(0, head.find(' ')) + " " + body.substr(0, done);
    };
    std::atomic<int> connections{0};
    std::atomic<bool> reset{false};
    std::mutex mu;
    std::vector<std::string> seen;  // each request as it reached the server
    // Odd connections answer their first request and let the second go unanswered (closed or
    // reset); even ones answer one request and close.
    RawTcpServer server([&](int fd) {
        const int n = ++connections;
        for (int request = 0;; ++request) {
            std::string got = readRequest(fd);
            if (got.empty()) return;
            {
                std::lock_guard lock(mu);
                seen.push_back(got);
            }
            if (n % 2 == 1 && request == 1) {
                if (reset.load()) RawTcpServer::resetConnection(fd);
                return;
            }
            RawTcpServer::writeAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(got.size()) +
                                           (n % 2 == 1 ? "" : "\r\nConnection: close") + "\r\n\r\n" + got);
            if (n % 2 == 0) return;
        }
    });
    // Seven GETs (a GET alone leaves its handle as it is), then a POST.
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        reset = round % 2 == 1;
        const bool post = round == 7;
        auto first = fetch(HttpRequest(server.url("/first")));
        ASSERT_TRUE(first.ok()) << first.error().debugDescription();
        HttpRequest second(server.url("/second"));
        if (post) {
            second.setMethod("POST");
            second.setBody(std::string_view("the whole body"));
        }
        const std::string expected = post ? "POST the whole body" : "GET ";
        auto r = fetch(std::move(second));
        ASSERT_TRUE(r.ok()) << r.error().debugDescription();
        EXPECT_EQ(std::string(r->body.begin(), r->body.end()), expected);
        EXPECT_EQ(connections.load(), 2 * (round + 1));
        std::lock_guard lock(mu);
        ASSERT_GE(seen.size(), 3u);
        EXPECT_EQ(std::vector<std::string>(seen.end() - 3, seen.end()), (std::vector<std::string>{"GET ", expected, expected}));
    }
}

}  // namespace
}  // namespace rh::test
