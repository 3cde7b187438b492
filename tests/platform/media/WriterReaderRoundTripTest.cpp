// Round trips through the real codecs: synthetic movies written by AssetWriter, read back by
// AssetReader, and checked again by a bare libav decoding loop.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/media/AssetReader.h"
#include "platform/media/AssetWriter.h"
#include "platform/media/MediaSettingsKeys.h"
#include "support/TempDir.h"
#include "support/media/LibavOracle.h"
#include "support/media/SyntheticMedia.h"

namespace rh {
namespace {

using test::SyntheticMovie;

// Each case writes a 45-frame movie, decodes it through AssetReader once per pixel format and once
// for its sound, and then decodes it again with a separate libav loop. Every picture has its index
// painted into it and every 0.1 s of sound has its own tone, so the content is checked apart from
// the time stamps. The two read helpers gather a whole track into vectors, and the test compares
// those with values worked out from 30 frames and 44100 samples a second.
struct ReadVideo {
    std::vector<int> indexes;
    std::vector<MediaTime> times;
    std::vector<MediaTime> durations;
};

// The three vectors grow together, one entry per frame. An early failure returns them empty, so
// the caller's size assertion stops the test before it indexes them.
ReadVideo readVideo(const std::string& path, PixelFormat format, MediaTimeRange range = MediaTimeRange::all()) {
    ReadVideo out;
    auto asset = URLAsset::make(path);
    auto reader = AssetReader::make(asset);
    EXPECT_TRUE(reader.ok());
    // An ASSERT macro cannot be used in a function that returns a value, so the failure is
    // recorded above and the function leaves by hand before the dereference.
    if (!reader.ok()) return out;
    auto tracks = asset->tracksWithMediaType(MediaType::Video);
    EXPECT_EQ(tracks.size(), 1u);
    if (tracks.empty()) return out;
    Value settings = Value::dictionary();
    settings.set(std::string(kPixelFormatKey), Value(int64_t(format)));
    auto output = AssetReaderTrackOutput::make(tracks[0], settings);
    EXPECT_TRUE(output.ok());
    (*reader)->setTimeRange(range);
    (*reader)->addOutput(*output);
    EXPECT_TRUE((*reader)->startReading());
    while (auto s = (*output)->copyNextSampleBuffer()) {
        EXPECT_EQ(s->imageBuffer()->pixelFormat(), format);
        // The index comes from the pixels, so a dropped, doubled or swapped picture shows even
        // when its stamp looks right.
        out.indexes.push_back(test::readFrameIndex(*s->imageBuffer()));
        out.times.push_back(s->presentationTimeStamp());
        out.durations.push_back(s->duration());
    }
    // A null buffer ends the loop whatever the cause; the status tells a full read from one that
    // broke off.
    EXPECT_EQ((*reader)->status(), AssetReaderStatus::Completed);
    return out;
}

// Writes firstPts only when at least one buffer arrives, and returns an empty vector when there is
// no reader or no audio track.
std::vector<float> readAudioFirstChannel(const std::string& path, MediaTime* firstPts = nullptr,
                                         MediaTimeRange range = MediaTimeRange::all()) {
    std::vector<float> out;
    auto asset = URLAsset::make(path);
    auto reader = AssetReader::make(asset);
    if (!reader.ok()) return out;
    auto tracks = asset->tracksWithMediaType(MediaType::Audio);
    if (tracks.empty()) return out;
    Value settings = Value::dictionary();
    settings.set(std::string(kAudioFormatIDKey), Value(std::string(kAudioFormatLinearPCM)));
    settings.set(std::string(kLinearPCMBitDepthKey), Value(32));
    settings.set(std::string(kLinearPCMIsFloatKey), Value(true));
    // Non-interleaved floats put each channel in its own run, so channel 0 can be copied below
    // without a stride.
    settings.set(std::string(kLinearPCMIsNonInterleavedKey), Value(true));
    settings.set(std::string(kAudioSampleRateKey), Value(44100));
    settings.set(std::string(kAudioNumberOfChannelsKey), Value(2));
    auto output = AssetReaderTrackOutput::make(tracks[0], settings);
    EXPECT_TRUE(output.ok());
    (*reader)->setTimeRange(range);
    (*reader)->addOutput(*output);
    EXPECT_TRUE((*reader)->startReading());
    // Invalid means that no buffer has been seen yet. The first-stamp test in the loop relies on
    // this, so it must run before `expected` is updated.
    MediaTime expected = MediaTime::invalid();
    while (auto s = (*output)->copyNextSampleBuffer()) {
        if (!expected.isValid() && firstPts) {
            *firstPts = s->presentationTimeStamp();
        }
        if (expected.isValid()) {
            EXPECT_EQ(s->presentationTimeStamp(), expected) << "audio samples must be contiguous";
        }
        expected = s->presentationTimeStamp() + s->duration();
        auto list = s->audioBufferList();
        const float* l = list.channelFloats(0);
        out.insert(out.end(), l, l + s->numSamples());
    }
    EXPECT_EQ((*reader)->status(), AssetReaderStatus::Completed);
    return out;
}

// Every 0.1 s window fully inside [from, to) seconds must carry its own tone.
void expectToneWindows(const std::vector<float>& audio, double offsetSeconds, int firstWindow, int lastWindow) {
    int len = test::kToneRate / test::kToneWindowsPerSecond;
    for (int k = firstWindow; k <= lastWindow; ++k) {
        // Takes the middle half of the window, away from the tone changes at its edges. With a len
        // of 4410 and no offset, window 3 starts at 13230 + 1102 = 14332 and covers 2205 samples.
        int64_t start = int64_t(std::llround((k * 0.1 - offsetSeconds) * test::kToneRate)) + len / 4;
        if (start < 0 || start + len / 2 > int64_t(audio.size())) {
            ADD_FAILURE() << "window " << k << " outside the decoded sound (" << audio.size() << " samples)";
            return;
        }
        EXPECT_EQ(test::dominantToneWindow(audio.data() + start, len / 2), k) << "window " << k;
    }
}

struct RoundTripCase {
    // Used in the file name and as the test's suffix, so it must be unique and hold only letters,
    // digits and underscores.
    const char* name;
    FileType type;
    PixelFormat source;
    bool pcm;
};

class RoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(RoundTrip, EveryFrameTimeAndToneComesBack) {
    const auto& c = GetParam();
    test::TempDir dir;
    std::string path = dir.file(std::string("round trip: ") + c.name + (c.type == FileType::QuickTimeMovie ? ".mov" : ".mp4"));
    SyntheticMovie spec;
    spec.type = c.type;
    spec.frames = 45;
    spec.source = c.source;
    spec.pcmAudio = c.pcm;
    ASSERT_TRUE(test::writeSyntheticMovie(path, spec).ok());

