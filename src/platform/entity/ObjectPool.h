// Internal: the memory of the objects one context makes. A context that inserts or fetches
// thousands of rows asks for thousands of blocks of a few sizes and, at a save or when the rows are
// let go, gives them back together; the general-purpose heap pays a search and a merge for each of
// them. The pool cuts blocks (rounded up to 16 bytes, at most kLargest) from chunks it owns and
// keeps each freed block on a list of its size, to be handed out again.
//
// Blocks are taken by one thread at a time (the context's, under its lock) but may be freed on any
// thread: a freed block is pushed onto a shared list of its size, which the taker moves to its own
// list whole when that runs dry (one exchange, so no block is ever taken twice). An object may
// outlive its context, so every block handed out holds the pool: it lives until the context and
// every block are gone, and frees its chunks then. Its memory is the most its context ever held at
// once. Chunks of the largest size go back to a cache the process keeps (up to kCachedChunks), from
// which the next pool takes them: a context made for each batch of work then reuses memory the
// process already has, where chunks given back to the heap would be returned to the system and
// touched anew (a page fault each 4 KB).
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define RH_POOL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define RH_POOL_ASAN 1
#endif
#endif
#ifdef RH_POOL_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace rh::entity_detail {

class ObjectPool {
public:
    static constexpr size_t kGrain = 16;
    static constexpr size_t kLargest = 1024;  // larger blocks come from the heap
    static constexpr size_t kCachedChunks = 64;  // 4 MB

    // A new pool, held once by its maker (who drops it with release()).
    static ObjectPool* create() { return new ObjectPool; }
    ObjectPool(const ObjectPool&) = delete;
    ObjectPool& operator=(const ObjectPool&) = delete;

    void release() noexcept {
        if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
    }

    // One caller at a time (the owning context's lock held).
    void* allocate(size_t bytes) {
        if (bytes > kLargest) return ::operator new(bytes);
        const size_t c = sizeClass(bytes);
        Node* n = own_[c];
        if (!n && returned_[c].load(std::memory_order_relaxed))
            n = returned_[c].exchange(nullptr, std::memory_order_acquire);
        void* p;
        if (n) {
#ifdef RH_POOL_ASAN
            ASAN_UNPOISON_MEMORY_REGION(n, c * kGrain);
#endif
            own_[c] = n->next;
            p = n;
        } else {
            p = carve(c * kGrain);
        }
        refs_.fetch_add(1, std::memory_order_relaxed);
        return p;
    }

    // Any thread; `bytes` as given to allocate.
    void deallocate(void* p, size_t bytes) noexcept {
        if (bytes > kLargest) {
            ::operator delete(p);
            return;
        }
        const size_t c = sizeClass(bytes);
        Node* n = static_cast<Node*>(p);
#ifdef RH_POOL_ASAN
        // A use after free of a pooled block is still reported (the list's link stays readable).
        // Marked before the block is on the list: once there, the taker may hand it out again at
        // once, and a mark made after would fall on the new owner's block.
        ASAN_POISON_MEMORY_REGION(reinterpret_cast<char*>(p) + sizeof(Node), c * kGrain - sizeof(Node));
#endif
        n->next = returned_[c].load(std::memory_order_relaxed);
        while (!returned_[c].compare_exchange_weak(n->next, n, std::memory_order_release, std::memory_order_relaxed)) {
        }
        release();
    }

private:
    struct Node {
        Node* next;
    };
    struct alignas(kGrain) Chunk {
        Chunk* previous;
        size_t size;
    };
    static constexpr size_t kFirstChunk = 4096;
    static constexpr size_t kLastChunk = 64 * 1024;
    static constexpr size_t kClasses = kLargest / kGrain + 1;

    ObjectPool() = default;
    ~ObjectPool() {
        while (chunks_) {
            Chunk* previous = chunks_->previous;
#ifdef RH_POOL_ASAN
            ASAN_UNPOISON_MEMORY_REGION(chunks_, chunks_->size);
#endif
            giveChunk(chunks_);
            chunks_ = previous;
        }
    }

    static size_t sizeClass(size_t bytes) { return (bytes + kGrain - 1) / kGrain; }

    // Chunks of the last size kept for the next pools.
    struct ChunkCache {
        std::mutex mu;
        void* chunks[kCachedChunks];
        size_t count = 0;
    };
    static ChunkCache& chunkCache() {
        static auto* cache = new ChunkCache;  // never destroyed: pools may go at exit
        return *cache;
    }
    static void* takeChunk(size_t size) {
        if (size == kLastChunk) {
            auto& cache = chunkCache();
            std::lock_guard lock(cache.mu);
            if (cache.count) return cache.chunks[--cache.count];
        }
        return ::operator new(size);
    }
    static void giveChunk(Chunk* chunk) {
        if (chunk->size == kLastChunk) {
            auto& cache = chunkCache();
            std::lock_guard lock(cache.mu);
            if (cache.count < kCachedChunks) {
                cache.chunks[cache.count++] = chunk;
                return;
            }
        }
        ::operator delete(chunk);
    }

    void* carve(size_t bytes) {
        if (size_t(end_ - next_) < bytes) {
            const size_t size = nextChunk_;
            if (nextChunk_ < kLastChunk) nextChunk_ *= 2;
            auto* chunk = static_cast<Chunk*>(takeChunk(size));
            chunk->previous = chunks_;
            chunk->size = size;
            chunks_ = chunk;
            next_ = reinterpret_cast<char*>(chunk + 1);
            end_ = reinterpret_cast<char*>(chunk) + size;
        }
        void* p = next_;
        next_ += bytes;
        return p;
    }
    std::atomic<size_t> refs_{1};
    Node* own_[kClasses] = {};
    std::atomic<Node*> returned_[kClasses] = {};
    Chunk* chunks_ = nullptr;
    char* next_ = nullptr;
    char* end_ = nullptr;
    size_t nextChunk_ = kFirstChunk;
};

// Allocates from a pool (allocate_shared of an entity object and its control block).
template <class T>
struct PoolAllocator {
    using value_type = T;
    ObjectPool* pool;
    explicit PoolAllocator(ObjectPool& p) noexcept : pool(&p) {}
    template <class U>
    PoolAllocator(const PoolAllocator<U>& other) noexcept : pool(other.pool) {}
    T* allocate(size_t n) {
        static_assert(alignof(T) <= ObjectPool::kGrain, "pooled blocks are aligned to 16 bytes");
        return static_cast<T*>(pool->allocate(n * sizeof(T)));
    }
    void deallocate(T* p, size_t n) noexcept { pool->deallocate(p, n * sizeof(T)); }
    template <class U>
    bool operator==(const PoolAllocator<U>& other) const noexcept {
        return pool == other.pool;
    }
};

}  // namespace rh::entity_detail
