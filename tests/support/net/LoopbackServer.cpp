#include <chrono>
#include <thread>
#include "support/net/LoopbackServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <regex>
#include <stdexcept>

#if defined(__SANITIZE_THREAD__)
// cpp-httplib is a shared library built without ThreadSanitizer: the tool cannot see its
// synchronisation and reports races inside it. Every program that runs a loopback server links
// this file, so the suppression lives here rather than in each program's environment.
extern "C" const char* __tsan_default_suppressions() { return "race:libcpp-httplib.so\n"; }
#endif

namespace rh::test {

namespace {

constexpr size_t kBodyCap = 1 << 20;
constexpr size_t kPartHeadCap = 64 << 10;

bool equalsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string hex(const unsigned char* d, size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out += digits[d[i] >> 4];
        out += digits[d[i] & 15];
    }
    return out;
}

// Incremental SHA-256.
class Hasher {
public:
    Hasher() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr); }
    ~Hasher() { EVP_MD_CTX_free(ctx_); }
    Hasher(const Hasher&) = delete;
    Hasher& operator=(const Hasher&) = delete;
    void update(const char* d, size_t n) { EVP_DigestUpdate(ctx_, d, n); }
    std::string finish() {
        unsigned char md[EVP_MAX_MD_SIZE];
        unsigned int n = 0;
        EVP_DigestFinal_ex(ctx_, md, &n);
        return hex(md, n);
    }

private:
    EVP_MD_CTX* ctx_;
};

std::string regexEscape(const std::string& path) {
    static const std::string special = R"(\^$.|?*+()[]{})";
    std::string out;
    for (char c : path) {
        if (special.find(c) != std::string::npos) out += '\\';
        out += c;
    }
    return out;
}

}  // namespace

std::string sha256Hex(std::string_view data) {
    Hasher h;
    h.update(data.data(), data.size());
    return h.finish();
}

std::string sha256HexOfFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    Hasher h;
    std::vector<char> buf(1 << 16);
    while (in) {
        in.read(buf.data(), std::streamsize(buf.size()));
        if (in.gcount() > 0) h.update(buf.data(), size_t(in.gcount()));
    }
    return h.finish();
}

std::string RecordedRequest::header(std::string_view name) const {
    for (const auto& [k, v] : headers) {
        if (equalsNoCase(k, name)) return v;
    }
    return {};
}

bool RecordedRequest::hasHeader(std::string_view name) const {
    return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return equalsNoCase(h.first, name); });
}

std::string RecordedRequest::param(const std::string& name) const {
    auto it = params.find(name);
    return it == params.end() ? std::string() : it->second;
}

LoopbackServer::LoopbackServer() : server_(std::make_unique<httplib::Server>()) { start(); }

LoopbackServer::LoopbackServer(const TlsIdentity& identity, std::optional<int> keptPort) : tls_(true), keptPort_(keptPort) {
    server_ = std::make_unique<httplib::SSLServer>([identity](SSL_CTX& ctx) {
        auto loadCert = [](const std::string& pem) -> X509* {
            BIO* bio = BIO_new_mem_buf(pem.data(), int(pem.size()));
            X509* x = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
            BIO_free(bio);
            return x;
        };
        X509* leaf = loadCert(identity.certificatePem);
        BIO* kbio = BIO_new_mem_buf(identity.privateKeyPem.data(), int(identity.privateKeyPem.size()));
        EVP_PKEY* key = PEM_read_bio_PrivateKey(kbio, nullptr, nullptr, nullptr);
        BIO_free(kbio);
        bool ok = leaf && key && SSL_CTX_use_certificate(&ctx, leaf) == 1 && SSL_CTX_use_PrivateKey(&ctx, key) == 1;
        for (const auto& pem : identity.chainPem) {
            if (X509* c = loadCert(pem)) {
                ok = ok && SSL_CTX_add1_chain_cert(&ctx, c) == 1;
                X509_free(c);
            }
        }
        X509_free(leaf);
        EVP_PKEY_free(key);
        return ok;
    });
    if (!server_->is_valid()) throw std::runtime_error("test TLS server could not load its identity");
    start();
}

