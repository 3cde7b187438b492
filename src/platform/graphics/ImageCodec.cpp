/*
 * Turns PNG, JPEG and WebP bytes into Image pictures and back, and writes bytes to disk. Decoding
 * first recognises the format by its signature, then reads size and orientation from the header
 * alone, checks them against the caller's limits, and only then lets a codec allocate pixels.
 * libwebp decodes WebP and OpenCV the other two, both ending in premultiplied BGRA. Encoding runs
 * the other way: the picture is turned upright, so no orientation tag is written, and alpha is
 * divided out, except for JPEG. Nothing is kept between calls, and failures come back as error
 * results.
 */
#include "platform/graphics/ImageCodec.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/encode.h>
#include <webp/mux.h>

namespace rh {

namespace image_codec_detail {

using Bytes = std::span<const uint8_t>;

// These readers check no bounds, so the caller must know the bytes are there. Each byte is widened
// before its shift, because a byte of 128 or more shifted left by 24 would overflow a plain int.
uint32_t readBE16(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }
uint32_t readBE32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint32_t readLE32(const uint8_t* p) { return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]; }

Error damaged(std::string_view what) { return imageError(ImageErrorCode::Damaged, what); }

// The orientation value of an EXIF APP1 payload ("Exif\0\0" + TIFF), or 1.
int exifOrientation(const uint8_t* p, size_t n) {
    // 14 bytes are the 6-byte prefix and the 8-byte TIFF header, so the byte order mark and the
    // directory offset below can be read without further checks.
    if (n < 14 || std::memcmp(p, "Exif\0\0", 6) != 0) return 1;
    const uint8_t* tiff = p + 6;
    size_t len = n - 6;
    bool little = tiff[0] == 'I' && tiff[1] == 'I';
    if (!little && !(tiff[0] == 'M' && tiff[1] == 'M')) return 1;
    // Both lambdas read in the file's own byte order at an offset from the TIFF start. They check
    // nothing: each use below follows a test against len.
    auto u16 = [&](size_t off) -> uint32_t {
        return little ? uint32_t(tiff[off]) | uint32_t(tiff[off + 1]) << 8 : readBE16(tiff + off);
    };
    auto u32 = [&](size_t off) -> uint32_t { return little ? readLE32(tiff + off) : readBE32(tiff + off); };
    size_t ifd = u32(4);
    if (ifd + 2 > len) return 1;
    uint32_t count = u16(ifd);
    for (uint32_t i = 0; i < count; ++i) {
        // A directory is a 2-byte count followed by 12-byte entries. With the directory at offset
        // 8, entry 0 starts at 10 and entry 1 at 22.
        size_t entry = ifd + 2 + size_t(i) * 12;
        if (entry + 12 > len) return 1;
        // The value field starts 8 bytes into the entry, and a 16-bit value sits in its first two
        // bytes in either byte order. A number outside 1..8 may be returned;
        // imageOrientationFromExif turns it into Up.
        if (u16(entry) == 0x0112) return int(u16(entry + 8));
    }
    return 1;
}

// Walks the marker segments from just after the 2-byte start marker, collecting size and
// orientation, and succeeds only on reaching a scan that follows a frame header and has an end
// marker after it. No pixel data is decoded.
Result<ImageHeader> jpegHeader(Bytes b) {
    ImageHeader h;
    h.format = ImageFormat::JPEG;
    size_t i = 2;
    bool haveSize = false;
    while (i + 4 <= b.size()) {
        if (b[i] != 0xFF) return damaged("JPEG marker expected");
        uint8_t marker = b[i + 1];
        // A marker may be preceded by extra 0xFF fill bytes, so step one byte and look again.
        if (marker == 0xFF) { ++i; continue; }
        // These markers stand alone, with no length field; reading one would take the following
        // bytes for a length.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) { i += 2; continue; }
        // The length counts its own two bytes but not the marker. It is therefore at least 2, the
        // payload is len - 2 bytes, and the next marker is at i + 2 + len.
        size_t len = readBE16(&b[i + 2]);
        if (len < 2 || i + 2 + len > b.size()) return damaged("JPEG segment past the end");
        const uint8_t* payload = &b[i + 4];
        if (marker == 0xE1) h.orientation = imageOrientationFromExif(exifOrientation(payload, len - 2));
        // Frame headers are 0xC0 to 0xCF except C4, C8 and CC, which are other segments within the
        // same range.
        bool sof = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        // Seven bytes cover the length (2), the sample precision (1), the height (2) and the width
        // (2). Height comes first: bytes 04 38 07 80 mean 1080 high and 1920 wide.
        if (sof && len >= 7) {
            h.height = int(readBE16(payload + 1));
            h.width = int(readBE16(payload + 3));
            haveSize = true;
        }
        if (marker == 0xDA) {
            if (!haveSize) return damaged("JPEG scan before its frame header");
            // The entropy-coded data escapes 0xFF, so an end marker after the scan starts is the
            // image's own: without one the file was cut short.
            for (size_t k = i + 2 + len; k + 1 < b.size(); ++k)
                if (b[k] == 0xFF && b[k + 1] == 0xD9) return h;
            return damaged("JPEG without its end marker (truncated)");
        }
        i += 2 + len;
    }
    return damaged("JPEG without image data");
}

Result<ImageHeader> pngHeader(Bytes b) {
    ImageHeader h;
    h.format = ImageFormat::PNG;
    // 33 bytes are the 8-byte signature and the whole header chunk: length 4, type 4, data 13,
    // checksum 4. Width and height are the first two fields of its data, at 16 and 20.
    if (b.size() < 33 || std::memcmp(&b[12], "IHDR", 4) != 0) return damaged("PNG without its header chunk");
    // Clamped so that a value of 2^31 or more does not turn negative in the int; it stays huge for
    // checkLimits to judge.
    h.width = int(std::min<uint32_t>(readBE32(&b[16]), INT32_MAX));
    h.height = int(std::min<uint32_t>(readBE32(&b[20]), INT32_MAX));
    size_t i = 8;
    // Every chunk takes 12 bytes besides its data: length, type and checksum. An empty chunk at 8
    // puts the next at 20. The length is held in 64 bits so that adding it cannot wrap around and
    // send the walk backwards.
    while (i + 12 <= b.size()) {
        uint64_t len = readBE32(&b[i]);
        if (std::memcmp(&b[i + 4], "IEND", 4) == 0) return h;
        // This only marks the header as animated: decode still gives a PNG back as a single still
        // picture.
        if (std::memcmp(&b[i + 4], "acTL", 4) == 0) h.animated = true;
        i += 12 + len;
    }
    return damaged("PNG without its end chunk (truncated)");
}

Result<ImageHeader> webpHeader(Bytes b) {
    ImageHeader h;
    h.format = ImageFormat::WebP;
    // The RIFF size leaves out the 8 bytes of the tag and the size itself, so a size of 100 needs
    // 108 bytes. The sum is done in 64 bits because a size near 2^32 would wrap to a small number.
    // Extra bytes after the end are accepted.
    if (uint64_t(readLE32(&b[4])) + 8 > b.size()) return damaged("WebP shorter than its RIFF size (truncated)");
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(b.data(), b.size(), &features) != VP8_STATUS_OK) return damaged("WebP header");
    h.width = features.width;
    h.height = features.height;
    h.animated = features.has_animation != 0;
    if (h.animated) {
        // The demuxer reads the caller's bytes in place, so it must be deleted before they go
        // away; every value needed is copied into the header first.
        WebPData data{b.data(), b.size()};
        WebPDemuxer* demux = WebPDemux(&data);
        if (!demux) return damaged("animated WebP container");
        h.frameCount = int(WebPDemuxGetI(demux, WEBP_FF_FRAME_COUNT));
        h.width = int(WebPDemuxGetI(demux, WEBP_FF_CANVAS_WIDTH));
        h.height = int(WebPDemuxGetI(demux, WEBP_FF_CANVAS_HEIGHT));
        WebPDemuxDelete(demux);
        if (h.frameCount <= 0) return damaged("animated WebP without frames");
    }
    return h;
}

