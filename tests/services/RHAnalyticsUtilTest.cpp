// The analytics and logging facades: what each sink receives for events, page views, errors,
// exceptions and the automatic screen logging; the crash-report logger's prefixes.
#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/base/Log.h"
#include "platform/foundation/AppConfiguration.h"
#include "platform/foundation/Bundle.h"
#include "services/RHAnalyticsUtil.h"
#include "services/RHCrashReportLogger.h"
#include "ServicesTestSupport.h"

namespace rh {
namespace {

using UsageKind = CrashReporter::UsageEvent::Kind;

// Calls the static entry points of the facades and then reads back what the two shared sinks, the
// analytics kit and the crash reporter, have kept. Events, timed events and page views are
// expected in both sinks, while errors, exceptions and automatic screen views are expected in the
// crash reporter alone. The logger tests build messages by hand or write through Log and compare
// the finished lines. Tests that go through RHLoggerUtil have to call its setUp first, because
// that attaches the path from Log to the reporter.
class RHAnalyticsUtilTest : public test::ServicesTest {
protected:
    AnalyticsKit& kit = AnalyticsKit::shared();
    // Loops below call CrashReporter::resetForTesting() and go on reading through this reference,
    // so they depend on the reset emptying the shared object in place rather than replacing it.
    CrashReporter& reporter = CrashReporter::shared();
};

// The app key goes into the configuration before setUp, since the kit is expected to have started
// with that key by the time setUp returns.
TEST_F(RHAnalyticsUtilTest, SetUpStartsTheKitWithoutItsCrashReportingAndWithTheAppVersion) {
    AppConfiguration::shared().set(std::string(kAnalyticsAppKeyConfigKey), Value("0123456789abcdef01234567"));
    RHAnalyticsUtil::setUp();
    EXPECT_FALSE(kit.isCrashReportEnabled());
    EXPECT_TRUE(kit.isStarted());
    EXPECT_EQ(kit.appKey(), "0123456789abcdef01234567");
    EXPECT_EQ(kit.reportPolicy(), 1);
    EXPECT_FALSE(kit.channel().has_value());
    EXPECT_EQ(kit.appVersion(), Bundle::main().version());

    // The stores' errors reach the crash reporter through the installed seam.
    StoreSeams::logError(Error("hop.reel.kvstore", -1, Value()));
    // Asserts rather than expects, so that a missing error ends the test here and the index on the
    // next line never reaches into an empty list.
    ASSERT_EQ(reporter.recordedErrors().size(), 1u);
    EXPECT_EQ(reporter.recordedErrors()[0].code(), -1);
}

// A call without a label argument and a call with an empty optional are different cases: the first
// leaves the label absent in the kit, the second sends "".
TEST_F(RHAnalyticsUtilTest, EventsReachBothKitsAndAMissingLabelIsSentEmpty) {
    RHAnalyticsUtil::event("shootFirst");
    RHAnalyticsUtil::event("share", std::string("instagram"));
    RHAnalyticsUtil::event("share", std::nullopt);

    auto events = kit.records(AnalyticsKit::Kind::Event);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_FALSE(events[0].label.has_value());
    EXPECT_EQ(events[1].label, std::optional<std::string>("instagram"));
    EXPECT_EQ(events[2].label, std::optional<std::string>(""));

    auto usage = reporter.usageEvents();
    ASSERT_EQ(usage.size(), 3u);
    for (const auto& u : usage) EXPECT_EQ(u.kind, UsageKind::CustomEvent);
    // The same distinction on the reporter's side: no label argument gives null attributes, while
    // an empty optional still gives a dictionary whose "label" is "".
    EXPECT_TRUE(usage[0].attributes.isNull());
    EXPECT_EQ(usage[1].attributes, (Value{{"label", "instagram"}}));
    EXPECT_EQ(usage[2].attributes, (Value{{"label", ""}}));
}

TEST_F(RHAnalyticsUtilTest, TimedEventsAndPageViewsBecomeLevelStartsAndEnds) {
    RHAnalyticsUtil::beginEvent("selectMusicShoot");
    RHAnalyticsUtil::endEvent("selectMusicShoot");
    RHAnalyticsUtil::beginLogPageView("Home");
    RHAnalyticsUtil::endLogPageView("Home");
    // The call without a page name adds nothing to either sink, which is why five calls leave four
    // records below.
    RHAnalyticsUtil::logPageView();

    auto records = kit.records();
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0].kind, AnalyticsKit::Kind::BeginEvent);
    EXPECT_EQ(records[1].kind, AnalyticsKit::Kind::EndEvent);
    EXPECT_EQ(records[2].kind, AnalyticsKit::Kind::BeginPageView);
    EXPECT_EQ(records[3].kind, AnalyticsKit::Kind::EndPageView);
    EXPECT_EQ(records[3].name, "Home");

