// Filters of the filter layer, by their Core Image names and keys, over FilterImage.
//
// Filters known (keys in brackets, defaults as Core Image's):
// - "CIColorCube" [inputImage, inputCubeDimension 2..64, inputCubeData: dimension^3 RGBA floats,
//   red fastest, then green, then blue]: trilinear look-up of each unpremultiplied colour;
// - "CIColorControls" [inputSaturation 1, inputBrightness 0, inputContrast 1]: saturation towards
//   the luma (0.2125, 0.7154, 0.0721), then brightness added, then contrast around 0.5;
// - "CIExposureAdjust" [inputEV 0]: colours times 2^EV;
// - "CITemperatureAndTint" [inputNeutral [6500 0], inputTargetNeutral [6500 0]]: per-channel gains
//   from the white points of the two temperatures (a black-body approximation), tint moving green
//   against magenta (100 units = 10 %);
// - "CIGaussianBlur" [inputRadius 10]: sigma = radius; outside the extent is transparent, so edges
//   fade; the extent grows by 3 sigma;
// - "CIBoxBlur" [inputRadius 10]: a box 2 r + 1 wide, edges fade likewise;
// - "CIColorMatrix" [inputRVector [1 0 0 0], inputGVector, inputBVector, inputAVector, inputBiasVector]:
//   each output channel is the dot product of its vector with the unpremultiplied RGBA, plus bias;
// - "CIRandomGenerator" []: infinite opaque noise, the same for every run (fixed seed);
// - "CIOverlayBlendMode" and "CISourceOverCompositing" [inputImage, inputBackgroundImage].
// Values are numbers, vectors ("[0.5 0.5 0.5 1]" in text), images or cube data. An unknown filter
// or key, a value of the wrong kind, a malformed vector or cube data of the wrong size is an error.
//
// A filter is set up on one thread; `outputImageForInput` does not change it, so a set-up filter may
// be used from any thread.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/base/Result.h"
#include "platform/graphics/Image.h"
#include "platform/media/FilterImage.h"

namespace rh {

using FilterCubeData = std::shared_ptr<const std::vector<float>>;
using FilterValue = std::variant<double, std::vector<double>, FilterImage, FilterCubeData>;

// "[a b c]" gives a vector; anything else must be a number.
Result<FilterValue> parseFilterValue(std::string_view text);

inline constexpr std::string_view kFilterInputImageKey = "inputImage";
inline constexpr std::string_view kFilterInputBackgroundImageKey = "inputBackgroundImage";

class Filter {
public:
    static Result<std::shared_ptr<Filter>> make(std::string_view name);
    static std::vector<std::string> filterNames();

    const std::string& name() const { return name_; }
    Status setValue(FilterValue value, std::string_view key);
    const FilterValue* valueForKey(std::string_view key) const;
    // With the set inputImage.
    Result<FilterImage> outputImage() const;
    // With `input` in place of inputImage (the filter itself stays as it is).
    Result<FilterImage> outputImageForInput(const FilterImage& input) const;

private:
    Filter() = default;
    std::string name_;
    std::map<std::string, FilterValue, std::less<>> values_;
    // Work made once per value (a colour cube's prepared table), for the value it was made from.
    mutable std::mutex cacheMutex_;
    mutable std::shared_ptr<const void> prepared_;
    mutable const void* preparedFor_ = nullptr;
    mutable FilterCubeData preparedKeep_;
};

using FilterRef = std::shared_ptr<Filter>;

// The camera toolkit's filter group: a name and filters run in order.
class FilterGroup {
public:
    static std::shared_ptr<FilterGroup> make(std::string name, std::vector<FilterRef> filters = {});
    const std::string& name() const { return name_; }
    void setName(std::string name) { name_ = std::move(name); }
    const std::vector<FilterRef>& filters() const { return filters_; }
    void addFilter(FilterRef f) { filters_.push_back(std::move(f)); }
    // Each filter in turn; the image unchanged for a group without filters.
    Result<FilterImage> process(const FilterImage& image) const;

private:
    std::string name_;
    std::vector<FilterRef> filters_;
};

using FilterGroupRef = std::shared_ptr<FilterGroup>;

// The cube of dimension 64 a look-up-table picture holds: 64 tiles of 64 x 64 side by side (the
// usual 512 x 512 of 8 x 8 tiles); blue slice b is tile b in reading order, red grows to the right
// and green downwards within a tile. A picture that does not tile is an error.
Result<FilterCubeData> colorCubeFromLUTImage(const Image& image);
// A "CIColorCube" filter of dimension 64 over that cube.
Result<FilterRef> colorCubeFilterFromLUTImage(const Image& image);

// Rendering images out (the platform's context, colour management off; always the CPU path).
class FilterContext {
public:
    // The image's pixels from (0, 0) into the buffer (BGRA, or converted to the buffer's format).
    static Status render(const FilterImage& image, PixelBuffer& buffer);
    // The pixels of `rect` as a bitmap image at scale 1.
    static Result<ImagePtr> createImage(const FilterImage& image, const Rect& fromRect);
    // The pixels of `fromRect` stretched into `inRect` of `target` (over what is there).
    static Status draw(const FilterImage& image, const Rect& inRect, const Rect& fromRect, Bitmap& target);
};

}  // namespace rh
