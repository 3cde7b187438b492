/*
 * Adapts the platform kit's alert and progress overlay to the interfaces the common layer calls,
 * and registers both adapters with CommonSeams.
 */
#include "shell/ShellDialogSinks.h"

#include <memory>

#include "common/CommonSeams.h"
#include "platform/ui/Dialogs.h"

namespace rh {

namespace shell_dialog_sinks_detail {

class KitAlertSink : public AlertSink {
public:
    void showAlert(const std::string& title, const std::string& message, const std::vector<std::string>& buttons) override {
        AlertView::showOnMainThread(title, message, buttons);
    }
};

class KitHud : public ProgressHud {
public:
    // Shares ownership of the kit's overlay and forwards every call to it without a check, so hud
    // must not be null.
    explicit KitHud(std::shared_ptr<ProgressHUD> hud) : hud_(std::move(hud)) {}
    void show(bool animated) override { hud_->show(animated); }
    void hide(bool animated) override { hud_->hide(animated); }
    void setProgress(float fraction) override { hud_->setProgress(fraction); }
    bool isShown() const override { return hud_->isShownToUser(); }

private:
    std::shared_ptr<ProgressHUD> hud_;
};

class KitHudSink : public HudSink {
public:
    std::shared_ptr<ProgressHud> makeHud() override {
        auto hud = ProgressHUD::makeOverTopScreen();
        // When the kit returns no overlay the caller gets nullptr, not an empty wrapper, and has
        // to test for it.
        return hud ? std::make_shared<KitHud>(std::move(hud)) : nullptr;
    }
};

}  // namespace shell_dialog_sinks_detail

void installShellDialogSinks() {
    CommonSeams::setAlertSink(std::make_shared<shell_dialog_sinks_detail::KitAlertSink>());
    CommonSeams::setHudSink(std::make_shared<shell_dialog_sinks_detail::KitHudSink>());
}

}  // namespace rh
