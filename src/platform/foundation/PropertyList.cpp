/*
 * Turns property list XML into a Value by recursive descent, and a Value back into XML. The reader
 * moves one cursor forward over borrowed text: tag() takes the next tag, text() takes character
 * data with its closing tag, and elementOf() builds a value from a tag already taken, recursing
 * for containers. The first fault returns as an error and drops whatever was built so far. Writing
 * walks the Value recursively and indents with one tab per level.
 */
#include "platform/foundation/PropertyList.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/base/Digest.h"
#include "platform/base/Strings.h"
#include "platform/foundation/FoundationError.h"

namespace rh {

namespace property_list_detail {

constexpr int kMaxDepth = 200;

Error malformed(std::string_view why) {
    return foundationError(FoundationErrorCode::Corrupt, "malformed property list: " + std::string(why));
}

class Reader {
public:
    explicit Reader(std::string_view s) : s_(s) {}

    // Expects one root element inside <plist>; a second one fails, because the next tag must be
    // </plist>. A self-closing <plist/> yields a default Value. Blanks and comments may follow the
    // end tag, other text may not.
    Result<Value> document() {
        skipMisc();
        RH_ASSIGN_OR_RETURN(Tag t, tag());
        if (t.name != "plist" || t.closing) return malformed("no <plist>");
        Value v;
        if (!t.selfClosing) {
            RH_ASSIGN_OR_RETURN(v, element(0));
            RH_ASSIGN_OR_RETURN(Tag end, tag());
            if (end.name != "plist" || !end.closing) return malformed("<plist> not closed");
        }
        skipMisc();
        if (pos_ != s_.size()) return malformed("text after </plist>");
        return v;
    }

private:
    struct Tag {
        std::string name;
        bool closing = false;
        bool selfClosing = false;
    };

