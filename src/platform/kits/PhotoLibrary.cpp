/*
 * Serves a folder of files as the photo library. Listings scan the folder anew, so the disk
 * decides what exists; the shared state holds only the permission, the record of saved videos and
 * the test switches. Its mutex is held for short blocks and released before files are copied or
 * callbacks run. The two methods that save to the album work on the calling thread and answer on
 * the main queue, writeVideoToSavedPhotosAlbum works and answers on the library's serial queue,
 * and requestImageData reads or downloads through that queue and answers on the main one.
 */
#include "platform/kits/PhotoLibrary.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

#include "platform/base/Log.h"
#include "platform/base/Result.h"
#include "platform/base/Url.h"
#include "platform/base/Uuid.h"
#include "platform/dispatch/Executor.h"
#include "platform/dispatch/Queues.h"
#include "platform/base/Value.h"
#include "platform/foundation/AppFolders.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/base/TestingResets.h"
#include "platform/net/HttpSession.h"

namespace rh {

namespace photo_library {

struct State {
    std::mutex mu;
    PhotoAuthorizationStatus status = PhotoAuthorizationStatus::NotDetermined;
    std::vector<SavedLibraryVideo> saved;
    bool incompatible = false;
    bool writeFails = false;
};

State& state() {
    // Not freed, so that tasks still running on a queue while the process exits find a live mutex.
    static State* s = new State;  // lives for the process
    return *s;
}

Error photoError(PhotoLibraryErrorCode code, std::string_view text) {
    return Error(std::string(kPhotoLibraryErrorDomain), int64_t(code), text);
}

// Why a save of the file may not happen: denied access (a save while undetermined counts as the
// user's yes) or a file that is not a movie; nullopt when it may.
std::optional<Error> saveRefusal(const std::string& path) {
    {
        // This block must end before the movie check below, which locks the same mutex and would
        // deadlock. The status is settled first, so saving a text file while undetermined leaves
        // access authorized although the save is refused.
        std::lock_guard lock(state().mu);
        auto& status = state().status;
        if (status == PhotoAuthorizationStatus::NotDetermined) status = PhotoAuthorizationStatus::Authorized;
        if (status != PhotoAuthorizationStatus::Authorized)
            return photoError(PhotoLibraryErrorCode::AccessDenied,
                              "The user has denied the application access to their media.");
    }
    if (!PhotoLibrary::isVideoAtPathCompatibleWithSavedPhotosAlbum(path))
        return photoError(PhotoLibraryErrorCode::NotAVideo, "The video is not compatible with the photo album.");
    return std::nullopt;
}

}  // namespace photo_library

PhotoAuthorizationStatus PhotoLibrary::authorizationStatus() {
    std::lock_guard lock(photo_library::state().mu);
    return photo_library::state().status;
}

void PhotoLibrary::setAuthorizationStatus(PhotoAuthorizationStatus status) {
    std::lock_guard lock(photo_library::state().mu);
    photo_library::state().status = status;
}

std::vector<PhotoLibraryAsset> PhotoLibrary::pictureAssets() {
    std::vector<PhotoLibraryAsset> pictures;
    std::error_code ec;
    // The error-code forms keep the scan from throwing. A missing folder sets ec at once and gives
    // an empty list; an error midway ends the scan with what was found so far.
    for (std::filesystem::directory_iterator it(libraryPath(), ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        std::string ext = it->path().extension().string();
        // The cast matters: std::tolower is undefined for negative values, which a plain char can
        // hold for bytes above 127.
        for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
        if (ext == ".jpg" || ext == ".jpeg" || ext == ".png") pictures.push_back({it->path().string()});
        else if (isCloudRecordName(it->path().string())) pictures.push_back({it->path().string(), true});
    }
    // Directory order is unspecified, so sorting gives callers repeatable indices. The comparison
    // goes character by character: "IMG_10.jpg" comes before "IMG_9.jpg".
    std::sort(pictures.begin(), pictures.end(),
              [](const PhotoLibraryAsset& a, const PhotoLibraryAsset& b) { return a.path < b.path; });
    return pictures;
}

namespace photo_library {
std::string lowerExtension(const std::string& path) {
    std::string ext = std::filesystem::path(path).extension().string();
    for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}
bool isPictureName(const std::string& path) {
    const std::string ext = lowerExtension(path);
    return ext == ".jpg" || ext == ".jpeg" || ext == ".png";
}
}  // namespace photo_library

bool PhotoLibrary::isCloudRecordName(const std::string& path) {
    const std::filesystem::path file(path);
    // Only the last extension counts: "beach.jpg.cloud" is a record, not a picture. A file named
    // just ".cloud" has no extension for std::filesystem and does not qualify.
    return photo_library::lowerExtension(path) == ".cloud" && !file.stem().string().empty();
}

bool PhotoLibrary::isVideoFileName(const std::string& path) {
    const std::string ext = photo_library::lowerExtension(path);
    return ext == ".mp4" || ext == ".mov" || ext == ".m4v";
}

std::vector<PhotoLibraryAsset> PhotoLibrary::videoAssets() {
    std::vector<PhotoLibraryAsset> videos;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(libraryPath(), ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        if (isVideoFileName(it->path().string())) videos.push_back({it->path().string()});
    }
    std::sort(videos.begin(), videos.end(),
              [](const PhotoLibraryAsset& a, const PhotoLibraryAsset& b) { return a.path < b.path; });
    return videos;
}

std::string PhotoLibrary::libraryURLForPath(const std::string& path) { return Url::fromFilePath(path).toString(); }

// Maps a file URL back to a library file, and only to a regular file lying directly in the library
// folder under a picture, video or cloud record name. Anything else gives nullopt.
std::optional<std::string> PhotoLibrary::assetForURL(const std::string& url) {
    auto parsed = Url::parse(url);
    if (!parsed.ok() || !parsed->isFile()) return std::nullopt;
    const std::filesystem::path file(parsed->filePath());
    const std::string name = file.filename().string();
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    if (!photo_library::isPictureName(name) && !isVideoFileName(name) && !isCloudRecordName(name)) return std::nullopt;
    std::error_code ec;
    // Both folders are resolved, links and ".." included, so that different spellings compare
    // equal: "photos/../photos/a.jpg" is accepted, while "photos/sub/a.jpg" has another parent and
    // is refused. A missing folder is no error here; the file test below refuses it.
    const auto folder = std::filesystem::weakly_canonical(libraryPath(), ec);
    if (ec) return std::nullopt;
    const auto parent = std::filesystem::weakly_canonical(file.parent_path(), ec);
    if (ec || parent != folder) return std::nullopt;
    // Rebuilt from the resolved folder, so the answer may be spelled differently from the URL's
    // path, or from a listed path when the home folder is reached through a link.
    const auto inside = folder / name;
    if (!std::filesystem::is_regular_file(inside, ec)) return std::nullopt;
    return inside.string();
}

std::string PhotoLibrary::libraryPath() { return (std::filesystem::path(AppFolders::home()) / "photos").string(); }

bool PhotoLibrary::isVideoAtPathCompatibleWithSavedPhotosAlbum(const std::string& path) {
    {
        std::lock_guard lock(photo_library::state().mu);
        if (photo_library::state().incompatible) return false;
    }
    std::error_code ec;
    if (path.empty() || !std::filesystem::is_regular_file(path, ec)) return false;
    std::ifstream in(path, std::ios::binary);
    std::array<char, 8> head{};
    // A movie file opens with a box: four bytes of size, then four letters of type. For 00 00 00
    // 18 66 74 79 70 the letters are "ftyp", which passes. A file shorter than 8 bytes fails the
    // read. The extension plays no part.
    if (!in.read(head.data(), head.size())) return false;
    const std::string_view box(head.data() + 4, 4);
    return box == "ftyp" || box == "moov" || box == "mdat" || box == "wide" || box == "free";
}

void PhotoLibrary::saveVideoAtPathToSavedPhotosAlbum(const std::string& path, SaveCallback callback, void* context) {
    std::optional<Error> error = photo_library::saveRefusal(path);
    if (!error) {
        const std::filesystem::path folder(libraryPath());
        // A fresh name for each save lets the same video be saved twice; copy_file as called here
        // fails when the target exists.
        std::filesystem::path target = folder / (makeUuid() + std::filesystem::path(path).extension().string());
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        if (!ec) std::filesystem::copy_file(path, target, ec);
        if (ec) {
            // Clears away a partial copy. The call overwrites ec, so the failure has to be decided
            // before it and the reported error must not be drawn from ec afterwards.
            std::filesystem::remove(target, ec);
            error = photo_library::photoError(PhotoLibraryErrorCode::WriteFailed, "The video could not be saved.");
        } else {
            std::lock_guard lock(photo_library::state().mu);
            photo_library::state().saved.push_back({path, target.string()});
        }
    }
    if (error) RH_LOG(Info) << "photo library: " << error->debugDescription();
    // Refusals are posted too, so the callback has one path for success and failure. The context
    // pointer is only passed along; whatever it points to must live until the callback has used
    // it.
    mainQueue().post(Task([callback = std::move(callback), path, error = std::move(error), context] {
        if (callback) callback(path, error, context);
    }));
}

void PhotoLibrary::saveImageToSavedPhotosAlbum(const std::shared_ptr<const Image>& image, ImageSaveCallback callback) {
    std::optional<Error> error;
    bool writeFails = false;
    {
        std::lock_guard lock(photo_library::state().mu);
        auto& status = photo_library::state().status;
        if (status == PhotoAuthorizationStatus::NotDetermined) status = PhotoAuthorizationStatus::Authorized;
        if (status != PhotoAuthorizationStatus::Authorized)
            error = photo_library::photoError(PhotoLibraryErrorCode::AccessDenied,
                                              "The user has denied the application access to their media.");
        // Read under the same lock as the status and kept in a local, so encoding and writing need
        // no lock.
        writeFails = photo_library::state().writeFails;
    }
    if (!error) {
        std::vector<uint8_t> bytes;
        bool encoded = false;
        if (image) {
            auto png = ImageCodec::encodePNG(*image);
            if (png.ok()) {
                bytes = std::move(*png);
                encoded = true;
            }
        }
        const std::filesystem::path folder(libraryPath());
        const std::filesystem::path target = folder / (makeUuid() + ".png");
        std::error_code ec;
        // From here ec carries the first failure and the later steps are skipped once it is set. A
        // null image or a failed encoding therefore ends in the same write error as a full disk.
        if (writeFails || !encoded) ec = std::make_error_code(std::errc::io_error);
        if (!ec) std::filesystem::create_directories(folder, ec);
        if (!ec) {
            auto written = ImageCodec::writeFileAtomically(target.string(), bytes);
            if (!written.ok()) ec = std::make_error_code(std::errc::io_error);
        }
        if (ec) error = photo_library::photoError(PhotoLibraryErrorCode::WriteFailed, "The picture could not be saved.");
    }
    if (error) RH_LOG(Info) << "photo library: " << error->debugDescription();
    mainQueue().post(Task([callback = std::move(callback), error = std::move(error)] {
        if (callback) callback(error);
    }));
}

std::vector<SavedLibraryVideo> PhotoLibrary::savedVideos() {
    std::lock_guard lock(photo_library::state().mu);
    return photo_library::state().saved;
}

void PhotoLibrary::resetForTesting() {
    // Only the state in memory is reset; files already saved stay in the folder.
    std::lock_guard lock(photo_library::state().mu);
    photo_library::state().status = PhotoAuthorizationStatus::NotDetermined;
    photo_library::state().saved.clear();
    photo_library::state().incompatible = false;
    photo_library::state().writeFails = false;
}

void PhotoLibrary::setVideoIncompatibleForTesting(bool incompatible) {
    std::lock_guard lock(photo_library::state().mu);
    photo_library::state().incompatible = incompatible;
}

void PhotoLibrary::setWriteFailsForTesting(bool fails) {
    std::lock_guard lock(photo_library::state().mu);
    photo_library::state().writeFails = fails;
}

namespace photo_library {
constexpr std::string_view kAssetPrefix = "assets-library://asset/asset.mp4?id=";
constexpr std::string_view kAssetSuffix = "&ext=mp4";

// Checks the 8-4-4-4-12 layout: dashes at 8, 13, 18 and 23, hex digits of either case elsewhere.
// An id that passes holds no slash or dot, so it can serve as a plain file name.
bool isUuidText(std::string_view text) {
    if (text.size() != 36) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? c != '-' : !std::isxdigit(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

// The library's own thread.
SerialQueue& libraryQueue() {
    static SerialQueue* queue = new SerialQueue("photo-library");  // lives for the process
    return *queue;
}
}  // namespace photo_library

std::optional<std::string> PhotoLibrary::pathForAssetURL(const std::string& assetURL) {
    using namespace photo_library;
    // A full URL has 36 characters of prefix, 36 of id and 8 of suffix, 80 in all, so the substr
    // below takes 80 - 36 - 8 = 36 characters from position 36. The length test keeps that
    // subtraction from wrapping.
    if (assetURL.size() <= kAssetPrefix.size() + kAssetSuffix.size() || assetURL.rfind(kAssetPrefix, 0) != 0 ||
        !assetURL.ends_with(kAssetSuffix))
        return std::nullopt;
    const std::string id =
        assetURL.substr(kAssetPrefix.size(), assetURL.size() - kAssetPrefix.size() - kAssetSuffix.size());
    if (!isUuidText(id)) return std::nullopt;
    // The path is only computed; the file may be missing.
    return (std::filesystem::path(libraryPath()) / (id + ".mp4")).string();
}

// The whole save, callback included, runs on the library queue. The callback has to move to the
// main thread itself for main-thread work, and while it runs, later reads and saves on this queue
// wait.
void PhotoLibrary::writeVideoToSavedPhotosAlbum(const std::string& path, AssetCallback callback) {
    photo_library::libraryQueue().post(Task([path, callback = std::move(callback)] {
        std::optional<Error> error = photo_library::saveRefusal(path);
        bool writeFails = false;
        {
            std::lock_guard lock(photo_library::state().mu);
            writeFails = photo_library::state().writeFails;
        }
        std::string assetURL;
        if (!error) {
            const std::string id = makeUuid();
            const std::filesystem::path folder(libraryPath());
            // The copy is named ".mp4" whatever the source's extension, because pathForAssetURL
            // rebuilds exactly this name from the id in the asset URL.
            const std::filesystem::path target = folder / (id + ".mp4");
            std::error_code ec;
            if (writeFails) ec = std::make_error_code(std::errc::io_error);
            if (!ec) std::filesystem::create_directories(folder, ec);
            if (!ec) std::filesystem::copy_file(path, target, ec);
            if (ec) {
                std::filesystem::remove(target, ec);
                error = photo_library::photoError(PhotoLibraryErrorCode::WriteFailed, "The video could not be saved.");
            } else {
                assetURL = std::string(photo_library::kAssetPrefix) + id + std::string(photo_library::kAssetSuffix);
                // The lock ends with this block, before the callback runs, so the callback can
                // call savedVideos and finds the new entry there.
                std::lock_guard lock(photo_library::state().mu);
                photo_library::state().saved.push_back({path, target.string()});
            }
        }
        if (error) RH_LOG(Info) << "photo library: " << error->debugDescription();
        if (callback) callback(assetURL, error);
    }));
}
namespace photo_library {

HttpSession& cloudSession() {
    static std::shared_ptr<HttpSession>* session = new std::shared_ptr<HttpSession>(HttpSession::create());
    return **session;
}

std::optional<std::vector<uint8_t>> readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    // An empty file gives an empty vector; nullopt means that the file could not be opened.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The download URL of a cloud record: its JSON's "url", http or https only.
Result<std::string> cloudURL(const std::string& recordPath) {
    auto bytes = readBytes(recordPath);
    if (!bytes) return Error::invalidArgument("the cloud record cannot be read");
    auto json = Value::fromJson(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    if (!json.ok() || !(*json)["url"].isString()) return Error::invalidArgument("the cloud record holds no URL");
    const std::string url = (*json)["url"].stringValue();
    auto parsed = Url::parse(url);
    if (!parsed.ok() || (parsed->scheme() != "http" && parsed->scheme() != "https"))
        return Error::invalidArgument("the cloud record's URL is not http(s)");
    return url;
}

// Where the downloaded bytes of a record stay: "<name>", with ".jpg" when that is no picture name.
std::string keptPicturePath(const std::string& recordPath) {
    // "beach.png.cloud" becomes "beach.png", "beach.cloud" becomes "beach.jpg" and
    // "beach.heic.cloud" becomes "beach.heic.jpg". The bytes are not converted; the added
    // extension makes pictureAssets list the file.
    std::filesystem::path kept = std::filesystem::path(recordPath).replace_extension();
    if (!isPictureName(kept.string())) kept += ".jpg";
    return kept.string();
}

}  // namespace photo_library

// Fetches a picture's bytes: a local file is read on the library queue, a cloud record is
// downloaded first. The handler hears the bytes or nullopt through the main queue, whichever way
// the request ends.
void PhotoLibrary::requestImageData(const PhotoLibraryAsset& asset, ImageDataRequestOptions options,
                                    ImageDataHandler handler) {
    using namespace photo_library;
    auto answer = [handler = std::move(handler)](std::optional<std::vector<uint8_t>> data) {
        mainQueue().post(Task([handler, data = std::move(data)]() mutable {
            if (handler) handler(std::move(data));
        }));
    };
    const std::string path = asset.path;
    // The name decides, not the asset's own flag, so an asset built from a bare path is treated
    // correctly.
    if (!isCloudRecordName(path)) {
        libraryQueue().post(Task([path, answer] { answer(readBytes(path)); }));
        return;
    }
    // Without network access a record gives nullopt at once, and the progress handler hears
    // nothing.
    if (!options.networkAccessAllowed) {
        answer(std::nullopt);
        return;
    }
    auto progress = std::move(options.progressHandler);
    libraryQueue().post(Task([path, answer, progress] {
        auto fail = [answer, progress](const Error& error) {
            RH_LOG(Info) << "photo library: cloud picture failed: " << error.debugDescription();
            // The progress handler is the only one told the reason. It runs here on the library
            // queue, before the empty answer is posted to the main queue.
            if (progress) progress(0, error);
            answer(std::nullopt);
        };
        auto url = cloudURL(path);
        if (!url.ok()) {
            fail(url.error());
            return;
        }
        TaskOptions taskOptions;
        // Completing on the library queue keeps the file changes below in sequence with its other
        // reads and saves. The queue is not blocked during the transfer itself.
        taskOptions.completionQueue = &libraryQueue();
        taskOptions.downloadProgress = [progress](const TransferProgress& p) {
            if (progress) progress(p.fractionCompleted(), std::nullopt);
        };
        auto task = cloudSession().dataTask(
            HttpRequest(*url),
            [path, answer, fail](Result<HttpResult> result) {
                if (!result.ok()) {
                    fail(result.error());
                    return;
                }
                const int status = result->response.statusCode();
                // An answer such as 404 still carries a body; without this test its error page
                // would be stored as the picture.
                if (status < 200 || status > 299) {
                    fail(photoError(PhotoLibraryErrorCode::FetchFailed, "the cloud answered " + std::to_string(status)));
                    return;
                }
                // The picture is now on the device: its bytes replace the record.
                const std::string kept = keptPicturePath(path);
                // The record goes only after the bytes are written. If writing fails, the record
                // stays for another download, and the handler still gets the picture. After
                // success the asset's old path no longer exists, so callers should list the
                // pictures again.
                if (ImageCodec::writeFileAtomically(kept, result->body).ok()) {
                    std::error_code ec;
                    std::filesystem::remove(path, ec);
                } else {
                    RH_LOG(Warning) << "photo library: the downloaded picture could not be kept";
                }
                // Comes last because it moves the body away, which the write above still needs.
                answer(std::move(result->body));
            },
            taskOptions);
        task->resume();
    }));
}

RH_TESTING_RESET(Platform, [] { PhotoLibrary::resetForTesting(); });

}  // namespace rh
