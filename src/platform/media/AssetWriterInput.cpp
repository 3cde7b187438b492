/*
 * Turns appended media into packets of one output stream: pictures are converted and encoded as
 * H.264, PCM is resampled and encoded as AAC or PCM, and already compressed samples are copied
 * through. An input is made from checked settings, opened against the output context, fed, and
 * then flushed once. Video and pass-through keep one item back, because its duration depends on
 * what follows, while audio passes through a sample queue that is trimmed to the session. Appends
 * are serialised by the input's mutex and a failed one fails the writer; real-time audio goes
 * through a ring that is emptied later.
 */
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/base/Log.h"
#include "platform/media/AssetReader.h"
#include "platform/media/AssetWriterInternal.h"
#include "platform/media/MediaSettingsKeys.h"

namespace rh {

namespace {

// Used when no media time scale is set. Common frame rates divide it evenly: 24, 25, 30 and 60
// frames per second give 3750, 3600, 3000 and 1500 ticks per frame.
constexpr int kDefaultVideoTimescale = 90000;
constexpr size_t kRealtimeRingBytes = 2 * 48000 * 2 * sizeof(float) + 4096;  // about 2 s of stereo

// One row of encoder limits, with sizes and rates counted in macroblocks of 16x16 pixels. The
// level is stored as ten times its usual number, so 31 is level 3.1.
struct LevelLimit {
    int level;
    int64_t maxFrameMbs;
    int64_t maxMbsPerSecond;
    int64_t maxBitRateMain;  // bits per second
};
// Rows must stay in ascending order, because h264LevelForSize takes the first one that fits.
constexpr LevelLimit kLevels[] = {
    {31, 3600, 108000, 14000000},   {32, 5120, 216000, 20000000},    {40, 8192, 245760, 20000000},
    {41, 8192, 245760, 50000000},   {42, 8704, 522240, 50000000},    {50, 22080, 589824, 135000000},
    {51, 36864, 983040, 240000000}, {52, 36864, 2073600, 240000000},
};

Error settingsError(const std::string& what) { return mediaError(MediaErrorCode::InvalidSettings, what); }

// Returns AV_SAMPLE_FMT_NONE for sample formats without a case here, which appendPcm turns into a
// settings error.
AVSampleFormat sampleFormatOf(const AudioStreamDescription& d) {
    using SF = AudioStreamDescription::SampleFormat;
    switch (d.format) {
        case SF::Float32: return d.interleaved ? AV_SAMPLE_FMT_FLT : AV_SAMPLE_FMT_FLTP;
        case SF::Int16: return d.interleaved ? AV_SAMPLE_FMT_S16 : AV_SAMPLE_FMT_S16P;
        case SF::Int32: return d.interleaved ? AV_SAMPLE_FMT_S32 : AV_SAMPLE_FMT_S32P;
        default: return AV_SAMPLE_FMT_NONE;
    }
}

}  // namespace

// Finds the lowest level whose frame size, macroblock rate and bit rate limits all hold. Partial
// macroblocks round up: 1920x1080 is 120x68 = 8160 blocks, which at 30 fps makes 244800 per second
// and fits level 40, while 60 fps makes 489600 and needs 42. A bit rate of zero passes that test
// in each row. When nothing fits the result is 52, so a caller gets a level even for a picture
// beyond the table.
int h264LevelForSize(int width, int height, double frameRate, int64_t bitRate) {
    int64_t mbs = int64_t((width + 15) / 16) * ((height + 15) / 16);
    double fps = frameRate > 0 ? frameRate : 30;
    for (const auto& l : kLevels) {
        if (mbs <= l.maxFrameMbs && double(mbs) * fps <= double(l.maxMbsPerSecond) && bitRate <= l.maxBitRateMain) {
            return l.level;
        }
    }
    return 52;
}



// ---- Settings ----

Result<std::shared_ptr<AssetWriterInput>> AssetWriterInput::make(MediaType type, Value settings,
                                                                 FormatDescriptionRef hint) {
    libav::installLogRouting();
    if (type != MediaType::Video && type != MediaType::Audio) return settingsError("inputs take audio or video");
    auto in = std::shared_ptr<AssetWriterInput>(new AssetWriterInput());
    in->impl_ = std::make_unique<Impl>();
    in->type_ = type;
    in->settings_ = settings;
    in->hint_ = hint;
    Impl& m = *in->impl_;
    // Null settings mean pass-through. Nothing will be encoded, so the stream description has to
    // come from the hint: open copies its codec parameters, and a hint of the other media type
    // would describe the wrong track.
    if (settings.isNull()) {
        if (!hint || !hint->codecParameters() || hint->mediaType() != type) {
            return settingsError("pass-through needs the format of the samples to come");
        }
        m.passThrough = true;
        return in;
    }
    if (!settings.isDictionary()) return settingsError("output settings must be a dictionary");
    if (type == MediaType::Video) {
        const Value& codec = settings[kVideoCodecKey];
        if (!codec.isNull() && codec.stringValue() != kVideoCodecH264) {
            return settingsError("only H.264 video can be encoded, not '" + codec.stringValue() + "'");
        }
        auto w = settings[kVideoWidthKey], h = settings[kVideoHeightKey];
        double wd = w.doubleValue(), hd = h.doubleValue();
        // Written as a negated range so that NaN, which fails each comparison, is refused too. It
        // must come before the casts to int below, which are defined only for values that fit.
        if (!(wd >= 16 && wd <= 8192 && hd >= 16 && hd <= 8192)) {
            return settingsError("video size " + w.stringValue() + "x" + h.stringValue() + " is out of range");
        }
        m.width = int(wd);
        m.height = int(hd);
        // Comparing the truncated value with the original refuses fractions such as 1280.5. Sizes
        // must be even because NV12 stores one chroma sample for each 2x2 block of pixels.
        if (m.width % 2 || m.height % 2 || double(m.width) != wd || double(m.height) != hd) {
            return settingsError("video width and height must be even whole numbers");
        }
        const Value& c = settings[kVideoCompressionPropertiesKey];
        if (!c.isNull() && !c.isDictionary()) return settingsError("compression properties must be a dictionary");
        if (c.contains(kVideoAverageBitRateKey)) {
            m.bitRate = c[kVideoAverageBitRateKey].int64Value();
            if (m.bitRate < 10000 || m.bitRate > 200000000) return settingsError("average bit rate out of range");
        }
        if (c.contains(kVideoMaxKeyFrameIntervalKey)) {
            int64_t k = c[kVideoMaxKeyFrameIntervalKey].int64Value();
            if (k < 1 || k > 10000) return settingsError("key-frame interval out of range");
            m.keyFrameInterval = int(k);
        }
        // Reordering and entropy mode stay unset when their keys are absent, and open then leaves
        // the encoder's own choice in place. Unset therefore differs from false.
        if (c.contains(kVideoAllowFrameReorderingKey)) m.frameReordering = c[kVideoAllowFrameReorderingKey].boolValue();
        if (c.contains(kVideoH264EntropyModeKey)) {
            std::string e = c[kVideoH264EntropyModeKey].stringValue();
            if (e == kVideoH264EntropyModeCABAC) m.cabac = true;
            else if (e == kVideoH264EntropyModeCAVLC) m.cabac = false;
            else return settingsError("unknown entropy mode " + e);
        }
        if (c.contains(kVideoProfileLevelKey)) {
            std::string p = c[kVideoProfileLevelKey].stringValue();
            // Main 3.1 and Main with automatic level are treated alike: only the profile is kept,
            // and open works out the level from size, frame rate and bit rate.
            if (p == kVideoProfileLevelH264Main31 || p == kVideoProfileLevelH264MainAutoLevel) m.profile = "main";
            else if (p == kVideoProfileLevelH264HighAutoLevel) m.profile = "high";
            else if (p == kVideoProfileLevelH264BaselineAutoLevel) m.profile = "baseline";
            else return settingsError("unknown profile level " + p);
        }
        if (c.contains(kVideoQualityKey)) {
            m.quality = c[kVideoQualityKey].doubleValue();
            // The range test also refuses NaN. Negative values are kept out because open reads a
            // quality below zero as not set.
            if (!(m.quality >= 0 && m.quality <= 1)) return settingsError("quality must lie in 0...1");
        }
        if (c.contains(kVideoExpectedFrameRateKey)) {
            m.expectedFrameRate = c[kVideoExpectedFrameRateKey].doubleValue();
            if (!(m.expectedFrameRate > 0 && m.expectedFrameRate <= 1000)) return settingsError("frame rate out of range");
        }
        m.encoderThreads = int(std::clamp<int64_t>(c[kVideoEncoderThreadsKey].int64Value(), 0, 64));
        return in;
    }
    // Audio.
    std::string fid = settings[kAudioFormatIDKey].stringValue();
    // A missing format falls back to AAC rather than being refused.
    if (fid == kAudioFormatMPEG4AAC || fid.empty()) {
        m.aac = true;
    } else if (fid == kAudioFormatLinearPCM) {
        m.aac = false;
        if (settings[kLinearPCMIsBigEndianKey].boolValue()) return settingsError("big-endian PCM is not offered");
        // PCM defaults to 32-bit float, and the two keys are read independently. Asking for a
        // depth of 16 without also setting float to false gives 16-bit float, which ends in the
        // error below.
        int64_t depth = settings.contains(kLinearPCMBitDepthKey) ? settings[kLinearPCMBitDepthKey].int64Value() : 32;
        bool isFloat = settings.contains(kLinearPCMIsFloatKey) ? settings[kLinearPCMIsFloatKey].boolValue() : true;
        if (isFloat && depth == 32) m.pcmCodec = AV_CODEC_ID_PCM_F32LE;
        else if (!isFloat && depth == 16) m.pcmCodec = AV_CODEC_ID_PCM_S16LE;
        else if (!isFloat && depth == 32) m.pcmCodec = AV_CODEC_ID_PCM_S32LE;
        else return settingsError("unsupported PCM bit depth");
    } else {
        return settingsError("unsupported audio format '" + fid + "'");
    }
    if (settings.contains(kAudioSampleRateKey)) {
        double r = settings[kAudioSampleRateKey].doubleValue();
        // The range test comes first, so the cast to int runs only on values that fit. The second
        // half refuses fractional rates such as 44100.5, since the rate becomes the denominator of
        // the encoder's time base.
        if (!(r >= 8000 && r <= 96000) || r != double(int(r))) return settingsError("sample rate out of range");
        m.sampleRate = int(r);
    }
    if (settings.contains(kAudioNumberOfChannelsKey)) {
        int64_t ch = settings[kAudioNumberOfChannelsKey].int64Value();
        if (ch < 1 || ch > 8) return settingsError("channel count out of range");
        m.channels = int(ch);
    }
    if (settings.contains(kAudioEncoderBitRateKey)) {
        m.audioBitRate = settings[kAudioEncoderBitRateKey].int64Value();
        if (m.audioBitRate < 8000 || m.audioBitRate > 512000) return settingsError("audio bit rate out of range");
    }
    return in;
}

AssetWriterInput::~AssetWriterInput() = default;

// Call this before the writer opens the input, because open reads the flag to pick the preset, and
// before the audio thread starts, because appendAudioRealtime reads the ring pointer without the
// mutex. The ring is allocated here so that the audio thread need not allocate. Turning the flag
// off keeps an existing ring.
void AssetWriterInput::setExpectsMediaDataInRealTime(bool v) {
    std::lock_guard<std::mutex> lock(mu_);
    realTime_ = v;
    if (v && type_ == MediaType::Audio && !impl_->ring) impl_->ring = std::make_unique<RealtimeAudioRing>(kRealtimeRingBytes);
}

// ---- Opening ----

// The input's transform as the stream's display matrix (encoded and pass-through video alike).
void AssetWriterInputOps::writeDisplayMatrix(AssetWriterInput& in, AVStream* st) {
    if (in.transform_.isIdentity()) return;
    uint8_t* sd = av_stream_new_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(int32_t));
    if (!sd) return;
    // The display matrix holds 16.16 fixed-point numbers, so 1.0 becomes 65536. Its third column
    // is 2.30 instead, which is why the last entry is 1 << 30 for 1.0. A quarter turn with a=0,
    // b=1, c=-1, d=0 is stored as 0, 65536, 0, -65536, 0, 0 and then the translation.
    auto fx = [](double v) { return int32_t(std::lround(v * 65536.0)); };
    const AffineTransform& t = in.transform_;
    int32_t mtx[9] = {fx(t.a), fx(t.b), 0, fx(t.c), fx(t.d), 0, fx(t.tx), fx(t.ty), 1 << 30};
    std::memcpy(sd, mtx, sizeof mtx);
}

