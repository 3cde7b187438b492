/*
 * Makes test pictures, sound and movies whose content tells where it came from, and reads that
 * content back. paintFrameIndex and readFrameIndexFromLuma share one cell geometry, and
 * toneSample, dominantToneWindow and toneLag share one series of frequencies, so each group must
 * change together or the reading fails. writeSyntheticMovie joins them: it paints and appends a
 * frame, appends the sound up to that frame's end, and after the last frame marks the inputs
 * finished and lets finishAndWait block until the writer is done. The other helpers build settings
 * dictionaries and compare or sample pictures.
 */
#include "support/media/SyntheticMedia.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/media/AssetReader.h"
#include "platform/media/MediaError.h"
#include "platform/media/MediaSettingsKeys.h"

namespace rh::test {

namespace {
// The bit cells plus one gray margin cell on each side: 12 columns, so 16 pixels a cell at width
// 192.
constexpr int kColumns = kIndexBits + 2;

// Writes one row of luma values in the buffer's layout. A row equal to the one written just before
// (the same source line) is copied from it: the plain rows and the rows of each band of cells
// repeat, so the per-pixel work is done once per kind of row, not once per row.
class RowWriter {
public:
    explicit RowWriter(PixelBuffer& pb) : pb_(pb), width_(pb.width()) {}
    // Rows are matched by pointer, not by content, so repeats = true promises that the line behind
    // luma stays unchanged between calls. paintFrameIndex refills its textured line for each row
    // and therefore passes false.
    void write(int y, const uint8_t* luma, bool repeats) {
        uint8_t* row = pb_.baseAddress(0) + size_t(y) * size_t(pb_.bytesPerRow(0));
        const size_t bytes = size_t(width_) * bytesPerPixel();
        if (repeats && luma == lastLuma_ && lastRow_) {
            std::memcpy(row, lastRow_, bytes);
        } else {
            expand(luma, row);
        }
        lastLuma_ = repeats ? luma : nullptr;
        lastRow_ = row;
    }

private:
    size_t bytesPerPixel() const {
        switch (pb_.pixelFormat()) {
            case PixelFormat::BGRA: return 4;
            case PixelFormat::UYVY: return 2;
            default: return 1;
        }
    }
    void expand(const uint8_t* luma, uint8_t* row) const {
        switch (pb_.pixelFormat()) {
            case PixelFormat::BGRA:
                for (int x = 0; x < width_; ++x) {
                    row[4 * x] = row[4 * x + 1] = row[4 * x + 2] = luma[x];
                    row[4 * x + 3] = 255;
                }
                break;
            case PixelFormat::UYVY:
                for (int x = 0; x < width_; ++x) {
                    row[2 * x] = 128;
                    row[2 * x + 1] = luma[x];
                }
                break;
            default: std::memcpy(row, luma, size_t(width_)); break;
        }
    }

