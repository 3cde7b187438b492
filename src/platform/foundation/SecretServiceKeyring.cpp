/*
 * Stores, lists and removes a keychain's secrets through libsecret's blocking calls. open() is the
 * gate: it checks for a bus, a service, a default collection and an unlocked state in that order,
 * and hands out an object only when all four hold. The object keeps no connection, just the
 * keychain string, which goes into the attributes of each search, write and removal and so
 * separates one keychain's items from another's.
 */
#include "platform/foundation/SecretServiceKeyring.h"

#include <libsecret/secret.h>
#include <sys/stat.h>

#include <cstdlib>

#include "platform/foundation/FoundationError.h"

namespace rh {
namespace {

// Static because libsecret gets a pointer to it. The entry with the null name ends the attribute
// list. The schema's name takes part in matching, so changing it would hide the items already
// stored.
const SecretSchema* schema() {
    static const SecretSchema s = {"org.reelhop.Keychain",
                                   SECRET_SCHEMA_NONE,
                                   {{"keychain", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                    {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                    {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                    {nullptr, SecretSchemaAttributeType(0)}},
                                   0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &s;
}

// Owns the hash table and, through the two g_free arguments, the keys and values in it. set()
// therefore inserts copies, and uses g_strndup because a string_view need not end in a zero byte.
// Setting a name again replaces its value. Do not copy an instance: both would release the same
// table.
struct Attributes {
    GHashTable* table = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
    ~Attributes() { g_hash_table_unref(table); }
    void set(const char* name, std::string_view value) {
        g_hash_table_insert(table, g_strdup(name), g_strndup(value.data(), value.size()));
    }
};

// Takes over `error` and frees it once the message is copied, so callers must not touch it
// afterwards. A null error is allowed and reads "no answer".
Error keyringError(const char* what, GError* error) {
    std::string text = std::string(what) + ": " + (error && error->message ? error->message : "no answer");
    if (error) g_error_free(error);
    return foundationError(FoundationErrorCode::IO, text);
}

// An empty variable counts as unset. With no address given and XDG_RUNTIME_DIR at
// "/run/user/1000", the answer depends on "/run/user/1000/bus" existing and being a socket.
bool sessionBusOffered() {
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime) return false;
    struct stat st {};
    return ::stat((std::string(runtime) + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

}  // namespace

std::unique_ptr<SecretServiceKeyring> SecretServiceKeyring::open(std::string keychain, std::string& why) {
    // Without a session bus GLib would try to start one for an X display: never from here.
    if (!sessionBusOffered()) {
        why = "the session has no message bus";
        return nullptr;
    }
    // A fresh connection: a keyring daemon that went away and came back has a new session.
    secret_service_disconnect();
    // GLib wants this null before each call that may set it. It is still null at the second call
    // below, because a failure of the first has returned by then.
    GError* error = nullptr;
    SecretService* service =
        secret_service_get_sync(SecretServiceFlags(SECRET_SERVICE_OPEN_SESSION | SECRET_SERVICE_LOAD_COLLECTIONS),
                                nullptr, &error);
    if (!service) {
        why = std::string("no Secret Service: ") + (error && error->message ? error->message : "no answer");
        if (error) g_error_free(error);
        return nullptr;
    }
    // A service that answers but keeps no default collection cannot take our items.
    SecretCollection* collection =
        secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
    g_object_unref(service);
    // Null without an error means that no collection has the default alias; the reason then ends
    // without a detail.
    if (!collection) {
        why = std::string("the Secret Service has no default keyring") +
              (error && error->message ? std::string(": ") + error->message : std::string());
        if (error) g_error_free(error);
        return nullptr;
    }
    const bool locked = secret_collection_get_locked(collection);
    g_object_unref(collection);
    // Refused here because later calls on a locked keyring could wait for the user to answer an
    // unlock prompt.
    if (locked) {
        why = "the default keyring is locked";
        return nullptr;
    }
    // The constructor is private, so std::make_unique could not call it.
    return std::unique_ptr<SecretServiceKeyring>(new SecretServiceKeyring(std::move(keychain)));
}

SecretServiceKeyring::~SecretServiceKeyring() = default;

Result<SecretServiceKeyring::Items> SecretServiceKeyring::loadAll() const {
    Attributes query;
    query.set("keychain", keychain_);
    GError* error = nullptr;
    // Without SECRET_SEARCH_ALL the search would return at most one item. The secrets are not part
    // of the result and are retrieved one by one below.
    GList* found = secret_password_searchv_sync(schema(), query.table, SecretSearchFlags(SECRET_SEARCH_ALL), nullptr,
                                                &error);
    // The error decides, not the list: a null list without an error means no items, and the result
    // is an empty map.
    if (error) return keyringError("keyring search failed", error);
    Items items;
    Status failed;
    for (GList* l = found; l; l = l->next) {
        auto* item = static_cast<SecretRetrievable*>(l->data);
        GHashTable* attributes = secret_retrievable_get_attributes(item);
        auto* service = static_cast<const char*>(g_hash_table_lookup(attributes, "service"));
        auto* account = static_cast<const char*>(g_hash_table_lookup(attributes, "account"));
        // After the first failure no more secrets are retrieved, but the loop runs on so that each
        // item's attribute table is released.
        if (service && account && failed.ok()) {
            SecretValue* value = secret_retrievable_retrieve_secret_sync(item, nullptr, &error);
            if (value) {
                gsize length = 0;
                const gchar* bytes = secret_value_get(value, &length);
                // Copies the key strings and the bytes before their owners are released below. The
                // explicit length keeps zero bytes inside a secret.
                items[{service, account}] = Bytes(bytes, bytes + length);
                secret_value_unref(value);
            } else {
                failed = keyringError("keyring item unreadable", error);
                // keyringError() has freed the error, so the pointer must not keep its old value.
                error = nullptr;
            }
        }
        g_hash_table_unref(attributes);
    }
    g_list_free_full(found, g_object_unref);
    // All or nothing: one unreadable item discards those already read, so a caller cannot mistake
    // a partial set for the whole keychain.
    if (!failed.ok()) return failed.takeError();
    return items;
}

// The three attributes together identify the item, so storing under the same service and account
// updates the existing one instead of adding a second.
Status SecretServiceKeyring::store(std::string_view service, std::string_view account, const Bytes& secret) {
    Attributes attributes;
    attributes.set("keychain", keychain_);
    attributes.set("service", service);
    attributes.set("account", account);
    // The label names the item, never its secret.
    const std::string label = "Reelhop: " + std::string(service) + " " + std::string(account);
    SecretValue* value = secret_value_new(reinterpret_cast<const gchar*>(secret.data()), gssize(secret.size()),
                                          "application/octet-stream");
    GError* error = nullptr;
    const gboolean ok = secret_password_storev_binary_sync(schema(), attributes.table, SECRET_COLLECTION_DEFAULT,
                                                           label.c_str(), value, nullptr, &error);
    secret_value_unref(value);
    if (!ok) return keyringError("keyring write failed", error);
    return okStatus();
}

Status SecretServiceKeyring::remove(std::string_view service, std::string_view account) {
    Attributes attributes;
    attributes.set("keychain", keychain_);
    attributes.set("service", service);
    attributes.set("account", account);
    GError* error = nullptr;
    secret_password_clearv_sync(schema(), attributes.table, nullptr, &error);
    // The call's return value is not used, because it is false both when nothing matched and when
    // the call failed; the error alone tells the two apart.
    if (error) return keyringError("keyring removal failed", error);
    return okStatus();
}

}  // namespace rh
