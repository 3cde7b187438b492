// RHWatermarkExportSession: the copy of a klippet for an outside network, an export with explicit
// settings that builds its own video composition with the app's watermark over the picture.
//
// The output frame is the video settings' width W and height H. Two compositions (built once, on
// first use of `composition`, and kept):
// - square crop (`compositionCrop`): the first video track turned by `rotateAngle` (0, 90, 180,
//   -90), scaled by W / natural width and moved so that the crop square whose top-left is
//   `cropPoint` (in screen points of the crop screen) fills the frame; a watermark of 153 x 153 x
//   h / w points (times s = max(W / screen width, H / screen height)) in the bottom right corner at
//   opacity 0.8; black behind;
// - full size (`compositionFullSize`): the whole picture scaled by W / natural height, centred,
//   on white, with a smaller watermark (98 points wide, times s).
// Layer frames are in video coordinates (origin lower left); track transforms in pixel
// coordinates (origin top left).
//
// The watermark is "watermark_cn_2.png" unchanged in China mode, else "watermark_dynamic.png"
// with "@" + `userhandle` (or the localized "made with") written right-aligned into its top 30 %
// in the app's demi-bold font at 52 pt, shrinking to a fifth when needed.
//
// exportAsynchronously: with `trimOnly` the plain export without a composition; otherwise the
// composition's export. A composition that cannot be built (no video track, no picture size) or
// has an empty render size ends the export failed with an error (through the completion, once).
//
// Configure on one thread, then export; status, progress and error as every export session.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Geometry.h"
#include "platform/graphics/Font.h"
#include "platform/graphics/Image.h"
#include "platform/media/AssetExportSession.h"
#include "platform/media/VideoCompositionAnimationTool.h"

namespace rh {

class RHWatermarkExportSession : public SettingsExportSession {
public:
    static std::shared_ptr<RHWatermarkExportSession> initWithAsset(AssetRef asset);

    const std::string& movieCaption() const { return movieCaption_; }
    void setMovieCaption(std::string v) { movieCaption_ = std::move(v); }
    const std::optional<std::string>& userhandle() const { return userhandle_; }
    void setUserhandle(std::optional<std::string> v) { userhandle_ = std::move(v); }
    bool trimOnly() const { return trimOnly_; }
    void setTrimOnly(bool v) { trimOnly_ = v; }
    bool fullSizeMode() const { return fullSizeMode_; }
    void setFullSizeMode(bool v) { fullSizeMode_ = v; }
    Point cropPoint() const { return cropPoint_; }
    void setCropPoint(Point p) { cropPoint_ = {double(float(p.x)), double(float(p.y))}; }
    float rotateAngle() const { return rotateAngle_; }
    void setRotateAngle(float degrees) { rotateAngle_ = degrees; }

    void exportAsynchronously(UniqueFunction<void()> completion) override;
    void exportAsynchronouslyWithCompletionHandler(UniqueFunction<void()> completion) {
        exportAsynchronously(std::move(completion));
    }

    // Built on first use and kept; nullopt with `trimOnly` (which also clears videoComposition) or
    // when it cannot be built.
    const std::optional<VideoComposition>& composition();
    // The personalised watermark (nullptr when the template picture is missing).
    ImagePtr watermarkWithUsername() const;
    std::optional<VideoComposition> compositionCrop() const;
    std::optional<VideoComposition> compositionFullSize() const;

    // One still of the asset at `time` (default generator settings), waiting for it on the calling
    // thread; nullptr (logged) when it cannot be made.
    static ImagePtr extractImageFromAsset(const AssetRef& asset, const MediaTime& time);

    // The caption helpers of the three builders below, the string helpers' own: "Avenir Next" at 32
    // points, and the caption broken into lines of at most 324 points in it ("" is one empty line).
    static constexpr double kCaptionShadowOpacity = 0.5;
    static constexpr double kCaptionShadowRadius = 4;
    static Font captionFont();
    static std::vector<std::string> seperateCaption(const std::string& caption);

    // Builders that nothing in the app calls: a 360 x 640 layer with a still of the asset fading
    // from 1 to 0 over 1.3 s; the caption lines (33 points, centred at heights 390 and 430, a
    // half-opaque black shadow of radius 4) and "water_mark.png" fading out in 0.5 s from 1 s;
    // a plain 360 x 640 composition at 30 frames a second on black.
    CompositionLayerRef composeFadeFrame(const CompositionLayerRef& parent, Size videoSize) const;
    CompositionLayerRef composeFrontWatermark(const CompositionLayerRef& parent, Size videoSize) const;
    std::optional<VideoComposition> compositionBasic() const;

    // The watermark picture by mode: the fixed one in China mode, else the personalised one.
    ImagePtr chosenWatermark() const;
    // A bundle picture of the watermarks ("watermark_dynamic.png", "text_logo", ...).
    static ImagePtr watermarkResource(const std::string& name);

protected:
    explicit RHWatermarkExportSession(AssetRef asset) : SettingsExportSession(std::move(asset)) {}

private:
    Size outputSize() const;
    std::string movieCaption_;
    std::optional<std::string> userhandle_;
    bool trimOnly_ = false;
    bool fullSizeMode_ = false;
    Point cropPoint_;
    float rotateAngle_ = 0;
    bool compositionBuilt_ = false;
    std::optional<VideoComposition> composition_;
};

}  // namespace rh
