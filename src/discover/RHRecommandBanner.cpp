/*
 * Shows pictures or custom views as a carousel that swipes endlessly both ways and, if asked,
 * moves on by timer. Each item builds its own page; the banner puts the pages side by side in a
 * scroll view, with a clear button over each to report taps. views_ holds the pages in their
 * present left-to-right order, which changes as the strip wraps, while firstView_ stays on item 0
 * and so lets an offset be turned back into an item number. A drag stops the timer; coming to rest
 * restores the order and starts it again.
 */
#include "discover/RHRecommandBanner.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "common/RHWeakTimer.h"
#include "discover/DiscoverLook.h"
#include "platform/ui/Control.h"
#include "platform/ui/Widgets.h"
#include "widgets/ImageLoader.h"

namespace rh {

namespace look = discover_look;

// ---- item ----

std::shared_ptr<View> RHRecommandBannerItem::presentationViewWithFrame(Rect frame) {
    // The wrapper is created once and reused, so the banner's pointer to it and the tap button
    // added to it survive a refresh; only the container's content is replaced. The frame is kept
    // because refresh is not given one.
    frame_ = frame;
    if (!wrapper_) {
        wrapper_ = std::make_shared<View>(frame);
        container_ = std::make_shared<View>(wrapper_->bounds());
        wrapper_->addSubview(container_);
    }
    wrapper_->setFrame(frame);
    container_->setFrame(wrapper_->bounds());
    // Walks a copy, because removing a view changes the list itself.
    for (const auto& sub : std::vector<std::shared_ptr<View>>(container_->subviews())) sub->removeFromSuperview();
    std::shared_ptr<View> content = view ? view : makePictureView(container_->bounds());
    content->setFrame(wrapper_->bounds());
    container_->addSubview(content);
    return wrapper_;
}

void RHRecommandBannerItem::refresh() { presentationViewWithFrame(frame_); }

std::shared_ptr<View> RHRecommandBannerItem::makePictureView(Rect rect) const {
    auto picture = std::make_shared<ImageView>(rect);
    picture->setContentMode(ContentMode::ScaleAspectFill);
    picture->setClipsToBounds(true);
    picture->setUserInteractionEnabled(true);
    // An address wins over a ready image, which is then not used, even as a placeholder.
    if (imageURL) {
        loadImageWithImageURLString(*picture, imageURL, nullptr, {});
    } else {
        picture->setImage(image);
    }
    // Only a missing title leaves out the strip; an empty one still draws it, without text.
    if (title) {
        auto strip = std::make_shared<View>(
            Rect(rect.x(), rect.height() - look::kBannerTitleHeight, rect.width(), look::kBannerTitleHeight));
        strip->setBackgroundColor(look::bannerTitleStrip());
        strip->setAccessibilityIdentifier("bannerTitleStrip");
        const Rect sb = strip->bounds();
        auto label = std::make_shared<Label>(Rect(sb.x() + look::kBannerTitleInset, sb.y(),
                                                  std::max(0.0, sb.width() - 2 * look::kBannerTitleInset), sb.height()));
        label->setFont(Font::boldSystemFont(look::kBannerTitleFontSize));
        label->setTextColor(Color::white());
        label->setBackgroundColor(Color::clear());
        label->setAdjustsFontSizeToFitWidth(true);
        label->setMinimumScaleFactor(look::kBannerTitleMinimumScale);
        label->setText(*title);
        label->setAccessibilityIdentifier("bannerTitle");
        strip->addSubview(label);
        picture->addSubview(strip);
    }
    return picture;
}

// ---- carousel ----

std::shared_ptr<RHRecommandBanner> RHRecommandBanner::create(Rect frame, std::vector<RHRecommandBannerItemPtr> items,
                                                             bool autoScroll) {
    // Construction has two steps because setUp refers to the banner through shared(), which needs
    // a shared_ptr to own it already; inside the constructor none does.
    auto banner = std::make_shared<RHRecommandBanner>(frame);
    banner->setUp(std::move(items), autoScroll);
    return banner;
}

RHRecommandBanner::RHRecommandBanner(Rect frame) : View(frame) {}

RHRecommandBanner::~RHRecommandBanner() {
    if (timer_) timer_->invalidate();
}

void RHRecommandBanner::setUp(std::vector<RHRecommandBannerItemPtr> given, bool autoScroll) {
    autoScroll_ = autoScroll;
    setBackgroundColor(Color::clear());
    if (!given.empty()) {
        items_ = given;
    } else {
        // Keeps items_ from being empty. Pages are built from given, so an empty list still makes
        // no page, a content width of 0 and no timer.
        auto placeholder = std::make_shared<RHRecommandBannerItem>();
        placeholder->title = "";
        items_ = {placeholder};
    }

    const Rect b = bounds();
    scroll_ = std::make_shared<ScrollView>(b);
    scroll_->setBackgroundColor(Color::clear());
    scroll_->setShowsHorizontalScrollIndicator(false);
    scroll_->setShowsVerticalScrollIndicator(false);
    scroll_->setAlwaysBounceHorizontal(true);
    scroll_->setAccessibilityIdentifier("bannerScroll");
    // A single item gets no delegate, so the wrapping in scrollViewDidScroll, which needs at least
    // two pages, does not run for it.
    if (items_.size() > 1) {
        scroll_->setPagingEnabled(true);
        scroll_->setDelegate(std::dynamic_pointer_cast<RHRecommandBanner>(shared()));
    }

    std::weak_ptr<RHRecommandBanner> weak = std::static_pointer_cast<RHRecommandBanner>(shared());
    for (size_t i = 0; i < given.size(); ++i) {
        if (!given[i]) throw std::invalid_argument(kWrongItemReason);
        Rect frame(b.x() + double(i) * b.width(), b.y(), b.width(), b.height());
        std::shared_ptr<View> page = given[i]->presentationViewWithFrame(frame);
        auto button = std::make_shared<Button>(page->bounds());
        button->setBackgroundColor(Color::clear());
        // The tag is the item's number plus one and stays with the page, so it finds the right
        // item after pages change places. tapped takes the one off again: tag 3 is items_[2].
        button->setTag(int(i) + 1);
        button->setAccessibilityIdentifier("bannerPage" + std::to_string(i));
        button->addAction(
            "bannerTapped",
            [weak](Control& control) {
                if (auto self = weak.lock()) self->tapped(control.tag());
            },
            ControlEvent::TouchUpInside);
        scroll_->addSubview(page);
        page->addSubview(button);
        views_.push_back(page);
        if (i == 0) firstView_ = page;
    }
    scroll_->setContentSize(Size{b.width() * double(given.size()), b.height()});
    addSubview(scroll_);

    indicator_ = std::make_shared<PageControl>(
        Rect(0, b.height() - look::kBannerIndicatorRise, b.width(), look::kBannerIndicatorHeight));
    indicator_->dotSize = look::kBannerDotSize;
    indicator_->hidesForSinglePage = true;
    indicator_->pageIndicatorTintColor = look::bannerDot();
    indicator_->currentPageIndicatorTintColor = Color::white();
    indicator_->setBackgroundColor(Color::clear());
    indicator_->setNumberOfPages(int(given.size()));
    indicator_->setCurrentPage(0);
    indicator_->setAccessibilityIdentifier("bannerPages");
    addSubview(indicator_);

    if (autoScroll_ && items_.size() > 1) activeTimer();
}

void RHRecommandBanner::tapped(int tag) {
    if (tag < 1 || size_t(tag) > items_.size()) return;
    if (auto d = delegate()) d->recommandBannerDidSelectItem(*this, items_[size_t(tag - 1)]);
}

void RHRecommandBanner::activeTimer() {
    deactiveTimer();
    if (!autoScroll_) return;
    timer_ = TimerWeakTarget::scheduledTimerWithTimeInterval(
        look::kBannerInterval, std::weak_ptr<RHRecommandBanner>(std::static_pointer_cast<RHRecommandBanner>(shared())),
        &RHRecommandBanner::advance, true, TimerModes::Common);
}

void RHRecommandBanner::deactiveTimer() {
    if (timer_) timer_->invalidate();
    timer_.reset();
}

int RHRecommandBanner::scrollPage() const {
    const double width = scroll_->bounds().width();
    if (width <= 0) return 0;
    // Rounds to the nearest page; floor keeps that right below zero, where a plain cast would cut
    // towards zero. At width 320, offset 170 gives 1 and offset -200 gives -1.
    return int(std::floor(scroll_->contentOffset().x / width + 0.5));
}

int RHRecommandBanner::currentBanner() const {
    const double width = scroll_->bounds().width();
    if (width <= 0 || !firstView_ || views_.empty()) return 0;
    // Counts pages from firstView_, wherever it lies. With four pages in the order D A B C and
    // offset 0, that is 0 - 1 = -1, raised by 4 to 3, item D.
    int banner = scrollPage() - int(firstView_->frame().x() / width);
    while (banner < 0) banner += int(views_.size());
    return banner;
}

void RHRecommandBanner::advance(Timer&) {
    if (!autoScroll_) {
        deactiveTimer();
        return;
    }
    const double width = scroll_->bounds().width();
    const int n = indicator_->numberOfPages();
    if (width <= 0 || n <= 0 || views_.empty()) return;
    const int c = currentBanner();
    const int b = int(std::find(views_.begin(), views_.end(), firstView_) - views_.begin());
    // b is where item 0 lies in views_, c the banner on show. With n 4, b 1 and c 0 the next is
    // views_[2]; after the last banner, c 3, it is views_[1], item 0 again.
    const auto& next = views_[size_t((c + 1 < n ? b + c + 1 : b) % n)];
    const int u = int(next->frame().x() / width + 0.5);
    const double x = u < n ? u * width : 0;
    scroll_->scrollRectToVisible(Rect(x, 0, width, scroll_->bounds().height()), true);
}

// Frames follow the order of views_, so this must run after a rotation; only x changes.
void RHRecommandBanner::relayPages() {
    const double width = scroll_->bounds().width();
    for (size_t i = 0; i < views_.size(); ++i) {
        Rect f = views_[i]->frame();
        views_[i]->setFrame(Rect(double(i) * width, f.y(), f.width(), f.height()));
    }
}

void RHRecommandBanner::scrollViewDidScroll(ScrollView& scroll) {
    const double width = scroll.bounds().width();
    if (width <= 0 || views_.empty()) {
        indicator_->setCurrentPage(0);
        return;
    }
    while (scroll.contentOffset().x < 0) {
        // Offset and page order move together, so the picture does not jump. At width 320 with A B
        // C D, offset -10 becomes 310 and the order D A B C: the last 10 points of D, then A.
        scroll.setContentOffset(Point{scroll.contentOffset().x + width, scroll.contentOffset().y}, false);
        std::rotate(views_.rbegin(), views_.rbegin() + 1, views_.rend());
        relayPages();
    }
    while (scroll.contentSize().width < scroll.contentOffset().x + width) {
        // The mirror case: with 1280 points of content, offset 970 overruns by 10, becomes 650,
        // and the order is B C D A. With two pages or more the new offset cannot be negative.
        scroll.setContentOffset(Point{scroll.contentOffset().x - width, scroll.contentOffset().y}, false);
        std::rotate(views_.begin(), views_.begin() + 1, views_.end());
        relayPages();
    }
    indicator_->setCurrentPage(currentBanner());
}

void RHRecommandBanner::scrollViewWillBeginDragging(ScrollView&) { deactiveTimer(); }

void RHRecommandBanner::scrollViewDidEndDragging(ScrollView&, bool willDecelerate) {
    // If the strip still glides, scrollViewDidEndDecelerating finishes the job instead.
    if (!willDecelerate) cameToRest();
}

void RHRecommandBanner::scrollViewDidEndDecelerating(ScrollView&) { cameToRest(); }

void RHRecommandBanner::cameToRest() {
    const double width = scroll_->bounds().width();
    if (width <= 0 || views_.empty()) return;
    // Read before the pages are put back, as it depends on the present offset and frames. In the
    // order D A B C at offset 0 it is 3; back in A B C D, offset 3 * 320 = 960 shows the same D.
    const int p = currentBanner();
    while (views_.front() != firstView_) std::rotate(views_.rbegin(), views_.rbegin() + 1, views_.rend());
    scroll_->setContentOffset(Point{p * width, 0}, false);
    indicator_->setCurrentPage(p);
    relayPages();
    activeTimer();
}

void RHRecommandBanner::willMoveToSuperview(View* newSuperview) {
    View::willMoveToSuperview(newSuperview);
    // Only a removal stops the timer; a move to another parent leaves it running.
    if (!newSuperview) deactiveTimer();
}

}  // namespace rh
