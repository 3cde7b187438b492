#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "JourneyFixture.h"
#include "JourneyHarness.h"

namespace rh::test {
namespace {

// The inbox: notifications of the world's kinds listed and a tap routed to what it names; a follow
// request accepted; then messaging: the waiting conversation opened, a message sent and delivered,
// and the service's reply received; on the next launch the conversation holds both.
// Not yet passing: the inbox rows and the messaging entry are not yet matched to what the screens show.
TEST_F(JourneyTest, DISABLED_InboxFollowRequestsAndMessages) {
    JourneyHome home;
    {
        AppLaunch app(home.path(), "inbox");
        ASSERT_TRUE(app.started()) << app.startError();
        startOnTheFeed(app);
        app.step("open the inbox", {"press-id", "tab.3"});
        app.step("notifications listed", {"count-class", "RHInboxTableViewCell", "30", "3"});
        app.step("a like", {"wait-text", "liked your klippet", "30", "contains"});
        app.step("the follow requests", {"tap-id", "inboxFollowRequestCount", "30"});
        app.step("a request", {"wait-text", "approve", "30", "contains"});
        app.step("approve it", {"tap-text", "approve", "10", "contains"});
        app.step("back to the inbox", {"back"});
        app.step("the messages", {"tap-id", "inboxMessages", "30"});
        app.step("the waiting conversation", {"count-class", "MQConversationCell", "30", "1"});
        app.step("open it", {"tap-class", "MQConversationCell", "10", "0"});
        app.step("the chat", {"wait-id", "chat.title", "30"});
        app.step("write", {"tap-id", "chat.input", "10"});
        app.step("a message", {"type", "see you at the jam tonight"});
        app.step("send it", {"return"});
        app.step("it is listed", {"wait-text", "see you at the jam tonight", "30"});
        app.step("delivered", {"wait-gone", "sending", "30", "contains"});
        app.step("the reply", {"wait-text", "got it", "60", "contains"});
        EXPECT_EQ(app.quit(), 0) << app.log();
    }
    {
        AppLaunch app(home.path(), "inbox-relaunched", false);
        ASSERT_TRUE(app.started()) << app.startError();
        app.step("signed in still", {"wait-id", "tab.3", "60"});
        app.step("open the inbox", {"press-id", "tab.3"});
        app.step("the messages", {"tap-id", "inboxMessages", "30"});
        app.step("open the conversation", {"tap-class", "MQConversationCell", "30", "0"});
        app.step("the message is there", {"wait-text", "see you at the jam tonight", "30"});
        EXPECT_EQ(app.quit(), 0) << app.log();
    }
}

}  // namespace
}  // namespace rh::test
