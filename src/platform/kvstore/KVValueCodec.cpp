/*
 * Turns a Value tree into bytes and back. Each value is a tag byte and its payload: integers and
 * lengths are varints, doubles and dates take eight bytes, and arrays and dictionaries give a
 * count followed by their nested values. encodeInto and Reader::value mirror each other, so a
 * change to the format must be made in both and must still read bytes stored earlier. Encoding
 * appends to the caller's buffer and may leave a partial value there when it fails.
 */
#include "platform/kvstore/KVValueCodec.h"

#include <cstring>

#include "platform/kvstore/KVSqlite.h"

namespace rh {

namespace {

// Persisted: never renumber.
enum Tag : uint8_t {
    kNull = 0,
    // A boolean is its tag alone, without a payload byte.
    kFalse = 1,
    kTrue = 2,
    kInt = 3,
    kDouble = 4,
    kString = 5,
    kDate = 6,
    kData = 7,
    kArray = 8,
    kDictionary = 9,
};

// Seven bits per byte, lowest first, with the high bit set on all but the last. 300 becomes AC 02:
// its low seven bits are 2C, marked as AC, and 300 >> 7 is 2. The largest values take ten bytes.
void putVarint(Bytes& out, uint64_t v) {
    while (v >= 0x80) {
        out.push_back(uint8_t(v | 0x80));
        v >>= 7;
    }
    out.push_back(uint8_t(v));
}

// Writes the bit pattern lowest byte first by shifting, so the result does not depend on the
// machine's byte order. 1.0 gives six zero bytes, then F0 3F.
void putDouble(Bytes& out, double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, 8);
    for (int i = 0; i < 8; ++i) out.push_back(uint8_t(bits >> (8 * i)));
}

// The length goes first, so a string may contain zero bytes.
void putString(Bytes& out, const std::string& s) {
    putVarint(out, s.size());
    out.insert(out.end(), s.begin(), s.end());
}

Status encodeInto(const Value& v, Bytes& out, int depth) {
    // Limits the recursion. The decoder applies the same limit, so nothing is stored that would
    // later be refused for its depth.
    if (depth > KVValueCodec::kMaxDepth) {
        return kvError(KVStoreErrorCode::Unsupported, "value nested too deeply");
    }
    switch (v.kind()) {
        case Value::Kind::Null: out.push_back(kNull); break;
        case Value::Kind::Bool: out.push_back(*v.ifBool() ? kTrue : kFalse); break;
        case Value::Kind::Int: {
            int64_t i = *v.ifInt();
            out.push_back(kInt);
            // Puts the sign in the lowest bit so that small negative numbers stay short: -1
            // becomes 1, 1 becomes 2 and -3 becomes 5. Without it, -1 would take ten bytes.
            putVarint(out, (uint64_t(i) << 1) ^ uint64_t(i >> 63));  // zigzag
            break;
        }
        case Value::Kind::Double: out.push_back(kDouble); putDouble(out, *v.ifDouble()); break;
        case Value::Kind::String: out.push_back(kString); putString(out, *v.ifString()); break;
        case Value::Kind::Date: out.push_back(kDate); putDouble(out, v.ifDate()->secondsSince1970()); break;
        case Value::Kind::Data: {
            const Bytes& b = *v.ifData();
            out.push_back(kData);
            putVarint(out, b.size());
            out.insert(out.end(), b.begin(), b.end());
            break;
        }
        case Value::Kind::Array: {
            const auto& a = *v.ifArray();
            out.push_back(kArray);
            putVarint(out, a.size());
            for (const auto& e : a) RH_TRY(encodeInto(e, out, depth + 1));
            break;
        }
        case Value::Kind::Dictionary: {
            out.push_back(kDictionary);
            putVarint(out, v.size());
            Status status = okStatus();
            v.forEachEntry([&](const std::string& k, const Value& e) {
                // The callback has no way to end the walk, so after a failure the remaining
                // entries are passed over and the first error is kept.
                if (!status.ok()) return;
                putString(out, k);
                status = encodeInto(e, out, depth + 1);
            });
            RH_TRY(status);
            break;
        }
        // A reference stands for a live object of this process, which bytes on disk could not
        // bring back.
        case Value::Kind::Reference:
            return kvError(KVStoreErrorCode::Unsupported, "a live reference cannot be stored");
    }
    return okStatus();
}

// A cursor over bytes it does not own, which must outlive it. p_ never passes end_: each read
// checks what is left before it moves on.
class Reader {
public:
    Reader(const uint8_t* p, size_t n) : p_(p), end_(p + n) {}
    bool atEnd() const { return p_ == end_; }
    // What made value() fail.
    const char* failure() const { return failure_; }

