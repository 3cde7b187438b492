// The web view's loading, navigation and what its pages show, against pages served on loopback.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>

#include "WebTestSupport.h"
#include "platform/base/Url.h"
#include "platform/foundation/AppFolders.h"
#include "platform/web/WebVideoPlayer.h"
#include "support/TempDir.h"

namespace rh::test {
namespace {

using ::testing::ElementsAre;

// Empty on purpose: it gives the page tests a suite name of their own, while each TEST_F still
// gets a fresh WebTest with its own window, web view, delegate and server.
class WebViewTest : public WebTest {};

// The body margin is zero so that frames in the web view's coordinates follow from the margins
// written here: the heading starts at (10, 10), the block at x 20 and the picture at x 0. The
// picture and link addresses are relative, so they also test resolving against the page's address.
constexpr const char* kShowcase = R"(<html><body style="margin: 0">
<h1 style="font-size: 20px; margin: 10px">Hello</h1>
<div id="block" style="background-color: #ff0000; width: 100px; height: 50px; margin-left: 20px"></div>
<img src="pic.png">
<p style="margin: 0"><a href="next.html">Next page</a></p>
</body></html>)";

TEST_F(WebViewTest, LoadsAPageAndItsPictureAndShowsThemWhereThePagePutsThem) {
    routeHtml("/page.html", kShowcase);
    routePng("/pic.png", Color::rgb255(0, 0, 255), 40, 30);
    web_->loadRequest(HttpRequest(server_.url("/page.html")));
    // Checked before the main loop turns: loadRequest marks the view as loading at once, not when
    // the first answer comes.
    EXPECT_TRUE(web_->isLoading());
    ASSERT_TRUE(waitForFinish());
    EXPECT_FALSE(web_->isLoading());
    // take() also empties the list, so the check after the link is tapped sees that navigation's
    // events alone. The delegate's finished counter is not reset by it.
    EXPECT_THAT(delegate_->take(), ElementsAre("should-start other " + server_.url("/page.html"), "did-start",
                                               "did-finish"));
    // did-finish has already been heard here, so a count of 2 shows that the load waited for the
    // picture and did not end with the markup.
    EXPECT_EQ(server_.requestCount(), 2u) << "the page and its picture, before did-finish";

    // The heading: 10 pt from the top and the left, as its margin says.
    auto heading = textView("Hello");
    ASSERT_TRUE(heading);
    Rect h = frameOf(*heading);
    EXPECT_EQ(h.x(), 10);
    EXPECT_EQ(h.y(), 10);
    EXPECT_GT(h.width(), 0);
    EXPECT_EQ(heading->font().pointSize, 20);
    // The coloured block under it.
    View* block = nullptr;
    // Other elements may have views of the same class, so the block is picked by its id attribute.
    // The raw pointer kept from the loop relies on the view tree to hold the view while it is used
    // below.
    for (auto& v : driver_.findAllByClass("WebElementView"))
        if (auto e = std::dynamic_pointer_cast<WebElementView>(v); e && e->node()->attribute("id") == "block")
            block = v.get();
    ASSERT_TRUE(block);
    EXPECT_EQ(block->backgroundColor(), Color::rgb255(255, 0, 0));
    Rect b = frameOf(*block);
    // The block starts below the heading's 10 px bottom margin, hence maxY + 10; its x of 20 is
    // its own left margin, and 100 x 50 is its styled size.
    EXPECT_EQ(b, Rect(20, h.maxY() + 10, 100, 50));
    // The picture, decoded, at its own size under the block.
    auto picture = std::dynamic_pointer_cast<WebImageView>(driver_.findByClass("WebImageView"));
    ASSERT_TRUE(picture);
    ASSERT_TRUE(picture->image());
    EXPECT_EQ(picture->image()->pixelWidth(), 40);
    Rect p = frameOf(*picture);
    EXPECT_EQ(p.size, (Size{40, 30}));
    EXPECT_EQ(p.origin, (Point{0, b.maxY()}));
    EXPECT_EQ(picture->source(), server_.url("/pic.png"));
    // The link, on the next line, tapped through the driver.
    routeHtml("/next.html", "<p>Second</p>");
    auto link = textView("Next page");
    ASSERT_TRUE(link);
    EXPECT_GE(frameOf(*link).y(), p.maxY());
    EXPECT_EQ(link->textColor(), Color::rgb255(0, 0, 238));
    ASSERT_TRUE(driver_.tap(*link).ok());
    // The count runs from the start of the test: the showcase page was finish 1, so the page
    // behind the link is finish 2.
    ASSERT_TRUE(waitForFinish(2));
    EXPECT_THAT(delegate_->take(), ElementsAre("should-start link clicked " + server_.url("/next.html"), "did-start",
                                               "did-finish"));
    EXPECT_TRUE(textView("Second"));
    EXPECT_FALSE(textView("Hello")) << "the new page replaced the old one";
}

// Shows the same markup twice, first without a base and then with the server as base, so the
// change in the relative picture comes from the base alone.
TEST_F(WebViewTest, LoadsHtmlStringsWithAndWithoutABaseUrl) {
    routePng("/rel.png", Color::white(), 8, 8);
    routePng("/abs.png", Color::white(), 6, 6);
    std::string html = "<img id='r' src='rel.png'><img id='a' src='" + server_.url("/abs.png") + "'>";
    // Finds a picture view by its element's id and returns its image, which is null when nothing
    // was loaded. A missing view also returns null but records a failure first, so EXPECT_FALSE on
    // the result cannot pass just because the view was never made.
    auto picture = [&](const std::string& id) -> ImagePtr {
        for (auto& v : driver_.findAllByClass("WebImageView")) {
            auto view = std::static_pointer_cast<WebImageView>(v);
            if (view->node()->attribute("id") == id) return view->image();
        }
        ADD_FAILURE() << "no picture " << id;
        return nullptr;
    };
    show(html);
    EXPECT_EQ(eval("location.href"), "about:blank");
    EXPECT_FALSE(picture("r")) << "no base: a relative source loads nothing";
    EXPECT_TRUE(picture("a"));
    // The single request is for the absolute address; the relative one did not reach the server in
    // any form.
    EXPECT_EQ(server_.requestCount(), 1u);

    show(html, server_.baseUrl());
    EXPECT_EQ(eval("location.href"), server_.baseUrl());
    EXPECT_TRUE(picture("r")) << "resolved against the base";
    EXPECT_TRUE(picture("a"));

    // The blank page the advert cell loads between adverts.
    show("<html></html>");
    EXPECT_EQ(driver_.findAllByClass("WebTextView").size(), 0u);
    EXPECT_EQ(web_->request()->url(), "about:blank");
}

TEST_F(WebViewTest, StopFailsTheRunningLoadAndReloadLoadsThePageAgain) {
    server_.routeDelayed("/slow", 30, "late");
    web_->loadRequest(HttpRequest(server_.url("/slow")));
    // Waits until the server holds the request, so the stop below interrupts an exchange under way
    // and not a load that has yet to leave the client.
    ASSERT_TRUE(server_.waitForRequests(1, 20));
    RunLoop::main().runUntilIdle();
    web_->stopLoading();
    // The loading flag drops within stopLoading itself; the loop is then turned before the
    // delegate's events are read, so a failure delivered on a later turn is counted too.
    EXPECT_FALSE(web_->isLoading());
    RunLoop::main().runUntilIdle();
    EXPECT_THAT(delegate_->take(),
                ElementsAre("should-start other " + server_.url("/slow"), "did-start", "did-fail -999"));
    web_->stopLoading();  // nothing running: nothing heard
    RunLoop::main().runUntilIdle();
    EXPECT_TRUE(delegate_->take().empty());

    routeHtml("/again.html", "<p>Again</p>");
    web_->loadRequest(HttpRequest(server_.url("/again.html")));
    ASSERT_TRUE(waitForFinish());
    delegate_->take();
    // Taken after the first load has finished, so the comparison below measures the reload alone,
    // whatever the stopped load added to the count.
    size_t requests = server_.requestCount();
    web_->reload();
    // The stopped load raised the failed counter, not finished, so the reload is finish 2.
    // waitForFinish samples failed when it is called, so that earlier failure does not end this
    // wait.
    ASSERT_TRUE(waitForFinish(2));
    EXPECT_THAT(delegate_->take(),
                ElementsAre("should-start reload " + server_.url("/again.html"), "did-start", "did-finish"));
    EXPECT_EQ(server_.requestCount(), requests + 1) << "a page without cache headers is fetched again";
    web_->layoutPageIfNeeded();
    EXPECT_TRUE(textView("Again"));
}

// Uses two kinds of time: real time while the request travels to the server, then the virtual
// clock for the time-out, so thirty seconds pass without being waited for.
TEST_F(WebViewTest, ARequestThatNeverAnswersFailsAfterItsThirtySecondTimeOut) {
    routeHtml("/shown.html", "<p>Shown</p>");
    web_->loadRequest(HttpRequest(server_.url("/shown.html")));
    ASSERT_TRUE(waitForFinish());
    delegate_->take();

    server_.routeDelayed("/never", 3600, "");
    HttpRequest request(server_.url("/never"));
    request.setTimeoutInterval(30);
    request.setCachePolicy(HttpRequest::CachePolicy::ReturnCacheDataElseLoad);
    web_->loadRequest(request);
    // The second request is /never, after /shown.html. The clock may be moved only once it has
    // arrived; otherwise the time-out could strike before the request was ever sent.
    ASSERT_TRUE(waitFor([&] { return server_.requestCount() >= 2; }));
    // The two steps bracket the 30 second limit: at 29 the load must still be running with no
    // failure, and at 29 + 1.5 = 30.5 it must have failed.
    RunLoop::main().advance(29);
    EXPECT_TRUE(web_->isLoading());
    EXPECT_EQ(delegate_->failed, 0);
    RunLoop::main().advance(1.5);
    EXPECT_FALSE(web_->isLoading());
    EXPECT_THAT(delegate_->take(), ElementsAre("should-start other " + server_.url("/never"), "did-start",
                                               "did-fail " + std::to_string(int64_t(UrlErrorCode::TimedOut))));
    web_->layoutPageIfNeeded();
    EXPECT_TRUE(textView("Shown")) << "the page shown before stays";
}

// The page itself arrives here and only its picture hangs. The time-out set on the page's request
// covers the picture as well, and it ends the whole load in did-fail rather than in did-finish
// with a gap.
TEST_F(WebViewTest, APictureThatNeverArrivesAlsoEndsInTheTimeOut) {
    server_.routeDelayed("/stuck.png", 3600, "");
    routeHtml("/pictured.html", "<p>Words</p><img src='stuck.png'>");
    HttpRequest request(server_.url("/pictured.html"));
    request.setTimeoutInterval(30);
    web_->loadRequest(request);
    // Request 1 is the page and request 2 the picture, so at this point the markup has been parsed
    // and the picture is what the load is waiting for.
    ASSERT_TRUE(waitFor([&] { return server_.requestCount() >= 2; }));
    RunLoop::main().runUntilIdle();
    EXPECT_TRUE(web_->isLoading());
    RunLoop::main().advance(31);
    EXPECT_EQ(delegate_->failed, 1);
    EXPECT_EQ(delegate_->finished, 0);
    EXPECT_TRUE(textView("Words")) << "what arrived shows";
}

// Covers four sources of navigation in turn: a request from the app, a tapped link, a script and a
// server redirect. Pages that load raise the finish count to 1, 2, 3 and 4; the refused link adds
// nothing to it.
TEST_F(WebViewTest, ShouldStartIsAskedForEveryNavigationWithItsType) {
    routeHtml("/start.html",
              "<p><a id='l' href='/linked.html'>Go</a></p><p><a href='reelhop://tag?tagName=x'>Tag</a></p>");
    routeHtml("/linked.html", "<p>Linked</p>");
    routeHtml("/scripted.html", "<p>Scripted</p>");
    routeHtml("/final.html", "<p>Final</p>");
    server_.route("GET", "/moved", [this](const httplib::Request&, httplib::Response& res) {
        res.status = 302;
        res.set_header("Location", server_.url("/final.html"));
    });
    // rfind with position 0 can match only at the start of the string, so this refuses addresses
    // that begin with the scheme and not those that merely contain it.
    delegate_->refuse = [](const std::string& url) { return url.rfind("reelhop:", 0) == 0; };

    web_->loadRequest(HttpRequest(server_.url("/start.html")));
    ASSERT_TRUE(waitForFinish(1));
    delegate_->take();
    // The taps below need text views with up to date frames, so the layout is brought current
    // before the driver looks for them.
    web_->layoutPageIfNeeded();

    // The app's own link: heard, refused, nothing loads.
    ASSERT_TRUE(driver_.tap(*textView("Tag")).ok());
    RunLoop::main().runUntilIdle();
    // The refused link leaves a single event: neither did-start nor did-fail follows a navigation
    // turned down before it began.
    EXPECT_THAT(delegate_->take(), ElementsAre("should-start link clicked reelhop://tag?tagName=x (refused)"));
    EXPECT_FALSE(web_->isLoading());

    ASSERT_TRUE(driver_.tap(*textView("Go")).ok());
    ASSERT_TRUE(waitForFinish(2));
    EXPECT_EQ(delegate_->take().front(), "should-start link clicked " + server_.url("/linked.html"));

    // A script that sets its location over and over navigates once, to the last address.
    eval("for (var i = 0; i < 100; i++) location.href = '/scripted.html?n=' + i;");
    ASSERT_TRUE(waitForFinish(3));
    EXPECT_THAT(delegate_->take(), ElementsAre("should-start other " + server_.url("/scripted.html?n=99"), "did-start",
                                               "did-finish"));

    web_->loadRequest(HttpRequest(server_.url("/moved")));
    ASSERT_TRUE(waitForFinish(4));
    // A redirect asks the delegate a second time, now with the target's address, but did-start is
    // not repeated: both hops belong to one load.
    EXPECT_THAT(delegate_->take(), ElementsAre("should-start other " + server_.url("/moved"), "did-start",
                                               "should-start other " + server_.url("/final.html"), "did-finish"));
    web_->layoutPageIfNeeded();
    EXPECT_TRUE(textView("Final"));
    EXPECT_EQ(eval("location.href"), server_.url("/final.html"));
}

TEST_F(WebViewTest, ARefusedNavigationLoadsNothing) {
    routeHtml("/here.html", "<p>Here</p>");
    routeHtml("/blocked.html", "<p>Blocked</p>");
    server_.route("GET", "/moved-away", [](const httplib::Request&, httplib::Response& res) {
        res.status = 301;
        res.set_header("Location", "/blocked.html");
    });
    web_->loadRequest(HttpRequest(server_.url("/here.html")));
    ASSERT_TRUE(waitForFinish());
    delegate_->take();
    // The test matches "blocked" anywhere in the address. /moved-away does not contain it, so that
    // request is allowed out and the refusal falls on its redirect target.
    delegate_->refuse = [](const std::string& url) { return url.find("blocked") != std::string::npos; };

    web_->loadRequest(HttpRequest(server_.url("/blocked.html")));
    // The same page is tried from a script, by a relative address that resolves against
    // /here.html. The one request counted below is /here.html itself.
    eval("location.href = 'blocked.html'");
    RunLoop::main().runUntilIdle();
    EXPECT_FALSE(web_->isLoading());
    EXPECT_EQ(server_.requestCount(), 1u) << "nothing was fetched";

    web_->loadRequest(HttpRequest(server_.url("/moved-away")));
    // Unlike a refusal before the start, refusing a redirect stops a load already under way, so
    // the delegate hears a failure, with the web view's own error domain.
    ASSERT_TRUE(waitFor([&] { return delegate_->failed > 0; }));
    EXPECT_EQ(delegate_->lastError.domain(), kWebViewErrorDomain);
    EXPECT_EQ(delegate_->lastError.code(), int64_t(WebViewError::FrameLoadInterrupted));
    // The two requests are /here.html and /moved-away, so the question is put to the delegate
    // before the target is contacted.
    EXPECT_EQ(server_.requestCount(), 2u) << "the redirect's target was not fetched";
    web_->layoutPageIfNeeded();
    EXPECT_TRUE(textView("Here"));
    EXPECT_FALSE(textView("Blocked"));
}

// Goes from a file page that loads, through addresses that must fail, to pages that load while
// their picture may not. Failed loads do not raise finished, so the three successful pages are
// finishes 1, 2 and 3.
TEST_F(WebViewTest, OnlyHttpHttpsAndFilesInsideTheAppsFoldersLoad) {
    // A template in the private data folder, with a picture beside it.
    std::string folder = AppFolders::privateDataPath() + "/adv_templates";
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "/t.html") << "<p>Template</p><img src='dot.png'>";
    std::ofstream(folder + "/dot.png", std::ios::binary) << png(Color::black(), 5, 5);
    web_->loadRequest(HttpRequest(Url::fromFilePath(folder + "/t.html").toString()));
    ASSERT_TRUE(waitForFinish());
    web_->layoutPageIfNeeded();
    EXPECT_TRUE(textView("Template"));
    auto picture = std::dynamic_pointer_cast<ImageView>(driver_.findByClass("WebImageView"));
    ASSERT_TRUE(picture && picture->image());

