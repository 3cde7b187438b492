// RHUniversalListViewController ("Shared" scene "universalList"): a header area above a full-screen
// klippet list. Folded, the header shows at the top and the list starts 280 pt lower under a mask;
// unfolded, the header slides up out of view and the list takes the whole screen. A tap on the mask
// or a fast upward swipe on it (below -140 pt/s) unfolds; showHeader folds again. Nothing in the app
// opens it yet; the scene is registered so a link or screen can.
//
// Unfolding slides for 0.3 s, then calls unfoldActionBlock, then fades the mask out over 0.2 s and
// hides it. Folding calls foldActionBlock at once only when the mask was hidden, fades the mask in
// over 0.2 s, then slides back for 0.3 s.
//
// Main thread only.
#pragma once

#include <functional>
#include <memory>

#include "platform/ui/ViewController.h"

namespace rh {

class Button;
class GestureRecognizer;
class RHKlippetsTableViewController;

class RHUniversalListViewController : public ViewController {
public:
    static constexpr const char* kSceneIdentifier = "universalList";
    static constexpr double kFoldOffset = 280;
    static constexpr double kSlideSeconds = 0.3;
    static constexpr double kFadeSeconds = 0.2;
    static constexpr double kUnfoldVelocity = -140;

    static std::shared_ptr<RHUniversalListViewController> makeFromScene();
    static void registerScene();

    std::shared_ptr<ViewController> headViewController;
    std::shared_ptr<RHKlippetsTableViewController> listViewController;
    std::shared_ptr<ViewController> listMaskViewController;
    std::function<void()> unfoldActionBlock, foldActionBlock;
    bool showNavigationButton = false;

    const std::shared_ptr<View>& headView() const { return headView_; }
    const std::shared_ptr<View>& bodyView() const { return bodyView_; }
    const std::shared_ptr<View>& listMaskView() const { return listMaskView_; }
    const std::shared_ptr<View>& listView() const { return listView_; }
    const std::shared_ptr<Button>& btnBack() const { return btnBack_; }
    bool isShowingList() const { return showList_; }

    void showList(bool show);
    void showHeader() { showList(false); }
    void backTapped();
    // The mask's pan: the areas follow a vertical translation; the end decides by the velocity.
    void panChanged(double translationY);
    void panEnded(double velocityY);

    void loadView() override;
    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;

private:
    void layoutForShow(bool show);
    void maskPanned(GestureRecognizer& recognizer);
    std::shared_ptr<View> headView_, bodyView_, listMaskView_, listView_;
    std::shared_ptr<Button> btnBack_;
    bool showList_ = false;
};

}  // namespace rh