// Adds the stream to the output context and fills its codec parameters, so it has to run before
// the container header is written. The time base set here is a request that the muxer may replace
// when it writes the header; writeEncoded rescales for that reason.
Status AssetWriterInputOps::open(AssetWriterInput& in, AVFormatContext* fmt, FileType type) {
    auto& m = *in.impl_;
    m.packet = libav::makePacket();
    AVStream* st = avformat_new_stream(fmt, nullptr);
    if (!st) return mediaError(MediaErrorCode::Unknown, "avformat_new_stream failed");
    m.stream = st;
    if (m.passThrough) {
        int ret = avcodec_parameters_copy(st->codecpar, in.hint_->codecParameters());
        if (ret < 0) return libav::error(ret, "avcodec_parameters_copy");
        // The tag belongs to the container the samples came from. Zero lets the muxer choose one
        // that is valid for the output container.
        st->codecpar->codec_tag = 0;
        // An explicit media time scale wins. Otherwise audio counts in samples, so that packet
        // times are exact, and the rest uses the default video scale.
        int ts = in.mediaTimeScale_ > 0 ? in.mediaTimeScale_
                 : (in.type_ == MediaType::Audio && st->codecpar->sample_rate > 0) ? st->codecpar->sample_rate
                                                                                  : kDefaultVideoTimescale;
        st->time_base = AVRational{1, ts};
        if (in.type_ == MediaType::Video) writeDisplayMatrix(in, st);
    } else if (in.type_ == MediaType::Video) {
        const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
        if (!codec) return mediaError(MediaErrorCode::EncoderUnavailable, "libx264 is not available");
        libav::CodecContextPtr ctx(avcodec_alloc_context3(codec));
        ctx->width = m.width;
        ctx->height = m.height;
        // Encoder input is fixed to limited-range NV12. The as-is test in appendPixels and the
        // conversion pool below depend on the same format, so the three must change together.
        ctx->pix_fmt = AV_PIX_FMT_NV12;
        ctx->color_range = AVCOL_RANGE_MPEG;
        int ts = in.mediaTimeScale_ > 0 ? in.mediaTimeScale_ : kDefaultVideoTimescale;
        ctx->time_base = AVRational{1, ts};
        ctx->framerate = av_d2q(m.expectedFrameRate, 100000);
        ctx->thread_count = m.encoderThreads;
        if (m.keyFrameInterval > 0) ctx->gop_size = m.keyFrameInterval;
        if (m.frameReordering) ctx->max_b_frames = *m.frameReordering ? 3 : 0;
        // Quality wins over the bit rate: with a quality set, the rate is not passed on and the
        // crf below steers the encoder. The rate still counts when the level is chosen.
        if (m.bitRate > 0 && m.quality < 0) ctx->bit_rate = m.bitRate;
        // Containers with this flag, such as MP4, keep the codec headers in the track description
        // instead of in the packets. The encoder must know before it is opened, since it then
        // produces them as extradata.
        if (fmt->oformat->flags & AVFMT_GLOBALHEADER) ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        // Fixed presets that keep B-frames and CABAC (the dictionary's entries override them): a
        // lighter one when frames arrive in real time (the recorder must keep up on one core).
        av_opt_set(ctx->priv_data, "preset", in.realTime_ ? "superfast" : "veryfast", 0);
        av_opt_set(ctx->priv_data, "profile", m.profile.c_str(), 0);
        if (m.cabac) av_opt_set(ctx->priv_data, "coder", *m.cabac ? "cabac" : "cavlc", 0);
        // Maps quality linearly onto crf, where lower means better: 0 gives 40, 0.5 gives 25 and 1
        // gives 10.
        if (m.quality >= 0) av_opt_set_double(ctx->priv_data, "crf", 40.0 - 30.0 * m.quality, 0);
        if (in.realTime_) av_opt_set_int(ctx->priv_data, "rc-lookahead", 10, 0);
        // The dictionary says Main 3.1; sizes that 3.1 cannot carry get the lowest level that can.
        int level = h264LevelForSize(m.width, m.height, m.expectedFrameRate, m.bitRate);
        char levelText[32];
        // Splits the level into its usual form: 31 becomes "3.1" and 42 becomes "4.2".
        std::snprintf(levelText, sizeof levelText, "%d.%d", level / 10, level % 10);
        av_opt_set(ctx->priv_data, "level", levelText, 0);
        int ret = avcodec_open2(ctx.get(), codec, nullptr);
        if (ret < 0) return libav::error(ret, "avcodec_open2(libx264)", MediaErrorCode::EncoderUnavailable);
        // Copied after avcodec_open2, because opening fills in the extradata that the muxer needs
        // for the track.
        ret = avcodec_parameters_from_context(st->codecpar, ctx.get());
        if (ret < 0) return libav::error(ret, "avcodec_parameters_from_context");
        st->time_base = ctx->time_base;
        st->avg_frame_rate = ctx->framerate;
        m.enc = std::move(ctx);
        RH_ASSIGN_OR_RETURN(m.encoderPool, PixelBufferPool::make(m.width, m.height, PixelFormat::NV12VideoRange));
        writeDisplayMatrix(in, st);
    } else {
        const AVCodec* codec = m.aac ? avcodec_find_encoder(AV_CODEC_ID_AAC) : avcodec_find_encoder(m.pcmCodec);
        if (!codec) return mediaError(MediaErrorCode::EncoderUnavailable, "no audio encoder");
        libav::CodecContextPtr ctx(avcodec_alloc_context3(codec));
        ctx->sample_rate = m.sampleRate;
        av_channel_layout_default(&ctx->ch_layout, m.channels);
        // One tick per sample, so sample positions serve directly as timestamps in encodeAudio.
        ctx->time_base = AVRational{1, m.sampleRate};
        if (m.aac) {
            ctx->sample_fmt = AV_SAMPLE_FMT_FLTP;
            ctx->bit_rate = m.audioBitRate;
            ctx->profile = FF_PROFILE_AAC_LOW;
        } else {
            // PCM encoders accept just the sample format that matches their codec, and it is
            // interleaved. appendPcm therefore resamples into whatever is chosen here.
            ctx->sample_fmt = m.pcmCodec == AV_CODEC_ID_PCM_S16LE   ? AV_SAMPLE_FMT_S16
                              : m.pcmCodec == AV_CODEC_ID_PCM_S32LE ? AV_SAMPLE_FMT_S32
                                                                    : AV_SAMPLE_FMT_FLT;
        }
        if (fmt->oformat->flags & AVFMT_GLOBALHEADER) ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        int ret = avcodec_open2(ctx.get(), codec, nullptr);
        if (ret < 0) return libav::error(ret, "avcodec_open2(audio)", MediaErrorCode::EncoderUnavailable);
        ret = avcodec_parameters_from_context(st->codecpar, ctx.get());
        if (ret < 0) return libav::error(ret, "avcodec_parameters_from_context");
        st->time_base = ctx->time_base;
        // PCM encoders report a frame size of 0 because they take blocks of any length; 1024 is
        // used then. The queue starts with room for four frames and grows by itself when more is
        // written.
        m.frameSize = ctx->frame_size > 0 ? ctx->frame_size : 1024;
        m.fifo.reset(av_audio_fifo_alloc(ctx->sample_fmt, m.channels, m.frameSize * 4));
        if (!m.fifo) return mediaError(MediaErrorCode::Unknown, "out of memory for the audio queue");
        m.enc = std::move(ctx);
    }
    const AVDictionary* none = nullptr;
    (void)none;
    if (in.metadata_.isDictionary()) {
        for (auto& [k, v] : *in.metadata_.ifDictionary()) av_dict_set(&st->metadata, k.c_str(), v.stringValue().c_str(), 0);
    }
    (void)type;
    return okStatus();
}

