// The inbox tab over a signed-in user's notification store and the messaging engine on the doubles:
// the messaging badge from the two unread counts, the priority segment's title, the two lists,
// marking everything read on leaving, appearing and the foreground, the messaging button, the deep
// link and the tab bar's slot 3.
#include <filesystem>

#include "accounts/AccountsScenes.h"
#include "api/RHSessionToken.h"
#include "inbox/InboxScenes.h"
#include "lists/NQCompoundFetchedResultsController.h"
#include "messaging/RHInboxContainerViewController.h"
#include "messaging/ScreensTestSupport.h"
#include "platform/foundation/Application.h"
#include "platform/kits/AnalyticsKit.h"
#include "platform/ui/Keyboard.h"
#include "platform/foundation/AppFolders.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/graphics/Bitmap.h"
#include "platform/kits/PhotoLibrary.h"
#include "platform/kits/ImagePickerController.h"
#include "platform/kvstore/KVTransaction.h"
#include "platform/render/Screenshot.h"
#include "platform/ui/UITestDriver.h"
#include "shell/RHNotificationCountModel.h"
#include "shell/RHShellScreens.h"
#include "shell/RHNavigationController.h"
#include "shell/RHTabBarViewController.h"
#include "shell/RHURLSchemaUtil.h"
#include "store/RHOKVStoreManager.h"
#include "store/RHONotification.h"
#include "store/RHUserBasic.h"
#include "widgets/AppLook.h"

