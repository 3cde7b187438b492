// MQEMDelegateImp: the module's standing listener of the instant-messaging client (first in the
// engine's fan-out). It makes incoming messages noticeable: in the background a local notification
// (the message summary when the client's push display style is 1, else "you have a new message")
// and the icon badge + 1; active or inactive a vibration 0.3 s later when the message is still
// unread. Sounds and vibrations share one rule: at most one in any 3 seconds. It refreshes a peer
// whose relationship command came without flags, logs "directMessageSent" for every sent chat
// message, and signs the client out (keeping the device token) when the account was signed in
// elsewhere or the client reports a sign-out error.
//
// Main thread (delivered by the engine's fan-out).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "messaging/MQEngine.h"
#include "platform/base/Date.h"

namespace rh {

class MQEMDelegateImp final : public MQEngineDelegate, public std::enable_shared_from_this<MQEMDelegateImp> {
public:
    static constexpr double kVibrationDelay = 0.3;
    static constexpr double kQuietSeconds = 3;
    static constexpr uint32_t kVibrationSound = 4095;

    static std::shared_ptr<MQEMDelegateImp> sharedInstance();
    static void resetForTesting();

    void didReceiveMessage(const ImMessagePtr& message) override;
    bool needShowNotification(const std::string& chatterId) const;
    void playSoundAndVibration(const ImMessagePtr& message);
    void playSoundAndVibrationNow(const ImMessagePtr& message);
    void showNotificationWithMessage(const ImMessagePtr& message);
    void didReceiveCmdMessage(const ImMessagePtr& message) override;
    void didSendMessage(const ImMessagePtr& message, const ImError& error) override;
    void didLoginFromOtherDevice() override;
    void didLogoffWithError(const ImError& error) override;

    const std::optional<Date>& lastPlaySoundDate() const { return lastPlaySoundDate_; }
    void setLastPlaySoundDate(std::optional<Date> date) { lastPlaySoundDate_ = date; }

    // The alert text of a message (display style 1).
    static std::string previewText(const ImMessage& message);

private:
    bool mayPlaySound() const;
    std::optional<Date> lastPlaySoundDate_;
};

}  // namespace rh
