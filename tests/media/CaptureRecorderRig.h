// Test rig of the recorders: stamped synthetic cameras (each frame carries its index), manual
// camera pacing, and a voice engine whose start and stop only count while the test drives its
// offline render with a time-coded tone.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/AppFileManager.h"
#include "media/RHCaptureManager.h"
#include "support/media/SyntheticMedia.h"
#include "platform/audio/AudioInputSource.h"
#include "platform/dispatch/Queues.h"
#include "platform/foundation/Device.h"
#include "support/TestHome.h"

namespace rh::test {

// Camera frames of 1/30 s are 1470 samples of voice; the engine renders buffers of 490.
inline constexpr uint32_t kSamplesPerCameraFrame = 1470;
inline constexpr uint32_t kVoiceBufferFrames = 490;

class OfflineVoiceEngine final : public RHCaptureVoiceEngine {
public:
    explicit OfflineVoiceEngine(int seconds = 30) {
        std::vector<float> tone(size_t(seconds) * kToneRate);
        for (size_t i = 0; i < tone.size(); ++i) tone[i] = toneSample(int64_t(i));
        AudioControllerOptions options;
        options.framesPerBuffer = kVoiceBufferFrames;
        engine_ = std::make_unique<RHAudioEngineWrapper>(options, SyntheticAudioSource::samples({tone, tone}, false));
    }
    void start() override { starts.fetch_add(1); }
    void stop() override { stops.fetch_add(1); }
    void load(const std::string& path) override { engine_->load(path); }
    void setEffects(RHAudioEngineWrapper::Effects effects) override { engine_->setEffects(std::move(effects)); }
    AudioStreamDescription asbd() const override { return engine_->asbd(); }
    void setDeleagte(std::weak_ptr<RHAudioEngineWrapperDelegate> delegate) override {
        engine_->setDeleagte(std::move(delegate));
    }
    // The render thread's stand-in: `frames` samples through the engine in buffers of 490.
    void render(uint32_t frames) { ASSERT_TRUE(engine_->audioController()->renderOffline(frames)); }
    RHAudioEngineWrapper& engine() { return *engine_; }

    std::atomic<int> starts{0};
    std::atomic<int> stops{0};

private:
    std::unique_ptr<RHAudioEngineWrapper> engine_;
};

inline std::shared_ptr<CaptureDevice> stampedCamera(const std::string& id, CaptureDevicePosition position) {
    auto painter = [](PixelBuffer& pb, int64_t n) { paintFrameIndex(pb, int(n)); };
    return CaptureDevice::makeCamera(id, position, CaptureDevice::standardFormats(),
                                     std::make_shared<SyntheticCaptureSource>(painter));
}

inline std::string workplaceFile(const std::string& name) { return AppFileManager::workplacePath() + "/" + name; }

inline std::vector<std::string> workplaceFiles(std::initializer_list<const char*> names) {
    std::vector<std::string> out;
    for (const char* n : names) out.push_back(workplaceFile(n));
    return out;
}

// Waits (in real time, for another thread's work) until `pred` holds; false after 20 s.
template <class Pred>
bool waitUntil(Pred pred) {
    for (int i = 0; i < 20000; ++i) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return pred();
}

// A recorder's completion turned into a value.
struct CompletionProbe {
    std::shared_ptr<Semaphore> done = std::make_shared<Semaphore>();
    std::shared_ptr<std::optional<Error>> error = std::make_shared<std::optional<Error>>();
    RHCaptureCompletion callback() {
        return [done = done, error = error](std::optional<Error> e) {
            *error = std::move(e);
            done->signal();
        };
    }
    std::optional<Error> wait() {
        EXPECT_TRUE(done->waitFor(20));
        return *error;
    }
};

class RecorderRigTest : public TestHomeTest {
protected:
    void SetUp() override {
        Device::setSystemVersion("10.0");
        CaptureDevice::setDevices({stampedCamera("back", CaptureDevicePosition::Back),
                                   stampedCamera("front", CaptureDevicePosition::Front)});
        CaptureSession::setDefaultPacing(CapturePacing::Manual);
        RHCaptureManager::setVoiceEngineForTesting(voice_);
    }
    void TearDown() override {
        manager_.reset();
        RHCaptureManager::resetSharedForTesting();
        CaptureDevice::resetDevicesForTesting();
        CaptureSession::resetForTesting();
    }

    // A set-up recorder with a running camera and an open writer.
    RHCaptureManager& start(bool recordVoice = false) {
        manager_ = RHCaptureManager::make();
        EXPECT_TRUE(manager_->setUp());
        manager_->setRecordVoice(recordVoice);
        manager_->session()->startRunning();
        manager_->resetWriter();
        return *manager_;
    }
    CaptureSession& camera() { return *manager_->session(); }
    // One hold of `frames` camera frames.
    void hold(int frames) {
        manager_->startRecording();
        camera().stepFrames(frames);
        manager_->pauseRecording();
    }

    std::shared_ptr<OfflineVoiceEngine> voice_ = std::make_shared<OfflineVoiceEngine>();
    std::shared_ptr<RHCaptureManager> manager_;
};

}  // namespace rh::test
