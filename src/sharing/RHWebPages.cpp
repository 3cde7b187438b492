/*
 * Builds the app's web pages and the screen where the terms are accepted. RHWebPageBase gives the
 * web pages their bar, their layout and their way back; a page's viewDidLoad calls the base, makes
 * the web view and loads its address, and the web view's delegate calls then show and hide the
 * progress HUD. makeWebNavigation creates a page inside its navigation controller and must fill in
 * the address before the view loads. RHLegalViewController stands apart: it shows a bundled text,
 * and records the acceptance locally before telling the server.
 */
#include "sharing/RHWebPages.h"

#include <algorithm>
#include <utility>

#include "api/RHClient.h"
#include "api/RHRequest.h"
#include "api/RHRequestUser.h"
#include "platform/base/Log.h"
#include "platform/dispatch/ThreadCheck.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Device.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Control.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/InterfaceOrientation.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/TextInput.h"
#include "platform/ui/Widgets.h"
#include "shell/RHAppDelegate.h"
#include "shell/RHShellScenes.h"
#include "store/RHUserBasic.h"
#include "widgets/AppLook.h"

namespace rh {

namespace web_pages_detail {

constexpr double kTitleFontSize = 17;

std::shared_ptr<HttpSession>& sessionForTesting() {
    static std::shared_ptr<HttpSession> session;
    return session;
}

}  // namespace web_pages_detail

// ---- What both web pages share ----

std::shared_ptr<WebView> RHWebPageBase::makeWebView() {
    auto web = std::make_shared<WebView>(view()->bounds());
    web->setAccessibilityIdentifier("web.page");
    web->setAutoresizingMask(Autoresizing::FlexibleWidth | Autoresizing::FlexibleHeight);
    // The delegate is the page itself, found by a run-time cast; a page that does not implement
    // WebViewDelegate would get a null delegate.
    web->setDelegate(std::dynamic_pointer_cast<WebViewDelegate>(shared()));
    if (auto& session = web_pages_detail::sessionForTesting()) web->setSession(session);
    view()->addSubview(web);
    // webView_ is a weak reference: the view hierarchy owns the web view, and layout has to lock
    // the pointer before using it.
    webView_ = web;
    return web;
}

// Affects only web views made afterwards, because makeWebView reads the session once. Passing
// nullptr lets later web views keep their own session.
void RHWebPageBase::setSessionForTesting(std::shared_ptr<HttpSession> session) {
    RH_DCHECK_MAIN_THREAD();
    web_pages_detail::sessionForTesting() = std::move(session);
}

void RHWebPageBase::viewDidLoad() {
    ViewController::viewDidLoad();
    view()->setBackgroundColor(Color::white());
}

void RHWebPageBase::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    // The bar belongs to the navigation controller, not to this page, so its look is applied again
    // at each appearance. A page outside a navigation controller skips this.
    if (NavigationController* nav = navigationController()) {
        NavigationBar& bar = nav->navigationBar();
        bar.setBackgroundImage(imageNamed("nav_bar_bg"), BarMetrics::Default);
        bar.translucent = false;
        bar.titleFont = Font{"AvenirNext-DemiBold", web_pages_detail::kTitleFontSize};
        bar.titleColor = Color::white();
        nav->setNavigationBarHidden(false, false);
    }
    // Only a presented page needs its own close button, since a pushed one has a screen beneath it
    // to go back to. The button is rebuilt at each appearance and replaces the previous one.
    if (presented_) {
        auto close = Button::buttonWithType(Button::Type::Custom);
        close->setAccessibilityIdentifier(kCloseId);
        close->setImage(imageNamed("close"), ControlStates::Normal);
        close->setTintColor(Color::white());
        close->setFrame(Rect(0, 0, 30, 30));
        // The page holds the button through its navigation item, so a strong capture here would
        // form a cycle and keep the page alive.
        std::weak_ptr<RHWebPageBase> weak = std::static_pointer_cast<RHWebPageBase>(shared());
        close->addAction("back:", [weak](Control&) {
            if (auto self = weak.lock()) self->back();
        }, ControlEvent::TouchUpInside);
        navigationItem().setLeftBarButtonItem(BarButtonItem::withCustomView(close));
    }
    setNeedsStatusBarAppearanceUpdate();
}

