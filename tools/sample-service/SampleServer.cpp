#include "SampleServer.h"

#include <sys/stat.h>

#include <algorithm>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/base/Log.h"
#include "support/im/ImServiceDouble.h"
#include "support/im/MessagingApiDouble.h"
#include "support/net/OlderApiDouble.h"
#include "support/net/SigningServiceDouble.h"
#include "support/net/StorageServerDouble.h"

namespace rh::sample {
namespace {

std::string contentTypeOf(const std::string& path) {
    auto ends = [&](const char* s) {
        const size_t n = std::strlen(s);
        return path.size() >= n && path.compare(path.size() - n, n, s) == 0;
    };
    if (ends(".mp4")) return "video/mp4";
    if (ends(".m4a")) return "audio/mp4";
    if (ends(".png")) return "image/png";
    return "application/octet-stream";
}

using test::OlderApiDouble;
using test::RecordedRequest;
using test::ServiceDouble;
using test::SigningServiceDouble;

const Value& find(const Value& list, const std::string& key, const std::string& value) {
    static const Value kNone;
    if (const auto* a = list.ifArray())
        for (const auto& v : *a)
            if (v[key].stringValue() == value) return v;
    return kNone;
}

// The records as both pipelines answer them, with the media addresses of this run.
struct Records {
    Value users = Value::array();
    Value klippets = Value::array();
    Value songs = Value::array();
};

Records makeRecords(const SampleWorld& w, const std::string& mediaBase) {
    Records r;
    auto userRecord = [&](const Value& u) {
        int fans = 0, following = 0;
        if (const auto* f = w.follows.ifArray())
            for (const auto& pair : *f) {
                if (pair[1].stringValue() == u["bid"].stringValue()) ++fans;
                if (pair[0].stringValue() == u["bid"].stringValue()) ++following;
            }
        int owned = 0;
        if (const auto* ks = w.klippets.ifArray())
            for (const auto& k : *ks) owned += k["ownerBid"].stringValue() == u["bid"].stringValue();
        return Value{{"userId", u["userId"].isString() ? Value(int64_t(std::atoll(u["userId"].stringValue().c_str()))) : u["userId"]},        {"bid", u["bid"]},
                     {"handle", u["handle"]},        {"nickName", u["nickName"]},
                     {"icon", mediaBase + u["icon"].stringValue()},
                     {"bio", u["bio"]},              {"fansNum", fans},
                     {"followNum", following},       {"likesNum", int64_t(owned * 40)},
                     {"klippetNum", owned},          {"secret", false},
                     {"featuredScope", 0},
                     // The terms accepted and the language known: the home asks for neither.
                     {"userSettingDTO", Value{{"policyVersion", 1}, {"languageCode", "en"}, {"countryCode", "US"},
                                              {"timeZone", "UTC"}}}};
    };
    if (const auto* us = w.users.ifArray())
        for (const auto& u : *us) r.users.push_back(userRecord(u));
    if (const auto* ss = w.songs.ifArray())
        for (const auto& s : *ss) {
            const int64_t id = s["trackId"].int64Value();
            r.songs.push_back(Value{{"trackId", id},
                                    {"source", "sample"},
                                    {"foreignId", std::to_string(id)},
                                    {"title", s["title"]},
                                    {"song", Value{{"songId", id}, {"title", s["title"]}}},
                                    {"author", Value{{"artistId", id}, {"name", s["artist"]}}},
                                    {"previewUri", mediaBase + s["previewUri"].stringValue()},
                                    {"album", Value{{"albumId", id},
                                                    {"title", s["title"]},
                                                    {"thumbnailUri", mediaBase + s["cover"].stringValue()}}}});
        }
    if (const auto* ks = w.klippets.ifArray())
        for (const auto& k : *ks) {
            const std::string id = std::to_string(k["klippetId"].int64Value());
            const Value& owner = find(r.users, "bid", k["ownerBid"].stringValue());
            r.klippets.push_back(Value{{"klippetId", k["klippetId"]},
                                       {"bid", k["bid"]},
                                       {"caption", k["caption"]},
                                       {"videoUri", mediaBase + k["videoUri"].stringValue()},
                                       {"thumbnailUri", mediaBase + k["thumbnailUri"].stringValue()},
                                       {"width", k["width"]},
                                       {"height", k["height"]},
                                       {"likedNum", k["likedNum"]},
                                       {"liked", false},
                                       {"commentNum", int64_t(w.comments[id].size())},
                                       {"clientCreateTime", k["createTime"]},
                                       {"indexTime", k["createTime"]},
                                       {"status", 1},
                                       // A klippet of the service: the app downloads its video
                                       // into the cache and plays the cached file.
                                       {"klippetSource", "RHServer"},
                                       {"author", owner},
                                       {"track", r.songs[size_t(k["song"].int64Value())]}});
        }
    return r;
}

void seed(SigningServiceDouble& api, SigningServiceDouble& plain, OlderApiDouble& older, const SampleWorld& w,
          const Records& r, const std::string& token) {
    const Value& me = find(r.users, "bid", w.accountBid);
    for (SigningServiceDouble* d : {&api, &plain}) {
        d->withDataLayer([&](SigningServiceDouble::DataLayerState& s) {
            s.klippets = r.klippets;
            if (const auto* us = r.users.ifArray())
                for (const auto& u : *us) s.users[u["bid"].stringValue()] = u;
            if (const auto* f = w.follows.ifArray())
                for (const auto& pair : *f) {
                    s.following[pair[0].stringValue()].push_back(pair[1].stringValue());
                    s.fans[pair[1].stringValue()].push_back(pair[0].stringValue());
                }
            s.songs = r.songs;
        });
        d->addAccount(w.secrets.email, w.secrets.password, me);
        d->addSession(token, me);
    }
    older.withModel([&](OlderApiDouble::Model& m) {
        m.token = token;
        m.meBid = w.accountBid;
        if (const auto* us = r.users.ifArray())
            for (const auto& u : *us) m.users[u["bid"].stringValue()] = u;
        if (const auto* f = w.follows.ifArray())
            for (const auto& pair : *f) m.follows.insert({pair[0].stringValue(), pair[1].stringValue()});
        if (const auto* ks = r.klippets.ifArray())
            for (const auto& k : *ks) {
                m.klippets[k["bid"].stringValue()] = k;
                m.feed.push_back(k);
                const std::string id = std::to_string(k["klippetId"].int64Value());
                Value comments = Value::array();
                if (const auto* cs = w.comments[id].ifArray())
                    for (const auto& c : *cs)
                        comments.push_back(Value{{"bid", c["bid"]},
                                                 {"commentId", c["commentId"]},
                                                 {"klippetId", k["klippetId"]},
                                                 {"content", c["content"]},
                                                 {"user", find(r.users, "bid", c["userBid"].stringValue())}});
                m.comments[id] = comments;
            }
        if (const auto* ts = w.tags.ifArray())
            for (const auto& t : *ts)
                m.tags[t.stringValue()] = Value{{"name", t}, {"tagName", t}, {"klippetNum", 5}};
    });
}

// The configuration items the shell's lists read: the banner (three klippets), the charts of songs
// and users, an empty artist block list, and empty remote settings.
void serveConfigItems(SigningServiceDouble& api, const Records& r) {
    Value banners = Value::array();
    for (size_t i = 0; i < std::min<size_t>(3, r.klippets.size()); ++i) {
        const Value& k = r.klippets[i];
        banners.push_back(Value{{"imageUri", k["thumbnailUri"]},
                                {"tag", k["caption"]},
                                {"displayType", 1},
                                {"hotKlippetId", k["klippetId"]},
                                {"position", int64_t(i)},
                                {"inContest", false},
                                {"videoUri", k["videoUri"]},
                                {"videoCoverUri", k["thumbnailUri"]}});
    }
    Value topSongs = Value::array();
    if (const auto* songs = r.songs.ifArray())
        for (const auto& song : *songs)
            topSongs.push_back(Value{{"foreignId", song["foreignId"]},
                                     {"source", song["source"]},
                                     {"trackId", song["trackId"]},
                                     {"song", song["title"]},
                                     {"author", song["author"]["name"]},
                                     {"cover", song["album"]["thumbnailUri"]}});
    api.setConfigItem("banners", banners);
    api.setConfigItem("topSong", topSongs);
    api.setConfigItem("topUser", r.users);
    api.setConfigItem("artistBlackList", Value::array());
    // The remote settings: none, so every setting keeps the app's built-in value.
    api.setConfigItem("parameters", Value::dictionary());
}

// The older pipeline's sign-in with the account's real check (the double alone answers any
// password): a wrong one fails "20002" as the newer route does.
void serveSignIn(SigningServiceDouble& api, OlderApiDouble& older, const SampleWorld& w, const std::string& token) {
    api.endpoint("POST", "v2/login.do", [&older, &w, token](const RecordedRequest& r) {
        if (r.param("username") != w.secrets.email || r.param("password") != w.secrets.password)
            return ServiceDouble::failure("20002", "The e-mail or password is not right.");
        const auto model = older.model();
        return ServiceDouble::ok(older.userView(model, model.meBid))
            .withHeader("Set-Cookie", SigningServiceDouble::sessionCookie(token));
    });
}

// The account's inbox: a few people followed it, liked and commented on its klippets, newest first.
void seedNotifications(SigningServiceDouble& api, const SampleWorld& w, const Records& r) {
    Value all = Value::array();
    Value priority = Value::array();
    const Value* mine = nullptr;
    if (const auto* ks = r.klippets.ifArray())
        for (const auto& k : *ks)
            if (k["author"]["bid"].stringValue() == w.accountBid) {
                mine = &k;
                break;
            }
    int64_t id = 100;
    int64_t time = 1'765'000'000'000;  // milliseconds since 1970
    if (const auto* us = r.users.ifArray())
        for (const auto& u : *us) {
            if (u["bid"].stringValue() == w.accountBid) continue;
            const int64_t n = id - 100;
            // New follower, like and comment in turn; the like and comment name the account's klippet.
            const int64_t type = n % 3 == 0 ? 1 : n % 3 == 1 ? 2 : 10;
            Value row{{"notifyId", ++id}, {"notifyType", type}, {"checked", 0}, {"notifyBy", u},
                      {"notifyTime", time - n * 3'600'000}};
            if (type != 1 && mine) {
                row.set("refId", std::to_string((*mine)["klippetId"].int64Value()));
                row.set("refBid", (*mine)["bid"]);
                row.set("refImgPath", (*mine)["thumbnailUri"]);
            }
            if (type == 10) row.set("message", "Love the colours in this one!");
            all.push_back(row);
            if (type == 10) priority.push_back(row);
            if (id >= 108) break;
        }
    api.withDataLayer([&](SigningServiceDouble::DataLayerState& s) {
        s.notifications = all;
        s.priorityNotifications = priority;
    });
}

// A first conversation waiting in the account's mailbox: a hello from the first other user.
void seedConversation(test::ImServiceDouble& im, const SampleWorld& w, const Records& r) {
    const Value& me = find(r.users, "bid", w.accountBid);
    if (const auto* us = r.users.ifArray())
        for (const auto& u : *us) {
            if (u["bid"].stringValue() == w.accountBid) continue;
            const std::string from = std::to_string(u["userId"].int64Value());
            // Both accounts exist from the start (the messaging API hands out the same ones), so
            // the hello waits in the mailbox and a reply reaches its sender.
            im.registerAccount(me["userId"].int64Value());
            im.registerAccount(u["userId"].int64Value());
            im.deliver(Value{{"id", "sample-hello-" + from},
                             {"from", "rh" + from},
                             {"to", "rh" + std::to_string(me["userId"].int64Value())},
                             {"chatType", 0},
                             {"timestamp", int64_t(1'765'000'000'000)},
                             {"bodies", Value::array({Value{{"kind", 1}, {"text", "Hi! Welcome to Reelhop."}}})},
                             {"ext", Value{{"mq_userid", from}}}});
            break;
        }
}

void serveMedia(SigningServiceDouble& plain, const std::string& mediaFolder) {
    plain.service().endpoint("GET", "media/*", [mediaFolder](const RecordedRequest& r) {
        const std::string rel = r.path.substr(std::string("/media/").size());
        ServiceDouble::Answer a;
        if (rel.empty() || rel.find("..") != std::string::npos || rel.find_first_not_of(
                "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._/-") != std::string::npos) {
            a.status = 404;
            a.body = Value(std::string("not found"));
            a.contentType = "text/plain";
            return a;
        }
        std::ifstream in(mediaFolder + "/" + rel, std::ios::binary);
        if (!in) {
            a.status = 404;
            a.body = Value(std::string("not found"));
            a.contentType = "text/plain";
            return a;
        }
        std::stringstream ss;
        ss << in.rdbuf();
        a.body = Value(ss.str());
        a.contentType = contentTypeOf(rel);
        return a;
    });
}

}  // namespace

struct SampleServer::Impl {
    explicit Impl(SampleWorld w)
        : world(std::move(w)),
          secrets{world.secrets.signingKey, kSampleDomain, 300},
          api(world.tls.identity, secrets),
          plain(secrets),
          older(api),
          storage(world.tls.identity) {}
    SampleWorld world;
    SigningServiceDouble::Secrets secrets;
    SigningServiceDouble api;
    SigningServiceDouble plain;
    OlderApiDouble older;
    // The storage host of the upload tickets (new klippets' movies and covers): it takes and checks
    // the uploads, keeping their records, not their bytes.
    test::StorageServerDouble storage;
    // The instant-messaging service and the messaging API's routes on the API host.
    test::ImServiceDouble im;
    test::MessagingApiDouble messaging{api, im};
    std::string token;
    size_t printed[2] = {0, 0};
};

Result<std::unique_ptr<SampleServer>> SampleServer::start(SampleWorld world) {
    std::unique_ptr<SampleServer> server(new SampleServer());
    server->impl_ = std::make_unique<Impl>(std::move(world));
    Impl& d = *server->impl_;
    if (d.api.server().port() <= 0 || d.plain.server().port() <= 0)
        return Error::invalidArgument("the servers could not listen on 127.0.0.1");
    d.api.serveTime();
    d.api.serveUserStat();
    d.api.serveDataLayer();
    d.plain.serveDataLayer();
    d.token = d.world.secrets.sessionToken;
    Log::addSecret(d.token);
    const std::string mediaBase = "http://media." + std::string(kSampleDomain) + ":" + std::to_string(d.plain.server().port()) + "/media/";
    const Records records = makeRecords(d.world, mediaBase);
    seed(d.api, d.plain, d.older, d.world, records, d.token);
    serveSignIn(d.api, d.older, d.world, d.token);
    serveConfigItems(d.api, records);
    // The new-klippet polls of the two feeds: nothing newer than the sample world.
    for (const char* path : {"rest/v2/klippets/popular/count", "rest/v2/klippets/feeds/count"})
        d.api.answerOk("GET", path, Value(int64_t(0)));
    d.older.withModel([&d](OlderApiDouble::Model& m) {
        m.storageEndpoint = d.storage.endpoint("storage." + std::string(kSampleDomain));
    });
    serveMedia(d.plain, d.world.folder + "/media");
    seedNotifications(d.api, d.world, records);
    seedConversation(d.im, d.world, records);
    return server;
}

SampleServer::~SampleServer() = default;

int SampleServer::tlsPort() const { return impl_->api.server().port(); }
int SampleServer::plainPort() const { return impl_->plain.server().port(); }
const SampleWorld& SampleServer::world() const { return impl_->world; }

Value SampleServer::appConfig() const {
    const std::string domain = kSampleDomain;
    auto https = [&](const std::string& host) { return "https://" + host + "." + domain + ":" + std::to_string(tlsPort()); };
    auto http = [&](const std::string& host) { return "http://" + host + "." + domain + ":" + std::to_string(plainPort()); };
    return Value{{"serviceDomain", domain},
                 {"apiBaseURL", https("api")},
                 {"opsBaseURL", https("ops")},
                 {"messagingBaseURL", https("direct")},
                 {"musicBaseURL", http("music")},
                 {"webBaseURL", http("www")},
                 {"signingKey", impl_->world.secrets.signingKey},
                 {"imServiceAddress", impl_->im.address()},
                 {"imAppKey", test::ImServiceDouble::kAppKey},
                 {"pinnedCertificatePath", std::filesystem::absolute(impl_->world.tls.authorityDerPath).string()}};
}

Status SampleServer::writeAppConfig(const std::string& path) const {
    const std::string tmp = path + ".part";
    {
        std::ofstream out(tmp, std::ios::trunc);
        out << appConfig().toJson() << "\n";
        if (!out) return Error::invalidArgument("cannot write " + tmp);
    }
    ::chmod(tmp.c_str(), 0600);
    std::error_code ec;
    std::filesystem::rename(tmp, path, ec);
    if (ec) return Error::invalidArgument("cannot write " + path + ": " + ec.message());
    return okStatus();
}

std::vector<std::string> SampleServer::takeRequestLines() {
    std::vector<std::string> lines;
    test::LoopbackServer* servers[2] = {&impl_->api.server(), &impl_->plain.server()};
    for (size_t i = 0; i < 2; ++i) {
        const auto seen = servers[i]->requests();
        for (size_t n = impl_->printed[i]; n < seen.size(); ++n) {
            std::string line = seen[n].method + " " + seen[n].path;
            // Which configuration item: a name, never a secret.
            if (seen[n].path == "/rest/v2/config") line += " (" + seen[n].param("key") + ")";
            lines.push_back(std::move(line));
        }
        impl_->printed[i] = seen.size();
        // The record of requests is the double's; a long run keeps it short.
        if (seen.size() > 2000) {
            servers[i]->clearRequests();
            impl_->printed[i] = 0;
        }
    }
    return lines;
}

}  // namespace rh::sample
