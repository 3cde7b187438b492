/*
 * Drives a libavformat muxer through one recording and keeps a background thread for finishing,
 * posted tasks and real-time audio. Inputs are added first; startWriting then opens their streams,
 * writes the header, starts the thread and moves the status to Writing, after which a session
 * start must be set before finishing can succeed. Packets arrive through writePacket, and
 * finishing flushes the inputs, writes the trailer and settles the status. Where locks nest, an
 * input's lock comes first, then the mux lock, then the one over session times and error. Failing
 * or cancelling removes the file, but only if this writer created it.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <numeric>

#include "platform/base/Log.h"
#include "platform/media/AssetWriterInternal.h"
#include "platform/media/MovieEditLists.h"

namespace rh {

namespace {

// The writer's own thread: runs posted (optionally delayed) tasks and, every 10 ms while asked to,
// a tick (draining real-time audio). Its state outlives the writer when the writer is released on
// this very thread.
struct WriterThread {
    using Clock = std::chrono::steady_clock;
    std::mutex mu;
    std::condition_variable cv;
    // Ordered by due time; tasks with equal times keep their posting order, as multimap inserts
    // equal keys at the end of their group.
    std::multimap<Clock::time_point, UniqueFunction<void()>> tasks;
    std::function<void()> tick;  // set once before start
    bool stop = false;
    std::thread thread;

    void run() {
        std::unique_lock<std::mutex> lock(mu);
        while (true) {
            if (stop) return;
            auto now = Clock::now();
            if (!tasks.empty() && tasks.begin()->first <= now) {
                // Moved out of the map and run unlocked, because a task may post another one,
                // which takes the same mutex.
                auto task = std::move(tasks.begin()->second);
                tasks.erase(tasks.begin());
                lock.unlock();
                task();
                // Destroys the captures before relocking: they may hold the last reference to the
                // writer, whose destructor locks this mutex.
                task = nullptr;
                lock.lock();
                continue;
            }
            // The wait ends at the next due task, or after 10 ms if none is queued. With a tick
            // set it lasts at most 10 ms: a task due in 4 ms wakes the thread then, the tick runs
            // first, and the task follows on the next pass.
            auto wake = tasks.empty() ? now + std::chrono::milliseconds(10) : tasks.begin()->first;
            if (tick) wake = std::min(wake, now + std::chrono::milliseconds(10));
            cv.wait_until(lock, wake);
            if (stop) return;
            if (tick && Clock::now() >= wake) {
                // Run from a copy, since the tick can drop the last reference to the writer, and
                // the destructor clears the original while this call is still going on.
                auto t = tick;
                lock.unlock();
                t();
                lock.lock();
            }
        }
    }
};

const char* muxerName(FileType t) {
    switch (t) {
        case FileType::QuickTimeMovie: return "mov";
        case FileType::M4A: return "ipod";
        default: return "mp4";
    }
}

// Whatever stat can reach counts, directories included; a failing stat counts as no file.
bool fileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

// The mux lock guards the context and its closing: once the context is null, writePacket refuses
// packets. The thread state is shared with the running thread, so it can outlive this struct.
struct AssetWriter::Impl {
    libav::OutputFormatContextPtr fmt;
    std::mutex muxMu;
    std::shared_ptr<WriterThread> thread;
    bool fileCreated = false;
};

Result<std::shared_ptr<AssetWriter>> AssetWriter::make(std::string path, FileType type) {
    libav::installLogRouting();
    if (path.empty()) return Error::invalidArgument("a writer needs a file path");
    if (fileExists(path)) return mediaError(MediaErrorCode::InvalidState, "a file already exists at " + path);
    auto w = std::shared_ptr<AssetWriter>(new AssetWriter());
    w->impl_ = std::make_unique<Impl>();
    w->path_ = std::move(path);
    w->type_ = type;
    return w;
}

// A pending finish task holds a strong reference, so destruction waits until that task has run.
// Tasks still queued when stop is set are not run.
AssetWriter::~AssetWriter() {
    if (status() == AssetWriterStatus::Writing) cancelWriting();
    if (auto t = impl_->thread) {
        {
            std::lock_guard<std::mutex> lock(t->mu);
            t->stop = true;
            t->tick = nullptr;
        }
        t->cv.notify_all();
        if (t->thread.joinable()) {
            if (t->thread.get_id() == std::this_thread::get_id()) {
                // Released by the last task on the writer thread itself: the thread ends on its own
                // right after, keeping its state alive through the lambda's reference.
                t->thread.detach();
            } else {
                t->thread.join();
            }
        }
    }
}

// An input belongs to one writer at a time: its weak link must be empty or point to a writer that
// is gone. M4A takes audio only.
bool AssetWriter::canAddInput(const std::shared_ptr<AssetWriterInput>& input) const {
    if (!input || status() != AssetWriterStatus::Unknown || !input->writer_.expired()) return false;
    if (type_ == FileType::M4A && input->mediaType() != MediaType::Audio) return false;
    for (auto& i : inputs_) {
        if (i == input) return false;
    }
    return true;
}

void AssetWriter::addInput(std::shared_ptr<AssetWriterInput> input) {
    if (!canAddInput(input)) return;
    input->writer_ = weak_from_this();
    inputs_.push_back(std::move(input));
}

bool AssetWriter::startWriting() {
    if (status() != AssetWriterStatus::Unknown) return false;
    // Records the error before dropping the context. The file is deleted only if avio_open
    // succeeded here, so a file that was already at the path survives the failure.
    auto failWith = [this](Error e) {
        fail(std::move(e));
        std::lock_guard<std::mutex> lock(impl_->muxMu);
        impl_->fmt.reset();
        if (impl_->fileCreated) ::unlink(path_.c_str());
        impl_->fileCreated = false;
        return false;
    };
    if (inputs_.empty()) return failWith(mediaError(MediaErrorCode::InvalidState, "a writer needs inputs"));
    if (fileExists(path_)) return failWith(mediaError(MediaErrorCode::InvalidState, "a file already exists at " + path_));
    std::string url = libav::fileUrl(path_);
    AVFormatContext* raw = nullptr;
    int ret = avformat_alloc_output_context2(&raw, nullptr, muxerName(type_), url.c_str());
    if (ret < 0 || !raw) return failWith(libav::error(ret, "avformat_alloc_output_context2"));
    impl_->fmt.reset(raw);
    // Every stream must exist before the header is written, and its time base is needed for the
    // movie timescale below.
    for (auto& in : inputs_) {
        std::lock_guard<std::mutex> lock(in->mu_);
        Status s = AssetWriterInputOps::open(*in, raw, type_);
        if (!s.ok()) return failWith(s.takeError());
    }
    libav::Dictionary options;
    std::string movflags;
    if (optimizeForNetwork_) movflags += "+faststart";
    if (metadata_.isDictionary() && metadata_.size() > 0) {
        movflags += "+use_metadata_tags";
        for (auto& [k, v] : *metadata_.ifDictionary()) av_dict_set(&raw->metadata, k.c_str(), v.stringValue().c_str(), 0);
    }
    if (!movflags.empty()) options.set("movflags", movflags.c_str());
    // Edit lists are stored in the movie timescale: by default one that every track's timescale
    // divides, so that edits (hidden AAC priming, trimmed ends) stay sample-exact.
    int64_t movieScale = movieTimeScale_;
    if (movieScale <= 0) {
        movieScale = 1;
        for (unsigned i = 0; i < raw->nb_streams; ++i) {
            int64_t den = raw->streams[i]->time_base.den;
            // Least common multiple, dividing first to keep the product small. Tracks at 90000 and
            // 44100 share a divisor of 900, so 44100 / 900 * 90000 gives 4410000. A result above a
            // quarter of the 32-bit maximum falls back to 600.
            int64_t lcm = den / std::gcd(movieScale, den) * movieScale;
            movieScale = lcm <= INT32_MAX / 4 ? lcm : 600;
            if (movieScale == 600) break;
        }
    }
    options.set("movie_timescale", movieScale);
    ret = avio_open(&raw->pb, url.c_str(), AVIO_FLAG_WRITE);
    if (ret < 0) return failWith(libav::error(ret, "avio_open", MediaErrorCode::WriteFailed));
    impl_->fileCreated = true;
    ret = avformat_write_header(raw, options.address());
    if (ret < 0) return failWith(libav::error(ret, "avformat_write_header", MediaErrorCode::WriteFailed));

    auto thread = std::make_shared<WriterThread>();
    bool anyRealtime = false;
    for (auto& in : inputs_) anyRealtime |= bool(in->impl_->ring);
    if (anyRealtime) {
        std::weak_ptr<AssetWriter> weak = weak_from_this();
        // A weak reference, as a strong one would have the thread keep the writer alive for good.
        thread->tick = [weak]() {
            if (auto w = weak.lock()) w->drainRealtime();
        };
    }
    thread->thread = std::thread([thread]() { thread->run(); });
    impl_->thread = thread;
    // Set only once the header is written and the thread is in place, because writePacket accepts
    // packets and post needs its thread from here on. The pumps start last for the same reason.
    status_.store(AssetWriterStatus::Writing);
    for (auto& in : inputs_) in->schedulePump();
    return true;
}

void AssetWriter::startSessionAtSourceTime(MediaTime t) {
    if (!t.isNumeric() || status() != AssetWriterStatus::Writing) return;
    std::lock_guard<std::mutex> lock(mu_);
    // The first start wins; later calls leave it unchanged.
    if (sessionStarted_.load()) return;
    sessionStart_ = t;
    sessionStarted_.store(true);
}

void AssetWriter::endSessionAtSourceTime(MediaTime t) {
    if (!t.isNumeric()) return;
    std::lock_guard<std::mutex> lock(mu_);
    if (!sessionStarted_.load()) return;
    // An end before the start is raised to it: start 5 s and end 3 s give an empty session at 5 s.
    // A later call replaces the end.
    sessionEnd_ = MediaTime::max(t, sessionStart_);
}

MediaTime AssetWriter::sessionStart() const {
    std::lock_guard<std::mutex> lock(mu_);
    return sessionStart_;
}

std::optional<MediaTime> AssetWriter::sessionEnd() const {
    std::lock_guard<std::mutex> lock(mu_);
    return sessionEnd_;
}

std::optional<Error> AssetWriter::error() const {
    std::lock_guard<std::mutex> lock(mu_);
    return error_;
}

// Keeps the first error and moves the status only from Unknown or Writing, so a cancelled or
// completed writer stays so. It takes no mux lock, which lets finishWriting call it while holding
// that one.
void AssetWriter::fail(Error e) {
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (!error_) error_ = e;
    }
    AssetWriterStatus s = status();
    while ((s == AssetWriterStatus::Unknown || s == AssetWriterStatus::Writing) &&
           !status_.compare_exchange_weak(s, AssetWriterStatus::Failed)) {
    }
    RH_LOG(Warning) << "media: writing " << path_ << " failed: " << e.localizedDescription();
}

Status AssetWriter::writePacket(AVPacket* packet) {
    std::lock_guard<std::mutex> lock(impl_->muxMu);
    // Checked under the mux lock, so a cancel cannot free the context between this test and the
    // write.
    if (!impl_->fmt || status() != AssetWriterStatus::Writing) {
        return mediaError(MediaErrorCode::InvalidState, "the writer is not writing");
    }
    // Packets may be held back here to interleave the tracks by decoding time. A reference-counted
    // packet is taken over by the call, even when it fails.
    int ret = av_interleaved_write_frame(impl_->fmt.get(), packet);
    if (ret < 0) return libav::error(ret, "av_interleaved_write_frame", MediaErrorCode::WriteFailed);
    return okStatus();
}

void AssetWriter::post(UniqueFunction<void()> task, double delaySeconds) {
    auto t = impl_->thread;
    if (!t) return;
    {
        std::lock_guard<std::mutex> lock(t->mu);
        if (t->stop) return;
        // Negative delays count as zero; 0.25 s becomes 250000 microseconds.
        auto when = WriterThread::Clock::now() +
                    std::chrono::microseconds(int64_t(std::max(0.0, delaySeconds) * 1e6));
        t->tasks.emplace(when, std::move(task));
    }
    t->cv.notify_all();
}

void AssetWriter::drainRealtime() {
    if (status() != AssetWriterStatus::Writing) return;
    for (auto& in : inputs_) {
        if (!in->impl_->ring) continue;
        std::lock_guard<std::mutex> lock(in->mu_);
        // A flushed input may have lost its encoder already, and before the session starts there
        // is no origin to place the sound against.
        if (in->impl_->flushed || !sessionStarted()) continue;
        Status s = AssetWriterInputOps::drainRealtime(*in, *this);
        if (!s.ok()) fail(s.takeError());
    }
}

void AssetWriter::finishWriting(UniqueFunction<void()> completion) {
    // The exchange lets a single call do the finishing; a repeated call, or one after a cancel,
    // just gets its completion called.
    bool alreadyFinishing = finishing_.exchange(true);
    if (status() != AssetWriterStatus::Writing || alreadyFinishing || !impl_->thread) {
        // Nothing to finish: answer at once (on the writer thread when there is one).
        if (status() != AssetWriterStatus::Writing) closeEncoders();
        if (impl_->thread) {
            post([c = std::move(completion)]() mutable {
                if (c) c();
            });
        } else if (completion) {
            completion();
        }
        return;
    }
    auto self = shared_from_this();
    // The captured reference keeps the writer alive until the file is closed, even if the caller
    // lets go of it at once.
    post([self, completion = std::move(completion)]() mutable {
        Status s = okStatus();
        if (!self->sessionStarted()) {
            s = mediaError(MediaErrorCode::InvalidState, "finishWriting without a session");
        }
        for (auto& in : self->inputs_) {
            // The first failure skips the remaining inputs, as the file is going to be removed.
            if (!s.ok()) break;
            std::lock_guard<std::mutex> lock(in->mu_);
            s = AssetWriterInputOps::flush(*in, *self);
        }
        if (!s.ok()) self->fail(s.takeError());
        {
            std::lock_guard<std::mutex> lock(self->impl_->muxMu);
            // Cancelling changes the status under this same lock, so either the trailer is written
            // first or the cancel is seen here and no trailer is written.
            if (self->impl_->fmt && self->status() == AssetWriterStatus::Writing) {
                int ret = av_write_trailer(self->impl_->fmt.get());
                self->impl_->fmt.reset();
                if (ret < 0) {
                    self->fail(libav::error(ret, "av_write_trailer", MediaErrorCode::WriteFailed));
                } else {
                    // Pass-through tracks keep packets past the session end that earlier frames
                    // need: the edit lists hide them.
                    bool copied = false;
                    for (auto& in : self->inputs_) copied = copied || in->impl_->passThrough;
                    auto end = self->sessionEnd();
                    Status trimmed = okStatus();
                    // Runs after the muxer context is released, since it edits the finished file.
                    // The length is relative to the session start: 2 s to 7.5 s gives 5.5 s.
                    if (copied && end) trimmed = trimMovieEditLists(self->path_, (*end - self->sessionStart()).seconds());
                    if (!trimmed.ok()) {
                        self->fail(trimmed.takeError());
                    } else {
                        AssetWriterStatus expected = AssetWriterStatus::Writing;
                        // Completes only from Writing, so a failure set by another thread in the
                        // meantime is not overwritten.
                        self->status_.compare_exchange_strong(expected, AssetWriterStatus::Completed);
                    }
                }
            } else {
                self->impl_->fmt.reset();
            }
            if (self->status() == AssetWriterStatus::Failed && self->impl_->fileCreated) {
                ::unlink(self->path_.c_str());
                self->impl_->fileCreated = false;
            }
        }
        self->closeEncoders();
        // By now the status is final and the encoders are closed. The completion's captures go
        // before the writer's reference, whose release may run the destructor on this thread, so
        // nothing may use the writer afterwards.
        if (completion) completion();
        completion = nullptr;
        self.reset();
    });
}

void AssetWriter::cancelWriting() {
    AssetWriterStatus s = status();
    if (s != AssetWriterStatus::Writing && s != AssetWriterStatus::Unknown) return;
    // Sends a later finishWriting down its short path.
    finishing_.store(true);
    for (auto& in : inputs_) {
        std::lock_guard<std::mutex> lock(in->mu_);
        in->impl_->flushed = true;
    }
    {
        std::lock_guard<std::mutex> lock(impl_->muxMu);
        // Status and context change together under the mux lock, so a packet is either written
        // before this or refused.
        status_.store(AssetWriterStatus::Cancelled);
        impl_->fmt.reset();
        if (impl_->fileCreated) ::unlink(path_.c_str());
        impl_->fileCreated = false;
    }
    closeEncoders();
}

void AssetWriter::closeEncoders() {
    for (auto& in : inputs_) {
        libav::CodecContextPtr enc;
        {
            std::lock_guard<std::mutex> lock(in->mu_);
            // Set in the same locked step that takes the encoder away, so drainRealtime skips the
            // input from then on.
            in->impl_->flushed = true;
            enc = std::move(in->impl_->enc);
        }
        // Closed outside the lock: x264 joins its own threads here.
    }
}

}  // namespace rh
