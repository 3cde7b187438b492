#include "content/QFBlobDownloader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/CachePaths.h"
#include "content/QFBlobDownloadManager.h"
#include "platform/base/Log.h"
#include "platform/base/Url.h"
#include "platform/base/Uuid.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/AppFolders.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/FoundationError.h"
#include "platform/net/HttpSession.h"
#include "platform/net/NetError.h"

namespace rh {
namespace qf_blob_downloader {

// Received bytes are written once the buffer holds more than this.
constexpr size_t kWriteThreshold = 1048576;
constexpr double kRequestTimeout = 30.0;
constexpr size_t kMaxRateSamples = 6;

// "%d" and "%@" filled in order, as the string table's format texts are written.
std::string fillFormat(std::string format, const std::vector<std::string>& args) {
    std::string out;
    size_t next = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '%' && i + 1 < format.size() && (format[i + 1] == 'd' || format[i + 1] == '@')) {
            out += next < args.size() ? args[next] : std::string();
            ++next;
            ++i;
        } else {
            out += format[i];
        }
    }
    return out;
}

Error fileError(const std::string& what, const std::string& path, int err) {
    Value info = Value::dictionary();
    info.set(std::string(kLocalizedDescriptionKey), what + " " + path + ": " + std::strerror(err));
    info.set("path", path);
    info.set("errno", int64_t(err));
    return Error(std::string(kFoundationErrorDomain), int64_t(FoundationErrorCode::IO), std::move(info));
}

bool isRegularFile(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A finished file carries the URL it was fetched from in an extended attribute, so that a later
// download of the same URL may take it as it is, and a download of another URL whose name is the
// same (".../a/preview.m4a" and ".../b/preview.m4a", "clip?id=1" and "clip?id=2") never does. A
// file without the mark (written by anyone else, or on a file system without user attributes) is
// fetched again.
constexpr const char* kSourceAttribute = "user.reelhop.download-url";

void markSource(const std::string& path, const std::string& url) {
    if (::setxattr(path.c_str(), kSourceAttribute, url.data(), url.size(), 0) != 0)
        RH_LOG(Warning) << "download: cannot mark " << path << " with its URL: " << std::strerror(errno);
}

bool fetchedFrom(const std::string& path, const std::string& url) {
    std::string stored(url.size() + 1, '\0');
    ssize_t n = ::getxattr(path.c_str(), kSourceAttribute, stored.data(), stored.size());
    return n >= 0 && size_t(n) == url.size() && stored.compare(0, size_t(n), url) == 0;
}

// The worker threads of the downloads. A download's stream task may still post to its completion
// queue (its worker) for a moment after the download has completed (a chunk the network thread was
// handing over while the task was cancelled; the task drops it on arrival), so a worker must outlive
// every task it served: workers are lent to one download at a time and kept for the process. There
// are never more than the most downloads that ran at once.
class WorkerPool {
public:
    std::unique_ptr<WorkerThread> borrow() {
        std::lock_guard lock(mu_);
        if (idle_.empty()) return std::make_unique<WorkerThread>("download");
        auto worker = std::move(idle_.back());
        idle_.pop_back();
        return worker;
    }
    void giveBack(std::unique_ptr<WorkerThread> worker) {
        std::lock_guard lock(mu_);
        idle_.push_back(std::move(worker));
    }

private:
    std::mutex mu_;
    std::vector<std::unique_ptr<WorkerThread>> idle_;
};

WorkerPool& workerPool() {
    static WorkerPool* pool = new WorkerPool;  // lives for the process (see above)
    return *pool;
}

}  // namespace qf_blob_downloader

namespace qfb = qf_blob_downloader;

struct QFBlobDownloader::Worker {
    WorkerThread* thread = nullptr;    // lent by the pool for this download
    std::shared_ptr<Semaphore> done;  // main() waits on it; shared, as the signal may outlast the wait
    std::shared_ptr<HttpTask> task;
    std::shared_ptr<Timer> timer;
    Bytes buffer;
    int fd = -1;
    bool fetching = false;       // the temporary file was made
    bool ended = false;          // the stream's end arrived
    bool completed = false;      // the completion was reported
    bool waitingForEnd = false;  // completed while the stream still had to end
};

QFBlobDownloader::QFBlobDownloader(std::string url, std::string downloadPath,
                                   std::weak_ptr<QFBlobDownloaderDelegate> delegate,
                                   std::shared_ptr<HttpSession> session)
    : url_(std::move(url)), folder_(std::move(downloadPath)), delegate_(std::move(delegate)),
      session_(std::move(session)) {}

