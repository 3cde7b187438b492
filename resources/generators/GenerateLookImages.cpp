// Writes the app's small bundle pictures (placeholders, the round spinner, the klippet cell's and the
// song disc's marks) into a folder, at 2x.
// Usage: reelhop_generate_look_images <folder>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>

#include "platform/graphics/Canvas.h"
#include "platform/graphics/ImageCodec.h"

namespace {

using rh::Canvas;
using rh::Color;
using rh::Rect;
using rh::Size;

bool writeLookImage(const std::string& folder, const std::string& name, Size size,
                    const std::function<void(Canvas&)>& draw) {
    Canvas canvas(size, 2);
    draw(canvas);
    auto image = canvas.makeImage();
    auto png = rh::ImageCodec::encodePNG(*image, 9);
    if (!png.ok()) return false;
    auto written = rh::ImageCodec::writeFileAtomically(folder + "/" + name + "@2x.png", png.value());
    if (!written.ok()) {
        std::fprintf(stderr, "cannot write %s\n", name.c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    std::string folder = argv[1];
    Color grey = Color::rgb255(221, 221, 221);
    Color darker = Color::rgb255(170, 170, 170);
    bool ok = true;
    // A head and shoulders in a grey disc.
    ok &= writeLookImage(folder, "profile_photo_placeholder", Size(60, 60), [&](Canvas& c) {
        c.fillEllipse(Rect(0, 0, 60, 60), grey);
        c.save();
        c.clipToRect(Rect(0, 0, 60, 60));
        c.fillEllipse(Rect(21, 12, 18, 18), darker);
        c.fillEllipse(Rect(12, 34, 36, 30), darker);
        c.restore();
    });
    // A grey square with a disc (a record) in it.
    ok &= writeLookImage(folder, "album_placeholder", Size(60, 60), [&](Canvas& c) {
        c.fillRect(Rect(0, 0, 60, 60), grey);
        c.fillEllipse(Rect(15, 15, 30, 30), darker);
        c.fillEllipse(Rect(27, 27, 6, 6), grey);
    });
    ok &= writeLookImage(folder, "album_cover_default", Size(100, 100), [&](Canvas& c) {
        c.fillRect(Rect(0, 0, 100, 100), Color::rgb255(34, 34, 34));
        c.fillEllipse(Rect(20, 20, 60, 60), Color::rgb255(80, 80, 80));
        c.fillEllipse(Rect(45, 45, 10, 10), Color::rgb255(34, 34, 34));
    });
    ok &= writeLookImage(folder, "emptylist_background", Size(90, 160), [&](Canvas& c) {
        c.fillRect(Rect(0, 0, 90, 160), Color::rgb255(238, 238, 238));
        c.strokeRect(Rect(30, 65, 30, 30), darker, 2);
    });
    // A ring open at the top right: the spinner turns it.
    ok &= writeLookImage(folder, "round_spinner", Size(40, 40), [&](Canvas& c) {
        c.strokeEllipse(Rect(4, 4, 32, 32), Color::white(), 4);
        c.setBlendMode(rh::BlendMode::Copy);
        c.fillRect(Rect(20, 0, 20, 20), Color::clear());
    });
    // The centre hole over the song disc's cover: a dark ring around a clear middle.
    ok &= writeLookImage(folder, "CD_center", Size(16, 16), [&](Canvas& c) {
        c.fillEllipse(Rect(0, 0, 16, 16), Color::rgb255(30, 30, 30));
        c.fillEllipse(Rect(3, 3, 10, 10), Color::rgb255(90, 90, 90));
        c.setBlendMode(rh::BlendMode::Copy);
        c.fillEllipse(Rect(6, 6, 4, 4), Color::clear());
    });
    // A small speech bubble (drawn white; the comment button tints it).
    ok &= writeLookImage(folder, "chatbubble_working_small", Size(24, 24), [&](Canvas& c) {
        c.fillEllipse(Rect(2, 3, 20, 15), Color::white());
        c.fillRect(Rect(5, 14, 5, 6), Color::white());
        c.fillEllipse(Rect(3, 17, 6, 5), Color::white());
        c.fillEllipse(Rect(7, 9, 2, 2), Color::rgb255(120, 120, 120));
        c.fillEllipse(Rect(11, 9, 2, 2), Color::rgb255(120, 120, 120));
        c.fillEllipse(Rect(15, 9, 2, 2), Color::rgb255(120, 120, 120));
    });
    // Two stacked photo frames: the mark of a moment.
    ok &= writeLookImage(folder, "moment_indicator", Size(18, 13), [&](Canvas& c) {
        c.strokeRect(Rect(5, 1, 12, 9), Color::white(), 1.5);
        c.fillRect(Rect(1, 4, 12, 9), Color::white());
        c.fillEllipse(Rect(4, 6, 3, 3), Color::rgb255(120, 120, 120));
    });
    return ok ? 0 : 1;
}
