// The profile editor against the service double: closing with and without changes, the handle
// rules and the change gap, the typing limits, saving and its rollback, and the photo from the sheet
// through the picker, the upload and the announcement (or its withdrawal on "Yes").
#include "accounts/RHEditProfileTableViewController.h"

#include <filesystem>

#include "../api/ApiTestSupport.h"
#include "PeopleTestSupport.h"
#include "accounts/AccountsScenes.h"
#include "api/RHRequestUser.h"
#include "api/RHUploadManager.h"
#include "content/RHAvatarUploadUtil.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/kits/LibraryPicker.h"
#include "platform/kits/PhotoLibrary.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/UITestDriver.h"
#include "platform/ui/Window.h"
#include "services/RHConfigParametersViewModel.h"
#include "store/RHUserBasic.h"
#include "store/User.h"
#include "support/net/OlderApiDouble.h"
#include "support/net/StorageServerDouble.h"
#include "support/ScreenSnapshot.h"
#include "widgets/TextHelpers.h"

namespace rh::test {
namespace {

// Name of the photo storage host. SetUp issues a certificate for it and maps it to the loopback
// address, so uploads to it stay on this machine.
constexpr const char* kPhotoHost = "photos.outside.test";

// An overlay that only remembers whether it is shown; progress values are dropped.
class EditorHud final : public ProgressHud {
public:
    void show(bool) override { shown = true; }
    void hide(bool) override { shown = false; }
    void setProgress(float) override {}
    bool isShown() const override { return shown; }
    bool shown = false;
};

// Hands out a new overlay per request and keeps each one, so a test can still tell that an overlay
// was made after it has been hidden.
class EditorHudSink final : public HudSink {
public:
    std::shared_ptr<ProgressHud> makeHud() override {
        made.push_back(std::make_shared<EditorHud>());
        return made.back();
    }
    std::vector<std::shared_ptr<EditorHud>> made;
};

// The editor runs against two local servers, one for the API and one for photo storage, with a
// signed-in user whose session and stored row agree. Tests open the editor through open(), act on
// its fields or through driver_, and then read the API double's model to see what was really sent.
class EditorTest : public ApiServerTest {
protected:
    // Main loop time moves only when a test advances it, so presentations finish through
    // advance(1.0) and not by real waiting. Network answers are awaited with waitFor.
    bool usesVirtualMainClock() const override { return true; }

    void SetUp() override {
        ApiServerTest::SetUp();
        // The shared singletons are reset here as well as in TearDown, so a test neither inherits
        // state from an earlier one nor leaves any behind. The reset comes before the session
        // below is filled in.
        RHUploadManager::resetForTesting();
        RHAvatarUploadUtil::resetForTesting();
        RHUserBasic::resetForTesting();
        LibraryPicker::resetForTesting();
        storage_ = std::make_unique<StorageServerDouble>(authority_.issue({kPhotoHost}));
        // The client gets the test authority's certificate, and both host names resolve to this
        // machine. Both are needed before the first request.
        RHClient::configureSessionForTesting({authority_.certificateDer()},
                                             {{kOwnHost, "127.0.0.1"}, {kPhotoHost, "127.0.0.1"}});
        api_ = std::make_unique<OlderApiDouble>(*double_);
        // The service's record has the same id, bid and names as the session below. Its 42 fans
        // are not set on the session, so a session showing 42 must have taken the service's
        // answer.
        api_->withModel([&](OlderApiDouble::Model& m) {
            m.storageEndpoint = storage_->endpoint(kPhotoHost);
            m.users["me"] = Value{{"userId", 900}, {"bid", "me"}, {"handle", "kim"}, {"nickName", "Kim"},
                                  {"fansNum", 42}};
        });
        RHSessionToken::setProvider([] { return std::string("session-token"); });
        CommonSeams::setHudSink(huds_);
        Device::setScreen(Size{320, 568}, 2);

        auto session = RHUserBasic::currentUser();
        session->setUserId("900");
        session->setBid("me");
        session->setHandle("kim");
        session->setNickName("Kim");
        session->setIcon("http://pictures.test/kim.jpg");
        // The stored row repeats the session's name and handle and has an empty bio, so a newly
        // opened editor has no changes. A test that wants another starting value sets it in both
        // places.
        auto row = session->userLocalData();
        ASSERT_TRUE(row);
        row->setNickName(std::string("Kim"));
        row->setUniqueHandler(std::string("kim"));
        row->setUserDesc(std::string(""));

        // open() finds the editor by its storyboard identifier, so the scenes have to be
        // registered first.
        registerAccountsScenes();
        window_->setRootViewController(root_);
        window_->makeKeyAndVisible();
        RunLoop::main().runUntilIdle();
    }
    // The root controller goes first, so that no screen is left in the window while the singletons
    // are reset. The API double was built on the base fixture's double_ and must be gone before
    // the base class tears down.
    void TearDown() override {
        window_->setRootViewController(nullptr);
        RHUploadManager::resetForTesting();
        RHAvatarUploadUtil::resetForTesting();
        LibraryPicker::resetForTesting();
        RHUserBasic::resetForTesting();
        resetPipeline();
        api_.reset();
        storage_.reset();
        ApiServerTest::TearDown();
    }

