// Writes the colour filters' resources: the "filters" property list, the thirteen look-up tables
// (512 x 512 PNGs of 8 x 8 tiles of 64 x 64: blue slice b is tile b in reading order, red to the
// right, green downwards) and the preview pictures. Usage: reelhop_generate_filter_resources <folder>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>

#include "platform/foundation/PropertyList.h"
#include "platform/graphics/Canvas.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/media/Filter.h"

using namespace rh;

namespace {

using RGB = std::array<double, 3>;
using Look = std::function<RGB(RGB)>;

// The steps below may leave 0..1 on purpose, so this is applied only where a step needs a bounded
// input and once more when the table is written.
double clamp01(double v) { return std::clamp(v, 0.0, 1.0); }
// The three weights sum to 1, so a grey comes back as its own value; saturate relies on this to
// leave greys alone.
double luma(const RGB& c) { return 0.2125 * c[0] + 0.7154 * c[1] + 0.0721 * c[2]; }
// Moves each channel along its distance from the luma: 0 gives grey, 1 changes nothing, and more
// than 1 can push a channel out of 0..1. The luma is taken before the loop, because the loop
// overwrites the channels it is computed from.
RGB saturate(RGB c, double s) {
    double l = luma(c);
    for (auto& v : c) v = l + (v - l) * s;
    return c;
}
// Scales around mid-grey, which stays at 0.5. With k = 1.25, 0.9 becomes 1.0 and 1.0 becomes
// 1.125; the overshoot is passed on unclamped.
RGB contrast(RGB c, double k) {
    for (auto& v : c) v = (v - 0.5) * k + 0.5;
    return c;
}
// Lifts the blacks to `black` and lowers the whites to `white` (a faded film).
RGB fade(RGB c, double black, double white) {
    // Clamping first keeps the result between the two levels whatever the earlier steps did. In
    // "gingham" black leaves the contrast step as 0.075 and ends at 0.12 + 0.075 * 0.83, about
    // 0.18.
    for (auto& v : c) v = black + clamp01(v) * (white - black);
    return c;
}
RGB tint(RGB c, RGB tintColor, double amount) {
    // Each channel is multiplied by 1 - amount + 1.4 * amount * tintColor, the 1.4 offsetting the
    // darkening of a plain multiply. For "valencia" that is 1.16 for red and 0.992 for blue, so
    // the picture warms and bright reds can pass 1.
    for (size_t i = 0; i < 3; ++i) c[i] = c[i] * (1 - amount) + c[i] * tintColor[i] * amount * 1.4;
    return c;
}
// Shadows pulled towards one colour and highlights towards another.
RGB splitTone(RGB c, RGB shadows, RGB highlights, double amount) {
    // A component of 0.5 is neutral, so {0.5, 0.5, 0.5} switches off that end. White in "ludwig"
    // has l = 1 and takes only the highlight colour: red gains 0.35 * 0.12 = 0.042. The luma must
    // be read before the channels change.
    double l = luma(c);
    for (size_t i = 0; i < 3; ++i) c[i] += amount * ((1 - l) * (shadows[i] - 0.5) + l * (highlights[i] - 0.5));
    return c;
}
RGB gammaOf(RGB c, double g) {
    // The clamp is required: pow of a negative base with a fractional exponent is NaN. An exponent
    // below 1 brightens, as 0.85 lifts 0.25 to about 0.31.
    for (auto& v : c) v = std::pow(clamp01(v), g);
    return c;
}

// Distinct looks, one per table.
const std::map<std::string, Look>& looks() {
    // Each key becomes the table's file name in main. The nested calls run from the inside out,
    // and their order matters because contrast, fade and splitTone do not commute.
    static const std::map<std::string, Look> all = {
        {"clarendon", [](RGB c) { return splitTone(saturate(contrast(c, 1.25), 1.3), {0.35, 0.5, 0.65}, {0.6, 0.55, 0.45}, 0.3); }},
        {"gingham", [](RGB c) { return fade(saturate(contrast(c, 0.85), 0.85), 0.12, 0.95); }},
        {"lark", [](RGB c) { return saturate(gammaOf(c, 0.85), 0.9); }},
        {"moon", [](RGB c) { double l = luma(contrast(c, 1.3)); return splitTone({l, l, l}, {0.42, 0.48, 0.6}, {0.5, 0.5, 0.5}, 0.4); }},
        {"reyes", [](RGB c) { return tint(fade(saturate(c, 0.7), 0.18, 0.96), {1.0, 0.9, 0.8}, 0.3); }},
        {"inkwell", [](RGB c) { double l = clamp01((luma(c) - 0.5) * 1.1 + 0.5); return RGB{l, l, l}; }},
        {"aden", [](RGB c) { return tint(fade(saturate(c, 0.8), 0.1, 0.98), {1.0, 0.85, 0.9}, 0.35); }},
        {"ludwig", [](RGB c) { return splitTone(saturate(c, 0.85), {0.5, 0.5, 0.5}, {0.62, 0.55, 0.45}, 0.35); }},
        {"crema", [](RGB c) { return tint(contrast(saturate(c, 0.8), 0.9), {1.0, 0.92, 0.82}, 0.35); }},
        {"slumber", [](RGB c) { return splitTone(fade(saturate(c, 0.6), 0.1, 0.92), {0.55, 0.45, 0.4}, {0.5, 0.5, 0.5}, 0.4); }},
        {"juno", [](RGB c) { return splitTone(saturate(c, 1.35), {0.4, 0.55, 0.6}, {0.62, 0.55, 0.42}, 0.35); }},
        {"valencia", [](RGB c) { return tint(fade(c, 0.08, 0.97), {1.0, 0.9, 0.7}, 0.4); }},
        {"nashville", [](RGB c) { return splitTone(fade(c, 0.12, 0.96), {0.62, 0.45, 0.5}, {0.6, 0.55, 0.45}, 0.45); }},
    };
    return all;
}

// 64 * 64 * 64 entries are exactly 512 * 512 pixels, so the loops write each pixel once.
Bitmap lutOf(const Look& look) {
    Bitmap b(512, 512);
    for (int blue = 0; blue < 64; ++blue)
        for (int green = 0; green < 64; ++green)
            for (int red = 0; red < 64; ++red) {
                // Dividing by 63, not 64, makes the last entry exactly 1.0, so the table covers
                // pure white.
                RGB c = look({red / 63.0, green / 63.0, blue / 63.0});
                // Blue 10, green 3, red 5 falls in tile column 2, row 1: y = 64 + 3 = 67, x = 128
                // + 5 = 133, at four bytes a pixel.
                uint8_t* px = b.row((blue / 8) * 64 + green) + size_t((blue % 8) * 64 + red) * 4;
                // Overshoot left by the look is cut here, after its last step, so intermediate
                // values keep their full range.
                Color::rgba(clamp01(c[0]), clamp01(c[1]), clamp01(c[2])).toPremultipliedBGRA(px);
            }
    return b;
}

// A small colourful scene: a sky gradient, a sun, hills and a lake.
ImagePtr samplePicture() {
    Canvas canvas(Size{120, 160});
    // The sky can stop at row 96 because the two hills together span the full width from there
    // down to the lake at 120.
    for (int y = 0; y < 96; ++y) canvas.fillRect(Rect(0, y, 120, 1), Color::rgba(0.25 + y / 300.0, 0.5 + y / 400.0, 0.95 - y / 500.0));
    canvas.fillEllipse(Rect(70, 18, 30, 30), Color::rgb255(255, 204, 64));
    canvas.fillEllipse(Rect(-40, 70, 140, 80), Color::rgb255(60, 150, 70));
    canvas.fillEllipse(Rect(40, 80, 130, 70), Color::rgb255(110, 170, 60));
    // Painted after the hills, whose ellipses reach down to 150, to cut them off at a straight
    // shoreline.
    canvas.fillRect(Rect(0, 120, 120, 40), Color::rgb255(40, 110, 170));
    canvas.fillEllipse(Rect(20, 128, 24, 12), Color::rgb255(230, 80, 80));
    return canvas.makeImage();
}

// Numbers and vectors are stored as strings; throughGroup turns them back into values with
// parseFilterValue.
Value parameter(const char* key, const char* value) { return Value{{"key", Value(key)}, {"value", Value(value)}}; }
Value filterEntry(const char* name, std::vector<Value> paras) {
    Value p = Value::array();
    for (auto& v : paras) p.push_back(std::move(v));
    return Value{{"filterName", Value(name)}, {"paras", p}};
}
// Here "filterName" is the group's own name, used for its preview file, while inside "filterGroup"
// the same key names the filter to create.
Value groupEntry(const char* name, std::vector<Value> filters) {
    Value f = Value::array();
    for (auto& v : filters) f.push_back(std::move(v));
    return Value{{"filterName", Value(name)}, {"filterGroup", f}};
}

// The groups of the property list, in file order; the first five are the older set's options.
Value filtersList() {
    // "blues" must stay first, since main takes list[0] for the Folk picture. Filters within a
    // group run in the order listed.
    Value list = Value::array();
    list.push_back(groupEntry("blues", {filterEntry("CIColorControls", {parameter("inputSaturation", "0.6"), parameter("inputContrast", "1.05")}),
                                         filterEntry("CITemperatureAndTint", {parameter("inputNeutral", "[6500 0]"), parameter("inputTargetNeutral", "[9000 0]")})}));
    list.push_back(groupEntry("piano", {filterEntry("CIColorControls", {parameter("inputSaturation", "0"), parameter("inputContrast", "1.15")})}));
    list.push_back(groupEntry("pop", {filterEntry("CIColorControls", {parameter("inputSaturation", "1.45"), parameter("inputContrast", "1.1"),
                                                                     parameter("inputBrightness", "0.02")})}));
    list.push_back(groupEntry("rock", {filterEntry("CIColorControls", {parameter("inputContrast", "1.35"), parameter("inputSaturation", "0.85")}),
                                        filterEntry("CIExposureAdjust", {parameter("inputEV", "-0.15")})}));
    // Each vector weighs the input channels for one output channel, then the bias is added: white
    // becomes 1.04, 0.97, 0.8, a warm cast.
    list.push_back(groupEntry("country", {filterEntry("CIColorMatrix", {parameter("inputRVector", "[0.9 0.1 0 0]"), parameter("inputGVector", "[0.05 0.85 0.05 0]"),
                                                                       parameter("inputBVector", "[0 0.1 0.7 0]"), parameter("inputBiasVector", "[0.04 0.02 0 0]")}),
                                           filterEntry("CITemperatureAndTint", {parameter("inputNeutral", "[6500 0]"), parameter("inputTargetNeutral", "[5000 0]")})}));
    return list;
}

// The picture through one property-list group, built as the factory builds it.
ImagePtr throughGroup(const Value& entry, const ImagePtr& picture) {
    FilterImage image = FilterImage::withImage(*picture);
    const Value& filters = entry["filterGroup"];
    for (size_t i = 0; i < filters.size(); ++i) {
        auto f = Filter::make(filters[i]["filterName"].stringValue());
        // A filter that cannot be created is passed over, and the next one receives the picture as
        // it stands.
        if (!f.ok()) continue;
        const Value& paras = filters[i]["paras"];
        for (size_t k = 0; k < paras.size(); ++k) {
            auto v = parseFilterValue(paras[k]["value"].stringValue());
            // The result is dropped deliberately: a value that is refused does not stop the
            // remaining parameters or the filter.
            if (v.ok()) (void)(*f)->setValue(std::move(v).value(), paras[k]["key"].stringValue());
        }
        auto out = (*f)->outputImageForInput(image);
        // Each output feeds the next filter; on failure the previous picture is kept.
        if (out.ok()) image = *out;
    }
    return Image::fromBitmap(*image.bitmap());
}

bool writePng(const std::string& path, const Image& image) {
    auto png = ImageCodec::encodePNG(image, 9);
    return png.ok() && ImageCodec::writeFileAtomically(path, *png).ok();
}

}  // namespace

