/*
 * Makes a folder of generated users, songs, klippets, media files, certificates and secrets, or
 * reads back one made earlier. loadOrMakeWorld() chooses between the two; makeWorld() has
 * buildRecords() work out the records from plain indices, then paints and encodes the media that
 * they name. readWorld() runs in both cases, so a folder just made passes the same checks as an
 * old one. world.json is written last and marks a finished folder, so new output has to be written
 * before it. Passwords and tokens are random and stay out of world.json.
 */
#include "SampleData.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/base/Uuid.h"
#include "platform/graphics/Bitmap.h"
#include "platform/graphics/Image.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/media/AssetWriter.h"
#include "platform/media/AudioTypes.h"
#include "platform/media/MediaSettingsKeys.h"
#include "platform/media/MediaTime.h"
#include "platform/media/PixelBuffer.h"
#include "platform/media/SampleBuffer.h"

namespace rh::sample {

namespace fs = std::filesystem;

namespace {

constexpr int kVideoWidth = 540;
constexpr int kVideoHeight = 960;
constexpr int kFps = 24;
constexpr int kVideoSeconds = 3;
constexpr int kRate = 44100;
// Also the size of kNames: a longer list does not compile, and a shorter one leaves null entries
// that buildRecords() would read as text.
constexpr int kUserCount = 12;
// Must not exceed the eight entries of kTags, which buildRecords() indexes by song to name the
// artist.
constexpr int kSongCount = 6;

const std::array<const char*, kUserCount> kNames = {
    "Ada Moss",    "Bram Oyelaran", "Chiara Lind", "Dev Amani",  "Elif Varga",  "Femi Castell",
    "Greta Sol",   "Hiro Tanabe",  "Ines Rocha",  "Jonas Pirk", "Kemi Adeyo",  "Luca Brenn"};
const std::array<const char*, 8> kTags = {"sunset", "dance", "loop", "guitar", "city", "ocean", "colours", "slowmo"};
const std::array<const char*, kSongCount> kSongTitles = {"Morning Steps", "Neon Tide", "Paper Boats",
                                                         "Low Orbit",     "Copper Sky", "Small Hours"};
// buildRecords() picks from this list with a literal % 10, and from kTags and kComments with % 8,
// so a change of length has to be made there too.
const std::array<const char*, 10> kCaptions = {
    "first try at this", "the light today", "on repeat",       "new move, who knows it?", "weekend mood",
    "can't stop",        "one take",        "colours of home", "for the group chat",      "late night session"};
const std::array<const char*, 8> kComments = {"love this", "how?!", "again please", "the colours!",
                                              "so smooth", "teach me", "saved", "this song though"};

const Value::Array& itemsOf(const Value& v) {
    static const Value::Array kNone;
    const Value::Array* a = v.ifArray();
    return a ? *a : kNone;
}

// Adds zeros but does not cut: pad(7, 2) is "07" and pad(123, 2) is "123".
std::string pad(int n, int width) {
    std::string s = std::to_string(n);
    return std::string(size_t(std::max(0, width - int(s.size()))), '0') + s;
}

// Writes under a temporary name and then renames, so the final name does not show a half-written
// file. For a secret the mode is narrowed before the rename, so the file appears under its final
// name already readable by its owner alone.
Status writeFileBytes(const std::string& path, const void* data, size_t size, bool secret = false) {
    const std::string tmp = path + ".part";
    {
        // The inner block closes the stream, and so flushes it, before the mode is changed and the
        // file is moved.
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) return Error::invalidArgument("cannot write " + tmp);
        out.write(static_cast<const char*>(data), std::streamsize(size));
        if (!out) return Error::invalidArgument("cannot write " + tmp);
    }
    if (secret) ::chmod(tmp.c_str(), 0600);
    std::error_code ec;
    fs::rename(tmp, path, ec);
    if (ec) return Error::invalidArgument("cannot move " + tmp + ": " + ec.message());
    return okStatus();
}

Status writeText(const std::string& path, const std::string& text, bool secret = false) {
    return writeFileBytes(path, text.data(), text.size(), secret);
}

// An empty file is no error here and gives an empty string, so the caller has to check for that
// where it matters.
Result<std::string> readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return Error::invalidArgument("missing " + path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Colour of hue h (0..1) at full saturation, value v.
std::array<uint8_t, 3> hueColour(double h, double v) {
    // Keeps the fraction, so hues beyond 1 wrap around: 1.25 becomes 0.25. The remainder by 6
    // below covers a tiny negative hue that rounds to exactly 1. For example h = 0.5 and v = 1
    // give x = 3 and f = 0, hence red 0, green 255, blue 255. v must stay within 0 to 1 for the
    // bytes to fit.
    h = h - std::floor(h);
    const double x = h * 6;
    const int i = int(x) % 6;
    const double f = x - std::floor(x);
    const double p = 0, q = v * (1 - f), t = v * f;
    double r = v, g = t, b = p;
    switch (i) {
    case 0: r = v; g = t; b = p; break;
    case 1: r = q; g = v; b = p; break;
    case 2: r = p; g = v; b = t; break;
    case 3: r = p; g = q; b = v; break;
    case 4: r = t; g = p; b = v; break;
    default: r = v; g = p; b = q; break;
    }
    return {uint8_t(r * 255), uint8_t(g * 255), uint8_t(b * 255)};
}

// One frame of klippet `k`: a slowly turning gradient, bands sliding across it and a bright disc
// travelling on a loop, all in the klippet's own colours.
void paintScene(uint8_t* base, int stride, int width, int height, int k, int frame) {
    const double t = double(frame) / kFps;
    const double hue = double(k) * 0.161;
    // The centre moves between 0.17 and 0.83 of the width, and the radius is 0.16 of it, so the
    // disc does not touch the sides. The klippet index shifts hue and phase, which makes
    // neighbouring klippets look different.
    const double cx = width * (0.5 + 0.33 * std::cos(t * 2.1 + k));
    const double cy = height * (0.5 + 0.3 * std::sin(t * 1.7 + k * 0.5));
    const double radius = width * 0.16;
    for (int y = 0; y < height; ++y) {
        uint8_t* row = base + size_t(y) * size_t(stride);
        const auto top = hueColour(hue + 0.25 * double(y) / height + 0.05 * t, 0.55 + 0.35 * double(y) / height);
        for (int x = 0; x < width; ++x) {
            // Bands are 60 pixels wide along a row and move 160 pixels a second. In the first
            // frame at y = 0, x = 0 falls into band 0 and is darkened, while x = 70 falls into
            // band 1 and is not. The sum is not negative, so the cast rounds down throughout.
            const bool band = int((x + y * 0.5 + t * 160) / 60) % 2 == 0;
            std::array<uint8_t, 3> c = top;
            if (band)
                for (auto& ch : c) ch = uint8_t(ch * 0.8);
            const double dx = x - cx, dy = y - cy;
            // Tested after the band, so the disc covers it undarkened. Comparing squares spares a
            // square root per pixel.
            if (dx * dx + dy * dy < radius * radius) c = hueColour(hue + 0.5, 1.0);
            uint8_t* px = row + size_t(x) * 4;
            // hueColour() returns red, green, blue, while the buffer is BGRA as requested in
            // writeKlippetMovie(), hence the swapped indices.
            px[0] = c[2];
            px[1] = c[1];
            px[2] = c[0];
            px[3] = 255;
        }
    }
}

// The melody of song `s`: eight notes a second, a pentatonic walk seeded by the song.
float melodySample(int s, int64_t n) {
    static constexpr std::array<double, 6> kScale = {261.63, 293.66, 329.63, 392.0, 440.0, 523.25};
    const int64_t note = n * 4 / kRate;  // four notes a second
    // For song 1 and note 5 this is (35 + 3 + 1 * 2) % 6 = 4, so 440 Hz. Even songs sound one
    // octave lower through the factor on the next line.
    const size_t degree = size_t((note * 7 + s * 3 + (note / 4) * (s + 1)) % 6);
    const double freq = kScale[degree] * (s % 2 ? 1.0 : 0.5);
    // Runs from 0 to 1 within a note of 11025 samples. The volume rises over the first twentieth
    // and then falls towards 0.3, which avoids a click where one note meets the next.
    const double inNote = double(n % (kRate / 4)) / (kRate / 4);
    const double envelope = std::min(1.0, inNote * 20) * (1 - inNote * 0.7);
    const double ti = double(n) / kRate;
    const double bass = 0.15 * std::sin(2 * M_PI * kScale[size_t(s % 6)] / 4 * ti);
    // The peaks add up to at most 0.45, well below full scale. The result depends on s and n
    // alone, so pieces made in separate calls join without a seam.
    return float(0.3 * envelope * std::sin(2 * M_PI * freq * ti) + bass);
}

// Shared by movies and songs. Two channels and kRate must match the buffers that appendMelody()
// fills.
Value aacAudioSettings() {
    Value v = Value::dictionary();
    v.set(std::string(kAudioFormatIDKey), Value(std::string(kAudioFormatMPEG4AAC)));
    v.set(std::string(kAudioNumberOfChannelsKey), Value(2));
    v.set(std::string(kAudioSampleRateKey), Value(double(kRate)));
    v.set(std::string(kAudioEncoderBitRateKey), Value(128000));
    return v;
}

Value h264Settings(int width, int height) {
    Value v = Value::dictionary();
    v.set(std::string(kVideoCodecKey), Value(std::string(kVideoCodecH264)));
    v.set(std::string(kVideoWidthKey), Value(double(width)));
    v.set(std::string(kVideoHeightKey), Value(double(height)));
    Value c = Value::dictionary();
    c.set(std::string(kVideoAverageBitRateKey), Value(int64_t(1500000)));
    // Counted in frames, so kFps asks for a key frame at least once a second.
    c.set(std::string(kVideoMaxKeyFrameIntervalKey), Value(kFps));
    v.set(std::string(kVideoCompressionPropertiesKey), c);
    return v;
}

// Turns the writer's callback into a blocking call. The callback uses this function's locals by
// reference, so the function must not return before it has run. Notifying with the mutex held
// keeps the waiter from waking and destroying the condition variable too early, and the done flag
// covers a callback that comes before the wait.
Status finishWriter(AssetWriter& writer) {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    writer.finishWriting([&] {
        std::lock_guard lock(mu);
        done = true;
        cv.notify_all();
    });
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return done; });
    if (writer.status() == AssetWriterStatus::Completed) return okStatus();
    return writer.error().value_or(Error::invalidArgument("the writer did not complete"));
}

