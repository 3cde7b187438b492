/*
 * Builds the share chooser in code and routes a tap to RHShareUtil. viewDidLoad runs buildViews
 * first, because the later steps write to the views it creates, then reads the setting that fills
 * the Snapchat-or-Vine slot. A direct target goes from its button through handleX to share(),
 * which logs and hands over; WeChat, WhatsApp, SMS and "more" go through showChoice first, and the
 * picked row ends in share(). The state in common is klippet, read at the moment of sharing, and
 * isSnapchatDisabled, which hideSnapchat sets and handleMore reads.
 */
#include "sharing/RHShareViewController.h"

#include "capture/RHCaptureResultPreviewViewController.h"
#include "platform/base/Log.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Device.h"
#include "platform/ui/Control.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Pasteboard.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/Widgets.h"
#include "services/RHAnalyticsUtil.h"
#include "services/RHConfigParametersViewModel.h"
#include "sharing/RHShareUtil.h"
#include "shell/RHNavigationController.h"
#include "store/Klippet.h"
#include "widgets/AppLook.h"

namespace rh {

namespace share_sheet {

constexpr double kButtonSide = 64;
// A cell is wider than its button, which buildViews centres: (96 - 64) / 2 leaves 16 points on
// either side. Vertically the button (64), a gap (4) and the caption (18) use 86 of the 96 points,
// so 10 remain before the next row. Growing the button or the caption past that makes rows
// overlap.
constexpr double kCellWidth = 96;
constexpr double kCellHeight = 96;
constexpr double kGridTop = 170;
// Also the distance by which the title, grid and link field move up on short screens.
constexpr double kDecorationHeight = 100;

std::string localized(std::string_view key) { return Bundle::main().localizedString(key); }

// One grid entry. The name builds both the accessibility identifier and the image name, so
// renaming one needs a matching image and changes what buttonNamed finds. A null action leaves the
// button without a tap handler when it is built.
struct Target {
    const char* name;     // "share.<name>" and the image "<name>_share"
    const char* caption;  // a string-table key
    Color color;          // the round button's fill
    void (RHShareViewController::*action)(Control&);
    const char* actionName;
};

}  // namespace share_sheet

// The scene identifier decides the target set: each factory captures its own copy of the flag and
// passes it to the constructor, and buildViews reads it from china_.
void RHShareViewController::registerScenes() {
    for (bool china : {false, true}) {
        Storyboard::registerScene(AppStoryboard::mainStoryboard(), china ? kChinaSceneIdentifier : kSceneIdentifier,
                                  [china] { return ViewController::make<RHShareViewController>(china); });
    }
}

// Compares the whole identifier and gives nullptr for an unknown name. The Snapchat-or-Vine button
// keeps the identifier "share.snapchat" when it shows Vine, so asking for "vine" finds nothing.
std::shared_ptr<Button> RHShareViewController::buttonNamed(const std::string& name) const {
    for (const auto& b : buttons_)
        if (b->accessibilityIdentifier() == "share." + name) return b;
    return nullptr;
}

// Creates the whole view tree and fills the view members. Meant to run once per controller, since
// a second run would append to buttons_ and add the subviews again. It uses shared_from_this, so
// the controller must already be owned by a shared_ptr, which rules out calling it from the
// constructor.
void RHShareViewController::buildViews() {
    using namespace share_sheet;
    auto root = view();
    const Size screen = Device::screenSize();
    root->setFrame(Rect(0, 0, screen.width, screen.height));
    root->setBackgroundColor(AppColor::appBlackColor());
    std::weak_ptr<RHShareViewController> weak = std::static_pointer_cast<RHShareViewController>(shared_from_this());
    // Binds a member function to a button without owning the controller. The controller owns the
    // buttons through buttons_, so a strong capture would form a cycle and neither would be
    // released; after the controller is gone a tap does nothing.
    auto act = [weak](void (RHShareViewController::*method)(Control&)) {
        return [weak, method](Control& sender) {
            if (auto self = weak.lock()) ((*self).*method)(sender);
        };
    };

    // Short screens lose the decoration (viewDidLoad hides it): the rest moves up into its place.
    const bool shortScreen = screen.width > 0 && float(screen.height) / float(screen.width) < kTallScreenRatio;
    // Example: 320 x 480 gives a ratio of 1.5, so the title moves from 120 to 20 and the grid from
    // 170 to 70. At 320 x 568 the ratio equals 1.775f, which is not below it, and nothing moves.
    const double shift = shortScreen ? kDecorationHeight : 0;
    auto horn = std::make_shared<ImageView>(Rect((screen.width - 120) / 2, 28, 120, 84));
    horn->setAccessibilityIdentifier("share.decoration");
    horn->setImage(imageNamed("share_handhorn"));
    horn->setContentMode(ContentMode::ScaleAspectFit);
    root->addSubview(horn);
    // The member is weak, so the view tree is what keeps the image alive; viewDidLoad locks it
    // before use.
    handhornView = horn;

    auto title = std::make_shared<Label>(Rect(0, 120 - shift, screen.width, 30));
    title->setText(localized("share klippet via"));
    title->setTextAlignment(TextAlignment::Center);
    title->setTextColor(Color::white());
    title->setFont(AppFont::appFontDemiBoldWithSize(18));
    root->addSubview(title);

    std::vector<Target> targets;
    if (china_) {
        targets = {
            {"wechat", "WeChat", Color::rgb255(68, 176, 53), &RHShareViewController::handleWeixin, "handleWeixin:"},
            {"weibo", "Weibo", Color::rgb255(230, 22, 45), &RHShareViewController::handleSinaWeibo, "handleSinaWeibo:"},
            {"qq", "QQ", Color::rgb255(18, 183, 245), &RHShareViewController::handleQQ, "handleQQ:"},
            {"instagram", "Instagram", Color::rgb255(138, 58, 185), &RHShareViewController::handleInstagram,
             "handleInstagram:"},
            {"sms", "SMS", Color::rgb255(76, 217, 100), &RHShareViewController::handleSMS, "handleSMS:"},
            {"email", "E-mail", Color::rgb255(90, 120, 200), &RHShareViewController::handleEmail, "handleEmail:"},
        };
    } else {
        targets = {
            {"facebook", "Facebook", Color::rgb255(59, 89, 152), &RHShareViewController::handleFacebook,
             "handleFacebook:"},
            {"messenger", "Messenger", Color::rgb255(0, 132, 255), &RHShareViewController::handleFacebookMessenger,
             "handleFacebookMessenger:"},
            {"instagram", "Instagram", Color::rgb255(138, 58, 185), &RHShareViewController::handleInstagram,
             "handleInstagram:"},
            {"twitter", "Twitter", Color::rgb255(29, 161, 242), &RHShareViewController::handleTwitter,
             "handleTwitter:"},
            {"whatsapp", "WhatsApp", Color::rgb255(37, 211, 102), &RHShareViewController::handleWhatsapp,
             "handleWhatsapp:"},
            {"sms", "SMS", Color::rgb255(76, 217, 100), &RHShareViewController::handleSMS, "handleSMS:"},
            {"email", "E-mail", Color::rgb255(90, 120, 200), &RHShareViewController::handleEmail, "handleEmail:"},
        };
    }
    // The Snapchat-or-Vine slot (filled by hideSnapchat) and "more" end the grid.
    targets.push_back({"snapchat", "snapchat", Color::rgb255(255, 214, 0), nullptr, nullptr});
    targets.push_back({"more", "more", Color::white(0.35), &RHShareViewController::handleMore, "handleMore:"});

    // Centres three columns: on a 375 point wide screen the grid takes 288 and starts at 43.5.
    const double left = (screen.width - 3 * kCellWidth) / 2;
    // Fills row by row, so the order in targets is the order on screen. In the default set
    // Snapchat has index 7: column 7 % 3 = 1, row 7 / 3 = 2, which puts its top at 170 + 2 * 96 =
    // 362 on a tall screen.
    for (size_t i = 0; i < targets.size(); ++i) {
        const Target& t = targets[i];
        const double x = left + double(i % 3) * kCellWidth;
        const double y = kGridTop - shift + double(i / 3) * kCellHeight;
        auto button = Button::buttonWithType(Button::Type::Custom);
        button->setAccessibilityIdentifier(std::string("share.") + t.name);
        button->setFrame(Rect(x + (kCellWidth - kButtonSide) / 2, y, kButtonSide, kButtonSide));
        button->setBackgroundColor(t.color);
        button->layer().setCornerRadius(kButtonSide / 2);
        button->setImage(imageNamed(std::string(t.name) + "_share"), ControlStates::Normal);
        // The Snapchat-or-Vine entry has no action here; hideSnapchat attaches one once the
        // setting is known.
        if (t.action) button->addAction(t.actionName, act(t.action), ControlEvent::TouchUpInside);
        root->addSubview(button);
        buttons_.push_back(button);

        auto caption = std::make_shared<Label>(Rect(x, y + kButtonSide + 4, kCellWidth, 18));
        caption->setAccessibilityIdentifier(std::string("share.") + t.name + ".caption");
        // The Snapchat caption is shown as written, without a string-table lookup, which matches
        // the text hideSnapchat sets later.
        caption->setText(std::string(t.name) == "snapchat" ? t.caption : localized(t.caption));
        caption->setTextAlignment(TextAlignment::Center);
        caption->setTextColor(Color::white());
        caption->setFont(AppFont::appFontRegularWithSize(13));
        root->addSubview(caption);
        // Keeps hold of the views that later code changes or passes on: hideSnapchat restyles the
        // slot, and handleMore uses the "more" button as the sender.
        if (std::string(t.name) == "snapchat") {
            snapchatButton = button;
            snapchatLabel = caption;
        } else if (std::string(t.name) == "more") {
            moreButton_ = button;
        }
    }

    // Rounds the row count up: 9 default targets give (9 + 2) / 3 = 3 rows and 8 China targets
    // give (8 + 2) / 3 = 3 as well. On a tall screen the field therefore starts at 170 + 288 + 8 =
    // 466, on a short one at 366.
    const double fieldTop = kGridTop - shift + double((targets.size() + 2) / 3) * kCellHeight + 8;
    linkField_ = std::make_shared<TextField>(Rect(20, fieldTop, screen.width - 40, 36));
    linkField_->setAccessibilityIdentifier("share.link");
    linkField_->setBackgroundColor(Color::white(1, 0.12));
    linkField_->setTextColor(Color::white());
    linkField_->setFont(AppFont::appFontRegularWithSize(13));
    linkField_->setTextAlignment(TextAlignment::Center);
    linkField_->setPlaceholder(localized("the link comes with the upload"));
    linkField_->layer().setCornerRadius(4);
    root->addSubview(linkField_);

    cancelButton_ = Button::buttonWithType(Button::Type::Custom);
    cancelButton_->setAccessibilityIdentifier("share.cancel");
    // Placed from the bottom edge, independent of the grid. At 320 x 568 the link field ends at
    // 502 and this button starts at 508, so another grid row would run into it.
    cancelButton_->setFrame(Rect(20, screen.height - 60, screen.width - 40, 44));
    cancelButton_->setTitle(localized("cancel"), ControlStates::Normal);
    cancelButton_->setTitleColor(Color::white(), ControlStates::Normal);
    cancelButton_->titleLabel()->setFont(AppFont::appFontDemiBoldWithSize(17));
    cancelButton_->setBackgroundColor(AppColor::appTintColor());
    cancelButton_->layer().setCornerRadius(4);
    cancelButton_->addAction("cancel:", act(&RHShareViewController::cancel), ControlEvent::TouchUpInside);
    root->addSubview(cancelButton_);
}

// The order matters: the slot setup finds its button and caption through weak members that
// buildViews sets, and linkField_ is null until then. The klippet should be set before the view
// loads, because its link is copied into the field here and setShareKlippet does not refresh it.
void RHShareViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    buildViews();
    if (auto* nav = navigationController()) nav->setNavigationBarHidden(true, false);
    const Size screen = Device::screenSize();
    // Must stay the same test as in buildViews. If they differed, the title moved up to 20 would
    // lie over the decoration, which spans 28 to 112.
    if (screen.width > 0 && float(screen.height) / float(screen.width) < kTallScreenRatio) {
        if (auto horn = handhornView.lock()) horn->setHidden(true);
    }
    fetchLocalSnapchatConfig();
    linkField_->setDelegate(std::static_pointer_cast<RHShareViewController>(shared_from_this()));
    // Without a klippet, or with one that has no link yet, the field stays empty and shows its
    // placeholder.
    linkField_->setText(klippet ? klippet->shareLink().value_or("") : std::string());
}

