// Writes the discover screens' pictures into a folder, at 2x: the community screen's function
// icons ("popular": a flame, "leaderboard": a podium, "songchart": bars beside a note) and the
// leaderboards' header pictures ("topUser", "topSong": 320 x 99 banners with their title), the
// banner header's contest mark ("contest_mark": a pink star disc), the song pages' YouTube button
// ("youtube_button": a red tile with a white play sign) and the moment grids' refresh button
// ("refresh"), the Chinese leaderboard headers ("topUser_cn", "topSong_cn") and the discover tab's
// bar line under the open search ("search_barline": a light grey line).
// Usage: reelhop_generate_discover_resources <folder>
#include <cstdio>
#include <string>

#include "GeneratedPicture.h"
#include "platform/graphics/Font.h"

namespace {

using rh::Canvas;
using rh::Color;
using rh::Font;
using rh::Rect;
using rh::Size;
using rh::generators::writeGeneratedPicture;

const Color kPink = Color::rgb255(255, 15, 80);
const Color kGreen = Color::rgb255(25, 185, 154);
const Color kOrange = Color::rgb255(255, 149, 0);

void header(Canvas& c, Color from, Color to, const char* title, const char* subtitle) {
    // A vertical blend in bands, then the title centred.
    const int bands = 33;
    for (int i = 0; i < bands; ++i) {
        const double t = double(i) / (bands - 1);
        const Color band{from.red + (to.red - from.red) * t, from.green + (to.green - from.green) * t,
                         from.blue + (to.blue - from.blue) * t, 1};
        c.fillRect(Rect(0, i * 3.0, 320, 3.0), band);
    }
    c.drawTextInRect(title, Rect(0, 30, 320, 34), Font{"AvenirNext-DemiBold", 26}, Color::white(),
                     rh::TextAlignment::Center);
    c.drawTextInRect(subtitle, Rect(0, 64, 320, 20), Font{"AvenirNext-Regular", 13}, Color::white(0.95),
                     rh::TextAlignment::Center);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    bool ok = true;
    ok &= writeGeneratedPicture(folder, "popular", Size(24, 24), [&](Canvas& c) {
        c.fillEllipse(Rect(4, 8, 16, 16), kOrange);       // the flame's body
        c.fillEllipse(Rect(7, 2, 10, 14), kOrange);       // its tip
        c.fillEllipse(Rect(9, 13, 6, 9), Color::rgb255(255, 214, 10));
    });
    ok &= writeGeneratedPicture(folder, "leaderboard", Size(24, 24), [&](Canvas& c) {
        c.fillRect(Rect(8, 6, 8, 18), kPink);    // first
        c.fillRect(Rect(1, 11, 7, 13), Color::rgb255(255, 102, 140));  // second
        c.fillRect(Rect(16, 15, 7, 9), Color::rgb255(255, 153, 178));  // third
    });
    ok &= writeGeneratedPicture(folder, "songchart", Size(24, 24), [&](Canvas& c) {
        c.fillRect(Rect(1, 14, 4, 10), kGreen);
        c.fillRect(Rect(7, 8, 4, 16), kGreen);
        c.fillRect(Rect(13, 11, 4, 13), kGreen);
        c.fillEllipse(Rect(17, 15, 6, 5), kGreen);  // a note's head and stem
        c.fillRect(Rect(21, 3, 1.5, 14), kGreen);
    });
    ok &= writeGeneratedPicture(folder, "topUser", Size(320, 99), [&](Canvas& c) {
        header(c, Color::rgb255(255, 15, 80), Color::rgb255(120, 20, 90), "Top Klipsters", "the most liked this week");
    });
    ok &= writeGeneratedPicture(folder, "topSong", Size(320, 99), [&](Canvas& c) {
        header(c, Color::rgb255(25, 185, 154), Color::rgb255(20, 70, 110), "Top Songs", "what everyone shoots to");
    });
    ok &= writeGeneratedPicture(folder, "topUser_cn", Size(320, 99), [&](Canvas& c) {
        header(c, Color::rgb255(255, 15, 80), Color::rgb255(120, 20, 90), "达人榜", "本周最受喜爱");
    });
    ok &= writeGeneratedPicture(folder, "topSong_cn", Size(320, 99), [&](Canvas& c) {
        header(c, Color::rgb255(25, 185, 154), Color::rgb255(20, 70, 110), "歌曲榜", "大家都在用的歌");
    });
    ok &= writeGeneratedPicture(folder, "search_barline", Size(320, 1), [&](Canvas& c) {
        c.fillRect(Rect(0, 0, 320, 1), Color::rgb255(221, 221, 221));
    });
    ok &= writeGeneratedPicture(folder, "contest_mark", Size(20, 20), [&](Canvas& c) {
        c.fillEllipse(Rect(0, 0, 20, 20), kPink);
        c.fillEllipse(Rect(6, 6, 8, 8), Color::white());
    });
    ok &= writeGeneratedPicture(folder, "youtube_button", Size(20, 15), [&](Canvas& c) {
        c.fillRect(Rect(0, 1, 20, 13), Color::rgb255(230, 33, 23));
        for (int i = 0; i < 6; ++i) c.fillRect(Rect(8 + i, 4.5 + i * 0.5, 1, 6 - i), Color::white());
    });
    ok &= writeGeneratedPicture(folder, "refresh", Size(22, 22), [&](Canvas& c) {
        c.fillEllipse(Rect(2, 2, 18, 18), Color::white());
        c.fillEllipse(Rect(5, 5, 12, 12), Color::rgb255(34, 34, 34));
        c.fillRect(Rect(11, 0, 9, 9), Color::rgb255(34, 34, 34));
    });
    return ok ? 0 : 1;
}
