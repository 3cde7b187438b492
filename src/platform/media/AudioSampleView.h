// A timed view of PCM that someone else owns: a buffer list, its stream description and its
// timing. Built on the audio render thread without allocating (plain values and pointers) and
// handed to AssetWriterInput::appendAudioRealtime, which copies the samples before returning.
#pragma once

#include <cstdint>

#include "platform/media/AudioTypes.h"
#include "platform/media/MediaTime.h"

namespace rh {

struct AudioSampleView {
    const AudioBufferList* buffers = nullptr;
    AudioStreamDescription description;
    MediaTime presentationTime;  // of the first frame
    uint32_t frames = 0;         // frames per buffer; 0: as many as the first buffer holds

    uint32_t frameCount() const {
        if (frames || !buffers || buffers->count == 0 || description.bytesPerFrame() == 0) return frames;
        return buffers->buffers[0].byteSize / description.bytesPerFrame();
    }
};

}  // namespace rh
