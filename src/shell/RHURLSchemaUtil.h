// RHURLSchemaUtil: the deep-link router. Any code opens a screen by posting a link of the app's own
// schemes ("reelhop", "rodivaraded": a host naming the screen, a query carrying its parameters) as
// the notification "SCHEMA_REQUEST" (object: the posting object, user info: {"url": link, ...}).
// The router looks the host up in its routing table (the bundle resource "rh_schemes.json": host ->
// {"invokeClass", "invokeMethod"} or a plain string), and calls the handler on a later turn of the
// main loop with one dictionary: "requestParams" (the query), "userInfo" (the request's user info)
// and "sender" (the posting object, only when there is one).
//
// Handlers: a posting object that answers the method (an RHSchemeTarget) is called itself; otherwise
// the handler class, registered by name with its class methods (registerHandlerClass). A host with
// no answering handler is logged as "No found scheme handler for url:<url>" and dropped.
//
// Holding: until the launch screen has disappeared once ("SPLASH_VIEW_DISAPPEARED") every request
// is parked in the in-memory context under "SCHEMA_NOTIFY" (only the newest); it is replayed when
// the launch screen disappears and each time the app becomes active. A memory warning empties the
// context and with it the parked link. Requests while nobody is signed in are dropped.
//
// Outside links: only http and https links go to the application's URL opener; links of any other
// scheme (tel:, javascript:, file:, other apps' schemes) are logged and dropped, since links reach
// the router from the server (banners, system messages, pushes) as they are.
//
// Main thread only.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/Url.h"
#include "platform/base/Value.h"

namespace rh {

struct Notification;

inline constexpr std::string_view kSchemaRequestNotification = "SCHEMA_REQUEST";
inline constexpr std::string_view kSplashViewDisappearedNotification = "SPLASH_VIEW_DISAPPEARED";
inline constexpr std::string_view kDefaultSchemeMethod = "processScheme:";

// An object that posts links. It may answer a handler method itself (a screen that handles its
// own links); the default answers none. Screens that post links (the creation flows' navigation
// controller) are RHSchemeTargets, so handlers can present from them.
class RHSchemeTarget {
public:
    virtual ~RHSchemeTarget() = default;
    virtual bool respondsToSchemeMethod(std::string_view method) const {
        (void)method;
        return false;
    }
    virtual void performSchemeMethod(std::string_view method, const Value& argument) {
        (void)method;
        (void)argument;
    }
};

// A link request's sender as a notification object (null for none), and back.
Value schemeSenderValue(const std::shared_ptr<RHSchemeTarget>& sender);
std::shared_ptr<RHSchemeTarget> schemeSenderOf(const Value& value);

// The query of a link as a dictionary (values are strings, or arrays of strings for the list
// options). Options: 0 and 1 the last value of a repeated key wins, 2 the first wins, 3 repeated
// keys and keys ending in "[]" become lists, 4 every value is a list. Parts without "=" and parts
// whose key or value is not valid percent-encoded UTF-8 are skipped; "+" stays "+".
Value::Dictionary URLQueryParametersWithOptions(std::string_view query, unsigned options);
Value::Dictionary URLQueryParameters(const Url& url);
Value::Dictionary URLQueryParametersWithOptions(const Url& url, unsigned options);

// The handler method a routing entry names: none or empty -> "processScheme:"; without a colon the
// name plus ":"; with colons, blanks trimmed at both ends, every colon removed and one appended.
std::string normalizedSchemeMethod(std::string_view method);

class RHURLSchemaUtil {
public:
    using ClassMethod = std::function<void(const Value& argument)>;

    // Created on first use; creation runs setup().
    static RHURLSchemaUtil& sharedInstance();
    // Forgets the router (its observations and state) and the registered handler classes.
    static void resetForTesting();
    ~RHURLSchemaUtil();

    // A handler class by name with its class methods ("processScheme:" and any others).
    static void registerHandlerClass(const std::string& className, std::map<std::string, ClassMethod> methods);
    static void unregisterHandlerClass(const std::string& className);

    // Once: the in-memory context, the routing table, and the three observations (became active,
    // "SPLASH_VIEW_DISAPPEARED", "SCHEMA_REQUEST").
    void setup();
    void loadSchemeSetting();
    bool initialed() const { return initialed_; }
    bool splashDisappeared() const { return splashDisappeared_; }
    const Value& fileSchemes() const { return fileSchemes_; }

    static bool isAcceptInternal(const Url& url);
    // While a user is signed in.
    static bool isAcceptNotification(const Notification& notification);

    // Posts "SCHEMA_REQUEST" when the user info holds "url" (true); otherwise posts nothing (false).
    static bool postScheme(const std::shared_ptr<RHSchemeTarget>& sender, const Value& userInfo);
    // {"url": link}; no URL, or a string that is not a URL, posts nothing and answers false.
    static bool postSchemeUrl(const std::shared_ptr<RHSchemeTarget>& sender, const std::optional<Url>& url);
    static bool postScheme(const std::shared_ptr<RHSchemeTarget>& sender, std::string_view urlString);
    static bool postScheme(const std::shared_ptr<RHSchemeTarget>& sender, const char* urlString) {
        return postScheme(sender, std::string_view(urlString));
    }
    static bool postScheme(const std::shared_ptr<RHSchemeTarget>& sender, const std::string& urlString) {
        return postScheme(sender, std::string_view(urlString));
    }

    void schemeRequestArrived(const Notification& notification);
    void processInternalScheme(const Url& url, const Value& userInfo, const Value& sender);
    void processExternalScheme(const Url& url, const Value& userInfo, const Value& sender);
    // Whether a call was scheduled.
    bool invokeSchemeMethod(const Value& sender, const Url& url, const Value& userInfo, std::string_view invokeClass,
                            std::string_view invokeMethod);
    void splashViewDisappeared(const Notification& notification);
    void applicationActived(const Notification& notification);
    void handleWaitingNotification();

private:
    RHURLSchemaUtil() = default;

    bool initialed_ = false;
    bool splashDisappeared_ = false;
    Value fileSchemes_;
};

}  // namespace rh
