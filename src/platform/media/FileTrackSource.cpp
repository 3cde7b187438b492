/*
 * Reads one stream of a media file through libavformat and hands it out as decoded frames or as
 * compressed packets. Packets go from the demuxer through the decoder and a filter on presentation
 * times to nextFrame, which keeps one video frame in hand to learn how long the previous one
 * lasts. The decoder opens on the first nextFrame, or on a seek outside pass-through reading.
 * Seeking clears the demuxing, decoding and timing state, so limits set for one position end with
 * it. The packet index is built on a second handle and leaves the reading position alone.
 */
#include "platform/media/FileTrackSource.h"

#include "platform/base/Log.h"
#include "platform/media/LibavSupport.h"

namespace rh {

void AVFrameFree::operator()(AVFrame* f) const { av_frame_free(&f); }

namespace {
// The step back doubles from 0.5 s, so the tenth seek aims at most 255.5 s before the first
// target.
constexpr int kMaxSeekAttempts = 10;
constexpr int kMaxSkippedPackets = 1000;  // damaged packets skipped in a row before giving up
// Bounds the memory of packetIndex, which stops here and returns the entries it has, without an
// error.
constexpr size_t kMaxIndexEntries = 20'000'000;
}  // namespace

struct FileTrackSource::Impl {
    libav::FormatContextPtr fmt;
    // Borrowed from fmt, which owns the stream: valid only as long as fmt lives.
    AVStream* st = nullptr;
    libav::CodecContextPtr dec;
    libav::PacketPtr pkt;
    // The end comes in three steps: no more packets (demuxEof), the null packet sent (flushSent),
    // the last delayed frame taken out (decoderEof).
    bool demuxEof = false;
    bool flushSent = false;
    bool decoderEof = false;
    int skippedInARow = 0;
    DecodedFrame pending;                          // the next visible frame, already decoded
    MediaTime lastPts = MediaTime::invalid();      // of the last visible frame decoded
    MediaTime lastDuration = MediaTime::invalid();
    MediaTime skipBefore = MediaTime::invalid();   // frames ending at or before this are dropped
    MediaTime endKey = MediaTime::invalid();       // a key frame read as the end (endBeforeKeyFrame)
    FormatDescriptionRef format;
    // Keeps seek() from opening a decoder and from decoding a trial frame.
    bool packetMode = false;  // pass-through reading: no decoder

    // Runs after each successful av_seek_frame. The decoder must be flushed, or it would return
    // frames of the old position and, once drained, take no new packets. A stale lastPts would
    // make receiveVisible drop the frames after a backward seek as going back in time.
    void resetPosition() {
        if (dec) avcodec_flush_buffers(dec.get());
        demuxEof = false;
        flushSent = false;
        decoderEof = false;
        pending = {};
        lastPts = MediaTime::invalid();
        lastDuration = MediaTime::invalid();
        skipBefore = MediaTime::invalid();
        endKey = MediaTime::invalid();
    }

    // Reads the next packet of our stream into pkt; false at the end.
    Result<bool> readPacket() {
        while (true) {
            av_packet_unref(pkt.get());
            int ret = av_read_frame(fmt.get(), pkt.get());
            if (ret == AVERROR_EOF) return false;
            if (ret < 0) {
                if (fmt->pb && avio_feof(fmt->pb)) return false;  // a truncated file simply ends
                return libav::error(ret, "av_read_frame", MediaErrorCode::DecodeFailed);
            }
            if (pkt->stream_index != st->index) continue;
            // The key frame's packet is dropped and reported as the end, so receive() drains the
            // decoder exactly as it does at the end of the file.
            if (endKey.isValid() && (pkt->flags & AV_PKT_FLAG_KEY) && pkt->pts != AV_NOPTS_VALUE &&
                libav::toTime(pkt->pts, st->time_base) >= endKey) {
                av_packet_unref(pkt.get());
                return false;
            }
            return true;
        }
    }

