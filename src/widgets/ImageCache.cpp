/*
 * A load tries the memory store first, then joins an operation already under way for its URL, or
 * starts a new one. A new operation reads the disk on the global queue, queues for a download slot
 * if nothing was found, and decodes what arrives on the global queue. Results return to the main
 * queue, where the memory store is filled before the waiters are called. Operation lists, slots
 * and waiters carry no lock and belong to the main thread; the memory store has its own mutex.
 * Background steps hold the cache weakly, and each main-queue step checks the operation's ended
 * flag before acting.
 */
#include "widgets/ImageCache.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <list>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "platform/base/Digest.h"
#include "platform/base/Log.h"
#include "platform/dispatch/Executor.h"
#include "platform/dispatch/ThreadCheck.h"
#include "platform/net/HttpSession.h"

namespace rh {

namespace fs = std::filesystem;

namespace image_cache_detail {

// Gives nullopt for a missing path, a folder or a failed read, so callers treat all of these as a
// miss. An empty file gives an empty vector instead, which is left for the decoder to judge.
std::optional<std::vector<uint8_t>> readWholeFile(const std::string& path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return bytes;
}

}  // namespace image_cache_detail

const char* imageCacheSourceName(ImageCacheSource source) {
    switch (source) {
        case ImageCacheSource::Network: return "network";
        case ImageCacheSource::Memory: return "memory";
        case ImageCacheSource::Disk: return "disk";
        case ImageCacheSource::None: break;
    }
    return "none";
}

namespace {

// Moves whenever any cache's memory drops or replaces a picture, and when a cache is made: while it
// stands still, every picture a memory handed out is still that memory's answer for its URL.
std::atomic<uint64_t> memoryGeneration{1};

// The counter starts at 1 and goes up, which leaves 0 free to mean that a hit remembers nothing.
void memoryChanged() { memoryGeneration.fetch_add(1, std::memory_order_release); }

}  // namespace

// Least recently used out by bytes. Locked: the loader reads it on the main thread, tests and the
// disk policy from others.
struct ImageCache::MemoryStore {
    // Making a store moves the generation too, so hits remembered before a new cache existed are
    // looked up again.
    explicit MemoryStore(uint64_t limit) : limit(limit) { memoryChanged(); }

    ImagePtr get(const std::string& key) {
        std::lock_guard lock(mutex);
        auto it = index.find(key);
        if (it == index.end()) return nullptr;
        // Splicing moves the node to the front without copying it or invalidating iterators, so
        // the one held in the index stays good.
        order.splice(order.begin(), order, it->second);
        return it->second->second;
    }
    // Adds or replaces a picture as the most recent one; a null picture is ignored. A new key that
    // fits leaves the generation alone, since no earlier answer has become wrong.
    void put(const std::string& key, ImagePtr image) {
        if (!image) return;
        std::lock_guard lock(mutex);
        if (auto it = index.find(key); it != index.end()) {
            // The old picture's bytes come off first, or replacing a key would count it twice. The
            // byte cost of a stored picture must not change while it is here, because the same
            // figure is subtracted when it leaves.
            cost -= it->second->second->byteCost();
            order.erase(it->second);
            index.erase(it);
            memoryChanged();
        }
        cost += image->byteCost();
        order.emplace_front(key, std::move(image));
        index[key] = order.begin();
        // Drops from the old end until the bytes fit. With a limit of 100 and pictures of 60
        // (oldest) and 30, adding 20 makes 110; the 60 goes and 50 remains. A picture larger than
        // the whole limit is not kept either, as the loop goes on until it reaches that one.
        while (cost > limit && !order.empty()) {
            cost -= order.back().second->byteCost();
            // The index entry must go before the list node, because the key is read from that
            // node.
            index.erase(order.back().first);
            order.pop_back();
            memoryChanged();
        }
    }
    void clear() {
        std::lock_guard lock(mutex);
        memoryChanged();
        order.clear();
        index.clear();
        cost = 0;
    }
    uint64_t totalCost() {
        std::lock_guard lock(mutex);
        return cost;
    }

