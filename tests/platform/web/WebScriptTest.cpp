// The page's scripts: the app's globals, the advert template's render(), the DOM API, timers on the
// virtual clock, and the limits (time, heap, no outside access) with errors logged.
#include <gtest/gtest.h>

#include "WebTestSupport.h"

namespace rh::test {
namespace {

using ::testing::ElementsAre;

class WebScriptTest : public WebTest {};

// An advert template as the service's archive would hold one: render() builds the advert from the
// two globals the app sets.
constexpr const char* kAdvertTemplate = R"(<html><head><script>
function render() {
  var box = document.getElementById('advert');
  var data = advItem.data;
  var title = document.createElement('h2');
  title.textContent = data.title || 'untitled';
  box.appendChild(title);
  if (data.tag) {
    var tag = document.createElement('a');
    tag.href = 'reelhop://tag?tagName=' + encodeURIComponent(data.tag);
    tag.textContent = '#' + data.tag;
    box.appendChild(tag);
  }
  var language = document.createElement('p');
  language.textContent = 'language ' + envItem.language;
  box.appendChild(language);
  if (data.colour) box.style.backgroundColor = data.colour;
}
</script></head><body style="margin:0"><div id="advert"></div></body></html>)";

constexpr const char* kNoSelection =
    "document.documentElement.style.webkitUserSelect='none';document.documentElement.style.webkitTouchCallout = "
    "'none';";

TEST_F(WebScriptTest, AnAdvertRendersFromTheAppsGlobalsAndItsTagLinkGoesToTheApp) {
    Value payload = Value::dictionary();
    payload.set("title", "Summer tunes");
    payload.set("tag", "beach party");
    payload.set("colour", "#00ff00");
    // What the advert cell does when the template has loaded.
    delegate_->onFinish = [&](WebView& view) {
        view.stringByEvaluatingJavaScriptFromString(kNoSelection);
        EXPECT_EQ(view.javaScriptContext()->exception(), "");
        Value advItem = Value::dictionary();
        advItem.set("data", payload);
        Value envItem = Value::dictionary();
        envItem.set("language", "zh-Hans");
        view.javaScriptContext()->setObjectForKeyedSubscript(advItem, "advItem");
        view.javaScriptContext()->setObjectForKeyedSubscript(envItem, "envItem");
        view.stringByEvaluatingJavaScriptFromString("render()");
        EXPECT_EQ(view.javaScriptContext()->exception(), "");
    };
    delegate_->refuse = [](const std::string& url) { return url.rfind("reelhop:", 0) == 0; };
    show(kAdvertTemplate, server_.baseUrl());
    EXPECT_EQ(web_->document()->documentElement()->attribute("style"),
              "-webkit-user-select: none; -webkit-touch-callout: none");
    EXPECT_TRUE(textView("Summer tunes"));
    EXPECT_TRUE(textView("language zh-Hans"));
    auto tag = textView("#beach party");
    ASSERT_TRUE(tag);
    EXPECT_EQ(tag->superview()->backgroundColor(), Color::rgb255(0, 255, 0));
    ASSERT_TRUE(driver_.tap(*tag).ok());
    RunLoop::main().runUntilIdle();
    EXPECT_THAT(delegate_->take(),
                ElementsAre("should-start link clicked reelhop://tag?tagName=beach%20party (refused)"));
    EXPECT_FALSE(web_->isLoading());

    // A missing or invalid payload renders with an empty data object.
    payload = Value::dictionary();
    show(kAdvertTemplate, server_.baseUrl());
    EXPECT_TRUE(textView("untitled"));
}

TEST_F(WebScriptTest, ValuesCrossBetweenTheAppAndThePage) {
    show("<p>x</p>");
    JSContext* context = web_->javaScriptContext();
    ASSERT_TRUE(context);
    auto parsed = Value::fromJson(R"({"n": 1, "big": 12345678901, "list": [1, "two", true, null], "nested": {"x": 1.5}, "s": "quote \" and </script>"})");
    ASSERT_TRUE(parsed.ok());
    context->setObjectForKeyedSubscript(*parsed, "advItem");
    EXPECT_EQ(eval("advItem.list[1] + advItem.nested.x + advItem.s"), "two1.5quote \" and </script>");
    EXPECT_EQ(context->objectForKeyedSubscript("advItem"), *parsed);
    Value back = context->evaluateScript("({a: [1, 2], b: 'x', f: function () {}})");
    EXPECT_EQ(back.toJson(), R"({"a":[1,2],"b":"x"})");
    EXPECT_TRUE(context->evaluateScript("undefined").isNull());
    EXPECT_TRUE(context->objectForKeyedSubscript("nothingHere").isNull());
}

