/*
 * Pins the look of the app to exact values: the named colours, the font names, the icon a short
 * code stands for, and the placeholder pictures. Colours, fonts and icons are plain function
 * results compared with expected values. The placeholders are kept between calls, so the fixture
 * drops them before and after each test; otherwise a picture made by one test would still be there
 * in the next.
 */
#include <gtest/gtest.h>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Device.h"
#include "platform/ui/Widgets.h"
#include "support/TestHome.h"
#include "widgets/AppLook.h"

namespace rh {
namespace {

class AppLookTest : public test::TestHomeTest {
protected:
    void SetUp() override { Placeholder::resetForTesting(); }
    void TearDown() override { Placeholder::resetForTesting(); }
};

// Takes the expected red, green and blue as 0 to 255 and divides them, since Color holds its
// channels from 0 to 1: 102 becomes 0.4. Alpha is passed as a fraction already.
void expectColor(Color got, int r, int g, int b, double a, const std::string& what) {
    EXPECT_NEAR(got.red, r / 255.0, 1e-9) << what;
    EXPECT_NEAR(got.green, g / 255.0, 1e-9) << what;
    EXPECT_NEAR(got.blue, b / 255.0, 1e-9) << what;
    EXPECT_NEAR(got.alpha, a, 1e-9) << what;
}

TEST_F(AppLookTest, ColoursAreTheTabledOnes) {
    struct Case {
        const char* name;
        Color color;
        int r, g, b;
    };
    for (auto& c : {Case{"tint", AppColor::appTintColor(), 255, 15, 80},
                    Case{"text grey", AppColor::appTextGrayColor(), 102, 102, 102},
                    Case{"dark grey", AppColor::appDarkGrayColor(), 229, 229, 229},
                    Case{"light grey", AppColor::appLightGrayColor(), 238, 238, 238},
                    Case{"header", AppColor::appHeaderColor(), 248, 248, 248},
                    Case{"black", AppColor::appBlackColor(), 34, 34, 34},
                    Case{"blue", AppColor::appBlueColor(), 25, 185, 154}})
        expectColor(c.color, c.r, c.g, c.b, 1, c.name);
    // The top byte is alpha and the rest are red, green and blue: FF, then FF, 0F, 50, which is
    // 255, 15, 80.
    expectColor(colorWithHex(0xFFFF0F50), 255, 15, 80, 1, "opaque hex");
    expectColor(colorWithHex(0x00FF0F50), 255, 15, 80, 0, "0xRRGGBB is transparent");
    expectColor(colorWithHex(0x80000000), 0, 0, 0, 128 / 255.0, "alpha byte");
}

TEST_F(AppLookTest, FontsByName) {
    EXPECT_EQ(AppFont::appFontDemiBoldWithSize(15), (Font{"AvenirNext-DemiBold", 15}));
    EXPECT_EQ(AppFont::appFontBaseWithSize(12).name, "Avenir Next");
    EXPECT_EQ(AppFont::appFontChineseMediumWithSize(13).name, "STHeitiSC-Medium");
    EXPECT_EQ(AppFont::appFontUltraLightWithSize(9).name, "AvenirNext-UltraLight");
}

TEST_F(AppLookTest, IconCodesPickTheSetByPrefix) {
    struct Case {
        std::optional<std::string> code;
        IconSet set;
        std::string glyph;
    };
    // A code without a known prefix goes to FontAwesome whole, so "heart" keeps its five letters
    // while "fa-heart" loses three. Having no code at all is a case of its own and picks another
    // set.
    std::vector<Case> cases = {
        {"fi-heart", IconSet::Ionicons, "heart"},
        {"ff-heart", IconSet::FoundationIcons, "heart"},
        {"fz-twitter", IconSet::Zocial, "twitter"},
        {"fa-heart", IconSet::FontAwesome, "heart"},
        {"heart", IconSet::FontAwesome, "heart"},
        // "ff-" wins over "fi-"; a prefix anywhere still strips the first three characters.
        {"fi-ff-x", IconSet::FoundationIcons, "ff-x"},
        {"ab-fi-star", IconSet::Ionicons, "fi-star"},
        {std::nullopt, IconSet::FoundationIcons, ""},
    };
    for (auto& c : cases) {
        auto icon = appIconWithCode(c.code, 20);
        EXPECT_EQ(icon.set, c.set) << c.code.value_or("(none)");
        EXPECT_EQ(icon.glyph, c.glyph) << c.code.value_or("(none)");
        EXPECT_EQ(icon.size, 20);
    }
}

TEST_F(AppLookTest, FontAwesomeGlyphsDrawFromTheIconFont) {
    auto heart = appIconWithCode("fa-heart", 24);
    EXPECT_EQ(heart.text, "\xEF\x80\x84");  // U+F004
    EXPECT_EQ(heart.font().name, kIconFontName);
    EXPECT_EQ(heart.attributedString(Color::white()).string(), heart.text);
    // 24 points at scale 2 make 48 pixels.
    auto image = heart.image(Color::black(), 2);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->pixelWidth(), 48);
    // A picture of the right size could still be blank, so this looks for one pixel with some
    // alpha.
    bool inked = false;
    for (int y = 0; y < 48 && !inked; ++y)
        for (int x = 0; x < 48 && !inked; ++x) inked = image->bitmap().pixel(x, y).a > 0;
    EXPECT_TRUE(inked);
    // An unknown glyph name still gives an icon, but one that draws no picture.
    EXPECT_EQ(appIconWithCode("fa-no-such-glyph", 10).image(), nullptr);
    EXPECT_EQ(appIconWithCode(std::nullopt, 10).text, "");
}

TEST_F(AppLookTest, PlaceholdersAreMadeOnceAndKept) {
    Device::setScreen(Size(375, 667), 3);
    auto generic = Placeholder::genericPlaceholderImage();
    ASSERT_NE(generic, nullptr);
    EXPECT_EQ(generic->size(), Size(1, 1));
    EXPECT_NEAR(generic->bitmap().colorAt(0, 0).red, 51 / 255.0, 1e-9);
    // Compares the pointers: the second call must hand back the kept picture, not an equal new
    // one.
    EXPECT_EQ(Placeholder::genericPlaceholderImage(), generic);
    auto light = Placeholder::genericLightGrayPlaceholderImage();
    EXPECT_NEAR(light->bitmap().colorAt(0, 0).green, 221 / 255.0, 1e-9);
    auto avatar = Placeholder::avatarPlaceholderImage();
    ASSERT_NE(avatar, nullptr);
    EXPECT_EQ(Placeholder::avatarPlaceholderImage(), avatar);
    // These need only exist; their pixels are not checked.
    for (auto image : {Placeholder::albumPlaceholderBackgroundImage(), Placeholder::albumPlaceholderImage(),
                       Placeholder::defaultAlbumCover(), Placeholder::defaultVideoCover(), imageNamed("round_spinner")})
        EXPECT_NE(image, nullptr);
}

}  // namespace
}  // namespace rh
