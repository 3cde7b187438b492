/*
 * Supplies the shared look of the app: colours, fonts, icon glyphs and placeholder pictures.
 * appIconWithCode cuts the prefix off an icon code and looks the remaining name up in a table read
 * from the icon font's style sheet; IconGlyph then draws the character found or wraps it in an
 * attributed string. The first use of that table also registers the font, so both the lookup and
 * the drawing go through iconTable. Placeholders are made on first request and kept until the test
 * reset.
 */
#include "widgets/AppLook.h"

#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <vector>

#include "platform/base/Log.h"
#include "platform/foundation/Device.h"
#include "platform/graphics/Canvas.h"
#include "platform/graphics/TextMeasurer.h"
#include "platform/ui/Widgets.h"
#include "platform/base/TestingResets.h"

namespace rh {

namespace app_look_detail {

std::string iconFontFolder() {
    // A variable that is set but empty counts as unset and leaves the default folder.
    if (const char* dir = std::getenv("REELHOP_ICON_FONT_DIR"); dir && *dir) return dir;
    return "/usr/share/fonts-font-awesome";
}

// Encodes one code point as UTF-8 in one to four bytes, six bits to each byte after the first. For
// example 0xF001 takes the three-byte branch and becomes EF 80 81.
std::string utf8Of(char32_t c) {
    std::string out;
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
    return out;
}

// Glyph names to characters, read once from the icon font's style sheet: every ".fa-NAME:before"
// selector takes the content of the rule it belongs to.
struct IconTable {
    // Guards load, which therefore runs once per process: a style sheet that was not there the
    // first time is not looked for again.
    std::once_flag once;
    std::map<std::string, std::string> characters;

