/*
 * Reads an asset's tracks through outputs: startReading prepares and positions each output, and
 * from then on callers pull samples from the outputs themselves. A pull goes from
 * copyNextSampleBuffer through readNext to the track source, then through the pixel converter or
 * resampler if the settings need one. Outputs hold their reader weakly and report to it through
 * fail and outputEnded, which move one atomic status to an end state that is not left again.
 * Outputs have to be added before startReading, since they are refused once the status has left
 * Unknown.
 */
#include "platform/media/AssetReader.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/media/FileTrackSource.h"
#include "platform/media/LibavSupport.h"
#include "platform/media/MediaSettingsKeys.h"
#include "platform/media/PixelConverter.h"
#include "platform/media/TrackSource.h"

namespace rh {

// Text has to be exactly four bytes and is packed first byte highest, so "BGRA" gives 0x42475241;
// an integer is cut to its low 32 bits. Only the listed codes are accepted, and a value that is
// neither text nor integer ends as Unknown.
PixelFormat pixelFormatFromValue(const Value& v) {
    uint32_t code = 0;
    if (auto* s = v.ifString()) {
        if (s->size() != 4) return PixelFormat::Unknown;
        code = (uint32_t(uint8_t((*s)[0])) << 24) | (uint32_t(uint8_t((*s)[1])) << 16) |
               (uint32_t(uint8_t((*s)[2])) << 8) | uint32_t(uint8_t((*s)[3]));
    } else if (v.isInt()) {
        code = uint32_t(v.int64Value());
    }
    switch (PixelFormat(code)) {
        case PixelFormat::NV12VideoRange:
        case PixelFormat::NV12FullRange:
        case PixelFormat::BGRA:
        case PixelFormat::UYVY:
        case PixelFormat::I420VideoRange:
        case PixelFormat::I420FullRange: return PixelFormat(code);
        default: return PixelFormat::Unknown;
    }
}

// ---- AssetReaderOutput ----

AssetReaderOutput::~AssetReaderOutput() = default;

// The status is checked only on entry, so a cancel during a read lets that read finish and takes
// hold at the next call. The lock is held throughout, which keeps a reset from changing the ranges
// in mid-read.
SampleBufferRef AssetReaderOutput::copyNextSampleBuffer() {
    auto reader = reader_.lock();
    if (!reader || reader->status() != AssetReaderStatus::Reading) return nullptr;
    std::lock_guard<std::mutex> lock(mu_);
    while (!rangeEnded_) {
        auto r = readNext();
        if (!r.ok()) {
            reader->fail(r.takeError());
            return nullptr;
        }
        if (*r) return std::move(r).value();
        if (rangeIndex_ + 1 < ranges_.size()) {
            ++rangeIndex_;
            Status s = startRange(ranges_[rangeIndex_]);
            if (!s.ok()) {
                reader->fail(s.takeError());
                return nullptr;
            }
            continue;
        }
        // An output with random access may still get new ranges, so its end is not counted until
        // its configuration is final; markConfigurationAsFinal counts it if the end was reached
        // first.
        rangeEnded_ = true;
        if (!randomAccess_ || finalConfiguration_) reader->outputEnded();
    }
    return nullptr;
}

// The checks come before ranges_ is touched, so a refused call leaves the output as it was. Ranges
// may touch but not overlap: [0 s, 1 s) then [1 s, 2 s) passes, [0 s, 2 s) then [1 s, 3 s) does
// not.
Status AssetReaderOutput::resetForReadingTimeRanges(std::vector<MediaTimeRange> ranges) {
    auto reader = reader_.lock();
    std::lock_guard<std::mutex> lock(mu_);
    if (!randomAccess_ || !reader || reader->status() != AssetReaderStatus::Reading || finalConfiguration_) {
        return mediaError(MediaErrorCode::InvalidState, "resetForReadingTimeRanges needs random access while reading");
    }
    if (!rangeEnded_) return mediaError(MediaErrorCode::InvalidState, "the current range has not been read to its end");
    if (ranges.empty()) return Error::invalidArgument("no time ranges");
    for (size_t i = 0; i < ranges.size(); ++i) {
        if (!ranges[i].isValid() || !ranges[i].start.isNumeric() ||
            (i > 0 && ranges[i].start < ranges[i - 1].end())) {
            return Error::invalidArgument("time ranges must be valid, ascending and apart");
        }
    }
    ranges_ = std::move(ranges);
    rangeIndex_ = 0;
    rangeEnded_ = false;
    return startRange(ranges_[0]);
}

// outputEnded counts calls, so each output must report its end once. A range that has already
// ended is reported here; otherwise copyNextSampleBuffer sees the flag and reports on reaching the
// end. Both decide under mu_, so they cannot both do it.
void AssetReaderOutput::markConfigurationAsFinal() {
    auto reader = reader_.lock();
    bool endNow = false;
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (finalConfiguration_) return;
        finalConfiguration_ = true;
        endNow = rangeEnded_ && randomAccess_;
    }
    if (endNow && reader) reader->outputEnded();
}