QFBlobDownloader::QFBlobDownloader(std::string url, std::string downloadPath, QFFirstResponseBlock firstResponse,
                                   QFProgressBlock progress, QFErrorBlock error, QFCompleteBlock complete,
                                   std::shared_ptr<HttpSession> session)
    : url_(std::move(url)), folder_(std::move(downloadPath)), firstResponseBlock_(std::move(firstResponse)),
      progressBlock_(std::move(progress)), errorBlock_(std::move(error)), completeBlock_(std::move(complete)),
      session_(std::move(session)) {}

QFBlobDownloader::~QFBlobDownloader() = default;

std::shared_ptr<QFBlobDownloader> QFBlobDownloader::initWithURL(std::string url, std::string downloadPath,
                                                                std::weak_ptr<QFBlobDownloaderDelegate> delegate) {
    return std::make_shared<QFBlobDownloader>(std::move(url), std::move(downloadPath), std::move(delegate));
}

std::shared_ptr<QFBlobDownloader> QFBlobDownloader::initWithURL(std::string url, std::string downloadPath,
                                                                QFFirstResponseBlock firstResponse,
                                                                QFProgressBlock progress, QFErrorBlock error,
                                                                QFCompleteBlock complete) {
    return std::make_shared<QFBlobDownloader>(std::move(url), std::move(downloadPath), std::move(firstResponse),
                                              std::move(progress), std::move(error), std::move(complete));
}

std::shared_ptr<QFBlobDownloader> QFBlobDownloader::self() {
    return std::static_pointer_cast<QFBlobDownloader>(shared_from_this());
}

std::string QFBlobDownloader::pathToDownloadDirectory() const {
    std::lock_guard lock(mu_);
    return folder_;
}

void QFBlobDownloader::setPathToDownloadDirectory(std::string folder) {
    std::lock_guard lock(mu_);
    folder_ = std::move(folder);
}

std::optional<std::string> QFBlobDownloader::fileName() const { return fileNameForURL(url_); }

std::optional<std::string> QFBlobDownloader::fileNameForURL(const std::string& text) {
    auto url = Url::parse(text);
    if (!url.ok()) return std::nullopt;
    // Decoded; "", ".", ".." and names holding "/" (an encoded one) name no file of the folder.
    std::string name = url->lastPathComponent();
    if (!fileInFolder("/", name)) return std::nullopt;
    return name;
}

std::optional<std::string> QFBlobDownloader::pathToFile() const {
    auto name = fileName();
    if (!name) return std::nullopt;
    return fileInFolder(pathToDownloadDirectory(), *name);
}

std::string QFBlobDownloader::tempPathToFile() const {
    std::lock_guard lock(mu_);
    if (tempName_.empty()) tempName_ = makeUuid();
    return FileManager::joinPath(folder_, tempName_);
}

std::shared_ptr<QFBlobDownloaderDelegate> QFBlobDownloader::delegate() const {
    std::lock_guard lock(mu_);
    return delegate_.lock();
}

void QFBlobDownloader::setDelegate(std::weak_ptr<QFBlobDownloaderDelegate> delegate) {
    std::lock_guard lock(mu_);
    delegate_ = std::move(delegate);
}

std::string QFBlobDownloader::httpLastModifiedString() const {
    std::lock_guard lock(mu_);
    return lastModified_;
}

int32_t QFBlobDownloader::remainingTime() const {
    int32_t rate = speedRate_.load();
    if (rate < 1) return -1;
    auto left = int32_t(uint32_t(uint64_t(expected_.load() - received_.load())));
    return left / rate;
}

void QFBlobDownloader::sampleTransferRate() {
    std::lock_guard lock(rateMu_);
    if (samples_.size() == qfb::kMaxRateSamples) samples_.pop_front();
    auto now = uint64_t(received_.load());
    samples_.push_back(now - previousBytes_);
    previousBytes_ = now;
    uint64_t sum = 0;
    for (uint64_t s : samples_) sum += s;
    speedRate_.store(int32_t(sum / samples_.size()));
}

void QFBlobDownloader::setFiguresForTesting(int64_t expected, int64_t received) {
    expected_.store(expected);
    received_.store(received);
}

void QFBlobDownloader::addDependentDownload(const std::shared_ptr<Operation>& other) { addDependency(other); }

Error QFBlobDownloader::makeError(QFBlobDownloadErrorCode code, const std::string& description, Value extra) const {
    Value info = extra.isDictionary() ? std::move(extra) : Value::dictionary();
    info.set(std::string(kLocalizedDescriptionKey), description);
    return Error(std::string(kQFBlobDownloadErrorDomain), int64_t(code), std::move(info));
}

