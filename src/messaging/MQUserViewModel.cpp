#include "messaging/MQUserViewModel.h"

#include "messaging/MQConversationModel.h"
#include "messaging/MQEngine.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/im/ImClient.h"

namespace rh {

std::optional<Url> mqURLFromText(const std::optional<std::string>& text) {
    if (!text || text->empty()) return std::nullopt;
    auto url = Url::parse(*text);
    if (!url) return std::nullopt;
    return std::move(url).value();
}

MQUserViewModel::MQUserViewModel(const MQUser& user) : user_(user) {
    bindDataWithUser(user);
    NotificationCenter::defaultCenter().addObserver(this, std::string(kMQUserUpdatedNotification),
                                                    [this](const Notification& n) { userUpdated(n.object); });
}

MQUserViewModel::~MQUserViewModel() { NotificationCenter::defaultCenter().removeObserver(this); }

std::shared_ptr<MQUserViewModel> MQUserViewModel::instanceWithObject(const std::shared_ptr<const MQUser>& user) {
    return user ? std::make_shared<MQUserViewModel>(*user) : nullptr;
}

std::shared_ptr<MQUserViewModel> MQUserViewModel::currentUser() {
    auto app = MQEngine::sharedInstance().app();
    auto host = app ? app->currentUser() : nullptr;
    if (!host) return nullptr;
    auto user = std::make_shared<MQUser>(*host);
    const Value info = ImClient::shared().loginInfo();
    const Value& name = info["username"];
    if (name.isString() && !name.stringValue().empty())
        user->reelhopUsername = name.stringValue();
    else
        user->reelhopUsername.reset();
    user->setMurmoUsername(std::nullopt);
    return instanceWithObject(user);
}

void MQUserViewModel::bindDataWithUser(const MQUser& user) {
    chatterID_.set(user.murmoUsername());
    displayName_.set(user.nickname.value_or(""));
    const std::string handle = user.uniqueHandle.value_or("");
    displayUniqueHandle_.set(handle.empty() ? std::string() : "@" + handle);
    avatarImageURL_.set(mqURLFromText(user.iconURL));
}

void MQUserViewModel::userUpdated(const Value& object) {
    auto saved = object.ifReference<MQUser>();
    if (!saved) return;
    const auto mine = chatterID_.get();
    const auto theirs = saved->murmoUsername();
    if (!mine || mine->empty() || theirs != mine) return;
    user_ = *saved;
    bindDataWithUser(user_);
}

std::shared_ptr<MQConversationModel> MQUserViewModel::conversationWithThisUser() const {
    return MQConversationModel::startConversationWithUser(user_);
}

}  // namespace rh
