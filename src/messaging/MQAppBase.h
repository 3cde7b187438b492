// MQAppBase: the host adapter's contract, through which the messaging module reaches the app. The
// base answers the defaults: the messaging API's base address (the messaging host + "/rest/direct/"),
// the instant-messaging service key (setting "imServiceKey") and the push-certificate name
// "av_jgfa_xivk", nobody signed in, and an error handler and event logger that do nothing. The app
// installs its own subclass with MQEngine::setApp.
#pragma once

#include <memory>
#include <string>

#include "platform/base/Error.h"

namespace rh {

class MQUser;

class MQAppBase {
public:
    virtual ~MQAppBase() = default;
    // The process's default adapter, made on first use.
    static std::shared_ptr<MQAppBase> sharedInstance();

    virtual std::string serverBaseURL() const;
    virtual std::string appKey() const;
    virtual std::string pushCertName() const { return "av_jgfa_xivk"; }
    // The signed-in user as messaging knows it (its `token` is the session token), or nullptr.
    virtual std::shared_ptr<const MQUser> currentUser() const { return nullptr; }
    // The messaging API client's error handler.
    virtual void handleError(const Error&) {}
    virtual void logEvent(const std::string&) {}
    virtual bool shouldShowUI() const { return false; }
    virtual bool isEnabled() const { return true; }
};

}  // namespace rh
