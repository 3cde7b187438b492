/*
 * Runs synthetic and file-backed cameras through capture sessions and checks the frames, timing,
 * drop counts, device settings and access answers that come out. In most tests a manual session
 * makes frames only when stepFrames is called, which keeps counts and frame numbers exact; one
 * test uses real-time pacing and polls with a deadline. The fixture wires camera, input, session
 * and output together, and the output hands each frame to a recording sink on a serial queue. The
 * device list, session switches and access answers are static state, so they are reset after every
 * test.
 */
#include "platform/media/CaptureSession.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "platform/dispatch/Queues.h"
#include "support/TempDir.h"
#include "support/media/SyntheticMedia.h"

namespace rh {
namespace {

// Collects what the output delivers; can be held busy.
class FrameSink : public CaptureVideoDataOutputSampleBufferDelegate {
public:
    // Runs on the delivery queue. The exchange clears the flag as it reads it, so a single call
    // blocks and later ones pass. The wait comes before the lock: holding the mutex while blocked
    // would also stop a test that calls taken().
    void captureOutput(CaptureOutput&, const SampleBufferRef& sample, CaptureConnection&) override {
        if (blockFirst.exchange(false)) release.wait();
        std::lock_guard<std::mutex> lock(mu);
        frames.push_back(sample);
        threads.push_back(std::this_thread::get_id());
    }
    // Returns a copy made under the lock, so a test can walk through it while the queue is still
    // appending.
    std::vector<SampleBufferRef> taken() {
        std::lock_guard<std::mutex> lock(mu);
        return frames;
    }
    // Has to be set before the frames are stepped, and works once per setting.
    std::atomic<bool> blockFirst{false};
    // Signalled by the test thread to let the held frame go on.
    Semaphore release;
    // Guards frames and threads, which the delivery queue writes and the test thread reads.
    std::mutex mu;
    std::vector<SampleBufferRef> frames;
    // Grows in step with frames: entry i is the thread that delivered frame i.
    std::vector<std::thread::id> threads;
};

// Googletest builds a new fixture for each test, so the sink, queue and output start fresh; static
// state does not, and TearDown handles that.
class CaptureSessionTest : public ::testing::Test {
protected:
    // Tests replace the device list, turn on setRefusesOutputs and change access answers without
    // undoing it themselves. These resets keep such changes from reaching the next test.
    void TearDown() override {
        CaptureDevice::resetDevicesForTesting();
        CaptureSession::resetForTesting();
        CaptureAuthorization::resetForTesting();
    }

    // A manual session on `device` with one video data output delivering to sink_ on queue_.
    std::shared_ptr<CaptureSession> makeSession(std::shared_ptr<CaptureDevice> device) {
        auto session = CaptureSession::make(CapturePacing::Manual);
        auto input = CaptureDeviceInput::make(std::move(device));
        // The EXPECT form is used because googletest's fatal ASSERT macros need a function
        // returning void, and this one returns the session.
        EXPECT_TRUE(input);
        EXPECT_TRUE(session->canAddInput(*input));
        session->addInput(*input);
        output_ = CaptureVideoDataOutput::make();
        // The delegate and its queue are in place before the output joins the session, so no frame
        // can be made without a receiver.
        output_->setSampleBufferDelegate(sink_, queue_);
        EXPECT_TRUE(session->canAddOutput(output_));
        session->addOutput(output_);
        return session;
    }

    // The painter is called with the buffer to fill and the running number of the frame, and the
    // camera offers the standard formats.
    static std::shared_ptr<CaptureDevice> paintedCamera(SyntheticCaptureSource::Painter painter) {
        return CaptureDevice::makeCamera("cam", CaptureDevicePosition::Back, CaptureDevice::standardFormats(),
                                         std::make_shared<SyntheticCaptureSource>(std::move(painter)));
    }
    // Writes the frame number into the picture itself. readFrameIndex gets it back from a
    // delivered buffer, which lets a test tell which frames arrived and which were lost.
    static std::shared_ptr<CaptureDevice> stampedCamera() {
        return paintedCamera([](PixelBuffer& pb, int64_t n) { test::paintFrameIndex(pb, int(n)); });
    }

