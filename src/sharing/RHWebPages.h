// The pages that show text the app does not render itself, each a storyboard scene:
//
// RHWebViewController ("Shared" "RHWebNav", the first screen of that navigation scene): a web page
// at an absolute address (a song's video link), loaded unchanged, titled "YouTube". A window of the
// page becoming visible (its full-screen video player) sets the app delegate's full-screen flag,
// which lets the interface turn freely; a window becoming hidden clears it and turns the interface
// back to portrait. Every load that starts shows a spinner overlay over the web view; a finished
// load hides every overlay of the web view; a failed one changes nothing.
//
// RHTermViewController ("Shared" "termsNav"): the terms of use, privacy or copyright page at the
// API host's address + a path ("/term.html"), scaled to fit. It keeps only the overlay of the
// latest load that started and hides that one when a load finishes.
//
// Both: each time they are about to appear the navigation bar gets "nav_bar_bg", opaque and shown,
// its title white "AvenirNext-DemiBold" 17; a presented page has a white "close" button on the left
// and closes by dismissing, a pushed one closes by going back. Light status bar.
//
// RHLegalViewController ("Legal", initial scene): the terms text of the resource "tos.txt" in a
// read-only text view bordered 0.5 point in white 221; accepting records policy version 1 in the
// saved session, sends the profile edit (its answer only reaches the client's central error
// handling) and closes: below system version 8 it hides its view and removes the container two
// levels above it (when there is one), otherwise it dismisses itself.
//
// Main thread only.
#pragma once

#include <memory>
#include <string>

#include "discover/DiscoverSeams.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/WindowNotifications.h"
#include "platform/web/WebView.h"

namespace rh {

class Button;
class ProgressHUD;
class TextView;

// What the two web pages share: the fields, the chrome, the close step and the web view.
class RHWebPageBase : public ViewController, public WebViewDelegate, public RHWebPageScreen {
public:
    static constexpr const char* kCloseId = "web.close";

    void setUrl(std::string url) override { url_ = std::move(url); }
    void setPresented(bool presented) override { presented_ = presented; }
    const std::string& url() const { return url_; }
    bool presented() const { return presented_; }

    std::shared_ptr<WebView> RHLisenceWebView() const { return webView_.lock(); }
    void back();
    // Tests: the session the pages' web views load through (nullptr: the web views' shared one).
    static void setSessionForTesting(std::shared_ptr<HttpSession> session);

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    // The page starts below the opaque navigation bar.
    void viewDidLayoutSubviews() override;
    StatusBarStyle preferredStatusBarStyle() const override { return StatusBarStyle::LightContent; }

protected:
    std::shared_ptr<WebView> makeWebView();

private:
    std::string url_;
    bool presented_ = false;
    std::weak_ptr<WebView> webView_;
};

class RHWebViewController : public RHWebPageBase {
public:
    static constexpr const char* kNavScene = "RHWebNav";
    ~RHWebViewController() override;
    void viewDidLoad() override;

    void webViewDidStartLoad(WebView& webView) override;
    void webViewDidFinishLoad(WebView& webView) override;
};

class RHTermViewController : public RHWebPageBase {
public:
    static constexpr const char* kNavScene = "termsNav";
    void viewDidLoad() override;

    void webViewDidStartLoad(WebView& webView) override;
    void webViewDidFinishLoad(WebView& webView) override;
    std::shared_ptr<ProgressHUD> hud() const { return hud_; }

private:
    std::shared_ptr<ProgressHUD> hud_;
};

class RHLegalViewController : public ViewController {
public:
    static constexpr const char* kAcceptId = "legal.accept";
    void viewDidLoad() override;
    void acceptTapped();
    std::shared_ptr<TextView> textView() const { return textView_.lock(); }

private:
    std::weak_ptr<TextView> textView_;
};

// The terms scene's first screen a caller sets up: url, presented and, when given, the title.
std::shared_ptr<ViewController> makeWebNavigation(const char* scene, const std::string& url, bool presented,
                                                  const std::string& title = {});

}  // namespace rh
