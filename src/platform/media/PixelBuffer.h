// Pixel buffers and their pools. A PixelBuffer is reference-counted pixel memory with a format, a
// size, a colour range and planes; a decoded frame is wrapped without a copy. Buffers from a pool
// return to it when the last reference goes. Thread-safe to share; writing pixels while another
// thread reads them is the caller's business (as with any shared memory).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/base/Result.h"

struct AVFrame;

namespace rh {

// Four-character codes of the formats the Parts name, plus planar 4:2:0 (the H.264 decoder's own).
constexpr uint32_t fourCC(const char (&s)[5]) {
    return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) | (uint32_t(uint8_t(s[2])) << 8) |
           uint32_t(uint8_t(s[3]));
}
std::string fourCCString(uint32_t code);

enum class PixelFormat : uint32_t {
    Unknown = 0,
    NV12VideoRange = fourCC("420v"),  // bi-planar 4:2:0, luma 16-235
    NV12FullRange = fourCC("420f"),   // bi-planar 4:2:0, luma 0-255
    BGRA = fourCC("BGRA"),            // 32-bit B, G, R, A
    UYVY = fourCC("2vuy"),            // packed 4:2:2, U0 Y0 V0 Y1
    I420VideoRange = fourCC("y420"),  // three planes 4:2:0 (decoders' own)
    I420FullRange = fourCC("f420"),
};
// Other decoder formats wrap as Unknown; libavFormat() then tells the real one.

enum class ColorRange : uint8_t { Video, Full };

class PixelBuffer;
using PixelBufferRef = std::shared_ptr<PixelBuffer>;

class PixelBuffer {
public:
    ~PixelBuffer();
    PixelBuffer(const PixelBuffer&) = delete;
    PixelBuffer& operator=(const PixelBuffer&) = delete;

    // A new zeroed buffer (not pooled). Sizes up to 16384 on a side, width and height > 0.
    static Result<PixelBufferRef> make(int width, int height, PixelFormat format);
    // Wraps a decoded frame by reference: no pixel copy.
    static PixelBufferRef wrap(const AVFrame* frame);

    int width() const;
    int height() const;
    PixelFormat pixelFormat() const { return format_; }
    ColorRange colorRange() const;
    int libavFormat() const;  // the AVPixelFormat value
    bool isPlanar() const { return planeCount() > 1; }
    int planeCount() const;
    uint8_t* baseAddress(int plane = 0) const;
    int bytesPerRow(int plane = 0) const;
    int planeWidth(int plane) const;   // in samples of that plane
    int planeHeight(int plane) const;
    // Nothing to lock in memory we own; kept for callers written against lock/unlock pairs.
    void lockBaseAddress() const {}
    void unlockBaseAddress() const {}

    // The frame behind the buffer (always present; the layer's readers and writers use it).
    const AVFrame* frame() const { return frame_; }

    static PixelFormat formatFromLibav(int avPixelFormat, bool fullRange);
    // The AVPixelFormat of a format, -1 for Unknown.
    static int libavFromFormat(PixelFormat format);

private:
    friend class PixelBufferPool;
    friend class PixelBufferStore;
    explicit PixelBuffer(AVFrame* frame);
    AVFrame* frame_;
    PixelFormat format_;
};

// A pool of buffers of one size and format. Buffers come back to the pool when released; the pool
// itself may go first (outstanding buffers keep their memory alive). Thread-safe.
class PixelBufferPool {
public:
    static Result<std::shared_ptr<PixelBufferPool>> make(int width, int height, PixelFormat format);
    ~PixelBufferPool();
    Result<PixelBufferRef> createPixelBuffer();
    int width() const { return width_; }
    int height() const { return height_; }
    PixelFormat pixelFormat() const { return format_; }

private:
    PixelBufferPool() = default;
    struct Impl;
    std::unique_ptr<Impl> impl_;
    int width_ = 0, height_ = 0;
    PixelFormat format_ = PixelFormat::Unknown;
};

// Frame memory of any size and format shared by its users under one budget in bytes: a buffer let
// go comes back to the store and is kept for the next buffer of the same size while what the store
// holds (buffers out and kept) stays within the budget; beyond it, and always after
// releaseKeptBuffers until the next buffer is asked for, it goes back to the system at once (each
// buffer is a mapping of its own, so memory given back leaves the process, whichever thread let it
// go). The budget never refuses a buffer: it bounds what is kept, and users that can wait (decoding
// ahead) ask bytesOut() before they take more. Buffers may outlive the store. Thread-safe.
class PixelBufferStore {
public:
    explicit PixelBufferStore(int64_t budgetBytes);
    ~PixelBufferStore();
    PixelBufferStore(const PixelBufferStore&) = delete;
    PixelBufferStore& operator=(const PixelBufferStore&) = delete;

    // A buffer of that size and format: a kept one (its pixels as they were left) or new memory
    // (zeroed).
    Result<PixelBufferRef> createPixelBuffer(int width, int height, PixelFormat format);

    int64_t budget() const;
    // A lower budget gives back kept buffers beyond it at once.
    void setBudget(int64_t bytes);
    int64_t bytesOut() const;   // in buffers handed out and not yet back
    int64_t bytesKept() const;  // in buffers kept for reuse
    // The most bytes out and kept at once since the store was made (or this was last reset).
    int64_t peakBytes() const;
    void resetPeak();
    // Gives every kept buffer back to the system; buffers coming back are given back too until the
    // next createPixelBuffer.
    void releaseKeptBuffers();

    // The memory a buffer of that shape takes here (its planes, rows aligned), 0 when it cannot be made.
    static int64_t bytesFor(int width, int height, PixelFormat format);

private:
    struct Impl;
    struct Holder;  // what a buffer carries back to the store
    static void giveBack(void* holder, uint8_t* data);
    std::shared_ptr<Impl> impl_;
};

}  // namespace rh
