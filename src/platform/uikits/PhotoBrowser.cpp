/*
 * Shows photos as side-by-side pages of a horizontally paged scroll view. reloadData asks the
 * delegate for the count and builds one page per photo; configurePage gets each photo through
 * photoAtIndex and hands it to the page, which starts the load and spins until a picture is there.
 * performLayout places the pages, and scrolling feeds back into current_, the index that survives
 * a reload. The views come from loadView, so code that touches them first checks isViewLoaded or
 * runs after it. Deferred callbacks hold weak pointers and do nothing once their target is gone.
 */
#include "platform/uikits/PhotoBrowser.h"

#include <algorithm>
#include <cmath>

#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/AppFolders.h"
#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Window.h"

namespace rh {

// --- Photos ---

std::shared_ptr<PhotoBrowserPhoto> PhotoBrowserPhoto::photoWithImage(ImagePtr image) {
    auto p = std::make_shared<PhotoBrowserPhoto>();
    p->image_ = std::move(image);
    return p;
}

std::shared_ptr<PhotoBrowserPhoto> PhotoBrowserPhoto::photoWithURL(std::string url) {
    auto p = std::make_shared<PhotoBrowserPhoto>();
    p->url_ = std::move(url);
    return p;
}

std::shared_ptr<PhotoBrowserPhoto> PhotoBrowserPhoto::photoWithFile(const std::string& path) {
    return photoWithURL("file://" + path);
}

// Returned by reference so that assigning to the result installs the loader for the whole process.
// Until then it is an empty function, which tests false.
PhotoBrowserPhoto::Loader& PhotoBrowserPhoto::urlLoader() {
    static Loader loader;
    return loader;
}

void PhotoBrowserPhoto::loadUnderlyingImageAndNotify(std::function<void()> done) {
    // With a picture, `done` runs before this returns. With neither picture nor URL there is
    // nothing to wait for, and `done` is dropped uncalled.
    if (image_ || !url_) {
        if (done && image_) done();
        return;
    }
    // Queued before the loading_ test, so a second caller during a load joins it instead of
    // starting another.
    if (done) waiting_.push_back(std::move(done));
    if (loading_) return;
    const std::string& url = *url_;
    if (url.rfind("file://", 0) == 0) {
        // A picture on the device is read only from the app's home or its bundle, whoever named
        // the path (a peer's message names it too).
        if (auto readable = AppFolders::readableAppFile(url.substr(7))) image_ = imageWithContentsOfFile(*readable);
    } else if (auto& loader = urlLoader()) {
        // Set before the call because a loader may answer at once; set afterwards, it would stay
        // true and block later loads.
        loading_ = true;
        std::weak_ptr<PhotoBrowserPhoto> weak = shared_from_this();
        loader(url, [weak](ImagePtr image) {
            auto self = weak.lock();
            if (!self) return;
            self->loading_ = false;
            self->image_ = std::move(image);
            // The list is moved out first, so a callback that asks for the picture again does not
            // change the vector being walked. After a failed load the waiters are dropped
            // uncalled, and a later request tries again.
            auto waiting = std::move(self->waiting_);
            self->waiting_.clear();
            if (self->image_)
                for (auto& w : waiting) w();
        });
        return;
    }
    // Reached by file URLs, and by other URLs when no loader is installed, so these waiters run
    // before the method returns, or are dropped if there is no picture.
    auto waiting = std::move(waiting_);
    waiting_.clear();
    if (image_)
        for (auto& w : waiting) w();
}

// --- Pages ---

ZoomingScrollView::ZoomingScrollView(Rect frame) : ScrollView(frame) {
    setBackgroundColor(Color::black());
    setShowsHorizontalScrollIndicator(false);
    setShowsVerticalScrollIndicator(false);
    image_ = std::make_shared<ImageView>();
    image_->setAccessibilityIdentifier("photo.image");
    image_->setClipsToBounds(true);
    addSubview(image_);
    spinner_ = std::make_shared<ActivityIndicatorView>(ActivityIndicatorView::Style::WhiteLarge);
    addSubview(spinner_);
    tap_ = std::make_shared<TapGestureRecognizer>();
    tap_->addTarget([this](GestureRecognizer& g) {
        // onTap is looked up at the tap, so it can be set after construction, as reloadData does.
        if (g.state() == kGestureRecognized && onTap) onTap();
    });
    addGestureRecognizer(tap_);
}

void ZoomingScrollView::setPhoto(std::shared_ptr<PhotoBrowserPhoto> photo) {
    photo_ = std::move(photo);
    image_->setImage(photo_ ? photo_->underlyingImage() : nullptr);
    if (photo_ && !photo_->underlyingImage()) {
        spinner_->startAnimating();
        std::weak_ptr<ZoomingScrollView> weak = std::static_pointer_cast<ZoomingScrollView>(shared());
        auto p = photo_;
        photo_->loadUnderlyingImageAndNotify([weak, p] {
            auto self = weak.lock();
            // The page may have been given another photo during the load; the late picture must
            // not replace the newer one.
            if (!self || self->photo_ != p) return;
            self->image_->setImage(p->underlyingImage());
            self->spinner_->stopAnimating();
            self->setNeedsLayout();
        });
        if (photo_->underlyingImage()) {
            image_->setImage(photo_->underlyingImage());
            spinner_->stopAnimating();
        }
    } else {
        spinner_->stopAnimating();
    }
    setNeedsLayout();
}

void ZoomingScrollView::layoutSubviews() {
    ScrollView::layoutSubviews();
    Rect b = bounds();
    image_->setContentMode(ContentMode::ScaleAspectFit);
    image_->setFrame(Rect(0, 0, b.width(), b.height()));
    spinner_->setCenter({b.width() / 2, b.height() / 2});
}

void ZoomingScrollView::describe(std::ostream& out) const {
    // "loading" means only that no picture is set; a page without a photo or with a failed load
    // prints it too.
    out << "PhotoPage " << index << " " << dumpRect(frame()) << (image_->image() ? " image" : " loading");
}

// --- Browser ---

PhotoBrowser::~PhotoBrowser() = default;

void PhotoBrowser::loadView() {
    auto root = std::make_shared<View>(Screen::mainBounds());
    root->setBackgroundColor(Color::black());
    paging_ = std::make_shared<ScrollView>(root->bounds());
    paging_->setPagingEnabled(true);
    paging_->setShowsHorizontalScrollIndicator(false);
    paging_->setAccessibilityIdentifier("photo.pages");
    paging_->setBackgroundColor(Color::black());
    root->addSubview(paging_);
    done_ = std::make_shared<Button>();
    done_->setTitle("Done", ControlStates::Normal);
    done_->setTitleColor(Color::white(), ControlStates::Normal);
    done_->setAccessibilityIdentifier("photo.done");
    root->addSubview(done_);
    setView(root);
}

void PhotoBrowser::viewDidLoad() {
    ViewController::viewDidLoad();
    auto self = std::dynamic_pointer_cast<PhotoBrowser>(shared_from_this());
    // Weak, because the browser owns the scroll view and a strong pointer back would keep both
    // alive.
    paging_->setDelegate(std::weak_ptr<ScrollViewDelegate>(self));
    std::weak_ptr<PhotoBrowser> weak = self;
    done_->addAction("doneButtonPressed:", [weak](Control&) {
        if (auto s = weak.lock()) s->doneButtonPressed();
    }, ControlEvent::TouchUpInside);
    // Comes last because the pages are added to paging_, which loadView has made by now.
    reloadData();
}

void PhotoBrowser::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    performLayout();
}