void LoopbackServer::start() {
    server_->new_task_queue = [] { return new httplib::ThreadPool(48); };
    server_->set_tcp_nodelay(true);  // headers and body go out in separate writes
    server_->set_keep_alive_max_count(1000000);
    server_->set_keep_alive_timeout(5);
    // A handshake and a request head must arrive within the read time-out: a loaded machine
    // running sanitizer builds (a client verifying a chain, a network thread that waits for a
    // core) needs far more than a real server would give.
    server_->set_read_timeout(30);
    server_->set_write_timeout(30);
    // The library's own socket options, noting the listening socket.
    auto listenFd = std::make_shared<int>(-1);
    server_->set_socket_options([listenFd](socket_t fd) {
        httplib::default_socket_options(fd);
        *listenFd = fd;
    });
    // A kept port without SO_REUSEPORT (which the library's own options set): a server of another
    // process that listens there keeps it, and this one takes another port. SO_REUSEADDR, which
    // the accepted connections inherit, lets the next start bind while they wind down.
    if (keptPort_) {
        server_->set_socket_options([listenFd](socket_t fd) {
            int yes = 1;
            ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
            *listenFd = fd;
        });
        if (*keptPort_ > 0 && *keptPort_ < 65536 && server_->bind_to_port("127.0.0.1", *keptPort_)) port_ = *keptPort_;
    }
    if (port_ <= 0) port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("test server could not bind 127.0.0.1");
    // The library listens with a backlog of 5. A client opening a dozen connections at once (a
    // session's six per host, two hosts) overflowed it whenever the accepting thread waited for a
    // core: the kernel dropped the connections' last handshake packets, each retry waited 1, 2,
    // 4... seconds, and the clients' TLS handshakes ran out of time. Listen again with the
    // system's full backlog (on an already listening socket Linux only resizes the queue).
    if (*listenFd >= 0 && ::listen(*listenFd, SOMAXCONN) != 0) {
        throw std::runtime_error("test server could not widen its listen backlog");
    }
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // cpp-httplib's stop() does nothing until the listening loop has begun, and the loop then
    // blocks in accept() for good: a test that ends quickly would hang in the destructor. Wait
    // for the loop (bounded, in case it cannot start).
    for (int i = 0; i < 10000 && !server_->is_running(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

LoopbackServer::~LoopbackServer() { stop(); }

void LoopbackServer::stop() {
    {
        std::lock_guard lock(mu_);
        stopping_ = true;
    }
    cv_.notify_all();
    if (server_) server_->stop();
    if (thread_.joinable()) thread_.join();
}

std::string LoopbackServer::baseUrl(const std::string& host) const {
    return std::string(tls_ ? "https://" : "http://") + host + ":" + std::to_string(port_) + "/";
}

std::string LoopbackServer::url(const std::string& path, const std::string& host) const {
    std::string p = path;
    if (!p.empty() && p[0] == '/') p.erase(0, 1);
    return baseUrl(host) + p;
}

RecordedRequest LoopbackServer::describe(const httplib::Request& req) {
    RecordedRequest r;
    r.method = req.method;
    r.path = req.path;
    r.target = req.target;
    for (const auto& [k, v] : req.headers) r.headers.emplace_back(k, v);
    for (const auto& [k, v] : req.params) r.params.emplace(k, v);
    r.bodySize = int64_t(req.body.size());
    r.body = req.body.substr(0, kBodyCap);
    r.bodySha256Hex = sha256Hex(req.body);
    for (const auto& [name, file] : req.files) {
        RecordedPart part;
        part.name = name;
        part.fileName = file.filename;
        part.contentType = file.content_type;
        part.size = int64_t(file.content.size());
        part.sha256Hex = sha256Hex(file.content);
        part.head = file.content.substr(0, kPartHeadCap);
        r.parts.push_back(std::move(part));
    }
    return r;
}

void LoopbackServer::record(RecordedRequest request) {
    {
        std::lock_guard lock(mu_);
        requests_.push_back(std::move(request));
    }
    cv_.notify_all();
}

void LoopbackServer::route(const std::string& method, const std::string& pattern, Handler handler) {
    auto wrapped = [this, handler = std::move(handler)](const httplib::Request& req, httplib::Response& res) {
        record(describe(req));
        handler(req, res);
    };
    if (method == "GET") server_->Get(pattern, wrapped);
    else if (method == "POST") server_->Post(pattern, wrapped);
    else if (method == "PUT") server_->Put(pattern, wrapped);
    else if (method == "DELETE") server_->Delete(pattern, wrapped);
    else if (method == "PATCH") server_->Patch(pattern, wrapped);
    else if (method == "OPTIONS") server_->Options(pattern, wrapped);
    else throw std::invalid_argument("unsupported test route method " + method);
}

void LoopbackServer::routeText(const std::string& method, const std::string& path, int status, std::string body,
                               std::string contentType) {
    route(method, regexEscape(path), [status, body, contentType](const httplib::Request&, httplib::Response& res) {
        res.status = status;
        res.set_content(body, contentType.c_str());
    });
}

void LoopbackServer::routeJson(const std::string& method, const std::string& path, const Value& body, int status,
                               std::string contentType) {
    routeText(method, path, status, body.toJson(), std::move(contentType));
}

void LoopbackServer::routeDelayed(const std::string& path, double seconds, std::string body) {
    route("GET", regexEscape(path), [this, seconds, body](const httplib::Request&, httplib::Response& res) {
        sleepFor(seconds);
        res.set_content(body, "text/plain");
    });
}

void LoopbackServer::routeDrip(const std::string& path, size_t total, size_t chunk, double interval) {
    route("GET", regexEscape(path), [this, total, chunk, interval](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(total, "application/octet-stream",
                                 [this, total, chunk, interval](size_t offset, size_t length, httplib::DataSink& sink) {
                                     if (offset > 0) sleepFor(interval);
                                     if (isStopping()) return false;
                                     size_t n = std::min({chunk, length, total - offset});
                                     std::string data = blobBytes(offset, n);
                                     return sink.write(data.data(), data.size());
                                 });
    });
}

void LoopbackServer::routeTruncated(const std::string& path, size_t declared, size_t sent) {
    route("GET", regexEscape(path), [declared, sent](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(declared, "application/octet-stream",
                                 [sent](size_t offset, size_t length, httplib::DataSink& sink) {
                                     if (offset >= sent) return false;  // stop here: the connection closes
                                     size_t n = std::min(length, sent - offset);
                                     std::string data = blobBytes(offset, n);
                                     return sink.write(data.data(), data.size());
                                 });
    });
}

void LoopbackServer::routeBlob(const std::string& path, size_t size, bool withLength, std::string lastModified) {
    route("GET", regexEscape(path), [size, withLength, lastModified](const httplib::Request&, httplib::Response& res) {
        if (!lastModified.empty()) res.set_header("Last-Modified", lastModified);
        static constexpr size_t kChunk = 64 * 1024;
        if (withLength) {
            res.set_content_provider(size, "application/octet-stream",
                                     [](size_t offset, size_t length, httplib::DataSink& sink) {
                                         std::string data = blobBytes(offset, std::min(length, kChunk));
                                         return sink.write(data.data(), data.size());
                                     });
        } else {
            // Without a length the end of the body is the end of the connection.
            res.set_header("Connection", "close");
            res.set_content_provider("application/octet-stream", [size](size_t offset, httplib::DataSink& sink) {
                // Stopping the provider makes the server close the connection: the clean close
                // that ends a body without a length.
                if (offset >= size) return false;
                std::string data = blobBytes(offset, std::min(size - offset, kChunk));
                return sink.write(data.data(), data.size());
            });
        }
    });
}

void LoopbackServer::routeUploadSink(const std::string& method, const std::string& path, int status,
                                     double pausePerChunk) {
    auto handler = [this, status, pausePerChunk](const httplib::Request& req, httplib::Response& res,
                                  const httplib::ContentReader& reader) {
        RecordedRequest rec = describe(req);
        Hasher whole;
        std::string head;
        int64_t size = 0;
        if (req.is_multipart_form_data()) {
            std::vector<std::unique_ptr<Hasher>> hashers;
            reader(
                [&](const httplib::MultipartFormData& file) {
                    RecordedPart part;
                    part.name = file.name;
                    part.fileName = file.filename;
                    part.contentType = file.content_type;
                    rec.parts.push_back(std::move(part));
                    hashers.push_back(std::make_unique<Hasher>());
                    return true;
                },
                [&](const char* data, size_t n) {
                    if (rec.parts.empty()) return false;
                    auto& part = rec.parts.back();
                    part.size += int64_t(n);
                    hashers.back()->update(data, n);
                    if (part.head.size() < kPartHeadCap) {
                        part.head.append(data, std::min(n, kPartHeadCap - part.head.size()));
                    }
                    return true;
                });
            for (size_t i = 0; i < rec.parts.size(); ++i) rec.parts[i].sha256Hex = hashers[i]->finish();
        } else {
            reader([&](const char* data, size_t n) {
                if (pausePerChunk > 0) sleepFor(pausePerChunk);
                if (isStopping()) return false;
                size += int64_t(n);
                whole.update(data, n);
                if (head.size() < kBodyCap) head.append(data, std::min(n, kBodyCap - head.size()));
                return true;
            });
            rec.body = std::move(head);
            rec.bodySize = size;
            rec.bodySha256Hex = whole.finish();
        }
        record(std::move(rec));
        res.status = status;
        res.set_content("{}", "application/json");
    };
    const std::string pattern = regexEscape(path);
    if (method == "POST") server_->Post(pattern, handler);
    else if (method == "PUT") server_->Put(pattern, handler);
    else if (method == "PATCH") server_->Patch(pattern, handler);
    else throw std::invalid_argument("upload sink needs POST, PUT or PATCH");
}

std::vector<RecordedRequest> LoopbackServer::requests() const {
    std::lock_guard lock(mu_);
    return requests_;
}

size_t LoopbackServer::requestCount() const {
    std::lock_guard lock(mu_);
    return requests_.size();
}

std::optional<RecordedRequest> LoopbackServer::lastRequest() const {
    std::lock_guard lock(mu_);
    if (requests_.empty()) return std::nullopt;
    return requests_.back();
}

void LoopbackServer::clearRequests() {
    std::lock_guard lock(mu_);
    requests_.clear();
}

bool LoopbackServer::waitForRequests(size_t count, double seconds) const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return requests_.size() >= count; });
}