    auto usage = reporter.usageEvents();
    ASSERT_EQ(usage.size(), 4u);
    EXPECT_EQ(usage[0].kind, UsageKind::LevelStart);
    EXPECT_EQ(usage[1].kind, UsageKind::LevelEnd);
    // A level end normally can carry a score, a success flag and attributes; a timed event
    // supplies none of them, so they have to stay absent instead of turning into 0 or false.
    EXPECT_FALSE(usage[1].score.has_value());
    EXPECT_FALSE(usage[1].success.has_value());
    EXPECT_TRUE(usage[1].attributes.isNull());
    EXPECT_EQ(usage[2].kind, UsageKind::LevelStart);
    EXPECT_EQ(usage[2].name, "Home");
    EXPECT_EQ(usage[3].kind, UsageKind::LevelEnd);
}

TEST_F(RHAnalyticsUtilTest, ErrorsAreRecordedUnchangedAndExceptionsUnderTheExceptionDomain) {
    Error error("hop.reel.kvstore", -10, Value{{"notifyId", "n7"}});
    RHAnalyticsUtil::logError(error);
    // A null exception pointer is dropped without a record: three calls are made, and two errors
    // are expected.
    RHAnalyticsUtil::logException(nullptr);
    RHAnalyticsUtil::logException(std::make_exception_ptr(std::runtime_error("bad frame")));

    auto errors = reporter.recordedErrors();
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0], error);
    EXPECT_EQ(errors[1].domain(), "reelhop.exception");
    EXPECT_EQ(errors[1].code(), 0);
    EXPECT_EQ(errors[1].userInfo().size(), 1u);
    // The exception travels as the original exception_ptr inside the user info, not as text.
    // Rethrowing it shows that its concrete type survived; the assert keeps a failed lookup from
    // being dereferenced.
    auto exception = errors[1].userInfo()["exception"].ifReference<std::exception_ptr>();
    ASSERT_TRUE(exception);
    EXPECT_THROW(std::rethrow_exception(*exception), std::runtime_error);
    EXPECT_TRUE(kit.records().empty());
}

TEST_F(RHAnalyticsUtilTest, AutomaticScreenLoggingAndWhatItSkips) {
    // One set-up serves all the cases. Resetting the crash reporter in the loop clears its records
    // but must leave the logger attached, or the second logged case would find no lines.
    RHLoggerUtil::setUp();
    struct Case {
        const char* className;
        bool logged;
    } cases[] = {
        {"RHTabBarViewController", true},
        {"RHNavigationController", false},
        {"RHControlHUBItemViewController", false},
        {"", false},
        {"_UIAlertShimPresentingViewController", false},
        {"RHTextInputViewController", false},
        {"RHCommentInputSheet", false},
        {"RHProfileViewController", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.className);
        CrashReporter::resetForTesting();
        RHAnalyticsUtil::autolog(c.className, "viewDidLoad");
        RHAnalyticsUtil::autolog(c.className, "viewDidAppear:");
        RHAnalyticsUtil::autolog(c.className, "viewDidDisappear:");
        std::vector<std::string> logging;
        // Keeps only the lines with the screen-logging marker, so other log output that reaches
        // the reporter cannot disturb the counts.
        for (const auto& line : reporter.logLines()) {
            if (line.find("Logging: ") != std::string::npos) logging.push_back(line);
        }
        auto views = reporter.usageEvents();
        // A skipped class must leave neither a log line nor a content view, even for
        // viewDidAppear:, which is the one callback that produces a view for the others.
        if (!c.logged) {
            EXPECT_TRUE(logging.empty());
            EXPECT_TRUE(views.empty());
            continue;
        }
        ASSERT_EQ(logging.size(), 3u);
        std::string name = c.className;
        // rfind with position 0 tests for a prefix. The source line number after the colon is left
        // unchecked, so editing the facade does not break the test. Index 1 is viewDidAppear:, the
        // second of the three calls.
        EXPECT_EQ(logging[1].rfind("[INFO] RHAnalyticsUtil:", 0), 0u) << logging[1];
        EXPECT_NE(logging[1].find(" Logging: " + name + " viewDidAppear:"), std::string::npos) << logging[1];
        // Only the appearance is a content view; no page view of the analytics kit is started.
        ASSERT_EQ(views.size(), 1u);
        EXPECT_EQ(views[0].kind, UsageKind::ContentView);
        EXPECT_EQ(views[0].name, name);
        EXPECT_EQ(views[0].contentType, "");
        EXPECT_TRUE(kit.records().empty());
    }
}

