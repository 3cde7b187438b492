// Writes the chat screen's pictures into a folder, at 2x: the bubble shape the chat tints and
// stretches ("bubble": a rounded body with its tail at the bottom right, opaque on clear, stretched
// by cap insets 10, 8, 10, 8, so the corners and the tail stay inside the caps), the input bar's
// picture button ("add_picture": a framed landscape with a plus) and the navigation bar's profile
// button ("person_profile": a white head and shoulders); and the messaging bar pictures: the mark
// beside the conversations home's title and on the inbox tab's messaging button ("direct_inbox", a
// white speech bubble) and the home's "new message" button ("new_message", a white pencil over a line).
// Usage: reelhop_generate_messaging_resources <folder>
#include <cstdio>
#include <string>

#include "GeneratedPicture.h"

namespace {

using rh::BlendMode;
using rh::Canvas;
using rh::Color;
using rh::Rect;
using rh::Size;
using rh::generators::writeGeneratedPicture;

void fillRoundRect(Canvas& c, Rect r, double radius, Color color) {
    const double d = 2 * radius;
    c.fillRect(Rect(r.x() + radius, r.y(), r.width() - d, r.height()), color);
    c.fillRect(Rect(r.x(), r.y() + radius, r.width(), r.height() - d), color);
    c.fillEllipse(Rect(r.x(), r.y(), d, d), color);
    c.fillEllipse(Rect(r.maxX() - d, r.y(), d, d), color);
    c.fillEllipse(Rect(r.x(), r.maxY() - d, d, d), color);
    c.fillEllipse(Rect(r.maxX() - d, r.maxY() - d, d, d), color);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    bool ok = true;
    ok &= writeGeneratedPicture(folder, "bubble", Size{24, 30}, [](Canvas& c) {
        const Color ink = Color::black();
        // The tail: a horn hooked down at the right, its inner edge carved round.
        c.fillEllipse(Rect(12, 16, 12, 14), ink);
        c.save();
        c.setBlendMode(BlendMode::Copy);
        c.fillEllipse(Rect(6, 26, 14, 10), Color::clear());
        c.restore();
        // The body, square at the tail's corner.
        fillRoundRect(c, Rect(0, 0, 24, 26), 6, ink);
        c.fillRect(Rect(18, 20, 6, 6), ink);
    });
    const Color grey = Color::rgb255(150, 150, 150);
    ok &= writeGeneratedPicture(folder, "add_picture", Size{30, 30}, [&](Canvas& c) {
        c.strokeRect(Rect(3, 6, 20, 16), grey, 1.5);  // the frame
        c.fillEllipse(Rect(16, 9, 4, 4), grey);       // the sun
        c.save();
        c.clipToRect(Rect(4, 7, 18, 14));
        c.fillEllipse(Rect(2, 14, 14, 14), grey);     // two hills
        c.fillEllipse(Rect(10, 16, 14, 12), grey);
        c.restore();
        c.fillEllipse(Rect(17, 16, 12, 12), Color::white());  // the plus in a disc
        c.fillEllipse(Rect(18, 17, 10, 10), grey);
        c.fillRect(Rect(20, 21.25, 6, 1.5), Color::white());
        c.fillRect(Rect(22.25, 19, 1.5, 6), Color::white());
    });
    ok &= writeGeneratedPicture(folder, "person_profile", Size{22, 22}, [](Canvas& c) {
        const Color white = Color::white();
        c.fillEllipse(Rect(6.5, 1, 9, 9), white);  // the head
        c.save();
        c.clipToRect(Rect(0, 0, 22, 21));
        c.fillEllipse(Rect(2, 11, 18, 16), white);  // the shoulders
        c.restore();
    });
    ok &= writeGeneratedPicture(folder, "direct_inbox", Size{20, 20}, [](Canvas& c) {
        const Color white = Color::white();
        c.fillEllipse(Rect(1, 2, 18, 14), white);      // the bubble
        c.fillRect(Rect(4, 13, 4, 5), white);          // its tail
        c.fillEllipse(Rect(5, 8, 2.5, 2.5), Color::rgb255(34, 34, 34));
        c.fillEllipse(Rect(8.75, 8, 2.5, 2.5), Color::rgb255(34, 34, 34));
        c.fillEllipse(Rect(12.5, 8, 2.5, 2.5), Color::rgb255(34, 34, 34));
    });
    ok &= writeGeneratedPicture(folder, "new_message", Size{22, 22}, [](Canvas& c) {
        const Color white = Color::white();
        c.strokeRect(Rect(2, 5, 14, 15), white, 1.5);  // the sheet
        c.save();
        c.translate(15, 7);
        c.rotate(0.785398);                            // the pencil at 45 degrees
        c.fillRect(Rect(-1.5, -8, 3, 12), white);
        c.restore();
    });
    return ok ? 0 : 1;
}
