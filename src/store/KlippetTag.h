// KlippetTag: a hashtag (server-data store; identity `tagName`) with its page's rules and the
// parsed view of its extra JSON (`ext`, whose "fixedTrack" fixes the song of klippets made from the
// hashtag page). The follow actions and the remote lookup live with the request builders.
// Belongs to its context's thread.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "store/_KlippetTag.h"

namespace rh {

class KlippetTag : public _KlippetTag {
public:
    // Looks the hashtag up in the calling thread's server-data context, synchronously: `found` gets
    // the row, else `notFound` gets the word (either may be empty).
    static void klippetTagWithTagNameLocal(const std::string& tagName,
                                           const std::function<void(const std::shared_ptr<KlippetTag>&)>& found,
                                           const std::function<void(const std::string&)>& notFound);

    // Parses `ext` on first use and keeps the result in the transient `extObj`; a cached value is
    // answered even after `ext` changes, a failed parse is tried again next time.
    std::optional<Value> extToJson();
    std::optional<Value> extDictionary() { return extToJson(); }
    std::optional<Value> extArray() { return extToJson(); }
};

}  // namespace rh
