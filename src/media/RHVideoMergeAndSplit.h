// RHVideoMergeAndSplit: the final render of a klippet. Over the composed klippet and a time-effect
// plan it cuts every segment's stretch into a file, reverses the reversed ones, re-times the ones
// not at speed 1, then lays the files end to end with the voice and the song under them and exports
// the result through the colour filter with the balance mix (or through the plain export when
// there is no filter and exactly one sound track).
//
// Every export job is one task; reusing an earlier segment's file counts as its task, so the count
// is fixed before the run. Reports (status, progress): 2 with the run's fraction done, then exactly
// one end report - 3 completed, 4 failed, 5 cancelled - after which nothing follows, from whichever
// thread produced it. A 0.1 s poll on the starting thread's run loop reports the job's progress.
//
// Threads: configure and start on one thread (with a run loop for the poll); the steps run on the
// serial queue "SPLIT_QUEUE"; one export job at a time. A renderer serves one run.
//
// Siblings (the duet renderer) share the whole run and differ only by a `Variant`: how cuts are
// exported, when the voice is laid, how the final export runs, and whether the running poll keeps
// the renderer alive until its end report.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "media/RHReverseVideoManager.h"
#include "media/TimeMachineEffect.h"
#include "media/VFAssetExportSession.h"
#include "platform/dispatch/Queues.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/media/AssetExportSession.h"
#include "platform/media/Composition.h"
#include "platform/media/Filter.h"

namespace rh {

using RHRenderHandler = std::function<void(int32_t status, float progress)>;

class RHVideoMergeAndSplit : public std::enable_shared_from_this<RHVideoMergeAndSplit> {
public:
    static std::shared_ptr<RHVideoMergeAndSplit> initWithAsset(AssetRef asset);
    ~RHVideoMergeAndSplit();

    // Inputs, set before the run.
    AssetRef asset;
    SegmentList segments;  // empty: no time effect
    std::optional<std::string> mergedFile;
    std::optional<std::string> audioUrl;
    std::optional<MediaTime> audioOffset;
    double audioMixRate = 0;
    FilterGroupRef filterGroup;
    bool photoStory = false;
    Value videoSetting;  // null: the settings helper's
    Value audioSetting;  // null: AAC stereo 44.1 kHz 128 kbit/s
    double maxMergeSeconds = 0;

    uint32_t totalTasks() const { return totalTasks_.load(); }
    uint32_t currentTask() const { return currentTask_.load(); }

    // The task count of a plan: a cut per segment, one more per reversed one and per one not at
    // speed 1.0, one for the final export.
    static uint32_t countTasks(const SegmentList& plan, bool needMerge);

    void splitAndMerge(RHRenderHandler handler);
    void split(RHRenderHandler handler);
    // The final export alone (one task).
    void merge(RHRenderHandler handler);
    // The whole asset reversed into mergedFile.
    void reverse(RHRenderHandler handler);
    void alopha(const MediaTime& start, RHRenderHandler handler);
    void epicize(const MediaTime& start, RHRenderHandler handler);
    void duet(const MediaTime& start, RHRenderHandler handler);

    // Stops whichever job runs (finals included): the run reports one 5. Stops the poll.
    void cancel();
    // Every segment's files; the final video stays.
    void deleteTempFiles();

    // The aspect-fill crop of the asset's first video track to the klippet (or photo-story) size.
    VideoComposition compositionCrop(const Asset& asset) const;
    void photoStoryExportWithAsset() { photoStoryExport(false); }
    void photoStoryExportWithFilter() { photoStoryExport(true); }
    // The merged composition of the plan (video, voice, song), as the final export gets it.
    std::shared_ptr<MutableComposition> buildMergedComposition();

    // Tests only: runs on the renderer's queue while the final export is being set up, after its last
    // cancel check and before its export session exists (a cancel there finds no session to stop).
    void setBeforeFinalExportForTesting(std::function<void(RHVideoMergeAndSplit&)> hook) {
        beforeFinalExportForTesting_ = std::move(hook);
    }

protected:
    struct Variant {
        // The preset of every cut.
        std::string_view cutPreset = kExportPresetHighestQuality;
        // The voice (the asset's first sound track) is laid only when the asset has this many sound
        // tracks or more (and audioMixRate is above 0).
        size_t voiceMinSoundTracks = 1;
        // One Passthrough export with the crop composition instead of the filter-and-mix or settings
        // export; no filter, mix or settings.
        bool passthroughFinal = false;
        // The running poll holds the renderer: it lives until its end report even when nobody else
        // holds it.
        bool pollHoldsRenderer = false;
    };
    RHVideoMergeAndSplit(AssetRef a, Variant v) : asset(std::move(a)), variant_(v) {}

private:
    explicit RHVideoMergeAndSplit(AssetRef a) : asset(std::move(a)) {}
    void initial();
    void notifyHandler(int32_t status, float progress);
    void checkExportingProgess();
    float runProgress(float jobProgress) const;
    float tasksDone() const;
    void queueStep(void (RHVideoMergeAndSplit::*step)());
    // Entry checks of a pass; false when the pass must not go on.
    bool enterPass(void (RHVideoMergeAndSplit::*next)());
    void jobEnded(int status, const std::optional<Error>& error, const char* failLog, const char* cancelLog,
                  const std::function<void()>& bookkeeping, void (RHVideoMergeAndSplit::*again)());
    void splitSingle();
    void reverseSingle();
    void speedSingle();
    void mergeInner();
    void finalEnded(int status, const std::optional<Error>& error);
    void photoStoryExport(bool withFilter);
    // The still picture of a photo story: the klippet's first frame, through the filter when asked.
    ImagePtr photoStoryPicture(bool withFilter) const;
    MediaTime assetDuration() const;  // invalid without an asset
    void stopPoll();
    // Cancels every export session in flight (takes sessionMu_).
    void cancelAllSessions();

    const Variant variant_{};
    // Set while a run is under way when the variant's poll holds the renderer.
    std::shared_ptr<RHVideoMergeAndSplit> pollHold_;
    std::atomic<uint32_t> totalTasks_{0};
    std::atomic<uint32_t> currentTask_{0};
    size_t index_ = 0;
    bool needMerge_ = false;
    RHRenderHandler handler_;
    std::shared_ptr<SerialQueue> splitQueue_;
    bool pollTried_ = false;
    RunLoop* pollLoop_ = nullptr;
    std::shared_ptr<Timer> timer_;
    std::recursive_mutex reportMu_;
    std::atomic<bool> ended_{false};
    std::atomic<bool> cancelled_{false};

    mutable std::mutex sessionMu_;  // the job under way
    std::shared_ptr<ExportSessionBase> avSession_;
    std::shared_ptr<RHReverseVideoManager> reverserSession_;
    std::shared_ptr<VFAssetExportSession> mergeSession_;
    std::shared_ptr<ExportSessionBase> avMergeSession_;
    std::shared_ptr<ExportSessionBase> avExportSession_;

    std::function<void(RHVideoMergeAndSplit&)> beforeFinalExportForTesting_;
};

}  // namespace rh