// Appends `song`'s melody from `pos` up to sample `until`.
Status appendMelody(AssetWriter& writer, AssetWriterInput& audio, int song, int64_t& pos, int64_t until) {
    // pos is the caller's and moves on with each piece, so the next call continues where this one
    // stopped. Pieces hold at most 1024 samples: going from 0 to 1837 takes one of 1024 and one of
    // 813. Both channels carry the same sound.
    std::vector<float> left(1024), right(1024);
    while (pos < until) {
        const int n = int(std::min<int64_t>(1024, until - pos));
        for (int i = 0; i < n; ++i) left[size_t(i)] = right[size_t(i)] = melodySample(song, pos + i);
        AudioBufferList list;
        list.count = 2;
        list.buffers[0] = {left.data(), uint32_t(n * 4), 1};
        list.buffers[1] = {right.data(), uint32_t(n * 4), 1};
        RH_ASSIGN_OR_RETURN(auto sample, SampleBuffer::makeAudio(list, AudioStreamDescription::float32NonInterleaved(kRate, 2),
                                                                 MediaTime::make(pos, kRate), uint32_t(n)));
        if (!audio.appendSampleBuffer(*sample))
            return writer.error().value_or(Error::invalidArgument("the sound was refused"));
        pos += n;
    }
    return okStatus();
}

