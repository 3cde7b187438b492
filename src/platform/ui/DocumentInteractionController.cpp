/*
 * Offers a file to the apps that take its type and puts a copy in the chosen app's outbox folder.
 * presentOpenInMenuFromRect stores the matching apps in offered_ and builds an action sheet in
 * that same order, so chose() can use the sheet's index to look up the app. The delegate hears
 * will-present, then will-begin and did-end around the copy, then did-dismiss. A failed copy is
 * logged and leaves delivered_ as it was.
 */
#include "platform/ui/DocumentInteractionController.h"

#include <filesystem>

#include "platform/dispatch/ThreadCheck.h"
#include "platform/base/Log.h"
#include "platform/base/PercentEncoding.h"
#include "platform/foundation/DeviceOutbox.h"
#include "platform/foundation/FileManager.h"
#include "platform/ui/Dialogs.h"

namespace rh {

std::shared_ptr<DocumentInteractionController> DocumentInteractionController::interactionControllerWithURL(
    std::string url) {
    auto controller = std::make_shared<DocumentInteractionController>();
    controller->setURL(std::move(url));
    return controller;
}

std::string DocumentInteractionController::filePathOfURL(const std::string& url) {
    constexpr std::string_view kPrefix = "file://";
    if (url.rfind(kPrefix, 0) != 0) return url;
    std::string rest = url.substr(kPrefix.size());
    if (rest.rfind("localhost/", 0) == 0) rest.erase(0, 9);
    return percentDecodeBytes(rest).value_or(rest);
}

bool DocumentInteractionController::presentOpenInMenuFromRect(Rect, View& view, bool) {
    RH_DCHECK_MAIN_THREAD();
    offered_ = InstalledApps::appsForUTI(uti_);
    if (offered_.empty()) return false;
    auto menu = std::make_shared<ActionSheet>();
    for (const auto& app : offered_) menu->addButtonWithTitle(app.name);
    menu->setCancelButtonTitle("Cancel");
    // The controller holds the menu and the menu holds this handler, so a strong capture would
    // keep both alive in a cycle. The caller must therefore keep the controller while the menu is
    // up, or a choice does nothing.
    std::weak_ptr<DocumentInteractionController> weak = weak_from_this();
    menu->handler = [weak](ActionSheet&, size_t index, const std::string&) {
        if (auto self = weak.lock()) self->chose(index);
    };
    // Set before the delegate's call, so openInMenu() already answers there.
    menu_ = menu;
    auto delegate = delegate_.lock();
    if (delegate) delegate->documentInteractionControllerWillPresentOpenInMenu(*this);
    menu->showInView(view);
    return true;
}

void DocumentInteractionController::chose(size_t index) {
    RH_DCHECK_MAIN_THREAD();
    // Keeps this controller alive through the delegate's calls even when the caller let go of it.
    auto self = shared_from_this();
    menu_.reset();
    auto delegate = delegate_.lock();
    // The cancel item follows the apps: with two apps its index is 2, which skips the hand-off and
    // leaves just the dismissal call.
    if (index < offered_.size()) {
        const InstalledApp app = offered_[index];
        if (delegate) delegate->documentInteractionControllerWillBeginSendingToApplication(*this, app.scheme);
        const std::string source = filePathOfURL(url_);
        auto folder = DeviceOutbox::makeItemFolder("open-in/" + app.scheme);
        Status status = folder.ok() ? Status() : Status(folder.error());
        std::string target;
        if (status.ok()) {
            std::string name = FileManager::lastPathComponent(source);
            // These names either denote no file or would clash with the annotation written beside
            // the copy.
            if (name.empty() || name == "." || name == ".." || name == "annotation.json") name = "document";
            target = FileManager::joinPath(folder.value(), name);
            std::error_code ec;
            std::filesystem::copy_file(source, target, ec);
            if (ec) status = Error(kBaseErrorDomain, BaseErrorCode::IO, "cannot hand over " + source + ": " + ec.message());
        }
        if (status.ok() && !annotation_.isNull())
            status = FileManager::writeFileAtomically(FileManager::joinPath(folder.value(), "annotation.json"),
                                                      annotation_.toJson());
        if (status.ok()) delivered_ = target;
        else RH_LOG(Warning) << "open-in: " << status.error().debugDescription();
        // Sent after a failure too, so each will-begin has its did-end.
        if (delegate) delegate->documentInteractionControllerDidEndSendingToApplication(*this, app.scheme);
    }
    if (delegate) delegate->documentInteractionControllerDidDismissOpenInMenu(*this);
}

}  // namespace rh