// ---- operation ----

void QFBlobDownloader::main() {
    auto done = std::make_shared<Semaphore>();
    std::unique_ptr<WorkerThread> thread;
    {
        // One step under the lock: a cancel sees either a queued download or one with its worker.
        std::lock_guard lock(mu_);
        if (phase_ != Phase::Queued) return;  // cancelled before it ran: completed already
        phase_ = Phase::Running;
        thread = qfb::workerPool().borrow();
        worker_ = std::make_unique<Worker>();
        worker_->thread = thread.get();
        worker_->done = done;
        thread->post([me = self()] { me->start(); });
    }
    done->wait();
    {
        std::lock_guard lock(mu_);
        phase_ = Phase::Done;
    }
    // The worker state stays with the download: a cancel posted just before the phase changed
    // still finds it (completed) when it runs. The thread goes back to the pool.
    qfb::workerPool().giveBack(std::move(thread));
}

void QFBlobDownloader::cancelDownloadAndRemoveFile(bool remove) {
    cancelAsked_.store(true);
    bool cancelBeforeStart = false;
    {
        std::lock_guard lock(mu_);
        if (phase_ == Phase::Queued) {
            phase_ = Phase::Done;
            cancelBeforeStart = true;
        } else if (phase_ == Phase::Running && worker_) {
            worker_->thread->post([me = self()] { me->cancelOnWorker(); });
        }
    }
    if (cancelBeforeStart) {
        // Nothing was fetched: no temporary file exists. The one completion is still owed.
        reportCompletion(false, std::nullopt);
        cancel();
    }
}

// ---- worker thread ----

void QFBlobDownloader::start() {
    auto target = pathToFile();
    auto url = Url::parse(url_);
    if (!target || !url.ok() || !(url->isHttp() || url->isHttps())) {
        failAndCancel(makeError(QFBlobDownloadErrorCode::InvalidURL,
                                qfb::fillFormat("Invalid URL provided: %@", {url_})));
        return;
    }
    // A file already at the target completes the download only when a download of this URL left
    // it there, or, with the server check, when the server's copy is no newer.
    if (qfb::isRegularFile(*target) &&
        (cacheCheckWithServer() ? fileUnchangedOnServer(*target) : qfb::fetchedFrom(*target, url_))) {
        notifyFromCompletionWithSuccess(true, target);
        return;
    }

    HttpRequest request(url_);
    request.setTimeoutInterval(qfb::kRequestTimeout);
    request.setCachePolicy(HttpRequest::CachePolicy::ReloadIgnoringLocalCache);
    request.setShouldHandleCookies(false);

    std::string temp = tempPathToFile();
    (void)FileManager::removeItem(temp);  // a leftover of the same name would only be truncated
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        failAndCancel(qfb::fileError("cannot create the temporary file", temp, errno));
        return;
    }
    Worker& w = *worker_;
    w.fd = fd;
    w.fetching = true;
    w.buffer.clear();
    {
        std::lock_guard lock(rateMu_);
        samples_.clear();
        previousBytes_ = 0;
    }

    StreamHandler handler;
    handler.onResponse = [this](const HttpResponse& response) { didReceiveResponse(response); };
    handler.onData = [this](Bytes chunk) { didReceiveData(std::move(chunk)); };
    handler.onEnd = [this](Result<HttpResponse> end) { didEnd(std::move(end)); };
    TaskOptions options;
    options.completionQueue = w.thread;
    auto session = session_ ? session_ : QFBlobDownloadManager::session();
    w.task = session->streamTask(std::move(request), std::move(handler), std::move(options));
    connected_.store(true);
    w.task->resume();
    w.timer = Timer::scheduled(w.thread->loop(), 1.0, true, [this](Timer&) { sampleTransferRate(); },
                               TimerModes::Common);
}

bool QFBlobDownloader::fileUnchangedOnServer(const std::string& path) {
    HttpRequest head(url_, "HEAD");
    head.setTimeoutInterval(qfb::kRequestTimeout);
    head.setCachePolicy(HttpRequest::CachePolicy::ReloadIgnoringLocalCache);
    head.setShouldHandleCookies(false);
    auto session = session_ ? session_ : QFBlobDownloadManager::session();
    auto answer = session->sendSynchronousRequest(std::move(head));
    // No answer (offline): keep the file we have.
    if (!answer.ok()) return true;
    auto text = answer->response.valueForHttpHeaderField("Last-Modified");
    auto serverDate = text ? parseHttpDate(*text) : std::nullopt;
    if (!serverDate) return false;
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return false;
    // HTTP dates have whole seconds: a file stamped with the server's date compares equal.
    return !(serverDate->secondsSince1970() > double(st.st_mtim.tv_sec));
}

