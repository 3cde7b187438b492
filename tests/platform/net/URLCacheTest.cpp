// The URL cache: what it stores, how each cache policy answers from it, revalidation, the disk
// copy, and sessions that keep none. Ages move with the virtual clock of the test's home.
#include <gtest/gtest.h>

#include <filesystem>

#include "NetTestUtil.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/net/HttpSession.h"
#include "platform/net/URLCache.h"
#include "support/TestHome.h"
#include "support/net/LoopbackServer.h"

namespace rh::test {
namespace {

// Each test gets its own loopback server and a session whose cache lives in a folder of the test's
// home. get() sends one request through them, and the body tells who answered: the server writes a
// higher number each time, so a repeated "v1" came from the cache.
class URLCacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        URLCache::resetForTesting();
        CookieStorage::resetForTesting();
        cache_ = std::make_shared<URLCache>(1 << 20, 4 << 20, home_.file("url-cache"));
        HttpSession::Configuration config;
        config.urlCache = cache_;
        session_ = HttpSession::create(std::move(config));
        // Answers "v<n>" (n counts the requests of the path) with the header fields the test sets.
        server_.route("GET", "/page/.*", [this](const httplib::Request& req, httplib::Response& res) {
            // Counted before the 304 branch, so a confirmation uses up a number too: after one
            // full answer and one 304, the next full answer is "v3".
            int n = ++hits_[req.path];
            // Set before the 304 branch as well, so a 304 carries the same Cache-Control and ETag
            // as a full answer.
            auto it = headers_.find(req.path);
            if (it != headers_.end())
                for (auto& [name, value] : it->second) res.set_header(name, value);
            // The 304 has no body; a "v1" seen after it must come from the session's stored copy.
            if (req.has_header("If-None-Match") && req.get_header_value("If-None-Match") == "\"tag1\"") {
                res.status = 304;
                return;
            }
            res.status = statuses_.count(req.path) ? statuses_[req.path] : 200;
            res.set_content("v" + std::to_string(n), "text/plain");
        });
    }
    void TearDown() override {
        session_.reset();
        // The test that stops the server itself gets here with it already stopped, so stop() has
        // to accept a second call.
        server_.stop();
        URLCache::resetForTesting();
    }

    Result<HttpResult> get(const std::string& path,
                           HttpRequest::CachePolicy policy = HttpRequest::CachePolicy::UseProtocolCachePolicy,
                           std::shared_ptr<HttpSession> session = nullptr) {
        HttpRequest request(server_.url(path));
        request.setCachePolicy(policy);
        Awaiter<HttpResult> awaiter;
        (session ? session : session_)->dataTask(request, awaiter.completion())->resume();
        EXPECT_TRUE(awaiter.wait());
        return *awaiter.result;
    }
    // A failed request becomes text, so a comparison prints the error instead of reading a missing
    // value.
    static std::string body(const Result<HttpResult>& r) {
        return r.ok() ? std::string(r->body.begin(), r->body.end()) : "error: " + r.error().debugDescription();
    }

    TestHome home_;
    LoopbackServer server_;
    std::shared_ptr<URLCache> cache_;
    std::shared_ptr<HttpSession> session_;
    std::map<std::string, int> hits_;  // server threads write, the test reads after each answer
    // Keyed by path and read on the server's threads too, so the tests change it only between
    // requests.
    std::map<std::string, std::vector<std::pair<std::string, std::string>>> headers_;
    std::map<std::string, int> statuses_;
};

TEST_F(URLCacheTest, ReturnCacheDataElseLoadAnswersTheStoredCopyWithTheServerStopped) {
    headers_["/page/a"] = {{"Cache-Control", "max-age=0"}};
    // With max-age=0 the copy is stale at once, yet this policy is still expected to use it below.
    EXPECT_EQ(body(get("/page/a", HttpRequest::CachePolicy::ReturnCacheDataElseLoad)), "v1") << "nothing stored: loads";
    server_.stop();
    RunLoop::main().advance(3600);  // however old
    auto again = get("/page/a", HttpRequest::CachePolicy::ReturnCacheDataElseLoad);
    EXPECT_EQ(body(again), "v1");
    EXPECT_EQ(again->response.statusCode(), 200);
    // The default policy does not answer a stale copy: with the server gone it fails.
    EXPECT_FALSE(get("/page/a").ok());
}