// ---- AssetReaderTrackOutput ----

struct AssetReaderTrackOutput::Impl {
    enum class Mode { PassThrough, VideoNative, VideoConvert, AudioPCM };
    Mode mode = Mode::PassThrough;
    std::unique_ptr<TrackSource> source;
    MediaTimeRange range;
    MediaTime trackEnd = MediaTime::positiveInfinity();
    // Video.
    PixelFormat outFormat = PixelFormat::Unknown;
    int outWidth = 0, outHeight = 0;
    std::shared_ptr<PixelBufferPool> pool;
    PixelConverter converter;
    // Audio.
    AudioStreamDescription outAsbd;
    AVSampleFormat outSampleFormat = AV_SAMPLE_FMT_S16;
    libav::SwrContextPtr swr;
    int inRate = 0, inFormat = -1, inChannels = 0;
    bool positioned = false;
    int64_t nextPos = 0;  // output samples from time 0
    // sourceEnded means no more input frames are wanted; flushed means the samples held back in
    // the resampler have been drained or are not needed.
    bool sourceEnded = false;
    bool flushed = false;

    Result<SampleBufferRef> nextVideo();
    Result<SampleBufferRef> nextAudio();
    Result<SampleBufferRef> emitAudio(const AVFrame* in);
    Status setUpResampler(const AVFrame* f);
};

AssetReaderTrackOutput::~AssetReaderTrackOutput() = default;

