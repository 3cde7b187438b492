// Text rules screens must apply alike: @handle and #tag links, the app's weighted lengths, whether a
// caption fits the video and its watermark lines, count shortening and small clean-ups; and
// `AttributedLabel`, the kit's label with links that reports taps on them.
//
// The two link patterns are compiled once per process (ICU, case-insensitive) and shared; matching
// is read-only, so the functions are safe from any thread. AttributedLabel: main thread.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/Date.h"
#include "platform/ui/Control.h"

namespace rh {

inline constexpr std::string_view kProfileLinkFormat = "reelhop://profile?uniqueHandler=";
inline constexpr std::string_view kTagLinkFormat = "reelhop://tag?tagName=";

// One pattern match: its whole range and its value group, in UTF-16 units of the text.
struct TextLinkMatch {
    TextRange range;
    std::string value;  // the handle without "@", the tag without its sign
    std::string sign;   // "@", "#" or "＃"
};
std::vector<TextLinkMatch> handleMatches(std::string_view text);
std::vector<TextLinkMatch> tagMatches(std::string_view text);
// A whole string that is a handle without its "@" (2 to 20 characters, not ending with a dot).
bool isValidHandle(std::string_view handle);
// "reelhop://profile?uniqueHandler=<value>" and "reelhop://tag?tagName=<value>", the value
// percent-encoded as UTF-8 (everything but letters, digits and "-._~").
std::string profileLinkForHandle(std::string_view handle);
std::string tagLinkForTag(std::string_view tag);

// Adds `attributes` over every handle / tag of the string (no links).
void applyAtLinkToAttrString(AttributedString& text, const TextAttributes& attributes);
void applyTagLinkToAttrString(AttributedString& text, const TextAttributes& attributes);

// A label whose text may carry links (an address over a UTF-16 range), drawn with the link
// attributes; a tap that begins and ends on a link hands its address to the tap handler, other
// touches go on to the views behind. The links are the text's own link attributes: new text
// (setText, setAttributedText, setLinkedText) brings its own, so a reused cell's label never opens
// the previous row's link.
class AttributedLabel : public Label {
public:
    explicit AttributedLabel(Rect frame = {});
    struct Link {
        std::string url;
        TextRange range;
    };
    std::vector<Link> links() const;
    void addLinkToURL(std::string url, TextRange range);
    void removeAllLinks();
    void setLinkedText(std::string text) { setText(std::move(text)); }
    TextAttributes linkAttributes;
    std::function<void(const std::string& url)> onLinkTap;
    // The test driver's way in: a touch on the first character of the first link showing
    // `linkText`, injected into the window so that hit testing decides who gets it. False when no
    // link shows that text, the label is in no window, or the touch opened no link.
    bool tapLinkWithText(std::string_view linkText);
    // Links over every handle / tag of the current text (nothing without "@" / a number sign).
    void applyAtLink();
    void applyTagLink();

    void touchesBegan(const TouchSet& touches, const Event& event) override;
    void touchesMoved(const TouchSet& touches, const Event& event) override;
    void touchesEnded(const TouchSet& touches, const Event& event) override;
    void touchesCancelled(const TouchSet& touches, const Event& event) override;

private:
    std::optional<std::string> pressedLink_;
    size_t linksOpened_ = 0;
};

// UTF-16 code units, counting the non-zero bytes of each: ASCII and Latin-1 weigh 1, most others 2.
size_t charLength(std::string_view text);
bool isMinCharLength(std::string_view text, size_t n);
bool isMaxCharLength(std::string_view text, size_t n);
bool isMinCharLength(std::string_view text, size_t min, size_t max);

inline constexpr double kCaptionWidthLimit = 720;
inline constexpr double kWatermarkLineWidth = 324;
Font captionFontEx();  // "AvenirNext-Medium" 13.5
Font captionFont();    // "Avenir Next" 32
// The width in captionFontEx is under 720 points.
bool fitForVideoCaption(std::string_view text);
// The caption in watermark lines of at most 324 points in captionFont (a line takes at least one
// character; the last character of the text is never measured). "" gives one empty line.
std::vector<std::string> seperateCaption(std::string_view text);

// Letters, marks and numbers only, cut to 60 UTF-16 units (59 when 60 would split a pair); nullopt
// for an empty text.
std::optional<std::string> hashTag(std::string_view text);
// Every tag closed by a second sign of its own kind.
std::string hashTagForWeibo(std::string_view text);
// Without " ", ",", ":", "&" and ".".
std::string dropSpace(std::string_view text);
// Without white space and line breaks at both ends; nullopt for an empty text.
std::optional<std::string> trimSpace(std::string_view text);
// A catalogue cover's larger picture ("_100.jpg" -> "_500.jpg", or "100x100-75" -> "600x600-75").
std::string lageriTunesCoverURL(std::string_view url);

// Counts as buttons show them: "99999", "100K", "123.5K", "1.23M", "12.3M" (the current locale's
// decimal separator).
std::string fiveCharactersFormat(double value);

}  // namespace rh