void QFBlobDownloader::didReceiveResponse(const HttpResponse& response) {
    Worker& w = *worker_;
    if (w.completed) return;
    expected_.store(response.expectedContentLength());
    if (!response.valueForHttpHeaderField("Content-Range") && response.statusCode() == 200) {
        struct stat st{};
        if (::fstat(w.fd, &st) == 0 && st.st_size > 0) {
            if (::ftruncate(w.fd, 0) != 0 || ::lseek(w.fd, 0, SEEK_SET) < 0) {
                failAndCancel(qfb::fileError("cannot rewind the temporary file", tempPathToFile(), errno));
                return;
            }
        }
    }
    {
        std::lock_guard lock(mu_);
        lastModified_ = response.valueForHttpHeaderField("Last-Modified").value_or("");
    }
    std::optional<Error> error;
    if (response.statusCode() >= 400) {
        Value info = Value::dictionary();
        info.set(std::string(kQFBlobDownloadHttpStatusKey), int64_t(response.statusCode()));
        error = makeError(QFBlobDownloadErrorCode::HttpError,
                          qfb::fillFormat(Bundle::main().localizedString("HTTP error code %d (%@) "),
                                          {std::to_string(response.statusCode()),
                                           localizedStringForStatusCode(response.statusCode())}),
                          std::move(info));
    }
    int64_t expected = expected_.load();
    if (expected >= 0) {
        // A failed query knows nothing of the space: no error 3.
        auto free = AppFolders::freeSpace();
        if (free.ok() && *free < uint64_t(expected))
            error = makeError(QFBlobDownloadErrorCode::NotEnoughFreeDiskSpace,
                              Bundle::main().localizedString("Sorry, not enough disk space."));
    }
    if (error) {
        failAndCancel(*error);
        return;
    }
    w.buffer.clear();
    reportFirstResponse(response);
}

void QFBlobDownloader::didReceiveData(Bytes chunk) {
    Worker& w = *worker_;
    if (w.completed) return;
    received_.fetch_add(int64_t(chunk.size()));
    if (w.buffer.empty() && chunk.size() > qfb::kWriteThreshold) {
        w.buffer = std::move(chunk);
    } else {
        w.buffer.insert(w.buffer.end(), chunk.begin(), chunk.end());
    }
    if (w.buffer.size() > qfb::kWriteThreshold) {
        if (Status written = flushBuffer(); !written.ok()) {
            failAndCancel(written.error());
            return;
        }
    }
    reportProgress();
}

Status QFBlobDownloader::flushBuffer() {
    Worker& w = *worker_;
    size_t off = 0;
    while (off < w.buffer.size()) {
        ssize_t n = ::write(w.fd, w.buffer.data() + off, w.buffer.size() - off);
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            w.buffer.clear();
            return qfb::fileError("cannot write the temporary file", tempPathToFile(), err);
        }
        off += size_t(n);
    }
    w.buffer.clear();
    return okStatus();
}

void QFBlobDownloader::didEnd(Result<HttpResponse> end) {
    Worker& w = *worker_;
    w.ended = true;
    connected_.store(false);
    if (w.completed) {
        if (w.waitingForEnd) finishWorker();
        return;
    }
    if (!end.ok()) {
        const Error& e = end.error();
        if (e.is(kUrlErrorDomain, UrlErrorCode::UnsupportedUrl) || e.is(kUrlErrorDomain, UrlErrorCode::BadUrl)) {
            failAndCancel(makeError(QFBlobDownloadErrorCode::InvalidURL,
                                    qfb::fillFormat("Invalid URL provided: %@", {url_})));
        } else {
            failAndCancel(makeError(QFBlobDownloadErrorCode::ConnectionFailed,
                                    qfb::fillFormat("Download failed for file: %@. Reason: %@",
                                                    {fileName().value_or(""), e.localizedDescription()})));
        }
        return;
    }
    if (Status written = flushBuffer(); !written.ok()) {
        failAndCancel(written.error());
        return;
    }
    notifyFromCompletionWithSuccess(true, pathToFile());
}

void QFBlobDownloader::failAndCancel(const Error& error) {
    reportError(error);
    cancelOnWorker();
}

