// Fixture of the people screens' tests (the user row, the relationship lists, find friends): a fresh
// home on the virtual clock, the older service double behind the signing gateway on loopback with
// the signed-in user 900 ("me") and a few others, the accounts scenes, a key window whose root is an
// app navigation controller, and a recording stand-in for the invitations of the sharing pipeline.
#pragma once

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ProfileScreenTestSupport.h"
#include "accounts/RHFindFriendsRootViewController.h"
#include "accounts/RHFindFriendsViewController.h"
#include "accounts/RHFindFriendsViewController2.h"
#include "accounts/RHUserListCell.h"
#include "accounts/RHUserRelationshipViewController.h"
#include "common/AppFileManager.h"
#include "platform/foundation/FileManager.h"
#include "platform/kits/SharingKit.h"
#include "platform/render/Renderer.h"
#include "platform/render/Screenshot.h"
#include "platform/ui/Dialogs.h"
#include "services/RHLocalizationHelper.h"
#include "store/RHUserBasic.h"
#include "store/RHUserSocialMedia.h"

namespace rh::test {

// The signed-in account (user 900, "me", "kim") as the session holds it and as userdata.dat reads
// back after a refused answer: both still that account, and `check` holds of each.
inline void expectAccountKeptInMemoryAndOnDisk(const std::shared_ptr<RHUserBasic>& session,
                                               const std::function<void(const RHUserBasic&)>& check) {
    auto stored = RHUserBasic::init();
    ASSERT_TRUE(stored->loadFromDisk());
    for (const auto& user : {session, stored}) {
        EXPECT_EQ(user->userId(), "900");
        EXPECT_EQ(user->bid(), "me");
        EXPECT_EQ(user->handle(), "kim");
        check(*user);
    }
}

// What the screens asked of the sharing pipeline.
class RecordingInvitations final : public AccountsInvitations {
public:
    void showInviteSheet(ViewController& screen) override { sheets.push_back(&screen); }
    void inviteBySharingKit(int code, ViewController& screen) override { codes.push_back({code, &screen}); }
    void inviteSocialType(int64_t type, ViewController&, const std::string& imagePath, const Value& uids) override {
        invites.push_back({type, imagePath, uids});
    }
    ImagePtr profileCard(const std::shared_ptr<User>&) override { return Image::fromBitmap(Bitmap(4, 4)); }

    struct Invite {
        int64_t type;
        std::string path;
        Value uids;
    };
    std::vector<ViewController*> sheets;
    std::vector<std::pair<int, ViewController*>> codes;
    std::vector<Invite> invites;
};

class PeopleScreenTest : public ApiServerTest {
protected:
    bool usesVirtualMainClock() const override { return true; }

    void SetUp() override {
        ApiServerTest::SetUp();
        RHUserBasic::resetForTesting();
        AccountsSeams::resetForTesting();
        RHURLSchemaUtil::resetForTesting();
        SharingKit::resetForTesting();
        api_ = std::make_unique<OlderApiDouble>(*double_);
        api_->withModel([](OlderApiDouble::Model& m) {
            m.users["me"] = Value{{"userId", 900}, {"bid", "me"}, {"uniqueHandler", "kim"}, {"handle", "kim"}, {"nickName", "Kim"}};
            m.users["b1"] = Value{{"userId", 901}, {"bid", "b1"}, {"uniqueHandler", "ann"}, {"handle", "ann"}, {"nickName", "Ann"},
                                  {"klippetLikedNum", 12}};
            m.users["b2"] = Value{{"userId", 902}, {"bid", "b2"}, {"uniqueHandler", "bob"}, {"handle", "bob"}, {"nickName", "Bob"}};
            m.users["b3"] = Value{{"userId", 903}, {"bid", "b3"}, {"uniqueHandler", "cy"}, {"handle", "cy"}, {"nickName", "Cy"},
                                  {"secret", true}};
        });
        engine_ = signInMe();
        invitations_ = std::make_shared<RecordingInvitations>();
        AccountsSeams::setInvitations(invitations_);
        Storyboard::registerScene("Shared", "nonfeeds", [] { return std::make_shared<RecordingViewer>(); });
        registerAccountsScenes();
        showRootNavigation(*window_, base_, root_);
        settle();
    }
    void TearDown() override {
        for (auto& alert : AlertView::visibleAlerts()) alert->dismissWithClickedButtonIndex(0);
        for (auto& sheet : ActionSheet::visibleSheets()) sheet->removeFromSuperview();
        window_->setRootViewController(nullptr);
        RunLoop::main().runUntilIdle();
        for (const char* storyboard : {"Shared", "Profile", "Friends"}) Storyboard::unregisterStoryboard(storyboard);
        AccountsSeams::resetForTesting();
        RHURLSchemaUtil::resetForTesting();
        SharingKit::resetForTesting();
        SearchBar::setSearchFieldFont(std::nullopt);
        RHUserBasic::resetForTesting();
        resetPipeline();
        api_.reset();
        ApiServerTest::TearDown();
    }