void RHShareViewController::fetchLocalSnapchatConfig() {
    hideSnapchat(RHConfigParametersViewModel::sharedInstance()->dis_snap_chat());
}

// Switches the shared slot to Vine (true) or Snapchat (false): caption, image, fill and tap
// handler change together. It can be called again with either value.
void RHShareViewController::hideSnapchat(bool hide) {
    // Stored before the views are looked up, so handleMore sees the new value even when the button
    // no longer exists.
    isSnapchatDisabled = hide;
    auto button = snapchatButton.lock();
    if (auto label = snapchatLabel.lock()) label->setText(hide ? "vine" : "snapchat");
    if (!button) return;
    button->setImage(imageNamed(hide ? "vine_share" : "snapchat_share"), ControlStates::Normal);
    button->setBackgroundColor(hide ? Color::rgb255(0, 191, 143) : Color::rgb255(255, 214, 0));
    std::weak_ptr<RHShareViewController> weak = std::static_pointer_cast<RHShareViewController>(shared_from_this());
    // Both names are removed before one is added. Removing the other network's action stops a tap
    // from sharing to both, and removing the same one keeps a repeated call from stacking a second
    // handler.
    button->removeAction(hide ? "handleSnapchat:" : "handleVine:", ControlEvent::TouchUpInside);
    button->removeAction(hide ? "handleVine:" : "handleSnapchat:", ControlEvent::TouchUpInside);
    button->addAction(hide ? "handleVine:" : "handleSnapchat:",
                      [weak, hide](Control& sender) {
                          auto self = weak.lock();
                          if (!self) return;
                          hide ? self->handleVine(sender) : self->handleSnapchat(sender);
                      },
                      ControlEvent::TouchUpInside);
}

