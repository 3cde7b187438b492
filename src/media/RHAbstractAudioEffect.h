// RHAbstractAudioEffect: the base of every voice effect. An effect owns an ordered list of named,
// bounded parameters, recomputes its coefficients in parameterDidChange(), processes audio in
// place one channel per instance, and hands the audio engine a filter for its channel.
//
// Channels: the filter runs the effect itself on the first channel and one clone (a copy sharing
// the parameter objects, with state of its own) on each further channel. Clones are made on the
// control thread when the filter is attached to a channel, and made again when a stored property
// (name, parameter list) changes; the new set reaches the render thread ready-made through a
// lock-free hand-over, and the set it replaces is freed on the control thread.
//
// Coefficients: parameterDidChange() runs on the control thread and publishes a new coefficient
// block through the same kind of hand-over; the render thread adopts it at the start of its next
// buffer. Nothing on the render path allocates, frees, locks or touches a file.
//
// Parameters are read through parameterValue(i): a value that is missing (a short list from a
// damaged preset) or not a number reads as the class's default, and every value is clamped into the
// class's own bounds, so no stored value can push a read outside the effect's memory.
//
// Create effects with their class's make() (it runs parameterDidChange, as init does).
// Threads: control (main) thread, except processInPlaceWithBufferList / process, which run on the
// render thread (or the caller's thread when rendering offline).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "media/RHAudioEffectParameter.h"
#include "media/RHModel.h"
#include "platform/audio/AudioFilter.h"
#include "platform/audio/RealtimeHandoff.h"
#include "platform/media/AudioTypes.h"

namespace rh {

struct RHParameterSpec {
    const char* name;
    float defaultValue;
    float minValue;
    float maxValue;
    float stepLength;
};

class RHAbstractAudioEffect : public RHModel, public std::enable_shared_from_this<RHAbstractAudioEffect> {
public:
    using Parameters = std::vector<std::shared_ptr<RHAudioEffectParameter>>;
    using Effects = std::vector<std::shared_ptr<RHAbstractAudioEffect>>;

    // Natural logarithm to decibels and back.
    static constexpr float log2db = 8.6858892f;
    static constexpr float db2log = 0.11512925f;

    ~RHAbstractAudioEffect() override;
    RHAbstractAudioEffect(const RHAbstractAudioEffect&) = delete;
    RHAbstractAudioEffect& operator=(const RHAbstractAudioEffect&) = delete;

    // A new filter that runs this effect on every channel of each buffer.
    virtual std::shared_ptr<AudioFilter> filterObject();
    // Recomputes the coefficients from the parameters, then tells every clone.
    virtual void parameterDidChange();
    // Render thread. The base does nothing.
    virtual void processInPlaceWithBufferList(AudioBufferList& buffers, uint32_t bufferSize, uint32_t numberOfChannels);

    // The class name until a name is set.
    std::string name() const;
    void setName(std::string name);
    const Parameters& parameters() const { return parameters_; }
    void setParameters(Parameters parameters);

    // A fresh instance of the same class (its own state) sharing this effect's parameter objects.
    std::shared_ptr<RHAbstractAudioEffect> copy() const;
    // Same class and equal stored properties.
    virtual bool isEqual(const RHAbstractAudioEffect& other) const;

    // Control thread: makes sure `count` clones exist (one per channel beyond the first).
    void prepareClones(uint32_t count);
    const Effects& clones() const { return clones_; }
    // Render thread: the clone set in force (nullptr before any).
    const Effects* renderClones();

    std::span<const RHParameterSpec> parameterSpecs() const { return specs_; }
    // The audio session's rate when the effect was made, as an integer (at least 1).
    int sampleRate() const { return sampleRate_; }

    template <class T>
    static std::shared_ptr<T> create() {
        auto effect = std::make_shared<T>();
        effect->parameterDidChange();
        return effect;
    }

    // The archive registry's factory for class T: T's init, then the archived name and parameters.
    template <class T>
    static std::shared_ptr<Archivable> decodeEffect(KeyedUnarchiver& unarchiver) {
        if (!acceptModelVersion(unarchiver)) return nullptr;
        auto effect = T::make();
        if (!static_cast<RHAbstractAudioEffect&>(*effect).decodeStoredProperties(unarchiver)) return nullptr;
        return effect;
    }

protected:
    // initWithParameters with the list built from `specs` (the class's table).
    explicit RHAbstractAudioEffect(std::span<const RHParameterSpec> specs);
    void initWithParameters(Parameters parameters) { parameters_ = std::move(parameters); }

    virtual std::shared_ptr<RHAbstractAudioEffect> makeFresh() const = 0;
    // copy(): hands a fresh instance this object's stored properties.
    virtual void copyStoredPropertiesTo(RHAbstractAudioEffect& fresh) const;
    // A stored property was replaced: clones in use are made again.
    void storedPropertiesChanged();
    void encodeStoredProperties(KeyedArchiver& archiver) const override;
    // Replaces the defaults with the archived name and parameters; false refuses the object.
    virtual bool decodeStoredProperties(KeyedUnarchiver& unarchiver);

    float parameterValue(size_t index) const;


private:
    void rebuildClones(size_t count);

    struct CloneSet {
        Effects effects;
    };

    std::span<const RHParameterSpec> specs_;
    Parameters parameters_;
    std::optional<std::string> name_;
    int sampleRate_ = 44100;
    Effects clones_;  // control thread's view
    RealtimeHandoff<CloneSet> renderClones_;
};

// Effects that process one channel sample by sample: process() is called once per buffer of the
// list with that buffer's data and its byte size / 4 as the frame count.
class RHSampleAudioEffect : public RHAbstractAudioEffect {
public:
    void processInPlaceWithBufferList(AudioBufferList& buffers, uint32_t bufferSize, uint32_t numberOfChannels) override;
    // Render thread.
    virtual void process(float* samples, uint32_t numFrames) = 0;

protected:
    using RHAbstractAudioEffect::RHAbstractAudioEffect;
};

// Registers every voice-effect class, the preset and the parameter with the archive registry
// (idempotent, thread-safe).
void registerVoiceEffectClasses();

}  // namespace rh

// Declares a concrete effect's class name, its make() (the class's init) and its copy factory.
#define RH_VOICE_EFFECT_CLASS(Name)                                                               \
public:                                                                                           \
    static constexpr const char* kClassName = #Name;                                              \
    static std::shared_ptr<Name> make() { return ::rh::RHAbstractAudioEffect::create<Name>(); }   \
    std::string className() const override { return kClassName; }                                 \
                                                                                                  \
protected:                                                                                        \
    std::shared_ptr<::rh::RHAbstractAudioEffect> makeFresh() const override { return make(); }    \
                                                                                                  \
public:
