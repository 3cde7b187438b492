/*
 * Cuts a movie into planned segments, reverses and re-times those that ask for it, and joins the
 * results with sound into a final export. The passes run in the order splitSingle(),
 * reverseSingle(), speedSingle(), mergeInner(), one job at a time: a job's completion posts to
 * splitQueue_, where jobEnded() moves index_ on and queues the next step. Each segment's
 * outputFile carries its result from pass to pass. currentTask_ over totalTasks_ gives the
 * progress, refined by a timer that polls the running session. notifyHandler() tells the caller: 2
 * is progress, 3 done, 4 failed, 5 cancelled.
 */
#include "media/RHVideoMergeAndSplit.h"

#include <cmath>
#include <cstdio>

#include "common/RHWeakTimer.h"
#include "content/RHVideoUtil.h"
#include "platform/foundation/Bundle.h"
#include "platform/media/VideoCompositionAnimationTool.h"
#include "media/RHVideoSettingsHelper.h"
#include "platform/base/Log.h"
#include "platform/foundation/FileManager.h"
#include "platform/media/MediaError.h"
#include "platform/media/MediaSettingsKeys.h"

namespace rh {

namespace merge_and_split {

std::string describe(const std::optional<Error>& e) {
    if (!e) return "(no error) (0)";
    return e->localizedDescription() + " (" + std::to_string(e->code()) + ")";
}

// Stereo AAC at 44.1 kHz and 128 kbit/s, used by initial() only when the caller has set no
// audioSetting.
Value defaultAudioSetting() {
    Value a = Value::dictionary();
    a.set(std::string(kAudioFormatIDKey), std::string(kAudioFormatMPEG4AAC));
    a.set(std::string(kAudioNumberOfChannelsKey), 2);
    a.set(std::string(kAudioSampleRateKey), 44100);
    a.set(std::string(kAudioEncoderBitRateKey), 128000);
    return a;
}

}  // namespace merge_and_split

// The renderer has to be owned by a shared_ptr, because the steps below rely on weak_from_this()
// and shared_from_this().
std::shared_ptr<RHVideoMergeAndSplit> RHVideoMergeAndSplit::initWithAsset(AssetRef asset) {
    return std::shared_ptr<RHVideoMergeAndSplit>(new RHVideoMergeAndSplit(std::move(asset)));
}

// Setting ended_ first silences any report the cancelled sessions might still cause. The segment
// files go with the renderer, so a caller that wants to keep one must move it away before letting
// go; mergedFile is left in place.
RHVideoMergeAndSplit::~RHVideoMergeAndSplit() {
    ended_ = true;
    cancelAllSessions();
    deleteTempFiles();
    stopPoll();
}

// One task per cut, one more per reversal, one more per speed change, and one for the merge. A
// plain segment plus one that is reversed at speed 2, with a merge, gives 1 + 3 + 1 = 5. Segments
// that reuse an earlier result count too, so each pass must raise currentTask_ for them as well;
// enterPass() compares the two numbers for equality.
uint32_t RHVideoMergeAndSplit::countTasks(const SegmentList& plan, bool needMerge) {
    uint32_t n = 0;
    for (const auto& s : plan) n += 1 + (s->reverse ? 1 : 0) + (s->speed != 1.0 ? 1 : 0);
    return n + (needMerge ? 1 : 0);
}

// Runs at each start and again from mergeInner(). It fills in only what is still unset, so the
// repeat changes nothing that is already in place.
void RHVideoMergeAndSplit::initial() {
    if (!splitQueue_) splitQueue_ = std::make_shared<SerialQueue>("SPLIT_QUEUE");
    if (videoSetting.isNull())
        videoSetting = photoStory ? RHVideoSettingsHelper::photoStorySetting() : RHVideoSettingsHelper::videoSetting();
    if (audioSetting.isNull()) audioSetting = merge_and_split::defaultAudioSetting();
    if (!pollTried_) {
        // The first preparation runs on the starting thread: the poll lives on its run loop.
        pollTried_ = true;
        // Variants with this flag keep themselves alive until an end report, even if the caller
        // drops its reference; notifyHandler() lets go of the hold.
        if (variant_.pollHoldsRenderer) pollHold_ = shared_from_this();
        pollLoop_ = RunLoop::current();
        // Without a run loop there is no polling, and progress is reported only as each job ends.
        if (pollLoop_) {
            // Ten polls a second. The timer gets a weak reference, so it does not keep the
            // renderer alive by itself.
            timer_ = TimerWeakTarget::scheduledTimerWithTimeInterval<RHVideoMergeAndSplit>(
                0.1, weak_from_this(), [](RHVideoMergeAndSplit& r, Timer&) { r.checkExportingProgess(); }, true,
                TimerModes::Common);
        }
    }
}

// May be called from any of the threads that end a run, and from the destructor.
void RHVideoMergeAndSplit::stopPoll() {
    if (!pollLoop_) return;
    RunLoop* loop = pollLoop_;
    if (RunLoop::current() == loop) {
        if (timer_) timer_->invalidate();
        return;
    }
    // The timer belongs to its loop: stop it there.
    std::weak_ptr<Timer> weakTimer = timer_;
    // The task captures the timer alone and not this, since the renderer may be gone by the time
    // the loop gets to it.
    loop->post([weakTimer] {
        if (auto t = weakTimer.lock()) t->invalidate();
    });
}

// The one gate to the caller's handler. Reports come from the poll's thread, from splitQueue_ and
// from session completions; the mutex puts them in line, and the check of ended_ under it lets
// only the first of two competing end reports through. The mutex is recursive so that a handler
// may cause another report on its own thread without locking itself out.
void RHVideoMergeAndSplit::notifyHandler(int32_t status, float progress) {
    // Declared before the lock: a poll's hold on the renderer goes after the handler has returned
    // and the lock is released (callers hold the renderer while they report).
    std::shared_ptr<RHVideoMergeAndSplit> released;
    std::lock_guard<std::recursive_mutex> lock(reportMu_);
    if (ended_.load()) return;
    // Every status but 2 ends the run.
    if (status != 2) {
        // Marked before the poll stops and the handler runs: nothing follows an end report.
        ended_ = true;
        stopPoll();
        released = std::move(pollHold_);
    }
    if (handler_) handler_(status, progress);
}

// Overall progress while a job runs. currentTask_ is raised when a job starts, so one is taken off
// to count the finished ones: the second of four tasks at half way gives (2 - 1 + 0.5) / 4 =
// 0.375. A total of 0 would divide by zero and yields 0 instead.
float RHVideoMergeAndSplit::runProgress(float jobProgress) const {
    uint32_t total = totalTasks_.load();
    if (total == 0) return 0;
    float sum = float(currentTask_.load()) - 1.0f + jobProgress;
    return std::fmin(1.0f, float(double(sum) / double(total)));
}

// Overall progress at the end of a job, with the current task counted as finished: the second of
// four gives 0.5. No tasks at all counts as complete.
float RHVideoMergeAndSplit::tasksDone() const {
    uint32_t total = totalTasks_.load();
    return total == 0 ? 1.0f : std::fmin(1.0f, float(double(currentTask_.load()) / double(total)));
}

// Called by the timer. It reports for the first running session in the chain below, so at most one
// report goes out per tick.
void RHVideoMergeAndSplit::checkExportingProgess() {
    if (ended_.load()) return;
    std::shared_ptr<ExportSessionBase> av, avMerge, avExport;
    std::shared_ptr<RHReverseVideoManager> reverser;
    std::shared_ptr<VFAssetExportSession> merge;
    {
        // Only the pointers are copied under the lock. notifyHandler() runs caller code, and a
        // handler that calls cancel() would take sessionMu_ again, which is not recursive.
        std::lock_guard<std::mutex> lock(sessionMu_);
        av = avSession_;
        reverser = reverserSession_;
        merge = mergeSession_;
        avMerge = avMergeSession_;
        avExport = avExportSession_;
    }
    // These sessions are judged by progress alone. The open interval leaves out one that has not
    // begun and one that is finished but still held.
    auto inside = [](float p) { return p > 0 && p < 1; };
    if (av && av->status() == AssetExportSessionStatus::Exporting) notifyHandler(2, runProgress(av->progress()));
    else if (reverser && reverser->status() == 2) notifyHandler(2, runProgress(reverser->progress()));
    else if (merge && inside(merge->exportProgress())) notifyHandler(2, runProgress(merge->exportProgress()));
    else if (avExport && inside(avExport->progress())) notifyHandler(2, runProgress(avExport->progress()));
    else if (avMerge && inside(avMerge->progress())) notifyHandler(2, runProgress(avMerge->progress()));
}

// Posts a step to splitQueue_ instead of calling it, so each step starts after the present one has
// returned. The weak reference lets a queued step lapse if the renderer is gone.
void RHVideoMergeAndSplit::queueStep(void (RHVideoMergeAndSplit::*step)()) {
    std::weak_ptr<RHVideoMergeAndSplit> weakSelf = weak_from_this();
    splitQueue_->post([weakSelf, step] {
        if (auto self = weakSelf.lock()) ((*self).*step)();
    });
}

void RHVideoMergeAndSplit::splitAndMerge(RHRenderHandler handler) {
    needMerge_ = true;
    split(std::move(handler));
}

// Starts the passes. The segments must be in place beforehand, since the task total is taken from
// them here.
void RHVideoMergeAndSplit::split(RHRenderHandler handler) {
    handler_ = std::move(handler);
    initial();
    if (segments.empty()) {
        // With no segments but a merge wanted, the cut passes are skipped and mergeInner() renders
        // the whole asset as a single task.
        if (needMerge_) {
            totalTasks_ = 1;
            queueStep(&RHVideoMergeAndSplit::mergeInner);
        } else {
            notifyHandler(4, 1.0f);
        }
        return;
    }
    totalTasks_ = countTasks(segments, needMerge_);
    std::weak_ptr<RHVideoMergeAndSplit> weakSelf = weak_from_this();
    splitQueue_->post([weakSelf] {
        if (auto self = weakSelf.lock()) {
            // index_ is reset on the queue, because the passes that advance it run there.
            self->index_ = 0;
            self->splitSingle();
        }
    });
}

// Joins segments whose outputFile is already set, without cutting anything. The merge is set up on
// the calling thread rather than on splitQueue_.
void RHVideoMergeAndSplit::merge(RHRenderHandler handler) {
    totalTasks_ = 1;
    currentTask_ = 0;
    index_ = 0;
    handler_ = std::move(handler);
    initial();
    mergeInner();
}

// Reverses without a cut pass: the segment has no outputFile yet, so reverseSingle() reads
// straight from asset. That is why the total is one task, which the reversal completes.
void RHVideoMergeAndSplit::reverse(RHRenderHandler handler) {
    MediaTime duration = asset ? asset->duration() : MediaTime::invalid();
    segments = TimeMachineEffectFactory::genSegments(std::string("reverse"), MediaTime::zero(), duration).value_or(SegmentList{});
    totalTasks_ = 1;
    currentTask_ = 0;
    index_ = 0;
    std::weak_ptr<RHVideoMergeAndSplit> weakSelf = weak_from_this();
    // Wraps the caller's handler so that the reversed file has been moved to mergedFile before the
    // caller hears that the run is done. The wrapper is stored in the renderer itself, so a strong
    // capture would form a cycle and keep it alive.
    handler_ = [weakSelf, handler = std::move(handler)](int32_t status, float progress) {
        auto self = weakSelf.lock();
        if (status == 3 && self && !self->segments.empty() && self->segments.front()->outputFile && self->mergedFile) {
            (void)FileManager::removeItem(*self->mergedFile);
            // If the rename fails, or no mergedFile was set, the result stays in the segment's
            // outputFile.
            if (std::rename(self->segments.front()->outputFile->c_str(), self->mergedFile->c_str()) == 0)
                self->segments.front()->outputFile.reset();
        }
        if (handler) handler(status, progress);
    };
    initial();
    // No plan means nothing to reverse, which is reported as a failure.
    if (segments.empty()) {
        notifyHandler(4, 1.0f);
        return;
    }
    reverseSingle();
}

MediaTime RHVideoMergeAndSplit::assetDuration() const { return asset ? asset->duration() : MediaTime::invalid(); }

// Plans the segments from start and the asset's duration, then cuts and merges them. If the
// factory gives no plan the run does not fail here: split() sees an empty list and goes straight
// to the merge, which exports the whole asset. The next two methods work the same way.
void RHVideoMergeAndSplit::alopha(const MediaTime& start, RHRenderHandler handler) {
    segments = TimeMachineEffectFactory::genSegments(std::string("alopha"), start, assetDuration()).value_or(SegmentList{});
    splitAndMerge(std::move(handler));
}

void RHVideoMergeAndSplit::epicize(const MediaTime& start, RHRenderHandler handler) {
    segments = TimeMachineEffectFactory::genSegments(std::string("epicize"), start, assetDuration()).value_or(SegmentList{});
    splitAndMerge(std::move(handler));
}

void RHVideoMergeAndSplit::duet(const MediaTime& start, RHRenderHandler handler) {
    segments = TimeMachineEffectFactory::genSegments(std::string("duet"), start, assetDuration()).value_or(SegmentList{});
    splitAndMerge(std::move(handler));
}

// Entry check shared by the three passes. True means index_ names a segment to work on; false
// means the caller must return at once, because the run has ended or the next step is already
// queued. The order counts: an ended run stays silent, and a cancel wins over a completed one.
bool RHVideoMergeAndSplit::enterPass(void (RHVideoMergeAndSplit::*next)()) {
    if (ended_.load()) return false;
    if (cancelled_.load()) {
        notifyHandler(5, tasksDone());
        return false;
    }
    // Reached only when no merge is wanted, as the merge's own task is not counted until
    // mergeInner(). It can end the run in mid-pass: of three segments with only the first
    // reversed, the total is 4, and the run is done right after that reversal.
    if (currentTask_.load() == totalTasks_.load()) {
        index_ = 0;
        notifyHandler(3, 1.0f);
        return false;
    }
    if (index_ >= segments.size()) {
        index_ = 0;
        // A null next marks the last pass, after which comes the merge or the end.
        if (next) queueStep(next);
        else if (needMerge_) queueStep(&RHVideoMergeAndSplit::mergeInner);
        else notifyHandler(3, 1.0f);
        return false;
    }
    return true;
}

// Common end of a cut, a reversal or a speed change, whether it ran or could not be set up. Only
// status 3 uses bookkeeping and again, so callers that report a failure may pass an empty function
// and null. After a failure or a cancel no step is queued, and the run stops there.
void RHVideoMergeAndSplit::jobEnded(int status, const std::optional<Error>& error, const char* failLog,
                                    const char* cancelLog, const std::function<void()>& bookkeeping,
                                    void (RHVideoMergeAndSplit::*again)()) {
    switch (status) {
        case 3:
            // Runs before index_ moves on, because the bookkeeping functions write to
            // segments[index_].
            bookkeeping();
            notifyHandler(2, tasksDone());
            ++index_;
            queueStep(again);
            break;
        case 5:
            RH_LOG(Error) << cancelLog << " " << index_;
            notifyHandler(5, tasksDone());
            break;
        // Waiting and exporting are not ends, so they are ignored.
        case 1:
        case 2:
            break;
        // Anything else, an unknown status included, counts as a failure.
        default:
            RH_LOG(Error) << failLog << merge_and_split::describe(error);
            notifyHandler(4, tasksDone());
            break;
    }
}

// Cuts segments[index_] out of the asset, or reuses an earlier cut.
void RHVideoMergeAndSplit::splitSingle() {
    {
        std::lock_guard<std::mutex> lock(sessionMu_);
        // Drops the session of the previous cut, so that the poll and a cancel no longer reach it.
        avSession_.reset();
    }
    if (!enterPass(&RHVideoMergeAndSplit::reverseSingle)) return;
    // Raised before the search for a match, so that a reused cut counts as a task too.
    ++currentTask_;
    SegmentRef s = segments[index_];
    // Only earlier segments are searched, as their files are already there. A stretch that appears
    // three times is exported once, and the other two share its path. The later passes write to
    // new files, so sharing is not disturbed.
    for (size_t i = 0; i < index_; ++i) {
        if (s->isEqualSameDuration(segments[i].get())) {
            s->outputFile = segments[i]->outputFile;
            notifyHandler(2, tasksDone());
            ++index_;
            splitSingle();
            return;
        }
    }
    // A missing asset shows up here as a failed make().
    auto made = AssetExportSession::make(asset, variant_.cutPreset);
    if (!made.ok()) {
        jobEnded(4, made.error(), "Video export failed with error: ", "", [] {}, nullptr);
        return;
    }
    std::shared_ptr<AssetExportSession> session = *made;
    session->setOutputFileType(FileType::MPEG4);
    session->setOutputURL(s->generateOutputFile());
    session->setTimeRange(MediaTimeRange::fromStartEnd(s->startTime, s->endTime));
    session->setShouldOptimizeForNetworkUse(false);
    {
        std::lock_guard<std::mutex> lock(sessionMu_);
        // Stored before the export starts, so the poll and cancelAllSessions() can reach it. A
        // cancel that comes just before this misses the session, but enterPass() sees the flag at
        // the next step.
        avSession_ = session;
    }
    std::weak_ptr<RHVideoMergeAndSplit> weakSelf = weak_from_this();
    // The completion only hops over to splitQueue_, where the passes use index_ and segments. It
    // holds the renderer weakly at both stages: if the renderer goes away, the result is dropped.
    session->exportAsynchronously([weakSelf, session] {
        auto self = weakSelf.lock();
        if (!self) return;
        self->splitQueue_->post([weakSelf, session] {
            if (auto me = weakSelf.lock())
                me->jobEnded(int(session->status()), session->error(), "Video export failed with error: ",
                             "SPLIT AVAssetExportSessionStatusCancelled", [] {}, &RHVideoMergeAndSplit::splitSingle);
        });
    });
}

// Second pass: replaces the file of each segment marked reverse with a backward one.
void RHVideoMergeAndSplit::reverseSingle() {
    {
        std::lock_guard<std::mutex> lock(sessionMu_);
        reverserSession_.reset();
        avSession_.reset();
    }
    if (!enterPass(&RHVideoMergeAndSplit::speedSingle)) return;
    SegmentRef s = segments[index_];
    // Skipped without raising currentTask_, because countTasks() has no reversal task for it.
    if (!s->reverse) {
        ++index_;
        reverseSingle();
        return;
    }
    for (size_t i = 0; i < index_; ++i) {
        // The earlier segment must be reversed as well. An equal stretch that plays forward still
        // has its forward file.
        if (segments[i]->reverse && s->isEqualSameDuration(segments[i].get())) {
            s->outputFile = segments[i]->outputFile;
            ++currentTask_;
            notifyHandler(2, tasksDone());
            ++index_;
            reverseSingle();
            return;
        }
    }
    ++currentTask_;
    // The cut file if there is one, otherwise the whole asset, as when reverse() starts here.
    AssetRef source = s->outputFile ? AssetRef(URLAsset::make(*s->outputFile)) : asset;
    auto reverser = RHReverseVideoManager::exportSessionWithAsset(source);
    reverser->setVideoSettings(videoSetting);
    reverser->setOutputFileType(FileType::MPEG4);
    reverser->setShouldOptimizeForNetworkUse(false);
    // A new path, because the source file is being read and may be shared with an equal segment.
    reverser->setOutputURL(Segment::generateUUIDFilePath());
    reverser->setAudioSettings(audioSetting);
    {
        std::lock_guard<std::mutex> lock(sessionMu_);
        reverserSession_ = reverser;
    }
    // The reversal's completion keeps the renderer until it has reported.
    std::shared_ptr<RHVideoMergeAndSplit> self = shared_from_this();
    // A raw pointer, so that the reverser does not own itself through its own completion handler;
    // reverserSession_ keeps it alive.
    RHReverseVideoManager* raw = reverser.get();
    (void)reverser->exportAsynchronouslyWithCompletionHandler([self, raw] {
        // Copied out here, as the next step on the queue resets reverserSession_ and the pointer
        // must not be used after that.
        int status = raw->status();
        std::optional<Error> error = raw->error();
        std::string out = raw->outputURL();
        self->splitQueue_->post([self, status, error, out] {
            self->jobEnded(
                status, error, "Video reverse export failed with error: ", "reverse AVAssetExportSessionStatusCancelled",
                [&] {
                    SegmentRef seg = self->segments[self->index_];
                    if (seg->outputFile) {
                        seg->putFile("OLD_REVERSE", *seg->outputFile);
                        seg->putFile("REVERSE", *seg->outputFile);
                    }
                    // From here on the speed pass reads the reversed file.
                    seg->outputFile = out;
                },
                &RHVideoMergeAndSplit::reverseSingle);
        });
    });
}

// Third and last pass: re-times each segment whose speed is not 1.
void RHVideoMergeAndSplit::speedSingle() {
    {
        std::lock_guard<std::mutex> lock(sessionMu_);
        avSession_.reset();
    }
    if (!enterPass(nullptr)) return;
    SegmentRef s = segments[index_];
    // The same exact comparison as in countTasks(). If the two differed, currentTask_ would no
    // longer meet totalTasks_.
    if (s->speed == 1.0) {
        ++index_;
        speedSingle();
        return;
    }
    for (size_t i = 0; i < index_; ++i) {
        const SegmentRef& e = segments[i];
        // Direction and speed must match too, since the files now differ by both.
        if (e->reverse == s->reverse && e->speed == s->speed && s->isEqualSameDuration(e.get())) {
            s->outputFile = e->outputFile;
            ++currentTask_;
            notifyHandler(2, tasksDone());
            ++index_;
            speedSingle();
            return;
        }
    }
    ++currentTask_;
    const char* failLog = "Video speed export failed with error: ";
    AssetRef source = s->outputFile ? AssetRef(URLAsset::make(*s->outputFile)) : asset;
    auto videos = source->tracksWithMediaType(MediaType::Video);
    MediaTime d = source->duration();
    if (videos.empty() || !d.isNumeric()) {
        jobEnded(4, mediaError(MediaErrorCode::NoSuchTrack, "The stretch to re-time has no readable video"), failLog, "",
                 [] {}, nullptr);
        return;
    }
    const AssetTrack& v = videos.front();
    // 600 units per second stands in when the track gives no usable time scale.
    int32_t ts = v.naturalTimeScale > 0 ? v.naturalTimeScale : 600;
    auto c = MutableComposition::make();
    (void)c->insertTimeRange(MediaTimeRange::make(MediaTime::zero(), d), source, MediaTime::zero());
    CompositionTrack* t = c->mutableTrackCompatibleWithTrack(v);
    // The whole source is laid in and then stretched to duration / speed: 4 s becomes 2 s at speed
    // 2 and 8 s at speed 0.5.
    MediaTime n = MediaTime::makeWithSeconds(d.seconds() / s->speed, ts);
    (void)c->scaleTimeRange(MediaTimeRange::make(MediaTime::zero(), d), n);
    // Speeding up packs the frames closer together. A 30 fps source at speed 8 would need 240 fps,
    // which is 1/240 s a frame.
    float rate = float(v.nominalFrameRate * s->speed);
    MediaTime f = MediaTime::makeWithSeconds(1.0 / double(rate), ts);
    // 5/600 s is 1/120 s, the shortest frame allowed. Where the frames would be shorter, a video
    // composition holds the output to 120 fps; speed 4 from 30 fps lands on the limit and needs
    // none.
    const MediaTime floor = MediaTime::make(5, 600);
    std::optional<VideoComposition> vc;
    if (f < floor && t) {
        VideoComposition comp;
        comp.frameDuration = floor;
        // The size after the track's transform: a 1920x1080 picture turned by 90 degrees renders
        // at 1080x1920. fabs keeps the size positive whatever the transform does.
        Rect r = v.preferredTransform.applyToRect(Rect(0, 0, v.naturalSize.width, v.naturalSize.height));
        comp.renderSize = Size(std::fabs(r.width()), std::fabs(r.height()));
        VideoCompositionInstruction instruction;
        instruction.timeRange = MediaTimeRange::make(MediaTime::zero(), n);
        auto layer = VideoCompositionLayerInstruction::forTrack(t->trackID());
        layer.setOpacity(1.0);
        layer.setTransform(v.preferredTransform);
        instruction.layerInstructions.push_back(std::move(layer));
        comp.instructions.push_back(std::move(instruction));
        vc = std::move(comp);
    } else if (t) {
        t->setPreferredTransform(v.preferredTransform);
    }
    auto made = AssetExportSession::make(c, kExportPresetHighestQuality);
    if (!made.ok()) {
        jobEnded(4, made.error(), failLog, "", [] {}, nullptr);
        return;
    }
    std::shared_ptr<AssetExportSession> session = *made;
    std::string out = Segment::generateUUIDFilePath();
    session->setOutputURL(out);
    session->setOutputFileType(FileType::MPEG4);
    session->setMetadata(source->commonMetadata());
    session->setVideoComposition(vc);
    {
        std::lock_guard<std::mutex> lock(sessionMu_);
        avSession_ = session;
    }
    std::weak_ptr<RHVideoMergeAndSplit> weakSelf = weak_from_this();
    session->exportAsynchronously([weakSelf, session, out] {
        auto self = weakSelf.lock();
        if (!self) return;
        self->splitQueue_->post([weakSelf, session, out] {
            auto me = weakSelf.lock();
            if (!me) return;
            me->jobEnded(
                int(session->status()), session->error(), "Video speed export failed with error: ",
                "SPEED AVAssetExportSessionStatusCancelled",
                [&] {
                    SegmentRef seg = me->segments[me->index_];
                    // putFile() gets the old path before outputFile is overwritten with the new
                    // one.
                    if (seg->outputFile) seg->putFile("OLD_SPEED", *seg->outputFile);
                    seg->outputFile = out;
                    seg->putFile("SPEED", out);
                },
                &RHVideoMergeAndSplit::speedSingle);
        });
    });
}

VideoComposition RHVideoMergeAndSplit::compositionCrop(const Asset& a) const {
    Size size = photoStory ? RHVideoSettingsHelper::exportedPhotoStorySize() : RHVideoSettingsHelper::exportedVideoSize();
    return aspectFillCropComposition(a, size);
}

// Lays the segment files end to end on one video track and adds the voice and the song under them.
// Returns null if a segment could not be opened or inserted; the loop still goes on, so that the
// log names the other broken ones too.
std::shared_ptr<MutableComposition> RHVideoMergeAndSplit::buildMergedComposition() {
    auto c = MutableComposition::make();
    CompositionTrack* video = c->addMutableTrack(MediaType::Video);
    // Where the next segment begins. It moves only after a successful insert.
    MediaTime cursor = MediaTime::zero();
    bool incomplete = false;
    for (const SegmentRef& s : segments) {
        auto a = s->outputFile ? URLAsset::make(*s->outputFile) : nullptr;
        auto videos = a ? a->tracksWithMediaType(MediaType::Video) : std::vector<AssetTrack>{};
        MediaTime d = a ? a->duration() : MediaTime::invalid();
        if (videos.empty() || !d.isNumeric()) {
            incomplete = true;
            RH_LOG(Error) << "merge: cannot open the segment file " << (s->outputFile ? *s->outputFile : "(none)");
            continue;
        }
        MediaTime n = cursor + d;
        bool last = false;
        // A limit of 0 or less means no limit. With a limit of 10 s, a cursor at 8 s and a segment
        // of 5 s, the overshoot x is 3, so the segment is trimmed to 2 s and is the last.
        if (maxMergeSeconds > 0) {
            double x = n.seconds() - maxMergeSeconds;
            if (x > 0) {
                // The limit was already reached before this segment, so none of it fits.
                if (d.seconds() - x <= 0) break;
                d = d - MediaTime::makeWithSeconds(x, d.timescale);
                n = cursor + d;
                last = true;
            }
        }
        if (!video->insertTimeRange(MediaTimeRange::make(MediaTime::zero(), d), a, videos.front(), cursor).ok()) {
            incomplete = true;
            RH_LOG(Error) << "merge: cannot insert the segment file " << *s->outputFile;
            continue;
        }
        cursor = n;
        if (last) break;
    }
    // The length of the picture, which bounds both sounds below.
    const MediaTime length = cursor;
    // Voice: as composed, not cut, reversed or re-timed, but never past the end of the picture.
    CompositionTrack* voice = c->addMutableTrack(MediaType::Audio);
    auto voices = asset ? asset->tracksWithMediaType(MediaType::Audio) : std::vector<AssetTrack>{};
    // The mix rate decides which sounds go in: 1 takes the voice alone, 0 the song alone, and a
    // value between them takes both.
    if (!voices.empty() && voices.size() >= variant_.voiceMinSoundTracks && audioMixRate > 0) {
        MediaTimeRange range = voices.front().timeRange;
        range.duration = MediaTime::min(range.duration, length);
        if (range.duration > MediaTime::zero()) (void)voice->insertTimeRange(range, asset, voices.front(), MediaTime::zero());
    }
    if (audioUrl && audioMixRate < 1) {
        auto song = URLAsset::make(*audioUrl);
        auto songTracks = song->tracksWithMediaType(MediaType::Audio);
        CompositionTrack* songTrack = c->addMutableTrack(MediaType::Audio);
        MediaTime o = audioOffset.value_or(MediaTime::zero());
        if (!songTracks.empty() && song->duration().isNumeric()) {
            // A song that ends before the picture gives what it has.
            MediaTime take = MediaTime::min(length, song->duration() - o);
            if (take > MediaTime::zero())
                (void)songTrack->insertTimeRange(MediaTimeRange::make(o, take), song, songTracks.front(), MediaTime::zero());
        }
    }
    if (incomplete) return nullptr;
    return c;
}

// Builds the final movie and picks the exporter for it. It runs on splitQueue_ after the passes,
// or on the caller's thread from merge().
void RHVideoMergeAndSplit::mergeInner() {
    {
        std::lock_guard<std::mutex> lock(sessionMu_);
        avSession_.reset();
        mergeSession_.reset();
    }
    if (ended_.load()) return;
    if (cancelled_.load()) {
        notifyHandler(5, 1.0f);
        return;
    }
    initial();
    if (!asset) {
        // Nothing to render: the same failure a cut of a missing asset reports.
        ++currentTask_;
        RH_LOG(Error) << "Video export failed with error: "
                      << merge_and_split::describe(AssetExportSession::make(asset, variant_.cutPreset).error());
        notifyHandler(4, 1.0f);
        return;
    }
    // With no segments the asset itself is exported, without a composition around it.
    AssetRef c = asset;
    if (!segments.empty()) {
        auto merged = buildMergedComposition();
        if (!merged) {
            // A klippet missing a stretch is not reported done.
            ++currentTask_;
            notifyHandler(4, 1.0f);
            return;
        }
        c = merged;
    }
    ++currentTask_;
    if (mergedFile) (void)FileManager::removeItem(*mergedFile);
    else mergedFile = Segment::generateUUIDFilePath();
    // Called after the cancel check and before a final session exists, so a cancel made from here
    // is settled in finalEnded().
    if (beforeFinalExportForTesting_) beforeFinalExportForTesting_(*this);

    // A photo story is drawn from a picture of asset and does not use c.
    if (photoStory) {
        photoStoryExport(filterGroup != nullptr);
        return;
    }
    size_t soundTracks = c->tracksWithMediaType(MediaType::Audio).size();
    std::weak_ptr<RHVideoMergeAndSplit> weakSelf = weak_from_this();
    // Without a filter and with a single sound track there is nothing to blend, so a plain session
    // will do. Voice plus song makes two tracks and goes to VFAssetExportSession below, the only
    // one here that is given the mix rate and the filter.
    if (variant_.passthroughFinal || (!filterGroup && soundTracks == 1)) {
        std::shared_ptr<ExportSessionBase> session;
        if (variant_.passthroughFinal) {
            auto made = AssetExportSession::make(c, kExportPresetPassthrough);
            if (!made.ok()) {
                finalEnded(4, made.error());
                return;
            }
            session = *made;
        } else {
            auto settings = SettingsExportSession::make(c);
            settings->setVideoSettings(videoSetting);
            settings->setAudioSettings(audioSetting);
            session = settings;
        }
        session->setOutputFileType(FileType::MPEG4);
        session->setOutputURL(*mergedFile);
        session->setVideoComposition(compositionCrop(*c));
        {
            std::lock_guard<std::mutex> lock(sessionMu_);
            avMergeSession_ = session;
        }
        session->exportAsynchronously([weakSelf, session] {
            auto self = weakSelf.lock();
            if (!self) return;
            self->finalEnded(int(session->status()), session->error());
            // The release is posted because this code still runs inside the session's completion,
            // and because cancelAllSessions() holds sessionMu_ while it calls into the session.
            self->splitQueue_->post([weakSelf] {
                if (auto me = weakSelf.lock()) {
                    std::lock_guard<std::mutex> lock(me->sessionMu_);
                    me->avMergeSession_.reset();
                }
            });
        });
        return;
    }
    auto session = VFAssetExportSession::initWithAsset(c);
    session->setVideoSettings(videoSetting);
    session->setAudioSettings(audioSetting);
    session->setOutputFileType(FileType::MPEG4);
    session->setAudioMixRate(audioMixRate);
    session->setFilterGroup(filterGroup);
    session->setOutputUrl(*mergedFile);
    session->setPhotoStory(photoStory);
    {
        std::lock_guard<std::mutex> lock(sessionMu_);
        mergeSession_ = session;
    }
    // Raw for the same reason as in reverseSingle(): the handler must not own its session.
    // mergeSession_ keeps it alive until the task posted below.
    VFAssetExportSession* raw = session.get();
    session->exportAsynchronouslyWithCompletionHandler([weakSelf, raw] {
        auto self = weakSelf.lock();
        if (!self) return;
        std::optional<Error> error = raw->error();
        if (error && !error->isCancelled()) RH_LOG(Error) << "merge error occur:" << error->debugDescription();
        // The outcome is read from the error alone: none is 3, a cancel is 5, anything else is 4.
        self->finalEnded(error ? (error->isCancelled() ? 5 : 4) : 3, error);
        self->splitQueue_->post([weakSelf] {
            auto me = weakSelf.lock();
            if (!me) return;
            std::shared_ptr<VFAssetExportSession> s;
            {
                std::lock_guard<std::mutex> lock(me->sessionMu_);
                // Moved out under the lock, so that cancelExport() and the release below happen
                // without holding it.
                s = std::move(me->mergeSession_);
            }
            if (s) s->cancelExport();
        });
    });
}

// The still picture for a photo story. A filter that fails falls back to the unfiltered picture,
// so the result is null only when the asset yields no thumbnail.
ImagePtr RHVideoMergeAndSplit::photoStoryPicture(bool withFilter) const {
    auto thumbnail = RHVideoUtil::thumbnailFromVideo(asset);
    ImagePtr picture = thumbnail ? thumbnail->image() : nullptr;
    if (!picture || !withFilter || !filterGroup) return picture;
    FilterImage source = FilterImage::withImage(*picture);
    auto filtered = filterGroup->process(source);
    if (!filtered.ok()) return picture;
    auto drawn = FilterContext::createImage(*filtered, source.extent());
    return drawn.ok() ? *drawn : picture;
}

// Makes a ten-second movie from one still picture. A black clip from the bundle supplies the video
// track, the picture is laid over it by the animation tool, and the song, if any, goes underneath.
void RHVideoMergeAndSplit::photoStoryExport(bool withFilter) {
    const MediaTime tenSeconds = MediaTime::make(300, 30);
    std::optional<std::string> blackPath = Bundle::main().pathForResource("black", "mov");
    auto black = blackPath ? URLAsset::make(*blackPath) : nullptr;
    auto blackVideo = black ? black->tracksWithMediaType(MediaType::Video) : std::vector<AssetTrack>{};
    ImagePtr picture = photoStoryPicture(withFilter);
    if (blackVideo.empty() || !picture) {
        RH_LOG(Error) << "photo story: " << (blackVideo.empty() ? "no black.mov in the bundle" : "no first frame");
        notifyHandler(4, 1.0f);
        return;
    }
    auto c = MutableComposition::make();
    CompositionTrack* video = c->addMutableTrack(MediaType::Video);
    (void)video->insertTimeRange(MediaTimeRange::make(MediaTime::zero(), tenSeconds), black, blackVideo.front(), MediaTime::zero());
    video->setPreferredTransform(blackVideo.front().preferredTransform);

    Size size = RHVideoSettingsHelper::exportedPhotoStorySize();
    auto pictureLayer = CompositionLayer::make();
    pictureLayer->contents = picture;
    pictureLayer->frame = Rect(0, 0, size.width, size.height);
    pictureLayer->opacity = 1.0;
    auto parent = CompositionLayer::make();
    auto videoLayer = CompositionLayer::make();
    parent->frame = videoLayer->frame = Rect(0, 0, size.width, size.height);
    parent->addSublayer(videoLayer);
    // Added after the video layer and of the same size, so it covers the black clip completely.
    parent->addSublayer(pictureLayer);
    VideoComposition vc;
    vc.renderSize = size;
    // Ten seconds thus take two frames.
    vc.frameDuration = MediaTime::make(5, 1);  // five seconds a frame: the picture does not move
    vc.animationTool = VideoCompositionAnimationTool::make(videoLayer, parent);
    VideoCompositionInstruction instruction;
    instruction.timeRange = MediaTimeRange::make(MediaTime::zero(), c->duration());
    instruction.layerInstructions.push_back(VideoCompositionLayerInstruction::forTrack(video->trackID()));
    vc.instructions.push_back(std::move(instruction));

    CompositionTrack* sound = c->addMutableTrack(MediaType::Audio);
    if (audioUrl) {
        auto song = URLAsset::make(*audioUrl);
        auto songTracks = song->tracksWithMediaType(MediaType::Audio);
        MediaTime o = audioOffset.value_or(MediaTime::zero());
        if (!songTracks.empty() && song->duration().isNumeric()) {
            MediaTime take = MediaTime::min(tenSeconds, song->duration() - o);
            if (take > MediaTime::zero())
                (void)sound->insertTimeRange(MediaTimeRange::make(o, take), song, songTracks.front(), MediaTime::zero());
        }
    }
    // Every photo story plays and shares with one sound track: silence where the song gives none.
    const MediaTime soundEnd = sound->timeRange().end();
    // A song that gives 7 s is followed by an empty range from 7 s to 10 s.
    if (soundEnd < tenSeconds) (void)sound->insertEmptyTimeRange(MediaTimeRange::fromStartEnd(soundEnd, tenSeconds));
    auto made = AssetExportSession::make(c, kExportPresetHighestQuality);
    if (!made.ok()) {
        finalEnded(4, made.error());
        return;
    }
    std::shared_ptr<AssetExportSession> session = *made;
    session->setVideoComposition(vc);
    session->setOutputFileType(FileType::MPEG4);
    session->setOutputURL(*mergedFile);
    session->setShouldOptimizeForNetworkUse(false);
    {
        std::lock_guard<std::mutex> lock(sessionMu_);
        avExportSession_ = session;
    }
    std::weak_ptr<RHVideoMergeAndSplit> weakSelf = weak_from_this();
    // Handled as in mergeInner(): report first, then drop the session on splitQueue_.
    session->exportAsynchronously([weakSelf, session] {
        auto self = weakSelf.lock();
        if (!self) return;
        self->finalEnded(int(session->status()), session->error());
        self->splitQueue_->post([weakSelf] {
            if (auto me = weakSelf.lock()) {
                std::lock_guard<std::mutex> lock(me->sessionMu_);
                me->avExportSession_.reset();
            }
        });
    });
}

// Common end of the final exports. It runs directly in the session's completion, not on
// splitQueue_, and always reports full progress with an end status.
void RHVideoMergeAndSplit::finalEnded(int status, const std::optional<Error>& error) {
    // A cancel that came while the final session was being set up (after the last check, before the
    // session could be reached by cancelAllSessions) finds nothing to stop: the session completes.
    // The cancel still wins: the caller asked for no movie, so it gets none and hears "cancelled".
    if (status == 3 && cancelled_.load()) {
        if (mergedFile) (void)FileManager::removeItem(*mergedFile);
        status = 5;
    }
    switch (status) {
        case 3: notifyHandler(3, 1.0f); break;
        case 5: notifyHandler(5, 1.0f); break;
        case 1:
        case 2: break;
        default:
            if (error) RH_LOG(Error) << "final export failed: " << error->debugDescription();
            notifyHandler(4, 1.0f);
            break;
    }
}

// The flag is set before the sessions are stopped, so a step that starts a session too late to be
// stopped still finds it at the next check. Nothing is reported from here: the caller hears 5 from
// the step or completion that notices the cancel, which is why ended_ stays untouched.
void RHVideoMergeAndSplit::cancel() {
    cancelled_ = true;
    cancelAllSessions();
    stopPoll();
}

// cancelExport() is called with sessionMu_ held, so a completion must not take that mutex
// directly; the ones above do so only in tasks posted to splitQueue_.
void RHVideoMergeAndSplit::cancelAllSessions() {
    std::lock_guard<std::mutex> lock(sessionMu_);
    if (avSession_) avSession_->cancelExport();
    if (reverserSession_) reverserSession_->cancelExport();
    if (mergeSession_) mergeSession_->cancelExport();
    if (avMergeSession_) avMergeSession_->cancelExport();
    if (avExportSession_) avExportSession_->cancelExport();
}

// Covers the files of the segments only, not mergedFile.
void RHVideoMergeAndSplit::deleteTempFiles() {
    for (const SegmentRef& s : segments) s->deleteOutputFile();
}

}  // namespace rh
