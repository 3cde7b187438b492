// RHMusicSwitchViewController (scene "selectMusicSwitch"): the song picker's container. Segment 0
// shows the online side (the category grid, made on load, with the declaration strip under it);
// segment 1 the user's own songs (made the first time, then kept with its search and player). The
// side being hidden hears `viewWillHide`. Its left item closes the flow when it is the flow's first
// screen ("close") and goes back one screen otherwise ("navbar_back"); the klippet is not touched.
//
// `processScheme` (the "music" link): a new camera klippet with the link's caption (when it is
// text) in a new "selectMusicTagsNav" flow, presented from the top-most screen.
//
// Main thread only.
#pragma once

#include <memory>

#include "platform/base/Value.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Widgets.h"

namespace rh {

class RHMusicTagCollectionViewController;
class RHSelectMusicViewController;

class RHMusicSwitchViewController : public ViewController {
public:
    static constexpr const char* kSceneIdentifier = "selectMusicSwitch";
    static constexpr const char* kNavSceneIdentifier = "selectMusicTagsNav";
    static constexpr const char* kSchemeClassName = "RHMusicSwitchViewController";
    static constexpr double kSegmentWidth = 180;
    static constexpr double kSegmentHeight = 29;
    static std::shared_ptr<RHMusicSwitchViewController> makeFromScene();

    static void processScheme(const Value& argument);
    static void registerSchemeHandler();

    const std::shared_ptr<RHMusicTagCollectionViewController>& online() const { return online_; }
    const std::shared_ptr<RHSelectMusicViewController>& local() const { return local_; }
    std::shared_ptr<BarButtonItem> barButton() const { return barButton_.lock(); }
    std::shared_ptr<SegmentedControl> OLSegmentControl() const { return segment_.lock(); }
    std::shared_ptr<View> onlineView() const { return onlineView_.lock(); }
    std::shared_ptr<View> localView() const { return localView_.lock(); }
    std::shared_ptr<Toolbar> declareToolbar() const { return declareToolbar_.lock(); }
    std::shared_ptr<Label> declareLabel() const { return declareLabel_.lock(); }

    void segmentChanged(Control& sender);
    void cancel();
    void addDeclare();

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    StatusBarStyle preferredStatusBarStyle() const override { return StatusBarStyle::LightContent; }

private:
    std::shared_ptr<RHMusicTagCollectionViewController> online_;
    std::shared_ptr<RHSelectMusicViewController> local_;
    std::weak_ptr<BarButtonItem> barButton_;
    std::weak_ptr<SegmentedControl> segment_;
    std::weak_ptr<View> onlineView_, localView_;
    std::weak_ptr<Toolbar> declareToolbar_;
    std::weak_ptr<Label> declareLabel_;
};

// Registers the picker's "Music" scenes, "Shared" "NoContent" and "Main" "captureViewController"
// where nobody did, the "music" link's handler and the picker's creation-step probe.
void registerSongScenes();

}  // namespace rh
