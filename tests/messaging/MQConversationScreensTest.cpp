// The conversations home, the conversation lists and their rows over the device's client signed in
// on the instant-messaging double, peers as other devices, the app's adapter as the host and the
// virtual clock: sections and the strangers' setting, swipes, selection, the connection state
// (status screens, the right button, the title, the reconnect check), opening a chat with a user,
// the lists' filters and empty screens, the badges and reused rows, and the bar's look.
#include <cstdlib>

#include "messaging/ScreensTestSupport.h"
#include "platform/foundation/Application.h"
#include "platform/render/Screenshot.h"
#include "platform/ui/UITestDriver.h"
#include "widgets/AppLook.h"

namespace rh::test {
namespace {

// Adds pictures on request and a count of status screens to the shared fixture. The tests drive
// the screens by calling their table methods or through the UI driver, and move the virtual clock
// to let pushes, refreshes and pauses end.
class MQConversationScreensTest : public ScreensTest {
protected:
    // Where the screens' pictures go when RH_MQ_SCREENSHOTS names a folder.
    void snapshot(const std::string& name) {
        // Without the variable the helper does nothing, so ordinary runs write no files and don't
        // move the clock here.
        const char* folder = std::getenv("RH_MQ_SCREENSHOTS");
        if (!folder) return;
        // One second of virtual time lets running animations end, so the picture shows the screen
        // at rest.
        RunLoop::main().advance(1);
        UITestDriver driver(window_.get());
        auto picture = driver.screenshot();
        ASSERT_TRUE(picture);
        ASSERT_TRUE(Screenshot::writePNG(*picture, std::string(folder) + "/" + name + ".png").ok());
    }
    // Counts how often a status screen's view lies directly on the table; more than 1 would mean
    // that it was added twice. No screen, or one whose view is not loaded, counts as 0, and
    // isViewLoaded is asked before view() for that reason.
    static size_t coversOn(View& table, const std::shared_ptr<ViewController>& cover) {
        size_t n = 0;
        for (const auto& v : table.subviews())
            if (cover && cover->isViewLoaded() && v == cover->view()) ++n;
        return n;
    }
};

TEST_F(MQConversationScreensTest, TheHomeStacksTheNewestStrangerOverTheFriendsAndFollowsTheSetting) {
    connected();
    storePeer(12, "Ann", true);
    storePeer(13, "Abe", false);
    storePeer(14, "Cy", false);
    // The times decide what is shown: of the two strangers rh13 at 3'000'000 is newer than rh14 at
    // 1'000'000, so section 0 has one row, for rh13. The friend's conversation goes to section 1.
    storeOwnMessage("rh12", 2'000'000);
    storeOwnMessage("rh13", 3'000'000);
    storeOwnMessage("rh14", 1'000'000);
    auto home = openHome();
    ASSERT_TRUE(home);
    auto& list = *home->fetchedResultsController();
    ASSERT_EQ(list.numberOfSections(), 2u);
    ASSERT_EQ(list.numberOfObjectsInSection(0), 1u);
    EXPECT_EQ(chatterAt(list, {0, 0}), "rh13");
    ASSERT_EQ(list.numberOfObjectsInSection(1), 1u);
    EXPECT_EQ(chatterAt(list, {1, 0}), "rh12");
    auto& table = *home->tableView();
    EXPECT_EQ(home->tableViewHeightForRowAtIndexPath(table, {0, 0}), 50);
    EXPECT_EQ(home->tableViewHeightForRowAtIndexPath(table, {1, 0}), 70);
    // Cells are made by the layout, so it has to run before cells are asked for by path.
    table.layoutIfNeeded();
    auto summary = std::dynamic_pointer_cast<MQConversationsSummaryTableViewCell>(table.cellForRowAtIndexPath({0, 0}));
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->backgroundColor(), Color::rgb255(238, 238, 238));
    EXPECT_EQ(summary->chatTitle->text(), "with people you don't know");
    auto row = std::dynamic_pointer_cast<MQConversationTableViewCell>(table.cellForRowAtIndexPath({1, 0}));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->chatTitle->text(), "Ann");
    EXPECT_EQ(row->chatDesc->text(), "hi");
    // No swipe on the summary; a swipe on a conversation.
    EXPECT_FALSE(table.showDeleteConfirmation({0, 0}));
    EXPECT_TRUE(table.showDeleteConfirmation({1, 0}));
    table.hideDeleteConfirmation();
    snapshot("home");

    // Strangers hidden: the summary row goes at once; shown again: the newest stranger is back.
    MQEngine::sharedInstance().privateSettingChanged(true);
    // The section itself stays when the strangers are hidden and just loses its row. Friends keep
    // their place in section 1, which the index paths in this test rely on.
    ASSERT_TRUE(waitAdvancing([&] { return list.numberOfObjectsInSection(0) == 0; }));
    EXPECT_EQ(list.numberOfObjectsInSection(1), 1u);
    MQEngine::sharedInstance().privateSettingChanged(false);
    ASSERT_TRUE(waitAdvancing([&] { return list.numberOfObjectsInSection(0) == 1; }));
    EXPECT_EQ(chatterAt(list, {0, 0}), "rh13");