namespace rh::test {
namespace {

class LinkSender final : public ViewController, public RHSchemeTarget {};

class RHInboxContainerTest : public ScreensTest {
protected:
    void SetUp() override {
        ScreensTest::SetUp();
        RHSessionToken::setProvider([] { return std::string("session-token"); });
        RHUserBasic::currentUser()->setUserId("900");
        RHOKVStoreManager::resetForTesting();
        RHUserViewModelManager::resetInstance();
        RHOKVStoreManager::setNotificationViewAllFactory([] { return RHONotification::databaseViewAll(); });
        manager_ = RHOKVStoreManager::initUserInstance("900");
        ASSERT_TRUE(manager_);
        SignInGate::setChecker([] { return true; });
        AnalyticsKit::resetForTesting();
        registerAccountsScenes();
        registerInboxScenes();
        RHInboxContainerViewController::registerScenes();
    }
    void TearDown() override {
        if (tab_) window_->setRootViewController(nullptr);
        tab_.reset();
        RunLoop::main().advance(2);
        Storyboard::unregisterStoryboard(AppStoryboard::notificationStoryboard());
        Storyboard::unregisterStoryboard(AppStoryboard::profileStoryboard());
        RHURLSchemaUtil::unregisterHandlerClass("RHInboxContainerViewController");
        SignInGate::setChecker({});
        RHUserViewModelManager::resetInstance();
        manager_.reset();
        ScreensTest::TearDown();
        RHOKVStoreManager::resetForTesting();
    }
    // Unread notifications of a type, stored as the server's page would.
    void storeUnread(int64_t firstId, int count, int64_t type) {
        ASSERT_TRUE(manager_->bgReadwriteConnection()->readWrite([&](KVReadWriteTransaction& t) {
            for (int i = 0; i < count; ++i) {
                auto n = JSONAdapter::modelOfClass<RHONotification>(
                             Value{{"notifyId", firstId + i}, {"notifyType", type}, {"checked", 0}})
                             .value();
                t.setObject(std::shared_ptr<const Archivable>(n), *n->notifyId(), RHONotification::collectionName());
            }
        }).ok());
    }
    // The container pushed on the window's navigation.
    std::shared_ptr<RHInboxContainerViewController> openInbox() {
        auto inbox = std::dynamic_pointer_cast<RHInboxContainerViewController>(
            Storyboard::instantiateViewControllerWithIdentifier("Notification", RHInboxContainerViewController::kScene));
        EXPECT_TRUE(inbox);
        if (!inbox) return nullptr;
        nav_->pushViewController(inbox, false);
        RunLoop::main().advance(1);
        return inbox;
    }
    std::shared_ptr<RHOKVStoreManager> manager_;
    std::shared_ptr<RHTabBarViewController> tab_;
};

TEST_F(RHInboxContainerTest, TheMessagingBadgeShowsFriendsAsANumberAndStrangersAsADot) {
    auto inbox = openInbox();
    ASSERT_TRUE(inbox);
    ASSERT_TRUE(inbox->inboxBadge);
    ASSERT_TRUE(inbox->inboxBarItem);
    EXPECT_EQ(inbox->inboxBadge->superview(), inbox->inboxBarItem->view().get());
    EXPECT_EQ(inbox->inboxBadge->badgePositionAdjustment, Point(-12, 5));
    EXPECT_EQ(inbox->inboxBadge->badgeAlignment, BadgeAlignmentTopRight);
    EXPECT_TRUE(inbox->inboxBadge->isHidden());
    struct Case {
        int64_t friends, strangers;
        std::optional<std::string> text;  // none: hidden
        bool dot;
    };
    for (const Case& c : {Case{0, 3, "3", true}, Case{120, 5, "99", false}, Case{98, 0, "98", false},
                          Case{0, 0, std::nullopt, false}, Case{0, 150, "99", true}}) {
        SCOPED_TRACE(std::to_string(c.friends) + "/" + std::to_string(c.strangers));
        inbox->updateBadge(c.friends, c.strangers);
        EXPECT_EQ(inbox->inboxBadge->isHidden(), !c.text);
        if (!c.text) continue;
        EXPECT_EQ(inbox->inboxBadge->badgeText(), *c.text);
        EXPECT_EQ(inbox->inboxBadge->tinyMode(), c.dot);
    }

    // The counts as they come: a stranger writes, a dot; a friend writes, the friends' number.
    inbox->updateBadge(0, 0);
    connected();
    storePeer(12, "Ann", true);
    storePeer(13, "Abe", false);
    ImClient& abe = peer(13);
    for (int i = 0; i < 3; ++i) sendText(abe, 13, "b" + std::to_string(i));
    ASSERT_TRUE(waitAdvancing([&] { return !inbox->inboxBadge->isHidden(); }));
    EXPECT_TRUE(inbox->inboxBadge->tinyMode());
    ImClient& ann = peer(12);
    sendText(ann, 12, "a");
    ASSERT_TRUE(waitAdvancing([&] { return !inbox->inboxBadge->tinyMode(); }));
    EXPECT_EQ(inbox->inboxBadge->badgeText(), "1");
    RunLoop::main().advance(1);
    UITestDriver driver(window_.get());
    if (const char* folder = std::getenv("RH_MQ_SCREENSHOTS")) {
        auto picture = driver.screenshot();
        ASSERT_TRUE(picture);
        ASSERT_TRUE(Screenshot::writePNG(*picture, std::string(folder) + "/inbox.png").ok());
    }

    // The messaging button: "ClickMurmo" and the conversations home pushed.
    inbox->inboxBarItem->perform();
    ASSERT_TRUE(waitAdvancing([&] { return nav_->topViewController() == RHMQAppBase::conversationsHome().get(); }));
    bool logged = false;
    for (const auto& r : AnalyticsKit::shared().records(AnalyticsKit::Kind::Event)) logged |= r.name == "ClickMurmo";
    EXPECT_TRUE(logged);
}

TEST_F(RHInboxContainerTest, SegmentsPriorityTitleAndMarkingReadOnLeaving) {
    storeUnread(1, 4, 3);   // priority
    storeUnread(10, 3, 1);  // not priority
    Application::shared().setIconBadgeNumber(5);
    auto inbox = openInbox();
    ASSERT_TRUE(inbox);
    auto& seg = *inbox->segCtrl;
    EXPECT_EQ(seg.titleForSegmentAtIndex(0), "all");
    ASSERT_TRUE(waitAdvancing([&] { return seg.titleForSegmentAtIndex(1) == "priority (4)"; }));
    // Appearing: the icon's number gone, the segments' look.
    EXPECT_EQ(Application::shared().iconBadgeNumber(), 0);
    EXPECT_EQ(seg.frame().height(), 30);
    EXPECT_EQ(seg.titleTextAttributesForState(ControlStates::Normal).font, AppFont::appFontMediumWithSize(15));
    EXPECT_EQ(seg.titleTextAttributesForState(ControlStates::Selected).font, AppFont::appFontMediumWithSize(15));
    EXPECT_EQ(inbox->preferredStatusBarStyle(), StatusBarStyle::LightContent);
    ASSERT_TRUE(inbox->allMessagesVC);
    EXPECT_EQ(inbox->allMessagesVC->view()->superview(), inbox->containerView.get());
    EXPECT_FALSE(inbox->filterMessagesVC);

    // Segment 1 the first time: the priority list embedded, filling the container.
    seg.setSelectedSegmentIndex(1);
    seg.sendActionsForControlEvents(ControlEvent::ValueChanged);
    ASSERT_TRUE(inbox->filterMessagesVC);
    auto priority = inbox->filterMessagesVC;
    EXPECT_EQ(priority->parentViewController(), inbox.get());
    EXPECT_EQ(priority->view()->superview(), inbox->containerView.get());
    EXPECT_EQ(priority->view()->frame(), inbox->containerView->bounds());
    EXPECT_TRUE(std::dynamic_pointer_cast<RHInboxCompoundFetchedResultsController>(priority->fetchedResultsController()));
    EXPECT_TRUE(inbox->allMessagesVC->view()->isHidden());
    EXPECT_FALSE(priority->view()->isHidden());
    seg.setSelectedSegmentIndex(0);
    seg.sendActionsForControlEvents(ControlEvent::ValueChanged);
    EXPECT_TRUE(priority->view()->isHidden());
    EXPECT_FALSE(inbox->allMessagesVC->view()->isHidden());
    seg.setSelectedSegmentIndex(1);
    seg.sendActionsForControlEvents(ControlEvent::ValueChanged);
    EXPECT_EQ(inbox->filterMessagesVC, priority);  // made once

    // Leaving the tab: every notification read, "NewNotifactionNumber" with 0, the title back.
    std::vector<Value> posted;
    NotificationCenter::defaultCenter().addObserver(this, "NewNotifactionNumber",
                                                    [&](const Notification& n) { posted.push_back(n.object); });
    nav_->pushViewController(std::make_shared<ViewController>(), false);
    RunLoop::main().advance(1);
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].int64Value(), 0);
    ASSERT_TRUE(waitAdvancing([&] { return seg.titleForSegmentAtIndex(1) == "priority"; }));
    ASSERT_TRUE(inbox->unreadNotificationVM());
    EXPECT_EQ(inbox->unreadNotificationVM()->unreadNotificationCount().get(), 0);
    NotificationCenter::defaultCenter().removeObserver(this);
}