    // The next frame out of the decoder, in the decoder's order (presentation order).
    Result<AVFrameRef> receive() {
        AVFrameRef frame(av_frame_alloc());
        while (true) {
            if (decoderEof) return AVFrameRef();
            // Output is asked for before input is sent: one packet can yield several frames, and a
            // packet goes in only after the decoder has said EAGAIN, that it needs more.
            int ret = avcodec_receive_frame(dec.get(), frame.get());
            if (ret == 0) {
                skippedInARow = 0;
                return frame;
            }
            if (ret == AVERROR_EOF) {
                decoderEof = true;
                return AVFrameRef();
            }
            if (ret != AVERROR(EAGAIN)) {
                // Shares its count with damaged packets below. A received frame sets it back to 0,
                // so only the 1001st failure in a row is returned as an error.
                if (++skippedInARow > kMaxSkippedPackets) {
                    return libav::error(ret, "avcodec_receive_frame", MediaErrorCode::DecodeFailed);
                }
                continue;
            }
            if (demuxEof) {
                if (flushSent) {
                    decoderEof = true;
                    return AVFrameRef();
                }
                // A null packet starts draining: the decoder then gives out the frames it held
                // back for reordering or threading, and AVERROR_EOF after them.
                avcodec_send_packet(dec.get(), nullptr);
                flushSent = true;
                continue;
            }
            RH_ASSIGN_OR_RETURN(bool got, readPacket());
            if (!got) {
                demuxEof = true;
                continue;
            }
            ret = avcodec_send_packet(dec.get(), pkt.get());
            av_packet_unref(pkt.get());
            if (ret < 0 && ret != AVERROR(EAGAIN)) {
                // A damaged packet: skip it, the decoder resynchronises at the next good one.
                if (++skippedInARow > kMaxSkippedPackets) {
                    return libav::error(ret, "avcodec_send_packet", MediaErrorCode::DecodeFailed);
                }
            }
        }
    }

    // The next frame the track shows: frames hidden by the edit list and frames going backwards in
    // time (damaged files) are dropped.
    Result<DecodedFrame> receiveVisible(const AssetTrack& track) {
        while (true) {
            RH_ASSIGN_OR_RETURN(AVFrameRef f, receive());
            if (!f) return DecodedFrame{};
            int64_t ts = f->best_effort_timestamp;
            MediaTime pts = libav::toTime(ts, st->time_base);
            MediaTime duration = MediaTime::invalid();
            if (track.mediaType == MediaType::Audio) {
                // Without a rate or samples no duration can be formed. A frame of 1024 samples at
                // 48000 Hz lasts 1024/48000 s, about 21.3 ms.
                if (f->sample_rate <= 0 || f->nb_samples <= 0) continue;
                duration = MediaTime::make(f->nb_samples, f->sample_rate);
            }
            // A frame without a usable time follows the last one: after 2.00 s with a duration of
            // 0.04 s it gets 2.04 s. Before the first known time there is nothing to count from,
            // so it is dropped.
            if (!pts.isNumeric()) {
                if (!lastPts.isNumeric()) continue;
                pts = lastPts + (lastDuration.isNumeric() ? lastDuration : MediaTime::make(1, 30));
            }
            if (track.mediaType == MediaType::Video) {
                if (pts < track.timeRange.start) continue;  // before the start the edit list shows
                // Equal times are dropped too, as the earlier picture would last 0 s. The audio
                // branch below lets them pass, since sound frames carry their own duration.
                if (lastPts.isValid() && pts <= lastPts) continue;
            } else {
                // Sound is kept if some of it reaches past the start: with a start of 1.00 s, a 21
                // ms frame at 0.99 s stays, where a picture at 0.99 s is dropped.
                if (pts + duration <= track.timeRange.start) continue;
                if (lastPts.isValid() && pts < lastPts) continue;
            }
            // Must come before lastPts is overwritten: the gap between two pictures stands in as
            // the duration when a later one has no time.
            if (track.mediaType == MediaType::Video && lastPts.isValid()) lastDuration = pts - lastPts;
            lastPts = pts;
            if (duration.isValid()) lastDuration = duration;
            return DecodedFrame{std::move(f), pts, duration};
        }
    }

