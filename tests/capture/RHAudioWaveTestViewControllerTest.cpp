// The developer waveform screen over the bundled song: fifty blocks a second, both channels drawn
// on black, the marker following the player.
#include <cmath>

#include "CaptureTestSupport.h"
#include "capture/RHAudioWaveTestViewController.h"
#include "platform/foundation/Bundle.h"

namespace rh {
namespace {

class AudioWaveScreenTest : public test::CaptureWidgetTest {};

TEST_F(AudioWaveScreenTest, DecodesTheSongInBlocksOfAFiftiethOfASecondAndDrawsBothChannels) {
    auto path = Bundle::main().pathForResource("bgm2", "mp3");
    ASSERT_TRUE(path.has_value());
    auto wave = RHAudioWaveTestViewController::decodeWaveform(*path);
    ASSERT_TRUE(wave.ok()) << wave.error().debugDescription();
    EXPECT_EQ(wave->sampleRate, 44100);
    // 12 s of sound (the encoder may pad a few milliseconds).
    EXPECT_NEAR(double(wave->left.size()), 600, 3);
    ASSERT_EQ(wave->left.size(), wave->right.size());
    // The left channel is loud at the start of every note, the right one swells and fades every 2 s.
    EXPECT_GT(wave->left[5], 0.15f);
    EXPECT_LT(wave->right[75], wave->right[25]);

    auto picture = RHAudioWaveTestViewController::drawWaveform(*wave);
    ASSERT_EQ(picture->bitmap().height(), 568);
    EXPECT_EQ(picture->bitmap().width(), int(wave->left.size()));
    const Bitmap& pixels = picture->bitmap();
    EXPECT_EQ(pixels.colorAt(5, 283), Color::white());           // just above the middle: left
    EXPECT_EQ(pixels.colorAt(5, 285), Color::rgba(1, 0, 0, 1));  // just below: right
    EXPECT_EQ(pixels.colorAt(5, 0), Color::black());

    EXPECT_FALSE(RHAudioWaveTestViewController::decodeWaveform(home_.file("missing.mp3")).ok());
}

TEST_F(AudioWaveScreenTest, TheScreenScrollsThePictureAndMovesTheMarkerWithThePlayer) {
    auto screen = ViewController::make<RHAudioWaveTestViewController>();
    show(screen);
    ASSERT_FALSE(screen->waveform().left.empty());
    EXPECT_EQ(screen->waveScrollView()->contentSize(),
              (Size{double(screen->waveform().left.size()), RHAudioWaveTestViewController::kWaveHeight}));
    EXPECT_NE(screen->waveImageView()->image(), nullptr);
    ASSERT_NE(screen->player(), nullptr);
    EXPECT_GT(screen->player()->rate(), 0);
    // The player's clock and the marker's timer run on the virtual clock.
    RunLoop::main().advance(1.0);
    const double x = screen->positionMarker()->frame().x();
    EXPECT_NEAR(x, screen->player()->currentTime().seconds() * 50, 5);
}

}  // namespace
}  // namespace rh
