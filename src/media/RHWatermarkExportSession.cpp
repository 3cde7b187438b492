/*
 * Lays the app's watermark over a video and exports the result through the base session. An export
 * asks composition() for the layout, which picks the crop or the full-size builder; both take the
 * frame from the video settings, place the first video track with one affine transform and stack
 * the watermark layer above the video layer. The outcome is kept behind a flag, so mode, angle,
 * crop point, handle and video settings must be set before the first composition() or export. A
 * missing watermark picture leaves the video unmarked, while a missing track or size ends the
 * export with an error.
 */
#include "media/RHWatermarkExportSession.h"

#include <cmath>

#include "platform/base/Log.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Device.h"
#include "platform/graphics/Canvas.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/media/AssetImageGenerator.h"
#include "platform/media/FilterImage.h"
#include "platform/media/MediaError.h"
#include "platform/media/MediaSettingsKeys.h"
#include "services/RHLocalizationHelper.h"
#include "widgets/TextHelpers.h"

namespace rh {

namespace watermark_session {

// Rotation by `degrees`, then the scale, then the translation; quarter turns are exact.
AffineTransform turnScaleMove(double degrees, double scale, double tx, double ty) {
    const double radians = degrees / 180.0 * M_PI;
    double c = std::cos(radians), s = std::sin(radians);
    // In doubles the cosine of 90 degrees is about 6e-17, not 0, which would leave turned edges
    // slightly off the axes. Rounding makes sine and cosine exactly 0, 1 or -1 at multiples of 90.
    if (std::fmod(std::abs(degrees), 90.0) == 0) c = std::round(c), s = std::round(s);
    // A point maps to x' = scale * (c * x - s * y) + tx and y' = scale * (s * x + c * y) + ty. At
    // 90 degrees this is x' = tx - scale * y, so the turned picture lies left of tx; the builders
    // choose tx and ty to bring it back into the frame.
    return {c * scale, s * scale, -s * scale, c * scale, tx, ty};
}

// Angles are not wrapped: 270 does not match -90 and lands in the caller's last branch, which is
// the unturned placement in the crop and the 180 degree one in full size.
bool angleIs(float angle, double degrees) { return std::abs(double(angle) - degrees) < 1e-4; }

Error compositionError(std::string_view why) {
    return mediaError(MediaErrorCode::InvalidSettings, why);
}

}  // namespace watermark_session

namespace ws = watermark_session;

// std::make_shared cannot reach the protected constructor, hence the plain new.
std::shared_ptr<RHWatermarkExportSession> RHWatermarkExportSession::initWithAsset(AssetRef asset) {
    return std::shared_ptr<RHWatermarkExportSession>(new RHWatermarkExportSession(std::move(asset)));
}

// Settings that are not a dictionary give a zero size; both builders answer that with nullopt, and
// the export then fails with an error.
Size RHWatermarkExportSession::outputSize() const {
    const Value& settings = videoSettings();
    if (!settings.isDictionary()) return {};
    return Size{settings[kVideoWidthKey].doubleValue(), settings[kVideoHeightKey].doubleValue()};
}

// A dot anywhere in the name counts as an extension; without one "png" is assumed. The
// "watermarks" folder is searched first, so it wins over a picture of the same name outside it.
ImagePtr RHWatermarkExportSession::watermarkResource(const std::string& name) {
    const bool hasExtension = name.find('.') != std::string::npos;
    auto path = Bundle::main().pathForResource(name, hasExtension ? "" : "png", "watermarks");
    if (!path) path = Bundle::main().pathForResource(name, hasExtension ? "" : "png");
    if (!path) {
        RH_LOG(Error) << "missing picture " << name;
        return nullptr;
    }
    auto image = ImageCodec::decodeFile(*path);
    if (!image.ok()) {
        RH_LOG(Error) << "cannot read " << *path << ": " << image.error().debugDescription();
        return nullptr;
    }
    return *image;
}

// The template goes down first and the text over it, on a canvas of the template's size. An empty
// handle still counts as set and gives a bare "@"; the localized text needs the handle to be
// unset.
ImagePtr RHWatermarkExportSession::watermarkWithUsername() const {
    ImagePtr base = watermarkResource("watermark_dynamic.png");
    if (!base) return nullptr;
    const Size size = base->size();
    const std::string text = userhandle_ ? "@" + *userhandle_ : Bundle::main().localizedString("made with");
    Canvas canvas(size, 1);
    canvas.drawImage(*base, Rect{0, 0, size.width, size.height});
    canvas.drawTextInRect(text, Rect{0, 0, size.width, 0.3 * size.height}, Font::appFont(FontWeight::DemiBold, 52),
                          Color::white(), TextAlignment::Right, 1, 0.2);
    return canvas.makeImage();
}

ImagePtr RHWatermarkExportSession::chosenWatermark() const {
    return RHLocalizationHelper::isChina() ? watermarkResource("watermark_cn_2.png") : watermarkWithUsername();
}

std::optional<VideoComposition> RHWatermarkExportSession::compositionCrop() const {
    const Size out = outputSize();
    const double W = out.width, H = out.height;
    const auto videoTracks = asset_->tracksWithMediaType(MediaType::Video);
    if (videoTracks.empty() || W <= 0 || H <= 0) return std::nullopt;
    const AssetTrack& track = videoTracks.front();
    const double nw = track.naturalSize.width, nh = track.naturalSize.height;
    if (nw <= 0 || nh <= 0) return std::nullopt;
    const Size screen = Device::screenSize();
    const double sw = screen.width, sh = screen.height;

    // The animation tool renders the video into videoLayer and then the whole tree under parent,
    // so the video layer has to be added first for the watermark to lie on top.
    auto parent = CompositionLayer::make();
    auto videoLayer = CompositionLayer::make();
    parent->frame = Rect{0, 0, W, H};
    videoLayer->frame = Rect{0, 0, W, H};
    parent->addSublayer(videoLayer);

    if (ImagePtr image = chosenWatermark()) {
        // Scales the mark from screen points to frame pixels. A 640 x 640 frame on a 320 x 568
        // screen gives s = 2: the mark is 306 wide, starts at x = 322 and leaves 12 pixels free at
        // the right and below.
        const double s = std::max(W / sw, H / sh);
        const Size wm = image->size();
        auto layer = CompositionLayer::make();
        layer->contents = image;
        layer->frame = Rect{W - 159 * s, 6 * s, 153 * s, 153 * s * wm.height / wm.width};
        layer->opacity = 0.8;
        parent->addSublayer(layer);
    }

    const double D = W / nw;
    const double cx = cropPoint_.x, cy = cropPoint_.y;
    double tx = 0, ty = 0;
    // W / sw turns the crop point into frame pixels, and the offsets put the turned picture's top
    // left corner at minus that point. With W = 640, sw = 320, a 640 x 1136 track and cx = 50, D
    // is 1 and the left edge belongs at -100; at 90 degrees the picture extends left from tx, so
    // tx = -100 + 1136 = 1036. A frame that is not square keeps zero offsets and ignores the crop
    // point.
    if (std::abs(W - H) < 0.1) {
        if (ws::angleIs(rotateAngle_, 90)) {
            tx = -W * cx / sw + D * nh;
            ty = -W * cy / sw;
        } else if (ws::angleIs(rotateAngle_, 180)) {
            tx = W - W * cx / sw;
            ty = -W * cy / sw + D * nh;
        } else if (ws::angleIs(rotateAngle_, -90)) {
            tx = -W * cx / sw;
            ty = W - W * cy / sw;
        } else {
            tx = -W * cx / sw;
            ty = -W * cy / sw;
        }
    }
    auto layerInstruction = VideoCompositionLayerInstruction::forTrack(track.trackID);
    // A transform set at time zero holds until another one is set, so this one covers the whole
    // video.
    layerInstruction.setTransform(ws::turnScaleMove(rotateAngle_, D, tx, ty), MediaTime::zero());
    VideoCompositionInstruction instruction;
    instruction.timeRange = MediaTimeRange::make(MediaTime::zero(), asset_->duration());
    instruction.backgroundColor = Color::black();
    instruction.layerInstructions.push_back(std::move(layerInstruction));

    VideoComposition composition;
    composition.renderSize = Size{W, H};
    composition.frameDuration = MediaTime::make(1, 30);
    composition.instructions.push_back(std::move(instruction));
    composition.animationTool = VideoCompositionAnimationTool::make(videoLayer, parent);
    return composition;
}

// Fits the natural height to W, so the offsets are worked out for a square frame and the turned
// picture spans W along its natural height and W * r along its width.
std::optional<VideoComposition> RHWatermarkExportSession::compositionFullSize() const {
    const Size out = outputSize();
    const double W = out.width, H = out.height;
    const auto videoTracks = asset_->tracksWithMediaType(MediaType::Video);
    if (videoTracks.empty() || W <= 0 || H <= 0) return std::nullopt;
    const AssetTrack& track = videoTracks.front();
    const double nw = track.naturalSize.width, nh = track.naturalSize.height;
    if (nw <= 0 || nh <= 0) return std::nullopt;
    const double r = nw / nh;
    const double D = W / nh;

    auto parent = CompositionLayer::make();
    auto videoLayer = CompositionLayer::make();
    parent->frame = Rect{0, 0, W, H};
    videoLayer->frame = Rect{0, 0, W, H};
    parent->addSublayer(videoLayer);

    // Centres the picture along its natural width and cancels the shift that the turn causes. A
    // 720 x 1280 track in a 640 frame has r = 0.5625 and D = 0.5, so it covers 360 x 640;
    // unturned, tx = 140 leaves equal white bars of 140 at both sides.
    double tx = 0, ty = 0;
    if (ws::angleIs(rotateAngle_, 0)) {
        tx = W * (1 - r) / 2;
        ty = 0;
    } else if (ws::angleIs(rotateAngle_, -90)) {
        tx = 0;
        ty = W * (1 + r) / 2;
    } else if (ws::angleIs(rotateAngle_, 90)) {
        tx = W;
        ty = W * (1 - r) / 2;
    } else {
        tx = W * (1 + r) / 2;
        ty = W;
    }
    auto layerInstruction = VideoCompositionLayerInstruction::forTrack(track.trackID);
    layerInstruction.setTransform(ws::turnScaleMove(rotateAngle_, D, tx, ty), MediaTime::zero());
    VideoCompositionInstruction instruction;
    instruction.timeRange = MediaTimeRange::make(MediaTime::zero(), asset_->duration());
    instruction.backgroundColor = Color::rgba(1, 1, 1, 1);
    instruction.layerInstructions.push_back(std::move(layerInstruction));

    if (ImagePtr image = chosenWatermark()) {
        const Size screen = Device::screenSize();
        const double s = std::max(W / screen.width, H / screen.height);
        const Size wm = image->size();
        auto layer = CompositionLayer::make();
        layer->contents = image;
        const double width = 98 * s, height = 98 * s * wm.height / wm.width;
        // After a quarter turn the bars lie above and below the picture, so the mark moves up by
        // the bar's height; otherwise it moves left by the side bar's width. Either way it stays
        // on the picture rather than on the white.
        const bool sideways = ws::angleIs(rotateAngle_, -90) || ws::angleIs(rotateAngle_, 90);
        layer->frame = sideways ? Rect{W - 104 * s, H * (1 - r) / 2, width, height}
                                : Rect{W * (1 + r) / 2 - 104 * s, 6 * s, width, height};
        layer->opacity = 0.8;
        parent->addSublayer(layer);
    }

    VideoComposition composition;
    composition.renderSize = Size{W, H};
    composition.frameDuration = MediaTime::make(1, 30);
    composition.instructions.push_back(std::move(instruction));
    composition.animationTool = VideoCompositionAnimationTool::make(videoLayer, parent);
    return composition;
}

const std::optional<VideoComposition>& RHWatermarkExportSession::composition() {
    // The flag is separate from the optional because nullopt is a result too: a failed build is
    // kept and not tried again, whatever is set afterwards.
    if (!compositionBuilt_) {
        if (trimOnly_) {
            setVideoComposition(std::nullopt);
            return composition_;  // nothing, and not kept: a later use without trimOnly builds it
        }
        composition_ = fullSizeMode_ ? compositionFullSize() : compositionCrop();
        compositionBuilt_ = true;
    }
    return composition_;
}

void RHWatermarkExportSession::exportAsynchronously(UniqueFunction<void()> completion) {
    // Clears a composition set earlier, so that the base session exports the trimmed video without
    // one.
    if (trimOnly_) {
        setVideoComposition(std::nullopt);
        SettingsExportSession::exportAsynchronously(std::move(completion));
        return;
    }
    const std::optional<VideoComposition>& built = composition();
    if (!built) {
        failAsynchronously(ws::compositionError("no watermark composition for this video"), std::move(completion));
        return;
    }
    // The negated form also catches NaN, which passes the builders' "<= 0" tests.
    if (!(built->renderSize.width > 0 && built->renderSize.height > 0)) {
        failAsynchronously(ws::compositionError("the watermark composition has an empty render size"),
                           std::move(completion));
        return;
    }
    setVideoComposition(*built);
    SettingsExportSession::exportAsynchronously(std::move(completion));
}

ImagePtr RHWatermarkExportSession::extractImageFromAsset(const AssetRef& asset, const MediaTime& time) {
    auto generator = AssetImageGenerator::make(asset);
    auto generated = generator->copyImageAtTime(time);
    if (!generated.ok()) {
        RH_LOG(Error) << "Watermark fail tail fade out " << generated.error().debugDescription();
        return nullptr;
    }
    // The generator delivers a pixel buffer, which has to be converted to a bitmap before it can
    // become an image; either step can fail, and both log the same text followed by their own
    // error.
    auto bitmap = FilterImage::withPixelBuffer(generated->image).bitmap();
    if (!bitmap.ok()) {
        RH_LOG(Error) << "Watermark fail tail fade out " << bitmap.error().debugDescription();
        return nullptr;
    }
    return Image::fromBitmap(std::move(*bitmap));
}

// The app's caption measures and watermark lines, as the string helpers give them.
Font RHWatermarkExportSession::captionFont() { return rh::captionFont(); }

std::vector<std::string> RHWatermarkExportSession::seperateCaption(const std::string& caption) {
    // The rh:: qualifier is needed: without it the name would find this member and call itself
    // without end.
    return rh::seperateCaption(caption);
}

// Covers the video's start with its own first frame, which fades away. The size argument is
// ignored in favour of the fixed frame. When the still cannot be made the layer is returned
// without contents, and a null parent leaves attaching it to the caller.
CompositionLayerRef RHWatermarkExportSession::composeFadeFrame(const CompositionLayerRef& parent, Size) const {
    auto layer = CompositionLayer::make();
    layer->frame = Rect{0, 0, 360, 640};
    layer->contents = extractImageFromAsset(asset_, MediaTime::zero());
    layer->opacity = 1;
    layer->addOpacityAnimation({1, 0, kBeginAtVideoZero, 1.3});
    if (parent) parent->addSublayer(layer);
    return layer;
}

CompositionLayerRef RHWatermarkExportSession::composeFrontWatermark(const CompositionLayerRef& parent, Size videoSize) const {
    auto group = CompositionLayer::make();
    group->frame = Rect{0, 0, videoSize.width, videoSize.height};
    const std::vector<std::string> lines = seperateCaption(movieCaption_);
    const double heights[2] = {390, 430};
    // The heights table has two entries, so further caption lines are dropped.
    for (size_t i = 0; i < lines.size() && i < 2; ++i) {
        auto text = CompositionLayer::make();
        text->string = lines[i];
        text->font = captionFont().withSize(33);
        text->alignmentMode = TextAlignment::Center;
        text->shadowColor = Color::black();
        text->shadowOpacity = kCaptionShadowOpacity;
        text->shadowRadius = kCaptionShadowRadius;
        text->frame = Rect{0, heights[i], videoSize.width, 40};
        group->addSublayer(text);
    }
    auto mark = CompositionLayer::make();
    mark->contents = watermarkResource("water_mark.png");
    mark->frame = Rect{(videoSize.width - 159) / 2, movieCaption_.empty() ? 345.0 : 325.0, 159, 16};
    group->addSublayer(mark);
    // The fade sits on the group, so captions and mark disappear together.
    group->addOpacityAnimation({1, 0, 1, 0.5});
    if (parent) parent->addSublayer(group);
    return group;
}

// Sets no transform and no animation tool: the first video track appears as it is stored, without
// turn, scaling or overlay layers.
std::optional<VideoComposition> RHWatermarkExportSession::compositionBasic() const {
    const auto videoTracks = asset_->tracksWithMediaType(MediaType::Video);
    if (videoTracks.empty()) return std::nullopt;
    VideoCompositionInstruction instruction;
    instruction.timeRange = MediaTimeRange::make(MediaTime::zero(), asset_->duration());
    instruction.backgroundColor = Color::black();
    instruction.layerInstructions.push_back(VideoCompositionLayerInstruction::forTrack(videoTracks.front().trackID));
    VideoComposition composition;
    composition.renderSize = Size{360, 640};
    composition.frameDuration = MediaTime::make(1, 30);
    composition.instructions.push_back(std::move(instruction));
    return composition;
}

}  // namespace rh
