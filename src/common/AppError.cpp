/*
 * Builds errors of the app's domain from a table of localized rows, adding the server's fields
 * when an envelope is at hand. table() fills the rows under the slot's mutex and hands out a
 * shared pointer, so readers use them without holding the lock. The overload with runtime
 * information merely extracts the envelope and passes it to the overload that assembles the error.
 * notifiesUser later reads back the flag the row put in.
 */
#include "common/AppError.h"

#include <array>

#include <memory>
#include <mutex>

#include "platform/base/TestingResets.h"
#include "platform/foundation/Bundle.h"

namespace rh {
namespace {

struct Row {
    const char* description;
    bool notifyUser;
};

// The position is the code: row 4 answers AppErrorCode::NotLoggedIn, so rows must keep the enum's
// order. A new row also needs the array sizes below raised.
constexpr std::array<Row, 8> kRows = {{
    {"Unknown Error", true},
    {"Unable to connect to network ", true},
    {"Server returns unknown result", true},
    {"Server returns error", true},
    {"Please log in first.", false},
    {"Record failed", false},
    {"Sorry, download failed due to network issue. Please retry.", false},
    {"Request is not configured", false},
}};

// Built on first use, in the language of that moment (the launch); read-only afterwards. Each
// error copies its row. A test program drops it between tests (each test is a launch of its own).
struct AppErrorTable {
    std::mutex mu;
    std::shared_ptr<const std::array<Value, 8>> rows;
};

// The slot is never destroyed, so its mutex stays usable during static teardown.
AppErrorTable& tableSlot() {
    static AppErrorTable* slot = new AppErrorTable();
    return *slot;
}

std::shared_ptr<const std::array<Value, 8>> table() {
    auto& slot = tableSlot();
    std::lock_guard lock(slot.mu);
    if (!slot.rows) {
        auto built = std::make_shared<std::array<Value, 8>>();
        const Bundle& bundle = Bundle::main();
        for (size_t i = 0; i < kRows.size(); ++i) {
            Value info = Value::dictionary();
            info.set(std::string(kLocalizedDescriptionKey), bundle.localizedString(kRows[i].description));
            info.set(std::string(kAppErrorNotifyUserKey), kRows[i].notifyUser);
            (*built)[i] = std::move(info);
        }
        // Published after the loop has filled each row, so no caller can receive a half-built
        // table.
        slot.rows = std::move(built);
    }
    // The caller's copy of the pointer keeps the rows alive even if a reset empties the slot
    // meanwhile.
    return slot.rows;
}

RH_TESTING_RESET(Features, [] {
    auto& slot = tableSlot();
    std::lock_guard lock(slot.mu);
    slot.rows.reset();
});

}  // namespace

void AppError::load() { (void)table(); }

Error AppError::appErrorWithCode(uint64_t code, const AppErrorEnvelope* response) {
    const int64_t signedCode = int64_t(code);
    // The code is unsigned, so a negative one wraps to a huge number and ends here: -1 fails the
    // range check, and signedCode turns it back into -1 for the error.
    if (code >= kRows.size()) return Error(std::string(RHMyAppErrorDomain), signedCode, Value::dictionary());
    Value info = (*table())[code];
    if (response) {
        if (auto serverCode = response->envelopeErrorCode()) info.set(std::string(RHMyAppErrorServerErrorCode), *serverCode);
        if (auto message = response->envelopeErrorMessage()) info.set(std::string(RHMyAppErrorServerErrorMessage), *message);
        if (response->envelopeKind() == AppErrorEnvelope::Kind::OwnApi) {
            if (auto title = response->envelopeErrorTitle()) info.set(std::string(RHMyAppErrorServerErrorTitle), *title);
        }
    }
    return Error(std::string(RHMyAppErrorDomain), signedCode, std::move(info));
}

Error AppError::appErrorWithCode(uint64_t code, const Value& runtimeInfo) {
    std::shared_ptr<AppErrorEnvelope> envelope;
    // Anything but a dictionary leaves the envelope null, and the error then carries just its row.
    if (runtimeInfo.isDictionary()) envelope = runtimeInfo[kAppErrorResponseKey].ifReference<AppErrorEnvelope>();
    return appErrorWithCode(code, envelope.get());
}

bool AppError::notifiesUser(const Error& error) {
    return isAppError(error) && error.userInfo()[kAppErrorNotifyUserKey].boolValue();
}

}  // namespace rh
