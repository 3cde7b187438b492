/*
 * Turns an operation name into a notification name by matching it against a fixed table of
 * prefixes and suffixes, and keeps the created operations in one registry shared by the process.
 * The perform calls go through lookUp, which consults the registry, resolves the name on a miss,
 * then parses it again to check that its shape fits the call. Only after that is the default
 * centre touched. The registry's mutex is released before posting or registering, so a handler can
 * call back into this class without deadlock.
 */
#include "common/NotificationCenterAutoSysthesis.h"

#include <mutex>
#include <set>
#include "platform/base/TestingResets.h"

namespace rh {
namespace {

enum class Shape { Post, PostWithObject, Register, Unregister };

struct ShapeSpec {
    Shape shape;
    std::string_view prefix;
    std::string_view suffix;
};

// Tested in this order; the first whose prefix and suffix both match gives the name.
constexpr ShapeSpec kShapes[] = {
    {Shape::Post, "post", "Notification"},
    {Shape::PostWithObject, "post", "Notification:"},
    {Shape::Register, "register", "NotificationWithTarget:selector:"},
    {Shape::Unregister, "unregister", "NotificationWithTarget:"},
};

struct Registry {
    std::mutex mutex;
    // std::less<> allows a lookup by string_view without building a temporary string.
    std::set<std::string, std::less<>> operations;
    std::vector<std::string> names;
};

Registry& registry() {
    // Allocated once and not deleted, so it stays usable while other static objects are destroyed
    // at exit.
    static Registry* r = new Registry;
    return *r;
}

std::string operationName(const ShapeSpec& spec, std::string_view name) {
    return std::string(spec.prefix) + std::string(name) + std::string(spec.suffix);
}

std::optional<std::pair<Shape, std::string>> match(std::string_view operation) {
    // At most one shape can match: a trailing colon rules out the plain post, and "unregister"
    // does not begin with "register". The middle part comes back as written, possibly empty and
    // not yet upper-cased.
    for (const auto& spec : kShapes) {
        auto middle = NotificationCenterAutoSysthesis::extractMiddlePart(operation, spec.prefix, spec.suffix);
        if (middle) return std::make_pair(spec.shape, *middle);
    }
    return std::nullopt;
}

Error unknownOperation(std::string_view operation) {
    return Error(std::string(kBaseErrorDomain), int64_t(BaseErrorCode::Unsupported),
                 std::string_view("unrecognized notification operation " + std::string(operation)));
}

// Resolves the operation on first use and answers its notification name when the operation exists
// and has the expected shape.
Result<std::string> lookUp(std::string_view operation, Shape expected) {
    if (!NotificationCenterAutoSysthesis::respondsToOperation(operation) &&
        !NotificationCenterAutoSysthesis::resolveInstanceMethod(operation)) {
        return unknownOperation(operation);
    }
    // A second check is needed because resolution registers the upper-cased name.
    // "postfooNotification" resolves successfully but creates "postFooNotification", so the
    // operation asked for still does not exist and the call fails.
    if (!NotificationCenterAutoSysthesis::respondsToOperation(operation)) return unknownOperation(operation);
    auto matched = match(operation);
    // An operation can exist and still be wrong for the caller: "postFooNotification:" passed to
    // the performPost without an object is refused here instead of being posted without one.
    if (!matched || matched->first != expected) return unknownOperation(operation);
    return matched->second;
}

}  // namespace

std::optional<std::string> NotificationCenterAutoSysthesis::extractMiddlePart(std::string_view operation,
                                                                             std::string_view prefix,
                                                                             std::string_view suffix) {
    // Keeps prefix and suffix from overlapping and the unsigned subtractions below from wrapping.
    // "postNotification" has exactly 4 + 12 characters, so it passes and yields an empty middle,
    // which extractNotificationNameFromSelecter rejects.
    if (operation.size() < prefix.size() + suffix.size()) return std::nullopt;
    if (operation.substr(0, prefix.size()) != prefix) return std::nullopt;
    if (operation.substr(operation.size() - suffix.size()) != suffix) return std::nullopt;
    // For "postFooNotification", 19 - 4 - 12 leaves 3 characters from index 4: "Foo".
    return std::string(operation.substr(prefix.size(), operation.size() - prefix.size() - suffix.size()));
}

std::string NotificationCenterAutoSysthesis::capFirstLetter(std::string_view name) {
    std::string capped(name);
    // Only ASCII a to z are changed, whatever the locale; a name starting with a digit or
    // underscore stays as it is.
    if (!capped.empty() && capped[0] >= 'a' && capped[0] <= 'z') capped[0] = char(capped[0] - 'a' + 'A');
    return capped;
}

std::optional<std::string> NotificationCenterAutoSysthesis::extractNotificationNameFromSelecter(
    std::string_view operation) {
    auto matched = match(operation);
    if (!matched || matched->second.empty()) return std::nullopt;
    return capFirstLetter(matched->second);
}

bool NotificationCenterAutoSysthesis::resolveInstanceMethod(std::string_view operation) {
    auto name = extractNotificationNameFromSelecter(operation);
    if (!name) return false;
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    bool added = false;
    // The |= does not short-circuit, so all four shapes are inserted even after the first reports
    // a new entry.
    for (const auto& spec : kShapes) added |= r.operations.insert(operationName(spec, *name)).second;
    // The name is listed only if something was new, so resolving it again through another of its
    // shapes adds no duplicate. The answer is true either way.
    if (added) r.names.push_back(*name);
    return true;
}

bool NotificationCenterAutoSysthesis::respondsToOperation(std::string_view operation) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    return r.operations.find(operation) != r.operations.end();
}

Status NotificationCenterAutoSysthesis::performPost(std::string_view operation) {
    RH_ASSIGN_OR_RETURN(std::string name, lookUp(operation, Shape::Post));
    NotificationCenter::defaultCenter().post(name);
    return okStatus();
}

Status NotificationCenterAutoSysthesis::performPost(std::string_view operation, Value object) {
    RH_ASSIGN_OR_RETURN(std::string name, lookUp(operation, Shape::PostWithObject));
    NotificationCenter::defaultCenter().post(name, std::move(object));
    return okStatus();
}

Status NotificationCenterAutoSysthesis::performRegister(std::string_view operation, const void* target,
                                                        Handler handler) {
    RH_ASSIGN_OR_RETURN(std::string name, lookUp(operation, Shape::Register));
    NotificationCenter::defaultCenter().addObserver(target, std::move(name), nullptr, std::move(handler));
    return okStatus();
}

Status NotificationCenterAutoSysthesis::performUnregister(std::string_view operation, const void* target) {
    RH_ASSIGN_OR_RETURN(std::string name, lookUp(operation, Shape::Unregister));
    NotificationCenter::defaultCenter().removeObserver(target, name);
    return okStatus();
}

std::vector<std::string> NotificationCenterAutoSysthesis::resolvedNames() {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    // Returns a copy made under the lock, so the caller can walk it while other threads resolve
    // names.
    return r.names;
}

void NotificationCenterAutoSysthesis::resetForTesting() {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    // Both containers are emptied under one lock to stay in step; clearing only the operations
    // would list a name twice when it is next resolved.
    r.operations.clear();
    r.names.clear();
}
RH_TESTING_RESET(Features, [] { NotificationCenterAutoSysthesis::resetForTesting(); });

}  // namespace rh