Status checkLimits(const ImageHeader& h, const ImageDecodeLimits& limits) {
    if (h.width <= 0 || h.height <= 0) return damaged("image without pixels");
    // The product is taken in 64 bits: 65536 x 65536 would overflow an int. Sides must already be
    // known to be positive here.
    if (h.width > limits.maxSide || h.height > limits.maxSide || int64_t(h.width) * h.height > limits.maxPixels)
        return imageError(ImageErrorCode::TooLarge,
                          "image of " + std::to_string(h.width) + " x " + std::to_string(h.height) + " px is too large");
    return okStatus();
}

// Any OpenCV decode result (grey, BGR, BGRA; 8 or 16 bits) as premultiplied BGRA.
Bitmap bitmapFromMat(const cv::Mat& decoded) {
    // Shares the decoder's pixels at first; a depth conversion gives m its own buffer and leaves
    // the caller's matrix alone.
    cv::Mat m = decoded;
    // 257 maps the 16-bit range exactly onto 8 bits: 65535 / 257 = 255.
    if (m.depth() == CV_16U) m.convertTo(m, CV_8U, 1.0 / 257.0);
    else if (m.depth() != CV_8U) m.convertTo(m, CV_8U);
    Bitmap out(m.cols, m.rows);
    // A view on the bitmap's own memory, with rows packed at 4 bytes per pixel. As size and type
    // already match what cvtColor produces, it writes straight into the bitmap instead of
    // allocating.
    cv::Mat dst(m.rows, m.cols, CV_8UC4, out.data());
    switch (m.channels()) {
    case 1: cv::cvtColor(m, dst, cv::COLOR_GRAY2BGRA); break;
    case 3: cv::cvtColor(m, dst, cv::COLOR_BGR2BGRA); break;
    // Multiplies colour by alpha. The RGBA name does no harm to BGRA pixels: alpha is fourth in
    // both, and the three colours are treated alike.
    case 4: cv::cvtColor(m, dst, cv::COLOR_RGBA2mRGBA); break;
    default: break;
    }
    return out;
}

