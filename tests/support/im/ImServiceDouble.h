// ImServiceDouble: the instant-messaging service on 127.0.0.1, for tests.
//
// It speaks the frame protocol of docs/layers/im.md with a frame reader of its own (no client
// code), and keeps accounts with their groups, one session per account, mailboxes (messages handed
// out but not yet acknowledged by the receiver, and those waiting for its next sign-in), the
// message ids it accepted from each sender, the attachments and the thumbnails it makes, bound
// device tokens with the push records they get ({"f", "t", "m"}), and every frame it read or wrote.
// Tests drive the clients by their calls and the service by the controls below. Thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Value.h"

namespace rh::test {

class ImServiceDouble {
public:
    ImServiceDouble();
    ~ImServiceDouble();
    ImServiceDouble(const ImServiceDouble&) = delete;
    ImServiceDouble& operator=(const ImServiceDouble&) = delete;

    // "127.0.0.1:<port>"
    std::string address() const;
    uint16_t port() const;

    static constexpr const char* kAppKey = "reelhop#direct";
    void setAppKey(std::string appKey);

    // Accounts.
    void addAccount(const std::string& name, const std::string& password);
    void setPassword(const std::string& name, const std::string& password);
    bool hasAccount(const std::string& name) const;
    void addGroup(const std::string& groupId, std::vector<std::string> members);
    // The messaging API's registry: "rh<userId>" with a random password, made on first call.
    std::pair<std::string, std::string> registerAccount(int64_t userId);

    // Controls.
    void holdAcks(bool hold);          // releasing sends the held acknowledgements
    void holdLoginAnswers(bool hold);  // releasing sends the held sign-in answers
    void failNextSend(int64_t code = 300);
    void dropConnection(const std::string& account);   // closes the account's connection
    void stallConnection(const std::string& account);  // reads on, answers nothing
    // A service that stops reading: the account's connection reads nothing more, so what its client
    // writes piles up until the socket is full; with stopAccepting no new connection is taken
    // either (they wait in the backlog, unanswered). The double's own writes go on: a peer that
    // stops reading holds up only its own connection. resumeReading() undoes both.
    void stopReading(const std::string& account, bool stopAccepting = false);
    void resumeReading();
    void refuseConnections(bool refuse);               // closes the listening socket
    // Puts a message ({id, from, to, chatType, groupSender, timestamp, bodies, ext}) into the mailbox
    // of "to" (or of each member of group "to") and hands it out when the account is connected.
    void deliver(Value message, std::vector<uint8_t> attachment = {});
    // A one-to-one message ("to" an account) that waits for every device of the account: the first
    // sign-in of each device ("firstOnDevice") gets it with the mailbox's offline messages,
    // acknowledged by another device or not; later sign-ins of a device get only the mailbox.
    // `now` false: from the next first sign-in on only (a kept one restored).
    void deliverToEveryDevice(Value message, bool now = true);
    // Called (under the double's lock: it must not call back into the double) with every message a
    // sender's "send" put into mailboxes for the first time; the messages it returns are delivered
    // as `deliver` would, after the sender's acknowledgement.
    void setAnswerer(std::function<std::vector<Value>(const Value& message)> answerer);
    // Fetches of an attachment part ("thumb" or "full") of a message fail from now on.
    void failAttachment(const std::string& messageId, const std::string& part);
    // Writes raw bytes to the account's connection (broken frames).
    void writeRaw(const std::string& account, const std::vector<uint8_t>& bytes);

    // What a service that outlives its process keeps: every change to the accounts and the
    // mailboxes is told to the keeper (on the double's own threads, under its lock: a keeper must
    // not call the double). restore() puts back a message it kept: the sender's id is known again
    // (a resend is not delivered twice), its attachment parts can be fetched, and it waits in the
    // mailboxes of `waitingFor`, neither sent nor told to the keeper.
    struct Keeper {
        std::function<void(const std::string& account, const std::string& password)> account;
        // A message put into the mailboxes of `to`, with its attachment parts ("full", "thumb").
        std::function<void(const Value& message, const std::vector<std::string>& to, const std::vector<uint8_t>& full,
                           const std::vector<uint8_t>& thumb)>
            delivered;
        // Messages the receiver acknowledged: out of its mailbox.
        std::function<void(const std::string& account, const std::vector<std::string>& ids)> acknowledged;
    };
    void setKeeper(Keeper keeper);
    void restore(const Value& message, const std::vector<std::string>& waitingFor, std::vector<uint8_t> full,
                 std::vector<uint8_t> thumb);

    // Inspection.
    bool isOnline(const std::string& account) const;
    size_t mailboxSize(const std::string& account) const;
    std::vector<Value> mailbox(const std::string& account) const;
    std::optional<std::string> boundToken(const std::string& account) const;
    std::vector<Value> pushRecords() const;
    std::vector<uint8_t> attachment(const std::string& messageId, const std::string& part) const;
    // Every frame: {"dir": "in"|"out", "account", "json"}; frames with op `op` only when given.
    std::vector<Value> frames(const std::string& op = {}) const;
    size_t connectionCount() const;  // connections accepted so far
    // Waits (real time) until pred() holds, checking after every change; false on time-out.
    bool waitFor(const std::function<bool()>& pred, double seconds = 10) const;

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace rh::test
