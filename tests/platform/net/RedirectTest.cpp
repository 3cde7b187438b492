// Which redirects a session follows and what they carry along, over HTTP and HTTPS servers on
// 127.0.0.1 ("other.test" reaches the same server under another host name).
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "NetTestUtil.h"
#include "platform/net/NetError.h"
#include "platform/net/Redirects.h"
#include "support/net/LoopbackServer.h"

namespace rh::test {
namespace {

enum class Target { SameOrigin, OtherHost, PlainHttp };
enum class Kind { GetWithSecrets, PostBody, PutBody, CredentialedPost };

const char* name(Target t) {
    switch (t) {
        case Target::SameOrigin: return "same origin";
        case Target::OtherHost: return "another host";
        case Target::PlainHttp: return "plain http";
    }
    return "";
}

const char* name(Kind k) {
    switch (k) {
        case Kind::GetWithSecrets: return "GET";
        case Kind::PostBody: return "POST";
        case Kind::PutBody: return "PUT";
        case Kind::CredentialedPost: return "credentialed POST";
    }
    return "";
}

// One row: what happens for 301, 302, 303, 307 and 308, one letter each:
//   K  followed, method, body and secret fields kept
//   k  followed, method and body kept, secret fields dropped
//   G  followed as a GET without body, secret fields kept
//   g  followed as a GET without body, secret fields dropped
//   -  not followed: the redirect answer is handed over as it is
struct Row {
    bool https;
    Target target;
    Kind kind;
    const char* outcomes;
};

const Row kRows[] = {
    {true, Target::SameOrigin, Kind::GetWithSecrets, "KKKKK"},
    {true, Target::SameOrigin, Kind::PostBody, "GGGKK"},
    {true, Target::SameOrigin, Kind::PutBody, "KKGKK"},
    {true, Target::SameOrigin, Kind::CredentialedPost, "-----"},
    {true, Target::OtherHost, Kind::GetWithSecrets, "kkkkk"},
    {true, Target::OtherHost, Kind::PostBody, "ggg--"},
    {true, Target::OtherHost, Kind::PutBody, "--g--"},
    {true, Target::OtherHost, Kind::CredentialedPost, "-----"},
    {true, Target::PlainHttp, Kind::GetWithSecrets, "-----"},
    {true, Target::PlainHttp, Kind::PostBody, "-----"},
    {true, Target::PlainHttp, Kind::PutBody, "-----"},
    {true, Target::PlainHttp, Kind::CredentialedPost, "-----"},
    {false, Target::SameOrigin, Kind::GetWithSecrets, "KKKKK"},
    {false, Target::SameOrigin, Kind::PostBody, "GGGKK"},
    {false, Target::SameOrigin, Kind::PutBody, "KKGKK"},
    {false, Target::SameOrigin, Kind::CredentialedPost, "-----"},
    {false, Target::OtherHost, Kind::GetWithSecrets, "kkkkk"},
    {false, Target::OtherHost, Kind::PostBody, "ggg--"},
    {false, Target::OtherHost, Kind::PutBody, "--g--"},
    {false, Target::OtherHost, Kind::CredentialedPost, "-----"},
};

const int kStatuses[] = {301, 302, 303, 307, 308};

class RedirectTest : public NetTest {
protected:
    TestCertificateAuthority authority_{"Reelhop Test Authority"};
    TlsIdentity identity_ = authority_.issue({"127.0.0.1", "other.test"});
    LoopbackServer https_{identity_};
    LoopbackServer http_;
    LoopbackServer plain_;  // the plain-HTTP server an HTTPS answer points to
    std::shared_ptr<HttpSession> session_;

    void SetUp() override {
        NetTest::SetUp();
        HttpSession::Configuration config;
        config.additionalTrustedCertificates = {authority_.certificateDer()};
        session_ = makeSession(config);
        session_->setHostOverride("other.test", "127.0.0.1");
        for (LoopbackServer* server : {&https_, &http_, &plain_}) {
            for (const char* method : {"GET", "POST", "PUT"}) server->routeText(method, "/land", 200, "landed");
            // "/bounce?status=S&to=URL" answers S with Location URL.
            for (const char* method : {"GET", "POST", "PUT"}) {
                server->route(method, "/bounce", [](const httplib::Request& req, httplib::Response& res) {
                    res.status = std::stoi(req.get_param_value("status"));
                    res.set_header("Location", req.get_param_value("to"));
                    res.set_content("moved", "text/plain");
                });
            }
        }
    }

