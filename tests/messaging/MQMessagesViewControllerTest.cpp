// The chat screen over the device's client signed in on the instant-messaging double, a peer as
// another device, SQLite in the test home and the virtual clock: pages of twenty loaded at a rest at
// the top without moving the bubbles, sending text and pictures, taps on bubbles (a failed message
// goes again, one still on its way does not), copy and delete, the connection in the title, the
// profile, the value cache, the keyboard's insets and the bubbles' look.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "messaging/EngineTestSupport.h"
#include "messaging/MQConversationModel.h"
#include "messaging/MQMessageViewModel.h"
#include "messaging/MQMessagesCells.h"
#include "messaging/MQMessagesViewController.h"
#include "messaging/MQPhotoMediaItem.h"
#include "messaging/MQUserViewModel.h"
#include "platform/foundation/AppFolders.h"
#include "platform/foundation/Device.h"
#include "platform/graphics/Image.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/kits/LibraryPicker.h"
#include "platform/kits/PhotoLibrary.h"
#include "platform/render/Renderer.h"
#include "platform/render/Screenshot.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/Keyboard.h"
#include "platform/ui/MenuController.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Pasteboard.h"
#include "platform/ui/StackView.h"
#include "platform/foundation/Application.h"
#include "platform/graphics/TextMeasurer.h"
#include "platform/ui/UITestDriver.h"
#include "platform/ui/Window.h"

namespace rh::test {
namespace {

// Each test drives the chat screen inside a real window and navigation controller, then compares
// two sides: what the views show, and which frames the instant-messaging double recorded. SetUp
// builds the window with an empty root, a test signs in and stores its peer and messages, and
// openChat pushes the screen. Two kinds of time are in play: the run loop's clock, which moves
// when a test advances it, and answers that come in from the client and the double. waitAdvancing
// serves tests that need both. Rows shift as messages come and go, so tests find them again by
// message id.
class MQMessagesViewControllerTest : public EngineTest {
protected:
    // The base goes first. The static state is then reset before the window exists, so no
    // controller is built on hooks, menu actions or models left by an earlier test.
    void SetUp() override {
        EngineTest::SetUp();
        // Pinned because the handling of a tapped number depends on the system version. The test
        // for that switches between 9.0 and 8.4 itself.
        Device::setSystemVersion("9.0");
        MQConversationModel::resetForTesting();
        MQMessageViewModel::resetForTesting();
        ChatViewHooks::resetForTesting();
        ChatMessagesViewController::resetMenuActionsForTesting();
        MenuController::resetForTesting();
        Pasteboard::resetForTesting();
        PhotoLibrary::resetForTesting();
        std::filesystem::create_directories(AppFolders::tempPath());  // the process start provides it
        window_ = std::make_shared<Window>(Screen::mainBounds());
        // The empty root gives the chat something to be pushed onto and popped back to. A stack of
        // one controller therefore means that the chat is gone.
        nav_ = NavigationController::withRootViewController(std::make_shared<ViewController>());
        window_->setRootViewController(nav_);
        window_->makeKeyAndVisible();
        // Work queued by showing the window runs now and not in the middle of the test's first
        // measured step.
        RunLoop::main().runUntilIdle();
    }
    // The reverse order of SetUp: the views go first, the loop then runs what their release
    // queued, and after that the static state is reset. The base comes last, so the engine's
    // set-up is still there while the screen goes away.
    void TearDown() override {
        MenuController::resetForTesting();
        window_.reset();
        nav_.reset();
        RunLoop::main().runUntilIdle();
        ChatViewHooks::resetForTesting();
        ChatMessagesViewController::resetMenuActionsForTesting();
        MQConversationModel::resetForTesting();
        MQMessageViewModel::resetForTesting();
        PhotoLibrary::resetForTesting();
        EngineTest::TearDown();
    }

    // Kept out of SetUp because one test needs the screen without an account. The engine must be
    // set up before the sign-in.
    void signedInWithEngine() {
        setUpEngine();
        signedIn();
    }
    // `count` of the user's messages to a chatter, stored without sending, `stepMs` apart.
    static std::vector<ImMessagePtr> storeOwnMessages(const std::string& chatter, size_t count, int64_t stepMs = 1000) {
        std::vector<ImMessagePtr> made;
        // The messages end one step before now, so none lies in the future. With 25 messages 1000
        // ms apart the first is 25 s old and the last 1 s old.
        const int64_t start = Date::now().millisSince1970() - int64_t(count) * stepMs;
        for (size_t i = 0; i < count; ++i) {
            auto m = ImMessage::make(chatter, {ImMessageBody::textBody("m" + std::to_string(i))});
            m->timestamp = start + int64_t(i) * stepMs;
            // No send takes place that could move the state on, so it is set by hand before the
            // message is stored.
            m->deliveryState.set(kImDeliveryDelivered);
            // EXPECT and not ASSERT, because a fatal assertion returns without a value and so does
            // not compile in a function that returns one.
            EXPECT_TRUE(ImClient::shared().insertMessageToDB(m).ok());
            made.push_back(m);
        }
        return made;
    }
    // The peer must be stored before this is called. The model is set before the push, so the
    // screen has its conversation when it appears.
    std::shared_ptr<MQMessagesViewController> openChat(const std::string& chatter) {
        auto conversation = MQConversationModel::startConversationWithChatterID(chatter);
        EXPECT_TRUE(conversation);
        auto chat = MQMessagesViewController::messagesViewController();
        chat->setConversationModel(conversation);
        nav_->pushViewController(chat, true);
        // Lets the animated push end, so that frames read by the caller are at rest.
        RunLoop::main().advance(1);
        return chat;
    }
    // Moves the clock in small steps while answers from the doubles come in.
    static bool waitAdvancing(const std::function<bool()>& pred) {
        // Each round first gives outside answers a chance to arrive, then moves the clock by 0.05
        // s, so these advances add up to at most 20 s. Timers of the screen fire meanwhile. A test
        // that needs the clock to stand still has to use waitFor.
        for (int i = 0; i < 400 && !pred(); ++i) {
            RunLoop::main().runUntil(pred, 0.05);
            RunLoop::main().advance(0.05);
        }
        // Asked once more after the loop, so a condition that came true in the last round still
        // counts.
        return pred();
    }
    // "send" frames the service read for a message id.
    size_t sendsOf(const std::string& id) const {
        size_t n = 0;
        // Frames marked "in" are those the service received; its own replies are left out. A
        // message sent again keeps its id, so a resend shows as a count of 2.
        for (const auto& f : im_.frames("send"))
            if (f["dir"].stringValue() == "in" && f["json"]["message"]["id"].stringValue() == id) ++n;
        return n;
    }
    // Counts the requests for one part of a message's picture, "thumb" or "full", so a test can
    // tell a thumbnail fetched again from a full picture fetched again.
    size_t fetchesOf(const std::string& id, const std::string& part) const {
        size_t n = 0;
        for (const auto& f : im_.frames("fetch"))
            if (f["dir"].stringValue() == "in" && f["json"]["messageId"].stringValue() == id &&
                f["json"]["part"].stringValue() == part)
                ++n;
        return n;
    }
    // A message's place in the model's list is its row in section 0. Look the row up right before
    // use, since older pages and deletions move it. An unknown id gives nullopt, which callers
    // must check before they dereference.
    static std::optional<size_t> rowOf(MQMessagesViewController& chat, const std::string& id) {
        const auto& list = chat.conversationModel()->messages();
        for (size_t i = 0; i < list.size(); ++i)
            if (list[i]->identifier() == id) return i;
        return std::nullopt;
    }
    // Scrolls the row into view and lays out first, because a row off screen need not have a cell.
    // This moves the content offset, so it must not be used between two measurements of positions.
    // The result is null if there is no cell of the chat's type.
    static std::shared_ptr<ChatMessagesCollectionViewCell> cellAt(MQMessagesViewController& chat, size_t row) {
        auto cv = chat.collectionView();
        cv->scrollToItemAtIndexPath({0, row}, ScrollPosition::Bottom, false);
        cv->layoutIfNeeded();
        return std::dynamic_pointer_cast<ChatMessagesCollectionViewCell>(cv->cellForItemAtIndexPath({0, row}));
    }
    // A missing cell comes back as a failed status, so the caller's assertion reports it where a
    // null pointer would crash the whole run.
    Status tapBubble(MQMessagesViewController& chat, size_t row) {
        auto cell = cellAt(chat, row);
        if (!cell) return Error(std::string("test"), int64_t(1), std::string_view("no cell"));
        return driver_.tap(cell->messageBubbleContainerView());
    }
    ChatComposerTextView& composer(MQMessagesViewController& chat) {
        return chat.inputToolbar()->contentView()->textView();
    }
    // The viewer is presented inside a navigation controller of its own, so it is looked for one
    // level down. With nothing presented, or something else on show, the result is null. The
    // pointer is borrowed and must not be used after closeViewer.
    MQPhotoBrowser* shownViewer() const {
        auto* nav = dynamic_cast<NavigationController*>(nav_->presentedViewController());
        return nav ? dynamic_cast<MQPhotoBrowser*>(nav->topViewController()) : nullptr;
    }
    // Does nothing but pass a second when no viewer is open. The second lets the dismissal finish
    // before the next tap needs the bubbles.
    void closeViewer() {
        if (nav_->presentedViewController()) nav_->dismissViewControllerAnimated(false);
        RunLoop::main().advance(1);
    }
    // A gradient, so neighbouring pixels differ. The channels hold 8 bits and wrap in wide
    // pictures: x = 300 is stored as 44.
    static ImagePtr picture(int w, int h) {
        Bitmap b(w, h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) b.setPixel(x, y, PixelBGRA{uint8_t(x), uint8_t(y), 200, 255});
        return Image::fromBitmap(std::move(b));
    }

