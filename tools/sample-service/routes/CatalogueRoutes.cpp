// The comment, hashtag, song and configuration routes, and the music host's catalogue.
#include "routes/ApiRoutes.h"
#include "routes/RouteSupport.h"
#include "store/WorldStore.h"

namespace rh::sample {

using namespace routes_detail;

namespace {


// An ORDER BY fragment, most liked first and the newest first among equals. It names its table by
// alias, so it only works in a query that selects the klippets as "k"; a caller may put a stronger
// key in front, as the banners do with "k.promoted DESC, ".
constexpr const char* kByLikes = "(SELECT COUNT(*) FROM likes WHERE klippet_id = k.klippet_id) DESC, k.created DESC";

}  // namespace

// The number of path segments tells the routes apart: 3 is the collection, 4 names one comment by
// its key (or is the list), 5 adds an action on that comment. The list is matched first, since
// "listByKlippetId" stands where a comment's key would.
Reply ApiRoutes::comments(const RouteRequest& r) {
    const std::string& m = r.method();
    const std::string& me = r.viewer;
    if (m == "GET" && r.size() == 4 && r.at(3) == "listByKlippetId") {
        // A missing klippetId comes out as -1 and is refused; an id that is merely unknown is not
        // an error and gives an empty page.
        const int64_t klippetId = r.num("klippetId", -1);
        if (klippetId < 0) throw BadInput("the comments of a klippet need its klippetId");
        const int64_t offset = std::max<int64_t>(0, r.num("offset", 0));
        const int64_t total = must(store_.scalar("SELECT COUNT(*) FROM comments WHERE klippet_id = ?", {Value(klippetId)})).int64Value();
        // Newest first; the featured ones lead.
        Value rows = Value::array();
        // The sub-select leaves out authors the viewer has blocked. The page length is fixed here:
        // only the offset comes from the request.
        for (const auto& c : must(store_.rows("SELECT * FROM comments WHERE klippet_id = ? AND author NOT IN "
                                               "(SELECT blocked FROM blocks WHERE bid = ?) ORDER BY featured DESC, created DESC LIMIT ? OFFSET ?",
                                               {Value(klippetId), Value(me), Value(kDefaultPageSize), Value(offset)})))
            rows.push_back(comment(c, me));
        // The list is asked for by offset but answered as a numbered page, so the offset is turned
        // into a page counted from 1 by whole division: with a page size of 20, offsets 40 to 59
        // are all page 3.
        return ok(page(std::move(rows), offset / kDefaultPageSize + 1, kDefaultPageSize, total));
    }
    // From here on each route needs a session. The list above has already returned, so comments
    // can be read signed out.
    r.needViewer();
    if (m == "POST" && r.size() == 3) {
        const Value body = r.jsonBody();
        const std::string text = body["commentText"].stringValue();
        // The limit is in bytes, not characters: a text of 1000 two-byte UTF-8 letters is just
        // within it, and one more letter is refused.
        if (text.empty() || text.size() > 2000) throw BadInput("a comment has a text of 1 to 2000 bytes");
        // The klippet may be named by "targetId" or "targetKey"; the id wins when both are there.
        const std::string target = body["targetId"].isNull() ? body["targetKey"].stringValue() : body["targetId"].stringValue();
        // The same text is tried as a number and as a bid. One that is not a number becomes -1 and
        // can then match by bid alone. Only klippets with status 1 take comments.
        auto found = must(store_.rows("SELECT klippet_id, owner FROM klippets WHERE (klippet_id = ? OR bid = ?) AND status = 1",
                                      {Value(number(target, -1)), Value(target)}));
        if (found.empty()) return failure("40004", "no such klippet to comment on: " + target);
        const Value klippetId = found[0]["klippet_id"];
        const std::string owner = found[0]["owner"].stringValue();
        std::string bid;
        // The next id is read and used inside one change, so that two comments posted at once
        // cannot both take it. With 41 as the highest id the new comment gets 42 and the bid
        // "c42"; in an empty table it gets 1 and "c1". The bid is handed out by reference for the
        // read after the change.
        must(store_.change([&](WorldStore::Change& c) -> Status {
            auto next = c.scalar("SELECT COALESCE(MAX(comment_id), 0) + 1 FROM comments");
            if (!next.ok()) return Status(next.takeError());
            bid = "c" + std::to_string(next->int64Value());
            // One time for the comment and its notifications, so they sort together.
            const int64_t now = nowMs();
            RH_TRY(c.run("INSERT INTO comments (comment_id, bid, klippet_id, author, text, comment_type, created) VALUES (?,?,?,?,?,?,?)",
                         {*next, Value(bid), klippetId, Value(me), Value(text), Value(body["commentType"].int64Value()), Value(now)}));
            // Owners are not notified of comments on their own klippets.
            if (owner != me)
                RH_TRY(c.run("INSERT INTO notifications (to_bid, by_bid, type, klippet_id, message, created) VALUES (?,?,10,?,?,?)",
                             {Value(owner), Value(me), klippetId, Value(text), Value(now)}));
            // The others who commented on it hear of it too.
            return c.run("INSERT INTO notifications (to_bid, by_bid, type, klippet_id, message, created) "
                         "SELECT DISTINCT author, ?, 9, ?, ?, ? FROM comments WHERE klippet_id = ? AND author NOT IN (?, ?)",
                         {Value(me), klippetId, Value(text), Value(now), klippetId, Value(me), Value(owner)});
        }));
        // The row is read back rather than put together from the request, so the answer has the
        // columns the table fills in itself and the same form as a listed comment.
        return ok(comment(must(store_.rows("SELECT * FROM comments WHERE bid = ?", {Value(bid)}))[0], me));
    }
    const std::string key = r.at(3);
    // A comment is found by its bid or its number, so "c12" and "12" lead to the same one. The
    // klippet's owner is joined in as "klippet_owner" because the permission checks below need
    // both the comment's author and that owner.
    auto found = must(store_.rows("SELECT c.*, k.owner AS klippet_owner FROM comments c JOIN klippets k ON k.klippet_id = c.klippet_id "
                                  "WHERE c.bid = ? OR c.comment_id = ?",
                                  {Value(key), Value(number(key, -1))}));
    // Tested before the empty result, so a path of the wrong length is reported as an unknown
    // route and not as a missing comment. The lookup before it only reads.
    if (r.size() < 4 || r.size() > 5) return failure("404", "no such route: " + m + " " + r.raw.path, 404);
    if (found.empty()) return failure("40005", "no such comment: " + key);
    // A reference into "found", also used inside the changes below; "found" must stay alive and
    // unchanged until they are done.
    const Value& c = found[0];
    const std::string action = r.at(4);
    if (r.size() == 4 && m == "DELETE") {
        if (c["author"].stringValue() != me && c["klippet_owner"].stringValue() != me)
            return failure("40003", "only its author or the klippet's author deletes a comment", 403);
        // The likes have to go with the comment. Ids are handed out as the highest plus one, so
        // after the newest comment "c42" is deleted the next one is "c42" again, and likes left
        // behind would count for it.
        must(store_.change([&](WorldStore::Change& ch) -> Status {
            RH_TRY(ch.run("DELETE FROM comment_likes WHERE comment_bid = ?", {c["bid"]}));
            return ch.run("DELETE FROM comments WHERE bid = ?", {c["bid"]});
        }));
        return ok();
    }
    if (action == "like" && (m == "PUT" || m == "DELETE")) {
        // Liking twice leaves one like and one notification: the second insert is ignored and
        // changes() is then 0. It must be read straight after the insert, before another statement
        // runs. Taking a like back does not withdraw the notification, and liking one's own
        // comment sends none.
        must(store_.change([&](WorldStore::Change& ch) -> Status {
            if (m == "DELETE") return ch.run("DELETE FROM comment_likes WHERE bid = ? AND comment_bid = ?", {Value(me), c["bid"]});
            RH_TRY(ch.run("INSERT OR IGNORE INTO comment_likes (bid, comment_bid) VALUES (?,?)", {Value(me), c["bid"]}));
            if (ch.changes() > 0 && c["author"].stringValue() != me)
                RH_TRY(ch.run("INSERT INTO notifications (to_bid, by_bid, type, klippet_id, message, created) VALUES (?,?,8,?,?,?)",
                              {c["author"], Value(me), c["klippet_id"], c["text"], Value(nowMs())}));
            return okStatus();
        }));
        return ok();
    }
    if ((action == "feature" || action == "unfeature") && m == "POST") {
        if (c["klippet_owner"].stringValue() != me) return failure("40003", "only the klippet's author features a comment", 403);
        // Both actions share one update, which stores 1 for "feature" and 0 for "unfeature"; the
        // list sorts on this column to put featured comments first.
        must(store_.change([&](WorldStore::Change& ch) -> Status {
            return ch.run("UPDATE comments SET featured = ? WHERE bid = ?", {Value(int64_t(action == "feature")), c["bid"]});
        }));
        return ok();
    }
    return failure("404", "no such route: " + m + " " + r.raw.path, 404);
}

// Three segments ask for one hashtag by its "tag" parameter; with more, the fourth is the action.
// Only following needs a session; elsewhere the viewer just shapes the records.
Reply ApiRoutes::tags(const RouteRequest& r) {
    const std::string& m = r.method();
    const std::string& me = r.viewer;
    // Clamped at both ends: a pageSize of 0 becomes 1, so the page arithmetic never works with
    // zero, and a huge one is cut to kMaxPageSize.
    const int64_t size = std::clamp<int64_t>(r.num("pageSize", kDefaultPageSize), 1, kMaxPageSize);
    const int64_t pageNo = std::max<int64_t>(1, r.num("pageNo", 1));
    // Runs a query twice, once wrapped in a COUNT for the total and once for the page. The query
    // must yield a "name" column and have no LIMIT of its own. Its arguments are a copy, and limit
    // and offset join them only after the count, which has no placeholders for them. Page 3 of
    // size 20 skips 40 rows. Values from the request belong in the arguments, not in the SQL text.
    auto tagPage = [&](const std::string& sql, std::vector<Value> args) {
        const int64_t total = must(store_.scalar("SELECT COUNT(*) FROM (" + sql + ")", args)).int64Value();
        args.push_back(Value(size));
        args.push_back(Value((pageNo - 1) * size));
        Value rows = Value::array();
        for (const auto& row : must(store_.rows(sql + " LIMIT ? OFFSET ?", args))) rows.push_back(tag(row["name"].stringValue(), me));
        return ok(page(std::move(rows), pageNo, size, total));
    };
    if (m == "GET" && r.size() == 3) {
        Value t = tag(r.param("tag"), me);
        if (t.isNull()) return failure("40006", "no such hashtag: " + r.param("tag"));
        return ok(t);
    }
    if (m == "GET" && r.at(3) == "promoted")
        return tagPage("SELECT name FROM tags WHERE promoted = 1 ORDER BY name", {});
    // The most used hashtags come first, then by name. The ESCAPE clause makes a backslash in the
    // pattern mark the next % or _ as a plain character.
    if (m == "GET" && r.at(3) == "findTag")
        return tagPage("SELECT t.name FROM tags t WHERE t.name LIKE ? ESCAPE '\\' ORDER BY "
                       "(SELECT COUNT(*) FROM klippet_tags WHERE tag = t.name) DESC, t.name",
                       {Value(likePattern(r.param("tag")))});
    if (r.at(3) == "follow" && (m == "PUT" || m == "DELETE")) {
        r.needViewer();
        const std::string name = r.param("tag");
        // Checked for unfollowing too, so an unknown name is an error there and not a silent
        // success.
        if (tag(name, me).isNull()) return failure("40006", "no such hashtag: " + name);
        must(store_.change([&](WorldStore::Change& c) -> Status {
            if (m == "DELETE") return c.run("DELETE FROM tag_follows WHERE bid = ? AND tag = ? COLLATE NOCASE", {Value(me), Value(name)});
            // The name is copied from the tags table and not from the request: following "CATS"
            // where the stored hashtag is "Cats" records "Cats". Other places that compare follows
            // with stored names rely on one spelling.
            return c.run("INSERT OR IGNORE INTO tag_follows (bid, tag) SELECT ?, name FROM tags WHERE name = ? COLLATE NOCASE",
                         {Value(me), Value(name)});
        }));
        return ok();
    }
    return failure("404", "no such route: " + m + " " + r.raw.path, 404);
}

// The fourth segment is either a fixed word ("find", "findSong", "bytag", "tags") or, for
// following, the song's id. The fixed words are tried first.
Reply ApiRoutes::tracks(const RouteRequest& r) {
    const std::string& m = r.method();
    const std::string& me = r.viewer;
    const std::string what = r.at(3);
    const int64_t size = std::clamp<int64_t>(r.num("pageSize", kDefaultPageSize), 1, kMaxPageSize);
    const int64_t pageNo = std::max<int64_t>(1, r.num("pageNo", 1));
    // Works as tagPage does, for queries that yield a "track_id" column. A query may use ?1 more
    // than once: SQLite numbers each plain ? one above the highest so far, so the LIMIT and OFFSET
    // added here become ?2 and ?3 after a single ?1, matching the order of the arguments.
    auto trackPage = [&](const std::string& sql, std::vector<Value> args) {
        const int64_t total = must(store_.scalar("SELECT COUNT(*) FROM (" + sql + ")", args)).int64Value();
        args.push_back(Value(size));
        args.push_back(Value((pageNo - 1) * size));
        Value rows = Value::array();
        for (const auto& row : must(store_.rows(sql + " LIMIT ? OFFSET ?", args))) rows.push_back(track(row["track_id"].int64Value(), me));
        return ok(page(std::move(rows), pageNo, size, total));
    };
    if (m == "GET" && what == "find") {
        // The catalogue's own trackId takes precedence; without it the song is sought by its
        // foreign id. The source is bound twice, once to compare and once to let a request leave
        // it out.
        auto id = r.param("trackId").empty()
                      ? must(store_.scalar("SELECT track_id FROM tracks WHERE foreign_id = ? AND (source = ? OR ? = '')",
                                           {Value(r.param("foreignId")), Value(r.param("source")), Value(r.param("source"))}))
                      : Value(r.num("trackId", -1));
        // No matching row gives a null id, which must not be read as a number; this way both kinds
        // of miss end in the same error below.
        Value t = id.isNull() ? Value() : track(id.int64Value(), me);
        if (t.isNull()) return failure("40007", "no such song");
        return ok(t);
    }
    if (m == "GET" && what == "findSong")
        return trackPage("SELECT track_id FROM tracks WHERE title LIKE ?1 ESCAPE '\\' OR artist LIKE ?1 ESCAPE '\\' ORDER BY title",
                         {Value(likePattern(r.param("song")))});
    if (m == "GET" && what == "bytag") {
        const int64_t category = r.num("tagId", -1);
        if (category < 0) throw BadInput("a sound category's songs need its tagId");
        // The rowid order lists the songs roughly as they were added to the category. An unknown
        // category gives an empty page, while a missing tagId was refused above.
        return trackPage("SELECT track_id FROM category_tracks WHERE tag_id = ? ORDER BY rowid", {Value(category)});
    }
    // The length is tested because five segments starting the same way are the category edits
    // below.
    if (m == "GET" && what == "tags" && r.size() == 4) {
        Value out = Value::array();
        for (const auto& c : must(store_.rows("SELECT * FROM categories ORDER BY sequence")))
            out.push_back(Value{{"tagId", c["tag_id"]},
                                {"name", c["name"]},
                                {"displayName", c["name"]},
                                {"regionCode", 1},
                                {"coverUri", media(c["cover"].stringValue())},
                                {"sequence", c["sequence"]}});
        return ok(out);
    }
    if (what == "tags" && r.size() == 5) {
        r.needViewer();
        const std::string action = r.at(4);
        const int64_t category = r.num("tagId", -1);
        // Checked once for all the edits, before any of them writes, so no song is tied to a
        // category that does not exist.
        auto known = must(store_.scalar("SELECT COUNT(*) FROM categories WHERE tag_id = ?", {Value(category)}));
        if (known.int64Value() == 0) return failure("40008", "no such sound category: " + r.param("tagId"));
        // Action and method must agree: "addTrack" by DELETE falls through to the unknown route.
        // Adding a song that is already there, or removing one that is not in the category, still
        // succeeds.
        if ((action == "addTrack" && m == "PUT") || (action == "removeTrack" && m == "DELETE")) {
            const int64_t trackId = r.num("trackId", -1);
            if (track(trackId, me).isNull()) return failure("40007", "no such song: " + r.param("trackId"));
            must(store_.change([&](WorldStore::Change& c) -> Status {
                if (action == "removeTrack")
                    return c.run("DELETE FROM category_tracks WHERE tag_id = ? AND track_id = ?", {Value(category), Value(trackId)});
                return c.run("INSERT OR IGNORE INTO category_tracks (tag_id, track_id) VALUES (?,?)", {Value(category), Value(trackId)});
            }));
            return ok();
        }
        if ((action == "addItuneTrack" || action == "addMusicLibTrack") && m == "PUT") {
            // A song of an outside catalogue joins the catalogue and the category.
            const Value body = r.jsonBody();
            // The two actions send the same facts under different keys; this flag picks the keys
            // and also the source stored with the song.
            const bool outside = action == "addItuneTrack";
            const std::string title = (outside ? body["trackName"] : body["title"]).stringValue();
            const std::string foreign = (outside ? body["trackId"] : body["_id"]).stringValue();
            // The id is required because, with the source, it is what recognises the song when it
            // is added again.
            if (title.empty() || foreign.empty()) throw BadInput("a song to add needs its id and title");
            const std::string preview = (outside ? body["previewUrl"] : body["clipUri"]).stringValue();
            const std::string cover = (outside ? body["artworkUrl100"] : body["localCoverUri"]).stringValue();
            // A song already known by foreign id and source is reused as it stands: its title and
            // addresses are not updated, and only the tie to the category is added. Lookup and
            // insert share one change, so two requests cannot both create it.
            must(store_.change([&](WorldStore::Change& c) -> Status {
                auto found = c.scalar("SELECT track_id FROM tracks WHERE foreign_id = ? AND source = ?",
                                      {Value(foreign), Value(outside ? "itunes" : "musicLib")});
                if (!found.ok()) return Status(found.takeError());
                Value id = *found;
                if (id.isNull()) {
                    // The 500 counts only while the table is empty: the first song gets 501, but
                    // with a highest id of 620 the next is 621.
                    auto next = c.scalar("SELECT COALESCE(MAX(track_id), 500) + 1 FROM tracks");
                    if (!next.ok()) return Status(next.takeError());
                    id = *next;
                    RH_TRY(c.run("INSERT INTO tracks (track_id, title, artist, artist_id, preview, cover, source, foreign_id) VALUES (?,?,?,?,?,?,?,?)",
                                 {id, Value(title), Value(body["artistName"].stringValue()), Value(id.int64Value() + 9000),
                                  Value(preview.compare(0, 8, "https://") == 0 ? preview : ""),
                                  Value(cover.compare(0, 8, "https://") == 0 ? cover : ""), Value(outside ? "itunes" : "musicLib"),
                                  Value(foreign)}));
                }
                // Runs for new and known songs alike, so adding the same song to a second category
                // only adds a row here.
                return c.run("INSERT OR IGNORE INTO category_tracks (tag_id, track_id) VALUES (?,?)", {Value(category), id});
            }));
            return ok();
        }
    }
    if (r.size() == 5 && r.at(4) == "follow" && (m == "PUT" || m == "DELETE")) {
        r.needViewer();
        // A segment that is not a number becomes -1, matches no song and is answered as an unknown
        // one.
        const int64_t trackId = number(what, -1);
        if (track(trackId, me).isNull()) return failure("40007", "no such song: " + what);
        must(store_.change([&](WorldStore::Change& c) -> Status {
            if (m == "DELETE") return c.run("DELETE FROM track_follows WHERE bid = ? AND track_id = ?", {Value(me), Value(trackId)});
            return c.run("INSERT OR IGNORE INTO track_follows (bid, track_id) VALUES (?,?)", {Value(me), Value(trackId)});
        }));
        return ok();
    }
    return failure("404", "no such route: " + m + " " + r.raw.path, 404);
}

// Configuration items {"itemKey", "content"} (content: JSON text): the stored ones (the remote
// settings, the artist block list) and the lists made from the world (banners, charts).
Reply ApiRoutes::config(const RouteRequest& r) {
    const std::string key = r.param("key");
    // The content always goes out as text: a stored string as it is, a list made here written out
    // as JSON first. The app therefore has to parse the content separately from the envelope.
    auto item = [&](const Value& content) {
        return ok(Value{{"itemKey", key}, {"content", content.isString() ? content.stringValue() : content.toJson()}});
    };
    // Looked up before the made lists, so a stored item named "banners", "topSong" or "topUser"
    // replaces the one worked out from the world.
    auto stored = must(store_.scalar("SELECT content FROM config WHERE key = ?", {Value(key)}));
    if (!stored.isNull()) return item(stored);
    if (key == "banners") {
        Value banners = Value::array();
        // The three most liked, the featured ones first, each a video banner (type 2) playing its
        // klippet over its cover.
        Value rows = klippetList("1", {}, std::string("k.promoted DESC, ") + kByLikes, r.viewer, 3, 0);
        for (size_t i = 0; i < rows.size(); ++i) {
            const Value& k = rows[i];
            // A klippet with hashtags lends the banner one of them; one without falls back to its
            // caption, so the banner still has a label.
            const auto tags = must(store_.rows("SELECT tag FROM klippet_tags WHERE klippet_id = ? LIMIT 1", {k["klippetId"]}));
            banners.push_back(Value{{"imageUri", k["thumbnailUri"]},
                                    {"tag", tags.empty() ? Value(k["caption"]) : tags[0]["tag"]},
                                    {"displayType", 2},
                                    {"hotKlippetId", k["klippetId"]},
                                    {"position", int64_t(i)},
                                    {"inContest", false},
                                    {"videoUri", k["videoUri"]},
                                    {"videoCoverUri", k["thumbnailUri"]}});
        }
        return item(banners);
    }
    if (key == "topSong") {
        Value songs = Value::array();
        // Ranks songs by how many klippets of status 1 use them, the lower id first among equals,
        // which keeps the chart steady between requests. Songs nobody uses still fill the places
        // up to 20.
        for (const auto& row : must(store_.rows("SELECT t.track_id FROM tracks t ORDER BY (SELECT COUNT(*) FROM klippets k "
                                                "WHERE k.track_id = t.track_id AND k.status = 1) DESC, t.track_id LIMIT 20"))) {
            const Value t = track(row["track_id"].int64Value(), r.viewer);
            songs.push_back(Value{{"foreignId", t["foreignId"]}, {"source", t["source"]}, {"trackId", t["trackId"]},
                                  {"song", t["title"]},         {"author", t["author"]["name"]}, {"cover", t["album"]["thumbnailUri"]}});
        }
        return item(songs);
    }
    // The 20 accounts with the most followers, deleted ones left out. The query yields only bids;
    // users() makes the full records, with the relation to the viewer.
    if (key == "topUser")
        return item(users(must(store_.rows("SELECT u.bid FROM users u WHERE u.deleted = 0 ORDER BY (SELECT COUNT(*) FROM follows "
                                           "WHERE followed = u.bid) DESC, u.user_id LIMIT 20")),
                          r.viewer));
    return failure("30004", "no such configuration item: " + key);
}

// The music host: its own catalogue search ("search": "result"), the outside catalogue's
// ("search/it": "results"), the unified search ("1.1/search": "results"), and a song's details
// ("lookup": both, as the library and a catalogue read them).
Reply ApiRoutes::answerMusic(const test::RecordedRequest& raw) {
    // The catalogue needs no session: nothing below asks who is signed in.
    RouteRequest r{raw, segmentsOf(raw.target), {}};
    try {
        // The routes are compared as whole paths, so a query string has to be cut off first;
        // without a "?" the whole path is kept.
        const std::string path = raw.path.substr(0, raw.path.find('?'));
        const int64_t limit = std::clamp<int64_t>(r.num("limit", kDefaultPageSize), 1, kMaxPageSize);
        const int64_t offset = std::max<int64_t>(0, r.num("offset", 0));
        std::vector<Value> rows;
        if (path == "/lookup") {
            // One "id" is tried as a foreign id and as the catalogue's own number, so either kind
            // of caller finds its song. Limit and offset do not apply to a lookup.
            rows = must(store_.rows("SELECT * FROM tracks WHERE foreign_id = ? OR track_id = ?",
                                    {Value(r.param("id")), Value(r.num("id", -1))}));
        } else if (!r.param("tag").empty()) {
            // A "tag" here is the name of a sound category, matched whole but in any letter case.
            // When it is given, "term" is ignored.
            rows = must(store_.rows("SELECT t.* FROM tracks t JOIN category_tracks ct ON ct.track_id = t.track_id JOIN categories c "
                                    "ON c.tag_id = ct.tag_id WHERE c.name = ? COLLATE NOCASE ORDER BY t.title LIMIT ? OFFSET ?",
                                    {Value(r.param("tag")), Value(limit), Value(offset)}));
        } else {
            // The placeholders are numbered because the pattern is used twice but bound once.
            rows = must(store_.rows("SELECT * FROM tracks WHERE title LIKE ?1 ESCAPE '\\' OR artist LIKE ?1 ESCAPE '\\' "
                                    "ORDER BY title LIMIT ?2 OFFSET ?3",
                                    {Value(likePattern(r.param("term"))), Value(limit), Value(offset)}));
        }
        // Each song in the music library's own record ("/search", "/lookup"), the unified one
        // ("/1.1/search") and the catalogue's ("/search/it", "/lookup").
        Value library = Value::array(), unified = Value::array(), catalogue = Value::array();
        // All three forms are filled for each song and the path picks among them afterwards; a
        // lookup needs two of them at once. The song's id is text in the first two and a number in
        // the catalogue's. Songs have no albums of their own, so the album fields repeat the
        // song's id and title.
        for (const auto& t : rows) {
            const std::string preview = media(t["preview"].stringValue());
            const std::string cover = media(t["cover"].stringValue());
            const std::string id = std::to_string(t["track_id"].int64Value());
            library.push_back(Value{{"_id", id}, {"title", t["title"]}, {"artistName", t["artist"]}, {"artistId", t["artist_id"]},
                                    {"albumId", id}, {"albumName", t["title"]}, {"localCoverUri", cover}, {"clipUri", preview},
                                    {"score", 1}});
            unified.push_back(Value{{"source", "sample"}, {"trackId", id}, {"trackName", t["title"]}, {"artistName", t["artist"]},
                                    {"artistId", t["artist_id"]}, {"collectionId", id}, {"collectionName", t["title"]},
                                    {"previewUri", preview}, {"thumbnailUri", cover}});
            catalogue.push_back(Value{{"trackId", t["track_id"]}, {"trackName", t["title"]}, {"artistName", t["artist"]},
                                      {"artistId", t["artist_id"]}, {"collectionId", t["track_id"]}, {"collectionName", t["title"]},
                                      {"previewUrl", preview}, {"artworkUrl100", cover}, {"trackViewUrl", ""}});
        }
        // The music library's status: the older music client takes "Success" as success.
        const Value fine{{"code", "0"}, {"message", "Success"}, {"version", "1"}};
        if (path == "/search") return json(Value{{"status", fine}, {"result", library}});
        if (path == "/1.1/search")
            return json(Value{{"status", Value{{"code", "0"}, {"message", "Success"}, {"version", "1.1"}}}, {"results", unified}});
        // "resultCount" is the number of songs in this answer, not of all that match: a search
        // with limit 10 reports at most 10.
        if (path == "/search/it") return json(Value{{"resultCount", int64_t(catalogue.size())}, {"results", catalogue}});
        // A song's details: the music library reads "result", a catalogue "results".
        if (path == "/lookup")
            return json(Value{{"status", fine}, {"result", library}, {"resultCount", int64_t(catalogue.size())}, {"results", catalogue}});
        return failure("404", "no such route: " + raw.method + " " + raw.path, 404);
    } catch (const StoreFailure& e) {
        // Only failures of the store become an answer here; any other exception passes to the
        // caller.
        return failure("500", e.what(), 500);
    }
}

}  // namespace rh::sample