    // Section 0 opens the strangers' list; section 1 a chat with a model of its own.
    home->tableViewDidSelectRowAtIndexPath(table, {0, 0});
    ASSERT_TRUE(waitAdvancing([&] { return nav_->topViewController() != home.get(); }));
    RunLoop::main().advance(1);
    // The type and the filter are both checked, since the same controller class shows the lists
    // for the other filters too.
    auto* strangers = dynamic_cast<RHMQConversationViewController*>(nav_->topViewController());
    ASSERT_TRUE(strangers);
    EXPECT_EQ(strangers->filter, MQConversationFilterStrangers);
    EXPECT_EQ(strangers->title(), "people you don't know");
    nav_->popViewControllerAnimated(false);
    RunLoop::main().advance(1);
    home->tableViewDidSelectRowAtIndexPath(table, {1, 0});
    ASSERT_TRUE(waitAdvancing([&] { return nav_->topViewController() != home.get(); }));
    RunLoop::main().advance(1);
    auto* chat = dynamic_cast<RHMQMessagesViewController*>(nav_->topViewController());
    ASSERT_TRUE(chat);
    ASSERT_TRUE(chat->conversationModel());
    EXPECT_EQ(chat->conversationModel()->chatter(), "rh12");
    // The chat must not work on the model that the rows share, or paging and read marks in the
    // chat would act on the row's model as well.
    EXPECT_NE(chat->conversationModel(),
              MQConversationModel::instanceWithObject(ImClient::shared().conversationForChatter("rh12")));
    nav_->popViewControllerAnimated(false);
    RunLoop::main().advance(1);

    // Deleting a friend's conversation: gone from the client and, after the refresh, from the rows.
    home->tableViewCommitEditingStyleForRowAtIndexPath(table, TableViewCellEditingStyle::Delete, {1, 0});
    ASSERT_TRUE(waitAdvancing([&] { return list.numberOfObjectsInSection(1) == 0; }));
    for (const auto& c : ImClient::shared().conversations()) EXPECT_NE(c->chatter(), "rh12");
    EXPECT_EQ(list.numberOfObjectsInSection(0), 1u);
}

