/*
 * Makes pixel buffers as reference-counted AVFrames, from fresh memory, a pool of one shape, or a
 * store that reuses mappings of many sizes under a byte budget. These three routes check the size
 * and format, compute one plane layout and lay a frame over the memory; a decoded frame is wrapped
 * by reference instead. When the last reference to a store buffer goes, libav calls back into the
 * store, which keeps or unmaps the memory. The store's counts sit behind one mutex in a shared
 * state that buffers keep alive, and memory is mapped and unmapped outside that lock.
 */
#include "platform/media/PixelBuffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/media/LibavSupport.h"

namespace rh {

namespace {
// At this limit a BGRA picture takes 65536 bytes a row and 2^30 bytes in all, which still fits a
// 32-bit int.
constexpr int kMaxSide = 16384;
// Used twice: for rounding row widths and as spare bytes after the last plane.
constexpr int kAlign = 64;

bool isFullRangeFormat(PixelFormat f) { return f == PixelFormat::NV12FullRange || f == PixelFormat::I420FullRange; }

// Video and full range variants share one libav format, so the range has to travel separately in
// the frame's color_range.
AVPixelFormat avFormat(PixelFormat f) {
    switch (f) {
        case PixelFormat::NV12VideoRange:
        case PixelFormat::NV12FullRange: return AV_PIX_FMT_NV12;
        case PixelFormat::BGRA: return AV_PIX_FMT_BGRA;
        case PixelFormat::UYVY: return AV_PIX_FMT_UYVY422;
        case PixelFormat::I420VideoRange:
        case PixelFormat::I420FullRange: return AV_PIX_FMT_YUV420P;
        default: return AV_PIX_FMT_NONE;
    }
}

// Plane layout with rows aligned to kAlign bytes.
struct Layout {
    int linesize[4] = {0, 0, 0, 0};
    size_t planeSize[4] = {0, 0, 0, 0};
    size_t total = 0;
};

Result<Layout> layoutFor(int width, int height, AVPixelFormat fmt) {
    Layout l;
    // The width is rounded in pixels before the row sizes are derived: I420 at 100 wide is laid
    // out as 128, with 128-byte luma rows and 64-byte chroma rows. The frame still reports 100.
    int ret = av_image_fill_linesizes(l.linesize, fmt, FFALIGN(width, kAlign));
    if (ret < 0) return libav::error(ret, "av_image_fill_linesizes", MediaErrorCode::InvalidSettings);
    // The plane size call takes ptrdiff_t row sizes, while the line sizes were filled in as int.
    ptrdiff_t ls[4] = {l.linesize[0], l.linesize[1], l.linesize[2], l.linesize[3]};
    ret = av_image_fill_plane_sizes(l.planeSize, fmt, height, ls);
    if (ret < 0) return libav::error(ret, "av_image_fill_plane_sizes", MediaErrorCode::InvalidSettings);
    for (size_t s : l.planeSize) l.total += s;
    return l;
}

// Planes lie back to back from `data`. The first empty plane ends the walk, so the frame's
// remaining pointers stay as they were.
void fillFrame(AVFrame* f, uint8_t* data, const Layout& l) {
    uint8_t* p = data;
    for (int i = 0; i < 4; ++i) {
        if (l.planeSize[i] == 0) break;
        f->data[i] = p;
        f->linesize[i] = l.linesize[i];
        p += l.planeSize[i];
    }
}

// A frame of `format` whose planes lie in `data` (held by `buf`, which the frame takes over) as
// `l` places them.
AVFrame* frameOver(AVBufferRef* buf, uint8_t* data, int width, int height, PixelFormat format, const Layout& l) {
    AVFrame* f = av_frame_alloc();
    // From here freeing the frame also drops this reference, which is what returns pooled and
    // stored memory.
    f->buf[0] = buf;
    f->width = width;
    f->height = height;
    f->format = avFormat(format);
    // Formats without a full range variant, BGRA and UYVY, are marked as video range.
    f->color_range = isFullRangeFormat(format) ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
    fillFrame(f, data, l);
    return f;
}

Status checkSize(int width, int height, PixelFormat format) {
    if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) {
        return mediaError(MediaErrorCode::InvalidSettings,
                          "pixel buffer size " + std::to_string(width) + "x" + std::to_string(height) + " out of range");
    }
    if (avFormat(format) == AV_PIX_FMT_NONE) {
        return mediaError(MediaErrorCode::InvalidSettings, "unsupported pixel format " + fourCCString(uint32_t(format)));
    }
    return okStatus();
}
}  // namespace

