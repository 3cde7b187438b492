// RHShippedSongs: the thirteen songs shipped with the app ("RHPredefined_11" to "RHPredefined_23"):
// their bundle file names (which are also their cache names) and titles, and the generator that
// writes their audio. The files in resources/ are the generator's output (a few seconds of a
// distinct melody each, AAC in M4A); scripts/generate-shipped-songs writes them again.
//
// Stateless; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/base/Result.h"

namespace rh {

struct RHShippedSong {
    int number;             // of the trackID "RHPredefined_<number>"
    const char* fileName;   // bundle resource and cache file name, in full
    const char* title;
};

class RHShippedSongs {
public:
    static constexpr int kFirst = 11;
    static constexpr int kLast = 23;
    static constexpr const char* kTrackIDPrefix = "RHPredefined_";
    static constexpr const char* kArtist = "default music";
    static constexpr double kSeconds = 2.0;

    static const std::vector<RHShippedSong>& all();
    // nullopt for a number outside 11-23.
    static std::optional<RHShippedSong> song(int number);

    // Writes the song's audio (an M4A file) to `path`, replacing nothing: the path must be free.
    static Status writeSong(int number, const std::string& path);
    // Writes all thirteen into `folder` under their file names (existing files are replaced).
    static Status writeAll(const std::string& folder);
};

}  // namespace rh
