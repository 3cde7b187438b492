// Writes the share sheet's pictures into the images folder: one white mark per target button
// ("<name>_share@2x.png", 40 x 40 points, drawn over the button's round fill) and the decoration
// above the buttons ("share_handhorn@2x.png", 120 x 84 points: a loud-hailer).
// Usage: reelhop_generate_sharing_resources <images folder>
#include <cstdio>
#include <string>

#include "GeneratedPicture.h"

using namespace rh;
using rh::generators::writeGeneratedPicture;

namespace {

constexpr Size kMarkSize{40, 40};

bool letterMark(const std::string& folder, const std::string& name, const std::string& letters, double size) {
    return writeGeneratedPicture(folder, name + "_share", kMarkSize, [&](Canvas& c) {
        c.drawTextInRect(letters, Rect(0, (40 - size * 1.3) / 2, 40, size * 1.3), Font{"AvenirNext-Bold", size},
                         Color::white(), TextAlignment::Center);
    });
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <images folder>\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    bool ok = true;
    ok &= letterMark(folder, "facebook", "f", 26);
    ok &= letterMark(folder, "twitter", "t", 24);
    ok &= letterMark(folder, "weibo", "wb", 18);
    ok &= letterMark(folder, "qq", "QQ", 17);
    ok &= letterMark(folder, "vine", "V", 22);
    ok &= letterMark(folder, "line", "LINE", 11);
    // Messenger: a round bubble with a small tail.
    ok &= writeGeneratedPicture(folder, "messenger_share", kMarkSize, [](Canvas& c) {
        c.fillEllipse(Rect(8, 8, 24, 22), Color::white());
        c.fillRect(Rect(11, 26, 6, 6), Color::white());
        c.fillRect(Rect(14, 17, 12, 3), Color::rgb255(0, 132, 255));
    });
    // Instagram: a rounded camera outline with its lens.
    ok &= writeGeneratedPicture(folder, "instagram_share", kMarkSize, [](Canvas& c) {
        c.strokeRect(Rect(9, 9, 22, 22), Color::white(), 2.5);
        c.strokeEllipse(Rect(15, 15, 10, 10), Color::white(), 2.5);
        c.fillEllipse(Rect(25, 12, 3, 3), Color::white());
    });
    // WhatsApp: a ring with a handset dot.
    ok &= writeGeneratedPicture(folder, "whatsapp_share", kMarkSize, [](Canvas& c) {
        c.strokeEllipse(Rect(9, 9, 22, 22), Color::white(), 2.5);
        c.fillRect(Rect(8, 27, 5, 5), Color::white());
        c.fillEllipse(Rect(15, 15, 10, 10), Color::white());
    });
    // SMS: a speech box with three dots.
    ok &= writeGeneratedPicture(folder, "sms_share", kMarkSize, [](Canvas& c) {
        c.fillRect(Rect(8, 10, 24, 16), Color::white());
        c.fillRect(Rect(12, 26, 5, 5), Color::white());
        for (int i = 0; i < 3; ++i) c.fillEllipse(Rect(12 + 6.0 * i, 16, 4, 4), Color::rgb255(76, 217, 100));
    });
    // E-mail: an envelope.
    ok &= writeGeneratedPicture(folder, "email_share", kMarkSize, [](Canvas& c) {
        c.strokeRect(Rect(8, 12, 24, 16), Color::white(), 2.5);
        for (int i = 0; i < 6; ++i) {
            c.fillRect(Rect(9 + 2.0 * i, 13 + 1.3 * i, 2.5, 2.5), Color::white());
            c.fillRect(Rect(28.5 - 2.0 * i, 13 + 1.3 * i, 2.5, 2.5), Color::white());
        }
    });
    // WeChat: two overlapping bubbles.
    ok &= writeGeneratedPicture(folder, "wechat_share", kMarkSize, [](Canvas& c) {
        c.fillEllipse(Rect(6, 9, 20, 16), Color::white());
        c.fillEllipse(Rect(16, 17, 18, 14), Color::white(0.85));
    });
    // Snapchat: a ghost.
    ok &= writeGeneratedPicture(folder, "snapchat_share", kMarkSize, [](Canvas& c) {
        c.fillEllipse(Rect(11, 7, 18, 18), Color::white());
        c.fillRect(Rect(11, 16, 18, 14), Color::white());
        c.fillEllipse(Rect(15, 13, 3, 4), Color::black());
        c.fillEllipse(Rect(22, 13, 3, 4), Color::black());
    });
    // More: three dots.
    ok &= writeGeneratedPicture(folder, "more_share", kMarkSize, [](Canvas& c) {
        for (int i = 0; i < 3; ++i) c.fillEllipse(Rect(9 + 9.0 * i, 17, 6, 6), Color::white());
    });
    // The decoration: a loud-hailer with sound rings.
    ok &= writeGeneratedPicture(folder, "share_handhorn", Size{120, 84}, [](Canvas& c) {
        const Color tint = Color::rgb255(255, 15, 80);
        c.fillRect(Rect(22, 34, 16, 18), Color::white());
        for (int i = 0; i < 12; ++i) c.fillRect(Rect(38 + 2.0 * i, 33 - 1.6 * i, 2.5, 20 + 3.2 * i), tint);
        c.fillRect(Rect(28, 52, 6, 14), Color::white());
        for (int i = 0; i < 3; ++i) c.strokeEllipse(Rect(58 + 8.0 * i, 22 - 6.0 * i, 16, 42 + 12.0 * i), Color::white(0.8 - 0.2 * i), 2);
    });
    return ok ? 0 : 1;
}