// ---- Shared packet path ----

Status AssetWriterInputOps::writeEncoded(AssetWriterInput& in, AssetWriter& w, AVPacket* packet) {
    auto& m = *in.impl_;
    packet->stream_index = m.stream->index;
    av_packet_rescale_ts(packet, m.enc->time_base, m.stream->time_base);
    Status s = w.writePacket(packet);
    av_packet_unref(packet);
    return s;
}

// Takes finished packets until the encoder wants more input (EAGAIN) or has ended after a flush
// (EOF). Audio packets are written at once. Video packets are written one step late, because the
// duration of the last one can be settled only when no more will come.
Status AssetWriterInputOps::drain(AssetWriterInput& in, AssetWriter& w, bool final) {
    auto& m = *in.impl_;
    const bool video = in.type_ == MediaType::Video;
    while (true) {
        int ret = avcodec_receive_packet(m.enc.get(), m.packet.get());
        if (ret == AVERROR(EAGAIN)) return okStatus();
        if (ret == AVERROR_EOF) break;
        if (ret < 0) return libav::error(ret, "avcodec_receive_packet", MediaErrorCode::EncodeFailed);
        if (!video) {
            RH_TRY(writeEncoded(in, w, m.packet.get()));
            continue;
        }
        // Packets leave in decoding order, which differs from the order of the frames when
        // B-frames are used, so durations are looked up by presentation time. Erasing the entry
        // keeps the map down to frames still inside the encoder.
        auto it = m.durations.find(m.packet->pts);
        if (it != m.durations.end()) {
            m.packet->duration = it->second;
            m.durations.erase(it);
        }
        // With reordering, the last packet decoded need not be the last picture shown, so the end
        // of the pictures is tracked as a maximum.
        m.pictureEnd = std::max(m.pictureEnd, m.packet->pts + m.packet->duration);
        // INT64_MIN marks that no packet has been seen. The lead is how far the first packet is
        // decoded before it is shown: a first pts of 0 with a dts of -6000 gives 6000.
        if (m.firstDecodeLead == INT64_MIN) {
            m.firstDecodeLead = m.packet->dts != AV_NOPTS_VALUE ? m.packet->pts - m.packet->dts : 0;
        }
        // writeEncoded leaves the held packet blank, so the same object takes over the new
        // packet's contents without another allocation.
        if (m.encodedHeld) RH_TRY(writeEncoded(in, w, m.encodedHeld.get()));
        if (!m.encodedHeld) m.encodedHeld = libav::makePacket();
        av_packet_move_ref(m.encodedHeld.get(), m.packet.get());
    }
    if (!final || !video || !m.encodedHeld || !m.encodedHeld->data) return okStatus();
    // A movie track lasts from the first decoding time to the last one plus its duration, and shows
    // from the first picture: the last packet's duration makes up what the pictures need.
    AVPacket* last = m.encodedHeld.get();
    const int64_t order = last->dts != AV_NOPTS_VALUE ? last->dts : last->pts;
    // Example at 90000 ticks per second: pictures end at 36000, the first lead is 6000 and the
    // last packet has dts 21000. It then needs 36000 - 21000 - 6000 = 9000 ticks, and the decoding
    // span from -6000 to 30000 equals the 36000 ticks of pictures. A longer duration already on
    // the packet is kept.
    last->duration = std::max(last->duration, m.pictureEnd - order - m.firstDecodeLead);
    return writeEncoded(in, w, last);
}

