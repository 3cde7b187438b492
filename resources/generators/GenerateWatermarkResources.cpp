// Writes the app's watermark and logo pictures (our own drawings) into a folder:
// - "watermark_dynamic.png" (300 x 300): the template; the top 30 % stays clear for the handle,
//   below it a rose badge with the app's name;
// - "watermark_cn_2.png" (300 x 300): the fixed picture of the China build, a blue badge with the
//   name written into its top band as well;
// - "water_mark.png" (318 x 32): the name on a thin bar;
// - "text_logo.png" (400 x 120): the name in white.
// Every badge keeps a plain margin of its colour so that tests can probe it away from the text.
#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/graphics/Canvas.h"
#include "platform/graphics/ImageCodec.h"

namespace {

using namespace rh;

bool writeWatermarkPng(const std::string& path, const Image& image) {
    auto png = ImageCodec::encodePNG(image, 9);
    return png.ok() && ImageCodec::writeFileAtomically(path, *png).ok();
}

ImagePtr badge(Color colour, bool nameInTopBand) {
    Canvas c(Size{300, 300});
    if (nameInTopBand) {
        c.fillRect(Rect(0, 0, 300, 90), colour.withAlpha(1));
        c.drawTextInRect("reelhop", Rect(10, 10, 280, 70), Font::appFont(FontWeight::DemiBold, 52), Color::white(),
                         TextAlignment::Right, 1, 0.2);
    }
    c.fillRect(Rect(0, 90, 300, 210), colour);
    c.fillEllipse(Rect(100, 140, 100, 100), Color::white());
    c.drawTextInRect("reelhop", Rect(20, 250, 260, 40), Font::appFont(FontWeight::Bold, 30), Color::white(),
                     TextAlignment::Center, 1, 0.5);
    return c.makeImage();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    std::filesystem::create_directories(dir);
    bool ok = writeWatermarkPng(dir + "/watermark_dynamic.png", *badge(Color::rgb255(230, 40, 120), false));
    ok = ok && writeWatermarkPng(dir + "/watermark_cn_2.png", *badge(Color::rgb255(30, 140, 230), true));
    Canvas bar(Size{318, 32});
    bar.fillRect(Rect(0, 0, 318, 32), Color::black(0.4));
    bar.drawTextInRect("made with reelhop", Rect(4, 2, 310, 28), Font::appFont(FontWeight::Medium, 22), Color::white(),
                       TextAlignment::Center, 1, 0.5);
    ok = ok && writeWatermarkPng(dir + "/water_mark.png", *bar.makeImage());
    Canvas logo(Size{400, 120});
    logo.drawTextInRect("reelhop", Rect(0, 10, 400, 100), Font::appFont(FontWeight::Heavy, 90), Color::white(),
                        TextAlignment::Center, 1, 0.5);
    ok = ok && writeWatermarkPng(dir + "/text_logo.png", *logo.makeImage());
    if (!ok) {
        std::fprintf(stderr, "could not write the watermark pictures into %s\n", dir.c_str());
        return 1;
    }
    return 0;
}
