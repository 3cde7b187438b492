/*
 * Writes an asset, or part of it, into a new media file in the background. A session's planner
 * builds an ExportPlan, which names the source, the range and pairs of reader output and writer
 * input, and ExportSessionBase carries it out. Samples are pulled from the outputs, merged by
 * decode time and appended to the inputs; copying and re-encoding differ only in how the pairs are
 * set up. Status, progress and the cancel flag are atomics and the error sits behind a mutex, but
 * the other properties are read on the queue without a lock, so set them before
 * exportAsynchronously. A session exports once.
 */
#include "platform/media/AssetExportSession.h"

#include <filesystem>
#include <future>

#include "platform/base/Log.h"
#include "platform/dispatch/Queues.h"
#include "platform/media/AssetReader.h"
#include "platform/media/AssetReaderMixOutputs.h"
#include "platform/media/Composition.h"
#include "platform/media/MediaError.h"
#include "platform/media/MediaSettingsKeys.h"

namespace rh {

// One track of the new file. execute() adds the output to the reader and the input to the writer,
// then moves samples from the first to the second.
struct ExportStream {
    std::shared_ptr<AssetReaderOutput> output;
    std::shared_ptr<AssetWriterInput> input;
};

struct ExportPlan {
    AssetRef source;  // what is read: the session's asset unless a composition is copied from its file
    // Lies on the timeline of the source above. When the source is replaced, the range must be
    // shifted with it.
    MediaTimeRange range;
    std::vector<ExportStream> streams;
    // May be empty. Otherwise it gets each sample that carries a picture, just before that sample
    // is written, and an error from it ends the export.
    std::function<Status(PixelBuffer&, const MediaTime&)> processFrame;
};

namespace export_session_detail {

// Sizes are rounded to whole pixels, so a width of 1279.6 is written as 1280.
Value encodedVideoSettings(Size size, Value compression) {
    return Value{{std::string(kVideoCodecKey), Value(std::string(kVideoCodecH264))},
                 {std::string(kVideoWidthKey), Value(int64_t(std::lround(size.width)))},
                 {std::string(kVideoHeightKey), Value(int64_t(std::lround(size.height)))},
                 {std::string(kVideoCompressionPropertiesKey), std::move(compression)}};
}

Value highestQualityCompression() {
    return Value{{std::string(kVideoQualityKey), Value(23.0 / 30.0)},
                 {std::string(kVideoMaxKeyFrameIntervalKey), Value(30)}};
}

// Rate and channel count are fixed, so a mono 48 kHz source also comes out as 44.1 kHz stereo.
// Callers choose only the bit rate.
Value aacSettings(int64_t bitRate) {
    return Value{{std::string(kAudioFormatIDKey), Value(std::string(kAudioFormatMPEG4AAC))},
                 {std::string(kAudioSampleRateKey), Value(44100)},
                 {std::string(kAudioNumberOfChannelsKey), Value(2)},
                 {std::string(kAudioEncoderBitRateKey), Value(bitRate)}};
}

Value pixelFormatSettings(std::string_view format) { return Value{{std::string(kPixelFormatKey), Value(std::string(format))}}; }

// The range to export: the asked one within the asset.
Result<MediaTimeRange> resolveRange(const Asset& asset, const MediaTimeRange& asked) {
    // For a 10 s asset, 5 s asked from 8 s end at 13 s, which is cut to 10 s, leaving 8 to 10 s. A
    // bad start is an error, a late end is not.
    MediaTime duration = asset.duration();
    if (!duration.isNumeric() || duration <= MediaTime::zero())
        return mediaError(MediaErrorCode::NotMedia, "the asset cannot be read or is empty");
    if (!asked.isValid() || !asked.start.isNumeric() || asked.start < MediaTime::zero() ||
        !(asked.duration > MediaTime::zero()))
        return mediaError(MediaErrorCode::OutOfRange, "invalid time range " + asked.description());
    // A start exactly at the end is refused too, as nothing would be left to export.
    if (asked.start >= duration)
        return mediaError(MediaErrorCode::OutOfRange, "time range " + asked.description() + " starts after the asset ends");
    // A range without a numeric end runs to the end of the asset.
    MediaTime end = asked.end().isNumeric() ? MediaTime::min(asked.end(), duration) : duration;
    return MediaTimeRange::fromStartEnd(asked.start, end);
}

// Audio of every audio track mixed, encoded with `settings`.
Result<std::optional<ExportStream>> mixedAudio(const Asset& asset, const std::optional<AudioMix>& mix, Value settings) {
    // An asset without sound gives an empty optional, not an error. The caller decides: the M4A
    // preset fails, the others go on without an audio stream.
    auto audios = asset.tracksWithMediaType(MediaType::Audio);
    if (audios.empty()) return std::optional<ExportStream>();
    RH_ASSIGN_OR_RETURN(auto out, AssetReaderAudioMixOutput::make(audios, Value()));
    out->setAudioMix(mix);
    RH_ASSIGN_OR_RETURN(auto in, AssetWriterInput::make(MediaType::Audio, std::move(settings)));
    return std::optional<ExportStream>(ExportStream{out, in});
}

// Video re-encoded: through the video composition when there is one, else the first track's own
// pictures in `format` with its transform written.
Result<std::optional<ExportStream>> encodedVideo(const Asset& asset, const std::optional<VideoComposition>& vc,
                                                 std::string_view format, Value compression, Value explicitSettings) {
    // No video gives an empty optional, as in mixedAudio. Non-null explicitSettings replace the
    // settings built here, and compression is then ignored.
    auto videos = asset.tracksWithMediaType(MediaType::Video);
    if (videos.empty()) return std::optional<ExportStream>();
    ExportStream s;
    if (vc) {
        // Composed as the encoder's NV12 (a plainly scaled picture straight from the source planes,
        // a BT.709 source kept in its matrix), unless the caller draws on BGRA frames.
        const bool bgra = format == "BGRA";
        // Work on a copy, since the caller's composition is const.
        VideoComposition composed = *vc;
        Value settings = explicitSettings.isNull() ? encodedVideoSettings(vc->renderSize, std::move(compression)) : explicitSettings;
        // Must run before the composition goes to the output and the settings are moved into the
        // input; afterwards it would come too late for both.
        if (!bgra) composed.adoptColorMatrixOf(asset, settings);
        RH_ASSIGN_OR_RETURN(auto out, AssetReaderVideoCompositionOutput::make(
                                          videos, bgra ? Value() : pixelFormatSettings("420v")));
        out->setVideoComposition(composed);
        s.output = out;
        RH_ASSIGN_OR_RETURN(s.input, AssetWriterInput::make(MediaType::Video, std::move(settings)));
    } else {
        // Without a video composition only the first video track is exported; further ones are
        // dropped.
        RH_ASSIGN_OR_RETURN(auto out, AssetReaderTrackOutput::make(videos[0], pixelFormatSettings(format)));
        s.output = out;
        Value settings = explicitSettings.isNull() ? encodedVideoSettings(videos[0].naturalSize, std::move(compression))
                                                   : explicitSettings;
        RH_ASSIGN_OR_RETURN(s.input, AssetWriterInput::make(MediaType::Video, std::move(settings)));
        // The pictures are encoded at their natural size, unturned, so a rotated recording plays
        // upright only because its transform is written here. The branch above writes none.
        s.input->setTransform(videos[0].preferredTransform);
    }
    return std::optional<ExportStream>(std::move(s));
}

// A composition's range that every track shows from one unscaled stretch of one file, at one
// offset: the file, the range on its timeline, and (composition track, source track) pairs.
struct SingleSource {
    AssetRef asset;
    MediaTimeRange range;
    // The track pointers are borrowed from the composition, so use them before it changes or goes
    // away.
    std::vector<std::pair<const CompositionTrack*, int32_t>> tracks;
};

// Decides whether a pass-through export of a composition can copy from one file. nullopt is no
// error; it sends plan() on to re-encoding.
std::optional<SingleSource> singleSourceOf(const Composition& comp, const MediaTimeRange& range) {
    SingleSource out;
    std::optional<MediaTime> offset;
    for (const auto& t : comp.compositionTracks()) {
        if (t.mediaType() != MediaType::Video && t.mediaType() != MediaType::Audio) continue;
        const CompositionTrackSegment* only = nullptr;
        for (const auto& seg : t.segments()) {
            // A segment that only touches the edge of the range has an intersection of length zero
            // and does not count.
            MediaTimeRange shown = seg.targetRange.intersection(range);
            if (!(shown.duration > MediaTime::zero())) continue;
            // A second segment in the range rules copying out even when it continues the first
            // without a gap. A gap or a change of speed does so too.
            if (only || seg.isEmpty() || seg.isScaled()) return std::nullopt;
            only = &seg;
        }
        // A track that shows nothing in the range is left out and does not prevent copying.
        if (!only) continue;
        // The segment must show the whole range (a track may end inside it, not start late).
        if (only->targetRange.start > range.start) return std::nullopt;
        // A segment that shows 5 to 15 s of the file at 2 to 12 s of the composition has a shift
        // of 2 - 5 = -3 s.
        MediaTime shift = only->targetRange.start - only->sourceRange.start;
        // One reader with one range serves all the tracks, so they must agree on file and shift.
        // Sound moved by 0.1 s against the picture is enough to refuse.
        if ((offset && *offset != shift) || (out.asset && out.asset != only->sourceAsset)) return std::nullopt;
        offset = shift;
        out.asset = only->sourceAsset;
        out.tracks.emplace_back(&t, only->sourceTrackID);
    }
    // No track had anything to show in the range.
    if (!out.asset || !offset) return std::nullopt;
    // With the shift of -3 s from above, a range of 4 to 8 s in the composition becomes 7 to 11 s
    // in the file.
    out.range = MediaTimeRange::make(range.start - *offset, range.duration);
    return out;
}

}  // namespace export_session_detail

// ---- ExportSessionBase ----

ExportSessionBase::~ExportSessionBase() = default;

// Returns a copy made under the lock, because the export stores the error from a queue thread.
std::optional<Error> ExportSessionBase::error() const {
    std::lock_guard lock(mu_);
    return error_;
}

// Seen by the export between samples; an export not started yet ends cancelled when it would start.
void ExportSessionBase::cancelExport() { cancelled_ = true; }

// Uses a planner that does nothing but return the error, so the failure reaches the caller the
// same way as a real one: logged, stored, status Failed, then the completion. The session is used
// up by it.
void ExportSessionBase::failAsynchronously(Error e, UniqueFunction<void()> completion) {
    run([e]() -> Result<ExportPlan> { return e; }, std::move(completion));
}

void ExportSessionBase::run(std::function<Result<ExportPlan>()> planner, UniqueFunction<void()> completion) {
    // The exchange lets just one of several concurrent callers start the export. The status never
    // returns to Unknown, so a finished, failed or cancelled session cannot be started again.
    AssetExportSessionStatus expected = AssetExportSessionStatus::Unknown;
    if (!status_.compare_exchange_strong(expected, AssetExportSessionStatus::Waiting)) {
        // Started before: the first run reports; this call only answers.
        globalQueue().post([c = std::move(completion)]() mutable {
            // This can run while the first export is still working. The caller must look at
            // status() and not take the call as a sign that the file is ready.
            if (c) c();
        });
        return;
    }
    // The task holds a reference until the completion has run, so the caller may drop the session
    // meanwhile. This needs a session owned by a shared_ptr, as the make functions create it.
    auto self = shared_from_this();
    globalQueue().post([self, planner = std::move(planner), completion = std::move(completion)]() mutable {
        self->status_ = AssetExportSessionStatus::Exporting;
        Status result = okStatus();
        // Cancelled while waiting: the planner does not run and the output path is not touched.
        if (self->cancelled_) {
            result = Error::cancelled();
        } else {
            // The session's properties are read from here on, not when exportAsynchronously was
            // called.
            auto plan = planner();
            result = plan.ok() ? self->execute(*plan) : Status(plan.takeError());
        }
        // A cancel that comes after execute()'s last check changes nothing: the file is complete
        // and the export counts as completed.
        if (result.ok()) {
            // Set before the status, so that whoever sees Completed also reads a progress of 1.
            self->progress_ = 1;
            self->status_ = AssetExportSessionStatus::Completed;
        } else if (self->cancelled_ || result.error().isCancelled()) {
            // Any failure that occurs once cancelling was asked for is reported as a cancel, and
            // error() stays empty.
            self->status_ = AssetExportSessionStatus::Cancelled;
        } else {
            RH_LOG(Error) << "export to " << self->outputURL_ << " failed: " << result.error().debugDescription();
            {
                // Stored before the status changes, so that whoever sees Failed finds the error in
                // place.
                std::lock_guard lock(self->mu_);
                self->error_ = result.error();
            }
            self->status_ = AssetExportSessionStatus::Failed;
        }
        if (completion) completion();
    });
}

// Carries out the plan on the calling thread and returns when the file is finished or given up.
// The path and the streams are checked before a reader or writer exists.
Status ExportSessionBase::execute(ExportPlan& plan) {
    if (outputURL_.empty()) return Error::invalidArgument("no output URL");
    std::error_code ec;
    // With the error code argument, a check that itself fails counts as "no file" instead of
    // throwing.
    if (std::filesystem::exists(outputURL_, ec))
        return mediaError(MediaErrorCode::WriteFailed, "a file already exists at " + outputURL_);
    if (plan.streams.empty()) return mediaError(MediaErrorCode::NoSuchTrack, "nothing to export");
    RH_ASSIGN_OR_RETURN(auto reader, AssetReader::make(plan.source ? plan.source : asset_));
    reader->setTimeRange(plan.range);
    for (auto& s : plan.streams) {
        if (!reader->canAddOutput(s.output)) return mediaError(MediaErrorCode::InvalidState, "cannot read the asset's tracks");
        reader->addOutput(s.output);
    }
    RH_ASSIGN_OR_RETURN(auto writer, AssetWriter::make(outputURL_, fileType_));
    writer->setMetadata(metadata_);
    writer->setShouldOptimizeForNetworkUse(optimizeForNetwork_);
    for (auto& s : plan.streams) {
        if (!writer->canAddInput(s.input)) return mediaError(MediaErrorCode::InvalidSettings, "the writer refuses a track");
        writer->addInput(s.input);
    }
    // True once writing has started, when the file at the path is this export's own. If
    // startWriting() fails, whatever lies at the path is left there.
    bool created = false;
    // Every failure after this point must return through here. Reader and writer are stopped
    // before the file is removed.
    auto abandon = [&](Error e) -> Status {
        reader->cancelReading();
        writer->cancelWriting();
        std::error_code rmError;
        if (created) std::filesystem::remove(outputURL_, rmError);
        return e;
    };
    if (!reader->startReading()) return abandon(reader->error().value_or(mediaError(MediaErrorCode::Unknown, "reading did not start")));
    if (!writer->startWriting()) return abandon(writer->error().value_or(mediaError(MediaErrorCode::WriteFailed, "writing did not start")));
    created = true;
    // Samples keep their source times. For a range of 7 to 11 s the session starts at 7 s, which
    // becomes the beginning of the new file.
    writer->startSessionAtSourceTime(plan.range.start);

    // Holds at most one sample per stream, the next to be written. An ended stream is remembered
    // so that its output is not asked again.
    std::vector<SampleBufferRef> pending(plan.streams.size());
    std::vector<bool> ended(plan.streams.size(), false);
    double total = plan.range.duration.seconds();
    // Copied video can be stored out of display order, with display times such as 0, 3, 1, 2, so
    // the decode time decides where there is one. Other samples are ordered by display time.
    auto orderOf = [](const SampleBufferRef& s) {
        MediaTime dts = s->decodeTimeStamp();
        return dts.isNumeric() ? dts : s->presentationTimeStamp();
    };
    while (true) {
        if (cancelled_) return abandon(Error::cancelled());
        int next = -1;
        // Refills the empty slots, then picks the earliest sample. With video waiting at 0.033 s
        // and audio at 0.023 s, the audio goes first; on a tie the stream listed first wins.
        for (size_t i = 0; i < plan.streams.size(); ++i) {
            if (!pending[i] && !ended[i]) {
                pending[i] = plan.streams[i].output->copyNextSampleBuffer();
                // Null means either the end or a failed read; the reader's status below tells
                // which.
                if (!pending[i]) {
                    ended[i] = true;
                    plan.streams[i].input->markAsFinished();
                }
            }
            if (pending[i] && (next < 0 || orderOf(pending[i]) < orderOf(pending[size_t(next)]))) next = int(i);
        }
        // Must be checked before the loop is left. Otherwise a failed read would look like a
        // normal end and a cut-off file would count as completed.
        if (reader->status() == AssetReaderStatus::Failed)
            return abandon(reader->error().value_or(mediaError(MediaErrorCode::DecodeFailed, "reading failed")));
        if (next < 0) break;
        // Moving the sample out empties the slot, so the next pass fetches a new one for this
        // stream.
        SampleBufferRef s = std::move(pending[size_t(next)]);
        // Samples without a picture, such as sound, skip this step. Changes are made in the buffer
        // that is then appended.
        if (plan.processFrame && s->imageBuffer()) {
            Status st = plan.processFrame(*s->imageBuffer(), s->presentationTimeStamp());
            if (!st.ok()) return abandon(st.takeError());
        }
        if (!plan.streams[size_t(next)].input->appendSampleBuffer(*s))
            return abandon(writer->error().value_or(mediaError(MediaErrorCode::WriteFailed, "a sample was refused")));
        if (total > 0) {
            // With a range of 7 to 11 s, a sample at 9 s gives (9 - 7) / 4 = 0.5. Copied samples
            // from before the range count as 0, and 0.99 is the limit until the writer has
            // finished.
            auto p = float(std::clamp((s->presentationTimeStamp() - plan.range.start).seconds() / total, 0.0, 0.99));
            // Display times jump back between streams and within reordered video, so only a higher
            // value is stored.
            if (p > progress_.load()) progress_ = p;
        }
    }
    writer->endSessionAtSourceTime(plan.range.end());
    // The callback refers to this local promise, so the function must not return before the wait
    // is over.
    std::promise<void> done;
    writer->finishWriting([&done] { done.set_value(); });
    done.get_future().wait();
    // A cancel that came while the writer was finishing still removes the file.
    if (cancelled_) return abandon(Error::cancelled());
    if (writer->status() != AssetWriterStatus::Completed)
        return abandon(writer->error().value_or(mediaError(MediaErrorCode::WriteFailed, "writing did not complete")));
    return okStatus();
}

// ---- AssetExportSession ----

std::vector<std::string> AssetExportSession::allExportPresets() {
    // make() accepts exactly these names. plan() handles any name it does not test for as highest
    // quality, so a new preset needs its own case there.
    return {std::string(kExportPresetHighestQuality), std::string(kExportPresetPassthrough), std::string(kExportPresetAppleM4A)};
}

Result<std::shared_ptr<AssetExportSession>> AssetExportSession::make(AssetRef asset, std::string_view presetName) {
    // plan() dereferences the asset without a check and relies on this one.
    if (!asset) return Error::invalidArgument("no asset");
    auto presets = allExportPresets();
    if (std::find(presets.begin(), presets.end(), presetName) == presets.end())
        return mediaError(MediaErrorCode::InvalidSettings, "unknown export preset '" + std::string(presetName) + "'");
    // The constructor is private, so std::make_shared cannot be used.
    auto s = std::shared_ptr<AssetExportSession>(new AssetExportSession(std::move(asset), std::string(presetName)));
    if (presetName == kExportPresetAppleM4A) s->fileType_ = FileType::M4A;
    return s;
}

void AssetExportSession::exportAsynchronously(UniqueFunction<void()> completion) {
    auto self = std::static_pointer_cast<AssetExportSession>(shared_from_this());
    run([self] { return self->plan(); }, std::move(completion));
}

// Picks the first case that fits, so the order matters: sound only, copy from a composition's
// single file, re-encode what cannot be copied, copy a file's tracks, and last the highest
// quality.
Result<ExportPlan> AssetExportSession::plan() const {
    namespace d = export_session_detail;
    ExportPlan plan;
    RH_ASSIGN_OR_RETURN(plan.range, d::resolveRange(*asset_, timeRange_));
    auto videos = asset_->tracksWithMediaType(MediaType::Video);
    if (preset_ == kExportPresetAppleM4A) {
        RH_ASSIGN_OR_RETURN(auto audio, d::mixedAudio(*asset_, audioMix_, d::aacSettings(128000)));
        if (!audio) return mediaError(MediaErrorCode::NoSuchTrack, "the asset has no sound to export");
        plan.streams.push_back(std::move(*audio));
        return plan;
    }
    // Reached when the caller set the M4A type with another preset. An asset without video passes.
    if (fileType_ == FileType::M4A && !videos.empty())
        return mediaError(MediaErrorCode::InvalidSettings, "an .m4a file holds sound only");
    bool copy = preset_ == kExportPresetPassthrough;
    // Null for an asset that is not a composition.
    auto* comp = dynamic_cast<const Composition*>(asset_.get());
    if (copy && comp && !videoComposition_) {
        // A range inside one stretch of one file is copied from that file.
        if (auto single = d::singleSourceOf(*comp, plan.range)) {
            // Source and range change together: execute() then reads the file on the file's own
            // timeline.
            plan.source = single->asset;
            plan.range = single->range;
            for (const auto& [compTrack, sourceID] : single->tracks) {
                auto t = single->asset->trackWithTrackID(sourceID);
                if (!t) return mediaError(MediaErrorCode::NoSuchTrack, "a composition's source track is gone");
                ExportStream s;
                RH_ASSIGN_OR_RETURN(auto out, AssetReaderTrackOutput::make(*t, Value()));
                s.output = out;
                // Null settings keep the samples as stored, so the writer is given the source
                // track's format description instead.
                RH_ASSIGN_OR_RETURN(s.input, AssetWriterInput::make(t->mediaType, Value(), t->formatDescription));
                // The composition's track has its own transform, which may differ from the one in
                // the file.
                if (t->mediaType == MediaType::Video) s.input->setTransform(compTrack->preferredTransform());
                plan.streams.push_back(std::move(s));
            }
            return plan;
        }
    }
    // Gets compositions that singleSourceOf() turned down and any asset with a video composition
    // that changes the picture. A file with an identity composition goes on to the plain copy.
    if (copy && (comp || (videoComposition_ && !videoComposition_->isIdentityFor(*asset_)))) {
        RH_LOG(Info) << "pass-through export of " << outputURL_ << " is re-encoded: a composition or a video composition cannot be copied";
        std::optional<ExportStream> video;
        if (!videos.empty()) {
            Value compression = Value::dictionary();
            // An unknown rate is left out instead of being passed on as zero.
            if (videos[0].estimatedDataRate > 0)
                compression.set(std::string(kVideoAverageBitRateKey), Value(int64_t(videos[0].estimatedDataRate)));
            compression.set(std::string(kVideoMaxKeyFrameIntervalKey), Value(30));
            RH_ASSIGN_OR_RETURN(video, d::encodedVideo(*asset_, videoComposition_, kPixelFormatNative, compression, Value()));
        }
        if (video) plan.streams.push_back(std::move(*video));
        RH_ASSIGN_OR_RETURN(auto audio, d::mixedAudio(*asset_, audioMix_, d::aacSettings(128000)));
        if (audio) plan.streams.push_back(std::move(*audio));
        return plan;
    }
    if (copy) {
        // Each audio track stays a track of its own here, unlike in the mixed cases. If nothing is
        // added, execute() fails with "nothing to export".
        for (const auto& t : asset_->tracks()) {
            if (t.mediaType != MediaType::Video && t.mediaType != MediaType::Audio) continue;
            ExportStream s;
            RH_ASSIGN_OR_RETURN(auto out, AssetReaderTrackOutput::make(t, Value()));
            s.output = out;
            RH_ASSIGN_OR_RETURN(s.input, AssetWriterInput::make(t.mediaType, Value(), t.formatDescription));
            if (t.mediaType == MediaType::Video) s.input->setTransform(t.preferredTransform);
            plan.streams.push_back(std::move(s));
        }
        return plan;
    }
    RH_ASSIGN_OR_RETURN(auto video, d::encodedVideo(*asset_, videoComposition_, kPixelFormatNative,
                                                     d::highestQualityCompression(), Value()));
    if (video) plan.streams.push_back(std::move(*video));
    RH_ASSIGN_OR_RETURN(auto audio, d::mixedAudio(*asset_, audioMix_, d::aacSettings(256000)));
    if (audio) plan.streams.push_back(std::move(*audio));
    return plan;
}

// ---- SettingsExportSession ----

std::shared_ptr<SettingsExportSession> SettingsExportSession::make(AssetRef asset) {
    // Accepts a null asset; exportAsynchronously() reports it through the completion.
    return std::shared_ptr<SettingsExportSession>(new SettingsExportSession(std::move(asset)));
}

Status SettingsExportSession::processVideoFrame(PixelBuffer&, const MediaTime&) { return okStatus(); }

void SettingsExportSession::exportAsynchronously(UniqueFunction<void()> completion) {
    // Caught before run(), because plan() dereferences the asset.
    if (!asset_) {
        failAsynchronously(Error::invalidArgument("no asset"), std::move(completion));
        return;
    }
    auto self = std::static_pointer_cast<SettingsExportSession>(shared_from_this());
    run([self] { return self->plan(); }, std::move(completion));
}

Result<ExportPlan> SettingsExportSession::plan() {
    namespace d = export_session_detail;
    ExportPlan plan;
    RH_ASSIGN_OR_RETURN(plan.range, d::resolveRange(*asset_, timeRange_));
    // Null settings leave that medium out. With both null the plan has no streams and execute()
    // ends it with an error.
    if (!videoSettings_.isNull()) {
        // Asking for BGRA also keeps encodedVideo() from adopting the source's color matrix. The
        // empty compression goes unused, as explicit settings are given.
        RH_ASSIGN_OR_RETURN(auto video, d::encodedVideo(*asset_, videoComposition_, "BGRA", Value(), videoSettings_));
        if (video) plan.streams.push_back(std::move(*video));
        // The call is virtual, so a subclass's override gets the frames. The reference held here
        // makes no cycle, since the plan lives only as long as the export task.
        auto self = std::static_pointer_cast<SettingsExportSession>(shared_from_this());
        plan.processFrame = [self](PixelBuffer& frame, const MediaTime& t) { return self->processVideoFrame(frame, t); };
    }
    if (!audioSettings_.isNull()) {
        RH_ASSIGN_OR_RETURN(auto audio, d::mixedAudio(*asset_, audioMix_, audioSettings_));
        if (audio) plan.streams.push_back(std::move(*audio));
    }
    return plan;
}

}  // namespace rh
