// Writes "black.mov": 16 s of black H.264 at 540 x 960, 30 frames per second, no sound - the
// picture track that photo stories and the other makers lay their layers over.
// Usage: reelhop_generate_black_movie <folder>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "platform/dispatch/Queues.h"
#include "platform/media/AssetWriter.h"
#include "platform/media/MediaSettingsKeys.h"

using namespace rh;

namespace {

constexpr int kBlackWidth = 540, kBlackHeight = 960, kBlackFps = 30, kBlackSeconds = 16;

bool writeBlackMovie(const std::string& path) {
    std::filesystem::remove(path);
    auto writer = AssetWriter::make(path, FileType::QuickTimeMovie);
    if (!writer.ok()) return false;
    Value settings = Value::dictionary();
    settings.set(std::string(kVideoCodecKey), std::string(kVideoCodecH264));
    settings.set(std::string(kVideoWidthKey), kBlackWidth);
    settings.set(std::string(kVideoHeightKey), kBlackHeight);
    Value compression = Value::dictionary();
    compression.set(std::string(kVideoMaxKeyFrameIntervalKey), kBlackFps);
    settings.set(std::string(kVideoCompressionPropertiesKey), compression);
    auto input = AssetWriterInput::make(MediaType::Video, settings);
    if (!input.ok()) return false;
    auto adaptor = AssetWriterInputPixelBufferAdaptor::make(*input);
    if (!adaptor.ok()) return false;
    (*writer)->addInput(*input);
    if (!(*writer)->startWriting()) return false;
    (*writer)->startSessionAtSourceTime(MediaTime::zero());
    auto black = PixelBuffer::make(kBlackWidth, kBlackHeight, PixelFormat::NV12VideoRange);
    if (!black.ok()) return false;
    PixelBuffer& pb = **black;
    for (int y = 0; y < pb.planeHeight(0); ++y) std::memset(pb.baseAddress(0) + y * pb.bytesPerRow(0), 16, size_t(pb.bytesPerRow(0)));
    for (int y = 0; y < pb.planeHeight(1); ++y) std::memset(pb.baseAddress(1) + y * pb.bytesPerRow(1), 128, size_t(pb.bytesPerRow(1)));
    for (int i = 0; i < kBlackSeconds * kBlackFps; ++i)
        if (!(*adaptor)->appendPixelBuffer(pb, MediaTime::make(i, kBlackFps))) return false;
    (*writer)->endSessionAtSourceTime(MediaTime::make(kBlackSeconds, 1));
    (*input)->markAsFinished();
    Semaphore done;
    (*writer)->finishWriting([&done] { done.signal(); });
    done.wait();
    return (*writer)->status() == AssetWriterStatus::Completed;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    std::filesystem::create_directories(argv[1]);
    std::string path = std::string(argv[1]) + "/black.mov";
    if (!writeBlackMovie(path)) {
        std::fprintf(stderr, "could not write %s\n", path.c_str());
        return 1;
    }
    return 0;
}