    // Presents "Profile" "editProfileNav" and answers its first screen.
    std::shared_ptr<RHEditProfileTableViewController> open() {
        // Returns null when the scene is missing or its first screen is not the editor, so callers
        // should check the result before using it.
        auto nav = std::dynamic_pointer_cast<NavigationController>(
            Storyboard::instantiateViewControllerWithIdentifier("Profile", "editProfileNav"));
        EXPECT_TRUE(nav);
        if (!nav) return nullptr;
        root_->presentViewController(nav, false);
        RunLoop::main().runUntilIdle();
        return std::dynamic_pointer_cast<RHEditProfileTableViewController>(nav->viewControllers().front());
    }
    // More than a query: it moves the clock on by a second so that a running dismissal can finish.
    // Where a test expects false, that second also gives an unwanted dismissal the chance to show
    // itself.
    bool dismissed() {
        RunLoop::main().advance(1.0);
        return root_->presentedViewController() == nullptr;
    }
    static std::vector<std::string> alertTitles() {
        std::vector<std::string> out;
        for (auto& a : AlertView::visibleAlerts()) out.push_back(a->title());
        return out;
    }
    // Alerts can be stacked, so this repeats until none is left. Each is closed with its cancel
    // button, or with button 0 if it has none.
    static void closeAlerts() {
        while (auto alert = AlertView::topAlert()) alert->dismissWithClickedButtonIndex(alert->cancelButtonIndex().value_or(0));
    }
    // Tests call this before open(), so that the editor starts with the new parameters.
    static void setRemote(const std::string& json) {
        ASSERT_TRUE(RHConfigParametersViewModel::sharedInstance()->storeParametersContent(json).ok());
        RunLoop::main().runUntilIdle();
    }
    // Replaces a field's whole text as the user would (through the delegate).
    static bool retype(TextInputBase& input, const std::string& text) {
        // A range is a start and a length, so this one covers the whole text. The result is false
        // when the delegate refuses the edit, and then the text stays as it was.
        return input.replaceRangeWithText(TextRange{0, input.length()}, text);
    }
    // profiles is the total number of profile edits the API double has received in this test, not
    // the number for this call, so a second save has to pass 2. The wait also covers the overlay:
    // a request that has arrived does not mean the editor has handled its answer.
    bool saveAndWait(RHEditProfileTableViewController& editor, size_t profiles) {
        editor.done();
        return waitFor([&] { return api_->model().profiles.size() >= profiles && (!editor.hud || !editor.hud->isShownToUser()); });
    }
    std::string addLibraryPicture() {
        std::filesystem::create_directories(PhotoLibrary::libraryPath());
        // The picture is deliberately not square, so the picker's square has something to cut.
        auto jpeg = ImageCodec::encodeJPEG(*Image::filledWithColor(Color{0.2, 0.5, 0.8, 1}, Size{300, 200}), 0.9);
        EXPECT_TRUE(jpeg.ok());
        const std::string path = PhotoLibrary::libraryPath() + "/portrait.jpg";
        EXPECT_TRUE(ImageCodec::writeFileAtomically(path, *jpeg).ok());
        return path;
    }
    // The sheet, "from library", the first picture, its square: the upload starts.
    void pickLibraryPhoto(RHEditProfileTableViewController& editor) {
        // The picture must be in the library folder before the picker opens, as it is chosen by
        // index. On return the upload has only started; tests wait for uploadedAvatarURL or for an
        // alert to learn how it ended.
        addLibraryPicture();
        editor.changeAvatar();
        ASSERT_TRUE(driver_.pressSheetButton("from library").ok());
        RunLoop::main().advance(1.0);  // the picker's presentation
        auto picker = editor.lastPicker();
        ASSERT_TRUE(picker);
        ASSERT_TRUE(picker->pickAssetAtIndex(0));
        ASSERT_TRUE(picker->choose());
        RunLoop::main().runUntilIdle();
    }

