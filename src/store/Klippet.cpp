/*
 * Turns the media values stored on a klippet into local paths, URLs and cache paths, and removes
 * its files and rows. The accessors build on one another: a stored value goes through MediaPaths,
 * and an unset result is passed along as nullopt. The klippet's source decides which of the forms
 * stands for the playable file. The delete methods remove files first, then rows, then save the
 * context.
 */
#include "store/Klippet.h"

#include "common/AppFileManager.h"
#include "common/ByteCountFormatter.h"
#include "common/CachePaths.h"
#include "common/RHFileManager.h"
#include "platform/base/Log.h"
#include "platform/foundation/FileManager.h"
#include "store/Feeds.h"
#include "store/MediaPaths.h"
#include "store/SocialMediaNames.h"

namespace rh {
namespace {

std::optional<std::string> relativeOf(const std::optional<std::string>& fullURL) {
    if (!fullURL) return std::nullopt;
    return relativeURL(*fullURL);
}

// Deletes `extra`, when given, together with the object, so that one save writes both deletions. A
// failed save is logged and its status handed back.
Status deleteAndSave(ManagedObject& object, const std::shared_ptr<ManagedObject>& extra) {
    auto context = object.managedObjectContext();
    if (!context) return Error::invalidArgument("klippet has no context");
    if (extra) RH_TRY(context->deleteObject(extra));
    // shared_from_this needs the object to be owned by a shared_ptr already.
    RH_TRY(context->deleteObject(object.shared_from_this()));
    auto saved = context->saveToPersistentStoreAndWait();
    if (!saved.ok()) RH_LOG(Error) << "klippet delete not saved: " << saved.error().debugDescription();
    return saved;
}

}  // namespace

// An unset source compares unequal, so such a klippet is treated like one made on the device.
bool Klippet::isServerKlippet() const { return klippetSource() == std::optional<std::string>(kKlippetSourceServer); }

std::string Klippet::bid() const {
    // The test is for presence, not content: a stored empty string is answered as it is. With
    // nothing stored and `klippetID` 42 the answer is "42".
    if (auto stored = _Klippet::bid()) return *stored;
    if (auto id = klippetID()) return std::to_string(*id);
    return {};  // no public id at all
}

std::optional<std::string> Klippet::movieURLFullPath() const {
    return MediaPaths::fileInFolderOrURL(movieURL(), AppFileManager::privateDataPath());
}

std::optional<std::string> Klippet::movieURLFullURL() const { return MediaPaths::fullURL(movieURL()); }

std::optional<std::string> Klippet::movieURLFullName() const {
    return isServerKlippet() ? movieURLFullURL() : movieURLFullPath();
}

std::optional<std::string> Klippet::movieURLFileName() const { return MediaPaths::fileName(movieURL()); }

std::optional<std::string> Klippet::movieURLRelativeURL() const { return relativeOf(movieURLFullURL()); }

std::optional<std::string> Klippet::movieURLCachePath() const {
    auto relative = movieURLRelativeURL();
    if (!relative) return std::nullopt;
    return localCachedPath(*relative);
}

bool Klippet::movieURLIsCached() const {
    auto path = movieURLCachePath();
    return path && FileManager::fileExists(*path);
}

std::optional<std::string> Klippet::movieURLSocialPathByAppendSuffix(const std::string& suffix) const {
    auto name = movieURLFileName();
    if (!name) return std::nullopt;
    std::string stem = *name;
    const std::string extension = FileManager::pathExtension(stem);
    // Cuts the extension and its dot. For "clip.mov" the size goes from 8 to 8 - 3 - 1 = 4,
    // leaving "clip"; with the suffix "x" the file becomes "clip.x.mp4". A name without an
    // extension is kept whole.
    if (!extension.empty()) stem.resize(stem.size() - extension.size() - 1);
    return fileInFolder(AppFileManager::temporaryPath(), stem + "." + suffix + ".mp4");
}

std::optional<std::string> Klippet::movieURLFullPathForSocial(int64_t socialMediaType) const {
    auto name = socialMediaEnglishName(socialMediaType);
    if (!name) return std::nullopt;
    return movieURLSocialPathByAppendSuffix(*name);
}

std::optional<std::string> Klippet::firstFrameURLFullPath() const {
    return MediaPaths::fileInFolderOrURL(firstFrameURL(), AppFileManager::privateDataPath());
}

std::optional<std::string> Klippet::firstFrameURLFullURL() const { return MediaPaths::fullURL(firstFrameURL()); }

std::optional<std::string> Klippet::firstFrameURLFullName() const {
    return isServerKlippet() ? firstFrameURLFullURL() : firstFrameURLFullPath();
}

std::optional<std::string> Klippet::firstFrameURLFileName() const { return MediaPaths::fileName(firstFrameURL()); }

std::optional<std::string> Klippet::firstFrameURLRelativeURL() const { return relativeOf(firstFrameURLFullURL()); }

std::optional<std::string> Klippet::firstFrameURLCachePath() const {
    auto full = firstFrameURLFullURL();
    if (!full) return std::nullopt;
    // Keyed by the full URL, unlike the video, whose cache path comes from the relative URL; the
    // two are not interchangeable when looking for a cached file.
    return imageCachePath(*full);
}

bool Klippet::firstFrameURLIsCached() const {
    auto path = firstFrameURLCachePath();
    return path && FileManager::fileExists(*path);
}

std::optional<std::string> Klippet::animatedCoverURLFullPath() const {
    return MediaPaths::fileInFolderOrURL(animatedCoverURL(), AppFileManager::privateDataPath());
}

std::optional<std::string> Klippet::watermarkMovieURLFullPath() const {
    // Falls back to the cache folder, while the video, first frame and animated cover use the
    // private data folder.
    return MediaPaths::fileInFolderOrURL(watermarkMovieURL(), AppFileManager::cachePath());
}

std::optional<std::string> Klippet::shareLink() const {
    // A stored `bid` alone is not enough for a link: the numeric id must be positive too.
    if (klippetIDValue() <= 0) return std::nullopt;
    return MediaPaths::webBaseURL() + "/v/" + bid() + ".html";
}

std::optional<std::string> Klippet::videoFilePath() const {
    // For a server klippet this is where the download would lie, whether or not the file exists;
    // movieURLIsCached tells that.
    return isServerKlippet() ? movieURLCachePath() : movieURLFullPath();
}

std::string Klippet::fileSize() const {
    auto path = videoFilePath();
    // A klippet that is not from the server may still hold a web address as its `movieURL`, and
    // movieURLFullPath hands that back unchanged. It has no size on disk, so it counts as zero
    // bytes.
    if (!path || MediaPaths::isHttpURL(*path)) return formatFileByteCount(0);
    return formatFileByteCount(RHFileManager::fileSize(*path));
}

void Klippet::clearLocalFiles() const {
    // The full path may be a web address here; deleteMediaFile then declines it and nothing is
    // removed.
    MediaPaths::deleteMediaFile(firstFrameURLFullPath());
    MediaPaths::deleteMediaFile(movieURLFullPath());
}

void Klippet::clearCachedFiles() const {
    MediaPaths::deleteCachedFile(firstFrameURLCachePath());
    MediaPaths::deleteCachedFile(movieURLCachePath());
}

Status Klippet::deleteLocalKlippet() {
    // The file paths are worked out from the row's own attributes, so this runs while the row
    // still exists.
    clearLocalFiles();
    return deleteAndSave(*this, nullptr);
}

Status Klippet::deleteRemoteKlippet() {
    clearLocalFiles();
    // `feeds()` may be null, in which case only the klippet's row is deleted.
    return deleteAndSave(*this, feeds());
}

}  // namespace rh
