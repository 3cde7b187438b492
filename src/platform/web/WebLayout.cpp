/*
 * Turns a parsed document into a tree of positioned views in one recursive pass. layoutWebDocument
 * styles the root and hands it to Layouter::block, which makes a view, opens an InlineFlow over
 * its content box and walks the child nodes. Text and images go into the flow; a block child ends
 * the current line, is laid out by the same method and moves the flow below itself. Widths and
 * inherited styles are passed down, heights come back up. The finished views hold their nodes
 * weakly and pass taps up to the enclosing WebView.
 */
#include "platform/web/WebLayout.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>

#include "platform/base/Strings.h"
#include "platform/graphics/TextMeasurer.h"
#include "platform/web/Dom.h"
#include "platform/web/WebView.h"

namespace rh {

namespace {

// The walk stops at the first WebView above `from`. A node that is gone, or a view outside a
// WebView, makes this a no-op. The caller's shared pointer keeps the element alive for the call,
// even if handling the tap drops it from the tree.
void tapReachesPage(View& from, const std::shared_ptr<DomNode>& node) {
    if (!node) return;
    for (View* v = from.superview(); v; v = v->superview()) {
        if (auto* web = dynamic_cast<WebView*>(v)) {
            web->elementTapped(*node);
            return;
        }
    }
}

// Block takes lines of its own; InlineBlock is laid out like a block but placed in the line as one
// piece; Inline has no box and feeds its parent's flow; None is skipped with its whole subtree.
enum class Display { Block, Inline, InlineBlock, None };

// The values one element is laid out with. computeStyle copies the first group from the parent and
// lets the second start at these defaults, so a new inherited field must be copied there too.
struct Style {
    // Inherited.
    double fontSize = 16;
    bool bold = false;
    Color color = Color::black();
    TextAlignment align = TextAlignment::Left;
    bool preformatted = false;
    // Not inherited.
    Display display = Display::Inline;
    std::optional<Color> background;
    double margin[4] = {0, 0, 0, 0};   // top, right, bottom, left
    double padding[4] = {0, 0, 0, 0};
    // Kept as text, since a percentage can only be resolved once the reference width is at hand,
    // in block and image.
    std::optional<std::string> width, height;
    // A hidden box still takes its space, unlike one with Display::None.
    bool hidden = false;
    double opacity = 1;

