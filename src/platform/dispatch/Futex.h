// Internal to the dispatch layer: waiting on a 32-bit word with the kernel's futex, for waits whose
// waker must not touch the waiter's object after its last atomic operation (the kernel only uses
// the address as a key; a wake that finds nobody, or a later object at the same address, is
// harmless to waiters that re-check their condition).
#pragma once

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <ctime>

namespace rh::detail {

// Sleeps while *word == expected, until woken, a signal or spuriously; with a timeout, at most
// that long. Answers false when the timeout passed.
inline bool futexWait(const void* word, uint32_t expected, const std::chrono::nanoseconds* timeout = nullptr) {
    timespec ts{};
    if (timeout) {
        ts.tv_sec = time_t(timeout->count() / 1000000000);
        ts.tv_nsec = long(timeout->count() % 1000000000);
    }
    const long r = syscall(SYS_futex, word, FUTEX_WAIT_PRIVATE, expected, timeout ? &ts : nullptr, nullptr, 0);
    return !(r == -1 && errno == ETIMEDOUT);
}

// Wakes up to `count` threads sleeping on `word`.
inline void futexWake(const void* word, int count) {
    syscall(SYS_futex, word, FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0);
}

// The address of the low 32 bits of a 64-bit atomic word (the half a futex sleeps on).
inline const void* lowHalf(const std::atomic<uint64_t>& word) {
    static_assert(sizeof(std::atomic<uint64_t>) == 8);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    return &word;
#else
    return reinterpret_cast<const char*>(&word) + 4;
#endif
}

}  // namespace rh::detail
