// Frames of the messaging connection: the client's reader and encoder, and the service double's own
// reader reached over TCP (1-byte writes, two frames per write, lengths over the limits, frames
// that are no JSON object, a cut head).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/im/ImError.h"
#include "platform/im/ImFrame.h"
#include "support/im/ImServiceDouble.h"

namespace rh {
namespace {

// Exercises framing from three sides: feeding bytes straight to the reader, asking the encoder for
// frames it must refuse, and talking to the service double over a loopback socket. A frame is an
// 8-byte head holding two lengths, then the JSON, then the payload. Hand-built frames get past the
// encoder's checks, so broken input can reach both readers. The socket client decodes answers with
// the same reader as the client, and keeps surplus frames queued until they are asked for.
Bytes head(uint32_t jsonLen, uint32_t payloadLen) {
    Bytes out;
    // Each length goes out as four bytes, highest first: 65,537 becomes 00 01 00 01.
    for (uint32_t v : {jsonLen, payloadLen})
        for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(v >> s));
    return out;
}

// Takes the JSON as plain text and does not check it, so tests can build frames that encodeImFrame
// would refuse. The lengths in the head always match the bytes that follow.
Bytes rawFrame(const std::string& json, const Bytes& payload = {}) {
    Bytes out = head(uint32_t(json.size()), uint32_t(payload.size()));
    out.insert(out.end(), json.begin(), json.end());
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

TEST(ImFrameReader, ReadsFramesWhateverTheWritesAre) {
    const Bytes payload(100000, 0x5a);
    auto one = encodeImFrame(Value{{"op", "send"}, {"id", "1"}}, payload);
    auto two = encodeImFrame(Value{{"op", "ping"}, {"id", "2"}});
    ASSERT_TRUE(one.ok());
    ASSERT_TRUE(two.ok());

    // Byte by byte: nothing until the last byte, then the frame with its payload.
    ImFrameReader reader;
    std::vector<ImFrame> frames;
    for (size_t i = 0; i < one->size(); ++i) {
        ASSERT_TRUE(reader.feed(std::span(one->data() + i, 1), frames).ok());
        // From the first byte to the last but one the reader must report an unfinished frame and
        // hand out nothing.
        if (i + 1 < one->size()) {
            ASSERT_TRUE(frames.empty());
            ASSERT_TRUE(reader.midFrame());
        }
    }
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].op(), "send");
    EXPECT_EQ(frames[0].payload, payload);
    EXPECT_FALSE(reader.midFrame());

    // Two frames in one write, and a frame split across writes after them.
    Bytes both = *two;
    both.insert(both.end(), one->begin(), one->end());
    // Only 3 of the 8 head bytes are added, so the reader cannot even know the lengths yet.
    both.insert(both.end(), two->begin(), two->begin() + 3);
    frames.clear();
    ASSERT_TRUE(reader.feed(both, frames).ok());
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].op(), "ping");
    EXPECT_EQ(frames[1].json["id"].stringValue(), "1");
    EXPECT_TRUE(reader.midFrame());  // a cut head
    // The remaining bytes start at offset 3. The reader has to join them to the three it kept, and
    // it appends to the same vector, which grows from two frames to three.
    ASSERT_TRUE(reader.feed(std::span(two->data() + 3, two->size() - 3), frames).ok());
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_FALSE(reader.midFrame());
}

TEST(ImFrameReader, TheLimitsThemselvesAreAccepted) {
    std::string json = R"({"op":"x","pad":")";
    // The opening text is 17 characters and the closing quote and brace are 2. With a limit of
    // 65,536 the padding is 65,517, which brings the JSON to exactly the limit.
    json += std::string(kImMaxJsonLength - json.size() - 2, 'a');
    json += "\"}";
    ASSERT_EQ(json.size(), kImMaxJsonLength);
    Bytes bytes = rawFrame(json, Bytes(kImMaxPayloadLength, 1));
    ImFrameReader reader;
    std::vector<ImFrame> frames;
    ASSERT_TRUE(reader.feed(bytes, frames).ok());
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].payload.size(), kImMaxPayloadLength);
}

TEST(ImFrameReader, BrokenFramesBreakTheStream) {
    struct Case {
        const char* name;
        Bytes bytes;
    };
    Bytes noObject = rawFrame("[1,2]");
    Bytes noOp = rawFrame(R"({"id":"1"})");
    Bytes opNotText = rawFrame(R"({"op":5})");
    Bytes notJson = rawFrame("{op");
    // The first three cases are a head with nothing after it, so the reader must refuse them from
    // the lengths alone, without waiting for a body. In the payload case the JSON length of 10 is
    // valid, which leaves the payload length as the sole reason. The other four have correct
    // lengths and fail on their JSON.
    const Case cases[] = {
        {"JSON length 0", head(0, 0)},
        {"JSON length 65,537", head(kImMaxJsonLength + 1, 0)},
        {"payload 8 MiB + 1", head(10, kImMaxPayloadLength + 1)},
        {"a JSON array", noObject},
        {"no op", noOp},
        {"op not a text", opNotText},
        {"no JSON", notJson},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ImFrameReader reader;
        std::vector<ImFrame> frames;
        // A good frame before the broken one still comes out.
        Bytes bytes = *encodeImFrame(Value{{"op", "ping"}});
        bytes.insert(bytes.end(), c.bytes.begin(), c.bytes.end());
        auto fed = reader.feed(bytes, frames);
        ASSERT_FALSE(fed.ok());
        EXPECT_TRUE(fed.error().is(kImErrorDomain, ImErrorCode::BrokenFrame));
        // A failed feed still keeps the ping decoded earlier in the same call, so callers may find
        // frames to handle beside the error.
        EXPECT_EQ(frames.size(), 1u);
        EXPECT_TRUE(reader.broken());
        // A broken reader stays broken: even a well-formed frame is refused afterwards, since the
        // start of the next frame can no longer be trusted.
        EXPECT_FALSE(reader.feed(*encodeImFrame(Value{{"op", "ping"}}), frames).ok());
    }
}