// ---- Video ----

Status AssetWriterInputOps::encodeVideo(AssetWriterInput& in, AssetWriter& w, AVFrame* frame, MediaTime relPts,
                                        MediaTime duration) {
    auto& m = *in.impl_;
    int64_t pts = libav::fromTime(relPts, m.enc->time_base);
    // The encoder needs strictly rising timestamps. Distinct times can round to the same tick: if
    // the last was 10 and this one also gives 10, it is sent as 11.
    if (pts <= m.lastEncodedPts) pts = m.lastEncodedPts + 1;  // two times within one tick
    m.lastEncodedPts = pts;
    int64_t dur = std::max<int64_t>(1, libav::fromTime(duration, m.enc->time_base));
    // Must be stored before the frame is sent, since the drain that follows may already receive
    // its packet. The duration is at least one tick.
    m.durations[pts] = dur;
    frame->pts = pts;
    // A frame that came from a decoder can still carry its old picture type, which the encoder
    // would take as a demand. Clearing it leaves the choice to the encoder.
    frame->pict_type = AV_PICTURE_TYPE_NONE;
    int ret = avcodec_send_frame(m.enc.get(), frame);
    if (ret < 0) return libav::error(ret, "avcodec_send_frame(video)", MediaErrorCode::EncodeFailed);
    return drain(in, w);
}