    // Text for a failed assertion. The error is read when the status is not ok, and an ok status
    // gives an empty string.
    static std::string why(const Status& s) { return s.ok() ? std::string() : s.error().debugDescription(); }

    std::shared_ptr<Window> window_;
    std::shared_ptr<NavigationController> nav_;
    // Built together with the fixture, before SetUp has made the window, so there is no window to
    // hand over here.
    UITestDriver driver_{nullptr};
};

// Loading older messages needs a rest of 0.5 s at the top. The test leaves too early once, then
// stays, and compares the place of each visible bubble before and after the load.
TEST_F(MQMessagesViewControllerTest, PagesLoadAtARestAtTheTopWithoutMovingTheBubbles) {
    signedInWithEngine();
    storePeer(12);
    // One full page of 20 and a rest of 5, so a single load reaches the oldest message and the
    // header has to go.
    auto made = storeOwnMessages("rh12", 25);
    auto chat = openChat("rh12");
    auto cv = chat->collectionView();
    ASSERT_EQ(cv->numberOfItemsInSection(0), 20u);
    EXPECT_TRUE(chat->showLoadEarlierMessagesHeader());
    // The newest bubble shows above the input bar.
    auto newest = cv->cellForItemAtIndexPath({0, 19});
    ASSERT_TRUE(newest);
    Rect newestFrame = newest->convertRectToView(newest->bounds(), nullptr);
    // One point of slack for rounding in the layout.
    EXPECT_LE(newestFrame.maxY(), chat->inputToolbar()->convertRectToView(chat->inputToolbar()->bounds(), nullptr).y() + 1);
    EXPECT_GT(newestFrame.y(), 0);

    // To the top and away again within 0.5 s: nothing loads.
    cv->setContentOffset({0, 0});
    RunLoop::main().advance(0.3);
    cv->setContentOffset({0, 40});
    // Together with the 0.3 s before, 0.8 s have passed since the top was reached. A timer that
    // was not called off on leaving would have loaded by now.
    RunLoop::main().advance(0.5);
    EXPECT_EQ(cv->numberOfItemsInSection(0), 20u);

    // To the top and a rest of 0.5 s: five more above, the shown bubbles stay where they were.
    cv->setContentOffset({0, 0});
    // The cells at the top must exist before their frames are recorded.
    cv->layoutIfNeeded();
    std::map<std::string, Rect> before;
    for (const auto& path : cv->indexPathsForVisibleItems()) {
        auto cell = std::dynamic_pointer_cast<ChatMessagesCollectionViewCell>(cv->cellForItemAtIndexPath(path));
        auto& bubble = cell->messageBubbleContainerView();
        // Keyed by message id, because five rows inserted above turn row 0 into row 5. The frame
        // is converted out of the column, since its own coordinates shift with the inserted rows
        // even when nothing moves on the screen.
        before[chat->conversationModel()->messages()[path.row]->identifier()] =
            bubble.convertRectToView(bubble.bounds(), nullptr);
    }
    ASSERT_FALSE(before.empty());
    // This step and the next bracket the limit: at 0.49 s there are still 20 rows, at 0.51 s there
    // are 25.
    RunLoop::main().advance(0.49);
    EXPECT_EQ(cv->numberOfItemsInSection(0), 20u);
    RunLoop::main().advance(0.02);
    EXPECT_EQ(cv->numberOfItemsInSection(0), 25u);
    EXPECT_TRUE(chat->loadingMore() == false);
    // Anything the load still animates or clears away gets time to end before the places are
    // compared.
    RunLoop::main().advance(1);
    cv->layoutIfNeeded();
    EXPECT_FALSE(chat->showLoadEarlierMessagesHeader());
    for (const auto& [id, frame] : before) {
        auto row = rowOf(*chat, id);
        ASSERT_TRUE(row);
        // Asked of the column directly. cellAt would scroll, and the comparison would then measure
        // that scroll.
        auto cell = std::dynamic_pointer_cast<ChatMessagesCollectionViewCell>(cv->cellForItemAtIndexPath({0, *row}));
        ASSERT_TRUE(cell) << id;
        auto& bubble = cell->messageBubbleContainerView();
        EXPECT_EQ(dumpRect(bubble.convertRectToView(bubble.bounds(), nullptr)), dumpRect(frame)) << id;
    }
    // The snapshot that hid the re-layout is gone.
    EXPECT_EQ(cv->superview()->superview()->subviews().size(), 1u);
}

// With 50 s between them the two messages fall within one minute, so the second one's label has
// height 0. The heights are checked twice, as the screen's answer and as the frames that the cells
// were laid out with.
TEST_F(MQMessagesViewControllerTest, ATimestampStandsAboveTheFirstOfMessagesLessThanAMinuteApart) {
    signedInWithEngine();
    storePeer(12);
    storeOwnMessages("rh12", 2, 50'000);
    auto chat = openChat("rh12");
    EXPECT_EQ(chat->heightForCellTopLabelAtIndexPath({0, 0}), 26);
    EXPECT_EQ(chat->heightForCellTopLabelAtIndexPath({0, 1}), 0);
    auto first = cellAt(*chat, 0);
    auto second = cellAt(*chat, 1);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->cellTopLabel().frame().height(), 26);
    EXPECT_FALSE(first->cellTopLabel().text().empty());
    EXPECT_EQ(second->cellTopLabel().frame().height(), 0);
}

// One conversation runs through three ways of sending. The peer's inbox counts what arrived, so
// each step waits for the next count and then reads the message at that index.
TEST_F(MQMessagesViewControllerTest, SendingTextByButtonAndReturnAndAPictureFromTheLibrary) {
    signedInWithEngine();
    ImClient& ann = peer(12);
    auto inbox = std::make_shared<PeerInbox>();
    // Registered before anything is sent, so the first message cannot slip past the inbox.
    ann.addListener(inbox);
    storePeer(12);
    auto chat = openChat("rh12");
    auto& text = composer(*chat);
    auto send = chat->inputToolbar()->contentView()->rightBarButtonItem();
    // With an empty composer both ways of sending are off. Typing turns the button on, and sending
    // empties the text and turns it off again.
    EXPECT_FALSE(send->isEnabled());
    EXPECT_FALSE(text.isReturnKeyEnabled());

    { auto st = driver_.tap(text); ASSERT_TRUE(st.ok()) << why(st); }
    { auto st = driver_.type("hi"); ASSERT_TRUE(st.ok()) << why(st); }
    EXPECT_TRUE(send->isEnabled());
    { auto st = driver_.tap(*send); ASSERT_TRUE(st.ok()) << why(st); }
    ASSERT_TRUE(waitAdvancing([&] { return inbox->count() == 1; }));
    EXPECT_EQ(inbox->at(0)->bodies.at(0).text, "hi");
    EXPECT_EQ(text.text(), "");
    EXPECT_FALSE(send->isEnabled());

    { auto st = driver_.type("yo"); ASSERT_TRUE(st.ok()) << why(st); }
    { auto st = driver_.pressReturn(); ASSERT_TRUE(st.ok()) << why(st); }
    ASSERT_TRUE(waitAdvancing([&] { return inbox->count() == 2; }));
    EXPECT_EQ(inbox->at(1)->bodies.at(0).text, "yo");
    EXPECT_EQ(text.text(), "");
    EXPECT_FALSE(driver_.pressReturn().ok());  // empty: the return key is off
    // Two rows for two messages: the refused return key added no empty bubble.
    EXPECT_EQ(chat->collectionView()->numberOfItemsInSection(0), 2u);

    // The picture sheet; a 2000 x 1500 picture from the library reaches the peer at 1280 x 960.
    std::filesystem::create_directories(PhotoLibrary::libraryPath());
    // The longer side is cut to 1280, a factor of 1280 / 2000 = 0.64, and 1500 * 0.64 gives the
    // 960 expected at the peer.
    auto png = ImageCodec::encodePNG(*picture(2000, 1500));
    ASSERT_TRUE(png.ok());
    ASSERT_TRUE(ImageCodec::writeFileAtomically(PhotoLibrary::libraryPath() + "/big.png", *png).ok());
    { auto st = driver_.tap(*chat->inputToolbar()->contentView()->leftBarButtonItem()); ASSERT_TRUE(st.ok()) << why(st); }
    auto sheets = ActionSheet::visibleSheets();
    ASSERT_EQ(sheets.size(), 1u);
    EXPECT_EQ(sheets[0]->title(), std::optional<std::string>("send an image"));
    // Whether there is a camera depends on the platform the test runs on, so the expected buttons
    // are built from the same question.
    const bool camera = ImagePickerController::isSourceTypeAvailable(ImagePickerSourceType::Camera);
    const std::vector<std::string> expected =
        camera ? std::vector<std::string>{"take a photo", "from library", "cancel"}
               : std::vector<std::string>{"from library", "cancel"};
    EXPECT_EQ(sheets[0]->buttonTitles(), expected);
    { auto st = driver_.pressSheetButton("from library"); ASSERT_TRUE(st.ok()) << why(st); }
    RunLoop::main().advance(1);
    // The picker is held by a shared pointer, as choosing a picture leads to its dismissal while
    // the test is still using it.
    auto picker = std::dynamic_pointer_cast<ImagePickerController>(chat->presentedViewController()->shared());
    ASSERT_TRUE(picker);
    EXPECT_EQ(picker->sourceType, ImagePickerSourceType::PhotoLibrary);
    EXPECT_FALSE(picker->allowsEditing);
    ASSERT_TRUE(picker->pickAssetAtIndex(0));
    ASSERT_TRUE(waitAdvancing([&] { return inbox->count() == 3; }));
    const auto& body = inbox->at(2)->bodies.at(0);
    EXPECT_EQ(body.width, 1280);
    EXPECT_EQ(body.height, 960);
    // Time for the picker's dismissal to end; until then the chat may still report it as
    // presented.
    RunLoop::main().advance(1);
    EXPECT_FALSE(chat->presentedViewController());
}

// Writing, then a picture from the library: the keyboard leaves while the picker covers the chat,
// and once the picker closes the input bar stands at the bottom again with the column's inset
// following it (not held up where the keyboard was).
TEST_F(MQMessagesViewControllerTest, AfterThePickerClosesTheInputBarStandsAtTheBottomAgain) {
    // The bar's place is checked three times against the height of the view: at rest, with the
    // keyboard up, and after the picker has closed.
    signedInWithEngine();
    storePeer(12);
    auto chat = openChat("rh12");
    auto bar = chat->inputToolbar();
    // The bar is 44 high, so at rest its top edge lies 44 above the bottom of the view.
    const double bottom = chat->view()->bounds().height() - 44;
    EXPECT_DOUBLE_EQ(bar->frame().y(), bottom);
    { auto st = driver_.tap(composer(*chat)); ASSERT_TRUE(st.ok()) << why(st); }
    RunLoop::main().advance(0.5);
    // Without this check the test could pass with a keyboard that never came up and so never had
    // to leave.
    ASSERT_TRUE(Keyboard::isVisible());
    EXPECT_DOUBLE_EQ(bar->frame().y(), bottom - kKeyboardHeight);

    std::filesystem::create_directories(PhotoLibrary::libraryPath());
    auto png = ImageCodec::encodePNG(*picture(200, 150));
    ASSERT_TRUE(png.ok());
    ASSERT_TRUE(ImageCodec::writeFileAtomically(PhotoLibrary::libraryPath() + "/small.png", *png).ok());
    { auto st = driver_.tap(*chat->inputToolbar()->contentView()->leftBarButtonItem()); ASSERT_TRUE(st.ok()) << why(st); }
    { auto st = driver_.pressSheetButton("from library"); ASSERT_TRUE(st.ok()) << why(st); }
    RunLoop::main().advance(1);
    auto picker = std::dynamic_pointer_cast<ImagePickerController>(chat->presentedViewController()->shared());
    ASSERT_TRUE(picker);
    ASSERT_TRUE(picker->pickAssetAtIndex(0));
    // Both conditions are needed: the picker is no longer presented, and the chat's view is back
    // in the window, where it can be laid out.
    ASSERT_TRUE(waitAdvancing([&] { return !chat->presentedViewController() && chat->view()->window(); }));
    RunLoop::main().advance(1);
    EXPECT_FALSE(Keyboard::isVisible());
    EXPECT_DOUBLE_EQ(bar->frame().y(), bottom);
    // The frame is where the bar belongs and the presentation layer is where it is drawn. An
    // animation left unfinished would show as a difference between the two.
    EXPECT_DOUBLE_EQ(bar->layer().presentation().frame().y(), bottom);
    // The column's inset is back to the height of the bar alone, without the keyboard's share.
    EXPECT_DOUBLE_EQ(chat->collectionView()->contentInset().bottom, 44);
}

// Several pictures in a row, the column reloaded as each one's status changes (rows take other
// cells each time): every picture's bubble keeps showing its picture, none is left empty because
// the cell it left gave its picture view up afterwards.
TEST_F(MQMessagesViewControllerTest, EveryPictureOfSeveralKeepsItsPictureInItsBubble) {
    signedInWithEngine();
    storePeer(12);
    auto chat = openChat("rh12");
    auto conversation = chat->conversationModel();
    std::vector<ImMessagePtr> sent;
    for (int i = 0; i < 3; ++i) {
        // The widths 40, 41 and 42 make three different pictures.
        sent.push_back(conversation->sendImage(picture(40 + i, 30)));
        chat->finishSendingMessageAnimated(false);
        RunLoop::main().advance(0.2);
    }
    ASSERT_TRUE(waitAdvancing([&] {
        // Every status change has to be over, so that the reloads below are the ones the test asks
        // for.
        return std::all_of(sent.begin(), sent.end(), [](const ImMessagePtr& m) { return m->deliveryState.get() == kImDeliveryDelivered; });
    }));
    auto cv = chat->collectionView();
    // Repeated because a reload may hand each row another cell, and a mix-up need not show on the
    // first one.
    for (int pass = 0; pass < 3; ++pass) {
        SCOPED_TRACE("pass " + std::to_string(pass));
        cv->reloadData();
        cv->layoutIfNeeded();
        // Leaves time for a cell to give up its old picture view late, which is the case that
        // could empty another row's bubble.
        RunLoop::main().advance(0.5);
        for (const auto& m : sent) {
            auto row = rowOf(*chat, m->messageId);
            ASSERT_TRUE(row);
            auto cell = cellAt(*chat, *row);
            ASSERT_TRUE(cell);
            bool shown = false;
            for (const auto& v : cell->messageBubbleContainerView().subviews())
                if (auto* image = dynamic_cast<ImageView*>(v.get()); image && !image->isHidden() && image->image()) shown = true;
            EXPECT_TRUE(shown) << "row " << *row << " shows no picture";
        }
    }
}

// Three messages in three states are tapped: failed, still sending, delivered. The count of send
// frames tells whether a tap sent again, and the presented controller whether it opened the
// viewer.
TEST_F(MQMessagesViewControllerTest, OnlyAFailedMessageGoesAgainOnATapAndPicturesOpenFullScreen) {
    signedInWithEngine();
    storePeer(12);
    auto chat = openChat("rh12");
    auto conversation = chat->conversationModel();

    // A failed picture: one resend, and the viewer on its file.
    im_.failNextSend();
    auto failed = conversation->sendImage(picture(40, 30));
    chat->finishSendingMessageAnimated(false);
    ASSERT_TRUE(waitAdvancing([&] { return failed->deliveryState.get() == kImDeliveryFailed; }));
    RunLoop::main().advance(0.5);
    // The failed attempt did reach the service and counts as one, so the resend has to bring the
    // count to 2.
    ASSERT_EQ(sendsOf(failed->messageId), 1u);
    { auto st = tapBubble(*chat, *rowOf(*chat, failed->messageId)); ASSERT_TRUE(st.ok()) << why(st); }
    ASSERT_TRUE(waitAdvancing([&] { return sendsOf(failed->messageId) == 2; }));
    RunLoop::main().advance(1);
    auto* viewer = shownViewer();
    ASSERT_TRUE(viewer);
    EXPECT_EQ(nav_->presentedViewController()->modalTransitionStyle(), ModalTransitionStyle::CrossDissolve);
    ASSERT_EQ(chat->photos().size(), 1u);
    // rfind with position 0 tests for a prefix. A missing address becomes an empty string and
    // fails the check. The user's own picture is shown from a local file.
    EXPECT_EQ(chat->photos()[0]->url().value_or("").rfind("file://", 0), 0u);
    closeViewer();

    // A picture still on its way (its acknowledgement held): no second send; the viewer opens.
    im_.holdAcks(true);
    auto sending = conversation->sendImage(picture(40, 30));
    chat->finishSendingMessageAnimated(false);
    // The first send must have arrived before the tap. Otherwise a count of 1 afterwards could be
    // the tap's own doing.
    ASSERT_TRUE(waitAdvancing([&] { return sendsOf(sending->messageId) == 1; }));
    { auto st = tapBubble(*chat, *rowOf(*chat, sending->messageId)); ASSERT_TRUE(st.ok()) << why(st); }
    // Outside answers and the clock both get time here, so a wrong second send would have shown up
    // before the count is read.
    drain(0.3);
    RunLoop::main().advance(1);
    EXPECT_EQ(sendsOf(sending->messageId), 1u);
    EXPECT_TRUE(shownViewer());
    closeViewer();
    // Released before the next part, whose text message has to be acknowledged to become
    // delivered.
    im_.holdAcks(false);
    ASSERT_TRUE(waitAdvancing([&] { return sending->deliveryState.get() == kImDeliveryDelivered; }));

    // A delivered text: nothing.
    auto delivered = conversation->sendTextMessage("done");
    chat->finishSendingMessageAnimated(false);
    ASSERT_TRUE(waitAdvancing([&] { return delivered->deliveryState.get() == kImDeliveryDelivered; }));
    { auto st = tapBubble(*chat, *rowOf(*chat, delivered->messageId)); ASSERT_TRUE(st.ok()) << why(st); }
    drain(0.3);
    RunLoop::main().advance(1);
    EXPECT_EQ(sendsOf(delivered->messageId), 1u);
    // A tapped text opens nothing, unlike the two pictures before it.
    EXPECT_FALSE(nav_->presentedViewController());
}

// Two received pictures fail at different parts, one at the thumbnail and one at the full picture.
// A tap has to fetch again the part that failed, and open the viewer as well.
TEST_F(MQMessagesViewControllerTest, FailedDownloadsAreFetchedAgainOnATap) {
    signedInWithEngine();
    ImClient& ann = peer(12);
    storePeer(12);
    auto png = ImageCodec::encodePNG(*picture(60, 40));
    ASSERT_TRUE(png.ok());
    const std::string path = home_.file("peer.png");
    ASSERT_TRUE(ImageCodec::writeFileAtomically(path, *png).ok());
    // The failure is registered under the message id before the peer sends. Done afterwards, the
    // receiving client could already have fetched the part. The name of the failing part also goes
    // into the remote address, which tells the two pictures apart later.
    auto sendPicture = [&](const std::string& failedPart) {
        auto body = ImMessageBody::imageBody(path, 60, 40);
        body.remotePath = "http://res.reelhop.test/chat/" + failedPart + ".png";  // where the service keeps it
        auto m = ImMessage::make("rh4242", {body}, Value{{"mq_userid", "12"}, {"mq_nickname", "Ann"}});
        im_.failAttachment(m->messageId, failedPart);
        ann.asyncSendMessage(m);
        return m->messageId;
    };
    // The thumbnail's fetch fails before the screen opens.
    const std::string thumbFailed = sendPicture("thumb");
    const std::string fullFailed = sendPicture("full");
    // At least one thumbnail request for each message must be seen first, so that the failure lies
    // before the opening of the screen.
    ASSERT_TRUE(waitFor([&] { return fetchesOf(thumbFailed, "thumb") >= 1 && fetchesOf(fullFailed, "thumb") >= 1; }));
    drain(0.3);
    auto chat = openChat("rh12");

    // Declared outside the wait so that the failure text below can print the last state seen, or
    // "no row" if the message never appeared.
    std::shared_ptr<MQMessageViewModel> vm;
    ASSERT_TRUE(waitAdvancing([&] {
        auto row = rowOf(*chat, thumbFailed);
        if (!row) return false;
        vm = chat->conversationModel()->messages()[*row];
        return vm->receiveStatus().get() == std::optional<std::string>(MQMessageViewModelReceiveStatusThumbnailDownloadFailed);
    })) << (vm ? vm->receiveStatus().get().value_or("none") : "no row") << " "
        << (vm ? std::to_string(vm->object()->bodies.back().thumbnailDownloadStatus) + "," +
                     std::to_string(vm->object()->bodies.back().attachmentDownloadStatus)
               : "");
    // Its bubble: the 110 x 110 error view.
    auto cell = cellAt(*chat, *rowOf(*chat, thumbFailed));
    ASSERT_TRUE(cell && cell->mediaView());
    EXPECT_EQ(cell->mediaView()->bounds().size, (Size{110, 110}));
    auto label = cell->mediaView()->viewWithTag(0);
    auto* failedLabel = dynamic_cast<Label*>(cell->mediaView()->subviews().at(0).get());
    ASSERT_TRUE(failedLabel);
    EXPECT_EQ(failedLabel->text(), "download failed");
    // The label stands 5 in from each edge of the error view: 110 - 2 * 5 = 100 on both sides.
    EXPECT_EQ(dumpRect(failedLabel->frame()), "(5,5,100,100)");
    // The error view carries the mask of a received bubble, since the picture came from the peer.
    EXPECT_EQ(ChatMediaViewMasker::maskedOutgoing(*cell->mediaView()), std::optional<bool>(false));

    // Counted right before the tap, because the client's own earlier attempts are in the total.
    // What matters is the difference of one.
    const size_t thumbFetches = fetchesOf(thumbFailed, "thumb");
    { auto st = tapBubble(*chat, *rowOf(*chat, thumbFailed)); ASSERT_TRUE(st.ok()) << why(st); }
    ASSERT_TRUE(waitAdvancing([&] { return fetchesOf(thumbFailed, "thumb") == thumbFetches + 1; }));
    RunLoop::main().advance(1);
    ASSERT_TRUE(shownViewer());
    // The file never arrived on this device, so the viewer gets the address where the service
    // keeps the picture.
    EXPECT_EQ(chat->photos().at(0)->url(), std::optional<std::string>("http://res.reelhop.test/chat/thumb.png"));
    closeViewer();

    ASSERT_TRUE(waitAdvancing([&] {
        auto row = rowOf(*chat, fullFailed);
        if (!row) return false;
        vm = chat->conversationModel()->messages()[*row];
        // A different status from the first picture's: here the thumbnail came through and the
        // full picture did not.
        return vm->receiveStatus().get() == std::optional<std::string>(MQMessageViewModelReceiveStatusDownloadFailed);
    }));
    const size_t fullFetches = fetchesOf(fullFailed, "full");
    { auto st = tapBubble(*chat, *rowOf(*chat, fullFailed)); ASSERT_TRUE(st.ok()) << why(st); }
    ASSERT_TRUE(waitAdvancing([&] { return fetchesOf(fullFailed, "full") == fullFetches + 1; }));
    drain(0.2);
    RunLoop::main().advance(1);
    // Read again after a pause: one tap makes one request, not a series of them.
    EXPECT_EQ(fetchesOf(fullFailed, "full"), fullFetches + 1);
    EXPECT_TRUE(shownViewer());
    closeViewer();
}

// The rows are m0, m1 and a picture. Copying leaves them as they are and deleting takes row 0
// away, so the delete comes last and the earlier row numbers stay valid.
TEST_F(MQMessagesViewControllerTest, CopyAndDeleteFromTheBubbleMenu) {
    signedInWithEngine();
    storePeer(12);
    storeOwnMessages("rh12", 2);
    auto chat = openChat("rh12");
    auto conversation = chat->conversationModel();
    auto image = conversation->sendImage(picture(40, 30));
    chat->finishSendingMessageAnimated(false);
    ASSERT_TRUE(waitAdvancing([&] { return image->deliveryState.get() == kImDeliveryDelivered; }));
    chat->collectionView()->reloadData();
    auto& menu = MenuController::sharedMenuController();

    auto cell = cellAt(*chat, 1);
    { auto st = driver_.longPress(cell->messageBubbleContainerView()); ASSERT_TRUE(st.ok()) << why(st); }
    ASSERT_TRUE(menu.isMenuVisible());
    EXPECT_EQ(menu.visibleTitles(), (std::vector<std::string>{"Copy", "Delete"}));
    // The screen remembers the row under the menu, which ties the chosen action to the bubble that
    // was pressed.
    EXPECT_EQ(chat->selectedIndexPathForMenu, std::optional<IndexPath>(IndexPath{0, 1}));
    { auto st = driver_.pressMenuItem("Copy"); ASSERT_TRUE(st.ok()) << why(st); }
    EXPECT_EQ(Pasteboard::generalPasteboard().string(), std::optional<std::string>("m1"));
    EXPECT_FALSE(menu.isMenuVisible());

    const size_t imageRow = *rowOf(*chat, image->messageId);
    { auto st = driver_.longPress(cellAt(*chat, imageRow)->messageBubbleContainerView()); ASSERT_TRUE(st.ok()) << why(st); }
    { auto st = driver_.pressMenuItem("Copy"); ASSERT_TRUE(st.ok()) << why(st); }
    ASSERT_TRUE(Pasteboard::generalPasteboard().image());
    // The pasteboard holds the picture itself at its full 40 x 30, not the size of its bubble.
    EXPECT_EQ(Pasteboard::generalPasteboard().image()->size(), (Size{40, 30}));

    { auto st = driver_.longPress(cellAt(*chat, 0)->messageBubbleContainerView()); ASSERT_TRUE(st.ok()) << why(st); }
    { auto st = driver_.pressMenuItem("Delete"); ASSERT_TRUE(st.ok()) << why(st); }
    RunLoop::main().advance(1);
    EXPECT_EQ(chat->collectionView()->numberOfItemsInSection(0), 2u);
    EXPECT_EQ(conversation->messages().size(), 2u);
    // Three rows less one leaves two, and m1 has moved up to row 0, so the right message was
    // removed.
    EXPECT_EQ(conversation->messages()[0]->textDescription(), "m1");
    // Gone from the client too: a new model of the conversation does not have it.
    auto again = MQConversationModel::initWithObject(conversation->object());
    // Read from a second model built on the same conversation, because the first could have
    // dropped the message from its own list alone.
    EXPECT_EQ(again->currentMessages().size(), 2u);
}

// The status is set by hand on the shared reachability manager, and the title is read straight
// after without running the loop. The change therefore has to reach the label within the same
// call.
TEST_F(MQMessagesViewControllerTest, TheTitleFollowsTheConnectionAndOffersANewSignIn) {
    signedInWithEngine();
    storePeer(12);
    auto chat = openChat("rh12");
    auto manager = MQReachabilityManager::sharedInstance();
    struct Case {
        const char* status;
        const char* title;
        bool spinner;
    };
    const Case cases[] = {
        {MQReachabilityStatusConnecting, "connecting...", true},
        {MQReachabilityStatusConnected, "Ann", false},
        {MQReachabilityStatusNotConnected, "disconnected", false},
        {MQReachabilityStatusKicked, "disconnected", false},
    };
    for (const auto& c : cases) {
        manager->setRealStatus(c.status);
        EXPECT_EQ(chat->titleLabel()->text(), c.title) << c.status;
        EXPECT_EQ(!chat->titleSpinner()->isHidden(), c.spinner) << c.status;
        EXPECT_EQ(chat->titleSpinner()->isAnimating(), c.spinner) << c.status;
        // A hidden spinner must also give up its width, or the title would stand off centre.
        EXPECT_EQ(chat->titleSpinner()->frame().width(), c.spinner ? 20 : 0) << c.status;
        EXPECT_EQ(chat->titleView()->frame().size, (Size{220, 44}));
        // The row: spacers around spinner and label, 5 apart, the right spacer 20 wider.
        const auto& row = chat->titleView()->arrangedSubviews();
        ASSERT_EQ(row.size(), 4u);
        EXPECT_DOUBLE_EQ(row[3]->frame().width(), row[0]->frame().width() + 20) << c.status;
        EXPECT_DOUBLE_EQ(row[3]->frame().maxX(), 220) << c.status;
        // With the spinner the label starts after a gap of 5, the spinner's 20 and another gap of
        // 5, which makes 30. Without it a single gap of 5 is left.
        EXPECT_DOUBLE_EQ(chat->titleLabel()->frame().x(), row[0]->frame().maxX() + (c.spinner ? 30 : 5)) << c.status;
        EXPECT_EQ(chat->titleLabel()->frame().height(), 24);
        // A label 24 high in a view 44 high runs from 10 to 34, with its middle at 22.
        EXPECT_EQ(chat->titleLabel()->frame().midY(), 22);
    }
    // None of the four statuses above raises the alert; the one set next does.
    EXPECT_FALSE(AlertView::topAlert());

    // Signing in has registered already, so the retry is recognised by the count rising above this
    // value.
    const size_t registers = requestsTo("user/register");
    manager->setRealStatus(MQReachabilityStatusRetryConnectFailed);
    EXPECT_EQ(chat->titleLabel()->text(), "disconnected");
    auto alert = AlertView::topAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title(), "Network Issue");
    EXPECT_EQ(alert->message(), "There seems to be a problem connecting to the server");
    EXPECT_EQ(alert->buttonTitles(), (std::vector<std::string>{"cancel", "try again"}));
    { auto st = driver_.pressAlertButtonAtIndex(1); ASSERT_TRUE(st.ok()) << why(st); }
    ASSERT_TRUE(waitFor([&] { return requestsTo("user/register") > registers; }));
    // The retry has to run through to a connection; a new register request alone does not restore
    // the title.
    EXPECT_TRUE(waitFor([&] { return manager->status().get() == MQReachabilityStatusConnected; }));