void RHWebPageBase::viewDidLayoutSubviews() {
    ViewController::viewDidLayoutSubviews();
    auto web = webView_.lock();
    // Layout can run before makeWebView has been called or after the web view has gone.
    if (!web) return;
    const Rect bounds = view()->bounds();
    // The web view starts where the bar ends, measured in this view's own coordinates. In a 320 by
    // 568 view with the bar's bottom at 64, the frame is (0, 64, 320, 504). If the view already
    // begins below the bar, the converted edge is 0 or less and top stays 0, as it does with a
    // hidden bar.
    double top = 0;
    if (NavigationController* nav = navigationController(); nav && !nav->isNavigationBarHidden()) {
        const NavigationBar& bar = nav->navigationBar();
        top = std::max(0.0, bar.convertRectToView(bar.bounds(), view().get()).maxY());
    }
    // The height is held at 0 or more for a view shorter than the bar's bottom edge.
    web->setFrame(Rect(0, top, bounds.width(), std::max(0.0, bounds.height() - top)));
}

void RHWebPageBase::back() {
    RH_DCHECK_MAIN_THREAD();
    // How the page was shown decides how it leaves: a presented page is dismissed and a pushed one
    // is popped. With neither, nothing happens.
    if (presented_) {
        dismissViewControllerAnimated(true);
        return;
    }
    if (NavigationController* nav = navigationController()) nav->popViewControllerAnimated(true);
}

// ---- The web page ----

RHWebViewController::~RHWebViewController() { NotificationCenter::defaultCenter().removeObserver(this); }

void RHWebViewController::viewDidLoad() {
    RHWebPageBase::viewDidLoad();
    auto web = makeWebView();
    web->loadRequest(HttpRequest(url()));
    setTitle(Bundle::main().localizedString("YouTube"));
    // Both observers are registered under this, which is what the destructor uses to remove them.
    // Their callbacks capture nothing and change only app-wide state.
    auto& centre = NotificationCenter::defaultCenter();
    centre.addObserver(this, std::string(kWindowDidBecomeVisibleNotification), [](const Notification&) {
        RHAppDelegate::sharedInstance()->setIsFull(true);
    });
    centre.addObserver(this, std::string(kWindowDidBecomeHiddenNotification), [](const Notification&) {
        // Free turning ends; the interface turns back to portrait where the device can be told to.
        RHAppDelegate::sharedInstance()->setIsFull(false);
        // The update comes last so that it sees both the cleared flag and the new device
        // orientation. Where the orientation cannot be forced, the update still runs.
        if (DeviceOrientationState::supportsForcing()) DeviceOrientationState::set(DeviceOrientation::Portrait);
        InterfaceOrientation::update();
    });
}

void RHWebViewController::webViewDidStartLoad(WebView& webView) { ProgressHUD::showHUDAddedTo(webView, true); }

// Each start of a load adds another HUD, so the finish removes all of them rather than one.
void RHWebViewController::webViewDidFinishLoad(WebView& webView) { ProgressHUD::hideAllHUDsForView(webView, true); }

// ---- The terms pages ----

void RHTermViewController::viewDidLoad() {
    RHWebPageBase::viewDidLoad();
    auto web = makeWebView();
    web->setScalesPageToFit(true);
    // Here url() is only the tail of the address. The two strings are joined as they are, so the
    // slash between them must already be in one of them.
    web->loadRequest(HttpRequest(RHClient::socialClient()->serverURL() + url()));
}

void RHTermViewController::webViewDidStartLoad(WebView& webView) { hud_ = ProgressHUD::showHUDAddedTo(webView, true); }

void RHTermViewController::webViewDidFinishLoad(WebView&) {
    // hud_ is empty until a load has started, so a finish without a start does nothing.
    if (hud_) hud_->hide(true);
}

// ---- Acceptance of the terms ----

void RHLegalViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    const Rect bounds = view()->bounds();
    view()->setBackgroundColor(Color::white());
    auto title = std::make_shared<Label>(Rect(20, 28, bounds.width() - 40, 30));
    title->setText(Bundle::main().localizedString("Terms of Use"));
    title->setFont(AppFont::appFontDemiBoldWithSize(18));
    title->setTextAlignment(TextAlignment::Center);
    title->setTextColor(Color::rgb255(34, 34, 34));
    title->setAutoresizingMask(Autoresizing::FlexibleWidth);
    view()->addSubview(title);

    // The 84 points left below the text make room for the button. In a view 568 high the text runs
    // from 66 to 484 and the button from 498 to 542, a gap of 14.
    auto text = std::make_shared<TextView>(Rect(20, 66, bounds.width() - 40, bounds.height() - 66 - 84));
    text->setAccessibilityIdentifier("legal.text");
    text->setAutoresizingMask(Autoresizing::FlexibleWidth | Autoresizing::FlexibleHeight);
    text->setEditable(false);
    text->setFont(AppFont::appFontRegularWithSize(13));
    text->setTextColor(Color::rgb255(68, 68, 68));
    text->layer().setBorderWidth(0.5);
    text->layer().setBorderColor(Color::white(221.0 / 255.0));
    // If the bundled file is missing or cannot be read, the string stays empty and the rest of the
    // screen is still built.
    std::string terms;
    if (auto path = Bundle::main().pathForResource("tos", "txt"))
        if (auto content = FileManager::readTextFile(*path)) terms = std::move(*content);
    text->setText(std::move(terms));
    text->setSelectedRange(TextRange{0, 0});
    view()->addSubview(text);
    textView_ = text;

    auto accept = Button::buttonWithType(Button::Type::Custom);
    accept->setAccessibilityIdentifier(kAcceptId);
    accept->setTitle(Bundle::main().localizedString("I Accept"), ControlStates::Normal);
    accept->setTitleColor(Color::white(), ControlStates::Normal);
    accept->titleLabel()->setFont(AppFont::appFontDemiBoldWithSize(17));
    accept->setBackgroundColor(AppColor::appTintColor());
    // Half of the button's height of 44, which makes its ends fully round; change the two
    // together.
    accept->layer().setCornerRadius(22);
    accept->setFrame(Rect(40, bounds.height() - 70, bounds.width() - 80, 44));
    accept->setAutoresizingMask(Autoresizing::FlexibleWidth | Autoresizing::FlexibleTopMargin);
    std::weak_ptr<RHLegalViewController> weak = std::static_pointer_cast<RHLegalViewController>(shared());
    accept->addAction("acceptTapped:", [weak](Control&) {
        if (auto self = weak.lock()) self->acceptTapped();
    }, ControlEvent::TouchUpInside);
    view()->addSubview(accept);
}

void RHLegalViewController::acceptTapped() {
    RH_DCHECK_MAIN_THREAD();
    auto session = RHUserBasic::currentUser();
    // The acceptance is set and saved before the request is made, so it stands on this device even
    // if the request fails.
    session->setPolicyVersion(1);
    session->saveToDisk();
    // The answer changes nothing here: a refusal reaches the client's central error handling.
    auto request = RHRequest::requestWithSuccessBlock([](const MappingResult&) {}, [](const Error&) {});
    editUser(*request, session);
    RHClient::sharedClient()->enqueueRequest(request);
    // A negative result means a system older than 8. Plain text order would not do here, since it
    // puts "10" before "8".
    if (Device::compareVersions(Device::systemVersion(), "8") < 0) {
        // On these systems the screen is taken down by hand instead of being dismissed. The
        // container removed is the view's grandparent, which takes the parent and this view with
        // it; if either ancestor is missing, the view is only hidden.
        view()->setHidden(true);
        if (View* parent = view()->superview())
            if (View* container = parent->superview()) container->removeFromSuperview();
        return;
    }
    dismissViewControllerAnimated(true);
}

// ---- Scenes ----

std::shared_ptr<ViewController> makeWebNavigation(const char* scene, const std::string& url, bool presented,
                                                  const std::string& title) {
    auto nav = std::dynamic_pointer_cast<NavigationController>(
        Storyboard::instantiateViewControllerWithIdentifier(kSharedStoryboard, scene));
    // A scene that is not a navigation controller fails the cast and gives nullptr, so callers
    // must check. One with an empty stack is returned as it is, with no address set.
    if (!nav || nav->viewControllers().empty()) return nav;
    auto first = nav->viewControllers().front();
    // The cast asks only for the RHWebPageScreen interface, so a first screen of another kind
    // skips the address and can still get the title.
    if (auto* page = dynamic_cast<RHWebPageScreen*>(first.get())) {
        // Has to happen before the page's view loads, because viewDidLoad reads url() once to
        // start loading.
        page->setUrl(url);
        page->setPresented(presented);
    }
    // An empty title means the scene keeps the one it already has.
    if (!title.empty()) first->setTitle(title);
    return nav;
}

}  // namespace rh
