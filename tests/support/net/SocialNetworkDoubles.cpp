/*
 * Plays three social networks on local HTTPS servers, so that posting code can be run and its
 * requests inspected. A test first adds accounts and, where wanted, scripted answers, then lets
 * the client send, and finally reads what was recorded. Handlers run on server threads, so each
 * double guards its shared maps and lists with its own mutex. A handler copies a scripted answer
 * under that lock and applies it after release; without one it builds the default answer.
 */
#include "support/net/SocialNetworkDoubles.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <chrono>
#include <condition_variable>
#include <thread>

namespace rh::test {

namespace social_doubles_detail {

// The high half of each byte comes first, so 0x3f gives "3f". The digits are lower case, and
// requestToken's result is compared as text, so the case matters.
std::string hexOf(const unsigned char* data, size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out.push_back(digits[data[i] >> 4]);
        out.push_back(digits[data[i] & 15]);
    }
    return out;
}

// The length is passed explicitly, so zero bytes inside binary data are hashed too.
std::string sha256HexOpenSsl(const std::string& data) {
    unsigned char md[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), md);
    return hexOf(md, sizeof md);
}

// Chooses, for each hex digit of a token, which of two digests supplies it. It must stay 64
// characters long, the length of a SHA-256 digest in hex, because requestToken indexes all of
// them.
constexpr const char* kPattern = "0001110111101110001111010101111011010001001110011000110001000110";

// Lets a handler read form parameters and multipart parts alike. A parameter wins over a part of
// the same name, and a field that is absent reads as empty.
std::string fieldOf(const httplib::Request& req, const std::string& name) {
    if (req.has_param(name)) return req.get_param_value(name);
    if (req.has_file(name)) return req.get_file_value(name).content;
    return {};
}

}  // namespace social_doubles_detail

void applyScriptedAnswer(const ScriptedAnswer& answer, httplib::Response& res) {
    if (answer.drop) {
        // The provider gives up on its first call, after 1024 bytes were promised, so the client
        // sees a broken transfer and not a short but complete body. The early return means the
        // answer's status, headers and body are ignored.
        res.set_content_provider(1024, "text/plain", [](size_t, size_t, httplib::DataSink&) { return false; });
        return;
    }
    res.status = answer.status;
    for (const auto& [k, v] : answer.headers) res.set_header(k, v);
    res.set_content(answer.body, answer.contentType);
}

// --- Snapchat ---

std::string SnapchatDouble::requestToken(const std::string& secret, const std::string& token, const std::string& timestamp) {
    // The secret comes first in this digest and last in the next one. Swapping either order
    // changes the token.
    const std::string a = social_doubles_detail::sha256HexOpenSsl(secret + token);
    const std::string b = social_doubles_detail::sha256HexOpenSsl(timestamp + secret);
    std::string out;
    // The pattern begins "0001", so the token begins with a[0], a[1], a[2], b[3]. Both digests
    // have 64 digits, so the indexes stay in range.
    for (size_t i = 0; i < 64; ++i) out.push_back(social_doubles_detail::kPattern[i] == '0' ? a[i] : b[i]);
    return out;
}

std::optional<std::string> SnapchatDouble::decryptEcb(const std::string& key, const std::string& cipher) {
    // AES-128 takes a 16-byte key, and padded ECB output is a whole number of blocks, at least
    // one. A 17-byte cipher is refused here before OpenSSL sees it.
    if (key.size() != 16 || cipher.empty() || cipher.size() % 16) return std::nullopt;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // The extra block is room that OpenSSL may use while decrypting. The real length is known at
    // the end: 20 plain bytes arrive as 32 cipher bytes, n1 is 16 and n2 is 4, and the string
    // shrinks to 20.
    std::string out(cipher.size() + 16, '\0');
    int n1 = 0, n2 = 0;
    bool ok = EVP_DecryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                                 nullptr) == 1 &&
              EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n1,
                                reinterpret_cast<const unsigned char*>(cipher.data()), int(cipher.size())) == 1 &&
              EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + n1, &n2) == 1;
    // Freed before the result is tested, so the failure path releases the context too.
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) return std::nullopt;
    out.resize(size_t(n1 + n2));
    return out;
}

