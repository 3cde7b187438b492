// The frame store: buffers let go are kept within the budget and reused for the next buffer of
// their size, the rest leaves the process at once (its pages unmapped), a release empties it, a
// lower budget trims it, and buffers outlive the store.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <vector>

#include "platform/media/PixelBuffer.h"

namespace rh::pixel_buffer_store_test {

constexpr int kW = 96, kH = 160;

int64_t frameBytes() { return PixelBufferStore::bytesFor(kW, kH, PixelFormat::NV12FullRange); }

PixelBufferRef make(PixelBufferStore& store, int w = kW, int h = kH) {
    auto pb = store.createPixelBuffer(w, h, PixelFormat::NV12FullRange);
    EXPECT_TRUE(pb.ok());
    return pb.ok() ? *pb : nullptr;
}

// Whether any page of the mapping at `p` (one buffer of `bytes`) is still mapped in this process.
bool mapped(const uint8_t* p, int64_t bytes) {
    const auto page = uintptr_t(sysconf(_SC_PAGESIZE));
    auto* start = reinterpret_cast<void*>(uintptr_t(p) & ~(page - 1));
    std::vector<unsigned char> pages(size_t((bytes + int64_t(page) - 1) / int64_t(page)) + 1);
    return mincore(start, size_t(bytes), pages.data()) == 0 || errno != ENOMEM;
}

TEST(PixelBufferStoreTest, BuffersComeBackWithinTheBudgetAndTheRestLeavesTheProcess) {
    const int64_t fb = frameBytes();
    ASSERT_GT(fb, int64_t(kW) * kH * 3 / 2);
    struct Case {
        int budgetFrames, made, kept;
    };
    for (const Case& c : {Case{3, 5, 3}, Case{3, 2, 2}, Case{0, 2, 0}, Case{8, 8, 8}}) {
        SCOPED_TRACE(c.budgetFrames);
        SCOPED_TRACE(c.made);
        PixelBufferStore store(c.budgetFrames * fb);
        std::vector<PixelBufferRef> out;
        std::vector<const uint8_t*> addresses;
        // The budget never refuses a buffer, and new memory is zeroed.
        for (int i = 0; i < c.made; ++i) {
            out.push_back(make(store));
            ASSERT_TRUE(out.back());
            EXPECT_EQ(out.back()->width(), kW);
            EXPECT_EQ(out.back()->pixelFormat(), PixelFormat::NV12FullRange);
            EXPECT_EQ(out.back()->baseAddress(0)[0], 0);
            std::memset(out.back()->baseAddress(0), 0x5a, size_t(out.back()->bytesPerRow(0)) * kH);
            addresses.push_back(out.back()->baseAddress(0));
        }
        EXPECT_EQ(store.bytesOut(), c.made * fb);
        EXPECT_EQ(store.bytesKept(), 0);
        out.clear();
        EXPECT_EQ(store.bytesOut(), 0);
        EXPECT_EQ(store.bytesKept(), c.kept * fb);
        EXPECT_EQ(store.peakBytes(), c.made * fb);
        // Kept buffers are still mapped; the ones beyond the budget are not.
        int stillMapped = 0;
        for (const uint8_t* a : addresses) stillMapped += mapped(a, fb) ? 1 : 0;
        EXPECT_EQ(stillMapped, c.kept);
        // The next buffers reuse the kept ones (their pixels as left), then new memory comes.
        std::set<const uint8_t*> earlier(addresses.begin(), addresses.end());
        for (int i = 0; i < c.kept; ++i) {
            out.push_back(make(store));
            EXPECT_TRUE(earlier.count(out.back()->baseAddress(0))) << i;
            EXPECT_EQ(out.back()->baseAddress(0)[0], 0x5a);
        }
        EXPECT_EQ(store.bytesKept(), 0);
        EXPECT_EQ(store.bytesOut(), c.kept * fb);
    }
}

TEST(PixelBufferStoreTest, AKeptBufferServesOnlyItsOwnSize) {
    PixelBufferStore store(10 * frameBytes());
    const uint8_t* small = nullptr;
    {
        PixelBufferRef pb = make(store, 32, 32);
        small = pb->baseAddress(0);
    }
    const int64_t smallBytes = PixelBufferStore::bytesFor(32, 32, PixelFormat::NV12FullRange);
    EXPECT_EQ(store.bytesKept(), smallBytes);
    PixelBufferRef big = make(store);
    EXPECT_NE(big->baseAddress(0), small);
    EXPECT_EQ(store.bytesKept(), smallBytes);
    PixelBufferRef again = make(store, 32, 32);
    EXPECT_EQ(again->baseAddress(0), small);
    // Sizes out of range are refused.
    EXPECT_FALSE(store.createPixelBuffer(0, 10, PixelFormat::NV12FullRange).ok());
    EXPECT_FALSE(store.createPixelBuffer(10, 10, PixelFormat::Unknown).ok());
    EXPECT_EQ(PixelBufferStore::bytesFor(0, 10, PixelFormat::NV12FullRange), 0);
}

TEST(PixelBufferStoreTest, ReleasingKeepsNothingUntilTheNextBufferAndALowerBudgetTrims) {
    const int64_t fb = frameBytes();
    PixelBufferStore store(6 * fb);
    std::vector<PixelBufferRef> out;
    for (int i = 0; i < 6; ++i) out.push_back(make(store));
    PixelBufferRef late = out.back();
    out.pop_back();
    out.clear();
    EXPECT_EQ(store.bytesKept(), 5 * fb);
    // A lower budget gives back what is beyond it (one buffer is still out).
    store.setBudget(3 * fb);
    EXPECT_EQ(store.budget(), 3 * fb);
    EXPECT_EQ(store.bytesKept(), 2 * fb);
    // Released: the kept buffers go, and so does one coming back afterwards.
    store.releaseKeptBuffers();
    EXPECT_EQ(store.bytesKept(), 0);
    const uint8_t* lateAddress = late->baseAddress(0);
    late.reset();
    EXPECT_EQ(store.bytesKept(), 0);
    EXPECT_FALSE(mapped(lateAddress, fb));
    // Asked for a buffer again, the store keeps what comes back.
    PixelBufferRef next = make(store);
    next.reset();
    EXPECT_EQ(store.bytesKept(), fb);
    store.resetPeak();
    EXPECT_EQ(store.peakBytes(), fb);
}

TEST(PixelBufferStoreTest, BuffersOutliveTheStore) {
    PixelBufferRef pb;
    const int64_t fb = frameBytes();
    {
        PixelBufferStore store(4 * fb);
        PixelBufferRef kept = make(store);
        kept.reset();
        pb = make(store);
    }
    ASSERT_TRUE(pb);
    std::memset(pb->baseAddress(0), 0x11, size_t(pb->bytesPerRow(0)) * kH);
    EXPECT_EQ(pb->baseAddress(0)[kW - 1], 0x11);
    const uint8_t* address = pb->baseAddress(0);
    pb.reset();  // given back to the system, the store being gone
    EXPECT_FALSE(mapped(address, fb));
}

}  // namespace rh::pixel_buffer_store_test
