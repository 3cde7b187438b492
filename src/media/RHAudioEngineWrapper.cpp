/*
 * Routes audio input through a chain of voice filters and hands the processed buffers to a
 * delegate. The constructor wires the graph once; after that setEffects swaps the filters and
 * setDeleagte swaps the receiver, while start and stop only run the controller and switch the
 * session category. Presets pass through the same path: load ends in setEffects, and save writes
 * the effects_ list that setEffects stored.
 */
#include "media/RHAudioEngineWrapper.h"

#include <ctime>
#include <mutex>
#include <sstream>

#include "media/RHPresetAudioEffect.h"
#include "platform/audio/AudioSession.h"
#include "platform/base/Date.h"
#include "platform/base/Log.h"
#include "platform/base/TestingResets.h"

namespace rh {

namespace {

std::mutex& sharedMutex() {
    static std::mutex m;
    return m;
}

// Use the slot only while holding sharedMutex; this function does not lock.
std::unique_ptr<RHAudioEngineWrapper>& sharedSlot() {
    static std::unique_ptr<RHAudioEngineWrapper> slot;
    return slot;
}

// Formats in UTC, so the fixed +0000 suffix is right whatever the device's time zone.
std::string dateDescription(Date date) {
    const auto seconds = std::time_t(date.secondsSince1970());
    std::tm tm{};
    gmtime_r(&seconds, &tm);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S +0000", &tm);
    return text;
}

std::string describe(const RHPresetAudioEffect* preset) {
    if (preset == nullptr) return "(nil)";
    std::ostringstream out;
    out << '<' << preset->className() << " name=\"" << preset->name() << "\" effects=(";
    for (size_t i = 0; i < preset->effects().size(); ++i) out << (i > 0 ? ", " : "") << preset->effects()[i]->name();
    out << ")>";
    return out.str();
}

}  // namespace

const std::vector<std::string>& RHAudioEngineWrapper::presetNames() {
    static const std::vector<std::string> names = {"mid", "low", "high", "ghost", "hallow", "robot"};
    return names;
}

// The lock covers creation only, not later use of the engine. The reference stays valid until
// resetForTesting destroys the instance.
RHAudioEngineWrapper& RHAudioEngineWrapper::sharedInstance() {
    std::lock_guard lock(sharedMutex());
    auto& slot = sharedSlot();
    if (!slot) slot = std::make_unique<RHAudioEngineWrapper>();
    return *slot;
}

void RHAudioEngineWrapper::resetForTesting() {
    std::lock_guard lock(sharedMutex());
    sharedSlot().reset();
}
RH_TESTING_RESET(Features, [] { RHAudioEngineWrapper::resetForTesting(); });

RHAudioEngineWrapper::RHAudioEngineWrapper() : RHAudioEngineWrapper(AudioControllerOptions{}, nullptr) {}

RHAudioEngineWrapper::RHAudioEngineWrapper(AudioControllerOptions options, std::shared_ptr<AudioInputSource> input) {
    // These six settings override what the caller passed; the other options, such as the buffer
    // size, go through unchanged.
    options.enableInput = true;
    options.enableOutput = true;
    options.voiceProcessing = false;
    options.mixWithOtherApps = false;
    options.bluetoothInput = false;
    options.useHardwareSampleRate = false;
    controller_ = std::make_unique<AudioController>(
        AudioStreamDescription::float32NonInterleaved(kSampleRate, kChannels), options);
    if (input) (void)controller_->setInputSource(std::move(input));
    playthrough_ = std::make_shared<AudioChannel>(*controller_);
    // The same channel is the controller's input receiver and one of its output channels, which is
    // what carries captured sound into the filter chain.
    controller_->addInputReceiver(playthrough_);
    controller_->addChannels({playthrough_});
    playthrough_->setVolume(0);
    installReceiver();
}

RHAudioEngineWrapper::~RHAudioEngineWrapper() {
    // Stopped here because members are destroyed in reverse order: the receiver and the channel
    // would otherwise go before the controller, and the receiver's callback holds a raw pointer to
    // this engine.
    if (controller_) controller_->stop();
}

// The callback captures its own weak copy of the delegate, so the render thread does not read
// delegate_ while the main thread writes it. A new delegate therefore needs a new receiver.
void RHAudioEngineWrapper::installReceiver() {
    auto receiver = std::make_shared<AudioReceiver>(
        [this, delegate = delegate_](const AudioTimeStamp& time, uint32_t frames, const AudioBufferList& buffers) {
            // The strong reference from lock keeps the delegate alive for the length of the call;
            // with no delegate left the buffer is skipped.
            if (auto d = delegate.lock()) d->audioEngine(*this, &time, frames, &buffers);
        });
    // The old receiver goes before the new one is added, so the two are not attached together and
    // one buffer is not delivered twice. On the first call there is none to remove.
    if (receiver_) playthrough_->removeOutputReceiver(receiver_);
    receiver_ = std::move(receiver);
    playthrough_->addOutputReceiver(receiver_);
}

void RHAudioEngineWrapper::setDeleagte(std::weak_ptr<RHAudioEngineWrapperDelegate> delegate) {
    delegate_ = std::move(delegate);
    installReceiver();
}

void RHAudioEngineWrapper::setEffects(Effects effects) {
    // Null entries go first, since the loop below and describe dereference each effect.
    std::erase(effects, nullptr);
    effects_ = std::move(effects);
    std::vector<std::shared_ptr<AudioFilter>> filters;
    filters.reserve(effects_.size());
    for (auto& effect : effects_) {
        // An effect without a filter object stays in effects_ but adds nothing to the channel:
        // three effects of which one has no filter give two filters, in list order.
        if (auto filter = effect->filterObject()) filters.push_back(std::move(filter));
    }
    playthrough_->setFilters(std::move(filters));
}

// Leaves currentEffectName_ alone, so a later save uses whatever name was set separately.
void RHAudioEngineWrapper::load(const std::string& path) {
    auto preset = RHPresetAudioEffect::loadFromPath(path);
    setEffects(preset ? preset->effects() : Effects{});
}

void RHAudioEngineWrapper::save(const std::string& path) {
    std::string name = currentEffectName_.value_or("");
    // An unset name and an empty one are treated alike.
    if (name.empty()) name = dateDescription(Date::now());
    auto preset = RHPresetAudioEffect::make();
    preset->setName(name);
    preset->setEffects(effects_);
    const Bytes data = KeyedArchiver::archivedData(*preset);
    // This round trip through the archive serves only the log line, which shows the preset before
    // and after decoding; a failed decode prints (nil) and does not stop the save.
    auto decoded = RHPresetAudioEffect::loadFromData(data);
    RH_LOG(Info) << describe(preset.get()) << "\n\n\n" << describe(decoded.get());
    if (auto status = preset->saveToPath(path); !status.ok()) {
        RH_LOG(Warning) << "voice preset not saved: " << status.error().localizedDescription();
    }
}

void RHAudioEngineWrapper::start() {
    (void)AudioSession::sharedInstance().setCategory(AudioSessionCategory::PlayAndRecord);
    // The category was set above, before the controller starts, and its result is ignored, so a
    // refused category does not prevent the start.
    if (!controller_) return;
    if (auto status = controller_->start(); !status.ok()) {
        RH_LOG(Error) << "Error Starting Audio Engine: " << status.error().localizedDescription();
    }
}

void RHAudioEngineWrapper::stop() {
    if (controller_) controller_->stop();
    (void)AudioSession::sharedInstance().setCategory(AudioSessionCategory::Playback);
}

AudioStreamDescription RHAudioEngineWrapper::asbd() const {
    return controller_ ? controller_->audioDescription() : AudioStreamDescription{};
}

}  // namespace rh