std::string fourCCString(uint32_t code) {
    std::string s(4, ' ');
    for (int i = 0; i < 4; ++i) {
        char ch = char((code >> (24 - 8 * i)) & 0xff);
        s[size_t(i)] = (ch >= 32 && ch < 127) ? ch : '?';
    }
    return s;
}

// Takes ownership of the frame, which the destructor frees. The format is read back from the
// frame, and is Unknown for layouts formatFromLibav does not list.
PixelBuffer::PixelBuffer(AVFrame* frame) : frame_(frame) {
    format_ = formatFromLibav(frame->format, frame->color_range == AVCOL_RANGE_JPEG);
}

PixelBuffer::~PixelBuffer() { av_frame_free(&frame_); }

Result<PixelBufferRef> PixelBuffer::make(int width, int height, PixelFormat format) {
    RH_TRY(checkSize(width, height, format));
    AVPixelFormat fmt = avFormat(format);
    RH_ASSIGN_OR_RETURN(Layout l, layoutFor(width, height, fmt));
    AVBufferRef* buf = av_buffer_allocz(l.total + kAlign);
    if (!buf) return mediaError(MediaErrorCode::Unknown, "out of memory for a pixel buffer");
    AVFrame* f = frameOver(buf, buf->data, width, height, format, l);
    auto pb = PixelBufferRef(new PixelBuffer(f));
    pb->format_ = format;
    return pb;
}

PixelBufferRef PixelBuffer::wrap(const AVFrame* frame) {
    AVFrame* f = av_frame_alloc();
    // The new frame holds its own references, so the caller may unref or reuse its frame right
    // after.
    av_frame_ref(f, frame);
    return PixelBufferRef(new PixelBuffer(f));
}

int PixelBuffer::width() const { return frame_->width; }
int PixelBuffer::height() const { return frame_->height; }
ColorRange PixelBuffer::colorRange() const {
    return frame_->color_range == AVCOL_RANGE_JPEG ? ColorRange::Full : ColorRange::Video;
}
int PixelBuffer::libavFormat() const { return frame_->format; }

int PixelBuffer::planeCount() const {
    int n = av_pix_fmt_count_planes(AVPixelFormat(frame_->format));
    // libav answers an unknown format with a negative error; as 0 planes, it makes the plane
    // accessors return null or 0.
    return n < 0 ? 0 : n;
}

uint8_t* PixelBuffer::baseAddress(int plane) const {
    if (plane < 0 || plane >= planeCount()) return nullptr;
    return frame_->data[plane];
}

int PixelBuffer::bytesPerRow(int plane) const {
    if (plane < 0 || plane >= planeCount()) return 0;
    return frame_->linesize[plane];
}

int PixelBuffer::planeWidth(int plane) const {
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(AVPixelFormat(frame_->format));
    if (!d || plane < 0 || plane >= planeCount()) return 0;
    if (plane == 0 || (d->flags & AV_PIX_FMT_FLAG_RGB)) return frame_->width;
    // Rounds up so an odd edge keeps its chroma: 101 pixels wide at 4:2:0 gives 51. For NV12 one
    // such sample is a U and V pair, so the row holds twice as many bytes.
    return AV_CEIL_RSHIFT(frame_->width, d->log2_chroma_w);
}

int PixelBuffer::planeHeight(int plane) const {
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(AVPixelFormat(frame_->format));
    if (!d || plane < 0 || plane >= planeCount()) return 0;
    if (plane == 0 || (d->flags & AV_PIX_FMT_FLAG_RGB)) return frame_->height;
    return AV_CEIL_RSHIFT(frame_->height, d->log2_chroma_h);
}

