// Writes "black.mov": 16 s of black H.264 at 540 x 960, 30 frames per second, no sound - the
// picture track that photo stories and the other makers lay their layers over.
// Usage: reelhop_generate_black_movie <folder>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "GeneratedMovie.h"

using namespace rh;

namespace {

constexpr int kBlackWidth = 540, kBlackHeight = 960, kBlackFps = 30, kBlackSeconds = 16;

bool writeBlackMovie(const std::string& path) {
    GeneratedMovieShape shape;
    shape.fileType = FileType::QuickTimeMovie;
    shape.width = kBlackWidth;
    shape.height = kBlackHeight;
    shape.format = PixelFormat::NV12VideoRange;
    shape.fps = kBlackFps;
    shape.frames = kBlackSeconds * kBlackFps;
    shape.maxKeyFrameInterval = kBlackFps;
    return writeGeneratedMovie(path, shape, [](PixelBuffer& pb, int index) {
        if (index != 0) return;  // the same black picture throughout
        for (int y = 0; y < pb.planeHeight(0); ++y)
            std::memset(pb.baseAddress(0) + y * pb.bytesPerRow(0), 16, size_t(pb.bytesPerRow(0)));
        for (int y = 0; y < pb.planeHeight(1); ++y)
            std::memset(pb.baseAddress(1) + y * pb.bytesPerRow(1), 128, size_t(pb.bytesPerRow(1)));
    });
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
