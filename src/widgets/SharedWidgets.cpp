/*
 * Holds the app's small building blocks: styled labels, buttons and views, tappable pictures
 * behind a sign-in gate, popover triangles, a spinner and the parser for the debug menu. Most of
 * the styled classes only call styleRound or styleBordered from their constructor. The tappable
 * pictures share one process-wide sign-in checker, which has to be installed before gated taps get
 * through. The spinner pairs a repeating timer with a one-turn animation.
 */
#include "widgets/SharedWidgets.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <numbers>

#include "common/RHWeakTimer.h"
#include "platform/base/Log.h"
#include "platform/ui/Animation.h"
#include "platform/ui/GestureRecognizer.h"
#include "widgets/ImageHelpers.h"
#include "widgets/UIHelpers.h"

namespace rh {

namespace shared_widgets_detail {

// Seconds for one turn. It is both the animation's length and the timer's interval; if they
// differed, the spinner would pause or jump between turns.
constexpr double kSpinnerTurn = 0.7;

void styleRound(View& view, double radius) {
    // The radius alone rounds only the layer's own background and border; clipping makes pictures
    // and subviews follow the corners too.
    view.setClipsToBounds(true);
    view.layer().setCornerRadius(radius);
}

void styleBordered(View& view, double radius) {
    styleRound(view, radius);
    view.layer().setBorderWidth(1);
    view.layer().setBorderColor(Color::white());
    view.setBackgroundColor(Color::clear());
}

std::function<bool()>& signInChecker() {
    // A function-local static is built on first use, so it is ready even if a checker is installed
    // during static initialisation. The reference lets setChecker replace it.
    static std::function<bool()> checker;
    return checker;
}

// The cast matters: std::isalnum is undefined for a negative char, which a non-ASCII byte can be.
bool isWordCharacter(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

}  // namespace shared_widgets_detail

Size RHPaddingLabel::intrinsicContentSize() const {
    Size own = Label::intrinsicContentSize();
    // The padding is the total for each axis, not for each side: a text 40 wide with padding 10
    // asks for 50.
    return Size(own.width + padding.width, own.height + padding.height);
}

Size RHPaddingButton::intrinsicContentSize() const {
    Size own = Button::intrinsicContentSize();
    return Size(own.width + padding.width, own.height + padding.height);
}

RHTappedLabel::RHTappedLabel(Rect frame) : RHPaddingLabel(frame) {
    layer().setCornerRadius(2);
    setUserInteractionEnabled(true);
}

void RHTappedLabel::touchesEnded(const TouchSet& touches, const Event& event) {
    RHPaddingLabel::touchesEnded(touches, event);
    // A finger that slides off before lifting does not count as a click. The empty check must come
    // before front().
    bool endsOnLabel = !touches.empty() && pointInside(touches.front()->locationInView(this), &event);
    if (endsOnLabel && labelClicked) labelClicked();
}

RHDraftLabel::RHDraftLabel(Rect frame) : RHPaddingLabel(frame) { shared_widgets_detail::styleBordered(*this, 2); }

RHRoundButton::RHRoundButton(Rect frame) : RHPaddingButton(frame) {
    // Taken from the frame given at construction and not worked out again here on a resize: a
    // height of 40 gives 20, an empty frame gives square corners.
    shared_widgets_detail::styleRound(*this, frame.size.height / 2);
}

RHBorderedButton::RHBorderedButton(Rect frame) : RHPaddingButton(frame) {
    shared_widgets_detail::styleBordered(*this, frame.size.height / 2);
}

RHRoundView::RHRoundView(Rect frame) : View(frame) { shared_widgets_detail::styleRound(*this, frame.size.height / 2); }

RHFilletView::RHFilletView(Rect frame) : View(frame) { shared_widgets_detail::styleRound(*this, 4); }

RHBorderedLabel::RHBorderedLabel(Rect frame) : Label(frame) {
    shared_widgets_detail::styleBordered(*this, frame.size.height / 6);
}

RHFontShrinkableOneLineLabel::RHFontShrinkableOneLineLabel(Rect frame) : Label(frame) {
    setNumberOfLines(1);
    setAdjustsFontSizeToFitWidth(true);
    // The text may shrink to half its font size to fit on the line, and no further.
    setMinimumScaleFactor(0.5);
}

RHInspectableRoundLabel::RHInspectableRoundLabel(Rect frame, double cornerRadius)
    : Label(frame), cornerRadius_(cornerRadius) {
    // Labels made in code and from a scene share this styling. The initialiser list has already
    // set cornerRadius_, which it reads.
    awakeFromNib();
}

void RHInspectableRoundLabel::awakeFromNib() { shared_widgets_detail::styleRound(*this, cornerRadius_); }

RHInspectableRoundView::RHInspectableRoundView(Rect frame, double cornerRadius)
    : View(frame), cornerRadius_(cornerRadius) {
    awakeFromNib();
}

void RHInspectableRoundView::awakeFromNib() { shared_widgets_detail::styleRound(*this, cornerRadius_); }

RHFilletButton::RHFilletButton(Rect frame) : Button(frame) { shared_widgets_detail::styleRound(*this, 4); }

RHTextField::RHTextField(Rect frame) : TextField(frame) {
    layer().setBorderWidth(0.5);
    layer().setBorderColor(Color::white());
    setBackgroundColor(Color::black(0.1));
}

Rect RHTextField::textRectForBounds(Rect bounds) const {
    // Ten points are kept free on each side, so a field 200 wide leaves 180 for text.
    return Rect(bounds.origin.x + 10, bounds.origin.y, bounds.size.width - 20, bounds.size.height);
}

void SignInGate::setChecker(std::function<bool()> checker) { shared_widgets_detail::signInChecker() = std::move(checker); }

bool SignInGate::checkLoginStatus() {
    auto& checker = shared_widgets_detail::signInChecker();
    // Without a checker the answer is no, so gated taps do nothing until one is installed.
    if (!checker) {
        RH_LOG(Warning) << "sign-in gate: no checker installed; answering no";
        return false;
    }
    return checker();
}

RHTappedImageView::RHTappedImageView(Rect frame) : AnimatedImageView(frame) {
    setUserInteractionEnabled(true);
    auto tap = std::make_shared<TapGestureRecognizer>([this](GestureRecognizer&) { handleTap(); });
    addGestureRecognizer(tap);
}

void RHTappedImageView::handleTap() {
    // noNeedLogin skips the checker altogether. A refused tap ends here, before disableAndRecover
    // and before either callback.
    if (!noNeedLogin && !SignInGate::checkLoginStatus()) return;
    if (auto self = std::dynamic_pointer_cast<View>(shared_from_this())) RHUIUtils::disableAndRecover(self);
    // Only one callback runs: avatarTappedBlock wins when both are set.
    if (avatarTappedBlock)
        avatarTappedBlock();
    else if (imageTapped)
        imageTapped(*this);
}

RHRoundImageView::RHRoundImageView(Rect frame) : RHTappedImageView(frame) {
    shared_widgets_detail::styleRound(*this, frame.size.height / 2);
    setContentMode(ContentMode::ScaleAspectFill);
}

void RHRoundImageView::willMoveToSuperview(View* newSuperview) {
    RHTappedImageView::willMoveToSuperview(newSuperview);
    // The constraint is added once, on the first move into a real superview; removal and later
    // moves leave it as it is. It cannot be made in the constructor, because shared_from_this
    // needs a shared_ptr that already owns the object. Equal width and height keep the picture
    // square, which the round corners need to form a circle.
    if (widthConstrait || !newSuperview) return;
    auto self = std::static_pointer_cast<View>(shared_from_this());
    widthConstrait = LayoutConstraint::constraintWithItem(self, LayoutAttribute::Width, LayoutRelation::Equal, self,
                                                          LayoutAttribute::Height, 1.0, 0);
    addConstraint(widthConstrait);
}

bool RHPasteDisableTextView::canPerformAction(std::string_view action, Responder* sender) const {
    if (action == "paste:") return false;
    return TextView::canPerformAction(action, sender);
}

RHSegmentedControl::RHSegmentedControl(std::vector<std::string> titles, Rect frame)
    : SegmentedControl(std::move(titles)) {
    setFrame(frame);
    const double h = frame.size.height;
    setTintColor(Color::black(0.1));
    layer().setBorderWidth(1);
    layer().setBorderColor(Color::white(1, 0.4));
    shared_widgets_detail::styleRound(*this, h / 2);
    setBackgroundColor(Color::clear());
    const Size segment(55, h / 2);
    setBackgroundImage(imageWithColor(Color::black(0.1), segment), ControlStates::Normal);
    // One picture serves both states, so a segment looks selected while it is still being pressed.
    auto yellow = imageWithColor(Color::rgb255(255, 255, 0), segment);
    setBackgroundImage(yellow, ControlStates::Selected);
    setBackgroundImage(yellow, ControlStates::Highlighted);
    TextAttributes normal;
    normal.color = Color::white();
    normal.font = Font{"AvenirNext-Medium", 15};
    setTitleTextAttributes(normal, ControlStates::Normal);
    TextAttributes selected;
    selected.color = Color::black();
    selected.font = Font{"AvenirNext-DemiBold", 15};
    setTitleTextAttributes(selected, ControlStates::Selected);
}

RHRectSegmentedControl::RHRectSegmentedControl(std::vector<std::string> titles, Rect frame)
    : SegmentedControl(std::move(titles)) {
    setFrame(frame);
    setBackgroundImage(imageWithColor(Color::black(0.1)), ControlStates::Normal);
    setBackgroundImage(imageWithColor(Color::white()), ControlStates::Selected);
    // A divider is picked by the states of the segments on its left and right. Only one segment is
    // selected at a time, so these three pairs cover every divider at rest.
    auto clear = imageWithColor(Color::clear());
    setDividerImage(clear, ControlStates::Normal, ControlStates::Normal);
    setDividerImage(clear, ControlStates::Selected, ControlStates::Normal);
    setDividerImage(clear, ControlStates::Normal, ControlStates::Selected);
}

void RHPopoverTriangleView::setArrowDirection(uint32_t direction) {
    arrowDirection_ = direction;
    setNeedsLayout();
}

std::vector<Point> RHPopoverTriangleView::trianglePoints(uint32_t direction, Size size) {
    const double w = size.width, h = size.height;
    switch (direction) {
    // The tip comes first, then the two corners of the base: a 20 x 10 size pointing up gives (10,
    // 0), (0, 10) and (20, 10).
    case PopoverArrowUp: return {{w / 2, 0}, {0, h}, {w, h}};
    case PopoverArrowDown: return {{w / 2, h}, {0, 0}, {w, 0}};
    case PopoverArrowLeft: return {{0, h / 2}, {w, 0}, {w, h}};
    case PopoverArrowRight: return {{w, h / 2}, {0, 0}, {0, h}};
    default: return {};
    }
}

void RHPopoverTriangleView::layoutSubviews() {
    View::layoutSubviews();
    // The mask is made anew on each layout, so it follows the current size and direction. Its
    // position is the middle of the view because a layer is placed by its anchor point, by default
    // its centre.
    auto mask = ShapeLayer::make();
    mask->setBounds(Rect(0, 0, bounds().width(), bounds().height()));
    mask->setPosition(Point{bounds().width() / 2, bounds().height() / 2});
    auto points = trianglePoints(arrowDirection_, bounds().size);
    // Without points the mask has no path and lets nothing through, so the view is not seen.
    if (!points.empty()) mask->path = BezierPath::withPolygon(std::move(points));
    layer().setMask(mask);
    layer().setMasksToBounds(true);
}

void RHDirectionRightTriangleView::layoutSubviews() {
    // Set again on each layout, so a direction given from outside does not last.
    setArrowDirection(PopoverArrowRight);
    RHPopoverTriangleView::layoutSubviews();
}

void RHDirectionDownTriangleView::layoutSubviews() {
    setArrowDirection(PopoverArrowDown);
    RHPopoverTriangleView::layoutSubviews();
}

RHActivityIndicator::RHActivityIndicator(Rect frame) : View(frame) {
    setClipsToBounds(true);
    setBackgroundColor(Color::clear());
    spinner_ = std::make_shared<ImageView>(Rect(0, 0, frame.size.width, frame.size.height));
    spinner_->setImage(imageNamed("round_spinner"));
    addSubview(spinner_);
}

void RHActivityIndicator::startAnnimation() {
    if (isAnnimating()) return;
    // The timer first fires after a full 0.7 s, so the first turn is started by hand.
    turnOnce();
    // The timer gets a weak reference, so it does not keep a dropped indicator alive.
    std::weak_ptr<RHActivityIndicator> weak = std::static_pointer_cast<RHActivityIndicator>(shared_from_this());
    timer_ = TimerWeakTarget::scheduledTimerWithTimeInterval(shared_widgets_detail::kSpinnerTurn, weak,
                                                             &RHActivityIndicator::turn, true);
}

void RHActivityIndicator::stopAnnimation() {
    // Only the next turns are stopped; one already running plays to its end.
    if (timer_) timer_->invalidate();
    timer_ = nullptr;
}

bool RHActivityIndicator::isAnnimating() const { return timer_ && timer_->isValid(); }

void RHActivityIndicator::turn(Timer&) { turnOnce(); }

void RHActivityIndicator::turnOnce() {
    auto rotate = BasicAnimation::withKeyPath("transform.rotation.z");
    rotate->fromValue = 0.0;
    // A full turn ends at the angle it began with, so successive turns join without a jump.
    rotate->toValue = 2 * std::numbers::pi;
    rotate->duration = shared_widgets_detail::kSpinnerTurn;
    // Using the same key replaces the last turn instead of piling animations up.
    spinner_->layer().addAnimation(rotate, "rotate");
}

std::string debugMenuSpacedTitle(const std::string& name) {
    std::string out;
    for (size_t i = 0; i < name.size(); ++i) {
        out += name[i];
        // A space goes only between a lower-case and an upper-case letter: "QuickAccess" becomes
        // "Quick Access", while "showURLCache" becomes "show URLCache".
        if (i + 1 < name.size() && std::islower(static_cast<unsigned char>(name[i])) &&
            std::isupper(static_cast<unsigned char>(name[i + 1])))
            out += ' ';
    }
    return out;
}

std::vector<DebugMenuSection> debugMenuSections(const std::vector<std::string>& methodNames) {
    // Ordered maps sort sections and methods by name whatever the input order, and a repeated
    // method name gives one item.
    std::map<std::string, std::map<std::string, std::string>> bySection;  // section -> method -> item
    for (const std::string& method : methodNames) {
        // A quick first filter; the search below is stricter, so the shortest name to pass has
        // nine characters, such as "debugAInB".
        if (method.rfind("debug", 0) != 0 || method.size() < 8) continue;
        if (!std::all_of(method.begin(), method.end(), shared_widgets_detail::isWordCharacter)) continue;
        // The last "In" with at least one word character before it (the item) and after it (the section).
        size_t in = method.rfind("In");
        while (in != std::string::npos && (in + 2 >= method.size() || in <= 5)) in = in == 0 ? std::string::npos : method.rfind("In", in - 1);
        if (in == std::string::npos) continue;
        // The 5 skips "debug". In "debugLogInAppIn" the last "In" has nothing after it, so the one
        // at 8 is used, giving item "Log" and section "AppIn".
        std::string item = method.substr(5, in - 5);
        std::string section = method.substr(in + 2);
        bySection[section][method] = item;
    }
    std::vector<DebugMenuSection> sections;
    for (auto& [name, methods] : bySection) {
        DebugMenuSection section{name, debugMenuSpacedTitle(name), {}};
        for (auto& [method, item] : methods) section.items.emplace_back(debugMenuSpacedTitle(item), method);
        sections.push_back(std::move(section));
    }
    // Brings QuickAccess to the front and keeps the rest in name order: Audio, Feeds, QuickAccess
    // becomes QuickAccess, Audio, Feeds.
    std::stable_partition(sections.begin(), sections.end(), [](auto& s) { return s.name == "QuickAccess"; });
    return sections;
}

}  // namespace rh
