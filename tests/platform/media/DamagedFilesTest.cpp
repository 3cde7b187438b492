// Damaged media: truncated and mutated copies of real files go through every reading path
// (asset facts, decoding readers, pass-through, packet index, image generator). Each either reads
// or fails with an error; none may crash, hang or upset the sanitizers.
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "platform/media/AssetImageGenerator.h"
#include "platform/media/AssetReader.h"
#include "platform/media/MediaSettingsKeys.h"
#include "platform/media/TrackSource.h"
#include "support/TempDir.h"
#include "support/media/SyntheticMedia.h"

namespace rh {
namespace {

constexpr int kMaxSamplesPerOutput = 400;

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Reads whatever the file offers; answers how many samples came out (for the log only).
int exercise(const std::string& path) {
    int samples = 0;
    auto asset = URLAsset::make(path);
    if (!asset->load().ok()) return 0;
    (void)asset->duration();
    (void)asset->commonMetadata();
    for (const AssetTrack& track : asset->tracks()) {
        Value settings;
        if (track.mediaType == MediaType::Video) settings = Value{{std::string(kPixelFormatKey), Value("BGRA")}};
        if (track.mediaType == MediaType::Audio) settings = Value{{std::string(kAudioFormatIDKey), Value("lpcm")}};
        for (bool passThrough : {false, true}) {
            auto reader = AssetReader::make(asset);
            if (!reader.ok()) continue;
            auto out = AssetReaderTrackOutput::make(track, passThrough ? Value() : settings);
            if (!out.ok()) continue;
            (*reader)->addOutput(*out);
            if (!(*reader)->startReading()) continue;
            for (int i = 0; i < kMaxSamplesPerOutput; ++i) {
                auto s = (*out)->copyNextSampleBuffer();
                if (!s) break;
                ++samples;
            }
        }
        if (auto src = asset->makeTrackSource(track.trackID); src.ok()) {
            (void)(*src)->packetIndex();
            (void)(*src)->seek(MediaTime::make(1, 10));
            for (int i = 0; i < 5; ++i) {
                auto f = (*src)->nextFrame();
                if (!f.ok() || !*f) break;
            }
        }
    }
    auto gen = AssetImageGenerator::make(asset);
    gen->setAppliesPreferredTrackTransform(true);
    gen->setMaximumSize({64, 64});
    for (MediaTime t : {MediaTime::zero(), MediaTime::make(1, 5), MediaTime::make(10, 1)}) {
        auto img = gen->copyImageAtTime(t);
        if (img.ok()) ++samples;
    }
    return samples;
}

class DamagedFiles : public ::testing::TestWithParam<FileType> {};

TEST_P(DamagedFiles, TruncatedAndMutatedCopiesNeverCrash) {
    test::TempDir dir;
    bool mov = GetParam() == FileType::QuickTimeMovie;
    std::string original = dir.file(mov ? "clip.mov" : "movie.mp4");
    test::SyntheticMovie spec;
    spec.type = GetParam();
    spec.frames = 10;
    spec.width = 64;
    spec.height = 96;
    spec.pcmAudio = mov;
    ASSERT_TRUE(test::writeSyntheticMovie(original, spec).ok());
    EXPECT_GT(exercise(original), 10) << "the intact file reads";
    const std::string bytes = slurp(original);
    ASSERT_GT(bytes.size(), 1000u);

    std::mt19937 rng(mov ? 7 : 11);
    int index = 0;
    auto check = [&](const std::string& data) {
        std::string path = dir.file("damaged-" + std::to_string(index++) + (mov ? ".mov" : ".mp4"));
        std::ofstream(path, std::ios::binary) << data;
        exercise(path);
        std::remove(path.c_str());
    };
    // Truncations across the whole file, denser near the start (headers) and the end (index).
    for (size_t cut : {size_t(0), size_t(1), size_t(8), size_t(16), size_t(100)}) check(bytes.substr(0, cut));
    for (int i = 1; i < 24; ++i) check(bytes.substr(0, bytes.size() * size_t(i) / 24));
    for (size_t back : {size_t(1), size_t(8), size_t(64), size_t(500)}) check(bytes.substr(0, bytes.size() - back));
    // Mutations: a few bytes flipped anywhere, and runs of bytes set to extremes in the last 2 KiB
    // (where the index and sizes of the movie header sit).
    std::uniform_int_distribution<size_t> anywhere(0, bytes.size() - 1);
    std::uniform_int_distribution<size_t> tail(bytes.size() > 2048 ? bytes.size() - 2048 : 0, bytes.size() - 1);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int i = 0; i < 40; ++i) {
        std::string d = bytes;
        int flips = 1 + i % 8;
        for (int k = 0; k < flips; ++k) d[anywhere(rng)] = char(byte(rng));
        check(d);
    }
    for (int i = 0; i < 40; ++i) {
        std::string d = bytes;
        size_t at = tail(rng);
        char v = (i % 3 == 0) ? char(0xff) : (i % 3 == 1) ? char(0) : char(byte(rng));
        for (size_t k = at; k < std::min(d.size(), at + 1 + size_t(i % 4)); ++k) d[k] = v;
        check(d);
    }
}

INSTANTIATE_TEST_SUITE_P(Containers, DamagedFiles, ::testing::Values(FileType::MPEG4, FileType::QuickTimeMovie),
                         [](const auto& info) { return info.param == FileType::MPEG4 ? "mp4" : "mov"; });

}  // namespace
}  // namespace rh
