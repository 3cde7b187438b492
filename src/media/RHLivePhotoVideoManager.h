// RHLivePhotoVideoManager: a live moment. Five stills steadied against each other by the OpenCV
// two-pass stabiliser, played forward and back once (s0 s1 s2 s3 s4 s3 s2 s1, 0.08 s each) with the
// live-moment look, written as a 0.64 s video "livemoment.mp4" in the private data folder.
//
// A run: the stills redrawn at the klippet size x the screen scale; the stabiliser reads them
// through the frame source in the order 4, 0, 1, 2, 3, 4, 0 (then nothing), twice (its two
// passes); of six stabilised frames the first (the lead-in) is dropped and the next five are the
// steadied stills, published at once as `stablizedFrames` (nil before and after the run, never a
// partial list). The loop is then laid as picture layers over 0.64 s of `black.mov` at timescale 45
// (each layer cut away after its 0.08 s) and rendered at frames of 1/45 s.
//
// Runs go through an operation queue of one: a second export waits until the first has started its
// video export. Fewer than five stills end the run failed (status 4) and call the handler.
// The handler runs once: on the export's queue, or on the maker's queue when the run fails first.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/graphics/Image.h"
#include "platform/media/AssetExportSession.h"
#include "platform/media/Composition.h"
#include "platform/media/VideoComposition.h"

namespace cv {
class Mat;
namespace videostab {
class TwoPassStabilizer;
}
}  // namespace cv

namespace rh {

class OperationQueue;

class RHLivePhotoVideoManager : public std::enable_shared_from_this<RHLivePhotoVideoManager> {
public:
    static constexpr const char* kOutputFileName = "livemoment.mp4";

    static std::shared_ptr<RHLivePhotoVideoManager> make();
    static std::shared_ptr<RHLivePhotoVideoManager> sharedInstance();
    ~RHLivePhotoVideoManager();

    void setFrames(std::vector<ImagePtr> frames);
    std::vector<ImagePtr> frames() const;
    // The steadied stills while the video is exported; nullptr otherwise.
    std::shared_ptr<const std::vector<ImagePtr>> stablizedFrames() const;
    std::optional<std::string> outputURL() const;

    void exportAsynchronouslyWithCompletionHandler(std::function<void()> handler);
    // The export's status; 4 when the run failed before exporting; 0 before any run.
    int status() const;

    // The loop's composition: pictures repeated while their count x 0.08 s falls short of
    // (2 x stills - 2) x 0.08 s, each a layer cut away 0.081 + 0.08 x i s in.
    VideoComposition buildDefaultCompositionFor(const Asset& composition, const std::vector<ImagePtr>& singleRound) const;
    // s0 .. sn-1, then sn-2 down to s1 (nothing added below three).
    static std::vector<ImagePtr> loopOrder(const std::vector<ImagePtr>& stills);

    // The stabiliser's frame source.
    void IFrameSourceReset();
    // The next frame of the order 4, 0, 1, 2, 3, 4, 0 as a BGR matrix; empty after it.
    bool IFrameSourceNextFrame(cv::Mat& out);
    // Which still the frame source gives next (-1: none), for tests.
    int nextSourceIndex() const;
    void setResizedPhotosForTesting(std::vector<ImagePtr> photos) { resizedPhotos_ = std::move(photos); }

    // The stabiliser as a run sets it up, over the current resized stills: six frames, the first
    // dropped. Empty when it gave fewer.
    std::vector<ImagePtr> stabilise();
    // The run's stabiliser settings on `stabilizer` (a keypoint estimator over affine RANSAC L2,
    // GFTT corners, no outlier rejection, radius 15, no correction for inclusion, replicated
    // borders, a Gaussian motion filter); the frame source is the caller's.
    static void configureStabilizer(cv::videostab::TwoPassStabilizer& stabilizer);

private:
    RHLivePhotoVideoManager() = default;
    void run(std::function<void()> handler);
    void endFailed(const std::function<void()>& handler, const char* why);

    mutable std::mutex mu_;
    std::vector<ImagePtr> frames_;
    std::shared_ptr<const std::vector<ImagePtr>> stablizedFrames_;
    std::optional<std::string> outputURL_;
    std::shared_ptr<AssetExportSession> assetExport_;
    bool failed_ = false;
    std::unique_ptr<OperationQueue> queue_;
    // Only on the maker's queue.
    std::vector<ImagePtr> resizedPhotos_;
    uint32_t currentIndex_ = 0;
    std::vector<cv::Mat> stillsBgr_;  // the run's stills as the stabiliser reads them, converted once
    size_t runStills_ = 0;  // the stills of the run under way
};

}  // namespace rh