TEST_F(WebScriptTest, TheDomApiAnswersAsPagesExpect) {
    const std::string page = R"(<div id="root" class="box main"><p id="p1">First</p><p id="p2" title="t">Second</p>
<span class="x">s</span></div>)";
    struct Case {
        std::string script;
        std::string expected;
    };
    std::vector<Case> cases = {
        {"document.getElementById('p1').textContent", "First"},
        {"document.getElementsByTagName('p').length", "2"},
        {"document.querySelector('.main #p2').getAttribute('title')", "t"},
        {"document.querySelectorAll('div p, span.x').length", "3"},
        {"document.body.firstElementChild.id + document.body.children.length", "root1"},
        {"document.getElementById('root') === document.querySelector('#root')", "true"},
        {"var e = document.createElement('em'); e.textContent = 'new'; "
         "document.getElementById('root').appendChild(e); document.getElementById('root').lastChild.tagName",
         "EM"},
        {"var p = document.getElementById('p1'); p.innerHTML = '<b>bold</b> &amp; text'; p.innerHTML", "<b>bold</b> &amp; text"},
        {"document.getElementById('p1').outerHTML", "<p id=\"p1\">First</p>"},
        {"var p = document.getElementById('p2'); p.parentNode.removeChild(p); String(document.getElementById('p2'))", "null"},
        {"var r = document.getElementById('root'); r.insertBefore(document.createTextNode('A'), r.firstChild); "
         "r.firstChild.nodeValue + r.childNodes.length", "A5"},
        {"document.body.style.color = 'red'; document.body.style.fontSize = '12px'; document.body.getAttribute('style')",
         "color: red; font-size: 12px"},
        {"document.body.style.color = 'red'; document.body.style.color = ''; document.body.style.color", ""},
        {"document.body.style.cssText = 'x: y'; document.body.style.x", "y"},
        {"var d = document.getElementById('root'); d.setAttribute('data-k', 'v'); d.hasAttribute('data-k') + d.getAttribute('DATA-K')",
         "truev"},
        {"document.getElementById('root').className + '|' + document.getElementById('root').classList.contains('main')",
         "box main|true"},
        {"var n = ''; var r = document.getElementById('root'); r.addEventListener('click', function (e) { n += 'L' + e.target.id; });"
         " r.onclick = function () { n += 'P'; }; document.getElementById('p1').setAttribute('onclick', \"n += 'A'\");"
         " document.getElementById('p1').click(); n",
         "APLp1"},
        {"var m = ''; var p = document.getElementById('p1'); p.addEventListener('click', function (e) { e.stopPropagation(); m += 'in'; });"
         " document.body.onclick = function () { m += 'out'; }; p.click(); m", "in"},
        {"document.title", ""},
        {"location.href", "about:blank"},
        {"typeof require + typeof Duktape + typeof XMLHttpRequest + typeof fetch + typeof print + typeof process", "undefinedundefinedundefinedundefinedundefinedundefined"},
        {"innerWidth + 'x' + innerHeight", "320x480"},
        {"document.cookie = 'a=b'; document.cookie", ""},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.script);
        show(page);
        EXPECT_EQ(eval(c.script), c.expected);
        EXPECT_EQ(web_->javaScriptContext()->exception(), "");
    }
    // Misuse is an error in the page, never in the app.
    std::vector<std::string> errors = {
        "document.body.appendChild(document.body.parentNode)",
        "document.body.appendChild({})",
        "document.body.removeChild(document.createElement('x'))",
        "document.createElement('bad tag')",
        "document.body.setAttribute('a b', 'x')",
        "document.querySelector('div > p')",
        "document.body.insertBefore(document.createElement('x'), document.createElement('y'))",
    };
    for (auto& script : errors) {
        SCOPED_TRACE(script);
        show(page);
        EXPECT_EQ(eval(script), "");
        EXPECT_NE(web_->javaScriptContext()->exception(), "");
        EXPECT_TRUE(textView("First")) << "the page stays";
    }
}

