/*
 * Signs one account in to a messaging service on the local machine over TCP, keeps what it
 * receives in a store and sends messages until they are acknowledged or fail. The state lives on
 * one worker thread: a reader thread parses frames and posts them there, a writer thread drains a
 * bounded queue, and the main run loop times pings, time-outs and reconnects. The store has its
 * own lock, while listeners, hooks and live message objects share another. A generation number per
 * connection and an epoch for reconnecting make late events of an earlier session fall away. A
 * sign-in has to set the session's user before afterSignIn runs.
 */
#include "platform/im/ImClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/base/Date.h"
#include "platform/base/Digest.h"
#include "platform/base/Log.h"
#include "platform/base/Uuid.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/AppConfiguration.h"
#include "platform/foundation/AppFolders.h"
#include "platform/foundation/Keychain.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/im/ImClientInternal.h"
#include "platform/im/ImError.h"

namespace rh {

namespace {

// Seconds on the main clock from the call of asyncSendMessage, so the time spent storing the
// message and waiting in the write queue counts too.
constexpr double kImAckTimeout = 30;
constexpr double kImIdleBeforePing = 30;
constexpr double kImPongWait = 10;
constexpr int kImReconnectTries = 5;
// Serves twice: as the largest piece handed to one send call, and as the least number of payload
// bytes between two progress reports before the last one.
constexpr size_t kImProgressStep = 64 * 1024;
// Writes: frames wait in a queue of at most this many bytes (two full pictures and their heads);
// one not written whole within kImWriteTimeout on the main clock, that has moved no byte for
// kImWriteGrace of real time either, closes the connection.
constexpr size_t kImMaxQueuedBytes = 2 * (kImMaxPayloadLength + 128 * 1024);
constexpr double kImWriteTimeout = 15;
// With a limit of 15 and a check every 5, a frame stuck from the moment the watch is armed is
// marked overdue at the third check.
constexpr double kImWriteCheck = 5;
constexpr auto kImWriteGrace = std::chrono::milliseconds(1000);
// A pong still on its way when the wait ends on the main clock gets this much real time.
constexpr auto kImPongGrace = std::chrono::seconds(3);
// A service that takes the connection and does not answer the sign-in (main clock).
constexpr double kImSignInTimeout = 15;
// The longest a blocking sign-out waits for the service's answer (real time).
constexpr double kImLogoffWait = 3;

// Timers and time stamps both use this clock, so that differences such as the idle time agree with
// postAfter. It is read from the worker, the writer and the main thread.
double mainNow() {
    return RunLoop::main().now();
}

// A checked address: a dotted IPv4 host and a port from 1 to 65535 in host byte order.
struct ImAddress {
    std::string host;
    uint16_t port = 0;
};

// "host:port" with a loopback host ("localhost" or 127.x.x.x); nullopt for anything else.
std::optional<ImAddress> parseLoopbackAddress(const std::string& text) {
    // The last colon splits host and port. ":80" and "host:" are refused here; "::1:80" splits
    // into "::1" and "80" and fails later, as its host is not IPv4.
    const auto colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 >= text.size()) return std::nullopt;
    std::string host = text.substr(0, colon);
    const std::string portText = text.substr(colon + 1);
    // At most five digits and nothing else, so stoi can neither throw nor overflow: the largest
    // value it meets is 99999, which the range check below refuses.
    if (portText.size() > 5 || portText.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    const int port = std::stoi(portText);
    if (port <= 0 || port > 65535) return std::nullopt;
    // inet_pton reads numeric addresses only, so the one accepted name is replaced by hand and no
    // resolver is asked.
    if (host == "localhost") host = "127.0.0.1";
    in_addr addr{};
    if (inet_pton(AF_INET, host.c_str(), &addr) != 1) return std::nullopt;
    if ((ntohl(addr.s_addr) >> 24) != 127) return std::nullopt;
    return ImAddress{host, uint16_t(port)};
}

// Turns a refusal into an error. A code of zero becomes General, and an empty message is replaced
// by a text naming the code, so the error has something to show.
Error errorFromFrame(const ImFrame& frame) {
    const int64_t code = frame.json["code"].int64Value();
    std::string text = frame.json["message"].stringValue();
    if (text.empty()) text = "the service refused (" + std::to_string(code) + ")";
    return imError(code ? ImErrorCode(code) : ImErrorCode::General, text);
}

// The code is compared within this client's error domain, so an equal number from another domain
// does not match. No error at all gives false.
bool isImError(const ImError& e, ImErrorCode code) {
    return e && e->is(kImErrorDomain, code);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// State

ImClientState::ImClientState(ImClientOptions o) : options(std::move(o)) {
    // The device name becomes part of the keychain service, the settings keys, a folder and the
    // thread's name, so an unfit one is replaced before any of them is built.
    if (!isValidImAccountName(options.device)) options.device = "main";
    worker = std::make_unique<WorkerThread>("im." + options.device);
}

// The connection and the store are given up on the worker thread, where they are used. Tasks still
// queued hold weak references that no longer lock by now, so they return without touching the
// state.
ImClientState::~ImClientState() {
    auto cleanup = [this] {
        closeConnection();
        std::lock_guard lock(storeMu);
        store.reset();
    };
    // The last reference can be dropped inside a task of the worker itself; a sync from there
    // would wait for its own thread.
    if (worker->isCurrent())
        cleanup();
    else
        worker->sync(cleanup);
    // Goes last: the reader thread posts through a plain pointer to the worker, and
    // closeConnection has joined that thread by now.
    worker.reset();
}

std::string ImClientState::keychainService() const {
    return options.device == "main" ? "reelhop.im" : "reelhop.im." + options.device;
}

// The "main" device has the plain names and another device puts its own in between, so two devices
// share no settings: "autoLogin" is "im.autoLogin" for main and "im.tablet.autoLogin" for a device
// called "tablet".
std::string ImClientState::settingsKey(const std::string& name) const {
    return options.device == "main" ? "im." + name : "im." + options.device + "." + name;
}

// The account becomes a folder name as it stands, which is why openStore checks the name before it
// asks for the path.
std::string ImClientState::filesFolder(const std::string& account) const {
    const std::string folder = options.device == "main" ? "im" : "im-" + options.device;
    return AppFolders::privateDataPath() + "/" + folder + "/" + account;
}

void ImClientState::storeLoginInfo(const std::string& user, const std::string& password) {
    // Registered before the password is handed on, so that a log line written from here on can
    // have it masked.
    Log::addSecret(password);
    // Both items in one write of the keychain (each write is made durable before it returns).
    KeychainStore store(keychainService());
    // A failed write is logged and the sign-in still counts; the next launch then finds whatever
    // the keychain held before.
    if (!store.setStrings({{"username", user}, {"password", password}}).ok())
        RH_LOG(Warning) << "im: could not keep the sign-in information";
}

Value ImClientState::readLoginInfo() const {
    KeychainStore store(keychainService());
    auto user = store.stringForKey("username");
    auto password = store.stringForKey("password");
    // Both items or nothing: half a record is treated as no sign-in information. asyncLogoff
    // relies on the empty dictionary to tell that nothing is kept.
    if (!user || !password) return Value::dictionary();
    Log::addSecret(*password);
    return Value{{"username", *user}, {"password", *password}};
}

// Once the items are gone readLoginInfo gives an empty dictionary, and the next launch signs
// nobody in even if automatic sign-in is still on.
void ImClientState::forgetLoginInfo() {
    KeychainStore store(keychainService());
    (void)store.removeItemForKey("username");
    (void)store.removeItemForKey("password");
}

// Gives the open store of the account, opening it if needed, or null with the reason in
// storeError. The pointer stays owned by the state and ends when another account's store is
// opened. Callers such as onFrame hold storeMu already, so that lock has to be recursive.
ImStore* ImClientState::openStore(const std::string& account) {
    std::lock_guard lock(storeMu);
    // A bad name leaves the store that is open, and its account, as they are.
    if (!isValidImAccountName(account)) {
        storeError = imError(ImErrorCode::InvalidAccountName, "the account name is not valid");
        return nullptr;
    }
    if (store && storeAccount == account) return store.get();
    // The earlier account's store is closed before the new one is tried. If opening fails there is
    // no store at all, so nothing can be filed under the wrong account.
    store.reset();
    storeAccount.clear();
    const std::string folder = filesFolder(account);
    std::error_code ec;
    // The result is not looked at here; whether the store opens decides.
    std::filesystem::create_directories(folder, ec);
    auto opened = ImStore::open(folder + "/im.sqlite");
    if (!opened.ok()) {
        RH_LOG(Warning) << "im: cannot open the store: " << opened.error().debugDescription();
        storeError = opened.error();
        return nullptr;
    }
    storeError.reset();
    store = std::move(opened).value();
    storeAccount = account;
    // Opened once per process and account: no fetch of this process is under way yet.
    if (auto fixed = store->failInterruptedDownloads(); !fixed.ok())
        RH_LOG(Warning) << "im: interrupted downloads stay as they were: " << fixed.error().debugDescription();
    return store.get();
}

// ---------------------------------------------------------------------------------------------
// Connection

bool ImConnection::enqueue(Outgoing frame) {
    {
        // The closing flag and the byte count are tested under the same lock that close() and the
        // writer take, so no frame slips in after closing has been set.
        std::lock_guard lock(mu);
        if (closing.load()) return false;
        // A frame is taken whole or refused whole. queuedBytes includes the frame being written,
        // because the writer subtracts it when it is done with it.
        if (queuedBytes + frame.bytes.size() > kImMaxQueuedBytes) return false;
        queuedBytes += frame.bytes.size();
        out.push_back(std::move(frame));
    }
    cv.notify_all();
    return true;
}

// Counts the frame being written as well, so zero means that the writer has nothing in hand. The
// write watch stops on that.
size_t ImConnection::queued() {
    std::lock_guard lock(mu);
    return queuedBytes;
}

// One thread writes the frames in queue order. It holds the lock while it looks at the queue and
// the flags and lets go of it while bytes move, so enqueue does not wait for a slow socket.
void ImConnection::startWriter() {
    writer = std::thread([this] {
        using Clock = std::chrono::steady_clock;
        // Must be called without the lock, which it takes itself. The first reason given is kept.
        // The socket is shut down but not closed, because the reader still uses the descriptor.
        auto giveUp = [this](const char* why) {
            {
                std::lock_guard lock(mu);
                if (lostReason.empty()) lostReason = why;
            }
            // The reader meets the end of the stream and reports the loss.
            ::shutdown(fd, SHUT_RDWR);
        };
        std::unique_lock lock(mu);
        // The default value means that no grace period is running.
        Clock::time_point pongDeadline{};
        while (!closing.load()) {
            // pongOverdue is the number of pongs that should have come by now, zero if none is
            // missed. If the third ping is overdue it holds 3, and a third pong counted by the
            // reader clears it.
            if (pongOverdue != 0 && pongsSeen.load() >= pongOverdue) pongOverdue = 0;
            if (pongOverdue != 0) {
                // The grace starts when the writer first sees the overdue mark and runs on the
                // steady clock. Later rounds keep the same deadline.
                if (pongDeadline == Clock::time_point{}) pongDeadline = Clock::now() + kImPongGrace;
                if (Clock::now() >= pongDeadline) {
                    pongOverdue = 0;
                    lock.unlock();
                    giveUp("no answer to a ping");
                    lock.lock();
                    continue;
                }
            } else {
                pongDeadline = {};
            }
            // No predicate is needed: after any wake, a spurious one included, the loop tests
            // closing, the pong and the queue again. enqueue, close, a pong and the two timers on
            // the main loop wake it.
            if (out.empty()) {
                if (pongOverdue != 0) cv.wait_until(lock, pongDeadline);
                else cv.wait(lock);
                continue;
            }
            // The frame stays at the front while it is sent without the lock. enqueue only
            // appends, which leaves this reference valid, and this thread alone removes frames.
            Outgoing& front = out.front();
            const size_t total = front.bytes.size();
            size_t sent = 0;
            size_t reported = 0;
            Clock::time_point lastMoved = Clock::now();
            bool ok = true;
            lock.unlock();
            while (sent < total && !closing.load()) {
                const size_t chunk = std::min(kImProgressStep, total - sent);
                // MSG_NOSIGNAL makes a broken connection an error code instead of a signal that
                // ends the process. MSG_DONTWAIT returns at once when the socket is full, so
                // closing and the overdue flag are still looked at.
                const ssize_t n = ::send(fd, front.bytes.data() + sent, chunk, MSG_NOSIGNAL | MSG_DONTWAIT);
                if (n > 0) {
                    sent += size_t(n);
                    lastMoved = Clock::now();
                    if (front.onChunk && sent > front.head) {
                        // Progress counts payload bytes, not the head. With a 200-byte head,
                        // 150,000 bytes of payload and full chunks, 65,536 sent is 65,336 of
                        // payload and gives no report; 131,072 sent reports 130,872, and the end
                        // reports 150,000.
                        const size_t payloadWritten = sent - front.head;
                        if (payloadWritten - reported >= kImProgressStep || sent == total) {
                            reported = payloadWritten;
                            front.onChunk(payloadWritten);
                        }
                    }
                    continue;
                }
                if (n < 0 && errno == EINTR) continue;
                // The socket's buffer is full: the service is not reading fast enough. This is no
                // failure until both clocks say so.
                if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                    bool overdue;
                    {
                        std::lock_guard relock(mu);
                        overdue = writeOverdue;
                    }
                    // writeOverdue comes from the main clock and lastMoved from the steady one. A
                    // frame that still trickles out renews lastMoved and is not given up.
                    if (overdue && Clock::now() - lastMoved >= kImWriteGrace) {
                        giveUp("writing to the service timed out");
                        ok = false;
                        break;
                    }
                    // Waits until there is room, for a tenth of a second at most, so that a close
                    // or an overdue mark is noticed soon.
                    pollfd p{fd, POLLOUT, 0};
                    (void)::poll(&p, 1, 100);
                    continue;
                }
                giveUp("writing to the service failed");
                ok = false;
                break;
            }
            // Called without the lock, since the callback goes on into the client's state. The
            // byte count is tested besides ok because closing can end the loop early with ok still
            // true.
            if (ok && sent == total && front.written) front.written();
            lock.lock();
            if (ok) {
                // The watch on the main loop compares this count to see progress; a frame that is
                // done also takes back an overdue mark, so the next one starts with a full
                // allowance.
                ++framesWritten;
                writeOverdue = false;
            }
            queuedBytes -= total;
            out.pop_front();
            if (!ok) break;
        }
        // Frames left over are dropped without their written callback. The requests behind them
        // are answered by closeConnection.
        out.clear();
        queuedBytes = 0;
    });
}

// A negative descriptor means close() has run. Otherwise it has to run here, as destroying a
// thread that is still joinable ends the process.
ImConnection::~ImConnection() {
    if (fd >= 0) close();
}

// Ends both threads and then frees the descriptor. It joins the reader and the writer, so neither
// of them may call it.
void ImConnection::close() {
    {
        std::lock_guard lock(mu);
        // Set under the lock: the writer cannot test the flag, miss the change and then fall
        // asleep past the notification below.
        closing = true;
    }
    cv.notify_all();
    ::shutdown(fd, SHUT_RDWR);
    // The shutdown has woken a blocked recv. The descriptor is closed after both joins, so that
    // its number cannot be given to another file while a thread still uses it.
    if (writer.joinable()) writer.join();
    if (reader.joinable()) reader.join();
    ::close(fd);
    fd = -1;
}

// Opens the socket and starts the connection's two threads; signing in is left to signIn, which
// closes an earlier connection before it calls this.
Result<std::shared_ptr<ImConnection>> ImClientState::connect() {
    // The first address that is not empty wins: the client's options, then the user's settings,
    // then the app's configuration.
    std::string text = options.serviceAddress;
    if (text.empty()) text = UserDefaults::standard().stringForKey("imServiceAddress");
    if (text.empty()) text = AppConfiguration::shared().string("imServiceAddress");
    auto address = parseLoopbackAddress(text);
    if (!address) return imError(ImErrorCode::InvalidAddress, "the messaging service address is not a loopback address");
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return imError(ImErrorCode::ServerNotReachable, std::strerror(errno));
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(address->port);
    inet_pton(AF_INET, address->host.c_str(), &sa.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        // The reason is copied before the descriptor is closed, since that call may change errno.
        const std::string why = std::strerror(errno);
        ::close(fd);
        return imError(ImErrorCode::ServerNotReachable, "the messaging service is not reachable: " + why);
    }
    int one = 1;
    // Small frames such as acknowledgements and pings go out at once instead of waiting to be
    // joined with later ones.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    auto c = std::make_shared<ImConnection>();
    c->fd = fd;
    // Events from the reader carry this number, and onFrame and onLost drop those whose number is
    // not the current connection's.
    c->generation = nextGeneration++;
    // The idle time is measured from here until a first frame arrives.
    lastReceived.store(mainNow());
    WorkerThread* w = worker.get();
    std::weak_ptr<ImClientState> weak = weak_from_this();
    const uint64_t gen = c->generation;
    // A plain pointer, because a shared one held by the connection's own thread would keep the
    // connection alive for as long as that thread runs. close() joins the thread, so the object
    // outlasts it.
    ImConnection* raw = c.get();
    c->reader = std::thread([w, weak, fd, gen, raw] {
        ImFrameReader reader;
        std::vector<uint8_t> buf(64 * 1024);
        // The reason used when the stream ends between two frames and nobody has a better one.
        Error lost = imError(ImErrorCode::ConnectionLost, "the service closed the connection");
        while (true) {
            const ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                if (n < 0) lost = imError(ImErrorCode::ConnectionLost, std::string("connection reset: ") + std::strerror(errno));
                else if (reader.midFrame()) lost = imError(ImErrorCode::ConnectionLost, "the connection ended inside a frame");
                break;
            }
            std::vector<ImFrame> frames;
            // One read may hold several frames or a part of one; the frame reader keeps the rest
            // for the next read. Frames it did deliver are passed on below even if it then reports
            // an error.
            auto fed = reader.feed(std::span(buf.data(), size_t(n)), frames);
            bool pong = false;
            // Pongs are counted here and not on the worker, so a worker that is busy does not make
            // the service look dead.
            for (const auto& f : frames)
                if (f.op() == "pong") {
                    ++raw->pongsSeen;
                    pong = true;
                }
            if (pong) {
                // Taking the lock before notifying closes the gap between the writer's look at
                // pongsSeen and its wait.
                std::lock_guard lock(raw->mu);
                raw->cv.notify_all();
            }
            if (!frames.empty()) {
                // The frames of one read travel as one task and are handled in the order they
                // came.
                w->post([weak, gen, frames = std::move(frames)]() mutable {
                    if (auto s = weak.lock())
                        for (auto& f : frames) s->onFrame(gen, std::move(f));
                });
            }
            if (!fed.ok()) {
                lost = fed.error();
                ::shutdown(fd, SHUT_RDWR);
                break;
            }
        }
        {
            // After the writer gives up, this thread sees no more than an end of the stream, so
            // the writer's reason replaces the one found here.
            std::lock_guard lock(raw->mu);
            if (!raw->lostReason.empty()) lost = imError(ImErrorCode::ConnectionLost, raw->lostReason);
        }
        // Posted after the last frames, so the worker handles what still arrived before it hears
        // of the loss.
        w->post([weak, gen, lost] {
            if (auto s = weak.lock()) s->onLost(gen, lost);
        });
    });
    c->startWriter();
    // The state's own reference; closeConnection takes it away again.
    conn = c;
    return c;
}

// Ends the connection and everything that waits on it. It does nothing harmful when there is none,
// so signIn, sign-out and the loss of a connection can all call it without asking first.
void ImClientState::closeConnection() {
    if (conn) {
        // Taken out of the state before the threads are joined, so code that runs from here on
        // finds no connection.
        auto c = std::move(conn);
        conn.reset();
        c->close();
    }
    // The answers are moved out before they are called: an answer may send a new request or close
    // the connection again, and must not change the map being walked.
    auto waiting = std::move(pending);
    pending.clear();
    const Error lost = imError(ImErrorCode::ConnectionLost, "the connection to the service was lost");
    // A null frame with an error is how a request learns that no reply will come.
    for (auto& [id, answer] : waiting) answer(nullptr, lost);
    // An offline delivery cut short still ends, with what was stored of it: nobody waits for a
    // last batch that will not come on this connection.
    if (offlineAnnounced) finishOffline(ImFrame{});
}

// Queues a frame and returns; success means accepted, not sent. Both callbacks run on the writer
// thread, and neither is called for a frame that is refused here.
Status ImClientState::writeFrame(const Value& json, std::span<const uint8_t> payload,
                                 std::function<void(size_t)> onChunk, std::function<void()> written) {
    if (!conn) return imError(ImErrorCode::NoConnection, "not connected to the service");
    auto bytes = encodeImFrame(json, payload);
    if (!bytes.ok()) return bytes.takeError();
    ImConnection::Outgoing frame;
    // What remains without the payload is the head, which the writer leaves out of the progress.
    frame.head = bytes->size() - payload.size();
    frame.bytes = std::move(bytes).value();
    frame.onChunk = std::move(onChunk);
    std::weak_ptr<ImClientState> weak = weak_from_this();
    // A weak reference, so that a frame waiting in the queue does not keep the client's state
    // alive.
    frame.written = [weak, written = std::move(written)] {
        if (auto s = weak.lock()) s->lastWritten.store(mainNow());
        if (written) written();
    };
    // The queue is full or the connection is closing. The frame is dropped and the caller told;
    // nothing is retried here.
    if (!conn->enqueue(std::move(frame)))
        return imError(ImErrorCode::ConnectionLost, "too much is waiting to be written to the service");
    armWriteWatch(conn);
    return okStatus();
}

// Every kImWriteCheck on the main clock while frames wait: a queue whose head frame has not been
// written whole for kImWriteTimeout is marked overdue (the service is on this machine: a frame
// takes well under a second), and the writer gives the connection up once no byte has moved for
// kImWriteGrace of real time either, so that a virtual clock never cuts a write that still moves.
void ImClientState::armWriteWatch(const std::shared_ptr<ImConnection>& c) {
    std::weak_ptr<ImConnection> weak = c;
    // The watch fields are read and changed in tasks of the main run loop, so they need no lock,
    // unlike writeOverdue, which the writer reads.
    RunLoop::main().post([weak] {
        auto c = weak.lock();
        // One watch per connection: further frames find it armed and leave it alone.
        if (!c || c->watchArmed) return;
        c->watchArmed = true;
        c->watchFrames = c->framesWritten.load();
        c->watchSince = mainNow();
        // A named static function, because a lambda cannot arm itself again by name.
        struct Watch {
            static void arm(std::weak_ptr<ImConnection> weak) {
                RunLoop::main().postAfter(kImWriteCheck, [weak] {
                    auto c = weak.lock();
                    if (!c || c->closing.load()) return;
                    const uint64_t done = c->framesWritten.load();
                    // Nothing is waiting, so the chain of checks ends here; the next frame that is
                    // queued arms it anew.
                    if (c->queued() == 0) {
                        c->watchArmed = false;
                        return;
                    }
                    // A frame was finished since the last check, so the time starts again for the
                    // one now at the head. Armed at 0 and with a frame written by the check at 5,
                    // the overdue mark comes at 20 if the next frame then stalls.
                    if (done != c->watchFrames) {
                        c->watchFrames = done;
                        c->watchSince = mainNow();
                    } else if (mainNow() - c->watchSince + 1e-9 >= kImWriteTimeout) {
                        {
                            // Marking does not close anything. The writer weighs it against real
                            // time and clears it if the frame goes out after all, so the checks
                            // continue.
                            std::lock_guard lock(c->mu);
                            c->writeOverdue = true;
                        }
                        c->cv.notify_all();
                    }
                    arm(weak);
                });
            }
        };
        Watch::arm(weak);
    });
}

// Sends a frame with a fresh id and keeps the answer until a reply names that id. The answer is
// called by the reply, by the loss of the connection or by a failed write; in the last case before
// this method returns, so callers must be ready for that.
std::string ImClientState::request(Value json, std::function<void(const ImFrame*, const ImError&)> answer,
                                   std::span<const uint8_t> payload) {
    const std::string id = std::to_string(nextRequestId++);
    json.set("id", id);
    pending[id] = std::move(answer);
    auto written = writeFrame(json, payload);
    if (!written.ok()) {
        // Taken out of the map before it is called. Whoever extracts an answer is the one to call
        // it, which keeps it from being called twice.
        auto node = pending.extract(id);
        if (!node.empty()) node.mapped()(nullptr, written.error());
    }
    return id;
}

// Runs on the worker for each frame the reader posts. Replies go to the request that waits for
// them; other frames are dispatched by their operation, and an unknown one has no effect beyond
// renewing the idle time.
void ImClientState::onFrame(uint64_t generation, ImFrame frame) {
    if (!conn || conn->generation != generation) return;
    lastReceived.store(mainNow());
    const std::string& op = frame.op();
    // A reply carries the id of the request in "re". One whose request is no longer waiting is
    // dropped.
    if (const auto* re = frame.json["re"].ifString()) {
        auto node = pending.extract(*re);
        if (node.empty()) return;
        // The frame is passed along even when it is a refusal, so the answer can look at both.
        ImError error;
        if (op == "error" || op == "nack") error = errorFromFrame(frame);
        node.mapped()(&frame, error);
        return;
    }
    if (op == "msg") {
        std::vector<std::string> ids;
        receive(frame.json["message"], false, ids);
        // Empty when the message could not be stored; then nothing is acknowledged.
        if (!ids.empty()) {
            Value::Array list(ids.begin(), ids.end());
            (void)writeFrame(Value{{"op", "recvAck"}, {"ids", Value(std::move(list))}});
        }
    } else if (op == "offline") {
        std::vector<std::string> ids;
        const auto* list = frame.json["messages"].ifArray();
        bool stored = true;
        {
            // One transaction per batch, stored before the recvAck that follows. A batch that
            // cannot be stored whole is not acknowledged at all: the service hands it out again.
            std::lock_guard lock(storeMu);
            if (!store) openStore(sessionUser);
            // A batch of two or more needs an explicit transaction. The store's lock stays held
            // from begin to commit, so a write from another thread cannot end up inside it.
            const bool batch = store && list && list->size() > 1;
            if (batch && !store->begin().ok()) {
                RH_LOG(Warning) << "im: an offline batch could not be started";
                stored = false;
            } else if (list) {
                // receive takes the same lock again and fills the list of ids; acknowledging waits
                // until the commit has succeeded.
                for (const auto& m : *list) receive(m, true, ids);
                if (batch && !store->commit().ok()) {
                    RH_LOG(Warning) << "im: an offline batch was not stored";
                    stored = false;
                }
            }
        }
        if (!stored) {
            ids.clear();
            offlineChats.clear();
            offlineCommands.clear();
        }
        // Announced once the batch holds something new (ids held already are dropped).
        if (!offlineAnnounced && (!offlineChats.empty() || !offlineCommands.empty())) {
            // The flag lasts over several batches, so listeners hear the start once; finishOffline
            // clears it.
            offlineAnnounced = true;
            raise([](ImClientListener& l) { l.willReceiveOfflineMessages(); });
        }
        if (!ids.empty()) {
            Value::Array acks(ids.begin(), ids.end());
            (void)writeFrame(Value{{"op", "recvAck"}, {"ids", Value(std::move(acks))}});
        }
        // The service marks the final batch, and the messages gathered over all batches are then
        // delivered together.
        if (frame.json["last"].boolValue()) finishOffline(frame);
    } else if (op == "kicked") {
        closeConnection();
        // Reconnects already scheduled carry the old epoch and give up, so this device does not
        // push the other one out again. The sign-in information stays in the keychain.
        ++reconnectEpoch;
        reconnecting = false;
        loggedIn = false;
        // The exchange returns the earlier state, so listeners are told of a change and not of a
        // repetition. Zero is connected, one is not.
        const int was = connectionState.exchange(1);
        if (was != 1) raise([](ImClientListener& l) { l.didConnectionStateChanged(1); });
        raise([](ImClientListener& l) { l.didLoginFromOtherDevice(); });
    } else if (op == "ping") {
        Value pong{{"op", "pong"}};
        // The id is echoed so that the service can match the pong to its ping.
        if (frame.json.contains("id")) pong.set("re", frame.json["id"]);
        (void)writeFrame(pong);
    }
}

// Reached through the reader's last task. When the client closed the connection itself, the
// generation test has already turned the event away.
void ImClientState::onLost(uint64_t generation, const Error& error) {
    if (!conn || conn->generation != generation) return;
    RH_LOG(Info) << "im: connection lost: " << error.localizedDescription();
    closeConnection();
    // A loss during a first sign-in ends here: closeConnection has passed the error to the pending
    // answer. The same holds after the last reconnect attempt has failed, because that answer has
    // cleared loggedIn.
    if (!loggedIn || sessionUser.empty()) return;
    const int was = connectionState.exchange(1);
    if (was != 1) raise([](ImClientListener& l) { l.didConnectionStateChanged(1); });
    // The loss hit a reconnect attempt. Its sign-in answer has just counted the failure and
    // scheduled the next try, so a second chain must not start.
    if (reconnecting) return;
    reconnecting = true;
    reconnectFailures = 0;
    scheduleReconnect();
    raise([](ImClientListener& l) { l.willAutoReconnect(); });
}

// Runs the whole sign-in on the worker: close what was open, open the store, connect, say hello,
// log in. It sets no session fields; callers do that when `done` brings no error and then call
// afterSignIn. `done` can be called before this returns.
void ImClientState::signIn(const std::string& user, const std::string& password,
                           std::function<void(const ImError&)> done) {
    closeConnection();
    std::string key;
    std::string cert;
    std::string token;
    {
        // Copied under the lock, as other threads may register these values at any time. Later
        // changes count from the next sign-in.
        std::lock_guard lock(mu);
        key = appKey;
        cert = pushCertName;
        token = deviceToken;
    }
    // No session without the store that keeps what it receives: the service would otherwise hand
    // out messages that have nowhere to go.
    if (!openStore(user)) {
        std::lock_guard lock(storeMu);
        done(storeError ? *storeError : imError(ImErrorCode::General, "the messages store cannot be opened"));
        return;
    }
    auto c = connect();
    if (!c.ok()) {
        done(c.error());
        return;
    }
    auto weak = weak_from_this();
    // Told once: by the service's answers, by the loss of the connection, or by the time-out of a
    // service that took the connection and answers nothing.
    auto told = std::make_shared<bool>(false);
    // The flag is read and set on the worker alone and shared by all copies of the callback.
    done = [told, done = std::move(done)](const ImError& error) {
        if (*told) return;
        *told = true;
        done(error);
    };
    // Lets the timer recognise its own connection, so that it does not close one made by a later
    // sign-in.
    const uint64_t gen = (*c)->generation;
    RunLoop::main().postAfter(kImSignInTimeout, [weak, gen, told, done] {
        if (auto s = weak.lock())
            s->worker->post([weak, gen, told, done] {
                auto s = weak.lock();
                if (!s || *told || !s->conn || s->conn->generation != gen) return;
                // Told before closing: closeConnection answers the waiting request with a lost
                // connection, and in the other order the caller would hear that instead of the
                // time-out.
                done(imError(ImErrorCode::Timeout, "the service did not answer the sign-in"));
                s->closeConnection();
            });
    });
    // Two steps: the login is sent after the hello has been accepted.
    Value hello{{"op", "hello"}, {"appKey", key}, {"pushCertName", cert}};
    request(hello, [weak, user, password, token, done](const ImFrame*, const ImError& error) {
        auto s = weak.lock();
        if (!s) return;
        if (error) {
            s->closeConnection();
            done(error);
            return;
        }
        // The service hands a device's first sign-in to an account what waits for every device.
        const std::string signedInKey = s->settingsKey("signedIn." + user);
        Value login{{"op", "login"}, {"username", user}, {"password", password},
                    {"device", s->options.device}, {"deviceToken", token},
                    {"firstOnDevice", !UserDefaults::standard().boolForKey(signedInKey)}};
        s->request(login, [weak, done, signedInKey](const ImFrame*, const ImError& error) {
            auto s = weak.lock();
            if (!s) return;
            // An error includes a refusal by the service as well as a lost connection. The mark is
            // left unset, so the next attempt still counts as the first on this device.
            if (error) {
                // Leave the pending answers of the closing connection out of it: they are none.
                s->closeConnection();
            } else if (!UserDefaults::standard().boolForKey(signedInKey)) {
                // Written once: every write of the settings is synced before it returns.
                UserDefaults::standard().setBool(true, signedInKey);
            }
            done(error);
        });
    });
}

// Completes a sign-in on the client's side. It runs inside the answer to the login, so before any
// frame that follows that answer is handled; clearing the offline lists later could drop messages
// just received.
void ImClientState::afterSignIn() {
    loggedIn = true;
    // Uses sessionUser, which the callers have set. The store signIn opened for the same account
    // is returned as it is.
    openStore(sessionUser);
    offlineAnnounced = false;
    offlineChats.clear();
    offlineCommands.clear();
    const int was = connectionState.exchange(0);
    if (was != 0) raise([](ImClientListener& l) { l.didConnectionStateChanged(0); });
    scheduleIdleCheck();
}

// The idle check and the pong wait are timed on the main run loop, so that the virtual clock of a
// test decides them; the ping is queued on the client's thread. A pong still on its way when the
// wait ends gets a short real-time grace on the connection's writer (a test's virtual clock moves
// faster than bytes do); none: the writer gives the connection up and the reader reports it.
void ImClientState::scheduleIdleCheck() {
    if (!conn) return;
    // Weak references on both sides: the chain of checks ends by itself once this connection is
    // closed, and a new sign-in starts a chain for its own.
    std::weak_ptr<ImConnection> weakConn = conn;
    std::weak_ptr<ImClientState> weak = weak_from_this();
    struct Check {
        static void arm(std::weak_ptr<ImClientState> weak, std::weak_ptr<ImConnection> weakConn, double after) {
            RunLoop::main().postAfter(after, [weak, weakConn] {
                auto s = weak.lock();
                auto c = weakConn.lock();
                if (!s || !c || c->closing.load()) return;
                const double idle = mainNow() - s->lastReceived.load();
                // Something arrived in the meantime, so the check moves to the moment the full
                // idle time is over: with a frame at 20 and a check at 30 the next one comes at
                // 50. The small addend absorbs rounding.
                if (idle + 1e-9 < kImIdleBeforePing) {
                    arm(weak, weakConn, kImIdleBeforePing - idle);
                    return;
                }
                // Counted before the ping is queued. The pong count must reach this number for the
                // ping to be answered.
                const uint64_t expected = ++c->pingsSent;
                s->worker->post([weak, weakConn] {
                    auto s = weak.lock();
                    auto c = weakConn.lock();
                    if (!s || !c || s->conn != c) return;
                    // The answer has nothing to do, as the reader counts the pong; the request
                    // still gives the ping an id that the reply can name.
                    s->request(Value{{"op", "ping"}}, [](const ImFrame*, const ImError&) {});
                });
                RunLoop::main().postAfter(kImPongWait, [weak, weakConn, expected] {
                    auto c = weakConn.lock();
                    if (!c || c->closing.load()) return;
                    if (c->pongsSeen.load() < expected) {
                        {
                            std::lock_guard lock(c->mu);
                            // Hands the decision to the writer, which waits for the real-time
                            // grace and drops the mark if the pong turns up.
                            c->pongOverdue = expected;
                        }
                        c->cv.notify_all();
                    }
                    // Armed again whether or not the pong came. In complete silence apart from
                    // pongs, a ping at 30 is judged at 40 and the next check comes at 70.
                    arm(weak, weakConn, kImIdleBeforePing);
                });
            });
        }
    };
    Check::arm(weak, weakConn, kImIdleBeforePing);
}

void ImClientState::scheduleReconnect() {
    // Doubles with each failure: 1, 2, 4, 8 and 16 seconds for zero to four failures. The cap of
    // four keeps the shift at 16.
    const double delay = double(1 << std::min(reconnectFailures, 4));
    // The epoch is taken now; a sign-in, a sign-out or a kick before the timer fires makes the
    // attempt void.
    const uint64_t epoch = reconnectEpoch;
    std::weak_ptr<ImClientState> weak = weak_from_this();
    RunLoop::main().postAfter(delay, [weak, epoch] {
        if (auto s = weak.lock())
            s->worker->post([weak, epoch] {
                if (auto s = weak.lock()) s->tryReconnect(epoch);
            });
    });
}

void ImClientState::tryReconnect(uint64_t epoch) {
    // The epoch can have moved between the timer and this task.
    if (epoch != reconnectEpoch || !reconnecting) return;
    auto weak = weak_from_this();
    signIn(sessionUser, sessionPassword, [weak, epoch](const ImError& error) {
        auto s = weak.lock();
        // Tested again, because the sign-in takes time and the user may have signed in or out
        // meanwhile; the result then belongs to nobody.
        if (!s || epoch != s->reconnectEpoch) return;
        if (!error) {
            s->reconnecting = false;
            s->reconnectFailures = 0;
            s->afterSignIn();
            s->raise([](ImClientListener& l) { l.didAutoReconnectFinishedWithError(std::nullopt); });
            return;
        }
        ++s->reconnectFailures;
        // A wrong password will not become right by waiting, so it ends the tries at once.
        // Otherwise the fifth failure does, and either way the session is over.
        if (isImError(error, ImErrorCode::WrongPassword) || s->reconnectFailures >= kImReconnectTries) {
            s->reconnecting = false;
            s->loggedIn = false;
            s->raise([error](ImClientListener& l) { l.didAutoReconnectFinishedWithError(error); });
            return;
        }
        s->scheduleReconnect();
    });
}

// ---------------------------------------------------------------------------------------------
// Messages

ImMessagePtr ImClientState::holdMessage(ImMessagePtr m) {
    // Keeps one object per message id, so that an observer sees state changes wherever it got the
    // message from. Callers must go on with the returned object, which may not be the one passed
    // in.
    std::lock_guard lock(mu);
    auto it = live.find(m->messageId);
    if (it != live.end())
        if (auto held = it->second.lock()) return held;
    // Either the id is new or its object is gone. The map holds weak references and does not keep
    // messages alive.
    live[m->messageId] = m;
    return m;
}

// Files one message from the service and adds its id to `ackIds` if the service may forget it:
// when it was stored, when it was held already, or when it is unusable. The caller sends the
// acknowledgement.
void ImClientState::receive(const Value& wire, bool offline, std::vector<std::string>& ackIds) {
    const auto* wireId = wire["id"].ifString();
    auto parsed = ImMessage::fromWire(wire);
    if (!parsed) {
        // Nothing to keep: acknowledged, so that the service does not hand it out for ever.
        RH_LOG(Warning) << "im: dropped a message without id, sender or body";
        if (wireId && !wireId->empty()) ackIds.push_back(*wireId);
        return;
    }
    ImMessagePtr m = *parsed;
    // The sender's clock decides nothing past the time it reached us: a stamp from the future would
    // pin its conversation to the top and the message below every later one.
    const int64_t receivedAt = Date::now().millisSince1970();
    // A stamp five minutes ahead is cut back to the time of arrival, as is a missing or negative
    // one; a stamp in the past stays.
    if (m->timestamp <= 0 || m->timestamp > receivedAt) m->timestamp = receivedAt;
    // A group or room message goes to the conversation its "to" names, which the sender chose: one
    // naming this account, nobody, or a one-to-one conversation is filed as the sender's own.
    if (m->chatType != ImChatType::Chat) {
        // The cheap tests come first and the conversations are searched last. A name no
        // conversation has is not personal, so it can open a new group conversation.
        const bool personal = m->to.empty() || m->to == sessionUser || withStore([&](ImStore* st) {
            if (!st) return false;
            for (const auto& c : st->conversations())
                if (c.chatter == m->to) return c.type == ImChatType::Chat;
            return false;
        });
        if (personal) {
            // Both fields change together: with the type alone the message would still be filed
            // under the name the sender chose.
            m->chatType = ImChatType::Chat;
            m->conversationChatter = m->from;
        }
    }
    m->isOutgoing = false;
    // Commands are marked read from the start, as they are not messages a person opens.
    m->isRead = m->isCommand();
    m->deliveryState.set(kImDeliveryDelivered);
    const bool hasImage = m->firstBody() && m->firstBody()->kind == ImBodyKind::Image;
    if (hasImage) {
        // Set before the insert, so the stored row already says that the thumbnail is on its way.
        // The full picture waits until it is asked for.
        m->bodies.front().thumbnailDownloadStatus = kImAttachmentDownloading;
        m->bodies.front().attachmentDownloadStatus = kImAttachmentNotStarted;
    }
    // Holds an error to begin with, which stands if no store can be opened.
    Result<bool> inserted = imError(ImErrorCode::NotLoggedIn, "no store is open");
    {
        std::lock_guard lock(storeMu);
        if (!store) openStore(sessionUser);
        if (store) inserted = store->insert(*m, kImDeliveryDelivered);
    }
    if (!inserted.ok()) {
        // Not stored: not acknowledged either, so the service keeps it for the next sign-in.
        RH_LOG(Warning) << "im: a received message was not stored: " << inserted.error().debugDescription();
        return;
    }
    // Also for a message held already: its return suggests that the earlier acknowledgement did
    // not get through.
    ackIds.push_back(m->messageId);
    if (!*inserted) return;  // a held id comes again: dropped
    m = holdMessage(m);
    // Offline messages are gathered and delivered together by finishOffline instead of one by one.
    if (offline) {
        (m->isCommand() ? offlineCommands : offlineChats).push_back(m);
    } else if (m->isCommand()) {
        raise([m](ImClientListener& l) { l.didReceiveCmdMessage(m); });
    } else {
        raise([m](ImClientListener& l) { l.didReceiveMessage(m); });
        raise([](ImClientListener& l) { l.didUnreadMessagesCountChanged(); });
    }
    // After the message has been announced, so listeners know it before they hear of its
    // thumbnail.
    if (hasImage) fetchAttachment(m, true, {});
}

// Delivers what the offline batches gathered: chats, then commands, then the end, then the new
// unread count. With nothing gathered and nothing announced it is silent.
void ImClientState::finishOffline(const ImFrame&) {
    // Emptied before the listeners are called, so a message is not delivered a second time.
    auto chats = std::move(offlineChats);
    auto commands = std::move(offlineCommands);
    offlineChats.clear();
    offlineCommands.clear();
    if (!chats.empty()) raise([&](ImClientListener& l) { l.didReceiveOfflineMessages(chats); });
    if (!commands.empty()) raise([&](ImClientListener& l) { l.didReceiveOfflineCmdMessages(commands); });
    if (offlineAnnounced) raise([](ImClientListener& l) { l.didFinishedReceiveOfflineMessages(); });
    if (!chats.empty()) raise([](ImClientListener& l) { l.didUnreadMessagesCountChanged(); });
    offlineAnnounced = false;
}

// Moves a sent message to a new state in the store first, then in its live object on the main
// queue, and tells listeners when the state is final. The store decides whether the change counts.
void ImClientState::setDeliveryState(const std::string& id, int state, const ImError& error) {
    std::unique_lock storeLock(storeMu);
    if (!store) return;
    auto current = store->state(id);
    // Unknown id: the message may have been removed while it was on its way.
    if (!current) return;
    // A time-out or a lost connection after the acknowledgement changes nothing, whereas a late
    // acknowledgement does turn a failed message into a delivered one.
    if (*current == kImDeliveryDelivered && state != kImDeliveryDelivered) return;  // an ack always wins
    // A repeated state is dropped, so listeners are not told twice.
    if (*current == state) return;
    // An ack can be read before the writer's word that the last byte went out: the message was
    // delivering all the same, and its observers see it so.
    const bool wasDelivering = state == kImDeliveryDelivered && *current == kImDeliveryPending;
    (void)store->updateState(id, state);
    // Released before the other lock is taken and the listeners are called.
    storeLock.unlock();
    ImMessagePtr m;
    {
        std::lock_guard lock(mu);
        auto it = live.find(id);
        if (it != live.end()) m = it->second.lock();
    }
    // Nobody holds the object any more; it is read back from the store, with the new state in it,
    // so that listeners still get a message.
    if (!m) {
        auto stored = withStore([&](ImStore* st) { return st ? st->message(id) : std::nullopt; });
        if (!stored) return;
        m = holdMessage(*stored);
    }
    // Message objects are changed on the main queue, where those who watch them are called.
    mainQueue().post([m, state, wasDelivering] {
        if (wasDelivering && m->deliveryState.get() == kImDeliveryPending) m->deliveryState.set(kImDeliveryDelivering);
        m->deliveryState.set(state);
    });
    if (state == kImDeliveryDelivered || state == kImDeliveryFailed) {
        raise([m, error](ImClientListener& l) { l.didSendMessage(m, error); });
        progress.erase(id);
    }
}

void ImClientState::setAttachmentStatus(const ImMessagePtr& m, bool thumbnail, int status, const ImError& error) {
    // The object changes on the main queue, while the listeners are told from here without waiting
    // for that.
    mainQueue().post([m, thumbnail, status] {
        if (m->bodies.empty()) return;
        auto& b = m->bodies.front();
        (thumbnail ? b.thumbnailDownloadStatus : b.attachmentDownloadStatus) = status;
    });
    raise([m, error](ImClientListener& l) { l.didMessageAttachmentsStatusChanged(m, error); });
}

// Asks the service for one part of a message's picture and writes it to a file. Success and
// failure both go through `finish`, which updates the store, then the object and the completion on
// the main queue, and tells the listeners.
void ImClientState::fetchAttachment(const ImMessagePtr& m, bool thumbnail,
                                    std::function<void(const ImMessagePtr&, const ImError&)> completion) {
    auto finish = [this, m, thumbnail, completion](const std::string& path, const ImError& error) {
        const int status = error ? kImAttachmentFailed : kImAttachmentDone;
        std::unique_lock storeLock(storeMu);
        if (store) {
            // The stored bodies are read afresh rather than taken from the message, whose fields
            // may be changing on the main queue at this moment.
            auto stored = store->message(m->messageId);
            if (stored && !(*stored)->bodies.empty()) {
                auto bodies = (*stored)->bodies;
                auto& b = bodies.front();
                (thumbnail ? b.thumbnailDownloadStatus : b.attachmentDownloadStatus) = status;
                // A failure changes the status alone and leaves a path from an earlier fetch in
                // place.
                if (!error) (thumbnail ? b.thumbnailLocalPath : b.localPath) = path;
                (void)store->updateBodies(m->messageId, bodies);
            }
        }
        storeLock.unlock();
        mainQueue().post([m, thumbnail, status, path, error, completion] {
            if (!m->bodies.empty()) {
                auto& b = m->bodies.front();
                (thumbnail ? b.thumbnailDownloadStatus : b.attachmentDownloadStatus) = status;
                if (!error) (thumbnail ? b.thumbnailLocalPath : b.localPath) = path;
            }
            if (completion) completion(m, error);
        });
        raise([m, error](ImClientListener& l) { l.didMessageAttachmentsStatusChanged(m, error); });
    };
    if (!conn || !loggedIn) {
        finish({}, imError(ImErrorCode::NoConnection, "not connected to the service"));
        return;
    }
    const std::string part = thumbnail ? "thumb" : "full";
    // Remembered now: by the time the answer comes another account's store may be open, and the
    // file belongs to this one.
    const std::string account = storeAccount;
    auto weak = weak_from_this();
    request(Value{{"op", "fetch"}, {"messageId", m->messageId}, {"part", part}},
            [weak, m, part, account, finish](const ImFrame* frame, const ImError& error) {
                auto s = weak.lock();
                // `finish` uses the state through a plain pointer, so it may run only while this
                // reference holds it. During destruction the lock fails and the answer is dropped.
                if (!s) return;
                if (error || !frame) {
                    finish({}, error ? error : imError(ImErrorCode::AttachmentFailed, "no attachment"));
                    return;
                }
                const std::string folder = s->filesFolder(account) + "/files";
                std::error_code ec;
                std::filesystem::create_directories(folder, ec);
                // The hash gives a plain file name whatever characters the id has, and the part
                // keeps thumbnail and full picture apart. A second fetch of the same part
                // overwrites the first.
                const std::string path = folder + "/" + sha256Hex(m->messageId + ":" + part);
                std::ofstream out(path, std::ios::binary | std::ios::trunc);
                out.write(reinterpret_cast<const char*>(frame->payload.data()), std::streamsize(frame->payload.size()));
                // Closed before the test, so that an error while the last bytes are flushed is
                // seen too.
                out.close();
                if (!out) {
                    finish({}, imError(ImErrorCode::AttachmentFailed, "cannot write the attachment"));
                    return;
                }
                finish(path, std::nullopt);
            });
}

std::vector<ImMessagePtr> ImClientState::loadMessages(const std::string& chatter, size_t count,
                                                      const std::string& beforeId, bool fromOthersOnly) {
    auto out = withStore([&](ImStore* st) {
        return st ? st->load(chatter, count, beforeId, fromOthersOnly) : std::vector<ImMessagePtr>{};
    });
    // Objects already alive take the place of the freshly read ones, so a message shown in two
    // places stays one object.
    for (auto& m : out) m = holdMessage(m);
    return out;
}

// Without a store the count is zero. totalUnreadCountFromDatabase passes an empty name to count
// over all conversations.
int64_t ImClientState::unreadCount(const std::string& chatter) {
    return withStore([&](ImStore* st) { return st ? st->unread(chatter) : int64_t(0); });
}

void ImClientState::markRead(const std::string& chatter) {
    const bool changed = withStore([&](ImStore* st) {
        // True if something was unread and the write succeeded; opening a conversation that is
        // read already causes no event.
        return st && st->unread(chatter) > 0 && st->markRead(chatter).ok();
    });
    if (!changed) return;
    // Listeners hear of it on the client's thread, as of every other change.
    std::weak_ptr<ImClientState> weak = weak_from_this();
    worker->post([weak] {
        if (auto s = weak.lock()) s->raise([](ImClientListener& l) { l.didUnreadMessagesCountChanged(); });
    });
}

bool ImClientState::removeMessage(const std::string& id) {
    // False when no store is open. An object of this message that someone still holds is not
    // touched.
    return withStore([&](ImStore* st) { return st && st->remove(id); });
}

// ---------------------------------------------------------------------------------------------
// ImClient

namespace {
// A static inside a function is built at its first use, so it does not depend on the order in
// which files are initialised.
std::mutex& sharedMutex() {
    static std::mutex m;
    return m;
}
// To be touched under sharedMutex only.
std::unique_ptr<ImClient>& sharedSlot() {
    static std::unique_ptr<ImClient> c;
    return c;
}
}  // namespace

// The state has to be owned by a shared pointer, because it hands weak references to itself to its
// timers, threads and tasks.
ImClient::ImClient(ImClientOptions options) : state_(std::make_shared<ImClientState>(std::move(options))) {}

ImClient::~ImClient() = default;

ImClient& ImClient::shared() {
    std::lock_guard lock(sharedMutex());
    auto& slot = sharedSlot();
    if (!slot) slot = std::make_unique<ImClient>();
    return *slot;
}

void ImClient::resetSharedForTesting() {
    std::unique_ptr<ImClient> old;
    {
        std::lock_guard lock(sharedMutex());
        // Moved out under the lock and destroyed after it is released: ending a client joins
        // threads, and code that runs meanwhile may ask for shared().
        old = std::move(sharedSlot());
    }
}

// The values are used by the next sign-in; a session that is already open is not told of them.
void ImClient::registerApp(std::string appKey, std::string pushCertName, Value options) {
    std::lock_guard lock(state_->mu);
    state_->appKey = std::move(appKey);
    state_->pushCertName = std::move(pushCertName);
    state_->hooks.push_back("registerApp");
}

void ImClient::setAutoFetchBuddyList(bool) {}

// Listeners are held weakly, so registering one does not keep it alive.
void ImClient::addListener(std::weak_ptr<ImClientListener> listener) {
    std::lock_guard lock(state_->mu);
    state_->listeners.push_back(std::move(listener));
}

void ImClient::removeListener(const ImClientListener* listener) {
    std::lock_guard lock(state_->mu);
    // Entries whose listener is gone are swept out in the same pass.
    std::erase_if(state_->listeners, [&](const std::weak_ptr<ImClientListener>& w) {
        auto l = w.lock();
        return !l || l.get() == listener;
    });
}

// These application events are recorded by name and have no other effect; applicationHooks gives
// the list back in order of arrival.
#define RH_IM_HOOK(method, name)                     \
    void ImClient::method() {                        \
        std::lock_guard lock(state_->mu);            \
        state_->hooks.push_back(name);               \
    }
RH_IM_HOOK(applicationDidEnterBackground, "didEnterBackground")
RH_IM_HOOK(applicationWillEnterForeground, "willEnterForeground")
RH_IM_HOOK(applicationDidBecomeActive, "didBecomeActive")
RH_IM_HOOK(applicationWillResignActive, "willResignActive")
RH_IM_HOOK(applicationDidReceiveMemoryWarning, "didReceiveMemoryWarning")
RH_IM_HOOK(applicationWillTerminate, "willTerminate")
RH_IM_HOOK(applicationProtectedDataWillBecomeUnavailable, "protectedDataWillBecomeUnavailable")
RH_IM_HOOK(applicationProtectedDataDidBecomeAvailable, "protectedDataDidBecomeAvailable")
#undef RH_IM_HOOK

void ImClient::didRegisterForRemoteNotifications(const std::string& deviceToken) {
    std::lock_guard lock(state_->mu);
    // Sent with the next login; a session already open does not pass it on.
    state_->deviceToken = deviceToken;
    state_->hooks.push_back("didRegisterForRemoteNotifications");
}

void ImClient::didFailToRegisterForRemoteNotifications(const Error&) {
    std::lock_guard lock(state_->mu);
    state_->hooks.push_back("didFailToRegisterForRemoteNotifications");
}

std::vector<std::string> ImClient::applicationHooks() const {
    std::lock_guard lock(state_->mu);
    return state_->hooks;
}

// Starts the automatic sign-in when it is switched on and sign-in information is kept. The work is
// done on the worker, so the launch does not wait for it.
void ImClient::applicationDidFinishLaunching(const Value&) {
    {
        std::lock_guard lock(state_->mu);
        state_->hooks.push_back("didFinishLaunching");
    }
    if (!isAutoLoginEnabled()) return;
    Value info = state_->readLoginInfo();
    if (!info["username"].isString()) return;
    // Set before the task is posted, so isAutoLoggingIn is true as soon as this method returns.
    state_->autoLoggingIn = true;
    std::weak_ptr<ImClientState> weak = state_;
    state_->worker->post([weak, info] {
        auto s = weak.lock();
        if (!s) return;
        s->raise([&](ImClientListener& l) { l.willAutoLoginWithInfo(info, std::nullopt); });
        const std::string user = info["username"].stringValue();
        const std::string password = info["password"].stringValue();
        if (!isValidImAccountName(user)) {
            s->autoLoggingIn = false;
            ImError e = imError(ImErrorCode::InvalidAccountName, "the stored account name is not valid");
            s->raise([&](ImClientListener& l) { l.didAutoLoginWithInfo(info, e); });
            return;
        }
        s->openStore(user);
        s->signIn(user, password, [weak, info, user, password](const ImError& error) {
            auto s = weak.lock();
            if (!s) return;
            // On failure the error goes to the listeners and no retry is scheduled: reconnecting
            // is for sessions that once were signed in.
            if (!error) {
                s->sessionUser = user;
                s->sessionPassword = password;
                s->afterSignIn();
            }
            // Cleared before the listeners are told, so one that asks during the callback sees the
            // sign-in as over.
            s->autoLoggingIn = false;
            s->raise([&](ImClientListener& l) { l.didAutoLoginWithInfo(info, error); });
        });
    });
}

bool ImClient::isAutoLoginEnabled() const {
    return UserDefaults::standard().boolForKey(state_->settingsKey("autoLogin"));
}

void ImClient::setAutoLoginEnabled(bool on) {
    UserDefaults::standard().setBool(on, state_->settingsKey("autoLogin"));
}

bool ImClient::isAutoLoggingIn() const {
    return state_->autoLoggingIn.load();
}

// Opens the store of the account kept in the keychain without a connection, so conversations can
// be read before any sign-in succeeds.
void ImClient::loadDataFromDatabase() {
    const std::string user = state_->readLoginInfo()["username"].stringValue();
    std::lock_guard lock(state_->storeMu);
    if (state_->storeAccount != user) state_->openStore(user);
}

bool ImClient::isLoggedIn() const {
    return state_->loggedIn.load();
}

Value ImClient::loginInfo() const {
    return state_->readLoginInfo();
}

// Zero once a sign-in has completed, one after a loss, a kick or a sign-out.
int ImClient::connectionState() const {
    return state_->connectionState.load();
}

// Signs in with new credentials. The completion runs on the client's thread and gets the sign-in
// information kept at that time, which after a failure is still the earlier one.
void ImClient::asyncLogin(std::string username, std::string password,
                          std::function<void(const Value&, const ImError&)> completion) {
    std::weak_ptr<ImClientState> weak = state_;
    state_->worker->post([weak, username, password, completion] {
        auto s = weak.lock();
        if (!s) return;
        auto fail = [&](const Error& e) {
            if (completion) completion(s->readLoginInfo(), e);
        };
        if (!isValidImAccountName(username)) {
            fail(imError(ImErrorCode::InvalidAccountName, "the account name is not valid"));
            return;
        }
        // Stops a reconnect under way: its timer or its late answer finds another epoch and does
        // nothing.
        ++s->reconnectEpoch;
        s->reconnecting = false;
        s->signIn(username, password, [weak, username, password, completion](const ImError& error) {
            auto s = weak.lock();
            if (!s) return;
            if (error) {
                if (completion) completion(s->readLoginInfo(), error);
                return;
            }
            // Session fields first, since afterSignIn opens the store by them. The keychain
            // follows only a successful sign-in, so a mistyped password does not replace a good
            // one.
            s->sessionUser = username;
            s->sessionPassword = password;
            s->storeLoginInfo(username, password);
            s->afterSignIn();
            if (completion) completion(s->readLoginInfo(), std::nullopt);
        });
    });
}

// Signs out and tells the service if it can. The local part, which forgets the session and the
// credentials, is done even when the service cannot be told; the error then says so.
void ImClient::asyncLogoff(bool unbind, std::function<void(const ImError&)> completion) {
    std::weak_ptr<ImClientState> weak = state_;
    state_->worker->post([weak, unbind, completion] {
        auto s = weak.lock();
        if (!s) return;
        ++s->reconnectEpoch;
        s->reconnecting = false;
        const bool session = s->loggedIn.load();
        // No session, no credentials and no connection: there is nothing to end, so listeners hear
        // nothing and the completion succeeds.
        if (!session && s->readLoginInfo().size() == 0 && !s->conn) {
            if (completion) completion(std::nullopt);
            return;
        }
        // Shared by the service's answer, the timer and the blocking sign-out, any of which may
        // come first.
        auto finished = std::make_shared<bool>(false);
        auto finish = [weak, completion, finished](const ImError& telling) {
            auto s = weak.lock();
            if (!s || *finished) return;
            *finished = true;
            s->pendingLogoff = nullptr;
            // Closing answers a sign-out request that is still waiting, which calls `finish`
            // again; the flag set above turns that call away.
            s->closeConnection();
            s->loggedIn = false;
            s->sessionUser.clear();
            s->sessionPassword.clear();
            s->forgetLoginInfo();
            const int was = s->connectionState.exchange(1);
            if (was != 1) s->raise([](ImClientListener& l) { l.didConnectionStateChanged(1); });
            s->raise([&](ImClientListener& l) { l.didLogoffWithError(telling); });
            if (completion) completion(telling);
        };
        // Credentials or a connection without a session: nothing to tell the service, so the
        // sign-out is local and succeeds.
        if (!session) {
            finish(std::nullopt);
        } else if (!s->conn || s->connectionState.load() != 0) {
            finish(imError(ImErrorCode::NoConnection, "the service could not be told of the sign-out"));
        } else {
            // Told if the service answers in time; a service that does not read or answer gets
            // the sign-out done locally after kImLogoffWait on the main clock.
            s->pendingLogoff = finish;
            // If the write fails, the answer runs at once and the local sign-out is done before
            // this call returns.
            s->request(Value{{"op", "logoff"}, {"unbind", unbind}},
                       [finish](const ImFrame*, const ImError& error) { finish(error); });
            RunLoop::main().postAfter(kImLogoffWait, [weak] {
                if (auto s = weak.lock()) s->worker->post([weak] {
                    if (auto s = weak.lock()) s->finishLogoffLocally();
                });
            });
        }
    });
}

void ImClientState::finishLogoffLocally() {
    // Taken out before it is called, since `finish` clears the same field. After a sign-out that
    // is already finished the field is empty and nothing happens.
    if (auto finish = std::move(pendingLogoff)) {
        pendingLogoff = nullptr;
        finish(imError(ImErrorCode::Timeout, "the service did not answer the sign-out"));
    }
}

// Waits for the sign-out and returns its error. It must not be called on the client's thread, as
// it waits for tasks that have to run there.
ImError ImClient::logoff(bool unbind) {
    auto done = std::make_shared<Semaphore>();
    auto result = std::make_shared<ImError>();
    asyncLogoff(unbind, [done, result](const ImError& e) {
        *result = e;
        done->signal();
    });
    if (!done->waitFor(kImLogoffWait)) {
        // The main clock does not move while its thread waits here: end it now.
        std::weak_ptr<ImClientState> weak = state_;
        // Queued behind the sign-out itself, so pendingLogoff is set by then unless that sign-out
        // is already done. Either way the completion has been called and the wait below ends.
        state_->worker->sync([weak] {
            if (auto s = weak.lock()) s->finishLogoffLocally();
        });
        done->wait();
    }
    return *result;
}

int ImClient::pushDisplayStyle() const {
    return state_->pushDisplayStyle.load();
}

void ImClient::updatePushOptions(int displayStyle) {
    state_->pushDisplayStyle = displayStyle;
}

std::vector<std::string> ImClient::ignoredGroupIds() const {
    return {};
}

Value ImClient::groupList() const {
    return Value::array();
}

int64_t ImClient::totalUnreadCountFromDatabase() const {
    return state_->unreadCount({});
}

std::vector<ImConversationPtr> ImClient::conversations() const {
    auto list = state_->withStore([](ImStore* st) { return st ? st->conversations() : std::vector<ImStoredConversation>{}; });
    std::vector<ImConversationPtr> out;
    // New objects at each call, so two results are to be compared by name and not by pointer.
    for (auto& c : list) out.push_back(std::make_shared<ImConversation>(state_, c.chatter, c.type));
    return out;
}

// Finds a conversation by name, or makes one if `create` is set. Null means that it does not exist
// and was not wanted, that no store is open or that storing it failed. The object gets the type
// passed in, also for a conversation that existed.
ImConversationPtr ImClient::conversationForChatter(const std::string& chatter, ImChatType type, bool create) {
    const bool exists = state_->withStore([&](ImStore* st) {
        if (!st) return false;
        for (auto& c : st->conversations())
            if (c.chatter == chatter) return true;
        return create && st->ensureConversation(chatter, type).ok();
    });
    return exists ? std::make_shared<ImConversation>(state_, chatter, type) : nullptr;
}

bool ImClient::removeConversation(const std::string& chatter, bool deleteMessages) {
    return state_->withStore([&](ImStore* st) { return st && st->removeConversation(chatter, deleteMessages); });
}

// Stores an outgoing message without sending it and fills in the sender and the conversation if
// they are missing. An id the store holds already also counts as success.
Status ImClient::insertMessageToDB(const ImMessagePtr& message) {
    if (message->from.empty()) message->from = loginInfo()["username"].stringValue();
    if (message->conversationChatter.empty()) message->conversationChatter = message->to;
    message->isOutgoing = true;
    Status result = state_->withStore([&](ImStore* st) -> Status {
        if (!st) return imError(ImErrorCode::NotLoggedIn, "no store is open");
        auto inserted = st->insert(*message, message->deliveryState.get());
        return inserted.ok() ? okStatus() : Status(inserted.error());
    });
    // Later loads then give this object, unless another one with its id is alive already.
    if (result.ok()) state_->holdMessage(message);
    return result;
}

// Prepares the message on the caller's thread, then stores and sends it on the worker and returns
// the same object at once. From there the state goes from pending to delivering when the bytes are
// out, and to delivered or failed. Passing a message again sends it again under its id.
ImMessagePtr ImClient::asyncSendMessage(const ImMessagePtr& message, std::shared_ptr<ImProgressListener> progress) {
    if (message->messageId.empty()) message->messageId = makeUuid();
    if (message->conversationChatter.empty()) message->conversationChatter = message->to;
    if (message->timestamp == 0) message->timestamp = Date::now().millisSince1970();
    message->from = loginInfo()["username"].stringValue();
    message->isOutgoing = true;
    message->isRead = true;
    message->deliveryState.set(kImDeliveryPending);
    int attempt = 0;
    {
        std::lock_guard lock(state_->mu);
        // Overwrites an earlier entry instead of using holdMessage, so that state changes reach
        // the very object the caller passed in.
        state_->live[message->messageId] = message;
    }
    std::string imagePath;
    if (ImMessageBody* b = message->bodies.empty() ? nullptr : &message->bodies.front(); b && b->kind == ImBodyKind::Image) {
        // The client keeps its own copy of a picture it sends (the caller's file may be a
        // temporary one, gone at the next launch), named as a fetched full picture is.
        const std::string account = loginInfo()["username"].stringValue();
        if (!b->localPath.empty() && !account.empty()) {
            const std::string folder = state_->filesFolder(account) + "/files";
            const std::string kept = folder + "/" + sha256Hex(message->messageId + ":full");
            std::error_code ec;
            // When the message is sent again the path already names the kept copy, and a file must
            // not be copied onto itself.
            if (b->localPath != kept) {
                std::filesystem::create_directories(folder, ec);
                if (!ec) std::filesystem::copy_file(b->localPath, kept, std::filesystem::copy_options::overwrite_existing, ec);
                // Without a copy the message goes out all the same, read from the caller's file.
                if (ec) RH_LOG(Warning) << "im: a sent picture was not kept: " << ec.message();
                else b->localPath = kept;
            }
        }
        imagePath = b->localPath;
    }
    // A snapshot taken before the task is posted: the worker works from it and not from the
    // object, which the main queue may change meanwhile.
    const Value wire = message->toWire();
    const std::string id = message->messageId;
    std::weak_ptr<ImClientState> weak = state_;
    {
        std::lock_guard lock(state_->mu);
        // Numbers the attempts of one message. If the first is sent at 0 and a second at 20, the
        // first timer at 30 finds 2 where it expects 1 and leaves the second attempt alone, which
        // has until 50.
        attempt = ++state_->sendAttempts[id];
    }
    state_->worker->post([weak, id, wire, imagePath, progress, message, snapshotWire = wire]() mutable {
        auto s = weak.lock();
        if (!s) return;
        // Stored before anything is sent, so a message that cannot go out is still in its
        // conversation, marked as failed.
        const bool haveStore = s->withStore([&](ImStore* st) {
            if (!st) st = s->openStore(s->sessionUser);
            if (!st) return false;
            auto parsed = ImMessage::fromWire(snapshotWire);
            if (parsed) {
                (*parsed)->isOutgoing = true;
                (*parsed)->isRead = true;
                (*parsed)->conversationChatter = (*parsed)->to;
                // The path is set from the captured value, as the copy is built from the form that
                // goes over the wire. An image path exists only if there is a first body.
                if (!imagePath.empty()) (*parsed)->bodies.front().localPath = imagePath;
                auto inserted = st->insert(**parsed, kImDeliveryPending);
                // The insert found the id already there, as when a message is sent again; its row
                // goes back to pending.
                if (inserted.ok() && !*inserted) (void)st->updateState(id, kImDeliveryPending);
            }
            return true;
        });
        if (!haveStore) {
            s->raise([&](ImClientListener& l) {
                l.didSendMessage(message, imError(ImErrorCode::NotLoggedIn, "no store is open"));
            });
            return;
        }
        Bytes payload;
        if (!imagePath.empty()) {
            std::error_code ec;
            // Asked before reading, so a picture that is too large is refused without being loaded
            // into memory.
            const auto size = std::filesystem::file_size(imagePath, ec);
            if (ec) {
                s->setDeliveryState(id, kImDeliveryFailed, imError(ImErrorCode::AttachmentFailed, "cannot read the image"));
                return;
            }
            if (size > kImMaxPayloadLength) {
                s->setDeliveryState(id, kImDeliveryFailed,
                                    imError(ImErrorCode::AttachmentTooLarge, "the image is larger than 8 MiB"));
                return;
            }
            std::ifstream in(imagePath, std::ios::binary);
            payload.resize(size);
            in.read(reinterpret_cast<char*>(payload.data()), std::streamsize(size));
            // Reading fewer bytes than asked sets the stream's failure state, so a file that
            // shrank since its size was taken is caught.
            if (!in) {
                s->setDeliveryState(id, kImDeliveryFailed, imError(ImErrorCode::AttachmentFailed, "cannot read the image"));
                return;
            }
        }
        // No waiting for a reconnect: the message fails at once and can be sent again.
        if (!s->conn || !s->loggedIn || s->connectionState.load() != 0) {
            s->setDeliveryState(id, kImDeliveryFailed, imError(ImErrorCode::NoConnection, "not connected to the service"));
            return;
        }
        // Does by hand what request does, since the frame also needs the progress and written
        // callbacks. The same rule holds: register first, and take the answer out again if the
        // write fails.
        const std::string reqId = std::to_string(s->nextRequestId++);
        Value frame{{"op", "send"}, {"id", reqId}, {"message", wire}};
        s->pending[reqId] = [weak, id](const ImFrame* f, const ImError& error) {
            auto s = weak.lock();
            if (!s) return;
            // An acknowledgement is the one reply that counts as delivered; any other, even
            // without an error, is a failure.
            if (!error && f && f->op() == "ack") s->setDeliveryState(id, kImDeliveryDelivered, std::nullopt);
            else s->setDeliveryState(id, kImDeliveryFailed, error ? error : imError(ImErrorCode::SendFailed, "refused"));
        };
        std::function<void(size_t)> onChunk;
        if (progress && !payload.empty()) {
            const size_t total = payload.size();
            onChunk = [progress, message, total](size_t written) {
                // A fraction from 0 to 1: 130,872 of 150,000 bytes gives about 0.87. It is
                // computed on the writer thread and reported on the main queue.
                const float p = float(double(written) / double(total));
                mainQueue().post([progress, message, p] {
                    if (!message->bodies.empty()) progress->setProgress(p, message, message->bodies.front());
                });
            };
        }
        // Delivering once its last byte is written (told by the writer, handled here).
        auto onWritten = [weak, id, message] {
            auto s = weak.lock();
            if (!s) return;
            // The writer thread must not do store work, so this goes back to the worker, where it
            // can arrive after the acknowledgement.
            s->worker->post([weak, id, message] {
                auto s = weak.lock();
                if (!s) return;
                const bool moved = s->withStore([&](ImStore* st) {
                    if (!st) return false;
                    auto current = st->state(id);
                    // Only a pending message moves to delivering; one that was acknowledged or has
                    // failed in the meantime keeps that state.
                    return current && *current == kImDeliveryPending && st->updateState(id, kImDeliveryDelivering).ok();
                });
                if (moved)
                    mainQueue().post([message] {
                        // The object is tested as well, because its own changes are queued
                        // separately from those in the store.
                        if (message->deliveryState.get() == kImDeliveryPending) message->deliveryState.set(kImDeliveryDelivering);
                    });
            });
        };
        auto written = s->writeFrame(frame, payload, onChunk, onWritten);
        if (!written.ok()) {
            // Calls the answer registered above, which marks the message as failed, unless
            // something else has taken it already.
            auto node = s->pending.extract(reqId);
            if (!node.empty()) node.mapped()(nullptr, written.error());
        }
    });
    // The send time-out runs on the main run loop's clock.
    RunLoop::main().postAfter(kImAckTimeout, [weak, id, attempt] {
        if (auto s = weak.lock())
            s->worker->post([weak, id, attempt] {
                auto s = weak.lock();
                if (!s) return;
                {
                    std::lock_guard lock(s->mu);
                    // A newer attempt has its own timer.
                    if (s->sendAttempts[id] != attempt) return;
                }
                auto current = s->withStore([&](ImStore* st) { return st ? st->state(id) : std::nullopt; });
                // Both states still wait for an acknowledgement; a message that is delivered,
                // failed or removed is left alone.
                if (current && (*current == kImDeliveryPending || *current == kImDeliveryDelivering))
                    s->setDeliveryState(id, kImDeliveryFailed, imError(ImErrorCode::Timeout, "the service did not acknowledge the message"));
            });
    });
    return message;
}

// Fetches the full picture. The completion runs on the main queue, with an error if there is no
// connection.
void ImClient::asyncFetchMessage(const ImMessagePtr& message,
                                 std::function<void(const ImMessagePtr&, const ImError&)> completion) {
    std::weak_ptr<ImClientState> weak = state_;
    state_->worker->post([weak, message, completion] {
        if (auto s = weak.lock()) s->fetchAttachment(message, false, completion);
    });
}

void ImClient::asyncFetchMessageThumbnail(const ImMessagePtr& message,
                                          std::function<void(const ImMessagePtr&, const ImError&)> completion) {
    std::weak_ptr<ImClientState> weak = state_;
    state_->worker->post([weak, message, completion] {
        if (auto s = weak.lock()) s->fetchAttachment(message, true, completion);
    });
}

void ImClient::waitUntilIdle() {
    // An empty task run to its end: tasks posted before it are done when this returns. Frames
    // still in the writer's queue and work on the main queue are not waited for. Calling it on the
    // client's thread would make that thread wait for itself.
    state_->worker->sync([] {});
}

}  // namespace rh
