#include "platform/media/PixelConverter.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

extern "C" {
#include <libavutil/pixdesc.h>
}

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace rh {

int yuvMatrixOfColorspace(int avColorspace) {
    switch (avColorspace) {
        case AVCOL_SPC_BT709: return 709;
        case AVCOL_SPC_BT2020_NCL:
        case AVCOL_SPC_BT2020_CL: return 2020;
        default: return 601;
    }
}

int colorspaceOfMatrixName(std::string_view name) {
    return name == "ITU_R_709_2" ? AVCOL_SPC_BT709 : AVCOL_SPC_UNSPECIFIED;
}

std::string_view matrixNameOfColorspace(int avColorspace) {
    switch (yuvMatrixOfColorspace(avColorspace)) {
        case 709: return "ITU_R_709_2";
        case 2020: return "ITU_R_2020";
        default: return "ITU_R_601_4";
    }
}

bool isYuvFormat(int avPixelFormat) {
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(AVPixelFormat(avPixelFormat));
    return d && d->nb_components >= 3 && !(d->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL));
}

namespace {
int coefficientsOf(int colorspace) {
    switch (yuvMatrixOfColorspace(colorspace)) {
        case 709: return SWS_CS_ITU709;
        case 2020: return SWS_CS_BT2020;
        default: return SWS_CS_ITU601;
    }
}
bool isFull(const AVFrame* f) {
    return f->color_range == AVCOL_RANGE_JPEG || f->format == AV_PIX_FMT_YUVJ420P || f->format == AV_PIX_FMT_YUVJ422P ||
           f->format == AV_PIX_FMT_YUVJ444P;
}
}  // namespace

Status PixelConverter::convert(const AVFrame* src, AVFrame* dst) {
    if (src->width <= 0 || src->height <= 0 || dst->width <= 0 || dst->height <= 0) {
        return mediaError(MediaErrorCode::InvalidSettings, "cannot convert an empty picture");
    }
    if (yuvMatrixOfColorspace(src->colorspace) != yuvMatrixOfColorspace(dst->colorspace) && isYuvFormat(src->format) &&
        isYuvFormat(dst->format)) {
        if (!viaRgb_ || viaRgb_->width != dst->width || viaRgb_->height != dst->height) {
            viaRgb_ = libav::makeFrame();
            viaRgb_->width = dst->width;
            viaRgb_->height = dst->height;
            viaRgb_->format = AV_PIX_FMT_BGRA;
            viaRgb_->color_range = AVCOL_RANGE_JPEG;
            if (int ret = av_frame_get_buffer(viaRgb_.get(), 0); ret < 0) {
                viaRgb_.reset();
                return libav::error(ret, "av_frame_get_buffer", MediaErrorCode::Unknown);
            }
        }
        if (!second_) second_ = std::make_unique<PixelConverter>();
        second_->setFlags(flags_);
        AVFrame* mid = viaRgb_.get();
        mid->colorspace = src->colorspace;
        RH_TRY(convertDirectly(src, mid));
        mid->colorspace = dst->colorspace;
        return second_->convertDirectly(mid, dst);
    }
    return convertDirectly(src, dst);
}

