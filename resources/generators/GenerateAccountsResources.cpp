// Writes the profile screens' pictures into a folder, at 2x: the photo placeholder of the editor
// ("profile_photo_register", a camera in a grey disc) and the grid cell's marks for a klippet that
// lives only on the device ("profile_draft_mark") and for a photo moment ("profile_photo_story_mark");
// the profile screen's bar pictures: find friends ("add_friends"), the own sheet ("settings_icon"),
// another user's sheet ("profile_more") and the post-notification bell, off and on
// ("post_notification_normal", "post_notification_selected"). With a resources folder as well: the
// sign-in landing's looping clip ("homeVideo.mp4": 4 s of light sweeping over the app's pink and
// teal, 180 x 320 at 15 frames per second, no sound) and the still behind it while it loads
// ("Images/home_video_screen.jpg", the clip's first frame at 320 x 568 points).
// Usage: reelhop_generate_accounts_resources <images folder> [<resources folder>]
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "GeneratedMovie.h"
#include "GeneratedPicture.h"

namespace {

using rh::Canvas;
using rh::Color;
using rh::Rect;
using rh::Size;
using rh::generators::writeGeneratedPicture;

// The landing's picture at `t` (0 to 1 over the clip) and a point (x, y in 0 to 1): a diagonal
// blend from the app's pink at the top to teal at the bottom, darkened towards the buttons, with a
// soft band of light crossing it.
Color landingColor(double t, double x, double y) {
    const Color pink = Color::rgb255(255, 15, 80), teal = Color::rgb255(25, 185, 154);
    const double mix = std::clamp(0.65 * y + 0.35 * x, 0.0, 1.0);
    const double shade = 0.55 - 0.35 * y;
    const double band = std::exp(-std::pow((x + 0.5 * y - (2.0 * t - 0.25)) / 0.18, 2));
    const double light = std::min(1.0, shade + 0.35 * band);
    return Color{(pink.red * (1 - mix) + teal.red * mix) * light, (pink.green * (1 - mix) + teal.green * mix) * light,
                 (pink.blue * (1 - mix) + teal.blue * mix) * light, 1};
}

bool writeLandingClip(const std::string& path) {
    rh::GeneratedMovieShape shape;
    shape.width = 180;
    shape.height = 320;
    shape.fps = 15;
    shape.frames = 60;
    return rh::writeGeneratedMovie(path, shape, [&](rh::PixelBuffer& pb, int i) {
        const double t = double(i) / shape.frames;
        for (int y = 0; y < shape.height; ++y) {
            uint8_t* row = pb.baseAddress(0) + y * pb.bytesPerRow(0);
            for (int x = 0; x < shape.width; ++x) {
                const Color c = landingColor(t, double(x) / shape.width, double(y) / shape.height);
                row[4 * x + 0] = uint8_t(255 * c.blue);
                row[4 * x + 1] = uint8_t(255 * c.green);
                row[4 * x + 2] = uint8_t(255 * c.red);
                row[4 * x + 3] = 255;
            }
        }
    });
}

bool writeLandingStill(const std::string& path) {
    Canvas canvas(Size(320, 568), 1);
    for (int y = 0; y < 568; y += 4)
        for (int x = 0; x < 320; x += 4) canvas.fillRect(Rect(x, y, 4, 4), landingColor(0, x / 320.0, y / 568.0));
    auto jpeg = rh::ImageCodec::encodeJPEG(*canvas.makeImage(), 0.8);
    if (!jpeg.ok() || !rh::ImageCodec::writeFileAtomically(path, jpeg.value()).ok()) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: %s <images folder> [<resources folder>]\n", argv[0]);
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
    const Color white = Color::white(), tint = Color::rgb255(255, 15, 80);
    ok &= writeGeneratedPicture(folder, "add_friends", Size(26, 22), [&](Canvas& c) {
        c.fillEllipse(Rect(5, 1, 10, 10), white);   // a head
        c.fillEllipse(Rect(1, 12, 18, 14), white);  // shoulders
        c.fillRect(Rect(19, 9, 7, 2), white);       // the plus
        c.fillRect(Rect(21.5, 6.5, 2, 7), white);
    });
    ok &= writeGeneratedPicture(folder, "settings_icon", Size(22, 22), [&](Canvas& c) {
        c.fillEllipse(Rect(2, 2, 18, 18), white);  // a cog: the wheel, its teeth and the hole
        c.fillRect(Rect(9, 0, 4, 22), white);
        c.fillRect(Rect(0, 9, 22, 4), white);
        c.fillEllipse(Rect(7, 7, 8, 8), tint);
    });
    ok &= writeGeneratedPicture(folder, "profile_more", Size(22, 22), [&](Canvas& c) {
        for (double x : {2.0, 9.0, 16.0}) c.fillEllipse(Rect(x, 8, 5, 5), white);
    });
    auto bell = [&](Canvas& c, bool on) {
        const Color body = on ? white : Color::rgba(1, 1, 1, 0.55);
        c.fillEllipse(Rect(5, 2, 12, 12), body);
        c.fillRect(Rect(5, 8, 12, 8), body);
        c.fillRect(Rect(2, 15, 18, 2.5), body);
        c.fillEllipse(Rect(9, 17.5, 4, 4), body);
        if (on) c.fillEllipse(Rect(15, 0, 7, 7), tint);
    };
    ok &= writeGeneratedPicture(folder, "post_notification_normal", Size(22, 22), [&](Canvas& c) { bell(c, false); });
    ok &= writeGeneratedPicture(folder, "post_notification_selected", Size(22, 22), [&](Canvas& c) { bell(c, true); });
    if (argc == 3) {
        ok &= writeLandingStill(folder + "/home_video_screen.jpg");
        if (!writeLandingClip(std::string(argv[2]) + "/homeVideo.mp4")) {
            std::fprintf(stderr, "could not write homeVideo.mp4\n");
            ok = false;
        }
    }
    return ok ? 0 : 1;
}
