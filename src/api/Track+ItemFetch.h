// TrackItemFetch: a song's details.
//   loadDetails(track, ...)  by the track's trackID from the catalogue its trackSource names: "it"
//                            the outside catalogue (itunesClient), "mu" the music library
//                            (musicServerClient); success gets the mapping result. Any other source
//                            fails at once with app error 7 ("Request is not configured") and sends
//                            nothing.
//   getTrackDetails(trackId, foreignId, source, ...)
//                            GET the song on the shared client into the server-data store; success
//                            gets whatever was mapped at "result" (a null object when nothing was);
//                            a failed request passes its error.
// Blocks may be empty; they run on the main queue. Main thread.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/base/Error.h"
#include "platform/mapping/MappingResult.h"
#include "platform/mapping/Record.h"

namespace rh {

class Track;

class TrackItemFetch {
public:
    using ResultBlock = std::function<void(const MappingResult& result)>;
    using ObjectBlock = std::function<void(const MappedObject& object)>;
    using FailureBlock = std::function<void(const Error& error)>;

    static void loadDetails(const Track& track, ResultBlock success, FailureBlock failure);
    static void getTrackDetails(const std::optional<std::string>& trackId, const std::string& foreignId,
                                const std::string& source, ObjectBlock success, FailureBlock failure);
};

}  // namespace rh
