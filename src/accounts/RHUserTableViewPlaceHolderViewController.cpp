/*
 * Builds the empty-list view in code and keeps its single label in step with the stored text and
 * colour. The view tree owns the label and this class only observes it, so the setters still work
 * when the label is gone.
 */
#include "accounts/RHUserTableViewPlaceHolderViewController.h"

#include "platform/ui/Control.h"
#include "widgets/AppLook.h"

namespace rh {

void RHUserTableViewPlaceHolderViewController::loadView() {
    auto root = std::make_shared<View>(Rect(0, 0, 320, 480));
    root->setBackgroundColor(Color::white());
    root->setAutoresizingMask(Autoresizing::FlexibleWidth | Autoresizing::FlexibleHeight);
    auto label = std::make_shared<Label>(Rect(20, 200, 280, 44));
    label->setAccessibilityIdentifier("placeholderText");
    // The side margins stay fixed while the width stretches: the label is 280 wide in a 320 view
    // and 335 in a 375 one.
    label->setAutoresizingMask(Autoresizing::FlexibleWidth | Autoresizing::FlexibleTopMargin |
                               Autoresizing::FlexibleBottomMargin);
    label->setTextAlignment(TextAlignment::Center);
    label->setNumberOfLines(0);
    label->setFont(AppFont::appFontRegularWithSize(15));
    label->setTextColor(color_.value_or(AppColor::appTextGrayColor()));
    label->setText(text_);
    root->addSubview(label);
    label_ = label;
    setView(root);
}

void RHUserTableViewPlaceHolderViewController::setPlaceholderText(std::string text) {
    text_ = std::move(text);
    if (auto label = label_.lock()) label->setText(text_);
}

void RHUserTableViewPlaceHolderViewController::setPlaceholderTextColor(std::optional<Color> color) {
    // Passing nullopt brings back the default grey.
    color_ = color;
    if (auto label = label_.lock()) label->setTextColor(color_.value_or(AppColor::appTextGrayColor()));
}

}  // namespace rh