    Font font() const { return bold ? Font::boldSystemFont(fontSize) : Font::systemFont(fontSize); }
};

bool oneOf(std::string_view tag, std::initializer_list<std::string_view> tags) {
    return std::find(tags.begin(), tags.end(), tag) != tags.end();
}

// A tag in none of the lists is Inline, so the text of an unknown element joins the surrounding
// line.
Display defaultDisplay(std::string_view tag) {
    if (oneOf(tag, {"head", "script", "style", "title", "meta", "link", "noscript", "template", "base"}))
        return Display::None;
    if (oneOf(tag, {"html", "body", "div", "p", "h1", "h2", "h3", "h4", "h5", "h6", "ul", "ol", "li", "section",
                    "article", "header", "footer", "nav", "main", "aside", "form", "table", "tbody", "thead",
                    "tfoot", "tr", "td", "th", "blockquote", "pre", "hr", "center", "figure", "figcaption", "dl",
                    "dt", "dd", "address", "fieldset", "details", "summary", "caption"}))
        return Display::Block;
    if (oneOf(tag, {"button", "input", "select", "textarea"})) return Display::InlineBlock;
    return Display::Inline;
}

// Four values from a CSS shorthand ("8px", "4px 8px", "1px 2px 3px", "1px 2px 3px 4px").
void applyBoxShorthand(double out[4], std::string_view text, double reference, double fontSize) {
    auto parts = split(trim(text), " ", true);
    std::vector<double> v;
    // A part that gives no length, such as "auto", counts as 0, so "0 auto" does not centre a box.
    for (auto& p : parts) v.push_back(parseCssLength(p, reference, fontSize).value_or(0));
    // With no values or more than four, `out` keeps what it held, such as the tag's default
    // margins.
    if (v.empty() || v.size() > 4) return;
    // The order is top, right, bottom, left: "4px 8px" gives 4, 8, 4, 8, and "1px 2px 3px" gives
    // 1, 2, 3, 2, the left side repeating the right.
    if (v.size() == 1) v = {v[0], v[0], v[0], v[0]};
    else if (v.size() == 2) v = {v[0], v[1], v[0], v[1]};
    else if (v.size() == 3) v = {v[0], v[1], v[2], v[1]};
    for (int i = 0; i < 4; ++i) out[i] = v[size_t(i)];
}

// Applies its sources from weakest to strongest: inherited values, the tag's defaults, attributes,
// then the style attribute. `reference` is the width available inside the parent, against which
// percentages in margins and paddings are taken.
Style computeStyle(const DomNode& element, const Style& parent, double reference) {
    Style s;
    s.fontSize = parent.fontSize;
    s.bold = parent.bold;
    s.color = parent.color;
    s.align = parent.align;
    s.preformatted = parent.preformatted;
    const std::string& tag = element.tag();
    s.display = defaultDisplay(tag);
    double em = parent.fontSize;
    static const std::map<std::string_view, std::pair<double, double>> headings = {
        {"h1", {2.0, 0.67}}, {"h2", {1.5, 0.83}}, {"h3", {1.17, 1.0}},
        {"h4", {1.0, 1.33}}, {"h5", {0.83, 1.67}}, {"h6", {0.67, 2.33}}};
    // The font is a multiple of the parent's size, the margin a multiple of the heading's own: an
    // h1 under 16 gets a font of 32 and margins of 32 * 0.67 = 21.44.
    if (auto h = headings.find(tag); h != headings.end()) {
        s.fontSize = em * h->second.first;
        s.bold = true;
        s.margin[0] = s.margin[2] = s.fontSize * h->second.second;
    } else if (tag == "body") {
        s.margin[0] = s.margin[1] = s.margin[2] = s.margin[3] = 8;
    } else if (tag == "p" || tag == "blockquote" || tag == "ul" || tag == "ol" || tag == "dl" || tag == "pre") {
        s.margin[0] = s.margin[2] = em;
        if (tag == "ul" || tag == "ol") s.padding[3] = 40;
        if (tag == "blockquote") s.margin[1] = s.margin[3] = 40;
        if (tag == "pre") s.preformatted = true;
    } else if (tag == "b" || tag == "strong" || tag == "th") {
        s.bold = true;
    } else if (tag == "small") {
        s.fontSize = em * 0.83;
    } else if (tag == "big") {
        s.fontSize = em * 1.2;
    } else if (tag == "center") {
        s.align = TextAlignment::Center;
    } else if (tag == "a" && element.attribute("href")) {
        s.color = Color::rgb255(0, 0, 238);
    } else if (tag == "hr") {
        s.margin[0] = s.margin[2] = 8;
        s.height = "1px";
        s.background = Color::white(0.5);
    }
    // Set before the declarations are read, so a display property in the style attribute can still
    // override it.
    if (element.attribute("hidden")) s.display = Display::None;
    if (auto bg = element.attribute("bgcolor")) s.background = parseCssColor(*bg);
    if (auto align = element.attribute("align")) {
        std::string a = toLower(*align);
        if (a == "center") s.align = TextAlignment::Center;
        else if (a == "right") s.align = TextAlignment::Right;
    }
    auto declarations = parseStyleDeclarations(element.attribute("style").value_or(""));
    // The font size first: em lengths of the other properties follow it.
    for (auto& [name, value] : declarations)
        if (name == "font-size")
            if (auto size = parseCssLength(value, parent.fontSize, parent.fontSize); size && *size > 0)
                s.fontSize = std::min(*size, 500.0);
    // Later declarations overwrite earlier ones: "margin: 4px; margin-left: 10px" ends as 4, 4, 4,
    // 10. A colour that cannot be read leaves the value so far.
    for (auto& [name, value] : declarations) {
        std::string v = toLower(value);
        if (name == "color") {
            if (auto c = parseCssColor(v)) s.color = *c;
        } else if (name == "background-color" || name == "background") {
            if (auto c = parseCssColor(v)) s.background = *c;
        } else if (name == "font-weight") {
            // atoi gives 0 for a word such as "normal", which is therefore not bold; "700" is.
            s.bold = v == "bold" || v == "bolder" || std::atoi(v.c_str()) >= 600;
        } else if (name == "text-align") {
            s.align = v == "center" ? TextAlignment::Center : v == "right" ? TextAlignment::Right : TextAlignment::Left;
        } else if (name == "display") {
            // A value not listed here keeps the display set so far.
            if (v == "none") s.display = Display::None;
            else if (v == "block" || v == "flex" || v == "list-item" || v == "table") s.display = Display::Block;
            else if (v == "inline") s.display = Display::Inline;
            else if (v == "inline-block" || v == "inline-flex") s.display = Display::InlineBlock;
        } else if (name == "visibility") {
            s.hidden = v == "hidden";
        } else if (name == "opacity") {
            s.opacity = std::clamp(std::atof(v.c_str()), 0.0, 1.0);
        } else if (name == "width") {
            s.width = v;
        } else if (name == "height") {
            s.height = v;
        } else if (name == "margin") {
            applyBoxShorthand(s.margin, v, reference, s.fontSize);
        } else if (name == "padding") {
            applyBoxShorthand(s.padding, v, reference, s.fontSize);
        } else if (name == "white-space") {
            s.preformatted = v == "pre" || v == "pre-wrap";
        } else {
            // The flag picks margin (true) or padding (false), the number is the side's index in
            // that array.
            static const std::map<std::string_view, std::pair<bool, int>> sides = {
                {"margin-top", {true, 0}},   {"margin-right", {true, 1}},   {"margin-bottom", {true, 2}},
                {"margin-left", {true, 3}},  {"padding-top", {false, 0}},   {"padding-right", {false, 1}},
                {"padding-bottom", {false, 2}}, {"padding-left", {false, 3}}};
            if (auto side = sides.find(name); side != sides.end()) {
                double length = parseCssLength(v, reference, s.fontSize).value_or(0);
                (side->second.first ? s.margin : s.padding)[side->second.second] = length;
            }
        }
    }
    // Margins may be negative, paddings may not. The limits also catch an overflowed product:
    // 1e308em at font size 16 is infinite and becomes 10000.
    for (double& m : s.margin) m = std::clamp(m, -10000.0, 10000.0);
    for (double& p : s.padding) p = std::clamp(p, 0.0, 10000.0);
    return s;
}

// A run of whitespace becomes one space, at both ends too: "\n a  b " gives " a b ". addText needs
// the outer spaces to tell whether neighbouring pieces are separated.
std::string collapseWhitespace(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool space = false;
    for (char c : text) {
        if (c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\f') {
            space = true;
            continue;
        }
        if (space) out += ' ';
        space = false;
        out += c;
    }
    if (space) out += ' ';
    return out;
}

// Lines of inline content inside one block's content box.
class InlineFlow {
public:
    // The width is at least 1, so a box whose paddings use up its content width still has a
    // positive width to measure against.
    InlineFlow(View& container, double left, double top, double width, TextAlignment align)
        : container_(container), left_(left), width_(std::max(1.0, width)), y_(top), align_(align) {}

