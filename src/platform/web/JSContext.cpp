/*
 * Runs a web page's scripts in a Duktape heap against the page's document tree. Scripts reach the
 * tree through native functions that name nodes by number, and the app reaches the scripts by
 * evaluating source, reading and setting globals, and calling the entry points the prelude
 * returns. Calls into the engine go through one protected runner, which sets the deadline, counts
 * nesting, logs failures and tells the host when the outermost run ends. The allocators and the
 * time-out hook find the same state through the heap's user data, so memory and time limits hold
 * inside the engine too. The prelude must have run before any event or timer can be delivered.
 */
#include "platform/web/JSContext.h"

#include <duktape.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <unordered_map>

#include "platform/base/Log.h"
#include "platform/base/Result.h"
#include "platform/base/Strings.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/web/Dom.h"
#include "platform/web/ScriptPrelude.h"

namespace rh {

namespace {

// CPU time of the calling thread, not wall time: time the thread spends asleep or preempted is not
// charged to a script. Deadlines are points on this clock, so they must be set and compared on the
// same thread.
double threadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// The block's requested size is stored at the start of this header; the rest is padding.
constexpr size_t kAllocHeader = 16;  // keeps the engine's blocks 16-byte aligned
// The outermost value has depth 0, so depths 0 to 64 are converted and whatever lies at depth 65
// becomes null.
constexpr int kMaxValueDepth = 64;
// Applies to repeating timers alone; a one-shot timer may have a delay of 0.
constexpr double kMinTimerSeconds = 0.004;
constexpr size_t kMaxPendingTimers = 1000;
constexpr int kMaxConsoleLines = 1000;  // per page

}  // namespace

// The state behind one page's context. Its address is the heap's user data and is captured by
// timer callbacks, so it must stay put until the timers are cancelled and the heap is destroyed.
// The document and the host are plain references: nothing here keeps them alive.
struct JSContext::Impl {
    DomDocument& document;
    ScriptHost& host;
    duk_context* ctx = nullptr;
    size_t heapUsed = 0;
    // Refusals since the last allocation that fitted; the second one marks the heap as exhausted.
    int refusedInARow = 0;
    int consoleLines = 0;
    bool exhausted = false;  // this run filled the heap
    // Ids the scripts hold: the nodes stay alive for the page's life.
    std::unordered_map<uint32_t, std::shared_ptr<DomNode>> nodes;
    struct PageTimer {
        std::shared_ptr<Timer> timer;
        bool repeat = false;
    };
    // Pending timers under the ids the scripts chose. One-shot timers leave when they fire, so the
    // size is the number still to come.
    std::map<int, PageTimer> timers;
    int depth = 0;  // runs in progress (an app evaluation from inside a run nests)
    // On the thread CPU clock; meaningful only while depth is above 0. Nested runs keep the
    // outermost run's deadline.
    double deadline = 0;
    bool expired = false;
    // The last outermost run's error text, empty after a success. A nested run's failure is logged
    // but not stored here.
    std::string exception;
    bool timedOut = false;

    Impl(DomDocument& d, ScriptHost& h) : document(d), host(h) {}

    // With no run in progress the answer is no, because the deadline left by the last run is
    // stale. Once expired, the answer stays yes without reading the clock again, until the
    // outermost run resets the flag; that is what keeps the engine throwing.
    bool checkTimeout() {
        if (depth == 0) return false;
        if (expired) return true;
        if (threadCpuSeconds() >= deadline) expired = true;
        return expired;
    }

    // The page's own runs (its scripts, timers and events) share one budget per main-loop turn:
    // the turn opens with the first such run and closes when the loop reaches the task that run
    // posted, so runs that come one after another in one turn together stop at kRunLimitSeconds.
    struct TurnBudget {
        bool open = false;
        double deadline = 0;
        bool logged = false;
    };
    // Shared so that the task posted to the main loop can hold it weakly: if the context ends
    // before the loop gets there, the task finds nothing and does nothing.
    std::shared_ptr<TurnBudget> turn = std::make_shared<TurnBudget>();

    // Runs `body` (pushing one result) protected, within the limits; logs a failure. A page run
    // (`pageRun`) also keeps within the turn's budget: one that starts past it does not run.
    template <class Body>
    bool run(const char* what, Body body, bool pageRun = false);
    // Opens the turn's budget if needed; false (logged once a turn) when it is spent.
    bool enterTurn(const char* what, double now);

