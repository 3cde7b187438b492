/*
 * Turns a bundled song into a scrolling waveform and plays it with a marker that follows the
 * sound. On load the song is decoded into block averages, these are drawn one point wide per
 * block, and then the player and a repeating timer start. The block rate ties the parts together:
 * it sets the samples per block, and so the picture's width, and the marker's x.
 */
#include "capture/RHAudioWaveTestViewController.h"

#include "capture/SampleWaveformView.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/RHWeakTimer.h"
#include "platform/base/Log.h"
#include "platform/foundation/Bundle.h"
#include "platform/graphics/Bitmap.h"
#include "platform/media/Asset.h"
#include "platform/media/AssetReader.h"
#include "platform/media/MediaSettingsKeys.h"
#include "platform/media/PlayerItem.h"
#include "platform/media/SampleBuffer.h"
#include "widgets/AppLook.h"

namespace rh {

Result<RHAudioWaveTestViewController::Waveform> RHAudioWaveTestViewController::decodeWaveform(const std::string& path) {
    Waveform wave;
    size_t blockSize = 0;
    size_t inBlock = 0;
    double sumLeft = 0, sumRight = 0;
    auto closeBlock = [&] {
        // The closing call after the last sample finds nothing to average when the song ends
        // exactly on a block border; returning avoids a division by zero.
        if (inBlock == 0) return;
        wave.left.push_back(float(sumLeft / double(inBlock)));
        wave.right.push_back(float(sumRight / double(inBlock)));
        sumLeft = sumRight = 0;
        inBlock = 0;
    };
    Status read = readPcm16(path, [&](const int16_t* pcm, size_t frames, uint32_t channels, double rate) {
        // The first buffer fixes the block size for the whole song: 44100 Hz gives 882 frames.
        // Sums and count live outside the callback, so a block may span two buffers.
        if (blockSize == 0) {
            wave.sampleRate = rate;
            blockSize = std::max<size_t>(1, size_t(rate / kBlocksPerSecond));
        }
        for (size_t f = 0; f < frames; ++f) {
            // Samples are interleaved by channel. Widening to double before taking the absolute
            // value lets -32768 become exactly 1.0.
            const double l = std::abs(double(pcm[f * channels])) / 32768.0;
            const double r = channels > 1 ? std::abs(double(pcm[f * channels + 1])) / 32768.0 : l;
            sumLeft += l;
            sumRight += r;
            if (++inBlock == blockSize) closeBlock();
        }
    });
    if (!read) return read.error();
    // The last, shorter block is divided by its own frame count, so it is not drawn too low.
    closeBlock();
    if (wave.left.empty()) return Error::invalidArgument("no samples in " + path);
    return wave;
}

ImagePtr RHAudioWaveTestViewController::drawWaveform(const Waveform& waveform) {
    const int width = int(waveform.left.size());
    const int height = int(kWaveHeight);
    Bitmap pixels(width, height, Color::black());
    const int middle = height / 2;
    const PixelBGRA white{255, 255, 255, 255};
    const PixelBGRA red{0, 0, 255, 255};
    for (int x = 0; x < width; ++x) {
        // With a middle of 284, an average of 0.5 gives 142: white fills rows 142 to 283 and red
        // rows 284 to 426. Silence still draws red row 284, and the lower clamp of 283 stops at
        // row 567, the last one.
        const int up = std::clamp(int(std::lround(waveform.left[size_t(x)] * middle)), 0, middle);
        const int down = std::clamp(int(std::lround(waveform.right[size_t(x)] * middle)), 0, height - middle - 1);
        for (int y = middle - up; y < middle; ++y) pixels.setPixel(x, y, white);
        for (int y = middle; y <= middle + down; ++y) pixels.setPixel(x, y, red);
    }
    return Image::fromBitmap(std::move(pixels));
}

RHAudioWaveTestViewController::~RHAudioWaveTestViewController() {
    if (markerTimer_) markerTimer_->invalidate();
}

void RHAudioWaveTestViewController::viewDidLoad() {
    view()->setBackgroundColor(Color::black());
    const Rect bounds = view()->bounds();
    scrollView_ = std::make_shared<ScrollView>(Rect(0, 0, bounds.width(), kWaveHeight));
    scrollView_->setAccessibilityIdentifier("waveScrollView");
    scrollView_->setBackgroundColor(Color::black());
    view()->addSubview(scrollView_);
    imageView_ = std::make_shared<ImageView>(Rect(0, 0, 0, kWaveHeight));
    scrollView_->addSubview(imageView_);
    marker_ = std::make_shared<View>(Rect(0, 0, 1, kWaveHeight));
    marker_->setBackgroundColor(AppColor::appBlueColor());
    marker_->setAccessibilityIdentifier("wavePositionMarker");
    scrollView_->addSubview(marker_);

    auto path = Bundle::main().pathForResource("bgm2", "mp3");
    if (!path) {
        RH_LOG(Error) << "waveform screen: no \"bgm2.mp3\" in the bundle";
        return;
    }
    auto wave = decodeWaveform(*path);
    // Leaving here keeps the player and timer null, which the later methods check for.
    if (!wave.ok()) {
        RH_LOG(Error) << "waveform screen: " << wave.error().debugDescription();
        return;
    }
    waveform_ = std::move(*wave);
    auto picture = drawWaveform(waveform_);
    const double width = double(waveform_.left.size());
    imageView_->setImage(picture);
    imageView_->setFrame(Rect(0, 0, width, kWaveHeight));
    scrollView_->setContentSize(Size{width, kWaveHeight});

    player_ = Player::make(PlayerItem::make(URLAsset::make(*path)));
    player_->play();
    // The timer gets a weak reference, so it does not keep the screen alive.
    std::weak_ptr<RHAudioWaveTestViewController> weak =
        std::static_pointer_cast<RHAudioWaveTestViewController>(shared());
    markerTimer_ = TimerWeakTarget::scheduledTimerWithTimeInterval(kMarkerInterval, weak,
                                                                   &RHAudioWaveTestViewController::updateMarker, true,
                                                                   TimerModes::Common);
}

void RHAudioWaveTestViewController::viewDidDisappear(bool) {
    if (markerTimer_) markerTimer_->invalidate();
    markerTimer_.reset();
    if (player_) player_->pause();
}

void RHAudioWaveTestViewController::updateMarker(Timer&) {
    if (!player_ || !marker_) return;
    const double seconds = player_->currentTime().seconds();
    Rect frame = marker_->frame();
    // A position that is not finite puts the marker at the start; 2.5 s puts it at x = 125.
    frame.origin.x = std::isfinite(seconds) ? seconds * kBlocksPerSecond : 0;
    marker_->setFrame(frame);
}

}  // namespace rh
