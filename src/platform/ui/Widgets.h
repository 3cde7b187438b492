// Small controls and views: SegmentedControl, Switch, Slider, PageControl, PickerView, ImageView
// (with the named-image loader), ActivityIndicatorView, ProgressView, VisualEffectView.
// Values set by code never send value-changed; the user's touches do.
//
// Main thread only.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/ui/Control.h"

namespace rh {

// Segments side by side; a tap selects the one under it (value-changed when it changes).
class SegmentedControl : public Control {
public:
    static constexpr int kNoSegment = -1;
    explicit SegmentedControl(std::vector<std::string> titles = {});
    size_t numberOfSegments() const { return titles_.size(); }
    void insertSegmentWithTitle(std::string title, size_t index);
    void removeAllSegments();
    std::string titleForSegmentAtIndex(size_t index) const;
    void setTitleForSegmentAtIndex(std::string title, size_t index);
    int selectedSegmentIndex() const { return selected_; }
    // By code: no value-changed.
    void setSelectedSegmentIndex(int index);
    void setEnabledForSegmentAtIndex(bool enabled, size_t index);
    bool isEnabledForSegmentAtIndex(size_t index) const;
    void setTitleTextAttributes(AttributedString::Attributes attributes, ControlState state) { titleAttributes_[state] = std::move(attributes); }
    AttributedString::Attributes titleTextAttributesForState(ControlState state) const;
    void setBackgroundImage(ImagePtr image, ControlState state) { backgrounds_[state] = std::move(image); }
    void setDividerImage(ImagePtr image, ControlState left, ControlState right) { dividers_[{left, right}] = std::move(image); }
    // The width a segment's title needs with the state's font.
    double widthOfSegmentTitle(size_t index, ControlState state = ControlStates::Normal) const;
    Rect rectForSegmentAtIndex(size_t index) const;
    bool momentary = false;
    void describe(std::ostream& out) const override;

protected:
    void endTrackingWithTouch(Touch* touch, const Event& event) override;

private:
    std::vector<std::string> titles_;
    std::vector<bool> enabled_;
    int selected_ = kNoSegment;
    std::map<ControlState, AttributedString::Attributes> titleAttributes_;
    std::map<ControlState, ImagePtr> backgrounds_;
    std::map<std::pair<ControlState, ControlState>, ImagePtr> dividers_;
};

// On/off; a tap toggles it (value-changed).
class Switch : public Control {
public:
    explicit Switch(Rect frame = Rect(0, 0, 51, 31));
    bool isOn() const { return on_; }
    void setOn(bool on, bool animated = false) { on_ = on; }
    std::optional<Color> onTintColor;
    void describe(std::ostream& out) const override;

protected:
    void endTrackingWithTouch(Touch* touch, const Event& event) override;

private:
    bool on_ = false;
};

// A value between minimum and maximum set by dragging the thumb (value-changed while dragging when
// continuous, else once at the end).
//
// Pictures may stand in for the drawn parts, by control state (a state without its own shows the
// normal state's): the minimum track (left of the thumb), the maximum track (right of it), each
// stretched along the track at its own height, and the thumb at its own size.
class Slider : public Control {
public:
    using Control::Control;
    double value() const { return value_; }
    void setValue(double value, bool animated = false);
    double minimumValue = 0;
    double maximumValue = 1;
    bool continuous = true;
    void setMinimumTrackImage(ImagePtr image, ControlState state = ControlStates::Normal);
    void setMaximumTrackImage(ImagePtr image, ControlState state = ControlStates::Normal);
    void setThumbImage(ImagePtr image, ControlState state = ControlStates::Normal);
    ImagePtr minimumTrackImageForState(ControlState state) const;
    ImagePtr maximumTrackImageForState(ControlState state) const;
    ImagePtr thumbImageForState(ControlState state) const;
    // The pictures of the current state.
    ImagePtr currentMinimumTrackImage() const { return minimumTrackImageForState(state()); }
    ImagePtr currentMaximumTrackImage() const { return maximumTrackImageForState(state()); }
    ImagePtr currentThumbImage() const { return thumbImageForState(state()); }
    void describe(std::ostream& out) const override;

protected:
    bool beginTrackingWithTouch(Touch& touch, const Event& event) override;
    bool continueTrackingWithTouch(Touch& touch, const Event& event) override;
    void endTrackingWithTouch(Touch* touch, const Event& event) override;

private:
    using Images = std::map<ControlState, ImagePtr>;
    static void setImage(Images& images, ImagePtr image, ControlState state);
    static ImagePtr imageFor(const Images& images, ControlState state);
    bool valueFromTouch(Touch& touch);
    double value_ = 0;
    Images minimumTrack_, maximumTrack_, thumb_;
};

// Dots for pages; a tap on the left or right half moves one page (value-changed).
class PageControl : public Control {
public:
    using Control::Control;
    int numberOfPages() const { return pages_; }
    void setNumberOfPages(int n);
    int currentPage() const { return current_; }
    void setCurrentPage(int page);
    bool hidesForSinglePage = false;
    // The dots' diameter in points; the gap between two dots is 9 points whatever their size.
    double dotSize = 7;
    std::optional<Color> pageIndicatorTintColor;
    std::optional<Color> currentPageIndicatorTintColor;
    Size sizeForNumberOfPages(int pages) const { return {pages * (dotSize + 9), 37}; }
    void describe(std::ostream& out) const override;

protected:
    void endTrackingWithTouch(Touch* touch, const Event& event) override;

private:
    int pages_ = 0;
    int current_ = 0;
};

class PickerView;

class PickerViewDataSource {
public:
    virtual ~PickerViewDataSource() = default;
    virtual int numberOfComponentsInPickerView(PickerView&) = 0;
    virtual int pickerViewNumberOfRowsInComponent(PickerView&, int component) = 0;
};

class PickerViewDelegate {
public:
    virtual ~PickerViewDelegate() = default;
    virtual std::optional<std::string> pickerViewTitleForRowForComponent(PickerView&, int row, int component) {
        return std::nullopt;
    }
    // A custom row view (the reused one is passed back, or nullptr).
    virtual std::shared_ptr<View> pickerViewViewForRowForComponentReusingView(PickerView&, int row, int component,
                                                                              std::shared_ptr<View> reusing) {
        return nullptr;
    }
    virtual std::optional<double> pickerViewRowHeightForComponent(PickerView&, int component) { return std::nullopt; }
    virtual std::optional<double> pickerViewWidthForComponent(PickerView&, int component) { return std::nullopt; }
    virtual void pickerViewDidSelectRowInComponent(PickerView&, int row, int component) {}
};

// Wheels of rows; selection by code (no delegate call) or by the user (spinWheelToRow, the
// driver's way: the delegate hears did-select).
class PickerView : public View {
public:
    using View::View;
    void setDataSource(std::weak_ptr<PickerViewDataSource> ds) { dataSource_ = std::move(ds); }
    void setDelegate(std::weak_ptr<PickerViewDelegate> d) { delegate_ = std::move(d); }
    int numberOfComponents() const;
    int numberOfRowsInComponent(int component) const;
    int selectedRowInComponent(int component) const;
    void selectRowInComponent(int row, int component, bool animated);
    void reloadAllComponents();
    double rowHeightForComponent(int component) const;
    // The title or view the delegate gives for a row.
    std::optional<std::string> titleForRow(int row, int component) const;
    std::shared_ptr<View> viewForRow(int row, int component);
    // The user's spin: selects and tells the delegate.
    void spinWheelToRow(int row, int component);

private:
    std::weak_ptr<PickerViewDataSource> dataSource_;
    std::weak_ptr<PickerViewDelegate> delegate_;
    std::map<int, int> selected_;
    std::map<std::pair<int, int>, std::shared_ptr<View>> rowViews_;
};

// Images by name from the bundle ("Images" folder or the root; "name@2x.png" is preferred on a
// 2x screen and gives scale 2; png, jpg, webp), from files and from bytes. Unknown names and bad
// bytes give no image (nullptr). Named images are cached.
ImagePtr imageNamed(std::string_view name);
ImagePtr imageWithContentsOfFile(const std::string& path);
ImagePtr imageWithData(std::span<const uint8_t> bytes, double scale = 1);
void clearNamedImageCacheForTesting();

class ImageView : public View {
public:
    explicit ImageView(Rect frame = {});
    explicit ImageView(ImagePtr image);
    ImagePtr image() const { return image_; }
    void setImage(ImagePtr image);
    ImagePtr highlightedImage() const { return highlightedImage_; }
    void setHighlightedImage(ImagePtr image) { highlightedImage_ = std::move(image); }
    bool isHighlighted() const { return highlighted_; }
    void setHighlighted(bool h) { highlighted_ = h; }
    // Frames played in turn over animationDuration (an animated image plays by itself).
    std::vector<ImagePtr> animationImages;
    double animationDuration = 0;
    int animationRepeatCount = 0;
    void startAnimating();
    void stopAnimating();
    bool isAnimating() const { return animating_; }
    // The frame shown now: animation images or an animated image's frame by the main clock.
    ImagePtr displayedImage() const;
    // When the current animation (frame list or animated picture) started, on the main clock.
    double animationStartTime() const { return animationStart_; }
    Size sizeThatFits(Size size) const override;
    Size intrinsicContentSize() const override;
    void describe(std::ostream& out) const override;

