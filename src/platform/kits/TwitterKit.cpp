/*
 * Keeps the state of the Twitter login: the consumer pair and the test script in memory under one
 * mutex, the session as JSON in the keychain. A login takes its answer from the script or the
 * configured identity, stores the session and then calls the handler; session() reads back what
 * was stored and logOut() removes it. Secrets are registered with the log before they are kept or
 * handed on.
 */
#include "platform/kits/TwitterKit.h"

#include "platform/base/Log.h"
#include "platform/foundation/Keychain.h"
#include "platform/base/TestingResets.h"

namespace rh {

namespace twitter_kit_detail {
constexpr const char* kService = "TwitterKit";
constexpr const char* kAccount = "session";
}  // namespace twitter_kit_detail

TwitterKit& TwitterKit::shared() {
    static TwitterKit kit;
    return kit;
}

// Clears the state held in memory; a session stored in the keychain stays and session() still
// returns it.
void TwitterKit::resetForTesting() {
    auto& kit = shared();
    std::lock_guard lock(kit.mu_);
    kit.script_.reset();
    kit.started_ = false;
    kit.consumerKey_.clear();
    kit.consumerSecret_.clear();
}

void TwitterKit::startWithConsumerKey(const std::string& consumerKey, const std::string& consumerSecret) {
    SocialKitCalls::record("twitter", "startWithConsumerKey");
    // Registered before the value is stored, so no reader of consumerSecret() can get it earlier
    // than the log knows it as a secret.
    Log::addSecret(consumerSecret);
    std::lock_guard lock(mu_);
    started_ = true;
    consumerKey_ = consumerKey;
    consumerSecret_ = consumerSecret;
}

bool TwitterKit::isStarted() const {
    std::lock_guard lock(mu_);
    return started_;
}

std::string TwitterKit::consumerKey() const {
    std::lock_guard lock(mu_);
    return consumerKey_;
}

std::string TwitterKit::consumerSecret() const {
    std::lock_guard lock(mu_);
    return consumerSecret_;
}
RH_TESTING_RESET(Platform, [] { TwitterKit::resetForTesting(); });

void TwitterKit::setScript(std::optional<TwitterScript> script) {
    std::lock_guard lock(mu_);
    script_ = std::move(script);
}

void TwitterKit::logIn(Handler handler) {
    SocialKitCalls::record("twitter", "logIn");
    std::optional<TwitterScript> script;
    {
        std::lock_guard lock(mu_);
        // Copied out so that the lock is free when the handler runs; a handler may then call the
        // kit again.
        script = script_;
    }
    if (!script) {
        Value identity = kits_detail::configuredKitIdentity("twitter");
        if (identity.isNull()) {
            // This answer comes on the calling thread, before logIn returns, unlike the answers
            // delivered below.
            handler(std::nullopt, socialKitUnavailableError("the Twitter kit"));
            return;
        }
        // An identity is turned into a script so that both sources share one delivery path. The
        // configuration spells its key "userId", the stored session "userID"; session() reads the
        // latter.
        script = TwitterScript{TwitterSession{identity["userName"].stringValue(), identity["userId"].stringValue(),
                                              identity["token"].stringValue(), identity["secret"].stringValue()},
                               Error(), KitAnswerThread::Worker};
    }
    kits_detail::deliverKitAnswer(script->thread, [handler = std::move(handler), script = *script] {
        if (!script.session) {
            handler(std::nullopt, script.error);
            return;
        }
        const TwitterSession& s = *script.session;
        Log::addSecret(s.authToken);
        Log::addSecret(s.authTokenSecret);
        Value stored{{"userName", s.userName}, {"userID", s.userID}, {"token", s.authToken}, {"secret", s.authTokenSecret}};
        // Stored before the handler is called, so session() already finds it there. A failed write
        // is logged and the login still succeeds, but the session is then not kept for later.
        if (auto w = Keychain::shared().setString(stored.toJson(), twitter_kit_detail::kService, twitter_kit_detail::kAccount);
            !w.ok())
            RH_LOG(Warning) << "Twitter kit: cannot store the session: " << w.error().debugDescription();
        handler(s, std::nullopt);
    });
}

std::optional<TwitterSession> TwitterKit::session() const {
    auto text = Keychain::shared().string(twitter_kit_detail::kService, twitter_kit_detail::kAccount);
    if (!text) return std::nullopt;
    auto parsed = Value::fromJson(*text);
    // Text that is not a JSON dictionary is treated like no session at all, and nothing is logged.
    if (!parsed.ok() || !parsed.value().isDictionary()) return std::nullopt;
    const Value& v = parsed.value();
    return TwitterSession{v["userName"].stringValue(), v["userID"].stringValue(), v["token"].stringValue(),
                          v["secret"].stringValue()};
}

void TwitterKit::logOut() {
    SocialKitCalls::record("twitter", "logOut");
    if (auto s = Keychain::shared().remove(twitter_kit_detail::kService, twitter_kit_detail::kAccount); !s.ok())
        RH_LOG(Warning) << "Twitter kit: cannot forget the session: " << s.error().debugDescription();
}

}  // namespace rh