// Upright pixels with alpha divided out (what encoders take), BGRA.
cv::Mat straightBGRA(const Image& image) {
    // The source matrix only borrows this local bitmap. The result is a matrix with its own
    // memory, so it can outlive the function.
    Bitmap upright = image.uprightBitmap();
    cv::Mat src(upright.height(), upright.width(), CV_8UC4, upright.data());
    cv::Mat out;
    cv::cvtColor(src, out, cv::COLOR_mRGBA2RGBA);
    return out;
}

// Lets a unique_ptr delete the decoder on every early return of animatedFrame.
struct AnimDecoderDeleter {
    void operator()(WebPAnimDecoder* d) const { WebPAnimDecoderDelete(d); }
};

// Returns frame `index` as full-canvas premultiplied pixels. Frames may build on earlier ones, so
// decoding always starts at frame 0 and a late frame costs more. With `durations` it runs through
// the whole animation to time each frame; without, it stops at the wanted one.
Result<Bitmap> animatedFrame(Bytes b, size_t index, std::vector<double>* durations) {
    WebPData data{b.data(), b.size()};
    WebPAnimDecoderOptions options;
    WebPAnimDecoderOptionsInit(&options);
    options.color_mode = MODE_bgrA;
    std::unique_ptr<WebPAnimDecoder, AnimDecoderDeleter> dec(WebPAnimDecoderNew(&data, &options));
    if (!dec) return damaged("animated WebP");
    WebPAnimInfo info;
    if (!WebPAnimDecoderGetInfo(dec.get(), &info)) return damaged("animated WebP info");
    if (index >= info.frame_count) return imageError(ImageErrorCode::InvalidArgument, "frame index out of range");
    Bitmap out(int(info.canvas_width), int(info.canvas_height));
    int previous = 0;
    for (size_t i = 0; WebPAnimDecoderHasMoreFrames(dec.get()); ++i) {
        uint8_t* pixels = nullptr;
        int timestamp = 0;
        if (!WebPAnimDecoderGetNext(dec.get(), &pixels, &timestamp)) return damaged("animated WebP frame");
        // The pixels belong to the decoder and are overwritten by its next frame, so they are
        // copied out at once.
        if (i == index) std::memcpy(out.data(), pixels, out.byteCount());
        // The decoder reports when each frame ends, in milliseconds from the start. End times of
        // 100 and 250 give durations of 0.1 and 0.15 seconds.
        if (durations) durations->push_back((timestamp - previous) / 1000.0);
        previous = timestamp;
        if (!durations && i == index) break;
    }
    return out;
}