void PhotoBrowser::viewDidLayoutSubviews() {
    ViewController::viewDidLayoutSubviews();
    performLayout();
}

std::shared_ptr<PhotoBrowserPhoto> PhotoBrowser::photoAtIndex(size_t index) {
    if (index >= count_) return nullptr;
    // Each photo is asked for on first use and kept until the next reloadData. A null answer is
    // not remembered, so the delegate is asked again.
    if (!photos_[index])
        if (auto d = delegate()) photos_[index] = d->photoBrowserPhotoAtIndex(*this, index);
    return photos_[index];
}

void PhotoBrowser::reloadData() {
    auto d = delegate();
    count_ = d ? d->numberOfPhotosInPhotoBrowser(*this) : 0;
    photos_.assign(count_, nullptr);
    // Index 4 of five photos becomes 2 when three are left, and 0 when none are.
    if (current_ >= count_) current_ = count_ ? count_ - 1 : 0;
    // Before the view exists only the count and index are updated; viewDidLoad calls again to
    // build the pages.
    if (!isViewLoaded()) return;
    for (auto& p : pages_) p->removeFromSuperview();
    pages_.clear();
    for (size_t i = 0; i < count_; ++i) {
        auto page = std::make_shared<ZoomingScrollView>();
        page->index = i;
        // The browser owns the page and the page owns onTap, so a strong capture would form a
        // cycle.
        std::weak_ptr<PhotoBrowser> weak = std::dynamic_pointer_cast<PhotoBrowser>(shared_from_this());
        // Told on the next turn, once the other recognisers of this lift have run.
        page->onTap = [weak, i] {
            RunLoop::main().postAfter(0, [weak, i] {
                auto s = weak.lock();
                if (!s || !s->shouldDeliverTapOnPage()) return;
                if (auto d = s->delegate()) d->photoBrowserDidTapPhotoAtIndex(*s, i);
            });
        };
        paging_->addSubview(page);
        pages_.push_back(page);
        configurePage(*page, i);
    }
    // Makes performLayout scroll to current_ once more, since the pages are new.
    laidOut_ = false;
    performLayout();
}

