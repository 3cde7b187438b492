// WebView: a kit view that shows web pages: fetched over the net layer (http and https through an
// HttpSession with a URL cache; file URLs inside the app home or the bundle only), parsed into a
// document (Dom.h), scripted (JSContext.h) and mirrored into kit views (WebLayout.h) inside its
// scroll view, where a renderer draws them and the test driver finds and taps them.
//
// Loading: every top-level navigation (loadRequest, loadHTMLString, a link tapped, a script's
// `location`, a redirect, reload) first asks the delegate's should-start with its navigation type;
// a refused one loads nothing. Schemes other than http, https and file (and "about:blank") are
// refused after the delegate heard of them (the app routes its own links there), and so are files
// outside the app home and the bundle: both report did-fail. An accepted load reports did-start,
// then did-finish once the page, its scripts (external ones fetched first, run in document order)
// and the pictures it showed at first have arrived, or did-fail (the page shown before stays). A
// load that has not finished when the request's time-out passes (on the main loop's clock) fails
// with the time-out error. stopLoading fails the running load with the cancellation error.
// Delegate calls are posted to the main queue, in order.
//
// Files: only pages that are files themselves (templates, the bundle's pages) reach file URLs, for
// pictures, scripts and links; a page from the network reaches none.
//
// Drawing: the view's background is white by default (the page's canvas); the page's boxes and
// text are its subviews.
//
// Pictures: <img> sources are fetched through the page's session and cache and decoded by the
// graphics codecs (at most 4096 pixels a side); one that fails shows nothing.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/Error.h"
#include "platform/net/HttpMessage.h"
#include "platform/net/HttpSession.h"
#include "platform/ui/ScrollView.h"
#include "platform/web/JSContext.h"

namespace rh {

class DomDocument;
class DomNode;
class Timer;
class WebElementView;
class WebView;

inline constexpr std::string_view kWebViewErrorDomain = "reelhop.web";
enum class WebViewError {
    FileNotAllowed = 1,        // a file URL outside the app home and the bundle
    FileUnreadable = 2,        // missing, a folder, or too large
    FrameLoadInterrupted = 3,  // the delegate refused a redirect of the load
};

enum class WebViewNavigationType { LinkClicked = 0, FormSubmitted = 1, BackForward = 2, Reload = 3,
                                   FormResubmitted = 4, Other = 5 };
const char* webViewNavigationTypeName(WebViewNavigationType type);

class WebViewDelegate {
public:
    virtual ~WebViewDelegate() = default;
    virtual bool webViewShouldStartLoadWithRequestNavigationType(WebView&, const HttpRequest&,
                                                                 WebViewNavigationType) {
        return true;
    }
    virtual void webViewDidStartLoad(WebView&) {}
    virtual void webViewDidFinishLoad(WebView&) {}
    virtual void webViewDidFailLoadWithError(WebView&, const Error&) {}
};

class WebView : public View, private ScriptHost {
public:
    static constexpr int64_t kMaxPageBytes = 8 << 20;
    static constexpr int kMaxRedirects = 16;
    static constexpr size_t kMaxPicturesPerPage = 256;  // distinct addresses; more show nothing

    explicit WebView(Rect frame = {});
    ~WebView() override;

    void setDelegate(std::weak_ptr<WebViewDelegate> delegate) { delegate_ = std::move(delegate); }
    std::shared_ptr<WebViewDelegate> delegate() const { return delegate_.lock(); }

    // The session pages and their pictures load through; by default one shared by every web view,
    // with URLCache::shared().
    static std::shared_ptr<HttpSession> sharedSession();
    static void resetSharedSessionForTesting();
    void setSession(std::shared_ptr<HttpSession> session) { session_ = std::move(session); }
    std::shared_ptr<HttpSession> session() const;

    void loadRequest(HttpRequest request);
    // `baseUrl` "" (none): the page is "about:blank" and relative addresses load nothing.
    void loadHTMLString(std::string html, std::string baseUrl = {});
    void stopLoading();
    void reload();
    bool isLoading() const { return load_ != nullptr; }
    // The request of the page shown (or loading), if any.
    std::optional<HttpRequest> request() const { return pageRequest_; }

    bool scalesPageToFit() const { return scalesPageToFit_; }
    void setScalesPageToFit(bool on);
    std::shared_ptr<ScrollView> scrollView() const { return scrollView_; }

    // Runs a script in the page; its completion value as text ("" without a page, or on error).
    std::string stringByEvaluatingJavaScriptFromString(std::string_view script);
    // The page's script context (nullptr before the first page).
    JSContext* javaScriptContext();
    // The page's document (nullptr before the first page); for tests and tools.
    DomDocument* document() const;
    // The root box of the page's views (nullptr before the first page).
    std::shared_ptr<WebElementView> documentView() const { return documentView_; }

    // A tap on one of the page's views (WebLayout.h): the click goes to the page; a tapped
    // <video> then plays full screen in a WebVideoPlayer (its src resolved against the page; file
    // videos only from pages that are files).
    void elementTapped(DomNode& element);
    // Lays the page out again now when it changed (also done on the next main-loop turn).
    void layoutPageIfNeeded();

    void layoutSubviews() override;
    void describe(std::ostream& out) const override;

private:
    struct Page;
    struct Load;

    // ScriptHost.
    void scriptRequestsNavigation(const std::string& url) override;
    void scriptActivatesElement(DomNode& element) override;
    std::string scriptLocation() const override;
    double scriptViewportWidth() const override { return bounds().width(); }
    double scriptViewportHeight() const override { return bounds().height(); }
    void scriptDidRun() override;

    void navigate(HttpRequest request, WebViewNavigationType type, std::optional<std::string> html = std::nullopt);
    void fetchMain();
    void mainAnswered(uint64_t loadId, Result<HttpResult> result);
    void commit(uint64_t loadId, std::string html, std::string location);
    void subresourceDone(uint64_t loadId);
    void maybeFinish();
    void fail(Error error);
    void endLoad();
    void notify(std::function<void(WebViewDelegate&, WebView&)> call);
    // Fetches a page, script or picture: http(s) through the session, files from the allowed
    // folders; `done` runs on the main queue (never inline).
    std::shared_ptr<HttpTask> fetch(HttpRequest request, std::function<void(Result<HttpResult>)> done);
    std::pair<std::string, ImagePtr> imageFor(const std::string& src);
    // Whether the page shown may load or open `address`: files only from pages that are files.
    bool pageMayReach(const std::string& address) const;
    void schedulePageLayout();
    void postNavigation(std::string target, WebViewNavigationType type);
    void playVideo(DomNode& video);
    void relayout();

    std::weak_ptr<WebViewDelegate> delegate_;
    std::shared_ptr<HttpSession> session_;
    std::shared_ptr<ScrollView> scrollView_;
    std::shared_ptr<WebElementView> documentView_;
    std::unique_ptr<Page> page_;
    std::unique_ptr<Load> load_;
    std::optional<HttpRequest> pageRequest_;
    std::optional<std::string> pageHtml_;  // the string of a loadHTMLString page (for reload)
    std::optional<std::pair<std::string, WebViewNavigationType>> pendingNavigation_;
    uint64_t nextLoadId_ = 1;
    uint64_t nextPageId_ = 1;
    bool scalesPageToFit_ = false;
    bool layoutScheduled_ = false;
    double laidOutWidth_ = -1;
};

}  // namespace rh