PixelFormat PixelBuffer::formatFromLibav(int f, bool fullRange) {
    switch (f) {
        case AV_PIX_FMT_NV12: return fullRange ? PixelFormat::NV12FullRange : PixelFormat::NV12VideoRange;
        case AV_PIX_FMT_BGRA: return PixelFormat::BGRA;
        case AV_PIX_FMT_UYVY422: return PixelFormat::UYVY;
        case AV_PIX_FMT_YUV420P: return fullRange ? PixelFormat::I420FullRange : PixelFormat::I420VideoRange;
        // This libav format is full range by definition, whatever the flag says.
        case AV_PIX_FMT_YUVJ420P: return PixelFormat::I420FullRange;
        default: return PixelFormat::Unknown;
    }
}

int PixelBuffer::libavFromFormat(PixelFormat format) { return avFormat(format); }

struct PixelBufferPool::Impl {
    libav::BufferPoolPtr pool;
    Layout layout;
    AVPixelFormat fmt = AV_PIX_FMT_NONE;
    bool fullRange = false;
};

// Defined here because the unique_ptr needs the complete Impl to delete it.
PixelBufferPool::~PixelBufferPool() = default;

Result<std::shared_ptr<PixelBufferPool>> PixelBufferPool::make(int width, int height, PixelFormat format) {
    RH_TRY(checkSize(width, height, format));
    auto p = std::shared_ptr<PixelBufferPool>(new PixelBufferPool());
    p->impl_ = std::make_unique<Impl>();
    p->impl_->fmt = avFormat(format);
    RH_ASSIGN_OR_RETURN(p->impl_->layout, layoutFor(width, height, p->impl_->fmt));
    // The allocator zeroes memory only when the pool makes a new buffer; one that comes back and
    // is handed out again still has its old pixels.
    p->impl_->pool.reset(av_buffer_pool_init(p->impl_->layout.total + kAlign, av_buffer_allocz));
    if (!p->impl_->pool) return mediaError(MediaErrorCode::Unknown, "out of memory for a pixel buffer pool");
    p->impl_->fullRange = isFullRangeFormat(format);
    p->width_ = width;
    p->height_ = height;
    p->format_ = format;
    return p;
}

Result<PixelBufferRef> PixelBufferPool::createPixelBuffer() {
    AVBufferRef* buf = av_buffer_pool_get(impl_->pool.get());
    if (!buf) return mediaError(MediaErrorCode::Unknown, "out of memory for a pooled pixel buffer");
    AVFrame* f = av_frame_alloc();
    f->buf[0] = buf;
    f->width = width_;
    f->height = height_;
    f->format = impl_->fmt;
    f->color_range = impl_->fullRange ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
    // The layout was computed once in make, so the size and format of a pool must not change
    // afterwards.
    fillFrame(f, buf->data, impl_->layout);
    auto pb = PixelBufferRef(new PixelBuffer(f));
    pb->format_ = format_;
    return pb;
}

// Once the store is built, `mu` guards the counts, flags and free lists. `kept` must equal the
// bytes of the mappings listed in `free`, and a mapping is counted in either `out` or `kept`, so a
// change to one list or count needs its partner under the same lock.
struct PixelBufferStore::Impl {
    mutable std::mutex mu;
    int64_t budget = 0;
    int64_t out = 0, kept = 0, peak = 0;
    bool keepNone = false;  // after releaseKeptBuffers, until the next buffer is asked for
    bool closed = false;    // the store went: buffers coming back are unmapped
    std::unordered_map<size_t, std::vector<uint8_t*>> free;  // kept mappings by size

    // The most bytes out at once in this round of buffers asked for and in the one before: what
    // the store's users needed lately. Buffers coming back are kept up to it too (beyond the
    // budget): memory the process held out a moment ago anyway, so keeping it raises no peak, and
    // a need that comes back (a loop's cross-fade) finds it instead of mapping it again.
    static constexpr int kRoundBuffers = 256;
    int64_t neededNow = 0, neededBefore = 0;
    int asked = 0;
    // With a budget of 100 MB and recent needs of 140 and 120 MB, up to 140 MB may be out and kept
    // together.
    int64_t keepLimitLocked() const { return std::max({budget, neededNow, neededBefore}); }
    // Sets both rounds to what is out now, not to 0, because those buffers are still in use.
    void forgetNeedsLocked() { neededNow = neededBefore = out; }