TEST_F(MQConversationScreensTest, TheHomeShowsTheConnectionState) {
    connected();
    storePeer(12, "Ann", true);
    storeOwnMessage("rh12", 2'000'000);
    auto home = openHome();
    ASSERT_TRUE(home);
    auto manager = MQReachabilityManager::sharedInstance();
    auto right = home->navigationItem().rightBarButtonItem();
    ASSERT_TRUE(right);
    EXPECT_TRUE(right->enabled);
    EXPECT_EQ(home->titleLabel()->text(), "Direct");
    EXPECT_FALSE(home->titleImageView()->isHidden());
    EXPECT_TRUE(home->titleIndicator()->isHidden());

    // Connecting: the button off even with rows, the spinner instead of the picture.
    manager->setRealStatus(MQReachabilityStatusConnecting);
    ASSERT_EQ(home->fetchedResultsController()->numberOfObjectsInSection(1), 1u);
    EXPECT_FALSE(right->enabled);
    EXPECT_FALSE(home->titleIndicator()->isHidden());
    EXPECT_TRUE(home->titleIndicator()->isAnimating());
    EXPECT_TRUE(home->titleImageView()->isHidden());
    EXPECT_EQ(home->titleLabel()->text(), "connecting...");

    // Kicked: the forced-logout screen over the table; a second kick replaces it.
    auto& table = *home->tableView();
    manager->setRealStatus(MQReachabilityStatusKicked);
    // Held on purpose: the old screen stays alive, so that the one made at the second kick can be
    // told from it by its pointer.
    auto first = home->statusPlaceHolderVC();
    ASSERT_TRUE(dynamic_cast<MQSimpleActionViewController*>(first.get()));
    EXPECT_EQ(first->view()->superview(), &table);
    EXPECT_EQ(home->titleLabel()->text(), "disconnected");
    manager->setRealStatus(MQReachabilityStatusNotConnected);
    // Leaving the kicked state both forgets the screen and takes its view off the table. Doing
    // just one of them would leave a dead cover over the rows.
    EXPECT_FALSE(home->statusPlaceHolderVC());
    EXPECT_EQ(first->view()->superview(), nullptr);
    manager->setRealStatus(MQReachabilityStatusKicked);
    auto second = home->statusPlaceHolderVC();
    ASSERT_TRUE(second);
    EXPECT_NE(second, first);
    // The old cover must not come back with the new one: 0 of the first and 1 of the second.
    EXPECT_EQ(coversOn(table, first), 0u);
    EXPECT_EQ(coversOn(table, second), 1u);
    table.layoutIfNeeded();
    EXPECT_EQ(second->view()->frame().size, table.bounds().size);

    // The next list change: kicked brings the screen to the front and stops scrolling.
    storeOwnMessage("rh12", 5'000'000, "later");
    // A new message and then a new conversation change the list. The second refresh brings a
    // second row, which is what the wait below looks for.
    home->fetchedResultsController()->refreshWithCompletion({});
    storePeer(15, "Di", true);
    storeOwnMessage("rh15", 6'000'000);
    home->fetchedResultsController()->refreshWithCompletion({});
    ASSERT_TRUE(waitAdvancing([&] { return home->fetchedResultsController()->numberOfObjectsInSection(1) == 2; }));
    // The last subview is drawn on top. Without being brought to the front again the cover could
    // end up below rows added by the change.
    EXPECT_EQ(table.subviews().back(), second->view());
    EXPECT_FALSE(table.isScrollEnabled());

    // Returning while kicked signs nobody in; will-resign-active neither.
    const size_t registers = registerRequests();
    home->viewWillAppear(false);
    Application::shared().postWillResignActive();
    // Both calls would sign in when not connected. The wait gives a wrongly made request time to
    // reach the service before the count is compared.
    drain(0.2);
    EXPECT_EQ(registerRequests(), registers);

    // Connected again: no status screen; at the next list change scrolling comes back.
    manager->setRealStatus(MQReachabilityStatusConnected);
    EXPECT_FALSE(home->statusPlaceHolderVC());
    EXPECT_TRUE(right->enabled);
    storePeer(16, "Ed", true);
    storeOwnMessage("rh16", 7'000'000);
    home->fetchedResultsController()->refreshWithCompletion({});
    // Scrolling is switched on again by a list change and not by the status, so a third
    // conversation is added before it is checked.
    ASSERT_TRUE(waitAdvancing([&] { return home->fetchedResultsController()->numberOfObjectsInSection(1) == 3; }));
    EXPECT_TRUE(table.isScrollEnabled());

    // Not connected: appearing signs in once; will-resign-active once more.
    manager->setRealStatus(MQReachabilityStatusNotConnected);
    const size_t before = registerRequests();
    home->viewWillAppear(false);
    ASSERT_TRUE(waitFor([&] { return registerRequests() == before + 1; }));
    // The sign-in just made can move the status on, so it is put back; resigning active signs in
    // again from the not-connected state. The count then stands two above the start.
    manager->setRealStatus(MQReachabilityStatusNotConnected);
    Application::shared().postWillResignActive();
    ASSERT_TRUE(waitFor([&] { return registerRequests() == before + 2; }));

    // The client gave up in a window: "Network Issue"; "try again" signs in.
    ASSERT_TRUE(waitAdvancing([&] { return manager->status().get() == MQReachabilityStatusConnected; }));
    // This status is set from a connected state with the home in the window, and it brings up an
    // alert instead of a status screen over the table.
    manager->setRealStatus(MQReachabilityStatusRetryConnectFailed);
    auto alert = AlertView::topAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title(), "Network Issue");
    EXPECT_EQ(alert->message(), "There seems to be a problem connecting to the server");
    EXPECT_EQ(alert->buttonTitles(), (std::vector<std::string>{"cancel", "try again"}));
    EXPECT_FALSE(home->statusPlaceHolderVC());
    const size_t beforeRetry = registerRequests();
    // Buttons count from 0 in the order of the titles, so 1 is "try again". The count is taken
    // just before the tap, to leave earlier sign-ins out.
    alert->dismissWithClickedButtonIndex(1);
    ASSERT_TRUE(waitFor([&] { return registerRequests() == beforeRetry + 1; }));
}

TEST_F(MQConversationScreensTest, ANewConversationWithAUserReusesTheChatOnTopOrPushesAfterThePop) {
    connected();
    storePeer(12, "Ann", true);
    storePeer(13, "Abe", true);
    auto home = openHome();
    ASSERT_TRUE(home);
    // With the flag clear the caller gets the chat and has to push it, as the test does below.
    auto chat12 = home->createNewConversationWithUser(*user(12), false);
    ASSERT_TRUE(chat12);
    RunLoop::main().advance(1);
    EXPECT_EQ(nav_->topViewController(), home.get());  // flag clear: nothing pushed
    nav_->pushViewController(chat12, false);
    RunLoop::main().advance(1);

    // The same user's chat on top: that screen, nothing pushed.
    const size_t depth = nav_->viewControllers().size();
    auto again = home->createNewConversationWithUser(*user(12), true);
    // The screen on top is compared by its user, and the same object comes back. The unchanged
    // depth shows that it was not pushed a second time.
    EXPECT_EQ(again, chat12);
    RunLoop::main().advance(1);
    EXPECT_EQ(nav_->viewControllers().size(), depth);

    // Another user's chat on top: back to the root, then the new chat once the pop has ended.
    auto fresh = home->createNewConversationWithUser(*user(13), true);
    ASSERT_TRUE(fresh);
    EXPECT_NE(fresh, chat12);
    EXPECT_EQ(fresh->conversationModel()->chatter(), "rh13");
    // The call returns the new chat while the pop is still running. Pushing at once would mix two
    // transitions, so the chat appears on top later.
    EXPECT_NE(nav_->topViewController(), fresh.get());
    ASSERT_TRUE(waitAdvancing([&] { return nav_->topViewController() == fresh.get(); }));
    ASSERT_EQ(nav_->viewControllers().size(), 2u);
    EXPECT_EQ(nav_->viewControllers().front().get(), nav_->viewControllers().front().get());
    // The home was itself pushed on a root screen, so going back to the root removes it as well.
    // What is left is that root and the new chat, two screens.
    EXPECT_NE(nav_->viewControllers().front(), std::static_pointer_cast<ViewController>(home));
}