// The klippet's movie, and its first frame as a PNG.
Status writeKlippetMovie(const std::string& moviePath, const std::string& thumbPath, int k, int song) {
    // Both inputs are added before writing starts, and the session opens at zero to match the
    // first frame and the first sample.
    RH_ASSIGN_OR_RETURN(auto writer, AssetWriter::make(moviePath, FileType::MPEG4));
    RH_ASSIGN_OR_RETURN(auto video, AssetWriterInput::make(MediaType::Video, h264Settings(kVideoWidth, kVideoHeight)));
    Value attrs = Value::dictionary();
    attrs.set(std::string(kPixelFormatKey), Value(int64_t(PixelFormat::BGRA)));
    attrs.set(std::string(kVideoWidthKey), Value(kVideoWidth));
    attrs.set(std::string(kVideoHeightKey), Value(kVideoHeight));
    RH_ASSIGN_OR_RETURN(auto adaptor, AssetWriterInputPixelBufferAdaptor::make(video, attrs));
    writer->addInput(video);
    RH_ASSIGN_OR_RETURN(auto audio, AssetWriterInput::make(MediaType::Audio, aacAudioSettings()));
    writer->addInput(audio);
    if (!writer->startWriting()) return writer->error().value_or(Error::invalidArgument("cannot start writing"));
    writer->startSessionAtSourceTime(MediaTime::zero());
    int64_t pos = 0;
    const int frames = kFps * kVideoSeconds;
    for (int i = 0; i < frames; ++i) {
        RH_ASSIGN_OR_RETURN(PixelBufferRef pb, adaptor->pixelBufferPool()->createPixelBuffer());
        paintScene(pb->baseAddress(), pb->bytesPerRow(), kVideoWidth, kVideoHeight, k, i);
        if (i == 0) {
            Bitmap first(kVideoWidth, kVideoHeight);
            // Copied row by row because the pixel buffer's rows can be longer than width * 4
            // bytes.
            for (int y = 0; y < kVideoHeight; ++y)
                std::copy_n(pb->baseAddress() + size_t(y) * size_t(pb->bytesPerRow()), size_t(kVideoWidth) * 4, first.row(y));
            auto png = ImageCodec::encodePNG(*Image::fromBitmap(std::move(first)));
            if (!png.ok()) return png.error();
            RH_TRY(writeFileBytes(thumbPath, png->data(), png->size()));
        }
        // At 600 units a second one frame lasts exactly 25 units, so frame times carry no rounding
        // error.
        if (!adaptor->appendPixelBuffer(*pb, MediaTime::make(i, kFps).convertScale(600)))
            return writer->error().value_or(Error::invalidArgument("a frame was refused"));
        // Sound is added frame by frame so that neither track runs far ahead of the other. A frame
        // lasts 1837.5 samples, so the end is worked out from the frame number instead of adding a
        // rounded length: 1837, 3675 and so on, up to exactly 132300 after 72 frames.
        RH_TRY(appendMelody(*writer, *audio, song, pos, int64_t(i + 1) * kRate / kFps));
    }
    video->markAsFinished();
    audio->markAsFinished();
    return finishWriter(*writer);
}