    TempDir outside;
    std::ofstream(outside.path() + "/secret.html") << "<p>Secret</p>";
    // The link's own path lies inside the allowed folder and its target outside. Expecting
    // FileNotAllowed for it means the decision must rest on where the path leads, not on how it is
    // spelled.
    std::filesystem::create_symlink(outside.path() + "/secret.html", folder + "/link.html");
    struct Case {
        std::string url;
        std::string domain;
        int64_t code;
    };
    // Three kinds of failure are kept apart: a file outside the folders is FileNotAllowed, a
    // missing file inside them is FileUnreadable, and a scheme the view does not load is
    // UnsupportedUrl in the URL error domain.
    std::vector<Case> cases = {
        {Url::fromFilePath(outside.path() + "/secret.html").toString(), std::string(kWebViewErrorDomain),
         int64_t(WebViewError::FileNotAllowed)},
        {Url::fromFilePath(folder + "/link.html").toString(), std::string(kWebViewErrorDomain),
         int64_t(WebViewError::FileNotAllowed)},
        {Url::fromFilePath(folder + "/../adv_templates/../../../../../etc/passwd").toString(),
         std::string(kWebViewErrorDomain), int64_t(WebViewError::FileNotAllowed)},
        {Url::fromFilePath(folder + "/missing.html").toString(), std::string(kWebViewErrorDomain),
         int64_t(WebViewError::FileUnreadable)},
        {"ftp://127.0.0.1/x.html", std::string(kUrlErrorDomain), int64_t(UrlErrorCode::UnsupportedUrl)},
        {"reelhop://user?id=1", std::string(kUrlErrorDomain), int64_t(UrlErrorCode::UnsupportedUrl)},
        {"javascript:alert(1)", std::string(kUrlErrorDomain), int64_t(UrlErrorCode::UnsupportedUrl)},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.url);
        // Sampled for each case so that the wait below needs a new failure; an earlier case's
        // count would satisfy a plain check for more than zero. Emptying the events likewise makes
        // front() belong to this case.
        int failures = delegate_->failed;
        delegate_->take();
        web_->loadRequest(HttpRequest(c.url));
        ASSERT_TRUE(waitFor([&] { return delegate_->failed > failures; }));
        EXPECT_EQ(delegate_->lastError.domain(), c.domain);
        EXPECT_EQ(delegate_->lastError.code(), c.code);
        EXPECT_EQ(delegate_->take().front().rfind("should-start other ", 0), 0u) << "the delegate heard of it";
    }
    web_->layoutPageIfNeeded();
    EXPECT_TRUE(textView("Template")) << "refused loads leave the page";
    EXPECT_FALSE(textView("Secret"));
    // A page's picture outside the folders does not load either.
    std::ofstream(outside.path() + "/p.png", std::ios::binary) << png(Color::black(), 5, 5);
    std::ofstream(folder + "/peek.html") << "<img src='" << Url::fromFilePath(outside.path() + "/p.png").toString()
                                         << "'>";
    web_->loadRequest(HttpRequest(Url::fromFilePath(folder + "/peek.html").toString()));
    // The page still finishes: a picture that is not permitted leaves its view in place without an
    // image, and does not fail the load.
    ASSERT_TRUE(waitForFinish(2));
    web_->layoutPageIfNeeded();
    picture = std::dynamic_pointer_cast<ImageView>(driver_.findByClass("WebImageView"));
    ASSERT_TRUE(picture);
    EXPECT_FALSE(picture->image());
    // A page from the network reaches no file, even one inside the folders.
    std::string inside = Url::fromFilePath(folder + "/dot.png").toString();
    routeHtml("/remote.html", "<img src='" + inside + "'><a href='" + inside + "'>Open file</a>");
    web_->loadRequest(HttpRequest(server_.url("/remote.html")));
    ASSERT_TRUE(waitForFinish(3));
    web_->layoutPageIfNeeded();
    picture = std::dynamic_pointer_cast<ImageView>(driver_.findByClass("WebImageView"));
    ASSERT_TRUE(picture);
    EXPECT_FALSE(picture->image());
    delegate_->take();
    ASSERT_TRUE(driver_.tap(*textView("Open file")).ok());
    RunLoop::main().runUntilIdle();
    // The list is empty, without even a should-start, so the view drops a network page's link to a
    // file before the delegate is consulted.
    EXPECT_TRUE(delegate_->take().empty()) << "the link to a file goes nowhere";
}

