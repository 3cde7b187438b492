// RHKlippetFactory: makes the own-data klippet rows that creation starts from: over a chosen song
// (optionally inspired by another klippet), over a random song shipped with the app, and as a duet
// answering another user's klippet (whose audio is extracted and whose video is cropped through
// the media engine first).
//
// No state of its own. Main thread only: rows live in the own-data store's main context. In a
// duet the extractor and the cropper (src/common seams the media engine installs) call back on
// threads of their own; rows are made only after the hop back to the main queue. A duet whose
// video is not cached (the extractor's wait alert) or whose crop is cancelled calls neither block;
// a failed crop calls the failure block with no error after the media engine's "Duet Failed"
// alert. The duet goes on whatever the extraction's outcome.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "platform/base/Error.h"

namespace rh {

class Klippet;
class Track;

class RHKlippetFactory {
public:
    using CompletionBlock = std::function<void(const std::shared_ptr<Klippet>& klippet)>;
    using FailureBlock = std::function<void(const std::optional<Error>& error)>;
    // Random unsigned 32-bit numbers.
    using RandomSource = std::function<uint32_t()>;

    // A new saved klippet over the track: an own-data track of this thread is used as is; another
    // one is matched by `trackInternalID` among the own-data tracks or copied, and a copy without
    // a file gets the name the download manager saves its preview under.
    static std::shared_ptr<Klippet> produceLocalKlippetWithTrack(const std::shared_ptr<Track>& track,
                                                                 std::optional<int64_t> inspiredByKlippet);
    // A new klippet over shipped song 11 + random % 13 with `startTime` 0 (the row is stored by the
    // song's save; `song` and `startTime` are left unsaved).
    static std::shared_ptr<Klippet> produceRandomKlippet();
    static void produceDuetKlippetWithKlippet(const std::shared_ptr<Klippet>& klippet, CompletionBlock completion,
                                              FailureBlock failure);

    // The random source of produceRandomKlippet (nullptr restores the system's).
    static void setRandomSource(RandomSource source);
};

}  // namespace rh