Result<std::shared_ptr<AssetReaderTrackOutput>> AssetReaderTrackOutput::make(const AssetTrack& track,
                                                                           const Value& settings) {
    auto out = std::shared_ptr<AssetReaderTrackOutput>(new AssetReaderTrackOutput());
    out->impl_ = std::make_unique<Impl>();
    out->track_ = track;
    out->settings_ = settings;
    Impl& m = *out->impl_;
    if (settings.isNull()) {
        m.mode = Impl::Mode::PassThrough;
        return out;
    }
    if (!settings.isDictionary()) return mediaError(MediaErrorCode::InvalidSettings, "output settings must be a dictionary");
    if (track.mediaType == MediaType::Video) {
        const Value& pf = settings[kPixelFormatKey];
        if (pf.isNull() || (pf.isString() && *pf.ifString() == kPixelFormatNative)) {
            m.mode = Impl::Mode::VideoNative;
        } else {
            m.outFormat = pixelFormatFromValue(pf);
            if (m.outFormat == PixelFormat::Unknown) {
                return mediaError(MediaErrorCode::InvalidSettings, "unsupported output pixel format");
            }
            m.mode = Impl::Mode::VideoConvert;
        }
        int64_t w = settings[kVideoWidthKey].int64Value(), h = settings[kVideoHeightKey].int64Value();
        // Width and height go together: both 0 keeps the track's size, 1280 with 0 is refused. The
        // upper bound also keeps the casts to int in range.
        if (w < 0 || h < 0 || w > 16384 || h > 16384 || (w == 0) != (h == 0)) {
            return mediaError(MediaErrorCode::InvalidSettings, "output size out of range");
        }
        m.outWidth = int(w);
        m.outHeight = int(h);
        if (m.outWidth && m.mode == Impl::Mode::VideoNative) {
            return mediaError(MediaErrorCode::InvalidSettings, "scaling needs a pixel format");
        }
        return out;
    }
    if (track.mediaType == MediaType::Audio) {
        const Value& fid = settings[kAudioFormatIDKey];
        if (!fid.isNull() && fid.stringValue() != kAudioFormatLinearPCM) {
            return mediaError(MediaErrorCode::InvalidSettings, "audio output must be linear PCM");
        }
        if (settings[kLinearPCMIsBigEndianKey].boolValue()) {
            return mediaError(MediaErrorCode::InvalidSettings, "big-endian PCM is not offered");
        }
        int64_t rate = settings[kAudioSampleRateKey].int64Value();
        int64_t channels = settings[kAudioNumberOfChannelsKey].int64Value();
        // Depth defaults to 16 and float is accepted only with 32, so settings asking for float
        // have to name the depth as well.
        int64_t depth = settings.contains(kLinearPCMBitDepthKey) ? settings[kLinearPCMBitDepthKey].int64Value() : 16;
        bool isFloat = settings[kLinearPCMIsFloatKey].boolValue();
        bool nonInterleaved = settings[kLinearPCMIsNonInterleavedKey].boolValue();
        if (rate < 0 || rate > 384000 || channels < 0 || channels > int64_t(kMaxAudioChannels)) {
            return mediaError(MediaErrorCode::InvalidSettings, "audio rate or channel count out of range");
        }
        using SF = AudioStreamDescription::SampleFormat;
        SF sf;
        if (isFloat && depth == 32) {
            sf = SF::Float32;
            m.outSampleFormat = nonInterleaved ? AV_SAMPLE_FMT_FLTP : AV_SAMPLE_FMT_FLT;
        } else if (!isFloat && depth == 16) {
            sf = SF::Int16;
            m.outSampleFormat = nonInterleaved ? AV_SAMPLE_FMT_S16P : AV_SAMPLE_FMT_S16;
        } else if (!isFloat && depth == 32) {
            sf = SF::Int32;
            m.outSampleFormat = nonInterleaved ? AV_SAMPLE_FMT_S32P : AV_SAMPLE_FMT_S32;
        } else {
            return mediaError(MediaErrorCode::InvalidSettings, "unsupported PCM bit depth");
        }
        const auto& src = track.formatDescription ? track.formatDescription->audioStreamDescription()
                                                  : AudioStreamDescription{};
        // A rate left out follows the source and may still be 0 here, which prepare refuses. A
        // channel count left out follows the source up to stereo: 1 stays 1, 6 becomes 2, and an
        // unknown count becomes 2.
        m.outAsbd.sampleRate = rate ? double(rate) : src.sampleRate;
        m.outAsbd.channels = channels ? uint32_t(channels) : std::min<uint32_t>(src.channels ? src.channels : 2, 2);
        m.outAsbd.format = sf;
        m.outAsbd.interleaved = !nonInterleaved;
        m.mode = Impl::Mode::AudioPCM;
        return out;
    }
    return mediaError(MediaErrorCode::Unsupported, "only audio and video tracks can be decoded");
}

Status AssetReaderTrackOutput::prepare(const AssetRef& asset) {
    RH_ASSIGN_OR_RETURN(impl_->source, asset->makeTrackSource(track_.trackID));
    Impl& m = *impl_;
    // Set before startRange first seeks the source. For sources other than FileTrackSource the
    // thread count has no effect.
    if (auto* fs = dynamic_cast<FileTrackSource*>(m.source.get())) fs->setDecoderThreads(decoderThreads_);
    if (m.mode == Impl::Mode::PassThrough) m.source->setPassThrough();
    if (m.mode == Impl::Mode::VideoConvert) {
        if (!m.outWidth) {
            m.outWidth = int(track_.naturalSize.width);
            m.outHeight = int(track_.naturalSize.height);
        }
        RH_ASSIGN_OR_RETURN(m.pool, PixelBufferPool::make(m.outWidth, m.outHeight, m.outFormat));
    }
    if (track_.timeRange.duration > MediaTime::zero()) m.trackEnd = track_.timeRange.end();
    if (m.mode == Impl::Mode::AudioPCM && !(m.outAsbd.sampleRate > 0)) {
        return mediaError(MediaErrorCode::Unsupported, "the audio track has no sample rate");
    }
    return okStatus();
}