TEST_F(WebViewTest, PagesLoadThroughTheWebCacheAndComeFromItWithTheServerStopped) {
    server_.route("GET", "/cached.html", [](const httplib::Request&, httplib::Response& res) {
        // With max-age=0 the stored copy is stale at once, so showing it later depends on the
        // request's ReturnCacheDataElseLoad policy and not on freshness. The picture is served the
        // same way, which shows that the policy reaches a page's pictures too.
        res.set_header("Cache-Control", "max-age=0");
        res.set_content("<p>Cached copy</p><img src='cached.png'>", "text/html");
    });
    std::string picture = png(Color::white(), 7, 7);
    server_.route("GET", "/cached.png", [picture](const httplib::Request&, httplib::Response& res) {
        res.set_header("Cache-Control", "max-age=0");
        res.set_content(picture, "image/png");
    });
    HttpRequest request(server_.url("/cached.html"));
    request.setCachePolicy(HttpRequest::CachePolicy::ReturnCacheDataElseLoad);
    request.setTimeoutInterval(30);
    web_->loadRequest(request);
    ASSERT_TRUE(waitForFinish());
    WebView::resetSharedSessionForTesting();  // (its kept-alive connection would hold the stop)
    server_.stop();
    // Replaces the cached page before it is asked for again, so the text found at the end cannot
    // be left over from the first load. This is finish 2, which is why the next wait is for 3.
    show("<html></html>");
    web_->loadRequest(request);
    ASSERT_TRUE(waitForFinish(3));
    web_->layoutPageIfNeeded();
    EXPECT_TRUE(textView("Cached copy"));
    auto shown = std::dynamic_pointer_cast<ImageView>(driver_.findByClass("WebImageView"));
    ASSERT_TRUE(shown);
    EXPECT_TRUE(shown->image()) << "the page's picture came from the cache too";
}