    std::shared_ptr<FrameSink> sink_ = std::make_shared<FrameSink>();
    // A serial queue delivers frames one at a time and in order. It also makes sync with an empty
    // block a barrier: it returns once everything queued earlier has run.
    std::shared_ptr<SerialQueue> queue_ = std::make_shared<SerialQueue>("capture test queue");
    // Filled in while the session is set up and kept here so tests can reach its connection and
    // frame counters; null until then.
    std::shared_ptr<CaptureVideoDataOutput> output_;
};

TEST_F(CaptureSessionTest, FramesFollowPresetOrientationMirroringAndTheHostClock) {
    // The left half dark, the right half bright: mirroring swaps them.
    auto camera = paintedCamera([](PixelBuffer& pb, int64_t) {
        // Plane 0 of an NV12 buffer is brightness, one byte per pixel. Rows are found through
        // bytesPerRow because a row may be padded beyond its visible width.
        for (int y = 0; y < pb.planeHeight(0); ++y) {
            uint8_t* row = pb.baseAddress(0) + size_t(y) * size_t(pb.bytesPerRow(0));
            for (int x = 0; x < pb.planeWidth(0); ++x) row[x] = x < pb.planeWidth(0) / 2 ? 10 : 240;
        }
    });
    auto session = makeSession(camera);
    session->setSessionPreset(CaptureSessionPreset::Preset1280x720);
    EXPECT_EQ(session->stepFrames(1), 0);  // not running: nothing
    session->startRunning();

    // Orientation and mirroring are changed while the session runs, and each row expects the very
    // next frame to follow them. Portrait swaps 1280x720 to 720x1280.
    struct Case {
        CaptureVideoOrientation orientation;
        bool mirrored;
        int width, height;
        uint8_t leftLuma;
    };
    const Case cases[] = {
        {CaptureVideoOrientation::LandscapeRight, false, 1280, 720, 10},
        {CaptureVideoOrientation::Portrait, false, 720, 1280, 10},
        {CaptureVideoOrientation::Portrait, true, 720, 1280, 240},
    };
    auto* connection = output_->connectionWithMediaType(MediaType::Video);
    ASSERT_NE(connection, nullptr);
    EXPECT_EQ(output_->connectionWithMediaType(MediaType::Audio), nullptr);
    for (const auto& c : cases) {
        connection->setVideoOrientation(c.orientation);
        connection->setVideoMirrored(c.mirrored);
        // By default stepFrames returns after delivery, which is why the newest frame can be read
        // from the sink right away.
        ASSERT_EQ(session->stepFrames(1), 1);
        auto frame = sink_->taken().back();
        const PixelBuffer& pb = *frame->imageBuffer();
        EXPECT_EQ(pb.pixelFormat(), PixelFormat::NV12FullRange);
        EXPECT_EQ(pb.width(), c.width);
        EXPECT_EQ(pb.height(), c.height);
        // The top left pixel is enough to tell: 10 from the dark half, 240 once mirroring has
        // brought the bright half to the left.
        EXPECT_EQ(pb.baseAddress(0)[0], c.leftLuma);
        EXPECT_EQ(frame->duration(), MediaTime::make(1, 30));
        EXPECT_EQ(session->latestFrame(), frame);
    }
    // Capture times: never 0, 1/30 s apart on the host clock; skipped frames leave a gap.
    session->skipFrames(2);
    session->stepFrames(1);
    auto frames = sink_->taken();
    // Three frames from the table and one after the skip; the two skipped frames never reach the
    // sink.
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_GT(frames[0]->presentationTimeStamp().value, 0);
    // Times are in nanoseconds, where 1/30 s is not a whole number (33333333.3), so the gaps below
    // are compared within 1e-8 s.
    EXPECT_EQ(frames[0]->presentationTimeStamp().timescale, 1000000000);
    EXPECT_NEAR((frames[1]->presentationTimeStamp() - frames[0]->presentationTimeStamp()).seconds(), 1 / 30.0, 1e-8);
    // Two skipped frames plus the normal step make three intervals, or 0.1 s.
    EXPECT_NEAR((frames[3]->presentationTimeStamp() - frames[2]->presentationTimeStamp()).seconds(), 3 / 30.0, 1e-8);
    // Every frame reached the delegate on the queue it was given.
    for (auto id : sink_->threads) EXPECT_NE(id, std::this_thread::get_id());
}

TEST_F(CaptureSessionTest, PresetsGiveTheirSizes) {
    EXPECT_EQ(captureSizeForPreset(CaptureSessionPreset::Preset640x480).width, 640);
    EXPECT_EQ(captureSizeForPreset(CaptureSessionPreset::Preset1280x720).height, 720);
    EXPECT_EQ(captureSizeForPreset(CaptureSessionPreset::Preset1920x1080).width, 1920);
    // The table of sizes is checked above; this part checks that a session really delivers the
    // size of its preset.
    auto session = makeSession(stampedCamera());
    session->setSessionPreset(CaptureSessionPreset::Preset640x480);
    session->startRunning();
    session->stepFrames(1);
    EXPECT_EQ(sink_->taken().back()->imageBuffer()->width(), 640);
    // A new camera numbers its frames from 0.
    EXPECT_EQ(test::readFrameIndex(*sink_->taken().back()->imageBuffer()), 0);
}

TEST_F(CaptureSessionTest, OutputDropsAndCountsFramesWhileItsDelegateIsBusy) {
    auto session = makeSession(stampedCamera());
    session->startRunning();
    sink_->blockFirst = true;
    // Passing false returns without waiting for delivery. Waiting would hang here, since the first
    // frame is held until the signal on the next line.
    session->stepFrames(4, false);  // the first is held in the delegate, the rest arrive late
    sink_->release.signal();
    // Lets the queue finish, so that the counters and the sink are final before they are read.
    queue_->sync([] {});
    // Of four frames made, one was in the delegate and three found it busy.
    EXPECT_EQ(output_->droppedFrameCount(), 3u);
    EXPECT_EQ(output_->deliveredFrameCount(), 1u);

    // Without discarding, late frames wait their turn.
    output_->setAlwaysDiscardsLateVideoFrames(false);
    sink_->blockFirst = true;
    session->stepFrames(3, false);
    sink_->release.signal();
    queue_->sync([] {});
    // The counter runs on from the first round, so an unchanged 3 means that nothing was dropped
    // this time.
    EXPECT_EQ(output_->droppedFrameCount(), 3u);
    auto frames = sink_->taken();
    ASSERT_EQ(frames.size(), 4u);
    std::vector<int> indexes;
    for (const auto& f : frames) indexes.push_back(test::readFrameIndex(*f->imageBuffer()));
    // Frame 0 comes from the first round. The camera went on counting through the dropped frames 1
    // to 3, so the second round starts at 4.
    EXPECT_EQ(indexes, (std::vector<int>{0, 4, 5, 6}));
}

TEST_F(CaptureSessionTest, RealTimePacingDeliversFramesUntilStopped) {
    auto session = CaptureSession::make(CapturePacing::RealTime);
    session->addInput(*CaptureDeviceInput::make(stampedCamera()));
    output_ = CaptureVideoDataOutput::make();
    output_->setSampleBufferDelegate(sink_, queue_);
    session->addOutput(output_);
    session->startRunning();
    // Wall-clock pacing: a loaded two-core machine may take its time, so the deadline is generous.
    const auto framesDue = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Polls instead of sleeping for a fixed time, so the test ends as soon as three frames are in.
    while (sink_->taken().size() < 3 && std::chrono::steady_clock::now() < framesDue)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    session->stopRunning();
    // A frame may still be queued when the session stops. Draining the queue first keeps it from
    // arriving after the count is taken and upsetting the comparison below.
    queue_->sync([] {});
    const size_t after = sink_->taken().size();
    EXPECT_GE(after, 3u);
    EXPECT_FALSE(session->isRunning());
    EXPECT_EQ(session->stepFrames(1), 0);  // not a manual session
    EXPECT_EQ(sink_->taken().size(), after);

    // A running session whose last owner lets go stops its thread.
    auto dropped = CaptureSession::make(CapturePacing::RealTime);
    dropped->addInput(*CaptureDeviceInput::make(stampedCamera()));
    dropped->startRunning();
    // A weak pointer watches the session without keeping it alive. It expires only when the last
    // owner is gone, and that includes any hold the capture thread has.
    std::weak_ptr<CaptureSession> weak = dropped;
    dropped.reset();  // the thread may be inside a step that holds it for a moment
    const auto stopDue = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!weak.expired() && std::chrono::steady_clock::now() < stopDue)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(weak.expired());
}

TEST_F(CaptureSessionTest, InputsOutputsAndRefusals) {
    auto session = CaptureSession::make(CapturePacing::Manual);
    // The two inputs have separate cameras, so the later refusal comes from the number of inputs
    // and not from a shared device.
    auto a = *CaptureDeviceInput::make(stampedCamera());
    auto b = *CaptureDeviceInput::make(stampedCamera());
    EXPECT_TRUE(session->canAddInput(a));
    session->addInput(a);
    EXPECT_FALSE(session->canAddInput(b));  // one camera at a time
    session->removeInput(a);
    EXPECT_TRUE(session->canAddInput(b));
    EXPECT_FALSE(session->canAddInput(nullptr));

    auto output = CaptureVideoDataOutput::make();
    session->addOutput(output);
    EXPECT_FALSE(session->canAddOutput(output));  // already there
    // A static switch: it applies to sessions that already exist, and even an output that was
    // never added is now refused.
    CaptureSession::setRefusesOutputs(true);
    EXPECT_FALSE(session->canAddOutput(CaptureVideoDataOutput::make()));
    session->beginConfiguration();
    EXPECT_TRUE(session->isConfiguring());
    session->commitConfiguration();
    EXPECT_FALSE(session->isConfiguring());

    // No input: a running session makes no frames.
    auto empty = CaptureSession::make(CapturePacing::Manual);
    empty->startRunning();
    EXPECT_EQ(empty->stepFrames(2), 0);
    // Two sessions are alive here, and the one made last is reported.
    EXPECT_EQ(CaptureSession::lastMadeSession(), empty);
}

TEST_F(CaptureSessionTest, FileCameraLoopsAndABrokenFileGivesNoFrames) {
    test::TempDir dir;
    const std::string movie = dir.file("camera.mp4");
    test::SyntheticMovie spec;
    spec.width = 360;
    spec.height = 640;
    spec.frames = 4;
    spec.audioSeconds = 0;
    ASSERT_TRUE(test::writeSyntheticMovie(movie, spec));
    auto camera = CaptureDevice::makeCamera("file", CaptureDevicePosition::Back, CaptureDevice::standardFormats(),
                                            std::make_shared<FileCaptureSource>(movie));
    auto session = makeSession(camera);
    // The movie is 360x640 but the frames arrive 720 wide, so file pictures are scaled to the
    // session's size. The number painted into them stays readable after that.
    output_->connectionWithMediaType(MediaType::Video)->setVideoOrientation(CaptureVideoOrientation::Portrait);
    session->startRunning();
    EXPECT_EQ(session->stepFrames(6), 6);
    std::vector<int> indexes;
    for (const auto& f : sink_->taken()) {
        EXPECT_EQ(f->imageBuffer()->width(), 720);
        indexes.push_back(test::readFrameIndex(*f->imageBuffer()));
    }
    // Six steps through a movie of four frames: after frame 3 it starts again at 0.
    EXPECT_EQ(indexes, (std::vector<int>{0, 1, 2, 3, 0, 1}));

    std::FILE* junk = std::fopen(dir.file("junk.mp4").c_str(), "wb");
    ASSERT_NE(junk, nullptr);
    std::fputs("not a movie", junk);
    // Closing writes the buffered text to disk before the camera opens the file.
    std::fclose(junk);
    // An unreadable file and a missing one behave alike: the camera, input and session are all
    // created, and the trouble shows only as zero frames and no latest frame.
    for (const std::string& path : {dir.file("junk.mp4"), dir.file("missing.mp4")}) {
        auto broken = CaptureSession::make(CapturePacing::Manual);
        broken->addInput(*CaptureDeviceInput::make(CaptureDevice::makeCamera(
            "broken", CaptureDevicePosition::Back, {}, std::make_shared<FileCaptureSource>(path))));
        broken->startRunning();
        EXPECT_EQ(broken->stepFrames(3), 0) << path;
        EXPECT_EQ(broken->latestFrame(), nullptr);
    }
}

TEST_F(CaptureSessionTest, DeviceListFormatsAndConfigurationLock) {
    auto first = CaptureDevice::makeCamera("b1", CaptureDevicePosition::Back, {});
    auto second = CaptureDevice::makeCamera("b2", CaptureDevicePosition::Back, {});
    auto front = CaptureDevice::makeCamera("f1", CaptureDevicePosition::Front, {});
    // The two rear cameras stand on either side of the front one, so the result depends on list
    // order within a position: b2 wins over b1.
    CaptureDevice::setDevices({first, front, second});
    EXPECT_EQ(rearCamera(), second);  // the last at that position
    EXPECT_EQ(frontCamera(), front);
    CaptureDevice::setDevices({front});
    EXPECT_EQ(rearCamera(), nullptr);
    // The reset brings back a default list with a camera at both positions, while the list set
    // just before had no rear one.
    CaptureDevice::resetDevicesForTesting();
    ASSERT_NE(rearCamera(), nullptr);
    EXPECT_TRUE(rearCamera()->hasTorch());
    EXPECT_NE(frontCamera(), nullptr);

    CaptureDeviceFormat hd{PixelFormat::NV12FullRange, 1280, 720, {{2, 30}}};
    // The height is padded to four characters, hence the space in "1280x 720". The code in quotes
    // tells full range (420f) from video range (420v).
    EXPECT_NE(hd.description().find("'420f' 1280x 720"), std::string::npos) << hd.description();
    CaptureDeviceFormat vga{PixelFormat::NV12VideoRange, 640, 480, {{2, 30}}};
    EXPECT_NE(vga.description().find("'420v' 640x 480"), std::string::npos) << vga.description();

    auto device = rearCamera();
    // Without the lock nothing changes.
    EXPECT_FALSE(device->setTorchMode(CaptureTorchMode::On));
    // hd is built by the test but equals one of the device's own formats by value, so here only
    // the missing lock stands in the way. The same call succeeds once the lock is held.
    EXPECT_FALSE(device->setActiveFormat(hd));
    EXPECT_FALSE(device->setFocusPointOfInterest(Point{0.1, 0.2}));
    ASSERT_TRUE(device->lockForConfiguration());
    EXPECT_TRUE(device->setTorchMode(CaptureTorchMode::On));
    EXPECT_TRUE(device->setFlashMode(CaptureFlashMode::On));
    EXPECT_TRUE(device->setActiveFormat(hd));
    // The format allows 2 to 30 frames per second. A duration of 1/30 s is exactly the fastest
    // rate, while 1/60 s would mean 60 frames per second.
    EXPECT_TRUE(device->setActiveVideoMinFrameDuration(MediaTime::make(1, 30)));
    EXPECT_FALSE(device->setActiveVideoMaxFrameDuration(MediaTime::make(1, 60)));  // beyond the range
    EXPECT_FALSE(device->setFocusPointOfInterest(Point{1.5, 0.2}));                // outside 0..1
    EXPECT_FALSE(device->setActiveFormat({PixelFormat::BGRA, 7, 7, {}}));          // not one of its formats
    device->unlockForConfiguration();
    // Accepted settings outlast the unlock, and the refused calls in between left them as they
    // were.
    EXPECT_EQ(device->torchMode(), CaptureTorchMode::On);
    EXPECT_EQ(device->activeFormat(), hd);

    auto noTorch = frontCamera();
    ASSERT_TRUE(noTorch->lockForConfiguration());
    // Holding the lock is not enough: the front camera has no torch, so the mode is still refused.
    EXPECT_FALSE(noTorch->setTorchMode(CaptureTorchMode::On));
    noTorch->unlockForConfiguration();
    noTorch->setLockRefused(true);
    EXPECT_FALSE(noTorch->lockForConfiguration());

    // make reports failure through an empty result, both for a null device and for a device marked
    // unavailable.
    EXPECT_FALSE(CaptureDeviceInput::make(nullptr));
    noTorch->setInputUnavailable(true);
    EXPECT_FALSE(CaptureDeviceInput::make(noTorch));
}

TEST_F(CaptureSessionTest, AuthorisationIsAnsweredOnAnotherThread) {
    EXPECT_EQ(CaptureAuthorization::status(MediaType::Video), CaptureAuthorizationStatus::NotDetermined);
    struct Answer {
        Semaphore done;
        std::atomic<bool> granted{false};
        std::thread::id thread;
    };
    // Turns the asynchronous request into a plain answer. The state is shared with the callback,
    // so it stays alive even if the wait gives up before the callback has run.
    auto ask = [](MediaType type) {
        auto answer = std::make_shared<Answer>();
        CaptureAuthorization::requestAccess(type, [answer](bool granted) {
            answer->granted = granted;
            answer->thread = std::this_thread::get_id();
            // Signalled last: the waiting thread reads both fields once it wakes, and thread is
            // not atomic, so they have to be written before this.
            answer->done.signal();
        });
        EXPECT_TRUE(answer->done.waitFor(10));
        EXPECT_NE(answer->thread, std::this_thread::get_id());
        return answer->granted.load();
    };
    EXPECT_TRUE(ask(MediaType::Video));
    EXPECT_EQ(CaptureAuthorization::status(MediaType::Video), CaptureAuthorizationStatus::Authorized);
    // Changes the answer for types not yet decided. Audio is asked for the first time and becomes
    // denied, while video keeps the access it was given earlier.
    CaptureAuthorization::setUserAnswer(false);
    EXPECT_FALSE(ask(MediaType::Audio));
    EXPECT_EQ(CaptureAuthorization::status(MediaType::Audio), CaptureAuthorizationStatus::Denied);
    EXPECT_TRUE(ask(MediaType::Video));  // decided once
    // Setting the status directly replaces even a granted one, and a later request follows it
    // without asking the user answer again.
    CaptureAuthorization::setStatus(MediaType::Video, CaptureAuthorizationStatus::Restricted);
    EXPECT_FALSE(ask(MediaType::Video));
}

}  // namespace
}  // namespace rh
