// Percent-encoding and decoding with the set of characters to keep as a parameter, and the
// platform's standard sets for each part of a URL. Pure functions; safe on any thread.
#pragma once

#include <bitset>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace rh {

// A set of ASCII characters that percentEncode leaves as they are. Bytes of 0x80 and above (the
// bytes of UTF-8 sequences) and control characters can never be members: they are always encoded.
class CharacterSet {
public:
    CharacterSet() = default;
    explicit CharacterSet(std::string_view characters) { add(characters); }

    bool contains(char c) const { return bits_.test(uint8_t(c)); }
    CharacterSet& add(std::string_view characters);
    CharacterSet& remove(std::string_view characters);
    CharacterSet adding(std::string_view characters) const { return CharacterSet(*this).add(characters); }
    CharacterSet removing(std::string_view characters) const { return CharacterSet(*this).remove(characters); }
    bool operator==(const CharacterSet&) const = default;

    // ASCII letters and digits.
    static const CharacterSet& alphanumerics();
    // RFC 3986 unreserved characters: letters, digits and "-._~". Encoding with this set escapes
    // every reserved character (!*'();:@&=+$,/?%#[]), the quote, the space and every non-ASCII
    // byte: the strict form used for values put into other addresses.
    static const CharacterSet& urlUnreserved();
    // The platform's standard sets (letters and digits plus the listed characters):
    static const CharacterSet& urlQueryAllowed();     // !$&'()*+,-./:;=?@_~
    static const CharacterSet& urlPathAllowed();      // !$&'()*+,-./:=@_~
    static const CharacterSet& urlHostAllowed();      // !$&'()*+,-.:;=[]_~
    static const CharacterSet& urlFragmentAllowed();  // !$&'()*+,-./:;=?@_~
    static const CharacterSet& urlUserAllowed();      // !$&'()*+,-.;=_~
    static const CharacterSet& urlPasswordAllowed();  // !$&'()*+,-.;=_~
    // A query item's name or value: the query set without "&", "=" and "+" (servers read "+" in a
    // query as a space, so a literal plus must travel as %2B).
    static const CharacterSet& urlQueryItemAllowed();

private:
    std::bitset<256> bits_;
};

// Every byte of the UTF-8 text that is not in `keep` becomes "%XX" (upper-case hex).
std::string percentEncode(std::string_view text, const CharacterSet& keep);

// Replaces every "%XX" escape by its byte. nullopt when an escape is broken ("%", "%4", "%zz") or
// when the decoded bytes are not valid UTF-8. With plusAsSpace (HTML form decoding) "+" reads as a
// space; otherwise "+" stays "+".
std::optional<std::string> percentDecode(std::string_view text, bool plusAsSpace = false);
// Same, but the result may be any bytes (no UTF-8 check).
std::optional<std::string> percentDecodeBytes(std::string_view text, bool plusAsSpace = false);

}  // namespace rh
