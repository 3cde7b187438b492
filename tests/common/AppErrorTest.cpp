/*
 * Checks how an error code is turned into a domain, a description and a user info dictionary, and
 * which parts of a server's reply travel along. A fake envelope is wrapped into runtime info under
 * "response", handed to appErrorWithCode and read back through the error's keys. Codes 0 to 7 have
 * a table row; a code outside the table keeps its number but carries no info, even with an
 * envelope.
 */
#include "common/AppError.h"

#include <gtest/gtest.h>

#include "support/TestHome.h"

namespace rh {
namespace {

// An unset optional stands for a field that the reply did not have, so each test fills in just the
// fields it is about.
struct FakeEnvelope : AppErrorEnvelope {
    Kind kind = Kind::OwnApi;
    std::optional<std::string> code, message, title;
    Kind envelopeKind() const override { return kind; }
    std::optional<std::string> envelopeErrorCode() const override { return code; }
    std::optional<std::string> envelopeErrorMessage() const override { return message; }
    std::optional<std::string> envelopeErrorTitle() const override { return title; }
};

Value runtimeInfoWith(std::shared_ptr<AppErrorEnvelope> envelope) {
    Value info = Value::dictionary();
    info.set("response", Value::reference(std::move(envelope)));
    // An unrelated entry goes in as well, so the tests can tell whether the runtime info is picked
    // from or copied as a whole.
    info.set("other", "ignored");
    return info;
}

TEST(AppErrorTest, CodeTable) {
    struct Case {
        uint64_t code;
        const char* description;
        bool notifyUser;
    } cases[] = {
        {0, "Unknown Error", true},
        {1, "Unable to connect to network ", true},
        {2, "Server returns unknown result", true},
        {3, "Server returns error", true},
        {4, "Please log in first.", false},
        {5, "Record failed", false},
        {6, "Sorry, download failed due to network issue. Please retry.", false},
        {7, "Request is not configured", false},
    };
    for (const auto& c : cases) {
        Error error = AppError::appErrorWithCode(c.code);
        EXPECT_EQ(error.domain(), "com.reelhop.workshop");
        EXPECT_EQ(error.code(), int64_t(c.code));
        EXPECT_EQ(error.localizedDescription(), c.description);
        EXPECT_EQ(error.userInfo()["notifyUser"], Value(c.notifyUser)) << c.code;
        EXPECT_EQ(AppError::notifiesUser(error), c.notifyUser);
        EXPECT_FALSE(error.userInfo().contains(RHMyAppErrorServerErrorCode));
        // The two entries are the description and the flag; counting them catches an extra key
        // that no other check names.
        EXPECT_EQ(error.userInfo().size(), 2u);
    }
}

TEST(AppErrorTest, OwnApiEnvelopeWithoutTitle) {
    auto envelope = std::make_shared<FakeEnvelope>();
    envelope->code = "56001";
    envelope->message = "time is off";
    Error error = AppError::appErrorWithCode(AppErrorCode::ServerError, runtimeInfoWith(envelope));
    EXPECT_EQ(error.localizedDescription(), "Server returns error");
    EXPECT_EQ(error.userInfo()["notifyUser"], Value(true));
    // The keys are spelled out here instead of using the constants, so a change to a constant's
    // text is noticed.
    EXPECT_EQ(error.userInfo()["RHMyAppErrorServerErrorCode"], Value("56001"));
    EXPECT_EQ(error.userInfo()["RHMyAppErrorServerErrorMessage"], Value("time is off"));
    EXPECT_FALSE(error.userInfo().contains("RHMyAppErrorServerErrorTitle"));
    EXPECT_FALSE(error.userInfo().contains("other"));

    // The same envelope is used again with a title, which shows that the missing key above came
    // from the empty field.
    envelope->title = "Oops";
    error = AppError::appErrorWithCode(3, runtimeInfoWith(envelope));
    EXPECT_EQ(error.userInfo()["RHMyAppErrorServerErrorTitle"], Value("Oops"));
}

TEST(AppErrorTest, MusicEnvelopeNeverSetsATitle) {
    auto envelope = std::make_shared<FakeEnvelope>();
    envelope->kind = AppErrorEnvelope::Kind::MusicServer;
    envelope->code = "404";
    envelope->message = "Not Found";
    // A title is supplied on purpose: its absence from the result then depends on the envelope's
    // kind and not on a missing value.
    envelope->title = "ignored";
    Error error = AppError::appErrorWithCode(3, runtimeInfoWith(envelope));
    EXPECT_EQ(error.userInfo()["RHMyAppErrorServerErrorCode"], Value("404"));
    EXPECT_EQ(error.userInfo()["RHMyAppErrorServerErrorMessage"], Value("Not Found"));
    EXPECT_FALSE(error.userInfo().contains("RHMyAppErrorServerErrorTitle"));
}

TEST(AppErrorTest, CodesOutsideTheTableCarryNothing) {
    auto envelope = std::make_shared<FakeEnvelope>();
    envelope->code = "1";
    Error error = AppError::appErrorWithCode(12, runtimeInfoWith(envelope));
    EXPECT_EQ(error.domain(), "com.reelhop.workshop");
    EXPECT_EQ(error.code(), 12);
    EXPECT_EQ(error.userInfo().size(), 0u);
    EXPECT_FALSE(AppError::notifiesUser(error));
}

TEST(AppErrorTest, OtherObjectsUnderResponseAreIgnoredAndRowsAreNotShared) {
    Value info = Value::dictionary();
    // The object under "response" is a plain string, so its type has to be checked before it is
    // used as an envelope.
    info.set("response", Value::reference(std::make_shared<std::string>("not an envelope")));
    Error a = AppError::appErrorWithCode(7, info);
    EXPECT_EQ(a.userInfo().size(), 2u);
    // Changes the first error's own dictionary. If it were shared with the table's row, the second
    // error with code 7 would come out as true.
    a.userInfo().set("notifyUser", true);
    Error b = AppError::appErrorWithCode(7);
    EXPECT_EQ(b.userInfo()["notifyUser"], Value(false));
}

}  // namespace
}  // namespace rh