namespace {

// Makes the libswscale context of one conversion. Ranges are set before the context initialises:
// changing them afterwards breaks the chroma of YUV to YUV conversions.
SwsContext* makeContext(int sw, int sh, int sf, int sr, int ss, int dw, int dh, int df, int dr, int ds, int flags) {
    SwsContext* c = sws_alloc_context();
    if (!c) return nullptr;
    av_opt_set_int(c, "srcw", sw, 0);
    av_opt_set_int(c, "srch", sh, 0);
    av_opt_set_int(c, "src_format", sf, 0);
    av_opt_set_int(c, "dstw", dw, 0);
    av_opt_set_int(c, "dsth", dh, 0);
    av_opt_set_int(c, "dst_format", df, 0);
    av_opt_set_int(c, "sws_flags", flags, 0);
    av_opt_set_int(c, "src_range", sr, 0);
    av_opt_set_int(c, "dst_range", dr, 0);
    if (sws_init_context(c, nullptr, nullptr) < 0) {
        sws_freeContext(c);
        return nullptr;
    }
    // The matrix matters only where one side is RGB (libswscale keeps YUV's between YUV formats).
    const bool yuvBoth = isYuvFormat(sf) && isYuvFormat(df);
    if (!yuvBoth && (ss != SWS_CS_ITU601 || ds != SWS_CS_ITU601)) {
        sws_setColorspaceDetails(c, sws_getCoefficients(ss), sr, sws_getCoefficients(ds), dr, 0, 1 << 16, 1 << 16);
    }
    return c;
}

// Whether the conversion is planar 4:2:0 to NV12 of the same size across colour ranges: libswscale
// takes its general path there (a range conversion per sample) though each output sample depends on
// its input sample alone, so a table per plane does the same work in a fraction of the time.
bool rangeTableApplies(int sw, int sh, int sf, int sr, int dw, int dh, int df, int dr) {
    return (sf == AV_PIX_FMT_YUV420P || sf == AV_PIX_FMT_YUVJ420P) && df == AV_PIX_FMT_NV12 && sw == dw &&
           sh == dh && sr != dr;
}

// The Affine form (see RangeTables) of one plane's table: for each shift from 7 down to 1 and each
// multiplier near the table's slope, every entry bounds the addend (a clamped entry from one side
// only); an addend inside every bound gives the whole table. Shift 0 when none does.
PixelConverter::Affine affineOf(const uint8_t* table) {
    int first = -1, last = -1;
    for (int i = 0; i < 256; ++i)
        if (table[i] > 0 && table[i] < 255) {
            if (first < 0) first = i;
            last = i;
        }
    if (first < 0 || last == first) return {};
    const double slope = double(table[last] - table[first]) / double(last - first);
    if (slope <= 0) return {};
    for (int shift = 7; shift >= 1; --shift) {
        const int64_t centre = int64_t(slope * 256.0 * double(1 << shift));
        for (int64_t mul = std::max<int64_t>(1, centre - 512); mul <= std::min<int64_t>(65535, centre + 512); ++mul) {
            int64_t lo = -65535, hi = 65535;
            for (int i = 0; i < 256 && lo <= hi; ++i) {
                const int64_t part = (int64_t(i) * 256 * mul) >> 16, t = table[i];
                if (t > 0) lo = std::max(lo, (t << shift) - part);
                if (t < 255) hi = std::min(hi, ((t + 1) << shift) - 1 - part);
            }
            if (lo <= hi) return {uint16_t(mul), int32_t(lo), shift};
        }
    }
    return {};
}

#if defined(__SSE2__)
// Eight samples (in the high bytes of 16-bit lanes: in * 256) through an Affine form, in 16-bit lanes.
inline __m128i affineLanes(__m128i shiftedIn, const PixelConverter::Affine& a) {
    __m128i x = _mm_mulhi_epu16(shiftedIn, _mm_set1_epi16(short(a.mul)));
    x = a.add >= 0 ? _mm_adds_epu16(x, _mm_set1_epi16(short(uint16_t(a.add))))
                   : _mm_subs_epu16(x, _mm_set1_epi16(short(uint16_t(-a.add))));
    // At most 32767 after a shift of one or more: the signed pack clamps at 255.
    return _mm_srl_epi16(x, _mm_cvtsi32_si128(a.shift));
}

// Sixteen samples through an Affine form.
inline __m128i affine16(__m128i in, const PixelConverter::Affine& a) {
    const __m128i zero = _mm_setzero_si128();
    return _mm_packus_epi16(affineLanes(_mm_unpacklo_epi8(zero, in), a), affineLanes(_mm_unpackhi_epi8(zero, in), a));
}

// A row of n samples; the tail of less than 16 from the table.
void affineRow(const uint8_t* in, uint8_t* out, int n, const PixelConverter::Affine& a, const uint8_t* table) {
    int x = 0;
    for (; x + 16 <= n; x += 16)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x),
                         affine16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + x)), a));
    for (; x < n; ++x) out[x] = table[in[x]];
}

// A row of n chroma pairs into interleaved NV12 chroma; the tail from the tables.
void affineChromaRow(const uint8_t* u, const uint8_t* v, uint8_t* out, int n, const PixelConverter::RangeTables& t) {
    int x = 0;
    for (; x + 16 <= n; x += 16) {
        __m128i cu = affine16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(u + x)), t.ua);
        __m128i cv = affine16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(v + x)), t.va);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * x), _mm_unpacklo_epi8(cu, cv));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * x + 16), _mm_unpackhi_epi8(cu, cv));
    }
    for (; x < n; ++x) {
        out[2 * x] = t.u[u[x]];
        out[2 * x + 1] = t.v[v[x]];
    }
}

