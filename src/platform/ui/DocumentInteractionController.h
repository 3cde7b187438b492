// DocumentInteractionController: hands a file to another app through the open-in menu. It holds the
// file's URL (a file URL or a plain path), its type identifier (UTI) and an annotation for the
// receiving app. presentOpenInMenuFromRect answers NO and shows nothing when no installed app takes
// the type (InstalledApps::appsForUTI); otherwise it shows a sheet with one item per such app and
// "Cancel". Choosing an app copies the file and the annotation ("annotation.json") into a new item
// of the outbox channel "open-in/<app scheme>", where the receiving app would find them. The
// delegate's calls are optional. Main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Value.h"
#include "platform/foundation/Geometry.h"
#include "platform/foundation/InstalledApps.h"

namespace rh {

class ActionSheet;
class View;
class ViewController;
class DocumentInteractionController;

class DocumentInteractionControllerDelegate {
public:
    virtual ~DocumentInteractionControllerDelegate() = default;
    virtual ViewController* documentInteractionControllerViewControllerForPreview(DocumentInteractionController&) {
        return nullptr;
    }
    virtual View* documentInteractionControllerViewForPreview(DocumentInteractionController&) { return nullptr; }
    virtual Rect documentInteractionControllerRectForPreview(DocumentInteractionController&) { return {}; }
    virtual void documentInteractionControllerWillPresentOpenInMenu(DocumentInteractionController&) {}
    virtual void documentInteractionControllerDidDismissOpenInMenu(DocumentInteractionController&) {}
    virtual void documentInteractionControllerWillBeginSendingToApplication(DocumentInteractionController&,
                                                                            const std::string& application) {}
    virtual void documentInteractionControllerDidEndSendingToApplication(DocumentInteractionController&,
                                                                         const std::string& application) {}
};

class DocumentInteractionController : public std::enable_shared_from_this<DocumentInteractionController> {
public:
    static std::shared_ptr<DocumentInteractionController> interactionControllerWithURL(std::string url);

    const std::string& URL() const { return url_; }
    void setURL(std::string url) { url_ = std::move(url); }
    const std::string& UTI() const { return uti_; }
    void setUTI(std::string uti) { uti_ = std::move(uti); }
    const Value& annotation() const { return annotation_; }
    void setAnnotation(Value annotation) { annotation_ = std::move(annotation); }
    void setDelegate(std::weak_ptr<DocumentInteractionControllerDelegate> delegate) { delegate_ = std::move(delegate); }

    // NO when no installed app takes the UTI (nothing shown); YES with the menu shown in `view`.
    bool presentOpenInMenuFromRect(Rect rect, View& view, bool animated);
    // The menu on screen, if any.
    std::shared_ptr<ActionSheet> openInMenu() const { return menu_; }
    // The apps the menu offered, in its order.
    const std::vector<InstalledApp>& offeredApps() const { return offered_; }
    // Where the last hand-off put the file ("" before one).
    const std::string& lastDeliveredPath() const { return delivered_; }

    // The file path of a file URL ("file:///a%20b" -> "/a b"); a plain path as it is.
    static std::string filePathOfURL(const std::string& url);

private:
    void chose(size_t index);
    std::string url_, uti_;
    Value annotation_;
    std::weak_ptr<DocumentInteractionControllerDelegate> delegate_;
    std::shared_ptr<ActionSheet> menu_;
    std::vector<InstalledApp> offered_;
    std::string delivered_;
};

}  // namespace rh
