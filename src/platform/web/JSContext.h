// JSContext: the script engine of one page (Duktape), with the page's document as `document`,
// `window` as the global object, `location`, `setTimeout`/`setInterval` on the main run loop and
// `console`. Scripts get nothing else: no file, process or network access of their own (the
// engine is built without any such binding; navigation goes through the web view and its delegate).
//
// Limits: each run (a script, a timer, an event handler, an evaluation by the app) may use 250 ms
// of the main thread's processor time (not wall time, so a loaded machine does not cut a short
// script); the heap holds at most 16 MiB. An error, an overrun or an exhausted heap ends that run
// only: it is logged ("web script error: ...") and the page stays as it was left.
//
// The app's globals: setObjectForKeyedSubscript puts a `Value` (null, booleans, numbers, strings,
// arrays, dictionaries; dates as milliseconds since 1970, data as null) into the global object.
//
// Main thread only. The context must end before its document.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/base/Value.h"

namespace rh {

class DomDocument;
class DomNode;

// What the page's scripts reach outside the document, provided by the web view.
class ScriptHost {
public:
    virtual ~ScriptHost() = default;
    // `location.href = url` and the like: a navigation request (the view asks its delegate).
    virtual void scriptRequestsNavigation(const std::string& url) = 0;
    // The default action of a click that no handler prevented (following a link).
    virtual void scriptActivatesElement(DomNode& element) = 0;
    // The page's address ("about:blank" when it has none).
    virtual std::string scriptLocation() const = 0;
    virtual double scriptViewportWidth() const = 0;
    virtual double scriptViewportHeight() const = 0;
    // After each run that may have changed the document.
    virtual void scriptDidRun() = 0;
};

class JSContext {
public:
    static constexpr double kRunLimitSeconds = 0.25;
    static constexpr size_t kHeapLimitBytes = 16u << 20;

    JSContext(DomDocument& document, ScriptHost& host);
    ~JSContext();
    JSContext(const JSContext&) = delete;
    JSContext& operator=(const JSContext&) = delete;

    // Runs `source` as a global script; its completion value as JSON-like Value (null on error).
    Value evaluateScript(std::string_view source, std::string_view sourceName = "script");
    // The same, the completion value converted to text ("" for undefined, null and errors).
    std::string evaluateScriptToString(std::string_view source, std::string_view sourceName = "script");
    // One of the page's own scripts. The page's runs (its scripts, timers, load and click
    // handlers) share a budget of kRunLimitSeconds per main-loop turn besides each run's own
    // limit: runs past it in the same turn are stopped (logged once), so no page holds the main
    // loop much longer than that. The app's own evaluations above keep only their own limit.
    void runPageScript(std::string_view source, std::string_view sourceName);
    void setObjectForKeyedSubscript(const Value& value, std::string_view key);
    Value objectForKeyedSubscript(std::string_view key);

    // A click on `element`: its handlers and its ancestors' run, then the default action unless
    // one prevented it.
    void dispatchClick(DomNode& element);
    // The window's load event (once the page and its pictures arrived).
    void dispatchLoad();
    // Ends every pending timer (the page is going away or stopped).
    void cancelTimers();

    // The last run's error ("" after a run without one); for tests and logs.
    const std::string& exception() const;
    bool lastRunTimedOut() const;
    size_t heapBytesInUse() const;

    struct Impl;

private:
    std::string evaluate(std::string_view source, std::string_view sourceName, bool pageRun);
    std::unique_ptr<Impl> impl_;
};

}  // namespace rh
