// Sample buffers: one timed piece of a track as readers hand it out and writers take it in. A
// video sample holds a pixel buffer; an audio sample holds linear PCM (owned, laid out as its
// stream description says); a compressed sample holds encoded bytes as stored in a file (for
// pass-through). Immutable once made, apart from invalidate(); share it freely between threads.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/Result.h"
#include "platform/foundation/Geometry.h"
#include "platform/media/AudioTypes.h"
#include "platform/media/MediaTime.h"
#include "platform/media/PixelBuffer.h"

struct AVCodecParameters;
struct AVPacket;

namespace rh {

enum class MediaType : uint8_t { Video, Audio, Other };
const char* mediaTypeName(MediaType type);

// What a track's samples are: the media type, the codec (a four-character code such as 'avc1',
// 'hvc1', 'aac ', 'lpcm', '.mp3'), the picture size or the audio layout, and for compressed data the
// codec parameters a muxer needs to store it as it is.
class FormatDescription {
public:
    ~FormatDescription();
    static std::shared_ptr<const FormatDescription> makeVideo(uint32_t codecType, int width, int height);
    static std::shared_ptr<const FormatDescription> makeAudio(uint32_t codecType, const AudioStreamDescription& asbd);
    // Internal to the layer: a copy of a stream's codec parameters.
    static std::shared_ptr<const FormatDescription> fromCodecParameters(const AVCodecParameters* par);

    MediaType mediaType() const { return mediaType_; }
    uint32_t codecType() const { return codecType_; }
    int width() const { return width_; }
    int height() const { return height_; }
    const AudioStreamDescription& audioStreamDescription() const { return audio_; }
    // nullptr for descriptions not made from a stream.
    const AVCodecParameters* codecParameters() const { return par_; }
    // The pictures' YCbCr matrix as the stream tags it ("ITU_R_709_2", "ITU_R_601_4", "ITU_R_2020");
    // empty when untagged (read as BT.601).
    std::string colorYCbCrMatrix() const;

private:
    FormatDescription() = default;
    MediaType mediaType_ = MediaType::Other;
    uint32_t codecType_ = 0;
    int width_ = 0, height_ = 0;
    AudioStreamDescription audio_;
    AVCodecParameters* par_ = nullptr;
};
using FormatDescriptionRef = std::shared_ptr<const FormatDescription>;

class SampleBuffer;
using SampleBufferRef = std::shared_ptr<SampleBuffer>;

class SampleBuffer {
public:
    ~SampleBuffer();
    SampleBuffer(const SampleBuffer&) = delete;
    SampleBuffer& operator=(const SampleBuffer&) = delete;

    static SampleBufferRef makeVideo(PixelBufferRef pixels, MediaTime pts, MediaTime duration);
    // Copies `frames` frames of PCM out of the buffer list (0: as many as the first buffer holds).
    // Allocates: not for the real-time thread (see AssetWriterInput::appendAudioRealtime).
    static Result<SampleBufferRef> makeAudio(const AudioBufferList& list, const AudioStreamDescription& asbd,
                                             MediaTime pts, uint32_t frames = 0);
    // PCM already in owned planes (one vector per buffer of the layout).
    static SampleBufferRef makeAudio(std::vector<std::vector<uint8_t>> planes, const AudioStreamDescription& asbd,
                                     MediaTime pts, uint32_t frames);
    // Internal to the layer: a reference to an encoded packet. Its times come from the arguments.
    static SampleBufferRef makeCompressed(const AVPacket* packet, FormatDescriptionRef format, MediaTime pts,
                                          MediaTime dts, MediaTime duration);

    MediaType mediaType() const { return mediaType_; }
    MediaTime presentationTimeStamp() const { return pts_; }
    MediaTime decodeTimeStamp() const { return dts_; }
    MediaTime duration() const { return duration_; }
    FormatDescriptionRef formatDescription() const { return format_; }

    // Video.
    const PixelBufferRef& imageBuffer() const { return pixels_; }

    // Audio (PCM): frame count, layout, and a buffer list pointing into the sample's own memory.
    uint32_t numSamples() const { return frames_; }
    const AudioStreamDescription& audioStreamDescription() const { return asbd_; }
    AudioBufferList audioBufferList() const;

    // Compressed.
    bool isCompressed() const { return packet_ != nullptr; }
    const uint8_t* data() const;
    size_t dataSize() const;
    bool isKeyFrame() const;
    // True for a sample before the start a file's edit list shows: decoders need it, nobody sees it.
    bool isDiscardable() const;
    const AVPacket* packet() const { return packet_; }

    void invalidate() { valid_ = false; }
    bool isValid() const { return valid_; }

private:
    SampleBuffer() = default;
    MediaType mediaType_ = MediaType::Other;
    MediaTime pts_, dts_, duration_;
    FormatDescriptionRef format_;
    PixelBufferRef pixels_;
    AudioStreamDescription asbd_;
    uint32_t frames_ = 0;
    std::vector<std::vector<uint8_t>> planes_;
    AVPacket* packet_ = nullptr;
    bool valid_ = true;
};

}  // namespace rh