// Encodes the waiting picture now that its end is known. The end is the next picture's time, else
// the session end, else the sample's own duration, else the previous spacing, else 1/30 s. A
// following picture thus overrides the sample's own duration and leaves no gap. The result is cut
// to the session: with a start at 2.0 s, a picture at 1.9 s followed by one at 2.1 s is encoded at
// time 0 for 0.1 s.
Status AssetWriterInputOps::commitHeld(AssetWriterInput& in, AssetWriter& w, std::optional<MediaTime> nextPts) {
    auto& m = *in.impl_;
    if (!m.held) return okStatus();
    // Moved out first, so nothing is held any more on the early returns below, where the picture
    // is dropped.
    libav::FramePtr frame = std::move(m.held);
    MediaTime pts = m.heldPts;
    MediaTime start = w.sessionStart();
    std::optional<MediaTime> end = w.sessionEnd();
    MediaTime until;
    if (nextPts) {
        until = *nextPts;
    } else if (end) {
        until = *end;
    } else if (m.heldDuration.isNumeric() && m.heldDuration > MediaTime::zero()) {
        until = pts + m.heldDuration;
    } else if (m.lastInterval.isNumeric()) {
        until = pts + m.lastInterval;
    } else {
        until = pts + MediaTime::make(1, 30);
    }
    if (end) until = MediaTime::min(until, *end);
    if (pts < start) {
        if (until <= start) return okStatus();  // off screen before the session starts
        pts = start;                             // on screen at the start: shown from it
    }
    if (end && pts >= *end) return okStatus();
    if (until <= pts) return okStatus();
    return encodeVideo(in, w, frame.get(), pts - start, until - pts);
}

// Prepares the new picture, encodes the one held before it, then holds the new one. Preparation
// comes first, so a failed conversion leaves the held picture in place.
Status AssetWriterInputOps::appendPixels(AssetWriterInput& in, AssetWriter& w, const AVFrame* src, MediaTime pts,
                                         MediaTime duration) {
    auto& m = *in.impl_;
    if (!pts.isNumeric()) return Error::invalidArgument("a video frame needs a presentation time");
    if (m.lastAppended.isValid() && pts <= m.lastAppended) {
        return mediaError(MediaErrorCode::InvalidState, "video presentation times must increase (" +
                                                            pts.description() + " after " +
                                                            m.lastAppended.description() + ")");
    }
    // Spacing and last time are updated even for a picture past the session end, so the order
    // check covers dropped pictures as well.
    if (m.lastAppended.isValid()) m.lastInterval = pts - m.lastAppended;
    m.lastAppended = pts;
    if (auto end = w.sessionEnd(); end && pts >= *end) return okStatus();
    libav::FramePtr frame = libav::makeFrame();
    // A picture that already matches the encoder's input is referenced, not converted, so its
    // pixels must stay unchanged until it has been encoded. Full-range pictures are converted,
    // because the encoder was opened for limited range.
    bool asIs = src->format == AV_PIX_FMT_NV12 && src->width == m.width && src->height == m.height &&
                src->color_range != AVCOL_RANGE_JPEG;
    if (asIs) {
        int ret = av_frame_ref(frame.get(), src);
        if (ret < 0) return libav::error(ret, "av_frame_ref");
    } else {
        RH_ASSIGN_OR_RETURN(PixelBufferRef pb, m.encoderPool->createPixelBuffer());
        RH_TRY(m.converter.convert(src, const_cast<AVFrame*>(pb->frame())));
        int ret = av_frame_ref(frame.get(), pb->frame());
        if (ret < 0) return libav::error(ret, "av_frame_ref");
    }
    RH_TRY(commitHeld(in, w, pts));
    m.held = std::move(frame);
    m.heldPts = pts;
    m.heldDuration = duration;
    return okStatus();
}

// ---- Audio ----

int64_t AssetWriterInputOps::endPosition(AssetWriterInput& in, AssetWriter& w) {
    auto end = w.sessionEnd();
    if (!end) return INT64_MAX;
    MediaTime rel = *end - w.sessionStart();
    if (!rel.isNumeric()) return INT64_MAX;
    return rel.convertScale(in.impl_->enc->sample_rate).value;
}

// Queues converted samples, cut to the session. The position in m.expected moves by the full count
// even when samples are cut, which keeps later buffers aligned. With 1024 samples at position
// -300, the first 300 are skipped, 724 are queued and the next position is 724. The first sample
// queued therefore belongs to position 0.
Status AssetWriterInputOps::pushAudio(AssetWriterInput& in, AssetWriter& w, uint8_t** planes, int count) {
    auto& m = *in.impl_;
    int64_t from = m.expected;
    m.expected += count;
    int64_t endPos = endPosition(in, w);
    int64_t keepFrom = std::max<int64_t>(from, 0);
    int64_t keepTo = std::min<int64_t>(from + count, endPos);
    if (keepTo <= keepFrom) return okStatus();
    int64_t skip = keepFrom - from;
    bool planar = av_sample_fmt_is_planar(m.enc->sample_fmt);
    int bps = av_get_bytes_per_sample(m.enc->sample_fmt);
    uint8_t* ptrs[kMaxAudioChannels] = {};
    int nplanes = planar ? m.channels : 1;
    // Planar data has a pointer per channel and skips single samples; interleaved data has one
    // pointer and skips whole frames. For 300 frames of 16-bit stereo that is 300 * 2 * 2 = 1200
    // bytes.
    for (int i = 0; i < nplanes; ++i) ptrs[i] = planes[i] + skip * bps * (planar ? 1 : m.channels);
    int written = av_audio_fifo_write(m.fifo.get(), reinterpret_cast<void**>(ptrs), int(keepTo - keepFrom));
    if (written < 0) return libav::error(written, "av_audio_fifo_write");
    return okStatus();
}

// Goes through pushAudio in chunks, so silence is cut to the session and advances the position
// just like sound. The planes can share one block of zeros because it is only read.
Status AssetWriterInputOps::pushSilence(AssetWriterInput& in, AssetWriter& w, int64_t count) {
    auto& m = *in.impl_;
    constexpr int kChunk = 4096;
    bool planar = av_sample_fmt_is_planar(m.enc->sample_fmt);
    int bps = av_get_bytes_per_sample(m.enc->sample_fmt);
    std::vector<uint8_t> zeros(size_t(kChunk) * bps * (planar ? 1 : m.channels), 0);
    uint8_t* ptrs[kMaxAudioChannels];
    for (auto& p : ptrs) p = zeros.data();
    while (count > 0) {
        int n = int(std::min<int64_t>(count, kChunk));
        RH_TRY(pushAudio(in, w, ptrs, n));
        count -= n;
    }
    return okStatus();
}

