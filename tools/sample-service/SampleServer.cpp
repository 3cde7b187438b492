#include "SampleServer.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <optional>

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

void seed(SigningServiceDouble& api, OlderApiDouble& older, const SampleWorld& w, const Records& r,
          const std::string& token) {
    const Value& me = find(r.users, "bid", w.accountBid);
    for (SigningServiceDouble* d : {&api}) {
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
void serveWebPages(SigningServiceDouble& api, OlderApiDouble& older, const std::string& archivePath,
                   const std::string& mediaBase) {
    auto page = [](const std::string& title, const std::string& body) {
        return textAnswer(200, htmlPage(title, body), "text/html; charset=utf-8");
    };
    api.service().endpoint("GET", "term.html", [page](const RecordedRequest&) {
        return page("Terms of Use",
                    "<p>Reelhop's sample service runs on this computer only. The klippets, people and songs "
                    "you see are made up when it first starts.</p>"
                    "<p>What you post stays on this computer while the service runs.</p>");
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
    api.service().endpoint("GET", "u/*", [&older, page, bidOf, mediaBase](const RecordedRequest& r) {
        const auto bid = bidOf(r.path, "/u/");
        const auto model = older.model();
        const auto found = bid ? model.users.find(*bid) : model.users.end();
        if (found == model.users.end()) return textAnswer(404, htmlPage("Not found", ""), "text/html; charset=utf-8");
        const Value& u = found->second;
        std::string body = "<p><img src=\"" + htmlEscaped(u["icon"].stringValue()) +
                           "\" width=\"96\" height=\"96\" alt=\"\"> @" + htmlEscaped(u["handle"].stringValue()) +
                           "</p>\n<p>" + htmlEscaped(u["bio"].stringValue()) + "</p>\n<ul>\n";
        for (const auto& [key, k] : model.klippets)
            if (k["author"]["bid"].stringValue() == *bid)
                body += "<li><a href=\"../v/" + htmlEscaped(key) + ".html\">" + htmlEscaped(k["caption"].stringValue()) +
                        "</a></li>\n";
        return page(u["nickName"].stringValue(), body + "</ul>");
    });
    api.service().endpoint("GET", "v/*", [&older, page, bidOf](const RecordedRequest& r) {
        const auto bid = bidOf(r.path, "/v/");
        const auto model = older.model();
        const auto found = bid ? model.klippets.find(*bid) : model.klippets.end();
        if (found == model.klippets.end() || !found->second["videoUri"].isString())
            return textAnswer(404, htmlPage("Not found", ""), "text/html; charset=utf-8");
        const Value& k = found->second;
        return page(k["caption"].stringValue(),
                    "<p>by @" + htmlEscaped(k["author"]["handle"].stringValue()) + "</p>\n<video src=\"" +
                        htmlEscaped(k["videoUri"].stringValue()) + "\" poster=\"" +
                        htmlEscaped(k["thumbnailUri"].stringValue()) + "\" width=\"270\" height=\"480\" loop></video>");
    });
    // A fixed date: the archive is the same on every start.
    api.service().endpoint("GET", "adv-template/templates.zip", [archivePath](const RecordedRequest&) {
        auto bytes = readWhole(archivePath);
        if (!bytes) return textAnswer(404, "not found");
        return textAnswer(200, std::move(*bytes), "application/zip")
            .withHeader("Last-Modified", "Mon, 01 Dec 2025 00:00:00 GMT");
    });
}

// "/up/<klippet id>/<ticket>", as the service hands the tickets out.
bool isTicketPath(const std::string& path) {
    const std::string prefix = "/up/";
    if (path.compare(0, prefix.size(), prefix) != 0) return false;
    const size_t slash = path.find('/', prefix.size());
    if (slash == std::string::npos || slash == prefix.size() || slash - prefix.size() > 18) return false;
    if (path.find_first_not_of("0123456789", prefix.size()) != slash) return false;
    const std::string ticket = path.substr(slash + 1);
    for (const char* name : {"videoTicket", "videoCoverTicket", "videoPreviewTicket", "trackCoverTicket",
                             "trackPreviewTicket"})
        if (ticket == name) return true;
    return false;
}

// The uploads of new klippets: the storage host keeps each accepted file under the media folder
// ("up/<klippet id>/<ticket>"); once the app confirms the upload, the klippet is published: its
// author is the account, its movie and cover are the kept files, and it leads both feeds and the
// account's own list.
void keepUploads(test::StorageServerDouble& storage, OlderApiDouble& older, SigningServiceDouble& api,
                 const std::string& mediaFolder, const std::string& mediaBase, Value me) {
    storage.setKeeper([mediaFolder](const std::string& path, const std::string& body) {
        if (!isTicketPath(path)) {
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
    older.setUploadedHook([&api, mediaFolder, mediaBase, me](OlderApiDouble::Model& m, const std::string& id) {
        auto it = std::find_if(m.klippets.begin(), m.klippets.end(),
                               [&](const auto& entry) { return entry.second["klippetId"].stringValue() == id; });
        if (it == m.klippets.end() || !std::filesystem::is_regular_file(mediaFolder + "/up/" + id + "/videoTicket"))
            return;
        Value& k = it->second;
        const int64_t now = int64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
        k.set("author", me);
        k.set("videoUri", mediaBase + "up/" + id + "/videoTicket");
        if (std::filesystem::is_regular_file(mediaFolder + "/up/" + id + "/videoCoverTicket"))
            k.set("thumbnailUri", mediaBase + "up/" + id + "/videoCoverTicket");
        if (!k["width"].isNumber()) k.set("width", int64_t(540));
        if (!k["height"].isNumber()) k.set("height", int64_t(960));
        k.set("clientCreateTime", now);
        k.set("indexTime", now);
        k.set("status", 1);
        k.set("klippetSource", "RHServer");
        k.set("likedNum", int64_t(0));
        k.set("commentNum", int64_t(0));
        // The klippet first, then the list's other rows.
        auto leading = [&](const Value& rows) {
            Value out = Value::array({k});
            if (const auto* a = rows.ifArray())
                for (const auto& row : *a)
                    if (row["klippetId"].stringValue() != id) out.push_back(row);
            return out;
        };
        m.feed = leading(m.feed);
        api.withDataLayer([&](SigningServiceDouble::DataLayerState& s) { s.klippets = leading(s.klippets); });
        RH_LOG(Info) << "klippet " << id << " published";
    });
}

}  // namespace

struct SampleServer::Impl {
    explicit Impl(SampleWorld w)
        : world(std::move(w)),
          secrets{world.secrets.signingKey, kSampleDomain, 300},
          api(world.tls.identity, secrets),
          older(api),
          storage(world.tls.identity) {}
    SampleWorld world;
    SigningServiceDouble::Secrets secrets;
    // Every host but storage on one HTTPS port: the API, ops, messaging and music hosts, the media
    // downloads and the web site.
    SigningServiceDouble api;
    OlderApiDouble older;
    // The storage host of the upload tickets (new klippets' movies and covers): it checks the
    // uploads and keeps their bytes in the media folder.
    test::StorageServerDouble storage;
    // The instant-messaging service and the messaging API's routes on the API host.
    test::ImServiceDouble im;
    test::MessagingApiDouble messaging{api, im};
    std::string token;
    size_t printed = 0;
    size_t printedUploads = 0;
};

Result<std::unique_ptr<SampleServer>> SampleServer::start(SampleWorld world) {
    std::unique_ptr<SampleServer> server(new SampleServer());
    server->impl_ = std::make_unique<Impl>(std::move(world));
    Impl& d = *server->impl_;
    if (d.api.server().port() <= 0 || d.storage.port() <= 0)
        return Error::invalidArgument("the servers could not listen on 127.0.0.1");
    const std::string mediaFolder = d.world.folder + "/media";
    const std::string archive = d.world.folder + "/web/templates.zip";
    if (!std::filesystem::is_regular_file(archive)) {
        std::error_code ec;
        std::filesystem::create_directories(d.world.folder + "/web", ec);
        if (!test::writeZipArchive(archive + ".part", advertTemplates()) ||
            (std::filesystem::rename(archive + ".part", archive, ec), ec))
            return Error::invalidArgument("cannot write the advert templates' archive " + archive);
    }
    d.api.serveTime();
    d.api.serveUserStat();
    d.api.serveDataLayer();
    d.token = d.world.secrets.sessionToken;
    Log::addSecret(d.token);
    const std::string mediaBase =
        "https://media." + std::string(kSampleDomain) + ":" + std::to_string(d.api.server().port()) + "/media/";
    const Records records = makeRecords(d.world, mediaBase);
    seed(d.api, d.older, d.world, records, d.token);
    serveSignIn(d.api, d.older, d.world, d.token);
    serveConfigItems(d.api, records);
    // The new-klippet polls of the two feeds: nothing newer than the sample world.
    for (const char* path : {"rest/v2/klippets/popular/count", "rest/v2/klippets/feeds/count"})
        d.api.answerOk("GET", path, Value(int64_t(0)));
    d.older.withModel([&d](OlderApiDouble::Model& m) {
        m.storageEndpoint = d.storage.endpoint("storage." + std::string(kSampleDomain));
    });
    serveMedia(d.api, mediaFolder);
    serveWebPages(d.api, d.older, archive, mediaBase);
    keepUploads(d.storage, d.older, d.api, mediaFolder, mediaBase, find(records.users, "bid", d.world.accountBid));
    seedNotifications(d.api, d.world, records);
    seedConversation(d.im, d.world, records);
    return server;
}

SampleServer::~SampleServer() = default;

int SampleServer::tlsPort() const { return impl_->api.server().port(); }
const SampleWorld& SampleServer::world() const { return impl_->world; }

Value SampleServer::appConfig() const {
    const std::string domain = kSampleDomain;
    auto https = [&](const std::string& host) { return "https://" + host + "." + domain + ":" + std::to_string(tlsPort()); };
    return Value{{"serviceDomain", domain},
                 {"apiBaseURL", https("api")},
                 {"opsBaseURL", https("ops")},
                 {"messagingBaseURL", https("direct")},
                 {"musicBaseURL", https("music")},
                 {"webBaseURL", https("www")},
                 {"appDownloadPageURL", https("www") + "/download"},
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
    test::LoopbackServer& server = impl_->api.server();
    const auto seen = server.requests();
    for (size_t n = impl_->printed; n < seen.size(); ++n) {
        std::string line = seen[n].method + " " + seen[n].path;
        // Which configuration item: a name, never a secret.
        if (seen[n].path == "/rest/v2/config") line += " (" + seen[n].param("key") + ")";
        lines.push_back(std::move(line));
    }
    impl_->printed = seen.size();
    // The record of requests is the double's; a long run keeps it short.
    if (seen.size() > 2000) {
        server.clearRequests();
        impl_->printed = 0;
    }
    // The storage host's uploads: path and answer only.
    const auto uploads = impl_->storage.uploads();
    for (size_t n = impl_->printedUploads; n < uploads.size(); ++n)
        lines.push_back(uploads[n].method + " " + uploads[n].path + " (storage, " + std::to_string(uploads[n].status) + ")");
    impl_->printedUploads = uploads.size();
    return lines;
}

}  // namespace rh::sample