// Whether the vector code gives every entry of the three tables: all 256 values through it.
bool affineMatchesTables(const PixelConverter::RangeTables& t) {
    uint8_t in[256], y[256], uv[512];
    for (int i = 0; i < 256; ++i) in[i] = uint8_t(i);
    affineRow(in, y, 256, t.ya, t.y);
    affineChromaRow(in, in, uv, 256, t);
    for (int i = 0; i < 256; ++i)
        if (y[i] != t.y[i] || uv[2 * i] != t.u[i] || uv[2 * i + 1] != t.v[i]) return false;
    return true;
}
#endif

// Learns the tables from libswscale itself: a calibration picture of noise at the conversion's size
// (every sample value in every plane, beside ever different neighbours) goes through a context made
// as the conversion's would be; each input value must map to one output value wherever it stands,
// else there are no tables and the caller stays with libswscale. So the tables give libswscale's
// own output, bit for bit.
std::shared_ptr<const PixelConverter::RangeTables> learnRangeTables(int w, int h, int sf, int sr, int dr, int flags) {
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    if (int64_t(cw) * ch < 4096) return nullptr;  // too small to meet every value in every plane
    SwsContext* c = makeContext(w, h, sf, sr, SWS_CS_ITU601, w, h, AV_PIX_FMT_NV12, dr, SWS_CS_ITU601, flags);
    if (!c) return nullptr;
    libav::SwsContextPtr ctx(c);
    // Strides aligned and rows to spare, as libswscale's vector code likes them.
    const int ys = (w + 63) & ~63, cs = (cw + 63) & ~63, uvs = (cw * 2 + 63) & ~63;
    std::vector<uint8_t> y(size_t(ys) * (h + 2)), u(size_t(cs) * (ch + 2)), v(size_t(cs) * (ch + 2));
    std::vector<uint8_t> oy(size_t(ys) * (h + 2)), ouv(size_t(uvs) * (ch + 2));
    uint32_t state = 0x9e3779b9u;
    auto noise = [&state] {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return uint8_t(state >> 11);
    };
    for (int r = 0; r < h; ++r)
        for (int x = 0; x < w; ++x) y[size_t(r) * ys + x] = noise();
    for (int r = 0; r < ch; ++r)
        for (int x = 0; x < cw; ++x) {
            u[size_t(r) * cs + x] = noise();
            v[size_t(r) * cs + x] = noise();
        }
    const uint8_t* in[4] = {y.data(), u.data(), v.data(), nullptr};
    const int inStride[4] = {ys, cs, cs, 0};
    uint8_t* out[4] = {oy.data(), ouv.data(), nullptr, nullptr};
    const int outStride[4] = {ys, uvs, 0, 0};
    if (sws_scale(c, in, inStride, 0, h, out, outStride) <= 0) return nullptr;
    auto tables = std::make_shared<PixelConverter::RangeTables>();
    bool seenY[256] = {}, seenU[256] = {}, seenV[256] = {};
    auto learn = [](uint8_t* table, bool* seen, uint8_t from, uint8_t to) {
        if (seen[from]) return table[from] == to;
        seen[from] = true;
        table[from] = to;
        return true;
    };
    for (int r = 0; r < h; ++r)
        for (int x = 0; x < w; ++x) {
            size_t i = size_t(r) * ys + x;
            if (!learn(tables->y, seenY, y[i], oy[i])) return nullptr;
        }
    for (int r = 0; r < ch; ++r)
        for (int x = 0; x < cw; ++x) {
            size_t i = size_t(r) * cs + x, o = size_t(r) * uvs + size_t(x) * 2;
            if (!learn(tables->u, seenU, u[i], ouv[o]) || !learn(tables->v, seenV, v[i], ouv[o + 1])) return nullptr;
        }
    for (int i = 0; i < 256; ++i)
        if (!seenY[i] || !seenU[i] || !seenV[i]) return nullptr;
#if defined(__SSE2__)
    tables->ya = affineOf(tables->y);
    tables->ua = affineOf(tables->u);
    tables->va = affineOf(tables->v);
    if (!tables->ya.shift || !tables->ua.shift || !tables->va.shift || !affineMatchesTables(*tables))
        tables->ya = tables->ua = tables->va = PixelConverter::Affine{};
#endif
    return tables;
}