// Cuts the queue into encoder frames. Until the final call, a second of sound beyond the frame
// stays queued, so a session end set a little late can still trim it: at 48000 Hz with frames of
// 1024, nothing is encoded below 49024 queued samples. The final call takes the rest and may end
// in a short frame.
Status AssetWriterInputOps::encodeAudio(AssetWriterInput& in, AssetWriter& w, bool final) {
    auto& m = *in.impl_;
    int64_t holdback = final ? 0 : m.enc->sample_rate;  // one second waits for a possible session end
    while (true) {
        int64_t available = std::min<int64_t>(av_audio_fifo_size(m.fifo.get()), endPosition(in, w) - m.encodedPos);
        if (available <= 0) break;
        if (!final && available < m.frameSize + holdback) break;
        int n = int(std::min<int64_t>(available, m.frameSize));
        libav::FramePtr frame = libav::makeFrame();
        frame->nb_samples = n;
        frame->format = m.enc->sample_fmt;
        frame->sample_rate = m.enc->sample_rate;
        av_channel_layout_copy(&frame->ch_layout, &m.enc->ch_layout);
        int ret = av_frame_get_buffer(frame.get(), 0);
        if (ret < 0) return libav::error(ret, "av_frame_get_buffer");
        ret = av_audio_fifo_read(m.fifo.get(), reinterpret_cast<void**>(frame->data), n);
        if (ret < 0) return libav::error(ret, "av_audio_fifo_read");
        frame->pts = m.encodedPos;
        m.encodedPos += n;
        ret = avcodec_send_frame(m.enc.get(), frame.get());
        if (ret < 0) return libav::error(ret, "avcodec_send_frame(audio)", MediaErrorCode::EncodeFailed);
        RH_TRY(drain(in, w));
        if (n < m.frameSize) break;  // a short frame ends the stream
    }
    return okStatus();
}

// Checks the buffer, converts it to the encoder's rate, layout and format, places it on the
// session's timeline, queues it and encodes what is ready.
Status AssetWriterInputOps::appendPcm(AssetWriterInput& in, AssetWriter& w, const AudioBufferList& list,
                                      const AudioStreamDescription& asbd, MediaTime pts, uint32_t frames) {
    auto& m = *in.impl_;
    if (frames == 0) return okStatus();
    if (!pts.isNumeric()) return Error::invalidArgument("an audio buffer needs a presentation time");
    AVSampleFormat inFmt = sampleFormatOf(asbd);
    if (!asbd.isValid() || inFmt == AV_SAMPLE_FMT_NONE || asbd.channels > kMaxAudioChannels ||
        asbd.sampleRate > 384000) {
        return settingsError("audio buffers in a layout the writer cannot read");
    }
    uint32_t buffers = asbd.interleaved ? 1 : asbd.channels;
    if (list.count < buffers) return settingsError("audio buffer list does not match its description");
    for (uint32_t i = 0; i < buffers; ++i) {
        // swr_convert gets bare pointers and trusts the frame count, so each buffer's length has
        // to be checked here.
        if (!list.buffers[i].data || list.buffers[i].byteSize < uint64_t(frames) * asbd.bytesPerFrame()) {
            return settingsError("audio buffer shorter than its frame count");
        }
    }
    // The resampler is kept across buffers, since it carries samples from one to the next, and is
    // rebuilt when the input description changes. It is stored only after swr_init succeeds, so a
    // half-made one is not used by a later call.
    if (!m.swr || !(m.swrInput == asbd)) {
        // Zeroed: av_channel_layout_copy frees what its destination held first.
        AVChannelLayout inLayout{}, outLayout{};
        av_channel_layout_default(&inLayout, int(asbd.channels));
        av_channel_layout_copy(&outLayout, &m.enc->ch_layout);
        SwrContext* raw = nullptr;
        int ret = swr_alloc_set_opts2(&raw, &outLayout, m.enc->sample_fmt, m.enc->sample_rate, &inLayout, inFmt,
                                      int(asbd.sampleRate), 0, nullptr);
        av_channel_layout_uninit(&inLayout);
        av_channel_layout_uninit(&outLayout);
        libav::SwrContextPtr ctx(raw);
        if (ret < 0) return libav::error(ret, "swr_alloc_set_opts2", MediaErrorCode::InvalidSettings);
        ret = swr_init(ctx.get());
        if (ret < 0) return libav::error(ret, "swr_init", MediaErrorCode::InvalidSettings);
        m.swr = std::move(ctx);
        m.swrInput = asbd;
    }
    int rate = m.enc->sample_rate;
    MediaTime rel = pts - w.sessionStart();
    int64_t stampPos = rel.convertScale(rate).value;
    int64_t tolerance = in.gapTolerance_.convertScale(rate).value;
    // The first buffer fixes the timeline. A stamp of -500 sets the position to -500, and
    // pushAudio then drops those 500 samples; a stamp of 4800 starts at 0 and queues 4800 samples
    // of silence.
    if (!m.positioned) {
        m.positioned = true;
        m.expected = std::min<int64_t>(stampPos, 0);
        m.encodedPos = 0;
        if (stampPos > m.expected) RH_TRY(pushSilence(in, w, stampPos - m.expected));
    } else if (stampPos > m.expected + tolerance) {
        RH_TRY(pushSilence(in, w, stampPos - m.expected));
    }
    // An upper bound that includes samples still inside the resampler. The number actually
    // produced can be smaller, and it is that number which moves the position.
    int capacity = swr_get_out_samples(m.swr.get(), int(frames));
    if (capacity < 0) return libav::error(capacity, "swr_get_out_samples");
    bool planar = av_sample_fmt_is_planar(m.enc->sample_fmt);
    int bps = av_get_bytes_per_sample(m.enc->sample_fmt);
    int nplanes = planar ? m.channels : 1;
    m.scratch.resize(size_t(nplanes));
    uint8_t* outPtrs[kMaxAudioChannels] = {};
    for (int i = 0; i < nplanes; ++i) {
        m.scratch[size_t(i)].resize(size_t(capacity) * bps * (planar ? 1 : m.channels));
        outPtrs[i] = m.scratch[size_t(i)].data();
    }
    const uint8_t* inPtrs[kMaxAudioChannels] = {};
    for (uint32_t i = 0; i < buffers; ++i) inPtrs[i] = static_cast<const uint8_t*>(list.buffers[i].data);
    int produced = swr_convert(m.swr.get(), outPtrs, capacity, inPtrs, int(frames));
    if (produced < 0) return libav::error(produced, "swr_convert", MediaErrorCode::EncodeFailed);
    RH_TRY(pushAudio(in, w, outPtrs, produced));
    return encodeAudio(in, w, false);
}

