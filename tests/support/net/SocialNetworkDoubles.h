// Doubles of the outside networks the app posts to, each an HTTPS server on 127.0.0.1 that checks
// what it receives with its own OpenSSL code (never the app's):
//   - SnapchatDouble: "/bq/login", "/bq/upload", "/bq/post_story"; recomputes every req_token from
//     the secret, the token and the timestamp, and decrypts the upload's "data" part with the blob
//     key; answers are scripted per path (status, body, or a dropped connection).
//   - VineDouble: the API host ("/users/authenticate", "/posts") and the media host
//     ("/upload/videos/test.mp4"), on two servers; answers scripted per path.
//   - FacebookGraphDouble: any POST ("/me/photos", "/<id>/tags"), recording form fields and file
//     parts; answers {"id": ...} unless scripted.
// Every request is recorded (LoopbackServer); handlers run on the servers' threads.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/net/LoopbackServer.h"
#include "support/net/TestCertificates.h"

namespace rh::test {

// A scripted answer: a status and body, or a connection dropped before any answer.
struct ScriptedAnswer {
    int status = 200;
    std::string body;
    std::string contentType = "text/plain";
    bool drop = false;
    std::vector<std::pair<std::string, std::string>> headers;

    static ScriptedAnswer answer(int status, std::string body = {}, std::string contentType = "text/plain") {
        ScriptedAnswer a;
        a.status = status;
        a.body = std::move(body);
        a.contentType = std::move(contentType);
        return a;
    }
    static ScriptedAnswer dropped() {
        ScriptedAnswer a;
        a.drop = true;
        return a;
    }
};

struct SnapchatRecord {
    std::string path;
    std::map<std::string, std::string> fields;  // form fields or multipart fields (not "data")
    bool tokenValid = false;                    // req_token matches the token and the timestamp
    std::string signedWith;                     // "static" or the session token that matched
    // Upload only: the decrypted "data" part (empty when it did not decrypt).
    bool decrypted = false;
    std::string plainSha256Hex;
    int64_t plainSize = 0;
    std::string dataFileName;
    std::string contentType;
    std::vector<std::pair<std::string, std::string>> headers;
};

class SnapchatDouble {
public:
    SnapchatDouble(const TlsIdentity& identity, std::string secret, std::string staticToken, std::string blobKey);
    std::string baseUrl() const;  // no trailing slash

    // The account that logs in ("auth_token" = token).
    void addAccount(const std::string& username, const std::string& password, const std::string& token);
    // The media "/bq/blob" answers for a snap id (as given: encrypt it first to send it sealed).
    void setBlob(const std::string& snapId, std::string bytes);
    // Replaces the answer of a path ("/bq/login", "/bq/upload", "/bq/post_story"); nullopt: default.
    void script(const std::string& path, std::optional<ScriptedAnswer> answer);

    std::vector<SnapchatRecord> records() const;
    std::vector<SnapchatRecord> records(const std::string& path) const;
    bool waitForRecords(size_t count, double seconds) const;
    LoopbackServer& server() { return *server_; }

    // The double's own token arithmetic (OpenSSL's SHA-256).
    static std::string requestToken(const std::string& secret, const std::string& token, const std::string& timestamp);
    static std::optional<std::string> decryptEcb(const std::string& key, const std::string& cipher);
    static std::string encryptEcb(const std::string& key, const std::string& plain);

private:
    void handle(const std::string& path, const httplib::Request& req, httplib::Response& res);
    std::string secret_, staticToken_, blobKey_;
    mutable std::mutex mu_;
    std::map<std::string, std::pair<std::string, std::string>> accounts_;  // user -> (password, token)
    std::map<std::string, ScriptedAnswer> scripts_;
    std::map<std::string, std::string> blobs_;
    std::vector<SnapchatRecord> records_;
    std::unique_ptr<LoopbackServer> server_;
};

class VineDouble {
public:
    explicit VineDouble(const TestCertificateAuthority& authority);
    std::string apiBaseUrl() const;
    std::string mediaBaseUrl() const;
    void addAccount(const std::string& username, const std::string& password, const std::string& key);
    // "/users/authenticate", "/posts" (API) or "/upload/videos/test.mp4" (media); nullopt: default.
    void script(const std::string& path, std::optional<ScriptedAnswer> answer);
    // The X-Upload-Key the media host answers.
    std::string uploadKey() const { return uploadKey_; }
    LoopbackServer& api() { return *api_; }
    LoopbackServer& media() { return *media_; }
    // Both hosts' requests, in the order they arrived.
    std::vector<RecordedRequest> requests() const;
    bool waitForRequests(size_t count, double seconds) const;

private:
    bool answerScripted(const std::string& path, httplib::Response& res);
    mutable std::mutex mu_;
    std::map<std::string, std::pair<std::string, std::string>> accounts_;
    std::map<std::string, ScriptedAnswer> scripts_;
    std::vector<RecordedRequest> all_;
    std::string uploadKey_;
    std::unique_ptr<LoopbackServer> api_, media_;
};

class FacebookGraphDouble {
public:
    explicit FacebookGraphDouble(const TlsIdentity& identity);
    std::string baseUrl() const;
    void script(const std::string& path, std::optional<ScriptedAnswer> answer);
    std::vector<RecordedRequest> requests() const { return server_->requests(); }
    void clearRequests() { server_->clearRequests(); }
    bool waitForRequests(size_t count, double seconds) const { return server_->waitForRequests(count, seconds); }

private:
    mutable std::mutex mu_;
    std::map<std::string, ScriptedAnswer> scripts_;
    std::unique_ptr<LoopbackServer> server_;
};

// Applies a scripted answer to a response (a dropped one declares a body it never sends).
void applyScriptedAnswer(const ScriptedAnswer& answer, httplib::Response& res);

}  // namespace rh::test