    void clearAll() {
        for (LoopbackServer* server : {&https_, &http_, &plain_}) server->clearRequests();
    }

    std::vector<RecordedRequest> landings() const {
        std::vector<RecordedRequest> out;
        for (const LoopbackServer* server : {&https_, &http_, &plain_}) {
            for (auto& r : server->requests())
                if (r.path == "/land") out.push_back(r);
        }
        return out;
    }

    std::string targetUrl(const Row& row) const {
        const LoopbackServer& origin = row.https ? https_ : http_;
        switch (row.target) {
            case Target::SameOrigin: return origin.url("/land");
            case Target::OtherHost: return origin.url("/land", "other.test");
            case Target::PlainHttp: return plain_.url("/land");
        }
        return {};
    }

    HttpRequest requestFor(const Row& row, int status) const {
        const LoopbackServer& origin = row.https ? https_ : http_;
        std::string url = origin.url("/bounce") + "?status=" + std::to_string(status) + "&to=" + targetUrl(row);
        HttpRequest request(url);
        request.setValueForHttpHeaderField("Authorization", "Bearer secret-token");
        request.setValueForHttpHeaderField("Cookie", "session=secret-cookie");
        request.setSecretHeaderField("vine-session-id", "secret-session");
        request.setValueForHttpHeaderField("X-Plain", "kept");
        switch (row.kind) {
            case Kind::GetWithSecrets: break;
            case Kind::PostBody:
                request.setMethod("POST");
                request.setValueForHttpHeaderField("Content-Type", "application/x-www-form-urlencoded");
                request.setBody(std::string_view("caption=hello"));
                break;
            case Kind::PutBody:
                request.setMethod("PUT");
                request.setValueForHttpHeaderField("Content-Type", "video/mp4");
                request.setBody(std::string_view("video-bytes"));
                break;
            case Kind::CredentialedPost:
                request.setMethod("POST");
                request.setValueForHttpHeaderField("Content-Type", "application/x-www-form-urlencoded");
                request.setBody(std::string_view("username=vinny&password=hunter2"));
                request.setSendsCredentials(true);
                break;
        }
        return request;
    }