    // The remote-load slot (the image loader's): one load at a time. beginLoad cancels the load
    // before it (its cancel runs) and returns a token; completeLoad shows the image only for the
    // current token, so a reused cell never shows its previous row's picture. The view's end
    // cancels the running load.
    ~ImageView() override;
    uint64_t beginLoad(std::function<void()> cancel);
    // False (and nothing shown) for a load that was cancelled or replaced.
    bool completeLoad(uint64_t token, ImagePtr image);
    void cancelLoad();
    bool isLoading() const { return loadCancel_ != nullptr; }

private:
    ImagePtr image_, highlightedImage_;
    bool highlighted_ = false;
    bool animating_ = false;
    double animationStart_ = 0;
    uint64_t loadToken_ = 0;
    std::function<void()> loadCancel_;
};

// A spinner: hidden when stopped if hidesWhenStopped.
class ActivityIndicatorView : public View {
public:
    enum class Style { WhiteLarge = 0, White = 1, Gray = 2 };
    explicit ActivityIndicatorView(Style style = Style::White);
    Style style() const { return style_; }
    void setStyle(Style s) { style_ = s; }
    bool hidesWhenStopped = true;
    std::optional<Color> color;
    void startAnimating();
    void stopAnimating();
    bool isAnimating() const { return animating_; }
    void describe(std::ostream& out) const override;

private:
    Style style_;
    bool animating_ = false;
};

class ProgressView : public View {
public:
    using View::View;
    double progress() const { return progress_; }
    void setProgress(double p, bool animated = false);
    std::optional<Color> progressTintColor;
    std::optional<Color> trackTintColor;
    void describe(std::ostream& out) const override;

private:
    double progress_ = 0;
};

// A blurred backdrop; content goes into contentView().
class VisualEffectView : public View {
public:
    enum class BlurStyle { ExtraLight, Light, Dark };
    explicit VisualEffectView(BlurStyle style = BlurStyle::Dark, Rect frame = {});
    BlurStyle style() const { return style_; }
    std::shared_ptr<View> contentView() const { return content_; }
    void layoutSubviews() override;

private:
    BlurStyle style_;
    std::shared_ptr<View> content_;
};

}  // namespace rh
