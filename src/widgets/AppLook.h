// The app's look in one place, so that screens never spell a colour, a font name, a storyboard
// name or a placeholder picture themselves: colours, fonts, icon glyphs, storyboards and the
// placeholder images.
//
// Colours and fonts are values made on each call. The placeholder images are made once and kept
// (the same image object on every call). Icon glyphs come from Font Awesome (Debian's
// fonts-font-awesome, its style sheet giving the glyph names); the other icon sets named by a code's
// prefix draw their glyphs from it by the same names.
//
// Main thread (the placeholders); the rest is stateless.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/graphics/Color.h"
#include "platform/graphics/Font.h"
#include "platform/graphics/Image.h"
#include "platform/ui/UIValues.h"

namespace rh {

struct AppColor {
    static Color appTintColor();       // 255, 15, 80
    static Color appTextGrayColor();   // 102
    static Color appDarkGrayColor();   // 229
    static Color appLightGrayColor();  // 238
    static Color appHeaderColor();     // 248
    static Color appBlackColor();      // 34
    static Color appBlueColor();       // 25, 185, 154
};

// 0xAARRGGBB, each byte / 255: a value written as 0xRRGGBB is fully transparent.
Color colorWithHex(uint32_t value);

struct AppFont {
    static Font appFontBaseWithSize(double size);          // "Avenir Next"
    static Font appFontRegularWithSize(double size);       // "AvenirNext-Regular"
    static Font appFontDemiBoldWithSize(double size);      // "AvenirNext-DemiBold"
    static Font appFontBoldWithSize(double size);          // "AvenirNext-Bold"
    static Font appFontMediumWithSize(double size);        // "AvenirNext-Medium"
    static Font appFontUltraLightWithSize(double size);    // "AvenirNext-UltraLight"
    static Font appFontChineseMediumWithSize(double size); // "STHeitiSC-Medium"
};

enum class IconSet { FoundationIcons, Ionicons, Zocial, FontAwesome };
const char* iconSetName(IconSet set);

// The font name icon glyphs are drawn with (registered in the font table on first use).
inline constexpr const char* kIconFontName = "FontAwesome";

// One icon glyph at a size: its set, the glyph name passed on, and the character it draws ("" when
// the set has no glyph of that name: it draws nothing).
struct IconGlyph {
    IconSet set = IconSet::FoundationIcons;
    std::string glyph;
    double size = 0;
    std::string text;

    Font font() const;
    AttributedString attributedString(std::optional<Color> color = std::nullopt) const;
    // The glyph drawn in a square of `size` points; nullptr when it draws nothing.
    ImagePtr image(Color color = Color::black(), double scale = 2) const;
};

// "ff-" anywhere: Foundation Icons; else "fi-": Ionicons; else "fz-": Zocial; else Font Awesome.
// Whenever a prefix was found the glyph is the code without its first three characters; a code
// without one goes whole to Font Awesome. No code: Foundation Icons with no glyph.
IconGlyph appIconWithCode(const std::optional<std::string>& code, double size);
// The Font Awesome character of a glyph name ("heart" -> U+F004 in UTF-8), "" when unknown.
std::string fontAwesomeCharacter(const std::string& name);

struct AppStoryboard {
    static const char* mainStoryboard() { return "Main"; }
    static const char* sharedStoryboard() { return "Shared"; }
    static const char* loginStoryboard() { return "Login"; }
    static const char* profileStoryboard() { return "Profile"; }
    static const char* notificationStoryboard() { return "Notification"; }
    static const char* musicStoryboard() { return "Music"; }
    static const char* findFriendsStoryboard() { return "Friends"; }
    static const char* discoveryStoryboard() { return "Discovery"; }
    static const char* demoStoryboard() { return "Demo"; }
    static const char* integrationStoryboard() { return "Integration"; }
    static const char* chatStoryboard() { return "Chat"; }
    static const char* legalStoryboard() { return "Legal"; }
};

struct Placeholder {
    static ImagePtr genericPlaceholderImage();           // 1 x 1 point of grey 51
    static ImagePtr genericLightGrayPlaceholderImage();  // 1 x 1 point of grey 221
    static ImagePtr avatarPlaceholderImage();            // bundle "profile_photo_placeholder"
    static ImagePtr albumPlaceholderBackgroundImage();   // bundle "album_placeholder"
    static ImagePtr albumPlaceholderImage();             // bundle "album_placeholder", kept apart
    static ImagePtr defaultAlbumCover();                 // bundle "album_cover_default"
    static ImagePtr defaultVideoCover();                 // bundle "emptylist_background"
    static void resetForTesting();
};

}  // namespace rh
