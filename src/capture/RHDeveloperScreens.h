// Five screens for the developers' own trials. No screen of the app opens them: their scenes sit in
// the "Demo" storyboard, which nothing loads (`registerDeveloperScenes`).
//
// - RHAudioPlaybackTestViewController: a plain screen.
// - RHTestViewController: on load gives its waveform view (`waveView`) the bundle song "iPod.m4a"
//   and moves its position to 5 s (without the song: logged, the view stays empty).
// - RHDebugViewController: the developer menu with no operations of its own (an empty table).
// - RHDebugTableView: a plain table view whose subview insertions are the table view's own.
// - RHReverseViewController: the reversal trial. On load it plays `asset` in a full-view player
//   area and writes "reverse.mp4" in the cache folder (QuickTime movie, the app's video settings,
//   real-time input, BGRA source frames): frames taken every 1/15 s backwards from 1/15 s before
//   the asset's end (at most 160 x 90 points each) are appended on the "Writer Queue" so that the
//   latest frame comes first, at 0, and each earlier one 1/15 s later. The writer finishes once the
//   last requested frame (or one whose actual time is zero) has been handled; the result is not
//   shown. `goBack` pauses the player and pops the screen.
//
// Main thread, except the trial's frame work on the generator's queue and the "Writer Queue".
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "capture/RHWaveformView.h"
#include "platform/dispatch/Queues.h"
#include "platform/media/Asset.h"
#include "platform/media/AssetImageGenerator.h"
#include "platform/media/AssetWriter.h"
#include "platform/media/Player.h"
#include "platform/media/PlayerItem.h"
#include "platform/ui/Control.h"
#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"
#include "widgets/WidgetControllers.h"

namespace rh {

inline constexpr const char* kDemoStoryboard = "Demo";

// Registers the five scenes under "Demo" (identifiers: the class names).
void registerDeveloperScenes();

class RHAudioPlaybackTestViewController : public ViewController {};

class RHTestViewController : public ViewController {
public:
    static constexpr double kStartSeconds = 5;
    std::shared_ptr<RHWaveformView> waveView() const { return waveView_.lock(); }
    // The scene's outlet (the scene builds one covering the top of the view).
    void setWaveView(const std::shared_ptr<RHWaveformView>& view) { waveView_ = view; }

protected:
    void viewDidLoad() override;

private:
    std::weak_ptr<RHWaveformView> waveView_;
};

class RHDebugViewController : public NQDebugTableViewController {};

class RHDebugTableView : public TableView {
public:
    using TableView::TableView;
    void addSubview(const std::shared_ptr<View>& view) { TableView::addSubview(view); }
    void insertSubviewBelowSubview(const std::shared_ptr<View>& view, const View* sibling) {
        TableView::insertSubviewBelowSubview(view, sibling);
    }
    void insertSubviewAboveSubview(const std::shared_ptr<View>& view, const View* sibling) {
        TableView::insertSubviewAboveSubview(view, sibling);
    }
};

class RHReverseViewController : public ViewController {
public:
    static constexpr int32_t kFrameTimescale = 15;
    static constexpr double kMaximumImageWidth = 160;
    static constexpr double kMaximumImageHeight = 90;
    static constexpr const char* kOutputName = "reverse.mp4";

    ~RHReverseViewController() override;

    // The source video; the opener sets it before the view loads.
    AssetRef asset;

    // The times to take frames at: from duration - 1/15 s back in steps of 1/15 s while the step
    // stays below the duration (timescale 15).
    static std::vector<MediaTime> prepareTimeArray(MediaTime duration);
    // A new 32-bit BGRA buffer of the picture's size with its pixels.
    static Result<PixelBufferRef> pixelBufferFromImage(const PixelBuffer& image);

    const std::shared_ptr<PlayerItem>& item() const { return item_; }
    const std::shared_ptr<Player>& player() const { return player_; }
    const std::shared_ptr<View>& playerView() const { return playerView_; }
    const std::shared_ptr<AssetImageGenerator>& imageGenerator() const { return imageGenerator_; }
    const std::shared_ptr<AssetWriter>& writer() const { return writer_; }
    const std::string& outputPath() const { return outputPath_; }

    // Runs on the main queue once the writer finished (or could not be made): ok, or why not.
    void setFinishHandler(std::function<void(Status)> handler) { finishHandler_ = std::move(handler); }

    void goBack(Control& sender);

protected:
    void viewDidLoad() override;

private:
    struct Trial;
    void setupWriter();
    void startTrial();
    void finishTrial(Status status);

    std::shared_ptr<PlayerItem> item_;
    std::shared_ptr<Player> player_;
    std::shared_ptr<View> playerView_;
    std::shared_ptr<AssetImageGenerator> imageGenerator_;
    std::shared_ptr<AssetWriter> writer_;
    std::shared_ptr<AssetWriterInput> videoInput_;
    std::shared_ptr<AssetWriterInputPixelBufferAdaptor> videoPixelBufferAdaptor_;
    std::shared_ptr<SerialQueue> inputQueue_;
    std::string outputPath_;
    std::function<void(Status)> finishHandler_;
    std::shared_ptr<Trial> trial_;
};

}  // namespace rh
