/*
 * Composes the recorded clips, their own sound and a song into one in-memory composition. A merge
 * first turns the paths into assets, then lays the pictures end to end, and the total they reach
 * sets how much song is asked for. The optional voice pass walks the same assets again with its
 * own running time. The asset list stays parallel to the path list, which the picture pass needs
 * to name a clip that fails. Picture and voice insertions that fail leave an error behind for the
 * caller, while other trouble is only logged.
 */
#include "media/RHVideoMerger.h"

#include <cstdio>
#include <filesystem>

#include "platform/base/Log.h"
#include "platform/media/MediaError.h"
#include "services/RHAnalyticsUtil.h"

namespace rh {

namespace videomerger {

// The arguments go straight to snprintf, so each must match its format specifier and a std::string
// must be passed as c_str(). Text beyond 1023 characters is cut off, which can shorten a log line
// holding a long path.
std::string formatted(const char* format, auto... args) {
    char buf[1024];
    std::snprintf(buf, sizeof buf, format, args...);
    return buf;
}

// The caller picks the info key because the errors differ: the tiny-clip one uses the localized
// failure reason key, the two dropped-voice ones plain "reason".
Error mergerError(RHVideoMergerErrorCode code, std::string_view key, std::string_view text) {
    Value info = Value::dictionary();
    info.set(std::string(key), std::string(text));
    return Error(std::string(kRHVideoMergerErrorDomain), int64_t(code), info);
}

std::string describeError(const Error& e) {
    return e.domain() + " " + std::to_string(e.code()) + " " + e.localizedDescription();
}

}  // namespace videomerger

// An unset offset and an invalid one both mean the song starts at its beginning, so callers can do
// arithmetic on the result without checking it.
MediaTime RHVideoMerger::musicOffset() const {
    return bgmStartOffset_ && bgmStartOffset_->isValid() ? *bgmStartOffset_ : MediaTime::zero();
}

void RHVideoMerger::printDebugInfo(const MediaTime& t) const {
    RH_LOG(Error) << "**************VideoMergerInternalError**************";
    RH_LOG(Error) << videomerger::formatted("musicoffset %f, time: %f", musicOffset().seconds(), t.seconds());
    std::string clips = "(";
    for (size_t i = 0; i < clipsPath_.size(); ++i) clips += (i ? ", " : "") + clipsPath_[i];
    clips += ")";
    RH_LOG(Error) << "clips:" << clips;
    RH_LOG(Error) << "bgm: url:" << (bgmURL_ ? *bgmURL_ : std::string("(null)"))
                  << " asset: " << (bgmAsset_ ? "loaded" : "(null)") << " offset: "
                  << (bgmStartOffset_ ? videomerger::formatted("%f", bgmStartOffset_->seconds()) : std::string("(null)"));
}

// False when the size can't be read, so a missing file is not tiny and the merge can report it as
// a failed clip. A 9-byte file is tiny, a 10-byte one is not.
bool RHVideoMerger::isTinyClip(const std::string& path) {
    std::error_code ec;
    auto size = std::filesystem::file_size(path, ec);
    return !ec && size < 10;
}

void RHVideoMerger::prepareAssets() {
    std::vector<AssetRef> assets;
    for (const std::string& path : clipsPath_) {
        std::error_code ec;
        auto size = std::filesystem::file_size(path, ec);
        // An unreadable size counts as 0 here, so a missing file is also logged as too small,
        // unlike in isTinyClip.
        unsigned long long bytes = ec ? 0 : static_cast<unsigned long long>(size);
        RH_LOG(Info) << videomerger::formatted("Procissing path: %s at %llu", path.c_str(), bytes);
        if (bytes < 10) {
            printDebugInfo(MediaTime::zero());
            RH_LOG(Error) << "Video size too small (path:" << path << ")";
            RH_LOG(Error) << videomerger::formatted("Too small segment (size:%llu)", bytes);
            RHAnalyticsUtil::logError(videomerger::mergerError(RHVideoMergerErrorCode::TinyClip,
                                                               kLocalizedFailureReasonKey,
                                                               "a very small segment is found in segments array."));
        }
        // A tiny clip still gets an asset. Skipping it would shift the later entries, and the
        // merge looks up clipsPath_[i] for movieAssets_[i].
        assets.push_back(URLAsset::make(path, URLAssetOptions{true}));
    }
    movieAssets_ = std::move(assets);
    bgmAsset_ = bgmURL_ ? URLAsset::make(*bgmURL_, URLAssetOptions{true}) : nullptr;
}

void RHVideoMerger::failInsertion(const Error& e, const MediaTime& at) {
    RH_LOG(Error) << "Can't insert timeline " << videomerger::describeError(e);
    printDebugInfo(at);
    RHAnalyticsUtil::logError(e);
    // A later failure replaces an earlier one, so after a merge with several failed insertions the
    // error describes the last.
    error_ = e;
}

// Runs in a fixed order: pictures, then voice, then song. The voice pass can drop its whole track,
// and the song needs the length found by the picture pass.
void RHVideoMerger::merge() {
    // Each merge tells about itself: an earlier failure does not stick to a later good merge.
    error_.reset();
    prepareAssets();
    // Starting with a new composition keeps tracks of an earlier merge out of this one.
    mixComposition_ = MutableComposition::make();
    CompositionTrack* video = mixComposition_->addMutableTrack(MediaType::Video);
    // The track is looked up again by this ID before each use, so no track pointer is held while
    // other tracks are added or removed.
    const int32_t videoID = video->trackID();

    // Start time of the next clip and, after the loop, the total length. Clips of 3 s and 4 s move
    // it from 0 to 3 to 7.
    MediaTime cursor = MediaTime::zero();
    for (size_t i = 0; i < movieAssets_.size(); ++i) {
        const AssetRef& clip = movieAssets_[i];
        auto tracks = clip->tracksWithMediaType(MediaType::Video);
        if (tracks.empty()) {
            // A missing or damaged clip is a failed insertion (the screens tell the user); a tiny
            // one (already logged) and a readable one without a picture are skipped quietly.
            Error why;
            if (!isTinyClip(clipsPath_[i]) && clip->statusOfValueForKey(kAssetKeyTracks, &why) == AssetKeyStatus::Failed)
                failInsertion(mediaError(MediaErrorCode::NotMedia, "the clip " + clipsPath_[i] +
                                                                      " cannot be read: " + why.localizedDescription()),
                              cursor);
            // The cursor stays put, so the next clip takes this one's place without a gap. The
            // voice pass matches this by giving a clip without a picture a zero range.
            continue;
        }
        const AssetTrack& track = tracks.front();
        MediaTime d = track.timeRange.duration;
        RH_LOG(Debug) << videomerger::formatted("%lld, %d, %f", static_cast<long long>(d.value), d.timescale,
                                                d.seconds());
        Status s = mixComposition_->mutableTrack(videoID)->insertTimeRange(track.timeRange, clip, track, cursor);
        if (!s) failInsertion(s.error(), cursor);
        // Moves on even after a failed insertion, so the next clip is still aimed at the time it
        // would have had.
        cursor = cursor + d;
        // Checking after each clip, not once at the end, ties a validation error to the clip just
        // added. The time printed is that clip's end.
        Status valid = mixComposition_->mutableTrack(videoID)->validateSegments();
        if (!valid) {
            printDebugInfo(cursor);
            RHAnalyticsUtil::logError(valid.error());
        }
    }
    const MediaTime length = cursor;
    RH_LOG(Debug) << videomerger::formatted("%lld,%d, %f", static_cast<long long>(length.value), length.timescale,
                                            length.seconds());

    // Without the check for an empty list, zero insertions would equal zero clips below and an
    // empty voice track would stay.
    if (keepOriginalVoice_ && !movieAssets_.empty()) {
        const int32_t voiceID = mixComposition_->addMutableTrack(MediaType::Audio)->trackID();
        MediaTime at = MediaTime::zero();
        size_t inserted = 0;
        for (const AssetRef& clip : movieAssets_) {
            auto videos = clip->tracksWithMediaType(MediaType::Video);
            auto audios = clip->tracksWithMediaType(MediaType::Audio);
            // The sound is cut to the picture's range: 3.1 s of sound beside a 3 s picture gives 3
            // s, so the next clip's voice does not slip behind its picture.
            MediaTimeRange range = videos.empty() ? MediaTimeRange::zero() : videos.front().timeRange;
            CompositionTrack* voice = mixComposition_->mutableTrack(voiceID);
            if (!audios.empty()) {
                Status s = voice->insertTimeRange(range, clip, audios.front(), at);
                if (!s)
                    failInsertion(s.error(), at);
                else
                    ++inserted;
                at = at + range.duration;
            } else if (range.duration > MediaTime::zero()) {
                // The voice track is dropped below; the gap only keeps the track well-formed.
                (void)voice->insertEmptyTimeRange(MediaTimeRange::make(at, range.duration));
            }
        }
        Status valid = mixComposition_->mutableTrack(voiceID)->validateSegments();
        if (!valid) RHAnalyticsUtil::logError(valid.error());
        // The voice is all or nothing. With three clips of which one is silent, two insertions do
        // not match three clips and the track goes, taking the sound of the other two with it.
        if (inserted != movieAssets_.size()) {
            printDebugInfo(length);
            bool imported = clipsPath_.size() == 1 && clipsPath_[0].find("IM") != std::string::npos;
            RHAnalyticsUtil::logError(
                imported ? videomerger::mergerError(RHVideoMergerErrorCode::ImportedVideoNoAudio, "reason",
                                                    "video audio removed. because the imported video has no audio track")
                         : videomerger::mergerError(RHVideoMergerErrorCode::ClipNoAudio, "reason",
                                                    "video audio removed. because one video clip has no audio track"));
            mixComposition_->removeTrack(voiceID);
        }
    }

    if (bgmAsset_) {
        const int32_t songID = mixComposition_->addMutableTrack(MediaType::Audio)->trackID();
        auto songLine = [&] {
            RH_LOG(Error) << videomerger::formatted("musicoffset %f, totoaTime: %f", musicOffset().seconds(),
                                                    length.seconds());
        };
        auto audios = bgmAsset_->tracksWithMediaType(MediaType::Audio);
        // A song that ends a little before the clips do (recording stops a frame past the song's end)
        // gives the part that exists; only a song with nothing at the offset is refused.
        MediaTime take = length;
        const MediaTime songLength = bgmAsset_->duration();
        // With an offset of 10 s, clips of 15 s and a song of 24 s, the end at 25 s lies past the
        // song, so 14 s are taken and 1 s is logged as lacking. With an offset of 30 s the last
        // test fails, the take stays 15 s and the insertion has to refuse it. A duration that is
        // not numeric also leaves the take as it is.
        if (songLength.isNumeric() && musicOffset() + length > songLength && songLength > musicOffset()) {
            take = songLength - musicOffset();
            RH_LOG(Info) << videomerger::formatted("the song ends %f s before the clips",
                                                   (musicOffset() + length - songLength).seconds());
        }
        Status s = audios.empty()
                       ? Status(mediaError(MediaErrorCode::NoSuchTrack, "the song has no audio track"))
                       : mixComposition_->mutableTrack(songID)->insertTimeRange(
                             MediaTimeRange::make(musicOffset(), take), bgmAsset_, audios.front(), MediaTime::zero());
        // Unlike a clip failure this does not set error_, so callers learn of a missing song only
        // from the log.
        if (!s) {
            printDebugInfo(length);
            RHAnalyticsUtil::logError(s.error());
            songLine();
        }
        Status valid = mixComposition_->mutableTrack(songID)->validateSegments();
        if (!valid) {
            printDebugInfo(length);
            RHAnalyticsUtil::logError(valid.error());
            songLine();
            mixComposition_->removeTrack(songID);
        }
    }
}

// The copy keeps what the caller holds apart from mixComposition_, which stays open to change.
std::shared_ptr<Composition> RHVideoMerger::asset() const {
    return mixComposition_ ? mixComposition_->copy() : nullptr;
}

}  // namespace rh
