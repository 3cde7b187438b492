/*
 * Runs a single-channel effect over multi-channel audio and keeps its per-channel clones in step
 * with it. The filter asks for clones when it is prepared, then on each render lets the effect
 * take the first channel and the clones the others. Control-thread changes either reach the
 * existing clones through parameterDidChange or replace the whole set through rebuildClones. The
 * render side sees only sets that were published complete. Equality, archiving and bounded
 * parameter reads work on the same name and parameter list.
 */
#include "media/RHAbstractAudioEffect.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/audio/AudioSession.h"

namespace rh {

namespace {

// The channel filter of an effect: the effect on the first channel, clone i - 1 on channel i.
class RHAudioEffectFilter final : public AudioFilter {
public:
    explicit RHAudioEffectFilter(std::shared_ptr<RHAbstractAudioEffect> effect) : effect_(std::move(effect)) {}

    void prepare(const AudioStreamDescription& format) override {
        // Stereo needs one clone, because the effect itself takes the first channel; mono or a
        // count of zero needs none.
        effect_->prepareClones(format.channels > 1 ? format.channels - 1 : 0);
    }

    void render(AudioProducer& producer, const AudioTimeStamp&, uint32_t& frames, AudioBufferList& list) override {
        if (!producer.produce(list, frames).ok()) return;
        const uint32_t n = std::min<uint32_t>(list.count, kMaxAudioChannels);
        if (n == 0) return;
        // The list is narrowed to one buffer so that the effect touches the first channel only;
        // the count is restored before the other channels are handled.
        list.count = 1;
        effect_->processInPlaceWithBufferList(list, frames, 1);
        list.count = n;
        if (n < 2) return;
        const RHAbstractAudioEffect::Effects* clones = effect_->renderClones();
        if (clones == nullptr) return;
        // Channels beyond the prepared clones stay as they are: clones are never made here.
        const uint32_t covered = std::min<uint32_t>(n - 1, uint32_t(clones->size()));
        for (uint32_t i = 1; i <= covered; ++i) {
            // An effect called with a one-buffer list works on slot 0, so channel i is swapped in
            // there and swapped back afterwards. With two channels, clone 0 processes buffer 1.
            // Leaving out the second swap would exchange the channels.
            std::swap(list.buffers[0], list.buffers[i]);
            list.count = 1;
            (*clones)[i - 1]->processInPlaceWithBufferList(list, frames, 1);
            list.count = n;
            std::swap(list.buffers[0], list.buffers[i]);
        }
    }

private:
    std::shared_ptr<RHAbstractAudioEffect> effect_;
};

RHAbstractAudioEffect::Parameters buildParameters(std::span<const RHParameterSpec> specs) {
    RHAbstractAudioEffect::Parameters out;
    out.reserve(specs.size());
    for (const RHParameterSpec& s : specs) {
        out.push_back(RHAudioEffectParameter::parameterWithDefaultValue(s.defaultValue, s.minValue, s.maxValue,
                                                                        s.stepLength, s.name));
    }
    return out;
}

}  // namespace

// specs_ is a view that does not own its table, so the table must outlive the effect.
RHAbstractAudioEffect::RHAbstractAudioEffect(std::span<const RHParameterSpec> specs) : specs_(specs) {
    const double rate = AudioSession::sharedInstance().sampleRate();
    // NaN, infinity and rates below 1 become 44100, and huge rates are capped at 1000000, so the
    // conversion to int stays in range.
    sampleRate_ = std::isfinite(rate) && rate >= 1 ? int(std::min(rate, 1.0e6)) : 44100;
    initWithParameters(buildParameters(specs));
}

RHAbstractAudioEffect::~RHAbstractAudioEffect() = default;

std::shared_ptr<AudioFilter> RHAbstractAudioEffect::filterObject() {
    return std::make_shared<RHAudioEffectFilter>(shared_from_this());
}

// The base only passes the call on; an override that computes coefficients has to call it as well,
// or the clones keep their old ones.
void RHAbstractAudioEffect::parameterDidChange() {
    for (auto& clone : clones_) clone->parameterDidChange();
}

void RHAbstractAudioEffect::processInPlaceWithBufferList(AudioBufferList&, uint32_t, uint32_t) {}

std::string RHAbstractAudioEffect::name() const { return name_ ? *name_ : className(); }

void RHAbstractAudioEffect::setName(std::string name) {
    name_ = std::move(name);
    storedPropertiesChanged();
}

void RHAbstractAudioEffect::setParameters(Parameters parameters) {
    parameters_ = std::move(parameters);
    storedPropertiesChanged();
}

std::shared_ptr<RHAbstractAudioEffect> RHAbstractAudioEffect::copy() const {
    auto fresh = makeFresh();
    copyStoredPropertiesTo(*fresh);
    return fresh;
}

void RHAbstractAudioEffect::copyStoredPropertiesTo(RHAbstractAudioEffect& fresh) const {
    fresh.name_ = name_;
    // Copies the vector but not the parameter objects, so a value changed on this effect is also
    // the value its clones read.
    fresh.parameters_ = parameters_;
}

bool RHAbstractAudioEffect::isEqual(const RHAbstractAudioEffect& other) const {
    // Compares name(), so an effect without a name equals one explicitly named after its class.
    if (className() != other.className() || name() != other.name()) return false;
    if (parameters_.size() != other.parameters_.size()) return false;
    for (size_t i = 0; i < parameters_.size(); ++i) {
        const auto& a = parameters_[i];
        const auto& b = other.parameters_[i];
        if (a == b) continue;
        if (!a || !b || !a->isEqual(*b)) return false;
    }
    return true;
}

void RHAbstractAudioEffect::prepareClones(uint32_t count) {
    // The set only grows here: with three clones in place, a request for one changes nothing.
    if (count > clones_.size()) rebuildClones(count);
}

void RHAbstractAudioEffect::storedPropertiesChanged() {
    if (!clones_.empty()) rebuildClones(clones_.size());
}

void RHAbstractAudioEffect::rebuildClones(size_t count) {
    auto set = std::make_unique<CloneSet>();
    for (size_t i = 0; i < count; ++i) {
        auto clone = copy();
        // makeFresh may have computed coefficients from default parameters, before copy() handed
        // over the shared ones, so they are computed again here.
        clone->parameterDidChange();
        set->effects.push_back(std::move(clone));
    }
    // Both lists point to the same clone objects, which is how parameterDidChange reaches the
    // clones in use. This must come before the set is moved away.
    clones_ = set->effects;
    renderClones_.publish(std::move(set));
}

const RHAbstractAudioEffect::Effects* RHAbstractAudioEffect::renderClones() {
    const CloneSet* set = renderClones_.acquire();
    return set ? &set->effects : nullptr;
}

void RHAbstractAudioEffect::encodeStoredProperties(KeyedArchiver& archiver) const {
    archiver.encodeString(name(), "name");
    archiver.encodeObjects(parameters_, "parameters");
}

bool RHAbstractAudioEffect::decodeStoredProperties(KeyedUnarchiver& u) {
    // A missing key keeps what the class's init set up.
    if (u.containsValueForKey("name")) name_ = u.decodeString("name");
    if (u.containsValueForKey("parameters")) {
        parameters_ = u.decodeObjectsOfClass<RHAudioEffectParameter>("parameters");
        if (u.hasFailed()) return false;
    }
    return true;
}

float RHAbstractAudioEffect::parameterValue(size_t index) const {
    // For a spec with default 0.5 and bounds 0 to 1, a stored 7 reads as 1 and NaN as 0.5; an
    // index past the specs reads as 0.
    if (index >= specs_.size()) return 0.0f;
    const RHParameterSpec& spec = specs_[index];
    float v = spec.defaultValue;
    if (index < parameters_.size() && parameters_[index]) {
        const float current = parameters_[index]->currentValue();
        if (!std::isnan(current)) v = current;
    }
    return std::clamp(v, spec.minValue, spec.maxValue);
}

void RHSampleAudioEffect::processInPlaceWithBufferList(AudioBufferList& buffers, uint32_t, uint32_t) {
    const uint32_t count = std::min<uint32_t>(buffers.count, kMaxAudioChannels);
    for (uint32_t i = 0; i < count; ++i) {
        float* data = buffers.channelFloats(i);
        if (data == nullptr) continue;
        // The length comes from each buffer's own byte size, not from the arguments: 2048 bytes
        // give 512 samples.
        process(data, buffers.buffers[i].byteSize / uint32_t(sizeof(float)));
    }
}

}  // namespace rh