// Feeds blocks from the real-time ring through the same path as ordinary buffers, so resampling,
// gap filling and encoding happen here and not on the audio thread. Ring samples are interleaved
// 32-bit float.
Status AssetWriterInputOps::drainRealtime(AssetWriterInput& in, AssetWriter& w) {
    auto& m = *in.impl_;
    if (!m.ring) return okStatus();
    RealtimeAudioRing::Header h;
    while (m.ring->pop(h, m.ringSamples)) {
        AudioStreamDescription d{h.sampleRate, h.channels, AudioStreamDescription::SampleFormat::Float32, true};
        AudioBufferList list;
        list.count = 1;
        list.buffers[0] = {m.ringSamples.data(), uint32_t(m.ringSamples.size() * sizeof(float)), h.channels};
        RH_TRY(appendPcm(in, w, list, d, MediaTime::make(h.ptsValue, h.ptsTimescale), h.frames));
    }
    return okStatus();
}

// ---- Pass-through ----

Status AssetWriterInputOps::writeHeldPacket(AssetWriterInput& in, AssetWriter& w, int64_t nextDts) {
    auto& m = *in.impl_;
    if (!m.heldPacket) return okStatus();
    libav::PacketPtr p = std::move(m.heldPacket);
    if (p->duration <= 0) {
        if (nextDts != AV_NOPTS_VALUE && nextDts > p->dts) p->duration = nextDts - p->dts;
        else p->duration = m.lastPacketDelta;
    }
    if (p->duration > 0) m.lastPacketDelta = p->duration;
    return w.writePacket(p.get());
}

Status AssetWriterInputOps::appendCompressed(AssetWriterInput& in, AssetWriter& w, const SampleBuffer& s) {
    auto& m = *in.impl_;
    if (!s.packet()) return Error::invalidArgument("pass-through inputs take compressed samples");
    MediaTime start = w.sessionStart();
    auto end = w.sessionEnd();
    // Decoding time decides whether a sample is past the end, with presentation time as the
    // substitute. A sample shown after the end but decoded before it is kept, since other pictures
    // may refer to it.
    MediaTime order = s.decodeTimeStamp().isNumeric() ? s.decodeTimeStamp() : s.presentationTimeStamp();
    if (end && order.isNumeric() && order >= *end) return okStatus();
    libav::PacketPtr p = libav::makePacket();
    int ret = av_packet_ref(p.get(), s.packet());
    if (ret < 0) return libav::error(ret, "av_packet_ref");
    AVRational tb = m.stream->time_base;
    // Times become relative to the session start. A missing decoding time is taken from the
    // presentation time, and a missing duration is left at 0 for writeHeldPacket to fill.
    p->pts = libav::fromTime(s.presentationTimeStamp() - start, tb);
    p->dts = s.decodeTimeStamp().isNumeric() ? libav::fromTime(s.decodeTimeStamp() - start, tb) : p->pts;
    p->duration = s.duration().isNumeric() ? libav::fromTime(s.duration(), tb) : 0;
    p->stream_index = m.stream->index;
    p->flags &= ~AV_PKT_FLAG_DISCARD;
    // The decoding time of the new packet settles the duration of the one before it, so the old
    // packet has to be written before it is replaced.
    RH_TRY(writeHeldPacket(in, w, p->dts));
    m.heldPacket = std::move(p);
    return okStatus();
}

// ---- Finishing ----

Status AssetWriterInputOps::flush(AssetWriterInput& in, AssetWriter& w) {
    auto& m = *in.impl_;
    if (m.flushed) return okStatus();
    // Set before the work starts, so a second call does nothing even if this one fails, and the
    // append methods refuse further media from here on.
    m.flushed = true;
    if (m.passThrough) return writeHeldPacket(in, w, AV_NOPTS_VALUE);
    if (!m.enc) return okStatus();
    if (in.type_ == MediaType::Video) {
        // The held picture has no successor, so its end comes from the session end or the
        // fallbacks in commitHeld. It must be sent before the null frame, after which the encoder
        // takes no more input.
        RH_TRY(commitHeld(in, w, std::nullopt));
    } else {
        // The ring has to be emptied first: encodeAudio with final set may send a short frame, and
        // a short frame must be the last.
        RH_TRY(drainRealtime(in, w));
        RH_TRY(encodeAudio(in, w, true));
    }
    int ret = avcodec_send_frame(m.enc.get(), nullptr);
    if (ret < 0 && ret != AVERROR_EOF) return libav::error(ret, "avcodec_send_frame(flush)", MediaErrorCode::EncodeFailed);
    return drain(in, w, true);
}

// ---- Public input API ----

bool AssetWriterInput::refuse() const {
    auto w = writer_.lock();
    return !w || w->status() != AssetWriterStatus::Writing || w->finishing_.load() || finished_.load() ||
           !w->sessionStarted();
}

bool AssetWriterInput::isReadyForMoreMediaData() const {
    auto w = writer_.lock();
    return w && w->status() == AssetWriterStatus::Writing && !w->finishing_.load() && !finished_.load();
}