    Result<HttpResult> send(HttpRequest request) {
        Awaiter<HttpResult> done;
        session_->dataTask(std::move(request), done.completion())->resume();
        EXPECT_TRUE(done.wait());
        return *done.result;
    }
};

TEST_F(RedirectTest, EachStatusTargetAndRequestKindFollowsTheRules) {
    for (const Row& row : kRows) {
        for (int i = 0; i < 5; ++i) {
            const int status = kStatuses[i];
            const char expected = row.outcomes[i];
            SCOPED_TRACE(std::string(row.https ? "https " : "http ") + name(row.kind) + " " + std::to_string(status) +
                         " to " + name(row.target));
            clearAll();
            HttpRequest request = requestFor(row, status);
            const std::string sentBody(reinterpret_cast<const char*>(request.bodyBytes().data()),
                                       request.bodyBytes().size());
            auto r = send(request);
            ASSERT_TRUE(r.ok()) << r.error().debugDescription();
            auto landed = landings();
            if (expected == '-') {
                EXPECT_EQ(r->response.statusCode(), status);
                EXPECT_TRUE(landed.empty()) << "the redirect was followed to " << landed.front().target;
                continue;
            }
            EXPECT_EQ(r->response.statusCode(), 200);
            EXPECT_EQ(std::string(r->body.begin(), r->body.end()), "landed");
            ASSERT_EQ(landed.size(), 1u);
            const RecordedRequest& got = landed.front();
            const bool asGet = expected == 'G' || expected == 'g';
            const bool secretsKept = expected == 'G' || expected == 'K';
            EXPECT_EQ(got.method, asGet ? std::string("GET") : request.method());
            EXPECT_EQ(got.body, asGet ? std::string() : sentBody);
            if (asGet) {
                EXPECT_FALSE(got.hasHeader("Content-Type"));
            }
            EXPECT_EQ(got.header("X-Plain"), "kept");
            EXPECT_EQ(got.hasHeader("Authorization"), secretsKept);
            EXPECT_EQ(got.hasHeader("Cookie"), secretsKept);
            EXPECT_EQ(got.hasHeader("vine-session-id"), secretsKept);
            if (!secretsKept) {
                for (const auto& [field, value] : got.headers) EXPECT_EQ(value.find("secret"), std::string::npos) << field;
            }
        }
    }
}

TEST_F(RedirectTest, ARedirectThatIsNotFollowedNeverReachesItsTarget) {
    // From HTTPS towards plain HTTP nothing at all reaches the plain server, whatever the request.
    for (Kind kind : {Kind::GetWithSecrets, Kind::PostBody, Kind::PutBody, Kind::CredentialedPost}) {
        clearAll();
        auto r = send(requestFor(Row{true, Target::PlainHttp, kind, ""}, 307));
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(r->response.statusCode(), 307);
        EXPECT_EQ(r->response.valueForHttpHeaderField("Location"), plain_.url("/land"));
        EXPECT_EQ(plain_.requestCount(), 0u) << name(kind);
    }
}

TEST_F(RedirectTest, ChainsOfRelativeLocationsAreFollowedHopByHop) {
    https_.route("GET", "/hop/(\\d+)", [](const httplib::Request& req, httplib::Response& res) {
        int n = std::stoi(req.matches[1]);
        res.status = 302;
        res.set_header("Location", n == 0 ? std::string("../land") : "/hop/" + std::to_string(n - 1));
    });
    HttpRequest request(https_.url("/hop/3"));
    request.setValueForHttpHeaderField("Authorization", "Bearer same-origin");
    auto r = send(request);
    ASSERT_TRUE(r.ok()) << r.error().debugDescription();
    EXPECT_EQ(r->response.statusCode(), 200);
    EXPECT_EQ(r->response.url(), https_.url("/land"));
    auto landed = landings();
    ASSERT_EQ(landed.size(), 1u);
    EXPECT_EQ(landed.front().header("Authorization"), "Bearer same-origin");
    EXPECT_EQ(https_.requestCount(), 5u);
}

TEST_F(RedirectTest, AnEndlessLoopStopsWithTooManyRedirects) {
    https_.route("GET", "/loop", [](const httplib::Request&, httplib::Response& res) {
        res.status = 302;
        res.set_header("Location", "/loop");
    });
    auto r = send(HttpRequest(https_.url("/loop")));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code(), int(UrlErrorCode::TooManyRedirects));
    EXPECT_EQ(https_.requestCount(), size_t(kMaxRedirects + 1));
}

TEST_F(RedirectTest, ACallerThatFollowsRedirectsItselfGetsTheRedirectAnswer) {
    HttpRequest request(https_.url("/bounce") + "?status=302&to=" + https_.url("/land"));
    request.setFollowsRedirects(false);
    auto r = send(request);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->response.statusCode(), 302);
    EXPECT_EQ(std::string(r->body.begin(), r->body.end()), "moved");
    EXPECT_TRUE(landings().empty());
}

TEST_F(RedirectTest, ADownloadKeepsOnlyTheFinalAnswersBody) {
    Awaiter<DownloadResult> done;
    const std::string destination = home_.path() + "/landed.txt";
    session_
        ->downloadTask(HttpRequest(https_.url("/bounce") + "?status=307&to=" + https_.url("/land", "other.test")),
                       [&](const std::string&, const HttpResponse&) { return destination; }, done.completion())
        ->resume();
    ASSERT_TRUE(done.wait());
    ASSERT_TRUE(done.get().ok()) << done.get().error().debugDescription();
    EXPECT_EQ(done.get()->response.statusCode(), 200);
    std::ifstream in(destination, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "landed");
}

TEST_F(RedirectTest, SessionWideSecretFieldsStayWithTheirOrigin) {
    HttpSession::Configuration config;
    config.additionalTrustedCertificates = {authority_.certificateDer()};
    config.additionalHeaders.set("Authorization", "Basic c2Vzc2lvbjp3aWRl");
    config.additionalHeaders.set("X-Client", "reelhop");
    session_ = makeSession(config);
    session_->setHostOverride("other.test", "127.0.0.1");
    auto r = send(HttpRequest(https_.url("/bounce") + "?status=302&to=" + https_.url("/land", "other.test")));
    ASSERT_TRUE(r.ok());
    auto landed = landings();
    ASSERT_EQ(landed.size(), 1u);
    EXPECT_FALSE(landed.front().hasHeader("Authorization"));
    EXPECT_EQ(landed.front().header("X-Client"), "reelhop");
    EXPECT_EQ(https_.requests().front().header("Authorization"), "Basic c2Vzc2lvbjp3aWRl");
}

}  // namespace
}  // namespace rh::test
