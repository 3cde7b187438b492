#include "SampleServer.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ctime>
#include <functional>
#include <sstream>

#include <openssl/crypto.h>

#include "platform/base/Digest.h"
#include "platform/base/Log.h"
#include "routes/ApiRoutes.h"
#include "store/ChatStore.h"
#include "store/WorldStore.h"
#include "support/im/ImServiceDouble.h"
#include "support/net/SigningServiceDouble.h"
#include "support/net/StorageServerDouble.h"
#include "support/ZipWriting.h"

namespace rh::sample {
namespace {

// The media type of a file of the media folder: by its name, else by its first bytes (uploads
// are kept under their ticket's name).
std::string contentTypeOf(const std::string& path, const std::string& bytes) {
    auto ends = [&](const char* s) {
        const size_t n = std::strlen(s);
        return path.size() >= n && path.compare(path.size() - n, n, s) == 0;
    };
    if (ends(".mp4")) return "video/mp4";
    if (ends(".m4a")) return "audio/mp4";
    if (ends(".png")) return "image/png";
    if (ends(".jpg")) return "image/jpeg";
    if (bytes.size() >= 8 && bytes.compare(4, 4, "ftyp") == 0) return "video/mp4";
    if (bytes.compare(0, 4, "\x89PNG") == 0) return "image/png";
    if (bytes.compare(0, 3, "\xff\xd8\xff") == 0) return "image/jpeg";
    if (bytes.compare(0, 4, "RIFF") == 0 && bytes.size() >= 12 && bytes.compare(8, 4, "WEBP") == 0) return "image/webp";
    return "application/octet-stream";
}

using test::RecordedRequest;
using test::ServiceDouble;
using test::SigningServiceDouble;

ServiceDouble::Answer fromReply(const Reply& reply) {
    ServiceDouble::Answer a;
    a.status = reply.status;
    a.body = Value(reply.body);
    a.contentType = reply.contentType;
    a.headers = reply.headers;
    return a;
}

// The first waiting conversations of the account's mailbox: hellos from a friend (they follow
// each other), from someone the account follows, and from a stranger.
Status seedConversations(test::ImServiceDouble& im, WorldStore& store, const std::string& me) {
    RH_ASSIGN_OR_RETURN(auto self, store.rows("SELECT user_id FROM users WHERE bid = ?", {Value(me)}));
    if (self.empty()) return okStatus();
    const int64_t myId = self[0]["user_id"].int64Value();
    RH_ASSIGN_OR_RETURN(
        auto senders,
        store.rows("SELECT u.user_id, u.nick, "
                   "EXISTS (SELECT 1 FROM follows WHERE follower = u.bid AND followed = ?1) AS fan, "
                   "EXISTS (SELECT 1 FROM follows WHERE follower = ?1 AND followed = u.bid) AS followed "
                   "FROM users u WHERE u.bid != ?1 AND u.deleted = 0 ORDER BY u.user_id",
                   {Value(me)}));
    const char* texts[] = {"Hi! Welcome to Reelhop.", "Loved your last klippet, which song was it?",
                           "Hello from a stranger: your colours are great."};
    // One of each kind, when the world has one.
    std::vector<std::pair<int64_t, const char*>> hellos;
    bool friendDone = false, followedDone = false, strangerDone = false;
    for (const auto& u : senders) {
        const bool fan = u["fan"].int64Value() != 0, followed = u["followed"].int64Value() != 0;
        if (fan && followed && !friendDone) { hellos.emplace_back(u["user_id"].int64Value(), texts[0]); friendDone = true; }
        else if (!fan && followed && !followedDone) { hellos.emplace_back(u["user_id"].int64Value(), texts[1]); followedDone = true; }
        else if (!fan && !followed && !strangerDone) { hellos.emplace_back(u["user_id"].int64Value(), texts[2]); strangerDone = true; }
    }
    im.registerAccount(myId);
    int64_t at = 1'765'000'000'000;
    for (const auto& [from, text] : hellos) {
        const std::string sender = std::to_string(from);
        // Both accounts exist from the start, so a reply reaches its sender. The hello waits for
        // every device of the account (a fresh install finds it too).
        im.registerAccount(from);
        im.deliverToEveryDevice(Value{{"id", "sample-hello-" + sender},
                         {"from", "rh" + sender},
                         {"to", "rh" + std::to_string(myId)},
                         {"chatType", 0},
                         {"timestamp", at},
                         {"bodies", Value::array({Value{{"kind", 1}, {"text", text}}})},
                         {"ext", Value{{"mq_userid", sender}}}});
        at -= 600'000;
    }
    return okStatus();
}

// The messaging service's accounts and mailboxes as the store kept them, and from now on every
// change to them written back; a store without any gets the first conversations.
Status keepConversations(test::ImServiceDouble& im, WorldStore& store, const std::string& me) {
    ChatStore chats(store);
    RH_ASSIGN_OR_RETURN(const bool fresh, chats.isEmpty());
    if (!fresh) {
        RH_ASSIGN_OR_RETURN(auto kept, chats.load());
        for (const auto& [name, password] : kept.accounts) im.addAccount(name, password);
        for (auto& m : kept.messages) {
            // The world's hellos wait for every new device, after a restart too.
            if (m.record["id"].stringValue().rfind("sample-hello-", 0) == 0) im.deliverToEveryDevice(m.record, false);
            im.restore(m.record, m.waitingFor, std::move(m.full), std::move(m.thumb));
        }
    }
    auto logged = [](const Status& s, const char* what) {
        if (!s.ok()) RH_LOG(Error) << "the messaging service's " << what << " could not be kept: " << s.error().localizedDescription();
    };
    test::ImServiceDouble::Keeper keeper;
    keeper.account = [chats, logged](const std::string& name, const std::string& password) mutable {
        logged(chats.keepAccount(name, password), "account");
    };
    keeper.delivered = [chats, logged](const Value& message, const std::vector<std::string>& to, const Bytes& full,
                                       const Bytes& thumb) mutable { logged(chats.keepMessage(message, to, full, thumb), "message"); };
    keeper.acknowledged = [chats, logged](const std::string& account, const std::vector<std::string>& ids) mutable {
        logged(chats.acknowledge(account, ids), "acknowledgement");
    };
    im.setKeeper(std::move(keeper));
    if (fresh) RH_TRY(seedConversations(im, store, me));
    return okStatus();
}

ServiceDouble::Answer textAnswer(int status, std::string body, std::string contentType = "text/plain") {
    ServiceDouble::Answer a;
    a.status = status;
    a.body = Value(std::move(body));
    a.contentType = std::move(contentType);
    return a;
}

// A relative path inside a served folder: letters, digits, ".", "_", "-" and "/", no "..".
bool isPlainRelativePath(const std::string& rel) {
    return !rel.empty() && rel.front() != '/' && rel.find("..") == std::string::npos &&
           rel.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._/-") ==
               std::string::npos;
}

std::optional<std::string> readWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// "media/<path>": the file under the world's media folder (the sample movies, pictures and songs,
// and the uploads kept under "up/"), nothing outside it.
void serveMedia(SigningServiceDouble& api, const std::string& mediaFolder) {
    api.service().endpoint("GET", "media/*", [mediaFolder](const RecordedRequest& r) {
        const std::string rel = r.path.substr(std::string("/media/").size());
        std::optional<std::string> bytes;
        if (isPlainRelativePath(rel) && std::filesystem::is_regular_file(mediaFolder + "/" + rel))
            bytes = readWhole(mediaFolder + "/" + rel);
        if (!bytes) return textAnswer(404, "not found");
        std::string type = contentTypeOf(rel, *bytes);
        return textAnswer(200, std::move(*bytes), std::move(type));
    });
}

std::string htmlEscaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string htmlPage(const std::string& title, const std::string& body) {
    return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">"
           "<meta name=\"viewport\" content=\"width=device-width\"><title>" + htmlEscaped(title) +
           "</title></head>\n<body style=\"font-family: sans-serif; margin: 16px; color: #222\">\n<h1>" +
           htmlEscaped(title) + "</h1>\n" + body + "\n</body></html>\n";
}

// The advert templates' archive: one page per template, as the feed's advert cells load them.
std::vector<test::ZipEntrySpec> advertTemplates() {
    const std::string page =
        "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"></head>\n"
        "<body style=\"margin: 0; background: #f9d84a; font-family: sans-serif\">\n"
        "<div style=\"padding: 40px 20px; text-align: center\">\n"
        "<h1 style=\"color: #e0245e\">Make your own klippet</h1>\n"
        "<p>Pick a song, film fifteen seconds, share it with your friends.</p>\n"
        "</div></body></html>\n";
    return {{"sample-advert.html", page}, {"sample-advert-dark.html", page.substr(0, page.find("#f9d84a")) +
                                                                          "#222" + page.substr(page.find("#f9d84a") + 7)}};
}

// The web site and the pages the app opens: the terms and the privacy policy (the API host's
// "term.html" and "privacy.html"), a user's and a klippet's public page ("u/<bid>.html",
// "v/<bid>.html"), the download page, and the advert templates' archive
// ("adv-template/templates.zip", with its "Last-Modified" so an unchanged one is not fetched again).
void serveWebPages(SigningServiceDouble& api, WorldStore& store, const std::string& archivePath,
                   const std::string& mediaBase) {
    auto page = [](const std::string& title, const std::string& body) {
        return textAnswer(200, htmlPage(title, body), "text/html; charset=utf-8");
    };
    auto notFound = [] { return textAnswer(404, htmlPage("Not found", ""), "text/html; charset=utf-8"); };
    api.service().endpoint("GET", "term.html", [page](const RecordedRequest&) {
        return page("Terms of Use",
                    "<p>Reelhop's sample service runs on this computer only. The klippets, people and songs "
                    "you see are made up when it first starts.</p>"
                    "<p>What you post stays on this computer, in the service's data folder.</p>");
    });
    api.service().endpoint("GET", "privacy.html", [page](const RecordedRequest&) {
        return page("Privacy Policy",
                    "<p>Nothing leaves this computer: the app talks only to the sample service on 127.0.0.1, "
                    "which keeps no password or token in its log.</p>");
    });
    api.service().endpoint("GET", "download", [page](const RecordedRequest&) {
        return page("Get Reelhop", "<p>Build it from its sources and start it with <code>./scripts/run</code>.</p>");
    });
    // "<prefix><bid>.html" -> the bid, when it is a plain name.
    auto bidOf = [](const std::string& path, const std::string& prefix) -> std::optional<std::string> {
        if (path.size() <= prefix.size() + 5 || path.compare(0, prefix.size(), prefix) != 0 ||
            path.compare(path.size() - 5, 5, ".html") != 0)
            return std::nullopt;
        std::string bid = path.substr(prefix.size(), path.size() - prefix.size() - 5);
        if (!isPlainRelativePath(bid) || bid.find('/') != std::string::npos) return std::nullopt;
        return bid;
    };
    auto url = [mediaBase](const Value& path) {
        const std::string p = path.stringValue();
        return p.compare(0, 4, "http") == 0 ? p : mediaBase + p;
    };
    api.service().endpoint("GET", "u/*", [&store, page, notFound, bidOf, url](const RecordedRequest& r) {
        const auto bid = bidOf(r.path, "/u/");
        if (!bid) return notFound();
        auto users = store.rows("SELECT * FROM users WHERE bid = ? AND deleted = 0", {Value(*bid)});
        if (!users.ok() || users->empty()) return notFound();
        const Value& u = (*users)[0];
        std::string body = "<p><img src=\"" + htmlEscaped(url(u["icon"])) + "\" width=\"96\" height=\"96\" alt=\"\"> @" +
                           htmlEscaped(u["handle"].stringValue()) + "</p>\n<p>" + htmlEscaped(u["bio"].stringValue()) +
                           "</p>\n<ul>\n";
        // A private account's klippets stay off its public page.
        if (u["secret"].int64Value() == 0)
            if (auto ks = store.rows("SELECT bid, caption FROM klippets WHERE owner = ? AND status = 1 ORDER BY created DESC",
                                     {Value(*bid)});
                ks.ok())
                for (const auto& k : *ks)
                    body += "<li><a href=\"../v/" + htmlEscaped(k["bid"].stringValue()) + ".html\">" +
                            htmlEscaped(k["caption"].stringValue()) + "</a></li>\n";
        return page(u["nick"].stringValue(), body + "</ul>");
    });
    api.service().endpoint("GET", "v/*", [&store, page, notFound, bidOf, url](const RecordedRequest& r) {
        const auto bid = bidOf(r.path, "/v/");
        if (!bid) return notFound();
        auto ks = store.rows("SELECT k.*, u.handle FROM klippets k JOIN users u ON u.bid = k.owner "
                             "WHERE k.bid = ? AND k.status = 1 AND u.secret = 0 AND u.deleted = 0",
                             {Value(*bid)});
        if (!ks.ok() || ks->empty()) return notFound();
        const Value& k = (*ks)[0];
        return page(k["caption"].stringValue(),
                    "<p>by @" + htmlEscaped(k["handle"].stringValue()) + "</p>\n<video src=\"" + htmlEscaped(url(k["video"])) +
                        "\" poster=\"" + htmlEscaped(url(k["thumb"])) + "\" width=\"270\" height=\"480\" loop></video>");
    });
    // A fixed date: the archive is the same on every start.
    api.service().endpoint("GET", "adv-template/templates.zip", [archivePath](const RecordedRequest&) {
        auto bytes = readWhole(archivePath);
        if (!bytes) return textAnswer(404, "not found");
        return textAnswer(200, std::move(*bytes), "application/zip")
            .withHeader("Last-Modified", "Mon, 01 Dec 2025 00:00:00 GMT");
    });
}

// The uploads: the storage host keeps each accepted file of a ticket under the media folder
// ("up/<number>/<ticket>"); the API publishes a klippet once the app confirms its upload.
void keepUploads(test::StorageServerDouble& storage, const std::string& mediaFolder) {
    storage.setKeeper([mediaFolder](const std::string& path, const std::string& body) {
        if (!ApiRoutes::isTicketPath(path)) {
            RH_LOG(Warning) << "an upload outside the tickets' paths was not kept";
            return;
        }
        const std::string file = mediaFolder + path;
        std::error_code ec;
        std::filesystem::create_directories(std::filesystem::path(file).parent_path(), ec);
        std::ofstream out(file + ".part", std::ios::binary | std::ios::trunc);
        out.write(body.data(), std::streamsize(body.size()));
        out.close();
        if (!out || (std::filesystem::rename(file + ".part", file, ec), ec))
            RH_LOG(Error) << "an upload could not be kept: " << path;
    });
}

// The log collector's account: the app's error reports come with it (Basic authentication). The
// password is the world's own, made from its signing key, never a built-in one.
constexpr const char* kCollectorUser = "admin";
std::string collectorPassword(const SampleWorld& world) { return hmacSha256Hex(world.secrets.signingKey, "log collector"); }

// The plain-HTTP servers of the service: the log collector and the music resource server.
// The collector: POST "collect" with the collector's credentials and a report ("type", "detail")
// keeps the report in the store and answers "{}"; other credentials get 401, a report without its
// type 400. The music resource server answers a sound category's song list ("search/it?tag=<name>")
// in the catalogue's records, as the music host does, inside the API's envelope.
void servePlainHosts(ServiceDouble& plain, WorldStore& store, ApiRoutes& routes, const std::string& password) {
    const std::string expected = "Basic " + base64Encode(std::string(kCollectorUser) + ":" + password);
    plain.endpoint("POST", "collect", [&store, expected](const RecordedRequest& r) {
        const std::string given = r.header("Authorization");
        if (given.size() != expected.size() || CRYPTO_memcmp(given.data(), expected.data(), given.size()) != 0)
            return fromReply(ApiRoutes::json(Value{{"error", "the collector's credentials are not right"}}, 401));
        const std::string type = r.param("type");
        if (type.empty() || type.size() > 64) return fromReply(ApiRoutes::json(Value{{"error", "a report names its type"}}, 400));
        auto kept = store.change([&](WorldStore::Change& c) {
            return c.run("INSERT INTO error_reports (type, detail, created) VALUES (?,?,?)",
                         {Value(type), Value(r.param("detail").substr(0, 64 * 1024)), Value(int64_t(std::time(nullptr)) * 1000)});
        });
        if (!kept.ok()) return fromReply(ApiRoutes::json(Value{{"error", "the report could not be kept"}}, 500));
        return fromReply(ApiRoutes::json(Value::dictionary()));
    });
    // The music resource server speaks the API's envelope, with the song list beside it.
    plain.endpoint("GET", "search/it", [&routes](const RecordedRequest& r) {
        Reply reply = routes.answerMusic(r);
        auto body = Value::fromJson(reply.body);
        if (reply.status != 200 || !body.ok() || !body->isDictionary()) return fromReply(reply);
        Value answer = ApiRoutes::envelope(true, Value());
        for (const auto& [key, value] : *body->ifDictionary()) answer.set(key, value);
        return fromReply(ApiRoutes::json(answer));
    });
}

// One line per request: method, path (never the query), status and the handler's time.
std::string requestLine(const RecordedRequest& r, const ServiceDouble::Answer& a, double seconds) {
    char ms[32];
    std::snprintf(ms, sizeof ms, "%.1f ms", seconds * 1000);
    std::string line = r.method + " " + r.path + " " + std::to_string(a.status) + " " + ms;
    // A failed envelope's own error (the service's texts, never a secret).
    if (a.contentType == "application/json" && a.body.isString())
        if (auto body = Value::fromJson(*a.body.ifString()); body.ok() && (*body)["success"].isBool() && !(*body)["success"].boolValue())
            line += " [" + (*body)["errorCode"].stringValue() + " " + (*body)["errorMsg"].stringValue().substr(0, 120) + "]";
    // Which configuration item: a name, never a secret.
    if (r.path == "/rest/v2/config") line += " (" + r.param("key").substr(0, 40) + ")";
    return line;
}

}  // namespace

namespace {
// The HTTPS port of the last start, kept in the world's folder and taken again when free: the
// media and icon addresses the app stored from that run's answers name it, and stay good after a
// restart (a fresh port each start left a second launch's stored klippets without their covers
// and movies).
std::string tlsPortFile(const std::string& folder) { return folder + "/tls-port"; }
int keptTlsPort(const std::string& folder) {
    std::ifstream in(tlsPortFile(folder));
    int port = 0;
    return in >> port ? port : 0;
}
}  // namespace

struct SampleServer::Impl {
    explicit Impl(SampleWorld w, std::unique_ptr<WorldStore> s)
        : world(std::move(w)),
          store(std::move(s)),
          secrets{world.secrets.signingKey, kSampleDomain, 300},
          api(world.tls.identity, secrets, std::optional<int>(keptTlsPort(world.folder))),
          storage(world.tls.identity) {}
    ~Impl() {
        // The servers first: their handlers read the members below.
        api.server().stop();
        plain.server().stop();
    }
    SampleWorld world;
    std::unique_ptr<WorldStore> store;
    SigningServiceDouble::Secrets secrets;
    // Every host but storage on one HTTPS port, behind the gateway's signature checks: the API,
    // ops, messaging and music hosts, the media downloads and the web site.
    SigningServiceDouble api;
    // The storage host of the upload tickets: it checks the uploads and keeps their bytes.
    test::StorageServerDouble storage;
    // The instant-messaging service and the messaging API's routes on the API host.
    test::ImServiceDouble im;
    // Plain HTTP: the log collector of the app's error reports and the music resource server.
    ServiceDouble plain;
    std::unique_ptr<ApiRoutes> routes;
    std::string mediaBase;
    std::mutex linesMu;
    std::vector<std::string> lines;
    size_t printedUploads = 0;
};

Result<std::unique_ptr<SampleServer>> SampleServer::start(SampleWorld world) {
    RH_ASSIGN_OR_RETURN(auto store, WorldStore::open(world));
    std::unique_ptr<SampleServer> server(new SampleServer());
    server->impl_ = std::make_unique<Impl>(std::move(world), std::move(store));
    Impl& d = *server->impl_;
    if (d.api.server().port() <= 0 || d.storage.port() <= 0 || d.plain.server().port() <= 0)
        return Error::invalidArgument("the servers could not listen on 127.0.0.1");
    if (d.api.server().port() != keptTlsPort(d.world.folder)) {
        std::ofstream out(tlsPortFile(d.world.folder), std::ios::trunc);
        out << d.api.server().port() << "\n";
    }
    const std::string mediaFolder = d.world.folder + "/media";
    const std::string archive = d.world.folder + "/web/templates.zip";
    if (!std::filesystem::is_regular_file(archive)) {
        std::error_code ec;
        std::filesystem::create_directories(d.world.folder + "/web", ec);
        if (!test::writeZipArchive(archive + ".part", advertTemplates()) ||
            (std::filesystem::rename(archive + ".part", archive, ec), ec))
            return Error::invalidArgument("cannot write the advert templates' archive " + archive);
    }
    Log::addSecret(d.world.secrets.sessionToken);
    Log::addSecret(d.world.secrets.password);
    Log::addSecret(collectorPassword(d.world));
    d.mediaBase = "https://media." + std::string(kSampleDomain) + ":" + std::to_string(d.api.server().port()) + "/media/";
    const std::string& mediaBase = d.mediaBase;
    test::ImServiceDouble& im = d.im;
    d.routes = std::make_unique<ApiRoutes>(
        *d.store, RoutesSettings{mediaBase, mediaFolder, d.storage.endpoint("storage." + std::string(kSampleDomain)),
                                 kSampleDomain, [&im](int64_t userId) { return im.registerAccount(userId); }});
    ApiRoutes& routes = *d.routes;
    d.api.serveTime();
    auto api = [&routes](const RecordedRequest& r) { return fromReply(routes.answer(r)); };
    auto music = [&routes](const RecordedRequest& r) { return fromReply(routes.answerMusic(r)); };
    for (const char* method : {"GET", "POST", "PUT", "DELETE"})
        for (const char* path : {"rest/v2/*", "rest/users/*", "v2/*"}) d.api.endpoint(method, path, api);
    d.api.endpoint("POST", "login.do", api);
    for (const char* path : {"search", "search/it", "1.1/search", "lookup"}) d.api.endpoint("GET", path, music);
    // The ops host's error reports: taken and answered; the service keeps no record of them.
    d.api.endpoint("POST", "collect", [](const RecordedRequest& r) {
        if (r.bodySize == 0) return fromReply(ApiRoutes::failure("400", "an empty report", 400));
        return fromReply(ApiRoutes::ok());
    });
    auto messaging = [&routes](const RecordedRequest& r) { return fromReply(routes.answerMessaging(r)); };
    d.api.endpoint("POST", "rest/direct/user/register", messaging);
    for (const char* path : {"rest/direct/user/directRelation", "rest/direct/user/directable", "rest/direct/user/directList"})
        d.api.endpoint("GET", path, messaging);
    servePlainHosts(d.plain, *d.store, routes, collectorPassword(d.world));
    serveMedia(d.api, mediaFolder);
    serveWebPages(d.api, *d.store, archive, mediaBase);
    keepUploads(d.storage, mediaFolder);
    // What no route takes: a 404 naming it.
    d.api.service().setFallback([](const RecordedRequest& r) {
        return fromReply(ApiRoutes::failure("404", "no such route: " + r.method + " " + r.path, 404));
    });
    auto observe = [&d](const RecordedRequest& r, const ServiceDouble::Answer& a, double seconds) {
        std::lock_guard lock(d.linesMu);
        if (d.lines.size() < 10000) d.lines.push_back(requestLine(r, a, seconds));
    };
    d.api.service().setObserver(observe);
    d.plain.setObserver(observe);
    RH_TRY(keepConversations(d.im, *d.store, d.world.accountBid));
    d.im.setAnswerer(&ApiRoutes::chatAnswers);
    return server;
}

SampleServer::~SampleServer() = default;

int SampleServer::tlsPort() const { return impl_->api.server().port(); }
const SampleWorld& SampleServer::world() const { return impl_->world; }
WorldStore& SampleServer::store() const { return *impl_->store; }
const std::string& SampleServer::mediaBase() const { return impl_->mediaBase; }

Value SampleServer::appConfig() const {
    const std::string domain = kSampleDomain;
    auto https = [&](const std::string& host) { return "https://" + host + "." + domain + ":" + std::to_string(tlsPort()); };
    return Value{{"serviceDomain", domain},
                 {"apiBaseURL", https("api")},
                 {"opsBaseURL", https("ops")},
                 {"messagingBaseURL", https("direct")},
                 {"musicBaseURL", https("music")},
                 // The outside catalogue's search and lookup: the music host answers its records too.
                 {"outsideCatalogueBaseURL", https("music")},
                 {"webBaseURL", https("www")},
                 {"appDownloadPageURL", https("www") + "/download"},
                 {"signingKey", impl_->world.secrets.signingKey},
                 {"logCollectorURL", impl_->plain.baseUrl()},
                 {"musicResourceBaseURL", impl_->plain.baseUrl()},
                 {"logCollectorUser", kCollectorUser},
                 {"logCollectorPassword", collectorPassword(impl_->world)},
                 {"imServiceAddress", impl_->im.address()},
                 {"imAppKey", test::ImServiceDouble::kAppKey},
                 // The device's place: among the world's nearby klippets.
                 {"deviceLocation", Value{{"latitude", 37.8}, {"longitude", -122.4}}},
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
    {
        std::lock_guard lock(impl_->linesMu);
        lines.swap(impl_->lines);
    }
    // The records the servers keep of their requests are not needed here: a long run keeps them short.
    impl_->api.server().clearRequests();
    impl_->api.clearChecks();
    impl_->plain.server().clearRequests();
    // The storage host's uploads: path and answer only.
    const auto uploads = impl_->storage.uploads();
    for (size_t n = impl_->printedUploads; n < uploads.size(); ++n)
        lines.push_back(uploads[n].method + " " + uploads[n].path + " (storage, " + std::to_string(uploads[n].status) + ")");
    impl_->printedUploads = uploads.size();
    return lines;
}

}  // namespace rh::sample
