// Writes the pictures of the controls that show an icon: the capture screen's buttons, the create
// menu's entries, the discovery header's shake entry, the community list's featured mark and the
// Chinese invite banner, as Images/<name>@2x.png.
// The icons are glyphs of the Font Awesome face (fonts-font-awesome) over drawn shapes; a white
// glyph gets a soft dark edge so it reads over a bright camera picture.
// Usage: reelhop_generate_control_images <Images folder> [Font Awesome .ttf]
#include <cstdio>
#include <filesystem>
#include <string>

#include "GeneratedPicture.h"
#include "platform/graphics/Font.h"

using namespace rh;
using rh::generators::writeGeneratedPicture;

namespace {

constexpr const char* kIconFont = "FontAwesome";

std::string utf8(char32_t c) {
    std::string out;
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
    return out;
}

const Color kPink = Color::rgb255(255, 15, 80);
const Color kTeal = Color::rgb255(25, 185, 154);
const Color kYellow = Color::rgb255(255, 204, 0);

// One glyph centred in `rect`, with a one-point dark edge under it when `edge`.
void glyph(Canvas& c, char32_t code, const Rect& rect, double size, Color color, bool edge = true) {
    const Font font{kIconFont, size};
    const std::string text = utf8(code);
    if (edge) {
        for (auto [dx, dy] : {std::pair{0.0, 1.0}, {1.0, 0.0}, {-1.0, 0.0}, {0.0, -1.0}})
            c.drawTextInRect(text, Rect(rect.x() + dx, rect.y() + dy, rect.width(), rect.height()), font,
                             Color::black(0.35), TextAlignment::Center);
    }
    c.drawTextInRect(text, rect, font, color, TextAlignment::Center);
}

// A glyph button of `side` points: the glyph alone, white.
bool iconButton(const std::string& folder, const std::string& name, double side, char32_t code, double size,
                Color color = Color::white()) {
    return writeGeneratedPicture(folder, name, Size(side, side),
                                 [&](Canvas& c) { glyph(c, code, Rect(0, 0, side, side), size, color); });
}

// A glyph on a filled disc.
bool discButton(const std::string& folder, const std::string& name, double side, Color disc, char32_t code,
                double size) {
    return writeGeneratedPicture(folder, name, Size(side, side), [&](Canvas& c) {
        c.fillEllipse(Rect(1, 1, side - 2, side - 2), disc);
        glyph(c, code, Rect(0, 0, side, side), size, Color::white(), false);
    });
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s <Images folder> [icon font]\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    const std::string fontFile = argc == 3 ? argv[2] : "/usr/share/fonts/truetype/font-awesome/fontawesome-webfont.ttf";
    if (!std::filesystem::exists(fontFile)) {
        std::fprintf(stderr, "no icon font at %s\n", fontFile.c_str());
        return 1;
    }
    FontTable::shared().registerFont(kIconFont, fontFile);
    std::filesystem::create_directories(folder);
    bool ok = true;

    // The hold-to-record button: a white ring round a pink disc; held, the disc fills the ring.
    ok &= writeGeneratedPicture(folder, "capture_record", Size(80, 80), [](Canvas& c) {
        c.strokeEllipse(Rect(3, 3, 74, 74), Color::white(0.9), 6);
        c.fillEllipse(Rect(12, 12, 56, 56), kPink);
    });
    ok &= writeGeneratedPicture(folder, "capture_record_held", Size(80, 80), [](Canvas& c) {
        c.strokeEllipse(Rect(3, 3, 74, 74), Color::white(0.5), 6);
        c.fillEllipse(Rect(6, 6, 68, 68), kPink);
        c.fillRect(Rect(30, 30, 20, 20), Color::white());
    });
    ok &= discButton(folder, "capture_done", 40, kTeal, 0xf00c, 20);             // check
    ok &= iconButton(folder, "capture_switch_camera", 40, 0xf021, 22);         // arrows round
    ok &= iconButton(folder, "capture_flash", 40, 0xf0e7, 24);                 // bolt
    ok &= iconButton(folder, "capture_flash_on", 40, 0xf0e7, 24, kYellow);
    ok &= iconButton(folder, "capture_camera", 30, 0xf030, 20);                // camera
    ok &= iconButton(folder, "capture_song_cut", 40, 0xf0c4, 22);              // scissors
    ok &= iconButton(folder, "capture_voice", 40, 0xf130, 24);                 // microphone
    ok &= iconButton(folder, "capture_timer", 50, 0xf017, 28);                 // clock
    ok &= iconButton(folder, "capture_delete_last", 40, 0xf0e2, 22);           // undo
    ok &= discButton(folder, "capture_live_moment", 50, Color::white(0.25), 0xf083, 24);  // camera with flash
    ok &= iconButton(folder, "capture_back", 40, 0xf104, 30);                  // angle left
    // Where a tap focused the camera: a yellow square with a mark on each side.
    ok &= writeGeneratedPicture(folder, "camera-reticle", Size(70, 70), [](Canvas& c) {
        c.strokeRect(Rect(1, 1, 68, 68), kYellow, 1.5);
        c.fillRect(Rect(34, 1, 2, 7), kYellow);
        c.fillRect(Rect(34, 62, 2, 7), kYellow);
        c.fillRect(Rect(1, 34, 7, 2), kYellow);
        c.fillRect(Rect(62, 34, 7, 2), kYellow);
    });

    // The song page's bar button that adds the song to the playlist.
    ok &= iconButton(folder, "song_add_playlist", 30, 0xf0fe, 20);            // plus in a square

    // The create menu: a glyph for each entry and the round close button.
    ok &= iconButton(folder, "create_pick_music", 30, 0xf001, 22);             // music
    // The two half-width entries get smaller icons, so their titles fit beside them.
    ok &= iconButton(folder, "create_shoot", 20, 0xf03d, 16);                  // video camera
    ok &= iconButton(folder, "create_original_sound", 20, 0xf130, 16);         // microphone
    ok &= iconButton(folder, "create_import", 30, 0xf03e, 22);                 // picture
    ok &= writeGeneratedPicture(folder, "create_close", Size(48, 48), [](Canvas& c) {
        c.strokeEllipse(Rect(2, 2, 44, 44), Color::white(), 2);
        glyph(c, 0xf00d, Rect(0, 0, 48, 48), 22, Color::white(), false);       // times
    });
    // The entries' backgrounds: a rounded bar, stretched over the entry.
    for (auto [name, color] : {std::pair<const char*, Color>{"create_entry_pink", kPink}, {"create_entry_teal", kTeal},
                               {"create_entry_dark", Color::white(0.18)}}) {
        ok &= writeGeneratedPicture(folder, name, Size(280, 60), [color](Canvas& c) {
            c.fillEllipse(Rect(0, 0, 60, 60), color);
            c.fillEllipse(Rect(220, 0, 60, 60), color);
            c.fillRect(Rect(30, 0, 220, 60), color);
        });
    }
    ok &= writeGeneratedPicture(folder, "create_entry_half", Size(135, 60), [](Canvas& c) {
        c.fillEllipse(Rect(0, 0, 60, 60), kTeal);
        c.fillEllipse(Rect(75, 0, 60, 60), kTeal);
        c.fillRect(Rect(30, 0, 75, 60), kTeal);
    });

    // The discovery header's shake entry (a phone between two shake marks, coloured like the header's
    // other entry icons), the community list's featured mark and the Chinese invite banner.
    ok &= writeGeneratedPicture(folder, "shake", Size(24, 24), [](Canvas& c) {
        glyph(c, 0xf10b, Rect(4, 0, 16, 24), 22, kPink, false);                 // mobile phone
        c.fillRect(Rect(1, 7, 2, 10), kPink);
        c.fillRect(Rect(21, 7, 2, 10), kPink);
    });
    ok &= writeGeneratedPicture(folder, "featured_mark", Size(16, 16), [](Canvas& c) {
        c.fillEllipse(Rect(0, 0, 16, 16), kPink);
        glyph(c, 0xf005, Rect(0, 0, 16, 16), 10, Color::white(), false);       // star
    });
    ok &= writeGeneratedPicture(folder, "invite_friends_banner_chinese", Size(320, 50), [](Canvas& c) {
        c.fillRect(Rect(0, 0, 320, 50), kPink);
        glyph(c, 0xf234, Rect(20, 0, 40, 50), 22, Color::white(), false);      // user plus
        c.drawTextInRect("邀请好友一起玩", Rect(60, 0, 240, 50), Font{"STHeitiSC-Medium", 17}, Color::white(),
                         TextAlignment::Left);
    });
    return ok ? 0 : 1;
}
