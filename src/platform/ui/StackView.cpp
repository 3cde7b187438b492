#include "platform/ui/StackView.h"

#include <algorithm>
#include <ostream>

#include "platform/dispatch/ThreadCheck.h"

namespace rh {

StackView::StackView(Rect frame, std::vector<std::shared_ptr<View>> arranged) : View(frame) {
    setBackgroundColor(Color::clear());
    for (auto& v : arranged) addArrangedSubview(std::move(v));
}

void StackView::addArrangedSubview(std::shared_ptr<View> view) {
    RH_DCHECK_MAIN_THREAD();
    insertArrangedSubviewAtIndex(std::move(view), arranged_.size());
}

void StackView::insertArrangedSubviewAtIndex(std::shared_ptr<View> view, size_t index) {
    RH_DCHECK_MAIN_THREAD();
    if (!view) return;
    auto it = std::find(arranged_.begin(), arranged_.end(), view);
    if (it != arranged_.end()) arranged_.erase(it);
    index = std::min(index, arranged_.size());
    arranged_.insert(arranged_.begin() + long(index), view);
    if (view->superview() != this) addSubview(view);
    setNeedsLayout();
}

void StackView::removeArrangedSubview(const View& view) {
    RH_DCHECK_MAIN_THREAD();
    auto it = std::find_if(arranged_.begin(), arranged_.end(), [&](const auto& v) { return v.get() == &view; });
    if (it == arranged_.end()) return;
    arranged_.erase(it);
    layouts_.erase(&view);
    setNeedsLayout();
}

void StackView::willRemoveSubview(View* subview) {
    View::willRemoveSubview(subview);
    if (subview) removeArrangedSubview(*subview);
}

void StackView::setArrangedLayout(const View& view, ArrangedLayout layout) {
    RH_DCHECK_MAIN_THREAD();
    layouts_[&view] = layout;
    setNeedsLayout();
}

StackView::ArrangedLayout StackView::arrangedLayout(const View& view) const {
    auto it = layouts_.find(&view);
    return it == layouts_.end() ? ArrangedLayout{} : it->second;
}

double StackView::lengthOf(const View& v, const ArrangedLayout& l) const {
    if (l.length) return std::max(0.0, *l.length);
    const Size intrinsic = v.intrinsicContentSize();
    const double measured = axis_ == Axis::Horizontal ? intrinsic.width : intrinsic.height;
    if (measured >= 0) return measured;
    if (l.stretches) return 0;
    return axis_ == Axis::Horizontal ? v.frame().width() : v.frame().height();
}

double StackView::crossOf(const View& v, const ArrangedLayout& l) const {
    if (l.crossLength) return std::max(0.0, *l.crossLength);
    const Size intrinsic = v.intrinsicContentSize();
    const double measured = axis_ == Axis::Horizontal ? intrinsic.height : intrinsic.width;
    if (measured >= 0) return measured;
    return axis_ == Axis::Horizontal ? v.frame().height() : v.frame().width();
}

Size StackView::intrinsicContentSize() const {
    double along = 0, across = 0;
    size_t shown = 0;
    for (const auto& v : arranged_) {
        if (v->isHidden()) continue;
        const ArrangedLayout l = arrangedLayout(*v);
        along += lengthOf(*v, l) + (l.stretches ? std::max(0.0, l.stretchOffset) : 0);
        across = std::max(across, crossOf(*v, l));
        ++shown;
    }
    if (shown > 1) along += spacing_ * double(shown - 1);
    return axis_ == Axis::Horizontal ? Size{along, across} : Size{across, along};
}

void StackView::layoutSubviews() {
    View::layoutSubviews();
    const Rect b = bounds();
    const bool horizontal = axis_ == Axis::Horizontal;
    const double total = horizontal ? b.width() : b.height();
    const double crossTotal = horizontal ? b.height() : b.width();

    std::vector<View*> shown;
    for (const auto& v : arranged_)
        if (!v->isHidden()) shown.push_back(v.get());
    std::vector<double> lengths;
    for (View* v : shown) lengths.push_back(lengthOf(*v, arrangedLayout(*v)));
    const double gaps = shown.size() > 1 ? spacing_ * double(shown.size() - 1) : 0;
    double gap = spacing_;

    switch (distribution_) {
    case Distribution::FillEqually: {
        const double each = shown.empty() ? 0 : std::max(0.0, (total - gaps) / double(shown.size()));
        std::fill(lengths.begin(), lengths.end(), each);
        break;
    }
    case Distribution::EqualSpacing: {
        double used = 0;
        for (double l : lengths) used += l;
        if (shown.size() > 1) gap = std::max(spacing_, (total - used) / double(shown.size() - 1));
        break;
    }
    case Distribution::Fill: {
        double fixed = 0, offsets = 0;
        size_t stretchers = 0;
        for (size_t i = 0; i < shown.size(); ++i) {
            const ArrangedLayout l = arrangedLayout(*shown[i]);
            if (l.stretches) {
                ++stretchers;
                offsets += l.stretchOffset;
            } else {
                fixed += lengths[i];
            }
        }
        const double room = total - gaps - fixed;
        const double share = stretchers ? (room - offsets) / double(stretchers) : 0;
        for (size_t i = 0; i < shown.size(); ++i) {
            const ArrangedLayout l = arrangedLayout(*shown[i]);
            if (l.stretches) lengths[i] = std::max(0.0, share + l.stretchOffset);
        }
        // Too long: the compressible views give up the excess, the last first.
        double used = gaps;
        for (double l : lengths) used += l;
        for (size_t i = shown.size(); i-- > 0 && used > total + 1e-9;) {
            if (!arrangedLayout(*shown[i]).compresses) continue;
            const double cut = std::min(lengths[i], used - total);
            lengths[i] -= cut;
            used -= cut;
        }
        break;
    }
    }

    double at = 0;
    for (size_t i = 0; i < shown.size(); ++i) {
        View& v = *shown[i];
        const ArrangedLayout l = arrangedLayout(v);
        double cross = alignment_ == Alignment::Fill ? crossTotal : std::min(crossOf(v, l), crossTotal);
        if (l.crossLength && alignment_ == Alignment::Fill) cross = *l.crossLength;
        double crossAt = 0;
        if (alignment_ == Alignment::Center) crossAt = (crossTotal - cross) / 2;
        if (alignment_ == Alignment::Trailing) crossAt = crossTotal - cross;
        v.setFrame(horizontal ? Rect(b.x() + at, b.y() + crossAt, lengths[i], cross)
                              : Rect(b.x() + crossAt, b.y() + at, cross, lengths[i]));
        at += lengths[i] + gap;
    }
    // Hidden ones collapse where they stand.
    for (const auto& v : arranged_) {
        if (!v->isHidden()) continue;
        const Rect f = v->frame();
        v->setFrame(horizontal ? Rect(f.x(), f.y(), 0, f.height()) : Rect(f.x(), f.y(), f.width(), 0));
    }
}

void StackView::describe(std::ostream& out) const {
    View::describe(out);
    out << (axis_ == Axis::Horizontal ? " horizontal" : " vertical") << " arranged=" << arranged_.size();
}

}  // namespace rh
