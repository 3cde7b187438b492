// The capture screen's test fixture: the real recorder over stamped synthetic cameras on manual
// pacing, clip files and songs in a temporary home, a key window with the UI kit's test driver and
// the virtual clock; the preview scene is a stand-in that records what it is handed.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>

#include "capture/CaptureScenes.h"
#include "capture/RHCapturePreviewHandOff.h"
#include "capture/RHCaptureViewController.h"
#include "capture/RHCaptureProgressBar.h"
#include "common/AppFileManager.h"
#include "content/RHKlippetFactory.h"
#include "media/RHCaptureManager.h"
#include "platform/foundation/Application.h"
#include "platform/foundation/Device.h"
#include "platform/kits/AnalyticsKit.h"
#include "platform/media/CaptureDevice.h"
#include "platform/media/CaptureSession.h"
#include "platform/media/Player.h"
#include "platform/media/PlayerItem.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/UITestDriver.h"
#include "platform/ui/Window.h"
#include "services/RHConfigurationUtil.h"
#include "shell/RHNavigationController.h"
#include "shell/RHShellNeighbours.h"
#include "shell/RHURLSchemaUtil.h"
#include "shell/ShellSeams.h"
#include "store/Klippet.h"
#include "store/RHCoreDataManager.h"
#include "store/Track.h"
#include "support/TestHome.h"
#include "support/media/SyntheticMedia.h"

namespace rh::capture_screen_test {

class CaptureTestPreview : public ViewController, public RHCapturePreviewInput {
public:
    void setVideoClips(std::vector<std::string> paths) override { clips = std::move(paths); }
    const std::vector<std::string>& videoClips() const override { return clips; }
    void setKeepOriginalVoice(bool keep) override { keepVoice = keep; }
    bool keepOriginalVoice() const override { return keepVoice; }
    void setPlaceHolder(ImagePtr picture) override { placeholder = std::move(picture); }
    ImagePtr placeHolder() const override { return placeholder; }
    std::vector<std::string> clips;
    bool keepVoice = false;
    ImagePtr placeholder;
};

class RecordingFinishBranch : public RHCaptureFinishBranch {
public:
    void willFinish(RHCaptureViewController&) override { calls.push_back("willFinish"); }
    void handOff(RHCaptureViewController&, const std::shared_ptr<ViewController>& preview) override {
        calls.push_back("handOff");
        handedPreview = std::dynamic_pointer_cast<CaptureTestPreview>(preview);
    }
    void stillRecorded(RHCaptureViewController&, MediaTime stills) override {
        calls.push_back("still " + std::to_string(int(stills.seconds())));
    }
    std::vector<std::string> calls;
    std::shared_ptr<CaptureTestPreview> handedPreview;
};

inline std::shared_ptr<CaptureDevice> captureTestCamera(const std::string& id, CaptureDevicePosition position) {
    auto painter = [](PixelBuffer& pb, int64_t n) { test::paintFrameIndex(pb, int(n)); };
    return CaptureDevice::makeCamera(id, position, CaptureDevice::standardFormats(),
                                     std::make_shared<SyntheticCaptureSource>(painter));
}

enum class Mode { Song, OriginalSound, Duet, OldSystem };

class RHCaptureViewControllerTest : public test::TestHomeTest {
protected:
    void SetUp() override {
        Device::setSystemVersion("10.0");
        Device::setScreen(Size{320, 480}, 2);
        window_ = std::make_shared<Window>();
        driver_ = std::make_unique<UITestDriver>(window_.get());
        CaptureDevice::setDevices({captureTestCamera("back", CaptureDevicePosition::Back),
                                   captureTestCamera("front", CaptureDevicePosition::Front)});
        CaptureSession::setDefaultPacing(CapturePacing::Manual);
        CaptureAuthorization::setStatus(MediaType::Video, CaptureAuthorizationStatus::Authorized);
        CaptureAuthorization::setStatus(MediaType::Audio, CaptureAuthorizationStatus::Authorized);
        RHConfigurationUtil::sharedInstance().setShownCaptureSwipeTutorial(Value(true));
        registerCaptureScenes();
        Storyboard::registerScene("Main", "capturePreview", [] { return std::make_shared<CaptureTestPreview>(); });
        RHShellNeighbours::registerPlaceholderScenes();
    }
    void TearDown() override {
        driver_.reset();
        window_.reset();
        RHCaptureViewController::resetForTesting();
        RHCaptureManager::resetSharedForTesting();
        CaptureDevice::resetDevicesForTesting();
        CaptureSession::resetForTesting();
        CaptureAuthorization::resetForTesting();
    }