TEST_F(RHInboxContainerTest, TheMessagingButtonFollowsTheSettingAndTheForeground) {
    auto inbox = openInbox();
    ASSERT_TRUE(inbox);
    EXPECT_EQ(inbox->navigationItem().rightBarButtonItem(), inbox->inboxBarItem);
    EXPECT_TRUE(inbox->murmoRootVC());
    inbox->updateBadge(2, 0);
    app_->showUI = false;
    Application::shared().postWillEnterForeground();
    RunLoop::main().runUntilIdle();
    EXPECT_FALSE(inbox->navigationItem().rightBarButtonItem());
    EXPECT_TRUE(inbox->inboxBadge->isHidden());
    EXPECT_FALSE(inbox->murmoRootVC());
    // Off, the button's action only logs.
    inbox->inboxTapped();
    RunLoop::main().advance(1);
    EXPECT_EQ(nav_->topViewController(), inbox.get());
    app_->showUI = true;
    Application::shared().postWillEnterForeground();
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(inbox->navigationItem().rightBarButtonItem(), inbox->inboxBarItem);
}

// In the inbox tab of the app's tab bar, as a person goes: the messages button, a conversation, the
// chat. The chat's input bar stands above the tab bar and takes a tap; its first bubble and the
// conversations' first row lie below the navigation bar.
TEST_F(RHInboxContainerTest, InTheTabBarTheChatsInputBarAndFirstRowsStandBetweenTheBars) {
    connected();
    storePeer(12, "Ann", true);
    storeOwnMessage("rh12", Date::now().millisSince1970() - 5000, "see you at the jam");
    RHShellScreens::registerScenes();
    tab_ = RHTabBarViewController::create();
    window_->setRootViewController(tab_);
    RunLoop::main().advance(1);
    tab_->setSelectedTabIndex(3);
    auto* slot = dynamic_cast<NavigationController*>(tab_->viewControllers().at(3).get());
    ASSERT_TRUE(slot);
    auto* inbox = dynamic_cast<RHInboxContainerViewController*>(slot->viewControllers().front().get());
    ASSERT_TRUE(inbox);
    ASSERT_TRUE(waitAdvancing([&] { return inbox->isVisible() && inbox->inboxBarItem && inbox->inboxBarItem->view(); }));
    UITestDriver driver(window_.get());
    const Rect tabBar = tab_->tabBar().convertRectToView(tab_->tabBar().bounds(), nullptr);
    auto barBottom = [&] {
        auto& bar = slot->navigationBar();
        return bar.convertRectToView(bar.bounds(), nullptr).maxY();
    };
    auto inWindow = [](const View& v) { return v.convertRectToView(v.bounds(), nullptr); };

    auto messages = driver.findById(RHInboxContainerViewController::kMessagesButtonIdentifier);
    ASSERT_EQ(messages, inbox->inboxBarItem->view());
    ASSERT_TRUE(driver.tap(*messages).ok());
    auto* home = dynamic_cast<RHMQTabbedConversationsViewController*>(RHMQAppBase::conversationsHome().get());
    ASSERT_TRUE(home);
    std::shared_ptr<View> row;
    ASSERT_TRUE(waitAdvancing([&] {
        row = home->isVisible() ? driver.findByClass("MQConversationTableViewCell") : nullptr;
        return row && driver.checkTappable(*row).ok();
    }));
    EXPECT_GE(inWindow(*row).y(), barBottom());
    ASSERT_TRUE(driver.tap(*row).ok());
    RHMQMessagesViewController* chat = nullptr;
    ASSERT_TRUE(waitAdvancing([&] {
        chat = dynamic_cast<RHMQMessagesViewController*>(slot->topViewController());
        return chat && chat->isVisible() && !slot->transitionCoordinator();
    }));
    RunLoop::main().advance(1);
    auto toolbar = chat->inputToolbar();
    EXPECT_LE(inWindow(*toolbar).maxY(), tabBar.y());
    auto& composer = toolbar->contentView()->textView();
    const Status reached = driver.checkTappable(composer);
    EXPECT_TRUE(reached.ok()) << (reached.ok() ? std::string() : reached.error().debugDescription());
    ASSERT_TRUE(driver.tap(composer).ok());
    EXPECT_TRUE(composer.isFirstResponder());
    auto cv = chat->collectionView();
    cv->layoutIfNeeded();
    auto bubble = cv->cellForItemAtIndexPath({0, 0});
    ASSERT_TRUE(bubble);
    EXPECT_GE(inWindow(*bubble).y(), barBottom() - 0.5);
    EXPECT_LE(inWindow(*bubble).maxY(), inWindow(*toolbar).y() + 0.5);
    EXPECT_TRUE(driver.findTappableByText("see you at the jam"));

    // A picture from the library while writing: the keyboard leaves under the picker; as the picker
    // slides away and after, the input bar stands on the tab bar again (not where the keyboard was,
    // nor behind the tab bar).
    std::filesystem::create_directories(PhotoLibrary::libraryPath());
    std::filesystem::create_directories(AppFolders::tempPath());
    Bitmap pixels(60, 40);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 60; ++x) pixels.setPixel(x, y, PixelBGRA{uint8_t(x * 4), 90, uint8_t(y * 6), 255});
    auto png = ImageCodec::encodePNG(*Image::fromBitmap(std::move(pixels)));
    ASSERT_TRUE(png.ok());
    ASSERT_TRUE(ImageCodec::writeFileAtomically(PhotoLibrary::libraryPath() + "/shot.png", *png).ok());
    ASSERT_TRUE(driver.tap(*toolbar->contentView()->leftBarButtonItem()).ok());
    ASSERT_TRUE(driver.pressSheetButton("from library").ok());
    ImagePickerController* picker = nullptr;
    ASSERT_TRUE(waitAdvancing([&] {
        picker = dynamic_cast<ImagePickerController*>(tab_->presentedViewController());
        return picker && picker->isVisible();
    }));
    EXPECT_FALSE(Keyboard::isVisible());
    ASSERT_TRUE(picker->pickAssetAtIndex(0));
    RunLoop::main().advance(0.1);  // the picker on its way out, the chat back in the window
    ASSERT_TRUE(chat->view()->window());
    EXPECT_NEAR(inWindow(*toolbar).maxY(), tabBar.y(), 0.5);
    ASSERT_TRUE(waitAdvancing([&] { return !tab_->presentedViewController() && chat->isVisible(); }));
    RunLoop::main().advance(1);
    EXPECT_NEAR(inWindow(*toolbar).maxY(), tabBar.y(), 0.5);
    EXPECT_NEAR(toolbar->layer().presentation().frame().maxY(), toolbar->frame().maxY(), 0.5);
}

