// The preview screen's caption typing rules, over UTF-16 ranges as the text inputs report them:
// no line breaks in the caption, "@" opens the mention picker, deleting the space right after a
// mention deletes the whole mention, and a caption never grows past the caption width limit
// (`fitForVideoCaption`, injectable for tests). A range outside the text is refused.
//
// Pure functions; any thread.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "platform/ui/UIValues.h"

namespace rh {

struct CaptionTypingResult {
    enum class Kind {
        Accept,         // let the input apply the change
        Refuse,         // nothing changes
        ReplaceText,    // refuse the change; the caption becomes `text` with the caret at `caret`
        OpenPicker,     // the caption becomes `text` (caret `caret`) and the mention picker opens
        AcceptAndOpenPicker,  // the single-line field inserts the "@" itself, then the picker opens
    };
    Kind kind = Kind::Refuse;
    std::string text;
    size_t caret = 0;
    // Whether the change deleted text (the screen logs every deletion).
    bool deletion = false;
};

class RHCaptionTyping {
public:
    using Fits = std::function<bool(std::string_view)>;

    // textView:shouldChangeTextInRange:replacementText: (multiLine) and its single-line twin.
    // `caret` is the selection's location before the change.
    static CaptionTypingResult shouldChange(const std::string& text, TextRange range, const std::string& replacement,
                                            size_t caret, bool multiLine, const Fits& fits);
    // selectUser: the handle and one space inserted right after the "@" typed at `inputPosition`;
    // the position is clamped to the text's end and never splits a surrogate pair. The text stays
    // as it was (false) when the result does not fit.
    static bool insertMention(std::string& text, size_t inputPosition, const std::string& handle, const Fits& fits);
    // The text with `range` (UTF-16 units) replaced; false when the range lies outside the text.
    static bool replace(const std::string& text, TextRange range, const std::string& replacement, std::string& out);
};

}  // namespace rh