TEST_F(WebScriptTest, ScriptChangesShowInTheViewsAndClicksReachHandlers) {
    show("<div id='out'>before</div><p><span id='button'>Press</span></p>"
         "<script>document.getElementById('button').onclick = function () {"
         "  document.getElementById('out').textContent = 'pressed'; };</script>");
    EXPECT_TRUE(textView("before"));
    ASSERT_TRUE(driver_.tap(*textView("Press")).ok());
    RunLoop::main().runUntilIdle();
    EXPECT_TRUE(textView("pressed"));
    EXPECT_FALSE(textView("before"));
    // A handler that prevents the default keeps a link from navigating.
    show("<a id='l' href='http://127.0.0.1:1/away' onclick='return false'>Stay</a>");
    ASSERT_TRUE(driver_.tap(*textView("Stay")).ok());
    RunLoop::main().runUntilIdle();
    EXPECT_TRUE(delegate_->take().empty());
}

TEST_F(WebScriptTest, TimersRunOnTheMainLoopsVirtualClock) {
    show("<p id='t'>waiting</p><script>"
         "var ticks = 0;"
         "setTimeout(function () { document.getElementById('t').textContent = 'later'; }, 1000);"
         "var cancelled = setTimeout(function () { document.getElementById('t').textContent = 'never'; }, 500);"
         "clearTimeout(cancelled);"
         "var every = setInterval(function () { if (++ticks == 3) clearInterval(every); }, 100);"
         "</script>");
    RunLoop::main().advance(0.9);
    EXPECT_TRUE(textView("waiting"));
    EXPECT_EQ(eval("ticks"), "3");
    RunLoop::main().advance(0.2);
    web_->layoutPageIfNeeded();
    EXPECT_TRUE(textView("later"));
    RunLoop::main().advance(5);
    EXPECT_EQ(eval("ticks"), "3");
    // A new page ends the old page's timers.
    eval("setTimeout(function () { window.leaked = 1; }, 100)");
    show("<p>next</p>");
    RunLoop::main().advance(1);
    EXPECT_EQ(eval("typeof leaked"), "undefined");
}

TEST_F(WebScriptTest, ALoopingScriptIsStoppedAtItsLimitAndThePageStays) {
    show("<p>still here</p>");
    JSContext* context = web_->javaScriptContext();
    EXPECT_EQ(eval("while (true) {}"), "");
    EXPECT_TRUE(context->lastRunTimedOut());
    EXPECT_TRUE(logged("stopped after 250 ms"));
    // A catch block does not keep it going.
    EXPECT_EQ(eval("var caught = 0; try { for (;;) {} } catch (e) { caught = 1; for (;;) {} } 'survived'"), "");
    EXPECT_TRUE(context->lastRunTimedOut());
    EXPECT_EQ(eval("1 + 1"), "2") << "later runs have their own time";
    EXPECT_FALSE(context->lastRunTimedOut());
    // A looping timer and a looping click handler end the same way.
    eval("setTimeout(function () { for (;;) {} }, 10); document.body.onclick = function () { for (;;) {} };");
    RunLoop::main().advance(0.1);
    EXPECT_TRUE(context->lastRunTimedOut());
    ASSERT_TRUE(driver_.tap(*textView("still here")).ok());
    EXPECT_TRUE(context->lastRunTimedOut());
    web_->layoutPageIfNeeded();
    EXPECT_TRUE(textView("still here"));
    // Backtracking in a regular expression ends at the matcher's step limit.
    EXPECT_EQ(eval("/(a+)+b/.test('aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa')"), "");
    EXPECT_TRUE(logged("regexp step limit"));
}

