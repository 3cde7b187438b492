// ComposeSheetView: the view of the system's compose sheets (mail, text message): a bar with
// "Cancel", the sheet's title and "Send", then one label per line of what the sheet carries (the
// renderer draws it; tests read and tap it). Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/View.h"

namespace rh {

class Button;
class Label;

class ComposeSheetView : public View {
public:
    ComposeSheetView(Rect frame, std::string title, std::function<void()> cancel, std::function<void()> send);
    // The screen-sized sheet of a composer whose cancel() and send() the bar's buttons call (the
    // composer held weakly).
    template <class Composer>
    static std::shared_ptr<ComposeSheetView> makeFor(const std::shared_ptr<Composer>& composer, std::string title) {
        std::weak_ptr<Composer> weak = composer;
        return std::make_shared<ComposeSheetView>(
            screenRect(), std::move(title),
            [weak] {
                if (auto c = weak.lock()) c->cancel();
            },
            [weak] {
                if (auto c = weak.lock()) c->send();
            });
    }
    static Rect screenRect();
    // Replaces the lines under the bar.
    void setLines(const std::vector<std::string>& lines);
    std::vector<std::string> lines() const;
    std::shared_ptr<Button> cancelButton() const { return cancel_; }
    std::shared_ptr<Button> sendButton() const { return send_; }
    void layoutSubviews() override;

private:
    std::shared_ptr<Label> title_;
    std::shared_ptr<View> separator_;
    std::shared_ptr<Button> cancel_, send_;
    std::vector<std::shared_ptr<Label>> lines_;
};

}  // namespace rh
