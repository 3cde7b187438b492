#include "platform/display/SoundOutput.h"

#include <SDL.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "platform/base/Log.h"
#include "platform/display/DisplayWindow.h"
#include "platform/media/PlayerAudioOutput.h"

namespace rh {

namespace {

// The sound library of the system writes its own complaints ("ALSA lib pcm.c:...: Unknown PCM")
// straight to the standard error while SDL looks for a device; without a sound card there are
// several before our one clear "no sound" line. While `step` runs the standard error goes to a
// file; afterwards those lines go to the log at debug level and anything else is written back.
template <class Step>
auto withLibraryChatterLogged(Step step) {
    std::fflush(stderr);
    FILE* capture = std::tmpfile();
    const int saved = capture ? ::dup(STDERR_FILENO) : -1;
    if (saved >= 0) ::dup2(::fileno(capture), STDERR_FILENO);
    auto result = step();
    if (saved < 0) {
        if (capture) std::fclose(capture);
        return result;
    }
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    std::rewind(capture);
    std::string other;
    char line[1024];
    while (std::fgets(line, sizeof line, capture)) {
        std::string_view text(line);
        if (text.rfind("ALSA lib ", 0) == 0 || text.rfind("Cannot connect to server", 0) == 0) {
            while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
            RH_LOG(Debug) << "sound library: " << text;
        } else {
            other += line;
        }
    }
    std::fclose(capture);
    if (!other.empty()) std::fputs(other.c_str(), stderr);
    return result;
}

}  // namespace

Result<std::unique_ptr<SoundOutput>> SoundOutput::open() {
    std::unique_ptr<SoundOutput> out(new SoundOutput());
    if (withLibraryChatterLogged([] { return SDL_InitSubSystem(SDL_INIT_AUDIO); }) != 0)
        return Error(DisplayErrorDomain, DisplayErrorCode::AudioFailed, std::string("audio: ") + SDL_GetError());
    out->audioStarted_ = true;
    SDL_AudioSpec want{};
    want.freq = PlayerAudioOutput::kSampleRate;
    want.format = AUDIO_F32SYS;
    want.channels = uint8_t(PlayerAudioOutput::kChannels);
    want.samples = 1024;
    want.callback = nullptr;  // queued from the main thread
    SDL_AudioSpec have{};
    out->device_ = withLibraryChatterLogged([&] { return SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0); });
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