TEST_F(URLCacheTest, TheDefaultPolicyFollowsCacheControl) {
    struct Case {
        std::string name;
        std::vector<std::pair<std::string, std::string>> headers;
        double wait;           // seconds between the two requests
        std::string second;    // the second answer's body
    };
    // First, while the clock still agrees with the server's Date field.
    std::vector<Case> cases = {
        {"expires ahead", {{"Expires", formatHttpDate(Date::now().addingSeconds(120))}}, 100, "v1"},
        {"max-age fresh", {{"Cache-Control", "public, max-age=60"}}, 59, "v1"},
        {"max-age stale", {{"Cache-Control", "max-age=60"}}, 61, "v2"},
        {"no-cache", {{"Cache-Control", "no-cache, max-age=60"}}, 0, "v2"},
        {"no-store", {{"Cache-Control", "no-store"}}, 0, "v2"},
        {"no header", {}, 0, "v2"},
        {"expires passed", {{"Expires", "0"}}, 0, "v2"},
        {"age counts", {{"Cache-Control", "max-age=60"}, {"Age", "50"}}, 11, "v2"},
    };
    int n = 0;
    // A second "v1" means the cache answered, "v2" that the server was asked again. With
    // max-age=60 the copy serves at 59 seconds and not at 61; an Age of 50 leaves it 10 seconds,
    // so 11 is too late. The waits add up on one clock from case to case.
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A path for each case keeps the hit counts and stored copies apart, so the first answer
        // is "v1" every time.
        std::string path = "/page/case" + std::to_string(n++);
        headers_[path] = c.headers;
        EXPECT_EQ(body(get(path)), "v1");
        RunLoop::main().advance(c.wait);
        EXPECT_EQ(body(get(path)), c.second);
    }
    // Only the stored answers are on disk: "no-store" left nothing.
    HttpRequest noStore(server_.url("/page/case4"));
    // "case4" is the position of "no-store" in the list, counted from zero. Moving or inserting
    // cases before it changes which entry this looks up.
    EXPECT_FALSE(cache_->cachedResponseForRequest(noStore));
}

TEST_F(URLCacheTest, AStaleCopyWithAValidatorIsRevalidatedAndA304AnswersIt) {
    headers_["/page/tagged"] = {{"Cache-Control", "max-age=10"}, {"ETag", "\"tag1\""}};
    EXPECT_EQ(body(get("/page/tagged")), "v1");
    RunLoop::main().advance(20);
    auto revalidated = get("/page/tagged");
    EXPECT_EQ(body(revalidated), "v1") << "the server's 304 confirmed the stored copy";
    // The caller sees the stored 200, not the 304 that went over the wire.
    EXPECT_EQ(revalidated->response.statusCode(), 200);
    EXPECT_EQ(server_.lastRequest()->header("If-None-Match"), "\"tag1\"");
    EXPECT_EQ(hits_["/page/tagged"], 2);
    // Confirmed now: fresh again for its max-age.
    RunLoop::main().advance(5);
    // 25 seconds after the first answer but 5 after the 304: this holds only if the confirmation
    // restarted the 10 seconds of max-age.
    EXPECT_EQ(body(get("/page/tagged")), "v1");
    EXPECT_EQ(hits_["/page/tagged"], 2);
    // ReloadIgnoringLocalCache always asks the server and stores what it gets.
    headers_["/page/tagged"] = {{"Cache-Control", "max-age=10"}};
    // "v3" also shows that no If-None-Match was sent, since the route would have answered that
    // with a 304 and the old "v1". Number 2 went to the earlier 304.
    EXPECT_EQ(body(get("/page/tagged", HttpRequest::CachePolicy::ReloadIgnoringLocalCache)), "v3");
    // "v3" again, not "v4": the reload replaced the stored copy.
    EXPECT_EQ(body(get("/page/tagged")), "v3");
}

