/*
 * Gives the two answer envelopes their JSON layout and their success test. The constructors of an
 * envelope share one field table, built on first use, and isSuccess() then judges the answer by a
 * single parsed field.
 */
#include "store/RHOSocialResponse.h"

namespace rh {

RHOSocialResponse::RHOSocialResponse() : RHOModelBase(jsonModelClass()) {}
RHOSocialResponse::RHOSocialResponse(KeyedUnarchiver& unarchiver) : RHOModelBase(jsonModelClass(), unarchiver) {}

std::vector<std::pair<std::string, std::string>> RHOSocialResponse::JSONKeyPathsByPropertyKey() {
    return {{"success", "success"}, {"errorCode", "errorCode"}, {"errorMsg", "errorMsg"}, {"errorTitle", "errorTitle"}};
}

const JSONModelClass& RHOSocialResponse::jsonModelClass() {
    static const JSONModelClass* const cls =
        newRHOModelClass<RHOSocialResponse>(nullptr, [](JSONModelClass::Builder& b) {
            // Order matters: the position of a field() call is the index the header's enum uses,
            // so "errorCode", second here, is kErrorCodeField = 1.
            b.field("success", JSONFieldKind::Number);
            b.field("errorCode", JSONFieldKind::String);
            b.field("errorMsg", JSONFieldKind::String);
            b.field("errorTitle", JSONFieldKind::String);
        });
    return *cls;
}

RHOMusicResponse::RHOMusicResponse() : RHOModelBase(jsonModelClass()) {}
RHOMusicResponse::RHOMusicResponse(KeyedUnarchiver& unarchiver) : RHOModelBase(jsonModelClass(), unarchiver) {}

std::vector<std::pair<std::string, std::string>> RHOMusicResponse::JSONKeyPathsByPropertyKey() {
    // Both dotted paths reach into the object that "status" keeps whole: {"status": {"message":
    // "Success", "code": "0"}} has a source for all three properties.
    return {{"status", "status"}, {"message", "status.message"}, {"errorCode", "status.code"}};
}

const JSONModelClass& RHOMusicResponse::jsonModelClass() {
    static const JSONModelClass* const cls =
        newRHOModelClass<RHOMusicResponse>(nullptr, [](JSONModelClass::Builder& b) {
            b.field("status", JSONFieldKind::Dictionary);
            b.field("message", JSONFieldKind::String);
            b.field("errorCode", JSONFieldKind::String);
        });
    return *cls;
}

bool RHOSocialResponse::isSuccess() const {
    const Value& s = success();
    if (auto* b = s.ifBool()) return *b;
    if (auto* i = s.ifInt()) return *i == 1;
    if (auto* d = s.ifDouble()) return *d == 1.0;
    // Null and text end here, so a missing `success` or the string "1" is not a success.
    return false;
}

// A missing message is an empty optional and compares unequal, so it counts as failure.
bool RHOMusicResponse::isSuccess() const { return message() == std::optional<std::string>("Success"); }

}  // namespace rh
