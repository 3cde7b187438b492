/*
 * Registers trial screens with the storyboard and runs one that writes a video's frames to a movie
 * file in reverse order. On load that screen starts playback, and setupWriter must succeed before
 * the image generator is made and startTrial asks it for frames. Each frame is copied in the
 * generator's callback, then posted to a serial queue that appends it and in the end closes the
 * file. A shared Trial record carries the writer objects through these steps, so the work can
 * outlive the screen, and outcomes return through finishTrial.
 */
#include "capture/RHDeveloperScreens.h"

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "common/AppFileManager.h"
#include "media/RHVideoSettingsHelper.h"
#include "platform/base/Log.h"
#include "platform/foundation/Bundle.h"
#include "platform/media/MediaSettingsKeys.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Storyboard.h"

namespace rh {

namespace developer_screens_detail {

// How long the Writer Queue waits for the input to take a frame before it drops it.
constexpr int kReadyWaitMilliseconds = 5000;

template <class T>
void registerDemoScene(const char* identifier) {
    Storyboard::registerScene(kDemoStoryboard, identifier, [] { return ViewController::make<T>(); });
}

}  // namespace developer_screens_detail

void registerDeveloperScenes() {
    using developer_screens_detail::registerDemoScene;
    registerDemoScene<RHAudioPlaybackTestViewController>("RHAudioPlaybackTestViewController");
    registerDemoScene<RHDebugViewController>("RHDebugViewController");
    registerDemoScene<RHReverseViewController>("RHReverseViewController");
    // Registered by hand because this screen needs a view builder, which registerDemoScene cannot
    // pass: the builder makes the waveform and fills the controller's weak outlet.
    Storyboard::registerScene(kDemoStoryboard, "RHTestViewController", [] {
        auto vc = ViewController::make<RHTestViewController>();
        vc->setViewBuilder([](ViewController& c) {
            auto view = std::make_shared<View>(Rect(0, 0, 320, 568));
            view->setBackgroundColor(Color::white());
            auto wave = RHWaveformView::make(Rect(0, 100, 320, 80));
            wave->setAccessibilityIdentifier("waveView");
            view->addSubview(wave);
            static_cast<RHTestViewController&>(c).setWaveView(wave);
            return view;
        });
        return vc;
    });
}

// ---- RHTestViewController ----

void RHTestViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    auto wave = waveView();
    if (!wave) return;
    auto path = Bundle::main().pathForResource("iPod", "m4a");
    if (!path) {
        RH_LOG(Warning) << "waveform trial: no \"iPod.m4a\" in the bundle";
    } else {
        wave->setAudioURL(*path);
    }
    // Runs with or without the song. Timescale 1 counts whole seconds, so a fractional
    // kStartSeconds would need a finer one.
    wave->setCurrentTime(MediaTime::makeWithSeconds(kStartSeconds, 1));
}

// ---- RHReverseViewController ----

struct RHReverseViewController::Trial {
    std::shared_ptr<AssetWriter> writer;
    std::shared_ptr<AssetWriterInput> input;
    std::shared_ptr<AssetWriterInputPixelBufferAdaptor> adaptor;
    std::shared_ptr<SerialQueue> queue;
    MediaTime first = MediaTime::invalid();
    MediaTime last = MediaTime::invalid();
    bool finished = false;  // the Writer Queue's
    // Weak, because the screen owns the Trial through trial_ and a strong pointer back would keep
    // both alive.
    std::weak_ptr<RHReverseViewController> screen;
};

RHReverseViewController::~RHReverseViewController() {
    // Null when setup stopped early. A callback already running stays valid, as it holds the Trial
    // and not the screen.
    if (imageGenerator_) imageGenerator_->cancelAllImageGeneration();
}

