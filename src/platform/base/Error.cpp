/*
 * Builds the common errors and renders an error as text, reading the optional description and
 * context from its userInfo_ values.
 */
#include "platform/base/Error.h"

namespace rh {

Error Error::cancelled() { return Error(kBaseErrorDomain, BaseErrorCode::Cancelled, "cancelled"); }

Error Error::invalidArgument(std::string_view what) {
    return Error(kBaseErrorDomain, BaseErrorCode::InvalidArgument, what);
}

bool Error::isCancelled() const { return is(kBaseErrorDomain, BaseErrorCode::Cancelled); }

// Falls back to the domain and code when the description is absent or not a string.
std::string Error::localizedDescription() const {
    const Value& d = userInfo_[kLocalizedDescriptionKey];
    if (d.isString()) return *d.ifString();
    return domain_ + " error " + std::to_string(code_);
}

// Works on a copy and puts the newest context first: adding "load" to "open" gives "load: open".
Error Error::withContext(std::string_view context) const {
    Error e = *this;
    std::string ctx(context);
    const Value& old = userInfo_["context"];
    if (old.isString()) ctx += ": " + *old.ifString();
    e.userInfo_.set("context", ctx);
    return e;
}

std::string Error::debugDescription() const {
    std::string s = "Error(" + domain_ + ", " + std::to_string(code_) + ", " + localizedDescription();
    // The bracketed part appears only when a context string was set.
    const Value& ctx = userInfo_["context"];
    if (ctx.isString()) s += " [" + *ctx.ifString() + "]";
    return s + ")";
}

}  // namespace rh