TEST_F(URLCacheTest, OnlySuccessfulGetAnswersAreStored) {
    statuses_["/page/missing"] = 404;
    headers_["/page/missing"] = {{"Cache-Control", "max-age=60"}};
    EXPECT_EQ(get("/page/missing")->response.statusCode(), 404);
    // This policy takes a stored copy of whatever age, so a second hit means that nothing was
    // stored despite the max-age.
    EXPECT_EQ(get("/page/missing", HttpRequest::CachePolicy::ReturnCacheDataElseLoad)->response.statusCode(), 404);
    EXPECT_EQ(hits_["/page/missing"], 2) << "a 404 is never answered from the cache";

    // The same plain 200 serves both checks, so the refusals come from the request: its method
    // first, then its own no-store.
    HttpResponse ok("http://h/x", 200, {});
    HttpRequest post("http://h/x", "POST");
    EXPECT_FALSE(URLCache::isStorable(post, ok));
    HttpRequest noStore("http://h/x");
    noStore.setValueForHttpHeaderField("Cache-Control", "no-store");
    EXPECT_FALSE(URLCache::isStorable(noStore, ok));
}

TEST_F(URLCacheTest, TheDiskCopyOutlivesTheMemoryAndDamagedEntriesAreDropped) {
    headers_["/page/kept"] = {{"Cache-Control", "max-age=600"}};
    EXPECT_EQ(body(get("/page/kept")), "v1");
    EXPECT_GT(cache_->currentDiskUsage(), 0);
    // A new cache over the same folder (the next launch) answers from disk.
    auto relaunched = std::make_shared<URLCache>(1 << 20, 4 << 20, home_.file("url-cache"));
    HttpRequest request(server_.url("/page/kept"));
    // The new cache has nothing in memory yet, so the answer has to be read from the folder,
    // headers included.
    auto stored = relaunched->cachedResponseForRequest(request);
    ASSERT_TRUE(stored);
    EXPECT_EQ(std::string(stored->body.begin(), stored->body.end()), "v1");
    EXPECT_EQ(stored->response.valueForHttpHeaderField("Cache-Control"), "max-age=600");
    // A damaged file is not an answer: it is removed.
    for (auto& entry : std::filesystem::directory_iterator(home_.file("url-cache"))) {
        std::ofstream(entry.path(), std::ios::trunc) << "garbage";
    }
    // Another new cache, because the earlier ones may still hold the answer in memory and would
    // hide the damage.
    auto third = std::make_shared<URLCache>(1 << 20, 4 << 20, home_.file("url-cache"));
    EXPECT_FALSE(third->cachedResponseForRequest(request));
    // Zero usage shows that the damaged entry was dropped, not just passed over.
    EXPECT_EQ(third->currentDiskUsage(), 0);
}

TEST_F(URLCacheTest, EntriesBeyondTheCapacitiesAreNotKept) {
    auto small = std::make_shared<URLCache>(2000, 0, "");
    HttpRequest big("http://h/big");
    HttpResponse ok("http://h/big", 200, {});
    // A twentieth of 2000 is 100 bytes, so a body of 500 is refused outright while the 50-byte
    // ones below are let in.
    EXPECT_FALSE(small->storeCachedResponse(big, ok, Bytes(500, 'x'))) << "above a twentieth of the capacity";
    // The twenty bodies come to 1000 bytes, half the capacity. The first entry goes only because
    // the cache counts more than the body for each; the total passes 2000 once entries average
    // over 100.
    for (int i = 0; i < 20; ++i)
        small->storeCachedResponse(HttpRequest("http://h/" + std::to_string(i)), ok, Bytes(50, 'x'));
    EXPECT_LE(small->currentMemoryUsage(), 2000);
    EXPECT_TRUE(small->cachedResponseForRequest(HttpRequest("http://h/19"))) << "the newest stay";
    EXPECT_FALSE(small->cachedResponseForRequest(HttpRequest("http://h/0"))) << "the oldest went";
}

TEST_F(URLCacheTest, SessionsWithoutACacheStoreNothing) {
    headers_["/page/api"] = {{"Cache-Control", "max-age=600"}};
    auto api = HttpSession::create();  // how the API clients make theirs
    EXPECT_EQ(body(get("/page/api", HttpRequest::CachePolicy::ReturnCacheDataElseLoad, api)), "v1");
    EXPECT_EQ(body(get("/page/api", HttpRequest::CachePolicy::ReturnCacheDataElseLoad, api)), "v2");
    // The shared cache is checked too: a session without a cache must not fall back to it.
    EXPECT_EQ(URLCache::shared()->currentMemoryUsage(), 0);
    EXPECT_EQ(URLCache::shared()->currentDiskUsage(), 0);
    EXPECT_EQ(cache_->currentMemoryUsage(), 0);
}

}  // namespace
}  // namespace rh::test
