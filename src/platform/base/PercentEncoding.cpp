/*
 * Builds the character sets that decide which bytes survive in each part of a URL, and converts
 * text to and from "%XX" form. Encoding tests each byte against the set the caller passes;
 * decoding needs no set, since an escape is recognised by its "%" alone. The standard sets are
 * function-local statics, built on first use and then shared by reference.
 */
#include "platform/base/PercentEncoding.h"

#include "platform/base/Strings.h"

namespace rh {

CharacterSet& CharacterSet::add(std::string_view characters) {
    for (char c : characters) {
        auto b = uint8_t(c);
        // Space, control characters, DEL and bytes from 0x80 up are dropped silently, which keeps
        // them out of every set.
        if (b > 0x20 && b < 0x7F) bits_.set(b);
    }
    return *this;
}

CharacterSet& CharacterSet::remove(std::string_view characters) {
    for (char c : characters) bits_.reset(uint8_t(c));
    return *this;
}

namespace {
constexpr std::string_view kAlnum = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

CharacterSet alnumPlus(std::string_view extra) { return CharacterSet(kAlnum).add(extra); }
}  // namespace

const CharacterSet& CharacterSet::alphanumerics() {
    static const CharacterSet s(kAlnum);
    return s;
}
const CharacterSet& CharacterSet::urlUnreserved() {
    static const CharacterSet s = alnumPlus("-._~");
    return s;
}
const CharacterSet& CharacterSet::urlQueryAllowed() {
    static const CharacterSet s = alnumPlus("!$&'()*+,-./:;=?@_~");
    return s;
}
const CharacterSet& CharacterSet::urlPathAllowed() {
    static const CharacterSet s = alnumPlus("!$&'()*+,-./:=@_~");
    return s;
}
const CharacterSet& CharacterSet::urlHostAllowed() {
    static const CharacterSet s = alnumPlus("!$&'()*+,-.:;=[]_~");
    return s;
}
const CharacterSet& CharacterSet::urlFragmentAllowed() {
    static const CharacterSet s = alnumPlus("!$&'()*+,-./:;=?@_~");
    return s;
}
const CharacterSet& CharacterSet::urlUserAllowed() {
    static const CharacterSet s = alnumPlus("!$&'()*+,-.;=_~");
    return s;
}
const CharacterSet& CharacterSet::urlPasswordAllowed() {
    static const CharacterSet s = alnumPlus("!$&'()*+,-.;=_~");
    return s;
}
const CharacterSet& CharacterSet::urlQueryItemAllowed() {
    // removing() works on a copy, so the shared query set keeps its "&", "=" and "+".
    static const CharacterSet s = urlQueryAllowed().removing("&=+");
    return s;
}

// None of the standard sets holds "%", so encoding twice with them escapes the escapes: "%41"
// becomes "%2541".
std::string percentEncode(std::string_view text, const CharacterSet& keep) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (keep.contains(c)) {
            out += c;
        } else {
            // Unsigned, because a negative char would shift to a negative index into kHex. Byte
            // 0xE9 gives "E" and "9".
            auto b = uint8_t(c);
            out += '%';
            out += kHex[b >> 4];
            out += kHex[b & 0xF];
        }
    }
    return out;
}

namespace {
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

std::optional<std::string> percentDecodeBytes(std::string_view text, bool plusAsSpace) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '%') {
            if (i + 2 >= text.size()) return std::nullopt;
            int hi = hexValue(text[i + 1]), lo = hexValue(text[i + 2]);
            if (hi < 0 || lo < 0) return std::nullopt;
            // The decoded byte is not looked at again: "%2B" stays "+" even with plusAsSpace, and
            // "%2541" yields "%41".
            out += char(hi * 16 + lo);
            i += 2;
        } else if (c == '+' && plusAsSpace) {
            out += ' ';
        } else {
            out += c;
        }
    }
    return out;
}

std::optional<std::string> percentDecode(std::string_view text, bool plusAsSpace) {
    auto bytes = percentDecodeBytes(text, plusAsSpace);
    // Checked on the whole result, as one character may span several escapes ("%C3%A9").
    if (!bytes || !isValidUtf8(*bytes)) return std::nullopt;
    return bytes;
}

}  // namespace rh