TEST_F(WebViewTest, ScalesAWidePageToFitWhenAsked) {
    web_->setScalesPageToFit(true);
    // The content is 624 + 2 x 8 = 640 wide in a 320 wide view, which gives the scale 320 / 640 =
    // 0.5. The root's frame includes its transform, so it measures 320 although the page is laid
    // out wider.
    show("<div style='width: 624px; height: 100px; background: red'></div>");  // 640 with the body's margins
    auto root = web_->documentView();
    ASSERT_TRUE(root);
    EXPECT_NEAR(root->frame().width(), 320, 0.5);
    EXPECT_NEAR(root->transform().a, 0.5, 0.01);
    web_->setScalesPageToFit(false);
    web_->layoutPageIfNeeded();
    // With scaling off the page is laid out at the view's own width: the frame is again 320, but
    // now with no transform behind it.
    EXPECT_EQ(web_->documentView()->frame().width(), 320);
    EXPECT_TRUE(web_->documentView()->transform().isIdentity());
}

TEST_F(WebViewTest, BrokenMarkupShowsWhatParses) {
    // One string holds several faults: unclosed paragraphs, crossed b and i tags, an unclosed
    // table cell and an empty picture source. The escaped text at the end must come out as literal
    // characters and not as a tag.
    show("<div><p>one<p>two</div><b>bold <i>and</b> italic</i><table><tr><td>cell</table><img src=>&lt;tag&gt;&amp;");
    for (const char* text : {"one", "two", "bold", "and", "italic", "cell", "<tag>&"}) {
        SCOPED_TRACE(text);
        EXPECT_TRUE(textView(text));
    }
    show("");
    // The explicit length keeps the leading zero byte, which would otherwise end the string at
    // once. The literal has nine bytes, and the tenth is its terminating zero. For these inputs it
    // is enough that show() sees the load finish.
    show(std::string("\0\xff\xfe<<<>>>", 10));
    show("<" + std::string(5000, '<') + std::string(3000, '[') + "</x>");
    // Deep nesting is cut, not recursed through.
    std::string deep;
    for (int i = 0; i < 5000; ++i) deep += "<div>";
    show(deep + "deep" + std::string(5000 * 6, ' '));
    EXPECT_LE(web_->document()->nodeCount(), kMaxDomNodes);
}