std::vector<MediaTime> RHReverseViewController::prepareTimeArray(MediaTime duration) {
    std::vector<MediaTime> times;
    if (!duration.isNumeric()) return times;
    const MediaTime step = MediaTime::make(1, kFrameTimescale);
    // Starting one step back and comparing strictly leaves out both ends: a 1 s asset gives 14/15,
    // 13/15 and so on down to 1/15, fourteen times, while one of 1/15 s or less gives none.
    for (MediaTime back = step; back < duration; back += step) {
        times.push_back(MediaTime::makeWithSeconds((duration - back).seconds(), kFrameTimescale));
    }
    return times;
}

Result<PixelBufferRef> RHReverseViewController::pixelBufferFromImage(const PixelBuffer& image) {
    if (image.pixelFormat() != PixelFormat::BGRA) return Error::invalidArgument("the picture is not 32-bit BGRA");
    RH_ASSIGN_OR_RETURN(auto copy, PixelBuffer::make(image.width(), image.height(), PixelFormat::BGRA));
    // Rows are copied one by one because the two buffers may pad them differently: a row 150
    // pixels wide holds 600 bytes of picture, whatever either bytesPerRow says.
    const size_t rowBytes = size_t(image.width()) * 4;
    for (int y = 0; y < image.height(); ++y) {
        std::memcpy(copy->baseAddress() + size_t(y) * size_t(copy->bytesPerRow()),
                    image.baseAddress() + size_t(y) * size_t(image.bytesPerRow()), rowBytes);
    }
    return copy;
}

void RHReverseViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    playerView_ = std::make_shared<View>(view()->bounds());
    playerView_->setBackgroundColor(Color::clear());
    playerView_->setContentMode(ContentMode::ScaleAspectFill);
    playerView_->setAutoresizingMask(Autoresizing::FlexibleWidth | Autoresizing::FlexibleHeight);
    view()->addSubview(playerView_);
    if (!asset) {
        RH_LOG(Error) << "reversal trial: no asset";
        finishTrial(Error::invalidArgument("no asset"));
        return;
    }
    item_ = PlayerItem::make(asset);
    player_ = Player::make(item_);
    player_->setActionAtItemEnd(PlayerActionAtItemEnd::None);
    player_->play();
    setupWriter();
    // setupWriter has already reported its failure; a null writer_ is the signal to stop before
    // frames are requested.
    if (!writer_) return;
    imageGenerator_ = AssetImageGenerator::make(asset);
    imageGenerator_->setMaximumSize(Size{kMaximumImageWidth, kMaximumImageHeight});
    startTrial();
}

void RHReverseViewController::setupWriter() {
    std::error_code ignored;
    std::filesystem::create_directories(AppFileManager::cachePath(), ignored);
    outputPath_ = AppFileManager::cachePath() + "/" + kOutputName;
    std::filesystem::remove(outputPath_, ignored);
    // Shared exit for failures: it leaves writer_ null, which viewDidLoad checks, and hands the
    // reason to finishTrial.
    auto failed = [this](const Error& error) {
        RH_LOG(Error) << error.debugDescription() << "error";
        writer_.reset();
        finishTrial(error);
    };
    auto writer = AssetWriter::make(outputPath_, FileType::QuickTimeMovie);
    if (!writer) return failed(writer.error());
    auto input = AssetWriterInput::make(MediaType::Video, RHVideoSettingsHelper::videoSetting());
    if (!input) return failed(input.error());
    (*input)->setExpectsMediaDataInRealTime(true);
    Value attributes = Value::dictionary();
    attributes.set(std::string(kPixelFormatKey), Value("BGRA"));
    auto adaptor = AssetWriterInputPixelBufferAdaptor::make(*input, attributes);
    if (!adaptor) return failed(adaptor.error());
    writer_ = *writer;
    videoInput_ = *input;
    videoPixelBufferAdaptor_ = *adaptor;
    // The order matters: the input joins before writing starts, and the session opens before the
    // first append. The session starts at zero because the first frame is appended at first -
    // first.
    writer_->addInput(videoInput_);
    if (!writer_->startWriting()) {
        return failed(writer_->error() ? *writer_->error() : Error::invalidArgument("the writer did not start"));
    }
    writer_->startSessionAtSourceTime(MediaTime::zero());
    inputQueue_ = std::make_shared<SerialQueue>("Writer Queue");
}

