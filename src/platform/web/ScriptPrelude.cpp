// The page-side half of the script bindings: the DOM objects, events, timers, location and console,
// written in ES5 over the native primitives `N` (node ids and plain values), which JSContext.cpp
// provides. It runs once per page; `N` stays in its closure, out of the page's reach. It returns
// the entry points the engine calls: timer firing, click and load dispatch.
#include "platform/web/ScriptPrelude.h"

namespace rh {

// Evaluates to a function that needs a working `N` at once, since it wraps the document node while
// running. Wrappers are cached by node id, so `===` works between lookups; entries are not
// dropped, so an id reused for another node would inherit the old wrapper and listeners. A click
// walks from its target up through `N.parent` until a negative id or stopPropagation, then calls
// `N.activate` unless prevented. Handler arrays are copied before running, so handlers may add or
// remove listeners meanwhile. `schedule` calls `N.schedule` before storing the timer, so a throw
// leaves no entry; one-shot timers are deleted before their callback runs.
const char* const kScriptPrelude = R"JS((function (N, global) {
'use strict';
var wrappers = {};
var listeners = {};
var windowListeners = {};
var timers = {};
var nextTimer = 1;

function define(object, name, get, set) {
    Object.defineProperty(object, name, { get: get, set: set, configurable: true, enumerable: true });
}
function idOf(node) {
    if (node === null || typeof node !== 'object' || typeof node.__id !== 'number') throw new TypeError('not a node');
    return node.__id;
}
function list(ids) {
    var out = [];
    for (var i = 0; i < ids.length; i++) out.push(wrap(ids[i]));
    return out;
}

var NodeProto = {};
var ElementProto = Object.create(NodeProto);
var TextProto = Object.create(NodeProto);
var DocumentProto = Object.create(NodeProto);

function wrap(id) {
    if (typeof id !== 'number' || id < 0) return null;
    var w = wrappers[id];
    if (w) return w;
    var type = N.nodeType(id);
    w = Object.create(type === 1 ? ElementProto : type === 3 ? TextProto : DocumentProto);
    Object.defineProperty(w, '__id', { value: id });
    wrappers[id] = w;
    return w;
}

// ---- Node ----
define(NodeProto, 'nodeType', function () { return N.nodeType(this.__id); });
define(NodeProto, 'parentNode', function () { return wrap(N.parent(this.__id)); });
define(NodeProto, 'parentElement', function () {
    var p = wrap(N.parent(this.__id));
    return p && p.nodeType === 1 ? p : null;
});
define(NodeProto, 'childNodes', function () { return list(N.children(this.__id, false)); });
define(NodeProto, 'firstChild', function () { var c = N.children(this.__id, false); return c.length ? wrap(c[0]) : null; });
define(NodeProto, 'lastChild', function () { var c = N.children(this.__id, false); return c.length ? wrap(c[c.length - 1]) : null; });
define(NodeProto, 'nextSibling', function () { return wrap(N.sibling(this.__id, 1)); });
define(NodeProto, 'previousSibling', function () { return wrap(N.sibling(this.__id, -1)); });
define(NodeProto, 'textContent', function () { return N.text(this.__id); },
       function (v) { N.setText(this.__id, v === null || v === undefined ? '' : String(v)); });
define(NodeProto, 'ownerDocument', function () { return document; });
NodeProto.appendChild = function (child) { N.insert(this.__id, idOf(child), -1); return child; };
NodeProto.insertBefore = function (child, ref) {
    N.insert(this.__id, idOf(child), ref === null || ref === undefined ? -1 : idOf(ref));
    return child;
};
NodeProto.removeChild = function (child) { N.remove(this.__id, idOf(child)); return child; };
NodeProto.replaceChild = function (child, old) {
    N.insert(this.__id, idOf(child), idOf(old));
    N.remove(this.__id, idOf(old));
    return old;
};
NodeProto.hasChildNodes = function () { return N.children(this.__id, false).length > 0; };
NodeProto.contains = function (other) {
    for (var n = other; n; n = n.parentNode) if (n === this) return true;
    return false;
};
NodeProto.addEventListener = function (type, fn) {
    if (typeof fn !== 'function') return;
    var byType = listeners[this.__id] || (listeners[this.__id] = {});
    var fns = byType[type] || (byType[type] = []);
    if (fns.indexOf(fn) < 0) fns.push(fn);
};
NodeProto.removeEventListener = function (type, fn) {
    var fns = (listeners[this.__id] || {})[type];
    if (fns && fns.indexOf(fn) >= 0) fns.splice(fns.indexOf(fn), 1);
};

// ---- Text ----
define(TextProto, 'nodeValue', function () { return N.text(this.__id); },
       function (v) { N.setText(this.__id, String(v)); });
define(TextProto, 'data', function () { return N.text(this.__id); },
       function (v) { N.setText(this.__id, String(v)); });
define(TextProto, 'nodeName', function () { return '#text'; });

// ---- Element ----
define(ElementProto, 'tagName', function () { return N.tag(this.__id).toUpperCase(); });
define(ElementProto, 'nodeName', function () { return N.tag(this.__id).toUpperCase(); });
function reflect(name, attribute) {
    define(ElementProto, name, function () { var v = N.getAttr(this.__id, attribute); return v === null ? '' : v; },
           function (v) { N.setAttr(this.__id, attribute, String(v)); });
}
reflect('id', 'id');
reflect('className', 'class');
reflect('href', 'href');
reflect('src', 'src');
reflect('title', 'title');
reflect('alt', 'alt');
reflect('name', 'name');
reflect('type', 'type');
reflect('value', 'value');
define(ElementProto, 'innerHTML', function () { return N.html(this.__id, false); },
       function (v) { N.setHTML(this.__id, v === null || v === undefined ? '' : String(v)); });
define(ElementProto, 'outerHTML', function () { return N.html(this.__id, true); });
define(ElementProto, 'innerText', function () { return N.text(this.__id); },
       function (v) { N.setText(this.__id, v === null || v === undefined ? '' : String(v)); });
define(ElementProto, 'children', function () { return list(N.children(this.__id, true)); });
define(ElementProto, 'childElementCount', function () { return N.children(this.__id, true).length; });
define(ElementProto, 'firstElementChild', function () { var c = N.children(this.__id, true); return c.length ? wrap(c[0]) : null; });
define(ElementProto, 'lastElementChild', function () { var c = N.children(this.__id, true); return c.length ? wrap(c[c.length - 1]) : null; });
ElementProto.getAttribute = function (name) { return N.getAttr(this.__id, String(name).toLowerCase()); };
ElementProto.setAttribute = function (name, value) { N.setAttr(this.__id, String(name).toLowerCase(), String(value)); };
ElementProto.removeAttribute = function (name) { N.removeAttr(this.__id, String(name).toLowerCase()); };
ElementProto.hasAttribute = function (name) { return N.getAttr(this.__id, String(name).toLowerCase()) !== null; };
ElementProto.getElementsByTagName = function (tag) { return list(N.byTag(this.__id, String(tag).toLowerCase())); };
ElementProto.getElementsByClassName = function (name) { return list(N.byClass(this.__id, String(name))); };
ElementProto.querySelectorAll = function (selector) { return select(this.__id, String(selector), false); };
ElementProto.querySelector = function (selector) { return select(this.__id, String(selector), true)[0] || null; };
ElementProto.click = function () { dispatchClick(this.__id); };
ElementProto.focus = function () {};
ElementProto.blur = function () {};
define(ElementProto, 'classList', function () {
    var el = this;
    function names() { return el.className.split(/\s+/).filter(function (s) { return s.length > 0; }); }
    return {
        contains: function (c) { return names().indexOf(c) >= 0; },
        add: function (c) { var n = names(); if (n.indexOf(c) < 0) n.push(c); el.className = n.join(' '); },
        remove: function (c) { el.className = names().filter(function (s) { return s !== c; }).join(' '); },
        toggle: function (c) { if (this.contains(c)) { this.remove(c); return false; } this.add(c); return true; }
    };
});
define(ElementProto, 'style', function () {
    var id = this.__id;
    var methods = {
        setProperty: function (name, value) { N.setStyle(id, String(name), value === null || value === undefined ? '' : String(value)); },
        getPropertyValue: function (name) { return N.getStyle(id, String(name)); },
        removeProperty: function (name) { var old = N.getStyle(id, String(name)); N.setStyle(id, String(name), ''); return old; }
    };
    return new Proxy({}, {
        get: function (target, key) {
            if (typeof key !== 'string') return undefined;
            if (methods.hasOwnProperty(key)) return methods[key];
            if (key === 'cssText') { var v = N.getAttr(id, 'style'); return v === null ? '' : v; }
            return N.getStyle(id, N.cssName(key));
        },
        set: function (target, key, value) {
            if (typeof key !== 'string') return true;
            var text = value === null || value === undefined ? '' : String(value);
            if (key === 'cssText') N.setAttr(id, 'style', text);
            else N.setStyle(id, N.cssName(key), text);
            return true;
        }
    });
});

// Selectors: compound parts (tag, #id, .class, [attr], [attr=value]) joined by spaces (descendant).
function compoundMatches(w, part) {
    var m = /^([a-zA-Z0-9*-]*)((?:[#.][\w-]+|\[[\w-]+(?:=["']?[^\]"']*["']?)?\])*)$/.exec(part);
    if (!m) throw new SyntaxError('unsupported selector: ' + part);
    if (m[1] && m[1] !== '*' && N.tag(w.__id) !== m[1].toLowerCase()) return false;
    var rest = m[2], re = /([#.])([\w-]+)|\[([\w-]+)(?:=["']?([^\]"']*)["']?)?\]/g, t;
    while ((t = re.exec(rest)) !== null) {
        if (t[1] === '#' && w.id !== t[2]) return false;
        if (t[1] === '.' && (' ' + w.className + ' ').indexOf(' ' + t[2] + ' ') < 0) return false;
        if (t[3]) {
            var v = N.getAttr(w.__id, t[3].toLowerCase());
            if (v === null || (t[4] !== undefined && v !== t[4])) return false;
        }
    }
    return true;
}
function select(rootId, selector, firstOnly) {
    var out = [];
    var groups = selector.split(',');
    var all = list(N.byTag(rootId, '*'));
    for (var i = 0; i < all.length; i++) {
        for (var g = 0; g < groups.length; g++) {
            var parts = groups[g].trim().split(/\s+/);
            if (!compoundMatches(all[i], parts[parts.length - 1])) continue;
            var k = parts.length - 2, n = all[i].parentNode;
            while (k >= 0 && n && n.__id !== rootId) {
                if (n.nodeType === 1 && compoundMatches(n, parts[k])) k--;
                n = n.parentNode;
            }
            if (k < 0) { out.push(all[i]); break; }
        }
        if (firstOnly && out.length) break;
    }
    return out;
}

// ---- Document ----
define(DocumentProto, 'documentElement', function () { return wrap(N.root()); });
define(DocumentProto, 'body', function () { return wrap(N.body()); });
define(DocumentProto, 'head', function () { return wrap(N.head()); });
define(DocumentProto, 'title', function () {
    var t = N.byTag(N.root(), 'title');
    return t.length ? N.text(t[0]).trim() : '';
});
define(DocumentProto, 'cookie', function () { return ''; }, function () {});
define(DocumentProto, 'readyState', function () { return 'complete'; });
define(DocumentProto, 'location', function () { return location; }, function (v) { N.navigate(String(v)); });
DocumentProto.getElementById = function (id) { return wrap(N.byId(String(id))); };
DocumentProto.getElementsByTagName = function (tag) { return list(N.byTag(N.documentNode(), String(tag).toLowerCase())); };
DocumentProto.getElementsByClassName = function (name) { return list(N.byClass(N.documentNode(), String(name))); };
DocumentProto.querySelectorAll = function (selector) { return select(N.documentNode(), String(selector), false); };
DocumentProto.querySelector = function (selector) { return select(N.documentNode(), String(selector), true)[0] || null; };
DocumentProto.createElement = function (tag) { return wrap(N.createElement(String(tag))); };
DocumentProto.createTextNode = function (text) { return wrap(N.createText(String(text))); };
DocumentProto.addEventListener = NodeProto.addEventListener;
DocumentProto.removeEventListener = NodeProto.removeEventListener;

var document = wrap(N.documentNode());

// ---- Events ----
function makeEvent(type, targetId) {
    var event = {
        type: type, target: wrap(targetId), currentTarget: null, defaultPrevented: false, bubbles: true,
        stopped: false,
        preventDefault: function () { this.defaultPrevented = true; },
        stopPropagation: function () { this.stopped = true; }
    };
    return event;
}
function callHandler(fn, self, event) {
    if (fn.call(self, event) === false) event.preventDefault();
}
function runHandlers(w, byType, event) {
    var inline = w['on' + event.type];
    if (typeof inline === 'function') {
        callHandler(inline, w, event);
    } else if (w.nodeType === 1) {
        var code = N.getAttr(w.__id, 'on' + event.type);
        if (code !== null) callHandler(new Function('event', code), w, event);
    }
    var fns = (byType || {})[event.type];
    if (fns) {
        fns = fns.slice();
        for (var i = 0; i < fns.length; i++) callHandler(fns[i], w, event);
    }
}
function dispatchClick(id) {
    var event = makeEvent('click', id);
    for (var n = id; n >= 0 && !event.stopped; n = N.parent(n)) {
        var w = wrap(n);
        event.currentTarget = w;
        runHandlers(w, listeners[n], event);
    }
    if (!event.defaultPrevented) N.activate(id);
}

// ---- window ----
var location = {};
define(location, 'href', function () { return N.href(); }, function (v) { N.navigate(String(v)); });
location.assign = function (v) { N.navigate(String(v)); };
location.replace = function (v) { N.navigate(String(v)); };
location.reload = function () { N.navigate(N.href()); };
location.toString = function () { return N.href(); };

function schedule(fn, ms, args, repeat) {
    if (typeof fn === 'string') { var code = fn; fn = function () { (0, eval)(code); }; }
    if (typeof fn !== 'function') return 0;
    var id = nextTimer++;
    N.schedule(id, Number(ms) || 0, repeat);  // throws when too many are pending
    timers[id] = { fn: fn, args: args, repeat: repeat };
    return id;
}
function cancel(id) {
    if (timers[id]) { delete timers[id]; N.unschedule(id); }
}
function format(args) {
    var parts = [];
    for (var i = 0; i < args.length; i++) {
        var a = args[i];
        if (typeof a === 'object' && a !== null) { try { a = JSON.stringify(a); } catch (e) { a = String(a); } }
        parts.push(String(a));
    }
    return parts.join(' ');
}

var window = global;
Object.defineProperty(global, 'window', { value: global, enumerable: true });
Object.defineProperty(global, 'self', { value: global, enumerable: true });
Object.defineProperty(global, 'document', { value: document, enumerable: true });
define(global, 'location', function () { return location; }, function (v) { N.navigate(String(v)); });
global.setTimeout = function (fn, ms) { return schedule(fn, ms, Array.prototype.slice.call(arguments, 2), false); };
global.setInterval = function (fn, ms) { return schedule(fn, ms, Array.prototype.slice.call(arguments, 2), true); };
global.clearTimeout = cancel;
global.clearInterval = cancel;
global.console = {
    log: function () { N.log(1, format(arguments)); },
    info: function () { N.log(1, format(arguments)); },
    debug: function () { N.log(0, format(arguments)); },
    warn: function () { N.log(2, format(arguments)); },
    error: function () { N.log(3, format(arguments)); }
};
global.alert = function (m) { N.log(1, 'alert: ' + String(m)); };
global.navigator = { userAgent: 'Mozilla/5.0 (Linux) Reelhop', language: 'en' };
define(global, 'innerWidth', function () { return N.viewport()[0]; });
define(global, 'innerHeight', function () { return N.viewport()[1]; });
global.addEventListener = function (type, fn) {
    if (typeof fn !== 'function') return;
    var fns = windowListeners[type] || (windowListeners[type] = []);
    if (fns.indexOf(fn) < 0) fns.push(fn);
};
global.removeEventListener = function (type, fn) {
    var fns = windowListeners[type];
    if (fns && fns.indexOf(fn) >= 0) fns.splice(fns.indexOf(fn), 1);
};

return {
    fireTimer: function (id) {
        var t = timers[id];
        if (!t) return;
        if (!t.repeat) delete timers[id];
        t.fn.apply(global, t.args);
    },
    click: dispatchClick,
    load: function () {
        var event = makeEvent('load', N.documentNode());
        runHandlers(global, windowListeners, event);
        var fns = (windowListeners.DOMContentLoaded || []).slice();
        for (var i = 0; i < fns.length; i++) fns[i].call(global, event);
    }
};
}))JS";

}  // namespace rh
