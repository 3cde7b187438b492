/*
 * Turns posted link requests into queued handler calls or calls to the application's URL opener.
 * The static post functions funnel into one notification, which schemeRequestArrived receives: it
 * parks the request or checks sign-in, extracts the URL and picks the internal or external path.
 * The internal path resolves the host through the loaded table, and invokeSchemeMethod builds the
 * argument from the parsed query and queues the call. The router and the handler registry are
 * separate statics, so handler classes can register before the router exists. sharedInstance()
 * must have run before a posted link can reach the router, because setup() adds the observers.
 */
#include "shell/RHURLSchemaUtil.h"

#include <fstream>
#include <sstream>

#include "platform/base/Log.h"
#include "platform/base/PercentEncoding.h"
#include "platform/base/Strings.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Application.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/NotificationCenter.h"
#include "services/RHContext.h"
#include "store/RHUserBasic.h"
#include "platform/base/TestingResets.h"

namespace rh {

namespace url_schema {

std::unique_ptr<RHURLSchemaUtil>& instance() {
    static std::unique_ptr<RHURLSchemaUtil> router;
    return router;
}

std::map<std::string, std::map<std::string, RHURLSchemaUtil::ClassMethod>>& handlerClasses() {
    static std::map<std::string, std::map<std::string, RHURLSchemaUtil::ClassMethod>> classes;
    return classes;
}

// The text before the first "=" and between the first and a second one.
bool splitQueryPart(std::string_view part, std::string_view& key, std::string_view& value) {
    // For "a=b=c" the key is "a" and the value "b"; "=x" gives an empty key and still counts as a
    // pair. Both results are views into the caller's text, so they must not outlive it.
    size_t eq = part.find('=');
    if (eq == std::string_view::npos) return false;
    key = part.substr(0, eq);
    value = part.substr(eq + 1);
    if (size_t second = value.find('='); second != std::string_view::npos) value = value.substr(0, second);
    return true;
}

}  // namespace url_schema

Value schemeSenderValue(const std::shared_ptr<RHSchemeTarget>& sender) {
    return sender ? Value::reference(sender) : Value();
}

std::shared_ptr<RHSchemeTarget> schemeSenderOf(const Value& value) { return value.ifReference<RHSchemeTarget>(); }

// For "a=1&a=2&b[]=3", options 1 gives a "2" and b "3"; 2 gives a "1" and b "3"; 3 and 4 both give
// a ["1", "2"] and b ["3"]. A single "a=1" tells the last two apart: 3 keeps the string "1", 4
// makes it ["1"].
Value::Dictionary URLQueryParametersWithOptions(std::string_view query, unsigned options) {
    if (options == 0) options = 1;
    Value::Dictionary params;
    size_t start = 0;
    // The last part sets start to size + 1, which ends the loop. An empty query or a trailing "&"
    // yields one empty part, which has no "=" and is skipped.
    while (start <= query.size()) {
        size_t end = query.find('&', start);
        if (end == std::string_view::npos) end = query.size();
        std::string_view part = query.substr(start, end - start);
        start = end + 1;
        std::string_view rawKey, rawValue;
        if (!url_schema::splitQueryPart(part, rawKey, rawValue)) continue;
        // Decoding comes after splitting, so an encoded "%26" or "%3D" stays part of the text
        // instead of acting as a separator.
        std::optional<std::string> key = percentDecode(rawKey);
        std::optional<std::string> value = percentDecode(rawValue);
        if (!key || !value) continue;
        bool arrayKey = false;
        // The suffix is tested on the decoded key, so "%5B%5D" counts too, and it is removed under
        // every option: "b[]" and "b" share one entry.
        if (key->size() >= 2 && key->ends_with("[]")) {
            key->resize(key->size() - 2);
            arrayKey = true;
        }
        auto found = params.find(*key);
        if (found != params.end()) {
            Value& held = found->second;
            // Once a key holds a list, later values are appended, so a third value extends the
            // list rather than nesting it.
            if (held.isArray()) {
                held.push_back(std::move(*value));
            } else if (options == 1) {
                held = std::move(*value);
            } else if (options == 3 || options == 4) {
                held = Value::array({held, Value(std::move(*value))});
            }
            // Options 2 (and any other): the first value stays.
        } else if (options == 4 || (options == 3 && arrayKey)) {
            params.emplace(*key, Value::array({Value(std::move(*value))}));
        } else {
            params.emplace(*key, Value(std::move(*value)));
        }
    }
    return params;
}

Value::Dictionary URLQueryParametersWithOptions(const Url& url, unsigned options) {
    if (!url.hasQuery()) return {};
    return URLQueryParametersWithOptions(url.query(), options);
}

Value::Dictionary URLQueryParameters(const Url& url) { return URLQueryParametersWithOptions(url, 0); }

// "open" becomes "open:" and " open:with: " becomes "openwith:". Blanks are trimmed only when the
// name contains a colon. Registered method names must match the result exactly, including the
// final colon.
std::string normalizedSchemeMethod(std::string_view method) {
    if (method.empty()) return std::string(kDefaultSchemeMethod);
    if (method.find(':') == std::string_view::npos) return std::string(method) + ":";
    size_t first = method.find_first_not_of(" \t\r\n");
    size_t last = method.find_last_not_of(" \t\r\n");
    std::string trimmed = first == std::string_view::npos ? "" : std::string(method.substr(first, last - first + 1));
    std::string name;
    for (char c : trimmed)
        if (c != ':') name.push_back(c);
    return name + ":";
}

RHURLSchemaUtil& RHURLSchemaUtil::sharedInstance() {
    auto& router = url_schema::instance();
    if (!router) {
        // The pointer is stored before setup() runs, so a nested sharedInstance() call during
        // setup gets this same router instead of creating another.
        router.reset(new RHURLSchemaUtil());
        router->setup();
    }
    return *router;
}

void RHURLSchemaUtil::resetForTesting() {
    url_schema::instance().reset();
    url_schema::handlerClasses().clear();
}
RH_TESTING_RESET(Screens, [] { RHURLSchemaUtil::resetForTesting(); });

// The observers capture a raw this, so they have to be gone before the object is.
RHURLSchemaUtil::~RHURLSchemaUtil() { NotificationCenter::defaultCenter().removeObserver(this); }

void RHURLSchemaUtil::registerHandlerClass(const std::string& className, std::map<std::string, ClassMethod> methods) {
    // Registering a name again replaces its whole method map; the two maps are not merged.
    url_schema::handlerClasses()[className] = std::move(methods);
}

void RHURLSchemaUtil::unregisterHandlerClass(const std::string& className) {
    url_schema::handlerClasses().erase(className);
}

void RHURLSchemaUtil::setup() {
    // A second call would add the three observers again, and one link could then be handled more
    // than once.
    if (initialed_) return;
    initialed_ = true;
    (void)RHContext::sharedInstance();
    loadSchemeSetting();
    auto& center = NotificationCenter::defaultCenter();
    center.addObserver(this, std::string(kApplicationDidBecomeActiveNotification),
                       [this](const Notification& n) { applicationActived(n); });
    center.addObserver(this, std::string(kSplashViewDisappearedNotification),
                       [this](const Notification& n) { splashViewDisappeared(n); });
    center.addObserver(this, std::string(kSchemaRequestNotification),
                       [this](const Notification& n) { schemeRequestArrived(n); });
}

void RHURLSchemaUtil::loadSchemeSetting() {
    std::optional<std::string> path = Bundle::main().pathForResource("rh_schemes", "json");
    if (!path) return;
    std::ifstream in(*path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    auto table = Value::fromJson(text.str());
    if (!table.ok() || !table->isDictionary()) {
        RH_LOG(Error) << "the routing table " << *path << " is not a JSON object";
        return;
    }
    // The table is replaced only after a successful parse, so a missing or malformed resource
    // leaves the previous one in place.
    fileSchemes_ = std::move(*table);
}

bool RHURLSchemaUtil::isAcceptInternal(const Url& url) {
    return url.scheme() == "reelhop" || url.scheme() == "rodivaraded";
}

bool RHURLSchemaUtil::isAcceptNotification(const Notification&) { return RHUserBasic::currentUser()->isLogin(); }

// True means only that the request was posted. The router may still park it, drop it or find no
// handler.
bool RHURLSchemaUtil::postScheme(const std::shared_ptr<RHSchemeTarget>& sender, const Value& userInfo) {
    if (!userInfo.isDictionary() || !userInfo.contains("url")) return false;
    NotificationCenter::defaultCenter().post(kSchemaRequestNotification, schemeSenderValue(sender), userInfo);
    return true;
}

bool RHURLSchemaUtil::postSchemeUrl(const std::shared_ptr<RHSchemeTarget>& sender, const std::optional<Url>& url) {
    if (!url || url->isEmpty()) return false;
    // The link travels as text, so schemeRequestArrived parses it again on arrival.
    return postScheme(sender, Value{{"url", url->toString()}});
}

bool RHURLSchemaUtil::postScheme(const std::shared_ptr<RHSchemeTarget>& sender, std::string_view urlString) {
    auto url = Url::parse(urlString);
    if (!url.ok()) return false;
    return postSchemeUrl(sender, *url);
}

// Parking comes before the sign-in check, so a link that arrives during launch is judged by the
// sign-in state at replay, not at arrival. The sign-in check covers outside links as well as
// internal ones.
void RHURLSchemaUtil::schemeRequestArrived(const Notification& notification) {
    if (!splashDisappeared_) {
        // Only the newest link waits for the launch screen to go.
        RHContext::sharedInstance().putObject(kContextSchemaNotifyKey,
                                              Value::reference(std::make_shared<Notification>(notification)));
        return;
    }
    if (!isAcceptNotification(notification)) return;
    const Value& userInfo = notification.userInfo;
    if (!userInfo.isDictionary()) {
        RH_LOG(Error) << "No user info at notification type" << notification.name;
        return;
    }
    if (!userInfo.contains("url")) {
        RH_LOG(Error) << "user info at notification type" << notification.name << " hasn't contains key [url]";
        return;
    }
    const Value& link = userInfo["url"];
    std::optional<Url> url;
    // A poster may supply the link as a Url object or as text; both end up in the same local URL.
    if (auto given = link.ifReference<Url>()) {
        url = *given;
    } else if (const std::string* text = link.ifString()) {
        auto parsed = Url::parse(*text);
        if (!parsed.ok()) {
            RH_LOG(Warning) << "dropped a link that is not a URL: " << *text;
            return;
        }
        url = *parsed;
    } else if (link.isNull()) {
        RH_LOG(Error) << "user info at notification type" << notification.name
                      << " of url type is not the type of NSURL class," << link.debugDescription();
        return;
    } else {
        RH_LOG(Error) << "user info at notification type" << notification.name
                      << " of url type is not the type of NSURL class or NSString," << link.debugDescription();
        return;
    }
    if (isAcceptInternal(*url)) {
        processInternalScheme(*url, userInfo, notification.object);
    } else {
        processExternalScheme(*url, userInfo, notification.object);
    }
}

void RHURLSchemaUtil::processInternalScheme(const Url& url, const Value& userInfo, const Value& sender) {
    const Value& entry = fileSchemes_[url.host()];
    bool scheduled = false;
    if (entry.isDictionary()) {
        scheduled = invokeSchemeMethod(sender, url, userInfo, entry["invokeClass"].stringValue(),
                                       entry["invokeMethod"].stringValue());
    } else if (const std::string* name = entry.ifString()) {
        // A plain string is tried first as a class name with the default method, then as a method
        // name. For "showItem" the first call looks for "processScheme:" on the sender, then on
        // class "showItem"; the second passes no class, so only the sender can answer "showItem:".
        scheduled = invokeSchemeMethod(sender, url, userInfo, *name, "") ||
                    invokeSchemeMethod(sender, url, userInfo, "", *name);
    }
    if (!scheduled) RH_LOG(Error) << "No found scheme handler for url:" << url.toString();
}

void RHURLSchemaUtil::processExternalScheme(const Url& url, const Value&, const Value&) {
    // Links come from the server as they are: only web links leave the app.
    if (!url.isHttp() && !url.isHttps()) {
        RH_LOG(Warning) << "refused to open an outside link of scheme \"" << url.scheme() << "\"";
        return;
    }
    Application::shared().openURL(url.toString());
}

// The sender takes precedence over the registered class. The result says whether a call was
// queued, not whether the handler did anything, since the handler runs on a later turn.
bool RHURLSchemaUtil::invokeSchemeMethod(const Value& sender, const Url& url, const Value& userInfo,
                                         std::string_view invokeClass, std::string_view invokeMethod) {
    const std::string method = normalizedSchemeMethod(invokeMethod);
    Value argument{{"requestParams", Value(URLQueryParameters(url))}, {"userInfo", userInfo}};
    if (auto target = schemeSenderOf(sender); target && target->respondsToSchemeMethod(method)) {
        argument.set("sender", sender);
        // The lambda holds a strong reference, so the sender stays alive until the call even if
        // its other owners release it.
        RunLoop::main().post([target, method, argument] { target->performSchemeMethod(method, argument); });
        return true;
    }
    if (invokeClass.empty()) return false;
    auto& classes = url_schema::handlerClasses();
    auto found = classes.find(std::string(invokeClass));
    if (found == classes.end()) return false;
    auto call = found->second.find(method);
    // An empty function counts as no handler, since calling one would throw on the later turn,
    // after success had been reported.
    if (call == found->second.end() || !call->second) return false;
    if (!sender.isNull()) argument.set("sender", sender);
    // The function is copied into the lambda, so unregistering the class before that turn neither
    // cancels the call nor leaves it dangling.
    RunLoop::main().post([fn = call->second, argument] { fn(argument); });
    return true;
}

void RHURLSchemaUtil::splashViewDisappeared(const Notification&) {
    // The flag has to be set before the replay; otherwise schemeRequestArrived would park the same
    // link again.
    splashDisappeared_ = true;
    handleWaitingNotification();
}

void RHURLSchemaUtil::applicationActived(const Notification&) {
    // Before the launch screen has gone, a replay would only take the link out and park it again.
    if (splashDisappeared_) handleWaitingNotification();
}

void RHURLSchemaUtil::handleWaitingNotification() {
    // The link is removed before it is replayed, so it is delivered at most once. If nobody is
    // signed in at that moment, it is dropped and not kept for later.
    Value parked = RHContext::sharedInstance().removeObject(kContextSchemaNotifyKey);
    if (auto notification = parked.ifReference<Notification>()) schemeRequestArrived(*notification);
}

}  // namespace rh
