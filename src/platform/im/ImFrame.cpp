/*
 * Packs JSON objects and payloads into length-prefixed frames and cuts a received byte stream back
 * into them. Both directions enforce the same limits and the same string "op". The reader keeps
 * unread bytes between calls of feed(), and one broken frame ends its use, since the next frame
 * can only be found through the lengths of the one before.
 */
#include "platform/im/ImFrame.h"

#include <cstring>
#include <string>

#include "platform/im/ImError.h"

namespace rh {

namespace {

void putU32(Bytes& out, uint32_t v) {
    out.push_back(uint8_t(v >> 24));
    out.push_back(uint8_t(v >> 16));
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}

uint32_t readU32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

Error brokenFrame(std::string_view why) {
    return imError(ImErrorCode::BrokenFrame, why);
}

}  // namespace

// Without a string "op" the result refers to a static empty string, so the reference is valid
// either way; otherwise it points into json and lives no longer than that.
const std::string& ImFrame::op() const {
    static const std::string empty;
    const auto* s = json["op"].ifString();
    return s ? *s : empty;
}

Result<Bytes> encodeImFrame(const Value& json, std::span<const uint8_t> payload) {
    if (!json.isDictionary() || !json["op"].isString()) return brokenFrame("a frame needs an object with \"op\"");
    std::string text = json.toJson();
    if (text.empty() || text.size() > kImMaxJsonLength) return brokenFrame("frame JSON over its limit");
    if (payload.size() > kImMaxPayloadLength) return brokenFrame("frame payload over its limit");
    Bytes out;
    out.reserve(kImFrameHeadSize + text.size() + payload.size());
    // The limit checks above make both casts lossless. A text of 14 bytes and a payload of 3 give
    // the head 00 00 00 0E 00 00 00 03 and 25 bytes in all.
    putU32(out, uint32_t(text.size()));
    putU32(out, uint32_t(payload.size()));
    out.insert(out.end(), text.begin(), text.end());
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

Status ImFrameReader::feed(std::span<const uint8_t> bytes, std::vector<ImFrame>& out) {
    if (broken_) return brokenFrame("the stream is already broken");
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    size_t pos = consumed_;
    Status status;
    while (buffer_.size() - pos >= kImFrameHeadSize) {
        const uint32_t jsonLen = readU32(buffer_.data() + pos);
        const uint32_t payloadLen = readU32(buffer_.data() + pos + 4);
        // Judged from the head alone: waiting for the body first would let a wrong length stall
        // the stream and grow the buffer.
        if (jsonLen == 0 || jsonLen > kImMaxJsonLength || payloadLen > kImMaxPayloadLength) {
            status = brokenFrame("frame length over its limit");
            break;
        }
        const size_t total = kImFrameHeadSize + size_t(jsonLen) + size_t(payloadLen);
        if (buffer_.size() - pos < total) break;
        const char* text = reinterpret_cast<const char*>(buffer_.data() + pos + kImFrameHeadSize);
        auto parsed = Value::fromJson(std::string_view(text, jsonLen));
        if (!parsed.ok() || !parsed->isDictionary() || !(*parsed)["op"].isString()) {
            status = brokenFrame("frame without a JSON object with \"op\"");
            break;
        }
        ImFrame frame;
        frame.json = std::move(parsed).value();
        const uint8_t* payload = buffer_.data() + pos + kImFrameHeadSize + jsonLen;
        frame.payload.assign(payload, payload + payloadLen);
        // Frames completed ahead of a broken one stay in out even though the call then returns an
        // error.
        out.push_back(std::move(frame));
        pos += total;
    }
    if (!status.ok()) {
        broken_ = true;
        buffer_.clear();
        consumed_ = 0;
        return status;
    }
    // Drop what was read once it is worth moving the rest.
    if (pos == buffer_.size()) {
        buffer_.clear();
        consumed_ = 0;
    } else if (pos > 64 * 1024 && pos * 2 > buffer_.size()) {
        // With pos at 70,000, a buffer of 100,000 bytes moves its last 30,000 to the front; one of
        // 200,000 only records pos.
        buffer_.erase(buffer_.begin(), buffer_.begin() + std::ptrdiff_t(pos));
        consumed_ = 0;
    } else {
        consumed_ = pos;
    }
    return okStatus();
}

}  // namespace rh
