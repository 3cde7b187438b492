// The recording kits: each sink keeps what it received apart, in memory and in its own file of the
// logs folder, one JSON line per record.
#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>

#include "platform/base/Result.h"
#include "platform/base/Value.h"
#include "platform/kits/AnalyticsKit.h"
#include "platform/kits/CrashReporter.h"
#include "support/TestHome.h"

namespace rh {
namespace {

// Feeds the analytics kit and the crash reporter a fixed run of calls, then compares what they
// hold in memory with what they wrote to their files. readJsonLines() parses a file line by line;
// a line that is not JSON fails the test and is left out of the result, and a file that cannot be
// opened gives an empty list. Both kits are process-wide objects, so the fixture resets them
// around each test, and the exact counts below depend on that.
std::vector<Value> readJsonLines(const std::string& path) {
    std::vector<Value> out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        auto v = Value::fromJson(line);
        EXPECT_TRUE(v.ok()) << "not JSON: " << line;
        if (v.ok()) out.push_back(*v);
    }
    return out;
}

class RecordingKitsTest : public test::TestHomeTest {
protected:
    void SetUp() override {
        AnalyticsKit::resetForTesting();
        CrashReporter::resetForTesting();
    }
    void TearDown() override {
        AnalyticsKit::resetForTesting();
        CrashReporter::resetForTesting();
    }
};

TEST_F(RecordingKitsTest, AnalyticsKitRecordsEachCallInMemoryAndFileButNeverTheAppKey) {
    auto& kit = AnalyticsKit::shared();
    kit.setCrashReportEnabled(false);
    // The key is a recognisable string so that the end of the test can search the file for it. The
    // missing channel must stay empty rather than turn into a default.
    kit.start("0123456789abcdef01234567", 1, std::nullopt);
    kit.event("share");
    kit.event("share", "instagram");
    kit.beginEvent("selectMusicShoot");
    kit.endEvent("selectMusicShoot");
    kit.beginLogPageView("Home");
    kit.endLogPageView("Home");

    EXPECT_FALSE(kit.isCrashReportEnabled());
    EXPECT_TRUE(kit.isStarted());
    EXPECT_EQ(kit.reportPolicy(), 1);
    EXPECT_FALSE(kit.channel().has_value());
    auto records = kit.records();
    // Starting the kit is not one of the records in memory, but it is the first line of the file.
    // The indexes therefore differ by one: records[1] is lines[2].
    ASSERT_EQ(records.size(), 6u);
    EXPECT_FALSE(records[0].label.has_value());
    EXPECT_EQ(records[1].label, std::optional<std::string>("instagram"));
    EXPECT_EQ(records[4].kind, AnalyticsKit::Kind::BeginPageView);
    EXPECT_EQ(kit.records(AnalyticsKit::Kind::EndEvent).size(), 1u);

    auto lines = readJsonLines(AnalyticsKit::filePath());
    ASSERT_EQ(lines.size(), 7u);  // the start and the six calls
    EXPECT_EQ(lines[0]["kind"].stringValue(), "start");
    EXPECT_FALSE(lines[0].contains("appKey"));
    EXPECT_EQ(lines[2]["label"].stringValue(), "instagram");
    EXPECT_EQ(lines[6]["kind"].stringValue(), "endLogPageView");
    EXPECT_EQ(lines[6]["name"].stringValue(), "Home");
    // The file is read again as plain text, so the key would be found on any line and under any
    // field name, not just as appKey in the first line.
    std::ifstream raw(AnalyticsKit::filePath());
    std::string all((std::istreambuf_iterator<char>(raw)), std::istreambuf_iterator<char>());
    EXPECT_EQ(all.find("0123456789abcdef01234567"), std::string::npos);
}

TEST_F(RecordingKitsTest, CrashReporterKeepsLogErrorsAndUsageEventsInSeparateFiles) {
    auto& reporter = CrashReporter::shared();
    // The line break in the middle tests that one record stays one line in the log file.
    reporter.log("[INFO] Main:1 first\nsecond half");
    reporter.recordError(Error("hop.reel.kvstore", -10, Value{{"key", "n1"}}));
    // An exception pointer has no JSON form. In memory the error keeps the reference itself, while
    // the file gets the exception's message, "boom".
    reporter.recordError(Error("reelhop.exception", 0,
                               Value{{"exception", Value::reference(std::make_shared<std::exception_ptr>(
                                                       std::make_exception_ptr(std::runtime_error("boom"))))}}));
    reporter.logCustomEvent("share", Value{{"label", ""}});
    reporter.logLevelEnd("Home");
    reporter.logContentView("RHTabBarViewController");

    EXPECT_EQ(reporter.logLines().size(), 1u);
    ASSERT_EQ(reporter.recordedErrors().size(), 2u);
    EXPECT_TRUE(reporter.recordedErrors()[1].userInfo()["exception"].isReference());
    ASSERT_EQ(reporter.usageEvents().size(), 3u);

    std::ifstream logFile(CrashReporter::logFilePath());
    std::string line;
    // The log is counted in raw lines, since it is not read as JSON here.
    int count = 0;
    while (std::getline(logFile, line)) ++count;
    EXPECT_EQ(count, 1) << "a line break inside a record must not split it";

    auto errors = readJsonLines(CrashReporter::errorsFilePath());
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0]["code"].int64Value(), -10);
    EXPECT_EQ(errors[1]["userInfo"]["exception"].stringValue(), "boom");

    auto usage = readJsonLines(CrashReporter::usageEventsFilePath());
    ASSERT_EQ(usage.size(), 3u);
    EXPECT_EQ(usage[0]["kind"].stringValue(), "customEvent");
    EXPECT_EQ(usage[0]["attributes"]["label"].stringValue(), "");
    EXPECT_EQ(usage[1]["kind"].stringValue(), "levelEnd");
    // No score was given, so the field is left out instead of being written as null or zero.
    EXPECT_FALSE(usage[1].contains("score"));
    EXPECT_EQ(usage[2]["kind"].stringValue(), "contentView");
    EXPECT_EQ(usage[2]["name"].stringValue(), "RHTabBarViewController");
}

TEST_F(RecordingKitsTest, InMemoryRecordsAreBounded) {
    auto& reporter = CrashReporter::shared();
    // Five more events than the limit are logged, numbered from e0 to kMaxRecords + 4. The oldest
    // five, e0 to e4, are dropped, so the list starts at e5 and still ends with the newest.
    for (size_t i = 0; i < CrashReporter::kMaxRecords + 5; ++i) reporter.logCustomEvent("e" + std::to_string(i));
    auto events = reporter.usageEvents();
    ASSERT_EQ(events.size(), CrashReporter::kMaxRecords);
    EXPECT_EQ(events.front().name, "e5");
    EXPECT_EQ(events.back().name, "e" + std::to_string(CrashReporter::kMaxRecords + 4));
}

}  // namespace
}  // namespace rh