// The resampler is dropped because it may still hold samples from the old position, which would
// otherwise come out at the start of the new range. The next audio frame builds a new one and sets
// nextPos from its own time.
Status AssetReaderTrackOutput::startRange(const MediaTimeRange& range) {
    Impl& m = *impl_;
    m.range = range;
    m.positioned = false;
    m.sourceEnded = false;
    m.flushed = false;
    m.swr.reset();
    m.inFormat = -1;
    return m.source->seek(range.start);
}

Result<SampleBufferRef> AssetReaderTrackOutput::readNext() {
    Impl& m = *impl_;
    switch (m.mode) {
        case Impl::Mode::PassThrough: {
            RH_ASSIGN_OR_RETURN(SampleBufferRef s, m.source->nextPacket());
            if (!s) return s;
            // Packets arrive in decode order, so the end is judged by decode time where there is
            // one. With an end at 1.0 s, a packet decoded at 0.96 s but shown at 1.04 s is still
            // handed out, because frames shown before the end may depend on it.
            MediaTime order = s->decodeTimeStamp().isNumeric() ? s->decodeTimeStamp() : s->presentationTimeStamp();
            if (order.isNumeric() && order >= m.range.end()) return SampleBufferRef();
            return s;
        }
        case Impl::Mode::VideoNative:
        case Impl::Mode::VideoConvert: return m.nextVideo();
        case Impl::Mode::AudioPCM: return m.nextAudio();
    }
    return SampleBufferRef();
}

Result<SampleBufferRef> AssetReaderTrackOutput::Impl::nextVideo() {
    RH_ASSIGN_OR_RETURN(DecodedFrame f, source->nextFrame());
    if (!f || f.pts >= range.end()) return SampleBufferRef();
    if (mode == Mode::VideoNative) return SampleBuffer::makeVideo(PixelBuffer::wrap(f.frame.get()), f.pts, f.duration);
    RH_ASSIGN_OR_RETURN(PixelBufferRef pb, pool->createPixelBuffer());
    RH_TRY(converter.convert(f.frame.get(), const_cast<AVFrame*>(pb->frame())));
    return SampleBuffer::makeVideo(std::move(pb), f.pts, f.duration);
}

Status AssetReaderTrackOutput::Impl::setUpResampler(const AVFrame* f) {
    // Zeroed: av_channel_layout_copy frees what its destination held first.
    AVChannelLayout inLayout{};
    // A stream may give only a channel count, or none. The default layout for that count, with at
    // least one channel, gives the resampler a definite input layout.
    if (f->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || f->ch_layout.nb_channels <= 0) {
        av_channel_layout_default(&inLayout, std::max(1, f->ch_layout.nb_channels));
    } else {
        av_channel_layout_copy(&inLayout, &f->ch_layout);
    }
    AVChannelLayout outLayout{};
    av_channel_layout_default(&outLayout, int(outAsbd.channels));
    SwrContext* raw = nullptr;
    int ret = swr_alloc_set_opts2(&raw, &outLayout, outSampleFormat, int(outAsbd.sampleRate), &inLayout,
                                  AVSampleFormat(f->format), f->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&inLayout);
    av_channel_layout_uninit(&outLayout);
    // Owned before ret is looked at, so the early returns below free the context. swr is replaced
    // only once swr_init has succeeded.
    libav::SwrContextPtr ctx(raw);
    if (ret < 0) return libav::error(ret, "swr_alloc_set_opts2", MediaErrorCode::Unsupported);
    ret = swr_init(ctx.get());
    if (ret < 0) return libav::error(ret, "swr_init", MediaErrorCode::Unsupported);
    swr = std::move(ctx);
    inRate = f->sample_rate;
    inFormat = f->format;
    inChannels = f->ch_layout.nb_channels;
    return okStatus();
}

