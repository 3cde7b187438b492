/*
 * Accepts PUT uploads to any path and checks each body against its Content-MD5 header. A request
 * is counted on arrival, may be held until the test releases it, then gets its status and is
 * recorded, refused ones included. mu_ guards this state, and cv_ wakes both held handlers and
 * waiting tests.
 */
#include "support/net/StorageServerDouble.h"

#include <httplib.h>
#include <strings.h>

#include <chrono>

#include "platform/base/Digest.h"

namespace rh::test {

std::string StorageServerDouble::Upload::header(std::string_view name) const {
    for (const auto& [k, v] : headers) {
        // Sizes are compared first because strncasecmp looks at just k.size() characters, so a
        // longer name with the same start would match.
        if (k.size() == name.size() && strncasecmp(k.data(), name.data(), k.size()) == 0) return v;
    }
    return {};
}

StorageServerDouble::StorageServerDouble(const TlsIdentity& identity)
    : server_(std::make_unique<LoopbackServer>(identity)) {
    server_->route("PUT", ".*", [this](const httplib::Request& req, httplib::Response& res) {
        Upload u;
        u.method = req.method;
        u.path = req.path;
        for (const auto& [k, v] : req.headers) u.headers.emplace_back(k, v);
        u.size = int64_t(req.body.size());
        u.md5Base64 = base64Encode(md5(std::string_view(req.body)));
        std::unique_lock lock(mu_);
        // Counted before the hold, so waitForArrivals can see an upload that is still held.
        ++arrivals_;
        cv_.notify_all();
        // The wait releases mu_, so other uploads can arrive meanwhile.
        cv_.wait(lock, [this] { return !held_ || stopping_; });
        // A planned failure comes before the digest check: after failNext(path, 2), two uploads
        // get 500 and the third is judged by its MD5.
        int& fail = failures_[u.path];
        if (fail > 0) {
            --fail;
            u.status = 500;
        } else if (u.header("Content-MD5") != u.md5Base64) {
            u.status = 400;
        } else {
            u.status = 200;
        }
        // Copied under the lock but called after unlock, so a slow keeper blocks nobody. Refused
        // uploads get an empty one.
        Keeper keeper = u.status == 200 ? keeper_ : Keeper();
        const std::string path = u.path;
        res.status = u.status;
        res.set_content(u.status == 200 ? "" : "refused", "text/plain");
        uploads_.push_back(std::move(u));
        cv_.notify_all();
        lock.unlock();
        if (keeper) keeper(path, req.body);
    });
}

StorageServerDouble::~StorageServerDouble() {
    {
        std::lock_guard lock(mu_);
        // Held handlers must be let go before stop, or they would keep waiting while the server
        // shuts down.
        stopping_ = true;
        cv_.notify_all();
    }
    server_->stop();
}

std::string StorageServerDouble::endpoint(const std::string& host) const {
    return "https://" + host + ":" + std::to_string(server_->port());
}

void StorageServerDouble::setKeeper(Keeper keeper) {
    std::lock_guard lock(mu_);
    keeper_ = std::move(keeper);
}

void StorageServerDouble::failNext(const std::string& path, int times) {
    std::lock_guard lock(mu_);
    failures_[path] = times;
}

void StorageServerDouble::setHeld(bool held) {
    std::lock_guard lock(mu_);
    held_ = held;
    cv_.notify_all();
}

std::vector<StorageServerDouble::Upload> StorageServerDouble::uploads() const {
    std::lock_guard lock(mu_);
    return uploads_;
}

std::vector<StorageServerDouble::Upload> StorageServerDouble::uploadsTo(const std::string& path) const {
    std::vector<Upload> out;
    for (auto& u : uploads()) {
        if (u.path == path) out.push_back(std::move(u));
    }
    return out;
}

size_t StorageServerDouble::arrivals() const {
    std::lock_guard lock(mu_);
    return arrivals_;
}

bool StorageServerDouble::waitForArrivals(size_t count, double seconds) const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return arrivals_ >= count; });
}

}  // namespace rh::test
