// Synthetic media for tests and benchmarks. Every picture carries its frame index as a row of
// black and white cells (and the inverted row below it), drawn relative to the picture size so that
// it survives scaling and compression; the sound is a sine whose frequency steps every 0.1 s
// (window k plays toneFrequency(k)), so that any stretch of decoded sound tells where it came from.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/media/AssetWriter.h"
#include "platform/media/PixelBuffer.h"

namespace rh::test {

inline constexpr int kIndexBits = 10;
inline constexpr int kToneWindowsPerSecond = 10;
inline constexpr int kToneRate = 44100;

// Paints the index cells over the top of the picture; the rest gets `background` (a luma level)
// or, with noise, moving noise that makes the encoder work.
void paintFrameIndex(PixelBuffer& pb, int index, bool noise = false);
// The index read back, or -1 when the cells do not agree with their inverted copy.
int readFrameIndex(const PixelBuffer& pb);
// The same on a bare luma (or gray) plane.
int readFrameIndexFromLuma(const uint8_t* luma, int stride, int width, int height, int bytesPerPixel = 1,
                           int lumaOffset = 0);

// How far two pictures of one size and format differ, over every byte of every plane: the mean
// absolute difference, and the share of bytes that differ by more than `far`.
struct PictureDifference {
    double mean = 0;
    double farShare = 0;
};
PictureDifference comparePictures(const PixelBuffer& a, const PixelBuffer& b, int far = 24);

double toneFrequency(int window);
// Sample n (from 0) of the tone, amplitude 0.5.
float toneSample(int64_t n, int rate = kToneRate);
// The window whose frequency dominates `count` samples of mono sound (Goertzel over the candidates).
int dominantToneWindow(const float* samples, int count, int rate = kToneRate, int maxWindow = 60);
// The lag (in samples, within +/- maxLag) at which `decoded` best matches the tone from sample 0.
int toneLag(const std::vector<float>& decoded, int rate, int maxLag);

struct SyntheticMovie {
    FileType type = FileType::MPEG4;
    int width = 192;
    int height = 320;
    int frames = 30;
    int fps = 30;
    int32_t timescale = 600;           // of the appended presentation times
    PixelFormat source = PixelFormat::BGRA;
    int sourceWidth = 0;               // 0: the output size
    int sourceHeight = 0;
    bool noise = false;
    double audioSeconds = -1;          // -1: as long as the video; 0: no audio
    bool pcmAudio = false;             // linear PCM float (QuickTime clips) instead of AAC
    Value videoSettings;               // null: a plain H.264 dictionary of the size
    AffineTransform transform;
    // Paints frame `index` instead of the index cells (the frames are then not self-describing).
    std::function<void(PixelBuffer&, int index)> paint;
};

// Writes the movie through AssetWriter (push mode, video and audio interleaved, 1024-frame
// non-interleaved float buffers like the voice engine's).
Status writeSyntheticMovie(const std::string& path, const SyntheticMovie& spec);

Value plainVideoSettings(int width, int height);
// The same, tagged BT.709 (the matrix of most phone footage).
Value bt709VideoSettings(int width, int height);
// Fills a BGRA picture with one opaque colour.
void paintColour(PixelBuffer& pb, uint8_t red, uint8_t green, uint8_t blue);
// The first picture of a movie's first video track as our reader turns it into BGRA (by the
// stream's colour tags); null when there is none.
PixelBufferRef firstPictureAsBGRA(const std::string& path);
// The colour of pixel (x, y) of a BGRA picture.
struct PixelColour {
    int red = 0, green = 0, blue = 0;
};
PixelColour colourAt(const PixelBuffer& bgra, int x, int y);
Value aacSettings();
Value pcmClipSettings();

// Waits for an asynchronous finish (the completion runs on the writer thread).
Status finishAndWait(AssetWriter& writer);

}  // namespace rh::test
