// Track: a song as a klippet uses it (both stores): what to show, where its audio and cover come
// from and where their local copies lie, linked to its catalogue records Song, Album and Artist.
// `fromDictionary` is built with the mapping layer. Belongs to its context's thread; copyFrom
// creates related rows in this track's context.
#pragma once

#include <optional>
#include <string>

#include "store/_Track.h"

namespace rh {

// `trackSource` codes.
inline constexpr const char* kTrackSourceCatalogue = "mu";
inline constexpr const char* kTrackSourceOutsideCatalogue = "it";
inline constexpr const char* kTrackSourceDeviceLibrary = "lc";
inline constexpr const char* kTrackSourceShipped = "em";
inline constexpr const char* kTrackSourceOriginalSound = "os";

class Track : public _Track {
public:
    // `fileURL` unchanged when it is an "http:"/"https:" URL; otherwise the file of its last path
    // component in the cache folder; nullopt when unset or naming no file.
    std::optional<std::string> fileURLFullPath() const;
    // `coverURL` unchanged when it is an "http:"/"https:" URL; otherwise "<API host>/<coverURL>".
    std::optional<std::string> coverURLFullPath() const;
    // The file of the last path component of `coverFileURL` in the private data folder.
    std::optional<std::string> coverFileURLFullPath() const;

    // Copies the other track (every attribute, unset ones included) and links catalogue records of
    // this track's context: the first album / artist / song whose catalogue id equals the other's,
    // else a new one copied from the other's. A record whose catalogue id is unset or empty matches
    // nothing (it would match every unrelated row without an id): a new one is made. Nothing is
    // saved.
    Status copyFrom(const Track& other);

    // Fills this track and its catalogue records from one track dictionary of the service's JSON
    // (TrackFromDictionary.cpp): links the "song", "album" and "author" records by their service
    // ids (found in this track's context or created there), maps the rest onto the track with the
    // server store's track mapping, then each sub-dictionary onto its record; the track's `artist`
    // and `title` come from the artist's and song's names. Answers NO when a step fails: the steps
    // before stay applied, the later ones are not run. Saves nothing.
    bool fromDictionary(const Value& dictionary);
};

}  // namespace rh
