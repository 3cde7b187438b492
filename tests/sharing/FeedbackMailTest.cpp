// The feedback mail: the alert without a mail account, the filled composer, each result of the
// composer (the outbox gets the sent message) and a bundle without the template.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/foundation/AppConfiguration.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Device.h"
#include "platform/foundation/DeviceOutbox.h"
#include "platform/foundation/FileManager.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/MailComposeViewController.h"
#include "platform/ui/UITestDriver.h"
#include "platform/ui/Window.h"
#include "sharing/RHShareIdeaUIHelper.h"
#include "support/TestHome.h"
#include "widgets/UIHelpers.h"

namespace rh::test {
namespace {

// Drives the feedback mail helper through a real window and a test driver, and checks the alert,
// the composer's fields and the files left in the outbox. The tests open the composer through
// open(), whose completion counts its calls and dismisses the composer, so completions_ and the
// presented controller together show how an attempt ended. Version, device and mail account come
// from process-wide state, so SetUp fixes the values that the expected texts quote and TearDown
// resets them.
class FeedbackMailTest : public TestHomeTest {
protected:
    void SetUp() override {
        Bundle::main().setInfoValue("version", Value("5.2"));
        Device::setModelCode("iPhone6,2");
        Device::setSystemVersion("9.3");
        window_->setRootViewController(screen_);
        window_->makeKeyAndVisible();
        driver_.settle();
    }
    // Settling comes first, so that work still pending on the screen ends while the account,
    // version and device values it may read are in place.
    void TearDown() override {
        driver_.settle();
        AppConfiguration::resetForTesting();
        Bundle::resetForTesting();
        Device::resetForTesting();
    }
    // Opens the composer with a completion that counts its calls and closes the composer.
    std::shared_ptr<MailComposeViewController> open() {
        RHShareIdeaUIHelper::sharedInstance()->presentUIFrom(*screen_, [this] {
            ++completions_;
            screen_->dismissViewControllerAnimated(false);
        });
        driver_.advance(1.0);  // the composer slides in
        auto mail = RHShareIdeaUIHelper::sharedInstance()->composer();
        // Null stands both for a helper without a composer and for a composer that is not the one
        // on screen, so a caller's single ASSERT_TRUE(mail) covers the two cases.
        return mail && screen_->presentedViewController() == mail.get() ? mail : nullptr;
    }