void PhotoBrowser::configurePage(ZoomingScrollView& page, size_t index) { page.setPhoto(photoAtIndex(index)); }

void PhotoBrowser::setCurrentPhotoIndex(size_t index) {
    // Clamped to the count known so far: before the first reloadData that is 0, so any index
    // becomes 0.
    current_ = count_ ? std::min(index, count_ - 1) : 0;
    if (isViewLoaded()) paging_->setContentOffset({current_ * paging_->bounds().width(), 0});
}

void PhotoBrowser::performLayout() {
    if (!isViewLoaded()) return;
    Rect b = view()->bounds();
    paging_->setFrame(b);
    for (size_t i = 0; i < pages_.size(); ++i) pages_[i]->setFrame(Rect(i * b.width(), 0, b.width(), b.height()));
    paging_->setContentSize({std::max<size_t>(count_, 1) * b.width(), b.height()});
    // The offset is set only on the first layout after a reload, so later passes leave the user's
    // scrolling alone. It follows the frames and content size it relates to: index 2 at width 320
    // gives 640.
    if (!laidOut_) {
        paging_->setContentOffset({current_ * b.width(), 0});
        laidOut_ = true;
    }
    done_->setFrame(Rect(b.width() - 70, 24, 60, 32));
    view()->bringSubviewToFront(done_.get());
}

void PhotoBrowser::scrollViewDidScroll(ScrollView& sv) {
    const double w = sv.bounds().width();
    // Guards the division by the width and the unsigned count_ - 1, which would wrap around at
    // zero.
    if (w <= 0 || count_ == 0) return;
    // The index changes at half a page: at width 320, offset 500 gives 1.56 and so page 2.
    // Overscroll past either end is clamped.
    const double page = std::round(sv.contentOffset().x / w);
    current_ = size_t(std::clamp(page, 0.0, double(count_ - 1)));
}

void PhotoBrowser::doneButtonPressed() {
    if (auto d = delegate()) d->photoBrowserDidFinish(*this);
    // Inside a navigation controller it is that controller which was presented, so it is the one
    // to dismiss. A browser that was not presented only tells its delegate.
    ViewController* shown = navigationController() ? static_cast<ViewController*>(navigationController()) : this;
    if (shown->presentingViewController()) shown->dismissViewControllerAnimated(true);
}

}  // namespace rh