    // The cast to uint8_t matters: bytes of UTF-8 text can be negative as char, which std::isspace
    // does not accept.
    void skipSpace() {
        while (pos_ < s_.size() && std::isspace(uint8_t(s_[pos_]))) ++pos_;
    }
    // Blanks, the XML declaration, the document type and comments.
    void skipMisc() {
        while (true) {
            skipSpace();
            // Comments are tested before the shorter "<!", because they end at "-->" and may hold
            // a '>' themselves: "<!-- a > b -->" would otherwise end after "a >" and leave " b
            // -->" as stray text.
            if (s_.compare(pos_, 4, "<!--") == 0) {
                size_t end = s_.find("-->", pos_ + 4);
                pos_ = end == std::string_view::npos ? s_.size() : end + 3;
            } else if (s_.compare(pos_, 2, "<?") == 0 || s_.compare(pos_, 2, "<!") == 0) {
                size_t end = s_.find('>', pos_);
                pos_ = end == std::string_view::npos ? s_.size() : end + 1;
            } else {
                return;
            }
        }
    }
    // Skips blanks and comments, then takes everything up to the next '>'. The name ends at the
    // first blank, so attributes are dropped: "<plist version="1.0">" gives "plist". "</dict>"
    // gives "dict" with closing set, and "<true/>" gives "true" with selfClosing set.
    Result<Tag> tag() {
        skipMisc();
        if (pos_ >= s_.size() || s_[pos_] != '<') return malformed("a tag expected");
        size_t end = s_.find('>', pos_);
        if (end == std::string_view::npos) return malformed("an unclosed tag");
        std::string_view inner = s_.substr(pos_ + 1, end - pos_ - 1);
        pos_ = end + 1;
        Tag t;
        if (!inner.empty() && inner.front() == '/') {
            t.closing = true;
            inner.remove_prefix(1);
        }
        if (!inner.empty() && inner.back() == '/') {
            t.selfClosing = true;
            inner.remove_suffix(1);
        }
        size_t nameEnd = 0;
        while (nameEnd < inner.size() && !std::isspace(uint8_t(inner[nameEnd]))) ++nameEnd;
        t.name = std::string(inner.substr(0, nameEnd));
        if (t.name.empty()) return malformed("a tag without a name");
        return t;
    }
    // Character data up to the closing tag of `name`, entities decoded.
    Result<std::string> text(const std::string& name) {
        // Must run right after the opening tag was taken, with the cursor just past its '>', so
        // that leading blanks stay part of the text. Child elements are not accepted: the first
        // '<' has to begin the matching closing tag.
        size_t end = s_.find('<', pos_);
        if (end == std::string_view::npos) return malformed("<" + name + "> not closed");
        std::string_view raw = s_.substr(pos_, end - pos_);
        pos_ = end;
        RH_ASSIGN_OR_RETURN(Tag close, tag());
        if (!close.closing || close.name != name) return malformed("<" + name + "> closed by </" + close.name + ">");
        std::string out;
        // Decodes in a single pass, so decoded output is not looked at again: "&amp;lt;" becomes
        // the text "&lt;", not "<".
        for (size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] != '&') {
                out += raw[i];
                continue;
            }
            size_t semi = raw.find(';', i);
            if (semi == std::string_view::npos) return malformed("an unfinished entity");
            std::string_view e = raw.substr(i + 1, semi - i - 1);
            if (e == "amp") out += '&';
            else if (e == "lt") out += '<';
            else if (e == "gt") out += '>';
            else if (e == "quot") out += '"';
            else if (e == "apos") out += '\'';
            else if (!e.empty() && e[0] == '#') {
                // Takes decimal and hexadecimal references: "&#65;" reads "65" in base 10 and
                // "&#x41;" reads "41" in base 16, both giving "A". Missing digits, trailing
                // characters, numbers too large for 32 bits and code points above 0x10FFFF are
                // errors.
                uint32_t cp = 0;
                bool hex = e.size() > 1 && (e[1] == 'x' || e[1] == 'X');
                std::string_view digits = e.substr(hex ? 2 : 1);
                auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), cp, hex ? 16 : 10);
                if (ec != std::errc() || p != digits.data() + digits.size() || cp > 0x10FFFF)
                    return malformed("a bad character reference");
                appendUtf8(out, cp);
            } else {
                return malformed("an unknown entity &" + std::string(e) + ";");
            }
            // Continues after the entity: in "a&lt;b" the '&' is at 1 and the ';' at 4, so the
            // loop's increment goes on at 5, the "b".
            i = semi;
        }
        return out;
    }

    // Takes the opening tag itself and hands it on. Callers that have already taken the tag, such
    // as the array loop, go to elementOf() directly.
    Result<Value> element(int depth) {
        if (depth > kMaxDepth) return malformed("nested too deeply");
        RH_ASSIGN_OR_RETURN(Tag t, tag());
        if (t.closing) return malformed("unexpected </" + t.name + ">");
        return elementOf(t, depth);
    }

    Result<Value> elementOf(const Tag& t, int depth) {
        if (t.name == "true" || t.name == "false") {
            // The long form <true></true> is accepted too, as long as there is nothing but blanks
            // between the tags.
            if (!t.selfClosing) {
                RH_ASSIGN_OR_RETURN(std::string inner, text(t.name));
                if (!trim(inner).empty()) return malformed("text inside <" + t.name + ">");
            }
            return Value(t.name == "true");
        }
        if (t.name == "array" || t.name == "dict") {
            Value out = t.name == "array" ? Value::array() : Value::dictionary();
            if (t.selfClosing) return out;
            while (true) {
                // The tag has to be taken before it is known whether it closes the container or
                // begins an entry. For an array it is already the item's own tag, while in a
                // dictionary it must be <key>, and the value's tag is then taken by element().
                RH_ASSIGN_OR_RETURN(Tag next, tag());
                if (next.closing) {
                    if (next.name != t.name) return malformed("<" + t.name + "> closed by </" + next.name + ">");
                    return out;
                }
                if (t.name == "array") {
                    RH_ASSIGN_OR_RETURN(Value v, elementOf(next, depth + 1));
                    out.push_back(std::move(v));
                    continue;
                }
                if (next.name != "key" || next.selfClosing) return malformed("a <dict> entry without its <key>");
                RH_ASSIGN_OR_RETURN(std::string key, text("key"));
                RH_ASSIGN_OR_RETURN(Value v, element(depth + 1));
                out.set(std::move(key), std::move(v));
            }
        }
        // Stays empty for a self-closing tag, so <string/> is an empty string, whereas <integer/>
        // and <real/> fail below for want of digits.
        std::string body;
        if (!t.selfClosing) {
            RH_ASSIGN_OR_RETURN(body, text(t.name));
        }
        // Strings are kept untrimmed, blanks and line breaks included, unlike the numbers below.
        if (t.name == "string" || t.name == "date") return Value(std::move(body));
        if (t.name == "integer") {
            std::string trimmed = trim(body);
            std::string_view b = trimmed;
            int64_t v = 0;
            // The whole trimmed text must be consumed: " 42 " gives 42, but "42px" stops at "p"
            // and fails, as does a number beyond int64_t. std::from_chars takes no leading '+' and
            // ignores the process's locale.
            auto [p, ec] = std::from_chars(b.data(), b.data() + b.size(), v);
            if (ec != std::errc() || p != b.data() + b.size() || b.empty()) return malformed("a bad <integer>");
            return Value(v);
        }
        if (t.name == "real") {
            std::string trimmed = trim(body);
            std::string_view b = trimmed;
            double v = 0;
            auto [p, ec] = std::from_chars(b.data(), b.data() + b.size(), v);
            if (ec != std::errc() || p != b.data() + b.size() || b.empty()) return malformed("a bad <real>");
            return Value(v);
        }
        if (t.name == "data") {
            std::string compact;
            // Base64 in property lists is commonly wrapped and indented, so the blanks are removed
            // before decoding.
            for (char c : body)
                if (!std::isspace(uint8_t(c))) compact += c;
            auto bytes = base64Decode(compact);
            if (!bytes) return malformed("bad base64 in <data>");
            return Value(Bytes(bytes->begin(), bytes->end()));
        }
        return malformed("unknown element <" + t.name + ">");
    }

    // Borrowed: the text must outlive the Reader. Names and strings are copied out of it, so the
    // resulting Value does not depend on it.
    std::string_view s_;
    // Stays at or below s_.size(). The compare() calls in skipMisc() rely on this, since they
    // throw for a start beyond the end but not for one exactly at it.
    size_t pos_ = 0;
};