// Fifteen seconds of the melody that the klippets using this song open with, since both come from
// melodySample() with the same index.
Status writeSong(const std::string& path, int song) {
    RH_ASSIGN_OR_RETURN(auto writer, AssetWriter::make(path, FileType::M4A));
    RH_ASSIGN_OR_RETURN(auto audio, AssetWriterInput::make(MediaType::Audio, aacAudioSettings()));
    writer->addInput(audio);
    if (!writer->startWriting()) return writer->error().value_or(Error::invalidArgument("cannot start writing"));
    writer->startSessionAtSourceTime(MediaTime::zero());
    int64_t pos = 0;
    RH_TRY(appendMelody(*writer, *audio, song, pos, int64_t(15) * kRate));
    audio->markAsFinished();
    return finishWriter(*writer);
}

// A round avatar: two colours of the user's hue and a ring.
Status writeAvatar(const std::string& path, int u) {
    constexpr int kSize = 160;
    Bitmap b(kSize, kSize);
    // A step of 0.083 is about a twelfth of the colour circle, which spreads twelve users around
    // it.
    const auto inner = hueColour(u * 0.083, 0.9);
    const auto outer = hueColour(u * 0.083 + 0.5, 0.7);
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            // Distance of the pixel's centre from the middle, with 1 at the edge of the circle.
            // The inner colour ends at 0.62, about 50 pixels out; the rest of the square, corners
            // included, gets the outer colour.
            const double d = std::hypot(x - kSize / 2.0 + 0.5, y - kSize / 2.0 + 0.5) / (kSize / 2.0);
            const auto& c = d < 0.62 ? inner : outer;
            b.setPixel(x, y, PixelBGRA{c[2], c[1], c[0], 255});
        }
    auto png = ImageCodec::encodePNG(*Image::fromBitmap(std::move(b)));
    if (!png.ok()) return png.error();
    return writeFileBytes(path, png->data(), png->size());
}