    // A song file of `seconds` in the cache folder (where a downloaded song lives), on a track of a
    // new klippet.
    std::shared_ptr<Klippet> klippetWithSong(double seconds) {
        auto klippet = *Klippet::insertInManagedObjectContext(*AppContext::localContext());
        auto track = *Track::insertInManagedObjectContext(*AppContext::localContext());
        std::string name = "song" + std::to_string(++songs_) + ".mp4";
        test::SyntheticMovie movie;
        movie.width = 32;
        movie.height = 32;
        movie.fps = 10;
        movie.frames = int(seconds * 10 + 0.5);
        movie.audioSeconds = seconds;
        EXPECT_TRUE(test::writeSyntheticMovie(AppFileManager::cachePath() + "/" + name, movie).ok());
        track->setFileURL(name);
        klippet->setSong(track);
        klippet->setStartTimeValue(0);
        return klippet;
    }

    // Opens the capture flow on `klippet` in `mode` and lets it appear with its camera set up.
    RHCaptureViewController& open(std::shared_ptr<Klippet> klippet, Mode mode = Mode::Song) {
        if (mode == Mode::OldSystem) Device::setSystemVersion("7.1");
        nav_ = std::dynamic_pointer_cast<RHNavigationController>(
            Storyboard::instantiateViewControllerWithIdentifier("Main", "captureNav"));
        EXPECT_TRUE(nav_);
        nav_->setKlippet(std::move(klippet));
        screen_ = std::dynamic_pointer_cast<RHCaptureViewController>(nav_->viewControllers().front());
        if (mode == Mode::OriginalSound) screen_->setOriginalSoundCapture(true);
        if (mode == Mode::Duet) screen_->setDuetKlippet(*Klippet::insertInManagedObjectContext(*AppContext::localContext()));
        window_->setRootViewController(nav_);
        window_->makeKeyAndVisible();
        settle();
        // The song's item loads off the main thread, and a player plays only from when its item is
        // ready: a press before that would start the song late on the virtual clock.
        if (const auto& player = screen_->songPlayer()) {
            EXPECT_TRUE(waitFor([&] {
                auto item = player->currentItem();
                return !item || item->status() != PlayerItemStatus::Unknown;
            })) << "the song's item never loaded";
            settle();  // its status reaches the player through the main queue
        }
        return *screen_;
    }
    // A plain screen in the key window to present flows from.
    std::shared_ptr<ViewController> presentingRoot() {
        auto root = std::make_shared<ViewController>();
        window_->setRootViewController(root);
        window_->makeKeyAndVisible();
        settle();
        return root;
    }
    // Presents "captureNav" on `klippet` from `root`, as the create menu does.
    void presentFlow(ViewController& root, std::shared_ptr<Klippet> klippet) {
        nav_ = std::dynamic_pointer_cast<RHNavigationController>(
            Storyboard::instantiateViewControllerWithIdentifier("Main", "captureNav"));
        ASSERT_TRUE(nav_);
        nav_->setKlippet(std::move(klippet));
        screen_ = std::dynamic_pointer_cast<RHCaptureViewController>(nav_->viewControllers().front());
        root.presentViewController(nav_, false);
    }
    void settle() { RunLoop::main().runUntilIdle(); }
    void advance(double seconds) { RunLoop::main().advance(seconds); }
    CaptureSession& camera() { return *screen_->captureManager()->session(); }
    // Waits (in real time) for the recorder's writer threads.
    bool waitFor(const std::function<bool()>& pred) { return RunLoop::main().runUntil(pred, 20); }
    // One hold of `frames` camera frames: press, the delayed start, frames, release.
    void hold(int frames) {
        screen_->touchDown();
        advance(RHCaptureViewController::kStartDelay);
        camera().stepFrames(frames);
        settle();
        screen_->touchUp();
        screen_->touchUpQuickly();
        settle();
    }
    std::shared_ptr<CaptureTestPreview> pushedPreview() const {
        return nav_->viewControllers().size() > 1
                   ? std::dynamic_pointer_cast<CaptureTestPreview>(nav_->viewControllers().back())
                   : nullptr;
    }
    static std::vector<std::string> eventLabels(const std::string& name) {
        std::vector<std::string> out;
        for (const auto& r : AnalyticsKit::shared().records(AnalyticsKit::Kind::Event))
            if (r.name == name) out.push_back(r.label.value_or(""));
        return out;
    }

    std::shared_ptr<Window> window_;
    std::unique_ptr<UITestDriver> driver_;
    std::shared_ptr<RHNavigationController> nav_;
    std::shared_ptr<RHCaptureViewController> screen_;
    int songs_ = 0;
};

}  // namespace rh::capture_screen_test