    std::unique_ptr<StorageServerDouble> storage_;
    std::unique_ptr<OlderApiDouble> api_;
    std::shared_ptr<EditorHudSink> huds_ = std::make_shared<EditorHudSink>();
    std::shared_ptr<Window> window_ = std::make_shared<Window>(Rect(0, 0, 320, 568));
    std::shared_ptr<ViewController> root_ = std::make_shared<ViewController>();
    // Takes the raw pointer of window_, which therefore has to be declared above it and must not
    // be replaced during a test.
    UITestDriver driver_{window_.get()};
};

// Three ways of changing nothing must all close without a question. The third matters most: an
// empty bio and the placeholder text count as the same value, even when the user typed that text.
TEST_F(EditorTest, ClosingWithoutChangesDismissesAtOnce) {
    // Untouched; the placeholder left in place; the placeholder's text typed over an empty bio.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        auto editor = open();
        ASSERT_TRUE(editor);
        EXPECT_EQ(editor->userNameTextField->text(), "Kim");
        EXPECT_EQ(editor->uniqueHandlerTextField->text(), "kim");
        EXPECT_EQ(editor->userDescTextView->text(), RHEditProfileTableViewController::bioPlaceholder());
        if (round == 1) {
            editor->userDescTextView->becomeFirstResponder();
            editor->userDescTextView->resignFirstResponder();
            EXPECT_EQ(editor->userDescTextView->text(), RHEditProfileTableViewController::bioPlaceholder());
        }
        if (round == 2) {
            editor->userDescTextView->becomeFirstResponder();
            EXPECT_EQ(editor->userDescTextView->text(), "") << "editing clears the placeholder";
            ASSERT_TRUE(driver_.type(RHEditProfileTableViewController::bioPlaceholder()).ok());
        }
        EXPECT_TRUE(editor->noChanges());
        editor->back();
        EXPECT_TRUE(alertTitles().empty());
        EXPECT_TRUE(dismissed());
    }
    EXPECT_TRUE(api_->model().profiles.empty());
}

// The first answer, "No", must leave the editor open with its edit, so that the second back() asks
// again.
TEST_F(EditorTest, AChangeAsksBeforeItIsDropped) {
    auto editor = open();
    ASSERT_TRUE(retype(*editor->userNameTextField, "Kimberly"));
    editor->back();
    ASSERT_EQ(alertTitles(), std::vector<std::string>{"Unsaved Changes"});
    EXPECT_EQ(AlertView::topAlert()->message(), "You have unsaved changes. Are you sure you want to cancel?");
    ASSERT_TRUE(driver_.pressAlertButton("No").ok());
    EXPECT_FALSE(dismissed());
    editor->back();
    ASSERT_TRUE(driver_.pressAlertButton("Yes").ok());
    EXPECT_TRUE(dismissed());
    // Gives a request that should not exist time to arrive; checking at once would pass even if
    // one were on its way.
    drain(0.1);
    EXPECT_TRUE(api_->model().profiles.empty());
    EXPECT_EQ(RHUserBasic::currentUser()->nickName(), "Kim");
}

TEST_F(EditorTest, ABadHandleIsRefusedBeforeAnythingIsSent) {
    auto editor = open();
    // One character, 21 characters, a dot at the end, a hyphen and a space.
    for (const std::string& handle : {std::string("a"), std::string(21, 'a'), std::string("ab."), std::string("a-b"), std::string("a b")}) {
        SCOPED_TRACE(handle);
        // Set directly and not typed, so that it is the check in done() that refuses the handle
        // and not the typing limits.
        editor->uniqueHandlerTextField->setText(handle);
        editor->done();
        // The focus asks the field's should-begin answer: the first time, its warning comes too.
        ASSERT_FALSE(alertTitles().empty());
        // Only the first alert is compared, since the one-time warning about changing the handle
        // may be showing too.
        EXPECT_EQ(alertTitles().front(), "Invalid Klipstername");
        EXPECT_TRUE(editor->uniqueHandlerTextField->isFirstResponder());
        closeAlerts();
        // The focus is given up so that the next round proves again that done() moves it to the
        // handle.
        editor->uniqueHandlerTextField->resignFirstResponder();
    }
    drain(0.1);
    EXPECT_TRUE(api_->model().profiles.empty());
    EXPECT_EQ(RHUserBasic::currentUser()->handle(), "kim");
}

// The handle is checked on every save, not only when it was edited. Here the user changes just the
// name, and the stored one-character handle, which the disabled field does not let them correct,
// still stops the save.
TEST_F(EditorTest, AStoredBadHandleBlocksEverySaveEvenWhileDisabled) {
    RHUserBasic::currentUser()->setHandle("k");
    RHUserBasic::currentUser()->userLocalData()->setUniqueHandler(std::string("k"));
    setRemote(R"({"ui-handle-editable":false})");
    auto editor = open();
    EXPECT_FALSE(editor->uniqueHandlerTextField->isEnabled());
    ASSERT_TRUE(retype(*editor->userNameTextField, "Kimberly"));
    editor->done();
    EXPECT_EQ(alertTitles(), std::vector<std::string>{"Invalid Klipstername"});
    drain(0.1);
    EXPECT_TRUE(api_->model().profiles.empty());
}

// The gap is in days and is compared with the time of the last change: with a gap of 30, a change
// 10 days ago locks the field and one 31 days ago leaves it open. The 86400 turns days into
// seconds.
TEST_F(EditorTest, TheHandleMayChangeOncePerGap) {
    setRemote(R"({"user-handle-modify-gap":30})");
    auto session = RHUserBasic::currentUser();
    session->setHandleModified(Date::now().addingSeconds(-10 * 86400.0));
    {
        auto editor = open();
        EXPECT_DOUBLE_EQ(editor->limitDays, 30);
        EXPECT_FALSE(editor->uniqueHandlerTextField->isEnabled());
        EXPECT_EQ(editor->uniqueHandlerTextField->textColor(), Color::rgb255(153, 153, 153));
        // The delegate is asked directly because the field is disabled. It must both refuse and
        // explain why.
        EXPECT_EQ(editor->textFieldShouldBeginEditing(*editor->uniqueHandlerTextField), false);
        ASSERT_EQ(alertTitles(), std::vector<std::string>{"Be Patient"});
        EXPECT_EQ(AlertView::topAlert()->message(),
                  "Sorry, your klipstername was changed recently, and can't be changed again within 30 days.");
        closeAlerts();
        editor->back();
        ASSERT_TRUE(dismissed());
    }
    session->setHandleModified(Date::now().addingSeconds(-31 * 86400.0));
    {
        auto editor = open();
        ASSERT_TRUE(editor->uniqueHandlerTextField->isEnabled());
        EXPECT_EQ(editor->uniqueHandlerTextField->textColor(), Color::black());
        ASSERT_TRUE(driver_.tap(*editor->uniqueHandlerTextField).ok());
        EXPECT_EQ(alertTitles(), std::vector<std::string>{"Important"});
        EXPECT_NE(AlertView::topAlert()->message().find("within 30 days"), std::string::npos);
        closeAlerts();
        // The warning does not block editing: the field has the focus once the alert is closed.
        EXPECT_TRUE(editor->uniqueHandlerTextField->isFirstResponder());
        editor->uniqueHandlerTextField->resignFirstResponder();
        ASSERT_TRUE(driver_.tap(*editor->uniqueHandlerTextField).ok());
        EXPECT_TRUE(alertTitles().empty()) << "the warning shows once";
        editor->uniqueHandlerTextField->resignFirstResponder();
        editor->back();
        ASSERT_TRUE(dismissed());
    }
    // The last change is still 31 days old, which left the field enabled a moment ago, so the
    // remote switch is what disables it now.
    setRemote(R"({"ui-handle-editable":false})");
    auto editor = open();
    EXPECT_FALSE(editor->uniqueHandlerTextField->isEnabled()) << "the remote switch is off";
}

// The limits are 40 for the name and 512 for the bio. They apply to the text as it would be after
// the edit, so deleting and replacing still work in a full field.
TEST_F(EditorTest, TypingLimitsWeighCharacters) {
    auto editor = open();
    auto& name = *editor->userNameTextField;
    name.setText(std::string(40, 'n'));
    name.becomeFirstResponder();
    // Offset 40 with length 0 is an insert at the end and would make 41. The next line swaps the
    // last character and stays at 40.
    EXPECT_FALSE(name.replaceRangeWithText(TextRange{40, 0}, "x")) << "an insert past 40";
    EXPECT_TRUE(name.replaceRangeWithText(TextRange{39, 1}, "y")) << "a replacement within 40";
    ASSERT_TRUE(driver_.deleteBackward().ok());
    EXPECT_EQ(charLength(name.text()), 39u);
    // CJK characters weigh two: twenty fill the name.
    std::string cjk;
    // One character in three UTF-8 bytes. Twenty of them weigh 40, so the limit counts neither
    // bytes nor plain characters, and even a single "a" no longer fits.
    for (int i = 0; i < 20; ++i) cjk += "\xE4\xBD\xA0";
    EXPECT_TRUE(retype(name, cjk));
    // Positions count characters and not weight, so the end of the text is at 20.
    EXPECT_FALSE(name.replaceRangeWithText(TextRange{20, 0}, "a"));
    name.resignFirstResponder();

    auto& bio = *editor->userDescTextView;
    bio.becomeFirstResponder();
    EXPECT_TRUE(retype(bio, std::string(512, 'b')));
    EXPECT_FALSE(bio.replaceRangeWithText(TextRange{512, 0}, "c"));
    EXPECT_TRUE(bio.replaceRangeWithText(TextRange{0, 1}, ""));
    bio.resignFirstResponder();
}

// Return goes from the name straight to the Instagram field, passing over the handle, and then to
// the bio. Focusing the bio removes the placeholder, and leaving it empty brings it back.
TEST_F(EditorTest, TheReturnKeyWalksTheFieldsToTheBio) {
    auto editor = open();
    editor->userNameTextField->becomeFirstResponder();
    ASSERT_TRUE(driver_.pressReturn().ok());
    EXPECT_TRUE(editor->instagramIDTextField->isFirstResponder());
    ASSERT_TRUE(driver_.pressReturn().ok());
    EXPECT_TRUE(editor->userDescTextView->isFirstResponder());
    EXPECT_EQ(editor->userDescTextView->text(), "") << "the placeholder gives way";
    editor->userDescTextView->resignFirstResponder();
    EXPECT_EQ(editor->userDescTextView->text(), RHEditProfileTableViewController::bioPlaceholder());
    EXPECT_EQ(editor->userDescTextView->textColor(), Color::rgb255(128, 128, 128)) << "back in grey";
}

// Two gaps are filled on the way out: the emptied name is sent as the handle "kim", and the empty
// bio as the placeholder. Afterwards the session takes its values from the answer.
TEST_F(EditorTest, SavingSendsTheEditsAndTakesTheAnswer) {
    auto editor = open();
    ASSERT_TRUE(retype(*editor->userNameTextField, ""));
    ASSERT_TRUE(retype(*editor->instagramIDTextField, "kim.gram"));
    ASSERT_TRUE(saveAndWait(*editor, 1));
    const Value sent = api_->model().profiles.back();
    EXPECT_EQ(sent["nickName"].stringValue(), "kim") << "an empty name takes the handle";
    EXPECT_EQ(sent["instagramID"].stringValue(), "kim.gram");
    EXPECT_EQ(sent["userDesc"].stringValue(), RHEditProfileTableViewController::bioPlaceholder())
        << "an empty bio goes as the placeholder";
    // The edit request must not carry a password entry at all, not even an empty one.
    EXPECT_FALSE(sent.ifDictionary()->count("password")) << sent.toJson();
    EXPECT_FALSE(api_->model().profilePhotos.back()) << "no photo of the app's own";
    EXPECT_TRUE(dismissed());
    auto session = RHUserBasic::currentUser();
    EXPECT_EQ(session->fansNum(), 42) << "the answer's fields";
    EXPECT_EQ(session->nickName(), "kim");
    EXPECT_EQ(session->instagramID(), "kim.gram");
}

// Saving may change the session before the answer is known, so a refusal has to restore each
// field. The text fields are not touched, and the user can try again without retyping.
TEST_F(EditorTest, ARefusedSavePutsTheSessionBackAndKeepsTheEdits) {
    RHUserBasic::currentUser()->setUserDesc("old bio");
    RHUserBasic::currentUser()->userLocalData()->setUserDesc(std::string("old bio"));
    auto editor = open();
    ASSERT_TRUE(retype(*editor->userNameTextField, "New Name"));
    ASSERT_TRUE(retype(*editor->uniqueHandlerTextField, "new.handle"));
    ASSERT_TRUE(retype(*editor->userDescTextView, "new bio"));
    // The session token is swapped after the editor has opened, so that the save itself is what
    // the service refuses.
    RHSessionToken::setProvider([] { return std::string("expired"); });
    editor->done();
    // Waits for the overlay to finish, which marks the end of the failed save, and not for an
    // entry in the API double's list.
    ASSERT_TRUE(waitFor([&] { return editor->hud && editor->hud->isFinished(); }));
    auto session = RHUserBasic::currentUser();
    EXPECT_EQ(session->nickName(), "Kim");
    EXPECT_EQ(session->handle(), "kim");
    EXPECT_EQ(session->userDesc(), "old bio");
    // The Instagram id had no value before, so putting it back means empty.
    EXPECT_EQ(session->instagramID(), "");
    EXPECT_FALSE(dismissed());
    EXPECT_EQ(editor->userNameTextField->text(), "New Name");
    EXPECT_EQ(editor->uniqueHandlerTextField->text(), "new.handle");
    EXPECT_EQ(editor->userDescTextView->text(), "new bio");
}

// A success answer that carries no user is a refused save: the session keeps who is signed in
// and its own values, in memory and in the archive; the editor stays with the edits.
TEST_F(EditorTest, AnAnswerWithoutTheUserIsARefusedSave) {
    const std::vector<std::pair<std::string, Value>> answers = {
        {"no result", Value()}, {"an empty record", Value::dictionary()}, {"a record without an id", Value{{"handle", "nobody"}}}};
    auto session = RHUserBasic::currentUser();
    session->setEmail("kim@example.com");
    // Writes the starting values to the archive, so that there is a known state on disk to compare
    // with after each refused answer.
    ASSERT_TRUE(session->saveToDisk());
    auto editor = open();
    ASSERT_TRUE(editor);
    // Raised before each wait, because saveAndWait expects a running total: 1, 2, then 3 edits.
    size_t sent = 0;
    for (const auto& [name, answer] : answers) {
        SCOPED_TRACE(name);
        // The capture gives the binding a name of its own, since C++17 does not let a lambda
        // capture a structured binding directly.
        api_->withModel([&answer = answer](OlderApiDouble::Model& m) { m.editAnswer = answer; });
        ASSERT_TRUE(retype(*editor->userNameTextField, "New Name"));
        ASSERT_TRUE(saveAndWait(*editor, ++sent));
        EXPECT_FALSE(dismissed());
        EXPECT_EQ(editor->userNameTextField->text(), "New Name");
        expectAccountKeptInMemoryAndOnDisk(session, [](const RHUserBasic& user) {
            EXPECT_EQ(user.nickName(), "Kim");
            EXPECT_EQ(user.email(), "kim@example.com");
            EXPECT_EQ(user.icon(), "http://pictures.test/kim.jpg");
        });
    }
}

// The buttons are built each time the sheet opens, so switching the camera off between two calls
// is enough to drop its entry while the others keep their order.
TEST_F(EditorTest, ThePhotoSheetOffersTheCameraOnlyWhenThereIsOne) {
    auto editor = open();
    editor->changeAvatar();
    auto sheets = ActionSheet::visibleSheets();
    ASSERT_EQ(sheets.size(), 1u);
    EXPECT_EQ(sheets[0]->title(), "change profile photo");
    EXPECT_EQ(sheets[0]->buttonTitles(), (std::vector<std::string>{"from camera", "from library", "Cancel"}));
    ASSERT_TRUE(driver_.pressSheetButton("Cancel").ok());
    LibraryPicker::setSourceTypeAvailable(LibraryPickerSource::Camera, false);
    editor->changeAvatar();
    EXPECT_EQ(ActionSheet::visibleSheets().at(0)->buttonTitles(), (std::vector<std::string>{"from library", "Cancel"}));
    ASSERT_TRUE(driver_.pressSheetButton("from library").ok());
    RunLoop::main().runUntilIdle();
    ASSERT_TRUE(editor->lastPicker());
    // Editing must be allowed, as it is what gives the user the square to choose.
    EXPECT_TRUE(editor->lastPicker()->allowsEditing);
    EXPECT_EQ(editor->lastPicker()->sourceType, ImagePickerSourceType::PhotoLibrary);
}

// The photo takes two steps. The upload runs as soon as the picture is chosen and only yields an
// address; the service learns of the new icon when the user saves.
TEST_F(EditorTest, APickedPhotoIsUploadedThenAnnouncedOnSave) {
    auto editor = open();
    pickLibraryPhoto(*editor);
    EXPECT_EQ(editor->navigationController()->presentedViewController(), nullptr) << "the picker closed";
    ASSERT_FALSE(huds_->made.empty()) << "the upload overlay";
    auto shown = editor->userAvatarImageView->image();
    ASSERT_TRUE(shown) << "the local file shows at once";
    ASSERT_TRUE(waitFor([&] { return editor->uploadedAvatarURL.has_value(); }));
    ASSERT_EQ(storage_->uploads().size(), 1u);
    // An uploaded photo that has not been announced counts as a change, so closing now would ask
    // first.
    EXPECT_FALSE(editor->noChanges());

    ASSERT_TRUE(saveAndWait(*editor, 1));
    // Awaited separately, because the profile edit and the changed icon are recorded in different
    // lists, and saveAndWait looks only at the first.
    ASSERT_TRUE(waitFor([&] { return !api_->model().changedIcons.empty(); }));
    EXPECT_EQ(api_->model().changedIcons, std::vector<std::string>{*editor->uploadedAvatarURL});
    EXPECT_TRUE(dismissed());
}

// With an empty session token the upload gets no ticket. The editor must then forget the picked
// file completely: no address, no pending change, and the session's old icon back.
TEST_F(EditorTest, ARefusedTicketShowsTheRegisterPicture) {
    auto editor = open();
    RHSessionToken::setProvider([] { return std::string(); });
    pickLibraryPhoto(*editor);
    ASSERT_TRUE(waitFor([&] { return !alerts_->alerts().empty(); }));
    drain(0.1);
    EXPECT_FALSE(editor->uploadedAvatarURL);
    // Checked first because a missing picture would make the comparison below one of null with
    // null, which passes.
    ASSERT_TRUE(imageNamed("profile_photo_register"));
    EXPECT_EQ(editor->userAvatarImageView->image(), imageNamed("profile_photo_register"));
    // Nothing is pending, so a close goes at once, and the session's icon is no longer the file.
    EXPECT_TRUE(editor->noChanges());
    editor->back();
    EXPECT_TRUE(alertTitles().empty());
    EXPECT_TRUE(dismissed());
    EXPECT_EQ(RHUserBasic::currentUser()->icon(), "http://pictures.test/kim.jpg");
}

// A photo picked and then dropped with "Yes" is not announced, and a later edit of the settings
// does not send it either: the session's icon is back as it was.
TEST_F(EditorTest, YesAfterAnUploadWithdrawsThePhoto) {
    auto editor = open();
    pickLibraryPhoto(*editor);
    ASSERT_TRUE(waitFor([&] { return editor->uploadedAvatarURL.has_value(); }));
    editor->back();
    ASSERT_TRUE(driver_.pressAlertButton("Yes").ok());
    EXPECT_TRUE(dismissed());
    EXPECT_EQ(RHUserBasic::currentUser()->icon(), "http://pictures.test/kim.jpg");

    // A separate settings request, sent after the editor has closed, shows whether anything of the
    // dropped photo stayed in the session.
    Outcome later;
    auto request = later.makeRequest();
    editUser(*request, RHUserBasic::currentUser());
    RHClient::sharedClient()->enqueueRequest(request);
    ASSERT_TRUE(waitFor([&] { return later.done(); }));
    // Exactly one entry, and it is false: the editor sent no edit of its own, and the later one
    // carried no photo.
    ASSERT_EQ(api_->model().profilePhotos, std::vector<bool>{false});
    EXPECT_TRUE(api_->model().changedIcons.empty());
}

// The editor drawn: photo placeholder, the four sections, the bio placeholder, the bar.
TEST_F(EditorTest, DrawnEditor) {
    // The row is prepared before open(), because the editor fills its fields from it when it
    // loads.
    auto row = RHUserBasic::currentUser()->userLocalData();
    row->setInstagramID(std::string("kim.gram"));
    row->setIcon(std::nullopt);  // no photo yet: the register picture
    auto editor = open();
    ASSERT_TRUE(editor);
    // Lets the presentation finish, so that the snapshot shows the editor at rest.
    RunLoop::main().advance(1.0);
    expectScreenSnapshot("tests/accounts/snapshots/profile_editor.png");
}

}  // namespace
}  // namespace rh::test