    std::mutex mutex;
    uint64_t limit;
    uint64_t cost = 0;
    std::list<std::pair<std::string, ImagePtr>> order;  // most recent first
    std::unordered_map<std::string, std::list<std::pair<std::string, ImagePtr>>::iterator> index;
};

// One URL's work, shared by every load waiting for it. The stage goes from Disk to Pending,
// Running and Decoding; a disk hit ends it while still at Disk.
struct ImageCacheOperation {
    enum class Stage { Disk, Pending, Running, Decoding };
    std::string url;
    // Load id and completion, in the order the loads joined, which is also the order they are
    // called in.
    std::vector<std::pair<uint64_t, ImageCache::LoadCompletion>> waiters;
    Stage stage = Stage::Disk;
    std::shared_ptr<HttpTask> task;
    // Set once by endOperation. Queued steps that arrive later see it and do nothing.
    bool ended = false;
};

// Does nothing when the cache or the operation is gone, or when the load was a memory hit, which
// never gets an operation.
void ImageCacheLoad::cancel() {
    auto cache = cache_.lock();
    auto op = operation_.lock();
    if (cache && op) cache->cancelLoad(op, id_);
}

// The cache must be owned by a shared_ptr, because its loads and queued steps take weak pointers
// to it.
std::shared_ptr<ImageCache> ImageCache::create(Configuration config) {
    return std::make_shared<ImageCache>(Private{}, std::move(config));
}

// The memory store reads its limit from config_, so config_ has to stay declared before memory_ in
// the class.
ImageCache::ImageCache(Private, Configuration config)
    : config_(std::move(config)), memory_(std::make_unique<MemoryStore>(config_.memoryCostLimit)) {
    HttpSession::Configuration sessionConfig;
    sessionConfig.name = "images." + config_.name;
    sessionConfig.cookieStorage = nullptr;
    sessionConfig.maxConnectionsPerHost = int(std::max<size_t>(1, config_.maxConcurrentDownloads));
    session_ = HttpSession::create(std::move(sessionConfig));
    // With 0 the loop in startDownloads would never run, and loads that miss the disk would wait
    // for ever.
    if (config_.maxConcurrentDownloads == 0) config_.maxConcurrentDownloads = 1;
}

// Loads still waiting are dropped without their completions being called.
ImageCache::~ImageCache() {
    for (auto& op : operations_) {
        op->ended = true;
        if (op->task) op->task->cancel();
    }
}

std::shared_ptr<ImageCacheLoad> ImageCache::loadImage(const std::string& url, LoadCompletion completion) {
    RH_DCHECK_MAIN_THREAD();
    auto handle = std::make_shared<ImageCacheLoad>();
    handle->cache_ = weak_from_this();
    // Ids are unique within the cache, so cancelling one load removes just its own waiter from a
    // shared operation.
    handle->id_ = ++nextLoadId_;
    // Here the completion runs before the caller has received the handle.
    if (auto image = memory_->get(url)) {
        if (completion) completion(std::move(image), std::nullopt, ImageCacheSource::Memory);
        return handle;
    }
    // Ended operations are no longer in this list, so asking for the same URL again from inside a
    // completion cannot join the one being delivered.
    auto it = std::find_if(operations_.begin(), operations_.end(), [&](auto& op) { return op->url == url; });
    if (it != operations_.end()) {
        (*it)->waiters.emplace_back(handle->id_, std::move(completion));
        handle->operation_ = *it;
        return handle;
    }
    auto op = std::make_shared<Operation>();
    op->url = url;
    op->waiters.emplace_back(handle->id_, std::move(completion));
    handle->operation_ = op;
    operations_.push_back(op);
    lookOnDisk(op);
    return handle;
}

void ImageCache::addReadOnlyPath(std::function<std::optional<std::string>(const std::string&)> resolver) {
    RH_DCHECK_MAIN_THREAD();
    if (resolver) readOnly_.push_back(std::move(resolver));
}

// Hashing turns a URL of any length, slashes included, into one plain file name. Changing this
// scheme would make files already stored unreachable.
std::string ImageCache::diskPathForURL(const std::string& url) const {
    return config_.diskFolder + "/" + sha1Hex(url);
}

// Checks that a file exists, not that it decodes. The resolvers are called here, so this belongs
// on the same thread as addReadOnlyPath.
std::optional<std::string> ImageCache::cachedFileForURL(const std::string& url) const {
    std::error_code ec;
    std::string own = diskPathForURL(url);
    if (fs::is_regular_file(own, ec)) return own;
    for (auto& resolver : readOnly_) {
        if (auto path = resolver(url); path && fs::is_regular_file(*path, ec)) return path;
    }
    return std::nullopt;
}

ImagePtr ImageCache::memoryImageForURL(const std::string& url) const { return memory_->get(url); }

ImagePtr ImageCache::memoryImageForURL(const std::string& url, ImageMemoryHit& hit) const {
    // Read before the look-up: a drop that comes between them leaves the hit stale, never wrong.
    const uint64_t generation = memoryGeneration.load(std::memory_order_acquire);
    ImagePtr image = memory_->get(url);
    hit.image = image;
    hit.generation = image ? generation : 0;
    return image;
}

// Answers without taking a store's lock. A hit taken at generation 7 stands while the counter is
// 7; one eviction in any cache makes it 8, and the caller must look up again. The weak pointer
// means a hit does not keep its picture alive.
ImagePtr ImageCache::rememberedMemoryImage(const ImageMemoryHit& hit) {
    if (hit.generation == 0 || hit.generation != memoryGeneration.load(std::memory_order_acquire)) return nullptr;
    return hit.image.lock();
}

// Fills memory alone; nothing is written to disk, so the picture is lost to the cache once
// evicted.
void ImageCache::storeInMemory(const std::string& url, ImagePtr image) {
    RH_DCHECK_MAIN_THREAD();
    memory_->put(url, std::move(image));
}

void ImageCache::clearMemory() {
    RH_DCHECK_MAIN_THREAD();
    memory_->clear();
}

void ImageCache::clearDisk() {
    RH_DCHECK_MAIN_THREAD();
    std::error_code ec;
    // A missing folder sets ec and ends the loop at once. Failures to delete use their own error
    // code, so one stubborn entry doesn't stop the rest.
    for (auto it = fs::directory_iterator(config_.diskFolder, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        std::error_code removeError;
        fs::remove_all(it->path(), removeError);
        if (removeError) RH_LOG(Warning) << "image cache " << config_.name << ": cannot delete " << it->path().string();
    }
}

// Reads just the configuration and the file system, which is why other threads may call it. A
// missing folder gives 0, and a file whose size can't be read is left out.
uint64_t ImageCache::diskSize() const {
    uint64_t total = 0;
    std::error_code ec;
    for (auto it = fs::directory_iterator(config_.diskFolder, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        std::error_code sizeError;
        if (it->is_regular_file(sizeError)) {
            auto size = it->file_size(sizeError);
            if (!sizeError) total += size;
        }
    }
    return total;
}

size_t ImageCache::diskFileCount() const {
    size_t count = 0;
    std::error_code ec;
    for (auto it = fs::directory_iterator(config_.diskFolder, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        std::error_code typeError;
        if (it->is_regular_file(typeError)) ++count;
    }
    return count;
}

uint64_t ImageCache::memoryCost() const { return memory_->totalCost(); }

// Counts operations that hold a download slot; those waiting, reading the disk or decoding are not
// included.
size_t ImageCache::runningDownloadCount() const { return running_; }

void ImageCache::cancelAllDownloads() {
    RH_DCHECK_MAIN_THREAD();
    // Works on a copy, because deliver removes from operations_ and completions may start new
    // loads.
    auto ops = operations_;
    // Emptied before anything is delivered, so a completion that cancels another load cannot set
    // one of these downloads going.
    pending_.clear();
    for (auto& op : ops) {
        // Operations still reading the disk or already decoding are left to finish.
        if (op->stage != Operation::Stage::Pending && op->stage != Operation::Stage::Running) continue;
        // The task is also null when an earlier completion in this loop cancelled this operation,
        // which keeps its slot from being given back twice.
        if (op->stage == Operation::Stage::Running && op->task) {
            op->task->cancel();
            op->task = nullptr;
            --running_;
        }
        deliver(op, nullptr, Error::cancelled(), ImageCacheSource::None);
    }
}

void ImageCache::cancelLoad(const std::shared_ptr<Operation>& op, uint64_t id) {
    // Also while the operation delivers: a completion may cancel a later waiter's load.
    std::erase_if(op->waiters, [&](auto& w) { return w.first == id; });
    // While other loads still wait the work goes on. An ended operation has already given up its
    // slot and its place in the lists.
    if (op->ended || !op->waiters.empty()) return;
    if (op->stage == Operation::Stage::Running && op->task) {
        op->task->cancel();
        op->task = nullptr;
        --running_;
    }
    std::erase(pending_, op);
    // A disk read or decode under way isn't interrupted; its result is ignored on the main queue,
    // though downloaded bytes may still be written to disk.
    endOperation(op);
    startDownloads();
}

// Resolvers run here, on the caller's thread, and only the paths they give go to the background.
// The posted work copies all it needs, so it doesn't touch the cache until it is back on the main
// queue.
void ImageCache::lookOnDisk(const std::shared_ptr<Operation>& op) {
    std::vector<std::string> readOnlyPaths;
    for (auto& resolver : readOnly_) {
        if (auto path = resolver(op->url)) readOnlyPaths.push_back(*path);
    }
    std::string own = diskPathForURL(op->url);
    std::weak_ptr<ImageCache> weak = weak_from_this();
    ImageDecodeLimits limits = config_.decodeLimits;
    std::string name = config_.name;
    globalQueue().post([weak, op, own, readOnlyPaths = std::move(readOnlyPaths), limits, name] {
        ImagePtr found;
        if (auto bytes = image_cache_detail::readWholeFile(own)) {
            auto decoded = ImageCodec::decode(*bytes, 1, limits);
            if (decoded.ok()) {
                found = decoded.value();
            } else {
                // A damaged entry is dropped and fetched again.
                RH_LOG(Warning) << "image cache " << name << ": dropping undecodable entry " << own << ": "
                                << decoded.error().debugDescription();
                std::error_code ec;
                fs::remove(own, ec);
            }
        }
        // Tried in the order the places were added, also after a damaged own entry was dropped. A
        // file here that does not decode is skipped and left in place.
        for (size_t i = 0; !found && i < readOnlyPaths.size(); ++i) {
            if (auto bytes = image_cache_detail::readWholeFile(readOnlyPaths[i])) {
                if (auto decoded = ImageCodec::decode(*bytes, 1, limits); decoded.ok()) found = decoded.value();
            }
        }
        mainQueue().post([weak, op, found] {
            auto self = weak.lock();
            if (!self || op->ended) return;
            if (found) {
                self->memory_->put(op->url, found);
                self->deliver(op, found, std::nullopt, ImageCacheSource::Disk);
            } else {
                self->enqueueDownload(op);
            }
        });
    });
}

void ImageCache::enqueueDownload(const std::shared_ptr<Operation>& op) {
    op->stage = Operation::Stage::Pending;
    pending_.push_back(op);
    startDownloads();
}

// Starts waiting downloads, first come first served, while slots are free. With a limit of 6 and 8
// waiting, 6 start and 2 stay; each answer frees a slot and calls this again. Call it after
// anything that frees a slot or adds to pending_.
void ImageCache::startDownloads() {
    while (running_ < config_.maxConcurrentDownloads && !pending_.empty()) {
        auto op = pending_.front();
        pending_.erase(pending_.begin());
        op->stage = Operation::Stage::Running;
        ++running_;
        std::weak_ptr<ImageCache> weak = weak_from_this();
        op->task = session_->dataTask(HttpRequest(op->url), [weak, op](Result<HttpResult> result) {
            auto self = weak.lock();
            // An answer arriving after a cancel must not free the slot again, since the cancel
            // already did.
            if (!self || op->ended || op->stage != Operation::Stage::Running) return;
            op->task = nullptr;
            // The slot is freed before decoding begins, so maxConcurrentDownloads limits
            // transfers, not decodes.
            --self->running_;
            if (!result.ok()) {
                self->finishDownload(op, result.error());
            } else if (int status = result.value().response.statusCode(); status < 200 || status > 299) {
                // A 404, for example, becomes an error with code 404 in the loader's own domain.
                self->finishDownload(op, Error(std::string(kImageLoaderErrorDomain), int64_t(status),
                                               std::string_view("answer status " + std::to_string(status))));
            } else {
                self->finishDownload(op, std::move(result.value().body));
            }
            self->startDownloads();
        });
        op->task->resume();
    }
}

// Takes the body or the reason there is none. An error goes straight to the waiters; bytes are
// decoded on the global queue first, and the result is dropped if the operation has ended by then.
void ImageCache::finishDownload(const std::shared_ptr<Operation>& op, Result<std::vector<uint8_t>> body) {
    if (!body.ok()) {
        deliver(op, nullptr, body.error(), ImageCacheSource::None);
        return;
    }
    op->stage = Operation::Stage::Decoding;
    std::weak_ptr<ImageCache> weak = weak_from_this();
    globalQueue().post([weak, op, bytes = std::move(body.value())] {
        auto self = weak.lock();
        if (!self) return;
        auto decoded = self->decodeDownloaded(op->url, bytes);
        mainQueue().post([weak, op, decoded = std::move(decoded)] {
            auto owner = weak.lock();
            if (!owner || op->ended) return;
            if (decoded.ok()) {
                owner->memory_->put(op->url, decoded.value());
                owner->deliver(op, decoded.value(), std::nullopt, ImageCacheSource::Network);
            } else {
                owner->deliver(op, nullptr, decoded.error(), ImageCacheSource::None);
            }
        });
    });
}

// Decoding comes first, so bytes that are not a picture within the limits never reach the disk.
Result<ImagePtr> ImageCache::decodeDownloaded(const std::string& url, const std::vector<uint8_t>& bytes) const {
    auto decoded = ImageCodec::decode(bytes, 1, config_.decodeLimits);
    if (!decoded.ok()) return decoded.error();
    ImagePtr image = decoded.value();
    // A view, not a copy: it points into the downloaded bytes or into transformed, which is
    // declared outside the if so that it outlives the write.
    std::span<const uint8_t> stored(bytes);
    ImageTransformResult transformed;
    if (config_.transform) {
        transformed = config_.transform(image, ImageCodec::formatOfData(bytes), bytes);
        // Each half of the result is optional. A transform that changes the picture must also
        // return encoded bytes if later disk hits are to show the change, because those decode the
        // stored file as it is.
        if (transformed.image) image = transformed.image;
        if (!transformed.encoded.empty()) stored = transformed.encoded;
    }
    writeToDisk(url, stored);
    return image;
}

void ImageCache::writeToDisk(const std::string& url, std::span<const uint8_t> bytes) const {
    std::error_code ec;
    // The error is not checked here, as a folder that couldn't be made shows up as a failed write
    // just below.
    fs::create_directories(config_.diskFolder, ec);
    std::string path = diskPathForURL(url);
    if (auto written = ImageCodec::writeFileAtomically(path, bytes); !written.ok()) {
        RH_LOG(Warning) << "image cache " << config_.name << ": cannot store " << url << ": "
                        << written.error().debugDescription();
        return;
    }
    if (config_.diskCountLimit > 0) trimDisk(path);
}

// Removes the files written longest ago; disk hits don't renew a file's time. Needs diskCountLimit
// above 0, which writeToDisk checks, or the subtraction below would wrap around.
void ImageCache::trimDisk(const std::string& keep) const {
    std::vector<std::pair<fs::file_time_type, fs::path>> files;
    std::error_code ec;
    for (auto it = fs::directory_iterator(config_.diskFolder, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        std::error_code fileError;
        if (!it->is_regular_file(fileError) || it->path() == fs::path(keep)) continue;
        auto time = it->last_write_time(fileError);
        if (!fileError) files.emplace_back(time, it->path());
    }
    size_t limit = config_.diskCountLimit - 1;  // the file just written stays
    if (files.size() <= limit) return;
    std::sort(files.begin(), files.end());
    // With a limit of 3 and 4 files besides the new one, limit is 2, so the 2 oldest go and 3
    // files remain.
    for (size_t i = 0; i < files.size() - limit; ++i) {
        std::error_code removeError;
        fs::remove(files[i].second, removeError);
    }
}

// Hands one result to every waiter. The operation is ended first, so loads made by a completion
// start afresh and a cancel from one just removes its waiter.
void ImageCache::deliver(const std::shared_ptr<Operation>& op, ImagePtr image, std::optional<Error> error,
                         ImageCacheSource source) {
    endOperation(op);
    // One at a time from the operation's own list, so a load cancelled by an earlier completion
    // is never called.
    auto keep = op;
    while (!keep->waiters.empty()) {
        // Moved out and erased before the call, because the completion may itself change the
        // waiter list.
        auto completion = std::move(keep->waiters.front().second);
        keep->waiters.erase(keep->waiters.begin());
        if (completion) completion(image, error, source);
    }
}

// Pass a pointer of your own, not a reference to an element of operations_, since the erase shifts
// those elements. Waiters are left for deliver to call.
void ImageCache::endOperation(const std::shared_ptr<Operation>& op) {
    op->ended = true;
    std::erase(operations_, op);
}

}  // namespace rh
