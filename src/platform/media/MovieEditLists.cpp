/*
 * Shortens the durations in an existing MP4-style movie file so that its movie header, and the
 * track headers and edit lists of tracks with edits, do not run past a given number of seconds.
 * The movie box is read into memory, its child boxes are walked by offset, and the fields are
 * lowered there without changing any size. The box is then written back at the same place, so
 * nothing else in the file moves. The write comes last, so an error before it leaves the file as
 * it was.
 */
#include "platform/media/MovieEditLists.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/media/MediaError.h"

namespace rh {

namespace movie_edit_lists_detail {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// Box fields are stored most significant byte first: 00 00 03 E8 reads as 1000.
uint64_t readBE(const uint8_t* p, int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = v << 8 | p[i];
    return v;
}

// Keeps the low `bytes` bytes of v. Callers write a value smaller than the one just read from the
// same field, so it fits.
void writeBE(uint8_t* p, int bytes, uint64_t v) {
    for (int i = bytes - 1; i >= 0; --i) {
        p[i] = uint8_t(v & 0xff);
        v >>= 8;
    }
}

// A box inside `data`: header size, whole size, type.
struct Box {
    // Counted from the start of the whole buffer, not from the parent box; size includes the
    // header.
    size_t offset = 0;
    size_t header = 0;
    size_t size = 0;
    char type[5] = {};
};

// The child boxes of data[from, to).
std::vector<Box> children(const std::vector<uint8_t>& data, size_t from, size_t to) {
    std::vector<Box> out;
    size_t at = from;
    while (at + 8 <= to) {
        Box b;
        b.offset = at;
        uint64_t size = readBE(&data[at], 4);
        std::memcpy(b.type, &data[at + 4], 4);
        b.header = 8;
        // A size of 1 means that the real size follows the type as 64 bits; 0 means that the box
        // reaches the end of its parent.
        if (size == 1) {
            if (at + 16 > to) break;
            size = readBE(&data[at + 8], 8);
            b.header = 16;
        } else if (size == 0) {
            size = to - at;
        }
        // A size below the header could stall the walk and one past `to` would leave the parent,
        // so the walk ends with the boxes found so far.
        if (size < b.header || at + size > to) break;
        b.size = size_t(size);
        out.push_back(b);
        at += b.size;
    }
    return out;
}

// Returns the first match. The pointer points into `boxes`, so that vector must outlive it.
const Box* find(const std::vector<Box>& boxes, const char* type) {
    for (const auto& b : boxes)
        if (std::memcmp(b.type, type, 4) == 0) return &b;
    return nullptr;
}

// Lowers a duration field of `bytes` bytes at `at` to at most `limit`.
void capDuration(std::vector<uint8_t>& data, size_t at, int bytes, uint64_t limit) {
    if (at + size_t(bytes) > data.size()) return;
    uint64_t v = readBE(&data[at], bytes);
    // All ones in a 32-bit duration stands for unknown and is kept.
    if (bytes == 4 && v == 0xffffffffu) return;
    if (v > limit) writeBE(&data[at], bytes, limit);
}

}  // namespace movie_edit_lists_detail

Status trimMovieEditLists(const std::string& path, double seconds) {
    namespace d = movie_edit_lists_detail;
    // This mode opens for update without truncating, and fails rather than creating a missing
    // file.
    std::unique_ptr<std::FILE, d::FileCloser> f(std::fopen(path.c_str(), "r+b"));
    if (!f) return mediaError(MediaErrorCode::WriteFailed, "cannot reopen " + path);
    // Find the movie box among the top-level boxes.
    uint64_t at = 0, moovAt = 0, moovSize = 0;
    // Reads only box headers and seeks over the contents, so large media data is not loaded. Each
    // break without a match leaves moovSize at 0.
    while (true) {
        uint8_t head[16];
        if (std::fseek(f.get(), long(at), SEEK_SET) != 0 || std::fread(head, 1, 8, f.get()) != 8) break;
        uint64_t size = d::readBE(head, 4);
        if (size == 1) {
            if (std::fread(head + 8, 1, 8, f.get()) != 8) break;
            size = d::readBE(head + 8, 8);
        }
        if (size < 8) break;
        if (std::memcmp(head + 4, "moov", 4) == 0) {
            moovAt = at;
            moovSize = size;
            break;
        }
        at += size;
    }
    // The size comes from the file, so it is bounded at 64 MiB before it is used to allocate.
    if (!moovSize || moovSize > (uint64_t(64) << 20)) return mediaError(MediaErrorCode::WriteFailed, "no movie box in " + path);
    std::vector<uint8_t> moov(static_cast<size_t>(moovSize));
    if (std::fseek(f.get(), long(moovAt), SEEK_SET) != 0 || std::fread(moov.data(), 1, moov.size(), f.get()) != moov.size())
        return mediaError(MediaErrorCode::WriteFailed, "cannot read the movie box of " + path);
    auto top = d::children(moov, 8, moov.size());
    const d::Box* mvhd = d::find(top, "mvhd");
    if (!mvhd) return mediaError(MediaErrorCode::WriteFailed, "no movie header in " + path);
    size_t p = mvhd->offset + mvhd->header;
    int version = moov[p];
    // Version 1 has 64-bit creation and modification times, which moves the timescale from byte 12
    // to 20 and the duration from 16 to 24.
    uint32_t timescale = uint32_t(d::readBE(&moov[p + (version == 1 ? 20 : 12)], 4));
    if (timescale == 0) return mediaError(MediaErrorCode::WriteFailed, "a movie timescale of 0 in " + path);
    // Track header and edit durations also count in the movie timescale, so this one limit serves
    // them all: 2.5 s at 1000 is 2500.
    uint64_t limit = uint64_t(std::llround(seconds * timescale));
    d::capDuration(moov, p + (version == 1 ? 24 : 16), version == 1 ? 8 : 4, limit);
    for (const auto& trak : top) {
        if (std::memcmp(trak.type, "trak", 4) != 0) continue;
        auto inner = d::children(moov, trak.offset + trak.header, trak.offset + trak.size);
        const d::Box* edts = d::find(inner, "edts");
        // A track without edits keeps its header duration too.
        if (!edts) continue;
        if (const d::Box* tkhd = d::find(inner, "tkhd")) {
            size_t q = tkhd->offset + tkhd->header;
            int v = moov[q];
            d::capDuration(moov, q + (v == 1 ? 28 : 20), v == 1 ? 8 : 4, limit);
        }
        auto editBoxes = d::children(moov, edts->offset + edts->header, edts->offset + edts->size);
        const d::Box* elst = d::find(editBoxes, "elst");
        if (!elst) continue;
        size_t q = elst->offset + elst->header;
        int v = moov[q];
        uint32_t count = uint32_t(d::readBE(&moov[q + 4], 4));
        // An entry is a duration and a media time, each 4 or 8 bytes, and a 4-byte rate.
        size_t entry = v == 1 ? 20 : 12;
        // The count must fit inside the box before entries are touched; otherwise this list is
        // left alone.
        if (q + 8 + size_t(count) * entry > elst->offset + elst->size) continue;
        // Walk the edits, giving each what is left of the limit.
        uint64_t used = 0;
        for (uint32_t i = 0; i < count; ++i) {
            size_t e = q + 8 + size_t(i) * entry;
            int bytes = v == 1 ? 8 : 4;
            uint64_t duration = d::readBE(&moov[e], bytes);
            uint64_t left = limit > used ? limit - used : 0;
            // With a limit of 2500, edits of 1000, 2000 and 500 become 1000, 1500 and 0. Entries
            // are emptied, not removed, so the box keeps its size.
            if (duration > left) d::writeBE(&moov[e], bytes, left);
            used += std::min(duration, left);
        }
    }
    // The seek returns to the box and is also required by C between reading and writing the same
    // stream.
    if (std::fseek(f.get(), long(moovAt), SEEK_SET) != 0 || std::fwrite(moov.data(), 1, moov.size(), f.get()) != moov.size())
        return mediaError(MediaErrorCode::WriteFailed, "cannot write the movie box of " + path);
    return okStatus();
}

}  // namespace rh
