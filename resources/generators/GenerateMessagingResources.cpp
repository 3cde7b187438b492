// Writes direct messaging's bar pictures into a folder, at 2x: the messaging mark beside the
// conversations home's title and on the inbox tab's messaging button ("direct_inbox", a white
// speech bubble) and the home's "new message" button ("new_message", a white pencil over a line).
// Usage: reelhop_generate_messaging_resources <folder>
#include <cstdio>
#include <string>

#include "GeneratedPicture.h"

namespace {

using rh::Canvas;
using rh::Color;
using rh::Rect;
using rh::Size;
using rh::generators::writeGeneratedPicture;

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    const Color white = Color::white();
    bool ok = true;
    ok &= writeGeneratedPicture(folder, "direct_inbox", Size(20, 20), [&](Canvas& c) {
        c.fillEllipse(Rect(1, 2, 18, 14), white);      // the bubble
        c.fillRect(Rect(4, 13, 4, 5), white);          // its tail
        c.fillEllipse(Rect(5, 8, 2.5, 2.5), Color::rgb255(34, 34, 34));
        c.fillEllipse(Rect(8.75, 8, 2.5, 2.5), Color::rgb255(34, 34, 34));
        c.fillEllipse(Rect(12.5, 8, 2.5, 2.5), Color::rgb255(34, 34, 34));
    });
    ok &= writeGeneratedPicture(folder, "new_message", Size(22, 22), [&](Canvas& c) {
        c.strokeRect(Rect(2, 5, 14, 15), white, 1.5);  // the sheet
        c.save();
        c.translate(15, 7);
        c.rotate(0.785398);                            // the pencil at 45 degrees
        c.fillRect(Rect(-1.5, -8, 3, 12), white);
        c.restore();
    });
    return ok ? 0 : 1;
}