// ---- Targets ----

void RHShareViewController::share(int type, const char* label) {
    // A null label skips the event; the share itself still goes ahead.
    if (label) RHAnalyticsUtil::event(kEvent, std::string(label));
    RHShareUtil::sharedInstance()->shareRHShareType(type, *this, klippet);
}

// The plain targets ignore the sender; they take a Control& so that they fit Target::action and
// the adapter in handleMore.
void RHShareViewController::handleFacebook(Control&) { share(RHShareTypeFacebook, "Facebook"); }
void RHShareViewController::handleTwitter(Control&) { share(RHShareTypeTwitter, "Twitter"); }
void RHShareViewController::handleInstagram(Control&) { share(RHShareTypeInstagram, "Instagram"); }
void RHShareViewController::handleSinaWeibo(Control&) { share(RHShareTypeSinaWeibo, "Weibo"); }
void RHShareViewController::handleQQ(Control&) { share(RHShareTypeQQ, "QQ"); }
void RHShareViewController::handleEmail(Control&) { share(RHShareTypeEmail, "Email"); }
void RHShareViewController::handleCopyLink(Control&) { share(RHShareTypeCopyLink, "CopyLink"); }
void RHShareViewController::handleLine(Control&) { share(RHShareTypeLine, "Line"); }
void RHShareViewController::handleVine(Control&) { share(RHShareTypeVine, "Vine"); }
void RHShareViewController::handleSnapchat(Control&) { share(RHShareTypeSnapchat, "Snapchat"); }
void RHShareViewController::handleFacebookMessenger(Control&) {
    share(RHShareTypeFacebookMessenger, "Facebook Messenger");
}

