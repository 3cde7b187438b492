// The song picker's two small "Music" screens.
//
// RHMusicFetchingViewController (scene "progress"): the full-screen progress shown while a picked
// song is fetched: black at 0.7 with the wave progress bar, the declaration label and a "cancel"
// button. Its owner sizes and places its view, drives the bar, wires the button and removes it;
// the screen only hides the declaration unless `showDeclare` was set before its view loaded.
//
// RHMusicTagPickerViewController (scene "musicTagPicker"): a one-column picker of the sound
// categories of region 100001 (by "sequence") that files `songTrack` into the chosen one on the
// service (PUT "rest/v2/tracks/tags/addTrack" for a song the service knows, else the catalogue
// form of the request); its view hides itself when done or cancelled, and nothing is reported.
// Without categories `done` only hides the view.
//
// Main thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "capture/RHWaveformView.h"
#include "platform/ui/Control.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Widgets.h"

namespace rh {

class Tag;
class Track;

class RHMusicFetchingViewController : public ViewController {
public:
    static constexpr const char* kSceneIdentifier = "progress";
    static std::shared_ptr<RHMusicFetchingViewController> makeFromScene();

    bool showDeclare = false;
    std::shared_ptr<Button> cancelButton() const { return cancelButton_.lock(); }
    std::shared_ptr<RHWaveProgressBar> progressbar() const { return progressbar_.lock(); }
    std::shared_ptr<Label> lblDeclare() const { return lblDeclare_.lock(); }

    void viewDidLoad() override;
    StatusBarStyle preferredStatusBarStyle() const override { return StatusBarStyle::LightContent; }

private:
    std::weak_ptr<Button> cancelButton_;
    std::weak_ptr<RHWaveProgressBar> progressbar_;
    std::weak_ptr<Label> lblDeclare_;
};

class RHMusicTagPickerViewController : public ViewController, public PickerViewDataSource, public PickerViewDelegate {
public:
    static constexpr const char* kSceneIdentifier = "musicTagPicker";
    static constexpr int32_t kRegion = 100001;
    static std::shared_ptr<RHMusicTagPickerViewController> makeFromScene();

    std::shared_ptr<Track> songTrack;
    std::shared_ptr<PickerView> pickerView() const { return pickerView_.lock(); }
    const std::vector<std::shared_ptr<Tag>>& tags() const { return tags_; }
    const std::vector<std::string>& majorNames() const { return majorNames_; }
    int selectedIndex() const { return selectedIndex_; }

    void viewDidLoad() override;
    void done(Control& sender);
    void cancel(Control& sender);
    StatusBarStyle preferredStatusBarStyle() const override { return StatusBarStyle::LightContent; }

    int numberOfComponentsInPickerView(PickerView&) override { return 1; }
    int pickerViewNumberOfRowsInComponent(PickerView&, int) override { return int(majorNames_.size()); }
    std::shared_ptr<View> pickerViewViewForRowForComponentReusingView(PickerView&, int row, int component,
                                                                      std::shared_ptr<View> reusing) override;
    std::optional<double> pickerViewRowHeightForComponent(PickerView&, int) override { return 45; }
    std::optional<double> pickerViewWidthForComponent(PickerView&, int) override { return 320; }
    void pickerViewDidSelectRowInComponent(PickerView& picker, int row, int component) override;

private:
    std::weak_ptr<PickerView> pickerView_;
    std::vector<std::shared_ptr<Tag>> tags_;
    std::vector<std::string> majorNames_;
    int selectedIndex_ = 0;
};

}  // namespace rh