// Converts one input frame (null: drain the resampler) and trims to the range.
Result<SampleBufferRef> AssetReaderTrackOutput::Impl::emitAudio(const AVFrame* in) {
    int rate = int(outAsbd.sampleRate);
    // An upper bound that includes samples the resampler still holds; the planes are sized by it
    // and cut to the real count at the end.
    int capacity = swr_get_out_samples(swr.get(), in ? in->nb_samples : 0);
    if (capacity < 0) return libav::error(capacity, "swr_get_out_samples");
    if (capacity == 0) return SampleBufferRef();
    bool planar = av_sample_fmt_is_planar(outSampleFormat);
    int bytesPerSample = av_get_bytes_per_sample(outSampleFormat);
    int planes = planar ? int(outAsbd.channels) : 1;
    size_t planeBytes = size_t(capacity) * bytesPerSample * (planar ? 1 : outAsbd.channels);
    std::vector<std::vector<uint8_t>> data(static_cast<size_t>(planes));
    for (auto& p : data) p.resize(planeBytes);
    uint8_t* ptrs[kMaxAudioChannels] = {};
    for (int i = 0; i < planes; ++i) ptrs[i] = data[size_t(i)].data();
    int produced = swr_convert(swr.get(), ptrs, capacity, in ? const_cast<const uint8_t**>(in->extended_data) : nullptr,
                               in ? in->nb_samples : 0);
    if (produced < 0) return libav::error(produced, "swr_convert", MediaErrorCode::DecodeFailed);
    // Positions advance by the samples really produced, so consecutive buffers join without
    // rounding gaps. Samples trimmed off below count too.
    int64_t first = nextPos;
    nextPos += produced;
    // Trim to [range.start, range.end) in output samples.
    int64_t startPos = range.start.convertScale(rate, MediaTimeRounding::TowardPositiveInfinity).value;
    MediaTime end = MediaTime::min(range.end(), trackEnd);
    int64_t endPos = end.isNumeric() ? end.convertScale(rate, MediaTimeRounding::TowardPositiveInfinity).value : INT64_MAX;
    int64_t from = std::max(first, startPos);
    int64_t to = std::min(first + produced, endPos);
    if (first >= endPos) {
        sourceEnded = true;
        flushed = true;
        return SampleBufferRef();
    }
    if (to <= from) return SampleBufferRef();
    size_t frameBytes = size_t(bytesPerSample) * (planar ? 1 : outAsbd.channels);
    // With first at 22000, 1024 samples produced and a start at 22050, 50 samples are skipped and
    // 974 kept, and the buffer is stamped 22050.
    size_t skip = size_t(from - first) * frameBytes;
    size_t keep = size_t(to - from) * frameBytes;
    for (auto& p : data) {
        if (skip) std::memmove(p.data(), p.data() + skip, keep);
        p.resize(keep);
    }
    return SampleBuffer::makeAudio(std::move(data), outAsbd, MediaTime::make(from, rate), uint32_t(to - from));
}

// Reads frames until one yields samples in the range. A null from emitAudio has two meanings: with
// sourceEnded set the range is over, otherwise the frame gave nothing to hand out and the loop
// goes on. After the last frame the resampler is drained once.
Result<SampleBufferRef> AssetReaderTrackOutput::Impl::nextAudio() {
    int rate = int(outAsbd.sampleRate);
    while (true) {
        if (sourceEnded) {
            if (flushed || !swr) return SampleBufferRef();
            flushed = true;
            RH_ASSIGN_OR_RETURN(SampleBufferRef tail, emitAudio(nullptr));
            return tail;
        }
        RH_ASSIGN_OR_RETURN(DecodedFrame f, source->nextFrame());
        if (!f) {
            sourceEnded = true;
            continue;
        }
        const AVFrame* fr = f.frame.get();
        if (fr->nb_samples <= 0 || fr->sample_rate <= 0) continue;
        if (!swr || fr->sample_rate != inRate || fr->format != inFormat || fr->ch_layout.nb_channels != inChannels) {
            RH_TRY(setUpResampler(fr));
        }
        // Small differences come from rounded time stamps and are ignored. At 48000 Hz the limit
        // is 4800 samples: with nextPos at 48000, a frame at 48100 is simply appended, while one
        // at 60000 moves nextPos and leaves a gap in the output times.
        int64_t at = f.pts.convertScale(rate).value;
        // Follow the stream's clock at the start and across real gaps (over 100 ms).
        if (!positioned || std::llabs(at - nextPos) > rate / 10) {
            nextPos = at;
            positioned = true;
        }
        RH_ASSIGN_OR_RETURN(SampleBufferRef s, emitAudio(fr));
        if (s) return s;
        if (sourceEnded) return SampleBufferRef();
    }
}

