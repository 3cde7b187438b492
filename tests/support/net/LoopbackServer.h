// LoopbackServer: an HTTP or HTTPS server on 127.0.0.1 (port chosen by the system) for tests,
// over cpp-httplib. Routes are registered before or while it runs; every request that reaches a
// route is recorded. Canned routes cover what the HTTP layer's callers meet: JSON and text
// answers, delays, slow drip bodies, bodies cut short, bodies without a length, streamed upload
// sinks that hash what they receive (so 50 MB uploads are checked without being held).
//
// Handlers run on the server's own threads. Sleeps inside canned routes end early when the
// server stops, so that a test never waits for a long delay at tear-down.
#pragma once

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/net/TestCertificates.h"
#include "platform/base/Value.h"

namespace rh::test {

struct RecordedPart {
    std::string name;
    std::string fileName;
    std::string contentType;
    int64_t size = 0;
    std::string sha256Hex;
    std::string head;  // the first bytes (at most 64 KiB)
};

struct RecordedRequest {
    std::string method;
    std::string path;
    std::string target;  // path and query as sent
    std::vector<std::pair<std::string, std::string>> headers;
    std::multimap<std::string, std::string> params;  // query (and form) parameters
    std::string body;                                // at most 1 MiB of it
    int64_t bodySize = 0;
    std::string bodySha256Hex;
    std::vector<RecordedPart> parts;  // for streamed multipart bodies

    // The first value of a header field (names compared without case), "" when absent.
    std::string header(std::string_view name) const;
    bool hasHeader(std::string_view name) const;
    std::string param(const std::string& name) const;
};

class LoopbackServer {
public:
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

    // Plain HTTP.
    LoopbackServer();
    // HTTPS presenting `identity`. With `keptPort`, a server that keeps its address across
    // restarts: on that port when it is free (and above 0), else on one the system chooses; its
    // sockets then leave the port free for the next start at once (SO_REUSEADDR, no SO_REUSEPORT:
    // another program's server listening there keeps it).
    explicit LoopbackServer(const TlsIdentity& identity, std::optional<int> keptPort = std::nullopt);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    void stop();
    int port() const { return port_; }
    bool isTls() const { return tls_; }
    // "http://127.0.0.1:<port>/" (or https, or another host name for servers reached through
    // a session's host override).
    std::string baseUrl(const std::string& host = "127.0.0.1") const;
    std::string url(const std::string& path, const std::string& host = "127.0.0.1") const;

    // `pattern` is a regular expression over the path (a literal path works as is, except for
    // regex characters).
    void route(const std::string& method, const std::string& pattern, Handler handler);

    // Canned routes.
    void routeText(const std::string& method, const std::string& path, int status, std::string body,
                   std::string contentType = "text/plain");
    void routeJson(const std::string& method, const std::string& path, const Value& body, int status = 200,
                   std::string contentType = "application/json");
    // Answers after `seconds` (the whole answer waits).
    void routeDelayed(const std::string& path, double seconds, std::string body);
    // `total` bytes in chunks of `chunk`, one chunk every `interval` seconds, with Content-Length.
    void routeDrip(const std::string& path, size_t total, size_t chunk, double interval);
    // Declares `declared` bytes, sends `sent` of them, then closes the connection cleanly.
    void routeTruncated(const std::string& path, size_t declared, size_t sent);
    // `size` bytes of a fixed pattern (byte i = i * 31 % 251), with Content-Length or without one
    // (ending by closing the connection), optionally with Last-Modified.
    void routeBlob(const std::string& path, size_t size, bool withLength = true, std::string lastModified = {});
    // Accepts a body of any size (streamed, multipart parts hashed one by one) and answers
    // `status` with "{}". A `pausePerChunk` (seconds) makes it a slow reader.
    void routeUploadSink(const std::string& method, const std::string& path, int status = 200,
                         double pausePerChunk = 0);

    // Recorded requests, oldest first.
    std::vector<RecordedRequest> requests() const;
    size_t requestCount() const;
    std::optional<RecordedRequest> lastRequest() const;
    void clearRequests();
    // Waits (real time) until `count` requests were recorded; false on time-out.
    bool waitForRequests(size_t count, double seconds) const;

    // Sleeps up to `seconds`, less when the server stops. For handlers.
    void sleepFor(double seconds) const;
    bool isStopping() const { return stopping_.load(); }

    // Bytes of routeBlob's pattern.
    static std::string blobBytes(size_t offset, size_t length);

    // Records a request (handlers registered with route() are recorded already).
    void record(RecordedRequest request);
    static RecordedRequest describe(const httplib::Request& request);

private:
    void start();

    std::unique_ptr<httplib::Server> server_;
    bool tls_ = false;
    std::optional<int> keptPort_;
    int port_ = 0;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mu_;
    mutable std::condition_variable cv_;
    std::vector<RecordedRequest> requests_;
};

// A TCP listener on 127.0.0.1 whose every connection runs a script on the raw socket: for
// failures that an HTTP server library will not produce (a reset, an answer that is not HTTP).
class RawTcpServer {
public:
    using Script = std::function<void(int fd)>;
    explicit RawTcpServer(Script script);
    ~RawTcpServer();
    int port() const { return port_; }
    std::string url(const std::string& path) const;

    // Helpers for scripts.
    static std::string readRequestHead(int fd);
    static void writeAll(int fd, std::string_view data);
    // Closes with a TCP reset instead of a clean close.
    static void resetConnection(int fd);

private:
    Script script_;
    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
    std::mutex mu_;
    std::vector<std::thread> workers_;
};

std::string sha256Hex(std::string_view data);
std::string sha256HexOfFile(const std::string& path);

}  // namespace rh::test
