/*
 * Builds a scrolling row of video stills and turns its scroll offset and a draggable window end
 * into a start time and a length in seconds. viewDidLoad and changedSpeed both go through
 * buildStrip, which sizes the slots, settles window and start, reports them and then has
 * drawThumbnails request pictures. These come back through showThumbnail on the main queue,
 * matched to slots by time and to builds by generation_. Scrolling updates startTime_, panning
 * updates windowEnd_ and durationTime_. videoURL has to be set before the view loads, because
 * viewDidLoad reads it there.
 */
#include "songs/RHVideoTrimViewController.h"

#include <algorithm>
#include <cmath>

#include "platform/dispatch/Queues.h"
#include "platform/media/AssetImageGenerator.h"
#include "platform/media/FilterImage.h"
#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/Widgets.h"

namespace rh {

namespace {

constexpr double kTrimStripY = 22;
constexpr double kTrimStripHeight = 56;
constexpr double kTrimLineHeight = 2;

}  // namespace

std::shared_ptr<RHVideoTrimViewController> RHVideoTrimViewController::make() {
    return ViewController::make<RHVideoTrimViewController>();
}

// generator_ is still null if the view never loaded.
RHVideoTrimViewController::~RHVideoTrimViewController() {
    if (generator_) generator_->cancelAllImageGeneration();
}

// Matches exact angles only: 270 gives 0, not the 2 that -90 gives. The results are cast to
// ImageOrientation, so they must stay in step with that enum.
int RHVideoTrimViewController::orientationForDegrees(float degrees) {
    if (degrees == 90) return 3;
    if (degrees == 180) return 1;
    if (degrees == -90) return 2;
    return 0;
}

void RHVideoTrimViewController::loadView() {
    auto root = std::make_shared<RHVideoTrimView>(Rect(0, 0, kLayoutWidth, 100));
    root->setBackgroundColor(Color::clear());
    root->setAccessibilityIdentifier("videoTrim");
    setView(root);
}

void RHVideoTrimViewController::viewDidLoad() {
    // 1.1, 1.2: the video, its length and the still generator.
    asset_ = URLAsset::make(videoURL);
    const double seconds = asset_->duration().seconds();
    // An unknown or non-finite length becomes 0, which gives an empty strip instead of a NaN slot
    // count.
    duration_ = std::isfinite(seconds) && seconds > 0 ? seconds : 0;
    generator_ = AssetImageGenerator::make(asset_);
    generator_->setMaximumSize(kThumbnailPixels);
    placeholder_ = Image::filledWithColor(Color::rgb255(128, 128, 128), Size(kThumbnailWidth, kTrimStripHeight));

    strip_ = std::make_shared<ScrollView>(Rect(0, kTrimStripY, kLayoutWidth, kTrimStripHeight));
    strip_->setAccessibilityIdentifier("videoTrim.strip");
    strip_->setBounces(false);
    strip_->setAlwaysBounceHorizontal(false);
    strip_->setClipsToBounds(false);
    strip_->setContentInset(EdgeInsets{});
    strip_->setBackgroundColor(Color::clear());
    strip_->setShowsHorizontalScrollIndicator(false);
    strip_->setDelegate(std::dynamic_pointer_cast<ScrollViewDelegate>(shared()));
    view()->addSubview(strip_);

    // The window: the shade right of it, its borders and the handle at its end.
    grayView_ = std::make_shared<View>(Rect(kPointRange, kTrimStripY, kLayoutWidth, kTrimStripHeight));
    grayView_->setBackgroundColor(Color::rgb255(0, 0, 0, 0.6));
    grayView_->setAccessibilityIdentifier("videoTrim.shade");
    view()->addSubview(grayView_);
    const Color border = Color::rgb255(255, 255, 255);
    topLine_ = std::make_shared<View>(Rect(0, kTrimStripY - kTrimLineHeight, kPointRange, kTrimLineHeight));
    bottomLine_ = std::make_shared<View>(Rect(0, kTrimStripY + kTrimStripHeight, kPointRange, kTrimLineHeight));
    for (const auto& line : {topLine_, bottomLine_}) {
        line->setBackgroundColor(border);
        line->setUserInteractionEnabled(false);
        view()->addSubview(line);
    }
    // The handle is centred on the window's end: x runs from 285 to 315 for an end of 300, and the
    // grip inside it (12 to 18) is centred on 300 too.
    slider_ = std::make_shared<View>(Rect(kPointRange - kHandleWidth + 15, kTrimStripY - 8, kHandleWidth,
                                          kTrimStripHeight + 16));
    slider_->setBackgroundColor(Color::clear());
    slider_->setAccessibilityIdentifier("videoTrim.handle");
    auto grip = std::make_shared<View>(Rect(kHandleWidth - 15 - 3, 0, 6, kTrimStripHeight + 16));
    grip->setBackgroundColor(border);
    grip->layer().setCornerRadius(3);
    grip->setUserInteractionEnabled(false);
    slider_->addSubview(grip);
    view()->addSubview(slider_);

    // 1.3: one handler for both recognisers.
    std::weak_ptr<ViewController> weak = shared();
    // The views own the recognisers and the controller owns the views, so a strong capture here
    // would be a cycle. The downcast holds because only pan recognisers are given this handler.
    auto onPan = [weak](GestureRecognizer& g) {
        if (auto self = std::dynamic_pointer_cast<RHVideoTrimViewController>(weak.lock()))
            self->handleGrayViewPan(static_cast<PanGestureRecognizer&>(g));
    };
    grayPan_ = std::make_shared<PanGestureRecognizer>(onPan);
    sliderPan_ = std::make_shared<PanGestureRecognizer>(onPan);
    grayView_->addGestureRecognizer(grayPan_);
    slider_->addGestureRecognizer(sliderPan_);

    // 1.4
    windowEnd_ = kPointRange;
    buildStrip(int(std::ceil(duration_ / (kImageDuration * nowSpeed_))));
}

// Needs nowSpeed_ already updated. Existing slots are reused and keep their old picture until the
// new one arrives; thumbnails_, shown_ and pictures_ grow and shrink together, so one index fits
// all three.
void RHVideoTrimViewController::buildStrip(int count) {
    count = std::max(0, count);
    const double height = strip_->frame().height();
    // 2.1: the previous last thumbnail gets its full width back.
    if (!thumbnails_.empty()) {
        // It was narrowed to the clip's remainder, and further slots may now follow it.
        auto& last = thumbnails_.back();
        Rect f = last->frame();
        last->setFrame(Rect(f.x(), f.y(), kThumbnailWidth, height));
    }
    // 2.2, 2.3
    const double step = kImageDuration * nowSpeed_;
    const int32_t timescale = asset_->duration().timescale > 0 ? asset_->duration().timescale : 600;
    times_.clear();
    for (int j = 0; j < count; ++j) {
        if (size_t(j) >= thumbnails_.size()) {
            auto slot = std::make_shared<ImageView>(Rect(kThumbnailWidth * j, 0, kThumbnailWidth, height));
            slot->setImage(placeholder_);
            slot->setContentMode(ContentMode::ScaleAspectFill);
            slot->setClipsToBounds(true);
            slot->setAccessibilityIdentifier("videoTrim.thumbnail");
            strip_->addSubview(slot);
            thumbnails_.push_back(slot);
            shown_.push_back(MediaTime::invalid());
            pictures_.push_back(nullptr);
        }
        times_.push_back(MediaTime::makeWithSeconds(step * j, timescale));
    }
    while (thumbnails_.size() > size_t(count)) {
        thumbnails_.back()->removeFromSuperview();
        thumbnails_.pop_back();
        shown_.pop_back();
        pictures_.pop_back();
    }
    // 2.4 - 2.6
    const double contentWidth = kPointRange * duration_ / (15 * nowSpeed_);
    strip_->setContentSize(Size(contentWidth, height));
    if (!thumbnails_.empty()) {
        auto& last = thumbnails_.back();
        Rect f = last->frame();
        last->setFrame(Rect(f.x(), f.y(), contentWidth - kThumbnailWidth * double(count - 1), height));
    }
    rightBounds_ = std::min(contentWidth, kPointRange);
    // 2.7: a remainder narrower than the strip moves the window's end there (not clamped).
    const double remainder = contentWidth - strip_->contentOffset().x;
    // With that clip at speed 2 and offset 0, the remainder 200 becomes the end, which stands for
    // 20 s. Going back to speed 1 leaves the end at 200, now 10 s: a rebuild does not widen the
    // window.
    if (remainder < strip_->frame().width()) windowEnd_ = remainder;
    layoutWindow(windowEnd_);
    // 2.8
    startTime_ = startForOffset(strip_->contentOffset().x);
    durationTime_ = durationFor(windowEnd_);
    if (auto d = target()) d->videoTrimDidChangedStartTime(startTime_, durationTime_);
    // 2.9
    drawThumbnails();
}

void RHVideoTrimViewController::drawThumbnails() {
    // The previous build's requests are cancelled; what still arrives from them is dropped.
    generator_->cancelAllImageGeneration();
    // Raised even when there are no slots, so pictures already queued from the previous build are
    // dropped in that case too.
    const uint64_t generation = ++generation_;
    const double step = kImageDuration * nowSpeed_;
    if (times_.empty()) return;
    std::weak_ptr<ViewController> weak = shared();
    generator_->generateImagesAsynchronously(
        times_, [weak, generation, step](MediaTime requested, PixelBufferRef image, MediaTime,
                                         ImageGeneratorResult result, std::optional<Error>) {
            if (result == ImageGeneratorResult::Cancelled) return;
            // A picture that cannot be made leaves its slot grey (the last slot still completes).
            ImagePtr picture;
            if (result == ImageGeneratorResult::Succeeded && image)
                if (auto bitmap = FilterImage::withPixelBuffer(image).bitmap(); bitmap.ok())
                    picture = Image::fromBitmap(std::move(*bitmap));
            // Only the weak pointer is carried on the generator's side; the controller is locked
            // and touched on the main queue.
            mainQueue().post(Task([weak, generation, step, requested, picture] {
                if (auto self = std::dynamic_pointer_cast<RHVideoTrimViewController>(weak.lock()))
                    self->showThumbnail(generation, step, requested, picture);
            }));
        });
}

void RHVideoTrimViewController::showThumbnail(uint64_t generation, double step, MediaTime requested,
                                              const ImagePtr& picture) {
    if (generation != generation_) return;  // from a build that has been replaced
    // Rounded because the requested time was itself fitted to the asset's timescale: with step
    // 3.75 a time of 3.73 still gives slot 1.
    const double slotIndex = std::round(requested.seconds() / step);
    // Written as a negation so that NaN is rejected as well, before the cast to size_t.
    if (!(slotIndex >= 0) || slotIndex >= double(thumbnails_.size())) return;
    const size_t slot = size_t(slotIndex);
    if (picture) {
        // Kept unrotated so changedRotation can turn it again without a new request.
        pictures_[slot] = picture;
        shown_[slot] = requested;
        thumbnails_[slot]->setImage(picture->withOrientation(ImageOrientation(orientation_)));
    }
    if (slot + 1 == thumbnails_.size())
        if (auto d = target()) d->videoTrimImageGeneratorComplete();
}

// Moves everything that depends on the window's end but leaves durationTime_ and the reports to
// the caller. For an end of 200 the shade covers 200 to 320, the right inset is 120 and the handle
// starts at 185.
void RHVideoTrimViewController::layoutWindow(double end) {
    windowEnd_ = end;
    const Rect shade = grayView_->frame();
    grayView_->setFrame(Rect(end, shade.y(), std::max(0.0, kLayoutWidth - end), shade.height()));
    EdgeInsets inset = strip_->contentInset();
    // The strip's end can be scrolled up to the window's end.
    inset.right = kLayoutWidth - end;
    strip_->setContentInset(inset);
    for (const auto& line : {topLine_, bottomLine_}) {
        const Rect f = line->frame();
        line->setFrame(Rect(0, f.y(), std::max(0.0, end), f.height()));
    }
    const Rect handle = slider_->frame();
    slider_->setFrame(Rect(end - handle.width() + 15, handle.y(), handle.width(), handle.height()));
}

// Content 400 points wide for 20 s puts offset 100 at 5 s. An empty strip gives 0 rather than a
// division by zero.
double RHVideoTrimViewController::startForOffset(double offset) const {
    const double contentWidth = strip_->contentSize().width;
    return contentWidth > 0 ? duration_ * offset / contentWidth : 0;
}

void RHVideoTrimViewController::handleGrayViewPan(PanGestureRecognizer& pan) {
    const auto state = pan.state();
    if (state == GestureRecognizerState::Began || state == GestureRecognizerState::Changed) {
        double end = windowEnd_ + pan.translationInView(view().get()).x;
        // Reset at every event, so each translation is only the step since the last one and can be
        // added to windowEnd_.
        pan.setTranslationInView(Point(0, 0), view().get());
        if (end <= kMinimumWindow) end = kMinimumWindow;
        if (end >= kLayoutWidth) end = kLayoutWidth;
        // Applied last, so it wins over the minimum: a 0.5 s clip at speed 1 has 10 points of
        // content, and its end stays at 10 rather than 20.
        if (end > rightBounds_) end = rightBounds_;
        layoutWindow(end);
        view()->setNeedsLayout();
        durationTime_ = durationFor(end);
        if (auto d = target()) d->videoTrimChangingDuration(durationTime_);
    } else if (state == GestureRecognizerState::Ended) {
        if (windowEnd_ > rightBounds_) layoutWindow(rightBounds_);
        durationTime_ = durationFor(windowEnd_);
        if (auto d = target()) d->videoTrimDidChangedDuration(durationTime_);
    }
}

void RHVideoTrimViewController::changedSpeed(double speed) {
    // Also turns away NaN; zero would divide by zero below.
    if (!(speed > 0)) return;
    Point offset = strip_->contentOffset();
    // Uses the old speed, so it must run before nowSpeed_ changes. It keeps the start time: offset
    // 100 of 400 points at speed 1 becomes 50 of 200 at speed 2, both 5 s in a 20 s clip.
    offset.x = offset.x * nowSpeed_ / speed;
    nowSpeed_ = speed;
    strip_->setContentOffset(offset);
    buildStrip(int(std::ceil(duration_ / (kImageDuration * speed))));
}

void RHVideoTrimViewController::changedRotation(float degrees) {
    orientation_ = orientationForDegrees(degrees);
    // Slots still without a picture are skipped; showThumbnail applies the current orientation_
    // when theirs arrives.
    for (size_t i = 0; i < thumbnails_.size(); ++i)
        if (pictures_[i]) thumbnails_[i]->setImage(pictures_[i]->withOrientation(ImageOrientation(orientation_)));
}

void RHVideoTrimViewController::scrollViewDidScroll(ScrollView& scrollView) {
    const double offset = scrollView.contentOffset().x;
    if (offset < 0) return;
    startTime_ = startForOffset(offset);
    if (auto d = target()) d->videoTrimChangingStartTime(startTime_, durationTime_);
}

// Reports the final start once scrolling stops. A negative offset counts as 0 here, whereas
// scrollViewDidScroll ignores it.
void RHVideoTrimViewController::settled() {
    startTime_ = startForOffset(std::max(0.0, strip_->contentOffset().x));
    if (auto d = target()) d->videoTrimDidChangedStartTime(startTime_, durationTime_);
}

void RHVideoTrimViewController::scrollViewDidEndDragging(ScrollView&, bool willDecelerate) {
    // A drag that goes on decelerating is reported by scrollViewDidEndDecelerating instead, so it
    // does not settle twice.
    if (!willDecelerate) settled();
}

void RHVideoTrimViewController::scrollViewDidEndDecelerating(ScrollView&) { settled(); }

void RHVideoTrimViewController::scrollViewDidEndScrollingAnimation(ScrollView&) { settled(); }

}  // namespace rh
