/*
 * Holds two views: a song cutter that plays a chosen window of a song over its waveform, and a
 * picture-based progress bar. In the cutter, setAudioURL measures the song, turns the start and
 * length in seconds into a sample range and gives the player the same window. While playing, a
 * timer copies the player's time to the waveform; a pan goes the other way, from samples back to
 * seconds, and restarts the player. The bar shows progress by widening a clipped foreground
 * picture over a background one.
 */
#include "capture/RHWaveformView.h"

#include <algorithm>
#include <cmath>

#include "common/RHWeakTimer.h"
#include "platform/base/Log.h"
#include "platform/media/Asset.h"

namespace rh {

// ---- RHWaveformView ----

std::shared_ptr<RHWaveformView> RHWaveformView::make(Rect frame) {
    // Two steps, because setUp calls shared(), which needs a shared_ptr that already owns the
    // view; the constructor runs too early for that.
    auto view = std::make_shared<RHWaveformView>(frame);
    view->setUp();
    return view;
}

RHWaveformView::RHWaveformView(Rect frame) : View(frame) {}

RHWaveformView::~RHWaveformView() {
    if (timer_) timer_->invalidate();
}

void RHWaveformView::setUp() {
    waveView_ = SampleWaveformView::make(bounds());
    addSubview(waveView_);
    waveView_->setWavesColor(kWavesColor);
    waveView_->setProgressColor(kProgressColor);
    auto self = std::static_pointer_cast<RHWaveformView>(shared());
    // Held weakly, since this view already owns the wave view and a strong delegate would close a
    // cycle.
    waveView_->setDelegate(std::weak_ptr<SampleWaveformViewDelegate>(self));
    waveView_->setDoesAllowScrubbing(false);
    waveView_->setDoesAllowStretch(true);
    waveView_->setDoesAllowScroll(true);
    auto drag = std::make_shared<PanGestureRecognizer>();
    drag->addTarget(self, &RHWaveformView::didDrag);
    // The wave view keeps receiving its touches while this recognizer only watches for the start
    // and end of a drag.
    drag->setCancelsTouchesInView(false);
    waveView_->addGestureRecognizer(drag);
}

// Gives 0 for a duration that is NaN, infinite, zero or negative. Callers treat 0 as no usable
// song and stop before they divide by it.
double RHWaveformView::usableSongSeconds() const {
    const double seconds = totalTime_.seconds();
    return std::isfinite(seconds) && seconds > 0 ? seconds : 0;
}

// Both ends are capped at the song's length: with a 30 s song, a start of 25 and a length of 15,
// the player gets 25 to 30.
void RHWaveformView::applyWindowToPlayer(double songSeconds) {
    if (!audioPlayer_) return;
    audioPlayer_->setEndTime(std::min(songSeconds, startTime_ + extendTime_));
    audioPlayer_->setStartTime(std::min(songSeconds, startTime_));
}

void RHWaveformView::setAudioURL(const std::string& path) {
    audioURL_ = path;
    waveView_->setAudioURL(path);
    auto asset = URLAsset::make(path);
    // Has to be set before setCurrentTime and usableSongSeconds below, which both work from it.
    totalTime_ = asset->duration();
    setCurrentTime(MediaTime::zero());

    // The old player is stopped and dropped before the new song is checked, so a song that cannot
    // be opened leaves no player behind.
    if (audioPlayer_) audioPlayer_->pause();
    audioPlayer_.reset();
    const double songSeconds = usableSongSeconds();
    const auto samples = double(waveView_->totalSamples());
    if (songSeconds <= 0) {
        // Nothing to cut: no window and nothing to play.
        RH_LOG(Warning) << "song cutter: cannot open the song " << path;
        waveView_->setZoomSamples(0, 0);
        return;
    }
    // Truncated towards zero; a start before the song counts as its beginning, one past it as its
    // end (clamped before the conversion, so no start can overflow the sample index), and the
    // window is never wider than the song.
    const double share = std::isfinite(startTime_) ? std::clamp(startTime_ / songSeconds, 0.0, 1.0) : 0.0;
    // For a 200 s song of 1,000,000 samples, a start of 50 s gives share 0.25 and sample 250,000;
    // a length of 15 s adds 75,000, so the window ends at 325,000.
    const auto start = int64_t(share * samples);
    const double width = std::isfinite(extendTime_) ? std::clamp(samples * extendTime_ / songSeconds, 0.0, samples) : 0.0;
    const auto end = start + int64_t(width);
    waveView_->setZoomSamples(start, end);

    audioPlayer_ = RHABModeAudioPlayer::initWithContentsOfURL(path);
    applyWindowToPlayer(songSeconds);
}

void RHWaveformView::play() {
    if (audioPlayer_) audioPlayer_->play();
    // A repeated play() resumes the player but keeps the running timer, so ticks never double up.
    if (timer_ && timer_->isValid()) return;
    timer_ = TimerWeakTarget::scheduledTimerWithTimeInterval<RHWaveformView>(
        kTickInterval, std::static_pointer_cast<RHWaveformView>(shared()), &RHWaveformView::tick, true);
}

void RHWaveformView::pause() {
    if (audioPlayer_) audioPlayer_->pause();
    if (timer_) timer_->invalidate();
    timer_.reset();
}

void RHWaveformView::setVolume(float volume) {
    if (audioPlayer_) audioPlayer_->setVolume(volume);
}

// Moves only the waveform's progress mark, not the player. Times outside the song are clamped to
// its ends; without a usable song the mark stays where it is.
void RHWaveformView::setCurrentTime(MediaTime time) {
    const double songSeconds = usableSongSeconds();
    const double at = time.seconds();
    if (songSeconds <= 0 || !std::isfinite(at)) return;
    const double sample = double(waveView_->totalSamples()) * std::clamp(at / songSeconds, 0.0, 1.0);
    waveView_->setProgressSamples(int64_t(sample));
}

void RHWaveformView::tick(Timer&) {
    if (!audioPlayer_) return;
    setCurrentTime(MediaTime::makeWithSeconds(audioPlayer_->currentTime(), kTickTimescale));
}

// Tells the delegate only that a drag began or ended; the moved window itself arrives through
// waveformViewDidPan.
void RHWaveformView::didDrag(GestureRecognizer& recognizer) {
    auto d = delegate();
    if (!d) return;
    if (recognizer.state() == GestureRecognizerState::Began) {
        d->waveformDidStartDrag(*this);
    } else if (recognizer.state() == GestureRecognizerState::Ended) {
        d->waveformDidEndDrag(*this);
    }
}

void RHWaveformView::waveformViewDidPan(SampleWaveformView& view) {
    const double songSeconds = usableSongSeconds();
    const int64_t samples = view.totalSamples();
    if (songSeconds <= 0 || samples <= 0) return;
    // The reverse of the mapping in setAudioURL: a window starting at sample 250,000 of 1,000,000
    // in a 200 s song gives 50 s. extendTime_ is untouched, so the window keeps its length in
    // seconds. The start is stored even without a player, for the next setAudioURL to use.
    startTime_ = double(view.zoomStartSamples()) / double(samples) * songSeconds;
    if (!audioPlayer_) return;
    applyWindowToPlayer(songSeconds);
    audioPlayer_->play();
}

// ---- RHWaveProgressBar ----

std::shared_ptr<RHWaveProgressBar> RHWaveProgressBar::makeFromNib(Rect frame) {
    auto bar = std::make_shared<RHWaveProgressBar>(frame);
    // Called by hand because the bar is built in code; until it has run there are no image views
    // and setProgress only stores the value.
    bar->awakeFromNib();
    return bar;
}

RHWaveProgressBar::RHWaveProgressBar(Rect frame) : View(frame) {}

RHWaveProgressBar::~RHWaveProgressBar() {
    if (animationTimer_) animationTimer_->invalidate();
}

void RHWaveProgressBar::awakeFromNib() {
    setBackgroundColor(Color::clear());
    const Rect b = bounds();
    backgroundView_ = std::make_shared<ImageView>(b);
    backgroundView_->setImage(imageNamed("progress_bar_bac"));
    foregroundView_ = std::make_shared<ImageView>(b);
    foregroundView_->setImage(imageNamed("progress_bar"));
    // Left mode with clipping keeps the picture unscaled, so a wider frame uncovers more of it
    // instead of stretching it.
    foregroundView_->setContentMode(ContentMode::Left);
    foregroundView_->setClipsToBounds(true);
    addSubview(backgroundView_);
    addSubview(foregroundView_);
    setProgress(0);
}

void RHWaveProgressBar::setProgress(float progress) {
    progress_ = progress;
    if (!foregroundView_ || !backgroundView_) return;
    Rect frame = foregroundView_->frame();
    // Measured against the background, which keeps the full width: 0.25 of a 200 wide bar gives
    // 50.
    frame.size.width = double(progress) * backgroundView_->bounds().width();
    foregroundView_->setFrame(frame);
}

void RHWaveProgressBar::startAnimation() {
    if (animationTimer_) return;
    animationTimer_ = TimerWeakTarget::scheduledTimerWithTimeInterval<RHWaveProgressBar>(
        kAnimationInterval, std::static_pointer_cast<RHWaveProgressBar>(shared()), &RHWaveProgressBar::animationStep,
        true);
}

void RHWaveProgressBar::updateProgressIncrementally() {
    float next = progress_ + 0.1f;
    // Starts over once a step passes the end: 0.95 would become 1.05 and goes to 0 instead.
    if (next > 1) next = 0;
    setProgress(next);
}

void RHWaveProgressBar::stopAnimation() {
    if (animationTimer_) animationTimer_->invalidate();
    // startAnimation tests only whether the pointer is set, so without this reset the animation
    // could not be started again. The bar keeps its last progress.
    animationTimer_.reset();
}

}  // namespace rh