void LoopbackServer::sleepFor(double seconds) const {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return stopping_.load(); });
}

std::string LoopbackServer::blobBytes(size_t offset, size_t length) {
    std::string out(length, '\0');
    for (size_t i = 0; i < length; ++i) out[i] = char(((offset + i) * 31) % 251);
    return out;
}

// ---- RawTcpServer ----

RawTcpServer::RawTcpServer(Script script) : script_(std::move(script)) {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listenFd_, SOMAXCONN) != 0) {
        throw std::runtime_error("raw test server could not listen");
    }
    socklen_t len = sizeof addr;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] {
        for (;;) {
            int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (stopping_.load()) {
                if (fd >= 0) ::close(fd);
                return;
            }
            if (fd < 0) continue;
            std::lock_guard lock(mu_);
            workers_.emplace_back([this, fd] {
                script_(fd);
                ::close(fd);
            });
        }
    });
}

RawTcpServer::~RawTcpServer() {
    stopping_ = true;
    ::shutdown(listenFd_, SHUT_RDWR);
    // Wake accept() with a connection of our own in case shutdown does not.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(uint16_t(port_));
    ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::close(fd);
    if (thread_.joinable()) thread_.join();
    ::close(listenFd_);
    std::lock_guard lock(mu_);
    for (auto& w : workers_) w.join();
}

std::string RawTcpServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + (path.empty() || path[0] != '/' ? "/" : "") + path;
}

std::string RawTcpServer::readRequestHead(int fd) {
    std::string head;
    char c;
    while (head.find("\r\n\r\n") == std::string::npos && ::read(fd, &c, 1) == 1) head += c;
    return head;
}

void RawTcpServer::writeAll(int fd, std::string_view data) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n <= 0) return;
        done += size_t(n);
    }
}

void RawTcpServer::resetConnection(int fd) {
    linger l{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
}

}  // namespace rh::test
