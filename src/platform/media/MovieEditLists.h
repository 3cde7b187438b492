// Internal to the media layer: ends every track's edit list of a finished QuickTime / MPEG-4 file at
// a time, in place (the sizes of the boxes do not change). The muxer writes edit lists that start
// where the session starts but run to the last packet; a pass-through cut keeps packets past its end
// that earlier frames need (B-frames), and this hides them.
#pragma once

#include <string>

#include "platform/base/Result.h"

namespace rh {

// Shortens the last edit of every track (and the track and movie durations) so that no track shows
// more than `seconds`. Tracks without an edit list are left alone.
Status trimMovieEditLists(const std::string& path, double seconds);

}  // namespace rh
