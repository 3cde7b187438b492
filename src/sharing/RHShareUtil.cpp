/*
 * Maps share targets to localised names and kit platform numbers, checks that a target's app is
 * present, and runs the pasteboard and text-message shares. One lazily made instance carries the
 * state: the weak `vc` and `view`, the klippet and `shareContent` must be set before a share
 * method runs, because the methods read them instead of taking them as arguments. A text message
 * goes from the capability check to the composer, which reports back through the delegate call
 * that shows the outcome and closes it. Every user message here except the not-installed alert
 * passes through `toast`, which picks a view that will stay on screen.
 */
#include "sharing/RHShareUtil.h"

#include <filesystem>
#include <mutex>
#include <utility>

#include "capture/RHPreviewPublishPipeline.h"
#include "platform/base/Log.h"
#include "platform/foundation/Application.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/Pasteboard.h"
#include "platform/ui/ViewController.h"
#include "store/Klippet.h"
#include "store/User.h"
#include "widgets/TextHelpers.h"
#include "widgets/UIHelpers.h"

namespace rh {

namespace share_util_core {

// `mu` guards `instance` only; the hand-offs live in a separate static that this lock does not
// cover.
struct Shared {
    std::mutex mu;
    std::shared_ptr<RHShareUtil> instance;
};

Shared& shared() {
    static Shared s;
    return s;
}

constexpr int kInstagramPlatform = 15;

// A missing value and a blank one both come out as "", so callers need only test `empty()`.
std::string trimmed(const std::optional<std::string>& value) {
    if (!value) return {};
    return trimSpace(*value).value_or("");
}

}  // namespace share_util_core

RHShareVideoHandoffs& shareVideoHandoffs() {
    static RHShareVideoHandoffs handoffs;
    return handoffs;
}

std::shared_ptr<RHShareUtil> RHShareUtil::sharedInstance() {
    auto& s = share_util_core::shared();
    std::lock_guard lock(s.mu);
    if (!s.instance) s.instance = std::make_shared<RHShareUtil>();
    return s.instance;
}

void RHShareUtil::resetForTesting() {
    auto& s = share_util_core::shared();
    // Declared outside the locked block so that the timer call and a possible destruction happen
    // after the mutex is released. The mutex is not recursive: code reached from either that asked
    // for `sharedInstance()` under the lock would deadlock.
    std::shared_ptr<RHShareUtil> old;
    {
        std::lock_guard lock(s.mu);
        old = std::move(s.instance);
    }
    if (old) old->invalidateTimer();
    shareVideoHandoffs() = {};
}

void RHShareUtil::setVideoHandoffs(RHShareVideoHandoffs handoffs) { shareVideoHandoffs() = std::move(handoffs); }

RHShareUtil::RHShareUtil() {
    // Two types may share a platform (both SMS types use 19, both WhatsApp types 43), so a
    // platform number cannot be mapped back to one type.
    const std::pair<int, TargetEntry> table[] = {
        {RHShareTypeFacebook, {"facebook", 10}},
        {RHShareTypeTwitter, {"twitter", 11}},
        {RHShareTypeInstagram, {"instagram", 15}},
        {RHShareTypeWeixinTimeline, {"weixin timeline", 23}},
        {RHShareTypeWeixinSession, {"weixin session", 22}},
        {RHShareTypeSinaWeibo, {"sina weibo", 1}},
        {RHShareTypeQQ, {"QQ", 24}},
        {RHShareTypeEmail, {"email", 18}},
        {RHShareTypeSMSLink, {"sms link", 19}},
        {RHShareTypeSMSFile, {"sms file", 19}},
        {RHShareTypeWhatsapp, {"whatsapp", 43}},
        {RHShareTypeWhatsappFile, {"whatsapp", 43}},
        {RHShareTypeLine, {"line", 42}},
    };
    for (const auto& [type, entry] : table) shareTypeMap[type] = entry;
}

std::string RHShareUtil::text(std::string_view key) { return Bundle::main().localizedString(key); }

// The key is looked up first, then each "%@" takes the next value: "@ %@" with {"ann"} copies "@
// ", adds "ann" and resumes at offset 4. With too few values the leftover placeholders vanish;
// surplus values are ignored. Only the pattern is searched, so a "%@" inside a value stays as it
// is.
std::string RHShareUtil::format(std::string_view key, std::initializer_list<std::string> values) {
    const std::string pattern = text(key);
    std::string out;
    size_t from = 0;
    auto value = values.begin();
    while (true) {
        size_t at = pattern.find("%@", from);
        if (at == std::string::npos) break;
        out.append(pattern, from, at - from);
        if (value != values.end()) out += *value++;
        from = at + 2;
    }
    out.append(pattern, from, std::string::npos);
    return out;
}

std::optional<std::string> RHShareUtil::shareTypeName(int32_t type) const {
    auto it = shareTypeMap.find(type);
    if (it == shareTypeMap.end()) return std::nullopt;
    return text(it->second.media);
}

int RHShareUtil::platformOf(int32_t type) const {
    auto it = shareTypeMap.find(type);
    return it == shareTypeMap.end() ? 0 : it->second.platform;
}

// Has a side effect: a missing app also brings up an alert. A type without a table entry gets
// platform 0 and fails the range test silently, so type 8 returns false with no alert. Instagram
// (platform 15) is probed by its URL scheme, the others through the kit.
bool RHShareUtil::checkClientInstalledFor(int32_t type) {
    const int platform = platformOf(type);
    if (platform < 1 || platform > 98) return false;
    const bool installed = platform == share_util_core::kInstagramPlatform
                               ? Application::shared().canOpenURL("instagram://")
                               : SharingKit::shared().isClientInstalled(platform);
    if (installed) return true;
    auto alert = std::make_shared<AlertView>(
        "", format("%@ is not installed, please install it first and retry.", {shareTypeName(type).value_or("")}));
    alert->addButton(text("OK"), {}, AlertButtonRole::Cancel);
    alert->show();
    return false;
}

std::string RHShareUtil::getAtNickname(unsigned, const User* user) const {
    if (!user) return {};
    auto handle = user->uniqueHandler();
    std::string name = handle && !handle->empty() ? share_util_core::trimmed(handle)
                                                  : share_util_core::trimmed(user->nickName());
    return name.empty() ? std::string() : format("@ %@", {name});
}

std::string RHShareUtil::getNickname(unsigned) const {
    // The local shared pointer keeps the author alive while its raw pointer is in use. Without a
    // klippet or author the null user gives "", and the "by" wrapper is left out too.
    auto author = klippet ? klippet->author() : nullptr;
    std::string at = getAtNickname(0, author.get());
    return at.empty() ? std::string() : format("by %@", {at});
}

void RHShareUtil::dismissComposer(ViewController& composer) {
    // `vc` is weak and may have expired while the composer was up; the composer's own presenter is
    // then the remaining way to close it.
    if (auto presenter = vc.lock()) presenter->dismissViewControllerAnimated(true);
    else if (auto* presenting = composer.presentingViewController()) presenting->dismissViewControllerAnimated(true);
}

void RHShareUtil::toast(const std::string& message) const {
    auto v = view.lock();
    auto screen = vc.lock();
    // A screen that closes or closed meanwhile (the crop screen) would take the toast with it: the
    // screen left on top shows it.
    const bool closing = v && screen && screen->view() == v && !screen->presentedViewController() &&
                         (screen->isBeingDismissed() || !v->window());
    // A screen covered by something it presented can also be off the window, so `closing` requires
    // that nothing is presented on it.
    if (closing) {
        ViewController* top = RHUIUtils::topMostController();
        while (top && top->isBeingDismissed() && top->presentingViewController()) top = top->presentingViewController();
        if (top) v = top->view();
    }
    if (v) Toast::makeToast(*v, message, kToastSeconds);
}

void RHShareUtil::showSpinner() {
    auto v = view.lock();
    if (!v) return;
    // `hud` remembers a single spinner; one replaced without being hidden could no longer be
    // reached by `hideHud`.
    if (hud) hud->hide(false);
    hud = ProgressHUD::showHUDAddedTo(*v, true);
    hud->removeFromSuperViewOnHide = true;
}

void RHShareUtil::hideHud() {
    if (hud) hud->hide(true);
}

// ---- Pasteboard ----

void RHShareUtil::shareOnCopyLink(const std::string& link) {
    Pasteboard::generalPasteboard().setString(link);
    // The toast shows `shareContent`, not the link, so that text must be set before the call.
    toast(shareContent);
}

// ---- Text message ----

void RHShareUtil::shareOnSMSWithAttachment(bool attach, const std::optional<std::string>& filePath,
                                           const std::optional<std::string>& mimeType) {
    // `displaySMSComposerSheetWithAttachment` does not repeat this test, so code calling it
    // directly must make it first.
    if (!MessageComposeViewController::canSendText()) {
        toast(text("Device not configured to send SMS."));
        return;
    }
    displaySMSComposerSheetWithAttachment(attach, filePath, mimeType);
}

void RHShareUtil::displaySMSComposerSheetWithAttachment(bool attach, const std::optional<std::string>& filePath,
                                                        const std::optional<std::string>& mimeType) {
    auto presenter = vc.lock();
    if (!presenter) {
        RH_LOG(Error) << "share: no screen to present the message composer from";
        return;
    }
    auto composer = ViewController::make<MessageComposeViewController>();
    // `weak_from_this()` is empty unless a shared pointer owns this object, as `sharedInstance`
    // ensures; otherwise no result would come back.
    composer->setMessageComposeDelegate(weak_from_this());
    composer->setBody(shareContent);
    if (attach && filePath) {
        auto bytes = FileManager::readFile(*filePath);
        if (!bytes.ok()) {
            // An unreadable file does not stop the share: the composer still opens with the text
            // alone.
            RH_LOG(Error) << "share: the attachment " << *filePath << " could not be read";
        } else {
            // The recipient's file name is the last path component, so "/tmp/a/clip.mp4" is
            // attached as "clip.mp4".
            composer->addAttachmentData(std::move(*bytes), mimeType.value_or(""),
                                        std::filesystem::path(*filePath).filename().string());
        }
    }
    messageComposer_ = composer;
    presenter->presentViewController(composer, true);
}

void RHShareUtil::messageComposeViewControllerDidFinishWithResult(MessageComposeViewController& controller,
                                                                  MessageComposeResult result) {
    // The toast comes before the dismissal: while `vc` still presents the composer, `toast` does
    // not count that screen as closing and uses its own view. A cancelled message shows nothing.
    if (result == MessageComposeResult::Sent) toast(text("SMS sent"));
    else if (result == MessageComposeResult::Failed) toast(text("Failed to send SMS."));
    dismissComposer(controller);
    // Comparing addresses keeps a late report from an earlier composer from dropping a newer one.
    // This may release the last reference, so `controller` must not be used after it.
    if (messageComposer_.get() == &controller) messageComposer_.reset();
}

}  // namespace rh