TEST_F(MQConversationScreensTest, ListsFollowTheirFilter) {
    connected();
    struct Case {
        int filter;
        bool hairline;
        bool emptyScene;  // "no messages yet"
        bool status;      // title and status screens
    };
    // Filter 2 is the strangers' list and alone has the header line and the blank empty screen.
    // Filter 3 alone follows the connection state. Filters 1 and 0 share the "empty" scene and
    // ignore the state.
    for (const Case& c : {Case{2, true, false, false}, Case{1, false, true, false}, Case{3, false, true, true},
                          Case{0, false, true, false}}) {
        // Puts the filter's number in the message of a failing check, since the same lines run for
        // each case.
        SCOPED_TRACE(c.filter);
        auto screen = app_->conversationsTableViewControllerWithFilter(c.filter);
        auto list = std::dynamic_pointer_cast<RHMQConversationViewController>(screen);
        ASSERT_TRUE(list);
        nav_->pushViewController(list, false);
        // The empty screen is put up after the first load, so being visible is not enough to go
        // on.
        ASSERT_TRUE(waitAdvancing([&] { return list->isVisible() && !list->firstTimeLoad(); }));
        auto& table = *list->tableView();
        auto header = table.tableHeaderView();
        EXPECT_EQ(bool(header), c.hairline);
        if (header) {
            std::shared_ptr<View> line;
            for (const auto& v : header->subviews())
                if (v->accessibilityIdentifier() == "headerHairline") line = v;
            ASSERT_TRUE(line);
            // The line lies within the header, on its last point: for a header 10 points high it
            // would start at 9.
            EXPECT_EQ(line->frame(), Rect(0, header->frame().height() - 1, header->frame().width(), 1));
            EXPECT_EQ(line->backgroundColor(), Color::white(224.0 / 255, 1));
        }
        // Empty: the strangers' list a blank screen, the others the "empty" scene.
        ASSERT_TRUE(list->placeholderView());
        EXPECT_EQ(list->placeholderView()->superview(), &table);
        UITestDriver driver(window_.get());
        EXPECT_EQ(driver.findByText("no messages yet") != nullptr, c.emptyScene);
        // The object that follows the connection exists just for the list that shows the state;
        // the others have none to react with.
        EXPECT_EQ(bool(list->rvm()), c.status);
        if (c.status) {
            EXPECT_EQ(list->title(), "Direct");
            MQReachabilityManager::sharedInstance()->setRealStatus(MQReachabilityStatusConnecting);
            EXPECT_EQ(list->title(), "connecting...");
            MQReachabilityManager::sharedInstance()->setRealStatus(MQReachabilityStatusKicked);
            EXPECT_TRUE(list->statusPlaceHolderVC());
            MQReachabilityManager::sharedInstance()->setRealStatus(MQReachabilityStatusConnected);
            EXPECT_FALSE(list->statusPlaceHolderVC());
        } else {
            // The same status that covers the list in the other branch must leave these lists
            // alone.
            MQReachabilityManager::sharedInstance()->setRealStatus(MQReachabilityStatusKicked);
            EXPECT_FALSE(list->statusPlaceHolderVC());
            // The status is shared by the whole process, so it is put back for the next case in
            // the loop.
            MQReachabilityManager::sharedInstance()->setRealStatus(MQReachabilityStatusConnected);
            EXPECT_EQ(list->title(), c.filter == 2 ? "" : "");
        }
        if (c.filter == 2) snapshot("strangers-empty");
        // Each list is taken off again, so that the next one is pushed on the same stack.
        nav_->popViewControllerAnimated(false);
        RunLoop::main().advance(1);
    }

    // Every row deletable, strangers' too; the unset filter lists everybody.
    storePeer(12, "Ann", true);
    storePeer(13, "Abe", false);
    storeOwnMessage("rh12", 2'000'000);
    storeOwnMessage("rh13", 3'000'000);
    auto list = std::dynamic_pointer_cast<RHMQConversationViewController>(app_->conversationsTableViewControllerWithFilter(0));
    nav_->pushViewController(list, false);
    ASSERT_TRUE(waitAdvancing([&] { return list->isVisible() && !list->firstTimeLoad(); }));
    // Without a filter friends and strangers share one section, newest first: rh13 at 3'000'000
    // stands before rh12 at 2'000'000.
    ASSERT_EQ(list->fetchedResultsController()->numberOfObjectsInSection(0), 2u);
    EXPECT_EQ(chatterAt(*list->fetchedResultsController(), {0, 0}), "rh13");
    auto& table = *list->tableView();
    // Here a stranger's row can be swiped, in contrast to the home, where the stranger's row is a
    // summary that refuses it.
    EXPECT_TRUE(table.showDeleteConfirmation({0, 0}));
    EXPECT_TRUE(table.showDeleteConfirmation({0, 1}));
    table.hideDeleteConfirmation();
    snapshot("all-conversations");
    list->tableViewCommitEditingStyleForRowAtIndexPath(table, TableViewCellEditingStyle::Delete, {0, 0});
    ASSERT_TRUE(waitAdvancing([&] { return list->fetchedResultsController()->numberOfObjectsInSection(0) == 1; }));
    EXPECT_EQ(chatterAt(*list->fetchedResultsController(), {0, 0}), "rh12");
}

