/*
 * Resolves where a track's audio and cover lie, and copies one track onto another. The path
 * methods work out full paths from the stored values on each call and keep nothing. copyFrom takes
 * the attributes first, then goes through album, artist and song in turn, linking for each a row
 * of this track's own context that matchOrCopy finds or makes.
 */
#include "store/Track.h"

#include "common/AppFileManager.h"
#include "platform/base/Log.h"
#include "store/Album.h"
#include "store/Artist.h"
#include "common/CachePaths.h"
#include "store/MediaPaths.h"
#include "store/Song.h"

namespace rh {
namespace {

// The first row of `T` in the context whose `idKey` equals `id`, else a new row copied from
// `other`. An absent id never matches.
template <class T>
Result<std::shared_ptr<T>> matchOrCopy(ManagedObjectContext& context, const char* idKey,
                                       const std::optional<std::string>& id, const T& other) {
    if (id && !id->empty()) {
        RH_ASSIGN_OR_RETURN(auto first, context.fetchFirst(FetchRequest(T::kEntityName, Predicate::equal(idKey, *id))));
        // No row and a row of another type both give null here, and both go on to the insert.
        if (auto found = std::dynamic_pointer_cast<T>(first)) return found;
    }
    RH_ASSIGN_OR_RETURN(auto created, T::insertInManagedObjectContext(context));
    created->copyFrom(other);
    return created;
}

}  // namespace

std::optional<std::string> Track::fileURLFullPath() const {
    return MediaPaths::fileInFolderOrURL(fileURL(), AppFileManager::cachePath());
}

std::optional<std::string> Track::coverURLFullPath() const { return MediaPaths::fullURL(coverURL()); }

std::optional<std::string> Track::coverFileURLFullPath() const {
    auto stored = coverFileURL();
    if (!stored || stored->empty()) return std::nullopt;
    return fileInFolder(AppFileManager::privateDataPath(), relativePath(*stored));
}

Status Track::copyFrom(const Track& other) {
    copyAttributes(*this, other);
    auto context = managedObjectContext();
    if (!context) return Error::invalidArgument("track has no context");
    // Without an album on the other track this block is skipped and the present link stays. A
    // failing step returns at once, with the links set before it kept.
    if (auto album = other.album()) {
        RH_ASSIGN_OR_RETURN(auto mine, matchOrCopy<Album>(*context, "albumID", album->albumID(), *album));
        setAlbum(mine);
    }
    if (auto artist = other.artistEntity()) {
        RH_ASSIGN_OR_RETURN(auto mine, matchOrCopy<Artist>(*context, "artistID", artist->artistID(), *artist));
        setArtistEntity(mine);
    }
    if (auto song = other.song()) {
        RH_ASSIGN_OR_RETURN(auto mine, matchOrCopy<Song>(*context, "songID", song->songID(), *song));
        setSong(mine);
    }
    return okStatus();
}

}  // namespace rh
