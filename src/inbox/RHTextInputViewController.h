// RHTextInputViewController: the text-input sheet, scene "textInput" of "Shared" (what
// presentTextInputViewControllerWithTitle presents). A title, a paste-refusing multi-line input with
// a placeholder and the old text, a 320 x 44 accessory above the keyboard whose message counts down
// the last ten display units of the limit ("%d characters remain.", black) and counts the excess
// ("%d characters exceed.", red), "submit" on the right (off while the text is too long) and
// "cancel" on the left.
//
// Display length: `mixedLength` (an ASCII character half, most CJK characters one). The message and
// the submit item first change at the first edit. The completion runs once, after the dismissal:
// submit hands the text trimmed at both ends with every line break removed and `cancelled` false;
// cancel hands the raw text and true.
//
// Main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/ui/TextInput.h"
#include "platform/ui/Widgets.h"
#include "widgets/ScreenHelpers.h"
#include "widgets/SharedWidgets.h"

namespace rh {

class RHTextInputViewController : public RHTextInputScene, public TextViewDelegate {
public:
    static std::shared_ptr<RHTextInputViewController> makeFromScene();
    // Registers "Shared" "textInput".
    static void registerScene();

    std::shared_ptr<RHPasteDisableTextView> textView() const { return textView_.lock(); }
    const std::shared_ptr<Label>& lblWarning() const { return lblWarning_; }
    const std::shared_ptr<BarButtonItem>& submitItem() const { return submitItem_; }
    int32_t remainingTextNum() const { return remainingTextNum_; }

    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;

    void textViewDidChange(TextView& textView) override;
    void updateTextNumMessage(TextView& textView);
    void submitTapped();
    void cancelTapped();

    // The submitted form of a text: trimmed at both ends, every "\n" removed.
    static std::string cleanedText(const std::string& text);

private:
    void end(std::string text, bool cancelled);

    std::weak_ptr<RHPasteDisableTextView> textView_;
    std::shared_ptr<Label> lblWarning_;
    std::shared_ptr<BarButtonItem> submitItem_;
    int32_t remainingTextNum_ = 0;
    bool ended_ = false;
};

}  // namespace rh
