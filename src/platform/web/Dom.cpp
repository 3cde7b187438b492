/*
 * Turns HTML text into a tree of DomNode objects with libxml2's parser, lets callers search and
 * edit it, and writes it back as markup. DomDocument::parse copies the parsed tree and then makes
 * sure of html, head and body; parseFragment makes loose nodes for setInnerHTML. Parents own their
 * children through shared pointers, while parent_ is a plain back pointer that must be cleared
 * whenever a child leaves. Nodes are made by makeNode, which enforces the node limit, so creation
 * can return null. Changes to children, attributes or text set the document's dirty_, and walks
 * down the tree stop at kMaxDomDepth.
 */
#include "platform/web/Dom.h"

#include <libxml/HTMLparser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cctype>

#include "platform/base/Strings.h"

namespace rh {

namespace {

// Compared exactly, so the names here must be lower case, as createElement stores tags.
constexpr std::string_view kVoidElements[] = {"area", "base", "br", "col", "embed", "hr", "img", "input",
                                              "link", "meta", "param", "source", "track", "wbr"};

// HTML parsers do not decode entities inside these two, so serialize writes their text unescaped;
// escaping would change the script or style.
bool isRawTextElement(std::string_view tag) { return tag == "script" || tag == "style"; }

std::string lower(std::string_view s) { return toLower(s); }

// Copies libxml2's tree under `from` into `to`. Nesting past kMaxDomDepth is flattened into the
// deepest allowed element, so that no later walk goes deeper.
void convertChildren(DomDocument& document, xmlNode* from, DomNode& to, int depth) {
    for (xmlNode* n = from->children; n; n = n->next) {
        if (n->type == XML_ELEMENT_NODE) {
            auto element = document.createElement(reinterpret_cast<const char*>(n->name));
            // Null means the node limit is reached: this level stops, and what was copied so far
            // stays.
            if (!element) return;
            for (xmlAttr* a = n->properties; a; a = a->next) {
                // libxml2 joins the value's parts into a new string that must be released with
                // xmlFree. Null, as for an attribute without a value, is stored as an empty
                // string.
                xmlChar* value = xmlNodeListGetString(n->doc, a->children, 1);
                element->setAttribute(lower(reinterpret_cast<const char*>(a->name)),
                                      value ? reinterpret_cast<const char*>(value) : "");
                if (value) xmlFree(value);
            }
            if (depth + 1 < kMaxDomDepth) {
                to.appendChild(element);
                convertChildren(document, n, *element, depth + 1);
            } else {
                // At the limit the element is not attached; its children go into `to` at the same
                // depth. A b holding an i holding "x" then leaves just "x" in the deepest allowed
                // element.
                convertChildren(document, n, to, depth);
            }
        } else if (n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE) {
            if (!n->content) continue;
            auto text = document.createTextNode(reinterpret_cast<const char*>(n->content));
            if (!text) return;
            to.appendChild(text);
        }
    }
}

// The result belongs to the caller, who must release it with xmlFreeDoc; it may be null. Input
// over kMaxHtmlBytes is cut by bytes, possibly inside a tag, which the recovering parser
// tolerates. NONET keeps libxml2 off the network.
xmlDoc* parseWithLibxml(std::string_view html) {
    if (html.size() > kMaxHtmlBytes) html = html.substr(0, kMaxHtmlBytes);
    int options = HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET;
    std::string text(html);
    // Empty or blank input is swapped for an empty html element, so the parser has some markup to
    // work on.
    if (text.find_first_not_of(" \t\r\n") == std::string::npos) text = "<html></html>";
    return htmlReadMemory(text.data(), int(text.size()), nullptr, "UTF-8", options);
}

// Looks at direct children only and returns a borrowed pointer. A null parent is allowed, so
// head() and body() need no check when there is no root element.
DomNode* childElement(const DomNode* parent, std::string_view tag) {
    if (!parent) return nullptr;
    for (auto& c : parent->children())
        if (c->isElement() && c->tag() == tag) return c.get();
    return nullptr;
}

}  // namespace

// ---- DomNode ----

DomNode::~DomNode() {
    // Iterative teardown: children that nobody else holds are emptied here instead of recursing.
    std::vector<std::shared_ptr<DomNode>> pending = std::move(children_);
    children_.clear();
    while (!pending.empty()) {
        std::shared_ptr<DomNode> n = std::move(pending.back());
        pending.pop_back();
        // Cleared for children that live on elsewhere too, since their parent is going away.
        n->parent_ = nullptr;
        // A count of one means only this loop holds the node. Its children join the list first, so
        // its own destructor finds none and a long chain does not use up the stack.
        if (n.use_count() == 1) {
            for (auto& c : n->children_) pending.push_back(std::move(c));
            n->children_.clear();
        }
    }
    // makeNode counted this node; its end is reported to the same document.
    if (document_) document_->nodeEnded();
}

// Keeps a missing attribute (nullopt) apart from one with an empty value. Names are compared
// exactly, and parsed ones are stored in lower case.
std::optional<std::string> DomNode::attribute(std::string_view name) const {
    for (auto& [n, v] : attributes_)
        if (n == name) return v;
    return std::nullopt;
}

void DomNode::setAttribute(std::string_view name, std::string value) {
    if (document_) document_->dirty_ = true;
    for (auto& [n, v] : attributes_) {
        if (n == name) {
            // Replacing in place keeps the attribute's position, and so the order in which
            // serialize writes it.
            v = std::move(value);
            return;
        }
    }
    attributes_.emplace_back(std::string(name), std::move(value));
}

void DomNode::removeAttribute(std::string_view name) {
    if (document_) document_->dirty_ = true;
    attributes_.erase(std::remove_if(attributes_.begin(), attributes_.end(), [&](auto& a) { return a.first == name; }),
                      attributes_.end());
}

// A node counts as its own ancestor, which lets insertBefore refuse to put a node into itself;
// null gives false.
bool DomNode::isInclusiveAncestorOf(const DomNode* node) const {
    for (const DomNode* n = node; n; n = n->parent_)
        if (n == this) return true;
    return false;
}

// Moves or adds `child` before `reference`, or at the end when that is null. The refusals all come
// before the first change, so false leaves both trees as they were.
bool DomNode::insertBefore(const std::shared_ptr<DomNode>& child, const DomNode* reference) {
    if (!child || type_ == Type::Text || child->type_ == Type::Document) return false;
    // Nodes stay in the document that made them. Putting an ancestor under its own descendant
    // would make a ring of owners that is never freed and that walks up parent_ would not leave.
    if (child->document_ != document_ || child->isInclusiveAncestorOf(this)) return false;
    if (reference && reference->parent_ != this) return false;
    // Already in place; going on would remove the very node whose position is looked up below.
    if (reference == child.get()) return true;
    // `child` may refer to the pointer stored in the old parent's children_, which removeChild
    // moves from and erases. This copy keeps the node alive.
    std::shared_ptr<DomNode> keep = child;
    if (child->parent_) child->parent_->removeChild(child.get());
    // Looked up only after the removal, which invalidates iterators when the old parent is this
    // node. Moving c before a in a, b, c leaves a, b, then finds a and gives c, a, b.
    auto at = children_.end();
    if (reference)
        at = std::find_if(children_.begin(), children_.end(), [&](auto& c) { return c.get() == reference; });
    children_.insert(at, keep);
    keep->parent_ = this;
    if (document_) document_->dirty_ = true;
    return true;
}

bool DomNode::removeChild(const DomNode* child) {
    auto it = std::find_if(children_.begin(), children_.end(), [&](auto& c) { return c.get() == child; });
    if (it == children_.end()) return false;
    // Holds the node until parent_ is cleared. If nobody else owns it, it is destroyed on return
    // and the caller's pointer is no longer valid.
    std::shared_ptr<DomNode> removed = std::move(*it);
    children_.erase(it);
    removed->parent_ = nullptr;
    if (document_) document_->dirty_ = true;
    return true;
}

void DomNode::removeAllChildren() {
    // `old` releases the children only at the end, after their parent_ is cleared; those held
    // elsewhere live on detached.
    std::vector<std::shared_ptr<DomNode>> old = std::move(children_);
    children_.clear();
    for (auto& c : old) c->parent_ = nullptr;
    if (document_) document_->dirty_ = true;
}

// Turns a plain pointer, such as a search returns, back into an owning one; works for direct
// children only.
std::shared_ptr<DomNode> DomNode::sharedChild(const DomNode* child) const {
    for (auto& c : children_)
        if (c.get() == child) return c;
    return nullptr;
}

void DomNode::appendText(std::string& out, int depth) const {
    if (type_ == Type::Text) {
        out += data_;
        return;
    }
    // Text nested deeper is left out, which bounds the recursion for trees built by hand.
    if (depth >= kMaxDomDepth) return;
    for (auto& c : children_) c->appendText(out, depth + 1);
}

// Pieces are joined without separators: two paragraphs "a" and "b" give "ab".
std::string DomNode::textContent() const {
    std::string out;
    appendText(out, 0);
    return out;
}

bool DomNode::setTextContent(std::string text) {
    if (type_ == Type::Text) {
        data_ = std::move(text);
        if (document_) document_->dirty_ = true;
        return true;
    }
    if (type_ == Type::Document) return false;
    removeAllChildren();
    if (text.empty()) return true;
    auto node = document_->createTextNode(std::move(text));
    // False here means the node limit was reached; the old children are already gone by then.
    return node && appendChild(node);
}

void DomNode::serialize(std::string& out, int depth) const {
    if (type_ == Type::Text) {
        bool raw = parent_ && parent_->isElement() && isRawTextElement(parent_->tag_);
        out += raw ? data_ : escapeHtml(data_, false);
        return;
    }
    // An element at the limit is left out whole, tags included, so the output stays balanced.
    if (depth >= kMaxDomDepth) return;
    if (type_ == Type::Element) {
        out += '<';
        out += tag_;
        for (auto& [n, v] : attributes_) {
            out += ' ';
            out += n;
            out += "=\"";
            out += escapeHtml(v, true);
            out += '"';
        }
        out += '>';
        // Void elements have no end tag, and children that one was given are not written.
        if (isVoidElement(tag_)) return;
    }
    for (auto& c : children_) c->serialize(out, depth + 1);
    if (type_ == Type::Element) {
        out += "</";
        out += tag_;
        out += '>';
    }
}

std::string DomNode::innerHTML() const {
    std::string out;
    // Starts at 1, the depth the children have in outerHTML, so both cut off at the same level.
    for (auto& c : children_) c->serialize(out, 1);
    return out;
}

std::string DomNode::outerHTML() const {
    std::string out;
    serialize(out, 0);
    return out;
}

bool DomNode::setInnerHTML(std::string_view html) {
    if (type_ != Type::Element) return false;
    // Parsed before the old children go, so `html` may view text they hold. Until then old and new
    // nodes both count towards the limit. If parsing gives nothing, the element ends up empty.
    auto nodes = document_->parseFragment(html);
    removeAllChildren();
    for (auto& n : nodes) appendChild(n);
    return true;
}

DomNode* DomNode::findElement(const std::function<bool(const DomNode&)>& match) const {
    // Depth first without recursion (trees built by scripts may be deep).
    std::vector<std::pair<const DomNode*, size_t>> stack{{this, 0}};
    while (!stack.empty()) {
        // Both are references into the stack, so `next` is advanced before emplace_back, which may
        // move the storage, and neither is used after it.
        auto& [node, next] = stack.back();
        if (next >= node->children_.size() || stack.size() > size_t(kMaxDomDepth)) {
            stack.pop_back();
            continue;
        }
        const DomNode* child = node->children_[next++].get();
        if (child->isElement()) {
            // Elements are tested in document order, a parent before its children, and the
            // starting node itself is not tested. `match` must not change the tree, as the stack
            // holds plain pointers and indexes.
            if (match(*child)) return const_cast<DomNode*>(child);
            stack.emplace_back(child, 0);
        }
    }
    return nullptr;
}

void DomNode::collectElements(const std::function<bool(const DomNode&)>& match, std::vector<DomNode*>& out) const {
    // Answering false each time makes the search visit every element it can reach. Matches are
    // added to `out`, which is not cleared first.
    findElement([&](const DomNode& n) {
        if (match(n)) out.push_back(const_cast<DomNode*>(&n));
        return false;
    });
}

// ---- DomDocument ----

DomDocument::DomDocument() { node_ = makeNode(DomNode::Type::Document); }  // after the counters are set

// Released here, while the document's other members still exist, because ending nodes call back
// into it.
DomDocument::~DomDocument() { node_.reset(); }

std::shared_ptr<DomNode> DomDocument::makeNode(DomNode::Type type) {
    // reserved_ lowers the limit while parse copies markup, keeping room for nodes it must be able
    // to add later.
    if (nodeCount_ + reserved_ >= kMaxDomNodes) return nullptr;
    ++nodeCount_;
    return std::shared_ptr<DomNode>(new DomNode(type, this, nextId_++));
}

std::shared_ptr<DomNode> DomDocument::createElement(std::string_view tag) {
    auto node = makeNode(DomNode::Type::Element);
    if (node) node->tag_ = lower(tag);
    return node;
}

std::shared_ptr<DomNode> DomDocument::createTextNode(std::string text) {
    auto node = makeNode(DomNode::Type::Text);
    if (node) node->data_ = std::move(text);
    return node;
}

std::unique_ptr<DomDocument> DomDocument::parse(std::string_view html) {
    auto document = std::make_unique<DomDocument>();
    // The markup's nodes leave room for the <html>, <head> and <body> added below.
    document->reserved_ = 3;
    // If libxml2 gives no document, the code below still builds an empty html, head and body.
    if (xmlDoc* doc = parseWithLibxml(html)) {
        for (xmlNode* n = doc->children; n; n = n->next) {
            // Skips what may stand beside the root, such as a doctype or comment.
            if (n->type != XML_ELEMENT_NODE) continue;
            auto element = document->createElement(reinterpret_cast<const char*>(n->name));
            if (!element) break;
            document->node_->appendChild(element);
            for (xmlAttr* a = n->properties; a; a = a->next) {
                xmlChar* value = xmlNodeListGetString(n->doc, a->children, 1);
                element->setAttribute(lower(reinterpret_cast<const char*>(a->name)),
                                      value ? reinterpret_cast<const char*>(value) : "");
                if (value) xmlFree(value);
            }
            convertChildren(*document, n, *element, 1);
            break;  // one root element
        }
        xmlFreeDoc(doc);
    }
    // Always html > head + body, whatever the markup gave.
    document->reserved_ = 0;
    // With the reserve released, the three possible creations below fit within the limit, so their
    // results are used without a null check.
    DomNode* root = document->documentElement();
    if (!root || root->tag() != "html") {
        auto html = document->createElement("html");
        // appendChild takes the old root out of the document node, so the new html becomes the
        // only element there.
        if (root) html->appendChild(document->node_->sharedChild(root));
        document->node_->appendChild(html);
        root = html.get();
    }
    if (!childElement(root, "head")) {
        auto head = document->createElement("head");
        root->insertBefore(head, root->children().empty() ? nullptr : root->children().front().get());
    }
    if (!childElement(root, "body")) {
        auto body = document->createElement("body");
        // Content that the parser left outside a body goes into the new one.
        std::vector<std::shared_ptr<DomNode>> loose;
        // Collected first, because each appendChild below removes a child from the list walked
        // here. A root with p and some text becomes head, then a body holding p and the text.
        for (auto& c : root->children())
            if (!(c->isElement() && c->tag() == "head")) loose.push_back(c);
        for (auto& c : loose) body->appendChild(c);
        root->appendChild(body);
    }
    document->dirty_ = true;
    return document;
}

std::vector<std::shared_ptr<DomNode>> DomDocument::parseFragment(std::string_view html) {
    std::vector<std::shared_ptr<DomNode>> out;
    // Wrapped so that the content lands in a body element that can be found again below.
    std::string wrapped = "<html><body>";
    wrapped += html.substr(0, std::min(html.size(), kMaxHtmlBytes));
    wrapped += "</body></html>";
    xmlDoc* doc = parseWithLibxml(wrapped);
    if (!doc) return out;
    xmlNode* root = xmlDocGetRootElement(doc);
    xmlNode* body = nullptr;
    for (xmlNode* n = root ? root->children : nullptr; n; n = n->next)
        if (n->type == XML_ELEMENT_NODE && xmlStrcasecmp(n->name, BAD_CAST "body") == 0) body = n;
    if (body) {
        // A temporary parent that counts as a node itself; with no room for it the result is
        // empty.
        auto holder = createElement("body");
        if (holder) {
            convertChildren(*this, body, *holder, 1);
            // The pointers are copied before the holder lets go; the other way round the nodes
            // would be destroyed. Clearing the holder also resets their parent_, so they are
            // returned detached.
            out = holder->children();
            holder->removeAllChildren();
        }
    }
    xmlFreeDoc(doc);
    return out;
}

DomNode* DomDocument::documentElement() const {
    for (auto& c : node_->children())
        if (c->isElement()) return c.get();
    return nullptr;
}

DomNode* DomDocument::head() const { return childElement(documentElement(), "head"); }

DomNode* DomDocument::body() const { return childElement(documentElement(), "body"); }

DomNode* DomDocument::elementById(std::string_view id) const {
    // An empty id finds nothing, even if an element carries an empty id attribute.
    if (id.empty()) return nullptr;
    // An element without an id gives nullopt, which equals no string. Of several with the same id,
    // the first in document order wins.
    return node_->findElement([&](const DomNode& n) { return n.attribute("id") == std::optional<std::string>(id); });
}

// ---- helpers ----

std::string escapeHtml(std::string_view text, bool attribute) {
    std::string out;
    out.reserve(text.size());
    // One pass over the input, so the ampersands of the added entities are not escaped again.
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"':
                // Quotes need escaping only in attribute values, which serialize puts between
                // double quotes.
                if (attribute) out += "&quot;";
                else out += c;
                break;
            default: out += c;
        }
    }
    return out;
}