// One character per random byte, so randomToken(12) is 12 characters long. The alphabet leaves out
// l, I, O, 0 and 1, and the - 1 drops the closing zero of the array.
std::string randomToken(size_t bytes) {
    static constexpr char kAlphabet[] = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    std::string out;
    for (uint8_t b : randomBytes(bytes)) out += kAlphabet[b % (sizeof(kAlphabet) - 1)];
    return out;
}

// Writes base64 in lines of 64 characters between the certificate markers. Three bytes make four
// characters; one leftover byte gives two characters and "==", two give three and "=". The single
// byte 0x4D becomes "TQ==". The loop tests i + 2 rather than size() - 2, which would wrap for
// short input.
std::string derToPem(const Bytes& der) {
    static constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string b64;
    size_t i = 0;
    for (; i + 2 < der.size(); i += 3) {
        const uint32_t v = (uint32_t(der[i]) << 16) | (uint32_t(der[i + 1]) << 8) | der[i + 2];
        for (int s = 18; s >= 0; s -= 6) b64 += kB64[(v >> s) & 63];
    }
    if (i < der.size()) {
        uint32_t v = uint32_t(der[i]) << 16;
        if (i + 1 < der.size()) v |= uint32_t(der[i + 1]) << 8;
        b64 += kB64[(v >> 18) & 63];
        b64 += kB64[(v >> 12) & 63];
        b64 += i + 1 < der.size() ? kB64[(v >> 6) & 63] : '=';
        b64 += '=';
    }
    std::string pem = "-----BEGIN CERTIFICATE-----\n";
    for (size_t p = 0; p < b64.size(); p += 64) pem += b64.substr(p, 64) + "\n";
    return pem + "-----END CERTIFICATE-----\n";
}

