// The web view's document tree: elements, text and the document node, built from HTML by
// libxml2's HTML parser (which recovers from any broken markup: what parses is kept) and edited by
// the page's scripts.
//
// Ownership: a node owns its children (shared_ptr down the tree); `parent` is a plain back pointer,
// cleared when the parent lets the child go or ends. Tearing down a deep tree is iterative, so no
// depth of nesting a page or script builds can exhaust the stack; walks that recurse (serialising,
// text, layout) stop at kMaxDomDepth levels. A document counts its nodes: past kMaxDomNodes new
// ones are refused (scripts get an error).
//
// Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace rh {

inline constexpr int kMaxDomDepth = 256;
inline constexpr size_t kMaxDomNodes = 200000;
inline constexpr size_t kMaxHtmlBytes = 8u << 20;  // markup beyond this is not parsed

class DomDocument;

class DomNode {
public:
    enum class Type { Document = 9, Element = 1, Text = 3 };

    ~DomNode();
    DomNode(const DomNode&) = delete;
    DomNode& operator=(const DomNode&) = delete;

    Type type() const { return type_; }
    bool isElement() const { return type_ == Type::Element; }
    bool isText() const { return type_ == Type::Text; }
    uint32_t id() const { return id_; }  // unique within its document, never reused
    DomDocument* document() const { return document_; }

    // Elements: the tag name, lower case ("div").
    const std::string& tag() const { return tag_; }
    // Text nodes: the text (UTF-8).
    const std::string& data() const { return data_; }
    void setData(std::string data) { data_ = std::move(data); }

    // Attributes in the order set; names lower case.
    const std::vector<std::pair<std::string, std::string>>& attributes() const { return attributes_; }
    std::optional<std::string> attribute(std::string_view name) const;
    void setAttribute(std::string_view name, std::string value);
    void removeAttribute(std::string_view name);

    DomNode* parent() const { return parent_; }
    const std::vector<std::shared_ptr<DomNode>>& children() const { return children_; }
    // Inserts `child` before `reference` (at the end when nullptr), taking it from its old parent.
    // Refused (false) when `child` is this node or one of its ancestors, when `reference` is not a
    // child of this node, or when this node cannot have children (text).
    bool insertBefore(const std::shared_ptr<DomNode>& child, const DomNode* reference);
    bool appendChild(const std::shared_ptr<DomNode>& child) { return insertBefore(child, nullptr); }
    // Removes `child` (false when it is not a child of this node).
    bool removeChild(const DomNode* child);
    void removeAllChildren();
    std::shared_ptr<DomNode> sharedChild(const DomNode* child) const;
    bool isInclusiveAncestorOf(const DomNode* node) const;

    // The text of every text node below, in order.
    std::string textContent() const;
    // Replaces the children by one text node (none for "").
    bool setTextContent(std::string text);
    // The children as HTML / replaced by the children parsed from `html`.
    std::string innerHTML() const;
    bool setInnerHTML(std::string_view html);
    std::string outerHTML() const;

    // The first element below (this one excluded), depth first, that `match` accepts.
    DomNode* findElement(const std::function<bool(const DomNode&)>& match) const;
    void collectElements(const std::function<bool(const DomNode&)>& match, std::vector<DomNode*>& out) const;

private:
    friend class DomDocument;
    DomNode(Type type, DomDocument* document, uint32_t id) : type_(type), id_(id), document_(document) {}
    void serialize(std::string& out, int depth) const;
    void appendText(std::string& out, int depth) const;

    Type type_;
    uint32_t id_;
    DomDocument* document_;
    DomNode* parent_ = nullptr;
    std::string tag_;
    std::string data_;
    std::vector<std::pair<std::string, std::string>> attributes_;
    std::vector<std::shared_ptr<DomNode>> children_;
};

class DomDocument {
public:
    DomDocument();
    ~DomDocument();
    DomDocument(const DomDocument&) = delete;
    DomDocument& operator=(const DomDocument&) = delete;

    // A document from HTML: always with <html>, <head> and <body> (added when the markup lacks
    // them); markup past kMaxHtmlBytes is dropped.
    static std::unique_ptr<DomDocument> parse(std::string_view html);

    const std::shared_ptr<DomNode>& node() const { return node_; }
    DomNode* documentElement() const;
    DomNode* head() const;
    DomNode* body() const;
    DomNode* elementById(std::string_view id) const;

    // New detached nodes; nullptr past kMaxDomNodes. Tags are lower-cased.
    std::shared_ptr<DomNode> createElement(std::string_view tag);
    std::shared_ptr<DomNode> createTextNode(std::string text);
    // The nodes `html` parses into as the children of a <body>, detached (for innerHTML).
    std::vector<std::shared_ptr<DomNode>> parseFragment(std::string_view html);
    size_t nodeCount() const { return nodeCount_; }

    // Set by every change of the tree, its attributes or text; the view clears it after layout.
    bool isDirty() const { return dirty_; }
    void setDirty(bool dirty) { dirty_ = dirty; }

private:
    friend class DomNode;
    std::shared_ptr<DomNode> makeNode(DomNode::Type type);
    void nodeEnded() { --nodeCount_; }

    std::shared_ptr<DomNode> node_;
    uint32_t nextId_ = 1;
    size_t nodeCount_ = 0;
    size_t reserved_ = 0;  // nodes kept free while the markup is read (parse)
    bool dirty_ = true;
};

// HTML escaping for text and attribute values.
std::string escapeHtml(std::string_view text, bool attribute);
// Elements without content or end tag ("img", "br", ...).
bool isVoidElement(std::string_view tag);

// Inline styles: "color: red; width: 10px" as (property, value) pairs, properties lower case.
std::vector<std::pair<std::string, std::string>> parseStyleDeclarations(std::string_view style);
std::string formatStyleDeclarations(const std::vector<std::pair<std::string, std::string>>& declarations);
// A script's property name as a CSS property: "backgroundColor" -> "background-color",
// "webkitUserSelect" -> "-webkit-user-select", "cssFloat" -> "float".
std::string cssPropertyName(std::string_view scriptName);

}  // namespace rh
