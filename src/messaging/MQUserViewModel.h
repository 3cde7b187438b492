// MQUserViewModel: the display form of one messaging user record (a conversation's peer, a person
// in the picker, a message's writer, the signed-in user): chatter id, name, "@handle", avatar URL.
// While it lives it follows every save of a record with the same chatter id
// ("MQ_USER_UPDATED_NOTIFICATION"); a model whose record has no chatter id follows nothing.
//
// Main thread.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "messaging/MQModel.h"
#include "messaging/MQViewModels.h"
#include "platform/base/Observable.h"
#include "platform/base/Url.h"

namespace rh {

class MQConversationModel;

// The URL of a text; none for none, "" or a text that is no URL.
std::optional<Url> mqURLFromText(const std::optional<std::string>& text);

class MQUserViewModel : public MQViewModel {
public:
    explicit MQUserViewModel(const MQUser& user);
    ~MQUserViewModel() override;
    MQUserViewModel(const MQUserViewModel&) = delete;
    MQUserViewModel& operator=(const MQUserViewModel&) = delete;

    // None for none.
    static std::shared_ptr<MQUserViewModel> instanceWithObject(const std::shared_ptr<const MQUser>& user);
    // The host's current user with the client's signed-in account name as its chatter id; none
    // while nobody is signed in to the app. A new model on every call.
    static std::shared_ptr<MQUserViewModel> currentUser();

    const Observable<std::optional<std::string>>& chatterID() const { return chatterID_; }
    const Observable<std::string>& displayName() const { return displayName_; }
    const Observable<std::string>& displayUniqueHandle() const { return displayUniqueHandle_; }
    const Observable<std::optional<Url>>& avatarImageURL() const { return avatarImageURL_; }
    const MQUser& underlayingUser() const { return user_; }

    void bindDataWithUser(const MQUser& user);
    std::shared_ptr<MQConversationModel> conversationWithThisUser() const;

private:
    void userUpdated(const Value& object);

    MQUser user_;
    Observable<std::optional<std::string>> chatterID_;
    Observable<std::string> displayName_;
    Observable<std::string> displayUniqueHandle_;
    Observable<std::optional<Url>> avatarImageURL_;
};

}  // namespace rh
