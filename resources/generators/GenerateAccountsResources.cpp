// Writes the profile screens' pictures into a folder, at 2x: the photo placeholder of the editor
// ("profile_photo_register", a camera in a grey disc) and the grid cell's marks for a klippet that
// lives only on the device ("profile_draft_mark") and for a photo moment ("profile_photo_story_mark").
// Usage: reelhop_generate_accounts_resources <folder>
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
    const Color grey = Color::rgb255(221, 221, 221), darker = Color::rgb255(150, 150, 150);
    bool ok = true;
    ok &= writeGeneratedPicture(folder, "profile_photo_register", Size(80, 80), [&](Canvas& c) {
        c.fillEllipse(Rect(0, 0, 80, 80), grey);
        c.fillRect(Rect(31, 26, 18, 6), darker);    // the viewfinder's hump
        c.fillRect(Rect(20, 31, 40, 26), darker);   // the body
        c.fillEllipse(Rect(30, 34, 20, 20), grey);  // the lens
        c.fillEllipse(Rect(35, 39, 10, 10), darker);
    });
    ok &= writeGeneratedPicture(folder, "profile_draft_mark", Size(18, 18), [&](Canvas& c) {
        c.fillEllipse(Rect(0, 0, 18, 18), Color::rgb255(255, 15, 80));
        c.fillRect(Rect(5, 5, 8, 1.5), Color::white());  // lines of a note
        c.fillRect(Rect(5, 8.25, 8, 1.5), Color::white());
        c.fillRect(Rect(5, 11.5, 5, 1.5), Color::white());
    });
    ok &= writeGeneratedPicture(folder, "profile_photo_story_mark", Size(18, 18), [&](Canvas& c) {
        c.fillEllipse(Rect(0, 0, 18, 18), Color::rgb255(25, 185, 154));
        c.fillRect(Rect(4, 6, 10, 7), Color::white());  // a small photo
        c.fillEllipse(Rect(6.5, 7, 5, 5), Color::rgb255(25, 185, 154));
    });
    return ok ? 0 : 1;
}
