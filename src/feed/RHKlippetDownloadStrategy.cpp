/*
 * Plans and runs the downloads around the row in view as a stack of URLs whose last entry is the
 * one being waited on. A row change rebuilds the stack, and the downloader's callbacks then pop it
 * and start the next uncached entry. The cache on disk is the record of what is done: it is asked
 * before each start, so a finished file has to be moved there before the stack advances. The
 * current klippet and cell decide which callbacks are passed on to the screen.
 */
#include "feed/RHKlippetDownloadStrategy.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "common/CachePaths.h"
#include "content/QFBlobDownloadManager.h"
#include "lists/RHFetchResultsController.h"
#include "platform/base/Log.h"
#include "store/Klippet.h"

namespace rh {

namespace {

// Gives null for a row past the end, an object that is not a klippet or a klippet of another
// source, so the planner can skip such neighbours with a plain null test.
std::shared_ptr<Klippet> serverKlippetAtRow(RHFetchResultsController& context, const NQObjectArray& rows, size_t row) {
    (void)context;
    if (row >= rows.size()) return nullptr;
    auto klippet = std::dynamic_pointer_cast<Klippet>(rows[row].mapped().managed);
    if (!klippet || klippet->klippetSource().value_or("") != kKlippetSourceServer) return nullptr;
    return klippet;
}

std::string upperExtension(const std::string& path) {
    std::string ext = std::filesystem::path(path).extension().string();
    if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
    // toupper is undefined for negative values, so each character goes through unsigned char.
    // "clip.mp4" gives ".mp4", then "mp4", then "MP4"; a path without an extension gives an empty
    // string.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    return ext;
}

}  // namespace

std::shared_ptr<RHKlippetDownloadStrategy> RHKlippetDownloadStrategy::makeStrategyWithContext(
    std::shared_ptr<RHFetchResultsController> context) {
    return std::make_shared<RHKlippetDownloadStrategy>(std::move(context));
}

RHKlippetDownloadStrategy::RHKlippetDownloadStrategy(std::shared_ptr<RHFetchResultsController> context)
    : context_(std::move(context)) {
    // Seven is the most a plan can add: two files each for the previous, next and current
    // klippets, and one for the row after next.
    stack_.reserve(kWantedCapacity);
}

bool RHKlippetDownloadStrategy::isURLCached(const std::string& url) {
    // Both names are tried because the choice between them depends on the extension of the
    // downloaded file, which the URL alone does not settle.
    if (auto path = relativeURL(url); path && isCached(*path)) return true;
    return isImageCached(url);
}

std::optional<std::string> RHKlippetDownloadStrategy::cachePathForDownload(const std::string& url,
                                                                           const std::string& path) {
    if (upperExtension(path) == "MP4") {
        auto relative = relativeURL(url);
        return relative ? localCachedPath(*relative) : std::nullopt;
    }
    return imageCachePath(url);
}

void RHKlippetDownloadStrategy::moveToIndexPath(IndexPath indexPath, const std::shared_ptr<RHKlippetDownloadCell>& cell,
                                                const std::shared_ptr<Klippet>& klippet) {
    // Set before the plan is made, since the planner reads it. For a klippet of another source it
    // is null: the cell is still configured, but nothing of the row is planned and no download
    // event reaches the cell.
    currentKlippet_ = klippet && klippet->klippetSource().value_or("") == kKlippetSourceServer ? klippet : nullptr;
    currentCell_ = cell;
    if (cell) cell->configureWithIndexPath(indexPath, klippet);
    resetStackWithIndexPath(indexPath);
}

void RHKlippetDownloadStrategy::startIfNeeded(const std::string& url) {
    auto& manager = QFBlobDownloadManager::sharedInstance();
    if (manager.downloaderForURL(url)) return;
    // weak_from_this is empty unless a shared_ptr owns the strategy, so create it through
    // makeStrategyWithContext or callbacks will not arrive.
    manager.startDownloadWithURL(url, std::nullopt, weak_from_this());
}

void RHKlippetDownloadStrategy::resetStackWithIndexPath(IndexPath indexPath) {
    const NQObjectArray rows = context_ ? context_->fetchedObjects() : NQObjectArray();
    const size_t n = rows.size();
    const size_t r = indexPath.row;
    std::shared_ptr<Klippet> next, after, prev;
    if (context_) {
        // The sizes are unsigned, so n is tested before each subtraction: with n = 1, n - 2 would
        // wrap to a huge number and let any row through. With n = 5 and r = 3, next is row 4 and
        // there is no row after it.
        if (n > 0 && r < n - 1) next = serverKlippetAtRow(*context_, rows, r + 1);
        if (n > 1 && r < n - 2) after = serverKlippetAtRow(*context_, rows, r + 2);
        if (r >= 1 && !forwardOnly_) prev = serverKlippetAtRow(*context_, rows, r - 1);
    }
    std::vector<std::string> wanted;
    wanted.reserve(kWantedCapacity);
    auto add = [&wanted](const std::optional<std::string>& url) {
        if (url && !url->empty()) wanted.push_back(*url);
    };
    // Added from least to most wanted, because the stack is consumed from the back. In the middle
    // of a list the first entry is the previous video and the last is the current first frame.
    if (prev) add(prev->movieURLFullURL());
    if (after) add(after->firstFrameURLFullURL());
    if (next) add(next->movieURLFullURL());
    if (prev) add(prev->firstFrameURLFullURL());
    if (next) add(next->firstFrameURLFullURL());
    if (currentKlippet_) {
        if (currentKlippet_->movieURL()) {
            auto url = currentKlippet_->movieURLFullURL();
            // An unset URL is only logged here; add then ignores it.
            if (!url) RH_LOG(Info) << "cannot generate url from path: " << currentKlippet_->movieURL().value_or("");
            add(url);
        }
        if (currentKlippet_->firstFrameURL()) add(currentKlippet_->firstFrameURLFullURL());
    }

    // Trims cached files from the back only, up to the first missing one. Cached entries deeper in
    // the stack stay and are dropped by advance when their turn comes.
    while (!wanted.empty()) {
        const std::string& last = wanted.back();
        if (isURLCached(last)) {
            wanted.pop_back();
            continue;
        }
        startIfNeeded(last);
        break;
    }
    if (wanted.empty()) return;  // everything cached: the old plan stays as it was
    auto& manager = QFBlobDownloadManager::sharedInstance();
    for (const auto& url : stack_) {
        // The new top may already be running from the old plan, in which case startIfNeeded left
        // it alone; cancelling it here would stop the file now wanted most.
        if (url == wanted.back()) continue;
        if (auto download = manager.downloaderForURL(url)) {
            // The delegate is cleared before the cancel so that the end of an abandoned download
            // cannot reach popStack or the cell.
            download->setDelegate({});
            download->cancelDownloadAndRemoveFile(false);
        }
    }
    stack_ = std::move(wanted);
}

void RHKlippetDownloadStrategy::cancelDownloading() {
    auto& manager = QFBlobDownloadManager::sharedInstance();
    for (const auto& url : stack_) {
        // The stack holds URLs, not downloads, so each is looked up; entries not running give null
        // and are passed over.
        if (auto download = manager.downloaderForURL(url)) {
            download->setDelegate({});
            download->cancelDownloadAndRemoveFile(false);
        }
    }
}

void RHKlippetDownloadStrategy::popStack(const std::string& url) {
    // A failed download reports its error and then its completion: only the first of the two
    // moves the stack on, so the next wanted file is never skipped.
    if (stack_.empty() || stack_.back() != url) return;
    stack_.pop_back();
    advance();
}

void RHKlippetDownloadStrategy::advance() {
    while (!stack_.empty()) {
        // Works like the trimming loop of the planner, but on the live stack and without
        // cancelling anything. It ends with one file started or the stack empty.
        const std::string last = stack_.back();
        if (isURLCached(last)) {
            stack_.pop_back();
            continue;
        }
        startIfNeeded(last);
        return;
    }
}

bool RHKlippetDownloadStrategy::isCurrentVideo(const std::string& url) const {
    // An unset URL compares unequal to every string, so a klippet without a video matches nothing.
    return currentKlippet_ && currentKlippet_->movieURLFullURL() == url;
}

bool RHKlippetDownloadStrategy::isCurrentCover(const std::string& url) const {
    return currentKlippet_ && currentKlippet_->firstFrameURLFullURL() == url;
}

void RHKlippetDownloadStrategy::downloadDidReceiveData(const std::shared_ptr<QFBlobDownloader>& download,
                                                       uint64_t received, uint64_t total) {
    // A zero total would divide by zero. Otherwise 512 of 2048 bytes is passed on as 0.25.
    if (!download || total == 0 || !currentCell_ || !isCurrentVideo(download->downloadURL())) return;
    currentCell_->updateDownloadVideoProgress(float(double(received) / double(total)));
}

void RHKlippetDownloadStrategy::downloadDidStopWithError(const std::shared_ptr<QFBlobDownloader>& download,
                                                         const Error& error) {
    if (!download) return;
    const std::string url = download->downloadURL();
    // The stack moves on even when no cell is bound or the file belongs to a neighbour, so one
    // failure does not hold up the rest of the plan.
    popStack(url);
    if (!currentCell_) return;
    if (isCurrentVideo(url)) currentCell_->failedDownloadVideo(error);
    else if (isCurrentCover(url)) currentCell_->failedDownloadCover(error);
}

void RHKlippetDownloadStrategy::downloadDidFinishWithSucces(const std::shared_ptr<QFBlobDownloader>& download,
                                                            bool success, const std::optional<std::string>& path) {
    if (!download) return;
    const std::string url = download->downloadURL();
    if (!success || !path) {
        popStack(url);
        if (!currentCell_) return;
        if (isCurrentVideo(url)) currentCell_->failedDownloadVideo(std::nullopt);
        else if (isCurrentCover(url)) currentCell_->failedDownloadCover(std::nullopt);
        return;
    }
    // Without a cache path the file is neither moved nor announced to the cell, yet the stack
    // still advances.
    const auto cachePath = cachePathForDownload(url, *path);
    if (cachePath) {
        std::error_code ec;
        std::filesystem::rename(*path, *cachePath, ec);  // a failed move is ignored
    }
    if (currentCell_ && cachePath) {
        if (isCurrentVideo(url)) currentCell_->downloadVideoFinished(*cachePath);
        else if (isCurrentCover(url)) currentCell_->downloadCoverFinished(*cachePath);
    }
    // Comes after the move because advance checks the disk: if the same URL is planned twice, the
    // second entry is then found cached and dropped instead of being downloaded again.
    popStack(url);
}

}  // namespace rh