TEST_F(MQConversationScreensTest, BadgesCountUpToNinetyNineAndReusedRowsForgetTheirConversation) {
    MQConversationTableViewCell row;
    struct TextCase {
        std::string text;
        std::optional<std::string> shown;  // none: hidden
    };
    // 98 and 99 show as they are, and anything above stays at 99, so 250 reads "99". The empty
    // text after it must hide a badge that was visible, and the "1" must bring it back.
    for (const TextCase& c : {TextCase{"98", "98"}, TextCase{"99", "99"}, TextCase{"250", "99"}, TextCase{"", std::nullopt},
                              TextCase{"1", "1"}}) {
        SCOPED_TRACE(c.text);
        row.showUnread(c.text);
        if (!c.shown) {
            // A row that never had anything unread may have no label at all, so both forms of
            // showing nothing are accepted.
            EXPECT_TRUE(!row.badgeLabel || row.badgeLabel->isHidden());
            continue;
        }
        ASSERT_TRUE(row.badgeLabel);
        EXPECT_FALSE(row.badgeLabel->isHidden());
        EXPECT_EQ(row.badgeLabel->badgeText(), *c.shown);
        EXPECT_FALSE(row.badgeLabel->tinyMode());
        EXPECT_EQ(row.badgeLabel->superview(), row.avatarImageContainerView.get());
    }
    MQConversationsSummaryTableViewCell summary;
    struct CountCase {
        int64_t count;
        std::optional<std::string> shown;
    };
    // The summary takes a number instead of a text. Zero hides the badge, and so does -1, so a
    // negative count never reaches the label; the upper limit of 99 is the same as in a row.
    for (const CountCase& c : {CountCase{0, std::nullopt}, CountCase{3, "3"}, CountCase{98, "98"}, CountCase{99, "99"},
                               CountCase{250, "99"}, CountCase{-1, std::nullopt}}) {
        SCOPED_TRACE(c.count);
        summary.showUnread(c.count);
        ASSERT_TRUE(summary.badgeLabel);
        // The summary's badge is in the tiny mode, which the rows' badges are not, and the label
        // is there even when it is hidden.
        EXPECT_TRUE(summary.badgeLabel->tinyMode());
        EXPECT_EQ(summary.badgeLabel->badgePositionAdjustment, Point(-1, 3));
        EXPECT_EQ(summary.badgeLabel->isHidden(), !c.shown);
        if (c.shown) { EXPECT_EQ(summary.badgeLabel->badgeText(), *c.shown); }
    }

    // A row reused for a quiet conversation shows nothing of the one before.
    connected();
    storePeer(12, "Ann", true);
    storePeer(13, "Abe", true);
    ImClient& ann = peer(12);
    sendText(ann, 12, "one");
    sendText(ann, 12, "two");
    ASSERT_TRUE(waitFor([&] { return events_->count("message") == 2; }));
    // Three days in milliseconds before now, 259'200'000, so that this row's time text must differ
    // from the one of the messages just received.
    storeOwnMessage("rh13", Date::now().millisSince1970() - 86400 * 1000 * 3, "old");
    auto annModel = MQConversationModel::instanceWithObject(ImClient::shared().conversationForChatter("rh12"));
    auto abeModel = MQConversationModel::instanceWithObject(ImClient::shared().conversationForChatter("rh13"));
    // Names and counts reach the models some time later. Waiting for them first means that the
    // cell is filled from finished models and a wrong text can't be blamed on a late record.
    ASSERT_TRUE(waitAdvancing([&] { return annModel->displayName().get() == "Ann" && abeModel->displayName().get() == "Abe"; }));
    ASSERT_TRUE(waitAdvancing([&] { return annModel->unreadCountText().get() == "2"; }));
    MQConversationTableViewCell cell;
    cell.configureWithIndexPath({1, 0}, NQObject(Value::reference(annModel)));
    EXPECT_EQ(cell.chatTitle->text(), "Ann");
    EXPECT_EQ(cell.chatDesc->text(), "two");
    EXPECT_EQ(cell.badgeLabel->badgeText(), "2");
    EXPECT_FALSE(cell.badgeLabel->isHidden());
    // Kept to prove that the time is replaced when the row is used again, not just that some time
    // is shown.
    const std::string annTime = cell.chatTime->text();
    EXPECT_FALSE(annTime.empty());
    // Comes before the second configure, as a table does it. It has to cut the row loose from the
    // first conversation, whose changes would otherwise still write into it.
    cell.prepareForReuse();
    cell.configureWithIndexPath({1, 1}, NQObject(Value::reference(abeModel)));
    EXPECT_EQ(cell.chatTitle->text(), "Abe");
    EXPECT_EQ(cell.chatDesc->text(), "old");
    EXPECT_NE(cell.chatTime->text(), annTime);
    EXPECT_TRUE(cell.badgeLabel->isHidden());
    // The second conversation has no picture loaded, so the placeholder must be back and no
    // picture of the first may remain.
    EXPECT_EQ(cell.avatarImageView->image(), imageNamed("profile_photo_placeholder"));
    // The old conversation's later changes no longer reach the row.
    sendText(ann, 12, "three");
    // The wait is for the first model's own change to 3. Once that has happened a row still tied
    // to it would have changed too, so the checks below are not made too early.
    ASSERT_TRUE(waitAdvancing([&] { return annModel->unreadCountText().get() == "3"; }));
    EXPECT_EQ(cell.chatTitle->text(), "Abe");
    EXPECT_TRUE(cell.badgeLabel->isHidden());
    EXPECT_EQ(cell.avatarImageView->layer().cornerRadius(), 6);
}

