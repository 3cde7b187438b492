/*
 * Combines several tracks into one stream for an AssetReader, as mixed audio or composed video.
 * The audio output opens one float32 track output per track, queues their samples on a common
 * sample grid, and sums them chunk by chunk before encoding to the requested PCM format. The video
 * output walks a grid of frame times and asks the compositor for the picture at each. Both rely on
 * the reader's order of calls: prepare checks the tracks against the asset, startRange sets the
 * position, and readNext advances it until it returns null.
 */
#include "platform/media/AssetReaderMixOutputs.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/media/LibavSupport.h"
#include "platform/media/MediaError.h"
#include "platform/media/MediaSettingsKeys.h"
#include "platform/media/PixelConverter.h"
#include "platform/media/VideoCompositor.h"

namespace rh {

namespace mix_outputs_detail {

// The most samples one readNext hands out, about 93 ms at 44100 Hz, and so also the step at which
// volume is looked up.
constexpr int64_t kMixChunk = 4096;

// Linear PCM settings as the track output takes them; null: float32, non-interleaved, stereo, 44.1 kHz.
Result<AudioStreamDescription> pcmFormat(const Value& settings) {
    if (settings.isNull()) return AudioStreamDescription::float32NonInterleaved(44100, 2);
    const Value& fid = settings[kAudioFormatIDKey];
    if (!fid.isNull() && fid.stringValue() != kAudioFormatLinearPCM)
        return mediaError(MediaErrorCode::InvalidSettings, "audio mix output must be linear PCM");
    if (settings[kLinearPCMIsBigEndianKey].boolValue())
        return mediaError(MediaErrorCode::InvalidSettings, "big-endian PCM is not offered");
    int64_t rate = settings[kAudioSampleRateKey].int64Value();
    int64_t channels = settings[kAudioNumberOfChannelsKey].int64Value();
    // Fields left out of non-null settings give 16-bit integer samples, unlike null settings,
    // which give float32. Float therefore has to come with a depth of 32.
    int64_t depth = settings.contains(kLinearPCMBitDepthKey) ? settings[kLinearPCMBitDepthKey].int64Value() : 16;
    bool isFloat = settings[kLinearPCMIsFloatKey].boolValue();
    if (rate < 0 || rate > 384000 || channels < 0 || channels > int64_t(kMaxAudioChannels))
        return mediaError(MediaErrorCode::InvalidSettings, "audio rate or channel count out of range");
    AudioStreamDescription d;
    d.sampleRate = rate ? double(rate) : 44100;
    d.channels = channels ? uint32_t(channels) : 2;
    d.interleaved = !settings[kLinearPCMIsNonInterleavedKey].boolValue();
    using SF = AudioStreamDescription::SampleFormat;
    if (isFloat && depth == 32) d.format = SF::Float32;
    else if (!isFloat && depth == 16) d.format = SF::Int16;
    else if (!isFloat && depth == 32) d.format = SF::Int32;
    else return mediaError(MediaErrorCode::InvalidSettings, "unsupported PCM bit depth");
    return d;
}

// Mixed float channels into the output format's planes.
std::vector<std::vector<uint8_t>> encodePcm(const std::vector<std::vector<float>>& ch, int64_t n,
                                            const AudioStreamDescription& d) {
    using SF = AudioStreamDescription::SampleFormat;
    size_t bps = d.bytesPerSample();
    size_t planes = d.interleaved ? 1 : d.channels;
    std::vector<std::vector<uint8_t>> out(planes, std::vector<uint8_t>(size_t(n) * bps * (d.interleaved ? d.channels : 1)));
    for (size_t c = 0; c < d.channels; ++c) {
        for (int64_t i = 0; i < n; ++i) {
            float v = ch[c][size_t(i)];
            size_t plane = d.interleaved ? 0 : c;
            // For interleaved stereo Int16, channel 1 of frame 3 has index 3 * 2 + 1 = 7 and so
            // starts at byte 14.
            size_t index = d.interleaved ? size_t(i) * d.channels + c : size_t(i);
            uint8_t* p = out[plane].data() + index * bps;
            if (d.format == SF::Float32) {
                std::memcpy(p, &v, 4);
            } else if (d.format == SF::Int16) {
                // Summed tracks can go beyond 1, so integer formats clamp first: 1.5 becomes 32767
                // and -1 becomes -32767. Float32 output above keeps such values as they are.
                auto s = int16_t(std::lround(std::clamp(v, -1.f, 1.f) * 32767.f));
                std::memcpy(p, &s, 2);
            } else {
                // Scaled as double because float cannot hold 2147483647; it would round up to
                // 2147483648, which does not fit int32_t.
                auto s = int32_t(std::llround(double(std::clamp(v, -1.f, 1.f)) * 2147483647.0));
                std::memcpy(p, &s, 4);
            }
        }
    }
    return out;
}

// One track's decoded samples that are not mixed yet. The channels hold equally many samples, so
// channel 0 stands for the length of all.
struct MixInput {
    int32_t trackID = 0;
    std::shared_ptr<AssetReaderTrackOutput> output;
    std::vector<std::vector<float>> fifo;  // per channel
    int64_t fifoStart = 0;                 // sample position of fifo[c][0]
    bool ended = false;
    int64_t fifoEnd() const { return fifoStart + int64_t(fifo.empty() ? 0 : fifo[0].size()); }
};

}  // namespace mix_outputs_detail

// ---- audio mix ----

struct AssetReaderAudioMixOutput::Impl {
    AudioStreamDescription out;
    std::vector<mix_outputs_detail::MixInput> inputs;
    // Position of the next sample to hand out, counted from time 0 at the output rate.
    int64_t pos = 0;
    int64_t endPos = INT64_MAX;
    int64_t tracksEndPos = 0;  // where the longest mixed track ends: empty stretches up to it are silence
};

AssetReaderAudioMixOutput::~AssetReaderAudioMixOutput() = default;

Result<std::shared_ptr<AssetReaderAudioMixOutput>> AssetReaderAudioMixOutput::make(std::vector<AssetTrack> audioTracks,
                                                                                    const Value& outputSettings) {
    if (audioTracks.empty()) return Error::invalidArgument("an audio mix output needs audio tracks");
    for (const auto& t : audioTracks)
        if (t.mediaType != MediaType::Audio) return mediaError(MediaErrorCode::NoSuchTrack, "not an audio track");
    RH_ASSIGN_OR_RETURN(AudioStreamDescription d, mix_outputs_detail::pcmFormat(outputSettings));
    auto out = std::shared_ptr<AssetReaderAudioMixOutput>(new AssetReaderAudioMixOutput());
    out->impl_ = std::make_unique<Impl>();
    out->impl_->out = d;
    out->tracks_ = std::move(audioTracks);
    out->settings_ = outputSettings;
    return out;
}

Status AssetReaderAudioMixOutput::prepare(const AssetRef& asset) {
    Impl& m = *impl_;
    m.inputs.clear();
    // The inputs are asked for the mix's own rate and channel count, so samples with the same
    // position can be added directly. Separate float planes match the per-channel queues.
    Value sub{{std::string(kAudioFormatIDKey), Value(std::string(kAudioFormatLinearPCM))},
              {std::string(kAudioSampleRateKey), Value(int64_t(m.out.sampleRate))},
              {std::string(kAudioNumberOfChannelsKey), Value(int64_t(m.out.channels))},
              {std::string(kLinearPCMBitDepthKey), Value(32)},
              {std::string(kLinearPCMIsFloatKey), Value(true)},
              {std::string(kLinearPCMIsNonInterleavedKey), Value(true)}};
    for (const auto& t : tracks_) {
        auto own = asset->trackWithTrackID(t.trackID);
        if (!own || own->mediaType != MediaType::Audio || own->owner != t.owner)
            return mediaError(MediaErrorCode::NoSuchTrack, "the mix names a track the asset does not have");
        mix_outputs_detail::MixInput in;
        in.trackID = t.trackID;
        RH_ASSIGN_OR_RETURN(in.output, AssetReaderTrackOutput::make(t, sub));
        // Called through the base class, which names this class a friend, while the override is
        // protected. The inner outputs have no reader, so copyNextSampleBuffer would return null
        // for them; readNext below calls their readNext directly.
        RH_TRY(static_cast<AssetReaderOutput&>(*in.output).prepare(asset));
        m.inputs.push_back(std::move(in));
    }
    return okStatus();
}

Status AssetReaderAudioMixOutput::startRange(const MediaTimeRange& range) {
    Impl& m = *impl_;
    int rate = int(m.out.sampleRate);
    // Rounded up just as the track outputs trim their samples, so the mix starts at the first
    // sample they can deliver.
    m.pos = range.start.convertScale(rate, MediaTimeRounding::TowardPositiveInfinity).value;
    m.endPos = range.end().isNumeric() ? range.end().convertScale(rate, MediaTimeRounding::TowardPositiveInfinity).value
                                       : INT64_MAX;
    m.tracksEndPos = 0;
    for (const auto& t : tracks_)
        if (t.timeRange.end().isNumeric())
            m.tracksEndPos = std::max(m.tracksEndPos,
                                      t.timeRange.end().convertScale(rate, MediaTimeRounding::TowardZero).value);
    for (auto& in : m.inputs) {
        in.fifo.assign(m.out.channels, {});
        in.fifoStart = m.pos;
        in.ended = false;
        RH_TRY(static_cast<AssetReaderOutput&>(*in.output).startRange(range));
    }
    return okStatus();
}

Result<SampleBufferRef> AssetReaderAudioMixOutput::readNext() {
    Impl& m = *impl_;
    int rate = int(m.out.sampleRate);
    size_t channels = m.out.channels;
    // Each input is read until its queue reaches one chunk past pos or it ends. Inputs still
    // running therefore have a full chunk ready, and none can hold the mix back.
    int64_t want = m.pos + mix_outputs_detail::kMixChunk;
    for (auto& in : m.inputs) {
        while (!in.ended && in.fifoEnd() < want) {
            RH_ASSIGN_OR_RETURN(SampleBufferRef s, static_cast<AssetReaderOutput&>(*in.output).readNext());
            if (!s) {
                in.ended = true;
                break;
            }
            int64_t at = s->presentationTimeStamp().convertScale(rate).value;
            int64_t n = s->numSamples();
            AudioBufferList list = s->audioBufferList();
            int64_t skip = 0;
            if (in.fifo[0].empty() && in.fifoStart < at) in.fifoStart = std::min(at, std::max(in.fifoStart, m.pos));
            // Places the buffer by its time stamp. With the queue ending at 5000, 1024 samples
            // stamped 4990 lose their first 10, while a buffer stamped 5100 is preceded by 100
            // zeros, so later samples stay in time.
            if (at < in.fifoEnd()) skip = std::min(n, in.fifoEnd() - at);  // overlap: keep what we have
            int64_t pad = std::max<int64_t>(0, at - in.fifoEnd());
            for (size_t c = 0; c < channels; ++c) {
                const float* src = list.channelFloats(std::min(c, size_t(list.count) - 1));
                in.fifo[c].insert(in.fifo[c].end(), size_t(pad), 0.f);
                in.fifo[c].insert(in.fifo[c].end(), src + skip, src + n);
            }
        }
    }
    bool allEnded = true;
    int64_t available = INT64_MAX, longest = 0;
    for (auto& in : m.inputs) {
        longest = std::max(longest, in.fifoEnd() - m.pos);
        if (!in.ended) {
            allEnded = false;
            available = std::min(available, in.fifoEnd() - m.pos);
        }
    }
    // A track laid with an empty stretch (a composed track holding no sound) still plays its length.
    if (allEnded) available = std::max(longest, m.tracksEndPos - m.pos);
    int64_t n = std::min({available, mix_outputs_detail::kMixChunk, m.endPos - m.pos});
    if (n <= 0) return SampleBufferRef();
    MediaTime at = MediaTime::make(m.pos, rate);
    std::vector<std::vector<float>> mixed(channels, std::vector<float>(size_t(n), 0.f));
    for (auto& in : m.inputs) {
        // The volume is read once, at the chunk's first sample, and holds for the whole chunk.
        // Without a mix it is 1.
        auto volume = float(mix_ ? mix_->volumeOf(in.trackID, at) : 1.0);
        int64_t from = m.pos - in.fifoStart;
        for (size_t c = 0; c < channels; ++c) {
            for (int64_t i = 0; i < n; ++i) {
                int64_t k = from + i;
                // Positions the queue does not cover add nothing, so a track that starts late or
                // ends early counts as silence there.
                if (k >= 0 && k < int64_t(in.fifo[c].size())) mixed[c][size_t(i)] += volume * in.fifo[c][size_t(k)];
            }
        }
        // Drop what has been mixed.
        int64_t drop = std::clamp<int64_t>(m.pos + n - in.fifoStart, 0, int64_t(in.fifo[0].size()));
        for (auto& f : in.fifo) f.erase(f.begin(), f.begin() + drop);
        in.fifoStart += drop;
        // A queue that ran dry before the chunk's end still moves on to it, so fifoStart does not
        // fall behind pos and the next padding is counted from there.
        if (in.fifoStart < m.pos + n) in.fifoStart = m.pos + n;
    }
    m.pos += n;
    return SampleBuffer::makeAudio(mix_outputs_detail::encodePcm(mixed, n, m.out), m.out, at, uint32_t(n));
}

// ---- video composition ----

struct AssetReaderVideoCompositionOutput::Impl {
    std::unique_ptr<VideoCompositor> compositor;
    AssetRef asset;
    PixelFormat format = PixelFormat::BGRA;
    int64_t frameIndex = 0;
    MediaTime end = MediaTime::invalid();
};

AssetReaderVideoCompositionOutput::~AssetReaderVideoCompositionOutput() = default;

// Gives 0 until startRange has created the compositor.
int64_t AssetReaderVideoCompositionOutput::directFrames() const {
    return impl_ && impl_->compositor ? impl_->compositor->directFrames() : 0;
}

Result<std::shared_ptr<AssetReaderVideoCompositionOutput>> AssetReaderVideoCompositionOutput::make(
    std::vector<AssetTrack> videoTracks, const Value& outputSettings) {
    if (videoTracks.empty()) return Error::invalidArgument("a video composition output needs video tracks");
    for (const auto& t : videoTracks)
        if (t.mediaType != MediaType::Video) return mediaError(MediaErrorCode::NoSuchTrack, "not a video track");
    auto out = std::shared_ptr<AssetReaderVideoCompositionOutput>(new AssetReaderVideoCompositionOutput());
    out->impl_ = std::make_unique<Impl>();
    if (!outputSettings.isNull()) {
        // Non-null settings must name an accepted format, since a missing one parses as Unknown
        // and is refused; BGRA is the default only for null settings.
        PixelFormat f = pixelFormatFromValue(outputSettings[kPixelFormatKey]);
        if (f == PixelFormat::Unknown || f == PixelFormat::I420FullRange || f == PixelFormat::I420VideoRange)
            return mediaError(MediaErrorCode::InvalidSettings, "unsupported pixel format for composed frames");
        out->impl_->format = f;
    }
    out->tracks_ = std::move(videoTracks);
    out->settings_ = outputSettings;
    return out;
}

Status AssetReaderVideoCompositionOutput::prepare(const AssetRef& asset) {
    if (!composition_) return mediaError(MediaErrorCode::InvalidSettings, "no video composition set");
    for (const auto& t : tracks_) {
        auto own = asset->trackWithTrackID(t.trackID);
        if (!own || own->owner != t.owner) return mediaError(MediaErrorCode::NoSuchTrack, "the output names a track the asset does not have");
    }
    impl_->asset = asset;
    return okStatus();
}

Status AssetReaderVideoCompositionOutput::startRange(const MediaTimeRange& range) {
    Impl& m = *impl_;
    MediaTime start = range.start.isNumeric() ? range.start : MediaTime::zero();
    MediaTime duration = m.asset->duration();
    m.end = range.end().isNumeric() ? MediaTime::min(range.end(), duration) : duration;
    // The compositor is made for the first range and kept for later ones, which only have their
    // instructions checked against the new range.
    if (!m.compositor) {
        RH_ASSIGN_OR_RETURN(m.compositor, VideoCompositor::make(m.asset, *composition_, range));
    } else {
        RH_TRY(composition_->validate(*m.asset, range));
    }
    // The first frame of the grid at or after the start.
    const MediaTime& fd = composition_->frameDuration;
    // The division gives a first guess, and the two loops below correct it with exact times. At
    // 1/30 s per frame, a start at 0.5 s gives frame 15 and one at 0.51 s gives 15.3 and so frame
    // 16. The small tolerance keeps rounding noise on a boundary from moving the guess up a frame.
    double k = std::ceil(start.seconds() / fd.seconds() - 1e-9);
    m.frameIndex = int64_t(std::max(0.0, k));
    while (m.frameIndex > 0 && fd.multiply(int32_t(m.frameIndex - 1)) >= start) --m.frameIndex;
    while (fd.multiply(int32_t(m.frameIndex)) < start) ++m.frameIndex;
    return m.compositor->seek(fd.multiply(int32_t(m.frameIndex)));
}

Result<SampleBufferRef> AssetReaderVideoCompositionOutput::readNext() {
    Impl& m = *impl_;
    const MediaTime& fd = composition_->frameDuration;
    MediaTime t = fd.multiply(int32_t(m.frameIndex));
    // The end is exclusive, and an end that is not numeric gives no frames instead of running
    // without limit.
    if (!m.end.isNumeric() || t >= m.end) return SampleBufferRef();
    RH_ASSIGN_OR_RETURN(PixelBufferRef frame, m.compositor->frameAt(t, m.format));
    // Advanced only after frameAt succeeded, so a failure leaves the position unchanged.
    m.frameIndex += frameStep_;
    return SampleBuffer::makeVideo(std::move(frame), t, fd);
}

}  // namespace rh
