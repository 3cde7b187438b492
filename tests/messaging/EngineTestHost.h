// A host adapter for the engine tests: the double's key, errors handed to the app's error handler
// (and recorded), and every event, opened conversation and blocked-you call recorded.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "api/RHErrorHandler.h"
#include "messaging/MQConversationModel.h"
#include "messaging/MessagingTestSupport.h"
#include "messaging/RHMQAppBase.h"

namespace rh::test {

class EngineTestHost final : public TestHost {
public:
    std::string appKey() const override { return "reelhop#reelhopchat"; }
    void handleError(const Error& error) override {
        errors.push_back(error);
        handleMessagingErrorInApp(error);
    }
    void logEvent(const std::string& name) override { loggedEvents.push_back(name); }
    MQAppBase* eventLogger() override { return this; }
    void openConversation(const std::shared_ptr<MQConversationModel>& conversation) override {
        openedChatters.push_back(conversation ? conversation->chatter() : std::string("<none>"));
    }
    // The kinds of items tappable in message texts: the app's (numbers, addresses, dates).
    uint32_t plainTextDataDetectorTypes() const override { return detectorTypes; }
    uint32_t detectorTypes = 13;
    std::vector<Error> errors;
    std::vector<std::string> loggedEvents;
    std::vector<std::string> openedChatters;
    std::vector<int64_t> blockedYou;  // user ids handed to handleUserBlockedYou
    std::vector<int64_t> profilesShown;  // user ids handed to showProfileForUser
    void showProfileForUser(const std::shared_ptr<MQUser>& user, ViewController&) override {
        profilesShown.push_back(user && user->userID ? *user->userID : 0);
    }
    void handleUserBlockedYou(const std::shared_ptr<MQUser>& user) override {
        blockedYou.push_back(user && user->userID ? *user->userID : 0);
    }
};

}  // namespace rh::test
