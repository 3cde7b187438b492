#include "platform/base/Uuid.h"

#include <openssl/rand.h>
#include <sys/random.h>

#include <cerrno>
#include <random>

namespace rh {

Bytes randomBytes(size_t count) {
    Bytes out(count);
    if (count == 0) return out;
    // The kernel's generator: one system call, a few microseconds even when nothing of it is in the
    // caches (OpenSSL's generator takes some 20 us then: a nonce is made once per signed request).
    size_t done = 0;
    while (done < count) {
        const ssize_t n = ::getrandom(out.data() + done, count - done, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += size_t(n);
    }
    if (done == count) return out;
    if (RAND_bytes(out.data(), int(count)) != 1) {
        // Neither generator is expected to fail on Linux; fall back to the standard library's
        // source rather than answering zeros.
        std::random_device rd;
        for (auto& b : out) b = uint8_t(rd());
    }
    return out;
}

uint32_t randomUInt32() {
    Bytes b = randomBytes(4);
    return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | uint32_t(b[3]);
}

std::string makeUuid() {
    static constexpr char kHex[] = "0123456789ABCDEF";
    Bytes b = randomBytes(16);
    b[6] = uint8_t((b[6] & 0x0F) | 0x40);  // version 4
    b[8] = uint8_t((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
    std::string out;
    out.reserve(36);
    for (size_t i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += kHex[b[i] >> 4];
        out += kHex[b[i] & 0xF];
    }
    return out;
}

}  // namespace rh
