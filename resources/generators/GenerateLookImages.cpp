// Writes the app's small bundle pictures (placeholders, the round spinner, the bar and song-row
// glyphs) into a folder, at 2x.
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
    // A white cross: the close button of modal flows.
    auto bar = [](Canvas& c, double cx, double cy, double length, double width, double radians, Color color) {
        c.save();
        c.translate(cx, cy);
        c.rotate(radians);
        c.fillRect(Rect(-length / 2, -width / 2, length, width), color);
        c.restore();
    };
    const double quarter = 3.14159265358979 / 4;
    ok &= writeLookImage(folder, "close", Size(22, 22), [&](Canvas& c) {
        bar(c, 11, 11, 20, 2.5, quarter, Color::white());
        bar(c, 11, 11, 20, 2.5, -quarter, Color::white());
    });
    // A white chevron pointing left: the back button of pushed screens.
    ok &= writeLookImage(folder, "navbar_back", Size(22, 22), [&](Canvas& c) {
        bar(c, 10, 7, 10, 2.5, -quarter, Color::white());
        bar(c, 10, 15, 10, 2.5, quarter, Color::white());
    });
    // The navigation bar's background: the app's tint.
    ok &= writeLookImage(folder, "nav_bar_bg", Size(4, 64), [&](Canvas& c) {
        c.fillRect(Rect(0, 0, 4, 64), Color::rgb255(255, 15, 80));
    });
    // The cover of songs shipped with the app: a note on the tint.
    ok &= writeLookImage(folder, "default_song", Size(55, 55), [&](Canvas& c) {
        c.fillRect(Rect(0, 0, 55, 55), Color::rgb255(255, 15, 80));
        c.fillEllipse(Rect(16, 32, 12, 10), Color::white());
        c.fillRect(Rect(25, 13, 3, 24), Color::white());
        c.fillRect(Rect(25, 13, 12, 3), Color::white());
    });
    // The song row's preview glyphs over the cover: play and pause in a dark disc.
    ok &= writeLookImage(folder, "music_play", Size(28, 28), [&](Canvas& c) {
        c.fillEllipse(Rect(0, 0, 28, 28), Color::rgb255(0, 0, 0, 0.45));
        for (int i = 0; i < 12; ++i) c.fillRect(Rect(10 + i, 8 + i * 0.5, 1, 12 - i), Color::white());
    });
    ok &= writeLookImage(folder, "music_pause", Size(28, 28), [&](Canvas& c) {
        c.fillEllipse(Rect(0, 0, 28, 28), Color::rgb255(0, 0, 0, 0.45));
        c.fillRect(Rect(9, 8, 3.5, 12), Color::white());
        c.fillRect(Rect(15.5, 8, 3.5, 12), Color::white());
    });
    return ok ? 0 : 1;
}
