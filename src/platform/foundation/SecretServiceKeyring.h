// Internal to the foundation layer: the keychain's items kept by the desktop session's Secret
// Service (a keyring daemon reached over the session bus, through libsecret), one item per
// keychain item under the app's own schema "org.reelhop.Keychain" with the attributes "keychain"
// (the keychain's path, so that every app home keeps its own items), "service" and "account".
//
// Calls block until the keyring answers. Not thread-safe: the keychain calls under its lock.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/base/Result.h"
#include "platform/base/Value.h"

namespace rh {

class SecretServiceKeyring {
public:
    using Items = std::map<std::pair<std::string, std::string>, Bytes, std::less<>>;

    // The session's keyring, when the session offers one (a session bus named by
    // DBUS_SESSION_BUS_ADDRESS or at $XDG_RUNTIME_DIR/bus, and a Secret Service on it); nullopt
    // otherwise, with the reason in `why`. Never starts a bus of its own.
    static std::unique_ptr<SecretServiceKeyring> open(std::string keychain, std::string& why);

    // Every item of this keychain.
    Result<Items> loadAll() const;
    Status store(std::string_view service, std::string_view account, const Bytes& secret);
    // Removing a missing item succeeds.
    Status remove(std::string_view service, std::string_view account);

    ~SecretServiceKeyring();

private:
    explicit SecretServiceKeyring(std::string keychain) : keychain_(std::move(keychain)) {}
    std::string keychain_;
};

}  // namespace rh
