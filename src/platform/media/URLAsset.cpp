/*
 * Opens a media file once, on first need, and turns its streams into a table of tracks with times,
 * sizes, rotation and metadata. The accessors go through loaded(), which does the work under a
 * mutex and remembers either the result or the error, so the first call may block on file reading
 * and later ones do not reopen the file. The helpers before it translate FFmpeg's stream fields
 * and supply fallbacks where a container leaves them out. Decoding is left to the track sources
 * that makeTrackSource() opens on the same path.
 */
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <set>

#include "platform/base/Log.h"
#include "platform/media/Asset.h"
#include "platform/media/FileTrackSource.h"
#include "platform/media/LibavSupport.h"

namespace rh {

std::vector<AssetTrack> Asset::tracksWithMediaType(MediaType type) const {
    std::vector<AssetTrack> out;
    // tracks() returns a temporary, which the loop keeps alive; the matches are copied out of it.
    for (auto& t : tracks()) {
        if (t.mediaType == type) out.push_back(t);
    }
    return out;
}

std::optional<AssetTrack> Asset::trackWithTrackID(int32_t trackID) const {
    for (auto& t : tracks()) {
        if (t.trackID == trackID) return t;
    }
    return std::nullopt;
}

namespace {

// A clockwise quarter-turn rotation of a w x h picture, as a transform that keeps it in the
// positive quadrant.
AffineTransform rotationTransform(int degrees, double w, double h) {
    // Brings negative and large angles into 0 to 359: -90 becomes 270. An angle that is not a
    // quarter turn gives the identity.
    switch (((degrees % 360) + 360) % 360) {
        // Here x' = h - y and y' = x. In a 1920 x 1080 picture the corner (0, 0) goes to (1080, 0)
        // and (0, 1080) goes to (0, 0), so the result fills 1080 x 1920 with no negative
        // coordinates.
        case 90: return {0, 1, -1, 0, h, 0};
        case 180: return {-1, 0, 0, -1, w, h};
        case 270: return {0, -1, 1, 0, 0, w};
        default: return AffineTransform::identity();
    }
}

// The display matrix takes precedence; the "rotate" tag is read only when there is no matrix of
// full size. A degenerate matrix gives the identity without falling back to the tag.
AffineTransform transformOf(const AVStream* st) {
    size_t size = 0;
    const uint8_t* sd = av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, &size);
    if (sd && size >= 9 * sizeof(int32_t)) {
        // Copied rather than cast, because side data is a plain byte array with no promised
        // alignment for int32_t.
        int32_t m[9];
        std::memcpy(m, sd, sizeof m);
        // These entries are 16.16 fixed point: 65536 is 1.0 and -65536 is -1.0. The third column
        // (m[2], m[5], m[8]) uses another format and has no place in an affine transform.
        auto fx = [](int32_t v) { return double(v) / 65536.0; };
        AffineTransform t{fx(m[0]), fx(m[1]), fx(m[3]), fx(m[4]), fx(m[6]), fx(m[7])};
        bool finite = std::isfinite(t.a) && std::isfinite(t.b) && std::isfinite(t.c) && std::isfinite(t.d);
        // A zero determinant would flatten the picture to a line or a point, and such a transform
        // has no inverse.
        if (finite && (t.a * t.d - t.b * t.c) != 0) return t;
        RH_LOG(Warning) << "media: ignoring a degenerate display matrix";
        return AffineTransform::identity();
    }
    if (const AVDictionaryEntry* e = av_dict_get(st->metadata, "rotate", nullptr, 0)) {
        char* end = nullptr;
        double deg = std::strtod(e->value, &end);
        if (end != e->value && std::isfinite(deg)) {
            // A tag that is not a quarter turn snaps to the nearest one.
            long quarter = std::lround(deg / 90.0);
            // A tag of 100 rounds to 1 quarter and gives 90; -90 is -1 quarter, which wraps to 3
            // and gives 270.
            int snapped = int(((quarter % 4) + 4) % 4) * 90;
            return rotationTransform(snapped, st->codecpar->width, st->codecpar->height);
        }
    }
    return AffineTransform::identity();
}

// Tries the average rate, then frame count over duration (300 frames in 10 seconds give 30), then
// FFmpeg's guessed base rate. A value above 1000 counts as unknown at each step, and 0 is returned
// when none is usable.
float frameRateOf(const AVStream* st, double durationSeconds) {
    auto usable = [](AVRational r) {
        if (r.num <= 0 || r.den <= 0) return 0.0;
        double v = av_q2d(r);
        return (v > 0 && v <= 1000) ? v : 0.0;
    };
    double v = usable(st->avg_frame_rate);
    if (v == 0 && st->nb_frames > 0 && durationSeconds > 0) {
        v = double(st->nb_frames) / durationSeconds;
        if (v > 1000) v = 0;
    }
    if (v == 0) v = usable(st->r_frame_rate);
    return float(v);
}

Value dictionaryOf(const AVDictionary* d) {
    Value v = Value::dictionary();
    // An empty key with AV_DICT_IGNORE_SUFFIX matches every entry; starting from null and passing
    // the previous entry back in steps through the dictionary.
    const AVDictionaryEntry* e = nullptr;
    while ((e = av_dict_get(d, "", e, AV_DICT_IGNORE_SUFFIX))) v.set(e->key, Value(std::string(e->value)));
    return v;
}

}  // namespace

