/*
 * Extracts a video's sound by wrapping its first audio track in a composition and exporting that
 * as M4A. processExtractionFromVideoPath drives the work: it checks the path, loads the asset, has
 * extractAssetFromAudio build the composition and fill the mix parameters, then hands both to an
 * export session. Each early exit runs the completion on the calling thread, while a started
 * export runs it from the session's callback. The callback may write error_ while another thread
 * reads it, so mu_ guards error_ as well as params_, and it is released before a completion
 * handler runs.
 */
#include "media/RHMediaAudioExtraction.h"

#include <filesystem>

#include "common/CommonSeams.h"
#include "platform/base/Log.h"
#include "platform/foundation/Bundle.h"
#include "platform/media/AssetExportSession.h"
#include "platform/media/MediaError.h"

namespace rh {

void RHMediaAudioExtraction::install() {
    // The lambda captures nothing and makes a new object on each call, so extractions share no
    // parameters or error.
    RHAudioExtraction::setMaker([]() -> std::shared_ptr<RHAudioExtraction> { return RHMediaAudioExtraction::make(); });
}

std::optional<Error> RHMediaAudioExtraction::error() const {
    std::lock_guard lock(mu_);
    return error_;
}

std::vector<AudioMixInputParameters> RHMediaAudioExtraction::audioMixParameters() const {
    std::lock_guard lock(mu_);
    return params_;
}

void RHMediaAudioExtraction::setUpAndAddAudioTrack(const AssetRef& asset, const AssetTrack& source,
                                                   MutableComposition& composition, const MediaTime& start,
                                                   const MediaTime& duration, const MediaTime& offset) {
    CompositionTrack* track = composition.addMutableTrack(MediaType::Audio);
    if (!track) return;
    // The parameters find their track by its ID, so the track has to exist before they can be
    // made.
    AudioMixInputParameters params = AudioMixInputParameters::forTrack(track->trackID());
    params.setVolume(1.0, start);
    {
        std::lock_guard lock(mu_);
        params_.push_back(std::move(params));
    }
    Status inserted = track->insertTimeRange(MediaTimeRange::make(start, duration), asset, source, offset);
    if (!inserted.ok()) RH_LOG(Warning) << "audio extraction: " << inserted.error().debugDescription();
}

std::shared_ptr<MutableComposition> RHMediaAudioExtraction::extractAssetFromAudio(const AssetRef& asset) {
    auto composition = MutableComposition::make();
    {
        // Cleared before the checks below, so that a null or soundless asset does not leave an
        // earlier asset's parameters for audioMixParameters to return.
        std::lock_guard lock(mu_);
        params_.clear();
    }
    if (!asset) return nullptr;
    const auto audio = asset->tracksWithMediaType(MediaType::Audio);
    if (audio.empty()) return nullptr;
    // Both 0/1 and 0/44100 are time zero, in different timescales: the range starts at the asset's
    // beginning and lands at the composition's beginning.
    setUpAndAddAudioTrack(asset, audio.front(), *composition, MediaTime::make(0, 1), asset->duration(),
                          MediaTime::make(0, 44100));
    return composition;
}

void RHMediaAudioExtraction::processExtractionFromVideoPath(const std::string& videoPath, const std::string& filePath,
                                                            std::function<void()> completionHandler) {
    std::error_code ec;
    // With an error code passed in, a missing or unreadable path gives false instead of throwing;
    // a directory is turned away too.
    if (videoPath.empty() || !std::filesystem::is_regular_file(videoPath, ec)) {
        const Bundle& bundle = Bundle::main();
        CommonSeams::showAlert(bundle.localizedString("Please Wait..."),
                               bundle.localizedString("You can start your action once this klippet is fully "
                                                      "downloaded. Please wait a sec and try again."),
                               {bundle.localizedString("OK")});
        {
            // The lock ends with this block. The mutex is not recursive, so a completion that
            // calls error() would deadlock if it were still held.
            std::lock_guard lock(mu_);
            error_ = Error(std::string(kMediaErrorDomain), int64_t(MediaErrorCode::FileNotFound),
                           std::string_view("no video to take the sound from: " + videoPath));
        }
        // The publish step waits for this completion with its overlay up.
        if (completionHandler) completionHandler();
        return;
    }
    // The asset's duration becomes the length of the inserted range, so a rough estimate could cut
    // the sound short or reach past its end.
    auto asset = URLAsset::make(videoPath, URLAssetOptions{.preferPreciseDurationAndTiming = true});
    if (Status loaded = asset->load(); !loaded.ok()) {
        // A damaged video has no sound to give either, but that is a failure, not silence.
        RH_LOG(Error) << "audio extraction: " << loaded.error().debugDescription();
        {
            std::lock_guard lock(mu_);
            error_ = loaded.error();
        }
        if (completionHandler) completionHandler();
        return;
    }
    auto composition = extractAssetFromAudio(asset);
    // A video without an audio track is not treated as a failure: error_ is left untouched, and
    // the completion runs with no file written.
    if (!composition) {
        if (completionHandler) completionHandler();
        return;
    }
    AudioMix mix;
    // Has to come after extractAssetFromAudio, which fills the parameters for the track it has
    // just added.
    mix.inputParameters = audioMixParameters();
    auto made = AssetExportSession::make(composition->copy(), kExportPresetAppleM4A);
    if (!made.ok()) {
        {
            std::lock_guard lock(mu_);
            error_ = made.error();
        }
        if (completionHandler) completionHandler();
        return;
    }
    std::shared_ptr<AssetExportSession> session = *made;
    session->setAudioMix(std::move(mix));
    session->setOutputFileType(FileType::M4A);
    // Deleted only once a session exists, so the exits above leave a file already at this path
    // alone. The error code keeps a missing file from throwing.
    std::filesystem::remove(filePath, ec);
    session->setOutputURL(filePath);
    // The callback owns both this object and the session, so the caller may drop its reference
    // while the export is running.
    auto self = shared_from_this();
    session->exportAsynchronously([self, session, completionHandler = std::move(completionHandler)] {
        if (session->status() != AssetExportSessionStatus::Completed) {
            std::optional<Error> failure = session->error();
            // A session can end in a state other than Completed without giving an error; a generic
            // one is stored so that error() still reports the failure.
            if (!failure)
                failure = Error(std::string(kMediaErrorDomain), int64_t(MediaErrorCode::Unknown),
                                std::string_view("the sound export did not complete"));
            RH_LOG(Error) << "audio extraction failed: " << failure->debugDescription();
            std::lock_guard lock(self->mu_);
            self->error_ = std::move(failure);
        }
        if (completionHandler) completionHandler();
    });
}

}  // namespace rh
