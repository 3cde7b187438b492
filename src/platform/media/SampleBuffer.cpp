#include "platform/media/SampleBuffer.h"

#include <cstring>

#include "platform/media/LibavSupport.h"
#include "platform/media/PixelConverter.h"

namespace rh {

const char* mediaTypeName(MediaType type) {
    switch (type) {
        case MediaType::Video: return "video";
        case MediaType::Audio: return "audio";
        default: return "other";
    }
}

namespace {
uint32_t codecTypeOf(AVCodecID id) {
    switch (id) {
        case AV_CODEC_ID_H264: return fourCC("avc1");
        case AV_CODEC_ID_HEVC: return fourCC("hvc1");
        case AV_CODEC_ID_MPEG4: return fourCC("mp4v");
        case AV_CODEC_ID_AAC: return fourCC("aac ");
        case AV_CODEC_ID_MP3: return fourCC(".mp3");
        case AV_CODEC_ID_PCM_F32LE:
        case AV_CODEC_ID_PCM_F32BE:
        case AV_CODEC_ID_PCM_S16LE:
        case AV_CODEC_ID_PCM_S16BE:
        case AV_CODEC_ID_PCM_S24LE:
        case AV_CODEC_ID_PCM_S32LE: return fourCC("lpcm");
        default: return 0;
    }
}
}  // namespace

FormatDescription::~FormatDescription() { avcodec_parameters_free(&par_); }

FormatDescriptionRef FormatDescription::makeVideo(uint32_t codecType, int width, int height) {
    auto d = std::shared_ptr<FormatDescription>(new FormatDescription());
    d->mediaType_ = MediaType::Video;
    d->codecType_ = codecType;
    d->width_ = width;
    d->height_ = height;
    return d;
}

FormatDescriptionRef FormatDescription::makeAudio(uint32_t codecType, const AudioStreamDescription& asbd) {
    auto d = std::shared_ptr<FormatDescription>(new FormatDescription());
    d->mediaType_ = MediaType::Audio;
    d->codecType_ = codecType;
    d->audio_ = asbd;
    return d;
}

std::string FormatDescription::colorYCbCrMatrix() const {
    if (!par_ || mediaType_ != MediaType::Video || par_->color_space == AVCOL_SPC_UNSPECIFIED ||
        par_->color_space == AVCOL_SPC_RGB)
        return {};
    return std::string(matrixNameOfColorspace(par_->color_space));
}

FormatDescriptionRef FormatDescription::fromCodecParameters(const AVCodecParameters* par) {
    auto d = std::shared_ptr<FormatDescription>(new FormatDescription());
    d->par_ = avcodec_parameters_alloc();
    if (d->par_) avcodec_parameters_copy(d->par_, par);
    d->codecType_ = codecTypeOf(par->codec_id);
    if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
        d->mediaType_ = MediaType::Video;
        d->width_ = par->width;
        d->height_ = par->height;
    } else if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
        d->mediaType_ = MediaType::Audio;
        d->audio_.sampleRate = par->sample_rate;
        d->audio_.channels = par->ch_layout.nb_channels > 0 ? uint32_t(par->ch_layout.nb_channels) : 0;
        switch (par->codec_id) {
            case AV_CODEC_ID_PCM_F32LE: d->audio_.format = AudioStreamDescription::SampleFormat::Float32; break;
            case AV_CODEC_ID_PCM_S16LE: d->audio_.format = AudioStreamDescription::SampleFormat::Int16; break;
            case AV_CODEC_ID_PCM_S32LE: d->audio_.format = AudioStreamDescription::SampleFormat::Int32; break;
            default: break;
        }
        d->audio_.interleaved = true;
    }
    return d;
}

SampleBuffer::~SampleBuffer() { av_packet_free(&packet_); }

SampleBufferRef SampleBuffer::makeVideo(PixelBufferRef pixels, MediaTime pts, MediaTime duration) {
    auto s = SampleBufferRef(new SampleBuffer());
    s->mediaType_ = MediaType::Video;
    s->pts_ = pts;
    s->duration_ = duration;
    if (pixels) {
        s->format_ = FormatDescription::makeVideo(uint32_t(pixels->pixelFormat()), pixels->width(), pixels->height());
    }
    s->pixels_ = std::move(pixels);
    return s;
}