    PixelBuffer& pb_;
    const int width_;
    const uint8_t* lastLuma_ = nullptr;
    const uint8_t* lastRow_ = nullptr;
};
}  // namespace

// Bit 0 is the leftmost cell and white means 1: index 5 turns on bits 0 and 2 in band A and is
// inverted in band B. At width 192 a cell is 16, so band A covers rows 16 to 31, band B rows 48 to
// 63, and noise starts at row 80. Only the low ten bits are drawn, so 1024 reads back as 0.
void paintFrameIndex(PixelBuffer& pb, int index, bool noise) {
    const int w = pb.width(), h = pb.height();
    const PixelFormat f = pb.pixelFormat();
    const bool full = f == PixelFormat::NV12FullRange || f == PixelFormat::I420FullRange || f == PixelFormat::BGRA;
    const uint8_t black = full ? 0 : 16, white = full ? 255 : 235, gray = 128;
    const int cell = std::max(1, w / kColumns);
    // The three kinds of plain rows: the index cells (band A), their inverse (band B), the rest.
    std::vector<uint8_t> bandA(size_t(w), gray), bandB(size_t(w), gray), plain(size_t(w), gray);
    std::vector<uint8_t> textured(size_t(w), gray);
    for (int x = 0; x < w; ++x) {
        // The first column gives -1 and stays gray. With 16-pixel cells, x = 40 lies in column 2,
        // which is bit 1.
        const int bit = x / cell - 1;
        if (bit < 0 || bit >= kIndexBits) continue;
        const bool on = (index >> bit) & 1;
        bandA[size_t(x)] = on ? white : black;
        bandB[size_t(x)] = on ? black : white;
    }
    RowWriter writer(pb);
    for (int y = 0; y < h; ++y) {
        if (y >= cell && y < 2 * cell) {
            writer.write(y, bandA.data(), true);
        } else if (y >= 3 * cell && y < 4 * cell) {
            writer.write(y, bandB.data(), true);
        } else if (noise && y >= 5 * cell) {
            // A fixed texture scrolling 3 pixels a frame: detail to spend bits on, and motion
            // that bidirectional prediction helps with.
            for (int x = 0; x < w; ++x) {
                uint32_t hsh = uint32_t(x + 3 * index) * 73856093u ^ uint32_t(y) * 19349663u;
                hsh ^= hsh >> 13;
                hsh *= 0x5bd1e995u;
                hsh ^= hsh >> 15;
                textured[size_t(x)] = uint8_t(64 + (hsh & 127));
            }
            writer.write(y, textured.data(), false);
        } else {
            writer.write(y, plain.data(), true);
        }
    }
    if (f == PixelFormat::BGRA || f == PixelFormat::UYVY) return;
    // Neutral chroma, filled over the full stride, so the same code serves separate and
    // interleaved chroma planes.
    for (int p = 1; p < pb.planeCount(); ++p) {
        for (int y = 0; y < pb.planeHeight(p); ++y) {
            std::memset(pb.baseAddress(p) + size_t(y) * pb.bytesPerRow(p), 128, size_t(pb.bytesPerRow(p)));
        }
    }
}

// Averages each bit's cell in both bands and accepts the index only if every pair disagrees, as a
// painted cell and its inverse do.
int readFrameIndexFromLuma(const uint8_t* luma, int stride, int width, int height, int bpp, int offset) {
    int cell = std::max(1, width / kColumns);
    if (4 * cell > height) return -1;
    // Samples only the middle half of a cell each way, away from edges blurred by scaling or
    // compression: offsets 4 to 11 of 16. With a cell of 1 the range is empty, both averages are 0
    // and the reader answers -1.
    auto average = [&](int x0, int y0) {
        int64_t sum = 0, n = 0;
        for (int y = y0 + cell / 4; y < y0 + cell * 3 / 4; ++y) {
            for (int x = x0 + cell / 4; x < x0 + cell * 3 / 4; ++x) {
                sum += luma[size_t(y) * stride + size_t(x) * bpp + offset];
                ++n;
            }
        }
        return n ? double(sum) / double(n) : 0.0;
    };
    int index = 0;
    for (int bit = 0; bit < kIndexBits; ++bit) {
        bool a = average((bit + 1) * cell, cell) > 128;
        bool b = average((bit + 1) * cell, 3 * cell) > 128;
        if (a == b) return -1;
        if (a) index |= 1 << bit;
    }
    return index;
}

// Pictures of different size or format get 1e9 for both figures, so a comparison with a sensible
// limit fails. Row padding is left out.
PictureDifference comparePictures(const PixelBuffer& a, const PixelBuffer& b, int far) {
    PictureDifference d;
    if (a.width() != b.width() || a.height() != b.height() || a.pixelFormat() != b.pixelFormat()) {
        d.mean = d.farShare = 1e9;
        return d;
    }
    // Bytes per sample of each plane's row: packed pixels, or interleaved chroma pairs.
    const auto rowBytes = [&](int plane) {
        switch (a.pixelFormat()) {
            case PixelFormat::BGRA: return a.width() * 4;
            case PixelFormat::UYVY: return a.width() * 2;
            default: return a.planeWidth(plane) * (a.planeCount() == 2 && plane == 1 ? 2 : 1);
        }
    };
    double sum = 0;
    int64_t count = 0, farCount = 0;
    for (int p = 0; p < a.planeCount(); ++p) {
        for (int y = 0; y < a.planeHeight(p); ++y) {
            const uint8_t* ra = a.baseAddress(p) + size_t(y) * size_t(a.bytesPerRow(p));
            const uint8_t* rb = b.baseAddress(p) + size_t(y) * size_t(b.bytesPerRow(p));
            for (int x = 0; x < rowBytes(p); ++x) {
                const int diff = std::abs(int(ra[x]) - int(rb[x]));
                sum += diff;
                // Strictly above: with far = 24 a difference of 24 is not counted, 25 is.
                farCount += diff > far;
                ++count;
            }
        }
    }
    d.mean = count ? sum / double(count) : 0;
    d.farShare = count ? double(farCount) / double(count) : 0;
    return d;
}

int readFrameIndex(const PixelBuffer& pb) {
    switch (pb.pixelFormat()) {
        case PixelFormat::BGRA: return readFrameIndexFromLuma(pb.baseAddress(0), pb.bytesPerRow(0), pb.width(), pb.height(), 4, 1);
        case PixelFormat::UYVY: return readFrameIndexFromLuma(pb.baseAddress(0), pb.bytesPerRow(0), pb.width(), pb.height(), 2, 1);
        default: return readFrameIndexFromLuma(pb.baseAddress(0), pb.bytesPerRow(0), pb.width(), pb.height(), 1, 0);
    }
}

double toneFrequency(int window) { return 400.0 + 150.0 * window; }

// Window k lasts rate / 10 samples, 4410 at 44100, so rate must be at least 10.
float toneSample(int64_t n, int rate) {
    int64_t len = rate / kToneWindowsPerSecond;
    int64_t k = n / len;
    // Cycles of the windows before k plus those of the current one, so the phase runs on without a
    // jump at each step. The first bracket sums the earlier frequencies: for k = 2, 800 + 150 =
    // 950 = 400 + 550, which over 0.1 s is 95 cycles.
    double cycles = (400.0 * k + 150.0 * double(k) * double(k - 1) / 2.0) * double(len) / rate +
                    toneFrequency(int(k)) * double(n - k * len) / rate;
    // Dropping whole cycles keeps the sine's argument small and precise for large n.
    cycles -= std::floor(cycles);
    return float(0.5 * std::sin(2 * M_PI * cycles));
}

// Runs one Goertzel filter per candidate window, 0 to maxWindow inclusive, and keeps the
// strongest. Silence or no samples answers -1, since a power must exceed 0 to win.
int dominantToneWindow(const float* s, int count, int rate, int maxWindow) {
    int best = -1;
    double bestPower = 0;
    for (int j = 0; j <= maxWindow; ++j) {
        double w = 2 * M_PI * toneFrequency(j) / rate;
        double coeff = 2 * std::cos(w), q1 = 0, q2 = 0;
        for (int n = 0; n < count; ++n) {
            double q0 = coeff * q1 - q2 + s[n];
            q2 = q1;
            q1 = q0;
        }
        double power = q1 * q1 + q2 * q2 - coeff * q1 * q2;
        if (power > bestPower) {
            bestPower = power;
            best = j;
        }
    }
    return best;
}

// Correlates up to a quarter second of sound with the tone at each lag. A positive answer means
// the start is missing: if decoded begins at tone sample 100, the best lag is 100. Sound of 2 *
// maxLag samples or fewer answers INT32_MIN.
int toneLag(const std::vector<float>& decoded, int rate, int maxLag) {
    int n = std::min<int>(int(decoded.size()) - 2 * maxLag, rate / 4);
    if (n <= 0) return INT32_MIN;
    // The highest index used is n - 1 + 2 * maxLag and the lowest 0, because decoded is read from
    // maxLag on.
    std::vector<float> ref(size_t(n + 2 * maxLag + 1));
    for (size_t i = 0; i < ref.size(); ++i) ref[i] = toneSample(int64_t(i), rate);
    int best = 0;
    double bestCorr = -1e300;
    for (int lag = -maxLag; lag <= maxLag; ++lag) {
        // decoded[maxLag + i] against tone(maxLag + i + lag)
        double c = 0;
        for (int i = 0; i < n; ++i) c += double(decoded[size_t(maxLag + i)]) * ref[size_t(maxLag + i + lag)];
        if (c > bestCorr) {
            bestCorr = c;
            best = lag;
        }
    }
    return best;
}

Value bt709VideoSettings(int width, int height) {
    Value v = plainVideoSettings(width, height);
    v.set(std::string(kVideoColorPropertiesKey),
          Value{{std::string(kVideoYCbCrMatrixKey), std::string(kVideoYCbCrMatrixITU_R_709_2)}});
    return v;
}

// Writes four bytes a pixel without looking at the format, so the buffer must be BGRA.
void paintColour(PixelBuffer& pb, uint8_t red, uint8_t green, uint8_t blue) {
    for (int y = 0; y < pb.height(); ++y) {
        uint8_t* row = pb.baseAddress(0) + size_t(y) * size_t(pb.bytesPerRow(0));
        for (int x = 0; x < pb.width(); ++x) {
            row[x * 4 + 0] = blue;
            row[x * 4 + 1] = green;
            row[x * 4 + 2] = red;
            row[x * 4 + 3] = 255;
        }
    }
}

PixelBufferRef firstPictureAsBGRA(const std::string& path) {
    auto asset = URLAsset::make(path);
    auto videos = asset->tracksWithMediaType(MediaType::Video);
    if (videos.empty()) return nullptr;
    auto reader = AssetReader::make(asset);
    if (!reader.ok()) return nullptr;
    auto output = AssetReaderTrackOutput::make(videos[0], Value{{std::string(kPixelFormatKey), Value("BGRA")}});
    if (!output.ok()) return nullptr;
    (*reader)->addOutput(*output);
    if (!(*reader)->startReading()) return nullptr;
    auto frame = (*output)->copyNextSampleBuffer();
    return frame ? frame->imageBuffer() : nullptr;
}

// Neither the format nor the position is checked: the picture must be BGRA and (x, y) inside it.
// The bytes lie blue, green, red, hence the reversed order.
PixelColour colourAt(const PixelBuffer& bgra, int x, int y) {
    const uint8_t* p = bgra.baseAddress(0) + size_t(y) * size_t(bgra.bytesPerRow(0)) + size_t(x) * 4;
    return PixelColour{p[2], p[1], p[0]};
}

Value plainVideoSettings(int width, int height) {
    Value v = Value::dictionary();
    v.set(std::string(kVideoCodecKey), Value(std::string(kVideoCodecH264)));
    v.set(std::string(kVideoWidthKey), Value(double(width)));
    v.set(std::string(kVideoHeightKey), Value(double(height)));
    Value c = Value::dictionary();
    c.set(std::string(kVideoAverageBitRateKey), Value(int64_t(1700000)));
    c.set(std::string(kVideoMaxKeyFrameIntervalKey), Value(30));
    // The reordering and CABAC asked for below need at least Main; H.264 Baseline has neither.
    c.set(std::string(kVideoProfileLevelKey), Value(std::string(kVideoProfileLevelH264Main31)));
    c.set(std::string(kVideoAllowFrameReorderingKey), Value(true));
    c.set(std::string(kVideoH264EntropyModeKey), Value(std::string(kVideoH264EntropyModeCABAC)));
    v.set(std::string(kVideoCompressionPropertiesKey), c);
    return v;
}

Value aacSettings() {
    Value v = Value::dictionary();
    v.set(std::string(kAudioFormatIDKey), Value(std::string(kAudioFormatMPEG4AAC)));
    v.set(std::string(kAudioNumberOfChannelsKey), Value(2));
    v.set(std::string(kAudioSampleRateKey), Value(44100.0));
    v.set(std::string(kAudioEncoderBitRateKey), Value(128000));
    return v;
}

Value pcmClipSettings() {
    Value v = Value::dictionary();
    v.set(std::string(kAudioFormatIDKey), Value(std::string(kAudioFormatLinearPCM)));
    v.set(std::string(kAudioNumberOfChannelsKey), Value(2));
    v.set(std::string(kAudioSampleRateKey), Value(44100.0));
    v.set(std::string(kLinearPCMBitDepthKey), Value(32));
    v.set(std::string(kLinearPCMIsFloatKey), Value(true));
    v.set(std::string(kLinearPCMIsNonInterleavedKey), Value(false));
    v.set(std::string(kLinearPCMIsBigEndianKey), Value(false));
    return v;
}

Status finishAndWait(AssetWriter& writer) {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    writer.finishWriting([&]() {
        // Notifying under the lock matters: the waiter cannot return and destroy mu and cv, which
        // live on its stack, until the callback has let go. The done flag covers a completion that
        // comes before the wait begins.
        std::lock_guard<std::mutex> lock(mu);
        done = true;
        cv.notify_all();
    });
    std::unique_lock<std::mutex> lock(mu);
    cv.wait(lock, [&] { return done; });
    if (writer.status() == AssetWriterStatus::Completed) return okStatus();
    return writer.error().value_or(mediaError(MediaErrorCode::Unknown, "writer did not complete"));
}

Status writeSyntheticMovie(const std::string& path, const SyntheticMovie& spec) {
    RH_ASSIGN_OR_RETURN(auto writer, AssetWriter::make(path, spec.type));
    Value vs = spec.videoSettings.isNull() ? plainVideoSettings(spec.width, spec.height) : spec.videoSettings;
    RH_ASSIGN_OR_RETURN(auto video, AssetWriterInput::make(MediaType::Video, vs));
    video->setTransform(spec.transform);
    Value attrs = Value::dictionary();
    attrs.set(std::string(kPixelFormatKey), Value(int64_t(spec.source)));
    attrs.set(std::string(kVideoWidthKey), Value(spec.sourceWidth ? spec.sourceWidth : spec.width));
    attrs.set(std::string(kVideoHeightKey), Value(spec.sourceHeight ? spec.sourceHeight : spec.height));
    RH_ASSIGN_OR_RETURN(auto adaptor, AssetWriterInputPixelBufferAdaptor::make(video, attrs));
    writer->addInput(video);
    // Negative means the video's length: 30 frames at 30 fps give 1 s. Zero creates no audio input
    // at all.
    double audioSeconds = spec.audioSeconds < 0 ? double(spec.frames) / spec.fps : spec.audioSeconds;
    std::shared_ptr<AssetWriterInput> audio;
    if (audioSeconds > 0) {
        RH_ASSIGN_OR_RETURN(audio, AssetWriterInput::make(MediaType::Audio, spec.pcmAudio ? pcmClipSettings() : aacSettings()));
        writer->addInput(audio);
    }
    if (!writer->startWriting()) return *writer->error();
    writer->startSessionAtSourceTime(MediaTime::zero());
    int64_t totalSamples = int64_t(std::llround(audioSeconds * kToneRate));
    int64_t pos = 0;
    std::vector<float> left(1024), right(1024);
    // Appends the tone from pos up to until in chunks of at most 1024 frames; without audio, or
    // when already there, it does nothing. The first frame at 30 fps needs 1470 samples, sent as
    // 1024 and 446.
    auto appendAudio = [&](int64_t until) -> Status {
        while (audio && pos < until) {
            int n = int(std::min<int64_t>(1024, until - pos));
            for (int i = 0; i < n; ++i) left[size_t(i)] = right[size_t(i)] = toneSample(pos + i);
            AudioBufferList list;
            list.count = 2;
            list.buffers[0] = {left.data(), uint32_t(n * 4), 1};
            list.buffers[1] = {right.data(), uint32_t(n * 4), 1};
            RH_ASSIGN_OR_RETURN(auto sample, SampleBuffer::makeAudio(list, AudioStreamDescription::float32NonInterleaved(kToneRate, 2),
                                                                     MediaTime::make(pos, kToneRate), uint32_t(n)));
            if (!audio->appendSampleBuffer(*sample)) return writer->error().value_or(mediaError(MediaErrorCode::Unknown, "audio refused"));
            pos += n;
        }
        return okStatus();
    };
    for (int i = 0; i < spec.frames; ++i) {
        RH_ASSIGN_OR_RETURN(PixelBufferRef pb, adaptor->pixelBufferPool()->createPixelBuffer());
        if (spec.paint) {
            spec.paint(*pb, i);
        } else {
            paintFrameIndex(*pb, i, spec.noise);
        }
        // Frame 1 at 30 fps is 1/30 s, which is 20 at timescale 600.
        MediaTime t = MediaTime::make(i, spec.fps).convertScale(spec.timescale);
        if (!adaptor->appendPixelBuffer(*pb, t)) return writer->error().value_or(mediaError(MediaErrorCode::Unknown, "frame refused"));
        // The sound follows each picture to its end, which keeps the tracks interleaved. The
        // product is 64-bit, and totalSamples caps it when the sound is shorter than the video.
        RH_TRY(appendAudio(std::min<int64_t>(totalSamples, int64_t(i + 1) * kToneRate / spec.fps)));
    }
    RH_TRY(appendAudio(totalSamples));
    video->markAsFinished();
    if (audio) audio->markAsFinished();
    return finishAndWait(*writer);
}

}  // namespace rh::test