// The world's records, all derived from the indices.
void buildRecords(SampleWorld& w, int klippetCount) {
    for (int u = 0; u < kUserCount; ++u) {
        std::string name = kNames[size_t(u)];
        // The name in lower case without its spaces. Handles are UNIQUE in the store's users
        // table, so two names that differ only in case or spacing would make seeding fail.
        std::string handle;
        for (char c : name)
            if (c != ' ') handle += char(std::tolower(static_cast<unsigned char>(c)));
        w.users.push_back(Value{{"bid", "u" + pad(u + 1, 2)},
                                {"userId", int64_t(1001 + u)},
                                {"handle", handle},
                                {"nickName", name},
                                {"icon", "avatars/u" + pad(u + 1, 2) + ".png"},
                                {"bio", "sample creator #" + std::to_string(u + 1)}});
    }
    // Has to be one of the users made above, as the store gives its e-mail address and password to
    // the user with this bid.
    w.accountBid = "u01";
    for (int s = 0; s < kSongCount; ++s)
        w.songs.push_back(Value{{"trackId", int64_t(501 + s)},
                                {"title", kSongTitles[size_t(s)]},
                                {"artist", std::string("The ") + kTags[size_t(s)] + " band"},
                                {"previewUri", "songs/s" + pad(s + 1, 2) + ".m4a"},
                                {"cover", "avatars/u" + pad(s + 2, 2) + ".png"}});
    for (const char* t : kTags) w.tags.push_back(Value(std::string(t)));
    for (int k = 0; k < klippetCount; ++k) {
        // As 5 and 12 share no factor, twelve klippets in a row have twelve different owners: u01,
        // u06, u11 and so on, back to u01 at k = 12.
        const int owner = (k * 5) % kUserCount;  // the account owns the first klippet
        const int song = k % kSongCount;
        const std::string id = std::to_string(1001 + k);
        // The two hashtags differ for each k: they would match only if 2k + 1 were divisible by 8,
        // and it is odd.
        const std::string caption = std::string(kCaptions[size_t(k % 10)]) + " #" + kTags[size_t(k % 8)] + " #" +
                                    kTags[size_t((k * 3 + 1) % 8)];
        w.klippets.push_back(Value{{"klippetId", int64_t(1001 + k)},
                                   {"ownerBid", "u" + pad(owner + 1, 2)},
                                   {"bid", "k" + id},
                                   {"caption", caption},
                                   {"videoUri", "videos/k" + id + ".mp4"},
                                   {"thumbnailUri", "thumbs/k" + id + ".png"},
                                   {"width", kVideoWidth},
                                   {"height", kVideoHeight},
                                   {"likedNum", int64_t((k * 37) % 900 + 12)},
                                   {"song", song},
                                   {"createTime", int64_t(1765000000000) - int64_t(k) * 3600000}});
        Value list = Value::array();
        // From none to four comments. The author is one to four places after the owner, so nobody
        // comments on their own klippet or twice on the same one. Ids leave room for ten a
        // klippet: k = 2 gets 10030 and 10031.
        for (int c = 0; c < k % 5; ++c) {
            const int author = (owner + c + 1) % kUserCount;
            list.push_back(Value{{"bid", "c" + id + "-" + std::to_string(c + 1)},
                                 {"commentId", int64_t((1001 + k) * 10 + c)},
                                 {"userBid", "u" + pad(author + 1, 2)},
                                 {"content", kComments[size_t((k + c) % 8)]}});
        }
        w.comments.set(id, list);
    }
    // Each user follows the next three, wrapping at the end, so u12 follows u01, u02 and u03. The
    // account then follows u05, u06 and u07 as well, which makes six with no pair repeated.
    for (int u = 0; u < kUserCount; ++u)
        for (int d = 1; d <= 3; ++d)
            w.follows.push_back(Value::array({Value("u" + pad(u + 1, 2)), Value("u" + pad((u + d) % kUserCount + 1, 2))}));
    for (int d = 4; d <= 6; ++d) w.follows.push_back(Value::array({Value("u01"), Value("u" + pad(d + 1, 2))}));
}

// The keys must match those that readWorld() looks up. The secrets, the folder and the
// certificates are not part of this text.
Value worldJson(const SampleWorld& w) {
    return Value{{"version", 1},         {"users", w.users},       {"klippets", w.klippets}, {"songs", w.songs},
                 {"comments", w.comments}, {"follows", w.follows}, {"tags", w.tags},         {"account", w.accountBid}};
}

// Every media path the world names.
std::vector<std::string> mediaPaths(const SampleWorld& w) {
    // Song covers are not listed because they reuse avatars of users who are in the list already.
    std::vector<std::string> out;
    for (const auto& u : itemsOf(w.users)) out.push_back(u["icon"].stringValue());
    for (const auto& s : itemsOf(w.songs)) out.push_back(s["previewUri"].stringValue());
    for (const auto& k : itemsOf(w.klippets)) {
        out.push_back(k["videoUri"].stringValue());
        out.push_back(k["thumbnailUri"].stringValue());
    }
    return out;
}

