// Writes the app's small bundle pictures (placeholders, the round spinner, the comment sheet's
// bubble, the modal screens' navigation bar, the close cross, the bar and song-row glyphs, the klippet
// cell's and the song disc's marks) into a folder, at 2x.
// Usage: reelhop_generate_look_images <folder>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>

#include "GeneratedPicture.h"

namespace {

using rh::Canvas;
using rh::Color;
using rh::Rect;
using rh::Size;

bool writeLookImage(const std::string& folder, const std::string& name, Size size,
                    const std::function<void(Canvas&)>& draw) {
    return rh::generators::writeGeneratedPicture(folder, name, size, draw);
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
    // A speech bubble with three dots cut out: the empty comment list's picture (tinted when shown).
    ok &= writeLookImage(folder, "chatbubble_working", Size(100, 100), [&](Canvas& c) {
        c.fillEllipse(Rect(5, 12, 90, 66), Color::white());
        c.save();
        c.translate(28, 70);
        c.rotate(0.6);
        c.fillRect(Rect(-6, 0, 14, 22), Color::white());
        c.restore();
        c.setBlendMode(rh::BlendMode::Copy);
        for (double x : {28.0, 45.0, 62.0}) c.fillEllipse(Rect(x, 39, 10, 10), Color::clear());
    });
    // The navigation bar of the modal screens: the app's dark grey.
    ok &= writeLookImage(folder, "nav_bar_bg", Size(20, 64), [&](Canvas& c) {
        c.fillRect(Rect(0, 0, 20, 64), Color::rgb255(34, 34, 34));
    });
    // A white cross: the close button of the comment sheet and the viewers.
    ok &= writeLookImage(folder, "close", Size(22, 22), [&](Canvas& c) {
        for (double angle : {0.785398, -0.785398}) {
            c.save();
            c.translate(11, 11);
            c.rotate(angle);
            c.fillRect(Rect(-10, -1, 20, 2), Color::white());
            c.restore();
        }
    });
    auto bar = [](Canvas& c, double cx, double cy, double length, double width, double radians, Color color) {
        c.save();
        c.translate(cx, cy);
        c.rotate(radians);
        c.fillRect(Rect(-length / 2, -width / 2, length, width), color);
        c.restore();
    };
    const double quarter = 3.14159265358979 / 4;
    // A white chevron pointing left: the back button of pushed screens.
    ok &= writeLookImage(folder, "navbar_back", Size(22, 22), [&](Canvas& c) {
        bar(c, 10, 7, 10, 2.5, -quarter, Color::white());
        bar(c, 10, 15, 10, 2.5, quarter, Color::white());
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