// Shows a sheet with one button per row and runs the picked row's closure. Titles and closures are
// matched by position, so they are added in the same pass.
void RHShareViewController::showChoice(const std::string& title,
                                       std::vector<std::pair<std::string, std::function<void()>>> rows) {
    auto sheet = std::make_shared<ActionSheet>(title);
    std::vector<std::function<void()>> actions;
    for (auto& [row, action] : rows) {
        sheet->addButtonWithTitle(row);
        actions.push_back(std::move(action));
    }
    sheet->setCancelButtonTitle(share_sheet::localized("cancel"));
    // The handler owns the closures, as the rows argument is gone by the time the user picks. An
    // index beyond the rows, or an empty closure, runs nothing.
    sheet->handler = [actions = std::move(actions)](ActionSheet&, size_t index, const std::string&) {
        if (index < actions.size() && actions[index]) actions[index]();
    };
    // Holds the sheet after this method returns; the next choice replaces it.
    lastSheet_ = sheet;
    sheet->showInView(*view());
}

void RHShareViewController::handleWeixin(Control&) {
    using share_sheet::localized;
    std::weak_ptr<RHShareViewController> weak = std::static_pointer_cast<RHShareViewController>(shared_from_this());
    // Opening this sheet logs nothing; the event comes from share() once a row is picked.
    showChoice(localized("send klippet as"),
               {{localized("wechat friends"), [weak] { if (auto s = weak.lock()) s->share(RHShareTypeWeixinSession, "Wechat session"); }},
                {localized("wechat circle"), [weak] { if (auto s = weak.lock()) s->share(RHShareTypeWeixinTimeline, "Wechat timeline"); }}});
}

