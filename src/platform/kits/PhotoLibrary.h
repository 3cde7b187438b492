// PhotoLibrary: our stand-in for the phone's photo library, backed by a folder of the app home
// ("<home>/photos").
//
// - Authorisation status: not determined (the default), denied or authorised; settable (the
//   device settings in tests). A save while not determined counts as the user's yes and leaves
//   the status authorised.
// - Saving a video to the saved-photos album copies the file into the library folder under a new
//   name and answers (source path, error, context) on the main queue, once. Denied access, a
//   missing file or a file that is not a movie (no MPEG-4 or QuickTime header) answers an error
//   (domain "com.reelhop.photos") and copies nothing.
// - Every save that reached the library is recorded (source and library path) for tests.
// - Library pictures are the JPEG and PNG files of the library folder (a JPEG may carry an EXIF
//   orientation tag); `pictureAssets` lists them by name.
// - A picture kept only in the cloud is a record "<name>.cloud" in the folder: a JSON object whose
//   "url" (http or https) holds the picture's bytes. It is listed with the pictures (cloudOnly);
//   requestImageData with network access downloads it through the net layer, keeps the bytes in
//   the folder as "<name>" (a picture name; ".jpg" added when it is not one) and removes the record.
//
// Safe from any thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Error.h"

namespace rh {

class Image;

inline constexpr std::string_view kPhotoLibraryErrorDomain = "com.reelhop.photos";

enum class PhotoLibraryErrorCode : int64_t {
    AccessDenied = 1,    // "The user has denied the application access to their media."
    NotAVideo = 2,       // the file is missing or not a movie
    WriteFailed = 3,     // the copy could not be made
    FetchFailed = 4,     // a cloud picture's download was answered with an error status
};

enum class PhotoAuthorizationStatus : int { NotDetermined = 0, Restricted = 1, Denied = 2, Authorized = 3 };

struct SavedLibraryVideo {
    std::string sourcePath;
    std::string libraryPath;
};

// A picture of the library: the file that holds it (a cloud record for a picture kept only in the
// cloud).
struct PhotoLibraryAsset {
    std::string path;
    bool cloudOnly = false;
};

// How requestImageData may get a picture's bytes.
struct ImageDataRequestOptions {
    // A picture kept only in the cloud is downloaded only when this is set.
    bool networkAccessAllowed = false;
    // Download progress (0 to 1) and the download's error, off the main thread.
    std::function<void(double progress, const std::optional<Error>& error)> progressHandler;
};

class PhotoLibrary {
public:
    using SaveCallback = std::function<void(const std::string& path, std::optional<Error> error, void* context)>;

    static PhotoAuthorizationStatus authorizationStatus();
    static void setAuthorizationStatus(PhotoAuthorizationStatus status);

    // "<home>/photos".
    static std::string libraryPath();
    // A file that begins like an MPEG-4 or QuickTime movie.
    static bool isVideoAtPathCompatibleWithSavedPhotosAlbum(const std::string& path);
    static void saveVideoAtPathToSavedPhotosAlbum(const std::string& path, SaveCallback callback,
                                                  void* context = nullptr);

    // The asset-library form of a save: copies the video into the library as "<UUID>.mp4" and
    // answers "assets-library://asset/asset.mp4?id=<UUID>&ext=mp4" (or an error and "") once, on
    // the library's own thread (not the main thread). Access and compatibility as above.
    using AssetCallback = std::function<void(const std::string& assetURL, std::optional<Error> error)>;
    static void writeVideoToSavedPhotosAlbum(const std::string& path, AssetCallback callback);
    // The library file of an asset URL written above; nullopt for any other URL.
    static std::optional<std::string> pathForAssetURL(const std::string& assetURL);
    // Tests: every file counts as incompatible / every write fails.
    static void setVideoIncompatibleForTesting(bool incompatible);
    static void setWriteFailsForTesting(bool fails);

    static std::vector<SavedLibraryVideo> savedVideos();
    // Writes a picture into the library as "<UUID>.png" and answers on the main queue, once: none, or
    // an error (denied access; a failed write, also under setWriteFailsForTesting).
    using ImageSaveCallback = std::function<void(std::optional<Error> error)>;
    static void saveImageToSavedPhotosAlbum(const std::shared_ptr<const Image>& image, ImageSaveCallback callback);
    // The library's pictures (".jpg", ".jpeg", ".png" in any case), sorted by file name.
    static std::vector<PhotoLibraryAsset> pictureAssets();
    // The library's videos (".mp4", ".mov", ".m4v" in any case), sorted by file name.
    static std::vector<PhotoLibraryAsset> videoAssets();
    static bool isVideoFileName(const std::string& path);
    // An asset's library URL: the "file://" URL of its file.
    static std::string libraryURLForPath(const std::string& path);
    // The file of a library URL: only a picture or video lying directly in the library folder;
    // nullopt for any other URL (another folder, "..", a missing file, another kind of file).
    static std::optional<std::string> assetForURL(const std::string& url);
    // True for a cloud record's name ("<name>.cloud").
    static bool isCloudRecordName(const std::string& path);
    // The bytes of a library picture, answered once on the main queue: a file's bytes; a cloud
    // record's downloaded when network access is allowed (see above). None when the picture cannot
    // be had: a cloud record without network access, an unreadable record, a URL that is not http(s),
    // a failed download or an answer that is not 2xx (the last two also reported to progressHandler).
    using ImageDataHandler = std::function<void(std::optional<std::vector<uint8_t>> data)>;
    static void requestImageData(const PhotoLibraryAsset& asset, ImageDataRequestOptions options,
                                 ImageDataHandler handler);
    static void resetForTesting();
};

}  // namespace rh
