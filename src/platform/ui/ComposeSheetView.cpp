/*
 * Builds a compose sheet with a bar holding Cancel, a centred title and Send, above a column of
 * text lines. The constructor creates the fixed views without frames, setLines replaces the line
 * labels, and layoutSubviews positions everything from the current width. The labels themselves
 * store the text, which lines() reads back.
 */
#include "platform/ui/ComposeSheetView.h"

#include <algorithm>

#include "platform/dispatch/ThreadCheck.h"
#include "platform/foundation/Device.h"
#include "platform/ui/Control.h"

namespace rh {

namespace compose_sheet_detail {
constexpr double kStatusBarHeight = 20, kBarHeight = 44, kLineHeight = 24, kMargin = 12;
std::shared_ptr<Button> barButton(const std::string& title, std::function<void()> action) {
    auto button = Button::buttonWithType(Button::Type::System);
    button->setTitle(title, ControlStates::Normal);
    button->setTitleColor(Color::rgb255(0, 122, 255), ControlStates::Normal);
    // The callback is moved into the button's action and called without a null check, so callers
    // must pass a callable one.
    button->addAction(title, [action = std::move(action)](Control&) { action(); }, ControlEvent::TouchUpInside);
    return button;
}
}  // namespace compose_sheet_detail

ComposeSheetView::ComposeSheetView(Rect frame, std::string title, std::function<void()> cancel,
                                   std::function<void()> send)
    : View(frame) {
    setBackgroundColor(Color::white());
    title_ = std::make_shared<Label>();
    title_->setText(std::move(title));
    title_->setTextAlignment(TextAlignment::Center);
    cancel_ = compose_sheet_detail::barButton("Cancel", std::move(cancel));
    send_ = compose_sheet_detail::barButton("Send", std::move(send));
    separator_ = std::make_shared<View>();
    separator_->setBackgroundColor(Color::white(0.8));
    addSubview(separator_);
    addSubview(title_);
    addSubview(cancel_);
    addSubview(send_);
}

Rect ComposeSheetView::screenRect() { return Rect{{0, 0}, Device::screenSize()}; }

void ComposeSheetView::setLines(const std::vector<std::string>& lines) {
    RH_DCHECK_MAIN_THREAD();
    // Each label is taken off the view first; clearing the vector alone would leave the old lines
    // on screen.
    for (auto& label : lines_) label->removeFromSuperview();
    lines_.clear();
    for (const auto& text : lines) {
        auto label = std::make_shared<Label>();
        label->setText(text);
        label->setTextColor(Color::black());
        addSubview(label);
        lines_.push_back(label);
    }
    // The new labels have no frame until layoutSubviews runs.
    setNeedsLayout();
}

std::vector<std::string> ComposeSheetView::lines() const {
    std::vector<std::string> out;
    for (const auto& label : lines_) out.push_back(label->text());
    return out;
}

void ComposeSheetView::layoutSubviews() {
    using namespace compose_sheet_detail;
    const double w = bounds().size.width;
    // The bar sits under the status bar, a hairline below it.
    cancel_->setFrame({{kMargin, kStatusBarHeight}, {80, kBarHeight}});
    send_->setFrame({{w - kMargin - 80, kStatusBarHeight}, {80, kBarHeight}});
    // At width 320 Cancel spans 12 to 92, the title 100 to 220 and Send 228 to 308. Below 200 the
    // title's width stops at zero instead of going negative.
    title_->setFrame({{100, kStatusBarHeight}, {std::max(0.0, w - 200), kBarHeight}});
    separator_->setFrame({{0, kStatusBarHeight + kBarHeight}, {w, 0.5}});
    // The first line starts at 20 + 44 + 12 = 76 and the next at 100. Each has a fixed height,
    // whatever its text.
    double y = kStatusBarHeight + kBarHeight + kMargin;
    for (auto& label : lines_) {
        label->setFrame({{kMargin, y}, {std::max(0.0, w - 2 * kMargin), kLineHeight}});
        y += kLineHeight;
    }
}

}  // namespace rh
