// SlidingTabController: child screens shown one at a time under a strip of titled buttons
// ("slidingtab.N", N from 0) with a moving indicator under the selected one. The strip's items are
// `itemWidth` wide (0: the width shared out), the indicator takes `indicatorColor` and lies inside
// its item by `indicatorInsets`. A tap on a button (or setSelectedIndex) pages to that child; a
// child's view is loaded when it is first shown; the delegate (held weakly) hears every change of
// the selected child made by a tap.
//
// Main thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/Control.h"
#include "platform/ui/UIValues.h"
#include "platform/ui/ViewController.h"

namespace rh {

class SlidingTabController;

class SlidingTabControllerDelegate {
public:
    virtual ~SlidingTabControllerDelegate() = default;
    virtual void didSelectViewController(SlidingTabController& tabs, ViewController& selected) = 0;
};

class SlidingTabController : public ViewController {
public:
    static constexpr double kStripHeight = 40;
    static constexpr double kIndicatorHeight = 2;

    // The children's titles name the tabs.
    explicit SlidingTabController(std::vector<std::shared_ptr<ViewController>> tabs);

    double itemWidth = 0;
    Color indicatorColor = Color::black();
    EdgeInsets indicatorInsets;
    std::weak_ptr<SlidingTabControllerDelegate> delegate;

    const std::vector<std::shared_ptr<ViewController>>& tabs() const { return tabs_; }
    size_t selectedIndex() const { return selected_; }
    std::shared_ptr<ViewController> selectedViewController() const { return tabs_.empty() ? nullptr : tabs_[selected_]; }
    // Pages to the tab; the delegate hears it only when `notify`.
    void setSelectedIndex(size_t index, bool notify = false);
    std::shared_ptr<Button> tabButton(size_t index) const { return index < buttons_.size() ? buttons_[index] : nullptr; }
    const std::shared_ptr<View>& indicator() const { return indicator_; }
    // Whether the tab's view has been loaded (shown once).
    bool isTabLoaded(size_t index) const { return index < tabs_.size() && tabs_[index]->isViewLoaded(); }

    void loadView() override;
    void viewDidLayoutSubviews() override;

private:
    double effectiveItemWidth() const;
    void showSelected();
    std::vector<std::shared_ptr<ViewController>> tabs_;
    std::vector<std::shared_ptr<Button>> buttons_;
    std::shared_ptr<View> strip_, indicator_, content_;
    size_t selected_ = 0;
};

}  // namespace rh
