// MQMessageViewModel: one message of the instant-messaging client as the chat screen and the lists
// show it: outgoing or not, date, a one-line description, display parameters, the send status with
// a display status that lags 0.3 s (success and failure show at once), the send progress and an
// incoming image's receive status. One view model per message id (a discardable cache, dropped on a
// sign-out). The type comes from the message's last body (text 1, image 2, anything else or no body
// 0), and so does everything a type shows: that body is the one the type was made from.
//
// Subclasses register with `registerType`; text, image and unknown are registered from the start.
//
// Image receive status (t: thumbnail, a: attachment; 0 downloading, 1 done, 2 failed, 3 not
// started): a = 1 shows the image (success); else by t: 1 with a = 3 fetches the full image once
// and shows the thumbnail while downloading; 1 with a = 2 shows the thumbnail as failed and fetches
// nothing (a tap, `reloadMessage`, fetches again); 1 with a = 0 shows downloading; t = 0
// downloading; t = 2 a "mq_error" ("MQErrorDomain", 0) and thumbnail failed; t = 3 failed.
// "mq_image_url" is the file URL of the full picture once it is on the device (always for the
// user's own pictures, whatever became of their upload), else the remote URL ("" without one).
//
// Main thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "messaging/MQViewModels.h"
#include "platform/base/Date.h"
#include "platform/base/Observable.h"
#include "platform/foundation/Progress.h"
#include "platform/im/ImClient.h"

namespace rh {

class MQConversationModel;
class Timer;

inline constexpr const char* MQMessageViewModelSendStatusPending = "MQMessageViewModelSendStatusPending";
inline constexpr const char* MQMessageViewModelSendStatusSending = "MQMessageViewModelSendStatusSending";
inline constexpr const char* MQMessageViewModelSendStatusSendSuccess = "MQMessageViewModelSendStatusSendSuccess";
inline constexpr const char* MQMessageViewModelSendStatusSendFailed = "MQMessageViewModelSendStatusSendFailed";
inline constexpr const char* MQMessageViewModelReceiveStatusDownloading = "MQMessageViewModelReceiveStatusDownloading";
inline constexpr const char* MQMessageViewModelReceiveStatusDownloadSuccess =
    "MQMessageViewModelReceiveStatusDownloadSuccess";
inline constexpr const char* MQMessageViewModelReceiveStatusDownloadFailed =
    "MQMessageViewModelReceiveStatusDownloadFailed";
inline constexpr const char* MQMessageViewModelReceiveStatusThumbnailDownloadFailed =
    "MQMessageViewModelReceiveStatusThumbnailDownloadFailed";
inline constexpr const char* MQMessageViewModelDisplayParameters_Text = "mq_text";
inline constexpr const char* MQMessageViewModelDisplayParameters_ImageURL = "mq_image_url";
inline constexpr const char* MQMessageViewModelDisplayParameters_ImageLocalPath = "mq_image_local_path";
inline constexpr const char* MQMessageViewModelDisplayParameters_Error = "mq_error";

class MQMessageViewModel : public MQViewModel, public ImProgressListener,
                           public std::enable_shared_from_this<MQMessageViewModel> {
public:
    static constexpr double kGraceSeconds = 0.3;
    using Factory = std::function<std::shared_ptr<MQMessageViewModel>(const ImMessagePtr&)>;

    explicit MQMessageViewModel(ImMessagePtr message) : object_(std::move(message)) {}
    ~MQMessageViewModel() override;

    // The cached view model of the message's id, made by its type's class on a miss.
    static std::shared_ptr<MQMessageViewModel> instanceWithObject(const ImMessagePtr& message);
    static unsigned messageTypeForObject(const ImMessage& message);
    // The first registered class that handles a type (none when none does).
    static void registerType(std::function<bool(unsigned)> canHandle, Factory make);
    static void resetForTesting();

    const ImMessagePtr& object() const { return object_; }
    std::string identifier() const { return object_->messageId; }
    std::string senderId() const { return object_->from; }
    Date date() const { return Date::fromMillis(object_->timestamp); }
    bool isOutgoingMessage() const;
    std::shared_ptr<MQConversationModel> belongingConversation() const { return conversation_.lock(); }
    void setBelongingConversation(const std::shared_ptr<MQConversationModel>& c) { conversation_ = c; }

    virtual unsigned messageType() const { return 0; }
    virtual bool isMediaMessage() const { return false; }
    virtual std::string textDescription() const { return "override text description"; }
    virtual void updateDisplayParameters() { displayParameters_.set(Value::dictionary()); }

    const Observable<Value>& displayParameters() const { return displayParameters_; }
    const Observable<std::string>& sendStatus() const { return sendStatus_; }
    const Observable<std::string>& displaySendStatus() const { return displaySendStatus_; }
    const Observable<std::optional<std::string>>& receiveStatus() const { return receiveStatus_; }
    const std::shared_ptr<Progress>& sendingProgress() const { return sendingProgress_; }
    void setSendingProgress(std::shared_ptr<Progress> p) { sendingProgress_ = std::move(p); }

    void resend();
    void reloadMessage();
    void refetchMessageThumbnail();
    void setProgress(float progress, const ImMessagePtr& message, const ImMessageBody& body) override;
    void didMessageAttachmentsStatusChanged(const ImMessagePtr& message, const ImError& error) override;
    void didLogoffWithError(const ImError& error) override;

protected:
    const ImMessageBody* typeBody() const { return object_->bodies.empty() ? nullptr : &object_->bodies.back(); }
    void setDisplay(Value parameters, std::optional<std::string> receive) {
        receiveStatus_.set(std::move(receive));
        displayParameters_.set(std::move(parameters));
    }

private:
    void setUp();
    void sendStatusChanged(int state);

    ImMessagePtr object_;
    std::weak_ptr<MQConversationModel> conversation_;
    Observable<Value> displayParameters_{Value::dictionary()};
    Observable<std::string> sendStatus_;
    Observable<std::string> displaySendStatus_;
    Observable<std::optional<std::string>> receiveStatus_;
    std::shared_ptr<Progress> sendingProgress_;
    std::shared_ptr<Timer> graceTimer_;
    Subscription deliveryBinding_;
};

class MQTextMessageViewModel final : public MQMessageViewModel {
public:
    using MQMessageViewModel::MQMessageViewModel;
    unsigned messageType() const override { return 1; }
    std::string textDescription() const override;
    void updateDisplayParameters() override;
};

class MQImageMessageViewModel final : public MQMessageViewModel {
public:
    using MQMessageViewModel::MQMessageViewModel;
    unsigned messageType() const override { return 2; }
    bool isMediaMessage() const override { return true; }
    std::string textDescription() const override;
    void updateDisplayParameters() override;
};

class MQUnknownMessageViewModel final : public MQMessageViewModel {
public:
    using MQMessageViewModel::MQMessageViewModel;
    std::string textDescription() const override;
    void updateDisplayParameters() override;
};

}  // namespace rh
