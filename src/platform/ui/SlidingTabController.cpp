#include "platform/ui/SlidingTabController.h"

#include "platform/ui/Widgets.h"

namespace rh {

SlidingTabController::SlidingTabController(std::vector<std::shared_ptr<ViewController>> tabs) : tabs_(std::move(tabs)) {}

double SlidingTabController::effectiveItemWidth() const {
    if (itemWidth > 0) return itemWidth;
    const double width = isViewLoaded() ? const_cast<SlidingTabController*>(this)->view()->bounds().size.width : 0;
    return tabs_.empty() ? width : width / double(tabs_.size());
}

void SlidingTabController::loadView() {
    auto root = std::make_shared<View>(Rect(0, 0, 320, 480));
    root->setBackgroundColor(Color::white());
    root->setAutoresizingMask(Autoresizing::FlexibleWidth | Autoresizing::FlexibleHeight);
    strip_ = std::make_shared<View>(Rect(0, 0, 320, kStripHeight));
    strip_->setBackgroundColor(Color::white());
    root->addSubview(strip_);
    std::weak_ptr<SlidingTabController> weak = std::static_pointer_cast<SlidingTabController>(shared());
    for (size_t i = 0; i < tabs_.size(); ++i) {
        auto button = std::make_shared<Button>();
        button->setAccessibilityIdentifier("slidingtab." + std::to_string(i));
        button->setTitle(tabs_[i]->title(), ControlStates::Normal);
        button->setTitleColor(Color::rgb255(153, 153, 153), ControlStates::Normal);
        button->setTitleColor(Color::black(), ControlStates::Selected);
        button->addAction(
            "tabTapped:",
            [weak, i](Control&) {
                auto self = weak.lock();
                if (!self || self->selected_ == i) return;
                self->setSelectedIndex(i, true);
            },
            ControlEvent::TouchUpInside);
        strip_->addSubview(button);
        buttons_.push_back(button);
    }
    indicator_ = std::make_shared<View>();
    indicator_->setAccessibilityIdentifier("slidingtab.indicator");
    strip_->addSubview(indicator_);
    content_ = std::make_shared<View>(Rect(0, kStripHeight, 320, 480 - kStripHeight));
    content_->setAutoresizingMask(Autoresizing::FlexibleWidth | Autoresizing::FlexibleHeight);
    root->addSubview(content_);
    setView(root);
    for (const auto& tab : tabs_) addChildViewController(tab);
    for (const auto& tab : tabs_) tab->didMoveToParentViewController(this);
    showSelected();
}

void SlidingTabController::viewDidLayoutSubviews() {
    ViewController::viewDidLayoutSubviews();
    const Rect bounds = view()->bounds();
    strip_->setFrame(Rect(0, 0, bounds.size.width, kStripHeight));
    content_->setFrame(Rect(0, kStripHeight, bounds.size.width, bounds.size.height - kStripHeight));
    const double width = effectiveItemWidth();
    for (size_t i = 0; i < buttons_.size(); ++i) buttons_[i]->setFrame(Rect(width * double(i), 0, width, kStripHeight));
    indicator_->setBackgroundColor(indicatorColor);
    indicator_->setFrame(Rect(width * double(selected_) + indicatorInsets.left, kStripHeight - kIndicatorHeight,
                              width - indicatorInsets.left - indicatorInsets.right, kIndicatorHeight));
    if (auto tab = selectedViewController(); tab && tab->isViewLoaded()) tab->view()->setFrame(content_->bounds());
}

void SlidingTabController::showSelected() {
    if (!content_) return;
    for (size_t i = 0; i < tabs_.size(); ++i) {
        if (i == selected_) continue;
        if (tabs_[i]->isViewLoaded()) tabs_[i]->view()->removeFromSuperview();
        if (i < buttons_.size()) buttons_[i]->setSelected(false);
    }
    if (tabs_.empty()) return;
    auto tab = tabs_[selected_];
    tab->view()->setFrame(content_->bounds());
    tab->view()->setAutoresizingMask(Autoresizing::FlexibleWidth | Autoresizing::FlexibleHeight);
    content_->addSubview(tab->view());
    if (selected_ < buttons_.size()) buttons_[selected_]->setSelected(true);
    view()->setNeedsLayout();
}

void SlidingTabController::setSelectedIndex(size_t index, bool notify) {
    if (index >= tabs_.size()) return;
    selected_ = index;
    if (isViewLoaded()) {
        showSelected();
        view()->layoutIfNeeded();
    }
    if (notify)
        if (auto d = delegate.lock()) d->didSelectViewController(*this, *tabs_[index]);
}

}  // namespace rh
