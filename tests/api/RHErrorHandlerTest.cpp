// The central error handler's table of outcomes: which errors show an alert (title, message, the one
// button), which show nothing, and which resynchronise the server clock instead.
#include "ApiTestSupport.h"
#include "platform/net/NetError.h"

namespace rh::test {
namespace {

// Each part of the answer is optional on its own, so a case can leave out the code, the message or
// the title and see which fallback the handler takes. The kind is fixed to the own API.
struct Envelope final : AppErrorEnvelope {
    std::optional<std::string> code, message, title;
    Kind envelopeKind() const override { return Kind::OwnApi; }
    std::optional<std::string> envelopeErrorCode() const override { return code; }
    std::optional<std::string> envelopeErrorMessage() const override { return message; }
    std::optional<std::string> envelopeErrorTitle() const override { return title; }
};

// The address passed on is that of a local which ends with this call, so appErrorWithCode has to
// take what it needs from the envelope before it returns. An argument of nullopt stands for a
// field the server did not send.
Error serverError(std::optional<std::string> code, std::optional<std::string> message,
                  std::optional<std::string> title) {
    Envelope e;
    e.code = std::move(code);
    e.message = std::move(message);
    e.title = std::move(title);
    return AppError::appErrorWithCode(uint64_t(AppErrorCode::ServerError), &e);
}

// The error starts with an empty dictionary as its user info, and the service's answer is then
// placed under the response key. The handler finds the alert's errorMsg and errorTitle there, not
// in the error's own description.
Error messagingError(int64_t code, Value answer) {
    Error e(std::string(kMessagingErrorDomain), code, Value::dictionary());
    e.userInfo().set(std::string(kMessagingResponseObjectKey), std::move(answer));
    return e;
}

class RHErrorHandlerTest : public ApiServerTest {
protected:
    // The count covers the reads recorded by the double so far, so a test with several errors has
    // to compare it with a running total.
    size_t timeReads() { return double_->service().requestsTo("rest/v2/time").size(); }
    // Counts the analytics events of a clock mismatch and checks the label of each on the way; a
    // missing label reads as "" and fails too. The check is an EXPECT because gtest's ASSERT
    // macros cannot be used in a function that returns a value.
    size_t serverTimeEvents() {
        size_t n = 0;
        for (const auto& r : AnalyticsKit::shared().records(AnalyticsKit::Kind::Event)) {
            if (r.name == "ServerTimeInvalid") {
                EXPECT_EQ(r.label.value_or(""), "OwnServer");
                ++n;
            }
        }
        return n;
    }
};

TEST_F(RHErrorHandlerTest, AlertsFollowTheDomainAndTheServerFields) {
    struct Case {
        const char* what;
        Error error;
        // An empty optional means that no alert at all may appear.
        std::optional<RecordedAlert> alert;
    };
    // Three answers of the messaging service: one complete, one without its title, one without its
    // message. The title has a fallback, "Network Issue", but a missing message suppresses the
    // alert.
    Value answer = Value::dictionary();
    answer.set("errorMsg", "You cannot message this user");
    answer.set("errorTitle", "Not allowed");
    Value answerWithoutTitle = Value::dictionary();
    answerWithoutTitle.set("errorMsg", "Try later");
    Value answerWithoutMessage = Value::dictionary();
    answerWithoutMessage.set("errorTitle", "Only a title");
    const std::vector<std::string> gotIt = {"got it"};

    // With a server code the server's message is the text, and without that message nothing shows.
    // Without a server code the error's description is the text, so "ignored" never appears,
    // though the server's title still counts. The hand-made error has code 0 in the app domain
    // like the shown "Unknown Error", but it lacks the notifyUser mark and stays silent.
    const Case cases[] = {
        {"server code, message, no title", serverError("1001", "Nickname taken", std::nullopt),
         RecordedAlert{"Network Issue", "Nickname taken", gotIt}},
        {"server code, message and title", serverError("1001", "Nickname taken", "Sorry"),
         RecordedAlert{"Sorry", "Nickname taken", gotIt}},
        {"server code without message", serverError("1001", std::nullopt, "Sorry"), std::nullopt},
        {"no server code: the description", serverError(std::nullopt, "ignored", "Title"),
         RecordedAlert{"Title", "Server returns error", gotIt}},
        {"no server code, no title", serverError(std::nullopt, std::nullopt, std::nullopt),
         RecordedAlert{"Network Issue", "Server returns error", gotIt}},
        {"app error 0 (shown)", AppError::appErrorWithCode(AppErrorCode::Unknown),
         RecordedAlert{"Network Issue", "Unknown Error", gotIt}},
        {"app error 7 (not shown)", AppError::appErrorWithCode(AppErrorCode::RequestNotConfigured), std::nullopt},
        {"app error 4 (not shown)", AppError::appErrorWithCode(AppErrorCode::NotLoggedIn), std::nullopt},
        {"app domain without notifyUser", Error(std::string(RHMyAppErrorDomain), int64_t(0), std::string_view("own description")), std::nullopt},
        {"newer envelope error", Error(std::string(kNewerEnvelopeErrorDomain), int64_t(2001), std::string_view("Bad handle")),
         RecordedAlert{"Network Issue", "Bad handle", gotIt}},
        {"messaging error with title", messagingError(3001, answer),
         RecordedAlert{"Not allowed", "You cannot message this user", gotIt}},
        {"messaging error without title", messagingError(3001, answerWithoutTitle),
         RecordedAlert{"Network Issue", "Try later", gotIt}},
        {"messaging error without message", messagingError(3001, answerWithoutMessage), std::nullopt},
        {"transport time-out", urlError(UrlErrorCode::TimedOut, "timed out"), std::nullopt},
        {"cancellation (a pinning refusal too)", Error::cancelled(), std::nullopt},
        {"HTTP status", Error(std::string(kResponseErrorDomain), int64_t(-1011), std::string_view("status 500")), std::nullopt},
    };
    for (const Case& c : cases) {
        // Alerts pile up in the recorder, so without this the second case that shows one would
        // find two and fail the size check.
        alerts_->clear();
        RHErrorHandler::handle(c.error);
        auto shown = alerts_->alerts();
        if (!c.alert) {
            EXPECT_TRUE(shown.empty()) << c.what;
            continue;
        }
        // This has to be an ASSERT, because the lines below index the first alert and would read
        // past the end of an empty list.
        ASSERT_EQ(shown.size(), 1u) << c.what;
        EXPECT_EQ(shown[0].title, c.alert->title) << c.what;
        EXPECT_EQ(shown[0].message, c.alert->message) << c.what;
        EXPECT_EQ(shown[0].buttons, c.alert->buttons) << c.what;
    }
    // No case carries code 56001, so neither the analytics event nor a read of the server's time
    // may have happened in the whole table.
    EXPECT_EQ(serverTimeEvents(), 0u);
    EXPECT_EQ(timeReads(), 0u);
}

// The same error is handled twice with no clearing in between; two alerts show that equal failures
// are not merged into one.
TEST_F(RHErrorHandlerTest, EveryFailureShowsItsOwnAlert) {
    RHErrorHandler handler;
    handler.handleError(serverError("1", "first", std::nullopt));
    handler.handleError(serverError("1", "first", std::nullopt));
    EXPECT_EQ(alerts_->alerts().size(), 2u);
}

TEST_F(RHErrorHandlerTest, AnythingButAnErrorIsOnlyLogged) {
    // The handler accepts a plain Value, so a caller can pass something that holds no error; a
    // text must lead to neither an alert nor a clock event.
    RHErrorHandler::handle(Value("not an error"));
    EXPECT_TRUE(alerts_->alerts().empty());
    EXPECT_EQ(serverTimeEvents(), 0u);
}

TEST_F(RHErrorHandlerTest, ServerCode56001ResynchronisesTheClockInEveryDomainInsteadOfAlerting) {
    // An hour of offset makes the effect visible at the end, where the measured difference must
    // exceed 3500 seconds.
    double_->setClockOffsetSeconds(3600);
    const Error errors[] = {
        serverError("56001", "time wrong", "Oops"),
        Error(std::string(kNewerEnvelopeErrorDomain), int64_t(56001), std::string_view("time wrong")),
        messagingError(56001, Value::dictionary({{"errorMsg", "time wrong"}})),
    };
    // Events and time reads both accumulate over the three errors, so after the first error one of
    // each is expected, after the second two, and so on.
    size_t expected = 0;
    for (const Error& e : errors) {
        RHErrorHandler::handle(e);
        ++expected;
        EXPECT_EQ(serverTimeEvents(), expected);
        // The event is recorded by the time handle returns, but the time read travels over the
        // network and has to be waited for. Waiting here also keeps one error's read from being
        // counted for the next.
        ASSERT_TRUE(waitFor([&] { return timeReads() == expected; })) << e.debugDescription();
    }
    // The first error has a message and a title, which would give an alert under another code such
    // as 1001; 56001 alone turns it into a silent resynchronisation.
    EXPECT_TRUE(alerts_->alerts().empty());
    // The clock took the server's time.
    ASSERT_TRUE(waitFor([] { return RHTimeSyncer::sharedInstance().diff() > 3500; }));
}

// The warning line: the error, the request's path without its query, and what the service said.
TEST_F(RHErrorHandlerTest, TheWarningLineNamesTheRequestWithoutItsQueryAndTheServicesWords) {
    Error status(std::string(kResponseErrorDomain), int64_t(-1011), std::string_view("Expected status code in (200-299), got 400"));
    // The query is there to be dropped: the expected line ends the address at /rest/v2/x, so
    // parameters do not reach the log.
    status.userInfo().set(std::string(kResponseUrlKey), "https://api.reelhop.test/rest/v2/x?token=secret");
    // The body is not JSON and has two lines; only "not json" may be quoted, which keeps the
    // warning on one line.
    const std::string text = "not json\nsecond line";
    status.userInfo().set(std::string(kResponseBodyKey), Value(Bytes(text.begin(), text.end())));
    struct Case {
        const char* what;
        std::string line, expected;
    };
    // The second case passes a method and URL of its own, and these win over the URL stored in the
    // error: the line names POST and path y, not x. An error with neither URL nor body ends after
    // its debug description.
    const Case cases[] = {
        {"the answered URL, a plain body's first line", RHErrorHandler::warningLine(status),
         "Error Occured:Error(reelhop.http.response, -1011, Expected status code in (200-299), got 400) on "
         "/rest/v2/x: the service says \"not json\""},
        {"the request's method and URL", RHErrorHandler::warningLine(status, "POST", "https://h/rest/v2/y?sig=1"),
         "Error Occured:Error(reelhop.http.response, -1011, Expected status code in (200-299), got 400) on POST "
         "/rest/v2/y: the service says \"not json\""},
        {"a server message", RHErrorHandler::warningLine(serverError("2002", "Handle taken", std::nullopt)),
         "Error Occured:Error(com.reelhop.workshop, 3, Server returns error): the service says \"Handle taken\""},
        {"nothing more known", RHErrorHandler::warningLine(Error::cancelled()),
         "Error Occured:" + Error::cancelled().debugDescription()},
    };
    for (const auto& c : cases) EXPECT_EQ(c.line, c.expected) << c.what;
}

}  // namespace
}  // namespace rh::test