void QFBlobDownloader::cancelOnWorker() {
    Worker& w = *worker_;
    if (w.completed) return;
    if (w.task && !w.ended) {
        w.task->cancel();
        w.waitingForEnd = true;
    }
    if (w.fd >= 0) {
        ::close(w.fd);
        w.fd = -1;
    }
    if (w.fetching) {
        std::string temp = tempPathToFile();
        if (FileManager::fileExists(temp)) {
            if (Status removed = FileManager::removeItem(temp); !removed.ok()) reportError(removed.error());
        }
    }
    notifyFromCompletionWithSuccess(false, std::nullopt);
}

void QFBlobDownloader::notifyFromCompletionWithSuccess(bool success, std::optional<std::string> path) {
    Worker& w = *worker_;
    if (w.completed) return;
    w.completed = true;
    if (w.timer) w.timer->invalidate();
    w.timer.reset();
    if (w.task && !w.ended && !w.waitingForEnd) {
        w.task->cancel();
        w.waitingForEnd = true;
    }
    connected_.store(false);
    if (w.fd >= 0) {
        ::close(w.fd);
        w.fd = -1;
    }
    w.buffer = Bytes();

    if (w.fetching) {
        std::string temp = tempPathToFile();
        auto failMove = [&](const Error& error) {
            reportError(error);
            success = false;
            (void)FileManager::removeItem(temp);
        };
        if (success && path) {
            if (!qfb::isRegularFile(temp)) {
                // The temporary folder was emptied under the running download.
                failMove(qfb::fileError("the downloaded file vanished:", temp, ENOENT));
            } else if (FileManager::isDirectory(*path)) {
                failMove(qfb::fileError("a folder stands at the target path", *path, EISDIR));
            } else if (Status removed = FileManager::removeItem(*path); !removed.ok()) {
                failMove(removed.error());
            } else if (Status moved = FileManager::moveItem(temp, *path); !moved.ok()) {
                failMove(moved.error());
            } else if (qfb::markSource(*path, url_); cacheCheckWithServer()) {
                auto date = parseHttpDate(httpLastModifiedString());
                if (date) {
                    struct timespec times[2];
                    times[0].tv_sec = times[1].tv_sec = time_t(date->secondsSince1970());
                    times[0].tv_nsec = times[1].tv_nsec = 0;
                    if (::utimensat(AT_FDCWD, path->c_str(), times, 0) != 0) {
                        reportError(qfb::fileError("cannot set the modification date of", *path, errno));
                        success = false;
                    }
                }
            }
        } else if (FileManager::fileExists(temp)) {
            (void)FileManager::removeItem(temp);
        }
    }
    reportCompletion(success, std::move(path));
    if (!w.waitingForEnd) finishWorker();
}

void QFBlobDownloader::finishWorker() {
    Worker& w = *worker_;
    w.task.reset();
    w.done->signal();
}

// ---- callbacks on the main queue ----

void QFBlobDownloader::reportFirstResponse(const HttpResponse& response) {
    mainQueue().post([me = self(), response] {
        if (me->firstResponseBlock_) me->firstResponseBlock_(response);
        auto d = me->delegate();
        if (d && (d->respondsTo() & QFBlobDownloaderDelegate::FirstResponse))
            d->downloadDidReceiveFirstResponse(me, response);
    });
}

void QFBlobDownloader::reportProgress() {
    // At most one progress report waits on the main queue: it reads the figures when it runs, so a
    // fast transfer does not wake the main thread per chunk. It was queued before any later error
    // or completion, so the order of the callbacks holds.
    if (progressPending_.exchange(true)) return;
    mainQueue().post([me = self()] {
        me->progressPending_.store(false);
        const int64_t received = me->received_.load();
        const int64_t expected = me->expected_.load();
        if (me->progressBlock_) me->progressBlock_(float(received), float(expected), me->remainingTime());
        auto d = me->delegate();
        if (d && (d->respondsTo() & QFBlobDownloaderDelegate::Progress))
            d->downloadDidReceiveData(me, uint64_t(received), uint64_t(expected));
    });
}

void QFBlobDownloader::reportError(const Error& error) {
    mainQueue().post([me = self(), error] {
        if (me->errorBlock_) me->errorBlock_(error);
        auto d = me->delegate();
        if (d && (d->respondsTo() & QFBlobDownloaderDelegate::Failure)) d->downloadDidStopWithError(me, error);
    });
}

void QFBlobDownloader::reportCompletion(bool success, std::optional<std::string> path) {
    mainQueue().post([me = self(), success, path = std::move(path)] {
        if (me->completeBlock_) me->completeBlock_(success, path);
        auto d = me->delegate();
        if (d && (d->respondsTo() & QFBlobDownloaderDelegate::Completion))
            d->downloadDidFinishWithSucces(me, success, path);
    });
}

}  // namespace rh