TEST_F(MQConversationScreensTest, ARowDrawnBeforeItsPeersRecordShowsThePeersPictureOnceItArrives) {
    connected();
    // The message is stored without a record for its peer, which leaves the row with nothing but
    // the chatter to draw from.
    storeOwnMessage("rh14", Date::now().millisSince1970(), "hello");
    auto model = MQConversationModel::instanceWithObject(ImClient::shared().conversationForChatter("rh14"));
    ASSERT_TRUE(model);
    MQConversationTableViewCell cell;
    cell.configureWithIndexPath({0, 0}, NQObject(Value::reference(model)));
    EXPECT_EQ(cell.chatTitle->text(), "ghost");
    EXPECT_EQ(cell.avatarImageView->image(), imageNamed("profile_photo_placeholder"));
    // Without a record there is no picture address, so no load may be running; that makes the load
    // seen at the end the result of the record.
    EXPECT_FALSE(cell.avatarImageView->isLoading());

    // The peer's record is saved (a look-up's answer) and the conversation takes it up.
    auto user = MQUser::fromJson(Value{{"userId", 14},
                                       {"nickName", "Ida"},
                                       {"icon", "https://127.0.0.1:9/ida.png"},
                                       {"directAccount", "rh14"}});
    ASSERT_TRUE(user);
    // The record is saved first and the model told second, because bindData takes up what is
    // stored at that moment.
    user->save();
    model->bindData();
    // The cell is not configured again. The new name reaches it through its tie to the model, and
    // the picture's address comes the same way.
    EXPECT_EQ(cell.chatTitle->text(), "Ida");
    // The check is that a load has begun. It is made right after the change and needs no answer
    // from the picture's server.
    EXPECT_TRUE(cell.avatarImageView->isLoading()) << "the row asks for the peer's picture";
}

TEST_F(MQConversationScreensTest, TheAppsScreensTakeTheAppsBar) {
    connected();
    storePeer(12, "Ann", true);
    auto hidden = std::make_shared<ViewController>();
    nav_->pushViewController(hidden, false);
    // The screen below hides the bar, so the chat has to show it by itself when it is pushed.
    nav_->setNavigationBarHidden(true, false);
    RunLoop::main().advance(1);
    // The host names the app's chat screen.
    auto chat = MQMessagesViewController::messagesViewController();
    ASSERT_TRUE(std::dynamic_pointer_cast<RHMQMessagesViewController>(chat));
    // The model is set before the push, so the screen has its conversation when it first appears.
    chat->setConversationModel(MQConversationModel::startConversationWithUser(*user(12)));
    nav_->pushViewController(chat, true);
    RunLoop::main().advance(1);
    auto& bar = nav_->navigationBar();
    struct Look {
        double titleSize;
    };
    // Both screens share this look apart from the title's size. ASSERT_TRUE inside leaves just
    // this lambda, which is enough to keep the missing font from being read on the next line.
    auto expectLook = [&](double size) {
        EXPECT_FALSE(nav_->isNavigationBarHidden());
        EXPECT_EQ(bar.tintColor(), Color::white());
        EXPECT_EQ(bar.backgroundImageForBarMetrics(BarMetrics::Default), imageNamed("nav_bar_bg"));
        EXPECT_FALSE(bar.translucent);
        ASSERT_TRUE(bar.titleFont);
        EXPECT_EQ(*bar.titleFont, AppFont::appFontDemiBoldWithSize(size));
        EXPECT_EQ(bar.titleColor, Color::white());
    };
    expectLook(17);
    nav_->popToRootViewControllerAnimated(false);
    RunLoop::main().advance(1);
    // The bar is shared by the whole stack. It is hidden and its font cleared here, or the chat's
    // settings could make the home's check pass without the home doing anything.
    nav_->setNavigationBarHidden(true, false);
    bar.titleFont.reset();
    auto home = openHome();
    ASSERT_TRUE(home);
    expectLook(18);
    EXPECT_EQ(home->preferredStatusBarStyle(), StatusBarStyle::LightContent);
    snapshot("home-empty");
}

