/*
 * Answers the app's Facebook calls from a local session instead of a server. Each request is
 * recorded first, then asks script() for a session and hands the outcome to deliverKitAnswer on
 * the thread that session names; with no session the handler gets an error at once, on the
 * caller's thread. The access token goes another way: setCurrentAccessToken writes it as JSON to
 * one keychain item, and currentAccessToken reads it back. The mutex guards only the script.
 */
#include "platform/kits/FacebookKit.h"

#include "platform/base/Log.h"
#include "platform/foundation/Keychain.h"
#include "platform/base/TestingResets.h"

namespace rh {

namespace facebook_kit_detail {
constexpr const char* kService = "FacebookKit";
constexpr const char* kAccount = "currentAccessToken";
}  // namespace facebook_kit_detail

FacebookKit& FacebookKit::shared() {
    static FacebookKit kit;
    return kit;
}

void FacebookKit::resetForTesting() {
    auto& kit = shared();
    std::lock_guard lock(kit.mu_);
    kit.script_.reset();
}
RH_TESTING_RESET(Platform, [] { FacebookKit::resetForTesting(); });

void FacebookKit::setScript(std::optional<FacebookScript> script) {
    std::lock_guard lock(mu_);
    script_ = std::move(script);
}

// Returns a copy, so a request under way keeps its session even if setScript replaces the script
// meanwhile. A script that is set wins over the configured identity.
std::optional<FacebookScript> FacebookKit::script() const {
    {
        // The lock ends with this block, so the configuration is read without holding it.
        std::lock_guard lock(mu_);
        if (script_) return script_;
    }
    Value identity = kits_detail::configuredKitIdentity("facebook");
    if (identity.isNull()) return std::nullopt;
    // Only the token and the Graph result are filled in. The errors stay unset and cancelled stays
    // false, so a configured identity succeeds at renewal, login and Graph requests alike.
    FacebookScript made;
    made.token.userID = identity["userId"].stringValue();
    made.token.tokenString = identity["token"].stringValue();
    made.graphResult = Value{{"name", identity["name"].stringValue()}};
    return made;
}

void FacebookKit::renewSystemCredentials(std::function<void(std::optional<Error>)> handler) {
    SocialKitCalls::record("facebook", "renewSystemCredentials");
    auto s = script();
    if (!s) {
        handler(socialKitUnavailableError("the Facebook kit"));
        return;
    }
    // The closure owns the handler and a copy of the error, because it may run on another thread
    // after this method has returned.
    kits_detail::deliverKitAnswer(s->thread, [handler = std::move(handler), error = s->renewError] { handler(error); });
}

void FacebookKit::setCurrentAccessToken(std::optional<FacebookAccessToken> token) {
    SocialKitCalls::record("facebook", "setCurrentAccessToken",
                           token ? Value{{"userID", token->userID}} : Value());
    auto& keychain = Keychain::shared();
    Status stored = Status();
    if (!token) {
        stored = keychain.remove(facebook_kit_detail::kService, facebook_kit_detail::kAccount);
    } else {
        Log::addSecret(token->tokenString);
        Value v{{"token", token->tokenString}, {"userID", token->userID}};
        // The key is left out when there is no expiry, and currentAccessToken turns its absence
        // back into nullopt.
        if (token->expirationDate) v.set("expirationDate", token->expirationDate->secondsSince1970());
        stored = keychain.setString(v.toJson(), facebook_kit_detail::kService, facebook_kit_detail::kAccount);
    }
    // The method returns nothing, so a failed write or removal shows only in the log.
    if (!stored.ok()) RH_LOG(Warning) << "Facebook kit: cannot store the access token: " << stored.error().debugDescription();
}

std::optional<FacebookAccessToken> FacebookKit::currentAccessToken() const {
    auto text = Keychain::shared().string(facebook_kit_detail::kService, facebook_kit_detail::kAccount);
    if (!text) return std::nullopt;
    auto parsed = Value::fromJson(*text);
    // Stored text that is not a JSON dictionary counts as no token.
    if (!parsed.ok() || !parsed.value().isDictionary()) return std::nullopt;
    const Value& v = parsed.value();
    FacebookAccessToken token{v["token"].stringValue(), v["userID"].stringValue(), std::nullopt};
    if (!v["expirationDate"].isNull()) token.expirationDate = Date::fromSeconds(v["expirationDate"].doubleValue());
    return token;
}

void FacebookKit::graphRequest(const std::string& path, const Value& parameters,
                               std::function<void(Value, std::optional<Error>)> handler) {
    SocialKitCalls::record("facebook", "graphRequest", Value{{"path", path}, {"parameters", parameters}});
    auto s = script();
    if (!s) {
        handler(Value(), socialKitUnavailableError("the Facebook kit"));
        return;
    }
    // The path and parameters reach only the call record; the answer is the session's one
    // graphResult whatever was asked. An error takes precedence over the result.
    kits_detail::deliverKitAnswer(s->thread, [handler = std::move(handler), s = *s] {
        if (s.graphError) handler(Value(), s.graphError);
        else handler(s.graphResult, std::nullopt);
    });
}

void FacebookLoginManager::logOut() {
    SocialKitCalls::record("facebook", "logOut");
    FacebookKit::shared().setCurrentAccessToken(std::nullopt);
}

void FacebookLoginManager::logInWithReadPermissions(const std::vector<std::string>& permissions, Handler handler) {
    Value perms = Value::array();
    for (auto& p : permissions) perms.push_back(p);
    SocialKitCalls::record("facebook", "logIn", Value{{"permissions", perms}, {"loginBehavior", int64_t(loginBehavior_)}});
    auto s = FacebookKit::shared().script();
    if (!s) {
        handler(FacebookLoginResult{}, socialKitUnavailableError("the Facebook kit"));
        return;
    }
    // An error outranks a cancellation, which outranks the token. Success only hands the token
    // over: currentAccessToken() does not change until setCurrentAccessToken is called.
    kits_detail::deliverKitAnswer(s->thread, [handler = std::move(handler), s = *s] {
        if (s.loginError) handler(FacebookLoginResult{}, s.loginError);
        else if (s.cancelled) handler(FacebookLoginResult{std::nullopt, true}, std::nullopt);
        else handler(FacebookLoginResult{s.token, false}, std::nullopt);
    });
}

}  // namespace rh