    // Pushes a node's id, or -1 for no node, and keeps the node alive from then on. A raw pointer
    // cannot be turned into an owner by itself, so the owner is fetched from the parent's child
    // list. A parentless node that is neither the document node nor already held therefore comes
    // out as -1.
    void pushNode(duk_context* c, DomNode* node) {
        if (!node) {
            duk_push_int(c, -1);
            return;
        }
        if (!nodes.count(node->id())) {
            std::shared_ptr<DomNode> shared;
            // The document node has no parent to ask, so its owner comes from the document.
            if (node == document.node().get()) shared = document.node();
            else if (node->parent()) shared = node->parent()->sharedChild(node);
            if (!shared) {
                duk_push_int(c, -1);
                return;
            }
            nodes.emplace(node->id(), std::move(shared));
        }
        duk_push_number(c, double(node->id()));
    }
    // For nodes just created: they have no parent yet, and this table becomes their only owner
    // once the native returns. Without the entry the node would end before the script could insert
    // it.
    void pushNodeShared(duk_context* c, const std::shared_ptr<DomNode>& node) {
        if (!node) {
            duk_push_int(c, -1);
            return;
        }
        nodes.emplace(node->id(), node);
        duk_push_number(c, double(node->id()));
    }
    // Turns a script's number back into a node. Only ids handed out earlier are found, so a
    // made-up number gives nullptr. The negated comparison also rejects NaN, and the upper bound
    // keeps the cast to uint32_t in range; a fraction is cut off, so 7.5 finds node 7.
    DomNode* nodeAt(duk_context* c, duk_idx_t index) {
        if (!duk_is_number(c, index)) return nullptr;
        double d = duk_get_number(c, index);
        if (!(d >= 0) || d > 4e9) return nullptr;
        auto it = nodes.find(uint32_t(d));
        return it == nodes.end() ? nullptr : it->second.get();
    }
    // Leaves one new array on top of the stack; each put pops the id just pushed.
    void pushNodeList(duk_context* c, const std::vector<DomNode*>& list) {
        duk_idx_t array = duk_push_array(c);
        duk_uarridx_t i = 0;
        for (DomNode* n : list) {
            pushNode(c, n);
            duk_put_prop_index(c, array, i++);
        }
    }
    void scheduleTimer(int id, double seconds, bool repeat);
    void fireTimer(int id);
    void callEntry(const char* name, double argument, bool hasArgument);
};

}  // namespace rh

// Duktape's time-out hook (DUK_USE_EXEC_TIMEOUT_CHECK in our build of the engine): checked every
// few thousand instructions; once it answers 1, the engine throws and keeps throwing until the run
// is left, so no catch block can keep a runaway script going.
int reelhopScriptTimedOut(void* heapUserData) {
    // The user data is the Impl passed to duk_create_heap, the same pointer the allocators
    // receive.
    auto* impl = static_cast<rh::JSContext::Impl*>(heapUserData);
    return impl && impl->checkTimeout() ? 1 : 0;
}

