// The comment screens' fixture: a signed-in user ("me", 900) against the older API's double on the
// virtual clock, the entity stores of a fresh home, a window with a plain root screen, the inbox's
// scenes, the links posted to the router and the comment notifications recorded, and helpers that
// store klippets, users and comments and open the comment sheet.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/ApiTestSupport.h"
#include "inbox/RHCommentTableViewCell2.h"
#include "inbox/RHCommentsTableViewController.h"
#include "inbox/RHCommentsViewController.h"
#include "platform/ui/UITestDriver.h"
#include "platform/ui/Window.h"
#include "store/Comment.h"
#include "store/Klippet.h"
#include "store/User.h"
#include "support/net/OlderApiDouble.h"

namespace rh::test {

class CommentsTest : public ApiServerTest {
protected:
    bool usesVirtualMainClock() const override { return true; }
    void SetUp() override;
    void TearDown() override;

    // A server-data user row.
    std::shared_ptr<User> user(const std::string& bid, std::optional<int64_t> userId, std::optional<std::string> handle);
    // A server-data klippet (id 77, "k77") by `author`, with `commentsNum`.
    std::shared_ptr<Klippet> klippet(const std::shared_ptr<User>& author, int64_t commentsNum = 0);
    // A stored comment of the klippet 77 (index = id).
    std::shared_ptr<Comment> comment(int64_t id, const std::shared_ptr<User>& by, const std::string& text,
                                     int32_t type = 1);
    void save();

    // Opens the modal sheet over the root and waits for the list's first load.
    std::shared_ptr<RHCommentsViewController> openSheet(const std::shared_ptr<Klippet>& k);
    // The visible row of a comment.
    std::shared_ptr<RHCommentTableViewCell2> rowOf(const RHCommentsViewController& sheet, const Comment& c);
    size_t requestsTo(const std::string& method, const std::string& fragment) const;
    std::vector<RecordedRequest> requests(const std::string& method, const std::string& fragment) const;
    bool waitForRequests(const std::string& method, const std::string& fragment, size_t count);
    // Lets running transitions and animations end (virtual time moves by 1.6 s).
    void settle();
    // Runs the loop (virtual time moves by `seconds`) and lets answers in.
    void pump(double seconds = 0.3);

    std::unique_ptr<OlderApiDouble> api_;
    std::shared_ptr<Window> window_ = std::make_shared<Window>();
    UITestDriver driver_{window_.get()};
    std::shared_ptr<ViewController> root_;
    std::vector<std::string> links_;          // "url" of every link posted to the router
    std::vector<std::string> notifications_;  // the comment notifications, "<name> <comment bid>"
};

}  // namespace rh::test