// The asset has to be owned by a shared_ptr, since loadValuesAsynchronously() calls
// shared_from_this().
std::shared_ptr<URLAsset> URLAsset::make(std::string path, URLAssetOptions options) {
    return std::make_shared<URLAsset>(std::move(path), options);
}

// The returned pointer is used after the lock is released. That holds because tried_ lets loaded_
// be assigned at most once, so the table does not change afterwards; a reload would break it.
const URLAsset::Loaded* URLAsset::loaded(Error* error) const {
    std::lock_guard<std::mutex> lock(mu_);
    if (!tried_) {
        // Set before the outcome is known, so a failure is remembered too and the file is not
        // tried again.
        tried_ = true;
        auto fmt = libav::openAndProbe(path_);
        if (!fmt.ok()) {
            error_ = fmt.error();
        } else {
            AVFormatContext* f = fmt->get();
            Loaded l;
            std::set<int32_t> ids;
            MediaTime end = MediaTime::zero();
            for (unsigned i = 0; i < f->nb_streams; ++i) {
                const AVStream* st = f->streams[i];
                const AVCodecParameters* par = st->codecpar;
                if (par->codec_type == AVMEDIA_TYPE_ATTACHMENT || (st->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
                    continue;  // cover art is not a track
                }
                AssetTrack t;
                // The container's own index, which still counts the skipped cover streams and so
                // can differ from the position in l.tracks.
                t.streamIndex = int(i);
                t.owner = this;
                // Streams without an id get their index plus one, and a taken id moves up to the
                // next free one. With stream ids 0 and 1, the first becomes 1 and the second
                // becomes 2.
                int32_t id = st->id > 0 ? st->id : int32_t(i + 1);
                while (ids.count(id)) ++id;
                ids.insert(id);
                t.trackID = id;
                t.mediaType = par->codec_type == AVMEDIA_TYPE_VIDEO   ? MediaType::Video
                              : par->codec_type == AVMEDIA_TYPE_AUDIO ? MediaType::Audio
                                                                      : MediaType::Other;
                MediaTime start = libav::toTime(st->start_time, st->time_base);
                if (!start.isNumeric()) start = MediaTime::zero();
                MediaTime dur = libav::toTime(st->duration, st->time_base);
                // The container's duration is in microseconds and is treated as the end time:
                // 10000000 with a start of 0.5 s leaves 9.5 s. Should the start lie beyond it, the
                // negative result becomes zero below.
                if (!dur.isNumeric() && f->duration != AV_NOPTS_VALUE && f->duration > 0) {
                    dur = MediaTime::make(f->duration, AV_TIME_BASE) - start;
                }
                if (!dur.isNumeric() || dur < MediaTime::zero()) dur = MediaTime::zero();
                t.timeRange = {start, dur};
                t.naturalSize = {double(std::max(0, par->width)), double(std::max(0, par->height))};
                if (t.mediaType == MediaType::Video) {
                    t.preferredTransform = transformOf(st);
                    t.nominalFrameRate = frameRateOf(st, dur.seconds());
                }
                // A time base of 1/90000 gives 90000. One such as 1001/30000 has no whole number
                // of ticks per second, so audio uses its sample rate and the rest use 600.
                t.naturalTimeScale = (st->time_base.num == 1 && st->time_base.den > 0) ? st->time_base.den
                                     : (t.mediaType == MediaType::Audio && par->sample_rate > 0) ? par->sample_rate
                                                                                                 : 600;
                t.estimatedDataRate = float(par->bit_rate > 0 ? par->bit_rate : 0);
                // Having a decoder is not enough: video also needs a picture size and audio a
                // sample rate. One playable track makes the asset playable.
                t.isPlayable = t.mediaType != MediaType::Other && avcodec_find_decoder(par->codec_id) != nullptr &&
                               (t.mediaType != MediaType::Video || (par->width > 0 && par->height > 0)) &&
                               (t.mediaType != MediaType::Audio || par->sample_rate > 0);
                t.formatDescription = FormatDescription::fromCodecParameters(par);
                t.metadata = dictionaryOf(st->metadata);
                if (t.isPlayable) l.playable = true;
                // The asset lasts until its latest track ends: tracks covering 0 to 10 s and 2 to
                // 12.5 s give 12.5 s.
                end = MediaTime::max(end, t.timeRange.end());
                l.tracks.push_back(std::move(t));
            }
            l.duration = end;
            if (l.tracks.empty() && f->duration != AV_NOPTS_VALUE && f->duration > 0) {
                l.duration = MediaTime::make(f->duration, AV_TIME_BASE);
            }
            l.metadata = dictionaryOf(f->metadata);
            if (l.tracks.empty()) {
                error_ = mediaError(MediaErrorCode::NotMedia, "no audio or video track in " + path_);
            } else {
                loaded_ = std::move(l);
            }
        }
    }
    // The caller's error is written on failure alone and may be null; on success it keeps its old
    // value.
    if (!loaded_ && error && error_) *error = *error_;
    return loaded_ ? &*loaded_ : nullptr;
}

Status URLAsset::load() const {
    Error e;
    if (!loaded(&e)) return e;
    return okStatus();
}

// Invalid means the file could not be loaded; a loaded file of unknown length reports zero.
MediaTime URLAsset::duration() const {
    auto* l = loaded(nullptr);
    return l ? l->duration : MediaTime::invalid();
}

std::vector<AssetTrack> URLAsset::tracks() const {
    auto* l = loaded(nullptr);
    return l ? l->tracks : std::vector<AssetTrack>{};
}

bool URLAsset::isPlayable() const {
    auto* l = loaded(nullptr);
    return l && l->playable;
}

Value URLAsset::commonMetadata() const {
    auto* l = loaded(nullptr);
    return l ? l->metadata : Value::dictionary();
}

// An unknown key fails without touching the file, and a known one does not start a load: before
// the first attempt the answer is Unknown.
AssetKeyStatus URLAsset::statusOfValueForKey(std::string_view key, Error* error) const {
    if (key != kAssetKeyTracks && key != kAssetKeyDuration && key != kAssetKeyPlayable &&
        key != kAssetKeyCommonMetadata) {
        if (error) *error = mediaError(MediaErrorCode::Unsupported, "unknown asset key " + std::string(key));
        return AssetKeyStatus::Failed;
    }
    {
        // The inner scope releases the mutex before loaded() locks it again; std::mutex is not
        // recursive, so holding on would deadlock.
        std::lock_guard<std::mutex> lock(mu_);
        if (!tried_) return AssetKeyStatus::Unknown;
    }
    return loaded(error) ? AssetKeyStatus::Loaded : AssetKeyStatus::Failed;
}

void URLAsset::loadValuesAsynchronously(std::vector<std::string> keys, Executor& queue,
                                        UniqueFunction<void()> handler) {
    // The task holds this reference, so the asset outlives the wait in the queue even if the
    // caller drops it. The handler runs after a failed load too and learns the outcome from
    // statusOfValueForKey().
    auto self = std::static_pointer_cast<const URLAsset>(shared_from_this());
    queue.post([self, handler = std::move(handler)]() mutable {
        (void)self->loaded(nullptr);
        if (handler) handler();
    });
}

// Loads the asset first if needed, and passes on that error. Each call opens a new source, so two
// readers of one track keep separate positions.
Result<std::unique_ptr<TrackSource>> URLAsset::makeTrackSource(int32_t trackID) const {
    Error e;
    const Loaded* l = loaded(&e);
    if (!l) return e;
    for (auto& t : l->tracks) {
        if (t.trackID == trackID) {
            RH_ASSIGN_OR_RETURN(auto src, FileTrackSource::open(path_, t));
            return std::unique_ptr<TrackSource>(std::move(src));
        }
    }
    return mediaError(MediaErrorCode::NoSuchTrack, "no track " + std::to_string(trackID) + " in " + path_);
}

}  // namespace rh