    void notePeakLocked() { peak = std::max(peak, out + kept); }
    // Takes kept mappings while more than `limit` bytes are out and kept; unmapped by the caller.
    void trimLocked(int64_t limit, std::vector<std::pair<uint8_t*, size_t>>& gone) {
        // Only `kept` can shrink here. With 60 out, 50 kept in blocks of 10 and a limit of 90, two
        // blocks go; if `out` alone is over the limit, all kept blocks go. Emptied size entries
        // are erased on the way.
        for (auto it = free.begin(); it != free.end() && out + kept > limit;) {
            while (!it->second.empty() && out + kept > limit) {
                gone.emplace_back(it->second.back(), it->first);
                it->second.pop_back();
                kept -= int64_t(it->first);
            }
            it = it->second.empty() ? free.erase(it) : std::next(it);
        }
    }
};

namespace {

size_t pageSize() {
    static const size_t page = size_t(sysconf(_SC_PAGESIZE) > 0 ? sysconf(_SC_PAGESIZE) : 4096);
    return page;
}

size_t mappingFor(const Layout& l) {
    const size_t page = pageSize();
    // Rounds up to whole pages, as the mapping is made of them. NV12 at 1920x1080 needs 3110400 +
    // 64 bytes, which becomes 3112960 with 4096-byte pages. This size is also the key of the free
    // lists, so different shapes that round to the same size share mappings.
    return (l.total + kAlign + page - 1) / page * page;
}

void unmapAll(const std::vector<std::pair<uint8_t*, size_t>>& gone) {
    for (const auto& [p, size] : gone) munmap(p, size);
}

}  // namespace

struct PixelBufferStore::Holder {
    // A strong reference, so the lock and counts still exist when a buffer comes back after the
    // store is gone.
    std::shared_ptr<Impl> store;
    size_t size = 0;
};

// The buffer's way back: kept while what the store holds stays within its budget (or what was out
// at once lately), else unmapped.
void PixelBufferStore::giveBack(void* opaque, uint8_t* data) {
    auto* holder = static_cast<Holder*>(opaque);
    const size_t size = holder->size;
    bool keep = false;
    {
        Impl& s = *holder->store;
        std::lock_guard lock(s.mu);
        // Taken off `out` before the test, so the returning buffer is counted once. With 30 still
        // out, 60 kept and a limit of 100, a buffer of 10 just fits and is kept.
        s.out -= int64_t(size);
        if (!s.closed && !s.keepNone && s.out + s.kept + int64_t(size) <= s.keepLimitLocked()) {
            s.free[size].push_back(data);
            s.kept += int64_t(size);
            keep = true;
        }
    }
    if (!keep) munmap(data, size);
    // Comes after the lock's scope has ended: this may drop the last reference to the shared
    // state, and with it the mutex.
    delete holder;
}

PixelBufferStore::PixelBufferStore(int64_t budgetBytes) : impl_(std::make_shared<Impl>()) {
    impl_->budget = std::max<int64_t>(0, budgetBytes);
}

PixelBufferStore::~PixelBufferStore() {
    std::vector<std::pair<uint8_t*, size_t>> gone;
    {
        std::lock_guard lock(impl_->mu);
        // Set under the same lock as the trim, so a buffer returning later cannot be put into a
        // list that nobody would empty.
        impl_->closed = true;
        impl_->trimLocked(0, gone);
    }
    unmapAll(gone);
}

int64_t PixelBufferStore::bytesFor(int width, int height, PixelFormat format) {
    if (!checkSize(width, height, format).ok()) return 0;
    auto l = layoutFor(width, height, avFormat(format));
    // The same rounding as createPixelBuffer uses, so the answer matches what a buffer adds to
    // bytesOut().
    return l.ok() ? int64_t(mappingFor(*l)) : 0;
}