TEST(ImFrameEncoder, RefusesWhatNoReaderWouldTake) {
    EXPECT_FALSE(encodeImFrame(Value{{"id", "1"}}).ok());
    EXPECT_FALSE(encodeImFrame(Value::array()).ok());
    EXPECT_FALSE(encodeImFrame(Value{{"op", "send"}}, Bytes(kImMaxPayloadLength + 1, 0)).ok());
    // The padding alone fills the limit, so the keys and braces around it push the JSON over.
    EXPECT_FALSE(encodeImFrame(Value{{"op", "x"}, {"pad", std::string(kImMaxJsonLength, 'a')}}).ok());
}

// A raw TCP client of the service double.
class RawPeer {
public:
    explicit RawPeer(uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(port);
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
        timeval tv{20, 0};
        // A receive that gets nothing for 20 seconds fails instead of hanging the test run.
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    ~RawPeer() { ::close(fd_); }
    bool connected() const { return connected_; }
    // Sends the bytes in chunks of at most `piece`. With the default, the first chunk is the whole
    // buffer and the step then ends the loop; with 1, each byte gets its own send call.
    void write(const Bytes& bytes, size_t piece = SIZE_MAX) {
        for (size_t i = 0; i < bytes.size(); i += piece)
            ASSERT_GT(::send(fd_, bytes.data() + i, std::min(piece, bytes.size() - i), MSG_NOSIGNAL), 0);
    }
    // The next frame, or nullopt at the end of the stream.
    std::optional<ImFrame> next() {
        // One receive may complete several frames or none. Frames left over from an earlier read
        // are returned first without touching the socket, and a partial frame keeps the loop
        // reading.
        while (frames_.empty()) {
            uint8_t buf[4096];
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            // Zero means the peer closed; a negative result is an error or the receive time-out.
            // Both end as nullopt.
            if (n <= 0) return std::nullopt;
            if (!reader_.feed(std::span(buf, size_t(n)), frames_).ok()) return std::nullopt;
        }
        ImFrame f = std::move(frames_.front());
        frames_.erase(frames_.begin());
        return f;
    }

private:
    int fd_ = -1;
    bool connected_ = false;
    ImFrameReader reader_;
    std::vector<ImFrame> frames_;
};

TEST(ImServiceDoubleReader, AnswersFramesWrittenByteByByteAndTwoPerWrite) {
    test::ImServiceDouble service;
    RawPeer peer(service.port());
    ASSERT_TRUE(peer.connected());
    peer.write(*encodeImFrame(Value{{"op", "hello"}, {"id", "1"}, {"appKey", test::ImServiceDouble::kAppKey}}), 1);
    auto hello = peer.next();
    ASSERT_TRUE(hello);
    EXPECT_EQ(hello->op(), "ok");
    // The answer's "re" repeats the request's id, which is how a reply is matched to its request.
    EXPECT_EQ(hello->json["re"].stringValue(), "1");

    Bytes two = *encodeImFrame(Value{{"op", "ping"}, {"id", "2"}});
    Bytes third = *encodeImFrame(Value{{"op", "ping"}, {"id", "3"}});
    two.insert(two.end(), third.begin(), third.end());
    peer.write(two);
    auto a = peer.next();
    auto b = peer.next();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->json["re"].stringValue(), "2");
    EXPECT_EQ(b->json["re"].stringValue(), "3");
}

TEST(ImServiceDoubleReader, BrokenFramesGetError102AndTheConnectionCloses) {
    test::ImServiceDouble service;
    const std::pair<const char*, Bytes> cases[] = {
        {"JSON length 0", head(0, 0)},
        {"JSON length 65,537", head(kImMaxJsonLength + 1, 0)},
        {"payload 8 MiB + 1", head(10, kImMaxPayloadLength + 1)},
        {"a JSON array", rawFrame("[1]")},
        {"no op", rawFrame(R"({"id":"1"})")},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        // Each case needs a new connection, because the service closes the one that sent a broken
        // frame.
        RawPeer peer(service.port());
        ASSERT_TRUE(peer.connected());
        peer.write(bytes);
        auto error = peer.next();
        ASSERT_TRUE(error);
        EXPECT_EQ(error->op(), "error");
        EXPECT_EQ(error->json["code"].int64Value(), 102);
        EXPECT_FALSE(peer.next());  // closed
    }
}

TEST(ImServiceDoubleReader, ACutHeadIsNoFrame) {
    test::ImServiceDouble service;
    {
        RawPeer peer(service.port());
        ASSERT_TRUE(peer.connected());
        Bytes cut = *encodeImFrame(Value{{"op", "ping"}, {"id", "1"}});
        // Five bytes hold the JSON length and one byte of the payload length. The peer then closes
        // at the end of this block, so the head is never completed.
        cut.resize(5);
        peer.write(cut);
    }
    ASSERT_TRUE(service.waitFor([&] { return service.connectionCount() == 1; }));
    RawPeer next(service.port());
    next.write(*encodeImFrame(Value{{"op", "ping"}, {"id", "9"}}));
    auto pong = next.next();
    ASSERT_TRUE(pong);
    EXPECT_EQ(pong->op(), "pong");
    // The cut ping had id 1, so it would fail here if the service had recorded it as a frame.
    for (const auto& f : service.frames("ping")) EXPECT_EQ(f["json"]["id"].stringValue(), "9");
}

}  // namespace
}  // namespace rh
