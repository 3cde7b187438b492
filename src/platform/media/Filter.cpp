/*
 * Runs named image filters on 8-bit BGRA pixels with the CPU: colour changes, look-up cubes,
 * blurs, noise and compositing. A table gives the keys and defaults of each filter; make() copies
 * them, setValue() checks new values against them, and outputImageForInput() picks the algorithm
 * by name and reads them. Finite images are computed at once, while infinite ones become
 * generators that compute a rectangle when it is rendered. Groups feed one filter's output to the
 * next, a tiled picture can be turned into a cube filter, and FilterContext writes results to
 * buffers, images or bitmaps.
 */
#include "platform/media/Filter.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

#include <opencv2/imgproc.hpp>

#include "platform/base/Strings.h"
#include "platform/graphics/Canvas.h"
#include "platform/media/MediaError.h"
#include "platform/media/PixelConverter.h"

namespace rh {

namespace filter_detail {

Error filterError(std::string_view what) { return mediaError(MediaErrorCode::InvalidSettings, what); }

enum class Kind { Number, Vector, Image, Cube };

struct KeySpec {
    const char* key;
    Kind kind;
    // Must hold the alternative that kind names: make() copies it without a check, and
    // outputImageForInput reads it with std::get, which throws on another type.
    FilterValue initial;
};

struct FilterSpec {
    const char* name;
    std::vector<KeySpec> keys;  // inputImage included where the filter takes one
};

// Built on the first call and kept for the rest of the program, so pointers to its entries stay
// valid. A new filter needs a row here and a branch in outputImageForInput; with the row alone it
// can be made but not run.
const std::vector<FilterSpec>& specs() {
    static const std::vector<FilterSpec> all = {
        {"CIColorCube", {{"inputImage", Kind::Image, FilterImage()}, {"inputCubeDimension", Kind::Number, 2.0},
                         {"inputCubeData", Kind::Cube, FilterCubeData()}}},
        {"CIColorControls", {{"inputImage", Kind::Image, FilterImage()}, {"inputSaturation", Kind::Number, 1.0},
                             {"inputBrightness", Kind::Number, 0.0}, {"inputContrast", Kind::Number, 1.0}}},
        {"CIExposureAdjust", {{"inputImage", Kind::Image, FilterImage()}, {"inputEV", Kind::Number, 0.0}}},
        {"CITemperatureAndTint", {{"inputImage", Kind::Image, FilterImage()},
                                  {"inputNeutral", Kind::Vector, std::vector<double>{6500, 0}},
                                  {"inputTargetNeutral", Kind::Vector, std::vector<double>{6500, 0}}}},
        {"CIGaussianBlur", {{"inputImage", Kind::Image, FilterImage()}, {"inputRadius", Kind::Number, 10.0}}},
        {"CIBoxBlur", {{"inputImage", Kind::Image, FilterImage()}, {"inputRadius", Kind::Number, 10.0}}},
        {"CIColorMatrix", {{"inputImage", Kind::Image, FilterImage()},
                           {"inputRVector", Kind::Vector, std::vector<double>{1, 0, 0, 0}},
                           {"inputGVector", Kind::Vector, std::vector<double>{0, 1, 0, 0}},
                           {"inputBVector", Kind::Vector, std::vector<double>{0, 0, 1, 0}},
                           {"inputAVector", Kind::Vector, std::vector<double>{0, 0, 0, 1}},
                           {"inputBiasVector", Kind::Vector, std::vector<double>{0, 0, 0, 0}}}},
        {"CIRandomGenerator", {}},
        {"CIOverlayBlendMode", {{"inputImage", Kind::Image, FilterImage()}, {"inputBackgroundImage", Kind::Image, FilterImage()}}},
        {"CISourceOverCompositing", {{"inputImage", Kind::Image, FilterImage()}, {"inputBackgroundImage", Kind::Image, FilterImage()}}},
    };
    return all;
}

const FilterSpec* specNamed(std::string_view name) {
    for (const auto& s : specs())
        if (name == s.name) return &s;
    return nullptr;
}

// Runs `op` over the premultiplied 8-bit BGRA pixels of a copy of `in` (lazily for infinite images).
FilterImage mapPremultiplied(const FilterImage& in, std::function<void(uint8_t* bgra, size_t count)> op) {
    // Takes the bitmap as one run of width * height pixels, which relies on rows without padding.
    auto apply = [op](Bitmap& b) { op(b.data(), size_t(b.width()) * size_t(b.height())); };
    if (in.isInfinite()) {
        // Captures the input and the operation by value, as rendering may happen long after the
        // filter call has returned. If the input fails to render, the output bitmap is left as it
        // came.
        return FilterImage::generated([in, apply](int x, int y, Bitmap& out) {
            auto r = in.render(Rect(x, y, out.width(), out.height()));
            if (!r.ok()) return;
            out = std::move(r).value();
            apply(out);
        });
    }
    auto bits = in.bitmap();
    // A failure becomes an empty image here, not an error; a following filter that needs an input
    // reports it as missing.
    if (!bits.ok()) return {};
    Bitmap b = std::move(bits).value();
    apply(b);
    return FilterImage::withBitmap(std::move(b), in.extent().origin);
}

// The same over unpremultiplied pixels.
FilterImage mapPixels(const FilterImage& in, std::function<void(uint8_t* bgra, size_t count)> op) {
    return mapPremultiplied(in, [op](uint8_t* px, size_t count) {
        // A one-row matrix over the same memory, so both conversions work in place. The RGBA codes
        // serve BGRA as well, since alpha is fourth in both and the three colours are treated
        // alike. The second conversion uses the alpha that op left.
        cv::Mat m(1, int(count), CV_8UC4, px);
        cv::cvtColor(m, m, cv::COLOR_mRGBA2RGBA);
        op(px, count);
        cv::cvtColor(m, m, cv::COLOR_RGBA2mRGBA);
    });
}

// A per-colour function on 0..1 floats applied through 8-bit tables where it is separable.
uint8_t toByte(double v) { return uint8_t(std::lround(std::clamp(v, 0.0, 1.0) * 255.0)); }

// White point of a black body at `kelvin` (an approximation of the Planckian locus in sRGB).
std::array<double, 3> whiteOf(double kelvin) {
    // Works in hundreds of kelvin: 6500 K gives t = 65 and about (1.00, 0.997, 0.981).
    double t = std::clamp(kelvin, 1000.0, 40000.0) / 100.0;
    double r, g, b;
    if (t <= 66) {
        r = 255;
        g = 99.4708025861 * std::log(t) - 161.1195681661;
        // Blue is cut to 0 up to 1900 K, which also keeps the logarithm away from t = 10, where
        // its argument would be 0.
        b = t <= 19 ? 0 : 138.5177312231 * std::log(t - 10) - 305.0447927307;
    } else {
        r = 329.698727446 * std::pow(t - 60, -0.1332047592);
        g = 288.1221695283 * std::pow(t - 60, -0.0755148492);
        b = 255;
    }
    // The lower bound of 1 keeps the channels above 0, as the caller divides by them.
    return {std::clamp(r, 1.0, 255.0) / 255, std::clamp(g, 1.0, 255.0) / 255, std::clamp(b, 1.0, 255.0) / 255};
}

// Throws if the key is missing or holds another type. make() fills in the filter's keys and
// setValue() keeps their kinds, so the branch of the matching filter finds what it asks for.
const std::vector<double>& vectorOf(const std::map<std::string, FilterValue, std::less<>>& v, const char* key) {
    return std::get<std::vector<double>>(v.at(key));
}
double numberOf(const std::map<std::string, FilterValue, std::less<>>& v, const char* key) {
    return std::get<double>(v.at(key));
}
// Lets vectors be shorter than a filter expects: missing components take the fallback.
double component(const std::vector<double>& v, size_t i, double fallback = 0) { return i < v.size() ? v[i] : fallback; }

// A cube ready for the kernel: an 8-bit copy of the table, packed BGRA, and per-value cell index
// and weight (256 = 1). Made once per cube data.
struct PreparedCube {
    int n = 0;
    bool opaqueTable = true;
    // Red varies fastest, then green, then blue: a corner lies at (blue * n + green) * n + red.
    std::vector<uint32_t> table;
    std::array<uint32_t, 256> cell{};
    std::array<uint32_t, 256> weight{};
};

// Needs n of at least 2 and n * n * n * 4 floats in RGBA order; outputImageForInput checks both
// first.
std::shared_ptr<const PreparedCube> prepareCube(int n, const std::vector<float>& cube) {
    auto p = std::make_shared<PreparedCube>();
    p->n = n;
    p->table.resize(size_t(n) * n * n);
    for (size_t i = 0; i < p->table.size(); ++i) {
        uint8_t r = toByte(cube[i * 4]), g = toByte(cube[i * 4 + 1]), b = toByte(cube[i * 4 + 2]), a = toByte(cube[i * 4 + 3]);
        p->opaqueTable = p->opaqueTable && a == 255;
        p->table[i] = uint32_t(b) | uint32_t(g) << 8 | uint32_t(r) << 16 | uint32_t(a) << 24;
    }
    for (int v = 0; v < 256; ++v) {
        double pos = v * double(n - 1) / 255.0;
        // The cell stops at n - 2 so that its upper neighbour exists. With n = 64, value 128 lies
        // at 31.62: cell 31, weight 160. Value 255 lies at 63: cell 62 with the full weight of
        // 256.
        int i = std::min(int(pos), n - 2);
        p->cell[size_t(v)] = uint32_t(i);
        p->weight[size_t(v)] = uint32_t(std::lround((pos - i) * 256));
    }
    return p;
}

// The lambda holds a share of the prepared cube, so an infinite image can still be rendered after
// the filter has been given another table.
FilterImage colorCube(const FilterImage& in, std::shared_ptr<const PreparedCube> prepared) {
    return mapPremultiplied(in, [prepared](uint8_t* px, size_t count) {
        const PreparedCube& pc = *prepared;
        const uint32_t* t = pc.table.data();
        const bool opaqueTable = pc.opaqueTable;
        const uint32_t sn = uint32_t(pc.n), snn = sn * sn;
        const PreparedCube* axis = &pc;
        for (size_t k = 0; k < count; ++k, px += 4) {
            uint32_t a = px[3];
            // A fully transparent pixel has no colour to look up, and the division by alpha below
            // would fail.
            if (a == 0) continue;
            uint32_t b0 = px[0], g0 = px[1], r0 = px[2];
            if (a != 255) {  // the table takes unpremultiplied colours
                // Rounds to nearest: 64 at alpha 128 becomes (16320 + 64) / 128 = 128. The cap at
                // 255 covers colours larger than their alpha, which would otherwise index past the
                // 256 entries of cell and weight.
                b0 = std::min(255u, (b0 * 255 + a / 2) / a);
                g0 = std::min(255u, (g0 * 255 + a / 2) / a);
                r0 = std::min(255u, (r0 * 255 + a / 2) / a);
            }
            uint32_t rw = axis->weight[r0], gw = axis->weight[g0], bw = axis->weight[b0];
            const uint32_t* c = t + axis->cell[b0] * snn + axis->cell[g0] * sn + axis->cell[r0];
            // Trilinear: weights of the eight corners (they sum to 2^24).
            uint32_t wr0 = 256 - rw, wg0 = 256 - gw, wb0 = 256 - bw;
            uint32_t w00 = wg0 * wb0, w10 = gw * wb0, w01 = wg0 * bw, w11 = gw * bw;
            // Corners and weights share one order: bit 0 of the index steps in red, bit 1 in
            // green, bit 2 in blue.
            const uint32_t e[8] = {c[0], c[1], c[sn], c[sn + 1], c[snn], c[snn + 1], c[snn + sn], c[snn + sn + 1]};
            const uint32_t w[8] = {wr0 * w00, rw * w00, wr0 * w10, rw * w10, wr0 * w01, rw * w01, wr0 * w11, rw * w11};
            // Starts at half of 2^24, so the shift by 24 rounds to nearest. The largest sum, 255 *
            // 2^24 + 2^23, still fits in 32 bits.
            uint32_t acc0 = 1u << 23, acc1 = 1u << 23, acc2 = 1u << 23, acc3 = 1u << 23;
            for (int i = 0; i < 8; ++i) {
                acc0 += w[i] * (e[i] & 0xFF);
                acc1 += w[i] * ((e[i] >> 8) & 0xFF);
                acc2 += w[i] * ((e[i] >> 16) & 0xFF);
            }
            if (!opaqueTable)
                for (int i = 0; i < 8; ++i) acc3 += w[i] * (e[i] >> 24);
            uint32_t ob = acc0 >> 24, og = acc1 >> 24, orr = acc2 >> 24;
            // The table's alpha scales the pixel's own: 128 with a table alpha of 128 gives (16384
            // + 127) / 255 = 64. An opaque table leaves alpha alone and skips the fourth sum.
            uint32_t oa = opaqueTable ? a : (a * (acc3 >> 24) + 127) / 255;
            if (oa != 255) {
                // The colours from the table are unpremultiplied, so they are multiplied by the
                // new alpha before being stored.
                ob = (ob * oa + 127) / 255;
                og = (og * oa + 127) / 255;
                orr = (orr * oa + 127) / 255;
            }
            px[0] = uint8_t(ob);
            px[1] = uint8_t(og);
            px[2] = uint8_t(orr);
            px[3] = uint8_t(oa);
        }
    });
}

// Blurs premultiplied pixels with transparent surroundings; the extent grows by `grow`.
FilterImage blurred(const FilterImage& in, int grow, const std::function<void(cv::Mat&)>& blur) {
    // An infinite image has no edge to grow and is returned without a blur. A grow of 0 also means
    // no change.
    if (in.isInfinite() || in.isEmpty() || grow <= 0) return in;
    Rect e = in.extent();
    // A 100 x 50 image at (0, 0) with grow 30 is rendered as 160 x 110 at (-30, -30), leaving room
    // for the blur to spread.
    Rect big(e.x() - grow, e.y() - grow, e.width() + 2 * grow, e.height() + 2 * grow);
    auto bits = in.render(big);
    if (!bits.ok()) return {};
    Bitmap b = std::move(bits).value();
    // Shares the bitmap's memory, so `blur` must write its result in place with the same size and
    // type; a reallocated matrix would not reach the bitmap.
    cv::Mat m(b.height(), b.width(), CV_8UC4, b.data());
    blur(m);
    return FilterImage::withBitmap(std::move(b), big.origin);
}

FilterImage blend(const FilterImage& fg, const FilterImage& bg, BlendMode mode) {
    if (mode == BlendMode::Normal) return fg.compositedOver(bg);
    if (fg.isEmpty()) return bg;
    if (bg.isEmpty()) return fg;
    // Renders both sides over the same rectangle, so they line up at (0, 0) of the canvas, and
    // draws the front over the back. If either side fails to render, `out` stays as it was.
    auto draw = [fg, bg, mode](const Rect& rect, Bitmap& out) {
        auto back = bg.render(rect);
        auto front = fg.render(rect);
        if (!back.ok() || !front.ok()) return;
        Canvas canvas(std::move(back).value());
        canvas.setBlendMode(mode);
        canvas.drawImage(*Image::fromBitmap(std::move(front).value()), Rect(0, 0, rect.width(), rect.height()));
        out = canvas.takeBitmap();
    };
    if (fg.isInfinite() && bg.isInfinite())
        return FilterImage::generated([draw](int x, int y, Bitmap& out) { draw(Rect(x, y, out.width(), out.height()), out); });
    // A finite side decides the extent (an infinite noise over a picture covers the picture).
    Rect e = fg.isInfinite() ? bg.extent() : bg.isInfinite() ? fg.extent() : [&] {
        Rect a = fg.extent(), b = bg.extent();
        // The union of both extents: 100 x 100 at (0, 0) and 100 x 100 at (50, 50) give 150 x 150
        // at (0, 0).
        double x0 = std::min(a.x(), b.x()), y0 = std::min(a.y(), b.y());
        return Rect(x0, y0, std::max(a.maxX(), b.maxX()) - x0, std::max(a.maxY(), b.maxY()) - y0);
    }();
    Bitmap out;
    draw(e, out);
    return FilterImage::withBitmap(std::move(out), e.origin);
}

// Scrambles the bits so that neighbouring inputs give unrelated results. Equal input gives equal
// output, and the products wrap modulo 2^64 as unsigned arithmetic does.
uint64_t mixBits(uint64_t z) {
    z += 0x9e3779b97f4a7c15ull;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

}  // namespace filter_detail

// GCC 12 misreads the move of a vector inside the variant once this is inlined into a unity batch
// ("may be used uninitialized"); the value is always initialised.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
// Reads either a plain number or a vector in brackets with components separated by white space,
// such as [1 0 0 0]. An empty pair of brackets gives an empty vector. Whether the value suits a
// key is left to setValue().
Result<FilterValue> parseFilterValue(std::string_view text) {
    std::string_view t = text;
    while (!t.empty() && std::isspace(uint8_t(t.front()))) t.remove_prefix(1);
    while (!t.empty() && std::isspace(uint8_t(t.back()))) t.remove_suffix(1);
    auto number = [](std::string_view s) -> std::optional<double> {
        double v = 0;
        auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
        // The whole text must be used up, so 1.5x is refused, as are infinities and NaN. In a
        // vector a comma sticks to its number and is refused the same way.
        if (ec != std::errc() || ptr != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
        return v;
    };
    if (!t.empty() && t.front() == '[') {
        // A lone opening bracket fails here too, so the text has at least two characters when both
        // brackets are cut off.
        if (t.back() != ']') return filter_detail::filterError("malformed vector '" + std::string(text) + "'");
        std::vector<double> v;
        std::string_view inner = t.substr(1, t.size() - 2);
        size_t i = 0;
        while (i < inner.size()) {
            while (i < inner.size() && std::isspace(uint8_t(inner[i]))) ++i;
            size_t j = i;
            while (j < inner.size() && !std::isspace(uint8_t(inner[j]))) ++j;
            // False only after trailing white space, where no component is left.
            if (j > i) {
                auto n = number(inner.substr(i, j - i));
                if (!n) return filter_detail::filterError("malformed vector '" + std::string(text) + "'");
                v.push_back(*n);
            }
            i = j;
        }
        return FilterValue(std::move(v));
    }
    auto n = number(t);
    if (!n) return filter_detail::filterError("malformed number '" + std::string(text) + "'");
    Result<FilterValue> out(FilterValue(std::in_place_index<0>, *n));
    return out;
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// ---- Filter ----

Result<std::shared_ptr<Filter>> Filter::make(std::string_view name) {
    const auto* spec = filter_detail::specNamed(name);
    if (!spec) return filter_detail::filterError("unknown filter '" + std::string(name) + "'");
    auto f = std::shared_ptr<Filter>(new Filter());
    f->name_ = spec->name;
    // Gives each key of the filter a value from the start, so a filter can run with the keys its
    // caller did not set, apart from images and cube data, whose defaults are empty.
    for (const auto& k : spec->keys) f->values_[k.key] = k.initial;
    return f;
}

std::vector<std::string> Filter::filterNames() {
    std::vector<std::string> out;
    for (const auto& s : filter_detail::specs()) out.emplace_back(s.name);
    return out;
}

Status Filter::setValue(FilterValue value, std::string_view key) {
    // Not null, as make() took name_ from the same table.
    const auto* spec = filter_detail::specNamed(name_);
    for (const auto& k : spec->keys) {
        if (key != k.key) continue;
        using K = filter_detail::Kind;
        // The kind must match exactly, which is what lets outputImageForInput use std::get without
        // checking again.
        bool fits = (k.kind == K::Number && std::holds_alternative<double>(value)) ||
                    (k.kind == K::Vector && std::holds_alternative<std::vector<double>>(value)) ||
                    (k.kind == K::Image && std::holds_alternative<FilterImage>(value)) ||
                    (k.kind == K::Cube && std::holds_alternative<FilterCubeData>(value));
        if (!fits) return filter_detail::filterError("a value of the wrong kind for " + name_ + "." + std::string(key));
        values_[std::string(key)] = std::move(value);
        return okStatus();
    }
    return filter_detail::filterError("unknown key " + std::string(key) + " of " + name_);
}

// Null for a key the filter does not have. The pointer leads into the filter's own map, so a later
// setValue() for that key changes what it shows.
const FilterValue* Filter::valueForKey(std::string_view key) const {
    auto it = values_.find(key);
    return it == values_.end() ? nullptr : &it->second;
}

Result<FilterImage> Filter::outputImage() const {
    // A generator has no input key; it gets an empty image, which its branch does not look at.
    auto it = values_.find(kFilterInputImageKey);
    return outputImageForInput(it == values_.end() ? FilterImage() : std::get<FilterImage>(it->second));
}

// Uses `in` in place of the stored inputImage, so one filter can serve many images without being
// changed. The other values come from the map; only the prepared cube is written, under a lock.
Result<FilterImage> Filter::outputImageForInput(const FilterImage& in) const {
    namespace d = filter_detail;
    const auto& v = values_;
    // Stands before the test for an empty input because the noise needs none.
    if (name_ == "CIRandomGenerator") {
        return FilterImage::generated([](int x0, int y0, Bitmap& out) {
            for (int y = 0; y < out.height(); ++y)
                for (int x = 0; x < out.width(); ++x) {
                    // The colour depends on the coordinates alone, so overlapping rectangles show
                    // the same noise. The casts to 32 bits keep a negative y from spreading its
                    // sign over the bits of x.
                    uint64_t h = d::mixBits(uint64_t(uint32_t(x0 + x)) << 32 | uint32_t(y0 + y));
                    out.setPixel(x, y, {uint8_t(h), uint8_t(h >> 8), uint8_t(h >> 16), 255});
                }
        });
    }
    if (in.isEmpty()) return d::filterError(name_ + " has no input image");
    if (name_ == "CIColorCube") {
        double dim = d::numberOf(v, "inputCubeDimension");
        const auto& cube = std::get<FilterCubeData>(v.at("inputCubeData"));
        int n = int(dim);
        // Comparing with the truncated value refuses fractions such as 2.5.
        if (dim != n || n < 2 || n > 64) return d::filterError("cube dimension must be a whole number in 2...64");
        // Cube data is empty until set, so a new filter ends here. At dimension 64 it must hold 64
        // * 64 * 64 * 4 = 1048576 floats.
        if (!cube || cube->size() != size_t(n) * n * n * 4)
            return d::filterError("cube data must hold dimension^3 RGBA floats");
        std::shared_ptr<const d::PreparedCube> prepared;
        {
            // Covers only the check and the preparation; the pixels are worked on outside the lock
            // with a share of the cube.
            std::lock_guard lock(cacheMutex_);
            // The table is recognised by its address. preparedKeep_ holds on to the data, so the
            // address cannot pass to a new table while it is compared here. The dimension needs no
            // check, as the size test above ties it to the data; floats changed in place would go
            // unnoticed.
            if (preparedFor_ != cube.get() || !prepared_) {
                prepared_ = d::prepareCube(n, *cube);
                preparedFor_ = cube.get();
                preparedKeep_ = cube;
            }
            prepared = std::static_pointer_cast<const d::PreparedCube>(prepared_);
        }
        return d::colorCube(in, std::move(prepared));
    }
    if (name_ == "CIColorControls") {
        double sat = d::numberOf(v, "inputSaturation"), bri = d::numberOf(v, "inputBrightness");
        double con = d::numberOf(v, "inputContrast");
        return d::mapPixels(in, [sat, bri, con](uint8_t* px, size_t count) {
            for (size_t k = 0; k < count; ++k, px += 4) {
                double r = px[2] / 255.0, g = px[1] / 255.0, b = px[0] / 255.0;
                double luma = 0.2125 * r + 0.7154 * g + 0.0721 * b;
                // Saturation moves the colour away from or towards its luma, then brightness is
                // added, then contrast stretches around 0.5. A grey of 0.5 with brightness 0.1 and
                // contrast 2 becomes (0.6 - 0.5) * 2 + 0.5 = 0.7.
                auto f = [&](double c) { return ((luma + (c - luma) * sat + bri) - 0.5) * con + 0.5; };
                px[2] = d::toByte(f(r));
                px[1] = d::toByte(f(g));
                px[0] = d::toByte(f(b));
            }
        });
    }
    if (name_ == "CIExposureAdjust") {
        // One step doubles the values: at 1 EV, 64 becomes 128, and what passes 255 is clipped by
        // toByte.
        double gain = std::pow(2.0, d::numberOf(v, "inputEV"));
        return d::mapPixels(in, [gain](uint8_t* px, size_t count) {
            for (size_t k = 0; k < count; ++k, px += 4)
                for (int c = 0; c < 3; ++c) px[c] = d::toByte(px[c] / 255.0 * gain);
        });
    }
    if (name_ == "CITemperatureAndTint") {
        const auto& from = d::vectorOf(v, "inputNeutral");
        const auto& to = d::vectorOf(v, "inputTargetNeutral");
        auto w0 = d::whiteOf(d::component(from, 0, 6500)), w1 = d::whiteOf(d::component(to, 0, 6500));
        // Acts on green only: a tint difference of 100 scales its gain by 0.9.
        double tint = (d::component(from, 1) - d::component(to, 1)) / 1000.0;
        std::array<double, 3> gain = {w0[0] / w1[0], w0[1] / w1[1] * (1 - tint), w0[2] / w1[2]};
        // Dividing by the weighted sum keeps the luma of a grey, so only the tone shifts. The
        // weights add up to 1, so equal neutrals give gains of 1 and change nothing.
        double norm = 0.2125 * gain[0] + 0.7154 * gain[1] + 0.0721 * gain[2];
        for (auto& g : gain) g /= norm;
        return d::mapPixels(in, [gain](uint8_t* px, size_t count) {
            for (size_t k = 0; k < count; ++k, px += 4) {
                px[2] = d::toByte(px[2] / 255.0 * gain[0]);
                px[1] = d::toByte(px[1] / 255.0 * gain[1]);
                px[0] = d::toByte(px[0] / 255.0 * gain[2]);
            }
        });
    }
    if (name_ == "CIColorMatrix") {
        // Copies the vectors, since the lambda may run later for an infinite image, when the
        // filter's values may have changed.
        std::array<std::vector<double>, 5> m = {d::vectorOf(v, "inputRVector"), d::vectorOf(v, "inputGVector"),
                                                d::vectorOf(v, "inputBVector"), d::vectorOf(v, "inputAVector"),
                                                d::vectorOf(v, "inputBiasVector")};
        return d::mapPixels(in, [m](uint8_t* px, size_t count) {
            for (size_t k = 0; k < count; ++k, px += 4) {
                double rgba[4] = {px[2] / 255.0, px[1] / 255.0, px[0] / 255.0, px[3] / 255.0};
                double out[4];
                for (size_t c = 0; c < 4; ++c) {
                    // Each output channel is its bias plus the product of its vector with (r, g,
                    // b, a), taken from the unpremultiplied input. An inputRVector of 0 0 1 0 puts
                    // blue into red.
                    out[c] = d::component(m[4], c);
                    for (size_t i = 0; i < 4; ++i) out[c] += d::component(m[c], i) * rgba[i];
                }
                px[2] = d::toByte(out[0]);
                px[1] = d::toByte(out[1]);
                px[0] = d::toByte(out[2]);
                px[3] = d::toByte(out[3]);
            }
        });
    }
    if (name_ == "CIGaussianBlur") {
        double sigma = d::numberOf(v, "inputRadius");
        // Written as a negation so that NaN is refused as well.
        if (!(sigma >= 0)) return d::filterError("blur radius must not be negative");
        // Three sigmas hold nearly the whole bell curve: radius 10 grows the image by 30 on each
        // side with a kernel of 61 x 61. Radius 0 gives grow 0, which blurred() returns unchanged.
        int grow = int(std::ceil(3 * sigma));
        return d::blurred(in, grow, [sigma, grow](cv::Mat& m) {
            cv::GaussianBlur(m, m, cv::Size(2 * grow + 1, 2 * grow + 1), sigma, sigma, cv::BORDER_CONSTANT);
        });
    }
    if (name_ == "CIBoxBlur") {
        double r = d::numberOf(v, "inputRadius");
        if (!(r >= 0)) return d::filterError("blur radius must not be negative");
        // Rounded to whole pixels: 0.4 leaves the image alone, while 2.5 becomes 3 and averages 7
        // x 7 pixels.
        int grow = int(std::lround(r));
        return d::blurred(in, grow, [grow](cv::Mat& m) {
            cv::blur(m, m, cv::Size(2 * grow + 1, 2 * grow + 1), cv::Point(-1, -1), cv::BORDER_CONSTANT);
        });
    }
    if (name_ == "CIOverlayBlendMode" || name_ == "CISourceOverCompositing") {
        const auto& bg = std::get<FilterImage>(v.at("inputBackgroundImage"));
        if (bg.isEmpty()) return d::filterError(name_ + " has no background image");
        return d::blend(in, bg, name_ == "CIOverlayBlendMode" ? BlendMode::Overlay : BlendMode::Normal);
    }
    // Reached by a filter that is in the table but has no branch above.
    return d::filterError("filter " + name_ + " cannot run");
}

// ---- FilterGroup ----

std::shared_ptr<FilterGroup> FilterGroup::make(std::string name, std::vector<FilterRef> filters) {
    auto g = std::make_shared<FilterGroup>();
    g->name_ = std::move(name);
    g->filters_ = std::move(filters);
    return g;
}

// Runs the filters in order, each on the previous result, and stops at the first error. An empty
// group returns the image as it is.
Result<FilterImage> FilterGroup::process(const FilterImage& image) const {
    FilterImage current = image;
    for (const auto& f : filters_) {
        RH_ASSIGN_OR_RETURN(current, f->outputImageForInput(current));
    }
    return current;
}

// ---- look-up tables ----

Result<FilterCubeData> colorCubeFromLUTImage(const Image& image) {
    constexpr int kTile = 64;
    Bitmap b = image.uprightBitmap();
    int cols = b.width() / kTile, rows = b.height() / kTile;
    // Accepts any grid of 64 whole tiles, such as 512 x 512 (8 by 8) or 4096 x 64 (64 by 1). An
    // empty picture fails the product test, so cols is not 0 in the divisions below.
    if (b.width() % kTile || b.height() % kTile || cols * rows != kTile)
        return mediaError(MediaErrorCode::InvalidSettings, "a look-up table must hold 64 tiles of 64 x 64, not " +
                                                               std::to_string(b.width()) + " x " + std::to_string(b.height()));
    auto cube = std::make_shared<std::vector<float>>(size_t(kTile) * kTile * kTile * 4);
    for (int blue = 0; blue < kTile; ++blue) {
        // Each tile is one level of blue, counted along the rows: in a grid of 8 columns, blue 10
        // starts at x = 128, y = 64.
        int tx = (blue % cols) * kTile, ty = (blue / cols) * kTile;
        for (int green = 0; green < kTile; ++green) {
            for (int red = 0; red < kTile; ++red) {
                Color c = b.colorAt(tx + red, ty + green);
                // The same order as in PreparedCube, red fastest; the factor 4 steps over whole
                // RGBA entries.
                size_t i = ((size_t(blue) * kTile + size_t(green)) * kTile + size_t(red)) * 4;
                (*cube)[i] = float(c.red);
                (*cube)[i + 1] = float(c.green);
                (*cube)[i + 2] = float(c.blue);
                (*cube)[i + 3] = 1.f;
            }
        }
    }
    return FilterCubeData(std::move(cube));
}

Result<FilterRef> colorCubeFilterFromLUTImage(const Image& image) {
    RH_ASSIGN_OR_RETURN(FilterCubeData cube, colorCubeFromLUTImage(image));
    RH_ASSIGN_OR_RETURN(FilterRef f, Filter::make("CIColorCube"));
    // The dimension is a double because setValue() tells numbers by that type. It must agree with
    // the 64 levels built by colorCubeFromLUTImage.
    RH_TRY(f->setValue(64.0, "inputCubeDimension"));
    RH_TRY(f->setValue(std::move(cube), "inputCubeData"));
    return f;
}

// ---- FilterContext ----

Status FilterContext::render(const FilterImage& image, PixelBuffer& buffer) {
    // Renders the area from (0, 0) in the buffer's size; parts of the image outside it are not
    // written.
    RH_ASSIGN_OR_RETURN(Bitmap bits, image.render(Rect(0, 0, buffer.width(), buffer.height())));
    if (buffer.pixelFormat() == PixelFormat::BGRA) {
        // Copied row by row, since the buffer's rows may be longer than the picture's.
        for (int y = 0; y < bits.height(); ++y)
            std::memcpy(buffer.baseAddress(0) + size_t(y) * size_t(buffer.bytesPerRow(0)), bits.row(y), bits.bytesPerRow());
        return okStatus();
    }
    // Other formats go through a temporary BGRA buffer. The inner call takes the branch above, so
    // the recursion is one level deep.
    RH_ASSIGN_OR_RETURN(PixelBufferRef bgra, PixelBuffer::make(bits.width(), bits.height(), PixelFormat::BGRA));
    RH_TRY(render(image, *bgra));
    PixelConverter converter;
    return converter.convert(bgra->frame(), const_cast<AVFrame*>(buffer.frame()));
}

Result<ImagePtr> FilterContext::createImage(const FilterImage& image, const Rect& fromRect) {
    RH_ASSIGN_OR_RETURN(Bitmap bits, image.render(fromRect));
    auto out = Image::fromBitmap(std::move(bits));
    if (!out) return mediaError(MediaErrorCode::InvalidState, "nothing to draw");
    return out;
}

Status FilterContext::draw(const FilterImage& image, const Rect& inRect, const Rect& fromRect, Bitmap& target) {
    // Made before the target is touched, so an error here leaves the target as it was.
    RH_ASSIGN_OR_RETURN(ImagePtr part, createImage(image, fromRect));
    // The canvas takes over the target's pixels while it draws and gives them back below; without
    // takeBitmap() the caller would be left with a moved-from bitmap.
    Canvas canvas(std::move(target));
    canvas.drawImage(*part, inRect);
    target = canvas.takeBitmap();
    return okStatus();
}

}  // namespace rh
