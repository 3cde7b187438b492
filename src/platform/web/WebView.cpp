/*
 * Loads a web page, runs its scripts, lays it out as views inside a scroll view and follows what
 * the page or the user asks for next. A load goes from navigate through fetchMain and mainAnswered
 * (once per redirect) to commit, and ends in maybeFinish or fail; HTML given as a string skips the
 * fetch. load_ exists only while a load is under way, while page_ holds the page shown and
 * outlives the load that brought it. Both have ids, which asynchronous answers carry and compare,
 * so that a late answer cannot touch a newer load or page. Layout asks imageFor for pictures, and
 * each picture that arrives causes another layout.
 */
#include "platform/web/WebView.h"

#include <filesystem>
#include <fstream>
#include <mutex>

#include "platform/base/Log.h"
#include "platform/base/Strings.h"
#include "platform/base/Url.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/AppFolders.h"
#include "platform/foundation/Bundle.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/net/NetError.h"
#include "platform/net/URLCache.h"
#include "platform/web/Dom.h"
#include "platform/web/WebLayout.h"
#include "platform/web/WebVideoPlayer.h"

namespace rh {

namespace fs = std::filesystem;

namespace {

// Held for both the creation on first use and the reset of gSession, so two first callers get the
// same session.
std::mutex gSessionMu;
std::shared_ptr<HttpSession> gSession;

constexpr ImageDecodeLimits kPictureLimits{4096, 16'000'000};

// A longer body is cut at the limit, not refused, so the text may end in the middle of a tag or a
// multi-byte character. It serves for pages and for external scripts.
std::string textOf(const Bytes& body) {
    return std::string(body.begin(), body.begin() + std::ptrdiff_t(std::min<size_t>(body.size(), WebView::kMaxPageBytes)));
}

bool isInside(const fs::path& path, const fs::path& root) {
    auto rel = path.lexically_relative(root);
    return !rel.empty() && *rel.begin() != ".." && !rel.is_absolute();
}

// A file the pages may read: inside the app home or the bundle once every link is followed.
Result<Bytes> readAllowedFile(const Url& url) {
    std::error_code ec;
    // Follows links and removes "..", as isInside needs; it also fails for a path that does not
    // exist, which is therefore reported as unreadable before the folders are considered.
    fs::path real = fs::canonical(url.filePath(), ec);
    if (ec) return Error(kWebViewErrorDomain, WebViewError::FileUnreadable, "The file does not exist: " + url.toString());
    bool allowed = false;
    for (const std::string& root : {AppFolders::home(), Bundle::main().resourcePath()}) {
        // A root that cannot be resolved allows nothing, and the other root is still tried.
        std::error_code e2;
        fs::path realRoot = fs::canonical(root, e2);
        if (!e2 && isInside(real, realRoot)) allowed = true;
    }
    if (!allowed) {
        RH_LOG(Warning) << "web view: refused a file outside the app's folders: " << url.toString();
        return Error(kWebViewErrorDomain, WebViewError::FileNotAllowed, "The file is outside the app's folders.");
    }
    // On an error file_size returns the largest possible value, so a file whose size cannot be
    // read is refused by the same comparison as one that is too large.
    if (!fs::is_regular_file(real, ec) || fs::file_size(real, ec) > uint64_t(WebView::kMaxPageBytes))
        return Error(kWebViewErrorDomain, WebViewError::FileUnreadable, "The file cannot be read: " + url.toString());
    std::ifstream in(real, std::ios::binary);
    Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A stream that failed to open yields zero bytes. This test makes that an error, while a file
    // that is really empty passes and gives empty bytes.
    if (!in.good() && !in.eof())
        return Error(kWebViewErrorDomain, WebViewError::FileUnreadable, "The file cannot be read: " + url.toString());
    return bytes;
}

}  // namespace

const char* webViewNavigationTypeName(WebViewNavigationType type) {
    switch (type) {
        case WebViewNavigationType::LinkClicked: return "link clicked";
        case WebViewNavigationType::FormSubmitted: return "form submitted";
        case WebViewNavigationType::BackForward: return "back forward";
        case WebViewNavigationType::Reload: return "reload";
        case WebViewNavigationType::FormResubmitted: return "form resubmitted";
        case WebViewNavigationType::Other: return "other";
    }
    return "other";
}

// The page on show. commit replaces the whole object and never refills it, so a callback that
// captured the id can tell that its page is gone.
struct WebView::Page {
    uint64_t id = 0;
    std::unique_ptr<DomDocument> document;
    std::unique_ptr<JSContext> script;  // ends before the document
    std::string location;
    Url base;  // empty for "about:blank"
    // Kept under the resolved address from the first request on, even when the fetch or the
    // decoding fails: the slot then has no image, and later layouts do not fetch it again. The
    // task is null for a picture read from a file.
    struct Picture {
        ImagePtr image;
        bool loading = true;
        std::shared_ptr<HttpTask> task;
    };
    std::map<std::string, Picture> pictures;
    ~Page() {
        // The context was built on a reference to the document. Resetting it here ends it before
        // the picture fetches are cancelled and before any member is destroyed.
        script.reset();
        for (auto& [url, picture] : pictures)
            if (picture.task) picture.task->cancel();
    }
};

// One navigation, from its acceptance to its finish or failure.
struct WebView::Load {
    uint64_t id = 0;
    HttpRequest request;
    WebViewNavigationType type = WebViewNavigationType::Other;
    std::optional<std::string> html;  // a loadHTMLString load
    int redirects = 0;
    std::shared_ptr<HttpTask> task;
    std::shared_ptr<Timer> timeout;
    bool committed = false;
    int pending = 0;  // scripts and pictures the page waits for
    // Script fetches only. Picture tasks belong to the Page, so ending a load cancels its scripts
    // but lets the pictures of the page on show go on arriving.
    std::vector<std::shared_ptr<HttpTask>> subresources;
};

WebView::WebView(Rect frame) : View(frame), scrollView_(std::make_shared<ScrollView>(Rect(Point{}, frame.size))) {
    // A page is drawn on white, as browsers draw it, unless the app sets another background (the
    // page's own boxes have none unless their style gives one).
    setBackgroundColor(Color::white());
    scrollView_->setAutoresizingMask(Autoresizing::FlexibleWidth | Autoresizing::FlexibleHeight);
    addSubview(scrollView_);
}

// Ends the load without fail(), so the delegate is told nothing. Picture fetches are cancelled by
// the destructor of Page.
WebView::~WebView() {
    if (load_) {
        if (load_->task) load_->task->cancel();
        for (auto& t : load_->subresources) t->cancel();
        if (load_->timeout) load_->timeout->invalidate();
    }
}

// Callers share ownership, so a session already handed out stays alive after a reset; the next
// call then creates a new one.
std::shared_ptr<HttpSession> WebView::sharedSession() {
    std::lock_guard lock(gSessionMu);
    if (!gSession) {
        HttpSession::Configuration config;
        config.name = "web";
        config.urlCache = URLCache::shared();
        gSession = HttpSession::create(std::move(config));
    }
    return gSession;
}

void WebView::resetSharedSessionForTesting() {
    std::lock_guard lock(gSessionMu);
    gSession.reset();
}

std::shared_ptr<HttpSession> WebView::session() const { return session_ ? session_ : sharedSession(); }

void WebView::setScalesPageToFit(bool on) {
    scalesPageToFit_ = on;
    schedulePageLayout();
}

// The delegate is looked up when the posted call runs, not when it is queued: one cleared in
// between hears nothing. Posting also keeps delegate code from running in the middle of navigate
// or fail, where load_ is changing.
void WebView::notify(std::function<void(WebViewDelegate&, WebView&)> call) {
    mainQueue().post(std::static_pointer_cast<WebView>(shared()), [call = std::move(call)](WebView& self) {
        if (auto d = self.delegate()) call(*d, self);
    });
}

// ---- loading ----

void WebView::loadRequest(HttpRequest request) { navigate(std::move(request), WebViewNavigationType::Other); }

// The base address becomes the request's address but is not fetched, because html has a value,
// even when the string is empty. Without a base the page is "about:blank" and has nothing to
// resolve relative addresses against.
void WebView::loadHTMLString(std::string html, std::string baseUrl) {
    HttpRequest request(baseUrl.empty() ? "about:blank" : baseUrl);
    navigate(std::move(request), WebViewNavigationType::Other, std::move(html));
}

// Repeats the last load that navigate accepted, even if it failed, with its HTML if it had any.
// After redirects, that is the request for the last address reached.
void WebView::reload() {
    if (!pageRequest_) return;
    navigate(*pageRequest_, WebViewNavigationType::Reload, pageHtml_);
}

// A page that was already committed stays on show; the delegate gets a cancelled error for the
// load.
void WebView::stopLoading() {
    if (load_) fail(Error::cancelled());
}

// The delegate is asked before anything changes, so a refusal leaves the load under way and the
// page untouched. Once it agrees, the earlier load is ended as cancelled, even if the new address
// then proves unsupported.
void WebView::navigate(HttpRequest request, WebViewNavigationType type, std::optional<std::string> html) {
    if (auto d = delegate()) {
        if (!d->webViewShouldStartLoadWithRequestNavigationType(*this, request, type)) {
            RH_LOG(Debug) << "web view: the delegate refused " << request.url();
            return;
        }
    }
    if (load_) fail(Error::cancelled());
    auto url = Url::parse(request.url());
    bool blank = request.url() == "about:blank";
    // HTML given as a string is accepted with any base, even one that does not parse, since
    // nothing is fetched from it.
    bool supported = html.has_value() || blank || (url.ok() && (url->isHttp() || url->isHttps() || url->isFile()));
    if (!supported) {
        RH_LOG(Info) << "web view: refused a load of an unsupported address: " << Log::redact(request.url());
        // No Load exists yet, so fail() would do nothing and the error is reported directly. The
        // delegate gets this failure without a start call before it.
        notify([url = request.url()](WebViewDelegate& d, WebView& v) {
            d.webViewDidFailLoadWithError(v, urlError(UrlErrorCode::UnsupportedUrl, "unsupported URL", url));
        });
        return;
    }
    load_ = std::make_unique<Load>();
    load_->id = nextLoadId_++;
    load_->request = std::move(request);
    load_->type = type;
    load_->html = std::move(html);
    pageRequest_ = load_->request;
    pageHtml_ = load_->html;
    // The limit covers the whole load, with its redirects, scripts and counted pictures: the timer
    // is started once and stopped only when the load ends. An interval of zero or less means 60
    // seconds.
    double timeout = load_->request.timeoutInterval() > 0 ? load_->request.timeoutInterval() : 60.0;
    uint64_t id = load_->id;
    std::weak_ptr<WebView> weak = std::static_pointer_cast<WebView>(shared());
    load_->timeout = Timer::scheduled(RunLoop::main(), timeout, false, [weak, id](Timer&) {
        auto self = weak.lock();
        if (!self || !self->load_ || self->load_->id != id) return;
        RH_LOG(Info) << "web view: the load timed out: " << self->load_->request.url();
        self->fail(urlError(UrlErrorCode::TimedOut, "The request timed out.", self->load_->request.url()));
    });
    notify([](WebViewDelegate& d, WebView& v) { d.webViewDidStartLoad(v); });
    if (load_->html || blank) {
        std::string location = load_->request.url();
        // Posted although the text is at hand, so the old page is still in place when the caller
        // gets control back. The id drops the commit if another load has begun by then.
        mainQueue().post(weak, [id, html = load_->html.value_or(""), location](WebView& self) mutable {
            self.commit(id, std::move(html), std::move(location));
        });
        return;
    }
    fetchMain();
}

void WebView::fetchMain() {
    HttpRequest request = load_->request;
    // Each redirect has to come back to mainAnswered, which counts it and asks the delegate. Only
    // this copy is changed; load_->request keeps its own setting.
    request.setFollowsRedirects(false);
    uint64_t id = load_->id;
    std::weak_ptr<WebView> weak = std::static_pointer_cast<WebView>(shared());
    load_->task = fetch(std::move(request), [weak, id](Result<HttpResult> r) {
        if (auto self = weak.lock()) self->mainAnswered(id, std::move(r));
    });
}

// Gets an http, https or file address and answers on the main queue. A file is read at once on the
// calling thread, but its answer is posted, as status 200 without headers. The result is null when
// there is no task to cancel, so callers must test it and rely on their id checks to drop such an
// answer.
std::shared_ptr<HttpTask> WebView::fetch(HttpRequest request, std::function<void(Result<HttpResult>)> done) {
    auto url = Url::parse(request.url());
    if (url.ok() && url->isFile()) {
        auto bytes = readAllowedFile(*url);
        mainQueue().post([done = std::move(done), bytes = std::move(bytes), address = request.url()]() mutable {
            if (!bytes.ok()) return done(bytes.takeError());
            done(HttpResult{HttpResponse(address, 200, {}), std::move(bytes).value()});
        });
        return nullptr;
    }
    if (!url.ok() || !(url->isHttp() || url->isHttps())) {
        mainQueue().post([done = std::move(done), address = request.url()] {
            done(urlError(UrlErrorCode::UnsupportedUrl, "unsupported URL", address));
        });
        return nullptr;
    }
    TaskOptions options;
    // The callbacks use load_ and page_ without a lock, so they have to run on the main queue.
    options.completionQueue = &mainQueue();
    auto task = session()->dataTask(std::move(request), [done = std::move(done)](Result<HttpResult> r) { done(std::move(r)); },
                                    std::move(options));
    task->resume();
    return task;
}

// Takes the answer for the page itself: follows a redirect with a new fetch, or hands the text to
// commit. Error statuses such as 404 are not failures here, and their body is shown as the page.
void WebView::mainAnswered(uint64_t loadId, Result<HttpResult> result) {
    if (!load_ || load_->id != loadId) return;
    load_->task = nullptr;
    if (!result.ok()) {
        if (result.error().isCancelled()) return;  // stopped: reported by fail()
        fail(result.takeError());
        return;
    }
    HttpResult answer = std::move(result).value();
    int status = answer.response.statusCode();
    auto location = answer.response.valueForHttpHeaderField("Location");
    // 304 is not a redirect, and a 3xx answer without a Location is shown like any other body.
    if (status >= 300 && status < 400 && status != 304 && location) {
        // Counted before the test, so exactly kMaxRedirects hops are followed and the next one
        // fails the load.
        if (++load_->redirects > kMaxRedirects) {
            fail(urlError(UrlErrorCode::TooManyRedirects, "too many redirects", load_->request.url()));
            return;
        }
        // Location may be relative: from /docs/a, the value "b" leads to /docs/b.
        auto base = Url::parse(load_->request.url());
        auto target = base.ok() ? base->resolve(*location) : Result<Url>(base.error());
        if (!target.ok()) {
            fail(urlError(UrlErrorCode::BadUrl, "a redirect to an address that does not parse", *location));
            return;
        }
        // Everything but the address carries over from the request that was redirected.
        HttpRequest next = load_->request;
        next.setUrl(target->toString());
        if (auto d = delegate()) {
            bool allowed = d->webViewShouldStartLoadWithRequestNavigationType(*this, next, WebViewNavigationType::Other);
            if (!load_ || load_->id != loadId) return;  // the delegate started something else
            if (!allowed) {
                fail(Error(kWebViewErrorDomain, WebViewError::FrameLoadInterrupted, "Frame load interrupted"));
                return;
            }
        }
        // A redirect may not lead to a file: the page would then have a file as its base, and
        // pageMayReach lets such pages read other files.
        if (!(target->isHttp() || target->isHttps())) {
            fail(urlError(UrlErrorCode::UnsupportedUrl, "a redirect to an unsupported address", next.url()));
            return;
        }
        // Updated together, so the next relative Location resolves against this address and reload
        // starts from it.
        load_->request = next;
        pageRequest_ = next;
        fetchMain();
        return;
    }
    std::string body = textOf(answer.body);
    std::string type = answer.response.mimeType();
    // Escaped so that markup in a text file appears as characters. Any other type is parsed as
    // HTML.
    if (type == "text/plain") body = "<html><body><pre>" + escapeHtml(body, false) + "</pre></body></html>";
    std::string address = answer.response.url().empty() ? load_->request.url() : answer.response.url();
    commit(loadId, std::move(body), std::move(address));
}

// Replaces the page on show and starts its scripts. From here on a failure of the load no longer
// brings the old page back.
void WebView::commit(uint64_t loadId, std::string html, std::string location) {
    if (!load_ || load_->id != loadId) return;
    load_->committed = true;
    auto page = std::make_unique<Page>();
    page->id = nextPageId_++;
    page->document = DomDocument::parse(html);
    page->location = location;
    if (location != "about:blank")
        if (auto base = Url::parse(location); base.ok()) page->base = *base;
    page_ = std::move(page);  // the old page (its timers, its pictures' loads) ends here
    // Created only once page_ is the new page, because the host methods that scripts call, such as
    // scriptLocation, read page_.
    page_->script = std::make_unique<JSContext>(*page_->document, static_cast<ScriptHost&>(*this));

    // Scripts in document order; external ones are fetched first, all of them before any runs.
    std::vector<DomNode*> scripts;
    // A type such as "application/json" marks data, not code, and is left out; a missing or empty
    // type counts as JavaScript.
    page_->document->node()->collectElements(
        [](const DomNode& n) {
            if (n.tag() != "script") return false;
            std::string type = toLower(n.attribute("type").value_or(""));
            return type.empty() || contains(type, "javascript");
        },
        scripts);
    struct Source {
        std::string text;
        std::string name;
        bool ready = true;
    };
    // Shared by the fetch callbacks, which fill in the text by index. The list is complete before
    // the first fetch, so the indexes stay valid.
    auto sources = std::make_shared<std::vector<Source>>();
    // Tests the page, not the load: if the load has ended meanwhile but its page is still on show,
    // the scripts run and the page is laid out, and only the load's count is left alone.
    auto runAll = [sources, loadId, pageId = page_->id](WebView& self) {
        if (!self.page_ || self.page_->id != pageId) return;
        for (auto& s : *sources)
            if (!s.text.empty()) self.page_->script->runPageScript(s.text, s.name);
        // Must come before subresourceDone. The layout asks for the pictures, each of which raises
        // pending; releasing the scripts' share first would finish the load without waiting for
        // them.
        self.relayout();
        if (self.load_ && self.load_->id == loadId) self.subresourceDone(loadId);
    };
    // With two pictures the count goes from 1 to 3 during the first layout, to 2 when the scripts
    // are done, then to 1 and 0 as the pictures answer, and at 0 the load finishes.
    load_->pending = 1;  // the scripts' run
    size_t waiting = 0;
    for (DomNode* script : scripts) {
        Source s;
        if (auto src = script->attribute("src")) {
            auto resolved = page_->base.isEmpty() ? Result<Url>(Error::cancelled()) : page_->base.resolve(*src);
            // A script left out here takes no place in the list and is not waited for.
            if (!resolved.ok() || !pageMayReach(resolved->toString())) continue;
            s.name = resolved->toString();
            s.ready = false;
            ++waiting;
        } else {
            s.text = script->textContent();
            s.name = page_->location;
        }
        sources->push_back(std::move(s));
    }
    // With inline scripts only, everything runs inside this call, and the load may already be over
    // when it returns.
    if (waiting == 0) {
        runAll(*this);
        return;
    }
    // Counts answers, failed ones included, so one missing script cannot hold up the page. If
    // three answers arrive in the order 3, 1, 2, the count goes 2, 1, 0 and the scripts then still
    // run as 1, 2, 3.
    auto left = std::make_shared<size_t>(waiting);
    std::weak_ptr<WebView> weak = std::static_pointer_cast<WebView>(shared());
    for (size_t i = 0; i < sources->size(); ++i) {
        if ((*sources)[i].ready) continue;
        HttpRequest request((*sources)[i].name);
        request.setTimeoutInterval(load_->request.timeoutInterval());
        request.setCachePolicy(load_->request.cachePolicy());
        auto task = fetch(std::move(request), [weak, sources, i, left, runAll](Result<HttpResult> r) {
            auto self = weak.lock();
            if (!self) return;
            if (r.ok() && r->response.statusCode() < 400) (*sources)[i].text = textOf(r->body);
            else RH_LOG(Info) << "web view: a script did not load: " << (*sources)[i].name;
            (*sources)[i].ready = true;
            if (--*left == 0) runAll(*self);
        });
        if (task) load_->subresources.push_back(task);
    }
}

void WebView::subresourceDone(uint64_t loadId) {
    if (!load_ || load_->id != loadId) return;
    --load_->pending;
    maybeFinish();
}

// Does nothing until the page is committed and nothing is pending.
void WebView::maybeFinish() {
    if (!load_ || !load_->committed || load_->pending > 0) return;
    // Ended before the page's load handlers run: pictures they ask for are not counted, and a
    // navigation they start does not report this load as cancelled.
    endLoad();
    if (page_ && page_->script) page_->script->dispatchLoad();
    notify([](WebViewDelegate& d, WebView& v) { d.webViewDidFinishLoad(v); });
}

void WebView::endLoad() {
    if (!load_) return;
    // load_ is emptied before anything is cancelled, so a callback set off by a cancel finds no
    // load to act on.
    std::unique_ptr<Load> ending = std::move(load_);
    if (ending->timeout) ending->timeout->invalidate();
    if (ending->task) ending->task->cancel();
    for (auto& t : ending->subresources) t->cancel();
}

// Does nothing without a load, so each load is reported as failed at most once. The page on show
// is left as it is.
void WebView::fail(Error error) {
    if (!load_) return;
    endLoad();
    RH_LOG(Debug) << "web view: load failed: " << error.debugDescription();
    notify([error = std::move(error)](WebViewDelegate& d, WebView& v) { d.webViewDidFailLoadWithError(v, error); });
}

// ---- scripts ----

std::string WebView::stringByEvaluatingJavaScriptFromString(std::string_view script) {
    if (!page_ || !page_->script) return "";
    return page_->script->evaluateScriptToString(script, "evaluation");
}

// The context and the document belong to the page and are destroyed at the next commit; callers
// must not keep the pointers across a load.
JSContext* WebView::javaScriptContext() { return page_ ? page_->script.get() : nullptr; }

DomDocument* WebView::document() const { return page_ ? page_->document.get() : nullptr; }

void WebView::scriptRequestsNavigation(const std::string& url) {
    if (!page_) return;
    std::string target = url;
    // An address that does not resolve is passed on as written, for navigate to judge.
    if (!page_->base.isEmpty())
        if (auto resolved = page_->base.resolve(url); resolved.ok()) target = resolved->toString();
    if (!pageMayReach(target)) {
        RH_LOG(Info) << "web view: a page asked for a file: " << target;
        return;
    }
    // Never inside the running script: the page it runs in may be replaced.
    postNavigation(target, WebViewNavigationType::Other);
}

void WebView::postNavigation(std::string target, WebViewNavigationType type) {
    // One pending navigation at a time: a script that sets its location over and over asks once,
    // for the last address.
    bool posted = pendingNavigation_.has_value();
    pendingNavigation_ = std::make_pair(std::move(target), type);
    if (posted) return;
    mainQueue().post(std::static_pointer_cast<WebView>(shared()), [](WebView& self) {
        if (!self.pendingNavigation_) return;
        auto [address, kind] = std::move(*self.pendingNavigation_);
        // Cleared before navigate runs, so a navigation asked for meanwhile is posted anew and not
        // taken for the one already queued.
        self.pendingNavigation_.reset();
        self.navigate(HttpRequest(address), kind);
    });
}

void WebView::scriptActivatesElement(DomNode& element) {
    // Climbs to the nearest enclosing link, so activating an image or a span inside one follows
    // it.
    DomNode* link = &element;
    while (link && !(link->isElement() && link->tag() == "a" && link->attribute("href"))) link = link->parent();
    if (!link || !page_) return;
    std::string href = trim(*link->attribute("href"));
    // An empty href and one within the page ("#...") start no load.
    if (href.empty() || href[0] == '#') return;
    if (hasPrefixIgnoringCase(href, "javascript:")) {
        // 11 is the length of "javascript:". The code is posted, because a click handler of the
        // page may still be running.
        std::string code = href.substr(11);
        mainQueue().post(std::static_pointer_cast<WebView>(shared()), [code](WebView& self) {
            self.stringByEvaluatingJavaScriptFromString(code);
        });
        return;
    }
    std::string target = href;
    if (!page_->base.isEmpty())
        if (auto resolved = page_->base.resolve(href); resolved.ok()) target = resolved->toString();
    if (!pageMayReach(target)) {
        RH_LOG(Info) << "web view: a link to a file from a page that is not one: " << target;
        return;
    }
    postNavigation(target, WebViewNavigationType::LinkClicked);
}

// An address that does not parse counts as reachable here; navigate and fetch refuse it
// afterwards.
bool WebView::pageMayReach(const std::string& address) const {
    auto url = Url::parse(address);
    if (!url.ok() || !url->isFile()) return true;
    // Only pages that are files themselves (templates, the bundle's pages) reach files.
    return page_ && !page_->base.isEmpty() && page_->base.isFile();
}

std::string WebView::scriptLocation() const { return page_ ? page_->location : "about:blank"; }

void WebView::scriptDidRun() {
    // Scripts that leave the document unchanged cost no layout.
    if (page_ && page_->document->isDirty()) schedulePageLayout();
}

void WebView::elementTapped(DomNode& element) {
    // Ignores an element that belongs to a page already replaced.
    if (!page_ || element.document() != page_->document.get()) return;
    if (page_->script) page_->script->dispatchClick(element);
    else scriptActivatesElement(element);
    if (element.tag() == "video") playVideo(element);
}

void WebView::playVideo(DomNode& video) {
    // Only the src attribute of the element itself is read; without one a tap opens no player.
    std::string src = trim(video.attribute("src").value_or(""));
    if (src.empty()) return;
    Result<Url> resolved = page_->base.isEmpty() ? Url::parse(src) : page_->base.resolve(src);
    if (!resolved.ok() || !(resolved->isHttp() || resolved->isHttps() || resolved->isFile())) return;
    const std::string address = resolved->toString();
    if (!pageMayReach(address)) {
        RH_LOG(Info) << "web view: a page asked for a file video: " << address;
        return;
    }
    WebVideoPlayer::open(address, session());
}

// ---- pictures and layout ----

std::pair<std::string, ImagePtr> WebView::imageFor(const std::string& src) {
    // Called by the layout for each picture. The first call starts the fetch and returns no image;
    // when the picture has arrived, a new layout asks again and finds it under the same address.
    if (!page_ || trim(src).empty()) return {};
    Result<Url> resolved = page_->base.isEmpty() ? Url::parse(trim(src)) : page_->base.resolve(trim(src));
    if (!resolved.ok()) return {};
    std::string address = resolved->toString();
    if (auto it = page_->pictures.find(address); it != page_->pictures.end()) return {address, it->second.image};
    // Pictures beyond the limit are laid out without an image and never fetched.
    if (page_->pictures.size() >= kMaxPicturesPerPage) return {address, nullptr};
    if (!(resolved->isHttp() || resolved->isHttps() || resolved->isFile()) || !pageMayReach(address))
        return {address, nullptr};
    auto& picture = page_->pictures[address];
    // Only pictures asked for during a committed load hold up its finish; those that scripts add
    // later do not.
    bool counted = load_ && load_->committed;
    uint64_t loadId = counted ? load_->id : 0;
    if (counted) ++load_->pending;
    std::weak_ptr<WebView> weak = std::static_pointer_cast<WebView>(shared());
    uint64_t pageId = page_->id;
    HttpRequest request(address);
    if (load_) {
        // Pictures follow the page's request: a page shown from the cache shows its cached pictures.
        request.setTimeoutInterval(load_->request.timeoutInterval());
        request.setCachePolicy(load_->request.cachePolicy());
    }
    auto task = fetch(std::move(request), [weak, address, pageId, counted, loadId](Result<HttpResult> r) {
        auto self = weak.lock();
        if (!self || !self->page_ || self->page_->id != pageId) return;
        auto& slot = self->page_->pictures[address];
        slot.loading = false;
        slot.task = nullptr;
        if (r.ok() && r->response.statusCode() < 400) {
            auto image = ImageCodec::decode(r->body, 1, kPictureLimits);
            if (image.ok()) {
                slot.image = std::move(image).value();
                // Marks a layout as due and posts it, so uncounted pictures arriving close
                // together can share one. For a counted picture the layout is done further down,
                // and the posted call then finds the flag cleared.
                self->schedulePageLayout();
            } else {
                RH_LOG(Info) << "web view: a picture does not decode: " << address;
            }
        } else if (!r.ok() && r.error().isCancelled()) {
            return;
        } else {
            RH_LOG(Info) << "web view: a picture did not load: " << address;
        }
        if (counted) {
            // Lay the picture out before the page counts as finished.
            self->layoutPageIfNeeded();
            self->subresourceDone(loadId);
        }
    });
    picture.task = task;
    return {address, nullptr};
}

void WebView::schedulePageLayout() {
    if (layoutScheduled_) return;
    layoutScheduled_ = true;
    mainQueue().post(std::static_pointer_cast<WebView>(shared()), [](WebView& self) { self.layoutPageIfNeeded(); });
}

void WebView::layoutPageIfNeeded() {
    if (!layoutScheduled_) return;
    relayout();
}

// Builds a new view tree for the whole document and swaps it in; views of the earlier layout are
// not reused.
void WebView::relayout() {
    // Cleared first, so a layout requested while this one runs is posted and not swallowed.
    layoutScheduled_ = false;
    if (!page_) return;
    WebLayoutInput input;
    input.width = bounds().width();
    input.minimumHeight = bounds().height();
    input.image = [this](const std::string& src) { return imageFor(src); };
    auto root = layoutWebDocument(*page_->document, input);
    page_->document->setDirty(false);
    laidOutWidth_ = input.width;
    if (scalesPageToFit_) {
        double widest = 0;
        // Visits each view under the root and takes its right edge in the root's coordinates, so
        // content that sticks out of a nested box counts too.
        std::vector<const View*> stack{root.get()};
        while (!stack.empty()) {
            const View* v = stack.back();
            stack.pop_back();
            Rect f = v->convertRectToView(v->bounds(), root.get());
            widest = std::max(widest, f.maxX());
            for (auto& s : v->subviews()) stack.push_back(s.get());
        }
        if (widest > input.width && widest > 0) {
            // Content 640 wide in a view 320 wide gets the scale 0.5. Content that fits is never
            // enlarged.
            double scale = input.width / widest;
            Rect f = root->frame();
            f.size.width = widest;
            root->setFrame(f);
            root->setTransform(AffineTransform::scale(scale, scale));
            // Read again after the transform and moved back to the top left corner; the scroll
            // view takes its content size from this frame.
            Rect scaled = root->frame();
            scaled.origin = Point{0, 0};
            root->setFrame(scaled);
        }
    }
    if (documentView_) documentView_->removeFromSuperview();
    documentView_ = root;
    scrollView_->addSubview(root);
    scrollView_->setContentSize(root->frame().size);
}

void WebView::layoutSubviews() {
    View::layoutSubviews();
    // Only a change of width builds the page anew; a change of height alone keeps the current
    // layout.
    if (page_ && bounds().width() != laidOutWidth_) relayout();
}

void WebView::describe(std::ostream& out) const {
    View::describe(out);
    if (page_) out << " page=\"" << page_->location << "\"";
    if (load_) out << " loading";
}

}  // namespace rh
