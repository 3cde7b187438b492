// The client's store of one account: conversations and messages in "im/<account>/im.sqlite".
// Used only on the client's thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Result.h"
#include "platform/im/ImMessage.h"

namespace rh {

class SqliteConnection;

struct ImStoredConversation {
    std::string chatter;
    ImChatType type = ImChatType::Chat;
};

class ImStore {
public:
    static Result<std::unique_ptr<ImStore>> open(const std::string& path);
    ~ImStore();

    // False when a message with that id is stored already (the insert is then dropped).
    Result<bool> insert(const ImMessage& m, int deliveryState);
    Status updateState(const std::string& id, int state);
    std::optional<int> state(const std::string& id);
    Status updateBodies(const std::string& id, const std::vector<ImMessageBody>& bodies);
    std::optional<ImMessagePtr> message(const std::string& id);
    std::vector<ImMessagePtr> load(const std::string& chatter, size_t count, const std::string& beforeId,
                                   bool fromOthersOnly);
    int64_t unread(const std::string& chatter);  // all conversations when empty
    Status markRead(const std::string& chatter);
    bool remove(const std::string& id);
    Status ensureConversation(const std::string& chatter, ImChatType type);
    bool removeConversation(const std::string& chatter, bool deleteMessages);
    std::vector<ImStoredConversation> conversations();
    // A fetch that was under way when the last process ended never finishes: its "downloading"
    // statuses become "failed", so that a tap fetches again.
    Status failInterruptedDownloads();
    // Runs a batch of writes in one transaction.
    Status begin();
    Status commit();

private:
    explicit ImStore(std::unique_ptr<SqliteConnection> db);
    ImMessagePtr rowToMessage(void* stmt);
    std::unique_ptr<SqliteConnection> db_;
    std::optional<std::string> batchChatter_;  // the conversation written in the open transaction
};

}  // namespace rh
