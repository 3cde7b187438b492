/*
 * Runs each sample through a speexdsp preprocessor with denoising on, converting to 16 bits and
 * back; without a preprocessor state the samples pass unchanged.
 */
#include "media/RHNoiseCancelEffect.h"

#include <speex/speex_preprocess.h>

#include <algorithm>
#include <cmath>

namespace rh {

namespace {
constexpr RHParameterSpec kNoiseCancelSpecs[] = {
    {"Noise suppress", 0, -120, 6, 1},
};
}  // namespace

RHNoiseCancelEffect::RHNoiseCancelEffect() : RHSampleAudioEffect(kNoiseCancelSpecs) {
    // The frame size of 1 has to match process(), which hands over one sample per run.
    state_ = speex_preprocess_state_init(1, sampleRate());
    if (state_ != nullptr) {
        int on = 1;
        speex_preprocess_ctl(state_, SPEEX_PREPROCESS_SET_DENOISE, &on);
    }
}

RHNoiseCancelEffect::~RHNoiseCancelEffect() {
    if (state_ != nullptr) speex_preprocess_state_destroy(state_);
}

int16_t RHNoiseCancelEffect::quantize(float x) {
    // 0.5 becomes 16384, while 1.0 gives 32768 and is capped at 32767. NaN is caught first because
    // converting it to an integer is undefined.
    float v = x * 32768.0f;
    if (std::isnan(v)) return 0;
    v = std::min(v, 32767.0f);
    if (v < -32768.0f) return -32768;
    return int16_t(std::trunc(v));
}

void RHNoiseCancelEffect::process(float* s, uint32_t numFrames) {
    if (state_ == nullptr) return;
    for (uint32_t n = 0; n < numFrames; ++n) {
        spx_int16_t frame = quantize(s[n]);
        speex_preprocess_run(state_, &frame);
        s[n] = std::clamp(float(frame) * (1.0f / 32768.0f), -1.0f, 1.0f);
    }
}

}  // namespace rh