// Parses directly, without the web view. The repeated markup has as many elements as the limit
// allows nodes, so the cut always falls inside it once html, head and body need room as well.
TEST_F(WebViewTest, AtTheNodeLimitTheDocumentStillHasItsHeadAndBody) {
    std::string many;
    for (size_t i = 0; i < kMaxDomNodes; ++i) many += "<i>x</i>";
    // The three forms differ in what the markup supplies: neither html nor body, both, or html
    // alone. Whatever is absent must still exist in the document after the limit has been reached.
    for (const std::string& markup : {many, "<html><body>" + many + "</body></html>", "<html>" + many + "</html>"}) {
        auto document = DomDocument::parse(markup);
        ASSERT_TRUE(document->documentElement());
        EXPECT_EQ(document->documentElement()->tag(), "html");
        EXPECT_TRUE(document->head());
        ASSERT_TRUE(document->body());
        EXPECT_FALSE(document->body()->children().empty());
        EXPECT_LE(document->nodeCount(), kMaxDomNodes);
        // The lower bound keeps the test honest: a parser that gave up early would pass the upper
        // bound, but would leave far fewer nodes than the limit.
        EXPECT_GE(document->nodeCount(), kMaxDomNodes - 3) << "the markup reached the limit";
    }
}

TEST_F(WebViewTest, AWideRowOfSiblingsLaysOutWithEachPieceOwnedByItsElement) {
    // 99,000 spans in one div (1.4 MB): each text piece names its own span.
    std::string page = "<div><span id='first'>start</span>";
    for (int i = 0; i < 98998; ++i) page += "<span>x</span>";
    page += "<span id='last'>end</span></div>";
    show(page);
    // The two ends of the row are checked because a mistake in matching pieces to elements would
    // shift along the siblings and show most clearly at the last one.
    for (const char* id : {"first", "last"}) {
        auto piece = textView(std::string(id) == "first" ? "start" : "end");
        ASSERT_TRUE(piece) << id;
        ASSERT_TRUE(piece->node()) << id;
        EXPECT_EQ(piece->node()->attribute("id"), id);
    }
    // A script's change lays the page out again the same way.
    eval("document.getElementById('last').textContent = 'changed'");
    web_->layoutPageIfNeeded();
    auto changed = textView("changed");
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->node()->attribute("id"), "last");
}

