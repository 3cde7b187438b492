// Klippet: one short music video (identity `klippetID`): a klippet of the service ("RHServer",
// mapped into the server-data store) or one made on this device ("RHLocal", own-data store). This
// class answers where its media files lie by source, its links, the size of its video, and removes
// its files and rows. The actions that send requests (like, delete on the service, post, report)
// live with the request builders.
//
// Media values come from the service or an older install, so every path operation answers nullopt
// for an unset or empty value and for one that names no file, and the deletions remove only regular
// media files (MediaPaths). Belongs to its context's thread.
#pragma once

#include <optional>
#include <string>

#include "store/_Klippet.h"

namespace rh {

inline constexpr const char* kKlippetSourceServer = "RHServer";
inline constexpr const char* kKlippetSourceLocal = "RHLocal";
// The `movieURL` of a device klippet whose final video is not rendered yet.
inline constexpr const char* kHaveEmptyMovie = "have empty movie";

class Klippet : public _Klippet {
public:
    bool isServerKlippet() const;

    // The stored public id, or `klippetID` as decimal text when unset; "" when both are unset.
    std::string bid() const;
    std::optional<std::string> storedBid() const { return _Klippet::bid(); }

    // Video. FullPath: an "http:"/"https:" value unchanged, else the private data folder + its last
    // path component. FullURL: an "http:"/"https:" value unchanged, else "<API host>/<value>".
    // FullName: FullURL for a server klippet, FullPath for any other. RelativeURL: the path of
    // FullURL. CachePath: the cache file named by RelativeURL (where a server video is downloaded).
    std::optional<std::string> movieURLFullPath() const;
    std::optional<std::string> movieURLFullURL() const;
    std::optional<std::string> movieURLFullName() const;
    std::optional<std::string> movieURLFileName() const;
    std::optional<std::string> movieURLRelativeURL() const;
    std::optional<std::string> movieURLCachePath() const;
    bool movieURLIsCached() const;
    // temporary folder / "<file name without extension>.<suffix>.mp4"
    std::optional<std::string> movieURLSocialPathByAppendSuffix(const std::string& suffix) const;
    // The copy for an outside network (types 1-10, by English name); nullopt for other types.
    std::optional<std::string> movieURLFullPathForSocial(int64_t socialMediaType) const;

    // First frame: the same rules; its cache path is named by the full URL (not its path).
    std::optional<std::string> firstFrameURLFullPath() const;
    std::optional<std::string> firstFrameURLFullURL() const;
    std::optional<std::string> firstFrameURLFullName() const;
    std::optional<std::string> firstFrameURLFileName() const;
    std::optional<std::string> firstFrameURLRelativeURL() const;
    std::optional<std::string> firstFrameURLCachePath() const;
    bool firstFrameURLIsCached() const;

    // nullopt when `animatedCoverURL` is empty; otherwise the movieURLFullPath rule.
    std::optional<std::string> animatedCoverURLFullPath() const;
    // An "http:"/"https:" value unchanged; otherwise the cache folder + its last path component.
    std::optional<std::string> watermarkMovieURLFullPath() const;

    // "<web site>/v/<bid>.html"; nullopt while `klippetID` is not positive (never uploaded).
    std::optional<std::string> shareLink() const;
    // The video's size in the file style of the byte-count formatter ("Zero KB" when missing): the
    // cached copy for a server klippet, the file at movieURLFullPath for any other.
    std::string fileSize() const;
    // Where the video to upload or measure lies (as fileSize reads it).
    std::optional<std::string> videoFilePath() const;

    // Deletes the files at firstFrameURLFullPath and movieURLFullPath (regular media files only).
    void clearLocalFiles() const;
    // Deletes the cache copies at firstFrameURLCachePath and movieURLCachePath.
    void clearCachedFiles() const;
    // clearLocalFiles, deletes the row, then saves its context through to the file. A failed save is
    // logged and answered; the deletion stays pending in the context.
    Status deleteLocalKlippet();
    // clearLocalFiles, deletes the klippet's `feeds` row and the row, then saves through.
    Status deleteRemoteKlippet();
};

}  // namespace rh
