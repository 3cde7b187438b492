// The system's sheets as the share screens use them: the mail composer (send, drafts, a broken
// outbox), the text-message composer, the open-in menu, and the URL opener over installed apps.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "UITestSupport.h"
#include "platform/base/Digest.h"
#include "platform/base/Url.h"
#include "platform/foundation/AppConfiguration.h"
#include "platform/foundation/AppFolders.h"
#include "platform/foundation/Application.h"
#include "platform/foundation/DeviceOutbox.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/InstalledApps.h"
#include "platform/foundation/SystemURLOpener.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/DocumentInteractionController.h"
#include "platform/ui/MailComposeViewController.h"
#include "platform/ui/MessageComposeViewController.h"

namespace rh::test {
namespace {

struct MailResults : MailComposeViewControllerDelegate {
    std::vector<std::pair<MailComposeResult, std::optional<Error>>> results;
    void mailComposeControllerDidFinishWithResult(MailComposeViewController& c, MailComposeResult r,
                                                  std::optional<Error> e) override {
        results.emplace_back(r, e);
        c.dismissViewControllerAnimated(false);
    }
};

struct MessageResults : MessageComposeViewControllerDelegate {
    std::vector<MessageComposeResult> results;
    void messageComposeViewControllerDidFinishWithResult(MessageComposeViewController& c, MessageComposeResult r) override {
        results.push_back(r);
        c.dismissViewControllerAnimated(false);
    }
};

struct OpenInEvents : DocumentInteractionControllerDelegate {
    std::vector<std::string> events;
    void documentInteractionControllerWillPresentOpenInMenu(DocumentInteractionController&) override {
        events.push_back("will present");
    }
    void documentInteractionControllerDidEndSendingToApplication(DocumentInteractionController&,
                                                                 const std::string& app) override {
        events.push_back("sent to " + app);
    }
    void documentInteractionControllerDidDismissOpenInMenu(DocumentInteractionController&) override {
        events.push_back("dismissed");
    }
};

class SystemSheetsTest : public UIKitTest {
protected:
    void SetUp() override {
        show(presenter_);
        clip_ = home_.file("clip.mp4");
        std::ofstream(clip_, std::ios::binary) << std::string("\0\0\0\x18" "ftypmp42", 12) << std::string(5000, 'v');
    }
    void TearDown() override {
        AppConfiguration::resetForTesting();
        InstalledApps::resetForTesting();
    }
    std::shared_ptr<MailComposeViewController> presentMail() {
        auto mail = std::make_shared<MailComposeViewController>();
        mail->setMailComposeDelegate(mailResults_);
        mail->setSubject("Look at this \"klippet\"\r\nBcc: someone@else.example");
        mail->setToRecipients({"friend@reelhop.example"});
        mail->setMessageBody("<b>Hi</b>", true);
        mail->addAttachmentData(FileManager::readFile(clip_).value(), "video/mp4", "klippet.mp4");
        presenter_->presentViewController(mail, false);
        driver_.settle();
        return mail;
    }
    std::shared_ptr<ViewController> presenter_ = std::make_shared<ViewController>();
    std::shared_ptr<MailResults> mailResults_ = std::make_shared<MailResults>();
    std::string clip_;
};

// The attachment part's bytes of a written message.
std::string attachmentOf(const std::string& eml) {
    const size_t disposition = eml.find("Content-Disposition: attachment");
    if (disposition == std::string::npos) return {};
    const size_t start = eml.find("\r\n\r\n", disposition) + 4;
    const size_t end = eml.find("\r\n--", start);
    std::string b64;
    for (char c : eml.substr(start, end - start))
        if (c != '\r' && c != '\n') b64.push_back(c);
    auto bytes = base64Decode(b64);
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

TEST_F(SystemSheetsTest, MailIsSendableOnlyWithAnAccountAndSendWritesTheMessage) {
    EXPECT_FALSE(MailComposeViewController::canSendMail());
    AppConfiguration::shared().set("mailAccount", "me@reelhop.example");
    ASSERT_TRUE(MailComposeViewController::canSendMail());
    auto mail = presentMail();
    ASSERT_TRUE(driver_.findByText("Attachment: klippet.mp4 (5012 bytes)"));
    ASSERT_TRUE(driver_.tap(*driver_.findByText("Send")).ok());

    ASSERT_EQ(mailResults_->results.size(), 1u);
    EXPECT_EQ(mailResults_->results[0].first, MailComposeResult::Sent);
    auto items = DeviceOutbox::items(MailComposeViewController::kOutboxChannel);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_TRUE(items[0].ends_with(".eml"));
    const std::string eml = FileManager::readTextFile(items[0]).value();
    EXPECT_EQ(sha256Hex(attachmentOf(eml)), sha256Hex(FileManager::readTextFile(clip_).value()));
    EXPECT_NE(eml.find("To: friend@reelhop.example\r\n"), std::string::npos);
    EXPECT_NE(eml.find("From: me@reelhop.example\r\n"), std::string::npos);
    EXPECT_NE(eml.find("text/html"), std::string::npos);
    EXPECT_EQ(eml.find("\r\nBcc:"), std::string::npos) << "a line break in a value never makes a header";
    EXPECT_EQ(presenter_->presentedViewController(), nullptr) << "the delegate closed the sheet";
}

TEST_F(SystemSheetsTest, CancelOffersDeleteAndSaveDraft) {
    AppConfiguration::shared().set("mailAccount", "me@reelhop.example");
    struct Case {
        const char* button;
        MailComposeResult result;
        size_t drafts;
    } cases[] = {{"Delete Draft", MailComposeResult::Cancelled, 0}, {"Save Draft", MailComposeResult::Saved, 1}};
    for (const auto& c : cases) {
        mailResults_->results.clear();
        (void)FileManager::removeItem(DeviceOutbox::channelPath(MailComposeViewController::kDraftsChannel));
        presentMail();
        ASSERT_TRUE(driver_.tap(*driver_.findByText("Cancel")).ok());
        ASSERT_EQ(ActionSheet::visibleSheets().size(), 1u);
        EXPECT_EQ(ActionSheet::visibleSheets()[0]->buttonTitles(),
                  (std::vector<std::string>{"Delete Draft", "Save Draft", "Cancel"}));
        ASSERT_TRUE(driver_.pressSheetButton(c.button).ok());
        ASSERT_EQ(mailResults_->results.size(), 1u) << c.button;
        EXPECT_EQ(mailResults_->results[0].first, c.result) << c.button;
        EXPECT_EQ(DeviceOutbox::items(MailComposeViewController::kDraftsChannel).size(), c.drafts) << c.button;
        EXPECT_TRUE(DeviceOutbox::items(MailComposeViewController::kOutboxChannel).empty());
    }
}

TEST_F(SystemSheetsTest, AnOutboxThatCannotBeWrittenFailsWithTheError) {
    AppConfiguration::shared().set("mailAccount", "me@reelhop.example");
    std::ofstream(home_.file("outbox")) << "a file where the outbox folder should be";
    presentMail();
    ASSERT_TRUE(driver_.tap(*driver_.findByText("Send")).ok());
    ASSERT_EQ(mailResults_->results.size(), 1u);
    EXPECT_EQ(mailResults_->results[0].first, MailComposeResult::Failed);
    ASSERT_TRUE(mailResults_->results[0].second.has_value());
    EXPECT_NE(mailResults_->results[0].second->localizedDescription().find("outbox"), std::string::npos);
}

TEST_F(SystemSheetsTest, AFailedSendLeavesTheSheetUsableAndASentOneIsFinal) {
    AppConfiguration::shared().set("mailAccount", "me@reelhop.example");
    std::ofstream(home_.file("outbox")) << "a file where the outbox folder should be";
    // A delegate that keeps the sheet open after a failure, as the feedback mail does.
    struct KeepOnFailure : MailComposeViewControllerDelegate {
        std::vector<MailComposeResult> results;
        void mailComposeControllerDidFinishWithResult(MailComposeViewController& c, MailComposeResult r,
                                                      std::optional<Error>) override {
            results.push_back(r);
            if (r != MailComposeResult::Failed) c.dismissViewControllerAnimated(false);
        }
    };
    auto keep = std::make_shared<KeepOnFailure>();
    auto mail = std::make_shared<MailComposeViewController>();
    mail->setMailComposeDelegate(keep);
    presenter_->presentViewController(mail, false);
    driver_.settle();
    ASSERT_TRUE(driver_.tap(*driver_.findByText("Send")).ok());
    ASSERT_EQ(keep->results, std::vector<MailComposeResult>{MailComposeResult::Failed});

    // The outbox can be written again: the same sheet sends.
    std::filesystem::remove(home_.file("outbox"));
    ASSERT_TRUE(driver_.tap(*driver_.findByText("Send")).ok());
    EXPECT_EQ(keep->results, (std::vector<MailComposeResult>{MailComposeResult::Failed, MailComposeResult::Sent}));
    EXPECT_EQ(DeviceOutbox::items(MailComposeViewController::kOutboxChannel).size(), 1u);
    mail->send();
    mail->cancel();
    EXPECT_EQ(keep->results.size(), 2u) << "sent is final";
}

TEST_F(SystemSheetsTest, TextMessagesSendCancelAndFail) {
    EXPECT_FALSE(MessageComposeViewController::canSendText());
    AppConfiguration::shared().set("smsCapable", true);
    EXPECT_TRUE(MessageComposeViewController::canSendText());
    auto results = std::make_shared<MessageResults>();
    auto compose = [&] {
        auto sms = std::make_shared<MessageComposeViewController>();
        sms->setMessageComposeDelegate(results);
        sms->setBody("watch this");
        EXPECT_TRUE(sms->addAttachmentData(FileManager::readFile(clip_).value(), "video/mp4", "../../klippet.mp4"));
        EXPECT_FALSE(sms->addAttachmentData({}, "image/png", ""));
        presenter_->presentViewController(sms, false);
        driver_.settle();
    };
    compose();
    ASSERT_TRUE(driver_.tap(*driver_.findByText("Send")).ok());
    compose();
    ASSERT_TRUE(driver_.tap(*driver_.findByText("Cancel")).ok());
    auto sent = DeviceOutbox::items(MessageComposeViewController::kOutboxChannel);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(FileManager::fileExists(FileManager::joinPath(sent[0], "klippet.mp4"))) << "the name's folders are dropped";
    EXPECT_TRUE(FileManager::fileExists(FileManager::joinPath(sent[0], "message.json")));
    (void)FileManager::removeItem(home_.file("outbox"));
    std::ofstream(home_.file("outbox")) << "not a folder";
    compose();
    ASSERT_TRUE(driver_.tap(*driver_.findByText("Send")).ok());
    EXPECT_EQ(results->results, (std::vector<MessageComposeResult>{MessageComposeResult::Sent, MessageComposeResult::Cancelled,
                                                                   MessageComposeResult::Failed}));
}

TEST_F(SystemSheetsTest, OpenInMenuOffersTheAppsThatTakeTheTypeAndHandsTheFileOver) {
    auto events = std::make_shared<OpenInEvents>();
    auto controller = DocumentInteractionController::interactionControllerWithURL(Url::fromFilePath(clip_).toString());
    controller->setUTI("net.whatsapp.video");
    controller->setAnnotation(Value{{"caption", "hi"}});
    controller->setDelegate(events);
    EXPECT_FALSE(controller->presentOpenInMenuFromRect({}, *presenter_->view(), true)) << "nothing installed";
    EXPECT_TRUE(ActionSheet::visibleSheets().empty());
    EXPECT_TRUE(events->events.empty());

    InstalledApps::setInstalled("whatsapp", true);
    ASSERT_TRUE(controller->presentOpenInMenuFromRect({}, *presenter_->view(), true));
    ASSERT_EQ(ActionSheet::visibleSheets().size(), 1u);
    EXPECT_EQ(ActionSheet::visibleSheets()[0]->buttonTitles(), (std::vector<std::string>{"WhatsApp", "Cancel"}));
    ASSERT_TRUE(driver_.pressSheetButton("WhatsApp").ok());
    auto items = DeviceOutbox::items("open-in/whatsapp");
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(sha256Hex(FileManager::readFile(FileManager::joinPath(items[0], "clip.mp4")).value()),
              sha256Hex(FileManager::readFile(clip_).value()));
    EXPECT_EQ(Value::fromJson(FileManager::readTextFile(FileManager::joinPath(items[0], "annotation.json")).value()).value(),
              (Value{{"caption", "hi"}}));
    EXPECT_EQ(events->events, (std::vector<std::string>{"will present", "sent to whatsapp", "dismissed"}));

    // Cancel hands nothing over.
    ASSERT_TRUE(controller->presentOpenInMenuFromRect({}, *presenter_->view(), true));
    ASSERT_TRUE(driver_.pressSheetButton("Cancel").ok());
    EXPECT_EQ(DeviceOutbox::items("open-in/whatsapp").size(), 1u);
}

TEST_F(SystemSheetsTest, UrlOpenerOpensWebAddressesAndInstalledSchemes) {
    SystemURLOpener::install();
    auto& app = Application::shared();
    EXPECT_FALSE(app.canOpenURL("instagram://app"));
    EXPECT_FALSE(app.openURL("instagram://library?AssetPath=x"));
    InstalledApps::setInstalled("instagram", true);
    EXPECT_TRUE(app.canOpenURL("instagram://app"));
    EXPECT_TRUE(app.openURL("instagram://library?AssetPath=x"));
    EXPECT_FALSE(app.canOpenURL("fb-messenger://")) << "Messenger is not installed";
    EXPECT_TRUE(app.openURL("https://www.reelhop.example/u/1.html"));
    EXPECT_FALSE(app.openURL("https://a.example/\r\nforged"));
    EXPECT_FALSE(app.openURL("no scheme"));
    EXPECT_EQ(SystemURLOpener::openedURLs(),
              (std::vector<std::string>{"instagram://library?AssetPath=x", "https://www.reelhop.example/u/1.html"}));

    // The setting is the device's list when no test list is set.
    InstalledApps::resetForTesting();
    AppConfiguration::shared().set("installedAppSchemes", Value{Value::Array{Value("fb-messenger"), Value("line")}});
    EXPECT_TRUE(app.canOpenURL("fb-messenger://"));
    EXPECT_TRUE(InstalledApps::isPlatformInstalled(42));
    EXPECT_FALSE(InstalledApps::isPlatformInstalled(43));
    EXPECT_EQ(InstalledApps::platformScheme(24), "mqq");
    EXPECT_EQ(InstalledApps::platformScheme(99), std::nullopt);
}

}  // namespace
}  // namespace rh::test
