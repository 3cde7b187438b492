// The small pieces around the live colour-filter preview:
// - RHFilterLayerViewController: the page laid over the picture for one colour filter, showing its
//   name (scene "filterLayerVC" of the "Main" storyboard, registered by registerCaptureScenes);
// - RHFilterControlViewController and RHFilterControlViewDelegate: a tuning panel whose slider
//   reports its value and tag to a delegate (the swipeable filter view answers it);
// - RHCoreImageView: a view that draws filter-layer pictures into a picture of its bounds at the
//   screen scale (the layer's contents), on a serial render queue.
//
// The two controllers are main-thread only. RHCoreImageView is created, sized and fed on the main
// thread; its drawing runs on its render queue ("RHCoreImageRenderQueue", one operation at a time)
// under the view's drawing lock and never while the application is in the background.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/dispatch/Queues.h"
#include "platform/media/FilterImage.h"
#include "platform/ui/Control.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Widgets.h"

namespace rh {

class RHFilterLayerViewController : public ViewController {
public:
    static constexpr const char* kSceneIdentifier = "filterLayerVC";

    const std::optional<std::string>& filterName() const { return filterName_; }
    // Stores the name and shows it at once when the view is loaded (else when it loads).
    void setFilterName(std::optional<std::string> name);

    std::shared_ptr<Label> filterNameLabel() const { return filterNameLabel_.lock(); }
    void setFilterNameLabel(const std::shared_ptr<Label>& label) { filterNameLabel_ = label; }

    // The scene's layout: a clear full-size view with the name centred.
    static std::shared_ptr<RHFilterLayerViewController> makeFromScene();

protected:
    void viewDidLoad() override;

private:
    std::optional<std::string> filterName_;
    std::weak_ptr<Label> filterNameLabel_;
};

class RHFilterControlViewDelegate {
public:
    virtual ~RHFilterControlViewDelegate() = default;
    virtual void sliderValueChanged(float value) = 0;
    virtual void sliderValueChanged(float value, int tag) = 0;
};

class RHFilterControlViewController : public ViewController {
public:
    std::shared_ptr<RHFilterControlViewDelegate> controlDelegate() const { return controlDelegate_.lock(); }
    void setControlDelegate(std::weak_ptr<RHFilterControlViewDelegate> d) { controlDelegate_ = std::move(d); }
    std::shared_ptr<Slider> bottomSlider() const { return bottomSlider_.lock(); }
    void setBottomSlider(const std::shared_ptr<Slider>& s) { bottomSlider_ = s; }
    std::shared_ptr<View> controlView() const { return controlView_.lock(); }
    void setControlView(const std::shared_ptr<View>& v) { controlView_ = v; }

    // The slider's value-changed action: the delegate hears the value and the slider's tag.
    void sliderChanged(Slider& slider);

    // The panel's layout: a full-size clear view; at its bottom the panel (id "filterControlPanel")
    // holding four sliders tagged 0-3 (the first is `bottomSlider`) and value labels tagged 10-13.
    static std::shared_ptr<RHFilterControlViewController> makeWithDefaultLayout();

protected:
    void viewDidLoad() override;

private:
    void toggleControlView();
    void sliderChangedControl(Control& control);
    std::weak_ptr<RHFilterControlViewDelegate> controlDelegate_;
    std::weak_ptr<Slider> bottomSlider_;
    std::weak_ptr<View> controlView_;
};

class RHCoreImageView : public View {
public:
    static constexpr const char* kRenderQueueName = "RHCoreImageRenderQueue";
    static constexpr const char* kSetUpErrorLine = "ERROR: Couldn't create or set the EAGLContext during setup.";

    explicit RHCoreImageView(Rect frame = {});
    ~RHCoreImageView() override;  // waits for a render that is running

    // The last picture given (empty before any).
    FilterImage coreImage() const;
    // Cancels the renders still waiting and queues one render of `image` into the view's bounds at
    // the screen scale, both taken now. The caller never waits.
    void setCoreImage(FilterImage image);

    // The last picture drawn (bounds x scale pixels) and how many draws have run; any thread.
    ImagePtr renderedImage() const;
    size_t drawCount() const;

    // Draws the current picture into a target of `pixelRect` now (what a redraw of the view asks
    // for), on the calling thread, under the drawing lock; nothing in the background.
    void drawInRect(Rect pixelRect);

    // The part of a picture of `extent` drawn into a target of `target`'s aspect: the full width,
    // the height cut (or extended) around the centre.
    static Rect sourceRectForPicture(Rect extent, Rect target);

    // Runs at the start of every draw on the drawing thread, with the picture about to be drawn
    // (tests hold a render there).
    void setDrawObserverForTesting(std::function<void(const FilterImage&)> observer);

private:
    struct RenderState;
    std::shared_ptr<RenderState> state_;
    std::unique_ptr<OperationQueue> renderQueue_;
};

}  // namespace rh
