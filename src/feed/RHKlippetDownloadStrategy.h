// RHKlippetDownloadStrategy: keeps the files around the klippet in view downloading, one at a time,
// most wanted first. Each time its list configures a row it plans the wanted files (Plan below),
// drops those already cached, starts the most wanted remaining one through the blob download
// manager and cancels every other download of its previous plan (a cancelled download loses its
// partial file and reports nothing here); when every wanted file is cached nothing is cancelled
// and the old plan stays. When a download ends it moves the file to its cache name and goes on with
// the next wanted file. The row's cell hears of its own video and first frame only.
//
// Plan for row r (n rows; only klippets of the service are planned), most wanted first: the
// current first frame, the current video, the next row's first frame, the previous row's first
// frame, the next video, the first frame of row r + 2, the previous video. With forwardOnly the
// previous row is never planned. A file counts as cached when the cache file named after its URL's
// path or the one named after its URL's full text exists. A finished file whose extension is "MP4"
// in any case goes to the path-named cache file, any other to the full-text-named one.
//
// A wanted file that another owner is already downloading is not started twice; the strategy
// hears of its end only when it is among that download's delegates, and otherwise it waits for the
// next plan.
//
// Main thread only: plans run inside the list's row configuration and the download manager calls
// back on the main queue.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "content/QFBlobDownloader.h"
#include "platform/base/Error.h"
#include "platform/foundation/IndexPath.h"

namespace rh {

class Klippet;
class RHFetchResultsController;

// What the strategy asks of the cell of the row in view (RHKlippetTableViewCell).
class RHKlippetDownloadCell {
public:
    virtual ~RHKlippetDownloadCell() = default;
    virtual void configureWithIndexPath(IndexPath indexPath, std::shared_ptr<Klippet> klippet) = 0;
    virtual void downloadCoverFinished(const std::string& path) = 0;
    virtual void downloadVideoFinished(const std::string& path) = 0;
    virtual void updateDownloadVideoProgress(float progress) = 0;
    virtual void failedDownloadCover(const std::optional<Error>& error) = 0;
    virtual void failedDownloadVideo(const std::optional<Error>& error) = 0;
};

class RHKlippetDownloadStrategy final : public QFBlobDownloaderDelegate,
                                        public std::enable_shared_from_this<RHKlippetDownloadStrategy> {
public:
    static constexpr size_t kWantedCapacity = 7;

    static std::shared_ptr<RHKlippetDownloadStrategy> makeStrategyWithContext(
        std::shared_ptr<RHFetchResultsController> context);

    // Binds the cell to the row's klippet, then plans for the row.
    void moveToIndexPath(IndexPath indexPath, const std::shared_ptr<RHKlippetDownloadCell>& cell,
                         const std::shared_ptr<Klippet>& klippet);
    // Cancels the running download of every URL of the stack (the stack itself stays).
    void cancelDownloading();

    bool forwardOnly() const { return forwardOnly_; }
    void setForwardOnly(bool forwardOnly) { forwardOnly_ = forwardOnly; }
    std::shared_ptr<RHFetchResultsController> context() const { return context_; }
    // The wanted files of the last plan, most wanted last.
    const std::vector<std::string>& stack() const { return stack_; }
    std::shared_ptr<Klippet> currentKlippet() const { return currentKlippet_; }
    std::shared_ptr<RHKlippetDownloadCell> currentCell() const { return currentCell_; }

    // A file is cached under either cache name of its URL.
    static bool isURLCached(const std::string& url);
    // Where a finished download of `url` whose file is `path` goes.
    static std::optional<std::string> cachePathForDownload(const std::string& url, const std::string& path);

    // Downloader callbacks (main thread).
    void downloadDidReceiveData(const std::shared_ptr<QFBlobDownloader>& download, uint64_t received,
                                uint64_t total) override;
    void downloadDidStopWithError(const std::shared_ptr<QFBlobDownloader>& download, const Error& error) override;
    void downloadDidFinishWithSucces(const std::shared_ptr<QFBlobDownloader>& download, bool success,
                                     const std::optional<std::string>& path) override;
    unsigned respondsTo() const override { return Progress | Failure | Completion; }

    explicit RHKlippetDownloadStrategy(std::shared_ptr<RHFetchResultsController> context);

private:
    void resetStackWithIndexPath(IndexPath indexPath);
    // Advances past `url` when it is the download the stack waits on (the last entry).
    void popStack(const std::string& url);
    void advance();
    void startIfNeeded(const std::string& url);
    bool isCurrentVideo(const std::string& url) const;
    bool isCurrentCover(const std::string& url) const;

    std::shared_ptr<RHFetchResultsController> context_;
    std::vector<std::string> stack_;
    bool forwardOnly_ = false;
    std::shared_ptr<Klippet> currentKlippet_;
    std::shared_ptr<RHKlippetDownloadCell> currentCell_;
};

}  // namespace rh