    // window_ must stay declared before driver_: members are initialised in declaration order, and
    // driver_ takes window_.get() in its initialiser.
    std::shared_ptr<Window> window_ = std::make_shared<Window>();
    std::shared_ptr<ViewController> screen_ = std::make_shared<ViewController>();
    UITestDriver driver_{window_.get()};
    int completions_ = 0;
};

TEST_F(FeedbackMailTest, WithoutAMailAccountOnlyTheAlertShows) {
    open();
    EXPECT_EQ(screen_->presentedViewController(), nullptr);
    auto alert = AlertView::topAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title(), "mail account not configured");
    EXPECT_EQ(alert->message(), "You can set up your email account in iOS Settings.");
    EXPECT_EQ(alert->buttonTitles(), std::vector<std::string>{"OK"});
    ASSERT_TRUE(driver_.pressAlertButton("OK").ok());
    // The completion belongs to the end of a composer. Here no composer was shown, so closing the
    // alert must leave the count at 0.
    EXPECT_EQ(completions_, 0);
}

TEST_F(FeedbackMailTest, TheComposerIsFilledFromTheSettingTheVersionAndTheTemplate) {
    AppConfiguration::shared().set("mailAccount", "me@reelhop.example");
    auto mail = open();
    ASSERT_TRUE(mail);
    EXPECT_EQ(mail->modalPresentationStyle(), ModalPresentationStyle::PageSheet);
    EXPECT_EQ(mail->subject(), "<reelhop> v5.2 feedback");
    EXPECT_EQ(mail->toRecipients(), std::vector<std::string>{"support@reelhop.example"});
    EXPECT_FALSE(mail->isBodyHTML());
    const std::string& body = mail->messageBody();
    EXPECT_EQ(body.find("<#"), std::string::npos) << body;
    EXPECT_NE(body.find("Device: iPhone 5S (Global)"), std::string::npos) << body;
    EXPECT_NE(body.find("System version: 9.3"), std::string::npos) << body;
    EXPECT_NE(body.find("App version: 5.2\n"), std::string::npos) << "the app's version where the label says so: " << body;
    size_t first = body.find("en_US");
    // This has to stop the test when nothing is found: npos + 1 wraps to 0, and the next search
    // would then start from the beginning instead of after the first match.
    ASSERT_NE(first, std::string::npos) << body;
    EXPECT_NE(body.find("en_US", first + 1), std::string::npos) << "both locale places filled";
    // The sheet is what a person sees: subject and recipient on it.
    EXPECT_TRUE(driver_.findByText("Send"));
    EXPECT_NE(driver_.dumpViews().find("<reelhop> v5.2 feedback"), std::string::npos);
}

// A repeated placeholder is replaced at each place, and an unknown one such as <#Other#> is left
// in the text as it stands. The values come from SetUp, apart from the locale set here.
TEST_F(FeedbackMailTest, TheTemplateFillsEveryPlaceholder) {
    Device::setLocaleIdentifier("de_DE");
    EXPECT_EQ(RHShareIdeaUIHelper::bodyFromTemplate("<#Locale#>/<#Locale#> <#Version#> <#DeviceType#><#Other#>"),
              "de_DE/de_DE 5.2 iPhone 5S (Global)<#Other#>");
    EXPECT_EQ(RHShareIdeaUIHelper::bodyFromTemplate("<#iOS#>"), "9.3");
    EXPECT_EQ(RHShareIdeaUIHelper::bodyFromTemplate(""), "");
}

TEST_F(FeedbackMailTest, CancelSaveAndSendRunTheCompletionOnceAndAFailureKeepsTheComposer) {
    AppConfiguration::shared().set("mailAccount", "me@reelhop.example");
    struct Case {
        const char* button;
        const char* sheetButton;  // the draft sheet's choice after "Cancel"
        // The outbox total after the case, not the number sent by it: the outbox is not emptied
        // between rounds, so the totals run 0, 0, 1 and the sending case comes last.
        size_t sent;
    } cases[] = {{"Cancel", "Delete Draft", 0}, {"Cancel", "Save Draft", 0}, {"Send", nullptr, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sheetButton ? c.sheetButton : c.button);
        completions_ = 0;
        ASSERT_TRUE(open());
        ASSERT_TRUE(driver_.tap(*driver_.findByText(c.button)).ok());
        if (c.sheetButton) {
            ASSERT_TRUE(driver_.pressSheetButton(c.sheetButton).ok());
        }
        driver_.settle();
        EXPECT_EQ(completions_, 1);
        EXPECT_EQ(screen_->presentedViewController(), nullptr) << "the completion closed it";
        EXPECT_EQ(DeviceOutbox::items(MailComposeViewController::kOutboxChannel).size(), c.sent);
    }
    auto sent = DeviceOutbox::items(MailComposeViewController::kOutboxChannel);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0].ends_with(".eml"));
    const std::string eml = FileManager::readTextFile(sent[0]).value();
    EXPECT_NE(eml.find("To: support@reelhop.example\r\n"), std::string::npos);
    EXPECT_NE(eml.find("text/plain"), std::string::npos);

    // An outbox that cannot be written: the send fails, the composer stays, no completion.
    completions_ = 0;
    // Replacing the folder with a plain file of the same name makes writing a message below that
    // path fail, which is how the send is made to fail without a special hook.
    std::filesystem::remove_all(home_.file("outbox"));
    std::ofstream(home_.file("outbox")) << "a file where the outbox folder should be";
    auto mail = open();
    ASSERT_TRUE(mail);
    ASSERT_TRUE(driver_.tap(*driver_.findByText("Send")).ok());
    driver_.settle();
    auto alert = AlertView::topAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title(), "Failed to send");
    EXPECT_EQ(alert->message(), "");
    EXPECT_EQ(alert->buttonTitles(), std::vector<std::string>{"OK"});
    ASSERT_TRUE(driver_.pressAlertButton("OK").ok());
    EXPECT_EQ(completions_, 0);
    EXPECT_EQ(screen_->presentedViewController(), mail.get()) << "the composer stays for another try";
    driver_.advance(1.0);
    // The composer that failed must still work: cancelling it now brings the count from 0 to 1,
    // which shows that the failed send had not used up the completion.
    ASSERT_TRUE(driver_.tap(*driver_.findByText("Cancel")).ok()) << driver_.dumpDialogs();
    ASSERT_TRUE(driver_.pressSheetButton("Delete Draft").ok()) << driver_.dumpDialogs();
    driver_.settle();
    EXPECT_EQ(completions_, 1);
}

TEST_F(FeedbackMailTest, WithoutTheTemplateTheBodyIsEmptyAndTheRestFilled) {
    AppConfiguration::shared().set("mailAccount", "me@reelhop.example");
    AppConfiguration::shared().set("supportEmail", "help@reelhop.example");
    const std::string empty = home_.file("empty-resources");
    std::filesystem::create_directories(empty);
    const char* before = std::getenv("REELHOP_RESOURCES");
    // The value is copied because setenv may overwrite the storage that getenv's pointer refers
    // to. An unset variable and an empty one both become an empty string here and are both unset
    // afterwards.
    const std::string saved = before ? before : "";
    ::setenv("REELHOP_RESOURCES", empty.c_str(), 1);
    // The reset makes the bundle start again under the changed resource folder. It also drops the
    // version given in SetUp, so that is set once more for the subject.
    Bundle::resetForTesting();
    Bundle::main().setInfoValue("version", Value("5.2"));
    auto mail = open();
    // The variable is put back before the assertion below, because a failing ASSERT_TRUE returns
    // from the test at once and would leave the empty folder in force for later tests.
    if (saved.empty()) ::unsetenv("REELHOP_RESOURCES");
    else ::setenv("REELHOP_RESOURCES", saved.c_str(), 1);
    ASSERT_TRUE(mail);
    EXPECT_EQ(mail->messageBody(), "");
    EXPECT_EQ(mail->subject(), "<reelhop> v5.2 feedback");
    EXPECT_EQ(mail->toRecipients(), std::vector<std::string>{"help@reelhop.example"});
}

}  // namespace
}  // namespace rh::test
