/*
 * Keeps the service's data in one SQLite connection guarded by one mutex. open() makes the file
 * and its tables, copies the seed records in through seed(), and on later starts adds newer tables
 * and hashes passwords still kept as text. Reads and writes through rows() and Change both end in
 * runSql(), which binds the arguments, steps the statement and turns its rows into dictionaries.
 * rows(), change() and seed() take the mutex themselves, while the methods of Change rely on it
 * being held already, so code running inside change() must go through the Change it is given.
 */
#include "store/WorldStore.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include "platform/base/Uuid.h"
#include "platform/sqlite/SqliteConnection.h"
#include "world/SampleData.h"

namespace rh::sample {
namespace {

// Written into the file by open() after seeding and compared there on later starts. Raising it
// makes open() refuse files that carry 1, so tables that must reach those as well go into
// kLaterSchema.
constexpr int64_t kSchemaVersion = 1;

// No table declares a foreign key, so SQLite neither refuses a row that points at a missing user
// or klippet nor removes the dependants of a deleted one; the writing code has to see to that. The
// two-column primary keys allow one row per pair, which lets a repeated like or follow be written
// with INSERT OR IGNORE.
constexpr const char* kSchema = R"(
CREATE TABLE IF NOT EXISTS users (
  bid TEXT PRIMARY KEY, user_id INTEGER NOT NULL UNIQUE, handle TEXT NOT NULL UNIQUE, nick TEXT NOT NULL,
  icon TEXT NOT NULL DEFAULT '', bio TEXT NOT NULL DEFAULT '', email TEXT UNIQUE, password TEXT,
  secret INTEGER NOT NULL DEFAULT 0, featured INTEGER NOT NULL DEFAULT 0, gender INTEGER NOT NULL DEFAULT 0,
  handle_modified INTEGER NOT NULL DEFAULT 0, deleted INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS sessions (token TEXT PRIMARY KEY, bid TEXT NOT NULL, created INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS tracks (
  track_id INTEGER PRIMARY KEY, title TEXT NOT NULL, artist TEXT NOT NULL, artist_id INTEGER NOT NULL,
  preview TEXT NOT NULL DEFAULT '', cover TEXT NOT NULL DEFAULT '', source TEXT NOT NULL DEFAULT 'sample',
  foreign_id TEXT NOT NULL DEFAULT '');
CREATE TABLE IF NOT EXISTS categories (
  tag_id INTEGER PRIMARY KEY, name TEXT NOT NULL, cover TEXT NOT NULL DEFAULT '', sequence INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS category_tracks (
  tag_id INTEGER NOT NULL, track_id INTEGER NOT NULL, PRIMARY KEY (tag_id, track_id));
CREATE TABLE IF NOT EXISTS klippets (
  klippet_id INTEGER PRIMARY KEY, bid TEXT NOT NULL UNIQUE, owner TEXT NOT NULL, caption TEXT NOT NULL DEFAULT '',
  video TEXT NOT NULL DEFAULT '', thumb TEXT NOT NULL DEFAULT '', width INTEGER NOT NULL DEFAULT 540,
  height INTEGER NOT NULL DEFAULT 960, track_id INTEGER, created INTEGER NOT NULL,
  status INTEGER NOT NULL DEFAULT 1, promoted INTEGER NOT NULL DEFAULT 0, loops INTEGER NOT NULL DEFAULT 0,
  latitude REAL, longitude REAL);
CREATE INDEX IF NOT EXISTS klippets_owner ON klippets (owner);
CREATE TABLE IF NOT EXISTS tags (
  name TEXT PRIMARY KEY, description TEXT NOT NULL DEFAULT '', image TEXT NOT NULL DEFAULT '',
  promoted INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS klippet_tags (klippet_id INTEGER NOT NULL, tag TEXT NOT NULL, PRIMARY KEY (klippet_id, tag));
CREATE INDEX IF NOT EXISTS klippet_tags_tag ON klippet_tags (tag);
CREATE TABLE IF NOT EXISTS likes (bid TEXT NOT NULL, klippet_id INTEGER NOT NULL, PRIMARY KEY (bid, klippet_id));
CREATE INDEX IF NOT EXISTS likes_klippet ON likes (klippet_id);
CREATE TABLE IF NOT EXISTS comments (
  comment_id INTEGER PRIMARY KEY AUTOINCREMENT, bid TEXT NOT NULL UNIQUE, klippet_id INTEGER NOT NULL,
  author TEXT NOT NULL, text TEXT NOT NULL, comment_type INTEGER NOT NULL DEFAULT 0, created INTEGER NOT NULL,
  featured INTEGER NOT NULL DEFAULT 0);
CREATE INDEX IF NOT EXISTS comments_klippet ON comments (klippet_id);
CREATE TABLE IF NOT EXISTS comment_likes (bid TEXT NOT NULL, comment_bid TEXT NOT NULL, PRIMARY KEY (bid, comment_bid));
CREATE TABLE IF NOT EXISTS follows (follower TEXT NOT NULL, followed TEXT NOT NULL, PRIMARY KEY (follower, followed));
CREATE INDEX IF NOT EXISTS follows_followed ON follows (followed);
CREATE TABLE IF NOT EXISTS follow_requests (
  requester TEXT NOT NULL, target TEXT NOT NULL, created INTEGER NOT NULL, PRIMARY KEY (requester, target));
CREATE TABLE IF NOT EXISTS blocks (bid TEXT NOT NULL, blocked TEXT NOT NULL, PRIMARY KEY (bid, blocked));
CREATE TABLE IF NOT EXISTS best_fans (bid TEXT NOT NULL, fan TEXT NOT NULL, PRIMARY KEY (bid, fan));
CREATE TABLE IF NOT EXISTS post_notify (bid TEXT NOT NULL, target TEXT NOT NULL, PRIMARY KEY (bid, target));
CREATE TABLE IF NOT EXISTS tag_follows (bid TEXT NOT NULL, tag TEXT NOT NULL, PRIMARY KEY (bid, tag));
CREATE TABLE IF NOT EXISTS track_follows (bid TEXT NOT NULL, track_id INTEGER NOT NULL, PRIMARY KEY (bid, track_id));
CREATE TABLE IF NOT EXISTS notifications (
  notify_id INTEGER PRIMARY KEY AUTOINCREMENT, to_bid TEXT NOT NULL, by_bid TEXT, type INTEGER NOT NULL,
  klippet_id INTEGER, message TEXT, url TEXT, created INTEGER NOT NULL, checked INTEGER NOT NULL DEFAULT 0);
CREATE INDEX IF NOT EXISTS notifications_to ON notifications (to_bid);
CREATE TABLE IF NOT EXISTS reports (
  report_id INTEGER PRIMARY KEY AUTOINCREMENT, reporter TEXT, object_id TEXT NOT NULL, object_type INTEGER,
  comment TEXT, category INTEGER, created INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS devices (
  token TEXT NOT NULL, type TEXT NOT NULL, bid TEXT, bound INTEGER NOT NULL DEFAULT 1, PRIMARY KEY (token, type));
CREATE TABLE IF NOT EXISTS tasks (bid TEXT NOT NULL, task_id INTEGER NOT NULL, PRIMARY KEY (bid, task_id));
CREATE TABLE IF NOT EXISTS adverts_read (bid TEXT NOT NULL, adv_id INTEGER NOT NULL, PRIMARY KEY (bid, adv_id));
CREATE TABLE IF NOT EXISTS social_links (
  bid TEXT NOT NULL, social TEXT NOT NULL, social_id TEXT NOT NULL, screen_name TEXT, PRIMARY KEY (bid, social));
CREATE TABLE IF NOT EXISTS config (key TEXT PRIMARY KEY, content TEXT NOT NULL);
)";

// Tables added after the first make, made in a store of an earlier make as well: the
// instant-messaging service's state (store/ChatStore.h) and the log collector's error reports.
constexpr const char* kLaterSchema = R"(
CREATE TABLE IF NOT EXISTS error_reports (
  report_id INTEGER PRIMARY KEY AUTOINCREMENT, type TEXT NOT NULL, detail TEXT NOT NULL, created INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS chat_accounts (account TEXT PRIMARY KEY, password TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS chat_messages (
  message_id TEXT NOT NULL, sender TEXT NOT NULL, recipient TEXT NOT NULL, sent INTEGER, record TEXT NOT NULL,
  full TEXT NOT NULL DEFAULT '', thumb TEXT NOT NULL DEFAULT '', PRIMARY KEY (sender, message_id));
CREATE TABLE IF NOT EXISTS chat_mailbox (
  position INTEGER PRIMARY KEY AUTOINCREMENT, account TEXT NOT NULL, message_id TEXT NOT NULL,
  message_row INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS chat_mailbox_account ON chat_mailbox (account, message_id);
)";

// Handed to SqliteConnection::open() so that failures inside the connection class read like those
// from sqliteError(). The detail is cut to 120 characters to keep a long script out of the
// message.
Error worldStoreFailure(const SqliteFailure& f) {
    return Error::invalidArgument("the service's store failed: " + std::string(f.message) + " (" +
                                  std::string(f.detail.substr(0, 120)) + ")");
}

// Statements run through the connection's handle: the rows come back with their column names.
struct Statement {
    // Null until sqlite3_prepare_v2 fills it. sqlite3_finalize accepts null, so runSql() can
    // return at any point, a failed prepare included. The struct owns the statement: a copy would
    // finalize it twice.
    sqlite3_stmt* stmt = nullptr;
    ~Statement() { sqlite3_finalize(stmt); }
};

Error sqliteError(sqlite3* db, std::string_view what) {
    return Error::invalidArgument("the service's store failed: " + std::string(sqlite3_errmsg(db)) + " (" +
                                  std::string(what.substr(0, 120)) + ")");
}

// Binds by position, and the order of the tests matters. A bool becomes 0 or 1, as SQLite has no
// boolean type, and integers are tried before the general number case so that large ids stay
// exact, where a double is exact only up to 2^53. What is left, such as an array or a dictionary,
// is bound as its JSON text.
Status bindAll(sqlite3* db, sqlite3_stmt* s, const std::vector<Value>& args, std::string_view sql) {
    for (size_t i = 0; i < args.size(); ++i) {
        // SQLite counts parameters from 1. An argument too many fails with a range error, while a
        // parameter left without an argument is read as NULL and gives no error.
        const int n = int(i + 1);
        const Value& v = args[i];
        int rc = SQLITE_OK;
        if (v.isNull()) {
            rc = sqlite3_bind_null(s, n);
        } else if (v.isBool()) {
            rc = sqlite3_bind_int64(s, n, v.boolValue() ? 1 : 0);
        } else if (v.isInt()) {
            rc = sqlite3_bind_int64(s, n, v.int64Value());
        } else if (v.isNumber()) {
            rc = sqlite3_bind_double(s, n, v.doubleValue());
        } else if (const std::string* text = v.ifString()) {
            rc = sqlite3_bind_text(s, n, text->data(), int(text->size()), SQLITE_TRANSIENT);
        } else {
            // SQLITE_TRANSIENT makes SQLite take its own copy, which is required here: the JSON
            // string is a temporary that is gone before the statement is stepped.
            rc = sqlite3_bind_text(s, n, v.toJson().c_str(), -1, SQLITE_TRANSIENT);
        }
        if (rc != SQLITE_OK) return sqliteError(db, sql);
    }
    return okStatus();
}

// Runs one statement to its end; a plain INSERT, UPDATE or DELETE gives an empty list. SQLite
// compiles just the first statement of the text, so scripts of several go through exec() as in
// open(). The caller must hold the store's mutex.
Result<std::vector<Value>> runSql(sqlite3* db, const std::string& sql, const std::vector<Value>& args) {
    Statement st;
    if (sqlite3_prepare_v2(db, sql.c_str(), int(sql.size()), &st.stmt, nullptr) != SQLITE_OK) return sqliteError(db, sql);
    RH_TRY(bindAll(db, st.stmt, args, sql));
    std::vector<Value> out;
    for (;;) {
        const int rc = sqlite3_step(st.stmt);
        if (rc == SQLITE_DONE) break;
        // A failure part way, such as a lock still held after the busy timeout, drops the rows
        // gathered so far, so a caller does not take a partial result for a whole one.
        if (rc != SQLITE_ROW) return sqliteError(db, sql);
        Value row = Value::dictionary();
        for (int c = 0; c < sqlite3_column_count(st.stmt); ++c) {
            const char* name = sqlite3_column_name(st.stmt, c);
            switch (sqlite3_column_type(st.stmt, c)) {
                case SQLITE_INTEGER: row.set(name, int64_t(sqlite3_column_int64(st.stmt, c))); break;
                case SQLITE_FLOAT: row.set(name, sqlite3_column_double(st.stmt, c)); break;
                case SQLITE_NULL: row.set(name, Value()); break;
                default: {
                    // The text is fetched before its length, because fetching may convert the
                    // value and sqlite3_column_bytes then gives the converted size. Using that
                    // size keeps zero bytes inside the value. Blobs take this branch too and come
                    // back as strings.
                    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st.stmt, c));
                    row.set(name, std::string(text ? text : "", size_t(sqlite3_column_bytes(st.stmt, c))));
                }
            }
        }
        out.push_back(std::move(row));
    }
    return out;
}

// Null stands both for no row and for a NULL column, so a caller cannot tell the two apart. The
// dictionary's first entry is taken, which is unambiguous when the query selects a single column.
Result<Value> firstValue(Result<std::vector<Value>> rows) {
    if (!rows.ok()) return rows.takeError();
    if (rows->empty()) return Value();
    const auto* d = rows->front().ifDictionary();
    if (!d || d->empty()) return Value();
    return d->begin()->second;
}

// Applies to new hashes. The count is stored with each hash and read back by passwordMatches(), so
// a change here leaves earlier hashes verifiable.
constexpr int kPasswordRounds = 20000;

// Derives 32 bytes and writes them as 64 lower-case hex digits. An empty result means that the
// derivation failed, which passwordMatches() takes as a mismatch. The salt goes in as its
// characters, not decoded from hex, and hashing and checking must agree on that.
std::string pbkdf2Hex(const std::string& password, const std::string& salt, int rounds) {
    unsigned char out[32];
    if (PKCS5_PBKDF2_HMAC(password.data(), int(password.size()), reinterpret_cast<const unsigned char*>(salt.data()),
                          int(salt.size()), rounds, EVP_sha256(), int(sizeof out), out) != 1)
        return {};
    static const char* kHex = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : out) {
        hex += kHex[c >> 4];
        hex += kHex[c & 15];
    }
    return hex;
}

}  // namespace

// The salt is new on each call, so hashing one password twice gives two different strings.
// Comparing stored strings therefore says nothing; a password has to be checked with
// passwordMatches().
std::string WorldStore::passwordHash(const std::string& password) {
    std::string salt = makeUuid();
    salt.erase(std::remove(salt.begin(), salt.end(), '-'), salt.end());
    return "pbkdf2-sha256$" + std::to_string(kPasswordRounds) + "$" + salt + "$" + pbkdf2Hex(password, salt, kPasswordRounds);
}

bool WorldStore::passwordMatches(const std::string& stored, const std::string& password) {
    // "pbkdf2-sha256$<rounds>$<salt>$<hex>"
    const size_t a = stored.find('$'), b = stored.find('$', a + 1), c = stored.find('$', b + 1);
    if (a == std::string::npos || b == std::string::npos || c == std::string::npos || stored.compare(0, a, "pbkdf2-sha256") != 0)
        return false;
    // For "pbkdf2-sha256$20000$ab$cd" the separators are at 13, 19 and 22, which gives 20000
    // rounds, salt "ab" and hash "cd". Text that is no number becomes 0 and is refused below, and
    // the upper bound limits how long one check can take.
    const int rounds = std::atoi(stored.substr(a + 1, b - a - 1).c_str());
    if (rounds < 1 || rounds > 10'000'000) return false;
    const std::string expected = stored.substr(c + 1);
    const std::string got = pbkdf2Hex(password, stored.substr(b + 1, c - b - 1), rounds);
    // A failed derivation is refused first, since it would otherwise equal a stored string with an
    // empty hash. The lengths must agree before CRYPTO_memcmp, which reads the same number of
    // bytes from both and takes the same time wherever they differ.
    return !got.empty() && got.size() == expected.size() && CRYPTO_memcmp(got.data(), expected.data(), got.size()) == 0;
}

// Defined here because the header only forward-declares SqliteConnection, and deleting it through
// unique_ptr needs the full type.
WorldStore::~WorldStore() = default;

Result<std::unique_ptr<WorldStore>> WorldStore::open(const SampleWorld& world) {
    // The constructor is private, so std::make_unique cannot reach it.
    std::unique_ptr<WorldStore> store(new WorldStore());
    std::error_code ec;
    std::filesystem::create_directories(world.folder + "/store", ec);
    store->path_ = world.folder + "/store/world.db";
    // Asked before the connection is opened, because opening can create the file, which would then
    // pass for an existing one.
    const bool fresh = !std::filesystem::exists(store->path_, ec);
    SqliteOptions options;
    options.busyTimeoutMs = 10000;
    auto db = SqliteConnection::open(store->path_, options, &worldStoreFailure);
    if (!db.ok()) return db.takeError();
    store->db_ = std::move(*db);
    // The store holds sessions and password hashes: the owner's only.
    ::chmod(store->path_.c_str(), 0600);
    auto version = store->db_->userVersion();
    if (!version.ok()) return version.takeError();
    // An existing file has to carry this service's version number. One with another number, 0
    // included, is turned away before a table is added to it.
    if (!fresh && *version != kSchemaVersion)
        return Error::invalidArgument("the store " + store->path_ + " is not one this service made");
    if (fresh || *version == 0) {
        // The version is written after the tables and the seed have succeeded, so a file that
        // carries it has both. seed() takes the mutex itself, so it must not be held here.
        RH_TRY(store->db_->exec(kSchema));
        RH_TRY(store->seed(world));
        RH_TRY(store->db_->setUserVersion(kSchemaVersion));
    }
    // Runs on each start, as these tables have no version number of their own; IF NOT EXISTS skips
    // those already there.
    RH_TRY(store->db_->exec(kLaterSchema));
    // A store of an earlier make kept passwords as typed: they are hashed now.
    RH_TRY(store->change([](Change& c) -> Status {
        // The pattern leaves out rows already hashed, so no hash is hashed again on a later start.
        // Users without a password hold NULL and are skipped. The rows are read in full before the
        // updates begin.
        auto plain = c.rows("SELECT bid, password FROM users WHERE password IS NOT NULL AND password NOT LIKE 'pbkdf2-sha256$%'");
        if (!plain.ok()) return plain.takeError();
        for (const auto& row : *plain)
            RH_TRY(c.run("UPDATE users SET password = ? WHERE bid = ?", {Value(passwordHash(row["password"].stringValue())), row["bid"]}));
        return okStatus();
    }));
    return store;
}

// The rows are copied out before the lock is released, so the caller can keep them while other
// threads write. Calling this from inside change() would lock the mutex twice in one thread, which
// std::mutex does not allow.
Result<std::vector<Value>> WorldStore::rows(const std::string& sql, const std::vector<Value>& args) {
    std::lock_guard lock(mu_);
    return runSql(db_->handle(), sql, args);
}

Result<Value> WorldStore::scalar(const std::string& sql, const std::vector<Value>& args) {
    return firstValue(rows(sql, args));
}

// Locals are destroyed in reverse order, so after an error the uncommitted transaction ends before
// the mutex is released and no other thread gets in between. The Change lives only for this call,
// so apply must not keep a reference to it.
Status WorldStore::change(const std::function<Status(Change&)>& apply) {
    std::lock_guard lock(mu_);
    auto tx = SqliteTransaction::begin(*db_);
    if (!tx.ok()) return tx.takeError();
    Change c(*db_);
    RH_TRY(apply(c));
    return (*tx)->commit();
}

// Rows that the statement returns are dropped. A failure here does not end the transaction: apply
// has to return the error for the change to be undone.
Status WorldStore::Change::run(const std::string& sql, const std::vector<Value>& args) {
    auto r = runSql(db_.handle(), sql, args);
    if (!r.ok()) return r.takeError();
    return okStatus();
}

Result<std::vector<Value>> WorldStore::Change::rows(const std::string& sql, const std::vector<Value>& args) {
    return runSql(db_.handle(), sql, args);
}

Result<Value> WorldStore::Change::scalar(const std::string& sql, const std::vector<Value>& args) {
    // Calls runSql() directly, because WorldStore::scalar() would try to take the mutex again.
    return firstValue(runSql(db_.handle(), sql, args));
}

// The id belongs to the connection, not to a statement, so read it straight after the insert it
// concerns; a later insert in the same change replaces it.
int64_t WorldStore::Change::lastInsertRowId() const { return db_.lastInsertRowId(); }
int64_t WorldStore::Change::changes() const { return db_.changes(); }

}  // namespace rh::sample

namespace rh::sample {
namespace {

// A part of the world that is missing or is no array counts as empty, so the loops in seed() pass
// over it. The reference can point into v, which must outlive its use.
const Value::Array& seedItems(const Value& v) {
    static const Value::Array kNone;
    const Value::Array* a = v.ifArray();
    return a ? *a : kNone;
}

// The hashtags of a caption ("... #dance #city"), in order, without repeats.
std::vector<std::string> hashtagsOf(const std::string& caption) {
    std::vector<std::string> out;
    for (size_t at = caption.find('#'); at != std::string::npos; at = caption.find('#', at + 1)) {
        size_t end = at + 1;
        // "#dance, #city_2 #" gives dance and city_2; the lone # leaves an empty run that is
        // dropped below. The cast is needed because isalnum is undefined for negative char values,
        // which the bytes of UTF-8 text can be.
        while (end < caption.size() && (std::isalnum(static_cast<unsigned char>(caption[end])) || caption[end] == '_'))
            ++end;
        std::string tag = caption.substr(at + 1, end - at - 1);
        if (!tag.empty() && std::find(out.begin(), out.end(), tag) == out.end()) out.push_back(tag);
    }
    return out;
}

}  // namespace

// The world's people, klippets and songs from the seed records, and what connects them: likes by
// several people on every klippet, the comments, the follows, a private account, people waiting
// for the account's approval, an inbox with a row of every kind, sound categories, the charts and
// the remote settings that switch on every feature the app gates behind one.
Status WorldStore::seed(const SampleWorld& world) {
    // Takes the mutex and a transaction itself instead of going through change(). An early return
    // leaves the transaction uncommitted, so the seed rows arrive together or not at all.
    std::lock_guard lock(mu_);
    auto tx = SqliteTransaction::begin(*db_);
    if (!tx.ok()) return tx.takeError();
    Change c(*db_);
    // Equal to the creation time that buildRecords() gives the first klippet, so klippets,
    // requests and inbox rows share one scale. Move both numbers together.
    const int64_t base = 1'765'000'000'000;  // milliseconds since 1970: the world's "now"
    const auto& users = seedItems(world.users);
    std::vector<std::string> bids;
    for (size_t i = 0; i < users.size(); ++i) {
        const Value& u = users[i];
        const std::string bid = u["bid"].stringValue();
        bids.push_back(bid);
        const bool account = bid == world.accountBid;
        // One private account among the others (its klippets need an accepted follow request).
        const bool secret = i + 1 == users.size() - 3;
        // The account alone gets an e-mail address and a password; the others hold NULL, which a
        // UNIQUE column accepts many times. Indices 1 to 6 are featured, and gender alternates
        // between 1 and 2.
        RH_TRY(c.run("INSERT INTO users (bid, user_id, handle, nick, icon, bio, email, password, secret, featured, gender) "
                     "VALUES (?,?,?,?,?,?,?,?,?,?,?)",
                     {Value(bid), Value(u["userId"].int64Value()), u["handle"], u["nickName"], u["icon"], u["bio"],
                      account ? Value(world.secrets.email) : Value(), account ? Value(passwordHash(world.secrets.password)) : Value(),
                      Value(int64_t(secret)), Value(int64_t(i >= 1 && i <= 6)), Value(int64_t(i % 2 + 1))}));
    }
    RH_TRY(c.run("INSERT INTO sessions (token, bid, created) VALUES (?,?,?)",
                 {Value(world.secrets.sessionToken), Value(world.accountBid), Value(base)}));
    const auto& songs = seedItems(world.songs);
    for (size_t s = 0; s < songs.size(); ++s) {
        const Value& song = songs[s];
        const int64_t id = song["trackId"].int64Value();
        RH_TRY(c.run("INSERT INTO tracks (track_id, title, artist, artist_id, preview, cover, foreign_id) VALUES (?,?,?,?,?,?,?)",
                     {Value(id), song["title"], song["artist"], Value(int64_t(9000 + s)), song["previewUri"], song["cover"],
                      Value(std::to_string(id))}));
    }
    // Sound categories: every song in one of three, and the first two in "Popular" as well.
    const char* categories[] = {"Popular", "Chill", "Upbeat"};
    // Without songs the cover is empty text, as the column is NOT NULL; the test also keeps the
    // modulo from dividing by zero.
    for (int64_t t = 0; t < 3; ++t)
        RH_TRY(c.run("INSERT INTO categories (tag_id, name, cover, sequence) VALUES (?,?,?,?)",
                     {Value(int64_t(71 + t)), Value(categories[t]),
                      songs.empty() ? Value("") : songs[size_t(t) % songs.size()]["cover"], Value(t)}));
    // Song s goes into 72 + s % 2: songs 0, 2 and 4 into 72 (Chill), 1, 3 and 5 into 73 (Upbeat).
    // Songs 0, 1 and 2 join 71 (Popular) as well.
    for (size_t s = 0; s < songs.size(); ++s) {
        RH_TRY(c.run("INSERT OR IGNORE INTO category_tracks (tag_id, track_id) VALUES (?,?)",
                     {Value(int64_t(71 + 1 + s % 2)), songs[s]["trackId"]}));
        if (s < 3) RH_TRY(c.run("INSERT OR IGNORE INTO category_tracks (tag_id, track_id) VALUES (71,?)", {songs[s]["trackId"]}));
    }
    // The first six are promoted. They go in before the hashtags of the captions, whose INSERT OR
    // IGNORE then keeps the row written here.
    const auto& tags = seedItems(world.tags);
    for (size_t t = 0; t < tags.size(); ++t)
        RH_TRY(c.run("INSERT INTO tags (name, description, promoted) VALUES (?,?,?)",
                     {tags[t], Value("Klippets about " + tags[t].stringValue()), Value(int64_t(t < 6))}));
    const auto& klippets = seedItems(world.klippets);
    // A klippet gets (k * 7) % users + 1 likes, from users picked 7 apart: with twelve users, k =
    // 2 gets three, from indices 11, 6 and 1. As 7 and 12 share no factor, no user comes up twice.
    // The modulo needs at least one user, which readWorld() in SampleData.cpp insists on.
    for (size_t k = 0; k < klippets.size(); ++k) {
        // What the records lack is worked out from k: k = 8 is not promoted (8 % 3 is 2), has 424
        // % 400 + 20 = 44 loops and lies at 37.78, -122.39.
        const Value& r = klippets[k];
        const int64_t id = r["klippetId"].int64Value();
        // An index into the songs, not a track id. A negative value becomes huge as size_t, and an
        // index past the end stores NULL as the track.
        const size_t song = size_t(r["song"].int64Value());
        // Around the configured location (the nearby feed), a few kilometres apart.
        RH_TRY(c.run("INSERT INTO klippets (klippet_id, bid, owner, caption, video, thumb, width, height, track_id, created, "
                     "promoted, loops, latitude, longitude) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
                     {Value(id), r["bid"], r["ownerBid"], r["caption"], r["videoUri"], r["thumbnailUri"], r["width"],
                      r["height"], song < songs.size() ? songs[song]["trackId"] : Value(), r["createTime"],
                      Value(int64_t(k % 3 == 0)), Value(int64_t((k * 53) % 400 + 20)),
                      Value(37.77 + double(k % 7) * 0.01), Value(-122.42 + double(k % 5) * 0.01)}));
        for (const auto& tag : hashtagsOf(r["caption"].stringValue())) {
            RH_TRY(c.run("INSERT OR IGNORE INTO tags (name, description) VALUES (?,?)", {Value(tag), Value("Klippets about " + tag)}));
            RH_TRY(c.run("INSERT OR IGNORE INTO klippet_tags (klippet_id, tag) VALUES (?,?)", {Value(id), Value(tag)}));
        }
        // Likes by several people: more on some klippets than on others.
        for (size_t j = 0; j < (k * 7) % bids.size() + 1 && j < bids.size(); ++j)
            RH_TRY(c.run("INSERT OR IGNORE INTO likes (bid, klippet_id) VALUES (?,?)",
                         {Value(bids[(k * 5 + j * 7 + 1) % bids.size()]), Value(id)}));
        // Dates the comments one minute apart, the first of them one minute after the klippet. The
        // lists are keyed by the klippet id as text.
        int64_t n = 0;
        for (const auto& comment : seedItems(world.comments[std::to_string(id)]))
            RH_TRY(c.run("INSERT INTO comments (comment_id, bid, klippet_id, author, text, created) VALUES (?,?,?,?,?,?)",
                         {comment["commentId"], comment["bid"], Value(id), comment["userBid"], comment["content"],
                          Value(r["createTime"].int64Value() + 60'000 * ++n)}));
    }
    for (const auto& pair : seedItems(world.follows))
        RH_TRY(c.run("INSERT OR IGNORE INTO follows (follower, followed) VALUES (?,?)", {pair[0], pair[1]}));
    // People waiting for the account's approval, and a best fan of the account.
    const std::string me = world.accountBid;
    std::vector<std::string> others;
    for (const auto& b : bids)
        if (b != me) others.push_back(b);
    if (others.size() >= 6) {
        // Nobody should both follow the account and wait for its approval. With twelve users
        // others[7] and others[8] are u09 and u10, and buildRecords() lets u10 follow u01 (9 + 3
        // wraps to 0), so that row goes before the requests are written.
        RH_TRY(c.run("DELETE FROM follows WHERE follower IN (?,?) AND followed = ?", {Value(others[7 % others.size()]),
                                                                                   Value(others[8 % others.size()]), Value(me)}));
        for (size_t i : {size_t(7), size_t(8)})
            RH_TRY(c.run("INSERT OR IGNORE INTO follow_requests (requester, target, created) VALUES (?,?,?)",
                         {Value(others[i % others.size()]), Value(me), Value(base - int64_t(i) * 600'000)}));
        RH_TRY(c.run("INSERT OR IGNORE INTO best_fans (bid, fan) VALUES (?,?)", {Value(me), Value(others[0])}));
        // A friend: the first other person and the account follow each other.
        RH_TRY(c.run("INSERT OR IGNORE INTO follows (follower, followed) VALUES (?,?)", {Value(others[0]), Value(me)}));
    }
    // The account's inbox: one row of every kind the inbox shows, newest first, from other people
    // and on the account's own klippets.
    auto mine = c.rows("SELECT klippet_id FROM klippets WHERE owner = ? ORDER BY created DESC", {Value(me)});
    if (!mine.ok()) return mine.takeError();
    const Value myKlippet = mine->empty() ? Value() : (*mine)[0]["klippet_id"];
    struct Row {
        int64_t type;
        bool onKlippet;
        const char* message;
    };
    // The order here is the inbox order, since the loop below dates each row one hour before the
    // previous one. Type 15 is absent because those rows are made from the follow requests
    // afterwards.
    const Row kinds[] = {{1, false, nullptr},  {2, true, nullptr},  {10, true, "Love the colours in this one!"},
                         {8, true, "love this"}, {9, true, "again please"}, {12, true, "@ada look at this"},
                         {13, true, nullptr}, {14, true, nullptr},  {4, true, nullptr},
                         {17, true, nullptr}, {18, true, nullptr},  {19, false, nullptr},
                         {16, false, nullptr}, {22, false, nullptr}, {23, true, "so smooth"},
                         {3, true, nullptr},  {7, true, nullptr},   {6, false, nullptr},
                         {5, false, nullptr}, {0, false, "Welcome to Reelhop! Post your first klippet."}};
    int64_t at = base;
    size_t who = 0;
    for (const Row& row : kinds) {
        // These rows carry no sender and leave who unchanged, as who++ is evaluated just for the
        // other rows. Rows dated more than eight hours before base count as checked, so the first
        // nine stay unchecked and the remaining eleven are checked.
        const bool fromSystem = row.type == 0 || row.type == 3 || row.type == 6 || row.type == 7;
        RH_TRY(c.run("INSERT INTO notifications (to_bid, by_bid, type, klippet_id, message, created, checked) VALUES (?,?,?,?,?,?,?)",
                     {Value(me), fromSystem || others.empty() ? Value() : Value(others[who++ % others.size()]),
                      Value(row.type), row.onKlippet ? myKlippet : Value(),
                      row.message ? Value(row.message) : Value(), Value(at), Value(int64_t(at < base - 8 * 3'600'000))}));
        at -= 3'600'000;
    }
    // Follow requests show as their own rows (the inbox gathers them under one entry).
    auto waiting = c.rows("SELECT requester, created FROM follow_requests WHERE target = ?", {Value(me)});
    if (!waiting.ok()) return waiting.takeError();
    for (const auto& w : *waiting)
        RH_TRY(c.run("INSERT INTO notifications (to_bid, by_bid, type, created) VALUES (?,?,15,?)",
                     {Value(me), w["requester"], w["created"]}));
    // Configuration items: the remote settings (every gated feature on), the charts and the lists.
    const Value parameters{{"ui-chat-show", true},
                           {"ui-show-photo-story", int64_t(3)},
                           {"ui-handle-editable", true},
                           {"ui-show-search", true},
                           {"search-comments-from-cloud", true},
                           {"user-handle-modify-gap", int64_t(0)}};
    // The settings are one JSON text under one key, so changing one of them means rewriting the
    // whole text.
    RH_TRY(c.run("INSERT INTO config (key, content) VALUES ('parameters', ?)", {Value(parameters.toJson())}));
    RH_TRY(c.run("INSERT INTO config (key, content) VALUES ('artistBlackList', '[]')"));
    return (*tx)->commit();
}

}  // namespace rh::sample
