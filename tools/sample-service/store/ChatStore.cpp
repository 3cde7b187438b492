/*
 * Keeps the chat's accounts, its messages and the list of who still has to receive each message in
 * the world store's tables. keepMessage writes a message and one mailbox row for each account it
 * waits for. acknowledge removes those rows but leaves the message, and load puts the two together
 * again. Errors are returned to the caller, not thrown as in the routes.
 */
#include "store/ChatStore.h"

#include <map>

#include "platform/base/Digest.h"
#include "store/WorldStore.h"

namespace rh::sample {

Result<bool> ChatStore::isEmpty() {
    // The sum is 0 only when there are neither accounts nor messages.
    RH_ASSIGN_OR_RETURN(Value n, store_.scalar("SELECT (SELECT COUNT(*) FROM chat_accounts) + (SELECT COUNT(*) FROM chat_messages)"));
    return n.int64Value() == 0;
}

Result<KeptChats> ChatStore::load() {
    KeptChats kept;
    RH_ASSIGN_OR_RETURN(auto accounts, store_.rows("SELECT account, password FROM chat_accounts ORDER BY rowid"));
    for (const auto& a : accounts) kept.accounts.emplace_back(a["account"].stringValue(), a["password"].stringValue());
    RH_ASSIGN_OR_RETURN(auto waiting, store_.rows("SELECT message_row, account FROM chat_mailbox ORDER BY position"));
    std::map<int64_t, std::vector<std::string>> waitingFor;
    // The accounts are grouped by their message's rowid, in mailbox order, so the loop below can
    // pick up each message's list without another query.
    for (const auto& w : waiting) waitingFor[w["message_row"].int64Value()].push_back(w["account"].stringValue());
    RH_ASSIGN_OR_RETURN(auto messages, store_.rows("SELECT rowid AS message_row, record, full, thumb FROM chat_messages ORDER BY rowid"));
    for (const auto& m : messages) {
        auto record = Value::fromJson(m["record"].stringValue());
        // A record this service did not write is left out rather than handed to a client.
        if (!record.ok() || !record->isDictionary()) continue;
        KeptChats::Message message;
        message.record = std::move(*record);
        // A message that everyone has acknowledged has no entry, and the map gives it an empty
        // list; it is still loaded.
        message.waitingFor = std::move(waitingFor[m["message_row"].int64Value()]);
        // An image that cannot be decoded becomes empty bytes, and the message is kept.
        message.full = base64Decode(m["full"].stringValue()).value_or(Bytes{});
        message.thumb = base64Decode(m["thumb"].stringValue()).value_or(Bytes{});
        kept.messages.push_back(std::move(message));
    }
    return kept;
}

// Keeping a known account again replaces its password.
Status ChatStore::keepAccount(const std::string& name, const std::string& password) {
    return store_.change([&](WorldStore::Change& c) {
        return c.run("INSERT INTO chat_accounts (account, password) VALUES (?, ?) "
                     "ON CONFLICT (account) DO UPDATE SET password = excluded.password",
                     {Value(name), Value(password)});
    });
}

Status ChatStore::keepMessage(const Value& record, const std::vector<std::string>& to, const Bytes& full, const Bytes& thumb) {
    return store_.change([&](WorldStore::Change& c) -> Status {
        // A sender's repeated message id keeps the first record and its images.
        RH_TRY(c.run("INSERT INTO chat_messages (message_id, sender, recipient, sent, record, full, thumb) VALUES (?,?,?,?,?,?,?) "
                     "ON CONFLICT (sender, message_id) DO NOTHING",
                     {record["id"], record["from"], record["to"], record["timestamp"], Value(record.toJson()),
                      Value(base64Encode(full)), Value(base64Encode(thumb))}));
        // The rowid is looked up because a repeated message inserts nothing, and the mailbox rows
        // must then point at the row already there.
        RH_ASSIGN_OR_RETURN(Value row, c.scalar("SELECT rowid FROM chat_messages WHERE sender = ? AND message_id = ?",
                                                {record["from"], record["id"]}));
        for (const auto& account : to)
            RH_TRY(c.run("INSERT INTO chat_mailbox (account, message_id, message_row) VALUES (?,?,?)",
                         {Value(account), record["id"], row}));
        return okStatus();
    });
}

Status ChatStore::acknowledge(const std::string& account, const std::vector<std::string>& ids) {
    return store_.change([&](WorldStore::Change& c) -> Status {
        // An id with nothing waiting deletes no row and still succeeds, so acknowledging twice is
        // no error.
        for (const auto& id : ids)
            RH_TRY(c.run("DELETE FROM chat_mailbox WHERE account = ? AND message_id = ?", {Value(account), Value(id)}));
        return okStatus();
    });
}

}  // namespace rh::sample