TEST_F(RHInboxContainerTest, DeepLinksPresentOrPushAndTheTabBarShowsTheInboxInSlotThree) {
    struct Case {
        Value params;
        bool senderIsScreen;
        bool presented;
    };
    auto screen = std::make_shared<LinkSender>();
    nav_->pushViewController(screen, false);
    RunLoop::main().advance(1);
    auto notAScreen = std::make_shared<RHSchemeTarget>();
    for (const Case& c : {Case{Value{{"present", "1"}}, true, true}, Case{Value::dictionary(), true, false},
                          Case{Value::dictionary(), false, false}}) {
        SCOPED_TRACE(std::to_string(c.senderIsScreen) + std::to_string(c.presented));
        Value argument{{"requestParams", c.params}, {"userInfo", Value::dictionary()}};
        argument.set("sender", c.senderIsScreen ? schemeSenderValue(screen) : schemeSenderValue(notAScreen));
        RHInboxContainerViewController::processScheme(argument);
        RunLoop::main().advance(1);
        if (c.presented) {
            auto* shown = dynamic_cast<NavigationController*>(nav_->presentedViewController());
            ASSERT_TRUE(shown);
            EXPECT_TRUE(dynamic_cast<RHInboxContainerViewController*>(shown->viewControllers().at(0).get()));
            nav_->dismissViewControllerAnimated(false);
            RunLoop::main().advance(1);
        } else {
            EXPECT_TRUE(dynamic_cast<RHInboxContainerViewController*>(nav_->topViewController()));
            EXPECT_FALSE(nav_->presentedViewController());
            nav_->popViewControllerAnimated(false);
            RunLoop::main().advance(1);
        }
    }

    // Slot 3 of the tab bar: the inbox tab itself.
    RHShellScreens::registerScenes();
    tab_ = RHTabBarViewController::create();
    window_->setRootViewController(tab_);
    RunLoop::main().advance(1);
    auto* slot = dynamic_cast<NavigationController*>(tab_->viewControllers().at(3).get());
    ASSERT_TRUE(slot);
    ASSERT_FALSE(slot->viewControllers().empty());
    EXPECT_TRUE(dynamic_cast<RHInboxContainerViewController*>(slot->viewControllers().front().get()));
}

}  // namespace
}  // namespace rh::test