    double width() const { return width_; }
    double y() const { return y_; }
    double left() const { return left_; }
    View& container() const { return container_; }
    bool atLineStart() const { return cx_ == 0; }

    // Aligns the line's pieces, then moves down by the tallest. On an empty line it just adds
    // `emptyLineHeight`: of two <br> after a text, the first ends the text's line and the second
    // leaves a blank one.
    void newLine(double emptyLineHeight = 0) {
        if (cx_ == 0 && lineHeight_ == 0) {
            y_ += emptyLineHeight;
            return;
        }
        alignLine();
        y_ += lineHeight_;
        cx_ = 0;
        lineHeight_ = 0;
    }
    // Ends an unfinished line (before a block).
    void finishLine() {
        if (cx_ > 0 || lineHeight_ > 0) newLine();
    }
    // Takes an absolute position, which can lie above the current one when a block's margins are
    // negative.
    void skipTo(double y) {
        finishLine();
        y_ = y;
    }

    // Puts a finished view at the pen and moves the pen past it. On an empty line a piece goes in
    // even when it is wider than the line, since a new line would give it no more room. Pieces of
    // one line share their top edge, not a baseline.
    void placeAtom(const std::shared_ptr<View>& view, double w, double h, bool spaceAfter = false) {
        if (cx_ > 0 && cx_ + w > width_) newLine();
        endsWithSpace_ = spaceAfter;
        view->setFrame(Rect(left_ + cx_, y_, w, h));
        container_.addSubview(view);
        line_.push_back(view.get());
        cx_ += w;
        lineHeight_ = std::max(lineHeight_, h);
    }

