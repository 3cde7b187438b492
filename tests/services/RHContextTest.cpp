// The in-memory context: a dictionary emptied by memory warnings; the video-cache trim inside a
// background task whenever the app enters the background.
#include <gtest/gtest.h>

#include "platform/foundation/Application.h"
#include "services/RHContext.h"
#include "ServicesTestSupport.h"

namespace rh {
namespace {

class RHContextTest : public test::ServicesTest {};

TEST_F(RHContextTest, PutGetRemoveAndNothingRemoves) {
    auto& context = RHContext::sharedInstance();
    context.putObject(kContextLogoutBidKey, Value("u42"));
    context.putObject(kContextSchemaNotifyKey, Value{{"url", "reelhop://tag?name=x"}});
    EXPECT_EQ(context.getObject(kContextLogoutBidKey), Value("u42"));
    context.putObject(kContextLogoutBidKey, Value());
    EXPECT_TRUE(context.getObject(kContextLogoutBidKey).isNull());
    EXPECT_TRUE(context.removeObject("missing").isNull());
    EXPECT_EQ(context.removeObject(kContextSchemaNotifyKey)["url"].stringValue(), "reelhop://tag?name=x");
    EXPECT_EQ(context.count(), 0u);
}

TEST_F(RHContextTest, AMemoryWarningLosesAParkedDeepLink) {
    auto& context = RHContext::sharedInstance();
    context.putObject(kContextSchemaNotifyKey, Value("reelhop://profile?bid=1"));
    context.putObject(kContextLogoutBidKey, Value("9"));
    Application::shared().postDidReceiveMemoryWarning();
    EXPECT_EQ(context.count(), 0u);
    EXPECT_TRUE(context.getObject(kContextSchemaNotifyKey).isNull());
}

TEST_F(RHContextTest, EnteringTheBackgroundTrimsInsideABackgroundTaskEndedOnce) {
    std::vector<UniqueFunction<void()>> pendingTrims;
    RHServiceSeams::setVideoCacheTrimmer([&pendingTrims](UniqueFunction<void()> done) {
        pendingTrims.push_back(std::move(done));
    });
    RHContext::sharedInstance();
    auto& app = Application::shared();

    app.postDidEnterBackground();
    ASSERT_EQ(pendingTrims.size(), 1u);
    EXPECT_EQ(app.backgroundTaskCount(), 1u);
    pendingTrims[0]();
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(app.backgroundTaskCount(), 0u);

    // Two entries before either trim ends: each ends its own task; an expiry before the trim ends
    // ends the task, and the late trim completion does not end anything twice.
    app.postDidEnterBackground();
    app.postDidEnterBackground();
    EXPECT_EQ(app.backgroundTaskCount(), 2u);
    pendingTrims[1]();
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(app.backgroundTaskCount(), 1u);
    app.expireBackgroundTasks();
    EXPECT_EQ(app.backgroundTaskCount(), 0u);
    pendingTrims[2]();
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(app.backgroundTaskCount(), 0u);
}

TEST_F(RHContextTest, WithoutATrimmerTheTaskEndsOnTheNextTurn) {
    RHContext::sharedInstance();
    Application::shared().postDidEnterBackground();
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(Application::shared().backgroundTaskCount(), 0u);
}

}  // namespace
}  // namespace rh