// The key must hold 16 bytes, since AES-128 reads that many through the pointer.
std::string SnapchatDouble::encryptEcb(const std::string& key, const std::string& plain) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // Padding adds 1 to 16 bytes, so a plain text of 16 bytes grows to 32 and needs the whole
    // spare block.
    std::string out(plain.size() + 16, '\0');
    int n1 = 0, n2 = 0;
    EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, reinterpret_cast<const unsigned char*>(key.data()), nullptr);
    EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n1,
                      reinterpret_cast<const unsigned char*>(plain.data()), int(plain.size()));
    EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + n1, &n2);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(size_t(n1 + n2));
    return out;
}

// server_ is the last member declared, so the mutex and maps its handlers use are built before it
// and destroyed after it. The handlers keep this, so the object must stay at its address.
SnapchatDouble::SnapchatDouble(const TlsIdentity& identity, std::string secret, std::string staticToken,
                               std::string blobKey)
    : secret_(std::move(secret)), staticToken_(std::move(staticToken)), blobKey_(std::move(blobKey)),
      server_(std::make_unique<LoopbackServer>(identity)) {
    for (const char* path : {"/bq/login", "/bq/upload", "/bq/post_story", "/bq/blob"}) {
        const std::string p = path;
        server_->route("POST", p, [this, p](const httplib::Request& req, httplib::Response& res) { handle(p, req, res); });
    }
}