    // Decodes the value here into `out` (null before), in place: nested values are decoded straight
    // into their list element or dictionary entry. False when the bytes do not decode (failure()).
    bool value(Value& out, int depth) {
        // Damaged bytes could otherwise nest very deeply, at two bytes per array level, and
        // exhaust the stack.
        if (depth > KVValueCodec::kMaxDepth) return fail("nested too deeply");
        uint8_t tag;
        if (!byte(tag)) return fail("truncated");
        switch (tag) {
            case kNull: return true;
            case kFalse: out = Value(false); return true;
            case kTrue: out = Value(true); return true;
            case kInt: {
                uint64_t z;
                if (!varint(z)) return fail("bad integer");
                // Undoes the zigzag in unsigned arithmetic: for 5, 5 >> 1 is 2 and the odd bit
                // gives all ones, so the result is -3; for 4 the mask is zero and the result is 2.
                out = Value(int64_t((z >> 1) ^ (~(z & 1) + 1)));
                return true;
            }
            case kDouble: {
                double d;
                if (!dbl(d)) return fail("truncated double");
                out = Value(d);
                return true;
            }
            case kString: {
                std::string s;
                if (!str(s)) return fail("bad string");
                out = Value(std::move(s));
                return true;
            }
            case kDate: {
                double d;
                if (!dbl(d)) return fail("truncated date");
                out = Value(Date::fromSeconds(d));
                return true;
            }
            case kData: {
                uint64_t n;
                // Compares the length with the bytes left and does not form p_ + n first, which
                // could overflow. This also refuses a huge length before anything is allocated.
                if (!varint(n) || n > size_t(end_ - p_)) return fail("bad data length");
                Bytes b(p_, p_ + n);
                p_ += n;
                out = Value(std::move(b));
                return true;
            }
            case kArray: {
                uint64_t n;
                // Every element takes at least one byte.
                if (!varint(n) || n > size_t(end_ - p_)) return fail("bad array length");
                Value::Array a(static_cast<size_t>(n));
                for (auto& e : a)
                    if (!value(e, depth + 1)) return false;
                out = Value(std::move(a));
                return true;
            }
            case kDictionary: {
                uint64_t n;
                // An entry needs at least two bytes, a key length and a tag, so this is a loose
                // limit; it still keeps the allocation in proportion to the input.
                if (!varint(n) || n > size_t(end_ - p_)) return fail("bad dictionary length");
                // Small dictionaries (most stored objects) keep their entries in one allocation.
                Value::SmallDictionary d{size_t(n)};
                for (uint64_t i = 0; i < n; ++i) {
                    std::string k;
                    if (!str(k)) return fail("bad key");
                    if (!value(d.emplace(std::move(k)), depth + 1)) return false;
                }
                out = d.take();
                return true;
            }
            default: return fail("unknown tag");
        }
    }

private:
    bool fail(const char* what) {
        failure_ = what;
        return false;
    }
    bool byte(uint8_t& b) {
        if (p_ == end_) return false;
        b = *p_++;
        return true;
    }
    bool varint(uint64_t& v) {
        v = 0;
        // Accepts at most ten bytes. In the tenth the shift is 63, so only its lowest bit fits; if
        // that byte still asks for more, the number is refused.
        for (int shift = 0; shift < 64; shift += 7) {
            uint8_t b;
            if (!byte(b)) return false;
            v |= uint64_t(b & 0x7f) << shift;
            if (!(b & 0x80)) return true;
        }
        return false;
    }
    bool dbl(double& d) {
        if (size_t(end_ - p_) < 8) return false;
        uint64_t bits = 0;
        for (int i = 0; i < 8; ++i) bits |= uint64_t(p_[i]) << (8 * i);
        p_ += 8;
        std::memcpy(&d, &bits, 8);
        return true;
    }
    bool str(std::string& s) {
        uint64_t n;
        if (!varint(n) || n > size_t(end_ - p_)) return false;
        s.assign(reinterpret_cast<const char*>(p_), size_t(n));
        p_ += n;
        return true;
    }
    const uint8_t* p_;
    const uint8_t* end_;
    // Points at string literals only, so it needs no owner.
    const char* failure_ = "";
};

}  // namespace

Status KVValueCodec::encode(const Value& v, Bytes& out) { return encodeInto(v, out, 0); }

// Empty input fails as truncated, since even null has a tag byte; a NULL column must be handled
// before calling this.
Result<Value> KVValueCodec::decode(const uint8_t* data, size_t size) {
    Reader r(data, size);
    Value v;
    if (!r.value(v, 0)) {
        return kvError(KVStoreErrorCode::Corrupt, std::string("stored value does not decode: ") + r.failure());
    }
    // The value must use up all bytes: 02 alone is true, but 02 00 is refused, because the extra
    // byte shows that the data is not what encode() wrote.
    if (!r.atEnd()) {
        return kvError(KVStoreErrorCode::Corrupt, "stored value does not decode: trailing bytes");
    }
    return v;
}

}  // namespace rh