void RHShareViewController::handleWhatsapp(Control&) {
    using share_sheet::localized;
    // Logged when the sheet opens, and share() logs "Whatsapp_link" or "Whatsapp_file" on a pick.
    // One completed share thus gives two events, and a cancelled one gives just this.
    RHAnalyticsUtil::event(kEvent, std::string("Whatsapp"));
    std::weak_ptr<RHShareViewController> weak = std::static_pointer_cast<RHShareViewController>(shared_from_this());
    // The size is read when the sheet opens; without a klippet an empty string takes its place.
    const std::string file = RHShareUtil::format("file (%@)", {klippet ? klippet->fileSize() : std::string()});
    showChoice(localized("send klippet as"),
               {{localized("link"), [weak] { if (auto s = weak.lock()) s->share(RHShareTypeWhatsapp, "Whatsapp_link"); }},
                {file, [weak] { if (auto s = weak.lock()) s->share(RHShareTypeWhatsappFile, "Whatsapp_file"); }}});
}

void RHShareViewController::handleSMS(Control&) {
    using share_sheet::localized;
    // Counts the opening of the sheet, as for WhatsApp; the pick adds its own "SMS_link" or
    // "SMS_file" event.
    RHAnalyticsUtil::event(kEvent, std::string("SMS"));
    std::weak_ptr<RHShareViewController> weak = std::static_pointer_cast<RHShareViewController>(shared_from_this());
    const std::string file = RHShareUtil::format("file (%@)", {klippet ? klippet->fileSize() : std::string()});
    showChoice(localized("send klippet as"),
               {{localized("link"), [weak] { if (auto s = weak.lock()) s->share(RHShareTypeSMSLink, "SMS_link"); }},
                {file, [weak] { if (auto s = weak.lock()) s->share(RHShareTypeSMSFile, "SMS_file"); }}});
}

void RHShareViewController::handleMore(Control&) {
    using share_sheet::localized;
    std::weak_ptr<RHShareViewController> weak = std::static_pointer_cast<RHShareViewController>(shared_from_this());
    // Turns a target action into the closure without arguments that showChoice expects. The action
    // needs a sender, and the sheet row is not a Control, so the "more" button is passed.
    auto call = [weak](void (RHShareViewController::*method)(Control&)) {
        return [weak, method] {
            auto self = weak.lock();
            if (!self || !self->moreButton_) return;
            ((*self).*method)(*self->moreButton_);
        };
    };
    std::vector<std::pair<std::string, std::function<void()>>> rows;
    // Vine is listed here when the grid slot shows Snapchat. When the slot itself shows Vine the
    // row is left out, so Vine appears once on the screen or in this sheet.
    if (!isSnapchatDisabled) rows.emplace_back(localized("vine"), call(&RHShareViewController::handleVine));
    rows.emplace_back(localized("line"), call(&RHShareViewController::handleLine));
    rows.emplace_back(localized("copy link"), call(&RHShareViewController::handleCopyLink));
    showChoice(localized("share klippet via"), std::move(rows));
}

// ---- Closing ----

void RHShareViewController::cancel(Control&) {
    // Inside a navigation controller it is that container which was presented, so the presenter is
    // looked up from there.
    ViewController* container = navigationController() ? static_cast<ViewController*>(navigationController()) : this;
    ViewController* presenter = container->presentingViewController();
    auto* flow = dynamic_cast<RHNavigationController*>(presenter);
    // The presenter may be the creation flow's navigation controller itself or a screen inside it;
    // both cases lead to the same flow.
    if (!flow && presenter) flow = dynamic_cast<RHNavigationController*>(presenter->navigationController());
    if (flow && dynamic_cast<RHCaptureResultPreviewViewController*>(flow->topViewController())) {
        // Dismissing from the controller below the flow takes down the flow and this sheet on top
        // of it in one step. If the flow was not presented by anything, control falls through to
        // closing just the sheet.
        if (auto* below = flow->presentingViewController()) {
            below->dismissViewControllerAnimated(true);
            return;
        }
    }
    dismissViewControllerAnimated(true);
}

// ---- Link field ----

void RHShareViewController::textFieldDidEndEditing(TextField& field) {
    // Copies what the field holds now, including the user's edits, which need not equal the
    // klippet's link.
    Pasteboard::generalPasteboard().setString(field.text());
}

std::optional<bool> RHShareViewController::textFieldShouldReturn(TextField& field) {
    // Return copies at once, without waiting for editing to end.
    Pasteboard::generalPasteboard().setString(field.text());
    return true;
}

}  // namespace rh
