// QFBlobDownloadManager: the app's one download manager for klippet media, song previews and the
// feed-advert archive. It runs each QFBlobDownloader on its operation queue (at most 6 at once),
// keeps at most one queued download per URL for callers that register a delegate, and fans that
// download's callbacks out to every delegate that asked for the URL (QFBlobDelegateSet), one main
// queue turn after the download reported them to the manager.
//
// It knows nothing of cache names, entities or the service's API: it sends no common headers, no
// signature and no cookies, through an HTTP session of its own. Callers move a finished file to its
// cache name themselves.
//
// Threads: start, look-up, queue and cancel-all operations take one recursive lock (any thread);
// the delegate sets are read and changed under the same lock; callbacks arrive on the main thread.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "content/QFBlobDownloader.h"
#include "platform/base/Value.h"

namespace rh {

class Executor;
class HttpSession;

// A multicast delegate: forwards each callback to every added delegate that is still alive and
// answers it, by posting the call to that delegate's queue, then drops the delegates that have
// gone. Delegates are held weakly; one added twice is called twice. Thread-safe.
class QFBlobDelegateSet final : public QFBlobDownloaderDelegate {
public:
    void addDelegate(std::weak_ptr<QFBlobDownloaderDelegate> delegate, Executor& queue);
    // Entries, gone ones included until the next forwarding prunes them.
    size_t count() const;

    void downloadDidReceiveFirstResponse(const std::shared_ptr<QFBlobDownloader>& download,
                                         const HttpResponse& response) override;
    void downloadDidReceiveData(const std::shared_ptr<QFBlobDownloader>& download, uint64_t received,
                                uint64_t total) override;
    void downloadDidStopWithError(const std::shared_ptr<QFBlobDownloader>& download, const Error& error) override;
    void downloadDidFinishWithSucces(const std::shared_ptr<QFBlobDownloader>& download, bool success,
                                     const std::optional<std::string>& path) override;

private:
    using Call = std::function<void(QFBlobDownloaderDelegate&)>;
    void forward(QFBlobDownloaderDelegate::Callback callback, Call call);

    struct Entry {
        std::weak_ptr<QFBlobDownloaderDelegate> delegate;
        Executor* queue;
    };
    mutable std::mutex mu_;
    std::vector<Entry> entries_;
};

class QFBlobDownloadManager final : public QFBlobDownloaderDelegate,
                                    public std::enable_shared_from_this<QFBlobDownloadManager> {
public:
    static constexpr int kMaxConcurrentDownloads = 6;

    static QFBlobDownloadManager& sharedInstance();
    // Cancels every download (each still completes), waits for them and drops the instance and its
    // session.
    static void resetForTesting();
    // The next session also trusts these roots and sends these host names to these addresses.
    static void configureSessionForTesting(std::vector<Bytes> additionalTrustedRoots,
                                           std::vector<std::pair<std::string, std::string>> hostOverrides);
    // The HTTP session of the downloads (made on first use).
    static std::shared_ptr<HttpSession> session();

    ~QFBlobDownloadManager() override;

    // Delegate form: the delegate (when given) joins the URL's delegate set; a download of the URL
    // already queued and not being cancelled is answered unchanged (its own folder and settings),
    // else a new one into `customPath` (when it can be made, else the default folder) is queued.
    std::shared_ptr<QFBlobDownloader> startDownloadWithURL(const std::string& url,
                                                           const std::optional<std::string>& customPath,
                                                           std::weak_ptr<QFBlobDownloaderDelegate> delegate);
    // Block form: nullptr (and no block ever called) when a download of the URL is already queued.
    std::shared_ptr<QFBlobDownloader> startDownloadWithURL(const std::string& url,
                                                           const std::optional<std::string>& customPath,
                                                           QFFirstResponseBlock firstResponse,
                                                           QFProgressBlock progress, QFErrorBlock error,
                                                           QFCompleteBlock complete);
    // Queues a download made by the caller (the default folder when it has none).
    void startDownload(const std::shared_ptr<QFBlobDownloader>& download);

    std::shared_ptr<QFBlobDownloader> downloaderForURL(const std::string& url) const;
    bool isDownloading(const std::string& url) const;
    void cancelAllDownloadsAndRemoveFiles(bool remove);
    size_t downloadCount() const;

    void setMaxConcurrentDownloads(int n);
    std::string defaultDownloadPath() const;
    // Changes the default folder only when it can be made.
    void setDefaultDownloadPath(const std::string& path);
    // Makes the folder with its parents; YES also when it exists; NO for "" and on failure.
    static bool createDirFromPath(const std::string& path);

    // Entries of the URL's delegate set (0 when it has none): what the map holds.
    size_t delegateCountForURL(const std::string& url) const;
    bool hasDelegateSetForURL(const std::string& url) const;

    // As the delegate of the downloads it made: forwards to the delegate set the download started
    // with; the completion also removes that set (from the URL too while it is still the URL's). A
    // new download of a URL whose last download's completion is still on its way starts a new set,
    // so that a delegate joining it never hears the old download's completion instead of its own.
    void downloadDidReceiveFirstResponse(const std::shared_ptr<QFBlobDownloader>& download,
                                         const HttpResponse& response) override;
    void downloadDidReceiveData(const std::shared_ptr<QFBlobDownloader>& download, uint64_t received,
                                uint64_t total) override;
    void downloadDidStopWithError(const std::shared_ptr<QFBlobDownloader>& download, const Error& error) override;
    void downloadDidFinishWithSucces(const std::shared_ptr<QFBlobDownloader>& download, bool success,
                                     const std::optional<std::string>& path) override;

    QFBlobDownloadManager();

private:
    std::string folderFor(const std::optional<std::string>& customPath) const;
    void enqueueLocked(const std::shared_ptr<QFBlobDownloader>& download);
    std::shared_ptr<QFBlobDownloader> queuedLocked(const std::string& url) const;
    std::shared_ptr<QFBlobDelegateSet> delegateSet(const std::string& url) const;
    // The set a download of the manager forwards to: the one that was the URL's set when it started.
    std::shared_ptr<QFBlobDelegateSet> setOfDownload(const QFBlobDownloader* download) const;

    mutable std::recursive_mutex mu_;
    std::unique_ptr<OperationQueue> queue_;
    std::string defaultDownloadPath_;
    std::vector<std::shared_ptr<QFBlobDownloader>> queued_;  // not yet finished, in queueing order
    // URL -> the set that new delegates of the URL join, and the download it belongs to (none for a
    // set made for a download of another form, which it never hears).
    struct UrlSet {
        std::shared_ptr<QFBlobDelegateSet> set;
        std::weak_ptr<QFBlobDownloader> owner;
        bool owned = false;
    };
    std::map<std::string, UrlSet, std::less<>> delegatesDic_;
    // Download -> its own set, until its completion has been forwarded (or the download is gone: a
    // caller that cleared its delegate never lets it reach the manager).
    struct DownloadSet {
        std::weak_ptr<QFBlobDownloader> download;
        std::shared_ptr<QFBlobDelegateSet> set;
    };
    std::map<const QFBlobDownloader*, DownloadSet> setsOfDownloads_;
};

}  // namespace rh
