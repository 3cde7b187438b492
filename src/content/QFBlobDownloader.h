// QFBlobDownloader: one download of a klippet video, first-frame picture, song preview or archive
// into a folder, as an operation of the download manager's queue (QFBlobDownloadManager.h).
//
// Road of a download: the queue's thread runs main(), which starts a worker thread with a run loop
// of its own and waits there until the download has completed, so the download keeps its queue
// slot to the end. On the worker: a finished file already at the target path completes at once
// when a download of the same URL left it there (each finished file carries its URL in an extended
// attribute; two URLs may share a file name), or, when cacheCheckWithServer is set, when a HEAD
// check finds the server's "Last-Modified" no later than the file's date; otherwise a GET streams
// the body into a temporary file (folder + a new UUID) through a buffer written in blocks of just
// over 1 MiB, a 1 s timer samples the transfer rate, and the end moves the temporary file to the
// target path (folder + the URL's last path component, decoded, without query or fragment).
//
// Every callback (first response, progress, error, completion) is posted to the main queue in the
// order the events happened (progress reports are coalesced: at most one waits at a time, carrying
// the figures of when it runs); each goes to the block first (when set), then to the delegate (when
// set and alive and answering it). Every download ends with exactly one completion, an error (when
// there is one) before it, also when it is cancelled before it ran. A failure or a cancellation
// never leaves the temporary file behind; the previous file at the target path stays until a new
// download has finished.
//
// Errors (domain "com.ovrenta.qfblobdownload"): 0 the URL cannot be fetched (not http or https,
// does not parse, or its last path component decodes to "", "." or ".."); 1 the transfer failed
// (also a body shorter than its Content-Length); 2 the answer's status is 400 or more ("httpStatus"
// in the user info); 3 the free space is below the announced length. File-system failures of the
// temporary file, the final move or the date stamp are reported with their own errors.
//
// Threads: made and configured on any thread before it is queued; cancelDownloadAndRemoveFile from
// any thread; the figures (receivedDataLength, speedRate, ...) are written on the worker and may be
// read anywhere.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/base/Error.h"
#include "platform/dispatch/Queues.h"
#include "platform/net/HttpMessage.h"

namespace rh {

class HttpSession;
class HttpTask;
class QFBlobDownloader;

inline constexpr std::string_view kQFBlobDownloadErrorDomain = "com.ovrenta.qfblobdownload";
enum class QFBlobDownloadErrorCode : int64_t {
    InvalidURL = 0,
    ConnectionFailed = 1,
    HttpError = 2,
    NotEnoughFreeDiskSpace = 3,
};
// User-info key of error 2: the status code.
inline constexpr std::string_view kQFBlobDownloadHttpStatusKey = "httpStatus";

// The four callbacks. Every method is optional: a delegate answers those whose bit it sets in
// respondsTo() (all four by default). Called on the main thread.
class QFBlobDownloaderDelegate {
public:
    enum Callback : unsigned { FirstResponse = 1, Progress = 2, Failure = 4, Completion = 8, All = 15 };
    virtual ~QFBlobDownloaderDelegate() = default;
    virtual unsigned respondsTo() const { return All; }
    virtual void downloadDidReceiveFirstResponse(const std::shared_ptr<QFBlobDownloader>& download,
                                                 const HttpResponse& response) {}
    virtual void downloadDidReceiveData(const std::shared_ptr<QFBlobDownloader>& download, uint64_t received,
                                        uint64_t total) {}
    virtual void downloadDidStopWithError(const std::shared_ptr<QFBlobDownloader>& download, const Error& error) {}
    // `path` is the target path (also after a failed move), nullopt after a failed transfer.
    virtual void downloadDidFinishWithSucces(const std::shared_ptr<QFBlobDownloader>& download, bool success,
                                             const std::optional<std::string>& path) {}
};

using QFFirstResponseBlock = std::function<void(const HttpResponse& response)>;
// Bytes received, bytes expected (-1 when the server gave no length), seconds left (remainingTime).
using QFProgressBlock = std::function<void(float received, float expected, int32_t remainingTime)>;
using QFErrorBlock = std::function<void(const Error& error)>;
using QFCompleteBlock = std::function<void(bool success, const std::optional<std::string>& path)>;

class QFBlobDownloader : public Operation {
public:
    // `session` sends the requests (the manager's); nullptr uses QFBlobDownloadManager::session().
    QFBlobDownloader(std::string url, std::string downloadPath, std::weak_ptr<QFBlobDownloaderDelegate> delegate,
                     std::shared_ptr<HttpSession> session = nullptr);
    QFBlobDownloader(std::string url, std::string downloadPath, QFFirstResponseBlock firstResponse,
                     QFProgressBlock progress, QFErrorBlock error, QFCompleteBlock complete,
                     std::shared_ptr<HttpSession> session = nullptr);
    ~QFBlobDownloader() override;