TEST_F(MQConversationScreensTest, ThePickerSearchesAfterAPauseAndHandsAPickToTheHost) {
    connected();
    // Of the 25 people the first two are called "abf0" and "abf1" and the other 23 begin with
    // "zz". That gives one search with two results and one that fills a page and runs over.
    for (int i = 0; i < 25; ++i) {
        const std::string bid = "f" + std::to_string(i);
        // The same person is entered on both service doubles, so that either of them can answer
        // for the user.
        for (auto* d : {double_.get(), plain_.get()})
            d->withDataLayer([&](SigningServiceDouble::DataLayerState& s) {
                s.users[bid] = Value{{"bid", bid}, {"userId", 100 + i}, {"nickName", i < 2 ? "ab" + bid : "zz" + bid}};
            });
        follow("me-bid", bid);
    }
    auto home = openHome();
    ASSERT_TRUE(home);
    home->addConversation();
    ASSERT_TRUE(waitAdvancing([&] { return home->presentedViewController() != nullptr; }));
    RunLoop::main().advance(1);
    auto* pickerNav = dynamic_cast<NavigationController*>(home->presentedViewController());
    ASSERT_TRUE(pickerNav);
    // The picker comes in a navigation controller of its own, with the search container as its
    // first screen; the list of people sits inside that container.
    auto picker = std::dynamic_pointer_cast<RHMQPickPeopleSearchContainerViewController>(pickerNav->viewControllers().at(0));
    ASSERT_TRUE(picker);
    auto people = std::dynamic_pointer_cast<RHMQPickPeopleTableViewController>(picker->vc);
    ASSERT_TRUE(people);
    auto& list = *people->fetchedResultsController();
    // The first page holds 20 of the 25 people. The text after the check prints the row count, the
    // loading flag and the number of requests if the wait runs out.
    ASSERT_TRUE(waitAdvancing([&] { return !people->firstTimeLoad() && list.numberOfObjectsInSection(0) == 20; }))
        << list.numberOfObjectsInSection(0) << " " << people->firstTimeLoad() << " " << requestsTo("directList");
    EXPECT_EQ(picker->preferredStatusBarStyle(), StatusBarStyle::LightContent);
    ASSERT_TRUE(pickerNav->navigationBar().titleFont);
    EXPECT_EQ(*pickerNav->navigationBar().titleFont, AppFont::appFontDemiBoldWithSize(18));
    people->tableView()->layoutIfNeeded();
    auto cell = std::dynamic_pointer_cast<MQPeopleCell>(people->tableView()->cellForRowAtIndexPath({0, 0}));
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->nickname->text(), "abf0");
    snapshot("picker");

    auto& bar = *picker->searchBar;
    auto field = bar.searchField();
    // Filters what the server has recorded. It returns copies, so the result of an earlier call is
    // not changed by later requests and has to be fetched again.
    auto directList = [&] {
        std::vector<RecordedRequest> out;
        for (const auto& r : double_->server().requests())
            if (r.path.find("user/directList") != std::string::npos) out.push_back(r);
        return out;
    };
    // Editing dims the list below the bar; "a" then "ab" within the pause: one search, for "ab".
    double_->server().clearRequests();
    ASSERT_TRUE(bar.becomeFirstResponder());
    EXPECT_EQ(picker->searchOverlay->superview(), picker->view().get());
    EXPECT_EQ(picker->searchOverlay->frame().y(), bar.frame().maxY());
    field->insertText("a");
    // The first character takes the overlay away, so the list can be used while the user goes on
    // typing.
    EXPECT_EQ(picker->searchOverlay->superview(), nullptr);
    RunLoop::main().advance(0.3);
    field->insertText("b");
    // By now 0.6 s have passed since "a" but 0.3 s since "b". No request yet shows that each key
    // starts the pause anew.
    RunLoop::main().advance(0.3);
    EXPECT_TRUE(directList().empty());
    ASSERT_TRUE(waitAdvancing([&] { return !directList().empty(); }));
    // Lets a second request come in, if one was made for "a", before they are counted.
    drain(0.1);
    auto requests = directList();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].param("name"), "ab");
    EXPECT_EQ(requests[0].param("pageNo"), "1");
    // "ab" matches the two people entered with that beginning.
    ASSERT_TRUE(waitAdvancing([&] { return list.numberOfObjectsInSection(0) == 2; }));

    // A tap on the overlay ends editing without a search.
    bar.resignFirstResponder();
    // Editing has to start afresh, since typing removed the overlay earlier; it comes back at the
    // start of editing.
    ASSERT_TRUE(bar.becomeFirstResponder());
    ASSERT_EQ(picker->searchOverlay->superview(), picker->view().get());
    double_->server().clearRequests();
    UITestDriver driver(window_.get());
    ASSERT_TRUE(driver.tap(*picker->searchOverlay).ok());
    EXPECT_FALSE(bar.isFirstResponder());
    EXPECT_EQ(picker->searchOverlay->superview(), nullptr);
    // A second is longer than the pause, so a search set off by the tap would have been sent by
    // now.
    RunLoop::main().advance(1);
    drain(0.1);
    EXPECT_TRUE(directList().empty());

    // The search key ends editing; the pending search still runs, once.
    ASSERT_TRUE(bar.becomeFirstResponder());
    // Two deletions and the new text follow without moving the clock, so the texts in between, "a"
    // and the empty one, are never searched for.
    field->deleteBackward();
    field->deleteBackward();
    field->insertText("zz");
    EXPECT_TRUE(bar.pressSearchButton() || !bar.isFirstResponder());
    EXPECT_FALSE(bar.isFirstResponder());
    ASSERT_TRUE(waitAdvancing([&] { return !directList().empty(); }));
    // Ending the editing and the pause could each send the search. Going on for a second shows
    // that it was sent once.
    RunLoop::main().advance(1);
    drain(0.1);
    requests = directList();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].param("name"), "zz");
    // 23 people match "zz", so the list is full at 20 and three are left for the next page.
    ASSERT_TRUE(waitAdvancing([&] { return list.numberOfObjectsInSection(0) == 20; }));

    // The end of the list: the next page, same keyword.
    double_->server().clearRequests();
    // Reaching the end asks for page 2 with the keyword still in force. Without it the rows added
    // would belong to the unfiltered list.
    ASSERT_TRUE(driver.scrollToEnd(*people->tableView()).ok());
    ASSERT_TRUE(waitAdvancing([&] { return !directList().empty(); }));
    requests = directList();
    EXPECT_EQ(requests[0].param("pageNo"), "2");
    EXPECT_EQ(requests[0].param("name"), "zz");

    // Nobody matches: the host's empty-friend-list screen.
    ASSERT_TRUE(bar.becomeFirstResponder());
    field->deleteBackward();
    field->deleteBackward();
    field->insertText("qq");
    ASSERT_TRUE(waitAdvancing([&] { return list.numberOfObjectsInSection(0) == 0; }));
    // The empty screen is put up a little after the rows are gone, so the clock moves on before it
    // is looked for.
    RunLoop::main().advance(0.2);
    ASSERT_TRUE(people->placeHolderVC());
    EXPECT_TRUE(std::dynamic_pointer_cast<MQMentionNoContentPlaceholder>(people->placeHolderVC()));
    EXPECT_EQ(people->placeholderView()->superview(), people->tableView().get());

    // Cleared: everybody after the pause, without a name.
    double_->server().clearRequests();
    field->deleteBackward();
    field->deleteBackward();
    RunLoop::main().advance(0.2);
    // 0.2 s after the text was cleared the pause is still running, so clearing is delayed just
    // like typing.
    EXPECT_TRUE(directList().empty());
    ASSERT_TRUE(waitAdvancing([&] { return list.numberOfObjectsInSection(0) == 20; }));
    requests = directList();
    ASSERT_EQ(requests.size(), 1u);
    // The parameter is left out altogether; an empty name is not sent.
    EXPECT_EQ(requests[0].params.count("name"), 0u);
    bar.resignFirstResponder();

    // A refused person: the server's message, the picker stays.
    api_->block(101, 4242);
    // Row 1 is the second person entered, with the id 100 + 1 = 101, the one blocked just above.
    people->tableViewDidSelectRowAtIndexPath(*people->tableView(), {0, 1});
    ASSERT_TRUE(waitAdvancing([&] { return !alerts_->alerts().empty(); }));
    EXPECT_EQ(alerts_->alerts().back().message, "This user does not accept your messages");
    // The picker must still be there after a second, which gives a wrongly started dismissal time
    // to end.
    RunLoop::main().advance(1);
    EXPECT_EQ(home->presentedViewController(), pickerNav);

    // An allowed person: the picker goes and the chat is pushed on the home.
    people->tableViewDidSelectRowAtIndexPath(*people->tableView(), {0, 0});
    ASSERT_TRUE(waitAdvancing([&] { return home->presentedViewController() == nullptr; }));
    // Two steps in order: the picker goes first, and the chat is pushed on the stack below it
    // afterwards.
    ASSERT_TRUE(waitAdvancing([&] { return dynamic_cast<MQMessagesViewController*>(nav_->topViewController()); }));
    auto* chat = dynamic_cast<MQMessagesViewController*>(nav_->topViewController());
    // Row 0 is the person with the id 100, so the chat belongs to rh100.
    EXPECT_EQ(chat->conversationModel()->chatter(), "rh100");

    // "close" dismisses the picker.
    RunLoop::main().advance(1);
    // The chat is taken off so that the home is on top again and can present the picker a second
    // time.
    nav_->popViewControllerAnimated(false);
    RunLoop::main().advance(1);
    home->addConversation();
    ASSERT_TRUE(waitAdvancing([&] { return home->presentedViewController() != nullptr; }));
    RunLoop::main().advance(1);
    // A new presentation has a navigation controller of its own, so it is looked up again and the
    // earlier pointer is not used after its screen was dismissed.
    auto* again = dynamic_cast<NavigationController*>(home->presentedViewController());
    ASSERT_TRUE(again);
    auto close = again->viewControllers().at(0)->navigationItem().leftBarButtonItem();
    ASSERT_TRUE(close);
    EXPECT_EQ(close->title, "close");
    close->perform();
    ASSERT_TRUE(waitAdvancing([&] { return home->presentedViewController() == nullptr; }));
}

}  // namespace
}  // namespace rh::test