    // The duration of the last video frame: up to the track's end, else the frame's own.
    MediaTime lastVideoDuration(const AssetTrack& track, const DecodedFrame& f) {
        // Sources are tried from the most exact to a guess: the key frame set as the end, the
        // track's end, the decoded frame's own duration, the nominal rate, and last 1/30 s. The
        // first two count only if they lie after the frame, so the result stays positive.
        if (endKey.isValid() && endKey > f.pts) return endKey - f.pts;
        MediaTime end = track.timeRange.end();
        if (end.isNumeric() && end > f.pts) return end - f.pts;
        if (f.frame->pkt_duration > 0) return libav::toTime(f.frame->pkt_duration, st->time_base);
        if (track.nominalFrameRate > 0) return MediaTime::makeWithSeconds(1.0 / track.nominalFrameRate, 600);
        return MediaTime::make(1, 30);
    }
};

// Defined here because the header only declares Impl, and unique_ptr needs the complete type to
// delete it.
FileTrackSource::~FileTrackSource() = default;

Result<std::unique_ptr<FileTrackSource>> FileTrackSource::open(const std::string& path, const AssetTrack& track) {
    RH_ASSIGN_OR_RETURN(libav::FormatContextPtr fmt, libav::openInput(path));
    // The sign is tested before the cast, which would turn -1 into a huge index.
    if (track.streamIndex < 0 || unsigned(track.streamIndex) >= fmt->nb_streams) {
        return mediaError(MediaErrorCode::NoSuchTrack, "the file changed: no stream " + std::to_string(track.streamIndex));
    }
    // Containers without a header (MP3, ADTS) tell the sound's rate and channels only from their
    // frames: read ahead for them once.
    if (const AVCodecParameters* par = fmt->streams[track.streamIndex]->codecpar;
        par->codec_type == AVMEDIA_TYPE_AUDIO && (par->sample_rate <= 0 || par->ch_layout.nb_channels <= 0)) {
        if (int ret = avformat_find_stream_info(fmt.get(), nullptr); ret < 0) {
            return libav::error(ret, "avformat_find_stream_info", MediaErrorCode::NotMedia);
        }
    }
    // Lets the demuxer skip the other streams' packets. readPacket still checks the stream index
    // of what it gets.
    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
        fmt->streams[i]->discard = int(i) == track.streamIndex ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    }
    auto src = std::unique_ptr<FileTrackSource>(new FileTrackSource());
    src->impl_ = std::make_unique<Impl>();
    // The stream pointer is taken before fmt is moved from. It stays valid afterwards, as the move
    // passes on ownership and leaves the context where it is.
    src->impl_->st = fmt->streams[track.streamIndex];
    src->impl_->fmt = std::move(fmt);
    src->impl_->pkt = libav::makePacket();
    src->impl_->format = FormatDescription::fromCodecParameters(src->impl_->st->codecpar);
    src->path_ = path;
    src->track_ = track;
    return src;
}

