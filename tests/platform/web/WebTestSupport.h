// Shared fixture of the web view's tests: a key window over the virtual clock with a web view in
// it, a delegate that records what it hears (and refuses what a test names), a loopback server
// for pages and pictures, and a log sink.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/Log.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/graphics/Image.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/net/CookieStorage.h"
#include "platform/net/NetError.h"
#include "platform/net/URLCache.h"
#include "platform/ui/UITestDriver.h"
#include "platform/ui/Window.h"
#include "platform/web/Dom.h"
#include "platform/web/WebLayout.h"
#include "platform/web/WebView.h"
#include "support/TestHome.h"
#include "support/net/LoopbackServer.h"

namespace rh::test {

class RecordingWebDelegate : public WebViewDelegate {
public:
    bool webViewShouldStartLoadWithRequestNavigationType(WebView&, const HttpRequest& request,
                                                         WebViewNavigationType type) override {
        bool allowed = !refuse || !refuse(request.url());
        events.push_back(std::string("should-start ") + webViewNavigationTypeName(type) + " " + request.url() +
                         (allowed ? "" : " (refused)"));
        return allowed;
    }
    void webViewDidStartLoad(WebView&) override { events.push_back("did-start"); }
    void webViewDidFinishLoad(WebView& view) override {
        events.push_back("did-finish");
        ++finished;
        if (onFinish) onFinish(view);
    }
    void webViewDidFailLoadWithError(WebView&, const Error& error) override {
        events.push_back("did-fail " + std::to_string(error.code()));
        lastError = error;
        ++failed;
    }
    std::vector<std::string> take() {
        auto out = events;
        events.clear();
        return out;
    }

    std::function<bool(const std::string& url)> refuse;
    std::function<void(WebView&)> onFinish;
    std::vector<std::string> events;
    int finished = 0;
    int failed = 0;
    Error lastError;
};

class WebTest : public ::testing::Test {
protected:
    void SetUp() override {
        URLCache::resetForTesting();
        WebView::resetSharedSessionForTesting();
        CookieStorage::resetForTesting();
        window_->makeKeyAndVisible();
        web_ = std::make_shared<WebView>(Rect(0, 0, 320, 480));
        window_->addSubview(web_);
        web_->setDelegate(delegate_);
        sinkId_ = Log::addSink([this](LogLevel, std::string_view, int, std::string_view message) {
            std::lock_guard lock(logMu_);
            log_.emplace_back(message);
        });
    }
    void TearDown() override {
        Log::removeSink(sinkId_);
        web_->stopLoading();
        web_->removeFromSuperview();
        web_.reset();
        RunLoop::main().runUntilIdle();
        // The session goes first: its kept-alive connections would hold the server's stop.
        WebView::resetSharedSessionForTesting();
        server_.stop();
        URLCache::resetForTesting();
    }

    // Turns the main loop (real time for answers from the server) until `pred` holds.
    static bool waitFor(const std::function<bool()>& pred, double seconds = 20) {
        return RunLoop::main().runUntil(pred, seconds);
    }
    // Waits for the `count`th did-finish since the test began; a new failure ends the wait early.
    bool waitForFinish(int count = 1) {
        int failures = delegate_->failed;
        return waitFor([&] { return delegate_->finished >= count || delegate_->failed > failures; }) &&
               delegate_->finished >= count;
    }
    // Loads `html` as a string and waits for it to finish.
    void show(const std::string& html, const std::string& base = {}) {
        int before = delegate_->finished;
        web_->loadHTMLString(html, base);
        ASSERT_TRUE(waitForFinish(before + 1)) << ::testing::PrintToString(delegate_->events);
        web_->layoutPageIfNeeded();
        delegate_->events.clear();
    }
    std::string eval(const std::string& script) {
        std::string out = web_->stringByEvaluatingJavaScriptFromString(script);
        RunLoop::main().runUntilIdle();
        return out;
    }
    bool logged(std::string_view text) {
        std::lock_guard lock(logMu_);
        for (auto& line : log_)
            if (line.find(text) != std::string::npos) return true;
        return false;
    }
    // A PNG of one colour.
    static std::string png(Color color, int width, int height) {
        auto bytes = ImageCodec::encodePNG(*Image::filledWithColor(color, Size{double(width), double(height)}));
        return std::string(bytes->begin(), bytes->end());
    }
    void routeHtml(const std::string& path, const std::string& html) {
        server_.routeText("GET", path, 200, html, "text/html");
    }
    void routePng(const std::string& path, Color color, int width, int height) {
        server_.routeText("GET", path, 200, png(color, width, height), "image/png");
    }
    // The view of the page showing `text` (a text piece), or nullptr.
    std::shared_ptr<WebTextView> textView(std::string_view text) {
        return std::dynamic_pointer_cast<WebTextView>(driver_.findByText(text));
    }
    // Frame in the web view's coordinates.
    Rect frameOf(const View& view) { return view.convertRectToView(view.bounds(), web_.get()); }

    TestHome home_;
    std::shared_ptr<Window> window_ = std::make_shared<Window>(Rect(0, 0, 320, 480));
    UITestDriver driver_{window_.get()};
    std::shared_ptr<WebView> web_;
    std::shared_ptr<RecordingWebDelegate> delegate_ = std::make_shared<RecordingWebDelegate>();
    LoopbackServer server_;
    int sinkId_ = 0;
    std::mutex logMu_;
    std::vector<std::string> log_;
};

}  // namespace rh::test
