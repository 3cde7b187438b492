#include "support/im/ImServiceDouble.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "platform/base/Result.h"
#include "platform/base/Uuid.h"
#include "platform/graphics/Image.h"
#include "platform/graphics/ImageCodec.h"

namespace rh::test {

namespace {

constexpr uint32_t kDoubleMaxJson = 65536;
constexpr uint32_t kDoubleMaxPayload = 8u * 1024u * 1024u;

// The double's own reading of the frame format.
struct WireFrame {
    Value json;
    std::vector<uint8_t> payload;
};

class WireReader {
public:
    // False when the stream is broken.
    bool feed(const uint8_t* data, size_t n, std::vector<WireFrame>& out) {
        buf_.insert(buf_.end(), data, data + n);
        size_t pos = 0;
        while (buf_.size() - pos >= 8) {
            const uint8_t* p = buf_.data() + pos;
            const uint32_t j = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
            const uint32_t l = (uint32_t(p[4]) << 24) | (uint32_t(p[5]) << 16) | (uint32_t(p[6]) << 8) | p[7];
            if (j == 0 || j > kDoubleMaxJson || l > kDoubleMaxPayload) return false;
            if (buf_.size() - pos < 8 + size_t(j) + l) break;
            auto json = Value::fromJson(std::string_view(reinterpret_cast<const char*>(p + 8), j));
            if (!json.ok() || !json->isDictionary() || !(*json)["op"].isString()) return false;
            out.push_back({std::move(json).value(), std::vector<uint8_t>(p + 8 + j, p + 8 + j + l)});
            pos += 8 + size_t(j) + l;
        }
        buf_.erase(buf_.begin(), buf_.begin() + std::ptrdiff_t(pos));
        return true;
    }

private:
    std::vector<uint8_t> buf_;
};

std::vector<uint8_t> wireBytes(const Value& json, const std::vector<uint8_t>& payload) {
    const std::string text = json.toJson();
    std::vector<uint8_t> out;
    auto put = [&](uint32_t v) {
        for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(v >> s));
    };
    put(uint32_t(text.size()));
    put(uint32_t(payload.size()));
    out.insert(out.end(), text.begin(), text.end());
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

std::vector<uint8_t> makeThumbnail(const std::vector<uint8_t>& bytes) {
    auto image = ImageCodec::decode(bytes);
    if (!image.ok() || !*image) return {};
    const int w = (*image)->pixelWidth();
    const int h = (*image)->pixelHeight();
    if (w <= 0 || h <= 0) return {};
    const double f = std::min(1.0, 160.0 / double(std::max(w, h)));
    auto small = (*image)->scaledToPixelSize(std::max(1, int(w * f)), std::max(1, int(h * f)));
    if (!small) return {};
    auto jpeg = ImageCodec::encodeJPEG(*small, 0.7);
    return jpeg.ok() ? std::move(jpeg).value() : std::vector<uint8_t>{};
}

}  // namespace

struct ImServiceDouble::Impl : std::enable_shared_from_this<Impl> {
    struct Conn {
        int fd = -1;
        std::thread thread;
        // Written by a thread of its own, so that a peer that stops reading holds up nobody else.
        std::thread writer;
        std::deque<std::vector<uint8_t>> out;  // under mu
        std::atomic<bool> abort{false};         // the double goes away: stop writing at once
        std::string account;
        std::string device;
        bool helloOk = false;
        bool stalled = false;
        bool readPaused = false;  // reads nothing more until resumed
        bool closed = false;
    };
    struct Account {
        std::string password;
        std::optional<std::string> token;
        std::deque<Value> mailbox;  // messages not acknowledged by the receiver
        std::vector<Value> everyDevice;  // handed out to each device's first sign-in, acknowledged or not
        std::set<std::string> accepted;  // ids accepted from this sender
    };