namespace rh {

namespace {

// Recovers the Impl from any context of the heap, since the natives are plain C functions and have
// no object of their own. The reference is valid as long as the heap is.
JSContext::Impl& implOf(duk_context* c) {
    duk_memory_functions funcs;
    duk_get_memory_functions(c, &funcs);
    return *static_cast<JSContext::Impl*>(funcs.udata);
}

// ---- the heap's memory, limited ----

// Whether an allocation of `grow` more bytes is refused. Near the limit the engine collects and
// retries every failed allocation; a script whose live data fills the heap would crawl on, one full
// collection per allocation, without reaching its time check. So once a retry after a collection
// still finds no room, the run's heap counts as exhausted: every allocation fails until the run has
// unwound, which ends it at once.
bool allocationRefused(JSContext::Impl& impl, size_t grow) {
    if (impl.depth > 0 && impl.exhausted) return true;
    // Counts the sizes the engine asked for, without the headers, so the process uses somewhat
    // more than this limit.
    if (impl.heapUsed + grow <= JSContext::kHeapLimitBytes) {
        impl.refusedInARow = 0;
        return false;
    }
    // The first refusal leaves the count at 1 and lets the engine collect and retry; a second with
    // no fitting allocation in between sets the flag. Outside a run nothing is counted, as no run
    // would be there to clear it.
    if (impl.depth > 0 && ++impl.refusedInARow >= 2) impl.exhausted = true;
    return true;
}

// Returns a pointer 16 bytes into the real block. The size goes into the header because the engine
// does not pass it back when freeing, and the count could not be lowered without it.
void* heapAlloc(void* udata, duk_size_t size) {
    auto* impl = static_cast<JSContext::Impl*>(udata);
    if (size == 0) return nullptr;
    if (allocationRefused(*impl, size)) return nullptr;
    auto* block = static_cast<char*>(std::malloc(size + kAllocHeader));
    if (!block) return nullptr;
    std::memcpy(block, &size, sizeof(size));
    impl->heapUsed += size;
    return block + kAllocHeader;
}

// Takes the recorded size off the count before the block goes. The pointer must come from
// heapAlloc or heapRealloc, as the header is read from just before it.
void heapFree(void* udata, void* pointer) {
    if (!pointer) return;
    auto* impl = static_cast<JSContext::Impl*>(udata);
    char* block = static_cast<char*>(pointer) - kAllocHeader;
    size_t size;
    std::memcpy(&size, block, sizeof(size));
    impl->heapUsed -= size;
    std::free(block);
}

// Follows realloc's contract: a null pointer allocates, size 0 frees, and on failure the old block
// stays valid and counted.
void* heapRealloc(void* udata, void* pointer, duk_size_t size) {
    auto* impl = static_cast<JSContext::Impl*>(udata);
    if (!pointer) return heapAlloc(udata, size);
    if (size == 0) {
        heapFree(udata, pointer);
        return nullptr;
    }
    char* block = static_cast<char*>(pointer) - kAllocHeader;
    size_t old;
    std::memcpy(&old, block, sizeof(old));
    // Only the growth is checked: going from 100 to 160 bytes asks for 60 more. Shrinking is never
    // refused, even when the heap is exhausted.
    if (size > old && allocationRefused(*impl, size - old)) return nullptr;
    auto* grown = static_cast<char*>(std::realloc(block, size + kAllocHeader));
    if (!grown) return nullptr;
    // realloc carried the old header along, so it must be rewritten; otherwise a later free would
    // subtract the old size.
    std::memcpy(grown, &size, sizeof(size));
    impl->heapUsed = impl->heapUsed - old + size;
    return grown + kAllocHeader;
}

void heapFatal(void*, const char* message) {
    // Only reached by an error outside every protected call, which this file never makes.
    RH_LOG(Error) << "web script engine fatal error: " << (message ? message : "");
    std::abort();
}

// Copies an argument as a string, converting the stack slot in place. The safe variant turns an
// error thrown by the value's own toString into text instead of passing it on. An argument left
// out reads as "undefined". The length is explicit, so zero bytes inside the text survive.
std::string stringArg(duk_context* c, duk_idx_t index) {
    duk_size_t length = 0;
    const char* s = duk_safe_to_lstring(c, index, &length);
    return std::string(s, length);
}

// ---- the native primitives (`N` of the prelude) ----

#define RH_NODE_ARG(name, index)                       \
    DomNode* name = implOf(c).nodeAt(c, index);        \
    if (!name) return DUK_RET_TYPE_ERROR

// The natives share Duktape's convention: returning 1 makes the top of the stack the result, 0
// gives undefined, and a negative DUK_RET code throws that error into the script. A node argument
// that is not a known id is a TypeError.
duk_ret_t nNodeType(duk_context* c) {
    RH_NODE_ARG(node, 0);
    duk_push_int(c, int(node->type()));
    return 1;
}

duk_ret_t nTag(duk_context* c) {
    RH_NODE_ARG(node, 0);
    duk_push_lstring(c, node->tag().data(), node->tag().size());
    return 1;
}

duk_ret_t nParent(duk_context* c) {
    RH_NODE_ARG(node, 0);
    implOf(c).pushNode(c, node->parent());
    return 1;
}

// With a true second argument, text nodes are left out.
duk_ret_t nChildren(duk_context* c) {
    RH_NODE_ARG(node, 0);
    bool elementsOnly = duk_to_boolean(c, 1);
    std::vector<DomNode*> list;
    for (auto& child : node->children())
        if (!elementsOnly || child->isElement()) list.push_back(child.get());
    implOf(c).pushNodeList(c, list);
    return 1;
}

// A negative second argument asks for the previous sibling, anything else for the next. The node
// is searched for in its parent's list, so the cost grows with the number of siblings. The first
// child asked for its previous one computes index -1, finds nothing and yields -1, as does a node
// without a parent.
duk_ret_t nSibling(duk_context* c) {
    RH_NODE_ARG(node, 0);
    int direction = duk_to_int(c, 1) < 0 ? -1 : 1;
    DomNode* parent = node->parent();
    DomNode* found = nullptr;
    if (parent) {
        auto& siblings = parent->children();
        for (size_t i = 0; i < siblings.size(); ++i) {
            if (siblings[i].get() != node) continue;
            long j = long(i) + direction;
            if (j >= 0 && size_t(j) < siblings.size()) found = siblings[size_t(j)].get();
            break;
        }
    }
    implOf(c).pushNode(c, found);
    return 1;
}

duk_ret_t nText(duk_context* c) {
    RH_NODE_ARG(node, 0);
    std::string text = node->textContent();
    duk_push_lstring(c, text.data(), text.size());
    return 1;
}

duk_ret_t nSetText(duk_context* c) {
    RH_NODE_ARG(node, 0);
    if (!node->setTextContent(stringArg(c, 1))) return DUK_RET_RANGE_ERROR;
    return 0;
}

// A true second argument includes the node's own tag, otherwise only its children are written.
duk_ret_t nHtml(duk_context* c) {
    RH_NODE_ARG(node, 0);
    std::string html = duk_to_boolean(c, 1) ? node->outerHTML() : node->innerHTML();
    duk_push_lstring(c, html.data(), html.size());
    return 1;
}

duk_ret_t nSetHtml(duk_context* c) {
    RH_NODE_ARG(node, 0);
    if (!node->setInnerHTML(stringArg(c, 1))) return DUK_RET_TYPE_ERROR;
    return 0;
}

// An absent attribute gives null, so scripts can tell it from an empty one.
duk_ret_t nGetAttr(duk_context* c) {
    RH_NODE_ARG(node, 0);
    auto value = node->attribute(stringArg(c, 1));
    if (value) duk_push_lstring(c, value->data(), value->size());
    else duk_push_null(c);
    return 1;
}

duk_ret_t nSetAttr(duk_context* c) {
    RH_NODE_ARG(node, 0);
    if (!node->isElement()) return DUK_RET_TYPE_ERROR;
    std::string name = stringArg(c, 1);
    // These characters end or split a name in markup, so an attribute named with one would not
    // read back as the same attribute after serialising.
    if (name.empty() || name.find_first_of(" \t\n\"'<>/=") != std::string::npos) return DUK_RET_SYNTAX_ERROR;
    node->setAttribute(name, stringArg(c, 2));
    return 0;
}

duk_ret_t nRemoveAttr(duk_context* c) {
    RH_NODE_ARG(node, 0);
    node->removeAttribute(stringArg(c, 1));
    return 0;
}

duk_ret_t nCssName(duk_context* c) {
    std::string name = cssPropertyName(stringArg(c, 0));
    duk_push_lstring(c, name.data(), name.size());
    return 1;
}

// Reads the inline style attribute only, not the outcome of style sheets. When a property is
// declared twice the later one wins, and one that is absent gives an empty string.
duk_ret_t nGetStyle(duk_context* c) {
    RH_NODE_ARG(node, 0);
    std::string property = toLower(stringArg(c, 1));
    std::string value;
    for (auto& [n, v] : parseStyleDeclarations(node->attribute("style").value_or("")))
        if (n == property) value = v;
    duk_push_lstring(c, value.data(), value.size());
    return 1;
}

// Rewrites the style attribute with one property changed. From "color: red; width: 10px", setting
// width to "5px" replaces it in place, setting it to "" drops it, and a property not yet there is
// added at the end. Duplicates of the property are all changed or all dropped.
duk_ret_t nSetStyle(duk_context* c) {
    RH_NODE_ARG(node, 0);
    if (!node->isElement()) return DUK_RET_TYPE_ERROR;
    std::string property = toLower(stringArg(c, 1));
    std::string value = stringArg(c, 2);
    // Ignored without an error: a value such as "red; width: 9px" would otherwise slip a second
    // declaration into the attribute.
    if (value.find_first_of(";{}") != std::string::npos) return 0;  // one value, not more declarations
    auto declarations = parseStyleDeclarations(node->attribute("style").value_or(""));
    bool found = false;
    for (auto it = declarations.begin(); it != declarations.end();) {
        if (it->first == property) {
            found = true;
            if (value.empty()) {
                it = declarations.erase(it);
                // erase already returned the next entry; advancing again would skip one.
                continue;
            }
            it->second = value;
        }
        ++it;
    }
    if (!found && !value.empty()) declarations.emplace_back(property, value);
    node->setAttribute("style", formatStyleDeclarations(declarations));
    return 0;
}

// A negative or missing third argument means insertion at the end.
duk_ret_t nInsert(duk_context* c) {
    RH_NODE_ARG(parent, 0);
    RH_NODE_ARG(child, 1);
    DomNode* reference = duk_get_number_default(c, 2, -1) < 0 ? nullptr : implOf(c).nodeAt(c, 2);
    auto& impl = implOf(c);
    // The lookup cannot fail, as the child was just found in this table. The local copy also owns
    // the child while it moves from its old parent to the new one.
    auto shared = impl.nodes.at(child->id());
    if (!parent->insertBefore(shared, reference)) return DUK_RET_TYPE_ERROR;  // a cycle, or not a child
    return 0;
}

// The removed node stays in the table, so the script can go on using its id and insert it
// elsewhere.
duk_ret_t nRemove(duk_context* c) {
    RH_NODE_ARG(parent, 0);
    RH_NODE_ARG(child, 1);
    if (!parent->removeChild(child)) return DUK_RET_TYPE_ERROR;
    return 0;
}

// Letters, digits and hyphens are allowed in a tag, so it cannot carry markup into the serialised
// HTML. The new node is detached until a script inserts it.
duk_ret_t nCreateElement(duk_context* c) {
    std::string tag = stringArg(c, 0);
    if (tag.empty() || tag.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-") !=
                           std::string::npos)
        return DUK_RET_SYNTAX_ERROR;
    auto node = implOf(c).document.createElement(tag);
    if (!node) return DUK_RET_RANGE_ERROR;  // the document is full
    implOf(c).pushNodeShared(c, node);
    return 1;
}

duk_ret_t nCreateText(duk_context* c) {
    auto node = implOf(c).document.createTextNode(stringArg(c, 0));
    if (!node) return DUK_RET_RANGE_ERROR;
    implOf(c).pushNodeShared(c, node);
    return 1;
}

duk_ret_t nDocumentNode(duk_context* c) {
    implOf(c).pushNode(c, implOf(c).document.node().get());
    return 1;
}

duk_ret_t nRoot(duk_context* c) {
    implOf(c).pushNode(c, implOf(c).document.documentElement());
    return 1;
}

duk_ret_t nBody(duk_context* c) {
    implOf(c).pushNode(c, implOf(c).document.body());
    return 1;
}

duk_ret_t nHead(duk_context* c) {
    implOf(c).pushNode(c, implOf(c).document.head());
    return 1;
}

// No match gives -1, through pushNode's handling of a null node.
duk_ret_t nById(duk_context* c) {
    implOf(c).pushNode(c, implOf(c).document.elementById(stringArg(c, 0)));
    return 1;
}

// Searches below the node, leaving the node itself out. Tags are stored in lower case and compared
// exactly, so "div" matches where "DIV" does not; "*" takes every element.
duk_ret_t nByTag(duk_context* c) {
    RH_NODE_ARG(node, 0);
    std::string tag = stringArg(c, 1);
    std::vector<DomNode*> list;
    node->collectElements([&](const DomNode& n) { return tag == "*" || n.tag() == tag; }, list);
    implOf(c).pushNodeList(c, list);
    return 1;
}

duk_ret_t nByClass(duk_context* c) {
    RH_NODE_ARG(node, 0);
    std::string name = stringArg(c, 1);
    std::vector<DomNode*> list;
    node->collectElements(
        [&](const DomNode& n) {
            // Spaces around both sides make the search match whole names: " btn primary " contains
            // " btn " but not " prim ".
            std::string classes = " " + n.attribute("class").value_or("") + " ";
            for (char& ch : classes)
                if (ch == '\t' || ch == '\n') ch = ' ';
            return !name.empty() && classes.find(" " + name + " ") != std::string::npos;
        },
        list);
    implOf(c).pushNodeList(c, list);
    return 1;
}

// Scripts choose the id, and it comes back as the argument of the "fireTimer" entry point. The
// number of pending timers is limited, repeating ones included.
duk_ret_t nSchedule(duk_context* c) {
    if (implOf(c).timers.size() >= kMaxPendingTimers) return DUK_RET_RANGE_ERROR;
    int id = duk_to_int(c, 0);
    double ms = duk_to_number(c, 1);
    // Written as a negation so that NaN, from a delay that is not a number, becomes 0 as well as
    // negative delays.
    if (!(ms >= 0)) ms = 0;
    // Milliseconds become seconds: 250 gives 0.25, and the cap of 1e9 ms gives a million seconds.
    implOf(c).scheduleTimer(id, std::min(ms, 1e9) / 1000.0, duk_to_boolean(c, 2));
    return 0;
}

// An id that is unknown, or whose one-shot timer has already fired, is ignored.
duk_ret_t nUnschedule(duk_context* c) {
    auto& impl = implOf(c);
    auto it = impl.timers.find(duk_to_int(c, 0));
    if (it != impl.timers.end()) {
        it->second.timer->invalidate();
        impl.timers.erase(it);
    }
    return 0;
}

// The host is called in the middle of the run. If it evaluates a script from here, that run nests
// and shares this one's deadline.
duk_ret_t nNavigate(duk_context* c) {
    implOf(c).host.scriptRequestsNavigation(stringArg(c, 0));
    return 0;
}

duk_ret_t nHref(duk_context* c) {
    std::string href = implOf(c).host.scriptLocation();
    duk_push_lstring(c, href.data(), href.size());
    return 1;
}

duk_ret_t nActivate(duk_context* c) {
    RH_NODE_ARG(node, 0);
    implOf(c).host.scriptActivatesElement(*node);
    return 0;
}

duk_ret_t nLog(duk_context* c) {
    auto& impl = implOf(c);
    if (impl.consoleLines >= kMaxConsoleLines) return 0;
    // The last permitted line is spent on this notice, so a page gets 999 lines of its own and
    // then silence.
    if (++impl.consoleLines == kMaxConsoleLines) {
        RH_LOG(Info) << "web console: the page's further output is dropped";
        return 0;
    }
    int level = duk_to_int(c, 0);
    std::string text = stringArg(c, 1);
    // The limit is in bytes, so one long message cannot flood the log.
    if (text.size() > 4096) text.resize(4096);
    LogLevel l = level <= 0 ? LogLevel::Debug : level == 1 ? LogLevel::Info : level == 2 ? LogLevel::Warning : LogLevel::Error;
    ::rh::LogLine(l, __FILE__, __LINE__) << "web console: " << text;
    return 0;
}

// Gives a two-element array, width first.
duk_ret_t nViewport(duk_context* c) {
    auto& impl = implOf(c);
    duk_idx_t array = duk_push_array(c);
    duk_push_number(c, impl.host.scriptViewportWidth());
    duk_put_prop_index(c, array, 0);
    duk_push_number(c, impl.host.scriptViewportHeight());
    duk_put_prop_index(c, array, 1);
    return 1;
}

// The number is each function's argument count. The engine fills missing arguments with undefined
// up to it and drops extra ones, so a native can read those positions without checking how many
// were passed. The null entry ends the list.
const duk_function_list_entry kNatives[] = {
    {"nodeType", nNodeType, 1},       {"tag", nTag, 1},
    {"parent", nParent, 1},           {"children", nChildren, 2},
    {"sibling", nSibling, 2},         {"text", nText, 1},
    {"setText", nSetText, 2},         {"html", nHtml, 2},
    {"setHTML", nSetHtml, 2},         {"getAttr", nGetAttr, 2},
    {"setAttr", nSetAttr, 3},         {"removeAttr", nRemoveAttr, 2},
    {"cssName", nCssName, 1},         {"getStyle", nGetStyle, 2},
    {"setStyle", nSetStyle, 3},       {"insert", nInsert, 3},
    {"remove", nRemove, 2},           {"createElement", nCreateElement, 1},
    {"createText", nCreateText, 1},   {"documentNode", nDocumentNode, 0},
    {"root", nRoot, 0},               {"body", nBody, 0},
    {"head", nHead, 0},               {"byId", nById, 1},
    {"byTag", nByTag, 2},             {"byClass", nByClass, 2},
    {"schedule", nSchedule, 3},       {"unschedule", nUnschedule, 1},
    {"navigate", nNavigate, 1},       {"href", nHref, 0},
    {"activate", nActivate, 1},       {"log", nLog, 2},
    {"viewport", nViewport, 0},       {nullptr, nullptr, 0},
};

// ---- values between the app and the page ----

void pushValue(duk_context* c, const Value& v, int depth) {
    if (depth > kMaxValueDepth) {
        duk_push_null(c);
        return;
    }
    switch (v.kind()) {
        case Value::Kind::Bool: duk_push_boolean(c, *v.ifBool()); return;
        // Script numbers are doubles, so integers beyond 2^53 may be rounded.
        case Value::Kind::Int: duk_push_number(c, double(*v.ifInt())); return;
        case Value::Kind::Double: duk_push_number(c, *v.ifDouble()); return;
        case Value::Kind::String: duk_push_lstring(c, v.ifString()->data(), v.ifString()->size()); return;
        // A date becomes a plain number of milliseconds since 1970: 1.5 seconds gives 1500. Read
        // back, it is a number, not a date.
        case Value::Kind::Date: duk_push_number(c, v.ifDate()->secondsSince1970() * 1000.0); return;
        case Value::Kind::Array: {
            duk_idx_t array = duk_push_array(c);
            duk_uarridx_t i = 0;
            for (const Value& e : *v.ifArray()) {
                pushValue(c, e, depth + 1);
                duk_put_prop_index(c, array, i++);
            }
            return;
        }
        case Value::Kind::Dictionary: {
            duk_idx_t object = duk_push_object(c);
            for (const auto& [key, e] : *v.ifDictionary()) {
                pushValue(c, e, depth + 1);
                duk_put_prop_lstring(c, object, key.data(), key.size());
            }
            return;
        }
        default: duk_push_null(c); return;
    }
}

// The value on top as JSON text ("null" for what JSON cannot say).
std::string topAsJson(duk_context* c) {
    if (duk_is_undefined(c, -1) || duk_is_function(c, -1)) return "null";
    // Encoding replaces the value on the stack by its text, so a copy is encoded and popped,
    // leaving the original as it was. The encoder throws on a cyclic value, so this must be called
    // inside a protected run.
    duk_dup_top(c);
    const char* json = duk_json_encode(c, -1);
    std::string out = json ? json : "null";
    duk_pop(c);
    return out;
}

}  // namespace

// The deadline is fixed when the turn opens and lies on the thread's CPU clock, so other work the
// thread does in the same turn uses it up too. With a limit of 2 s and a turn opened at 10, a
// script that ends at 11.5 leaves 0.5 for the next run, and a run starting at 12 is refused.
bool JSContext::Impl::enterTurn(const char* what, double now) {
    if (!turn->open) {
        turn->open = true;
        turn->deadline = now + kRunLimitSeconds;
        turn->logged = false;
        RunLoop::main().post([t = std::weak_ptr<TurnBudget>(turn)] {
            if (auto budget = t.lock()) budget->open = false;
        });
    }
    if (now < turn->deadline) return true;
    if (!turn->logged) {
        turn->logged = true;
        RH_LOG(Warning) << "web script error: the page's scripts used their " << int(kRunLimitSeconds * 1000)
                        << " ms of this turn: later runs of the turn are stopped (first: " << what << ")";
    }
    return false;
}

// Only the outermost run sets the limits and clears the last error; a nested one inherits the
// deadline and the flags, so nesting wins a script no extra time or memory. After a failed prelude
// there is no heap and every run returns false at once.
template <class Body>
bool JSContext::Impl::run(const char* what, Body body, bool pageRun) {
    if (!ctx) return false;
    bool outer = depth == 0;
    if (outer) {
        const double now = threadCpuSeconds();
        if (pageRun && !enterTurn(what, now)) {
            // Refused before the engine is entered, so the failure is recorded here by hand and
            // the host is not told of a run.
            exception = "the page's time for this turn is spent";
            timedOut = true;
            return false;
        }
        deadline = now + kRunLimitSeconds;
        // A page run gets the shorter of its own limit and what is left of the turn; the app's own
        // evaluations get the full limit.
        if (pageRun) deadline = std::min(deadline, turn->deadline);
        expired = false;
        exhausted = false;
        refusedInARow = 0;
        exception.clear();
        timedOut = false;
    }
    ++depth;
    // duk_safe_call takes a plain function pointer, so the lambda cannot capture; the body's
    // address travels through the untyped argument instead.
    struct Args {
        Body* body;
    } args{&body};
    // Asks for exactly one result, so one value is left on the stack either way: the top value the
    // body left, or the error. The body must leave at least one; what lies beneath it is
    // discarded.
    duk_int_t rc = duk_safe_call(
        ctx,
        [](duk_context* c, void* udata) -> duk_ret_t {
            (*static_cast<Args*>(udata)->body)(c);
            return 1;
        },
        &args, 0, 1);
    bool ok = rc == DUK_EXEC_SUCCESS;
    // Still inside the run's limits: an error's text may come from the page's own toString.
    std::string message = ok ? std::string() : stringArg(ctx, -1);
    duk_pop(ctx);  // the run's result or error
    --depth;
    if (!ok) {
        // Read after the message is made, since a slow toString can itself run out of time.
        bool overrun = expired;
        if (outer) {
            exception = message.empty() ? "Error" : message;
            timedOut = overrun;
        }
        if (overrun)
            RH_LOG(Warning) << "web script error: " << what << " stopped after " << int(kRunLimitSeconds * 1000)
                            << " ms: " << message;
        else if (exhausted)
            RH_LOG(Warning) << "web script error: " << what << " stopped: its heap of "
                            << (kHeapLimitBytes >> 20) << " MiB is full: " << message;
        else RH_LOG(Warning) << "web script error: " << what << ": " << message;
    }
    // The exhausted flag must fall here, or later allocations would go on failing. The host is
    // told after failures too, and also after the prelude's run, while the constructor is still at
    // work. Depth is 0 by now, so a run the host starts from here counts as an outermost one and
    // replaces the stored error.
    if (outer) {
        expired = false;
        exhausted = false;
        refusedInARow = 0;
        host.scriptDidRun();
    }
    return ok;
}

// An id already in use is taken over: the old timer is invalidated first, so it cannot fire for
// the new one. The callback holds a plain pointer to this object, which is why the destructor
// cancels the timers.
void JSContext::Impl::scheduleTimer(int id, double seconds, bool repeat) {
    if (auto it = timers.find(id); it != timers.end()) it->second.timer->invalidate();
    if (repeat) seconds = std::max(seconds, kMinTimerSeconds);
    timers[id] = PageTimer{Timer::scheduled(RunLoop::main(), seconds, repeat, [this, id](Timer&) { fireTimer(id); },
                                            TimerModes::Common),
                           repeat};
}

void JSContext::Impl::fireTimer(int id) {
    auto it = timers.find(id);
    if (it == timers.end()) return;
    std::shared_ptr<Timer> keep = it->second.timer;  // alive while it fires
    // Leaving first frees its place under the limit, and lets the script schedule the same id
    // again without the new timer being erased afterwards.
    if (!it->second.repeat) timers.erase(it);          // a one-shot timer leaves before it runs
    callEntry("fireTimer", double(id), true);
}

// Calls a prelude entry point by name as a page run. The call's return value stays on top of the
// stack as the run's result.
void JSContext::Impl::callEntry(const char* name, double argument, bool hasArgument) {
    run(
        name,
        [&](duk_context* c) {
            duk_push_global_stash(c);
            duk_get_prop_string(c, -1, "entries");
            duk_get_prop_string(c, -1, name);
            if (hasArgument) duk_push_number(c, argument);
            duk_call(c, hasArgument ? 1 : 0);
        },
        true);
}

// Creates the heap and runs the prelude, a function that takes the natives and the global object
// and returns the entry points. These go into the global stash, which scripts cannot reach. On
// failure the context stays usable but inert: its runs return false.
JSContext::JSContext(DomDocument& document, ScriptHost& host) : impl_(std::make_unique<Impl>(document, host)) {
    Impl* impl = impl_.get();
    impl->ctx = duk_create_heap(heapAlloc, heapRealloc, heapFree, impl, heapFatal);
    if (!impl->ctx) {
        RH_LOG(Error) << "web script engine: no heap";
        return;
    }
    bool ok = impl->run("prelude", [](duk_context* c) {
        // The page sees no engine internals of its own kind either.
        duk_push_global_object(c);
        // Done before the prelude is compiled, so no script ever finds this global.
        duk_del_prop_string(c, -1, "Duktape");
        duk_pop(c);
        duk_push_string(c, kScriptPrelude);
        duk_push_string(c, "prelude");
        duk_compile(c, DUK_COMPILE_EVAL);
        duk_call(c, 0);  // the prelude's function
        duk_push_object(c);
        duk_put_function_list(c, -1, kNatives);
        duk_push_global_object(c);
        duk_call(c, 2);  // the entry points
        duk_push_global_stash(c);
        duk_dup(c, -2);
        duk_put_prop_string(c, -2, "entries");
        duk_pop_2(c);
        // Everything else has been popped by now, and the runner needs one value to take as the
        // result.
        duk_push_undefined(c);
    });
    if (!ok) {
        RH_LOG(Error) << "web script engine: prelude failed: " << impl->exception;
        duk_destroy_heap(impl->ctx);
        impl->ctx = nullptr;
    }
}

// Timers go first, as their callbacks use the Impl. The heap goes while the Impl still exists,
// because freeing its blocks updates the memory count there.
JSContext::~JSContext() {
    cancelTimers();
    if (impl_->ctx) duk_destroy_heap(impl_->ctx);
}

// The result crosses as JSON: functions and undefined become null. A script that fails, or a
// result that cannot be encoded, leaves the initial "null" in place. The run is the app's own, so
// it does not depend on the turn's budget.
Value JSContext::evaluateScript(std::string_view source, std::string_view sourceName) {
    std::string json = "null";
    impl_->run("script", [&](duk_context* c) {
        duk_push_lstring(c, source.data(), source.size());
        duk_push_lstring(c, sourceName.data(), sourceName.size());
        duk_compile(c, DUK_COMPILE_EVAL);
        duk_call(c, 0);
        json = topAsJson(c);
    });
    auto parsed = Value::fromJson(json);
    return parsed.ok() ? std::move(parsed).value() : Value();
}

std::string JSContext::evaluateScriptToString(std::string_view source, std::string_view sourceName) {
    return evaluate(source, sourceName, false);
}

void JSContext::runPageScript(std::string_view source, std::string_view sourceName) {
    evaluate(source, sourceName, true);
}

// Compiled as eval code, so the result is the value of the last statement. A failure gives an
// empty string, as null and undefined do.
std::string JSContext::evaluate(std::string_view source, std::string_view sourceName, bool pageRun) {
    std::string text;
    impl_->run(
        "script",
        [&](duk_context* c) {
            duk_push_lstring(c, source.data(), source.size());
            duk_push_lstring(c, sourceName.data(), sourceName.size());
            duk_compile(c, DUK_COMPILE_EVAL);
            duk_call(c, 0);
            if (!duk_is_null_or_undefined(c, -1)) {
                duk_size_t length = 0;
                // Conversion may call the page's own toString, so it happens inside the run, under
                // its limits. The text is copied at once, since it belongs to a value that leaves
                // the stack with the run.
                const char* s = duk_to_lstring(c, -1, &length);
                text.assign(s, length);
            }
        },
        pageRun);
    return text;
}

// Defines or replaces a global of the page, by value: later changes to either side do not reach
// the other.
void JSContext::setObjectForKeyedSubscript(const Value& value, std::string_view key) {
    impl_->run("global", [&](duk_context* c) {
        duk_push_global_object(c);
        pushValue(c, value, 0);
        duk_put_prop_lstring(c, -2, key.data(), key.size());
        duk_pop(c);
        duk_push_undefined(c);
    });
}

// A missing global reads as undefined and so comes back as null. The read is a run of its own,
// because a getter defined by the page may execute.
Value JSContext::objectForKeyedSubscript(std::string_view key) {
    std::string json = "null";
    impl_->run("global", [&](duk_context* c) {
        duk_push_global_object(c);
        duk_get_prop_lstring(c, -1, key.data(), key.size());
        json = topAsJson(c);
    });
    auto parsed = Value::fromJson(json);
    return parsed.ok() ? std::move(parsed).value() : Value();
}

// The element's id is pushed inside the run, where an allocation failure is caught like any other
// error.
void JSContext::dispatchClick(DomNode& element) {
    Impl* impl = impl_.get();
    if (!impl->ctx) return;
    impl->run(
        "click",
        [&](duk_context* c) {
            duk_push_global_stash(c);
            duk_get_prop_string(c, -1, "entries");
            duk_get_prop_string(c, -1, "click");
            impl->pushNode(c, &element);
            duk_call(c, 1);
        },
        true);
}

void JSContext::dispatchLoad() { impl_->callEntry("load", 0, false); }

// Invalidated before they are dropped, so none can fire later through the run loop. A timer that
// is firing right now stays alive through fireTimer's own pointer.
void JSContext::cancelTimers() {
    for (auto& [id, timer] : impl_->timers) timer.timer->invalidate();
    impl_->timers.clear();
}

const std::string& JSContext::exception() const { return impl_->exception; }

bool JSContext::lastRunTimedOut() const { return impl_->timedOut; }

size_t JSContext::heapBytesInUse() const { return impl_->heapUsed; }

}  // namespace rh