Result<SampleBufferRef> SampleBuffer::makeAudio(const AudioBufferList& list, const AudioStreamDescription& asbd,
                                                MediaTime pts, uint32_t frames) {
    if (!asbd.isValid() || asbd.channels > kMaxAudioChannels) {
        return mediaError(MediaErrorCode::InvalidSettings, "audio stream description is not usable");
    }
    uint32_t expectedBuffers = asbd.interleaved ? 1 : asbd.channels;
    if (list.count < expectedBuffers || list.count > kMaxAudioChannels) {
        return mediaError(MediaErrorCode::InvalidSettings, "audio buffer list does not match its description");
    }
    uint32_t bpf = asbd.bytesPerFrame();
    uint32_t available = UINT32_MAX;
    for (uint32_t i = 0; i < expectedBuffers; ++i) {
        if (!list.buffers[i].data && list.buffers[i].byteSize > 0) {
            return mediaError(MediaErrorCode::InvalidSettings, "audio buffer without data");
        }
        available = std::min(available, list.buffers[i].byteSize / bpf);
    }
    if (frames == 0) frames = available;
    if (frames > available) return mediaError(MediaErrorCode::InvalidSettings, "audio buffers hold fewer frames than asked");
    std::vector<std::vector<uint8_t>> planes(expectedBuffers);
    for (uint32_t i = 0; i < expectedBuffers; ++i) {
        planes[i].resize(size_t(frames) * bpf);
        if (frames) std::memcpy(planes[i].data(), list.buffers[i].data, planes[i].size());
    }
    return makeAudio(std::move(planes), asbd, pts, frames);
}

SampleBufferRef SampleBuffer::makeAudio(std::vector<std::vector<uint8_t>> planes, const AudioStreamDescription& asbd,
                                        MediaTime pts, uint32_t frames) {
    auto s = SampleBufferRef(new SampleBuffer());
    s->mediaType_ = MediaType::Audio;
    s->pts_ = pts;
    s->asbd_ = asbd;
    s->frames_ = frames;
    s->planes_ = std::move(planes);
    if (asbd.sampleRate > 0 && asbd.sampleRate <= double(INT32_MAX) && asbd.sampleRate == double(int32_t(asbd.sampleRate))) {
        s->duration_ = MediaTime::make(frames, int32_t(asbd.sampleRate));
    } else if (asbd.sampleRate > 0) {
        s->duration_ = MediaTime::makeWithSeconds(frames / asbd.sampleRate, 1000000);
    }
    s->format_ = FormatDescription::makeAudio(fourCC("lpcm"), asbd);
    return s;
}

SampleBufferRef SampleBuffer::makeCompressed(const AVPacket* packet, FormatDescriptionRef format, MediaTime pts,
                                             MediaTime dts, MediaTime duration) {
    auto s = SampleBufferRef(new SampleBuffer());
    s->mediaType_ = format ? format->mediaType() : MediaType::Other;
    s->format_ = std::move(format);
    s->packet_ = av_packet_alloc();
    av_packet_ref(s->packet_, packet);
    s->pts_ = pts;
    s->dts_ = dts;
    s->duration_ = duration;
    return s;
}

AudioBufferList SampleBuffer::audioBufferList() const {
    AudioBufferList l;
    l.count = uint32_t(std::min(planes_.size(), kMaxAudioChannels));
    for (uint32_t i = 0; i < l.count; ++i) {
        l.buffers[i].data = const_cast<uint8_t*>(planes_[i].data());
        l.buffers[i].byteSize = uint32_t(planes_[i].size());
        l.buffers[i].channels = asbd_.interleaved ? asbd_.channels : 1;
    }
    return l;
}

const uint8_t* SampleBuffer::data() const { return packet_ ? packet_->data : nullptr; }
size_t SampleBuffer::dataSize() const { return packet_ ? size_t(packet_->size) : 0; }
bool SampleBuffer::isKeyFrame() const { return packet_ && (packet_->flags & AV_PKT_FLAG_KEY); }
bool SampleBuffer::isDiscardable() const { return packet_ && (packet_->flags & AV_PKT_FLAG_DISCARD); }

}  // namespace rh
