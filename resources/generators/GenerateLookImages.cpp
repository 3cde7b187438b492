// Writes the app's small bundle pictures (placeholders, the round spinner, the comment sheet's
// bubble, the modal screens' navigation bar, the close cross, the bar and song-row glyphs, the klippet
// cell's and the song disc's marks, the hint bubble, the menu button and the profile card's footer mark) into a folder, at 2x.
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
    // The hint bubble behind coach marks: a rounded dark panel with a small tail at the bottom
    // middle, drawn at the size the preview shows it.
    ok &= writeLookImage(folder, "pop_over", Size(127, 33), [&](Canvas& c) {
        const Color panel = Color::rgb255(34, 34, 34);
        c.fillRect(Rect(6, 0, 115, 28), panel);
        c.fillRect(Rect(0, 6, 127, 16), panel);
        for (double x : {0.0, 115.0})
            for (double y : {0.0, 16.0}) c.fillEllipse(Rect(x, y, 12, 12), panel);
        for (int i = 0; i < 5; ++i) c.fillRect(Rect(58.5 + i, 28 + i, 10 - 2 * i, 1), panel);
    });
    // The older home's menu button: three white bars on the tint in a disc.
    ok &= writeLookImage(folder, "logo_menu", Size(44, 44), [&](Canvas& c) {
        c.fillEllipse(Rect(0, 0, 44, 44), Color::rgb255(255, 15, 80));
        for (double y : {14.0, 21.0, 28.0}) c.fillRect(Rect(12, y, 20, 2.5), Color::white());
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
    // The inbox rows' pictures. The system's own avatar: the app's tint with a white star.
    auto star = [](Canvas& c, double cx, double cy, double r, Color color) {
        for (int i = 0; i < 5; ++i) {
            c.save();
            c.translate(cx, cy);
            c.rotate(i * 2 * 3.14159265358979 / 5);
            c.fillRect(Rect(-r * 0.18, -r, r * 0.36, r), color);
            c.restore();
        }
        c.fillEllipse(Rect(cx - r * 0.4, cy - r * 0.4, r * 0.8, r * 0.8), color);
    };
    ok &= writeLookImage(folder, "default_avartar", Size(60, 60), [&](Canvas& c) {
        c.fillEllipse(Rect(0, 0, 60, 60), Color::rgb255(255, 15, 80));
        star(c, 30, 31, 18, Color::white());
    });
    // The featured badge on an avatar: a yellow disc with a white star.
    ok &= writeLookImage(folder, "user_featured", Size(20, 20), [&](Canvas& c) {
        c.fillEllipse(Rect(0, 0, 20, 20), Color::rgb255(255, 204, 0));
        star(c, 10, 10.5, 6, Color::white());
    });
    // The leaderboard's avatar: a gold cup on the tint.
    ok &= writeLookImage(folder, "leaderboardNotification", Size(60, 60), [&](Canvas& c) {
        c.fillEllipse(Rect(0, 0, 60, 60), Color::rgb255(255, 15, 80));
        c.fillEllipse(Rect(18, 14, 24, 22), Color::rgb255(255, 204, 0));
        c.fillRect(Rect(18, 14, 24, 10), Color::rgb255(255, 204, 0));
        c.fillRect(Rect(28, 34, 4, 8), Color::rgb255(255, 204, 0));
        c.fillRect(Rect(21, 42, 18, 4), Color::rgb255(255, 204, 0));
    });
    // The red count badge of the follow-request summary row.
    ok &= writeLookImage(folder, "badge_background_small", Size(17, 17), [&](Canvas& c) {
        c.fillEllipse(Rect(0, 0, 17, 17), Color::rgb255(255, 15, 80));
    });
    // The follow-back button's three states: a bordered person with a tick, a clock or a plus.
    auto person = [](Canvas& c, Color color) {
        c.fillEllipse(Rect(13, 8, 9, 9), color);
        c.fillEllipse(Rect(9, 18, 17, 12), color);
    };
    ok &= writeLookImage(folder, "followed", Size(47, 35), [&](Canvas& c) {
        c.fillRect(Rect(0, 0, 47, 35), Color::rgb255(31, 173, 135));
        person(c, Color::white());
        bar(c, 31, 20, 5, 2.5, quarter, Color::white());
        bar(c, 36, 17, 10, 2.5, -quarter, Color::white());
    });
    ok &= writeLookImage(folder, "requested", Size(47, 35), [&](Canvas& c) {
        c.fillRect(Rect(0, 0, 47, 35), Color::rgb255(170, 170, 170));
        person(c, Color::white());
        c.strokeEllipse(Rect(28, 11, 12, 12), Color::white(), 2);
        c.fillRect(Rect(33.5, 13, 1.5, 5), Color::white());
    });
    ok &= writeLookImage(folder, "unfollowed", Size(47, 35), [&](Canvas& c) {
        c.strokeRect(Rect(1, 1, 45, 33), Color::rgb255(255, 15, 80), 2);
        person(c, Color::rgb255(255, 15, 80));
        c.fillRect(Rect(29, 16, 10, 2.5), Color::rgb255(255, 15, 80));
        c.fillRect(Rect(32.75, 12, 2.5, 10), Color::rgb255(255, 15, 80));
    });
    // The profile card's footer mark: a tint disc with a white note, then the name in white.
    ok &= writeLookImage(folder, "logo_footer", Size(148, 28), [&](Canvas& c) {
        c.fillEllipse(Rect(0, 0, 28, 28), Color::rgb255(255, 15, 80));
        c.fillEllipse(Rect(8, 15, 8, 7), Color::white());
        c.fillRect(Rect(14, 6, 2.5, 13), Color::white());
        c.fillRect(Rect(14, 6, 7, 2.5), Color::white());
        c.drawTextInRect("reelhop", Rect(34, 0, 114, 28), rh::Font{"AvenirNext-DemiBold", 20}, Color::white(),
                         rh::TextAlignment::Left);
    });
    return ok ? 0 : 1;
}