void RHReverseViewController::startTrial() {
    const std::vector<MediaTime> times = prepareTimeArray(asset->duration());
    if (times.empty()) {
        finishTrial(Error::invalidArgument("the asset is shorter than a frame step"));
        return;
    }
    auto trial = std::make_shared<Trial>();
    trial->writer = writer_;
    trial->input = videoInput_;
    trial->adaptor = videoPixelBufferAdaptor_;
    trial->queue = inputQueue_;
    // Origin of the output times: with 14/15 here, the frame requested at 13/15 is written at
    // 1/15, and the one requested at 1/15 at 13/15.
    trial->first = times.front();
    trial->last = times.back();
    trial->screen = std::static_pointer_cast<RHReverseViewController>(shared());
    trial_ = trial;

    imageGenerator_->generateImagesAsynchronously(
        times, [trial](MediaTime requested, PixelBufferRef image, MediaTime actual, ImageGeneratorResult result,
                       std::optional<Error> error) {
            // Stays null when generation or copying fails. The block below is posted even then,
            // since this request may be the one that closes the file.
            PixelBufferRef copy;
            if (result == ImageGeneratorResult::Succeeded && image) {
                if (auto made = pixelBufferFromImage(*image)) copy = *made;
            } else if (error) {
                RH_LOG(Warning) << "reversal trial: no frame at " << requested.seconds() << ": " << error->debugDescription();
            }
            // The second condition closes early once the start of the video is reached: if the
            // request for 3/15 already yields the frame at time zero, those for 2/15 and 1/15 have
            // nothing earlier to add.
            const bool closing = requested == trial->last || (copy && actual == MediaTime::zero());
            trial->queue->post([trial, copy, requested, closing] {
                // `finished` is touched only in this queue's blocks, so it needs no lock. It turns
                // away frames that arrive after an early close, when the input takes no more.
                if (trial->finished) return;
                if (copy) {
                    int waited = 0;
                    // Each turn sleeps at least 1 ms, so 5000 turns last about 5 s or somewhat
                    // longer. When they run out the append is still tried, and a refusal is
                    // logged.
                    while (!trial->input->isReadyForMoreMediaData() && waited < developer_screens_detail::kReadyWaitMilliseconds) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                        ++waited;
                    }
                    // The latest frame first: each one at its distance from the first frame taken.
                    if (!trial->adaptor->appendPixelBuffer(*copy, trial->first - requested)) {
                        RH_LOG(Warning) << "reversal trial: the frame of " << requested.seconds() << " s was not taken";
                    }
                }
                if (!closing) return;
                trial->finished = true;
                trial->input->markAsFinished();
                trial->writer->finishWriting([trial] {
                    const bool ok = trial->writer->status() == AssetWriterStatus::Completed;
                    Status status = ok ? okStatus()
                                       : Status(trial->writer->error() ? *trial->writer->error()
                                                                       : Error::invalidArgument("the writer failed"));
                    // The result moves to the main loop before the screen is touched. If the
                    // screen has gone by then, the weak pointer yields null and no handler runs.
                    RunLoop::main().post([screen = trial->screen, status] {
                        if (auto s = screen.lock()) s->finishTrial(status);
                    });
                });
            });
        });
}

void RHReverseViewController::finishTrial(Status status) {
    if (!status) RH_LOG(Warning) << "reversal trial: " << status.error().debugDescription();
    // Setup failures arrive here from inside viewDidLoad, so a handler must be set before the view
    // loads to hear of them.
    if (finishHandler_) finishHandler_(status);
}

void RHReverseViewController::goBack(Control&) {
    if (player_) player_->pause();
    if (auto* nav = navigationController()) nav->popViewControllerAnimated(true);
}

}  // namespace rh
