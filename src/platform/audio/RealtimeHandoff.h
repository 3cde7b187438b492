// RealtimeHandoff<T>: hands ready-made objects from a control thread to the real-time render
// thread without locks, and takes the replaced ones back so that they are freed on the control
// thread, never on the render thread.
//
//   control thread: publish(next) stores `next` as pending (an earlier pending object that the
//                   render thread never took is freed at once); collect() frees what the render
//                   thread has retired.
//   render thread:  acquire() adopts the pending object, if any, pushing the one it replaces into
//                   a fixed ring of retired objects, and answers the object in force. It never
//                   allocates, frees or waits. When the ring is full it keeps the current object
//                   until the control thread has collected.
//
// One control thread and one render thread at a time. The destructor frees everything; the render
// thread must be done with the handoff by then.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <memory>

namespace rh {

template <class T, size_t RetireCapacity = 16>
class RealtimeHandoff {
public:
    RealtimeHandoff() = default;
    explicit RealtimeHandoff(std::unique_ptr<T> initial) : active_(initial.release()) {}
    RealtimeHandoff(const RealtimeHandoff&) = delete;
    RealtimeHandoff& operator=(const RealtimeHandoff&) = delete;
    ~RealtimeHandoff() {
        delete pending_.exchange(nullptr, std::memory_order_acq_rel);
        collect();
        delete active_;
    }

    // Control thread.
    void publish(std::unique_ptr<T> next) {
        collect();
        T* unused = pending_.exchange(next.release(), std::memory_order_acq_rel);
        delete unused;
    }

    // Control thread: frees the objects the render thread has let go of.
    void collect() {
        size_t tail = tail_.load(std::memory_order_relaxed);
        const size_t head = head_.load(std::memory_order_acquire);
        while (tail != head) {
            delete ring_[tail % RetireCapacity];
            ring_[tail % RetireCapacity] = nullptr;
            ++tail;
        }
        tail_.store(tail, std::memory_order_release);
    }

    // Render thread: the object in force (nullptr before the first publish).
    T* acquire() {
        if (pending_.load(std::memory_order_relaxed) != nullptr) {
            const size_t head = head_.load(std::memory_order_relaxed);
            if (head - tail_.load(std::memory_order_acquire) < RetireCapacity) {
                T* next = pending_.exchange(nullptr, std::memory_order_acq_rel);
                if (next != nullptr) {
                    if (active_ != nullptr) {
                        ring_[head % RetireCapacity] = active_;
                        head_.store(head + 1, std::memory_order_release);
                    }
                    active_ = next;
                }
            }
        }
        return active_;
    }

    // Render thread: the object in force without adopting a pending one.
    T* current() const { return active_; }

private:
    std::atomic<T*> pending_{nullptr};
    T* active_ = nullptr;  // render thread's
    std::array<T*, RetireCapacity> ring_{};
    std::atomic<size_t> head_{0};  // written by the render thread
    std::atomic<size_t> tail_{0};  // written by the control thread
};

}  // namespace rh
