/*
 * Turns touches on the simple controls into changes of their stored state, and finds, decodes and
 * shows images. A touch updates the stored value first and then sends ValueChanged, so handlers
 * read the new value, while the programmatic setters here send no action. The picker keeps just
 * the selected rows and row views itself and asks its weakly held data source and delegate for the
 * rest. Named images pass through one process-wide cache. An image view accepts an asynchronous
 * result only with the token its latest load was given, and works out the animation frame to show
 * from the main run loop's clock when asked.
 */
#include "platform/ui/Widgets.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "platform/dispatch/ThreadCheck.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Bundle.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/ui/Window.h"

namespace rh {

// --- Segmented control ---

SegmentedControl::SegmentedControl(std::vector<std::string> titles)
    : Control(Rect(0, 0, 60.0 * double(titles.size()), 29)), titles_(std::move(titles)), enabled_(titles_.size(), true) {}

// An index past the end appends. titles_ and enabled_ are parallel arrays and must grow together,
// because the other methods check an index against one and may read the other. The selection
// follows its segment: with segment 1 selected, inserting at 0 or 1 makes it 2, while inserting at
// 2 leaves it at 1.
void SegmentedControl::insertSegmentWithTitle(std::string title, size_t index) {
    RH_DCHECK_MAIN_THREAD();
    index = std::min(index, titles_.size());
    titles_.insert(titles_.begin() + long(index), std::move(title));
    enabled_.insert(enabled_.begin() + long(index), true);
    if (selected_ >= int(index)) ++selected_;
}

void SegmentedControl::removeAllSegments() {
    RH_DCHECK_MAIN_THREAD();
    titles_.clear();
    enabled_.clear();
    selected_ = kNoSegment;
}

std::string SegmentedControl::titleForSegmentAtIndex(size_t index) const {
    return index < titles_.size() ? titles_[index] : std::string();
}

void SegmentedControl::setTitleForSegmentAtIndex(std::string title, size_t index) {
    RH_DCHECK_MAIN_THREAD();
    if (index < titles_.size()) titles_[index] = std::move(title);
}

// An index outside the segments clears the selection instead of being clamped to the nearest one.
void SegmentedControl::setSelectedSegmentIndex(int index) {
    RH_DCHECK_MAIN_THREAD();
    selected_ = index >= 0 && size_t(index) < titles_.size() ? index : kNoSegment;
}

void SegmentedControl::setEnabledForSegmentAtIndex(bool enabled, size_t index) {
    RH_DCHECK_MAIN_THREAD();
    if (index < enabled_.size()) enabled_[index] = enabled;
}

bool SegmentedControl::isEnabledForSegmentAtIndex(size_t index) const { return index < enabled_.size() && enabled_[index]; }

// Attributes set for exactly this state win, then those of Normal, then an empty set. The sets are
// not merged, so a state's own set must be complete.
AttributedString::Attributes SegmentedControl::titleTextAttributesForState(ControlState state) const {
    if (auto it = titleAttributes_.find(state); it != titleAttributes_.end()) return it->second;
    if (auto it = titleAttributes_.find(ControlStates::Normal); it != titleAttributes_.end()) return it->second;
    return {};
}

double SegmentedControl::widthOfSegmentTitle(size_t index, ControlState state) const {
    Font font = titleTextAttributesForState(state).font.value_or(Font::systemFont(13));
    return TextMeasurer::shared().widthOfString(titleForSegmentAtIndex(index), font);
}

// Segments share the width equally, whatever their titles measure. endTrackingWithTouch divides
// the width the same way, so the two must change together.
Rect SegmentedControl::rectForSegmentAtIndex(size_t index) const {
    if (titles_.empty()) return Rect();
    double w = bounds().width() / double(titles_.size());
    return Rect(w * double(index), 0, w, bounds().height());
}

// The segment is chosen by where the touch ends, not where it began; ending outside the bounds or
// on a disabled segment changes nothing. Tapping the segment already selected sends no action
// unless the control is momentary.
void SegmentedControl::endTrackingWithTouch(Touch* touch, const Event&) {
    if (!touch || titles_.empty()) return;
    Point p = touch->locationInView(this);
    if (!bounds().contains(p)) return;
    // With three segments over 180 points, x = 130 gives 130 / 60 = 2.17, so segment 2. The min
    // keeps a point on the right edge, where the division gives 3, inside the last segment.
    size_t index = std::min(titles_.size() - 1, size_t(std::max(0.0, p.x) / (bounds().width() / double(titles_.size()))));
    if (!enabled_[index]) return;
    if (momentary || int(index) != selected_) {
        selected_ = momentary ? kNoSegment : int(index);
        sendActionsForControlEvents(ControlEvent::ValueChanged);
    }
}

void SegmentedControl::describe(std::ostream& out) const {
    Control::describe(out);
    out << " segments=[";
    for (size_t i = 0; i < titles_.size(); ++i) out << (i ? "," : "") << "\"" << titles_[i] << "\"";
    out << "] selected=" << selected_;
}

// --- Switch ---

Switch::Switch(Rect frame) : Control(frame) {}

void Switch::endTrackingWithTouch(Touch* touch, const Event&) {
    // The negative inset grows the accepted area by 70 points on each side, so a finger that slid
    // a little off the switch still flips it.
    if (!touch || !bounds().insetBy(-70, -70).contains(touch->locationInView(this))) return;
    on_ = !on_;
    sendActionsForControlEvents(ControlEvent::ValueChanged);
}

void Switch::describe(std::ostream& out) const {
    Control::describe(out);
    out << (on_ ? " on" : " off");
}

// --- Slider ---

void Slider::setValue(double value, bool) {
    RH_DCHECK_MAIN_THREAD();
    // NaN would pass through clamp unchanged and stay as the value, so it is dropped here.
    if (std::isnan(value)) return;
    // std::clamp needs its upper bound to be no less than the lower one, hence the inner max: with
    // a minimum of 5 and a maximum of 2 the value becomes 5.
    value_ = std::clamp(value, minimumValue, std::max(minimumValue, maximumValue));
}

// A null image removes the state's entry, so that lookups for the state fall back to the Normal
// image again.
void Slider::setImage(Images& images, ImagePtr image, ControlState state) {
    RH_DCHECK_MAIN_THREAD();
    if (image) images[state] = std::move(image);
    else images.erase(state);
}

ImagePtr Slider::imageFor(const Images& images, ControlState state) {
    if (auto it = images.find(state); it != images.end()) return it->second;
    if (auto it = images.find(ControlStates::Normal); it != images.end()) return it->second;
    return nullptr;
}

void Slider::setMinimumTrackImage(ImagePtr image, ControlState state) { setImage(minimumTrack_, std::move(image), state); }
void Slider::setMaximumTrackImage(ImagePtr image, ControlState state) { setImage(maximumTrack_, std::move(image), state); }
void Slider::setThumbImage(ImagePtr image, ControlState state) { setImage(thumb_, std::move(image), state); }
ImagePtr Slider::minimumTrackImageForState(ControlState state) const { return imageFor(minimumTrack_, state); }
ImagePtr Slider::maximumTrackImageForState(ControlState state) const { return imageFor(maximumTrack_, state); }
ImagePtr Slider::thumbImageForState(ControlState state) const { return imageFor(thumb_, state); }

// Maps the touch's absolute x onto the range and returns true only when the value changed, which
// the callers use to avoid repeated actions. On a 200 point wide slider from 0 to 10, x = 150
// gives 0.75 and so 7.5; touches beyond either end give that end's value. Without a width there is
// nothing to divide by and the value stays.
bool Slider::valueFromTouch(Touch& touch) {
    double w = bounds().width();
    if (w <= 0) return false;
    double f = std::clamp(touch.locationInView(this).x / w, 0.0, 1.0);
    double v = minimumValue + f * (maximumValue - minimumValue);
    if (v == value_) return false;
    value_ = v;
    return true;
}

bool Slider::beginTrackingWithTouch(Touch& touch, const Event&) {
    if (valueFromTouch(touch) && continuous) sendActionsForControlEvents(ControlEvent::ValueChanged);
    return true;
}

bool Slider::continueTrackingWithTouch(Touch& touch, const Event&) {
    if (valueFromTouch(touch) && continuous) sendActionsForControlEvents(ControlEvent::ValueChanged);
    return true;
}

void Slider::endTrackingWithTouch(Touch* touch, const Event&) {
    bool changed = touch && valueFromTouch(*touch);
    // A slider that is not continuous has been silent during the drag, so it reports once here
    // even if this last point changed nothing or there is no touch. A continuous one reports only
    // a change made by this last point.
    if (!continuous || changed) sendActionsForControlEvents(ControlEvent::ValueChanged);
}

void Slider::describe(std::ostream& out) const {
    Control::describe(out);
    out << " value=" << value_;
}

// --- Page control ---

void PageControl::setNumberOfPages(int n) {
    RH_DCHECK_MAIN_THREAD();
    pages_ = std::max(0, n);
    // The current page is pulled back into range: going from 5 pages to 2 while on page 4 leaves
    // page 1. With no pages it is 0, as the inner max keeps the upper bound from becoming -1.
    current_ = std::clamp(current_, 0, std::max(0, pages_ - 1));
    // Works both ways: growing past one page shows the control again. With the flag off,
    // visibility is left as the owner set it.
    if (hidesForSinglePage) setHidden(pages_ <= 1);
}

void PageControl::setCurrentPage(int page) { current_ = std::clamp(page, 0, std::max(0, pages_ - 1)); }

// A tap steps one page, back from the left half and forward from the right, wherever the dots are.
// At the first or last page the step is clamped away and no action is sent. The early return for
// zero pages also keeps the clamp below from getting an upper bound of -1.
void PageControl::endTrackingWithTouch(Touch* touch, const Event&) {
    if (!touch || pages_ == 0) return;
    Point p = touch->locationInView(this);
    int next = p.x < bounds().width() / 2 ? current_ - 1 : current_ + 1;
    next = std::clamp(next, 0, pages_ - 1);
    if (next == current_) return;
    current_ = next;
    sendActionsForControlEvents(ControlEvent::ValueChanged);
}

void PageControl::describe(std::ostream& out) const {
    Control::describe(out);
    out << " page=" << current_ << "/" << pages_;
    if (dotSize != 7) out << " dot=" << dotSize;
}

// --- Picker ---

int PickerView::numberOfComponents() const {
    // The data source is held weakly; once it is gone the picker counts as having no components,
    // which makes the selection methods refuse every component. The cast is needed because the
    // protocol takes a non-const picker.
    auto ds = dataSource_.lock();
    return ds ? ds->numberOfComponentsInPickerView(const_cast<PickerView&>(*this)) : 0;
}

int PickerView::numberOfRowsInComponent(int component) const {
    auto ds = dataSource_.lock();
    return ds ? ds->pickerViewNumberOfRowsInComponent(const_cast<PickerView&>(*this), component) : 0;
}

// Returns -1 for a component that does not exist and 0 for one where nothing was selected yet,
// even if it has no rows.
int PickerView::selectedRowInComponent(int component) const {
    if (component < 0 || component >= numberOfComponents()) return -1;
    auto it = selected_.find(component);
    return it == selected_.end() ? 0 : it->second;
}

// Selects from code: an invalid row or component is ignored and the delegate is not told.
// spinWheelToRow is the counterpart that tells it.
void PickerView::selectRowInComponent(int row, int component, bool) {
    RH_DCHECK_MAIN_THREAD();
    if (component < 0 || component >= numberOfComponents()) return;
    if (row < 0 || row >= numberOfRowsInComponent(component)) return;
    selected_[component] = row;
}

void PickerView::reloadAllComponents() {
    RH_DCHECK_MAIN_THREAD();
    // Dropping the row views means the delegate is offered no old view for reuse the next time
    // each row is asked for. Selections survive but are clamped: row 7 becomes row 2 when three
    // rows remain, and 0 when none do.
    rowViews_.clear();
    for (auto& [component, row] : selected_) row = std::clamp(row, 0, std::max(0, numberOfRowsInComponent(component) - 1));
}

double PickerView::rowHeightForComponent(int component) const {
    auto d = delegate_.lock();
    // The height is 32 both without a delegate and when the delegate gives no answer.
    return (d ? d->pickerViewRowHeightForComponent(const_cast<PickerView&>(*this), component) : std::nullopt).value_or(32);
}

std::optional<std::string> PickerView::titleForRow(int row, int component) const {
    auto d = delegate_.lock();
    return d ? d->pickerViewTitleForRowForComponent(const_cast<PickerView&>(*this), row, component) : std::nullopt;
}

std::shared_ptr<View> PickerView::viewForRow(int row, int component) {
    auto d = delegate_.lock();
    if (!d) return nullptr;
    // Views are kept per row and component, so the view offered for reuse is the one this same row
    // had before, or null the first time. The delegate's answer replaces it.
    auto& slot = rowViews_[{row, component}];
    slot = d->pickerViewViewForRowForComponentReusingView(*this, row, component, slot);
    return slot;
}

void PickerView::spinWheelToRow(int row, int component) {
    if (component < 0 || component >= numberOfComponents() || row < 0 || row >= numberOfRowsInComponent(component))
        return;
    // The selection is stored before the delegate is called, so a delegate asking for the selected
    // row gets the new one. It is called even when the row was already selected.
    selected_[component] = row;
    if (auto d = delegate_.lock()) d->pickerViewDidSelectRowInComponent(*this, row, component);
}

// --- Images ---

namespace {
// The transparent comparator lets imageNamed look up a string_view without building a string
// first.
std::map<std::string, ImagePtr, std::less<>>& namedImageCache() {
    static std::map<std::string, ImagePtr, std::less<>> cache;
    return cache;
}

// Tries the candidates from best to worst and returns the first that decodes; a file that exists
// but fails to decode does not end the search. For "icon" on a 2x screen that is icon@2x in Images
// with each extension in turn, then plain icon there, then the same sequence with an empty folder.
ImagePtr loadNamedImage(std::string_view name) {
    const Bundle& bundle = Bundle::main();
    std::string base(name);
    std::string ext;
    // Only a short tail counts as an extension: the dot and at most four characters. "photo.jpeg"
    // splits, since 10 - 5 = 5, while "v1.background" keeps its dot as part of the name and gets
    // the default extensions.
    if (auto dot = base.rfind('.'); dot != std::string::npos && base.size() - dot <= 5) {
        ext = base.substr(dot + 1);
        base.resize(dot);
    }
    std::vector<std::string> exts = ext.empty() ? std::vector<std::string>{"png", "jpg", "jpeg", "webp"}
                                                : std::vector<std::string>{ext};
    std::vector<std::pair<std::string, double>> variants;
    // The 3x variant is considered only on screens of scale 3 or more, but 2x is tried on every
    // screen, ahead of the plain file.
    if (Screen::mainScale() >= 3) variants.emplace_back(base + "@3x", 3);
    variants.emplace_back(base + "@2x", 2);
    variants.emplace_back(base, 1);
    // The folder is the outermost loop, so any variant in Images wins over a sharper one outside
    // it.
    for (const char* folder : {"Images", ""})
        for (auto& [v, scale] : variants)
            for (auto& e : exts)
                if (auto path = bundle.pathForResource(v, e, folder)) {
                    auto image = ImageCodec::decodeFile(*path, scale);
                    if (image.ok()) return *image;
                }
    return nullptr;
}
}  // namespace

// Only successes are cached, so a missing image is searched for again on each call. The key is the
// name as given: "icon" and "icon.png" get separate entries even if they lead to the same file.
ImagePtr imageNamed(std::string_view name) {
    if (name.empty()) return nullptr;
    auto& cache = namedImageCache();
    if (auto it = cache.find(name); it != cache.end()) return it->second;
    ImagePtr image = loadNamedImage(name);
    if (image) cache.emplace(std::string(name), image);
    return image;
}

// Reads the file on each call, bypassing the named image cache. The scale is 2 when the path
// contains "@2x." and 1 otherwise; a failed decode gives null.
ImagePtr imageWithContentsOfFile(const std::string& path) {
    auto image = ImageCodec::decodeFile(path, path.find("@2x.") != std::string::npos ? 2 : 1);
    return image.ok() ? *image : nullptr;
}

ImagePtr imageWithData(std::span<const uint8_t> bytes, double scale) {
    auto image = ImageCodec::decode(bytes, scale);
    return image.ok() ? *image : nullptr;
}

void clearNamedImageCacheForTesting() { namedImageCache().clear(); }

ImageView::ImageView(Rect frame) : View(frame) { setUserInteractionEnabled(false); }

ImageView::ImageView(ImagePtr image) : View(image ? Rect(Point{}, image->size()) : Rect()) {
    setUserInteractionEnabled(false);
    setImage(std::move(image));
}

// The last holder of a view may let it go on another thread (a block that captured it): its
// destruction is not an entry of the kit, so it drops a pending load without the thread check.
ImageView::~ImageView() {
    if (auto cancel = std::move(loadCancel_)) cancel();
}

// Starts a load, cancelling the one before, and returns the token that completeLoad must present.
// A non-empty loadCancel_ is what marks a load as pending, so a caller without a cancel function
// gets one that does nothing. If loadToken_ was 4, cancelLoad makes it 5 and the caller receives
// 6.
uint64_t ImageView::beginLoad(std::function<void()> cancel) {
    RH_DCHECK_MAIN_THREAD();
    cancelLoad();
    loadCancel_ = cancel ? std::move(cancel) : [] {};
    return ++loadToken_;
}

// Returns false and leaves the image alone when the load was cancelled, replaced by a newer one or
// already completed. The pending mark is cleared without calling the cancel function, as the work
// is finished.
bool ImageView::completeLoad(uint64_t token, ImagePtr image) {
    RH_DCHECK_MAIN_THREAD();
    if (token != loadToken_ || !loadCancel_) return false;
    loadCancel_ = nullptr;
    setImage(std::move(image));
    return true;
}

void ImageView::cancelLoad() {
    RH_DCHECK_MAIN_THREAD();
    // Moving the counter on makes earlier tokens stale, so a result already on its way is refused
    // when it arrives.
    ++loadToken_;
    if (auto cancel = std::move(loadCancel_)) {
        // A moved-from std::function has no specified state, so it is cleared explicitly. This
        // happens before the call, so that a cancel function that comes back into this view finds
        // no pending load.
        loadCancel_ = nullptr;
        cancel();
    }
}

// Does not touch a pending load, whose completion can still replace this image; call cancelLoad
// first if it should not. An animated image restarts from its first frame.
void ImageView::setImage(ImagePtr image) {
    RH_DCHECK_MAIN_THREAD();
    image_ = std::move(image);
    layer().setContents(image_);
    if (image_ && image_->isAnimated()) animationStart_ = RunLoop::main().now();
}

void ImageView::startAnimating() {
    RH_DCHECK_MAIN_THREAD();
    animating_ = true;
    animationStart_ = RunLoop::main().now();
}

void ImageView::stopAnimating() { animating_ = false; }

// No timer is involved: each call derives the frame from the time since animationStart_. A running
// animationImages sequence comes first, then the highlighted image if set and wanted, then the
// plain image, either of which may itself be animated.
ImagePtr ImageView::displayedImage() const {
    double t = RunLoop::main().now() - animationStart_;
    if (animating_ && !animationImages.empty()) {
        // Without a duration the images run at 30 per second, so 12 images take 0.4 s. One second
        // in, that is 2.5 cycles; the fraction 0.5 picks image 6.
        double d = animationDuration > 0 ? animationDuration : double(animationImages.size()) / 30.0;
        double cycles = t / d;
        // Once the repeats are used up the plain image shows, although animating_ stays true until
        // stopAnimating.
        if (animationRepeatCount > 0 && cycles >= animationRepeatCount) return image_;
        double f = cycles - std::floor(cycles);
        return animationImages[std::min(animationImages.size() - 1, size_t(f * double(animationImages.size())))];
    }
    ImagePtr base = highlighted_ && highlightedImage_ ? highlightedImage_ : image_;
    if (base && base->isAnimated() && base->duration() > 0) {
        // Walks the frame durations to find the one covering the time within the loop. With frames
        // of 0.1, 0.2 and 0.3 s and 0.75 s elapsed, 0.15 remains after the loop wraps; taking off
        // the first 0.1 leaves 0.05, which falls in frame 1. If rounding carries the time past the
        // last frame, the base image is returned.
        double local = std::fmod(std::max(0.0, t), base->duration());
        const auto& durations = base->frameDurations();
        for (size_t i = 0; i < durations.size(); ++i) {
            if (local < durations[i]) {
                if (i == 0) return base;
                auto frame = base->frameAtIndex(i);
                return frame.ok() ? *frame : base;
            }
            local -= durations[i];
        }
    }
    return base;
}

Size ImageView::sizeThatFits(Size) const { return image_ ? image_->size() : Size{}; }
// Without an image the size is -1 by -1, meaning no intrinsic size, as distinct from the zero size
// sizeThatFits gives.
Size ImageView::intrinsicContentSize() const { return image_ ? image_->size() : Size{-1, -1}; }

void ImageView::describe(std::ostream& out) const {
    View::describe(out);
    if (image_) out << " image=" << image_->size().width << "x" << image_->size().height;
}

// --- Activity indicator, progress, effect ---

ActivityIndicatorView::ActivityIndicatorView(Style style)
    : View(Rect(0, 0, style == Style::WhiteLarge ? 37 : 20, style == Style::WhiteLarge ? 37 : 20)), style_(style) {
    setUserInteractionEnabled(false);
    // Starts hidden whatever hidesWhenStopped says; startAnimating is what shows it.
    setHidden(true);
}

void ActivityIndicatorView::startAnimating() {
    RH_DCHECK_MAIN_THREAD();
    animating_ = true;
    setHidden(false);
}

void ActivityIndicatorView::stopAnimating() {
    RH_DCHECK_MAIN_THREAD();
    animating_ = false;
    if (hidesWhenStopped) setHidden(true);
}

void ActivityIndicatorView::describe(std::ostream& out) const {
    View::describe(out);
    out << (animating_ ? " animating" : " stopped");
}

void ProgressView::setProgress(double p, bool) {
    RH_DCHECK_MAIN_THREAD();
    // NaN keeps the previous progress, since clamp would let it through; other values are limited
    // to 0 through 1.
    if (!std::isnan(p)) progress_ = std::clamp(p, 0.0, 1.0);
}

void ProgressView::describe(std::ostream& out) const {
    View::describe(out);
    out << " progress=" << progress_;
}

VisualEffectView::VisualEffectView(BlurStyle style, Rect frame)
    : View(frame), style_(style), content_(std::make_shared<View>(Rect(0, 0, frame.width(), frame.height()))) {
    content_->setAutoresizingMask(Autoresizing::FlexibleWidth | Autoresizing::FlexibleHeight);
    addSubview(content_);
}

// Each layout pass makes the content view fill the effect view again, so a frame set on it from
// outside does not last.
void VisualEffectView::layoutSubviews() { content_->setFrame(bounds()); }

}  // namespace rh