// Quotes can stay as they are because the result goes between tags, not into an attribute. "a<b&c"
// becomes "a&lt;b&amp;c", which text() turns back into the original.
std::string escape(std::string_view s) {
    std::string out;
    for (char c : s) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += c;
        }
    }
    return out;
}

// Writes whole lines, each container putting its children one tab deeper. Keys sit at the same
// depth as their values, because the key line adds its own tab to the dictionary's padding.
void writeValue(std::ostringstream& out, const Value& v, int indent) {
    std::string pad(size_t(indent), '\t');
    if (auto* d = v.ifDictionary()) {
        out << pad << "<dict>\n";
        for (const auto& [k, item] : *d) {
            out << pad << "\t<key>" << escape(k) << "</key>\n";
            writeValue(out, item, indent + 1);
        }
        out << pad << "</dict>\n";
    } else if (auto* a = v.ifArray()) {
        out << pad << "<array>\n";
        for (const auto& item : *a) writeValue(out, item, indent + 1);
        out << pad << "</array>\n";
    } else if (auto* b = v.ifBool()) {
        out << pad << (*b ? "<true/>" : "<false/>") << "\n";
    } else if (auto* i = v.ifInt()) {
        out << pad << "<integer>" << *i << "</integer>\n";
    } else if (v.ifDouble()) {
        out << pad << "<real>" << v.stringValue() << "</real>\n";
    } else if (auto* bytes = v.ifData()) {
        out << pad << "<data>" << base64Encode(std::span<const uint8_t>(bytes->data(), bytes->size()))
            << "</data>\n";
    } else {
        // Also takes the kinds without an element of their own, which therefore read back as
        // strings.
        out << pad << "<string>" << escape(v.stringValue()) << "</string>\n";
    }
}

}  // namespace property_list_detail

Result<Value> PropertyList::parse(std::string_view xml) { return property_list_detail::Reader(xml).document(); }

// A file that cannot be opened is NotFound, while one that opens but does not parse gives
// parse()'s Corrupt error. An empty file is among the latter, as its first tag is missing.
Result<Value> PropertyList::readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return foundationError(FoundationErrorCode::NotFound, "no property list at " + path);
    std::stringstream buf;
    buf << in.rdbuf();
    // The temporary string lives until parse() has returned, which is long enough for the view the
    // Reader holds.
    return parse(buf.str());
}

std::string PropertyList::write(const Value& value) {
    std::ostringstream out;
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n";
    property_list_detail::writeValue(out, value, 0);
    out << "</plist>\n";
    return out.str();
}

}  // namespace rh