Status makeWorld(const std::string& folder, int klippetCount, const std::function<void(const std::string&)>& say) {
    std::error_code ec;
    // Clears the whole folder, and with it the store/world.db that WorldStore keeps there, so
    // remaking the world also discards the changes made through the app.
    fs::remove_all(folder, ec);
    for (const char* sub : {"media/videos", "media/thumbs", "media/avatars", "media/songs", "tls"}) {
        fs::create_directories(folder + "/" + sub, ec);
        if (ec) return Error::invalidArgument("cannot make " + folder + "/" + sub + ": " + ec.message());
    }
    ::chmod(folder.c_str(), 0700);
    SampleWorld w;
    buildRecords(w, klippetCount);
    const std::string media = folder + "/media/";
    for (int u = 0; u < kUserCount; ++u) RH_TRY(writeAvatar(media + w.users[size_t(u)]["icon"].stringValue(), u));
    for (int s = 0; s < kSongCount; ++s) RH_TRY(writeSong(media + w.songs[size_t(s)]["previewUri"].stringValue(), s));
    // The movies on a few threads: encoding is most of the first start.
    std::atomic<int> next{0}, made{0};
    std::mutex errorMu;
    std::optional<Error> failure;
    // Half the processor's threads, between 1 and 4: eight give four workers, and an unknown
    // count, reported as 0, gives one.
    const int workers = int(std::clamp(std::thread::hardware_concurrency() / 2, 1u, 4u));
    std::vector<std::thread> threads;
    for (int t = 0; t < workers; ++t)
        threads.emplace_back([&] {
            for (int k = next++; k < klippetCount; k = next++) {
                const Value& rec = w.klippets[size_t(k)];
                Status st = writeKlippetMovie(media + rec["videoUri"].stringValue(), media + rec["thumbnailUri"].stringValue(),
                                              k, int(rec["song"].int64Value()));
                if (!st.ok()) {
                    // The first failure is kept. The failing thread stops, while the others go on
                    // with the remaining indices.
                    std::lock_guard lock(errorMu);
                    if (!failure) failure = st.error();
                    return;
                }
                // ++made gives each finished klippet its own number, so a multiple of ten is
                // reported once. Holding errorMu keeps two workers from calling say() at the same
                // time.
                const int done = ++made;
                if (done % 10 == 0) {
                    std::lock_guard lock(errorMu);
                    say("sample klippets: " + std::to_string(done) + " of " + std::to_string(klippetCount));
                }
            }
        });
    for (auto& t : threads) t.join();
    // Reading failure without the lock is allowed here because the threads have been joined.
    if (failure) return *failure;

    // The server's identity under an authority of its own, for the names the app is pointed at.
    test::TestCertificateAuthority authority("Reelhop Sample Service Authority");
    const test::TlsIdentity id = authority.issue({"reelhop.localhost", "*.reelhop.localhost", "api.reelhop.localhost",
                                                  "ops.reelhop.localhost", "music.reelhop.localhost",
                                                  "direct.reelhop.localhost", "storage.reelhop.localhost", "127.0.0.1"});
    RH_TRY(writeFileBytes(folder + "/tls/authority.cer", authority.certificateDer().data(), authority.certificateDer().size()));
    RH_TRY(writeText(folder + "/tls/server.pem", id.certificatePem));
    // The same certificate as server.pem in binary form, so that readWorld() can load it without
    // decoding PEM.
    RH_TRY(writeFileBytes(folder + "/tls/server.der", id.certificateDer.data(), id.certificateDer.size()));
    RH_TRY(writeText(folder + "/tls/server.key", id.privateKeyPem, true));

    // The password, signing key and session token are drawn anew each time the world is made, so
    // remaking it invalidates the ones handed out before.
    const Value secrets{{"email", kSampleAccountEmail}, {"password", randomToken(12)}, {"signingKey", randomToken(40)},
                        {"sessionToken", randomToken(32)}};
    RH_TRY(writeText(folder + "/secrets.json", secrets.toJson(), true));
    // Last: the world is whole.
    return writeText(folder + "/world.json", worldJson(w).toJson());
}