    // The forms of the product's initialisers.
    static std::shared_ptr<QFBlobDownloader> initWithURL(std::string url, std::string downloadPath,
                                                         std::weak_ptr<QFBlobDownloaderDelegate> delegate);
    static std::shared_ptr<QFBlobDownloader> initWithURL(std::string url, std::string downloadPath,
                                                         QFFirstResponseBlock firstResponse, QFProgressBlock progress,
                                                         QFErrorBlock error, QFCompleteBlock complete);

    const std::string& downloadURL() const { return url_; }
    // The target folder; "" until the manager gives the default one.
    std::string pathToDownloadDirectory() const;
    void setPathToDownloadDirectory(std::string folder);
    // The URL's last path component, decoded; nullopt when the URL gives no usable file name.
    std::optional<std::string> fileName() const;
    // The file name a download of `url` is saved under: its last path component, decoded, without
    // query or fragment; nullopt when that names no file of a folder.
    static std::optional<std::string> fileNameForURL(const std::string& url);
    // Target folder + fileName (nullopt without a usable name).
    std::optional<std::string> pathToFile() const;
    // Target folder + a UUID made on first request and kept.
    std::string tempPathToFile() const;

    bool cacheCheckWithServer() const { return cacheCheck_.load(); }
    void setCacheCheckWithServer(bool v) { cacheCheck_.store(v); }

    std::shared_ptr<QFBlobDownloaderDelegate> delegate() const;
    void setDelegate(std::weak_ptr<QFBlobDownloaderDelegate> delegate);

    int64_t expectedDataLength() const { return expected_.load(); }
    int64_t receivedDataLength() const { return received_.load(); }
    int32_t speedRate() const { return speedRate_.load(); }
    // -1 while the rate is below 1 byte/s, else (expected - received) / rate in 32-bit arithmetic:
    // the difference is cut to 32 bits (as the product's 32-bit integers do), then divided,
    // rounding toward zero.
    int32_t remainingTime() const;
    // The "Last-Modified" text of the answer ("" when none).
    std::string httpLastModifiedString() const;
    // True while the transfer runs.
    bool hasConnection() const { return connected_.load(); }

    // One tick of the rate timer: a new sample of the bytes received since the previous tick
    // (at most 6 kept), the rate their integer average. Public for tests of the rate rules.
    void sampleTransferRate();
    // For tests of the rate rules: sets the figures the timer and remainingTime read.
    void setFiguresForTesting(int64_t expected, int64_t received);

    // Stops the transfer, deletes the temporary file (whatever `remove` says), reports a failed
    // completion. A download that has not started yet never starts and still reports it.
    void cancelDownloadAndRemoveFile(bool remove);
    // Whether cancelDownloadAndRemoveFile was called (its completion may still be on its way).
    bool cancelAsked() const { return cancelAsked_.load(); }
    // This download waits until `other` has finished.
    void addDependentDownload(const std::shared_ptr<Operation>& other);

protected:
    void main() override;
    void cancelRequested() override {}

private:
    enum class Phase { Queued, Running, Done };
    struct Worker;

    std::shared_ptr<QFBlobDownloader> self();
    // Worker-thread steps.
    void start();
    bool fileUnchangedOnServer(const std::string& path);
    void didReceiveResponse(const HttpResponse& response);
    void didReceiveData(Bytes chunk);
    void didEnd(Result<HttpResponse> end);
    Status flushBuffer();
    void failAndCancel(const Error& error);
    void cancelOnWorker();
    void notifyFromCompletionWithSuccess(bool success, std::optional<std::string> path);
    void finishWorker();
    // Posting to the main queue.
    void reportFirstResponse(const HttpResponse& response);
    void reportProgress();
    void reportError(const Error& error);
    void reportCompletion(bool success, std::optional<std::string> path);
    Error makeError(QFBlobDownloadErrorCode code, const std::string& description, Value extra = Value()) const;

    const std::string url_;
    mutable std::mutex mu_;  // folder, temporary name, delegate, phase, last-modified text
    std::string folder_;
    mutable std::string tempName_;
    std::weak_ptr<QFBlobDownloaderDelegate> delegate_;
    QFFirstResponseBlock firstResponseBlock_;
    QFProgressBlock progressBlock_;
    QFErrorBlock errorBlock_;
    QFCompleteBlock completeBlock_;
    std::shared_ptr<HttpSession> session_;
    std::atomic<bool> cacheCheck_{false};
    Phase phase_ = Phase::Queued;
    std::string lastModified_;

    std::atomic<int64_t> expected_{-1};
    std::atomic<int64_t> received_{0};
    std::atomic<int32_t> speedRate_{0};
    std::atomic<bool> connected_{false};
    std::atomic<bool> cancelAsked_{false};
    std::atomic<bool> progressPending_{false};  // a progress report waits on the main queue
    // Worker-thread state (the rate figures under rateMu_ so that tests may tick from anywhere).
    std::mutex rateMu_;
    std::deque<uint64_t> samples_;
    uint64_t previousBytes_ = 0;
    std::unique_ptr<Worker> worker_;
};

}  // namespace rh
