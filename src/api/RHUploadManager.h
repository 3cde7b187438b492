// RHUploadManager: the end of publishing a klippet. After the klippet's post succeeded, a job records a
// row in the upload queue (own-data store), copies the device's media files into the server klippet's
// cache paths, sends up to five files to the storage hosts named by the upload tickets (a streamed PUT
// each, tried at most four times), moves a progress view while the video is sent, confirms the upload
// to the service, turns the device's klippet into a server klippet and adds it to the home feed.
//
// Jobs: every job (and every single-file upload, e.g. the profile photo) takes the progress view and
// the progress base that are set on the manager when it starts and keeps its own cancel mark and its
// own last operation, so two jobs at once never move each other's views and a cancel never silences
// a later upload. The accessors of the manager answer what was set or started last.
//
// Storage hosts are not own hosts: their requests carry exactly the ticket's header fields plus
// "Connection: Keep-Alive", no session token, no signature and no cookies; their TLS servers are judged
// by RHSecurityPolicy like every host of the older pipeline. A ticket endpoint that is not an absolute
// http(s) address with a host fails its file at once.
//
// Queue rows live until the service confirmed the upload, the job was cancelled, or the job turned out
// unusable (the device klippet, its video or the server klippet is gone): then the row is dropped and
// the device klippet stays an unsent draft (`uploading` NO). flushQueue resumes the oldest row queued
// more than 60 s ago whose job does not run in this process, with fresh tickets.
//
// Main thread only: the public operations are called there and every block runs there.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace rh {

class HttpClient;
class Klippet;
class RHCloudUploadParameters;
class RHCloudUploadTicket;
class UploadQueue;

// A view that shows the progress of an upload (an overlay implements it). Main thread.
class RHUploadProgressView {
public:
    virtual ~RHUploadProgressView() = default;
    virtual void setProgress(float progress) = 0;  // 0 to 1
};

// The operation an upload started last: a file transfer or the confirmation request.
class RHUploadOperation {
public:
    RHUploadOperation(std::function<void()> cancel, std::function<bool()> finished)
        : cancel_(std::move(cancel)), finished_(std::move(finished)) {}
    void cancel() const { if (cancel_) cancel_(); }
    bool isFinished() const { return !finished_ || finished_(); }

private:
    std::function<void()> cancel_;
    std::function<bool()> finished_;
};

inline constexpr const char* kUploadTypeKlippet = "M";
inline constexpr double kUploadFileTimeout = 240.0;  // seconds without progress
inline constexpr double kUploadQueueStaleAfter = 60.0;  // seconds
inline constexpr int kUploadLastAttempt = 3;  // attempts are numbered from 0

class RHUploadManager : public std::enable_shared_from_this<RHUploadManager> {
public:
    using Block = std::function<void()>;

    static std::shared_ptr<RHUploadManager> sharedManager();
    // A manager of its own (flushQueue resumes a row with one).
    static std::shared_ptr<RHUploadManager> create();
    // Forgets the shared manager, the running jobs and the reachability subscription.
    static void resetForTesting();

    // Queues and starts a job; nothing happens when the klippet already has a queue row.
    void enqueueUploadKlippet(const std::shared_ptr<Klippet>& klippet, const std::shared_ptr<Klippet>& localKlippet,
                              const std::shared_ptr<RHCloudUploadParameters>& cloudUploadPara, Block successBlock,
                              Block failedBlock);
    // Copies the device's media into the server klippet's cache paths (failures are skipped).
    void processCopyLocalKlippet(const std::shared_ptr<Klippet>& localKlippet,
                                 const std::shared_ptr<Klippet>& remoteKlippet);
    // Sends the files and ends the job.
    void processUploadCloudRemote(const std::shared_ptr<Klippet>& remote, const std::shared_ptr<Klippet>& localKlippet,
                                  const std::shared_ptr<RHCloudUploadParameters>& cloudUploadPara,
                                  const std::shared_ptr<UploadQueue>& uploadQueue, Block successBlock,
                                  Block failedBlock);
    // Confirms the upload and turns the device klippet into a server klippet.
    void processEndingUploadRemote(const std::shared_ptr<Klippet>& remote, const std::shared_ptr<Klippet>& localKlippet,
                                   const std::shared_ptr<UploadQueue>& uploadQueue, Block successBlock,
                                   Block failedBlock);
    // Sends one file with retries, as a single-file job of its own (progress view and base as set now).
    void fireUploadFile(const std::string& filePath, const std::shared_ptr<RHCloudUploadTicket>& cloudTicket,
                        int triedCount, float progressPower, Block successBlock, Block failedBlock);
    // Cancels the job of the klippet and deletes the klippet on the service.
    void cancelCurrentUploading(std::optional<int64_t> klippetId);
    // The running job's end (confirmed or not) is no longer reported to its caller.
    void putBackground();
    // Resumes a queued job with fresh tickets.
    void retryUpload(const std::shared_ptr<UploadQueue>& uploadQueue, Block successBlock, Block failedBlock);
    // Resumes the oldest stale queue row (then the next, as each succeeds).
    static void flushQueue();
    // Calls flushQueue now (unless the network is known to be down) and whenever the network turns
    // reachable (idempotent). The shell calls it once the stores are open.
    static void startQueueFlushing();
    bool checkKlippetUploading(std::optional<int64_t> klippetId) const;
    static bool threeFeedsSwitch();

    // What was set or started last.
    std::shared_ptr<RHUploadProgressView> progressBar() const { return progressBar_.lock(); }
    void setProgressBar(const std::shared_ptr<RHUploadProgressView>& view) { progressBar_ = view; }
    float overAllProgress() const { return overAllProgress_; }
    void setOverAllProgress(float value) { overAllProgress_ = value; }
    std::shared_ptr<RHUploadOperation> currentOperation() const { return currentOperation_; }
    std::shared_ptr<HttpClient> client() const { return client_; }
    bool backgroundMode() const { return backgroundMode_; }
    bool cancelled() const { return cancelled_; }

    struct Job;

private:
    RHUploadManager() = default;

    void sendFile(const std::shared_ptr<Job>& job, const std::string& filePath,
                  const std::shared_ptr<RHCloudUploadTicket>& ticket, int triedCount, float progressPower,
                  Block successBlock, Block failedBlock);
    struct JobFile {
        std::optional<std::string> path;
        std::shared_ptr<RHCloudUploadTicket> ticket;
        float weight = 0;
        bool isVideo = false;
    };
    void startFiles(const std::shared_ptr<Job>& job, const std::vector<JobFile>& files, Block allSettled,
                    Block videoFailed);
    void endJob(const std::shared_ptr<Job>& job, const std::shared_ptr<Klippet>& remote,
                const std::shared_ptr<Klippet>& local, const std::shared_ptr<UploadQueue>& row, Block successBlock,
                Block failedBlock);
    std::shared_ptr<Job> makeJob(std::optional<int64_t> klippetId);
    void setOperation(const std::shared_ptr<Job>& job, std::shared_ptr<RHUploadOperation> operation);

    std::weak_ptr<RHUploadProgressView> progressBar_;
    float overAllProgress_ = 0;
    std::shared_ptr<RHUploadOperation> currentOperation_;
    std::shared_ptr<HttpClient> client_;
    bool backgroundMode_ = false;
    bool cancelled_ = false;
};

}  // namespace rh