// The prefix is chosen from the whole level value: 1, 3, 7, 15 and 31 each have one, and other
// values such as 0, 5 and 63 record nothing. Level 3 with flag 1 therefore gives [WARN], although
// flag 1 comes with [ERROR] in the first row.
TEST_F(RHAnalyticsUtilTest, CrashReportLoggerPrefixFollowsTheCallSiteLevelNotTheFlag) {
    struct Case {
        int level, flag;
        std::optional<std::string> expected;
    } cases[] = {
        {1, 1, "[ERROR] RHRecorder:12 clip lost"},
        {3, 1, "[WARN] RHRecorder:12 clip lost"},  // an error logged where the threshold is warning
        {7, 4, "[INFO] RHRecorder:12 clip lost"},
        {15, 8, "[DEBUG] RHRecorder:12 clip lost"},
        {31, 16, "[VERBOSE] RHRecorder:12 clip lost"},
        {0, 1, std::nullopt},
        {5, 4, std::nullopt},
        {63, 16, std::nullopt},
    };
    RHCrashReportLogger logger;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        CrashReporter::resetForTesting();
        RHLogMessage m;
        m.level = c.level;
        m.flag = c.flag;
        m.file = "RHRecorder";
        m.line = 12;
        m.message = "clip lost";
        // Formatting on its own yields file, line and message without a prefix, also at levels
        // where logMessage then records nothing.
        EXPECT_EQ(logger.formatLogMessage(m), "RHRecorder:12 clip lost");
        logger.logMessage(m);
        auto lines = reporter.logLines();
        if (c.expected) {
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0], *c.expected);
        } else {
            EXPECT_TRUE(lines.empty());
        }
    }
    EXPECT_EQ(RHLoggerUtil::crashReportLogLevel(), 0xFFFFFFFFu);
}

TEST_F(RHAnalyticsUtilTest, LoggerSetUpForwardsAppLogLinesOnceWithFileStemAndRedactsSecrets) {
    RHLoggerUtil::setUp();
    RHLoggerUtil::setUp();  // a second set-up attaches nothing more
    Log::addSecret("tok-SECRET-123456");
    Log::write(LogLevel::Warning, "/src/store/RHOKVStoreManager.cpp", 88, "opened with tok-SECRET-123456");
    // The secret is unregistered before the lines are read, so the expected "<redacted>" shows
    // that the replacement was made earlier and not while reading.
    Log::removeSecret("tok-SECRET-123456");
    auto lines = reporter.logLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "[WARN] RHOKVStoreManager:88 opened with <redacted>");

    // Resetting detaches the logger but keeps the reporter's existing lines, so the count stays at
    // 1 instead of rising to 2 or falling to 0.
    RHLoggerUtil::resetForTesting();
    Log::write(LogLevel::Error, "x.cpp", 1, "after");
    EXPECT_EQ(reporter.logLines().size(), 1u);
}

TEST_F(RHAnalyticsUtilTest, ErrorCollectorLoggerRecordsLinesAsErrors) {
    RHErrorCollectorLogger collector;
    RHLogMessage m = RHLogMessage::fromLog(LogLevel::Error, "src/media/RHComposer.cpp", 40, "no track");
    collector.logMessage(m);
    // Reuses the message with only its level changed, so the level alone accounts for the missing
    // second error.
    m.level = 2;  // no prefix: nothing recorded
    collector.logMessage(m);
    auto errors = reporter.recordedErrors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].domain(), "RHErrorCollectorLogger");
    EXPECT_EQ(errors[0].code(), 0);
    EXPECT_EQ(errors[0].userInfo()["info"].stringValue(), "[ERROR] RHComposer:40 no track");
}

}  // namespace
}  // namespace rh