    mutable std::mutex mu;
    mutable std::condition_variable changed;
    int listenFd = -1;
    uint16_t port = 0;
    std::thread acceptThread;
    int wakePipe[2] = {-1, -1};
    bool stopping = false;
    bool acceptPaused = false;
    bool acceptStopped = false;  // the listening socket is being closed
    std::string appKey = ImServiceDouble::kAppKey;
    std::map<std::string, Account> accounts;
    std::map<std::string, std::vector<std::string>> groups;
    std::map<std::string, std::shared_ptr<Conn>> sessions;
    std::vector<std::shared_ptr<Conn>> conns;
    std::map<std::pair<std::string, std::string>, std::vector<uint8_t>> attachments;
    std::set<std::pair<std::string, std::string>> failedAttachments;
    std::vector<Value> pushes;
    std::vector<Value> recorded;
    bool holdAcks = false;
    bool holdLogins = false;
    std::vector<std::function<void()>> heldAcks;
    std::vector<std::function<void()>> heldLogins;
    std::optional<int64_t> failNext;
    std::function<std::vector<Value>(const Value&)> answerer;
    size_t accepted = 0;
    ImServiceDouble::Keeper keeper;

    // Under mu.
    void keepAccount(const std::string& name) {
        if (keeper.account) keeper.account(name, accounts[name].password);
    }