Result<SampleWorld> readWorld(const std::string& folder) {
    SampleWorld w;
    w.folder = folder;
    RH_ASSIGN_OR_RETURN(std::string text, readText(folder + "/world.json"));
    auto parsed = Value::fromJson(text);
    // The parse result is tested first, as the lookups after it need a parsed value.
    if (!parsed.ok() || !(*parsed)["users"].isArray() || !(*parsed)["klippets"].isArray())
        return Error::invalidArgument("world.json does not read as the sample world");
    const Value& v = *parsed;
    w.users = v["users"];
    w.klippets = v["klippets"];
    w.songs = v["songs"];
    // Comments, follows and tags may be missing and then count as empty; users, klippets and the
    // account are required below.
    w.comments = v["comments"].isDictionary() ? v["comments"] : Value::dictionary();
    w.follows = v["follows"].isArray() ? v["follows"] : Value::array();
    w.tags = v["tags"].isArray() ? v["tags"] : Value::array();
    w.accountBid = v["account"].stringValue();
    if (itemsOf(w.users).empty() || itemsOf(w.klippets).empty() || w.accountBid.empty())
        return Error::invalidArgument("world.json has no users, klippets or account");
    // Checked at start so that a lost or empty file shows up here and not at the first request for
    // it. Paths containing ".." are refused, as they could lead out of the media folder.
    for (const auto& p : mediaPaths(w))
        if (p.empty() || p.find("..") != std::string::npos || !fs::is_regular_file(folder + "/media/" + p) ||
            fs::file_size(folder + "/media/" + p) == 0)
            return Error::invalidArgument("media file missing or empty: media/" + p);
    RH_ASSIGN_OR_RETURN(std::string secretsText, readText(folder + "/secrets.json"));
    auto secrets = Value::fromJson(secretsText);
    // Only the password and the signing key are required; the e-mail address and the session token
    // may be absent from the file.
    if (!secrets.ok() || (*secrets)["password"].stringValue().empty() || (*secrets)["signingKey"].stringValue().empty())
        return Error::invalidArgument("secrets.json does not read");
    w.secrets = {(*secrets)["email"].stringValue(), (*secrets)["password"].stringValue(),
                 (*secrets)["signingKey"].stringValue(), (*secrets)["sessionToken"].stringValue()};
    if (w.secrets.sessionToken.empty()) w.secrets.sessionToken = randomToken(32);  // a folder of an older make
    // A folder of an older make named the account under the service's own domain, which the app's
    // e-mail rule refuses.
    if (w.secrets.email.size() > 10 && w.secrets.email.compare(w.secrets.email.size() - 10, 10, ".localhost") == 0)
        w.secrets.email = kSampleAccountEmail;
    RH_ASSIGN_OR_RETURN(w.tls.identity.certificatePem, readText(folder + "/tls/server.pem"));
    RH_ASSIGN_OR_RETURN(w.tls.identity.privateKeyPem, readText(folder + "/tls/server.key"));
    RH_ASSIGN_OR_RETURN(std::string leafDer, readText(folder + "/tls/server.der"));
    RH_ASSIGN_OR_RETURN(std::string authorityDer, readText(folder + "/tls/authority.cer"));
    // readText() accepts empty files, so the two certificates are tested here.
    if (leafDer.empty() || authorityDer.empty()) return Error::invalidArgument("the certificates are empty");
    w.tls.identity.certificateDer = Bytes(leafDer.begin(), leafDer.end());
    // The authority is stored as DER but the chain is kept as PEM, hence the conversion.
    w.tls.identity.chainPem = {derToPem(Bytes(authorityDer.begin(), authorityDer.end()))};
    w.tls.authorityDerPath = folder + "/tls/authority.cer";
    return w;
}

}  // namespace

// A missing or empty folder is filled, and a reset remakes it whatever it holds. The klippet count
// is brought into the range from 1 to kMaxSampleKlippets and matters only when making; an existing
// world keeps its own number.
Result<SampleWorld> loadOrMakeWorld(const std::string& folder, const SampleWorldOptions& options,
                                    const std::function<void(const std::string&)>& say) {
    const bool reset = options.reset;
    std::error_code ec;
    const bool exists = fs::exists(folder + "/world.json", ec);
    const bool empty = !fs::exists(folder, ec) || fs::is_empty(folder, ec);
    if (reset || empty) {
        say(std::string(reset ? "remaking" : "making") + " the sample data in " + folder + " (once; it takes a while)");
        RH_TRY(makeWorld(folder, std::clamp(options.klippets, 1, kMaxSampleKlippets), say));
    } else if (!exists) {
        // A folder with other content but no world.json is refused, because makeWorld() begins by
        // deleting everything in it. A make that was interrupted ends up here too and needs a
        // reset.
        return Error::invalidArgument("the sample data folder " + folder + " is unfinished or damaged (no world.json)");
    }
    // Read back from disk even when it was made a moment ago, since makeWorld() returns a status
    // and not the world.
    auto world = readWorld(folder);
    if (!world.ok())
        return Error::invalidArgument("the sample data folder " + folder + " is damaged: " +
                                      world.error().localizedDescription());
    return world;
}

}  // namespace rh::sample