    // Off screen: the title changes, no alert.
    nav_->pushViewController(std::make_shared<ViewController>(), false);
    // The push is not animated, but the chat still gets time to learn that it has left the screen.
    RunLoop::main().advance(1);
    manager->setRealStatus(MQReachabilityStatusRetryConnectFailed);
    EXPECT_EQ(chat->titleLabel()->text(), "disconnected");
    EXPECT_FALSE(AlertView::topAlert());
}

// No engine and no sign-in here. The screen must wait until its push has ended before it pops, so
// it is still on top right after the push and gone 2 s later.
TEST_F(MQMessagesViewControllerTest, WithoutAnAccountTheScreenPopsOnceItsPushEnded) {
    storePeer(12);
    auto conversation = MQConversationModel::startConversationWithChatterID("rh12");
    auto chat = MQMessagesViewController::messagesViewController();
    chat->setConversationModel(conversation);
    nav_->pushViewController(chat, true);
    EXPECT_EQ(nav_->topViewController(), chat.get());
    RunLoop::main().advance(2);
    // One controller is left, the empty root. The test's own pointer keeps the chat alive for the
    // checks that follow.
    EXPECT_EQ(nav_->viewControllers().size(), 1u);
    EXPECT_TRUE(chat->senderId.empty());
    EXPECT_TRUE(chat->titleView());  // set-up went on
}

// Thirty stored messages give a page of 20, so the peer's message becomes the 21st row, at index
// 20. The column is also long enough to scroll, which the check of the keyboard's offset needs.
TEST_F(MQMessagesViewControllerTest, ProfilesValueCacheAndTheKeyboardInsets) {
    signedInWithEngine();
    ImClient& ann = peer(12);
    storePeer(12);
    storeOwnMessages("rh12", 30);
    auto chat = openChat("rh12");

    // The profile button and a received message's avatar open the peer's profile.
    auto profile = chat->navigationItem().rightBarButtonItems.at(1);
    // The first item is a spacer of negative width that shifts the others towards the edge, which
    // is why the profile button sits at index 1.
    EXPECT_EQ(chat->navigationItem().rightBarButtonItems.at(0)->width, -10);
    profile->perform();
    sendText(ann, 12, "hello");
    ASSERT_TRUE(waitAdvancing([&] { return chat->collectionView()->numberOfItemsInSection(0) == 21; }));
    auto incoming = cellAt(*chat, 20);
    ASSERT_TRUE(incoming);
    EXPECT_FALSE(incoming->isOutgoing());
    { auto st = driver_.tap(incoming->avatarImageView()); ASSERT_TRUE(st.ok()) << why(st); }
    // The same user twice: once from the button, once from the avatar.
    EXPECT_EQ(host_->profilesShown, (std::vector<int64_t>{12, 12}));
    { auto st = driver_.tap(cellAt(*chat, 19)->avatarImageView()); ASSERT_TRUE(st.ok()) << why(st); }  // own avatar: no profile
    EXPECT_EQ(host_->profilesShown.size(), 2u);

    // A memory warning empties the value cache; rows build their values again when shown.
    EXPECT_GT(chat->cachedItemCount(), 0u);
    chat->didReceiveMemoryWarning();
    EXPECT_EQ(chat->cachedItemCount(), 0u);
    chat->collectionView()->reloadData();
    // Values are built when rows are laid out; without this step the reload alone might leave the
    // cache empty.
    chat->collectionView()->layoutIfNeeded();
    EXPECT_GT(chat->cachedItemCount(), 0u);

    // The keyboard: the offset moves by the new bottom inset.
    auto cv = chat->collectionView();
    // Offset and inset are taken before the composer is tapped, as the tap changes both.
    const double oldOffset = cv->contentOffset().y;
    const double oldBottom = cv->contentInset().bottom;
    auto bar = chat->inputToolbar();
    const double barStart = bar->layer().presentation().frame().y();
    { auto st = driver_.tap(composer(*chat)); ASSERT_TRUE(st.ok()) << why(st); }
    // The input bar rides up with the keyboard: at its place above the keyboard at once, shown on
    // the way there while the keyboard's 0.25 s run.
    const double barEnd = bar->frame().y();
    // The frame takes its final value at once, and the presentation layer alone travels there.
    EXPECT_DOUBLE_EQ(barEnd, chat->view()->bounds().height() - 44 - kKeyboardHeight);
    RunLoop::main().advance(0.1);
    const double barNow = bar->layer().presentation().frame().y();
    // At 0.1 s of 0.25 s the drawn bar must lie strictly between both ends. The margin of one
    // point rules out a bar that has not started or has already arrived.
    EXPECT_LT(barNow, barStart - 1);
    EXPECT_GT(barNow, barEnd + 1);
    // Half a second in all since the tap, twice the keyboard's 0.25 s.
    RunLoop::main().advance(0.4);
    EXPECT_DOUBLE_EQ(bar->layer().presentation().frame().y(), barEnd);
    const double b = cv->contentInset().bottom;
    EXPECT_GT(b, oldBottom);
    // The offset grows by as much as the bottom inset, so the newest rows stay above the bar. An
    // offset of 300 with an inset 200 larger becomes 500. The max keeps a short column from going
    // above its top inset.
    EXPECT_EQ(cv->contentOffset().y, std::max(oldOffset + b - oldBottom, -cv->contentInset().top));
}

// The first half follows one message through its send states with the acknowledgement held back.
// The second half checks fixed looks, then a failed send and the reuse of its cell.
TEST_F(MQMessagesViewControllerTest, BubblesShowTheirColoursInsetsAndSendStatus) {
    Device::setScreen({320, 568}, 2);
    signedInWithEngine();
    ImClient& ann = peer(12);
    storePeer(12);
    auto chat = openChat("rh12");
    auto conversation = chat->conversationModel();
    sendText(ann, 12, "call +1 (555) 123-4567");
    ASSERT_TRUE(waitAdvancing([&] { return chat->collectionView()->numberOfItemsInSection(0) == 1; }));

    // Held acknowledgement: the indicator from 0.3 s on, then neither control.
    im_.holdAcks(true);
    { auto st = driver_.tap(composer(*chat)); ASSERT_TRUE(st.ok()) << why(st); }
    { auto st = driver_.type("slow"); ASSERT_TRUE(st.ok()) << why(st); }
    { auto st = driver_.pressReturn(); ASSERT_TRUE(st.ok()) << why(st); }
    // The bubble appears as soon as return is pressed, without waiting for the service.
    ASSERT_EQ(chat->collectionView()->numberOfItemsInSection(0), 2u);
    auto out = std::dynamic_pointer_cast<MQMessagesCollectionViewCellOutgoing>(cellAt(*chat, 1));
    ASSERT_TRUE(out);
    EXPECT_TRUE(out->sendingIndicator()->isHidden());
    EXPECT_TRUE(out->failedButton()->isHidden());
    // The client's own steps (on its thread) end before the clock moves.
    auto slow = conversation->messages()[1];
    // waitFor and not waitAdvancing: moving the clock here would use up the 0.3 s before the
    // indicator, and the check that it is still hidden would fail.
    ASSERT_TRUE(waitFor([&] { return sendsOf(slow->identifier()) == 1; }));
    drain(0.2);
    // The cell is fetched anew before each check, since an update of the column may have given the
    // row another one.
    out = std::dynamic_pointer_cast<MQMessagesCollectionViewCellOutgoing>(cellAt(*chat, 1));
    EXPECT_TRUE(out->sendingIndicator()->isHidden());
    // Just past the limit of 0.3 s, with the acknowledgement still held.
    RunLoop::main().advance(0.31);
    out = std::dynamic_pointer_cast<MQMessagesCollectionViewCellOutgoing>(cellAt(*chat, 1));
    ASSERT_TRUE(out);
    EXPECT_FALSE(out->sendingIndicator()->isHidden());
    // The indicator stands to the left of an outgoing bubble and does not overlap it.
    EXPECT_LT(out->sendingIndicator()->frame().maxX(), out->messageBubbleContainerView().frame().x());
    im_.holdAcks(false);
    ASSERT_TRUE(waitAdvancing([&] { return slow->sendStatus().get() == MQMessageViewModelSendStatusSendSuccess; }));
    out = std::dynamic_pointer_cast<MQMessagesCollectionViewCellOutgoing>(cellAt(*chat, 1));
    ASSERT_TRUE(out);
    EXPECT_TRUE(out->sendingIndicator()->isHidden());
    EXPECT_TRUE(out->failedButton()->isHidden());

    // Look: colours, insets at scale 2, the incoming avatar, links, the composer.
    auto in = std::dynamic_pointer_cast<MQMessagesCollectionViewCellIncoming>(cellAt(*chat, 0));
    out = std::dynamic_pointer_cast<MQMessagesCollectionViewCellOutgoing>(cellAt(*chat, 1));
    ASSERT_TRUE(in && out);
    // The "bubble" shape in each colour, stretched by its caps; the incoming one mirrored (its
    // tail, at the picture's bottom right when outgoing, at the bottom left).
    for (auto* cell : {static_cast<ChatMessagesCollectionViewCell*>(out.get()), static_cast<ChatMessagesCollectionViewCell*>(in.get())}) {
        auto& bubble = cell->messageBubbleImageView();
        ASSERT_TRUE(bubble.image());
        const Bitmap& bm = bubble.image()->bitmap();
        // Half the width and a third of the height lies in the body, clear of the edges and the
        // tail, so the pixel has the plain fill colour.
        const PixelBGRA middle = bm.pixel(bm.width() / 2, bm.height() / 3);
        const Color want = cell->isOutgoing() ? Color::rgb255(232, 248, 245) : Color::rgb255(249, 248, 243);
        EXPECT_EQ(Color::rgb255(middle.r, middle.g, middle.b), want) << cell->isOutgoing();
        EXPECT_EQ(bubble.capInsets(), std::optional<EdgeInsets>(EdgeInsets{10, 8, 10, 8}));
        // Below the body (26 pt of 30), the tail near one side only.
        const double scale = bubble.image()->scale(), width = bubble.image()->size().width;
        // Points are turned into pixels by the picture's own scale. At scale 2 the point (20.5,
        // 28) is pixel (41, 56).
        auto alphaAt = [&](double x, double y) { return bm.pixel(int(x * scale), int(y * scale)).a; };
        // The incoming shape is the outgoing one mirrored, so its tail is measured from the other
        // side. The second point is the tail's reflection, where nothing may be drawn.
        const double tail = cell->isOutgoing() ? 20.5 : width - 20.5, other = width - tail;
        EXPECT_GT(alphaAt(tail, 28), 200) << cell->isOutgoing();
        EXPECT_EQ(alphaAt(other, 28), 0) << cell->isOutgoing();
    }
    EXPECT_EQ(in->textView().textContainerInset, (EdgeInsets{10, 10, 8, 10}));
    EXPECT_EQ(in->textView().font().name, "AvenirNext-Regular");
    EXPECT_EQ(in->avatarImageView().layer().cornerRadius(), 10);
    EXPECT_EQ(in->avatarImageView().layer().borderWidth(), 0.5);
    EXPECT_EQ(in->avatarImageView().layer().borderColor(), Color::rgb255(238, 238, 238));
    EXPECT_EQ(in->avatarImageView().bounds().size, (Size{20, 20}));
    EXPECT_EQ(in->textView().linkTextAttributes.color, std::optional<Color>(Color::rgb255(0, 122, 255)));
    EXPECT_FALSE(in->textView().linkTextAttributes.underline);
    auto& c = composer(*chat);
    EXPECT_EQ(c.layer().cornerRadius(), 3);
    EXPECT_EQ(c.font().pointSize, 14);
    EXPECT_EQ(c.placeholderTextColor, Color::rgba(0.6, 0.6, 0.6, 1));
    EXPECT_EQ(c.placeholder(), "your message...");
    EXPECT_EQ(c.returnKeyType, ReturnKeyType::Send);
    EXPECT_EQ(c.tintColor(), Color::white(0.8));

    // A failed send: only the failed button; its tap sends again. A reused cell shows no old status.
    im_.failNextSend();
    { auto st = driver_.type("lost"); ASSERT_TRUE(st.ok()) << why(st); }
    { auto st = driver_.pressReturn(); ASSERT_TRUE(st.ok()) << why(st); }
    // Index 2, after the peer's message and "slow".
    auto lost = conversation->messages()[2];
    ASSERT_TRUE(waitAdvancing([&] { return lost->sendStatus().get() == MQMessageViewModelSendStatusSendFailed; }));
    auto failedCell = std::dynamic_pointer_cast<MQMessagesCollectionViewCellOutgoing>(cellAt(*chat, 2));
    ASSERT_TRUE(failedCell);
    EXPECT_FALSE(failedCell->failedButton()->isHidden());
    EXPECT_TRUE(failedCell->sendingIndicator()->isHidden());
    EXPECT_EQ(failedCell->failedButton()->frame().width(), 22);
    { auto st = driver_.tap(*failedCell->failedButton()); ASSERT_TRUE(st.ok()) << why(st); }
    // The button resends under the same id, so the count for this message goes from 1 to 2.
    ASSERT_TRUE(waitAdvancing([&] { return sendsOf(lost->identifier()) == 2; }));
    ASSERT_TRUE(waitAdvancing([&] { return lost->sendStatus().get() == MQMessageViewModelSendStatusSendSuccess; }));
    // Checked on the cell held since before the tap: it follows its message's status by itself,
    // without a reload.
    EXPECT_TRUE(failedCell->failedButton()->isHidden());
    // The cell that showed the failure now takes the delivered message of row 1. Controls left
    // over from "lost" would show here.
    failedCell->prepareForReuse();
    failedCell->configureWithIndexPath({0, 1}, conversation->messages()[1]);
    EXPECT_TRUE(failedCell->failedButton()->isHidden());
    EXPECT_TRUE(failedCell->sendingIndicator()->isHidden());
}

// From version 9 on the cell opens the number itself and refuses the text view's handling; before
// that it lets the text view do it. Either way one tap must open the address once.
TEST_F(MQMessagesViewControllerTest, ANumberInAMessageIsTappableAndTheCellOpensItFromNine) {
    signedInWithEngine();
    ImClient& ann = peer(12);
    storePeer(12);
    auto chat = openChat("rh12");
    sendText(ann, 12, "call +1 (555) 123-4567 or see www.a.test");
    ASSERT_TRUE(waitAdvancing([&] { return chat->collectionView()->numberOfItemsInSection(0) == 1; }));
    auto in = std::dynamic_pointer_cast<MQMessagesCollectionViewCellIncoming>(cellAt(*chat, 0));
    ASSERT_TRUE(in);
    auto& text = in->textView();
    // The host's kinds (13: numbers, addresses, dates): the link stays plain text.
    EXPECT_EQ(text.dataDetectorTypes, 13u);
    const auto items = text.detectedData();
    ASSERT_EQ(items.size(), 1u);
    // The plus sign, spaces, brackets and hyphen are dropped, so "+1 (555) 123-4567" becomes
    // 15551234567.
    EXPECT_EQ(items[0].url, "tel:15551234567");
    const Rect r = text.textRect();
    const double lineHeight = TextMeasurer::shared().metrics(text.font()).lineHeight;
    // The width of the text before the point places the tap inside the number, after its first 5.
    // Half a line height puts it in the middle of the first line.
    const Point overNumber{r.x() + TextMeasurer::shared().widthOfString("call +1 (5", text.font()), r.y() + lineHeight / 2};
    // Two points from the left edge lies on "call". This tap must open nothing, or the list below
    // would hold more than the number.
    const Point overWord{r.x() + 2, r.y() + lineHeight / 2};
    for (const std::string version : {"9.0", "8.4"}) {
        Device::setSystemVersion(version);
        Application::resetForTesting();
        { auto st = driver_.tapAt(text.convertPointToView(overWord, nullptr)); ASSERT_TRUE(st.ok()) << why(st); }
        { auto st = driver_.tapAt(text.convertPointToView(overNumber, nullptr)); ASSERT_TRUE(st.ok()) << why(st); }
        RunLoop::main().advance(0.1);
        // Opened once: by the cell, which refuses the text view's own handling, or by the text view.
        EXPECT_EQ(Application::shared().openedUrls(), (std::vector<std::string>{"tel:15551234567"})) << version;
        // Cleared so that the direct call below is counted apart from the tap.
        Application::resetForTesting();
        const bool nine = version == "9.0";
        // From 9 on the answer is false and the cell has opened the address. On 8.4 the answer is
        // true and nothing has been opened yet, since that is left to the text view.
        EXPECT_EQ(in->textViewShouldInteractWithURLInRange(text, items[0].url, items[0].range), std::optional<bool>(!nine));
        EXPECT_EQ(Application::shared().openedUrls().size(), nine ? 1u : 0u) << version;
    }
    // Neither tap opened a viewer over the chat.
    EXPECT_FALSE(nav_->presentedViewController());
}

// Brings stored messages, a long received text and a sent picture onto one screen and draws it.
TEST_F(MQMessagesViewControllerTest, TheChatScreenLooksRight) {
    signedInWithEngine();
    ImClient& ann = peer(12);
    storePeer(12);
    storeOwnMessages("rh12", 3, 30'000);
    auto chat = openChat("rh12");
    sendText(ann, 12, "Hey! Did you see the new klippet? It is really good, have a look at www.reelhop.test");
    // Three stored messages and the received one. The picture is sent after this, so it becomes
    // the last row.
    ASSERT_TRUE(waitAdvancing([&] { return chat->collectionView()->numberOfItemsInSection(0) == 4; }));
    auto image = chat->conversationModel()->sendImage(picture(120, 90));
    chat->finishSendingMessageAnimated(false);
    ASSERT_TRUE(waitAdvancing([&] { return image->deliveryState.get() == kImDeliveryDelivered; }));
    chat->collectionView()->reloadData();
    RunLoop::main().advance(1);
    // Must come before the screenshot, which needs the hooks to draw.
    installRenderingHooks();
    auto shot = driver_.screenshot();
    ASSERT_TRUE(shot);
    // With this environment variable set to a path, the picture is also written there to be looked
    // at. Unset, nothing is written and the test goes straight on to the size.
    if (const char* out = std::getenv("REELHOP_CHAT_SHOT")) {
        auto png = ImageCodec::encodePNG(*shot);
        ASSERT_TRUE(png.ok());
        ASSERT_TRUE(ImageCodec::writeFileAtomically(out, *png).ok());
    }
    EXPECT_EQ(shot->size(), Screen::mainBounds().size);
}

}  // namespace
}  // namespace rh::test