// Widths, margins and padding are written out so that the expected frames can be worked out by
// hand; how many lines the text takes depends on the font, so only more than one is required.
TEST_F(WebViewTest, TextWrapsAlignsAndHiddenElementsShowNothing) {
    show("<p style='margin:0;width:100px'>one two three four five six seven eight</p>"
         "<div style='text-align:center;width:200px'>mid</div>"
         "<div style='display:none'>gone</div><span hidden>gone too</span>"
         "<div style='padding: 5px 10px; background: rgb(0, 128, 0)'>padded</div>");
    auto wrapped = textView("one two three four five six seven eight");
    ASSERT_TRUE(wrapped);
    EXPECT_EQ(frameOf(*wrapped).width(), 100);
    EXPECT_GT(wrapped->displayedLines().size(), 1u);
    auto mid = textView("mid");
    ASSERT_TRUE(mid);
    Rect m = frameOf(*mid);
    // The box starts at the body margin of 8 and is 200 wide, so its middle is 8 + 200 / 2 = 108.
    // The text's own middle is compared, which leaves its measured width out of the test.
    EXPECT_NEAR(m.x() + m.width() / 2, 8 + 100, 1) << "centred in its 200 pt box (body margin 8)";
    EXPECT_FALSE(textView("gone"));
    EXPECT_FALSE(textView("gone too"));
    auto padded = textView("padded");
    ASSERT_TRUE(padded);
    EXPECT_EQ(padded->superview()->backgroundColor(), Color::rgb255(0, 128, 0));
    // In the two-value padding the first value is vertical and the second horizontal, so the text
    // sits at x 10, y 5. The frame is relative to the coloured box, so the page's margins do not
    // enter into it.
    EXPECT_EQ(padded->frame().origin, (Point{10, 5}));
}