bool isVoidElement(std::string_view tag) {
    return std::find(std::begin(kVoidElements), std::end(kVoidElements), tag) != std::end(kVoidElements);
}

std::vector<std::pair<std::string, std::string>> parseStyleDeclarations(std::string_view style) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const std::string& part : split(style, ";", true)) {
        // Only the first colon separates, so later ones stay in the value: "filter: progid:x"
        // gives the name "filter" and the value "progid:x".
        size_t colon = part.find(':');
        if (colon == std::string::npos) continue;
        std::string name = toLower(trim(part.substr(0, colon)));
        std::string value = trim(part.substr(colon + 1));
        if (name.empty()) continue;
        bool replaced = false;
        for (auto& d : out)
            if (d.first == name) {
                // A later declaration wins but keeps the first one's place: "color: red; top: 0;
                // COLOR: blue" gives color blue, then top 0.
                d.second = value;
                replaced = true;
            }
        if (!replaced) out.emplace_back(std::move(name), std::move(value));
    }
    return out;
}

std::string formatStyleDeclarations(const std::vector<std::pair<std::string, std::string>>& declarations) {
    std::string out;
    for (auto& [n, v] : declarations) {
        // The separator goes between declarations only, with none at the end: "color: blue; top:
        // 0".
        if (!out.empty()) out += "; ";
        out += n + ": " + v;
    }
    return out;
}

// Turns a script's style name into the CSS one: "backgroundColor" gives "background-color". float
// is a reserved word in older scripts, hence the special name.
std::string cssPropertyName(std::string_view scriptName) {
    if (scriptName == "cssFloat") return "float";
    std::string out;
    for (char c : scriptName) {
        // The cast matters: passing a negative char to isupper or tolower is undefined.
        if (std::isupper(static_cast<unsigned char>(c))) {
            out += '-';
            out += char(std::tolower(static_cast<unsigned char>(c)));
        } else {
            out += c;
        }
    }
    // "webkitTransform" has become "webkit-transform" and still needs its leading dash.
    // "WebkitTransform" already got one from its capital, so it does not match here.
    for (std::string_view prefix : {"webkit-", "moz-", "ms-"})
        if (startsWith(out, prefix)) return "-" + out;
    return out;
}

}  // namespace rh
