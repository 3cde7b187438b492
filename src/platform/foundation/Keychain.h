// Secret storage: tokens and passwords by (service, account).
//
// SecretStore is the seam; Keychain is the store of the app home: its items live in the desktop
// session's keyring (the Secret Service, one keyring item per keychain item) where the session
// offers one, else in <data>/keychain/secrets.keychain, created with mode 0600 and replaced
// atomically on every change. InMemorySecretStore is a fake for tests. KeychainStore is the string store by key of one
// service (the app's shared keychain face); the password face is setPassword/password.
//
// Values are never logged. All classes are thread-safe.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/Result.h"
#include "platform/base/Value.h"

namespace rh {

class SecretStore {
public:
    virtual ~SecretStore() = default;
    virtual std::optional<Bytes> data(std::string_view service, std::string_view account) const = 0;
    virtual Status setData(const Bytes& secret, std::string_view service, std::string_view account) = 0;
    // Removing a missing item succeeds.
    virtual Status remove(std::string_view service, std::string_view account) = 0;
    virtual Status removeAll(std::string_view service) = 0;

    std::optional<std::string> string(std::string_view service, std::string_view account) const;
    Status setString(std::string_view secret, std::string_view service, std::string_view account);
    // Several items of one service, (account, secret) pairs, set together. Here one by one, up to
    // the first that fails; the keychain's file takes them in one replacement, all or none.
    virtual Status setStrings(std::string_view service,
                              const std::vector<std::pair<std::string, std::string>>& items);

    // The service/account password store.
    std::optional<std::string> password(std::string_view service, std::string_view account) const {
        return string(service, account);
    }
    Status setPassword(std::string_view password, std::string_view service, std::string_view account) {
        return setString(password, service, account);
    }
    Status deletePassword(std::string_view service, std::string_view account) {
        return remove(service, account);
    }
};

class SecretServiceKeyring;

class Keychain : public SecretStore {
public:
    enum class Road {
        File,                    // the 0600 file only
        SecretServiceIfOffered,  // the session's keyring, the file where there is none
    };

    // Reads the file at `path` if it exists (a damaged file is set aside as "<path>.damaged"). When
    // the file exists but cannot be read, every change fails with that error rather than replace it.
    //
    // On the keyring road the items of the file (left by a run without a keyring) move into the
    // keyring, over the keyring's older copies, and the file is removed once every item is there.
    // When the keyring stops answering a change, every item goes back to the file (logged once)
    // and the keychain stays on the file until it is opened again.
    explicit Keychain(std::string path, Road road = Road::File);
    ~Keychain() override;

    // The keychain of the current app home, opened on first use.
    static Keychain& shared();
    // Forgets the shared instance: the next shared() reopens from the current app home.
    static void resetForTesting();
    // Whether shared() may take the session's keyring (default yes). Test homes keep to the file,
    // so that no test writes into a developer's own keyring; the keyring's own tests allow it.
    static void setSecretServiceAllowed(bool allowed);

    // True while the items live in the session's keyring.
    bool usesSecretService() const;

    std::optional<Bytes> data(std::string_view service, std::string_view account) const override;
    Status setData(const Bytes& secret, std::string_view service, std::string_view account) override;
    Status setStrings(std::string_view service, const std::vector<std::pair<std::string, std::string>>& items) override;
    Status remove(std::string_view service, std::string_view account) override;
    Status removeAll(std::string_view service) override;

    const std::string& path() const { return path_; }

private:
    Status writeLocked() const;
    Status setLocked(std::string_view service, std::string_view account, const Bytes& secret);
    // Puts one change where the items live: the keyring (falling back to the file when it fails)
    // or the file.
    Status persistLocked(const std::pair<std::string, std::string>& key, const Bytes* secret);
    void keyringGoneLocked(const Error& why);
    void openKeyringLocked();
    void loadFileLocked();

    std::string path_;
    std::unique_ptr<SecretServiceKeyring> keyring_;
    mutable std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, Bytes, std::less<>> items_;
    std::optional<Error> loadError_;  // the file exists but could not be read
};

class InMemorySecretStore : public SecretStore {
public:
    std::optional<Bytes> data(std::string_view service, std::string_view account) const override;
    Status setData(const Bytes& secret, std::string_view service, std::string_view account) override;
    Status remove(std::string_view service, std::string_view account) override;
    Status removeAll(std::string_view service) override;

private:
    mutable std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, Bytes, std::less<>> items_;
};

// One service of a secret store as a string store by key. With no store given it uses
// Keychain::shared() at each call (so it follows resetForTesting).
class KeychainStore {
public:
    explicit KeychainStore(std::string service, SecretStore* store = nullptr);

    // The one store of the app's shared keychain (service "jffpwf.obirwpj", readable after the
    // first unlock), made once per process on first use; safe from any thread. It reads through
    // Keychain::shared(), so it follows the current app home. The newer data layer keeps the session
    // token there under "token".
    static KeychainStore& appSharedKeychain();
    static constexpr const char* kAppSharedService = "jffpwf.obirwpj";

    std::optional<std::string> stringForKey(std::string_view key) const;
    Status setString(std::string_view value, std::string_view key);
    // (key, value) pairs set together (SecretStore::setStrings).
    Status setStrings(const std::vector<std::pair<std::string, std::string>>& items);
    std::optional<Bytes> dataForKey(std::string_view key) const;
    Status setData(const Bytes& value, std::string_view key);
    Status removeItemForKey(std::string_view key);
    Status removeAllItems();
    const std::string& service() const { return service_; }

private:
    SecretStore& store() const;
    std::string service_;
    SecretStore* store_;
};

}  // namespace rh