// Exercises the parsers as plain functions, with no window or server. Malformed input must give an
// empty result, which callers can tell from a real colour or length.
TEST(WebCss, ColoursAndLengths) {
    EXPECT_EQ(parseCssColor("#f00"), Color::rgb255(255, 0, 0));
    EXPECT_EQ(parseCssColor(" #00FF00 "), Color::rgb255(0, 255, 0));
    EXPECT_EQ(parseCssColor("rgba(0, 0, 255, 0.5)"), Color::rgba(0, 0, 1, 0.5));
    EXPECT_EQ(parseCssColor("navy"), Color::hex(0x000080));
    EXPECT_EQ(parseCssColor("transparent"), Color::clear());
    // A background value may carry more than a colour; the picture part is passed over and the
    // colour after it is found.
    EXPECT_EQ(parseCssColor("url(x.png) red"), Color::rgb255(255, 0, 0));
    for (const char* bad : {"", "#12", "#gggggg", "rgb(1,2)", "rgb(", "notacolour"}) EXPECT_FALSE(parseCssColor(bad)) << bad;
    // The second argument is what a percentage is taken of and the third the font size for em: 50%
    // of 300 is 150, and 2em at 16 is 32. A bare number counts as pixels.
    EXPECT_EQ(parseCssLength("10px", 0, 16), 10);
    EXPECT_EQ(parseCssLength("50%", 300, 16), 150);
    EXPECT_EQ(parseCssLength("2em", 0, 16), 32);
    EXPECT_EQ(parseCssLength("7", 0, 16), 7);
    // "nan" and "inf" are listed because common number parsers accept them, and such a value would
    // spread through the layout sums. "10furlongs" shows that an unknown unit is refused, not read
    // as 10.
    for (const char* bad : {"auto", "", "px", "10furlongs", "nan", "inf"}) EXPECT_FALSE(parseCssLength(bad, 100, 16)) << bad;
}

}  // namespace
}  // namespace rh::test

