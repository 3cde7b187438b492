// The klippet routes: the feeds, the lists of a user, a song and a hashtag, one klippet, likes,
// loops, reports, and a new klippet's post, tickets and confirmed upload.
#include <filesystem>

#include "routes/ApiRoutes.h"
#include "routes/RouteSupport.h"
#include "store/WorldStore.h"

namespace rh::sample {

using namespace routes_detail;

namespace {


// The total of an anchored list, as far as it is known: one more page while a page comes back full.
int64_t openTotal(int64_t offset, int64_t rows, int64_t pageSize) { return offset + rows + (rows == pageSize ? pageSize : 0); }

// A feed answer: the rows at "result" (or its page), the newest row's time, no adverts.
Reply feedAnswer(Value result) {
    // The time and the empty advert list are set on the envelope itself, beside the result and not
    // inside it, so a page and a plain list of rows are both wrapped the same way.
    Value body = ApiRoutes::envelope(true, std::move(result));
    body.set("timestamp", nowMs());
    body.set("advItems", Value::array());
    return ApiRoutes::json(body);
}

// The klippet named by a path segment: its public id ("k1001") or its number.
Value klippetRow(WorldStore& store, const std::string& key) {
    // Both columns are tried in one query, so a caller need not know which form the key has. A key
    // that is not a number becomes -1, and klippet numbers are given out from 1001 upwards, so
    // "k1001" matches by its public id alone.
    auto rows = must(store.rows("SELECT * FROM klippets WHERE bid = ? OR klippet_id = ?",
                                {Value(key), Value(number(key, -1))}));
    // No match gives a null Value, which callers test before they read a column. The status is not
    // looked at here: "tickets" and "uploaded" must find klippets that are still unpublished, and
    // a route that shows a klippet to others has to test the status itself.
    return rows.empty() ? Value() : rows[0];
}

}  // namespace

// Routes are told apart by the number of path segments, the method and then the fourth segment,
// and the first match returns. Among the four-segment GETs the fixed words are tested first and
// whatever remains is taken for a klippet's id, so a new list word has to be handled before that
// lookup.
Reply ApiRoutes::klippets(const RouteRequest& r) {
    const std::string& m = r.method();
    const std::string what = r.at(3);
    const int64_t offset = r.num("offset", 0);
    const std::string& me = r.viewer;
    if (r.size() == 3 && m == "GET") {
        // The follow feed: the people the user follows and the user's own, newest first.
        const int64_t size = kDefaultPageSize;
        // The viewer is bound three times, once for each placeholder. The last condition is true
        // for an empty viewer, so someone who is not signed in gets everybody's klippets instead
        // of an empty feed.
        Value rows = klippetList(
            "k.owner = ? OR k.owner IN (SELECT followed FROM follows WHERE follower = ?) OR ? = ''",
            {Value(me), Value(me), Value(me)}, "k.created DESC", me, size, offset);
        // The rows are counted before they are moved into the page. With a page size of 20, offset
        // 40 is page 3: a full page reports 40 + 20 + 20 = 80 as the total, so the client asks
        // again, while 5 rows report 45 and end the list.
        const int64_t n = int64_t(rows.size());
        return feedAnswer(page(std::move(rows), offset / size + 1, size, openTotal(offset, n, size)));
    }
    if (r.size() == 3 && m == "POST") {
        r.needViewer();
        return postKlippet(r);
    }
    if (r.size() == 4 && m == "GET") {
        // The comparison with the time one day ago (86,400,000 ms) yields 1 or 0 and sorts first,
        // so likes only decide within the recent group and within the older one. Being featured
        // counts as five likes: a featured klippet with 3 likes scores 8 and stands before a plain
        // one with 7.
        if (what == "popular")
            // By likes, the featured ones lifted, and a klippet of the last day first: what was just
            // posted shows at the top.
            return feedAnswer(klippetList("1", {}, "(k.created > " + std::to_string(nowMs() - 86'400'000) +
                                                       ") DESC, (SELECT COUNT(*) FROM likes WHERE klippet_id = k.klippet_id) + "
                                                       "k.promoted * 5 DESC, k.created DESC",
                                          me, kDefaultPageSize, offset));
        // The viewer's own klippets are left out here, unlike in the follow feed, and the most
        // looped come first.
        if (what == "feeds")
            return feedAnswer(klippetList("k.owner != ?", {Value(me)}, "k.loops DESC, k.created DESC", me, kDefaultPageSize, offset));
        if (what == "nearby") {
            // Around the given place (any place when none is given), nearest first.
            const double lat = std::atof(r.param("latitude").c_str());
            const double lon = std::atof(r.param("longitude").c_str());
            // Whether a place was given is judged from the text, because atof turns an empty text
            // into 0, which is a real latitude and longitude.
            const bool placed = !r.param("latitude").empty() && !r.param("longitude").empty();
            // The order is the squared distance in degrees; a root would not change which is
            // nearer. From 10, 20 a klippet at 13, 24 scores 9 + 16 = 25. The place enters the SQL
            // through a double and std::to_string, not as the request's own text, since the order
            // is passed as plain SQL while only the condition takes bound values. Klippets without
            // a latitude are left out even when no place is given.
            return feedAnswer(klippetList("k.latitude IS NOT NULL", {},
                                          placed ? "((k.latitude - " + std::to_string(lat) + ") * (k.latitude - " +
                                                       std::to_string(lat) + ") + (k.longitude - " + std::to_string(lon) +
                                                       ") * (k.longitude - " + std::to_string(lon) + ")) ASC, k.created DESC"
                                                 : "k.created DESC",
                                          me, kDefaultPageSize, offset));
        }
        // A single page: the offset is not used, and the total equals the page size of 30.
        if (what == "hot") return feedAnswer(page(klippetList("k.promoted = 1", {}, "k.created DESC", me, 30, 0), 1, 30, 30));
        if (what == "unreadCount") return ok(Value(int64_t(0)));
        if (what == "mine") {
            r.needViewer();
            // This list is paged by time instead of by offset. Passing the creation time of the
            // oldest klippet already held gives the ones before it, and the strict comparison
            // keeps that klippet from coming again. Without maxTime the largest integer lets
            // everything through.
            const int64_t maxTime = r.num("maxTime", INT64_MAX);
            return ok(klippetList("k.owner = ? AND k.created < ?", {Value(me), Value(maxTime)}, "k.created DESC", me, 100, 0));
        }
        if (what == "owned" || what == "liked") {
            // Without a userId the lists are the viewer's own. For another user the rows are still
            // read with the viewer as "me", so it is the viewer's view of that user's list.
            const std::string of = r.param("userId").empty() ? me : r.param("userId");
            const int64_t size = std::clamp<int64_t>(r.num("pageSize", kDefaultPageSize), 1, kMaxPageSize);
            // Pages count from 1, and a lower number is raised to 1 so that the offset cannot
            // become negative. With a size of 20, page 3 skips 40 rows.
            const int64_t pageNo = std::max<int64_t>(1, r.num("pageNo", 1));
            // Both conditions have exactly one placeholder, for the user whose list it is, which
            // is why the same argument list serves the page and the total.
            const std::string where = what == "owned" ? "k.owner = ?"
                                                      : "k.klippet_id IN (SELECT klippet_id FROM likes WHERE bid = ?)";
            Value rows = klippetList(where, {Value(of)}, "k.created DESC", me, size, (pageNo - 1) * size);
            // The total is found by running the same list again from the start and counting its
            // rows, so it goes through the same selection as the page. The limit of 100000 is also
            // the highest total this can report.
            const int64_t total = int64_t(klippetList(where, {Value(of)}, "k.created DESC", me, 100000, 0).size());
            return ok(page(std::move(rows), pageNo, size, total));
        }
        if (what == "listByTrack4Recent" || what == "listByTrack4Popular") {
            const int64_t trackId = r.num("trackId", -1);
            // A missing trackId falls back to -1, so this one test refuses both a missing and a
            // negative id.
            if (trackId < 0) throw BadInput("a song's list needs its trackId");
            // Equal numbers of likes are settled by the newer klippet, which keeps the order
            // steady from one page to the next.
            const std::string order = what == "listByTrack4Recent"
                                          ? "k.created DESC"
                                          : "(SELECT COUNT(*) FROM likes WHERE klippet_id = k.klippet_id) DESC, k.created DESC";
            Value rows = klippetList("k.track_id = ?", {Value(trackId)}, order, me, kDefaultPageSize, offset);
            const int64_t n = int64_t(rows.size());
            return ok(page(std::move(rows), offset / kDefaultPageSize + 1, kDefaultPageSize, openTotal(offset, n, kDefaultPageSize)));
        }
        // Tags are stored as the caption spelled them, so the lookup ignores the case of ASCII
        // letters: "rain" also finds "#Rain". Because the tag table is only asked through IN, a
        // klippet that carries both spellings is still listed once.
        if (what == "listByTag4Recent" || what == "listByTag4Popular") {
            const std::string tagName = r.param("tag");
            // Only the recent list insists on a tag; the popular one goes on without it and lists
            // featured klippets instead.
            if (tagName.empty() && what == "listByTag4Recent") throw BadInput("a hashtag's list needs its tag");
            const std::string order = what == "listByTag4Recent"
                                          ? "k.created DESC"
                                          : "(SELECT COUNT(*) FROM likes WHERE klippet_id = k.klippet_id) DESC, k.created DESC";
            // Without a tag: the featured klippets.
            Value rows = tagName.empty()
                             ? klippetList("k.promoted = 1", {}, order, me, kDefaultPageSize, offset)
                             : klippetList("k.klippet_id IN (SELECT klippet_id FROM klippet_tags WHERE tag = ? COLLATE NOCASE)",
                                           {Value(tagName)}, order, me, kDefaultPageSize, offset);
            const int64_t n = int64_t(rows.size());
            return ok(page(std::move(rows), offset / kDefaultPageSize + 1, kDefaultPageSize, openTotal(offset, n, kDefaultPageSize)));
        }
        if (what == "top") {
            const int64_t size = std::clamp<int64_t>(r.num("pageSize", kDefaultPageSize), 1, kMaxPageSize);
            const int64_t pageNo = std::max<int64_t>(1, r.num("pageNo", 1));
            Value rows = klippetList("1", {}, "(SELECT COUNT(*) FROM likes WHERE klippet_id = k.klippet_id) DESC, k.created DESC",
                                     me, size, (pageNo - 1) * size);
            // The count takes the same condition and viewer as the list above. If one of them
            // changes, the other has to follow, or the page count no longer fits the rows.
            const int64_t total = klippetCount("1", {}, me);
            return ok(page(std::move(rows), pageNo, size, total));
        }
        if (what == "recent") return ok(klippetList("1", {}, "k.created DESC", me, kDefaultPageSize, 0));
        // The order is drawn anew for each request, so there is no offset: a second page could
        // repeat rows of the first.
        if (what == "random") return ok(klippetList("1", {}, "RANDOM()", me, kDefaultPageSize, 0));
        if (what == "liveMoment") return ok(klippetList("1", {}, "k.loops DESC", me, 6, 0));
        if (what == "photoStory") return ok(Value::array());
        // One klippet.
        Value row = klippetRow(store_, what);
        // Status 1 is what the "uploaded" route sets. A klippet still waiting for its upload is
        // answered exactly like one that does not exist, even to its author.
        if (row.isNull() || row["status"].int64Value() != 1) return failure("40004", "no such klippet: " + what);
        // The klippet is read a second time through the list query, which gives it the form it has
        // in the lists and applies the viewer. The row is already known to exist and to be
        // published, so an empty answer here is reported as a private klippet.
        Value seen = klippetList("k.klippet_id = ?", {row["klippet_id"]}, "k.created", me, 1, 0);
        if (seen.size() == 0) return failure("40003", "this klippet is private");
        return ok(seen[0]);
    }
    if (r.size() == 5 && what == "popular" && r.at(4) == "count" && m == "GET") return ok(Value(int64_t(0)));
    if (r.size() == 5 && what == "feeds" && r.at(4) == "count" && m == "GET") return ok(Value(int64_t(0)));
    if (r.size() == 4 && m == "POST" && what == "loop") {
        const Value body = r.jsonBody();
        const auto* loops = body.ifDictionary();
        if (!loops) throw BadInput("loop counts are an object from klippet id to count");
        // Counts as numbers or as decimal text.
        auto countOf = [](const Value& v) { return v.isNumber() ? v.int64Value() : number(v.stringValue(), -1); };
        // All counts are checked before the first one is written, so one bad entry refuses the
        // whole request and adds nothing. Text that is not a number becomes -1 and fails the same
        // test; 0 and 100000 are both still accepted.
        for (const auto& [key, count] : *loops)
            if (countOf(count) < 0 || countOf(count) > 100000) throw BadInput("the loop count of " + key + " is not a count");
        // The body {"k1001": 5, "1002": "3"} adds 5 to one klippet and 3 to the other, since a key
        // may be a public id or a number. An id that matches no klippet updates no row and is
        // passed over without an error.
        must(store_.change([&](WorldStore::Change& c) -> Status {
            for (const auto& [key, count] : *loops)
                RH_TRY(c.run("UPDATE klippets SET loops = loops + ? WHERE bid = ? OR klippet_id = ?",
                             {Value(countOf(count)), Value(key), Value(number(key, -1))}));
            return okStatus();
        }));
        return ok();
    }
    if (r.size() == 4 && m == "POST" && what == "tickets") {
        r.needViewer();
        const Value body = r.jsonBody();
        if (!body["videoTicket"].isDictionary()) throw BadInput("a ticket request needs the video's ticket");
        Value row = klippetRow(store_, r.param("klippetId"));
        // Someone else's klippet gets the same answer as one that does not exist.
        if (row.isNull() || row["owner"].stringValue() != me) return failure("40004", "no such klippet of yours: " + r.param("klippetId"));
        // The upload paths depend only on the klippet's number and the ticket's name, so tickets
        // asked for again lead to the same files as those given when the klippet was posted.
        return ok(tickets(body, row["klippet_id"].int64Value()));
    }
    if (r.size() == 4 && m == "DELETE") {
        r.needViewer();
        Value row = klippetRow(store_, what);
        if (row.isNull()) return failure("40004", "no such klippet: " + what);
        if (row["owner"].stringValue() != me) return failure("40003", "only its author deletes a klippet", 403);
        // The order matters: the likes of comments are found through the comments table, so they
        // have to go before the comments do, or the subquery would find nothing and leave them
        // behind. The klippet's own row goes last. Each statement has one placeholder, which lets
        // the loop bind the same id to them all. Songs and tags stay, as other klippets may use
        // them.
        must(store_.change([&](WorldStore::Change& c) -> Status {
            const Value id = row["klippet_id"];
            for (const char* sql : {"DELETE FROM likes WHERE klippet_id = ?", "DELETE FROM klippet_tags WHERE klippet_id = ?",
                                    "DELETE FROM comment_likes WHERE comment_bid IN (SELECT bid FROM comments WHERE klippet_id = ?)",
                                    "DELETE FROM comments WHERE klippet_id = ?", "DELETE FROM notifications WHERE klippet_id = ?",
                                    "DELETE FROM klippets WHERE klippet_id = ?"})
                RH_TRY(c.run(sql, {id}));
            return okStatus();
        }));
        return ok();
    }
    if (r.size() == 5 && r.at(4) == "like" && (m == "PUT" || m == "DELETE")) {
        r.needViewer();
        Value row = klippetRow(store_, what);
        if (row.isNull()) return failure("40004", "no such klippet: " + what);
        must(store_.change([&](WorldStore::Change& c) -> Status {
            const Value id = row["klippet_id"];
            // Taking back a like that was never given removes no row and still succeeds.
            if (m == "DELETE") return c.run("DELETE FROM likes WHERE bid = ? AND klippet_id = ?", {Value(me), id});
            // A repeated like is ignored instead of failing, so the client can send the same PUT
            // again.
            RH_TRY(c.run("INSERT OR IGNORE INTO likes (bid, klippet_id) VALUES (?,?)", {Value(me), id}));
            // The number of changes belongs to the statement just run, so it has to be read before
            // another one. It is 0 when the like was already there, which keeps a repeated like
            // from notifying the author twice; liking one's own klippet notifies nobody.
            if (c.changes() > 0 && row["owner"].stringValue() != me)
                RH_TRY(c.run("INSERT INTO notifications (to_bid, by_bid, type, klippet_id, created) VALUES (?,?,2,?,?)",
                             {row["owner"], Value(me), id, Value(nowMs())}));
            return okStatus();
        }));
        return ok();
    }
    if (r.size() == 5 && r.at(4) == "read" && m == "PUT") {
        Value row = klippetRow(store_, what);
        if (row.isNull()) return failure("40004", "no such klippet: " + what);
        // A read counts as one loop, added to the same counter the "loop" route raises. No
        // signed-in user is needed for it.
        must(store_.change([&](WorldStore::Change& c) -> Status {
            return c.run("UPDATE klippets SET loops = loops + 1 WHERE klippet_id = ?", {row["klippet_id"]});
        }));
        return ok();
    }
    if (r.size() == 5 && r.at(4) == "uploaded" && m == "PUT") {
        r.needViewer();
        Value row = klippetRow(store_, what);
        if (row.isNull() || row["owner"].stringValue() != me) return failure("40004", "no such klippet of yours: " + what);
        const int64_t id = row["klippet_id"].int64Value();
        const std::string folder = "up/" + std::to_string(id) + "/";
        auto kept = [&](const char* ticket) { return std::filesystem::is_regular_file(settings_.mediaFolder + "/" + folder + ticket); };
        // Only the movie is required. The cover and the song's files are looked for later, and
        // each is used only if it has arrived.
        if (!kept("videoTicket")) return failure("40010", "the klippet's movie has not been uploaded");
        // The movie is published under a name that says what it is, as every movie of the world
        // is: the players tell a klippet's movie from its pictures by the ".mp4" of its address.
        const std::string movie = folder + "video.mp4";  // as the post answered
        std::error_code copied;
        // The copy comes before the database change, so a klippet is not marked as published when
        // its movie could not be put in place. The uploaded file stays where it is and an existing
        // copy is replaced, so the step can be repeated. With the error code given, a failed copy
        // is reported through it and becomes the answer below.
        std::filesystem::copy_file(settings_.mediaFolder + "/" + folder + "videoTicket", settings_.mediaFolder + "/" + movie,
                                   std::filesystem::copy_options::overwrite_existing, copied);
        if (copied) return failure("500", "the klippet's movie could not be published: " + copied.message(), 500);
        must(store_.change([&](WorldStore::Change& c) -> Status {
            // Status 1 makes the klippet visible. The creation time is set again because the lists
            // sort by it: a klippet posted at noon and confirmed an hour later takes its place as
            // of one o'clock.
            RH_TRY(c.run("UPDATE klippets SET status = 1, video = ?, created = ? WHERE klippet_id = ?",
                         {Value(movie), Value(nowMs()), Value(id)}));
            if (kept("videoCoverTicket"))
                RH_TRY(c.run("UPDATE klippets SET thumb = ? WHERE klippet_id = ?", {Value(folder + "videoCoverTicket"), Value(id)}));
            // A song of its own (the original sound, a song from the device) gets its uploaded files.
            if (!row["track_id"].isNull()) {
                // Only an empty preview is filled, so a catalogue song that has one keeps it, as
                // does a song whose preview came with an earlier klippet. The cover below follows
                // the same rule.
                if (kept("trackPreviewTicket"))
                    RH_TRY(c.run("UPDATE tracks SET preview = ? WHERE track_id = ? AND preview = ''",
                                 {Value(folder + "trackPreviewTicket"), row["track_id"]}));
                if (kept("trackCoverTicket"))
                    RH_TRY(c.run("UPDATE tracks SET cover = ? WHERE track_id = ? AND cover = ''",
                                 {Value(folder + "trackCoverTicket"), row["track_id"]}));
            }
            // The people who asked to hear of the author's new klippets.
            return c.run("INSERT INTO notifications (to_bid, by_bid, type, klippet_id, created) "
                         "SELECT bid, ?, 18, ?, ? FROM post_notify WHERE target = ?",
                         {Value(me), Value(id), Value(nowMs()), Value(me)});
        }));
        return ok();
    }
    // This also catches known paths asked with a method they do not support.
    return failure("404", "no such route: " + m + " " + r.raw.path, 404);
}

// Answers the upload tickets of one klippet, for a new post as well as for a later "tickets"
// request. Each is the ticket the app sent, completed with where and how to upload; known names
// the app did not ask for are left out. For klippet 1001 the video goes to "up/1001/videoTicket",
// the very file the "uploaded" route looks for, so path and names must change in both places
// together.
Value ApiRoutes::tickets(const Value& asked, int64_t klippetId) {
    Value out = Value::dictionary();
    for (const char* name : kTicketNames) {
        const Value& t = asked[name];
        if (!t.isDictionary()) continue;
        Value ticket = t;
        ticket.set("resourcePath", "up/" + std::to_string(klippetId) + "/" + name);
        ticket.set("method", "PUT");
        ticket.set("endpoint", settings_.storageEndpoint);
        // The checksum the app declared in its ticket is handed back as a header for it to send
        // with the upload.
        ticket.set("headers", Value{{"Content-MD5", t["md5"].stringValue()}, {"Content-Type", "application/octet-stream"}});
        out.set(name, ticket);
    }
    return out;
}

// A new klippet: kept unpublished until the app confirms its upload; its song is a song of the
// catalogue or, for a sound of its own, a new song of the author.
Reply ApiRoutes::postKlippet(const RouteRequest& r) {
    const test::RecordedPart* part = r.part("klippet");
    if (!part) throw BadInput("a new klippet needs its \"klippet\" part");
    auto parsed = Value::fromJson(part->head);
    // The order of the tests matters: the parsed value may only be read once parsing is known to
    // have succeeded. The part holds an object with the tickets at its top and the klippet's own
    // fields in a nested "klippet".
    if (!parsed.ok() || !parsed->isDictionary() || !(*parsed)["klippet"].isDictionary())
        throw BadInput("the \"klippet\" part is not the upload parameters");
    const Value& asked = *parsed;
    const Value& k = asked["klippet"];
    if (!asked["videoTicket"].isDictionary()) throw BadInput("a new klippet needs the video's ticket");
    // Declared outside the change because it is assigned inside it and needed afterwards for the
    // tickets and the answer.
    int64_t id = 0;
    // The song, the klippet and its tags are written in one change. The track id starts as null
    // and stays so for a klippet without a song, which is what "uploaded" tests before it touches
    // the tracks table.
    must(store_.change([&](WorldStore::Change& c) -> Status {
        Value trackId;
        const Value& t = k["track"];
        if (t.isDictionary()) {
            // A song without a usable id becomes -1, finds no row and is therefore entered as a
            // new song. An id the catalogue does not know is treated the same way and is replaced
            // by a new number.
            const int64_t known = t["trackId"].isNull() ? -1 : number(t["trackId"].stringValue(), -1);
            auto found = c.scalar("SELECT track_id FROM tracks WHERE track_id = ?", {Value(known)});
            if (!found.ok()) return Status(found.takeError());
            if (!found->isNull()) {
                trackId = *found;
            } else {
                // Title and artist are accepted in two shapes, nested under "song" and "author" or
                // directly on the track; the nested one wins when it is text.
                const std::string title = t["song"]["title"].isString() ? t["song"]["title"].stringValue() : t["title"].stringValue();
                const std::string artist = t["author"]["name"].isString() ? t["author"]["name"].stringValue() : t["artist"].stringValue();
                // The first song of an empty table gets number 501.
                auto next = c.scalar("SELECT COALESCE(MAX(track_id), 500) + 1 FROM tracks");
                if (!next.ok()) return Status(next.takeError());
                trackId = *next;
                RH_TRY(c.run("INSERT INTO tracks (track_id, title, artist, artist_id, preview, cover, source, foreign_id) "
                             "VALUES (?,?,?,?,?,?,?,?)",
                             {trackId, Value(title.empty() ? "Original sound" : title),
                              Value(artist.empty() ? "Original sound" : artist), Value(trackId.int64Value() + 9000),
                              Value(t["previewUri"].stringValue().compare(0, 8, "https://") == 0 ? t["previewUri"].stringValue() : ""),
                              Value(""), Value(t["source"].isString() ? t["source"].stringValue() : "sample"),
                              Value(t["foreignId"].isString() ? t["foreignId"].stringValue() : std::to_string(trackId.int64Value()))}));
            }
        }
        auto next = c.scalar("SELECT COALESCE(MAX(klippet_id), 1000) + 1 FROM klippets");
        if (!next.ok()) return Status(next.takeError());
        id = next->int64Value();
        // The caption is cut to 2000 bytes before the hashtags are read from it, so the stored
        // tags all come from the stored text.
        const std::string caption = k["caption"].stringValue().substr(0, 2000);
        // The status is written as 0, which keeps the klippet out of sight until its upload is
        // confirmed. A size that is not a number falls back to 540 by 960. Coordinates that are
        // not numbers become null, and without a latitude the klippet stays out of the nearby
        // list.
        RH_TRY(c.run("INSERT INTO klippets (klippet_id, bid, owner, caption, width, height, track_id, created, status, "
                     "latitude, longitude) VALUES (?,?,?,?,?,?,?,?,0,?,?)",
                     {Value(id), Value("k" + std::to_string(id)), Value(r.viewer), Value(caption),
                      Value(k["width"].isNumber() ? k["width"].int64Value() : int64_t(540)),
                      Value(k["height"].isNumber() ? k["height"].int64Value() : int64_t(960)), trackId, Value(nowMs()),
                      k["latitude"].isNumber() ? k["latitude"] : Value(), k["longitude"].isNumber() ? k["longitude"] : Value()}));
        // Each search starts right after the last '#', so "#sun #a-b ##x" gives the tags "sun",
        // "a" and "x": the hyphen ends a tag, and the first of two '#' has nothing behind it and
        // is skipped.
        for (size_t at = caption.find('#'); at != std::string::npos; at = caption.find('#', at + 1)) {
            // A tag runs over letters, digits and underscores. The cast to unsigned char is needed
            // because isalnum is undefined for the negative values a plain char can hold, as with
            // the bytes of accented letters.
            size_t end = at + 1;
            while (end < caption.size() && (std::isalnum(static_cast<unsigned char>(caption[end])) || caption[end] == '_')) ++end;
            if (end == at + 1) continue;
            const std::string tagName = caption.substr(at + 1, end - at - 1);
            // Both inserts ignore a row that is already there, so a tag known from other klippets,
            // or written twice in one caption, does not make the whole post fail.
            RH_TRY(c.run("INSERT OR IGNORE INTO tags (name, description) VALUES (?,?)", {Value(tagName), Value("Klippets about " + tagName)}));
            RH_TRY(c.run("INSERT OR IGNORE INTO klippet_tags (klippet_id, tag) VALUES (?,?)", {Value(id), Value(tagName)}));
        }
        return okStatus();
    }));
    Value result = tickets(asked, id);
    // The answer's klippet starts as a copy of what the app sent, so its own fields come back to
    // it, with the ids given here set over them.
    Value klippetRecord = k;
    klippetRecord.set("klippetId", id);
    klippetRecord.set("bid", "k" + std::to_string(id));
    // The addresses it will be served from once its upload is confirmed (the app copies its files
    // to their cache names at once, so the feeds play it before any download).
    const std::string folder = "up/" + std::to_string(id) + "/";
    // Both addresses must match what "uploaded" stores later: the movie under its published name,
    // which exists only after that route has copied it, and the cover under its ticket's name,
    // since it is not copied.
    klippetRecord.set("videoUri", media(folder + "video.mp4"));
    klippetRecord.set("thumbnailUri", media(folder + "videoCoverTicket"));
    klippetRecord.set("klippetSource", "RHServer");
    result.set("klippet", klippetRecord);
    return ok(result);
}

// Stores a report as it comes; whether the reported object exists is not checked. The three
// required parameters are only tested for being present, and a type that is not a number is stored
// as 0. The comment may be empty, and so may the reporter, as no signed-in user is demanded here.
Reply ApiRoutes::report(const RouteRequest& r) {
    for (const char* key : {"objId", "objType", "tipType"})
        if (r.param(key).empty()) throw BadInput(std::string("a report needs ") + key);
    must(store_.change([&](WorldStore::Change& c) -> Status {
        return c.run("INSERT INTO reports (reporter, object_id, object_type, comment, category, created) VALUES (?,?,?,?,?,?)",
                     {Value(r.viewer), Value(r.param("objId")), Value(r.num("objType", 0)), Value(r.param("comment")),
                      Value(r.num("tipType", 0)), Value(nowMs())});
    }));
    return ok();
}

}  // namespace rh::sample
