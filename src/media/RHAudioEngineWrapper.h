// RHAudioEngineWrapper: the process-wide voice-effect engine. It owns one audio controller
// (44.1 kHz, 2 channels, 32-bit float, non-interleaved), one playthrough channel that carries the
// input through the current chain of voice effects with its volume at 0 (nothing is heard), and
// one output receiver on that channel that hands every processed buffer to the delegate.
//
// The chain changes through setEffects() and load() at any time, running or not: the channel gets
// the new filters in one step (the render thread sees the old chain or the new one). The delegate
// is held weakly and read on every buffer. A preset that cannot be read leaves an empty chain and
// reports nothing.
//
// Threads: main thread for everything but the delegate call, which runs on the render thread and
// must not block. If the delegate's last owner lets it go while a buffer is being delivered, the
// delegate is destroyed on the render thread; owners keep it alive until they stop the engine.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "media/RHAbstractAudioEffect.h"
#include "platform/audio/AudioChannel.h"
#include "platform/audio/AudioController.h"
#include "platform/audio/AudioTimeStamp.h"
#include "platform/media/AudioTypes.h"

namespace rh {

class RHAudioEngineWrapper;

class RHAudioEngineWrapperDelegate {
public:
    virtual ~RHAudioEngineWrapperDelegate() = default;
    // audioEngine:processAudioWithTime:numberOfFrames:buffer: (render thread).
    virtual void audioEngine(RHAudioEngineWrapper& engine, const AudioTimeStamp* time, uint32_t numberOfFrames,
                             const AudioBufferList* buffer) = 0;
};

class RHAudioEngineWrapper {
public:
    using Effects = RHAbstractAudioEffect::Effects;

    static constexpr double kSampleRate = 44100;
    static constexpr uint32_t kChannels = 2;
    // The presets the capture screen offers, in its order (bundle resources of type "rhae").
    static const std::vector<std::string>& presetNames();
    static constexpr const char* kPresetType = "rhae";

    static RHAudioEngineWrapper& sharedInstance();
    // Stops and replaces the shared engine (tests).
    static void resetForTesting();

    // Builds the graph. `options` and `input` let tests and tools choose buffer size and source.
    RHAudioEngineWrapper();
    RHAudioEngineWrapper(AudioControllerOptions options, std::shared_ptr<AudioInputSource> input);
    ~RHAudioEngineWrapper();
    RHAudioEngineWrapper(const RHAudioEngineWrapper&) = delete;
    RHAudioEngineWrapper& operator=(const RHAudioEngineWrapper&) = delete;

    const std::optional<std::string>& currentEffectName() const { return currentEffectName_; }
    void setCurrentEffectName(std::optional<std::string> name) { currentEffectName_ = std::move(name); }

    const Effects& effects() const { return effects_; }
    void setEffects(Effects effects);

    std::shared_ptr<RHAudioEngineWrapperDelegate> deleagte() const { return delegate_.lock(); }
    void setDeleagte(std::weak_ptr<RHAudioEngineWrapperDelegate> delegate);

    AudioController* audioController() const { return controller_.get(); }
    const std::shared_ptr<AudioChannel>& playthrough() const { return playthrough_; }

    // Replaces the chain with the preset's effects (an empty chain when it cannot be read).
    void load(const std::string& path);
    // Writes the current chain as a preset named currentEffectName (or the date and time).
    void save(const std::string& path);

    // Sets the session to play-and-record, then starts the controller; a failure is only logged
    // ("Error Starting Audio Engine: ...") and the engine stays stopped.
    void start();
    // Stops the controller, then sets the session to playback.
    void stop();
    bool isRunning() const { return controller_ && controller_->isRunning(); }

    // The controller's stream description; all zero without a controller.
    AudioStreamDescription asbd() const;

private:
    void installReceiver();

    std::optional<std::string> currentEffectName_;
    Effects effects_;
    std::weak_ptr<RHAudioEngineWrapperDelegate> delegate_;
    std::unique_ptr<AudioController> controller_;
    std::shared_ptr<AudioChannel> playthrough_;
    std::shared_ptr<AudioReceiver> receiver_;
};

}  // namespace rh