namespace rh::test {
namespace {

class WebVideoTest : public WebTest {};

// A <video> shows as a box with its poster (300 x 150 unless sized); a tap opens the full-screen
// player on the video's address, which closes itself when the video cannot be fetched; a page from
// the network cannot play a file.
TEST_F(WebVideoTest, AVideoBoxOpensThePlayerAndFilesStayOutOfReach) {
    routePng("/poster.png", Color::rgb255(0, 128, 255), 60, 30);
    // The video's 404 waits until the test has seen the player open: answered at once, it could
    // close the player within the tap's own turn of the loop.
    auto release = std::make_shared<std::atomic<bool>>(false);
    LoopbackServer* server = &server_;
    server_.route("GET", "/clip\\.mp4", [release, server](const httplib::Request&, httplib::Response& res) {
        while (!release->load() && !server->isStopping()) server->sleepFor(0.01);
        res.status = 404;
        res.set_content("gone", "text/plain");
    });
    routeHtml("/page.html", "<html><body><video src=\"/clip.mp4\" poster=\"/poster.png\"></video>"
                            "<p>below</p><video id=\"local\" src=\"file:///etc/hostname\"></video></body></html>");
    web_->loadRequest(HttpRequest(server_.url("/page.html")));
    ASSERT_TRUE(waitForFinish());
    web_->layoutPageIfNeeded();
    auto boxes = driver_.findAllByClass("WebImageView");
    ASSERT_EQ(boxes.size(), 2u) << driver_.dumpViews();
    auto box = std::dynamic_pointer_cast<WebImageView>(boxes[0]);
    ASSERT_TRUE(box);
    // The poster is 60 x 30, but the box keeps the default size: the poster's own measurements do
    // not set the video's.
    EXPECT_EQ(box->frame().size, (Size{300, 150}));
    EXPECT_TRUE(box->image()) << "the poster shows";
    EXPECT_EQ(box->backgroundColor(), std::optional<Color>(Color::black()));

    // The file video is tapped first, while no player has been opened yet, so the null check
    // cannot be confused by one left from the network video.
    ASSERT_TRUE(driver_.tap(*boxes[1]).ok());
    EXPECT_FALSE(WebVideoPlayer::current()) << "a network page plays no file";
    EXPECT_TRUE(logged("a page asked for a file video"));

    ASSERT_TRUE(driver_.tap(*box).ok());
    // The shared pointer keeps the player alive after it closes, so the check that it is hidden
    // can still read it when current() has become null.
    auto player = WebVideoPlayer::current();
    ASSERT_TRUE(player);
    EXPECT_EQ(player->videoURL(), server_.url("/clip.mp4"));
    EXPECT_EQ(Window::keyWindow(), player.get());
    // Lets the 404 go only after the open player has been checked. Its closing must also hand the
    // key window back to the test's own window.
    release->store(true);
    ASSERT_TRUE(waitFor([] { return !WebVideoPlayer::current(); })) << "a video that does not arrive closes";
    EXPECT_TRUE(player->isHidden());
    EXPECT_EQ(Window::keyWindow(), window_.get());
}

}  // namespace
}  // namespace rh::test