bool AssetWriterInput::appendSampleBuffer(const SampleBuffer& s) {
    auto w = writer_.lock();
    // Also covers a null writer: once the weak pointer has expired, refuse returns true, so w can
    // be dereferenced below.
    if (refuse() || !s.isValid()) return false;
    std::lock_guard<std::mutex> lock(mu_);
    // Checked again under the mutex, because the state may have changed while this thread waited
    // for it.
    if (w->status() != AssetWriterStatus::Writing || impl_->flushed) return false;
    Status st;
    if (impl_->passThrough) {
        st = AssetWriterInputOps::appendCompressed(*this, *w, s);
    } else if (type_ == MediaType::Video) {
        if (!s.imageBuffer()) {
            st = Error::invalidArgument("a video input takes samples with a picture");
        } else {
            st = AssetWriterInputOps::appendPixels(*this, *w, s.imageBuffer()->frame(), s.presentationTimeStamp(),
                                                   s.duration());
        }
    } else if (s.mediaType() == MediaType::Audio && !s.isCompressed()) {
        st = AssetWriterInputOps::appendPcm(*this, *w, s.audioBufferList(), s.audioStreamDescription(),
                                            s.presentationTimeStamp(), s.numSamples());
    } else {
        st = Error::invalidArgument("an audio input takes PCM samples");
    }
    if (!st.ok()) {
        // An error from an append fails the whole writer, not just this input. The refusals above
        // return false and leave the writer as it was.
        w->fail(st.takeError());
        return false;
    }
    return true;
}

Status AssetWriterInput::appendPixels(const PixelBuffer& pixels, MediaTime pts, MediaTime duration) {
    auto w = writer_.lock();
    if (refuse()) return mediaError(MediaErrorCode::InvalidState, "the input is not ready");
    std::lock_guard<std::mutex> lock(mu_);
    if (w->status() != AssetWriterStatus::Writing || impl_->flushed || impl_->passThrough || type_ != MediaType::Video) {
        return mediaError(MediaErrorCode::InvalidState, "the input does not take pictures now");
    }
    Status st = AssetWriterInputOps::appendPixels(*this, *w, pixels.frame(), pts, duration);
    // The error is copied into the writer because the status is still returned to the caller.
    if (!st.ok()) w->fail(st.error());
    return st;
}

bool AssetWriterInput::appendAudioRealtime(const AudioSampleView& audio) {
    // No locks and no allocation: only atomics and the preallocated ring.
    if (!impl_->ring || finished_.load(std::memory_order_relaxed)) return false;
    return impl_->ring->push(audio);
}

uint64_t AssetWriterInput::droppedRealtimeBuffers() const { return impl_->ring ? impl_->ring->droppedCount() : 0; }

// Sets a flag and nothing more. Appends are refused and the pump stops from then on, while held
// pictures and queued sound stay until flush writes them.
void AssetWriterInput::markAsFinished() { finished_.store(true); }

// Keeps a plain pointer to the queue, so the executor must outlive its use here. Before writing
// starts, the block is just stored and no pump is posted from this call.
void AssetWriterInput::requestMediaDataWhenReady(Executor& queue, std::function<void()> block) {
    {
        std::lock_guard<std::mutex> lock(mu_);
        pumpQueue_ = &queue;
        pumpBlock_ = std::move(block);
    }
    auto w = writer_.lock();
    if (w && w->status() == AssetWriterStatus::Writing) schedulePump();
}

void AssetWriterInput::schedulePump() {
    Executor* queue;
    {
        std::lock_guard<std::mutex> lock(mu_);
        queue = pumpQueue_;
    }
    if (!queue) return;
    std::weak_ptr<AssetWriter> weakWriter = writer_;
    auto w = writer_.lock();
    if (!w) return;
    // The input lives as long as its writer holds it; reach it through the writer.
    AssetWriterInput* self = this;
    // The task holds the writer weakly, so a waiting pump does not keep it alive. Locking it must
    // come before the first use of self, which stays valid through the writer.
    queue->post([weakWriter, self]() {
        auto writer = weakWriter.lock();
        if (!writer) return;
        if (self->finished_.load() || writer->status() != AssetWriterStatus::Writing || writer->finishing_.load()) return;
        std::function<void()> block;
        {
            // The block is copied and then run without the mutex, because it is expected to append
            // media and appending takes the same non-recursive mutex.
            std::lock_guard<std::mutex> lock(self->mu_);
            block = self->pumpBlock_;
        }
        if (block) block();
        // The state is tested again after the block, which may itself have marked the input as
        // finished; this is what ends the cycle.
        if (!self->finished_.load() && writer->status() == AssetWriterStatus::Writing && !writer->finishing_.load()) {
            // Not finished yet: ask again shortly (the block returned while more may come).
            writer->post([weakWriter, self]() {
                if (auto wr = weakWriter.lock()) self->schedulePump();
            }, 0.002);
        }
    });
}

// ---- Adaptor ----

Result<std::shared_ptr<AssetWriterInputPixelBufferAdaptor>> AssetWriterInputPixelBufferAdaptor::make(
    std::shared_ptr<AssetWriterInput> input, Value attributes) {
    if (!input || input->mediaType() != MediaType::Video || input->impl_->passThrough) {
        return settingsError("a pixel buffer adaptor needs an encoding video input");
    }
    auto a = std::shared_ptr<AssetWriterInputPixelBufferAdaptor>(new AssetWriterInputPixelBufferAdaptor());
    a->input_ = std::move(input);
    // The defaults match what the encoder takes, so pictures from this pool can skip conversion.
    // Another format or size is accepted as well and goes through the converter in appendPixels.
    PixelFormat format = PixelFormat::NV12VideoRange;
    int w = a->input_->impl_->width, h = a->input_->impl_->height;
    if (attributes.isDictionary()) {
        if (attributes.contains(kPixelFormatKey)) {
            format = pixelFormatFromValue(attributes[kPixelFormatKey]);
            if (format == PixelFormat::Unknown) return settingsError("unsupported source pixel format");
        }
        if (attributes.contains(kVideoWidthKey)) w = int(attributes[kVideoWidthKey].int64Value());
        if (attributes.contains(kVideoHeightKey)) h = int(attributes[kVideoHeightKey].int64Value());
    } else if (!attributes.isNull()) {
        return settingsError("source attributes must be a dictionary");
    }
    RH_ASSIGN_OR_RETURN(a->pool_, PixelBufferPool::make(w, h, format));
    return a;
}

bool AssetWriterInputPixelBufferAdaptor::appendPixelBuffer(const PixelBuffer& pixels, MediaTime pts) {
    // No duration is given, so commitHeld derives it from the next picture, the session end or the
    // previous spacing.
    return input_->appendPixels(pixels, pts, MediaTime::invalid()).ok();
}

}  // namespace rh
