// RHCaptureProgressBar: the thin bar across the capture screen that fills from the left while the
// user records and shows a white mark where each recorded clip ended.
//
// A button used purely as a view: it draws nothing itself and takes no touches. It owns one fill
// view (created by the first progress update, the lowest subview, coloured with the tint) and a
// pool of marks (0.5 pt wide, as high as the bar, white, subviews of the fill): hidden marks are
// reused before new ones are made and marks are never removed.
//
// `setProgress` and `setHistoryPercents` may be called from any thread: each posts its view work
// to the main queue, and the updates run there in the order they were posted. Marks whose update
// runs while no fill exists yet (no progress was posted before them) are dropped. Everything else
// is main-thread only.
#pragma once

#include <memory>
#include <vector>

#include "platform/ui/Control.h"

namespace rh {

class RHCaptureProgressBar : public Button {
public:
    static constexpr double kClipIndicatorWidth = 0.5;

    explicit RHCaptureProgressBar(Rect frame = {});

    // Main thread: the latest values the main queue applied.
    float progress() const { return progress_; }
    const std::vector<double>& historyPercents() const { return historyPercents_; }
    const std::shared_ptr<View>& progressIndicator() const { return progressIndicator_; }

    // The base's tint; the fill's colour when the fill exists. Main thread.
    void setTintColor(std::optional<Color> color);

    // Any thread.
    void setProgress(float progress);
    void setHistoryPercents(std::vector<double> percents);

    // A hidden mark for reuse (a new one when none is hidden); nullptr while there is no fill.
    // Main thread.
    std::shared_ptr<View> dequeueClipIndicatorView();

private:
    void applyProgress(float progress);
    void applyHistoryPercents(std::vector<double> percents);

    float progress_ = 0;
    std::vector<double> historyPercents_;
    std::shared_ptr<View> progressIndicator_;
};

}  // namespace rh