Result<ImagePtr> decodeWebP(Bytes b, const ImageHeader& h, double scale) {
    if (h.animated) {
        std::vector<double> durations;
        RH_ASSIGN_OR_RETURN(Bitmap first, animatedFrame(b, 0, &durations));
        // The image takes its own copy of the encoded bytes, because frameAtIndex decodes later
        // frames from them after the caller's span may be gone.
        return Image::animated(std::vector<uint8_t>(b.begin(), b.end()), std::move(first), std::move(durations), scale);
    }
    Bitmap out(h.width, h.height);
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) return damaged("WebP decoder");
    config.output.colorspace = MODE_bgrA;
    // The decoder writes directly into the bitmap and does not own it, so WebPFreeDecBuffer below
    // leaves the pixels in place.
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = out.data();
    config.output.u.RGBA.stride = int(out.bytesPerRow());
    config.output.u.RGBA.size = out.byteCount();
    VP8StatusCode status = WebPDecode(b.data(), b.size(), &config);
    WebPFreeDecBuffer(&config.output);
    if (status != VP8_STATUS_OK) return damaged("WebP data (damaged or truncated)");
    return Image::fromBitmap(std::move(out), scale);
}

}  // namespace image_codec_detail


const char* imageFormatName(ImageFormat format) {
    switch (format) {
    case ImageFormat::JPEG: return "JPEG";
    case ImageFormat::PNG: return "PNG";
    case ImageFormat::WebP: return "WebP";
    case ImageFormat::GIF: return "GIF";
    case ImageFormat::Unknown: break;
    }
    return "unknown";
}

ImageFormat ImageCodec::formatOfData(std::span<const uint8_t> b) {
    if (b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return ImageFormat::JPEG;
    if (b.size() >= 8 && std::memcmp(b.data(), "\x89PNG\r\n\x1a\n", 8) == 0) return ImageFormat::PNG;
    // RIFF is a container shared with other kinds of file, so the form type at byte 8 must match
    // as well.
    if (b.size() >= 12 && std::memcmp(b.data(), "RIFF", 4) == 0 && std::memcmp(b.data() + 8, "WEBP", 4) == 0)
        return ImageFormat::WebP;
    if (b.size() >= 4 && std::memcmp(b.data(), "GIF8", 4) == 0) return ImageFormat::GIF;
    return ImageFormat::Unknown;
}

// The readers rely on the signature check made here: webpHeader reads bytes 4 to 7 without a size
// test of its own, since formatOfData names WebP only from 12 bytes up.
Result<ImageHeader> ImageCodec::readHeader(std::span<const uint8_t> b) {
    switch (formatOfData(b)) {
    case ImageFormat::JPEG: return image_codec_detail::jpegHeader(b);
    case ImageFormat::PNG: return image_codec_detail::pngHeader(b);
    case ImageFormat::WebP: return image_codec_detail::webpHeader(b);
    case ImageFormat::GIF: return imageError(ImageErrorCode::UnknownFormat, "GIF images are not decoded");
    case ImageFormat::Unknown: break;
    }
    return imageError(ImageErrorCode::UnknownFormat, "not a PNG, JPEG or WebP image");
}

Result<ImagePtr> ImageCodec::decode(std::span<const uint8_t> b, double scale, ImageDecodeLimits limits) {
    RH_ASSIGN_OR_RETURN(ImageHeader h, readHeader(b));
    RH_TRY(image_codec_detail::checkLimits(h, limits));
    if (h.format == ImageFormat::WebP) return image_codec_detail::decodeWebP(b, h, scale);
    // Wraps the bytes without a copy. The cast is needed because cv::Mat takes a non-const
    // pointer; imdecode only reads them.
    cv::Mat raw(1, int(b.size()), CV_8U, const_cast<uint8_t*>(b.data()));
    cv::Mat decoded;
    try {
        // IMREAD_UNCHANGED keeps alpha and 16-bit depth and does not apply the EXIF turn. The
        // orientation goes to the image as a tag below; pixels already turned here would be turned
        // twice.
        decoded = cv::imdecode(raw, cv::IMREAD_UNCHANGED);
    } catch (const cv::Exception& e) {
        return image_codec_detail::damaged(std::string(imageFormatName(h.format)) + " data: " + e.what());
    }
    if (decoded.empty()) return image_codec_detail::damaged(std::string(imageFormatName(h.format)) + " data does not decode");
    return Image::fromBitmap(image_codec_detail::bitmapFromMat(decoded), scale, h.orientation);
}

Result<ImagePtr> ImageCodec::decodeFile(const std::string& path, double scale, ImageDecodeLimits limits) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return imageError(ImageErrorCode::FileNotFound, "no image file at " + path);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return decode(bytes, scale, limits);
}