// Tables learnt once per process and shape (a player makes a converter per item).
std::shared_ptr<const PixelConverter::RangeTables> rangeTablesFor(int w, int h, int sf, int sr, int dr, int flags) {
    static std::mutex mu;
    static std::map<std::vector<int>, std::shared_ptr<const PixelConverter::RangeTables>> known;
    std::vector<int> key{w, h, sf, sr, dr, flags};
    std::lock_guard lock(mu);
    auto it = known.find(key);
    if (it != known.end()) return it->second;
    if (known.size() > 64) known.clear();
    auto tables = learnRangeTables(w, h, sf, sr, dr, flags);
    known.emplace(std::move(key), tables);
    return tables;
}

}  // namespace

void PixelConverter::convertByTables(const AVFrame* src, AVFrame* dst, const RangeTables& t) {
    const int w = src->width, h = src->height, cw = (w + 1) / 2, ch = (h + 1) / 2;
#if defined(__SSE2__)
    if (t.ya.shift) {
        for (int r = 0; r < h; ++r)
            affineRow(src->data[0] + ptrdiff_t(r) * src->linesize[0], dst->data[0] + ptrdiff_t(r) * dst->linesize[0], w,
                      t.ya, t.y);
        for (int r = 0; r < ch; ++r)
            affineChromaRow(src->data[1] + ptrdiff_t(r) * src->linesize[1], src->data[2] + ptrdiff_t(r) * src->linesize[2],
                            dst->data[1] + ptrdiff_t(r) * dst->linesize[1], cw, t);
        return;
    }
#endif
    for (int r = 0; r < h; ++r) {
        const uint8_t* in = src->data[0] + ptrdiff_t(r) * src->linesize[0];
        uint8_t* out = dst->data[0] + ptrdiff_t(r) * dst->linesize[0];
        for (int x = 0; x < w; ++x) out[x] = t.y[in[x]];
    }
    for (int r = 0; r < ch; ++r) {
        const uint8_t* u = src->data[1] + ptrdiff_t(r) * src->linesize[1];
        const uint8_t* v = src->data[2] + ptrdiff_t(r) * src->linesize[2];
        uint8_t* out = dst->data[1] + ptrdiff_t(r) * dst->linesize[1];
        for (int x = 0; x < cw; ++x) {
            out[2 * x] = t.u[u[x]];
            out[2 * x + 1] = t.v[v[x]];
        }
    }
}

Status PixelConverter::convertDirectly(const AVFrame* src, AVFrame* dst) {
    Key k{src->width, src->height, src->format, isFull(src) ? 1 : 0, coefficientsOf(src->colorspace),
          dst->width, dst->height, dst->format, isFull(dst) ? 1 : 0, coefficientsOf(dst->colorspace)};
    if (!(k == tablesKey_) || tablesFlags_ != flags_) {
        tablesKey_ = k;
        tablesFlags_ = flags_;
        tables_ = rangeTableApplies(k.sw, k.sh, k.sf, k.sr, k.dw, k.dh, k.df, k.dr)
                      ? rangeTablesFor(k.sw, k.sh, k.sf, k.sr, k.dr, flags_)
                      : nullptr;
    }
    if (tables_) {
        convertByTables(src, dst, *tables_);
        return okStatus();
    }
    if (!ctx_ || !(k == key_)) {
        ctx_.reset(makeContext(k.sw, k.sh, k.sf, k.sr, k.ss, k.dw, k.dh, k.df, k.dr, k.ds, flags_));
        if (!ctx_) {
            return mediaError(MediaErrorCode::Unsupported,
                              std::string("sws_init_context: cannot convert ") +
                                  (av_get_pix_fmt_name(AVPixelFormat(src->format)) ?: "?") + " to " +
                                  (av_get_pix_fmt_name(AVPixelFormat(dst->format)) ?: "?"));
        }
        key_ = k;
    }
    int ret = sws_scale(ctx_.get(), src->data, src->linesize, 0, src->height, dst->data, dst->linesize);
    if (ret <= 0) return libav::error(ret == 0 ? AVERROR(EINVAL) : ret, "sws_scale", MediaErrorCode::Unknown);
    return okStatus();
}

}  // namespace rh
