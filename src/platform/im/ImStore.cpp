/*
 * Keeps one account's messages and conversations in an SQLite database and rebuilds message
 * objects from its rows. Inserting a message first makes sure its conversation has a row, then
 * ignores an id that is already there, so the same message may be delivered twice. Several inserts
 * can be grouped between begin() and commit(); in that span the store remembers the last
 * conversation written to spare repeated writes. Reads return new message objects, so a later
 * change in the database does not show in those already handed out. The class takes no lock of its
 * own: its callers must keep calls from overlapping.
 */
#include "platform/im/ImStore.h"

#include <algorithm>
#include <array>
#include <string>

#include <sqlite3.h>

#include "platform/base/Log.h"
#include "platform/sqlite/SqliteConnection.h"

namespace rh {

namespace {

// The UNIQUE id is what lets a repeated insert be ignored. seq grows with each stored row and
// orders messages that share a timestamp; the index follows the order in which load() reads a
// conversation. Since the tables are created only if absent, a column added here does not reach an
// existing database.
constexpr const char* kImSchema = R"(
CREATE TABLE IF NOT EXISTS conversations (chatter TEXT PRIMARY KEY, chatType INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS messages (
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  id TEXT NOT NULL UNIQUE,
  chatter TEXT NOT NULL,
  chatType INTEGER NOT NULL,
  fromUser TEXT NOT NULL,
  toUser TEXT NOT NULL,
  groupSender TEXT NOT NULL,
  ts INTEGER NOT NULL,
  bodies TEXT NOT NULL,
  ext TEXT NOT NULL,
  outgoing INTEGER NOT NULL,
  command INTEGER NOT NULL,
  state INTEGER NOT NULL,
  isRead INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS messages_chatter ON messages (chatter, ts, seq);
)";

// rowToMessage() reads these by position, 0 for id up to 11 for isRead, so a change of order here
// needs the same change there.
constexpr const char* kImColumns =
    "id, chatter, chatType, fromUser, toUser, groupSender, ts, bodies, ext, outgoing, state, isRead";

Error imStoreFailure(const SqliteFailure& f) {
    return Error(std::string("reelhop.im.store"), int64_t(f.code), std::string_view(std::string(f.message) + " (" + std::string(f.detail) + ")"));
}

}  // namespace

ImStore::ImStore(std::unique_ptr<SqliteConnection> db) : db_(std::move(db)) {}
ImStore::~ImStore() = default;

Result<std::unique_ptr<ImStore>> ImStore::open(const std::string& path) {
    SqliteOptions options;
    auto db = SqliteConnection::open(path, options, &imStoreFailure);
    if (!db.ok()) return db.takeError();
    RH_TRY((*db)->exec(kImSchema));
    return std::unique_ptr<ImStore>(new ImStore(std::move(db).value()));
}

// True for a new row, false when the id was already stored; the old row then keeps its state,
// bodies and read mark.
Result<bool> ImStore::insert(const ImMessage& m, int deliveryState) {
    RH_TRY(ensureConversation(m.conversationChatter, m.chatType));
    auto st = db_->cachedLiteral(
        "INSERT OR IGNORE INTO messages (id, chatter, chatType, fromUser, toUser, groupSender, ts, bodies, "
        "ext, outgoing, command, state, isRead) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?)");
    if (!st.ok()) return st.takeError();
    SqliteStatement& s = **st;
    SqliteStatement::Scope scope(s);
    Value::Array bodies;
    for (const auto& b : m.bodies) {
        Value v = b.toWire();
        // The local keys go on top of the wire form so that paths and download statuses survive a
        // restart. updateBodies() writes the same keys and rowToMessage() reads them back, so the
        // three must change together.
        if (!b.localPath.empty()) v.set("local", b.localPath);
        if (!b.thumbnailLocalPath.empty()) v.set("thumb", b.thumbnailLocalPath);
        v.set("thumbStatus", b.thumbnailDownloadStatus);
        v.set("fileStatus", b.attachmentDownloadStatus);
        bodies.push_back(std::move(v));
    }
    s.bindText(1, m.messageId);
    s.bindText(2, m.conversationChatter);
    s.bindInt64(3, int(m.chatType));
    s.bindText(4, m.from);
    s.bindText(5, m.to);
    s.bindText(6, m.groupSenderName);
    s.bindInt64(7, m.timestamp);
    s.bindText(8, Value(std::move(bodies)).toJson());
    s.bindText(9, m.ext.toJson());
    s.bindInt64(10, m.isOutgoing ? 1 : 0);
    s.bindInt64(11, m.isCommand() ? 1 : 0);
    // The state comes from the argument, not from the message's own deliveryState.
    s.bindInt64(12, deliveryState);
    // Outgoing messages and commands are stored as read, which keeps them out of the counts of
    // unread().
    s.bindInt64(13, (m.isRead || m.isOutgoing || m.isCommand()) ? 1 : 0);
    RH_TRY(s.run());
    return db_->changes() > 0;
}

// An id that is not stored changes no row and is not an error.
Status ImStore::updateState(const std::string& id, int state) {
    auto st = db_->cachedLiteral("UPDATE messages SET state = ? WHERE id = ?");
    if (!st.ok()) return st.takeError();
    SqliteStatement::Scope scope(**st);
    (*st)->bindInt64(1, state);
    (*st)->bindText(2, id);
    return (*st)->run();
}

// Nullopt covers both an unknown id and a failed read.
std::optional<int> ImStore::state(const std::string& id) {
    auto st = db_->cachedLiteral("SELECT state FROM messages WHERE id = ?");
    if (!st.ok()) return std::nullopt;
    SqliteStatement::Scope scope(**st);
    (*st)->bindText(1, id);
    auto row = (*st)->step();
    if (!row.ok() || !*row) return std::nullopt;
    return int((*st)->int64(0));
}

// Replaces the stored list as a whole, so the caller must pass every body, not just the changed
// one.
Status ImStore::updateBodies(const std::string& id, const std::vector<ImMessageBody>& list) {
    Value::Array bodies;
    for (const auto& b : list) {
        Value v = b.toWire();
        if (!b.localPath.empty()) v.set("local", b.localPath);
        if (!b.thumbnailLocalPath.empty()) v.set("thumb", b.thumbnailLocalPath);
        v.set("thumbStatus", b.thumbnailDownloadStatus);
        v.set("fileStatus", b.attachmentDownloadStatus);
        bodies.push_back(std::move(v));
    }
    auto st = db_->cachedLiteral("UPDATE messages SET bodies = ? WHERE id = ?");
    if (!st.ok()) return st.takeError();
    SqliteStatement::Scope scope(**st);
    (*st)->bindText(1, Value(std::move(bodies)).toJson());
    (*st)->bindText(2, id);
    return (*st)->run();
}

// Turns downloads still marked as running into failed ones. It must not run while a download is
// really under way, as it cannot tell that from one cut short.
Status ImStore::failInterruptedDownloads() {
    std::vector<std::string> ids;
    {
        // Matches both "thumbStatus":0 and "fileStatus":0, where 0 is Downloading, and relies on
        // toJson() putting no space after the colon. The inner block ends this statement before
        // the loop below rewrites the same table.
        auto st = db_->prepare("SELECT id FROM messages WHERE outgoing = 0 AND bodies LIKE '%Status\":0%'");
        if (!st.ok()) return st.takeError();
        while (true) {
            auto row = st->step();
            if (!row.ok()) return row.takeError();
            if (!*row) break;
            ids.push_back(st->text(0));
        }
    }
    for (const auto& id : ids) {
        auto stored = message(id);
        if (!stored) continue;
        auto bodies = (*stored)->bodies;
        for (auto& b : bodies) {
            // The pattern does not tell which status matched, so each is checked by itself and a
            // finished file keeps its status beside a failed thumbnail.
            if (b.thumbnailDownloadStatus == kImAttachmentDownloading) b.thumbnailDownloadStatus = kImAttachmentFailed;
            if (b.attachmentDownloadStatus == kImAttachmentDownloading) b.attachmentDownloadStatus = kImAttachmentFailed;
        }
        RH_TRY(updateBodies(id, bodies));
    }
    return okStatus();
}

// stmt must point to a SqliteStatement that stands on a row selected with kImColumns; the cast
// checks neither.
ImMessagePtr ImStore::rowToMessage(void* stmt) {
    auto& s = *static_cast<SqliteStatement*>(stmt);
    auto m = std::make_shared<ImMessage>();
    m->messageId = s.text(0);
    m->conversationChatter = s.text(1);
    m->chatType = ImChatType(s.int64(2));
    m->from = s.text(3);
    m->to = s.text(4);
    m->groupSenderName = s.text(5);
    m->timestamp = s.int64(6);
    auto bodies = Value::fromJson(s.textView(7));
    if (bodies.ok() && bodies->isArray()) {
        for (const auto& v : *bodies->ifArray()) {
            auto b = ImMessageBody::fromWire(v);
            // An unreadable body is left out and the rest are kept, unlike in
            // ImMessage::fromWire(), so a stored message can come back with fewer bodies or none.
            if (!b) continue;
            b->localPath = v["local"].stringValue();
            b->thumbnailLocalPath = v["thumb"].stringValue();
            // Without the key the status keeps its default, NotStarted.
            if (v.contains("thumbStatus")) b->thumbnailDownloadStatus = int(v["thumbStatus"].int64Value());
            if (v.contains("fileStatus")) b->attachmentDownloadStatus = int(v["fileStatus"].int64Value());
            m->bodies.push_back(std::move(*b));
        }
    }
    auto ext = Value::fromJson(s.textView(8));
    m->ext = ext.ok() && ext->isDictionary() ? std::move(ext).value() : Value::dictionary();
    m->isOutgoing = s.int64(9) != 0;
    m->deliveryState.set(int(s.int64(10)));
    m->isRead = s.int64(11) != 0;
    return m;
}

// Finds commands too, which load() leaves out. Nullopt covers both an unknown id and a failed
// read.
std::optional<ImMessagePtr> ImStore::message(const std::string& id) {
    auto st = db_->prepare(std::string("SELECT ") + kImColumns + " FROM messages WHERE id = ?");
    if (!st.ok()) return std::nullopt;
    st->bindText(1, id);
    auto row = st->step();
    if (!row.ok() || !*row) return std::nullopt;
    return rowToMessage(&*st);
}

std::vector<ImMessagePtr> ImStore::load(const std::string& chatter, size_t count, const std::string& beforeId,
                                        bool fromOthersOnly) {
    std::vector<ImMessagePtr> out;
    if (count == 0) return out;
    // The four forms of the query, each prepared once per connection and kept (a conversation's
    // latest message is read for every row and every unread recount).
    static const std::array<std::string, 4> kForms = [] {
        std::array<std::string, 4> forms;
        for (int form = 0; form < 4; ++form) {
            // The numbered parameters keep their places in all four forms: the limit is ?3 even
            // where ?2 does not occur.
            std::string sql = std::string("SELECT ") + kImColumns + " FROM messages WHERE chatter = ?1 AND command = 0";
            if (form & 1) sql += " AND outgoing = 0";
            // Compares the timestamp first, then seq: before a message with ts 500 and seq 9 come
            // all with a lower ts, and those with ts 500 and seq up to 8. An unknown id makes the
            // comparison NULL, so no row is returned.
            if (form & 2) sql += " AND (ts, seq) < (SELECT ts, seq FROM messages WHERE id = ?2)";
            sql += " ORDER BY ts DESC, seq DESC LIMIT ?3";
            forms[size_t(form)] = std::move(sql);
        }
        return forms;
    }();
    // Bit 0 asks for others' messages, bit 1 for those before an id: both together pick form 3.
    // The strings are static, so the pointer passed on stays valid.
    const size_t form = (fromOthersOnly ? 1 : 0) | (beforeId.empty() ? 0 : 2);
    auto st = db_->cachedLiteral(kForms[form].c_str());
    if (!st.ok()) {
        RH_LOG(Warning) << "im store: " << st.error().debugDescription();
        return out;
    }
    SqliteStatement& s = **st;
    SqliteStatement::Scope scope(s);
    s.bindText(1, chatter);
    if (!beforeId.empty()) s.bindText(2, beforeId);
    s.bindInt64(3, int64_t(count));
    while (true) {
        auto row = s.step();
        // A failed step ends the loop like the last row does, and the rows read so far are
        // returned.
        if (!row.ok() || !*row) break;
        out.push_back(rowToMessage(&s));
    }
    // The query runs newest first so that LIMIT keeps the newest rows; callers get them in time
    // order.
    std::reverse(out.begin(), out.end());
    return out;
}

// An empty chatter counts across all conversations. A failed query gives 0, the same as nothing
// unread.
int64_t ImStore::unread(const std::string& chatter) {
    auto st = chatter.empty()
                  ? db_->prepare("SELECT COUNT(*) FROM messages WHERE isRead = 0")
                  : db_->prepare("SELECT COUNT(*) FROM messages WHERE isRead = 0 AND chatter = ?");
    if (!st.ok()) return 0;
    if (!chatter.empty()) st->bindText(1, chatter);
    auto row = st->step();
    return row.ok() && *row ? st->int64(0) : 0;
}

Status ImStore::markRead(const std::string& chatter) {
    auto st = db_->prepare("UPDATE messages SET isRead = 1 WHERE chatter = ? AND isRead = 0");
    if (!st.ok()) return st.takeError();
    st->bindText(1, chatter);
    return st->run();
}

// True only when a row was deleted. The conversation's own row stays, even after its last message
// is gone.
bool ImStore::remove(const std::string& id) {
    auto st = db_->prepare("DELETE FROM messages WHERE id = ?");
    if (!st.ok()) return false;
    st->bindText(1, id);
    return st->run().ok() && db_->changes() > 0;
}

// A conversation that already has a row keeps the chat type it was first stored with.
Status ImStore::ensureConversation(const std::string& chatter, ImChatType type) {
    // A batch's messages mostly share their conversation: its row is written once per transaction.
    // Only while that transaction is open (one that failed and rolled back took the row with it).
    const bool inTransaction = sqlite3_get_autocommit(db_->handle()) == 0;
    // Only the last chatter is remembered: for messages of A, A, B, A the second is skipped, while
    // the fourth runs the insert again and IGNORE leaves the row as it is.
    if (inTransaction && batchChatter_ && *batchChatter_ == chatter) return okStatus();
    auto st = db_->cachedLiteral("INSERT OR IGNORE INTO conversations (chatter, chatType) VALUES (?, ?)");
    if (!st.ok()) return st.takeError();
    SqliteStatement::Scope scope(**st);
    (*st)->bindText(1, chatter);
    (*st)->bindInt64(2, int(type));
    RH_TRY((*st)->run());
    if (inTransaction) batchChatter_ = chatter;
    return okStatus();
}

bool ImStore::removeConversation(const std::string& chatter, bool deleteMessages) {
    // Forgotten first, or a later insert in the same transaction would take the deleted row for
    // present and not write it again.
    batchChatter_.reset();
    auto st = db_->prepare("DELETE FROM conversations WHERE chatter = ?");
    if (!st.ok()) return false;
    st->bindText(1, chatter);
    if (!st->run().ok()) return false;
    // Read before the second DELETE, which would replace the count. The result thus tells of the
    // conversation's row, not of its messages.
    const bool removed = db_->changes() > 0;
    if (deleteMessages) {
        auto del = db_->prepare("DELETE FROM messages WHERE chatter = ?");
        if (del.ok()) {
            del->bindText(1, chatter);
            (void)del->run();
        }
    }
    return removed;
}

std::vector<ImStoredConversation> ImStore::conversations() {
    std::vector<ImStoredConversation> out;
    // Latest activity first, commands not counted. A conversation without such messages has a NULL
    // maximum, which SQLite sorts last in descending order; chatter settles ties.
    auto st = db_->prepare(
        "SELECT c.chatter, c.chatType FROM conversations c ORDER BY "
        "(SELECT MAX(ts) FROM messages m WHERE m.chatter = c.chatter AND m.command = 0) DESC, c.chatter");
    if (!st.ok()) return out;
    while (true) {
        auto row = st->step();
        if (!row.ok() || !*row) break;
        out.push_back({st->text(0), ImChatType(st->int64(1))});
    }
    return out;
}

// IMMEDIATE takes the write lock at once, so a clash with another writer shows up here and not
// halfway through the batch. SQLite refuses a second BEGIN inside an open transaction, so calls
// cannot be nested.
Status ImStore::begin() {
    batchChatter_.reset();
    return db_->exec("BEGIN IMMEDIATE");
}

Status ImStore::commit() {
    // Cleared whether or not COMMIT succeeds: the next insert then at worst repeats an insert that
    // is ignored.
    batchChatter_.reset();
    return db_->exec("COMMIT");
}

}  // namespace rh