Result<ImagePtr> ImageCodec::decodeAnimatedFrame(std::span<const uint8_t> b, size_t index, double scale) {
    RH_ASSIGN_OR_RETURN(Bitmap frame, image_codec_detail::animatedFrame(b, index, nullptr));
    return Image::fromBitmap(std::move(frame), scale);
}

Result<std::vector<uint8_t>> ImageCodec::encodePNG(const Image& image) { return encodePNG(image, -1); }

Result<std::vector<uint8_t>> ImageCodec::encodePNG(const Image& image, int compressionLevel) {
    cv::Mat m = image_codec_detail::straightBGRA(image);
    std::vector<uint8_t> out;
    std::vector<int> params;
    // A negative level leaves the parameters empty, so OpenCV uses its default; a level over 9
    // counts as 9.
    if (compressionLevel >= 0) params = {cv::IMWRITE_PNG_COMPRESSION, std::clamp(compressionLevel, 0, 9)};
    if (m.empty() || !cv::imencode(".png", m, out, params)) return imageError(ImageErrorCode::EncodeFailed, "PNG encoding");
    return out;
}

Result<std::vector<uint8_t>> ImageCodec::encodeJPEG(const Image& image, double quality) {
    // Written as a negated range so that NaN is refused too: every comparison with it is false.
    if (!(quality >= 0 && quality <= 1)) return imageError(ImageErrorCode::InvalidArgument, "JPEG quality outside 0..1");
    Bitmap upright = image.uprightBitmap();
    cv::Mat src(upright.height(), upright.width(), CV_8UC4, upright.data());
    cv::Mat bgr;
    cv::cvtColor(src, bgr, cv::COLOR_BGRA2BGR);  // premultiplied: over black
    std::vector<uint8_t> out;
    // Rounded, not cut off: 0.29 * 100 is slightly under 29 in a double and would otherwise become
    // 28.
    if (bgr.empty() || !cv::imencode(".jpg", bgr, out, {cv::IMWRITE_JPEG_QUALITY, int(std::lround(quality * 100))}))
        return imageError(ImageErrorCode::EncodeFailed, "JPEG encoding");
    return out;
}

Result<std::vector<uint8_t>> ImageCodec::encodeWebP(const Image& image, double quality) {
    if (!(quality >= 0 && quality <= 1)) return imageError(ImageErrorCode::InvalidArgument, "WebP quality outside 0..1");
    cv::Mat m = image_codec_detail::straightBGRA(image);
    uint8_t* encoded = nullptr;
    // Quality 1 switches to lossless; anything below is lossy on a 0 to 100 scale, so 0.8 becomes
    // 80. The buffer is allocated by libwebp and must go back through WebPFree on both paths.
    size_t size = quality >= 1 ? WebPEncodeLosslessBGRA(m.data, m.cols, m.rows, int(m.step), &encoded)
                               : WebPEncodeBGRA(m.data, m.cols, m.rows, int(m.step), float(quality * 100), &encoded);
    if (size == 0) {
        WebPFree(encoded);
        return imageError(ImageErrorCode::EncodeFailed, "WebP encoding");
    }
    std::vector<uint8_t> out(encoded, encoded + size);
    WebPFree(encoded);
    return out;
}