    static void settle(double seconds = 1.0) {
        RunLoop::main().advance(seconds);
        RunLoop::main().runUntilIdle();
    }
    std::vector<RecordedRequest> requestsTo(const std::string& path) const { return double_->service().requestsTo(path); }
    bool waitRequests(const std::string& path, size_t count) {
        return waitFor([&] { return requestsTo(path).size() >= count; });
    }
    // Lets answers arrive and the screens take them: every answer in (a fixed pause is too short
    // for a round trip on two loaded cores), then a moment for what they start on the main queue.
    void answer() {
        waitFor([] { return HttpSession::activeTaskCountOfAllSessions() == 0; }, 30);
        drain(0.3);
        settle(0.1);
    }

    // A server-store row as the lists hold them.
    static std::shared_ptr<User> row(const std::string& bid, int64_t id, const std::string& nick = "Ann",
                                     const std::string& handle = "ann") {
        auto user = *AppContext::remoteContext()->insertNew<User>("User");
        user->setBid(bid);
        user->setUserIDValue(id);
        if (!nick.empty()) user->setNickName(nick);
        if (!handle.empty()) user->setUniqueHandler(handle);
        return user;
    }
    // A linked, connected account of `type` (its kit credential registered too).
    static std::shared_ptr<RHUserSocialMedia> link(int64_t type, const std::string& name) {
        auto account = RHUserBasic::currentUser()->socialMediaList().at(size_t(type));
        account->setMediaName(name);
        account->setSocialId(name + "-id");
        account->setSocialToken(name + "-token");
        EXPECT_TRUE(SharingKit::shared()
                        .registerCredential(RHUserSocialMedia::sharingKitTypeWithType(type),
                                            SharingCredential{name + "-id", name + "-token", "", std::nullopt})
                        .ok());
        return account;
    }
    void push(const std::shared_ptr<ViewController>& screen) {
        root_->pushViewController(screen, false);
        settle();
    }
    std::shared_ptr<ViewController> top() const { return root_->viewControllers().back(); }
    // With REELHOP_KEEP_SCREENSHOTS naming a folder, keeps the window's drawing there for a person to
    // look at.
    void keepScreenshot(const std::string& name) {
        const char* folder = std::getenv("REELHOP_KEEP_SCREENSHOTS");
        if (!folder) return;
        Renderer renderer(Screen::mainScale());
        ImagePtr image = renderer.renderWindow(*window_);
        if (image) (void)Screenshot::writePNG(*image, std::string(folder) + "/" + name + ".png");
    }

    std::unique_ptr<OlderApiDouble> api_;
    std::shared_ptr<RecordingEngine> engine_;
    std::shared_ptr<RecordingInvitations> invitations_;
    std::shared_ptr<Window> window_ = std::make_shared<Window>();
    UITestDriver driver_{window_.get()};
    std::shared_ptr<ViewController> base_;
    std::shared_ptr<RHNavigationController> root_;
};

}  // namespace rh::test
