// The per-buffer path allocates nothing: a counter of malloc, calloc, realloc and free (and
// operator new, which goes through them) is switched on only while the engine renders.
//
// Under AddressSanitizer the counter is the sanitizer's allocation hook, which sees every
// allocation of every library (speexdsp calls calloc). In a plain build the four functions are
// replaced by counting ones that forward to the C library. Not available under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "media/EffectRunner.h"
#include "media/RHAudioEngineWrapper.h"
#include "media/RHAudioUnitEffect.h"
#include "media/RHBadBussMojoAudioEffect.h"
#include "media/RHEventHorizonAudioEffect.h"
#include "media/RHFairlyChildishAudioEffect.h"
#include "media/RHFlangeBabyAudioEffect.h"
#include "media/RHFlangerAudioEffect.h"
#include "media/RHNoiseCancelEffect.h"
#include "media/RHSuperPitchAudioEffect.h"
#include "media/RHThreeBandEQAudioEffect.h"
#include "media/RHTremoloAudioEffect.h"
#include "media/RHVoicePresets.h"
#include "support/Sanitizers.h"

// The build's sanitizer comes from support/Sanitizers.h: clang defines no __SANITIZE_ADDRESS__, and
// an AddressSanitizer build given the plain build's replacements crashes in the sanitizer's start-up.
#if defined(RH_ADDRESS_SANITIZER)
// Exported by the AddressSanitizer runtime (GCC ships no header for it).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                                         void (*free_hook)(const volatile void*));
#define RH_COUNTING_MODE 1
#elif defined(RH_THREAD_SANITIZER)
#define RH_COUNTING_MODE 0
#else
#define RH_COUNTING_MODE 2
#endif

namespace {
std::atomic<bool> gCounting{false};
std::atomic<long> gAllocations{0};
std::atomic<long> gFrees{0};
// Set on the threads that render (the test's thread for offline renders, the engine's render
// thread through a marker filter), so that threads of other layers starting up meanwhile (the
// global queue's workers) are not counted.
thread_local bool tRenders = false;
bool counts() { return tRenders && gCounting.load(std::memory_order_relaxed); }
}  // namespace

#if RH_COUNTING_MODE == 1
namespace {
void onMalloc(const volatile void*, size_t) {
    if (counts()) gAllocations.fetch_add(1, std::memory_order_relaxed);
}
void onFree(const volatile void*) {
    if (counts()) gFrees.fetch_add(1, std::memory_order_relaxed);
}
const int gHooksInstalled = __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree);
}  // namespace
#elif RH_COUNTING_MODE == 2
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);

void* malloc(size_t n) {
    if (counts()) gAllocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(n);
}
void* calloc(size_t n, size_t size) {
    if (counts()) gAllocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(n, size);
}
void* realloc(void* p, size_t n) {
    if (counts()) gAllocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(p, n);
}
void free(void* p) {
    if (p != nullptr && counts()) gFrees.fetch_add(1, std::memory_order_relaxed);
    __libc_free(p);
}
}
#endif

namespace rh {
namespace {

using test::EffectTest;

class Counting {
public:
    Counting() {
        gAllocations.store(0);
        gFrees.store(0);
        tRenders = true;
        gCounting.store(true);
    }
    ~Counting() {
        gCounting.store(false);
        tRenders = false;
    }
    long allocations() const { return gAllocations.load(); }
    long frees() const { return gFrees.load(); }
};

// Writes into memory reserved up front.
class Sink : public RHAudioEngineWrapperDelegate {
public:
    void audioEngine(RHAudioEngineWrapper&, const AudioTimeStamp*, uint32_t frames, const AudioBufferList* b) override {
        for (uint32_t i = 0; i < frames && i < last.size(); ++i) last[i] = b->channelFloats(0)[i];
        calls.fetch_add(1);
    }
    std::vector<float> last = std::vector<float>(4096);
    std::atomic<int> calls{0};
};

RHAbstractAudioEffect::Effects everyEffectForAllocation() {
    return {RHDelayAudioEffect::make(),          RHDistortionAudioEffect::make(),   RHReverbAudioEffect::make(),
            RHNoiseCancelEffect::make(),         RHBadBussMojoAudioEffect::make(),  RHEventHorizonAudioEffect::make(),
            RHFairlyChildishAudioEffect::make(), RHThreeBandEQAudioEffect::make(),  RHTremoloAudioEffect::make(),
            RHFlangeBabyAudioEffect::make(),     RHFlangerAudioEffect::make(),      RHSuperPitchAudioEffect::make()};
}

TEST_F(EffectTest, RenderingAllocatesNothing) {
#if RH_COUNTING_MODE == 0
    GTEST_SKIP() << "no allocation counter under ThreadSanitizer";
#else
    {
        // The counter itself works, calloc included.
        Counting counting;
        void* volatile p = std::calloc(4, 4);
        std::free(p);
        int* volatile q = new int(3);
        delete q;
        EXPECT_GE(counting.allocations(), 2);
        EXPECT_GE(counting.frees(), 2);
    }
    RHAudioEngineWrapper engine(AudioControllerOptions{.framesPerBuffer = 512}, SyntheticAudioSource::noise(0.3f));
    auto sink = std::make_shared<Sink>();
    engine.setDeleagte(sink);

    std::vector<RHAbstractAudioEffect::Effects> chains = {everyEffectForAllocation()};
    for (const auto& name : RHAudioEngineWrapper::presetNames()) chains.push_back(composeVoicePreset(name)->effects());
    for (auto& chain : chains) {
        engine.setEffects(chain);
        ASSERT_TRUE(engine.audioController()->renderOffline(1024).ok());  // units come into being here
        RunLoop::main().advance(RHAudioUnitEffect::kRetryInterval);       // and get their parameters
        engine.setEffects(chain);  // a new graph for the render thread to adopt without allocating
        Counting counting;
        for (int i = 0; i < 20; ++i) ASSERT_TRUE(engine.audioController()->renderOffline(777).ok());
        EXPECT_EQ(counting.allocations(), 0);
        EXPECT_EQ(counting.frees(), 0) << "the replaced graph is freed on the control thread, not while rendering";
    }

    // The real-time thread, running: the counter is on only between start and stop.
    engine.setEffects(everyEffectForAllocation());
    engine.playthrough()->addFilter(std::make_shared<AudioCallbackFilter>(
        [](AudioProducer&, const AudioTimeStamp&, uint32_t&, AudioBufferList&) { tRenders = true; }));
    ASSERT_TRUE(engine.audioController()->renderOffline(1).ok());
    RunLoop::main().advance(RHAudioUnitEffect::kRetryInterval);
    engine.start();
    ASSERT_TRUE(engine.isRunning());
    // Let the thread finish starting (the sanitizer's own thread set-up allocates) and render.
    const auto started = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (sink->calls.load() < 2 && std::chrono::steady_clock::now() < started) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const int before = sink->calls.load();
    {
        Counting counting;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (sink->calls.load() < before + 10 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_EQ(counting.allocations(), 0);
    }
    engine.stop();
    EXPECT_GE(sink->calls.load(), before + 10);
#endif
}

}  // namespace
}  // namespace rh
