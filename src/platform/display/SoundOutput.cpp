#include "platform/display/SoundOutput.h"

#include <SDL.h>

#include "platform/display/DisplayWindow.h"
#include "platform/media/PlayerAudioOutput.h"

namespace rh {

Result<std::unique_ptr<SoundOutput>> SoundOutput::open() {
    std::unique_ptr<SoundOutput> out(new SoundOutput());
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
        return Error(DisplayErrorDomain, DisplayErrorCode::AudioFailed, std::string("audio: ") + SDL_GetError());
    out->audioStarted_ = true;
    SDL_AudioSpec want{};
    want.freq = PlayerAudioOutput::kSampleRate;
    want.format = AUDIO_F32SYS;
    want.channels = uint8_t(PlayerAudioOutput::kChannels);
    want.samples = 1024;
    want.callback = nullptr;  // queued from the main thread
    SDL_AudioSpec have{};
    out->device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (out->device_ == 0)
        return Error(DisplayErrorDomain, DisplayErrorCode::AudioFailed, std::string("sound device: ") + SDL_GetError());
    SDL_PauseAudioDevice(out->device_, 0);
    SoundOutput* self = out.get();
    out->tap_ = PlayerAudioOutput::shared().addTap(
        [self](const float* samples, size_t frames, double) { self->queue(samples, frames); });
    return out;
}

SoundOutput::~SoundOutput() {
    if (tap_) PlayerAudioOutput::shared().removeTap(tap_);
    if (device_) SDL_CloseAudioDevice(device_);
    if (audioStarted_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

void SoundOutput::queue(const float* samples, size_t frames) {
    if (!device_ || frames == 0) return;
    constexpr size_t kFrameBytes = sizeof(float) * PlayerAudioOutput::kChannels;
    const size_t limit = size_t(kMaxQueuedSeconds * PlayerAudioOutput::kSampleRate) * kFrameBytes;
    if (SDL_GetQueuedAudioSize(device_) > limit) {
        dropped_ += frames;
        return;
    }
    if (SDL_QueueAudio(device_, samples, uint32_t(frames * kFrameBytes)) == 0) queued_ += frames;
}

}  // namespace rh