TEST_F(WebScriptTest, APageOfLoopingScriptsHoldsTheMainLoopForOneBudgetOnly) {
    // Forty looping scripts in a small page: the first uses the turn's budget, the rest of that
    // turn do not run at all, and the page still loads.
    std::string page = "<p>still here</p><script>var started = 0; setTimeout(function () { window.later = started; }, 10);"
                       "document.body.onclick = function () { window.clicked = 1; };</script>";
    for (int i = 0; i < 40; ++i) page += "<script>started++; for(;;){}</script>";
    show(page);
    EXPECT_EQ(eval("started"), "1");
    size_t stopped = 0;
    {
        std::lock_guard lock(logMu_);
        for (const auto& line : log_) stopped += line.find("used their 250 ms of this turn") != std::string::npos;
    }
    EXPECT_EQ(stopped, 1u) << "logged once a turn";
    // Later turns have their own budget: the page's timer and a tap still run.
    RunLoop::main().advance(0.1);
    EXPECT_EQ(eval("later"), "1");
    ASSERT_TRUE(driver_.tap(*textView("still here")).ok());
    EXPECT_EQ(eval("clicked"), "1");
    // The app's own evaluations keep only their own limit.
    EXPECT_EQ(eval("for (;;) {}"), "");
    EXPECT_EQ(eval("'the app still runs'"), "the app still runs");
}

TEST_F(WebScriptTest, TheHeapIsLimitedAndAnExhaustedOneEndsOnlyThatRun) {
    show("<p>page</p>");
    JSContext* context = web_->javaScriptContext();
    eval("(function () { var s = 'x'; for (;;) s = s + s; })()");
    EXPECT_NE(context->exception(), "");
    EXPECT_FALSE(context->lastRunTimedOut());
    EXPECT_TRUE(logged("its heap of 16 MiB is full"));
    EXPECT_LE(context->heapBytesInUse(), JSContext::kHeapLimitBytes);
    // Slow filling ends by time or by memory, whichever comes first.
    eval("(function () { var a = []; for (;;) a.push(new Array(1000).join('x') + a.length); })()");
    EXPECT_NE(context->exception(), "");
    EXPECT_LE(context->heapBytesInUse(), JSContext::kHeapLimitBytes);
    EXPECT_EQ(eval("2 + 2"), "4");
    // Elements are limited too: a document that would grow past its node limit refuses more.
    eval("for (;;) document.createElement('div');");
    EXPECT_NE(context->exception(), "");
    EXPECT_LE(web_->document()->nodeCount(), kMaxDomNodes);
    EXPECT_EQ(eval("3 + 3"), "6");
}

TEST_F(WebScriptTest, AThrowingScriptIsLoggedAndThePageStillLoads) {
    show("<p>before</p><script>throw new Error('boom');</script><p>after</p>"
         "<script>document.body.appendChild(document.createTextNode('second script ran'));</script>"
         "<script>this is not javascript</script>");
    EXPECT_TRUE(logged("boom"));
    EXPECT_TRUE(logged("SyntaxError"));
    EXPECT_TRUE(textView("before"));
    EXPECT_TRUE(textView("after"));
    EXPECT_TRUE(textView("second script ran"));
    eval("console.log('hello', {a: 1})");
    EXPECT_TRUE(logged("web console: hello {\"a\":1}"));
}

TEST_F(WebScriptTest, ExternalScriptsLoadFirstAndRunInDocumentOrder) {
    server_.routeText("GET", "/one.js", 200, "var order = (window.order || '') + 'one';", "text/javascript");
    server_.routeText("GET", "/missing.js", 404, "", "text/plain");
    server_.route("GET", "/page.html", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("<script src='one.js'></script><script>order += 'two';</script>"
                        "<script src='missing.js'></script><script>order += 'three';"
                        "window.onload = function () { order += '-loaded'; };</script>",
                        "text/html");
    });
    web_->loadRequest(HttpRequest(server_.url("/page.html")));
    ASSERT_TRUE(waitForFinish());
    EXPECT_EQ(eval("order"), "onetwothree-loaded");
}

}  // namespace
}  // namespace rh::test
