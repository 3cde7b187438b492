/*
 * Answers sign-in and follow requests for numbered platforms from scripts set beforehand, and
 * keeps the resulting credentials as JSON in the keychain, one entry per platform. A sign-in
 * without a script falls back to the configured identity for the network; a follow without one
 * depends on whether a credential is stored. A successful sign-in passes through
 * registerCredential, which is what later makes hasAuthorized true. mu_ guards the script maps and
 * is held just long enough to copy a script out, so handlers run without it and may call back into
 * the kit.
 */
#include "platform/kits/SharingKit.h"

#include "platform/base/Log.h"
#include "platform/foundation/Keychain.h"
#include "platform/base/TestingResets.h"

namespace rh {

namespace sharing_kit_detail {
constexpr const char* kCredentialService = "SharingKit";

Value credentialValue(const SharingCredential& c) {
    Value v = Value::dictionary();
    v.set("uid", c.uid);
    v.set("token", c.token);
    v.set("secret", c.secret);
    // Written only when set, so that a credential without an expiry reads back without one instead
    // of as a date in 1970.
    if (c.expired) v.set("expired", c.expired->secondsSince1970());
    return v;
}

std::optional<SharingCredential> credentialFrom(const Value& v) {
    // Only a value that is not a dictionary is refused; one with keys missing still gives a
    // credential.
    if (!v.isDictionary()) return std::nullopt;
    SharingCredential c;
    c.uid = v["uid"].stringValue();
    c.token = v["token"].stringValue();
    c.secret = v["secret"].stringValue();
    if (!v["expired"].isNull()) c.expired = Date::fromSeconds(v["expired"].doubleValue());
    return c;
}

Value optionsValue(const SharingAuthOptions& o) {
    Value v = Value::dictionary();
    v.set("autoAuth", o.autoAuth);
    v.set("allowCallback", o.allowCallback);
    Value scopes = Value::dictionary();
    for (auto& [platform, list] : o.scopes) {
        Value names = Value::array();
        for (auto& s : list) names.push_back(s);
        // Dictionary keys are text, so the platform number is converted: platform 1 with scopes a
        // and b becomes {"1": ["a", "b"]}.
        scopes.set(std::to_string(platform), names);
    }
    v.set("scopes", scopes);
    v.set("powerByHidden", o.powerByHidden);
    v.set("viewStyle", int64_t(o.viewStyle));
    v.set("followAccountOnSinaWeibo", o.followAccountOnSinaWeibo);
    return v;
}
}  // namespace sharing_kit_detail

SharingKit& SharingKit::shared() {
    static SharingKit kit;
    return kit;
}

// Stored credentials live in the keychain and are not touched here, so hasAuthorized can stay true
// across this call alone.
void SharingKit::resetForTesting() {
    auto& kit = shared();
    std::lock_guard lock(kit.mu_);
    kit.scripts_.clear();
    kit.shareScripts_.clear();
    kit.followScripts_.clear();
    kit.appKey_.clear();
    kit.connections_.clear();
    kit.webAuthorisation_.clear();
    kit.enabled_.clear();
}
RH_TESTING_RESET(Platform, [] { SharingKit::resetForTesting(); });

void SharingKit::setScript(int platform, std::optional<SharingScript> script) {
    std::lock_guard lock(mu_);
    // Passing no script removes the entry, and the next getUserInfo uses the configured identity
    // again.
    if (script) scripts_[platform] = std::move(*script);
    else scripts_.erase(platform);
}

void SharingKit::getUserInfo(int platform, const std::string& network, const SharingAuthOptions& options,
                             UserInfoHandler handler) {
    SocialKitCalls::record("sharing", "getUserInfo",
                           Value{{"platform", int64_t(platform)}, {"options", sharing_kit_detail::optionsValue(options)}});
    std::optional<SharingScript> script;
    {
        std::lock_guard lock(mu_);
        if (auto it = scripts_.find(platform); it != scripts_.end()) script = it->second;
    }
    if (!script) {
        Value identity = kits_detail::configuredKitIdentity(network);
        if (identity.isNull()) {
            // This answer is given on the caller's thread before getUserInfo returns; the other
            // outcomes go through deliverKitAnswer.
            handler(false, std::nullopt, socialKitUnavailableError("the sharing kit"));
            return;
        }
        SharingUser user;
        user.nickname = identity["nickname"].stringValue();
        user.credential.uid = identity["userId"].stringValue();
        user.credential.token = identity["token"].stringValue();
        user.credential.secret = identity["secret"].stringValue();
        // Wrapping the identity as a script lets both sources share the delivery below. The empty
        // error is never read, because user is set.
        script = SharingScript{user, Error(), KitAnswerThread::Worker};
    }
    kits_detail::deliverKitAnswer(script->thread, [this, platform, script = *script, handler = std::move(handler)] {
        if (!script.user) {
            handler(false, std::nullopt, script.error);
            return;
        }
        // The credential is stored before success is reported, so the handler already finds the
        // platform authorised. A failed keychain write turns the sign-in into a failure.
        if (auto stored = registerCredential(platform, script.user->credential); !stored.ok()) {
            handler(false, std::nullopt, stored.error());
            return;
        }
        handler(true, script.user, std::nullopt);
    });
}

void SharingKit::setFollowScript(int platform, std::optional<SharingShareScript> script) {
    std::lock_guard lock(mu_);
    if (script) followScripts_[platform] = std::move(*script);
    else followScripts_.erase(platform);
}

void SharingKit::followFriend(int platform, const std::string& screenName, FollowHandler handler) {
    SocialKitCalls::record("sharing", "followFriend", Value{{"platform", int64_t(platform)}, {"screenName", screenName}});
    std::optional<SharingShareScript> script;
    {
        std::lock_guard lock(mu_);
        if (auto it = followScripts_.find(platform); it != followScripts_.end()) script = it->second;
    }
    if (!script) {
        script = SharingShareScript{};
        // Checked when the call is made, not when the answer is delivered, so a cancelAuthorize in
        // between does not change the result.
        if (!hasAuthorized(platform)) {
            script->state = SharingState::Fail;
            script->error = Error(kSocialKitErrorDomain, SocialKitErrorCode::Failed, "not authorised");
        }
    }
    kits_detail::deliverKitAnswer(script->thread, [script = *script, handler = std::move(handler)] {
        if (handler) handler(script.state, script.error);
    });
}

// Presence alone counts: the expiry date is not compared with the current time.
bool SharingKit::hasAuthorized(int platform) const { return credential(platform).has_value(); }

std::optional<SharingCredential> SharingKit::credential(int platform) const {
    auto text = Keychain::shared().string(sharing_kit_detail::kCredentialService, std::to_string(platform));
    if (!text) return std::nullopt;
    auto parsed = Value::fromJson(*text);
    // Text that does not parse is treated like a missing entry.
    if (!parsed.ok()) return std::nullopt;
    return sharing_kit_detail::credentialFrom(parsed.value());
}

Status SharingKit::registerCredential(int platform, const SharingCredential& credential) {
    Value details{{"platform", int64_t(platform)}, {"uid", credential.uid}};
    if (credential.expired) details.set("expired", credential.expired->secondsSince1970());
    SocialKitCalls::record("sharing", "registerCredential", std::move(details));
    // Both values are handed to the log before the keychain write, so it knows them even if that
    // write fails. The call record above carries just the platform, uid and expiry, leaving token
    // and secret out.
    Log::addSecret(credential.token);
    Log::addSecret(credential.secret);
    return Keychain::shared().setString(sharing_kit_detail::credentialValue(credential).toJson(),
                                        sharing_kit_detail::kCredentialService, std::to_string(platform));
}

void SharingKit::cancelAuthorize(int platform) {
    SocialKitCalls::record("sharing", "cancelAuthorize", Value{{"platform", int64_t(platform)}});
    // The caller gets no result, so a failed removal shows only in the log, and the platform may
    // still count as authorised.
    if (auto s = Keychain::shared().remove(sharing_kit_detail::kCredentialService, std::to_string(platform)); !s.ok())
        RH_LOG(Warning) << "sharing kit: cannot cancel the authorisation of platform " << platform << ": "
                        << s.error().debugDescription();
}

}  // namespace rh