    void addText(const std::string& raw, const Style& style, const std::shared_ptr<DomNode>& owner) {
        Font font = style.font();
        auto& measurer = TextMeasurer::shared();
        double lineHeight = std::ceil(measurer.metrics(font).lineHeight);
        if (style.preformatted) {
            // Line by line as written.
            auto lines = split(raw, "\n");
            for (size_t i = 0; i < lines.size(); ++i) {
                // No line is begun before the first piece, so text without a newline stays on the
                // current line. An empty piece becomes a blank line when the next one begins.
                if (i > 0) newLine(lineHeight);
                if (!lines[i].empty()) addRun(lines[i], style, owner, font, lineHeight);
            }
            return;
        }
        // A space on both sides of an element boundary counts once: after "a " the pen already
        // includes the space and endsWithSpace_ is set, so the leading space of " b" is dropped
        // without moving the pen.
        std::string text = collapseWhitespace(raw);
        if (!text.empty() && text.front() == ' ') {
            // A space between pieces moves the pen; none starts a line.
            if (cx_ > 0 && !endsWithSpace_) cx_ += measurer.widthOfString(" ", font);
            text.erase(0, 1);
        }
        if (text.empty()) return;
        addRun(text, style, owner, font, lineHeight);
    }

private:
    // The label's text has no trailing space; where the space counts, the frame's width or the pen
    // position includes it.
    std::shared_ptr<WebTextView> label(const std::string& text, const Style& style,
                                       const std::shared_ptr<DomNode>& owner, const Font& font) {
        auto label = std::make_shared<WebTextView>(owner);
        label->setText(trimRight(text));
        label->setFont(font);
        label->setTextColor(style.color);
        label->setNumberOfLines(0);
        if (style.background) label->setBackgroundColor(style.background);
        return label;
    }