std::string SnapchatDouble::baseUrl() const {
    std::string url = server_->baseUrl();
    // Callers append paths that start with "/", so a trailing slash would be doubled.
    if (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

void SnapchatDouble::addAccount(const std::string& username, const std::string& password, const std::string& token) {
    std::lock_guard lock(mu_);
    accounts_[username] = {password, token};
}

void SnapchatDouble::setBlob(const std::string& snapId, std::string bytes) {
    std::lock_guard lock(mu_);
    blobs_[snapId] = std::move(bytes);
}

// A scripted answer is not used up: it serves every request to its path until it is replaced or
// erased with nullopt.
void SnapchatDouble::script(const std::string& path, std::optional<ScriptedAnswer> answer) {
    std::lock_guard lock(mu_);
    if (answer) scripts_[path] = std::move(*answer);
    else scripts_.erase(path);
}

// Works in a fixed order: check the signature, record the request, then answer. Requests with a
// bad token or a scripted answer are therefore recorded too.
void SnapchatDouble::handle(const std::string& path, const httplib::Request& req, httplib::Response& res) {
    using social_doubles_detail::fieldOf;
    SnapchatRecord record;
    record.path = path;
    record.contentType = req.get_header_value("Content-Type");
    for (const auto& [k, v] : req.headers) record.headers.emplace_back(k, v);
    for (const auto& [k, v] : req.params) record.fields[k] = v;
    // The "data" part is left out because it is encrypted media; the upload step below stores its
    // file name, size and digest instead.
    for (const auto& [k, f] : req.files)
        if (k != "data") record.fields[k] = f.content;
    const std::string timestamp = fieldOf(req, "timestamp");
    const std::string reqToken = fieldOf(req, "req_token");
    std::optional<ScriptedAnswer> scripted;
    std::string loginToken;
    {
        std::lock_guard lock(mu_);
        // The static token is tried first, so "static" is reported even when an account has the
        // same token.
        if (reqToken == requestToken(secret_, staticToken_, timestamp)) {
            record.tokenValid = true;
            record.signedWith = "static";
        }
        // Once a token has matched, tokenValid stops further comparisons, so the first matching
        // account in user name order gives signedWith.
        for (const auto& [user, account] : accounts_)
            if (!record.tokenValid && reqToken == requestToken(secret_, account.second, timestamp)) {
                record.tokenValid = true;
                record.signedWith = account.second;
            }
        if (path == "/bq/login") {
            auto it = accounts_.find(fieldOf(req, "username"));
            // loginToken stays empty for an unknown user or a wrong password, and the answer below
            // takes that as a refusal.
            if (it != accounts_.end() && it->second.first == fieldOf(req, "password")) loginToken = it->second.second;
        }
        if (auto it = scripts_.find(path); it != scripts_.end()) scripted = it->second;
    }
    // Decryption and hashing run outside the lock, so a large upload does not hold up other
    // requests.
    if (path == "/bq/upload" && req.has_file("data")) {
        const auto& data = req.get_file_value("data");
        record.dataFileName = data.filename;
        if (auto plain = decryptEcb(blobKey_, data.content)) {
            record.decrypted = true;
            record.plainSize = int64_t(plain->size());
            record.plainSha256Hex = social_doubles_detail::sha256HexOpenSsl(*plain);
        }
    }
    {
        // Stored before the answer is written, so a client that has its answer can rely on the
        // record being there.
        std::lock_guard lock(mu_);
        records_.push_back(record);
    }
    if (scripted) {
        applyScriptedAnswer(*scripted, res);
        return;
    }
    if (path == "/bq/login") {
        // Correct credentials are not enough: the request must also be signed with a known token.
        // A refusal is told by the body, as no error status is set.
        if (!loginToken.empty() && record.tokenValid)
            res.set_content("{\"auth_token\":\"" + loginToken + "\",\"snaps\":[{\"id\":\"s1\",\"sn\":\"friend\",\"ts\":1,\"m\":0}]}",
                            "application/json");
        else
            res.set_content("{\"logged\":false,\"message\":\"That's not the right password. Sorry!\"}", "application/json");
        return;
    }
    // Login has already returned, so this check covers the upload, story and blob paths. As with a
    // refused login, just the body shows the failure.
    if (!record.tokenValid) {
        res.set_content("<html><body>UNAUTHORIZED</body></html>", "text/html");
        return;
    }
    if (path == "/bq/blob") {
        // The earlier lock scopes have ended, so taking mu_ again cannot deadlock.
        std::lock_guard lock(mu_);
        auto it = blobs_.find(fieldOf(req, "id"));
        if (it == blobs_.end()) res.status = 404;
        else res.set_content(it->second, "application/octet-stream");
        return;
    }
    // A correctly signed upload or story post succeeds with an empty body, even if the upload's
    // data did not decrypt; that shows in the record alone.
    res.set_content("", "text/plain");
}

std::vector<SnapchatRecord> SnapchatDouble::records() const {
    std::lock_guard lock(mu_);
    return records_;
}

std::vector<SnapchatRecord> SnapchatDouble::records(const std::string& path) const {
    std::vector<SnapchatRecord> out;
    for (auto& r : records())
        if (r.path == path) out.push_back(r);
    return out;
}

// The count is the server's, over its paths together, and not that of records for one path.
bool SnapchatDouble::waitForRecords(size_t count, double seconds) const {
    return server_->waitForRequests(count, seconds);
}

// --- Vine ---

VineDouble::VineDouble(const TestCertificateAuthority& authority)
    : uploadKey_("https://v.vine.example/r/videos/ABCDEF.mp4"),
      api_(std::make_unique<LoopbackServer>(authority.issue({"127.0.0.1"}))),
      media_(std::make_unique<LoopbackServer>(authority.issue({"127.0.0.1"}))) {
    // Both servers' handlers use this one recorder, which is what gives all_ a single order across
    // the two hosts. They call it before anything else, so scripted and refused requests are kept
    // as well.
    auto keep = [this](const httplib::Request& req) {
        std::lock_guard lock(mu_);
        all_.push_back(LoopbackServer::describe(req));
    };
    api_->route("POST", "/users/authenticate", [this, keep](const httplib::Request& req, httplib::Response& res) {
        keep(req);
        if (answerScripted("/users/authenticate", res)) return;
        std::string key;
        {
            std::lock_guard lock(mu_);
            auto it = accounts_.find(req.get_param_value("username"));
            if (it != accounts_.end() && it->second.first == req.get_param_value("password")) key = it->second.second;
        }
        // An empty key stands for failure, so an account added with an empty key cannot log in.
        if (key.empty()) {
            res.status = 401;
            res.set_content("{\"code\":103,\"error\":\"That username or password is incorrect.\"}", "application/json");
            return;
        }
        res.set_content("{\"code\":\"\",\"data\":{\"username\":\"" + req.get_param_value("username") + "\",\"key\":\"" +
                            key + "\"},\"success\":true}",
                        "application/json");
    });
    api_->route("POST", "/posts", [this, keep](const httplib::Request& req, httplib::Response& res) {
        keep(req);
        if (answerScripted("/posts", res)) return;
        // The posted videoUrl is echoed back. No session key is checked here; a test can inspect
        // the recorded request for it.
        res.set_content("{\"data\":{\"videoUrl\":\"" + req.get_param_value("videoUrl") + "\",\"postId\":1},\"success\":true}",
                        "application/json");
    });
    media_->route("PUT", "/upload/videos/test.mp4", [this, keep](const httplib::Request& req, httplib::Response& res) {
        keep(req);
        if (answerScripted("/upload/videos/test.mp4", res)) return;
        res.set_header("X-Upload-Key", uploadKey_);
        res.set_content("", "text/plain");
    });
}

std::string VineDouble::apiBaseUrl() const { return api_->baseUrl(); }
std::string VineDouble::mediaBaseUrl() const { return media_->baseUrl(); }

void VineDouble::addAccount(const std::string& username, const std::string& password, const std::string& key) {
    std::lock_guard lock(mu_);
    accounts_[username] = {password, key};
}

void VineDouble::script(const std::string& path, std::optional<ScriptedAnswer> answer) {
    std::lock_guard lock(mu_);
    if (answer) scripts_[path] = std::move(*answer);
    else scripts_.erase(path);
}

// Returns true when it has filled the response, and the caller must then return at once or its
// default would overwrite the scripted answer.
bool VineDouble::answerScripted(const std::string& path, httplib::Response& res) {
    std::optional<ScriptedAnswer> answer;
    {
        std::lock_guard lock(mu_);
        if (auto it = scripts_.find(path); it != scripts_.end()) answer = it->second;
    }
    if (!answer) return false;
    applyScriptedAnswer(*answer, res);
    return true;
}

std::vector<RecordedRequest> VineDouble::requests() const {
    std::lock_guard lock(mu_);
    return all_;
}

bool VineDouble::waitForRequests(size_t count, double seconds) const {
    // Polls all_, because the count spans two servers and neither could wait for it alone. The
    // steady clock keeps the limit unaffected by changes to the system time.
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
        if (requests().size() >= count) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Looks once more for requests that came during the last sleep. It also makes a wait of zero
    // seconds a plain check.
    return requests().size() >= count;
}

// --- Facebook Graph ---

FacebookGraphDouble::FacebookGraphDouble(const TlsIdentity& identity) : server_(std::make_unique<LoopbackServer>(identity)) {
    // One pattern serves every POST path, while scripts_ is searched by the exact path of the
    // request.
    server_->route("POST", "/.*", [this](const httplib::Request& req, httplib::Response& res) {
        std::optional<ScriptedAnswer> answer;
        {
            std::lock_guard lock(mu_);
            if (auto it = scripts_.find(req.path); it != scripts_.end()) answer = it->second;
        }
        if (answer) {
            applyScriptedAnswer(*answer, res);
            return;
        }
        // "/123/tags" gets the success answer. A bare "/tags" is just 5 characters long, has no id
        // before it, and gets the id answer.
        if (req.path.size() > 5 && req.path.ends_with("/tags")) res.set_content("{\"success\":true}", "application/json");
        else res.set_content("{\"id\":\"10150000000000001\"}", "application/json");
    });
}

std::string FacebookGraphDouble::baseUrl() const {
    std::string url = server_->baseUrl();
    if (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

void FacebookGraphDouble::script(const std::string& path, std::optional<ScriptedAnswer> answer) {
    std::lock_guard lock(mu_);
    if (answer) scripts_[path] = std::move(*answer);
    else scripts_.erase(path);
}

}  // namespace rh::test