// The first frame's upright size sets the canvas, and every other frame must match it. From the
// encoder's creation on, failures only clear `ok`, so that the cleanup after the loop runs on
// every path.
Result<std::vector<uint8_t>> ImageCodec::encodeAnimatedWebP(const std::vector<ImagePtr>& frames,
                                                            const std::vector<double>& durations, double quality) {
    if (frames.empty() || frames.size() != durations.size() || !frames[0])
        return imageError(ImageErrorCode::InvalidArgument, "animated WebP needs frames with durations");
    if (!(quality >= 0 && quality <= 1)) return imageError(ImageErrorCode::InvalidArgument, "WebP quality outside 0..1");
    int w = frames[0]->uprightBitmap().width(), h = frames[0]->uprightBitmap().height();
    WebPAnimEncoderOptions options;
    if (!WebPAnimEncoderOptionsInit(&options)) return imageError(ImageErrorCode::EncodeFailed, "WebP encoder");
    WebPAnimEncoder* enc = WebPAnimEncoderNew(w, h, &options);
    if (!enc) return imageError(ImageErrorCode::EncodeFailed, "WebP animation encoder");
    WebPConfig config;
    WebPConfigInit(&config);
    config.quality = float(quality * 100);
    config.lossless = quality >= 1;
    int timestamp = 0;
    bool ok = true;
    for (size_t i = 0; i < frames.size() && ok; ++i) {
        if (!frames[i]) { ok = false; break; }
        cv::Mat m = image_codec_detail::straightBGRA(*frames[i]);
        if (m.cols != w || m.rows != h) { ok = false; break; }
        WebPPicture pic;
        WebPPictureInit(&pic);
        pic.use_argb = 1;
        pic.width = w;
        pic.height = h;
        // A frame is added with its start time, which is the sum of the durations before it.
        // Durations of 0.1 and 0.25 seconds give starts of 0 and 100.
        ok = WebPPictureImportBGRA(&pic, m.data, int(m.step)) && WebPAnimEncoderAdd(enc, &pic, timestamp, &config);
        WebPPictureFree(&pic);
        timestamp += int(std::lround(durations[i] * 1000));
    }
    WebPData data;
    WebPDataInit(&data);
    // The null frame marks the end time, which is what gives the last frame its length: 350 in the
    // same example.
    ok = ok && WebPAnimEncoderAdd(enc, nullptr, timestamp, nullptr) && WebPAnimEncoderAssemble(enc, &data);
    WebPAnimEncoderDelete(enc);
    if (!ok) {
        WebPDataClear(&data);
        return imageError(ImageErrorCode::EncodeFailed, "animated WebP encoding (frames of different sizes?)");
    }
    std::vector<uint8_t> out(data.bytes, data.bytes + data.size);
    WebPDataClear(&data);
    return out;
}

Status ImageCodec::writeFileAtomically(const std::string& path, std::span<const uint8_t> bytes) {
    // The temporary file is in the target's directory, so the rename stays within one file system
    // and replaces the target in one step. Readers see either the old content or the new. mkstemp
    // fills in the X's, so temp then holds the real name.
    std::string temp = path + ".XXXXXX";
    int fd = ::mkstemp(temp.data());
    if (fd < 0) return imageError(ImageErrorCode::WriteFailed, "cannot create " + temp + ": " + std::strerror(errno));
    size_t written = 0;
    while (written < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        // An interrupted write is tried again, and a short one continues from where it stopped.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        written += size_t(n);
    }
    // mkstemp creates the file readable by its owner only, hence the chmod. The fsync comes before
    // the rename so that after a crash the final name does not stand for data that never reached
    // the disk.
    bool ok = written == bytes.size() && ::fchmod(fd, 0644) == 0 && ::fsync(fd) == 0;
    ::close(fd);
    std::error_code ec;
    if (ok) std::filesystem::rename(temp, path, ec);
    if (!ok || ec) {
        // On failure only the temporary file is removed, and a file already at the path keeps its
        // content. The error_code form does not throw on a file system error, so the caller still
        // gets the write error.
        std::filesystem::remove(temp, ec);
        return imageError(ImageErrorCode::WriteFailed, "cannot write " + path);
    }
    return okStatus();
}

}  // namespace rh