    // Places `text`, which must not be empty, in one of three ways: whole on the current line,
    // split between this line and the following ones, or as a single wrapped label from a line's
    // start.
    void addRun(const std::string& text, const Style& style, const std::shared_ptr<DomNode>& owner, const Font& font,
                double lineHeight) {
        auto& measurer = TextMeasurer::shared();
        bool spaceAfter = text.back() == ' ';
        double w = measurer.widthOfString(text, font);
        // Half a point of slack allows for rounding in measured widths. Rounding the width up can
        // still make the piece too wide for the rest of the line; placeAtom then starts a new one.
        if (cx_ + w <= width_ + 0.5) {
            placeAtom(label(text, style, owner, font), std::ceil(std::min(w, width_)), lineHeight, spaceAfter);
            return;
        }
        std::string rest = text;
        if (cx_ > 0 && width_ - cx_ < 1) {
            newLine();
        } else if (cx_ > 0) {
            // What fits on the rest of this line, at word ends.
            auto first = measurer.lines(rest, font, width_ - cx_, 1);
            // The cut must fall at a space or at the end of the text, so that no word is split
            // just because little room is left. For "hello world" a byteLength of 5 points at the
            // space and is accepted; a 3 would send the whole text to the next line.
            bool wholeWords = !first.empty() && (first[0].byteLength >= rest.size() ||
                                                 rest[first[0].byteLength] == ' ');
            if (wholeWords && first[0].byteLength > 0) {
                std::string piece = rest.substr(0, first[0].byteLength);
                placeAtom(label(piece, style, owner, font), std::ceil(first[0].width), lineHeight);
                rest = rest.substr(first[0].byteLength);
                // The space at the break is dropped, or the next line would begin with it.
                size_t start = rest.find_first_not_of(' ');
                rest = start == std::string::npos ? "" : rest.substr(start);
            }
            newLine();
            if (rest.empty()) return;
        }
        // The pen is at a line's start here, as both branches above ended the old line, so the
        // full width is free.
        auto lines = measurer.lines(rest, font, width_);
        if (lines.empty()) return;
        if (lines.size() == 1) {
            placeAtom(label(rest, style, owner, font), std::ceil(std::min(lines[0].width, width_)), lineHeight);
            return;  // (the last line's width leaves out a trailing space: none is counted)
        }
        auto wrapped = label(rest, style, owner, font);
        // The label aligns its own lines across the full width; line_ is cleared below so that
        // alignLine does not shift it a second time.
        wrapped->setTextAlignment(style.align);
        wrapped->setFrame(Rect(left_, y_, width_, lineHeight * double(lines.size())));
        container_.addSubview(wrapped);
        // The flow goes on after the last line's text.
        y_ += lineHeight * double(lines.size() - 1);
        // Three lines of height 20 starting at y 0 fill a frame 60 high; y_ is now 40 and the pen
        // goes to the end of the third line, where the next piece continues.
        cx_ = std::ceil(lines.back().width) + measurer.widthOfString(" ", font) * (spaceAfter ? 1 : 0);
        endsWithSpace_ = spaceAfter;
        lineHeight_ = lineHeight;
        line_.clear();
    }

    void alignLine() {
        if (align_ == TextAlignment::Left || line_.empty()) {
            line_.clear();
            return;
        }
        double used = cx_;
        double shift = std::max(0.0, width_ - used) * (align_ == TextAlignment::Center ? 0.5 : 1.0);
        for (View* v : line_) {
            Rect f = v->frame();
            f.origin.x += std::floor(shift);
            v->setFrame(f);
        }
        line_.clear();
    }

    View& container_;
    double left_, width_, y_;
    TextAlignment align_;
    // The pen's distance from left_, not from the container's edge.
    double cx_ = 0;
    double lineHeight_ = 0;
    bool endsWithSpace_ = false;  // the last text piece's pen position includes a space
    // Views of the unfinished line, not owned: the container holds them as subviews.
    std::vector<View*> line_;
};

class Layouter {
public:
    explicit Layouter(const WebLayoutInput& input) : input_(input) {}