namespace {
// Fills dec only once the codec is open, so after a failure it stays empty and the next nextFrame
// or seek tries again.
Status openDecoder(FileTrackSource* self, AVStream* st, libav::CodecContextPtr& dec, int threads) {
    const AVCodecParameters* par = st->codecpar;
    if (par->codec_type == AVMEDIA_TYPE_VIDEO && (par->width <= 0 || par->height <= 0 || par->width > 16384 ||
                                                  par->height > 16384)) {
        return mediaError(MediaErrorCode::Unsupported, "picture size " + std::to_string(par->width) + "x" +
                                                           std::to_string(par->height) + " cannot be decoded");
    }
    if (par->codec_type == AVMEDIA_TYPE_AUDIO && (par->sample_rate <= 0 || par->ch_layout.nb_channels <= 0)) {
        return mediaError(MediaErrorCode::Unsupported, "audio track without a sample rate or channels");
    }
    const AVCodec* codec = avcodec_find_decoder(par->codec_id);
    if (!codec) {
        return mediaError(MediaErrorCode::DecoderUnavailable,
                          std::string("no decoder for ") + avcodec_get_name(par->codec_id));
    }
    libav::CodecContextPtr ctx(avcodec_alloc_context3(codec));
    int ret = avcodec_parameters_to_context(ctx.get(), par);
    if (ret < 0) return libav::error(ret, "avcodec_parameters_to_context");
    // The packets keep the stream's time base, and the decoder needs it to interpret their
    // timestamps.
    ctx->pkt_timebase = st->time_base;
    // Threads pay off only for large pictures; small ones decode fastest on the calling thread.
    if (threads <= 0) {
        int64_t area = int64_t(par->width) * par->height;
        // 640 x 360 and sound get one thread; from an area of 640 x 480 up, 0 lets libavcodec
        // choose. A positive count from setDecoderThreads is used as it is.
        threads = par->codec_type != AVMEDIA_TYPE_VIDEO || area < 640 * 480 ? 1 : 0;
    }
    ctx->thread_count = threads;
    ctx->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    ret = avcodec_open2(ctx.get(), codec, nullptr);
    if (ret < 0) return libav::error(ret, "avcodec_open2", MediaErrorCode::DecoderUnavailable);
    dec = std::move(ctx);
    return okStatus();
}
}  // namespace

// A picture's duration is the distance to the next visible one, so video is decoded one frame
// ahead and that frame waits in pending. Sound uses pending only for the frame that seek()
// decoded. An empty frame means the end.
Result<DecodedFrame> FileTrackSource::nextFrame() {
    Impl& m = *impl_;
    if (!m.dec) RH_TRY(openDecoder(this, m.st, m.dec, decoderThreads_));
    while (true) {
        DecodedFrame out;
        if (m.pending) {
            out = std::move(m.pending);
            m.pending = {};
        } else {
            RH_ASSIGN_OR_RETURN(out, m.receiveVisible(track_));
            if (!out) return out;
        }
        if (track_.mediaType == MediaType::Video) {
            RH_ASSIGN_OR_RETURN(DecodedFrame next, m.receiveVisible(track_));
            out.duration = next ? next.pts - out.pts : m.lastVideoDuration(track_, out);
            m.pending = std::move(next);
        }
        // After a seek to 1.01 s, a frame at 0.96 s lasting 0.04 s ends too early and is dropped;
        // the one at 1.00 s still covers the target and is returned.
        if (m.skipBefore.isValid() && out.pts + out.duration <= m.skipBefore) continue;
        return out;
    }
}

// Moves to the last key frame at or before the time and leaves it to nextFrame to drop what ends
// too early. A time that is not numeric, or lies before the track's start, means the start.
Status FileTrackSource::seek(const MediaTime& requested) {
    Impl& m = *impl_;
    MediaTime t = requested.isNumeric() ? MediaTime::max(requested, track_.timeRange.start) : track_.timeRange.start;
    // Audio decoders need the frames before t to rebuild t's (overlapping transforms): start early.
    MediaTime target = track_.mediaType == MediaType::Audio && t > track_.timeRange.start
                           ? MediaTime::max(track_.timeRange.start, t - MediaTime::make(1, 10))
                           : t;
    MediaTime backoff = MediaTime::make(1, 2);
    if (!m.dec && !m.packetMode) RH_TRY(openDecoder(this, m.st, m.dec, decoderThreads_));
    bool decoding = m.dec != nullptr;
    for (int attempt = 0; attempt < kMaxSeekAttempts; ++attempt) {
        int64_t ts = libav::fromTime(target, m.st->time_base);
        int ret = av_seek_frame(m.fmt.get(), m.st->index, ts, AVSEEK_FLAG_BACKWARD);
        // Where no key frame can be found backwards, landing on a frame of another kind is
        // accepted.
        if (ret < 0) ret = av_seek_frame(m.fmt.get(), m.st->index, ts, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY);
        if (ret < 0) return libav::error(ret, "av_seek_frame", MediaErrorCode::OutOfRange);
        m.resetPosition();
        // Without a decoder the landing cannot be checked, so the first seek stands.
        if (!decoding) break;
        RH_ASSIGN_OR_RETURN(DecodedFrame first, m.receiveVisible(track_));
        if (!first) break;
        // For t = 10 s and a first frame at 10.2 s, the next targets are 9.5, 8.5 and 6.5 s. At
        // the track's start there is no further to go, and the first frame found is accepted.
        bool landedAfter = first.pts > t && target > track_.timeRange.start;
        if (!landedAfter) {
            m.pending = std::move(first);
            break;
        }
        // The key frame found shows after t (reordered streams): step back further.
        target = MediaTime::max(target - backoff, track_.timeRange.start);
        backoff = backoff.multiply(2);
    }
    // Set after the loop because resetPosition() clears it on each attempt.
    m.skipBefore = t;
    return okStatus();
}