    void load() {
        std::string folder = iconFontFolder();
        std::ifstream css(folder + "/css/font-awesome.css");
        if (!css) {
            RH_LOG(Warning) << "icon font: no style sheet in " << folder << "; icons draw nothing";
            return;
        }
        // Lives across lines, because the selectors of a rule may stand on several lines before
        // its content. They all get the same character.
        std::vector<std::string> names;
        std::string line;
        while (std::getline(css, line)) {
            // Selectors ".fa-NAME:before", possibly several on a line.
            for (size_t at = line.find(".fa-"); at != std::string::npos; at = line.find(".fa-", at + 1)) {
                size_t nameStart = at + 4;
                size_t colon = line.find(":before", nameStart);
                if (colon == std::string::npos) continue;
                std::string name = line.substr(nameStart, colon - nameStart);
                // A selector without ":before" picks up the text as far as a later one on the
                // line: ".fa-a, .fa-b:before" first gives "a, .fa-b", which the comma, space and
                // dot rule out here, and the next round gives "b".
                if (!name.empty() && name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-") == std::string::npos)
                    names.push_back(name);
            }
            // content: "\fXXX";
            if (size_t content = line.find("content:"); content != std::string::npos) {
                size_t slash = line.find('\\', content);
                if (slash != std::string::npos) {
                    // strtoul stops at the first character that is not a hex digit, so the closing
                    // quote ends the number: "\f001" gives 0xF001. Zero means no digits were read,
                    // and nothing is entered.
                    auto code = char32_t(std::strtoul(line.c_str() + slash + 1, nullptr, 16));
                    if (code) {
                        for (auto& name : names) characters[name] = utf8Of(code);
                    }
                }
                // Cleared even when no character was read, so the names cannot take the content of
                // the next rule.
                names.clear();
            } else if (line.find('}') != std::string::npos) {
                // A rule that closes without a content line drops its names here for the same
                // reason.
                names.clear();
            }
        }
        std::string font = folder + "/fonts/fontawesome-webfont.ttf";
        // Opening the file only tests that it can be read; without it the names still resolve to
        // characters, but no font is registered here.
        if (std::ifstream(font)) FontTable::shared().registerFont(kIconFontName, font);
    }
};

IconTable& iconTable() {
    static IconTable table;
    std::call_once(table.once, [] { table.load(); });
    return table;
}

Color grey(int value) { return Color::rgb255(value, value, value); }

ImagePtr onePointOf(Color color) { return Image::filledWithColor(color, Size(1, 1), Device::screenScale()); }

struct Placeholders {
    ImagePtr generic, lightGray, avatar, albumBackground, album, albumCover, videoCover;
};

Placeholders& placeholders() {
    static Placeholders kept;
    return kept;
}

// Runs make only while the slot is empty. A null result is not remembered, so a picture that could
// not be loaded is tried again on the next call. The slot is read and written without a lock, so
// calls belong on one thread.
ImagePtr keep(ImagePtr& slot, const std::function<ImagePtr()>& make) {
    if (!slot) slot = make();
    return slot;
}

}  // namespace app_look_detail

Color AppColor::appTintColor() { return Color::rgb255(255, 15, 80); }
Color AppColor::appTextGrayColor() { return app_look_detail::grey(102); }
Color AppColor::appDarkGrayColor() { return app_look_detail::grey(229); }
Color AppColor::appLightGrayColor() { return app_look_detail::grey(238); }
Color AppColor::appHeaderColor() { return app_look_detail::grey(248); }
Color AppColor::appBlackColor() { return app_look_detail::grey(34); }
Color AppColor::appBlueColor() { return Color::rgb255(25, 185, 154); }

// Reads the value as alpha, red, green, blue from the top byte down: 0xFFFF0F50 gives red 255,
// green 15, blue 80, each divided by 255, and alpha 1. A value written with six digits has alpha
// 0.
Color colorWithHex(uint32_t value) {
    auto byte = [&](int shift) { return double((value >> shift) & 0xFF) / 255.0; };
    return Color{byte(16), byte(8), byte(0), byte(24)};
}

Font AppFont::appFontBaseWithSize(double size) { return {"Avenir Next", size}; }
Font AppFont::appFontRegularWithSize(double size) { return {"AvenirNext-Regular", size}; }
Font AppFont::appFontDemiBoldWithSize(double size) { return {"AvenirNext-DemiBold", size}; }
Font AppFont::appFontBoldWithSize(double size) { return {"AvenirNext-Bold", size}; }
Font AppFont::appFontMediumWithSize(double size) { return {"AvenirNext-Medium", size}; }
Font AppFont::appFontUltraLightWithSize(double size) { return {"AvenirNext-UltraLight", size}; }
Font AppFont::appFontChineseMediumWithSize(double size) { return {"STHeitiSC-Medium", size}; }

const char* iconSetName(IconSet set) {
    switch (set) {
        case IconSet::FoundationIcons: return "Foundation Icons";
        case IconSet::Ionicons: return "Ionicons";
        case IconSet::Zocial: return "Zocial";
        case IconSet::FontAwesome: return "Font Awesome";
    }
    // Reached only by a value outside the four named sets.
    return "";
}

std::string fontAwesomeCharacter(const std::string& name) {
    auto& table = app_look_detail::iconTable().characters;
    auto it = table.find(name);
    return it == table.end() ? std::string() : it->second;
}

IconGlyph appIconWithCode(const std::optional<std::string>& code, double size) {
    IconGlyph glyph;
    glyph.size = size;
    if (!code) return glyph;  // Foundation Icons, nothing
    struct Prefix {
        const char* text;
        IconSet set;
    };
    static const Prefix prefixes[] = {{"ff-", IconSet::FoundationIcons},
                                      {"fi-", IconSet::Ionicons},
                                      {"fz-", IconSet::Zocial},
                                      {"fa-", IconSet::FontAwesome}};
    // Holds for a code without a known prefix, whose whole text is then taken as the glyph name.
    glyph.set = IconSet::FontAwesome;
    glyph.glyph = *code;
    for (auto& prefix : prefixes) {
        if (code->find(prefix.text) != std::string::npos) {
            glyph.set = prefix.set;
            // The prefix is expected at the start: three characters go wherever it was found.
            glyph.glyph = code->size() > 3 ? code->substr(3) : std::string();
            break;
        }
    }
    // The lookup goes to the Font Awesome table whichever set was chosen. "fa-music" asks for
    // "music"; a name the table lacks leaves the text empty, and image() then answers null.
    glyph.text = fontAwesomeCharacter(glyph.glyph);
    return glyph;
}

Font IconGlyph::font() const {
    // Called for its side effect: the font has to be registered before it is asked for by name,
    // and a glyph filled in by hand has not been through the lookup.
    app_look_detail::iconTable();
    return {kIconFontName, size};
}

AttributedString IconGlyph::attributedString(std::optional<Color> color) const {
    TextAttributes attributes;
    attributes.font = font();
    attributes.color = color;
    return AttributedString(text, attributes);
}

ImagePtr IconGlyph::image(Color color, double scale) const {
    if (text.empty() || size <= 0) return nullptr;
    Canvas canvas(Size(size, size), scale);
    Font f = font();
    Size measured = TextMeasurer::shared().sizeOfString(text, f);
    // Centres the character in the square: at size 24 a text measuring 20 by 24 starts at (2, 0).
    // One larger than the square gets a negative start and sticks out equally on both sides.
    canvas.drawText(text, Point((size - measured.width) / 2, (size - measured.height) / 2), f, color);
    return canvas.makeImage();
}

ImagePtr Placeholder::genericPlaceholderImage() {
    return app_look_detail::keep(app_look_detail::placeholders().generic,
                                 [] { return app_look_detail::onePointOf(app_look_detail::grey(51)); });
}
ImagePtr Placeholder::genericLightGrayPlaceholderImage() {
    return app_look_detail::keep(app_look_detail::placeholders().lightGray,
                                 [] { return app_look_detail::onePointOf(app_look_detail::grey(221)); });
}
ImagePtr Placeholder::avatarPlaceholderImage() {
    return app_look_detail::keep(app_look_detail::placeholders().avatar,
                                 [] { return imageNamed("profile_photo_placeholder"); });
}
ImagePtr Placeholder::albumPlaceholderBackgroundImage() {
    return app_look_detail::keep(app_look_detail::placeholders().albumBackground,
                                 [] { return imageNamed("album_placeholder"); });
}
// Loads the same picture as the album background but keeps it in a slot of its own.
ImagePtr Placeholder::albumPlaceholderImage() {
    return app_look_detail::keep(app_look_detail::placeholders().album, [] { return imageNamed("album_placeholder"); });
}
ImagePtr Placeholder::defaultAlbumCover() {
    return app_look_detail::keep(app_look_detail::placeholders().albumCover,
                                 [] { return imageNamed("album_cover_default"); });
}
ImagePtr Placeholder::defaultVideoCover() {
    return app_look_detail::keep(app_look_detail::placeholders().videoCover,
                                 [] { return imageNamed("emptylist_background"); });
}
// Empties every slot at once, so the next request for each placeholder makes it anew.
void Placeholder::resetForTesting() { app_look_detail::placeholders() = {}; }
RH_TESTING_RESET(Screens, [] { Placeholder::resetForTesting(); });

}  // namespace rh
