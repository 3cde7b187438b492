// XML property lists (the bundle's "filters", "defaultSong", "rh_schemes" resources) to and from
// Value: <dict> with <key>s, <array>, <string>, <integer>, <real>, <true/>, <false/>, <date> (kept
// as its text) and <data> (base64). Entities &amp; &lt; &gt; &quot; &apos; and numeric ones are
// decoded. Malformed text is an error, never a partial value. Stateless; any thread.
#pragma once

#include <string>
#include <string_view>

#include "platform/base/Result.h"
#include "platform/base/Value.h"

namespace rh {

class PropertyList {
public:
    static Result<Value> parse(std::string_view xml);
    static Result<Value> readFile(const std::string& path);
    // Dictionaries, arrays, strings, integers, doubles, booleans and data; other kinds are written
    // as strings.
    static std::string write(const Value& value);
};

}  // namespace rh