    // Lays out one box with its subtree and returns it at (0, 0); children then places it and
    // applies the top and bottom margins. `outerWidth` includes the side margins, and a width from
    // the style includes the paddings: 320 less margins of 8 and 8 is 304, and a left padding of
    // 40 leaves 264 for content.
    std::shared_ptr<WebElementView> block(const std::shared_ptr<DomNode>& node, const Style& style, double outerWidth,
                                          int depth) {
        auto view = std::make_shared<WebElementView>(node, node->tag());
        double width = outerWidth - style.margin[1] - style.margin[3];
        if (style.width)
            if (auto w = parseCssLength(*style.width, outerWidth, style.fontSize)) width = *w;
        width = std::clamp(width, 0.0, 100000.0);
        if (style.background) view->setBackgroundColor(style.background);
        if (style.hidden) view->setHidden(true);
        if (style.opacity < 1) view->setAlpha(style.opacity);
        double contentWidth = std::max(0.0, width - style.padding[1] - style.padding[3]);
        InlineFlow flow(*view, style.padding[3], style.padding[0], contentWidth, style.align);
        children(node, style, flow, contentWidth, depth);
        flow.finishLine();
        // The flow started below the top padding, so y() already contains it. An explicit height
        // replaces the sum without moving the content.
        double height = flow.y() + style.padding[2];
        if (style.height)
            if (auto h = parseCssLength(*style.height, input_.width, style.fontSize)) height = *h;
        view->setFrame(Rect(0, 0, width, std::clamp(height, 0.0, 1e6)));
        return view;
    }

private:
    // `parent` comes as the owning pointer its own parent holds, so that its text pieces name it
    // without a search among its siblings (a search per piece made wide pages quadratic).
    void children(const std::shared_ptr<DomNode>& parent, const Style& style, InlineFlow& flow, double contentWidth,
                  int depth) {
        // Bounds the recursion through block and children; content nested deeper is left out.
        if (depth >= kMaxDomDepth) return;
        // The document node has no parent and owns no text of its own.
        const std::shared_ptr<DomNode> owner = parent->parent() ? parent : std::shared_ptr<DomNode>();
        for (auto& child : parent->children()) {
            if (child->isText()) {
                flow.addText(child->data(), style, owner);
                continue;
            }
            if (!child->isElement()) continue;
            Style childStyle = computeStyle(*child, style, contentWidth);
            if (childStyle.display == Display::None) continue;
            const std::string& tag = child->tag();
            if (tag == "br") {
                flow.newLine(std::ceil(TextMeasurer::shared().metrics(style.font()).lineHeight));
            } else if (tag == "img" || tag == "video") {
                image(child, childStyle, flow, tag == "video");
            } else if (childStyle.display == Display::Block) {
                // Must come before flow.y() is read below, or the box would cover the unfinished
                // line.
                flow.finishLine();
                auto box = block(child, childStyle, contentWidth, depth + 1);
                Rect f = box->frame();
                double x = childStyle.margin[3];
                // A box with a width of its own is centred in centred text, which replaces its
                // left margin: 100 wide in 300, it sits at x 100.
                if (childStyle.width && style.align == TextAlignment::Center)
                    x = std::max(0.0, (contentWidth - f.width()) / 2);
                f.origin = Point{flow.left() + x, flow.y() + childStyle.margin[0]};
                box->setFrame(f);
                flow.container().addSubview(box);
                flow.skipTo(f.maxY() + childStyle.margin[2]);
            } else if (childStyle.display == Display::InlineBlock) {
                auto box = block(child, childStyle, contentWidth, depth + 1);
                if (!childStyle.width) {
                    // Shrinks to its content's widest piece.
                    double widest = 0;
                    // Subview frames start after the left padding, so only the right one is added:
                    // a label 50 wide after a padding of 4 ends at 54, and 4 more make the box 58
                    // wide.
                    for (auto& sub : box->subviews()) widest = std::max(widest, sub->frame().maxX());
                    Rect f = box->frame();
                    f.size.width = std::min(f.width(), widest + childStyle.padding[1]);
                    box->setFrame(f);
                }
                flow.placeAtom(box, box->frame().width(), box->frame().height());
            } else {
                // Sharing the flow lets the element's text go on in the same line. Its margins,
                // paddings and sizes have no effect here, and its background is set on each label.
                children(child, childStyle, flow, contentWidth, depth + 1);
            }
        }
    }

