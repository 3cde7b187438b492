// RHAudioWaveTestViewController: a developer-only screen (no other screen opens it) that decodes the
// song resource "bgm2.mp3" to 16-bit PCM, averages it in blocks of a fiftieth of a second, draws the
// waveform on black (left channel white, upwards; right channel red, downwards; 568 pt high, one
// point per block) into a horizontally scrolling picture, plays the song and moves a position marker
// every 0.01 s. Main thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/base/Result.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/graphics/Image.h"
#include "platform/media/Player.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Widgets.h"

namespace rh {

class RHAudioWaveTestViewController : public ViewController {
public:
    static constexpr double kWaveHeight = 568;
    static constexpr int kBlocksPerSecond = 50;
    static constexpr double kMarkerInterval = 0.01;

    // Mean absolute sample of each block, 0..1, per channel (a mono song fills both alike).
    struct Waveform {
        double sampleRate = 0;
        std::vector<float> left;
        std::vector<float> right;
    };
    static Result<Waveform> decodeWaveform(const std::string& path);
    // The waveform picture: one point per block, kWaveHeight high, at scale 1.
    static ImagePtr drawWaveform(const Waveform& waveform);

    ~RHAudioWaveTestViewController() override;

    const Waveform& waveform() const { return waveform_; }
    const std::shared_ptr<ScrollView>& waveScrollView() const { return scrollView_; }
    const std::shared_ptr<ImageView>& waveImageView() const { return imageView_; }
    const std::shared_ptr<View>& positionMarker() const { return marker_; }
    const std::shared_ptr<Player>& player() const { return player_; }

    // Moves the marker to the player's position (one point per block).
    void updateMarker(Timer& timer);

protected:
    void viewDidLoad() override;
    void viewDidDisappear(bool animated) override;

private:
    Waveform waveform_;
    std::shared_ptr<ScrollView> scrollView_;
    std::shared_ptr<ImageView> imageView_;
    std::shared_ptr<View> marker_;
    std::shared_ptr<Player> player_;
    std::shared_ptr<Timer> markerTimer_;
};

}  // namespace rh
