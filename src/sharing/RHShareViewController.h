// RHShareViewController ("Main" "shareVC", and "shareVC_CN" in China mode): the full-screen chooser
// of outside networks for one klippet. It shares nothing itself: each target button logs
// "social_share" with its label and hands the target, the sheet and the klippet to RHShareUtil.
// WhatsApp and SMS first ask link or file, WeChat friends or moments; "more" offers the rarer
// targets. One slot shows Snapchat or Vine by the remote setting "dis-snap" (read once at load).
//
// Layout: the decoration image (hidden on screens shorter than 1.775 times their width), a grid of
// round target buttons with captions (default: Facebook, Messenger, Instagram, Twitter, WhatsApp,
// SMS, e-mail; China: WeChat, Weibo, QQ, Instagram, SMS, e-mail; both then the Snapchat-or-Vine slot
// and "more"), a text field holding the klippet's link (empty before it is uploaded) and "cancel".
//
// Opened inside a navigation controller (the crop step is pushed onto it); hides its bar. Cancel
// over a creation flow whose top is the preview screen closes the flow, else the sheet. Main thread.
#pragma once

#include <memory>
#include <string>

#include "capture/RHPreviewPublishPipeline.h"
#include "platform/ui/TextInput.h"
#include "platform/ui/ViewController.h"

namespace rh {

class ActionSheet;
class Button;
class ImageView;
class Klippet;
class Label;

class RHShareViewController : public ViewController, public RHShareScreenInput, public TextFieldDelegate {
public:
    static constexpr const char* kSceneIdentifier = "shareVC";
    static constexpr const char* kChinaSceneIdentifier = "shareVC_CN";
    static constexpr const char* kEvent = "social_share";
    static constexpr float kTallScreenRatio = 1.775f;

    explicit RHShareViewController(bool china) : china_(china) {}
    // Registers both scenes in "Main" (before the capture layer's stand-ins).
    static void registerScenes();

    // --- Properties ---
    std::shared_ptr<Klippet> klippet;
    std::weak_ptr<ImageView> handhornView;
    std::weak_ptr<Button> snapchatButton;
    std::weak_ptr<Label> snapchatLabel;
    bool isSnapchatDisabled = false;

    void setShareKlippet(std::shared_ptr<Klippet> k) override { klippet = std::move(k); }
    bool isChinaScene() const { return china_; }

    void viewDidLoad() override;

    // --- Target actions ---
    void handleFacebook(Control&);
    void handleTwitter(Control&);
    void handleInstagram(Control&);
    void handleSinaWeibo(Control&);
    void handleQQ(Control&);
    void handleEmail(Control&);
    void handleCopyLink(Control&);
    void handleLine(Control&);
    void handleVine(Control&);
    void handleSnapchat(Control&);
    void handleFacebookMessenger(Control&);
    void handleWeixin(Control&);
    void handleWhatsapp(Control&);
    void handleSMS(Control&);
    void handleMore(Control&);
    void cancel(Control&);

    void fetchLocalSnapchatConfig();
    void hideSnapchat(bool hide);

    // Text-field delegate: the field's text goes on the pasteboard.
    void textFieldDidEndEditing(TextField& field) override;
    std::optional<bool> textFieldShouldReturn(TextField& field) override;

    // The view parts tests reach.
    const std::shared_ptr<TextField>& linkField() const { return linkField_; }
    const std::shared_ptr<Button>& cancelButton() const { return cancelButton_; }
    const std::shared_ptr<Button>& moreButton() const { return moreButton_; }
    // The target button with the accessibility identifier "share.<name>".
    std::shared_ptr<Button> buttonNamed(const std::string& name) const;
    // The choice sheet shown last (nullptr before one).
    const std::shared_ptr<ActionSheet>& lastSheet() const { return lastSheet_; }

private:
    void buildViews();
    void share(int type, const char* label);
    void showChoice(const std::string& title, std::vector<std::pair<std::string, std::function<void()>>> rows);

    bool china_;
    std::shared_ptr<TextField> linkField_;
    std::shared_ptr<Button> cancelButton_;
    std::shared_ptr<Button> moreButton_;
    std::vector<std::shared_ptr<Button>> buttons_;
    std::shared_ptr<ActionSheet> lastSheet_;
};

}  // namespace rh
