/*
 * Checks, looks up and builds the plain data that says how an asset's video tracks become output
 * frames. A composition can be filled in by hand or derived from an asset's first video track;
 * either way validate tests it against the asset and the time to be read. Lookup by time and the
 * identity test do not repeat those checks, so their answers are meaningful only for a composition
 * that passes. Colour matrix adoption is the one step here that changes an existing composition,
 * together with the caller's settings.
 */
#include "platform/media/VideoComposition.h"

#include <cmath>

#include "platform/media/MediaError.h"
#include "platform/media/MediaSettingsKeys.h"
#include "platform/media/VideoCompositionAnimationTool.h"

namespace rh {

Status VideoComposition::validate(const Asset& asset, const MediaTimeRange& range) const {
    auto invalid = [](const std::string& why) { return mediaError(MediaErrorCode::InvalidSettings, "invalid video composition: " + why); };
    if (!frameDuration.isNumeric() || frameDuration <= MediaTime::zero()) return invalid("frame duration " + frameDuration.description());
    // Written as a negated >= so that a NaN side, which fails every comparison, is refused too.
    if (!(renderSize.width >= 1 && renderSize.height >= 1) || renderSize.width > kMaxRenderSide ||
        renderSize.height > kMaxRenderSide)
        return invalid("render size " + std::to_string(renderSize.width) + " x " + std::to_string(renderSize.height));
    if (instructions.empty()) return invalid("no instructions");
    MediaTime duration = asset.duration();
    if (!duration.isNumeric()) return mediaError(MediaErrorCode::NotMedia, "the asset cannot be read");
    // A missing or non-numeric start or end falls back to the asset's own, and the end is clipped:
    // reading 8 s to 15 s of a 10 s asset needs cover for 8 s to 10 s only.
    MediaTime from = range.isValid() && range.start.isNumeric() ? range.start : MediaTime::zero();
    MediaTime to = range.isValid() && range.end().isNumeric() ? MediaTime::min(range.end(), duration) : duration;
    auto tracks = asset.tracks();
    for (size_t i = 0; i < instructions.size(); ++i) {
        const auto& ins = instructions[i];
        if (!ins.timeRange.isValid() || !ins.timeRange.start.isNumeric() || !ins.timeRange.duration.isNumeric() ||
            ins.timeRange.duration <= MediaTime::zero())
            return invalid("instruction " + std::to_string(i) + " has an invalid time range");
        // Exact equality is required, so a single tick of gap or overlap fails. The previous range
        // was already checked in the last pass, so its end is usable.
        if (i > 0 && ins.timeRange.start != instructions[i - 1].timeRange.end())
            return invalid(ins.timeRange.start < instructions[i - 1].timeRange.end()
                               ? "instructions " + std::to_string(i - 1) + " and " + std::to_string(i) + " overlap"
                               : "a gap before instruction " + std::to_string(i));
        // An instruction without layers passes; only tracks that are named must exist and be
        // video.
        for (const auto& layer : ins.layerInstructions) {
            bool found = false;
            for (const auto& t : tracks) found = found || (t.trackID == layer.trackID && t.mediaType == MediaType::Video);
            if (!found) return invalid("layer instruction for a track that is no video track: " + std::to_string(layer.trackID));
        }
    }
    // A range starting at or past the asset's end leaves nothing to cover, so it passes.
    if (from < to && (instructions.front().timeRange.start > from || instructions.back().timeRange.end() < to))
        return invalid("the instructions do not cover " + MediaTimeRange::fromStartEnd(from, to).description());
    return okStatus();
}

// The pointer leads into `instructions` and dangles once that vector is changed.
const VideoCompositionInstruction* VideoComposition::instructionAt(const MediaTime& t) const {
    for (const auto& ins : instructions)
        if (ins.timeRange.containsTime(t)) return &ins;
    return nullptr;
}

Result<VideoComposition> VideoComposition::withPropertiesOfAsset(const Asset& asset) {
    auto videos = asset.tracksWithMediaType(MediaType::Video);
    if (videos.empty()) return mediaError(MediaErrorCode::NoSuchTrack, "the asset has no video track");
    const AssetTrack& v = videos[0];
    VideoComposition vc;
    double fps = v.nominalFrameRate > 0 ? v.nominalFrameRate : 30;
    vc.frameDuration = MediaTime::makeWithSeconds(1.0 / fps, 600);
    // A frame shorter than one 1/600 s tick can come out as 0, which validate would refuse.
    if (vc.frameDuration.value == 0) vc.frameDuration = MediaTime::make(1, 30);
    // A quarter turn x' = -y, y' = x maps 1920 x 1080 to a box 1080 x 1920 starting at x = -1080,
    // so the layer is moved right by 1080.
    Rect turned = v.preferredTransform.applyToRect(Rect(0, 0, v.naturalSize.width, v.naturalSize.height));
    vc.renderSize = {std::round(turned.width()), std::round(turned.height())};
    VideoCompositionInstruction ins;
    ins.timeRange = MediaTimeRange::make(MediaTime::zero(), asset.duration());
    auto layer = VideoCompositionLayerInstruction::forTrack(v.trackID);
    // The preferred transform moves the picture by the turned box's origin to keep it in view.
    layer.setTransform(v.preferredTransform.concat(AffineTransform::translation(-turned.x(), -turned.y())));
    ins.layerInstructions.push_back(layer);
    vc.instructions.push_back(ins);
    return vc;
}

bool VideoComposition::adoptColorMatrixOf(const Asset& asset, Value& videoSettings) {
    auto videos = asset.tracksWithMediaType(MediaType::Video);
    // Everything is tested before anything is written, so a false return leaves both the
    // composition and the settings untouched.
    if (!colorYCbCrMatrix.empty() || videos.empty() || !videos[0].formatDescription ||
        videos[0].formatDescription->colorYCbCrMatrix() != kVideoYCbCrMatrixITU_R_709_2 || !videoSettings.isDictionary() ||
        videoSettings.contains(kVideoColorPropertiesKey))
        return false;
    colorYCbCrMatrix = std::string(kVideoYCbCrMatrixITU_R_709_2);
    videoSettings.set(std::string(kVideoColorPropertiesKey),
                      Value{{std::string(kVideoYCbCrMatrixKey), std::string(kVideoYCbCrMatrixITU_R_709_2)}});
    return true;
}

// Compares pictures, not timing: the frame duration and time ranges are not looked at.
bool VideoComposition::isIdentityFor(const Asset& asset) const {
    auto videos = asset.tracksWithMediaType(MediaType::Video);
    if (videos.empty() || animationTool) return false;
    if (renderSize != videos[0].naturalSize) return false;
    for (const auto& ins : instructions) {
        if (ins.layerInstructions.size() != 1) return false;
        const auto& l = ins.layerInstructions[0];
        // Any step counts as a change, even one that sets the identity or opacity 1 again.
        if (l.trackID != videos[0].trackID || !l.transform.initial.isIdentity() || !l.transform.steps.empty() ||
            l.opacity.initial != 1 || !l.opacity.steps.empty())
            return false;
    }
    return true;
}

}  // namespace rh