    auto asset = URLAsset::make(path);
    ASSERT_TRUE(asset->load().ok());
    EXPECT_EQ(asset->duration(), MediaTime::make(45, 30));
    auto video = asset->tracksWithMediaType(MediaType::Video);
    ASSERT_EQ(video.size(), 1u);
    // The extra parentheses keep the macro from splitting its arguments at the comma inside the
    // braces.
    EXPECT_EQ(video[0].naturalSize, (Size{192, 320}));
    EXPECT_FLOAT_EQ(video[0].nominalFrameRate, 30.0f);
    EXPECT_EQ(video[0].timeRange, MediaTimeRange::make(MediaTime::zero(), MediaTime::make(45, 30)));

    for (PixelFormat f : {PixelFormat::NV12VideoRange, PixelFormat::NV12FullRange, PixelFormat::BGRA, PixelFormat::UYVY}) {
        SCOPED_TRACE(fourCCString(uint32_t(f)));
        ReadVideo v = readVideo(path, f);
        ASSERT_EQ(v.indexes.size(), 45u);
        for (int i = 0; i < 45; ++i) {
            EXPECT_EQ(v.indexes[size_t(i)], i);
            EXPECT_EQ(v.times[size_t(i)], MediaTime::make(i, 30)) << v.times[size_t(i)].description();
            EXPECT_EQ(v.durations[size_t(i)], MediaTime::make(1, 30));
        }
    }

    MediaTime firstAudio;
    std::vector<float> audio = readAudioFirstChannel(path, &firstAudio);
    EXPECT_EQ(firstAudio, MediaTime::zero());
    // 45 / 30 s at 44100 Hz is 66150 samples. That is no multiple of AAC's 1024-sample packets, so
    // an untrimmed AAC track would miss this count.
    EXPECT_EQ(audio.size(), 66150u) << "1.5 s of sound, priming and padding hidden";
    expectToneWindows(audio, 0, 0, 14);
    // The tone windows would let a small shift pass, because they look only at the middle of each
    // window; this check does not.
    EXPECT_EQ(test::toneLag(audio, 44100, 1100), 0) << "the sound starts sample-exactly";

    // The bare libav loop agrees.
    test::OracleResult o = test::oracleDecode(path);
    // An error that the writer and the reader shared would cancel out above; this decoder uses
    // neither.
    ASSERT_TRUE(o.ok) << o.error;
    ASSERT_EQ(o.frames.size(), 45u);
    for (int i = 0; i < 45; ++i) {
        EXPECT_EQ(o.frames[size_t(i)].index, i);
        // These stamps are seconds in a double, so they need a tolerance where the MediaTime
        // checks above are exact.
        EXPECT_NEAR(o.frames[size_t(i)].pts, i / 30.0, 1e-6);
    }
    EXPECT_EQ(o.audioCodec, c.pcm ? "pcm_f32le" : "aac");
    EXPECT_EQ(o.sampleRate, 44100);
    EXPECT_EQ(o.channels, 2);
    EXPECT_NEAR(o.audioStart, 0.0, 1e-9);
    expectToneWindows(o.audio, 0, 0, 14);
    EXPECT_EQ(test::toneLag(o.audio, 44100, 1100), 0);
}

INSTANTIATE_TEST_SUITE_P(Files, RoundTrip,
                         ::testing::Values(RoundTripCase{"mp4_aac_from_bgra", FileType::MPEG4, PixelFormat::BGRA, false},
                                           RoundTripCase{"mov_pcm_from_nv12", FileType::QuickTimeMovie,
                                                         PixelFormat::NV12FullRange, true},
                                           RoundTripCase{"mov_aac_from_uyvy", FileType::QuickTimeMovie, PixelFormat::UYVY,
                                                         false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace rh
