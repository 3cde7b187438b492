/*
 * Drives ImageCodec with bytes the tests build themselves: small bitmaps are encoded as PNG, JPEG
 * or WebP, decoded again and compared byte by byte within a tolerance. Failure cases start from a
 * valid encoding that is then cut short or has its header bytes rewritten, so each expected error
 * code comes from one known change. Pictures with six different pixels reveal a wrong turn or
 * mirror, while flat colours keep lossy formats close to their source. Results are checked for
 * success before they are used wherever a failure there is what the test is about.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/graphics/ImageCodec.h"
#include "support/TempDir.h"

using namespace rh;

namespace {

// 3 x 2 pixels a b c / d e f, each distinct, the last half transparent.
Bitmap distinctPixels() {
    Bitmap bm(3, 2);
    const Color colors[6] = {Color::rgb255(255, 0, 0), Color::rgb255(0, 255, 0), Color::rgb255(0, 0, 255),
                             Color::rgb255(255, 255, 0), Color::rgb255(0, 255, 255), Color::rgb255(255, 0, 255, 0.5)};
    for (int i = 0; i < 6; ++i) {
        uint8_t px[4];
        // Bitmap bytes are blue, green, red, alpha with the colour already multiplied by alpha, so
        // the half-transparent last pixel is stored with blue and red near 128, not 255.
        colors[i].toPremultipliedBGRA(px);
        bm.setPixel(i % 3, i / 3, {px[0], px[1], px[2], px[3]});
    }
    return bm;
}

// The sizes are compared first because the loop indexes both buffers by the byte count of `a`. A
// failed ASSERT leaves this helper only, so the calling test carries on after it.
void expectNear(const Bitmap& a, const Bitmap& b, int tolerance) {
    ASSERT_EQ(a.width(), b.width());
    ASSERT_EQ(a.height(), b.height());
    for (size_t i = 0; i < a.byteCount(); ++i) ASSERT_NEAR(a.data()[i], b.data()[i], tolerance) << "byte " << i;
}

std::vector<uint8_t> bytesOf(std::string_view s) { return {s.begin(), s.end()}; }

// A JPEG with an EXIF APP1 segment carrying `orientation`, inserted after the start marker.
std::vector<uint8_t> withExifOrientation(std::vector<uint8_t> jpeg, int orientation) {
    // "MM" marks big-endian numbers, so the SHORT value fills the first two bytes of its four-byte
    // field and the orientation goes in the second. The two zeros after the marker hold the place
    // of the length.
    std::vector<uint8_t> app1 = {0xFF, 0xE1, 0, 0, 'E', 'x', 'i', 'f', 0, 0,
                                 'M', 'M', 0, 42, 0, 0, 0, 8,                          // TIFF header, IFD at 8
                                 0, 1,                                                 // one entry
                                 0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, uint8_t(orientation), 0, 0,  // orientation, SHORT
                                 0, 0, 0, 0};
    // A JPEG segment length counts its own two bytes but not the marker. The 36 bytes here give
    // 34, stored as 0 and 34.
    size_t len = app1.size() - 2;
    app1[2] = uint8_t(len >> 8);
    app1[3] = uint8_t(len & 0xff);
    // The start marker takes the first two bytes and has to stay in front, so the segment goes in
    // at offset 2.
    jpeg.insert(jpeg.begin() + 2, app1.begin(), app1.end());
    return jpeg;
}

}  // namespace

TEST(ImageCodecTest, PngRoundTripKeepsPixelsAndAlpha) {
    auto image = Image::fromBitmap(distinctPixels());
    auto png = ImageCodec::encodePNG(*image);
    ASSERT_TRUE(png.ok());
    EXPECT_EQ(ImageCodec::formatOfData(*png), ImageFormat::PNG);
    auto decoded = ImageCodec::decode(*png, 2);
    ASSERT_TRUE(decoded.ok()) << decoded.error().debugDescription();
    // PNG stores colour not multiplied by alpha, so the half-transparent pixel is divided and
    // multiplied again on the way and may round off by one.
    expectNear((*decoded)->bitmap(), image->bitmap(), 1);
    EXPECT_EQ((*decoded)->scale(), 2);
    // Size is in points: 3 x 2 pixels at scale 2 make 1.5 x 1.
    EXPECT_EQ((*decoded)->size(), (Size{1.5, 1}));
}

TEST(ImageCodecTest, JpegAndWebPRoundTrips) {
    Bitmap bm(16, 8, Color::rgb255(200, 100, 50));
    auto image = Image::fromBitmap(bm);
    auto jpeg = ImageCodec::encodeJPEG(*image, 0.9);
    ASSERT_TRUE(jpeg.ok());
    auto header = ImageCodec::readHeader(*jpeg);
    ASSERT_TRUE(header.ok());
    EXPECT_EQ(header->format, ImageFormat::JPEG);
    EXPECT_EQ(header->width, 16);
    EXPECT_EQ(header->height, 8);
    auto fromJpeg = ImageCodec::decode(*jpeg);
    ASSERT_TRUE(fromJpeg.ok());
    expectNear((*fromJpeg)->bitmap(), bm, 4);

    // Quality 1.0 is held to a tolerance of 1 even on sharply different neighbouring pixels, which
    // a lossy encoding would smear into each other.
    auto lossless = ImageCodec::encodeWebP(*Image::fromBitmap(distinctPixels()), 1.0);
    ASSERT_TRUE(lossless.ok());
    auto fromWebP = ImageCodec::decode(*lossless);
    ASSERT_TRUE(fromWebP.ok()) << fromWebP.error().debugDescription();
    expectNear((*fromWebP)->bitmap(), distinctPixels(), 1);

    // A quality above 1 has to fail, not be clamped.
    EXPECT_FALSE(ImageCodec::encodeJPEG(*image, 1.5).ok());
}

TEST(ImageCodecTest, AnimatedWebPKeepsBytesAndDecodesFramesOnDemand) {
    std::vector<ImagePtr> frames = {Image::fromBitmap(Bitmap(4, 4, Color::rgb255(255, 0, 0))),
                                    Image::fromBitmap(Bitmap(4, 4, Color::rgb255(0, 255, 0))),
                                    Image::fromBitmap(Bitmap(4, 4, Color::rgb255(0, 0, 255)))};
    auto encoded = ImageCodec::encodeAnimatedWebP(frames, {0.1, 0.2, 0.3}, 1.0);
    ASSERT_TRUE(encoded.ok()) << encoded.error().debugDescription();
    auto header = ImageCodec::readHeader(*encoded);
    ASSERT_TRUE(header.ok());
    EXPECT_TRUE(header->animated);
    EXPECT_EQ(header->frameCount, 3);

    auto image = ImageCodec::decode(*encoded);
    ASSERT_TRUE(image.ok()) << image.error().debugDescription();
    ASSERT_TRUE((*image)->isAnimated());
    EXPECT_EQ((*image)->frameCount(), 3u);
    ASSERT_EQ((*image)->frameDurations().size(), 3u);
    EXPECT_NEAR((*image)->frameDurations()[1], 0.2, 1e-9);
    EXPECT_NEAR((*image)->duration(), 0.6, 1e-9);
    EXPECT_EQ((*image)->encodedData(), *encoded);
    // The bitmap of an animated image is its first frame. Red reads as {0, 0, 255, 255} because
    // blue comes first.
    EXPECT_EQ((*image)->bitmap().pixel(1, 1), (PixelBGRA{0, 0, 255, 255}));
    auto third = (*image)->frameAtIndex(2);
    ASSERT_TRUE(third.ok());
    EXPECT_EQ((*third)->bitmap().pixel(1, 1), (PixelBGRA{255, 0, 0, 255}));
    // Frame indexes run from 0 to 2, so 3 is the first one past the end.
    EXPECT_FALSE((*image)->frameAtIndex(3).ok());

    // Two frames come with two durations, which leaves the differing sizes, 4 x 4 and 2 x 2, as
    // the reason to fail.
    EXPECT_FALSE(ImageCodec::encodeAnimatedWebP({frames[0], Image::fromBitmap(Bitmap(2, 2, Color::white()))},
                                                {0.1, 0.1}, 1.0)
                     .ok());
}

TEST(ImageCodecTest, BadBytesAreRefusedWithAClearError) {
    auto png = *ImageCodec::encodePNG(*Image::fromBitmap(Bitmap(8, 8, Color::white())));
    auto jpeg = *ImageCodec::encodeJPEG(*Image::fromBitmap(Bitmap(32, 32, Color::rgb255(10, 20, 30))), 0.8);
    auto webp = *ImageCodec::encodeWebP(*Image::fromBitmap(Bitmap(32, 32, Color::rgb255(10, 20, 30))), 0.8);
    // Takes the bytes by value so one encoding can serve several cases. `n` must not exceed the
    // size, or the unsigned subtraction wraps.
    auto cut = [](std::vector<uint8_t> v, size_t n) {
        v.resize(v.size() - n);
        return v;
    };
    // The cut lengths follow the formats: a JPEG end marker is 2 bytes, and a PNG end chunk is 12
    // (length, type, no data, checksum). Keeping 20 bytes of a PNG leaves the signature and the
    // first chunk up to its width.
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        ImageErrorCode code;
    } cases[] = {
        {"empty", {}, ImageErrorCode::UnknownFormat},
        {"html", bytesOf("<html><body>not found</body></html>"), ImageErrorCode::UnknownFormat},
        {"gif", bytesOf("GIF89a\x01\x00\x01\x00\x00\x00\x00;"), ImageErrorCode::UnknownFormat},
        {"jpeg without end marker", cut(jpeg, 2), ImageErrorCode::Damaged},
        {"jpeg cut in half", cut(jpeg, jpeg.size() / 2), ImageErrorCode::Damaged},
        {"png without end chunk", cut(png, 12), ImageErrorCode::Damaged},
        {"png header only", cut(png, png.size() - 20), ImageErrorCode::Damaged},
        {"short webp", cut(webp, 10), ImageErrorCode::Damaged},
    };
    for (auto& c : cases) {
        auto r = ImageCodec::decode(c.bytes);
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.error().domain(), kImageErrorDomain) << c.name;
        EXPECT_EQ(r.error().code(), int64_t(c.code)) << c.name << ": " << r.error().debugDescription();
    }
}

TEST(ImageCodecTest, HugeHeadersAreRefusedBeforeDecoding) {
    // An 8 x 8 PNG whose header is rewritten to declare other sizes (the decoder never runs).
    auto png = *ImageCodec::encodePNG(*Image::fromBitmap(Bitmap(8, 8, Color::white())));
    auto declare = [&](uint32_t w, uint32_t h) {
        auto v = png;
        for (int k = 0; k < 4; ++k) {
            // Width starts at byte 16, after the 8-byte signature and the chunk's length and type,
            // and height at byte 20, both big-endian: 60000 becomes 0, 0, 0xEA, 0x60. The chunk's
            // checksum is not updated, so the size has to be refused before anything verifies it.
            v[16 + k] = uint8_t(w >> (24 - 8 * k));
            v[20 + k] = uint8_t(h >> (24 - 8 * k));
        }
        return v;
    };
    // 16385 x 10 is only 163,850 pixels, so its width alone must be refused. 8000 x 8000 has far
    // shorter sides but 64,000,000 pixels.
    for (auto [w, h] : {std::pair{60000u, 60000u}, {16385u, 10u}, {8000u, 8000u}}) {
        auto r = ImageCodec::decode(declare(w, h));
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().code(), int64_t(ImageErrorCode::TooLarge)) << w << "x" << h;
    }
    // Reading the header still reports the declared size; the limit belongs to decoding.
    auto header = ImageCodec::readHeader(declare(60000, 60000));
    ASSERT_TRUE(header.ok());
    EXPECT_EQ(header->width, 60000);
}

TEST(ImageCodecTest, ExifOrientationIsReadAndDrawnUpright) {
    Bitmap bm(4, 2, Color::white());
    auto jpeg = *ImageCodec::encodeJPEG(*Image::fromBitmap(bm), 0.9);
    auto tagged = withExifOrientation(jpeg, 6);
    auto header = ImageCodec::readHeader(tagged);
    ASSERT_TRUE(header.ok()) << header.error().debugDescription();
    EXPECT_EQ(header->orientation, ImageOrientation::Right);
    auto image = ImageCodec::decode(tagged);
    ASSERT_TRUE(image.ok());
    EXPECT_EQ((*image)->orientation(), ImageOrientation::Right);
    // Pixel width stays that of the stored picture, while size and the upright bitmap have their
    // sides swapped by the quarter turn.
    EXPECT_EQ((*image)->pixelWidth(), 4);
    EXPECT_EQ((*image)->size(), (Size{2, 4}));
    EXPECT_EQ((*image)->uprightBitmap().width(), 2);
    // Re-encoding writes the upright pixels.
    auto again = ImageCodec::decode(*ImageCodec::encodePNG(**image));
    ASSERT_TRUE(again.ok());
    // The turn is now in the pixels, so keeping the old orientation as well would turn the picture
    // twice.
    EXPECT_EQ((*again)->orientation(), ImageOrientation::Up);
    EXPECT_EQ((*again)->pixelWidth(), 2);
}

TEST(ImageCodecTest, EightOrientationsTurnTheDistinctPixels) {
    // Stored a b c / d e f; each row of the table is the upright picture read row by row.
    struct Case {
        ImageOrientation o;
        // Width of the upright picture: 3 where the sides stay, 2 where a quarter turn swaps them.
        int w;
        const char* upright;
    } cases[] = {
        {ImageOrientation::Up, 3, "abcdef"},           {ImageOrientation::Down, 3, "fedcba"},
        {ImageOrientation::UpMirrored, 3, "cbafed"},   {ImageOrientation::DownMirrored, 3, "defabc"},
        {ImageOrientation::Right, 2, "daebfc"},        {ImageOrientation::Left, 2, "cfbead"},
        {ImageOrientation::LeftMirrored, 2, "adbecf"}, {ImageOrientation::RightMirrored, 2, "fcebda"},
    };
    Bitmap stored = distinctPixels();
    for (auto& c : cases) {
        auto image = Image::fromBitmap(stored, 1, c.o);
        Bitmap up = image->uprightBitmap();
        ASSERT_EQ(up.width(), c.w);
        for (int i = 0; i < 6; ++i) {
            // For Right, position 3 of "daebfc" is 'b', letter 1, so upright pixel (1, 1) must
            // equal stored pixel (1, 0). The match is exact because turning only moves pixels.
            int letter = c.upright[i] - 'a';
            EXPECT_EQ(up.pixel(i % c.w, i / c.w), stored.pixel(letter % 3, letter / 3))
                << int(c.o) << " position " << i;
        }
    }
}

TEST(ImageCodecTest, FilesAreWrittenAtomicallyAndReadBack) {
    test::TempDir dir;
    std::string path = dir.path() + "/picture.png";
    auto png = *ImageCodec::encodePNG(*Image::fromBitmap(distinctPixels()));
    ASSERT_TRUE(ImageCodec::writeFileAtomically(path, png).ok());
    size_t entries = 0;
    // A single entry shows that no temporary file stays beside the finished picture.
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
    EXPECT_EQ(entries, 1u);
    auto decoded = ImageCodec::decodeFile(path);
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ((*decoded)->pixelWidth(), 3);

    auto missing = ImageCodec::decodeFile(dir.path() + "/none.png");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().code(), int64_t(ImageErrorCode::FileNotFound));
    // Missing parent folders are not created; the write fails instead.
    EXPECT_FALSE(ImageCodec::writeFileAtomically(dir.path() + "/no/such/folder/x.png", png).ok());
}
