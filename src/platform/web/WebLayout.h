// WebLayout: a document laid out as kit views, which any renderer draws and the test driver reads.
//
// The model is small and fixed: block boxes stacked top to bottom (margins added, not collapsed),
// each a WebElementView with its inline style's background colour, width, height, margins and
// paddings; inside a block, text and inline elements flow in lines (a text that does not fit the
// rest of the line continues on the next lines as one wrapped label); <img> is an image view sized
// by its attributes or style, else by the picture, scaled down to the line's width; <br> ends a
// line. Text is a WebTextView (a label) per piece, carrying the element it belongs to, so a tap on
// a link's text reaches the link. What the model does not know (stylesheets, floats, positioning,
// tables as grids) lays out as plain blocks and text: broken or unknown markup still shows its text.
//
// Inline style properties read: color, background-color (and a colour as background), font-size,
// font-weight, text-align, display (none, block, inline, inline-block), visibility, opacity, width,
// height, margin(-*), padding(-*). Lengths: px, %, em, plain numbers.
//
// Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/graphics/Color.h"
#include "platform/ui/Control.h"
#include "platform/ui/View.h"
#include "platform/ui/Widgets.h"

namespace rh {

class DomDocument;
class DomNode;

// A box of the page (html, body, div, p, h1, ...).
class WebElementView : public View {
public:
    WebElementView(const std::shared_ptr<DomNode>& node, std::string tag);
    std::shared_ptr<DomNode> node() const { return node_.lock(); }
    const std::string& tagName() const { return tag_; }
    void touchesEnded(const TouchSet& touches, const Event& event) override;
    void describe(std::ostream& out) const override;

private:
    std::weak_ptr<DomNode> node_;
    std::string tag_;
};

// A piece of text; `node` is the element it belongs to.
class WebTextView : public Label {
public:
    explicit WebTextView(const std::shared_ptr<DomNode>& node);
    std::shared_ptr<DomNode> node() const { return node_.lock(); }
    void touchesEnded(const TouchSet& touches, const Event& event) override;

private:
    std::weak_ptr<DomNode> node_;
};

// An <img>; `source` is its resolved address ("" when it has none that loads).
class WebImageView : public ImageView {
public:
    WebImageView(const std::shared_ptr<DomNode>& node, std::string source);
    std::shared_ptr<DomNode> node() const { return node_.lock(); }
    const std::string& source() const { return source_; }
    void touchesEnded(const TouchSet& touches, const Event& event) override;
    void describe(std::ostream& out) const override;

private:
    std::weak_ptr<DomNode> node_;
    std::string source_;
};

struct WebLayoutInput {
    double width = 320;          // the viewport's width
    double minimumHeight = 0;    // the root box is at least this tall
    // The picture for an <img>'s src as written: the resolved address and the image when it has
    // arrived (nullptr while it loads, or when it failed). Called during layout.
    std::function<std::pair<std::string, ImagePtr>(const std::string& src)> image;
};

// The root box (<html>) with its subtree, its frame at (0, 0) and as tall as the content.
std::shared_ptr<WebElementView> layoutWebDocument(const DomDocument& document, const WebLayoutInput& input);

// CSS values (exposed for tests): colours ("#rgb", "#rrggbb", "rgb()", "rgba()", names), nullopt
// when unreadable; lengths in points against a reference (for %) and a font size (for em).
std::optional<Color> parseCssColor(std::string_view text);
std::optional<double> parseCssLength(std::string_view text, double reference, double fontSize);

}  // namespace rh
