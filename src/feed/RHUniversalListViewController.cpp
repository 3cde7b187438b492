/*
 * Stacks a header area over a sliding list area and moves both between a folded and an unfolded
 * layout. loadView builds the areas, viewDidLoad fills them with the child controllers set by
 * then, and viewDidAppear puts the body at its folded place and replays the last chosen state.
 * Taps and pans on the mask lead to showList, which records the state and chains the animations.
 * Positions are computed from a view's bounds, not its current frame, so repeated moves do not add
 * up.
 */
#include "feed/RHUniversalListViewController.h"

#include "feed/RHKlippetsTableViewController.h"
#include "platform/ui/Control.h"
#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/Window.h"
#include "widgets/AppLook.h"

namespace rh {

namespace universal_list {
// The bounds origin does not follow the frame, so dy counts from the resting place: with an origin
// of 0, two calls with 280 both give y = 280.
Rect movedBy(const View& view, double dy) {
    Rect b = view.bounds();
    return Rect(b.x(), b.y() + dy, b.width(), b.height());
}
}  // namespace universal_list

std::shared_ptr<RHUniversalListViewController> RHUniversalListViewController::makeFromScene() {
    return std::make_shared<RHUniversalListViewController>();
}

void RHUniversalListViewController::registerScene() {
    // A repeated call keeps the scene registered first.
    if (Storyboard::hasScene(AppStoryboard::sharedStoryboard(), kSceneIdentifier)) return;
    Storyboard::registerScene(AppStoryboard::sharedStoryboard(), kSceneIdentifier, [] { return makeFromScene(); });
}

void RHUniversalListViewController::loadView() {
    const Rect screen = Screen::mainBounds();
    auto root = std::make_shared<View>(screen);
    root->setBackgroundColor(Color::black());
    headView_ = std::make_shared<View>(Rect(0, 0, screen.width(), kFoldOffset));
    bodyView_ = std::make_shared<View>(screen);
    listView_ = std::make_shared<View>(bodyView_->bounds());
    listMaskView_ = std::make_shared<View>(bodyView_->bounds());
    bodyView_->addSubview(listView_);
    // Added after the list, so the mask lies over it and receives the touches while folded.
    bodyView_->addSubview(listMaskView_);
    root->addSubview(bodyView_);
    root->addSubview(headView_);
    btnBack_ = std::make_shared<Button>(Rect(8, 24, 44, 44));
    btnBack_->setTitle(std::string("‹"), ControlStates::Normal);
    btnBack_->setTitleColor(Color::white(), ControlStates::Normal);
    root->addSubview(btnBack_);
    setView(root);
}

void RHUniversalListViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    // Runs once, at load: a child controller assigned later is not placed in its area.
    auto place = [this](const std::shared_ptr<ViewController>& child, const std::shared_ptr<View>& area) {
        if (!child) return;
        addChildViewController(child);
        child->view()->setFrame(area->bounds());
        area->addSubview(child->view());
        child->didMoveToParentViewController(this);
    };
    place(headViewController, headView_);
    place(listViewController, listView_);
    place(listMaskViewController, listMaskView_);
    btnBack_->setHidden(!showNavigationButton);
    std::weak_ptr<RHUniversalListViewController> weak = std::dynamic_pointer_cast<RHUniversalListViewController>(shared());
    btnBack_->addAction(
        "backTapped", [weak](Control&) {
            if (auto s = weak.lock()) s->backTapped();
        },
        ControlEvent::TouchUpInside);
    listMaskView_->addGestureRecognizer(std::make_shared<TapGestureRecognizer>([weak](GestureRecognizer& r) {
        if (r.state() != kGestureRecognized) return;
        if (auto s = weak.lock()) s->showList(true);
    }));
    listMaskView_->addGestureRecognizer(std::make_shared<PanGestureRecognizer>([weak](GestureRecognizer& r) {
        if (auto s = weak.lock()) s->maskPanned(r);
    }));
}

void RHUniversalListViewController::viewDidAppear(bool animated) {
    ViewController::viewDidAppear(animated);
    // loadView leaves the body at y = 0, under the header. After a return to an unfolded screen
    // this also drops the body to 280, so it slides up again and unfoldActionBlock runs again.
    bodyView_->setFrame(universal_list::movedBy(*bodyView_, kFoldOffset));
    if (listViewController) listViewController->hideDetail(true);
    showList(showList_);
}

void RHUniversalListViewController::layoutForShow(bool show) {
    headView_->setFrame(universal_list::movedBy(*headView_, show ? -kFoldOffset : 0));
    bodyView_->setFrame(universal_list::movedBy(*bodyView_, show ? 0 : kFoldOffset));
}

void RHUniversalListViewController::showList(bool show) {
    showList_ = show;
    std::weak_ptr<RHUniversalListViewController> weak = std::dynamic_pointer_cast<RHUniversalListViewController>(shared());
    if (show) {
        View::animateWithDuration(kSlideSeconds, [weak] {
            if (auto s = weak.lock()) s->layoutForShow(true);
        }, [weak](bool) {
            auto s = weak.lock();
            if (!s) return;
            if (s->unfoldActionBlock) s->unfoldActionBlock();
            View::animateWithDuration(kFadeSeconds, [weak] {
                if (auto t = weak.lock()) t->listMaskView_->setAlpha(0);
            }, [weak](bool) {
                if (auto t = weak.lock()) t->listMaskView_->setHidden(true);
            });
        });
        return;
    }
    if (listMaskView_->isHidden()) {
        // Made transparent before it is shown, so the fade starts from 0 without a flash. A mask
        // already visible, as after a slow pan, skips this and foldActionBlock.
        listMaskView_->setAlpha(0);
        listMaskView_->setHidden(false);
        if (foldActionBlock) foldActionBlock();
    }
    View::animateWithDuration(kFadeSeconds, [weak] {
        if (auto s = weak.lock()) s->listMaskView_->setAlpha(1);
    }, [weak](bool) {
        View::animateWithDuration(kSlideSeconds, [weak] {
            if (auto s = weak.lock()) s->layoutForShow(false);
        });
    });
}

void RHUniversalListViewController::backTapped() {
    if (auto nav = navigationController()) nav->popViewControllerAnimated(true);
}

// ty is the whole translation since the pan began: at -100 the header sits at -100 and the body at
// 180, still 280 apart.
void RHUniversalListViewController::panChanged(double ty) {
    headView_->setFrame(universal_list::movedBy(*headView_, ty));
    bodyView_->setFrame(universal_list::movedBy(*bodyView_, ty + kFoldOffset));
}

// Upward velocity is negative: -200 unfolds, while -140 exactly, a slower swipe or a downward one
// folds back.
void RHUniversalListViewController::panEnded(double vy) { showList(vy < kUnfoldVelocity); }

void RHUniversalListViewController::maskPanned(GestureRecognizer& recognizer) {
    auto* pan = dynamic_cast<PanGestureRecognizer*>(&recognizer);
    if (!pan) return;
    // Measured in the root view, which stays still while the mask moves with the body.
    if (recognizer.state() == GestureRecognizerState::Changed) panChanged(pan->translationInView(view().get()).y);
    else if (recognizer.state() == GestureRecognizerState::Ended) panEnded(pan->velocityInView(view().get()).y);
}

}  // namespace rh
