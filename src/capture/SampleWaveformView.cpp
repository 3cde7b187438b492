/*
 * Boils a sound file down to loudness peaks and paints a movable stretch of them as vertical bars.
 * setAudioURL streams PCM from readPcm16 through decodePeaks and keeps the peaks, not the samples;
 * renderImage later asks peakBetween for the loudness under each pixel column. The gesture
 * handlers move the window or the progress mark and then tell the delegate. Window, progress and
 * song length are all frame counts, so they compare directly.
 */
#include "capture/SampleWaveformView.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "platform/base/Log.h"
#include "platform/graphics/Canvas.h"
#include "platform/media/Asset.h"
#include "platform/media/AssetReader.h"
#include "platform/media/MediaSettingsKeys.h"
#include "platform/media/SampleBuffer.h"

namespace rh {

// The settings ask for packed 16-bit integers, so channel c of frame f is samples[f * channels +
// c]. An error can come after some buffers were already handed over, so a caller must drop what it
// has gathered, as decodePeaks does.
Status readPcm16(const std::string& path, const Pcm16Buffer& each) {
    auto asset = URLAsset::make(path);
    auto tracks = asset->tracksWithMediaType(MediaType::Audio);
    if (tracks.empty()) return Error::invalidArgument("no sound in " + path);
    Value settings = Value::dictionary();
    settings.set(std::string(kAudioFormatIDKey), std::string(kAudioFormatLinearPCM));
    settings.set(std::string(kLinearPCMBitDepthKey), 16);
    settings.set(std::string(kLinearPCMIsFloatKey), false);
    settings.set(std::string(kLinearPCMIsNonInterleavedKey), false);
    RH_ASSIGN_OR_RETURN(auto reader, AssetReader::make(asset));
    RH_ASSIGN_OR_RETURN(auto output, AssetReaderTrackOutput::make(tracks[0], settings));
    reader->addOutput(output);
    if (!reader->startReading()) {
        return Error::invalidArgument("cannot read the sound of " + path +
                                      (reader->error() ? ": " + reader->error()->debugDescription() : std::string()));
    }
    // A null buffer ends the loop both at the end of the track and after a failure; the reader's
    // status below tells the two apart.
    while (auto sample = output->copyNextSampleBuffer()) {
        const auto& asbd = sample->audioStreamDescription();
        if (asbd.format != AudioStreamDescription::SampleFormat::Int16 || asbd.channels == 0) {
            return Error::invalidArgument("unexpected sample format in " + path);
        }
        const AudioBufferList list = sample->audioBufferList();
        if (list.count == 0) continue;
        each(static_cast<const int16_t*>(list.buffers[0].data), sample->numSamples(), asbd.channels, asbd.sampleRate);
    }
    if (reader->status() == AssetReaderStatus::Failed) return Error::invalidArgument("the sound of " + path + " broke off");
    return okStatus();
}

namespace sample_waveform_view {

struct DecodedPeaks {
    double sampleRate = 0;
    int64_t frames = 0;
    std::vector<float> peaks;
};

// The loudest sample of each run of kSamplesPerPeak frames, over every channel.
Result<DecodedPeaks> decodePeaks(const std::string& path) {
    DecodedPeaks decoded;
    // These counters live outside the callback because a run may begin in one buffer and end in
    // the next. The peak is an int since the absolute value of -32768 does not fit 16 bits;
    // divided by 32767 it lands just above 1, hence the cap.
    int peak = 0;
    int64_t inRun = 0;
    Status read = readPcm16(path, [&](const int16_t* pcm, size_t frames, uint32_t channels, double rate) {
        decoded.sampleRate = rate;
        for (size_t f = 0; f < frames; ++f) {
            for (uint32_t c = 0; c < channels; ++c) peak = std::max(peak, std::abs(int(pcm[f * channels + c])));
            ++decoded.frames;
            if (++inRun == SampleWaveformView::kSamplesPerPeak) {
                decoded.peaks.push_back(std::min(1.0f, float(peak) / 32767.0f));
                peak = 0;
                inRun = 0;
            }
        }
    });
    if (!read) return read.error();
    // The unfinished run gets a peak too: 600 frames make runs of 256, 256 and 88, so three peaks.
    if (inRun > 0) decoded.peaks.push_back(std::min(1.0f, float(peak) / 32767.0f));
    if (decoded.frames == 0) return Error::invalidArgument("no samples in " + path);
    return decoded;
}

}  // namespace sample_waveform_view

// The recognisers need a shared pointer to the view, which does not exist inside the constructor;
// a view made by the constructor alone has no gestures.
std::shared_ptr<SampleWaveformView> SampleWaveformView::make(Rect frame) {
    auto view = std::make_shared<SampleWaveformView>(frame);
    view->installRecognizers();
    return view;
}

SampleWaveformView::SampleWaveformView(Rect frame) : View(frame) {}

void SampleWaveformView::installRecognizers() {
    std::weak_ptr<GestureRecognizerDelegate> self =
        std::static_pointer_cast<SampleWaveformView>(shared());
    auto me = std::static_pointer_cast<SampleWaveformView>(shared());
    auto pan = std::make_shared<PanGestureRecognizer>();
    pan->addTarget(me, &SampleWaveformView::handlePan);
    pan->setDelegate(self);
    pan->setCancelsTouchesInView(false);
    addGestureRecognizer(pan);
    auto pinch = std::make_shared<PinchGestureRecognizer>();
    pinch->addTarget(me, &SampleWaveformView::handlePinch);
    pinch->setDelegate(self);
    pinch->setCancelsTouchesInView(false);
    addGestureRecognizer(pinch);
    auto tap = std::make_shared<TapGestureRecognizer>();
    tap->addTarget(me, &SampleWaveformView::handleTap);
    tap->setDelegate(self);
    tap->setCancelsTouchesInView(false);
    addGestureRecognizer(tap);
}

void SampleWaveformView::setAudioURL(const std::string& path) {
    audioURL_ = path;
    // Old results go before decoding, so a failed load cannot show the previous song. A total of
    // zero also stops handlePan and handlePinch.
    loadError_.clear();
    totalSamples_ = 0;
    sampleRate_ = 0;
    peaks_.clear();
    if (path.empty()) return;
    auto decoded = sample_waveform_view::decodePeaks(path);
    if (!decoded.ok()) {
        loadError_ = decoded.error().debugDescription();
        RH_LOG(Warning) << "waveform: " << loadError_;
        return;
    }
    totalSamples_ = decoded->frames;
    sampleRate_ = decoded->sampleRate;
    peaks_ = std::move(decoded->peaks);
}

void SampleWaveformView::setZoomSamples(int64_t start, int64_t end) {
    // The start is clamped first because the end is held against it: -500 to 1000 becomes 0 to
    // 1000, and 5000 to 3000 becomes 5000 to 5000.
    zoomStart_ = std::max<int64_t>(0, start);
    zoomEnd_ = std::max(zoomStart_, end);
}

float SampleWaveformView::peakBetween(int64_t from, int64_t to) const {
    from = std::max<int64_t>(from, 0);
    to = std::min(to, totalSamples_);
    if (to <= from || peaks_.empty()) return 0;
    // Whole peaks are compared, so loud frames just outside the range can count. Using to - 1
    // keeps an end on a run boundary out of the next run: frames 256 to 512 read peak 1 alone.
    const size_t first = size_t(from / kSamplesPerPeak);
    const size_t last = std::min(peaks_.size(), size_t((to - 1) / kSamplesPerPeak) + 1);
    float loudest = 0;
    for (size_t i = first; i < last; ++i) loudest = std::max(loudest, peaks_[i]);
    return loudest;
}

ImagePtr SampleWaveformView::renderImage(double scale) const {
    const Size size = bounds().size;
    const int columns = int(std::lround(size.width * scale));
    const int rows = int(std::lround(size.height * scale));
    if (columns <= 0 || rows <= 0) return nullptr;
    Canvas canvas(Size{double(columns), double(rows)}, 1);
    // 64000 frames over 640 columns give 100 a column. An empty window gives 0, which skips the
    // loop and yields a blank picture.
    const double perColumn = double(zoomEnd_ - zoomStart_) / double(columns);
    for (int x = 0; x < columns && perColumn > 0; ++x) {
        const auto from = int64_t(double(zoomStart_) + perColumn * x);
        // With fewer frames than columns both ends can truncate to the same frame; one frame is
        // the least a column covers.
        const auto to = std::max(from + 1, int64_t(double(zoomStart_) + perColumn * (x + 1)));
        const double height = double(peakBetween(from, to)) * rows;
        if (height <= 0) continue;
        canvas.fillRect(Rect(x, (rows - height) / 2, 1, height), from < progress_ ? progressColor_ : wavesColor_);
    }
    return canvas.makeImage();
}

void SampleWaveformView::handlePan(GestureRecognizer& recognizer) {
    if (!allowScroll_) return;
    auto& pan = static_cast<PanGestureRecognizer&>(recognizer);
    if (pan.state() == GestureRecognizerState::Began) {
        // The translation counts from the start of the gesture, so each step works from this saved
        // window; adding it to the current one would count earlier travel again.
        gestureStart_ = zoomStart_;
        gestureEnd_ = zoomEnd_;
    }
    if (pan.state() != GestureRecognizerState::Began && pan.state() != GestureRecognizerState::Changed &&
        pan.state() != GestureRecognizerState::Ended) {
        return;
    }
    const double width = bounds().width();
    const int64_t span = gestureEnd_ - gestureStart_;
    if (width <= 0 || span <= 0 || totalSamples_ <= 0) return;
    // Dragging right shows earlier samples.
    const double moved = -pan.translationInView(this).x * double(span) / width;
    int64_t start = gestureStart_ + int64_t(std::llround(moved));
    // A window longer than the song is pinned to start at 0 and keeps its length. Otherwise, with
    // 44100 frames across 300 points, a drag of 30 points to the right moves the start back by
    // 4410.
    start = std::clamp<int64_t>(start, 0, std::max<int64_t>(0, totalSamples_ - span));
    zoomStart_ = start;
    zoomEnd_ = start + span;
    if (auto d = delegate()) d->waveformViewDidPan(*this);
}

void SampleWaveformView::handlePinch(GestureRecognizer& recognizer) {
    if (!allowStretch_) return;
    auto& pinch = static_cast<PinchGestureRecognizer&>(recognizer);
    if (pinch.state() == GestureRecognizerState::Began) {
        gestureStart_ = zoomStart_;
        gestureEnd_ = zoomEnd_;
    }
    if (pinch.state() != GestureRecognizerState::Began && pinch.state() != GestureRecognizerState::Changed &&
        pinch.state() != GestureRecognizerState::Ended) {
        return;
    }
    const double scale = pinch.scale();
    if (!(scale > 0) || !std::isfinite(scale) || totalSamples_ <= 0) return;
    const double middle = double(gestureStart_ + gestureEnd_) / 2;
    // Spreading the fingers shows fewer samples.
    double span = double(gestureEnd_ - gestureStart_) / scale;
    // The lower bound shrinks for songs shorter than the minimum window, since clamp needs its
    // bounds in order. Capping the span at the song's length also keeps the start's upper limit
    // below from going negative. At scale 2, a window of 10000 to 30000 becomes 15000 to 25000
    // around the same middle.
    span = std::clamp(span, double(std::min(kMinimumWindowSamples, totalSamples_)), double(totalSamples_));
    auto start = int64_t(std::llround(middle - span / 2));
    const auto width = int64_t(std::llround(span));
    start = std::clamp<int64_t>(start, 0, totalSamples_ - width);
    zoomStart_ = start;
    zoomEnd_ = start + width;
    if (auto d = delegate()) d->waveformViewDidStretch(*this);
}

void SampleWaveformView::handleTap(GestureRecognizer& recognizer) {
    if (!allowScrubbing_ || recognizer.state() != kGestureRecognized) return;
    const double width = bounds().width();
    if (width <= 0) return;
    const double x = std::clamp(recognizer.locationInView(this).x, 0.0, width);
    progress_ = zoomStart_ + int64_t(double(zoomEnd_ - zoomStart_) * x / width);
    if (auto d = delegate()) d->waveformViewDidScrub(*this);
}

}  // namespace rh
