/*
 * Runs downloads on one limited operation queue and passes their events to delegates or blocks. A
 * start with a delegate joins the queued download of the same URL or makes a new one with its own
 * delegate set. Such a download reports to the manager, which finds the set by download and posts
 * the event to each interested delegate's executor. The manager's mu_ guards the list and both
 * maps; a process-wide mutex guards the instance and the shared session. Where both are held, mu_
 * is taken first.
 */
#include "content/QFBlobDownloadManager.h"

#include <algorithm>

#include "platform/dispatch/Executor.h"
#include "platform/foundation/AppFolders.h"
#include "platform/foundation/FileManager.h"
#include "platform/net/HttpSession.h"
#include "platform/base/TestingResets.h"

namespace rh {
namespace qf_blob_manager {

struct SharedState {
    std::mutex mutex;
    std::shared_ptr<QFBlobDownloadManager> instance;
    std::shared_ptr<HttpSession> session;
    std::vector<Bytes> trustedRoots;
    std::vector<std::pair<std::string, std::string>> hostOverrides;
};

SharedState& shared() {
    // The static is initialized once even when several threads arrive together, and the object is
    // never destroyed, so a thread still running at exit finds a live mutex.
    static SharedState* s = new SharedState;  // lives for the process
    return *s;
}

}  // namespace qf_blob_manager

namespace qfm = qf_blob_manager;

// ---- delegate set ----

void QFBlobDelegateSet::addDelegate(std::weak_ptr<QFBlobDownloaderDelegate> delegate, Executor& queue) {
    std::lock_guard lock(mu_);
    // Duplicates are kept: a delegate added twice gets each event twice. The executor is held by
    // plain pointer, so it must outlive the entry.
    entries_.push_back(Entry{std::move(delegate), &queue});
}

size_t QFBlobDelegateSet::count() const {
    std::lock_guard lock(mu_);
    return entries_.size();
}

// Copies the entries under the lock and posts without it, so a delegate called straight away could
// add another one without a deadlock.
void QFBlobDelegateSet::forward(QFBlobDownloaderDelegate::Callback callback, Call call) {
    std::vector<Entry> entries;
    {
        std::lock_guard lock(mu_);
        entries = entries_;
    }
    for (const Entry& entry : entries) {
        auto delegate = entry.delegate.lock();
        if (!delegate || !(delegate->respondsTo() & callback)) continue;
        // The posted block owns the delegate, which therefore lives until the call has run even
        // when its other owners let go meanwhile.
        entry.queue->post([delegate, call] { call(*delegate); });
    }
    std::lock_guard lock(mu_);
    std::erase_if(entries_, [](const Entry& e) { return e.delegate.expired(); });
}

void QFBlobDelegateSet::downloadDidReceiveFirstResponse(const std::shared_ptr<QFBlobDownloader>& download,
                                                        const HttpResponse& response) {
    forward(FirstResponse, [download, response](QFBlobDownloaderDelegate& d) {
        d.downloadDidReceiveFirstResponse(download, response);
    });
}

void QFBlobDelegateSet::downloadDidReceiveData(const std::shared_ptr<QFBlobDownloader>& download, uint64_t received,
                                               uint64_t total) {
    forward(Progress, [download, received, total](QFBlobDownloaderDelegate& d) {
        d.downloadDidReceiveData(download, received, total);
    });
}

void QFBlobDelegateSet::downloadDidStopWithError(const std::shared_ptr<QFBlobDownloader>& download,
                                                 const Error& error) {
    forward(Failure, [download, error](QFBlobDownloaderDelegate& d) { d.downloadDidStopWithError(download, error); });
}

void QFBlobDelegateSet::downloadDidFinishWithSucces(const std::shared_ptr<QFBlobDownloader>& download, bool success,
                                                    const std::optional<std::string>& path) {
    forward(Completion, [download, success, path](QFBlobDownloaderDelegate& d) {
        d.downloadDidFinishWithSucces(download, success, path);
    });
}

// ---- manager ----

QFBlobDownloadManager& QFBlobDownloadManager::sharedInstance() {
    auto& s = qfm::shared();
    std::lock_guard lock(s.mutex);
    // The manager needs a shared owner, because weak_from_this in enqueueLocked gives an empty
    // pointer without one.
    if (!s.instance) s.instance = std::make_shared<QFBlobDownloadManager>();
    return *s.instance;
}

void QFBlobDownloadManager::resetForTesting() {
    std::shared_ptr<QFBlobDownloadManager> instance;
    std::shared_ptr<HttpSession> session;
    {
        // The state is moved out under this mutex, but the cancelling waits for its release:
        // cancelling takes mu_, and a thread starting a download can hold mu_ while session()
        // waits for this mutex, so keeping it could deadlock.
        auto& s = qfm::shared();
        std::lock_guard lock(s.mutex);
        instance = std::move(s.instance);
        session = std::move(s.session);
        s.trustedRoots.clear();
        s.hostOverrides.clear();
    }
    if (instance) {
        instance->cancelAllDownloadsAndRemoveFiles(true);
        instance->queue_->waitUntilAllOperationsAreFinished();
    }
}
RH_TESTING_RESET(Features, [] { QFBlobDownloadManager::resetForTesting(); });

void QFBlobDownloadManager::configureSessionForTesting(
    std::vector<Bytes> additionalTrustedRoots, std::vector<std::pair<std::string, std::string>> hostOverrides) {
    auto& s = qfm::shared();
    std::lock_guard lock(s.mutex);
    s.trustedRoots = std::move(additionalTrustedRoots);
    s.hostOverrides = std::move(hostOverrides);
    // The settings are read when a session is created, so the old one is dropped and the next
    // session() call builds another.
    s.session.reset();
}

std::shared_ptr<HttpSession> QFBlobDownloadManager::session() {
    auto& s = qfm::shared();
    std::lock_guard lock(s.mutex);
    if (!s.session) {
        HttpSession::Configuration config;
        config.name = "downloads";
        config.cookieStorage = nullptr;  // media hosts get no cookies of the service
        config.additionalTrustedCertificates = s.trustedRoots;
        s.session = HttpSession::create(std::move(config));
        for (const auto& [host, address] : s.hostOverrides) s.session->setHostOverride(host, address);
    }
    return s.session;
}

QFBlobDownloadManager::QFBlobDownloadManager()
    : queue_(std::make_unique<OperationQueue>("downloads", kMaxConcurrentDownloads)),
      defaultDownloadPath_(AppFolders::tempPath()) {}

QFBlobDownloadManager::~QFBlobDownloadManager() = default;

bool QFBlobDownloadManager::createDirFromPath(const std::string& path) {
    if (path.empty()) return false;
    if (FileManager::isDirectory(path)) return true;
    return FileManager::createDirectory(path).ok() && FileManager::isDirectory(path);
}

std::string QFBlobDownloadManager::folderFor(const std::optional<std::string>& customPath) const {
    // A custom path that is absent, empty or cannot be made a folder falls back to the default
    // without an error.
    if (customPath && createDirFromPath(*customPath)) return *customPath;
    // The temporary folder is made at launch, but a cache clean-up may have removed it since.
    (void)createDirFromPath(defaultDownloadPath_);
    return defaultDownloadPath_;
}

// The caller must hold mu_. URLs are compared as text, so two spellings of one address count as
// two downloads.
std::shared_ptr<QFBlobDownloader> QFBlobDownloadManager::queuedLocked(const std::string& url) const {
    // A download being cancelled is no longer the URL's: one asked for again right after its
    // cancel (a player that left the screen and came back in one turn) gets a download of its own.
    for (const auto& d : queued_)
        if (d->downloadURL() == url && !d->cancelAsked()) return d;
    return nullptr;
}

void QFBlobDownloadManager::enqueueLocked(const std::shared_ptr<QFBlobDownloader>& download) {
    // An empty folder is filled in when the download is queued, so a later change of the default
    // does not move it.
    if (download->pathToDownloadDirectory().empty()) download->setPathToDownloadDirectory(defaultDownloadPath_);
    queued_.push_back(download);
    // Both pointers are weak because the download keeps this block: a strong pointer to itself
    // would form a cycle and it would never be freed.
    std::weak_ptr<QFBlobDownloadManager> weakSelf = weak_from_this();
    std::weak_ptr<QFBlobDownloader> weakDownload = download;
    download->setCompletion([weakSelf, weakDownload] {
        auto me = weakSelf.lock();
        auto d = weakDownload.lock();
        if (!me || !d) return;
        std::lock_guard lock(me->mu_);
        std::erase(me->queued_, d);
    });
    // Queued last, so a download that ends at once already has its completion set and its place in
    // queued_ to be removed from.
    queue_->addOperation(download);
}

std::shared_ptr<QFBlobDownloader> QFBlobDownloadManager::startDownloadWithURL(
    const std::string& url, const std::optional<std::string>& customPath,
    std::weak_ptr<QFBlobDownloaderDelegate> delegate) {
    std::lock_guard lock(mu_);
    std::string folder = folderFor(customPath);
    auto existing = queuedLocked(url);
    auto& entry = delegatesDic_[url];
    std::shared_ptr<QFBlobDownloader> download = existing;
    if (!existing) {
        download = std::make_shared<QFBlobDownloader>(url, folder, weak_from_this(), session());
        // A set still owned by an earlier download (its completion not yet forwarded) stays with
        // it; this download starts its own. A set nobody owns is adopted, delegates and all.
        if (!entry.set || entry.owned) entry.set = std::make_shared<QFBlobDelegateSet>();
        entry.owner = download;
        entry.owned = true;
        // The key is a bare address that does not keep the download alive. Rows of downloads that
        // died without reporting a finish are swept out here, before their addresses are reused by
        // others for long.
        std::erase_if(setsOfDownloads_, [](const auto& kv) { return kv.second.download.expired(); });
        setsOfDownloads_[download.get()] = DownloadSet{download, entry.set};
    } else if (!entry.set) {
        // The queued download has no set under its URL, as when it was started with blocks. The
        // entry is not marked owned, so the next download made here for this URL adopts the set.
        entry.set = std::make_shared<QFBlobDelegateSet>();
    }
    // An empty weak_ptr also counts as expired, so a start without a delegate adds nothing. A new
    // download is queued after this, so its first event already finds the delegate.
    if (!delegate.expired()) entry.set->addDelegate(std::move(delegate), mainQueue());
    if (!existing) enqueueLocked(download);
    return download;
}

std::shared_ptr<QFBlobDownloader> QFBlobDownloadManager::startDownloadWithURL(
    const std::string& url, const std::optional<std::string>& customPath, QFFirstResponseBlock firstResponse,
    QFProgressBlock progress, QFErrorBlock error, QFCompleteBlock complete) {
    std::lock_guard lock(mu_);
    std::string folder = folderFor(customPath);
    // Blocks are given to a download when it is made and cannot join a queued one, so the caller
    // gets nullptr and these blocks are never called.
    if (queuedLocked(url)) return nullptr;
    auto download = std::make_shared<QFBlobDownloader>(url, folder, std::move(firstResponse), std::move(progress),
                                                       std::move(error), std::move(complete), session());
    enqueueLocked(download);
    return download;
}

void QFBlobDownloadManager::startDownload(const std::shared_ptr<QFBlobDownloader>& download) {
    // The URL is not looked up here, so a caller that brings its own download can queue the same
    // URL twice.
    std::lock_guard lock(mu_);
    enqueueLocked(download);
}

std::shared_ptr<QFBlobDownloader> QFBlobDownloadManager::downloaderForURL(const std::string& url) const {
    std::lock_guard lock(mu_);
    return queuedLocked(url);
}

bool QFBlobDownloadManager::isDownloading(const std::string& url) const { return downloaderForURL(url) != nullptr; }

void QFBlobDownloadManager::cancelAllDownloadsAndRemoveFiles(bool remove) {
    std::lock_guard lock(mu_);
    // A download cancelled before it ran finishes at once and leaves the list: walk a copy.
    auto downloads = queued_;
    for (const auto& d : downloads) d->cancelDownloadAndRemoveFile(remove);
}

size_t QFBlobDownloadManager::downloadCount() const {
    std::lock_guard lock(mu_);
    return queue_->operationCount();
}

void QFBlobDownloadManager::setMaxConcurrentDownloads(int n) {
    std::lock_guard lock(mu_);
    queue_->setMaxConcurrent(n);
}

std::string QFBlobDownloadManager::defaultDownloadPath() const {
    std::lock_guard lock(mu_);
    return defaultDownloadPath_;
}

void QFBlobDownloadManager::setDefaultDownloadPath(const std::string& path) {
    std::lock_guard lock(mu_);
    // A path that cannot be made a folder leaves the earlier default in force.
    if (createDirFromPath(path)) defaultDownloadPath_ = path;
}

std::shared_ptr<QFBlobDelegateSet> QFBlobDownloadManager::delegateSet(const std::string& url) const {
    std::lock_guard lock(mu_);
    auto it = delegatesDic_.find(url);
    return it == delegatesDic_.end() ? nullptr : it->second.set;
}

// Looks up by download and not by URL, because a cancelled download and its successor can share a
// URL for a while, and each must reach its own delegates. A download started with blocks has no
// row, which gives nullptr.
std::shared_ptr<QFBlobDelegateSet> QFBlobDownloadManager::setOfDownload(const QFBlobDownloader* download) const {
    std::lock_guard lock(mu_);
    auto it = setsOfDownloads_.find(download);
    return it == setsOfDownloads_.end() ? nullptr : it->second.set;
}

size_t QFBlobDownloadManager::delegateCountForURL(const std::string& url) const {
    auto set = delegateSet(url);
    return set ? set->count() : 0;
}

bool QFBlobDownloadManager::hasDelegateSetForURL(const std::string& url) const { return delegateSet(url) != nullptr; }

void QFBlobDownloadManager::downloadDidReceiveFirstResponse(const std::shared_ptr<QFBlobDownloader>& download,
                                                            const HttpResponse& response) {
    if (auto set = setOfDownload(download.get())) set->downloadDidReceiveFirstResponse(download, response);
}

void QFBlobDownloadManager::downloadDidReceiveData(const std::shared_ptr<QFBlobDownloader>& download,
                                                   uint64_t received, uint64_t total) {
    if (auto set = setOfDownload(download.get())) set->downloadDidReceiveData(download, received, total);
}

void QFBlobDownloadManager::downloadDidStopWithError(const std::shared_ptr<QFBlobDownloader>& download,
                                                     const Error& error) {
    if (auto set = setOfDownload(download.get())) set->downloadDidStopWithError(download, error);
}

void QFBlobDownloadManager::downloadDidFinishWithSucces(const std::shared_ptr<QFBlobDownloader>& download,
                                                        bool success, const std::optional<std::string>& path) {
    // Forwarding comes before the erase below, since it finds the delegates through the row that
    // is erased.
    if (auto set = setOfDownload(download.get())) set->downloadDidFinishWithSucces(download, success, path);
    std::lock_guard lock(mu_);
    setsOfDownloads_.erase(download.get());
    auto it = delegatesDic_.find(download->downloadURL());
    // Suppose A is cancelled and B is started for the same URL before A finishes. The entry's
    // owner is then B, so A's finish removes A's row and leaves the entry alone. When B finishes,
    // the owner matches and the entry goes, so a later start does not inherit B's delegates.
    if (it != delegatesDic_.end() && it->second.owned && it->second.owner.lock() == download) delegatesDic_.erase(it);
}

}  // namespace rh
