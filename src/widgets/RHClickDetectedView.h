// RHClickDetectedView: a plain view that tells its delegate about single and double taps and keeps
// the two apart. A touch that ends cancels the single tap still waiting; a tap count of 1 reports
// `singleClicked` 0.5 s later (unless a second tap cancels it), a tap count of 2 reports
// `doubleClicked` and then `doubleClickedLocation` (the point in the view) at once, any other count
// reports nothing. Each report goes only to a delegate that answers it. Without a delegate the
// touches go on up the responder chain and nothing is reported.
//
// The full-screen klippet cell lays one over its video (tap to pause, double tap to like); the
// find-friends and mention screens keep one below their search bars.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/ui/View.h"

namespace rh {

class RHClickDetectedView;

// Every method is optional: a delegate answers those whose bit it sets in clickEventsAnswered().
class ClickEventDelegate {
public:
    enum Answer : unsigned { SingleClicked = 1, DoubleClicked = 2, DoubleClickedLocation = 4, All = 7 };
    virtual ~ClickEventDelegate() = default;
    virtual unsigned clickEventsAnswered() const { return All; }
    virtual void singleClicked(RHClickDetectedView& view) {}
    virtual void doubleClicked(RHClickDetectedView& view) {}
    virtual void doubleClickedLocation(RHClickDetectedView& view, Point location) {}
};

class RHClickDetectedView : public View {
public:
    static constexpr double kSingleTapDelay = 0.5;

    explicit RHClickDetectedView(Rect frame = {});
    void awakeFromNib();

    std::shared_ptr<ClickEventDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<ClickEventDelegate> delegate) { delegate_ = std::move(delegate); }
    // True while a single-tap report waits.
    bool hasPendingSingleClick() const { return pending_; }

    void touchesEnded(const TouchSet& touches, const Event& event) override;

private:
    void cancelPendingSingleClick();

    std::weak_ptr<ClickEventDelegate> delegate_;
    uint64_t generation_ = 0;
    bool pending_ = false;
};

}  // namespace rh