// Exits with 2 for wrong usage, 1 when a file could not be written and 0 on success.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    std::string dir = argv[1];
    std::filesystem::create_directories(dir);
    bool ok = true;
    // Once ok is false, the && skips the remaining work here and in the later writes; files
    // already written stay in the folder.
    for (const auto& [name, look] : looks()) ok = ok && writePng(dir + "/" + name + ".png", *Image::fromBitmap(lutOf(look)));
    Value list = filtersList();
    std::string plist = PropertyList::write(list);
    // The span only views the string's bytes, so plist has to outlive this call.
    ok = ok && ImageCodec::writeFileAtomically(dir + "/filters.plist", std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(plist.data()), plist.size())).ok();
    ImagePtr sample = samplePicture();
    ok = ok && writePng(dir + "/filter_sample_preview.png", *sample);
    ok = ok && writePng(dir + "/color_preview_none.png", *sample);
    for (size_t i = 0; i < list.size(); ++i)
        ok = ok && writePng(dir + "/color_preview_" + list[i]["filterName"].stringValue() + ".png", *throughGroup(list[i], sample));
    // Folk shows its own picture: the sample through the "blues" group, framed in warm white.
    Canvas folk(Size{120, 160});
    // The ground goes first; the picture drawn at 8, 8 with size 104 x 144 leaves an 8-point
    // border on all four sides.
    folk.fillRect(Rect(0, 0, 120, 160), Color::rgb255(245, 235, 215));
    folk.drawImage(*throughGroup(list[0], sample), Rect(8, 8, 104, 144));
    ok = ok && writePng(dir + "/filter_sample_preview_folk.png", *folk.makeImage());
    if (!ok) {
        std::fprintf(stderr, "could not write the filter resources into %s\n", dir.c_str());
        return 1;
    }
    return 0;
}
