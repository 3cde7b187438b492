/*
 * Turns one HTTP request into one JSON reply, using SQL over the store. A request enters through
 * answer(), which resolves the session header to a viewer and passes it to route(); that picks a
 * handler by path segments, and exceptions thrown on the way come back to answer() to become
 * failure envelopes. The record builders turn table rows into the app's objects and nest one
 * another: a klippet holds its author and track, and a comment its writer. They take the viewer's
 * bid because flags such as liked, followed or owned differ per viewer, and the klippet lists and
 * counts share one visibility condition.
 */
#include "routes/ApiRoutes.h"

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cstdlib>
#include <stdexcept>

#include "platform/base/Uuid.h"
#include "routes/RouteSupport.h"
#include "store/WorldStore.h"

namespace rh::sample {

using namespace routes_detail;

ApiRoutes::ApiRoutes(WorldStore& store, RoutesSettings settings) : store_(store), settings_(std::move(settings)) {}

Value ApiRoutes::envelope(bool success, Value result, const std::string& code, const std::string& message) {
    return Value{{"success", success}, {"errorCode", code}, {"errorMsg", message}, {"errorTitle", ""},
                 {"result", std::move(result)}};
}

// The HTTP status is set apart from the envelope's "success", so a failure can travel under
// whatever status the caller picks.
Reply ApiRoutes::json(const Value& body, int status) {
    Reply r;
    r.status = status;
    r.body = body.toJson();
    return r;
}

Reply ApiRoutes::ok(Value result) { return json(envelope(true, std::move(result))); }

Reply ApiRoutes::failure(const std::string& code, const std::string& message, int status) {
    return json(envelope(false, Value(), code, message), status);
}

// Accepts exactly "/up/<1 to 18 digits>/<name>", with the name one of kTicketNames. The whole rest
// after the second slash is compared, so a trailing slash or a query left in `path` makes it fail.
bool ApiRoutes::isTicketPath(const std::string& path) {
    const std::string prefix = "/up/";
    if (path.compare(0, prefix.size(), prefix) != 0) return false;
    const size_t slash = path.find('/', prefix.size());
    // Refuses a missing second slash, an empty number ("/up//x") and more than 18 digits. Eighteen
    // digits stay below the int64 maximum, which has nineteen, so an accepted number can be parsed
    // without overflow.
    if (slash == std::string::npos || slash == prefix.size() || slash - prefix.size() > 18) return false;
    // The first non-digit after the prefix has to be the slash itself. For "/up/4a2/x" the slash
    // is at 7 but the first non-digit is at 5, so the path is refused.
    if (path.find_first_not_of("0123456789", prefix.size()) != slash) return false;
    const std::string ticket = path.substr(slash + 1);
    return std::any_of(std::begin(kTicketNames), std::end(kTicketNames), [&](const char* n) { return ticket == n; });
}

// An empty path stays empty, so a record without a picture doesn't get the bare media base as its
// address. Anything starting with "http" counts as a full address and passes unchanged. The rest
// is appended to the base with no slash added between them.
std::string ApiRoutes::media(const std::string& path) const {
    if (path.empty() || path.compare(0, 4, "http") == 0) return path;
    return settings_.mediaBase + path;
}

// The entry point for a request, and the place where the handlers' exceptions end. Handlers can
// therefore throw from any depth instead of passing errors up: BadInput becomes 400, StoreFailure
// 500, and NeedsSignIn the error code 10001.
Reply ApiRoutes::answer(const test::RecordedRequest& raw) {
    RouteRequest r{raw, segmentsOf(raw.target), {}};
    const std::string token = raw.header("slider-show-cookie");
    try {
        if (!token.empty()) {
            // The join on users means a deleted account's session no longer names a viewer. A
            // token that finds nothing isn't refused here: the request still goes on to route(),
            // and signing in is demanded only where a handler throws NeedsSignIn.
            Value bid = must(store_.scalar(
                "SELECT s.bid FROM sessions s JOIN users u ON u.bid = s.bid WHERE s.token = ? AND u.deleted = 0", {Value(token)}));
            r.viewer = bid.stringValue();
        }
        return route(r);
    } catch (const BadInput& e) {
        return failure("400", e.what(), 400);
    } catch (const StoreFailure& e) {
        return failure("500", e.what(), 500);
    } catch (const NeedsSignIn&) {
        // The same code covers both cases; only the text tells a request that sent no token from
        // one whose token was not accepted.
        return failure("10001", token.empty() ? "please sign in: the request carries no session"
                                              : "please sign in: the session is not known or has ended");
    }
}

// Picks the handler from the path segments, first match wins. Sign-in and sign-out lie outside
// "rest/v2", so they have to be tested before the check that refuses everything else.
Reply ApiRoutes::route(const RouteRequest& r) {
    const auto& s = r.s;
    if ((s.size() == 1 && s[0] == "login.do") || (s.size() == 2 && s[0] == "v2" && s[1] == "login.do")) {
        if (r.method() != "POST") return failure("405", "sign in with POST", 405);
        return signIn(r);
    }
    if (s.size() == 2 && s[0] == "v2" && s[1] == "logout.do") {
        // Deletes only the session this request came with, so the account's other sessions stay. A
        // token that matches no row deletes nothing and still answers ok, so signing out twice
        // succeeds.
        must(store_.change([&](WorldStore::Change& c) -> Status {
            return c.run("DELETE FROM sessions WHERE token = ?", {Value(r.raw.header("slider-show-cookie"))});
        }));
        return ok();
    }
    // "rest/users/..." (the older pipeline) and "rest/v2/users/..." are the same routes.
    if (s.size() >= 2 && s[0] == "rest" && s[1] == "users") {
        // The request is const, so a copy gets the extra segment: {"rest","users","x"} becomes
        // {"rest","v2","users","x"}. users() then finds each segment at the same index for both
        // forms. Only `s` changes; the raw request keeps the older path.
        RouteRequest older = r;
        older.s.insert(older.s.begin() + 1, "v2");
        return users(older);
    }
    // The size check comes first because the line below reads s[2].
    if (s.size() < 3 || s[0] != "rest" || s[1] != "v2") return failure("404", "no such route: " + r.method() + " " + r.raw.path, 404);
    const std::string& what = s[2];
    if (what == "klippets") return klippets(r);
    if (what == "users") return users(r);
    if (what == "comments") return comments(r);
    if (what == "tags") return tags(r);
    if (what == "tracks") return tracks(r);
    // For config and security the method is part of the match, so another method falls through to
    // the 404 below, not to a 405 as at sign-in.
    if (what == "config" && r.method() == "GET") return config(r);
    if (what == "security" && r.at(3) == "report" && r.method() == "POST") return report(r);
    return failure("404", "no such route: " + r.method() + " " + r.raw.path, 404);
}

// ---------------------------------------------------------------------------------------------
// Records.

Value ApiRoutes::user(const std::string& bid, const std::string& viewer) {
    // ?1 is the viewer and ?2 the account described; numbered parameters let one bound value serve
    // many subqueries. The directions are easy to swap: "followed" means the viewer follows this
    // account, "following" that this account follows the viewer. klippet_num counts only klippets
    // with status 1, while the likes and loops totals take in the owner's klippets of any status.
    // COALESCE is there because SUM over no rows is NULL.
    auto rows = must(store_.rows(
        "SELECT u.*, "
        "(SELECT COUNT(*) FROM follows WHERE followed = u.bid) AS fans, "
        "(SELECT COUNT(*) FROM follows WHERE follower = u.bid) AS following_num, "
        "(SELECT COUNT(*) FROM klippets WHERE owner = u.bid AND status = 1) AS klippet_num, "
        "(SELECT COUNT(*) FROM likes l JOIN klippets k ON k.klippet_id = l.klippet_id WHERE k.owner = u.bid) AS likes_num, "
        "(SELECT COALESCE(SUM(loops), 0) FROM klippets WHERE owner = u.bid) AS loops_num, "
        "EXISTS (SELECT 1 FROM follows WHERE follower = ?1 AND followed = u.bid) AS followed, "
        "EXISTS (SELECT 1 FROM follows WHERE follower = u.bid AND followed = ?1) AS following, "
        "EXISTS (SELECT 1 FROM blocks WHERE bid = ?1 AND blocked = u.bid) AS blocked, "
        "EXISTS (SELECT 1 FROM post_notify WHERE bid = ?1 AND target = u.bid) AS post_notify, "
        "EXISTS (SELECT 1 FROM best_fans WHERE bid = ?1 AND fan = u.bid) AS complimented, "
        "EXISTS (SELECT 1 FROM follow_requests WHERE requester = ?1 AND target = u.bid) AS requested "
        "FROM users u WHERE u.bid = ?2 AND u.deleted = 0",
        {Value(viewer), Value(bid)}));
    // An unknown or deleted account gives a null Value, not an error, so callers have to test for
    // it or accept a null in their record.
    if (rows.empty()) return Value();
    const Value& u = rows[0];
    // Some values go out under two keys, such as bio and userDesc, or likesNum and
    // klippetLikedNum; a change to one has to reach the other. "verified" has no column of its own
    // here: it is true whenever `featured` is not zero.
    Value out{{"userId", u["user_id"]},
              {"bid", u["bid"]},
              {"handle", u["handle"]},
              {"nickName", u["nick"]},
              {"icon", media(u["icon"].stringValue())},
              {"bio", u["bio"]},
              {"userDesc", u["bio"]},
              {"gender", u["gender"]},
              {"fansNum", u["fans"]},
              {"followNum", u["following_num"]},
              {"klippetNum", u["klippet_num"]},
              {"likesNum", u["likes_num"]},
              {"klippetLikedNum", u["likes_num"]},
              {"klippetReadNum", u["loops_num"]},
              {"featuredScope", u["featured"]},
              {"verified", u["featured"].int64Value() != 0},
              {"handleModified", u["handle_modified"].int64Value() != 0},
              {"followed", u["followed"].int64Value() != 0},
              {"following", u["following"].int64Value() != 0},
              {"blocked", u["blocked"].int64Value() != 0},
              {"postNotify", u["post_notify"].int64Value() != 0},
              {"complimented", u["complimented"].int64Value() != 0},
              {"disabled", false},
              {"secret", u["secret"].int64Value() != 0},
              {"userRequestDTO", Value{{"follow", u["requested"].int64Value() != 0}}},
              {"userSettingDTO", Value{{"secret", u["secret"].int64Value() != 0},
                                       {"policyVersion", 1},
                                       {"languageCode", "en"},
                                       {"countryCode", "US"},
                                       {"timeZone", "UTC"},
                                       {"duet", true},
                                       {"hideLocation", false},
                                       {"privateChat", false}}}};
    // The e-mail address goes out only in the viewer's own record. This function also builds
    // authors and commenters for other people, so the condition keeps addresses out of those.
    if (bid == viewer) out.set("email", u["email"]);
    return out;
}

// Builds a user record for the bid in `column` of each row, keeping the row order. Deleted
// accounts are skipped, so the result can be shorter than `rows`: 20 rows with one deleted account
// give 19 records.
Value ApiRoutes::users(const std::vector<Value>& rows, const std::string& viewer, const char* column) {
    Value out = Value::array();
    for (const auto& row : rows)
        if (Value u = user(row[column].stringValue(), viewer); !u.isNull()) out.push_back(std::move(u));
    return out;
}

// One row of tracks fills the nested song, author and album objects, so the song and the album
// both carry the track's own id and title. An unknown id gives a null Value.
Value ApiRoutes::track(int64_t trackId, const std::string& viewer) {
    auto rows = must(store_.rows(
        "SELECT t.*, EXISTS (SELECT 1 FROM track_follows WHERE bid = ? AND track_id = t.track_id) AS followed "
        "FROM tracks t WHERE t.track_id = ?",
        {Value(viewer), Value(trackId)}));
    if (rows.empty()) return Value();
    const Value& t = rows[0];
    const std::string cover = media(t["cover"].stringValue());
    return Value{{"trackId", t["track_id"]},
                 {"source", t["source"]},
                 {"foreignId", t["foreign_id"]},
                 {"title", t["title"]},
                 {"song", Value{{"songId", t["track_id"]}, {"foreignId", t["foreign_id"]}, {"title", t["title"]}}},
                 {"author", Value{{"artistId", t["artist_id"]}, {"foreignId", std::to_string(t["artist_id"].int64Value())},
                                  {"name", t["artist"]}}},
                 {"previewUri", media(t["preview"].stringValue())},
                 {"album", Value{{"albumId", t["track_id"]}, {"foreignId", std::to_string(t["track_id"].int64Value())},
                                 {"title", t["title"]}, {"thumbnailUri", cover}}},
                 {"followed", t["followed"].int64Value() != 0},
                 {"banned", false}};
}

// `k` has to be a full row of klippets, as the k.* in klippetList() gives. Visibility isn't
// checked here; that is the work of the query that chose the row.
Value ApiRoutes::klippet(const Value& k, const std::string& viewer) {
    const Value id = k["klippet_id"];
    // A SELECT without FROM gives exactly one row even when nothing is liked or commented, so [0]
    // needs no check for an empty result.
    Value counts = must(store_.rows(
        "SELECT (SELECT COUNT(*) FROM likes WHERE klippet_id = ?1) AS likes, "
        "(SELECT COUNT(*) FROM comments WHERE klippet_id = ?1) AS comments, "
        "EXISTS (SELECT 1 FROM likes WHERE klippet_id = ?1 AND bid = ?2) AS liked",
        {id, Value(viewer)}))[0];
    Value out{{"klippetId", id},
              {"bid", k["bid"]},
              {"caption", k["caption"]},
              {"videoUri", media(k["video"].stringValue())},
              {"thumbnailUri", media(k["thumb"].stringValue())},
              {"width", k["width"]},
              {"height", k["height"]},
              {"likedNum", counts["likes"]},
              {"commentNum", counts["comments"]},
              {"liked", counts["liked"].int64Value() != 0},
              {"owned", k["owner"].stringValue() == viewer},
              {"clientCreateTime", k["created"]},
              {"indexTime", k["created"]},
              {"activityId", k["created"]},
              {"status", k["status"]},
              {"promoted", k["promoted"].int64Value() != 0},
              {"klippetType", 0},
              {"isDuet", false},
              {"banned", false},
              // A klippet of the service: the app downloads its video into the cache and plays it.
              {"klippetSource", "RHServer"},
              {"author", user(k["owner"].stringValue(), viewer)}};
    // Latitude alone decides for both coordinates; without it neither key is sent.
    if (!k["latitude"].isNull()) {
        out.set("latitude", k["latitude"]);
        out.set("longitude", k["longitude"]);
    }
    if (!k["track_id"].isNull())
        if (Value t = track(k["track_id"].int64Value(), viewer); !t.isNull()) out.set("track", std::move(t));
    return out;
}

namespace {
// The klippets `k` (of the owner `o`) a viewer sees: published, not of a blocked or deleted owner,
// and a private owner's only for the owner and the owner's followers. Its three parameters are
// the viewer's bid.
constexpr const char* kSeenByViewer =
    "k.status = 1 AND o.deleted = 0 "
    "AND NOT EXISTS (SELECT 1 FROM blocks WHERE bid = ? AND blocked = k.owner) "
    "AND (o.secret = 0 OR k.owner = ? OR EXISTS (SELECT 1 FROM follows WHERE follower = ? AND followed = k.owner))";
}  // namespace

// `where` and `order` become part of the SQL text and may use the aliases k and o; values belong
// in `args`, one for each "?" in `where`. The brackets around `where` keep an OR inside it from
// getting past the visibility condition.
Value ApiRoutes::klippetList(const std::string& where, std::vector<Value> args, const std::string& order,
                             const std::string& viewer, int64_t limit, int64_t offset) {
    const std::string sql = std::string("SELECT k.* FROM klippets k JOIN users o ON o.bid = k.owner WHERE ") + kSeenByViewer +
                            " AND (" + where + ") ORDER BY " + order + " LIMIT ? OFFSET ?";
    // The bindings follow the order of the "?" marks: three times the viewer for kSeenByViewer,
    // then `args`, then limit and offset. With one argument that makes six values. A parameter
    // added to kSeenByViewer needs another entry here and in klippetCount().
    std::vector<Value> all{Value(viewer), Value(viewer), Value(viewer)};
    all.insert(all.end(), args.begin(), args.end());
    all.push_back(Value(limit));
    all.push_back(Value(std::max<int64_t>(0, offset)));
    Value out = Value::array();
    // Each klippet runs its own queries: one for the counts, one for the author and one more if it
    // has a track. A page of 20 therefore takes 41 to 61 queries, the list's own included.
    for (const auto& row : must(store_.rows(sql, all))) out.push_back(klippet(row, viewer));
    return out;
}

// Uses the same joins and visibility condition as klippetList(), so the same `where` and `args`
// give a total that agrees with what the viewer can page through.
int64_t ApiRoutes::klippetCount(const std::string& where, std::vector<Value> args, const std::string& viewer) {
    const std::string sql = std::string("SELECT COUNT(*) FROM klippets k JOIN users o ON o.bid = k.owner WHERE ") +
                            kSeenByViewer + " AND (" + where + ")";
    std::vector<Value> all{Value(viewer), Value(viewer), Value(viewer)};
    all.insert(all.end(), args.begin(), args.end());
    return must(store_.scalar(sql, all)).int64Value();
}

Value ApiRoutes::tag(const std::string& name, const std::string& viewer) {
    // The name is matched without regard to ASCII case, but everything after this uses t["name"],
    // the stored spelling, because the lookups in klippet_tags and tag_follows compare with a
    // plain "=".
    auto rows = must(store_.rows(
        "SELECT t.*, (SELECT COUNT(*) FROM tag_follows WHERE tag = t.name) AS followers, "
        "EXISTS (SELECT 1 FROM tag_follows WHERE tag = t.name AND bid = ?) AS followed "
        "FROM tags t WHERE t.name = ? COLLATE NOCASE",
        {Value(viewer), Value(name)}));
    if (rows.empty()) return Value();
    const Value& t = rows[0];
    // Its count and its cover are of the klippets the viewer sees in its lists.
    const std::string tagged = "k.klippet_id IN (SELECT klippet_id FROM klippet_tags WHERE tag = ?)";
    const Value newest = klippetList(tagged, {t["name"]}, "k.created DESC", viewer, 1, 0);
    std::string image = t["image"].stringValue();
    // A tag without an image of its own borrows the thumbnail of the newest klippet this viewer
    // can see, so two viewers may get different covers. If there is none, the image stays empty
    // and media() leaves it so.
    if (image.empty() && newest.size() > 0) {
        auto thumb = must(store_.scalar("SELECT thumb FROM klippets WHERE klippet_id = ?", {newest[0]["klippetId"]}));
        image = thumb.stringValue();
    }
    // promoteTime is null unless the tag is promoted, and then it is the same fixed value for
    // every promoted tag.
    return Value{{"tag", t["name"]},
                 {"displayName", t["name"]},
                 {"desc", t["description"]},
                 {"imageUri", media(image)},
                 {"klippetNum", klippetCount(tagged, {t["name"]}, viewer)},
                 {"followedNum", t["followers"]},
                 {"followed", t["followed"].int64Value() != 0},
                 {"promoteType", t["promoted"]},
                 {"promoteTime", t["promoted"].int64Value() ? Value(int64_t(1'765'000'000'000)) : Value()},
                 {"tagType", 0},
                 {"inContest", false},
                 {"inDuet", false}};
}

Value ApiRoutes::comment(const Value& c, const std::string& viewer) {
    // The klippet's bid comes from a subquery, so a comment whose klippet row is gone still gives
    // one row, with a null targetKey.
    Value extra = must(store_.rows(
        "SELECT (SELECT COUNT(*) FROM comment_likes WHERE comment_bid = ?1) AS likes, "
        "EXISTS (SELECT 1 FROM comment_likes WHERE comment_bid = ?1 AND bid = ?2) AS liked, "
        "(SELECT bid FROM klippets WHERE klippet_id = ?3) AS klippet_bid",
        {c["bid"], Value(viewer), c["klippet_id"]}))[0];
    // commentBy is null when the writer's account is deleted; the comment itself is still
    // returned.
    return Value{{"bid", c["bid"]},
                 {"commentId", c["comment_id"]},
                 {"targetType", 11},  // a klippet's comment
                 {"targetId", c["klippet_id"]},
                 {"targetKey", extra["klippet_bid"]},
                 {"commentType", c["comment_type"]},
                 {"commentText", c["text"]},
                 {"liked", extra["liked"].int64Value() != 0},
                 {"owned", c["author"].stringValue() == viewer},
                 {"likedNum", extra["likes"]},
                 {"insertTime", c["created"]},
                 {"status", 1},
                 {"featured", c["featured"].int64Value() != 0},
                 {"commentBy", user(c["author"].stringValue(), viewer)}};
}

Value ApiRoutes::notificationRows(const std::string& viewer, bool priorityOnly, int64_t limit, int64_t offset) {
    // Likes, new followers, inspirations and the rest the inbox counts as less important.
    const std::string filter = priorityOnly ? " AND n.type NOT IN (1, 2, 4, 15)" : "";
    // The LEFT JOIN keeps notifications that concern no klippet. notify_id settles the order of
    // rows created in the same millisecond, so that pages read by offset don't repeat or lose one
    // of them.
    auto rows = must(store_.rows(
        "SELECT n.*, k.bid AS klippet_bid, k.thumb AS klippet_thumb FROM notifications n "
        "LEFT JOIN klippets k ON k.klippet_id = n.klippet_id WHERE n.to_bid = ?" + filter +
            " ORDER BY n.created DESC, n.notify_id DESC LIMIT ? OFFSET ?",
        {Value(viewer), Value(limit), Value(std::max<int64_t>(0, offset))}));
    // The receiver is the same for all rows, so this record is built once, before the loop.
    Value me = user(viewer, viewer);
    Value out = Value::array();
    for (const auto& n : rows) {
        Value row{{"notifyId", n["notify_id"]},
                  {"notifyType", n["type"]},
                  {"checked", n["checked"]},
                  {"notifyTime", n["created"]},
                  {"notifyTo", Value{{"userId", me["userId"]}, {"icon", me["icon"]}, {"bid", me["bid"]}}}};
        // A notification whose sender is deleted is still listed, only without notifyBy.
        if (!n["by_bid"].isNull())
            if (Value by = user(n["by_bid"].stringValue(), viewer); !by.isNull()) row.set("notifyBy", by);
        // This tests the joined bid, not n's klippet_id, so the ref keys are also left out when
        // the notification names a klippet that no longer has a row.
        if (!n["klippet_bid"].isNull()) {
            row.set("refId", std::to_string(n["klippet_id"].int64Value()));
            row.set("refBid", n["klippet_bid"]);
            row.set("refImgPath", media(n["klippet_thumb"].stringValue()));
        }
        if (!n["message"].isNull()) row.set("message", n["message"]);
        if (!n["url"].isNull()) row.set("url", n["url"]);
        out.push_back(std::move(row));
    }
    return out;
}

// Joins two UUIDs in lower case into the token and stores it before returning it, so that answer()
// can find the session on the next request. Earlier sessions of the account are not removed here.
std::string ApiRoutes::newSession(const std::string& bid) {
    const std::string token = lower(makeUuid()) + lower(makeUuid());
    must(store_.change([&](WorldStore::Change& c) -> Status {
        return c.run("INSERT INTO sessions (token, bid, created) VALUES (?,?,?)", {Value(token), Value(bid), Value(nowMs())});
    }));
    return token;
}

}  // namespace rh::sample