    void startListening() {
        listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        setsockopt(listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        // A modest receive buffer (inherited by every connection), so that a client writing to a
        // connection that stopped reading meets a full socket well inside one 8 MiB picture.
        int rcvbuf = 256 * 1024;
        setsockopt(listenFd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(port);
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(listenFd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) throw std::runtime_error("bind");
        ::listen(listenFd, 64);
        socklen_t len = sizeof sa;
        getsockname(listenFd, reinterpret_cast<sockaddr*>(&sa), &len);
        port = ntohs(sa.sin_port);
        if (pipe(wakePipe) != 0) throw std::runtime_error("pipe");
        {
            std::lock_guard lock(mu);
            acceptStopped = false;
        }
        auto self = shared_from_this();
        const int fd = listenFd;
        const int wake = wakePipe[0];
        acceptThread = std::thread([self, fd, wake] { self->acceptLoop(fd, wake); });
    }

    void stopListening() {
        if (listenFd < 0) return;
        {
            std::lock_guard lock(mu);
            acceptStopped = true;
            changed.notify_all();
        }
        (void)!write(wakePipe[1], "x", 1);
        acceptThread.join();
        ::close(listenFd);
        ::close(wakePipe[0]);
        ::close(wakePipe[1]);
        listenFd = -1;
    }

    void acceptLoop(int fd, int wake) {
        while (true) {
            pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) continue;
            if (fds[1].revents) return;
            {
                // A service that takes no new connection: they wait in the backlog.
                std::unique_lock lock(mu);
                changed.wait(lock, [&] { return !acceptPaused || acceptStopped || stopping; });
                if (acceptStopped || stopping) return;
            }
            const int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            int one = 1;
            setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            auto conn = std::make_shared<Conn>();
            conn->fd = c;
            std::lock_guard lock(mu);
            if (stopping) {
                ::close(c);
                return;
            }
            ++accepted;
            conns.push_back(conn);
            auto self = shared_from_this();
            conn->thread = std::thread([self, conn] { self->readLoop(conn); });
            conn->writer = std::thread([self, conn] { self->writeLoop(conn); });
        }
    }

    void record(const char* dir, const Conn& c, const Value& json) {
        recorded.push_back(Value{{"dir", dir}, {"account", c.account}, {"json", json}});
    }

    // Under mu: queued for the connection's writer.
    void send(Conn& c, const Value& json, const std::vector<uint8_t>& payload = {}) {
        if (c.closed) return;
        record("out", c, json);
        queueBytes(c, wireBytes(json, payload));
    }

    // Under mu.
    void queueBytes(Conn& c, std::vector<uint8_t> bytes) {
        if (c.closed) return;
        c.out.push_back(std::move(bytes));
        changed.notify_all();
    }

    // Writes what was queued, in order; once the connection is closed and everything queued went,
    // ends the stream (which also ends the reader).
    void writeLoop(std::shared_ptr<Conn> c) {
        while (true) {
            std::vector<uint8_t> bytes;
            {
                std::unique_lock lock(mu);
                changed.wait(lock, [&] { return !c->out.empty() || c->closed; });
                if (c->out.empty()) break;
                bytes = std::move(c->out.front());
                c->out.pop_front();
            }
            size_t sent = 0;
            bool ok = true;
            while (sent < bytes.size() && !c->abort.load()) {
                const ssize_t n = ::send(c->fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
                if (n > 0) {
                    sent += size_t(n);
                } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
                    pollfd p{c->fd, POLLOUT, 0};
                    (void)::poll(&p, 1, 100);
                } else {
                    ok = false;
                    break;
                }
            }
            if (!ok || c->abort.load()) break;
        }
        ::shutdown(c->fd, SHUT_RDWR);
        std::lock_guard lock(mu);
        c->out.clear();
        changed.notify_all();
    }

    // Under mu.
    void close(Conn& c) {
        if (c.closed) return;
        c.closed = true;
        auto it = sessions.find(c.account);
        if (it != sessions.end() && it->second.get() == &c) sessions.erase(it);
        changed.notify_all();
    }

    void readLoop(std::shared_ptr<Conn> c) {
        WireReader reader;
        std::vector<uint8_t> buf(64 * 1024);
        while (true) {
            {
                std::unique_lock lock(mu);
                changed.wait(lock, [&] { return !c->readPaused || c->closed; });
            }
            const ssize_t n = ::recv(c->fd, buf.data(), buf.size(), 0);
            if (n <= 0) break;
            {
                // What a read that was under way when the reading stopped brought waits too.
                std::unique_lock lock(mu);
                changed.wait(lock, [&] { return !c->readPaused || c->closed; });
            }
            std::vector<WireFrame> frames;
            const bool ok = reader.feed(buf.data(), size_t(n), frames);
            std::lock_guard lock(mu);
            for (auto& f : frames) {
                record("in", *c, f.json);
                if (!c->stalled && !c->closed) handle(*c, f);
            }
            if (!ok) {
                send(*c, Value{{"op", "error"}, {"code", 102}, {"message", "broken frame"}});
                close(*c);
                break;
            }
            changed.notify_all();
        }
        std::lock_guard lock(mu);
        close(*c);
    }

    static Value answer(const WireFrame& f, const char* op) {
        Value v{{"op", op}};
        if (f.json.contains("id")) v.set("re", f.json["id"]);
        return v;
    }

    void fail(Conn& c, const WireFrame& f, int64_t code, const char* text) {
        Value v = answer(f, "error");
        v.set("code", code);
        v.set("message", text);
        send(c, v);
    }

    // Under mu.
    void handle(Conn& c, const WireFrame& f) {
        const std::string op = f.json["op"].stringValue();
        if (op == "hello") {
            if (f.json["appKey"].stringValue() != appKey) return fail(c, f, 200, "unknown app key");
            c.helloOk = true;
            send(c, answer(f, "ok"));
        } else if (op == "login") {
            if (!c.helloOk) return fail(c, f, 200, "hello first");
            const std::string user = f.json["username"].stringValue();
            auto it = accounts.find(user);
            if (it == accounts.end()) return fail(c, f, 202, "unknown account");
            if (it->second.password != f.json["password"].stringValue()) return fail(c, f, 201, "wrong password");
            auto self = shared_from_this();
            std::weak_ptr<Conn> weak;
            for (auto& k : conns)
                if (k.get() == &c) weak = k;
            const std::string device = f.json["device"].stringValue();
            const std::string token = f.json["deviceToken"].stringValue();
            const bool firstOnDevice = f.json["firstOnDevice"].boolValue();
            auto finish = [self, weak, f, user, device, token, firstOnDevice] {
                auto conn = weak.lock();
                if (!conn || conn->closed) return;
                self->signIn(*conn, f, user, device, token, firstOnDevice);
            };
            if (holdLogins) heldLogins.push_back(finish);
            else finish();
        } else if (op == "send") {
            if (c.account.empty()) return fail(c, f, 204, "not signed in");
            Value message = f.json["message"];
            const std::string id = message["id"].stringValue();
            if (!message.isDictionary() || id.empty() || !message["bodies"].isArray() || message["bodies"].size() == 0) {
                send(c, answer(f, "ack"));  // acknowledged, dropped
                return;
            }
            if (failNext) {
                Value v = answer(f, "nack");
                v.set("code", *failNext);
                failNext.reset();
                send(c, v);
                return;
            }
            auto& sender = accounts[c.account];
            std::vector<Value> answers;
            if (sender.accepted.insert(id).second) {
                message.set("from", c.account);  // the sender is who signed in, whatever it wrote
                if (!f.payload.empty()) {
                    attachments[{id, "full"}] = f.payload;
                    attachments[{id, "thumb"}] = makeThumbnail(f.payload);
                }
                deliverLocked(message);
                if (answerer) answers = answerer(message);
            }
            Value ack = answer(f, "ack");
            ack.set("messageId", id);
            auto self = shared_from_this();
            std::weak_ptr<Conn> weak;
            for (auto& k : conns)
                if (k.get() == &c) weak = k;
            auto sendAck = [self, weak, ack] {
                if (auto conn = weak.lock()) self->send(*conn, ack);
            };
            if (holdAcks) heldAcks.push_back(sendAck);
            else sendAck();
            // The receiver's answers come after the sender heard its message was taken.
            for (const auto& a : answers) deliverLocked(a);
        } else if (op == "recvAck") {
            auto it = accounts.find(c.account);
            if (it == accounts.end()) return;
            std::set<std::string, std::less<>> ids;
            if (const auto* list = f.json["ids"].ifArray())
                for (const auto& v : *list) ids.insert(v.stringValue());
            std::vector<std::string> gone;
            std::erase_if(it->second.mailbox, [&](const Value& m) {
                const Value& id = m["id"];
                const std::string* text = id.ifString();
                std::string other;
                if (!text) text = &(other = id.stringValue());
                if (!ids.contains(*text)) return false;
                gone.push_back(*text);
                return true;
            });
            if (!gone.empty() && keeper.acknowledged) keeper.acknowledged(c.account, gone);
        } else if (op == "fetch") {
            const std::pair<std::string, std::string> key{f.json["messageId"].stringValue(), f.json["part"].stringValue()};
            auto it = attachments.find(key);
            if (it == attachments.end() || failedAttachments.count(key) || it->second.empty())
                return fail(c, f, 303, "no such attachment");
            send(c, answer(f, "blob"), it->second);
        } else if (op == "logoff") {
            if (f.json["unbind"].boolValue())
                if (auto it = accounts.find(c.account); it != accounts.end()) it->second.token.reset();
            send(c, answer(f, "ok"));
            auto s = sessions.find(c.account);
            if (s != sessions.end() && s->second.get() == &c) sessions.erase(s);
            c.account.clear();
        } else if (op == "ping") {
            send(c, answer(f, "pong"));
        } else {
            fail(c, f, 1, "unknown op");
        }
    }

    // Under mu.
    void signIn(Conn& c, const WireFrame& f, const std::string& user, const std::string& device,
                const std::string& token, bool firstOnDevice) {
        auto old = sessions.find(user);
        if (old != sessions.end() && old->second.get() != &c) {
            auto previous = old->second;
            if (previous->device != device) send(*previous, Value{{"op", "kicked"}});
            previous->account.clear();
            sessions.erase(old);
            close(*previous);
        }
        c.account = user;
        c.device = device;
        for (auto& k : conns)
            if (k.get() == &c) sessions[user] = k;
        auto& account = accounts[user];
        if (!token.empty()) account.token = token;
        send(c, answer(f, "ok"));
        // Everything not yet acknowledged, then (to a device's first sign-in) the messages for
        // every device, in batches.
        Value::Array batch;
        std::vector<Value> box(account.mailbox.begin(), account.mailbox.end());
        if (firstOnDevice)
            for (const auto& m : account.everyDevice)
                if (std::none_of(account.mailbox.begin(), account.mailbox.end(),
                                 [&](const Value& held) { return held["id"] == m["id"]; }))
                    box.push_back(m);
        size_t i = 0;
        do {
            batch.clear();
            for (size_t n = 0; i < box.size() && n < 200; ++i, ++n) batch.push_back(box[i]);
            send(c, Value{{"op", "offline"}, {"messages", Value(batch)}, {"last", i >= box.size()}});
        } while (i < box.size());
        changed.notify_all();
    }

    // Under mu.
    void deliverLocked(const Value& message) {
        std::vector<std::string> to;
        const std::string target = message["to"].stringValue();
        const int64_t type = message["chatType"].int64Value();
        if (type != 0 && groups.count(target)) {
            for (auto& m : groups[target])
                if (m != message["from"].stringValue()) to.push_back(m);
        } else {
            to.push_back(target);
        }
        std::vector<std::string> reached;
        for (auto& name : to) {
            auto it = accounts.find(name);
            if (it == accounts.end()) continue;
            reached.push_back(name);
            it->second.mailbox.push_back(message);
            auto s = sessions.find(name);
            if (s != sessions.end() && !s->second->closed) {
                send(*s->second, Value{{"op", "msg"}, {"message", message}});
            } else if (it->second.token) {
                const auto& body = message["bodies"][0];
                pushes.push_back(Value{{"f", message["from"]}, {"t", name},
                                       {"m", body["kind"].int64Value() == 1 ? body["text"] : Value("[image]")}});
            }
        }
        if (keeper.delivered) {
            const std::string id = message["id"].stringValue();
            auto part = [&](const char* name) {
                auto a = attachments.find({id, name});
                return a == attachments.end() ? std::vector<uint8_t>{} : a->second;
            };
            keeper.delivered(message, reached, part("full"), part("thumb"));
        }
        changed.notify_all();
    }
};

ImServiceDouble::ImServiceDouble() : impl_(std::make_shared<Impl>()) {
    impl_->startListening();
}

ImServiceDouble::~ImServiceDouble() {
    std::vector<std::shared_ptr<Impl::Conn>> conns;
    {
        std::lock_guard lock(impl_->mu);
        impl_->stopping = true;
    }
    impl_->stopListening();
    {
        std::lock_guard lock(impl_->mu);
        conns = impl_->conns;
        for (auto& c : conns) {
            c->abort = true;
            impl_->close(*c);
        }
    }
    for (auto& c : conns) {
        if (c->writer.joinable()) c->writer.join();
        if (c->thread.joinable()) c->thread.join();
        ::close(c->fd);
    }
    std::lock_guard lock(impl_->mu);
    impl_->conns.clear();
    impl_->sessions.clear();
    impl_->heldAcks.clear();
    impl_->heldLogins.clear();
}

std::string ImServiceDouble::address() const {
    return "127.0.0.1:" + std::to_string(port());
}

uint16_t ImServiceDouble::port() const {
    std::lock_guard lock(impl_->mu);
    return impl_->port;
}

void ImServiceDouble::setAppKey(std::string appKey) {
    std::lock_guard lock(impl_->mu);
    impl_->appKey = std::move(appKey);
}

void ImServiceDouble::addAccount(const std::string& name, const std::string& password) {
    std::lock_guard lock(impl_->mu);
    impl_->accounts[name].password = password;
    impl_->keepAccount(name);
}

void ImServiceDouble::setPassword(const std::string& name, const std::string& password) {
    addAccount(name, password);
}

bool ImServiceDouble::hasAccount(const std::string& name) const {
    std::lock_guard lock(impl_->mu);
    return impl_->accounts.count(name) > 0;
}

void ImServiceDouble::addGroup(const std::string& groupId, std::vector<std::string> members) {
    std::lock_guard lock(impl_->mu);
    impl_->groups[groupId] = std::move(members);
}

std::pair<std::string, std::string> ImServiceDouble::registerAccount(int64_t userId) {
    std::lock_guard lock(impl_->mu);
    const std::string name = "rh" + std::to_string(userId);
    auto& account = impl_->accounts[name];
    if (account.password.empty()) {
        account.password = makeUuid();
        impl_->keepAccount(name);
    }
    return {name, account.password};
}

void ImServiceDouble::setKeeper(Keeper keeper) {
    std::lock_guard lock(impl_->mu);
    impl_->keeper = std::move(keeper);
}

void ImServiceDouble::restore(const Value& message, const std::vector<std::string>& waitingFor, std::vector<uint8_t> full,
                              std::vector<uint8_t> thumb) {
    std::lock_guard lock(impl_->mu);
    const std::string id = message["id"].stringValue();
    if (auto sender = impl_->accounts.find(message["from"].stringValue()); sender != impl_->accounts.end())
        sender->second.accepted.insert(id);
    if (!full.empty()) impl_->attachments[{id, "full"}] = std::move(full);
    if (!thumb.empty()) impl_->attachments[{id, "thumb"}] = std::move(thumb);
    for (const auto& name : waitingFor)
        if (auto it = impl_->accounts.find(name); it != impl_->accounts.end()) it->second.mailbox.push_back(message);
    impl_->changed.notify_all();
}

void ImServiceDouble::holdAcks(bool hold) {
    std::vector<std::function<void()>> release;
    std::lock_guard lock(impl_->mu);
    impl_->holdAcks = hold;
    if (!hold) release.swap(impl_->heldAcks);
    for (auto& f : release) f();
}

void ImServiceDouble::holdLoginAnswers(bool hold) {
    std::vector<std::function<void()>> release;
    std::lock_guard lock(impl_->mu);
    impl_->holdLogins = hold;
    if (!hold) release.swap(impl_->heldLogins);
    for (auto& f : release) f();
}

void ImServiceDouble::deliverToEveryDevice(Value message, bool now) {
    std::lock_guard lock(impl_->mu);
    auto it = impl_->accounts.find(message["to"].stringValue());
    if (it == impl_->accounts.end()) return;
    it->second.everyDevice.push_back(message);
    if (now) impl_->deliverLocked(message);
}

void ImServiceDouble::setAnswerer(std::function<std::vector<Value>(const Value& message)> answerer) {
    std::lock_guard lock(impl_->mu);
    impl_->answerer = std::move(answerer);
}

void ImServiceDouble::failNextSend(int64_t code) {
    std::lock_guard lock(impl_->mu);
    impl_->failNext = code;
}

void ImServiceDouble::dropConnection(const std::string& account) {
    std::lock_guard lock(impl_->mu);
    auto it = impl_->sessions.find(account);
    if (it != impl_->sessions.end()) impl_->close(*it->second);
}

void ImServiceDouble::stallConnection(const std::string& account) {
    std::lock_guard lock(impl_->mu);
    auto it = impl_->sessions.find(account);
    if (it != impl_->sessions.end()) it->second->stalled = true;
}

void ImServiceDouble::stopReading(const std::string& account, bool stopAccepting) {
    std::lock_guard lock(impl_->mu);
    auto it = impl_->sessions.find(account);
    if (it != impl_->sessions.end()) it->second->readPaused = true;
    if (stopAccepting) impl_->acceptPaused = true;
    impl_->changed.notify_all();
}

void ImServiceDouble::resumeReading() {
    std::lock_guard lock(impl_->mu);
    for (auto& c : impl_->conns) c->readPaused = false;
    impl_->acceptPaused = false;
    impl_->changed.notify_all();
}

void ImServiceDouble::refuseConnections(bool refuse) {
    if (refuse) {
        impl_->stopListening();
    } else {
        std::lock_guard lock(impl_->mu);
        if (impl_->listenFd >= 0) return;
    }
    if (!refuse) impl_->startListening();
}

void ImServiceDouble::deliver(Value message, std::vector<uint8_t> attachment) {
    std::lock_guard lock(impl_->mu);
    const std::string id = message["id"].stringValue();
    if (!attachment.empty()) {
        impl_->attachments[{id, "thumb"}] = makeThumbnail(attachment);
        impl_->attachments[{id, "full"}] = std::move(attachment);
    }
    impl_->deliverLocked(message);
}

void ImServiceDouble::failAttachment(const std::string& messageId, const std::string& part) {
    std::lock_guard lock(impl_->mu);
    impl_->failedAttachments.insert({messageId, part});
}

void ImServiceDouble::writeRaw(const std::string& account, const std::vector<uint8_t>& bytes) {
    std::lock_guard lock(impl_->mu);
    auto it = impl_->sessions.find(account);
    if (it == impl_->sessions.end()) return;
    impl_->queueBytes(*it->second, bytes);
}

bool ImServiceDouble::isOnline(const std::string& account) const {
    std::lock_guard lock(impl_->mu);
    return impl_->sessions.count(account) > 0;
}

size_t ImServiceDouble::mailboxSize(const std::string& account) const {
    std::lock_guard lock(impl_->mu);
    auto it = impl_->accounts.find(account);
    return it == impl_->accounts.end() ? 0 : it->second.mailbox.size();
}

std::vector<Value> ImServiceDouble::mailbox(const std::string& account) const {
    std::lock_guard lock(impl_->mu);
    auto it = impl_->accounts.find(account);
    if (it == impl_->accounts.end()) return {};
    return {it->second.mailbox.begin(), it->second.mailbox.end()};
}

std::optional<std::string> ImServiceDouble::boundToken(const std::string& account) const {
    std::lock_guard lock(impl_->mu);
    auto it = impl_->accounts.find(account);
    return it == impl_->accounts.end() ? std::nullopt : it->second.token;
}

std::vector<Value> ImServiceDouble::pushRecords() const {
    std::lock_guard lock(impl_->mu);
    return impl_->pushes;
}

std::vector<uint8_t> ImServiceDouble::attachment(const std::string& messageId, const std::string& part) const {
    std::lock_guard lock(impl_->mu);
    auto it = impl_->attachments.find({messageId, part});
    return it == impl_->attachments.end() ? std::vector<uint8_t>{} : it->second;
}

std::vector<Value> ImServiceDouble::frames(const std::string& op) const {
    std::lock_guard lock(impl_->mu);
    if (op.empty()) return impl_->recorded;
    std::vector<Value> out;
    for (const auto& r : impl_->recorded)
        if (r["json"]["op"].stringValue() == op) out.push_back(r);
    return out;
}

size_t ImServiceDouble::connectionCount() const {
    std::lock_guard lock(impl_->mu);
    return impl_->accepted;
}

bool ImServiceDouble::waitFor(const std::function<bool()>& pred, double seconds) const {
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
    while (!pred()) {
        std::unique_lock lock(impl_->mu);
        if (impl_->changed.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() +
                                                                   std::chrono::milliseconds(20))) ==
                std::cv_status::timeout &&
            std::chrono::steady_clock::now() >= deadline)
            return pred();
    }
    return true;
}

}  // namespace rh::test
