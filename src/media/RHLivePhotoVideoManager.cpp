/*
 * Steadies a set of stills with OpenCV and renders them as a short forward-and-back film. An
 * export queues run, which resizes the stills, lets the stabiliser pull them back through
 * FrameSource, orders the results into a loop and exports that as timed layers over a black clip.
 * State that callers can read is guarded by mu_, while the resized stills, the frame index and the
 * matrix cache have no lock and rely on the queue running one job at a time. Frames are cleared
 * when a run ends, so call setFrames again before the next export.
 */
#include "media/RHLivePhotoVideoManager.h"

#include <algorithm>
#include <cstring>

#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videostab.hpp>

#include "common/AppFileManager.h"
#include "media/RHPhotoVideoManager.h"
#include "media/RHVideoSettingsHelper.h"
#include "platform/base/Log.h"
#include "platform/dispatch/Queues.h"
#include "platform/foundation/Device.h"
#include "platform/foundation/FileManager.h"
#include "platform/media/VideoCompositionAnimationTool.h"
#include "widgets/ImageHelpers.h"

namespace rh {

namespace live_moment {

constexpr double kPictureSeconds = 0.08;

// The conversion writes into a matrix with its own memory, so the result outlives both the image
// and the turned bitmap. The const_cast only satisfies the Mat constructor; the pixels are just
// read.
cv::Mat bgrOf(const Image& image) {
    // Upright pictures are read in place; others are turned first.
    Bitmap turned = image.orientation() == ImageOrientation::Up ? Bitmap() : image.uprightBitmap();
    const Bitmap& upright = image.orientation() == ImageOrientation::Up ? image.bitmap() : turned;
    const cv::Mat bgra(upright.height(), upright.width(), CV_8UC4, const_cast<uint8_t*>(upright.data()),
                       upright.bytesPerRow());
    cv::Mat bgr;
    cv::cvtColor(bgra, bgr, cv::COLOR_BGRA2BGR);
    return bgr;
}

ImagePtr imageOf(const cv::Mat& bgr, double scale) {
    if (bgr.empty() || bgr.type() != CV_8UC3) return nullptr;
    Bitmap bitmap(bgr.cols, bgr.rows);
    // Converted straight into the bitmap's rows (the header keeps its size and type, so nothing is reallocated).
    cv::Mat bgra(bitmap.height(), bitmap.width(), CV_8UC4, bitmap.data(), bitmap.bytesPerRow());
    cv::cvtColor(bgr, bgra, cv::COLOR_BGR2BGRA);
    return Image::fromBitmap(std::move(bitmap), scale);
}

// The stabiliser's view of the maker's stills.
class FrameSource final : public cv::videostab::IFrameSource {
public:
    explicit FrameSource(std::shared_ptr<RHLivePhotoVideoManager> maker) : maker_(std::move(maker)) {}
    void reset() override {
        if (maker_) maker_->IFrameSourceReset();
    }
    // An empty matrix is how a videostab source tells the stabiliser that the frames have ended.
    cv::Mat nextFrame() override {
        cv::Mat frame;
        if (maker_) maker_->IFrameSourceNextFrame(frame);
        return frame;
    }

private:
    std::shared_ptr<RHLivePhotoVideoManager> maker_;
};

}  // namespace live_moment

std::shared_ptr<RHLivePhotoVideoManager> RHLivePhotoVideoManager::make() {
    return std::shared_ptr<RHLivePhotoVideoManager>(new RHLivePhotoVideoManager());
}

std::shared_ptr<RHLivePhotoVideoManager> RHLivePhotoVideoManager::sharedInstance() {
    static std::shared_ptr<RHLivePhotoVideoManager> shared = make();
    return shared;
}

// Defined here because the header only forward-declares OperationQueue, and unique_ptr needs the
// full type to delete it.
RHLivePhotoVideoManager::~RHLivePhotoVideoManager() = default;

void RHLivePhotoVideoManager::setFrames(std::vector<ImagePtr> frames) {
    std::lock_guard lock(mu_);
    frames_ = std::move(frames);
}

std::vector<ImagePtr> RHLivePhotoVideoManager::frames() const {
    std::lock_guard lock(mu_);
    return frames_;
}

std::shared_ptr<const std::vector<ImagePtr>> RHLivePhotoVideoManager::stablizedFrames() const {
    std::lock_guard lock(mu_);
    return stablizedFrames_;
}

std::optional<std::string> RHLivePhotoVideoManager::outputURL() const {
    std::lock_guard lock(mu_);
    return outputURL_;
}

// Reads 0 until a session exists, so also while a first run is still stabilising.
int RHLivePhotoVideoManager::status() const {
    std::lock_guard lock(mu_);
    if (failed_) return 4;
    return assetExport_ ? int(assetExport_->status()) : 0;
}

void RHLivePhotoVideoManager::IFrameSourceReset() { currentIndex_ = 0; }

// The indices are fixed for five stills: k = 0 gives 4, k = 1 to 5 give 0 to 4, k = 6 gives 0, and
// k = 7 ends the sequence.
int RHLivePhotoVideoManager::nextSourceIndex() const {
    const uint32_t k = currentIndex_;
    if (k == 0) return 4;
    if (k <= 5) return int(k) - 1;
    if (k == 6) return 0;
    return -1;
}

bool RHLivePhotoVideoManager::IFrameSourceNextFrame(cv::Mat& out) {
    const int index = nextSourceIndex();
    // A null still ends the sequence too. The index does not advance here, so further calls keep
    // returning an empty frame until a reset.
    if (index < 0 || size_t(index) >= resizedPhotos_.size() || !resizedPhotos_[size_t(index)]) {
        out = cv::Mat();
        return false;
    }
    // Each still is converted once a run (the source hands stills 4 and 0 out twice); the
    // stabiliser keeps its own copy of every frame it reads.
    if (stillsBgr_.size() != resizedPhotos_.size()) stillsBgr_.assign(resizedPhotos_.size(), cv::Mat());
    cv::Mat& bgr = stillsBgr_[size_t(index)];
    if (bgr.empty()) bgr = live_moment::bgrOf(*resizedPhotos_[size_t(index)]);
    out = bgr;
    ++currentIndex_;
    return true;
}

void RHLivePhotoVideoManager::configureStabilizer(cv::videostab::TwoPassStabilizer& stabilizer) {
    namespace vs = cv::videostab;
    auto ransac = cv::makePtr<vs::MotionEstimatorRansacL2>(vs::MM_AFFINE);
    // An affine motion has six unknowns and each point pair settles two, hence samples of 3 pairs.
    // The second value is the inlier distance in pixels.
    ransac->setRansacParams(vs::RansacParams(3, 3.0f, 0.5f, 0.0f));
    ransac->setMinInlierRatio(0.1f);
    auto keypoints = cv::makePtr<vs::KeypointBasedMotionEstimator>(ransac);
    // The final 0.04 belongs to the Harris detector and has no effect while the flag before it is
    // false.
    keypoints->setDetector(cv::GFTTDetector::create(1000, 0.01, 1.0, 3, false, 0.04));
    keypoints->setOutlierRejector(cv::makePtr<vs::NullOutlierRejector>());
    stabilizer.setMotionEstimator(keypoints);
    stabilizer.setRadius(15);
    // Without this correction the picture is not zoomed to hide shifted edges, so the replicated
    // border fills the strips left bare.
    stabilizer.setCorrectionForInclusion(false);
    stabilizer.setBorderMode(cv::BORDER_REPLICATE);
    // A window of 15 frames each way covers the whole seven-frame sequence. With a deviation of 4,
    // a frame six places away still has about 0.32 of the centre's weight.
    stabilizer.setMotionStabilizer(cv::makePtr<vs::GaussianMotionFilter>(15, 4.0f));
}

std::vector<ImagePtr> RHLivePhotoVideoManager::stabilise() {
    namespace vs = cv::videostab;
    currentIndex_ = 0;
    stillsBgr_.clear();
    auto stabilizer = cv::makePtr<vs::TwoPassStabilizer>();
    stabilizer->setFrameSource(cv::makePtr<live_moment::FrameSource>(shared_from_this()));
    configureStabilizer(*stabilizer);
    const double scale = resizedPhotos_.empty() || !resizedPhotos_[0] ? 1 : resizedPhotos_[0]->scale();
    std::vector<ImagePtr> steadied;
    // Seven frames go in and six are taken: call 0 is the lead-in, calls 1 to 5 are stills 0 to 4.
    // The seventh, still 0 again, only gives still 4 a following neighbour to be smoothed against.
    for (int call = 0; call < 6; ++call) {
        cv::Mat frame = stabilizer->nextFrame();
        if (call == 0) continue;  // the lead-in still
        if (auto image = live_moment::imageOf(frame, scale)) steadied.push_back(std::move(image));
    }
    // The stabiliser holds the frame source, which holds this maker: drop it with the run.
    stabilizer.release();
    stillsBgr_.clear();
    return steadied;
}

std::vector<ImagePtr> RHLivePhotoVideoManager::loopOrder(const std::vector<ImagePtr>& stills) {
    std::vector<ImagePtr> loop = stills;
    // Five stills add indices 3, 2, 1, making eight pictures. Both ends are left single, so
    // neither is shown twice running when the loop repeats. The size check also keeps the unsigned
    // subtraction from wrapping.
    if (stills.size() >= 3)
        for (size_t i = stills.size() - 2; i >= 1; --i) loop.push_back(stills[i]);
    return loop;
}

VideoComposition RHLivePhotoVideoManager::buildDefaultCompositionFor(const Asset& composition,
                                                                     const std::vector<ImagePtr>& singleRound) const {
    const Size size = RHVideoSettingsHelper::exportedVideoSize();
    const Rect whole(0, 0, size.width, size.height);
    auto parent = CompositionLayer::make();
    // The tool draws the black clip into this layer; it lies lowest, beneath the pictures.
    auto video = CompositionLayer::make();
    parent->frame = video->frame = whole;
    parent->addSublayer(video);
    // The run's own count of stills: the frames may already be cleared by an earlier run's end.
    const int64_t stills = runStills_ > 0 ? int64_t(runStills_) : int64_t(frames().size());
    const double length = double(std::max<int64_t>(0, 2 * stills - 2)) * live_moment::kPictureSeconds;
    std::vector<ImagePtr> pictures;
    // For five stills the length is 0.64 s, but 8 x 0.08 in float comes just below that, so a
    // second round is added, making 16 pictures. It stays covered, as picture 7 holds until 0.641
    // s.
    while (!singleRound.empty() && double(float(pictures.size()) * float(live_moment::kPictureSeconds)) < length)
        pictures.insert(pictures.end(), singleRound.begin(), singleRound.end());
    // Added last to first, so picture 0 ends on top and each cut uncovers the next one. Picture 0
    // goes at 0.081 s: at 45 frames a second, frame 3 (0.067 s) still shows it and frame 4 (0.089
    // s) shows picture 1.
    for (size_t i = pictures.size(); i-- > 0;) {
        auto layer = CompositionLayer::make();
        layer->contents = pictures[i];
        layer->contentsGravity = LayerContentsGravity::ResizeAspectFill;
        layer->frame = whole;
        layer->masksToBounds = true;
        layer->addOpacityAnimation({1, 0, 0.081 + live_moment::kPictureSeconds * double(i), 0.001});
        parent->addSublayer(layer);
    }
    VideoComposition vc;
    vc.renderSize = size;
    vc.frameDuration = MediaTime::make(1, 45);
    vc.animationTool = VideoCompositionAnimationTool::make(video, parent);
    VideoCompositionInstruction instruction;
    instruction.timeRange = MediaTimeRange::make(MediaTime::zero(), composition.duration());
    auto videos = composition.tracksWithMediaType(MediaType::Video);
    if (!videos.empty()) instruction.layerInstructions.push_back(VideoCompositionLayerInstruction::forTrack(videos.front().trackID));
    vc.instructions.push_back(std::move(instruction));
    return vc;
}

void RHLivePhotoVideoManager::exportAsynchronouslyWithCompletionHandler(std::function<void()> handler) {
    {
        std::lock_guard lock(mu_);
        if (!queue_) queue_ = std::make_unique<OperationQueue>("RHLivePhotoVideoManager", 1);
    }
    std::weak_ptr<RHLivePhotoVideoManager> weakSelf = weak_from_this();
    // The job holds the maker weakly: if it is gone before its turn, the handler is not called, so
    // the caller must keep it alive.
    queue_->addOperation([weakSelf, handler = std::move(handler)] {
        if (auto self = weakSelf.lock()) self->run(handler);
    });
}

// outputURL_ is left as it was and may name an earlier run's file, so check status before using
// it. The handler runs outside the lock and may call the getters.
void RHLivePhotoVideoManager::endFailed(const std::function<void()>& handler, const char* why) {
    RH_LOG(Error) << "live moment: " << why;
    {
        std::lock_guard lock(mu_);
        failed_ = true;
        assetExport_.reset();
        frames_.clear();
        stablizedFrames_.reset();
    }
    resizedPhotos_.clear();
    if (handler) handler();
}

void RHLivePhotoVideoManager::run(std::function<void()> handler) {
    std::vector<ImagePtr> stills;
    {
        std::lock_guard lock(mu_);
        stablizedFrames_.reset();
        failed_ = false;
        stills = frames_;
    }
    currentIndex_ = 0;
    runStills_ = 0;
    // The frame source reads five stills: fewer cannot make a live moment.
    if (stills.size() < 5) {
        endFailed(handler, "fewer than five stills");
        return;
    }
    const Size size = RHVideoSettingsHelper::exportedVideoSize();
    const double scale = Device::screenScale();
    resizedPhotos_.clear();
    for (const ImagePtr& still : stills) {
        if (!still) {
            endFailed(handler, "a still is missing");
            return;
        }
        ImagePtr scaled = still->scaledToPixelSize(int(size.width * scale), int(size.height * scale));
        // A failed resize keeps its slot as null, so the other stills stay at their indices.
        resizedPhotos_.push_back(scaled ? scaled->withScale(scale) : nullptr);
    }
    std::vector<ImagePtr> steadied = stabilise();
    if (steadied.empty()) {
        endFailed(handler, "the stabiliser gave no frame");
        return;
    }
    resizedPhotos_ = steadied;
    {
        std::lock_guard lock(mu_);
        stablizedFrames_ = std::make_shared<const std::vector<ImagePtr>>(steadied);
    }
    runStills_ = stills.size();
    std::vector<ImagePtr> loop = loopOrder(steadied);
    // stabilise returns no null pictures, so the dereference holds. Only the loop's pointers are
    // replaced; the published steadied stills stay without the look.
    for (ImagePtr& picture : loop) picture = applyLiveMomentBaseEffect(*picture);

    // Must match the length worked out in buildDefaultCompositionFor, or the layers and the black
    // clip would end at different times.
    const double length = double(2 * stills.size() - 2) * live_moment::kPictureSeconds;
    auto composition = RHPhotoVideoManager::blackComposition(MediaTime::makeWithSeconds(length, 45));
    auto made = AssetExportSession::make(composition, kExportPresetHighestQuality);
    if (!made.ok()) {
        endFailed(handler, "no export session");
        return;
    }
    std::shared_ptr<AssetExportSession> session = *made;
    session->setVideoComposition(buildDefaultCompositionFor(*composition, loop));
    // The name is fixed, so every run writes to the same path and replaces the film before it;
    // move the file away to keep it.
    const std::string output = FileManager::joinPath(AppFileManager::privateDataPath(), kOutputFileName);
    (void)FileManager::removeItem(output);
    session->setOutputURL(output);
    session->setOutputFileType(FileType::MPEG4);
    session->setShouldOptimizeForNetworkUse(false);
    {
        std::lock_guard lock(mu_);
        outputURL_ = output;
        assetExport_ = session;
    }
    std::weak_ptr<RHLivePhotoVideoManager> weakSelf = weak_from_this();
    // The maker owns the session, so a strong capture here could keep both alive. The handler is
    // called even if the maker is gone, and only after the lock's scope has closed, since it may
    // call status() or outputURL().
    session->exportAsynchronously([weakSelf, handler] {
        if (auto self = weakSelf.lock()) {
            std::lock_guard lock(self->mu_);
            self->frames_.clear();
            self->stablizedFrames_.reset();
        }
        if (handler) handler();
    });
}

}  // namespace rh
