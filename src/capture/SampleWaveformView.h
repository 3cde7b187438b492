// SampleWaveformView: draws a song's waveform between a start and an end sample, the part before
// the progress sample in a second colour, and lets the user pinch (stretch) and pan (scroll) the
// visible window. The song cutter of the creation screens wraps it.
//
// `setAudioURL` decodes the whole file through the media layer before it returns: afterwards
// `totalSamples` is the number of sample frames (per channel) of the decoded sound and `peaks` the
// loudest absolute sample of each run of kSamplesPerPeak frames (0..1, over every channel). A file
// that cannot be decoded leaves no samples (and `loadError` says why). The visible window and the
// progress sample are sample frames; the window is kept as set (it may run past the end, which
// draws as silence), but a pan never moves it outside the song.
//
// Gestures on the view: a pan moves the window by the finger's travel (the window's width in
// samples per bounds' width), a pinch stretches it about its middle, a tap moves the progress
// sample under the finger. Each is on only when its switch is; every pan step and every pinch step
// is reported to the delegate. The view's own recognisers run alongside any other recogniser on it.
//
// Nothing is drawn on screen here: `renderImage` paints the visible window at a given scale for
// whoever draws (tests read it). Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/Result.h"
#include "platform/graphics/Color.h"
#include "platform/graphics/Image.h"
#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/View.h"

namespace rh {

class SampleWaveformView;

// Decodes the first sound track of the file at `path` to interleaved 16-bit PCM and hands each
// buffer to `each` (the samples, the frames in it, the channel count, the sample rate). An error
// when the file has no sound, cannot be read, or breaks off.
using Pcm16Buffer = std::function<void(const int16_t* samples, size_t frames, uint32_t channels, double rate)>;
Status readPcm16(const std::string& path, const Pcm16Buffer& each);

class SampleWaveformViewDelegate {
public:
    virtual ~SampleWaveformViewDelegate() = default;
    // The visible window moved under the finger (its width is unchanged).
    virtual void waveformViewDidPan(SampleWaveformView&) {}
    // The visible window was stretched by a pinch.
    virtual void waveformViewDidStretch(SampleWaveformView&) {}
    // A tap moved the progress sample (scrubbing).
    virtual void waveformViewDidScrub(SampleWaveformView&) {}
};

class SampleWaveformView : public View, public GestureRecognizerDelegate {
public:
    static constexpr int64_t kSamplesPerPeak = 256;
    // A pinch never makes the window narrower than this many sample frames.
    static constexpr int64_t kMinimumWindowSamples = 4 * kSamplesPerPeak;

    // Builds the view with its recognisers.
    static std::shared_ptr<SampleWaveformView> make(Rect frame = {});
    explicit SampleWaveformView(Rect frame = {});

    // Decodes the file (an empty path only clears). The window and the progress are kept.
    void setAudioURL(const std::string& path);
    const std::string& audioURL() const { return audioURL_; }
    const std::string& loadError() const { return loadError_; }
    int64_t totalSamples() const { return totalSamples_; }
    double sampleRate() const { return sampleRate_; }
    const std::vector<float>& peaks() const { return peaks_; }

    int64_t zoomStartSamples() const { return zoomStart_; }
    int64_t zoomEndSamples() const { return zoomEnd_; }
    // Sets both ends at once (an end before the start is taken as the start: an empty window).
    void setZoomSamples(int64_t start, int64_t end);
    int64_t progressSamples() const { return progress_; }
    void setProgressSamples(int64_t samples) { progress_ = samples < 0 ? 0 : samples; }

    Color wavesColor() const { return wavesColor_; }
    void setWavesColor(Color color) { wavesColor_ = color; }
    Color progressColor() const { return progressColor_; }
    void setProgressColor(Color color) { progressColor_ = color; }

    bool doesAllowScrubbing() const { return allowScrubbing_; }
    void setDoesAllowScrubbing(bool on) { allowScrubbing_ = on; }
    bool doesAllowStretch() const { return allowStretch_; }
    void setDoesAllowStretch(bool on) { allowStretch_ = on; }
    bool doesAllowScroll() const { return allowScroll_; }
    void setDoesAllowScroll(bool on) { allowScroll_ = on; }

    void setDelegate(std::weak_ptr<SampleWaveformViewDelegate> delegate) { delegate_ = std::move(delegate); }
    std::shared_ptr<SampleWaveformViewDelegate> delegate() const { return delegate_.lock(); }

    // The loudest peak over the sample frames [from, to) (0 outside the song).
    float peakBetween(int64_t from, int64_t to) const;
    // The visible window as a picture of the bounds at `scale`: a centred bar per pixel column as
    // high as the loudest sample under it, in the progress colour before the progress sample and
    // in the waves colour after it; transparent elsewhere. nullptr for an empty bounds.
    ImagePtr renderImage(double scale = 1) const;

    std::optional<bool> gestureRecognizerShouldRecognizeSimultaneouslyWithGestureRecognizer(
        GestureRecognizer&, GestureRecognizer&) override {
        return true;
    }

private:
    void installRecognizers();
    void handlePan(GestureRecognizer& recognizer);
    void handlePinch(GestureRecognizer& recognizer);
    void handleTap(GestureRecognizer& recognizer);

    std::string audioURL_;
    std::string loadError_;
    int64_t totalSamples_ = 0;
    double sampleRate_ = 0;
    std::vector<float> peaks_;
    int64_t zoomStart_ = 0;
    int64_t zoomEnd_ = 0;
    int64_t progress_ = 0;
    Color wavesColor_ = Color::black();
    Color progressColor_ = Color::rgba(0, 0, 1);
    bool allowScrubbing_ = false;
    bool allowStretch_ = false;
    bool allowScroll_ = false;
    std::weak_ptr<SampleWaveformViewDelegate> delegate_;
    // Where the window stood when the running pan or pinch began.
    int64_t gestureStart_ = 0;
    int64_t gestureEnd_ = 0;
};

}  // namespace rh