// ---- AssetReader ----

Result<std::shared_ptr<AssetReader>> AssetReader::make(AssetRef asset) {
    if (!asset) return Error::invalidArgument("no asset");
    if (auto* url = dynamic_cast<URLAsset*>(asset.get())) RH_TRY(url->load());
    if (asset->tracks().empty()) return mediaError(MediaErrorCode::NotMedia, "the asset has no tracks");
    return std::shared_ptr<AssetReader>(new AssetReader(std::move(asset)));
}

// Only startReading sets reader_, so a live one means a reader has already started this output. A
// track output must also match the asset's own track by owner and stream index, since an equal
// track ID alone does not prove it is the same track.
bool AssetReader::canAddOutput(const std::shared_ptr<AssetReaderOutput>& output) const {
    if (!output || status() != AssetReaderStatus::Unknown) return false;
    if (!output->reader_.expired()) return false;
    if (std::find(outputs_.begin(), outputs_.end(), output) != outputs_.end()) return false;
    if (auto* t = dynamic_cast<AssetReaderTrackOutput*>(output.get())) {
        auto track = asset_->trackWithTrackID(t->track().trackID);
        if (!track || track->owner != t->track().owner || track->streamIndex != t->track().streamIndex) return false;
    }
    return true;
}

// A refused output is dropped without an error, so callers that need to know ask canAddOutput
// first.
void AssetReader::addOutput(std::shared_ptr<AssetReaderOutput> output) {
    if (!canAddOutput(output)) return;
    outputs_.push_back(std::move(output));
}

bool AssetReader::startReading() {
    if (status() != AssetReaderStatus::Unknown) return false;
    if (outputs_.empty()) {
        fail(mediaError(MediaErrorCode::InvalidState, "no outputs"));
        return false;
    }
    if (!timeRange_.isValid() || !timeRange_.start.isNumeric() || timeRange_.start < MediaTime::zero()) {
        fail(mediaError(MediaErrorCode::OutOfRange, "invalid time range " + timeRange_.description()));
        return false;
    }
    // One output that cannot be prepared or positioned fails the whole reader, and a failed reader
    // cannot be started again. Outputs return null until the status is Reading, after this loop.
    for (auto& o : outputs_) {
        Status s = o->prepare(asset_);
        if (s.ok()) s = o->startRange(timeRange_);
        if (!s.ok()) {
            fail(s.takeError());
            return false;
        }
        o->ranges_ = {timeRange_};
        o->rangeIndex_ = 0;
        o->reader_ = weak_from_this();
    }
    AssetReaderStatus expected = AssetReaderStatus::Unknown;
    // Succeeds only from Unknown, so a cancelReading during the setup wins: this returns false
    // with the status at Cancelled.
    return status_.compare_exchange_strong(expected, AssetReaderStatus::Reading);
}

void AssetReader::cancelReading() {
    AssetReaderStatus s = status();
    // A failed exchange reloads s, so the loop stops once another thread has set an end state and
    // does not overwrite it.
    while ((s == AssetReaderStatus::Unknown || s == AssetReaderStatus::Reading) &&
           !status_.compare_exchange_weak(s, AssetReaderStatus::Cancelled)) {
    }
}

std::optional<Error> AssetReader::error() const {
    std::lock_guard<std::mutex> lock(mu_);
    return error_;
}

// The error is stored before the status changes, so a thread that sees Failed also finds an error.
// Only the first error is kept when several outputs fail, and a completed or cancelled reader
// keeps its status.
void AssetReader::fail(Error e) {
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (!error_) error_ = std::move(e);
    }
    AssetReaderStatus s = status();
    while ((s == AssetReaderStatus::Unknown || s == AssetReaderStatus::Reading) &&
           !status_.compare_exchange_weak(s, AssetReaderStatus::Failed)) {
    }
}

// Outputs may end on different threads; the atomic count lets the last one complete the reader.
// The exchange starts from Reading only, so a failure or cancel is not turned into Completed.
void AssetReader::outputEnded() {
    if (++endedOutputs_ >= int(outputs_.size())) {
        AssetReaderStatus expected = AssetReaderStatus::Reading;
        status_.compare_exchange_strong(expected, AssetReaderStatus::Completed);
    }
}

}  // namespace rh
