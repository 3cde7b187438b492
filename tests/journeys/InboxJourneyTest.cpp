#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "JourneyFixture.h"
#include "JourneyHarness.h"

namespace rh::test {
namespace {

// The line of the views dump that holds `marker` ("#chat.toolbar"), or "".
std::string viewLine(AppLaunch& app, const std::string& marker) {
    std::stringstream dump(app.send({"views"}).text);
    for (std::string line; std::getline(dump, line);)
        if (line.find(marker) != std::string::npos) return line;
    return {};
}

// A view's frame (x, y, width, height) from its views dump line ("frame=(x,y,w,h)"); empty without one.
std::vector<double> frameOf(const std::string& line) {
    std::vector<double> out;
    const size_t at = line.find("frame=(");
    if (at == std::string::npos) return out;
    const char* p = line.c_str() + at + 7;
    for (int i = 0; i < 4; ++i) {
        char* end = nullptr;
        out.push_back(std::strtod(p, &end));
        if (end == p) return {};
        p = end + 1;
    }
    return out;
}

// How many pictures the chat's bubbles show (their media views, 110 points square, with an image).
int picturesShown(AppLaunch& app) {
    std::stringstream dump(app.send({"views"}).text);
    int n = 0;
    for (std::string line; std::getline(dump, line);)
        if (line.find("ImageView frame=(0,0,110,110)") != std::string::npos && line.find(" image=") != std::string::npos &&
            line.find(" hidden") == std::string::npos)
            ++n;
    return n;
}

// Asks until the chat's bubbles show `n` pictures (a picture's file is read as its row is drawn).
bool waitForPictures(AppLaunch& app, int n, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (picturesShown(app) != n) {
        if (std::chrono::steady_clock::now() > end) return false;
        app.send({"idle", "0.2"});
    }
    return true;
}

// A tap on segment `index` of the inbox's two segments (the bar's title view; segments are drawn,
// not views of their own).
StepAnswer tapSegment(AppLaunch& app, const std::string& step, int index) {
    const auto bar = frameOf(viewLine(app, "NavigationBar frame="));
    const auto segments = frameOf(viewLine(app, "#segCtrl"));
    if (bar.size() != 4 || segments.size() != 4) return app.step(step, {"wait-id", "segCtrl", "10"});
    const double x = bar[0] + segments[0] + segments[2] * (index + 0.5) / 2;
    const double y = bar[1] + segments[1] + segments[3] / 2;
    return app.step(step, {"tap-at", std::to_string(x), std::to_string(y)});
}

// Whether a shown (not hidden) view's dump line holds `marker`.
bool showsView(AppLaunch& app, const std::string& marker) {
    std::stringstream dump(app.send({"views"}).text);
    for (std::string line; std::getline(dump, line);)
        if (line.find(marker) != std::string::npos && line.find(" hidden") == std::string::npos) return true;
    return false;
}

// Asks `count-class` until exactly `n` views of the class are there (rows leave with an animation).
bool waitForCount(AppLaunch& app, const std::string& cls, long n, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        const StepAnswer a = app.send({"count-class", cls, "0", "0"});
        if (std::strtol(a.text.c_str(), nullptr, 10) == n) return true;
        if (std::chrono::steady_clock::now() > end) return false;
        app.send({"idle", "0.2"});
    }
}

// The text shown just before `text` (a row's title above its description), or "".
std::string textBefore(AppLaunch& app, const std::string& text) {
    const auto shown = app.texts();
    for (size_t i = 1; i < shown.size(); ++i)
        if (shown[i] == text) return shown[i - 1];
    return {};
}

// The inbox: notifications of the world's kinds listed, both lists reachable by the segments, a
// person's row opening their profile and a klippet's row playing it; one of the two follow requests
// accepted (the other on the next launch, which closes their list); then messaging: the
// conversations home connected, the waiting conversation opened, a message and a picture sent and
// delivered, the service's answer to each received; on the next launch the conversation holds
// them all.
TEST_F(JourneyTest, InboxFollowRequestsAndMessages) {
    JourneyHome home;
    const std::string message = "see you at the jam tonight";
    const std::string second = "bring the blue guitar";
    {
        AppLaunch app(home.path(), "inbox");
        ASSERT_TRUE(app.started()) << app.startError();
        startOnTheFeed(app);
        app.step("open the inbox", {"press-id", "tab.3"});
        // One row of each kind the world's account has, in the all list.
        for (const char* row : {"approve/ignore requests", "Welcome to Reelhop! Post your first klippet.",
                                "your friend joined reelhop", "You are featured klipster now", "Your klippet is featured",
                                "promoted your comment", "viewed your profile", "approved your follow request"})
            app.step(std::string("a row: ") + row, {"wait-text", row, "30"});

        // The segments: the priority list leaves out the profile views; all brings them back.
        EXPECT_GE(frameOf(viewLine(app, "#segCtrl")).at(2), 100) << "the segments are not drawn whole";
        tapSegment(app, "the priority list", 1);
        app.step("priority rows", {"wait-text", "promoted your comment", "30"});
        app.step("no profile views there", {"wait-gone", "viewed your profile", "30"});
        tapSegment(app, "the whole list", 0);
        app.step("profile views again", {"wait-text", "viewed your profile", "30"});

        // A person's row opens their profile; a row on a klippet plays it.
        const std::string viewer = textBefore(app, "viewed your profile");
        ASSERT_FALSE(viewer.empty()) << "no name above \"viewed your profile\"";
        app.step("open the viewer of the profile", {"tap-text", "viewed your profile", "10"});
        app.step("their profile", {"wait-text", "@" + viewer, "30"});
        app.step("back to the inbox", {"back"});
        app.step("open the promoted comment's klippet", {"tap-text", "promoted your comment", "30"});
        app.step("the klippet plays", {"playing", "60"});
        app.step("close the klippet", {"tap-id", "close", "10"});

        // A follow request accepted: one fewer waits (the world has two).
        app.step("the follow requests", {"tap-text", "approve/ignore requests", "30"});
        const long asked = number(app.step("the requests", {"count-class", "RHInboxFollowRequestCell", "30", "1"}));
        ASSERT_EQ(asked, 2) << "the world's follow requests";
        app.step("accept one", {"tap-id", "followRequestAccept", "10"});
        EXPECT_TRUE(waitForCount(app, "RHInboxFollowRequestCell", 1, 30)) << "the accepted request is still listed";
        app.step("back to the inbox again", {"back"});

        // Messaging: the home connected at once on a first launch, and the waiting conversation.
        app.step("the messages", {"tap-id", "inboxMessages", "30"});
        app.step("connected", {"wait-text", "Direct", "60"});
        EXPECT_FALSE(app.shows("disconnected")) << "the conversations home shows \"disconnected\"";
        app.step("the waiting conversations", {"count-class", "MQConversationTableViewCell", "30", "1"});
        app.step("open the hello", {"tap-text", "Hi! Welcome to Reelhop.", "30"});
        app.step("the chat", {"wait-id", "chat.title", "30"});
        app.step("the hello in the chat", {"wait-text", "Hi! Welcome to Reelhop.", "30"});

        app.step("write", {"tap-id", "chat.composer", "10"});
        app.step("a message", {"type", message});
        app.step("send it", {"return"});
        app.step("it is listed", {"wait-text", message, "30"});
        app.step("the answer", {"wait-text", "Got it, see you there!", "60"});
        // Answered only once the service took it: delivered, neither sending nor failed.
        EXPECT_FALSE(showsView(app, "#chat.sending")) << viewLine(app, "#chat.sending");
        EXPECT_FALSE(showsView(app, "#chat.failed")) << viewLine(app, "#chat.failed");
        // The send button sends at the first tap after the typing.
        app.step("write again", {"tap-id", "chat.composer", "10"});
        app.step("a second message", {"type", second});
        app.step("send it with the button", {"tap-id", "chat.send", "10"});
        app.step("the second is listed", {"wait-text", second, "30"});

        app.step("the picture sheet", {"tap-id", "chat.accessory", "10"});
        app.step("take a photo", {"alert-button", "take a photo", "10"});
        app.step("the camera", {"wait-id", "imagePickerShutter", "30"});
        app.step("take it", {"tap-id", "imagePickerShutter", "10"});
        app.step("the camera closes", {"wait-gone", "Take Photo", "30"});
        app.step("the picture's answer", {"wait-text", "Nice picture!", "60"});
        EXPECT_FALSE(showsView(app, "#chat.sending")) << viewLine(app, "#chat.sending");
        EXPECT_FALSE(showsView(app, "#chat.failed")) << viewLine(app, "#chat.failed");
        // The picture's bubble, and the input bar back at the bottom above the tab bar.
        EXPECT_TRUE(waitForPictures(app, 1, 30)) << app.send({"views"}).text;
        const auto bar = frameOf(viewLine(app, "#chat.toolbar"));
        ASSERT_EQ(bar.size(), 4u) << viewLine(app, "#chat.toolbar");
        EXPECT_NEAR(bar[1] + bar[3], 667 - 49, 1) << "the input bar is not above the tab bar: " << viewLine(app, "#chat.toolbar");
        app.step("back to the conversations", {"back"});
        app.step("the conversation's last words", {"wait-text", "Nice picture!", "30"});
        EXPECT_EQ(app.quit(), 0) << app.log();
    }
    {
        AppLaunch app(home.path(), "inbox-relaunched", false);
        ASSERT_TRUE(app.started()) << app.startError();
        app.step("signed in still", {"wait-id", "tab.3", "60"});
        app.step("open the inbox", {"press-id", "tab.3"});
        // The accepted request stays accepted; the last one accepted, the list closes itself and
        // its row leaves the inbox.
        app.step("the request left", {"tap-text", "approve/ignore requests", "30"});
        app.step("one waits", {"count-class", "RHInboxFollowRequestCell", "30", "1"});
        EXPECT_TRUE(waitForCount(app, "RHInboxFollowRequestCell", 1, 10)) << "an accepted request waits again";
        app.step("accept the last", {"tap-id", "followRequestAccept", "10"});
        app.step("the list closed itself", {"wait-gone", "follow requests", "30"});
        app.step("the inbox's rows", {"wait-text", "viewed your profile", "30"});
        app.step("no requests row", {"wait-gone", "approve/ignore requests", "30"});
        app.step("the messages", {"tap-id", "inboxMessages", "30"});
        app.step("connected", {"wait-text", "Direct", "60"});
        app.step("open the conversation", {"tap-text", "Nice picture!", "30"});
        app.step("the hello is there", {"wait-text", "Hi! Welcome to Reelhop.", "30"});
        app.step("the message is there", {"wait-text", message, "30"});
        app.step("the second is there", {"wait-text", second, "30"});
        app.step("its answer is there", {"wait-text", "Got it, see you there!", "30"});
        app.step("the picture's answer is there", {"wait-text", "Nice picture!", "30"});
        EXPECT_TRUE(waitForPictures(app, 1, 30)) << app.send({"views"}).text;
        EXPECT_EQ(app.quit(), 0) << app.log();
    }
}

}  // namespace
}  // namespace rh::test
