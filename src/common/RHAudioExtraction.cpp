/*
 * Holds one maker function for the whole process behind a mutex and creates extractors by calling
 * a copy of it.
 */
#include "common/RHAudioExtraction.h"

#include <mutex>
#include "platform/base/TestingResets.h"

namespace rh {
namespace audio_extraction_seam {

std::mutex& makerMutex() {
    static std::mutex* m = new std::mutex;  // lives for the process
    return *m;
}

// Starts out empty, which make() reads as no engine installed. Hold makerMutex() while using the
// returned reference.
std::function<std::shared_ptr<RHAudioExtraction>()>& maker() {
    static auto* m = new std::function<std::shared_ptr<RHAudioExtraction>()>;
    return *m;
}

}  // namespace audio_extraction_seam

void RHAudioExtraction::setMaker(std::function<std::shared_ptr<RHAudioExtraction>()> maker) {
    std::lock_guard lock(audio_extraction_seam::makerMutex());
    audio_extraction_seam::maker() = std::move(maker);
}

std::shared_ptr<RHAudioExtraction> RHAudioExtraction::make() {
    std::function<std::shared_ptr<RHAudioExtraction>()> maker;
    {
        std::lock_guard lock(audio_extraction_seam::makerMutex());
        // Copied so that the maker runs after the lock is released; a maker that called setMaker
        // would otherwise deadlock.
        maker = audio_extraction_seam::maker();
    }
    return maker ? maker() : nullptr;
}

void RHAudioExtraction::resetForTesting() { setMaker(nullptr); }
RH_TESTING_RESET(Features, [] { RHAudioExtraction::resetForTesting(); });

}  // namespace rh
