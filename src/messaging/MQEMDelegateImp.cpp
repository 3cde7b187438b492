/*
 * Reacts to events from the messaging client. An incoming message either becomes a local
 * notification, when the application is in the background, or a delayed vibration, when it is not.
 * Both paths share one timestamp of the last sound, so a burst of messages makes noise once per
 * quiet period. Command messages refresh a user's profile, sent messages are logged as an event,
 * and forced or failed logoffs end in an asynchronous logoff. The single shared instance is
 * created on first use behind a mutex.
 */
#include "messaging/MQEMDelegateImp.h"

#include <algorithm>
#include <mutex>

#include "messaging/MQViewModels.h"
#include "platform/base/Log.h"
#include "platform/base/TestingResets.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Application.h"
#include "platform/foundation/Device.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/im/ImClient.h"
#include "platform/kits/PushCenter.h"

namespace rh {

namespace mq_em_delegate {
std::mutex& mutex() {
    static std::mutex mu;
    return mu;
}
// Callers hold mutex() while they read or replace this pointer, which stays empty until
// sharedInstance() fills it.
std::shared_ptr<MQEMDelegateImp>& instance() {
    static std::shared_ptr<MQEMDelegateImp> imp;
    return imp;
}

// Whether the message (or every message of its conversation) has been read since it arrived.
bool isRead(const ImMessage& message) {
    if (message.isRead) return true;
    // The message's own flag may still be unset although the user has opened the chat, so a
    // conversation with no unread messages also counts as read. If no conversation is found, the
    // message counts as unread.
    auto conversation = ImClient::shared().conversationForChatter(message.conversationChatter, message.chatType, false);
    return conversation && conversation->unreadMessagesCount() == 0;
}
}  // namespace mq_em_delegate

std::shared_ptr<MQEMDelegateImp> MQEMDelegateImp::sharedInstance() {
    std::lock_guard lock(mq_em_delegate::mutex());
    auto& imp = mq_em_delegate::instance();
    if (!imp) imp = std::make_shared<MQEMDelegateImp>();
    return imp;
}

void MQEMDelegateImp::resetForTesting() {
    // Declared before the lock, so it is destroyed after it: the old instance's destructor runs
    // with the mutex released and could call sharedInstance() without deadlock.
    std::shared_ptr<MQEMDelegateImp> old;
    std::lock_guard lock(mq_em_delegate::mutex());
    old = std::move(mq_em_delegate::instance());
}
RH_TESTING_RESET(Services, [] { MQEMDelegateImp::resetForTesting(); });

void MQEMDelegateImp::didReceiveMessage(const ImMessagePtr& message) {
    if (!message) return;
    // One-to-one chats skip the ignore list; only groups and rooms can be silenced by their id.
    if (message->chatType != ImChatType::Chat && !needShowNotification(message->conversationChatter)) return;
    if (Application::shared().state() == Application::State::Background)
        showNotificationWithMessage(message);
    else
        playSoundAndVibration(message);
}

bool MQEMDelegateImp::needShowNotification(const std::string& chatterId) const {
    const auto ignored = ImClient::shared().ignoredGroupIds();
    return std::find(ignored.begin(), ignored.end(), chatterId) == ignored.end();
}

bool MQEMDelegateImp::mayPlaySound() const {
    // With no sound played yet the answer is yes. Otherwise at least kQuietSeconds must have
    // passed since the last vibration or notification sound, whichever came later.
    return !lastPlaySoundDate_ || Date::now().secondsSince1970() - lastPlaySoundDate_->secondsSince1970() >= kQuietSeconds;
}

void MQEMDelegateImp::playSoundAndVibration(const ImMessagePtr& message) {
    // The posted task holds a strong reference, so the object outlives the delay even if the
    // shared instance is reset. This requires the object to be owned by a shared_ptr.
    auto self = shared_from_this();
    RunLoop::main().postAfter(kVibrationDelay, [self, message] {
        // Read state is checked after the delay, not on arrival, so a message read in the meantime
        // stays silent.
        if (!mq_em_delegate::isRead(*message)) self->playSoundAndVibrationNow(message);
    });
}

void MQEMDelegateImp::playSoundAndVibrationNow(const ImMessagePtr&) {
    // Tested when the task fires: of several messages waiting together, the first sets the date
    // and the rest stop here.
    if (!mayPlaySound()) return;
    lastPlaySoundDate_ = Date::now();
    PushCenter::shared().playSystemSound(kVibrationSound);
}

std::string MQEMDelegateImp::previewText(const ImMessage& message) {
    const ImMessageBody* body = message.firstBody();
    std::optional<std::string> text;
    if (body) {
        switch (body->kind) {
            case ImBodyKind::Text: text = body->text; break;
            case ImBodyKind::Image: text = mqLocalized("sent you an image"); break;
            case ImBodyKind::Video: text = mqLocalized("sent you a video"); break;
            case ImBodyKind::Location: text = mqLocalized("sent you a location"); break;
            case ImBodyKind::Voice: text = mqLocalized("sent you a voice"); break;
            case ImBodyKind::Command: break;
        }
    }
    // A body of another kind has no summary of its own.
    if (!text) return mqLocalized("you have a new message");
    const Value& nickname = message.ext["mq_nickname"];
    // A missing, empty or non-text nickname falls back to "ghost". Groups and rooms replace this
    // label below only if their name is found.
    std::string label = nickname.isString() && !nickname.stringValue().empty() ? nickname.stringValue() : "ghost";
    ImClient& client = ImClient::shared();
    if (message.chatType == ImChatType::GroupChat) {
        const Value groups = client.groupList();
        if (const auto* list = groups.ifArray()) {
            for (const auto& group : *list) {
                if (group["groupId"].stringValue() != message.conversationChatter) continue;
                label = message.groupSenderName + "(" + group["groupSubject"].stringValue() + ")";
                break;
            }
        }
    } else if (message.chatType == ImChatType::ChatRoom) {
        // Room names are stored per signed-in account, as a map from room id to name.
        const std::string key = "OnceJoinedChatrooms_" + client.loginInfo()["username"].stringValue();
        const Value rooms = UserDefaults::standard().objectForKey(key);
        const Value& name = rooms[message.conversationChatter];
        if (name.isString()) label = message.groupSenderName + "(" + name.stringValue() + ")";
    }
    // Text follows a colon, other kinds a space: nickname "Ann" with text "hi" gives "Ann:hi",
    // while sender "Bob" in group "Climbing" gives "Bob(Climbing):hi".
    return body->kind == ImBodyKind::Text ? label + ":" + *text : label + " " + *text;
}

void MQEMDelegateImp::showNotificationWithMessage(const ImMessagePtr& message) {
    LocalNotification notification;
    notification.fireDate = Date::now().secondsSince1970();
    notification.alertBody = ImClient::shared().pushDisplayStyle() == 1 ? previewText(*message)
                                                                        : mqLocalized("you have a new message");
    notification.alertAction = mqLocalized("open");
    notification.timeZone = Device::timeZoneAbbreviation();
    // Within the quiet period the notification is still presented, only without a sound.
    if (mayPlaySound()) {
        notification.soundName = kLocalNotificationDefaultSoundName;
        lastPlaySoundDate_ = Date::now();
    }
    notification.userInfo = Value{{"MessageType", int64_t(message->chatType)},
                                  {"ConversationChatter", message->conversationChatter}};
    PushCenter::shared().presentLocalNotificationNow(std::move(notification));
    Application::shared().setIconBadgeNumber(Application::shared().iconBadgeNumber() + 1);
}

void MQEMDelegateImp::didReceiveCmdMessage(const ImMessagePtr& message) {
    // The null test must come first, since the later tests dereference the message.
    if (!message || !message->isCommand() || message->firstBody()->action != MQEngine::kRelationshipCommand) return;
    if (message->ext.contains("mq_relationship")) return;  // the relationship cache takes it
    const Value& id = message->ext["mq_userid"];
    if (id.isNull()) return;
    MQEngine::sharedInstance().updateProfileForUserWithId(id.int64Value(), nullptr);
}

void MQEMDelegateImp::didSendMessage(const ImMessagePtr& message, const ImError&) {
    // Commands are not messages the user wrote, so they are not counted.
    if (!message || message->isCommand()) return;
    auto app = MQEngine::sharedInstance().app();
    if (auto* logger = app ? app->eventLogger() : nullptr) logger->logEvent("directMessageSent");
}

void MQEMDelegateImp::didLoginFromOtherDevice() {
    // Keeps the device token: the account still receives pushes here until another sign-in.
    // Asynchronous: the main thread never waits on the service.
    ImClient::shared().asyncLogoff(false);
}

void MQEMDelegateImp::didLogoffWithError(const ImError& error) {
    // A logoff without an error needs no further action.
    if (error) ImClient::shared().asyncLogoff(false);
}

}  // namespace rh
