/*
 * Writes a blurred copy of a video at a requested size, and also makes a preset session for local
 * versions. For the copy, the export calls processVideoFrame on each frame before writing it, and
 * the outcome reaches the caller on the main queue as the output path or as nothing.
 */
#include "media/RHExportBlurVideo.h"

#include <cstring>
#include <filesystem>

#include "media/RHVideoSettingsHelper.h"
#include "platform/base/Log.h"
#include "platform/dispatch/Executor.h"
#include "platform/foundation/AppFolders.h"
#include "platform/media/Filter.h"
#include "platform/media/FilterImage.h"

namespace rh {

namespace export_blur_video {

// Every frame through the blur before it is written.
class BlurExportSession final : public SettingsExportSession {
public:
    static std::shared_ptr<BlurExportSession> make(AssetRef asset, FilterRef blur) {
        return std::shared_ptr<BlurExportSession>(new BlurExportSession(std::move(asset), std::move(blur)));
    }

protected:
    // Replaces the frame's pixels in place, reading plane 0 as four bytes per pixel. If the filter
    // or the rendering fails, the error is returned before any row is written back, so the frame
    // keeps its old pixels.
    Status processVideoFrame(PixelBuffer& frame, const MediaTime&) override {
        const Rect extent{0, 0, double(frame.width()), double(frame.height())};
        uint8_t* base = frame.baseAddress(0);
        const int stride = frame.bytesPerRow(0);
        Bitmap source(frame.width(), frame.height());
        // Rows are copied one by one because the buffer may pad them: a row 100 pixels wide holds
        // 400 bytes of picture even when the stride is larger.
        for (int y = 0; y < frame.height(); ++y)
            std::memcpy(source.row(y), base + size_t(y) * size_t(stride), size_t(frame.width()) * 4);
        RH_ASSIGN_OR_RETURN(FilterImage blurred,
                            blur_->outputImageForInput(FilterImage::withBitmap(std::move(source))));
        // A blur can spread past the picture's edges. Rendering only the frame's extent keeps the
        // bitmap the size that the copy back expects.
        RH_ASSIGN_OR_RETURN(Bitmap pixels, blurred.render(extent));
        for (int y = 0; y < frame.height(); ++y)
            std::memcpy(base + size_t(y) * size_t(stride), pixels.row(y), size_t(frame.width()) * 4);
        return okStatus();
    }

private:
    BlurExportSession(AssetRef asset, FilterRef blur) : SettingsExportSession(std::move(asset)), blur_(std::move(blur)) {}
    FilterRef blur_;
};

}  // namespace export_blur_video

std::string RHExportBlurVideo::outputPath() {
    return (std::filesystem::path(AppFolders::home()) / "Documents" / "blurMovie.m4v").string();
}

void RHExportBlurVideo::createBlurViedeoWithVideoSize(Size size, const std::string& videoURL,
                                                      std::function<void(std::optional<std::string>)> completion) {
    const std::string out = outputPath();
    // With an error code these calls report failure instead of throwing, and a missing old copy is
    // no error.
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(out).parent_path(), ec);
    std::filesystem::remove(out, ec);
    auto blur = *Filter::make("CIGaussianBlur");
    (void)blur->setValue(kBlurRadius, "inputRadius");
    auto session = export_blur_video::BlurExportSession::make(URLAsset::make(videoURL), blur);
    session->setVideoSettings(RHVideoSettingsHelper::videoSettingForVideoSize(size));
    // Sound settings are given only when the source has a sound track.
    if (!URLAsset::make(videoURL)->tracksWithMediaType(MediaType::Audio).empty())
        session->setAudioSettings(RHVideoSettingsHelper::audioSetting());
    session->setOutputFileType(FileType::QuickTimeMovie);
    session->setOutputURL(out);
    // The handler keeps the session alive for its status and error, and is mutable so that the
    // completion can be moved on into the main-queue task. An end other than Completed,
    // cancellation included, is logged and gives no path.
    session->exportAsynchronously([session, out, completion = std::move(completion)]() mutable {
        std::optional<std::string> result;
        if (session->status() == AssetExportSessionStatus::Completed) {
            result = out;
        } else {
            RH_LOG(Error) << "blurred copy failed: "
                          << (session->error() ? session->error()->debugDescription() : std::string("unknown"));
        }
        mainQueue().post(Task([completion = std::move(completion), result] {
            if (completion) completion(result);
        }));
    });
}

// Sets only the preset and the file type; the caller still has to set the output URL and start the
// export. If no session can be made, that error is returned.
Result<std::shared_ptr<AssetExportSession>> RHLocalVersionExportSession::initWithAsset(AssetRef asset) {
    RH_ASSIGN_OR_RETURN(auto session, AssetExportSession::make(std::move(asset), kExportPresetHighestQuality));
    session->setOutputFileType(FileType::MPEG4);
    return session;
}

}  // namespace rh
