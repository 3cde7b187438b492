// StorageServerDouble: a storage host of upload tickets on 127.0.0.1 over HTTPS. It takes PUTs on any
// path, records each one (path, header fields, body size, Base64 MD5 of the body) and checks the body
// against the ticket: a request whose "Content-MD5" field (the ticket's digest) differs from the body's
// gets 400. Scripts: the first n PUTs to a path fail with 500; `hold` keeps every answer back until
// released (the body is read, the upload stays in flight), for cancels mid-upload. A keeper may
// store what was accepted.
//
// Handlers run on the server's threads; the scripts and the records are kept under a lock.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/net/LoopbackServer.h"
#include "support/net/TestCertificates.h"

namespace rh::test {

class StorageServerDouble {
public:
    struct Upload {
        std::string method;
        std::string path;
        std::vector<std::pair<std::string, std::string>> headers;
        int64_t size = 0;
        std::string md5Base64;  // of the body
        int status = 0;         // what the double answered
        std::string header(std::string_view name) const;
    };

    explicit StorageServerDouble(const TlsIdentity& identity);
    ~StorageServerDouble();

    // "https://<host>:<port>" (no trailing slash), for ticket endpoints.
    std::string endpoint(const std::string& host) const;
    int port() const { return server_->port(); }

    // Called with each accepted upload's path and body (on the server's thread, outside the lock),
    // before it is answered: a keeper stores the bytes (the sample service); none by default.
    using Keeper = std::function<void(const std::string& path, const std::string& body)>;
    void setKeeper(Keeper keeper);

    void failNext(const std::string& path, int times);
    void setHeld(bool held);

    std::vector<Upload> uploads() const;
    std::vector<Upload> uploadsTo(const std::string& path) const;
    // Uploads that arrived so far (answered or held).
    size_t arrivals() const;
    // Waits (real time) until at least `count` uploads have arrived (answered or held).
    bool waitForArrivals(size_t count, double seconds) const;

private:
    std::unique_ptr<LoopbackServer> server_;
    mutable std::mutex mu_;
    mutable std::condition_variable cv_;
    std::map<std::string, int> failures_;
    std::vector<Upload> uploads_;
    size_t arrivals_ = 0;
    bool held_ = false;
    Keeper keeper_;
    bool stopping_ = false;
};

}  // namespace rh::test