// Call it after the seek, which clears the key again.
void FileTrackSource::endBeforeKeyFrame(const MediaTime& keyFrame) { impl_->endKey = keyFrame; }

void FileTrackSource::setPassThrough() { impl_->packetMode = true; }

// Shares the demuxer's position with nextFrame. Packets are not trimmed to the time sought:
// reading begins where the seek landed. A null reference means the end.
Result<SampleBufferRef> FileTrackSource::nextPacket() {
    Impl& m = *impl_;
    m.packetMode = true;
    RH_ASSIGN_OR_RETURN(bool got, m.readPacket());
    if (!got) return SampleBufferRef();
    MediaTime pts = libav::toTime(m.pkt->pts, m.st->time_base);
    MediaTime dts = libav::toTime(m.pkt->dts, m.st->time_base);
    MediaTime dur = libav::toTime(m.pkt->duration, m.st->time_base);
    auto s = SampleBuffer::makeCompressed(m.pkt.get(), m.format, pts, dts, dur);
    av_packet_unref(m.pkt.get());
    return s;
}

// Entries come in file order, so pts need not ascend where pictures are reordered. A file cut
// short ends the index as it ends readPacket.
Result<std::vector<PacketIndexEntry>> FileTrackSource::packetIndex() const {
    RH_ASSIGN_OR_RETURN(libav::FormatContextPtr fmt, libav::openInput(path_));
    if (unsigned(track_.streamIndex) >= fmt->nb_streams) {
        return mediaError(MediaErrorCode::NoSuchTrack, "the file changed");
    }
    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
        fmt->streams[i]->discard = int(i) == track_.streamIndex ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    }
    AVRational tb = fmt->streams[track_.streamIndex]->time_base;
    libav::PacketPtr pkt = libav::makePacket();
    std::vector<PacketIndexEntry> out;
    while (out.size() < kMaxIndexEntries) {
        int ret = av_read_frame(fmt.get(), pkt.get());
        if (ret == AVERROR_EOF || (ret < 0 && fmt->pb && avio_feof(fmt->pb))) break;
        if (ret < 0) return libav::error(ret, "av_read_frame", MediaErrorCode::DecodeFailed);
        if (pkt->stream_index == track_.streamIndex) {
            PacketIndexEntry e;
            e.pts = libav::toTime(pkt->pts, tb);
            e.dts = libav::toTime(pkt->dts, tb);
            e.duration = libav::toTime(pkt->duration, tb);
            e.size = pkt->size;
            e.keyFrame = pkt->flags & AV_PKT_FLAG_KEY;
            // Marks packets the decoder needs but whose output is not shown.
            e.discardable = pkt->flags & AV_PKT_FLAG_DISCARD;
            out.push_back(e);
        }
        av_packet_unref(pkt.get());
    }
    return out;
}

}  // namespace rh
