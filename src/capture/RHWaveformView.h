// The song cutter and the small picture progress bar of the creation screens.
//
// RHWaveformView shows a song's waveform (a SampleWaveformView inside it) with a window as long as
// the klippet: the user slides the song under the window to choose where the klippet starts in the
// song, and the chosen stretch plays in a loop (an RHABModeAudioPlayer) while a 0.01 s timer moves
// the playing position over the waveform. Callers set `startTime` and `extendTime`, then
// `setAudioURL`; the screens read `startTime` back as the chosen song start.
//
// A song whose length is not a positive, finite number of seconds (a file that cannot be opened)
// leaves the window empty and no player, and the position display does nothing.
//
// RHWaveProgressBar: a 113 x 18 pt bar of two pictures ("progress_bar_bac" under "progress_bar");
// the foreground's width is the progress times the background's width. `startAnimation` runs an
// endless busy fill (a tenth more every 0.2 s, empty again after full). Its set-up runs when it is
// built as a scene's view (`makeFromNib`); made from code it has no pictures.
//
// Main thread only; the timers run on the main run loop and hold their view weakly.
#pragma once

#include <memory>
#include <string>

#include "capture/SampleWaveformView.h"
#include "media/RHABModeAudioPlayer.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/media/MediaTime.h"
#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/View.h"
#include "platform/ui/Widgets.h"

namespace rh {

class RHWaveformView;

class RHWaveformViewDelegate {
public:
    virtual ~RHWaveformViewDelegate() = default;
    virtual void waveformDidStartDrag(RHWaveformView&) {}
    virtual void waveformDidEndDrag(RHWaveformView&) {}
};

class RHWaveformView : public View, public SampleWaveformViewDelegate {
public:
    static constexpr double kTickInterval = 0.01;
    static constexpr int32_t kTickTimescale = 1000;
    static constexpr Color kWavesColor = Color::rgba(0.7333, 0.7333, 0.7333, 0.9);
    static constexpr Color kProgressColor = Color::rgba(1.0, 0.0588, 0.3137, 0.9);

    // Creation from code or as a scene's view: both run the set-up.
    static std::shared_ptr<RHWaveformView> make(Rect frame = {});
    explicit RHWaveformView(Rect frame = {});
    ~RHWaveformView() override;

    void setDelegate(std::weak_ptr<RHWaveformViewDelegate> delegate) { delegate_ = std::move(delegate); }
    std::shared_ptr<RHWaveformViewDelegate> delegate() const { return delegate_.lock(); }

    double startTime() const { return startTime_; }
    void setStartTime(double seconds) { startTime_ = seconds; }
    double extendTime() const { return extendTime_; }
    void setExtendTime(double seconds) { extendTime_ = seconds; }
    // The song's duration, read by setAudioURL (invalid for a file that cannot be opened).
    MediaTime totalTime() const { return totalTime_; }

    const std::string& audioURL() const { return audioURL_; }
    // Loads the song and rebuilds the window and the player from `startTime` and `extendTime`.
    void setAudioURL(const std::string& path);

    const std::shared_ptr<RHABModeAudioPlayer>& audioPlayer() const { return audioPlayer_; }
    const std::shared_ptr<SampleWaveformView>& waveView() const { return waveView_; }
    const std::shared_ptr<Timer>& timer() const { return timer_; }

    // Plays the window and starts the position timer unless a valid one runs.
    void play();
    // Pauses the player and stops the position timer.
    void pause();
    void setVolume(float volume);
    // Moves the waveform's progress mark to `time` (seconds from the start of the song).
    void setCurrentTime(MediaTime time);
    // The position timer's step: the player's position, at timescale 1000, to setCurrentTime.
    void tick(Timer& timer);
    // The pan recogniser on the inner view: began and ended go to the delegate.
    void didDrag(GestureRecognizer& recognizer);

    // The inner view's report: the window moved, so the song start follows it and the player
    // loops the new stretch.
    void waveformViewDidPan(SampleWaveformView& view) override;

private:
    void setUp();
    // The song's length in seconds when it is positive and finite; 0 otherwise.
    double usableSongSeconds() const;
    void applyWindowToPlayer(double songSeconds);

    std::weak_ptr<RHWaveformViewDelegate> delegate_;
    std::string audioURL_;
    double startTime_ = 0;
    double extendTime_ = 0;
    MediaTime totalTime_ = MediaTime::invalid();
    std::shared_ptr<RHABModeAudioPlayer> audioPlayer_;
    std::shared_ptr<SampleWaveformView> waveView_;
    std::shared_ptr<Timer> timer_;
};

class RHWaveProgressBar : public View {
public:
    static constexpr double kNaturalWidth = 113;
    static constexpr double kNaturalHeight = 18;
    static constexpr double kAnimationInterval = 0.2;

    // Made as a scene's view: the set-up runs (pictures, progress 0).
    static std::shared_ptr<RHWaveProgressBar> makeFromNib(Rect frame = Rect(0, 0, kNaturalWidth, kNaturalHeight));
    explicit RHWaveProgressBar(Rect frame = Rect(0, 0, kNaturalWidth, kNaturalHeight));
    ~RHWaveProgressBar() override;

    // The scene's set-up: clear background, the two picture views, progress 0.
    void awakeFromNib();

    Size intrinsicContentSize() const override { return {kNaturalWidth, kNaturalHeight}; }

    float progress() const { return progress_; }
    // Stores the value and sizes the foreground to progress x the background's width.
    void setProgress(float progress);
    const std::shared_ptr<ImageView>& backgroundView() const { return backgroundView_; }
    const std::shared_ptr<ImageView>& foregroundView() const { return foregroundView_; }

    void startAnimation();
    void updateProgressIncrementally();
    void stopAnimation();
    bool isAnimating() const { return animationTimer_ != nullptr; }

private:
    void animationStep(Timer&) { updateProgressIncrementally(); }

    float progress_ = 0;
    std::shared_ptr<ImageView> backgroundView_;
    std::shared_ptr<ImageView> foregroundView_;
    std::shared_ptr<Timer> animationTimer_;
};

}  // namespace rh
