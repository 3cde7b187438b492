// Internal to the media layer: the state behind AssetWriter and AssetWriterInput, shared by their
// two source files. Includes libav.
#pragma once

#include <condition_variable>
#include <chrono>
#include <deque>
#include <map>
#include <thread>

extern "C" {
#include <libavutil/audio_fifo.h>
}

#include "platform/media/AssetWriter.h"
#include "platform/media/LibavSupport.h"
#include "platform/media/PixelConverter.h"
#include "platform/media/RealtimeAudioRing.h"

namespace rh {

struct AudioFifoDeleter {
    void operator()(AVAudioFifo* f) const { av_audio_fifo_free(f); }
};

struct AssetWriterInput::Impl {
    // Parsed settings.
    bool passThrough = false;
    int width = 0, height = 0;
    int64_t bitRate = 0;            // 0: encoder default
    int keyFrameInterval = 0;       // 0: encoder default
    std::optional<bool> frameReordering;
    std::optional<bool> cabac;
    std::string profile = "main";
    bool autoLevel = true;          // raise the level when the size needs it
    double quality = -1;            // constant quality 0..1, -1 unset
    double expectedFrameRate = 30;
    int encoderThreads = 0;
    bool aac = true;
    int sampleRate = 44100;
    int channels = 2;
    int64_t audioBitRate = 128000;
    AVCodecID pcmCodec = AV_CODEC_ID_PCM_F32LE;

    // Open state.
    AVStream* stream = nullptr;
    libav::CodecContextPtr enc;
    libav::PacketPtr packet;

    // Video.
    PixelConverter converter;
    std::shared_ptr<PixelBufferPool> encoderPool;
    libav::FramePtr held;
    MediaTime heldPts = MediaTime::invalid();
    MediaTime heldDuration = MediaTime::invalid();
    MediaTime lastAppended = MediaTime::invalid();
    MediaTime lastInterval = MediaTime::invalid();
    int64_t lastEncodedPts = INT64_MIN;
    std::map<int64_t, int64_t> durations;  // encoder pts -> duration, for the packets
    // The last encoded packet waits for the next one: the last in decoding order gives a movie
    // track its length, so at the end it is stretched to the latest picture end (with B-frames that
    // picture is not the last packet). Encoder time base.
    libav::PacketPtr encodedHeld;
    int64_t pictureEnd = INT64_MIN;
    int64_t firstDecodeLead = INT64_MIN;  // the first packet's pts - dts (the decoding delay)

    // Audio.
    libav::SwrContextPtr swr;
    AudioStreamDescription swrInput;
    std::unique_ptr<AVAudioFifo, AudioFifoDeleter> fifo;
    bool positioned = false;
    int64_t expected = 0;     // position (samples from the session start) of the next appended sample
    int64_t encodedPos = 0;   // position of the first sample still in the fifo
    int frameSize = 1024;
    std::vector<std::vector<uint8_t>> scratch;
    std::unique_ptr<RealtimeAudioRing> ring;
    std::vector<float> ringSamples;

    // Pass-through: the last packet waits for the next one, whose decode time gives its duration
    // when the sample carried none.
    libav::PacketPtr heldPacket;
    int64_t lastPacketDelta = 0;

    bool flushed = false;
};

// The operations behind the inputs, with access to both classes' private state.
struct AssetWriterInputOps {
    static void writeDisplayMatrix(AssetWriterInput& in, AVStream* st);
    static Status open(AssetWriterInput& in, AVFormatContext* fmt, FileType type);
    static Status appendPixels(AssetWriterInput& in, AssetWriter& w, const AVFrame* src, MediaTime pts,
                               MediaTime duration);
    static Status appendPcm(AssetWriterInput& in, AssetWriter& w, const AudioBufferList& list,
                            const AudioStreamDescription& asbd, MediaTime pts, uint32_t frames);
    static Status appendCompressed(AssetWriterInput& in, AssetWriter& w, const SampleBuffer& s);
    static Status writeHeldPacket(AssetWriterInput& in, AssetWriter& w, int64_t nextDts);
    static Status drainRealtime(AssetWriterInput& in, AssetWriter& w);
    static Status flush(AssetWriterInput& in, AssetWriter& w);

    static Status commitHeld(AssetWriterInput& in, AssetWriter& w, std::optional<MediaTime> nextPts);
    static Status encodeVideo(AssetWriterInput& in, AssetWriter& w, AVFrame* frame, MediaTime relPts,
                              MediaTime duration);
    static Status drain(AssetWriterInput& in, AssetWriter& w, bool final = false);
    static Status writeEncoded(AssetWriterInput& in, AssetWriter& w, AVPacket* packet);
    static Status pushAudio(AssetWriterInput& in, AssetWriter& w, uint8_t** planes, int count);
    static Status pushSilence(AssetWriterInput& in, AssetWriter& w, int64_t count);
    static Status encodeAudio(AssetWriterInput& in, AssetWriter& w, bool final);
    static int64_t endPosition(AssetWriterInput& in, AssetWriter& w);
};

}  // namespace rh