Result<PixelBufferRef> PixelBufferStore::createPixelBuffer(int width, int height, PixelFormat format) {
    RH_TRY(checkSize(width, height, format));
    const AVPixelFormat fmt = avFormat(format);
    RH_ASSIGN_OR_RETURN(Layout l, layoutFor(width, height, fmt));
    const size_t size = mappingFor(l);
    uint8_t* data = nullptr;
    std::vector<std::pair<uint8_t*, size_t>> gone;
    {
        std::lock_guard lock(impl_->mu);
        impl_->keepNone = false;
        auto it = impl_->free.find(size);
        if (it != impl_->free.end() && !it->second.empty()) {
            // Takes the mapping returned last among those of this size, without clearing its
            // pixels.
            data = it->second.back();
            it->second.pop_back();
            impl_->kept -= int64_t(size);
        }
        // Counted before any mapping exists, so the trim below leaves room for it and other
        // threads already see it in bytesOut(). A failed mmap takes it off again.
        impl_->out += int64_t(size);
        // New memory for a size none is kept of: the buffers kept for other sizes beyond the budget
        // go first, so a need kept for one size never adds to another's.
        if (!data) impl_->trimLocked(impl_->budget, gone);
        // Noted after the trim, since the trimmed mappings are unmapped before the new one is
        // made.
        impl_->notePeakLocked();
        impl_->neededNow = std::max(impl_->neededNow, impl_->out);
        if (++impl_->asked >= Impl::kRoundBuffers) {
            // A new round: a need older than the last round is forgotten, and what it kept goes.
            impl_->asked = 0;
            // A need reached in one round therefore holds through the whole next round and lapses
            // when that one ends. The new round starts from what is out now.
            impl_->neededBefore = impl_->neededNow;
            impl_->neededNow = impl_->out;
            impl_->trimLocked(impl_->keepLimitLocked(), gone);
        }
    }
    // Runs after the lock is released, so other users do not wait on the system, and before the
    // mmap, so the old memory goes before new memory comes.
    unmapAll(gone);
    if (!data) {
        // Anonymous mappings start zeroed, and each buffer has its own, so munmap can return it
        // whole.
        void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) {
            std::lock_guard lock(impl_->mu);
            impl_->out -= int64_t(size);
            return mediaError(MediaErrorCode::Unknown, "out of memory for a stored pixel buffer");
        }
        data = static_cast<uint8_t*>(p);
    }
    auto* holder = new Holder{impl_, size};
    // From here libav calls giveBack when the last reference goes, on whichever thread drops it.
    AVBufferRef* buf = av_buffer_create(data, size, giveBack, holder, 0);
    if (!buf) {
        // No reference exists to trigger the callback, so it is called by hand: it corrects `out`,
        // keeps or unmaps the memory and deletes the holder.
        giveBack(holder, data);
        return mediaError(MediaErrorCode::Unknown, "out of memory for a stored pixel buffer");
    }
    AVFrame* f = frameOver(buf, data, width, height, format, l);
    auto pb = PixelBufferRef(new PixelBuffer(f));
    pb->format_ = format;
    return pb;
}

int64_t PixelBufferStore::budget() const {
    std::lock_guard lock(impl_->mu);
    return impl_->budget;
}

void PixelBufferStore::setBudget(int64_t bytes) {
    std::vector<std::pair<uint8_t*, size_t>> gone;
    {
        std::lock_guard lock(impl_->mu);
        impl_->budget = std::max<int64_t>(0, bytes);
        // Must come before the trim, or an earlier high need would keep the limit above the new
        // budget. With 80 out, 40 kept and a new budget of 50, the limit becomes 80 and all 40
        // kept go.
        impl_->forgetNeedsLocked();
        impl_->trimLocked(impl_->keepLimitLocked(), gone);
    }
    unmapAll(gone);
}

int64_t PixelBufferStore::bytesOut() const {
    std::lock_guard lock(impl_->mu);
    return impl_->out;
}

int64_t PixelBufferStore::bytesKept() const {
    std::lock_guard lock(impl_->mu);
    return impl_->kept;
}

int64_t PixelBufferStore::peakBytes() const {
    std::lock_guard lock(impl_->mu);
    return impl_->peak;
}

void PixelBufferStore::resetPeak() {
    std::lock_guard lock(impl_->mu);
    // Restarts from what is held now rather than 0, so the peak is never below current use.
    impl_->peak = impl_->out + impl_->kept;
}

void PixelBufferStore::releaseKeptBuffers() {
    std::vector<std::pair<uint8_t*, size_t>> gone;
    {
        std::lock_guard lock(impl_->mu);
        // Set together with the trim under one lock, so a buffer returning just afterwards is
        // unmapped instead of refilling the lists.
        impl_->keepNone = true;
        impl_->forgetNeedsLocked();
        impl_->trimLocked(0, gone);
    }
    unmapAll(gone);
}

}  // namespace rh