    // A picture, or a video's box: its poster (black without one), 300 x 150 unless sized; a tap
    // on it goes to the page, which plays the video.
    void image(const std::shared_ptr<DomNode>& node, const Style& style, InlineFlow& flow, bool video = false) {
        std::string src = node->attribute(video ? "poster" : "src").value_or("");
        // The callback may be unset; the view then gets an empty source and no picture.
        auto [resolved, picture] = input_.image ? input_.image(src) : std::pair<std::string, ImagePtr>{};
        auto view = std::make_shared<WebImageView>(node, resolved);
        if (picture) view->setImage(picture);
        if (video) {
            // The view's touchesEnded is what tells the page of the tap, so it has to accept
            // touches.
            view->setUserInteractionEnabled(true);
            view->setBackgroundColor(Color::black());
            view->setContentMode(ContentMode::ScaleAspectFit);
        }
        std::optional<double> w, h;
        // A style value wins over the attribute even when it gives no length: with "height: auto"
        // the height follows from the width, not from the height attribute.
        auto readLength = [&](const char* attribute, const std::optional<std::string>& styled) -> std::optional<double> {
            if (styled) return parseCssLength(*styled, flow.width(), style.fontSize);
            if (auto a = node->attribute(attribute)) return parseCssLength(*a, flow.width(), style.fontSize);
            return std::nullopt;
        };
        w = readLength("width", style.width);
        h = readLength("height", style.height);
        Size natural = picture ? picture->size() : Size{0, 0};
        if (video) natural = Size{300, 150};
        // With one side given, the other keeps the natural proportions: a 200 x 100 picture with
        // width 100 gets height 50. Without a picture the natural size is 0 x 0, so a side that is
        // not given comes out as 0.
        if (!w && !h) {
            w = natural.width;
            h = natural.height;
        } else if (!w) {
            w = natural.height > 0 ? *h * natural.width / natural.height : 0;
        } else if (!h) {
            h = natural.width > 0 ? *w * natural.height / natural.width : 0;
        }
        double width = std::clamp(*w, 0.0, 100000.0), height = std::clamp(*h, 0.0, 100000.0);
        if (width > flow.width() && width > 0) {
            height = height * flow.width() / width;
            width = flow.width();
        }
        if (style.hidden) view->setHidden(true);
        if (auto alt = node->attribute("alt")) view->setAccessibilityLabel(*alt);
        flow.placeAtom(view, std::round(width), std::round(height));
    }

private:
    // Held by reference, so the input must outlive the Layouter.
    const WebLayoutInput& input_;
};

}  // namespace

// ---- views ----

WebElementView::WebElementView(const std::shared_ptr<DomNode>& node, std::string tag)
    : node_(node), tag_(std::move(tag)) {}

void WebElementView::touchesEnded(const TouchSet&, const Event&) { tapReachesPage(*this, node()); }

// The tag is the view's own copy, so it can be printed after the node is gone.
void WebElementView::describe(std::ostream& out) const {
    View::describe(out);
    out << " <" << tag_ << ">";
    if (auto bg = backgroundColor()) out << " background=" << bg->description();
}

WebTextView::WebTextView(const std::shared_ptr<DomNode>& node) : node_(node) {}

void WebTextView::touchesEnded(const TouchSet&, const Event&) { tapReachesPage(*this, node()); }

WebImageView::WebImageView(const std::shared_ptr<DomNode>& node, std::string source)
    : node_(node), source_(std::move(source)) {}

void WebImageView::touchesEnded(const TouchSet&, const Event&) { tapReachesPage(*this, node()); }

void WebImageView::describe(std::ostream& out) const {
    ImageView::describe(out);
    out << " src=\"" << source_ << "\"";
}

// ---- layout ----

std::shared_ptr<WebElementView> layoutWebDocument(const DomDocument& document, const WebLayoutInput& input) {
    DomNode* root = document.documentElement();
    // The layout needs an owning pointer to the root, which its parent node supplies.
    std::shared_ptr<DomNode> shared = root ? document.node()->sharedChild(root) : nullptr;
    // A document without a root element gives an empty box, not nullptr.
    if (!shared) return std::make_shared<WebElementView>(nullptr, "html");
    Layouter layouter(input);
    // Stands in for the parent the root does not have: black, left-aligned text of size 16.
    Style base;
    Style rootStyle = computeStyle(*shared, base, input.width);
    rootStyle.display = Display::Block;
    auto view = layouter.block(shared, rootStyle, input.width, 0);
    Rect f = view->frame();
    f.size.height = std::max(f.height(), input.minimumHeight);
    view->setFrame(f);
    return view;
}

std::optional<Color> parseCssColor(std::string_view input) {
    std::string text = toLower(trim(input));
    static const std::map<std::string_view, uint32_t> names = {
        {"black", 0x000000}, {"white", 0xffffff}, {"red", 0xff0000},    {"green", 0x008000}, {"blue", 0x0000ff},
        {"yellow", 0xffff00}, {"orange", 0xffa500}, {"purple", 0x800080}, {"gray", 0x808080}, {"grey", 0x808080},
        {"silver", 0xc0c0c0}, {"maroon", 0x800000}, {"navy", 0x000080},  {"teal", 0x008080}, {"olive", 0x808000},
        {"lime", 0x00ff00},  {"aqua", 0x00ffff},  {"cyan", 0x00ffff},   {"fuchsia", 0xff00ff}, {"magenta", 0xff00ff},
        {"pink", 0xffc0cb},  {"brown", 0xa52a2a}, {"gold", 0xffd700},   {"lightgray", 0xd3d3d3}, {"darkgray", 0xa9a9a9}};
    // Handled apart, as the table's values carry no alpha.
    if (text == "transparent") return Color::clear();
    if (auto it = names.find(text); it != names.end()) return Color::hex(it->second);
    if (!text.empty() && text[0] == '#') {
        std::string hex = text.substr(1);
        if (hex.find_first_not_of("0123456789abcdef") != std::string::npos) return std::nullopt;
        // Each digit is doubled: "f80" becomes "ff8800".
        if (hex.size() == 3) hex = {hex[0], hex[0], hex[1], hex[1], hex[2], hex[2]};
        if (hex.size() != 6) return std::nullopt;
        return Color::hex(uint32_t(std::strtoul(hex.c_str(), nullptr, 16)));
    }
    if (startsWith(text, "rgb(") || startsWith(text, "rgba(")) {
        size_t open = text.find('('), close = text.rfind(')');
        if (close == std::string::npos || close < open) return std::nullopt;
        auto parts = split(text.substr(open + 1, close - open - 1), ",");
        if (parts.size() != 3 && parts.size() != 4) return std::nullopt;
        double v[4] = {0, 0, 0, 1};
        for (size_t i = 0; i < parts.size(); ++i) {
            std::string p = trim(parts[i]);
            char* end = nullptr;
            double d = std::strtod(p.c_str(), &end);
            if (end == p.c_str()) return std::nullopt;
            // 100% of a channel is 255 and 50% of alpha is 0.5. Numbers out of range are clamped
            // below, so rgb(300, 0, 0) is full red.
            if (*end == '%') d = d * (i < 3 ? 2.55 : 0.01);
            v[i] = d;
        }
        auto c = [](double x, double hi) { return std::clamp(x, 0.0, hi); };
        return Color::rgba(c(v[0], 255) / 255, c(v[1], 255) / 255, c(v[2], 255) / 255, c(v[3], 1));
    }
    // "background: red url(x)" and the like: the first word that is a colour.
    if (text.find(' ') != std::string::npos) {
        // The words hold no spaces, so the recursion goes one level deep.
        for (auto& word : split(text, " ", true))
            if (auto c = parseCssColor(word)) return c;
    }
    return std::nullopt;
}

// strtod reads the number and leaves `end` at the unit: "50%" against 320 gives 160, "1.5em" at 16
// gives 24. The result may be negative or huge, so callers limit it themselves. An unknown unit
// gives nullopt.
std::optional<double> parseCssLength(std::string_view input, double reference, double fontSize) {
    std::string text = toLower(trim(input));
    if (text.empty() || text == "auto") return std::nullopt;
    char* end = nullptr;
    double value = std::strtod(text.c_str(), &end);
    // strtod also accepts "inf" and "nan", which are rejected here.
    if (end == text.c_str() || !std::isfinite(value)) return std::nullopt;
    std::string unit = trim(std::string_view(end));
    if (unit.empty() || unit == "px" || unit == "pt") return value;
    if (unit == "%") return value * reference / 100.0;
    if (unit == "em" || unit == "rem") return value * fontSize;
    if (unit == "vw") return value * reference / 100.0;
    return std::nullopt;
}

}  // namespace rh
