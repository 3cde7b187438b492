/*
 * Builds the filter name page and the slider panel, and renders filter pictures off the main
 * thread. In RHCoreImageView a picture goes from setCoreImage to a serial queue, is drawn into a
 * bitmap there, and returns to the main loop to become the layer's contents. The queue's work
 * shares a RenderState with the view instead of holding the view itself. drawLock covers the
 * picture, the result, the counter and the observer for the whole of a draw, while the view
 * pointer has its own lock.
 */
#include "capture/RHFilterPreviewViews.h"

#include "platform/base/Log.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Application.h"
#include "platform/graphics/Bitmap.h"
#include "platform/media/Filter.h"
#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/Window.h"

namespace rh {

// --- RHFilterLayerViewController ---

void RHFilterLayerViewController::setFilterName(std::optional<std::string> name) {
    filterName_ = std::move(name);
    // Before loading there is no label to fill; viewDidLoad reads the stored name later. A missing
    // name shows as empty text.
    if (!isViewLoaded()) return;
    if (auto label = filterNameLabel()) label->setText(filterName_.value_or(""));
}

void RHFilterLayerViewController::viewDidLoad() {
    if (auto label = filterNameLabel()) label->setText(filterName_.value_or(""));
}

std::shared_ptr<RHFilterLayerViewController> RHFilterLayerViewController::makeFromScene() {
    auto vc = ViewController::make<RHFilterLayerViewController>();
    vc->setViewBuilder([](ViewController& c) {
        auto& self = static_cast<RHFilterLayerViewController&>(c);
        auto view = std::make_shared<View>(Rect(0, 0, 320, 568));
        view->setBackgroundColor(Color::clear());
        // Lets touches through to the views beneath, as this page covers the whole picture.
        view->setUserInteractionEnabled(false);
        auto label = std::make_shared<Label>(Rect(0, 0, 320, 568));
        label->setTextAlignment(TextAlignment::Center);
        label->setTextColor(Color::white());
        label->setAutoresizingMask(Autoresizing::FlexibleWidth | Autoresizing::FlexibleHeight);
        view->addSubview(label);
        self.setFilterNameLabel(label);
        return view;
    });
    return vc;
}

// --- RHFilterControlViewController ---

void RHFilterControlViewController::viewDidLoad() {
    std::weak_ptr<RHFilterControlViewController> weak =
        std::static_pointer_cast<RHFilterControlViewController>(shared());
    // The view owns the recognizer and so its closure; a strong pointer to the controller here
    // would close an ownership cycle.
    view()->addGestureRecognizer(std::make_shared<TapGestureRecognizer>([weak](GestureRecognizer&) {
        if (auto self = weak.lock()) self->toggleControlView();
    }));
    // Taps on the panel itself stop here, so they never toggle it.
    if (auto panel = controlView()) {
        panel->addGestureRecognizer(std::make_shared<TapGestureRecognizer>([](GestureRecognizer&) {}));
    }
}

void RHFilterControlViewController::toggleControlView() {
    if (auto panel = controlView()) panel->setHidden(!panel->isHidden());
}

void RHFilterControlViewController::sliderChanged(Slider& slider) {
    // The tag tells the delegate which of the sliders moved, so the overload with a tag is the one
    // called.
    if (auto d = controlDelegate()) d->sliderValueChanged(float(slider.value()), slider.tag());
}

std::shared_ptr<RHFilterControlViewController> RHFilterControlViewController::makeWithDefaultLayout() {
    auto vc = ViewController::make<RHFilterControlViewController>();
    vc->setViewBuilder([](ViewController& c) {
        auto& self = static_cast<RHFilterControlViewController&>(c);
        auto self_ptr = std::static_pointer_cast<RHFilterControlViewController>(self.shared());
        auto view = std::make_shared<View>(Rect(0, 0, 320, 568));
        view->setBackgroundColor(Color::clear());
        auto panel = std::make_shared<View>(Rect(0, 368, 320, 200));
        panel->setAccessibilityIdentifier("filterControlPanel");
        panel->setBackgroundColor(Color::rgba(0, 0, 0, 0.5));
        // Rows are 45 points apart: the one with tag 3 starts at 145 and ends at 175, inside the
        // panel's 200. Its label gets tag 13, so a label is found by adding 10 to its slider's
        // tag.
        for (int tag = 0; tag < 4; ++tag) {
            auto slider = std::make_shared<Slider>(Rect(10, 10 + 45.0 * tag, 220, 30));
            slider->setTag(tag);
            slider->setAccessibilityIdentifier("filterSlider" + std::to_string(tag));
            slider->addTarget(self_ptr, &RHFilterControlViewController::sliderChangedControl, ControlEvent::ValueChanged);
            panel->addSubview(slider);
            if (tag == 0) self.setBottomSlider(slider);
            auto label = std::make_shared<Label>(Rect(240, 10 + 45.0 * tag, 70, 30));
            label->setTag(10 + tag);
            label->setTextColor(Color::white());
            panel->addSubview(label);
        }
        view->addSubview(panel);
        // Must be set while the view is being built, because viewDidLoad looks the panel up to
        // attach its tap recognizer.
        self.setControlView(panel);
        return view;
    });
    return vc;
}

void RHFilterControlViewController::sliderChangedControl(Control& control) {
    if (auto* slider = dynamic_cast<Slider*>(&control)) sliderChanged(*slider);
}

// --- RHCoreImageView ---

struct RHCoreImageView::RenderState {
    std::mutex drawLock;  // the view's drawing lock
    FilterImage image;
    ImagePtr rendered;
    size_t draws = 0;
    std::function<void(const FilterImage&)> observer;
    std::mutex viewMu;  // guards `view` only, so feeding never waits for a draw
    std::weak_ptr<View> view;
};

RHCoreImageView::RHCoreImageView(Rect frame)
    : View(frame), state_(std::make_shared<RenderState>()),
      renderQueue_(std::make_unique<OperationQueue>(kRenderQueueName, 1)) {}

RHCoreImageView::~RHCoreImageView() {
    // Waiting renders are dropped first, so the reset below has at most the running one to wait
    // for.
    renderQueue_->cancelAllOperations();
    renderQueue_.reset();  // waits for the render that runs
}

FilterImage RHCoreImageView::coreImage() const {
    // Waits for a draw in progress. A new picture becomes current when its render starts, so until
    // then this returns the earlier one.
    std::lock_guard lock(state_->drawLock);
    return state_->image;
}

ImagePtr RHCoreImageView::renderedImage() const {
    std::lock_guard lock(state_->drawLock);
    return state_->rendered;
}

size_t RHCoreImageView::drawCount() const {
    std::lock_guard lock(state_->drawLock);
    return state_->draws;
}

void RHCoreImageView::setDrawObserverForTesting(std::function<void(const FilterImage&)> observer) {
    // The observer is called with drawLock held, and that mutex is not recursive: it must not call
    // coreImage, renderedImage, drawCount or this setter on the same view.
    std::lock_guard lock(state_->drawLock);
    state_->observer = std::move(observer);
}

Rect RHCoreImageView::sourceRectForPicture(Rect extent, Rect target) {
    if (target.width() <= 0) return extent;
    const double w = extent.width();
    // Gives the source the target's aspect. A 640x480 picture for a 320x180 target uses a height
    // of 360 from y 60; for a 320x320 target the height is 640 from y -80, beyond the picture at
    // both ends.
    const double h = w * target.height() / target.width();
    return Rect(extent.x(), extent.y() + (extent.height() - h) / 2, w, h);
}

namespace {

// Draws `image` into a fresh target of `pixelRect`'s size under the drawing lock; nothing in the
// background. Returns whether it drew.
bool coreImageViewDraw(const std::shared_ptr<void>& keep, std::mutex& mu, FilterImage& current,
                       const std::optional<FilterImage>& next, ImagePtr& rendered, size_t& draws,
                       const std::function<void(const FilterImage&)>& observer, Rect pixelRect, double scale) {
    (void)keep;
    std::lock_guard lock(mu);
    // Stored before the background check, so a picture that arrives in the background is kept for
    // a later drawInRect.
    if (next) current = *next;
    if (Application::shared().state() == Application::State::Background) return false;
    if (observer) observer(current);
    const int width = int(pixelRect.width());
    const int height = int(pixelRect.height());
    if (width <= 0 || height <= 0) return false;
    Bitmap target(width, height, Color::rgba(0.1, 0.1, 0.1, 1.0));
    // Counts targets filled, not pictures shown: an empty or infinite picture, or a failed draw,
    // still counts and replaces `rendered` with the target as it stands.
    ++draws;
    if (!current.isEmpty() && !current.isInfinite()) {
        const Rect source = RHCoreImageView::sourceRectForPicture(current.extent(), pixelRect);
        if (auto status = FilterContext::draw(current, Rect(0, 0, width, height), source, target); !status.ok()) {
            RH_LOG(Warning) << "core image view: cannot draw the picture: " << status.error().debugDescription();
        }
    }
    rendered = Image::fromBitmap(std::move(target), scale);
    return true;
}

}  // namespace

void RHCoreImageView::drawInRect(Rect pixelRect) {
    auto& s = *state_;
    std::function<void(const FilterImage&)> observer;
    {
        std::lock_guard lock(s.drawLock);
        // Copied in a scope of its own because coreImageViewDraw takes the same lock again.
        observer = s.observer;
    }
    coreImageViewDraw(state_, s.drawLock, s.image, std::nullopt, s.rendered, s.draws, observer, pixelRect,
                      Screen::mainScale());
}

void RHCoreImageView::setCoreImage(FilterImage image) {
    const double scale = Screen::mainScale();
    // Bounds and scale are read here on the caller's thread, so the render never touches the view.
    // At scale 2, bounds of 160x90 become 320x180 pixels.
    const Rect b = bounds();
    const Rect pixelRect(b.x(), b.y(), b.width() * scale, b.height() * scale);
    {
        std::lock_guard lock(state_->viewMu);
        // Needs the view to be owned by a shared_ptr already, which is not yet so in the
        // constructor; hence it is set on each call.
        state_->view = std::static_pointer_cast<View>(shared_from_this());
    }
    // The newest picture wins: renders not yet started are dropped, so a fast feed does not build
    // up a backlog.
    renderQueue_->cancelAllOperations();
    std::weak_ptr<RenderState> weakState = state_;
    renderQueue_->addOperation([weakState, image = std::move(image), pixelRect, scale] {
        auto s = weakState.lock();
        if (!s) return;
        std::function<void(const FilterImage&)> observer;
        {
            std::lock_guard lock(s->drawLock);
            observer = s->observer;
        }
        if (!coreImageViewDraw(s, s->drawLock, s->image, image, s->rendered, s->draws, observer, pixelRect, scale)) return;
        RunLoop::main().post([weakState] {
            auto st = weakState.lock();
            if (!st) return;
            // The view is locked only here on the main loop. Were the render thread to hold the
            // last reference, the destructor would run there and wait for its own operation.
            std::shared_ptr<View> view;
            ImagePtr picture;
            {
                std::lock_guard lock(st->viewMu);
                view = st->view.lock();
            }
            {
                std::lock_guard lock(st->drawLock);
                // Reads the latest result, which may be newer than the draw that posted this
                // block. The two locks are taken in turn, never nested, so they cannot deadlock
                // each other.
                picture = st->rendered;
            }
            if (view) view->layer().setContents(picture);
        });
    });
}

}  // namespace rh
