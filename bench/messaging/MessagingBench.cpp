// Direct messaging's live state and events:
//   - recounting the unread messages (total, friends, strangers) over 500 conversations whose
//     peers' flags are cached, against a loop summing the same counts from the same client reads
//     with one hash look-up per peer;
//   - 10,000 client events delivered to 10 listeners through the engine's fan-out, against posting
//     the same 100,000 calls to the main queue directly.
#include <benchmark/benchmark.h>

#include <atomic>
#include <filesystem>
#include <unordered_map>

#include "messaging/MQEngine.h"
#include "messaging/MQModel.h"
#include "messaging/MQRelationshipManager.h"
#include "messaging/MQViewModels.h"
#include "platform/base/Uuid.h"
#include "platform/dispatch/Queues.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/AppFolders.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/im/ImClient.h"
#include "SignedInWithPeers.h"
#include "support/BenchMain.h"
#include "support/im/ImServiceDouble.h"

namespace {

using namespace rh;

constexpr int kConversations = 500;

// The device's client signed in with one unread message from each of 500 peers; every other peer
// is followed (flag 2 cached) and every peer's record is stored under its chatter id.
struct Inbox {
    test::ImServiceDouble service;
    std::unordered_map<std::string, int32_t> flagsByChatter;
    bool ready = false;

    Inbox() {
        ready = bench::signInWithOneMessageFromEachPeer(service, kConversations);
        auto cache = MQRelationshipManager::sharedInstance();
        for (int i = 0; i < kConversations; ++i) {
            const int32_t flags = i % 2 == 0 ? 2 : 1;
            cache->setRelationshipWithUserID(1000 + i, flags);
            flagsByChatter["p" + std::to_string(i)] = flags;
            // The friend test trusts only a record stored under the chatter id.
            if (auto user = MQUser::fromJson(Value{{"userId", 1000 + i}, {"directAccount", "p" + std::to_string(i)}}))
                user->save();
        }
        RunLoop::main().runUntilIdle();
    }
};

Inbox& inbox() {
    static Inbox box;
    return box;
}

void BM_UnreadCountRefresh(benchmark::State& state) {
    Inbox& box = inbox();
    if (!box.ready) {
        state.SkipWithError("the messages did not arrive");
        return;
    }
    auto counts = MQUnreadCountViewModel::create();
    for (auto _ : state) {
        counts->refresh();
        benchmark::DoNotOptimize(counts->friendUnreadCount().get());
    }
    if (counts->friendUnreadCount().get() != kConversations / 2) state.SkipWithError("wrong friends' count");
    state.SetItemsProcessed(state.iterations() * kConversations);
}

void BM_SumWithHashLookupBaseline(benchmark::State& state) {
    Inbox& box = inbox();
    if (!box.ready) {
        state.SkipWithError("the messages did not arrive");
        return;
    }
    ImClient& client = ImClient::shared();
    int64_t friends = 0;
    for (auto _ : state) {
        int64_t total = client.totalUnreadCountFromDatabase();
        friends = 0;
        int64_t strangers = 0;
        for (const auto& conversation : client.conversations()) {
            const int64_t unread = conversation->unreadMessagesCount();
            auto found = box.flagsByChatter.find(conversation->chatter());
            if (found != box.flagsByChatter.end() && (found->second & 2))
                friends += unread;
            else
                strangers += unread;
        }
        benchmark::DoNotOptimize(total + friends + strangers);
    }
    if (friends != kConversations / 2) state.SkipWithError("wrong friends' count");
    state.SetItemsProcessed(state.iterations() * kConversations);
}

class Listener final : public MQEngineDelegate {
public:
    void didUnreadMessagesCountChanged() override { ++calls; }
    int64_t calls = 0;
};

void BM_EngineFanOut(benchmark::State& state) {
    bench::messagingBenchHome();
    const int events = int(state.range(0));
    std::vector<std::shared_ptr<Listener>> listeners;
    for (int i = 0; i < 10; ++i) {
        listeners.push_back(std::make_shared<Listener>());
        MQEngine::sharedInstance().addDelegate(listeners.back());
    }
    auto& dispatcher = *MQEngine::sharedInstance().eventDispatcher();
    for (auto _ : state) {
        for (int e = 0; e < events; ++e) dispatcher.didUnreadMessagesCountChanged();
        RunLoop::main().runUntilIdle();
    }
    for (auto& l : listeners) MQEngine::sharedInstance().removeDelegate(l.get());
    if (listeners.front()->calls != int64_t(state.iterations()) * events) state.SkipWithError("calls lost");
    state.SetItemsProcessed(state.iterations() * events * 10);
}

void BM_PostToMainBaseline(benchmark::State& state) {
    bench::messagingBenchHome();
    const int events = int(state.range(0));
    std::vector<std::shared_ptr<Listener>> listeners;
    for (int i = 0; i < 10; ++i) listeners.push_back(std::make_shared<Listener>());
    for (auto _ : state) {
        for (int e = 0; e < events; ++e)
            for (auto& l : listeners) mainQueue().post([l] { l->didUnreadMessagesCountChanged(); });
        RunLoop::main().runUntilIdle();
    }
    if (listeners.front()->calls != int64_t(state.iterations()) * events) state.SkipWithError("calls lost");
    state.SetItemsProcessed(state.iterations() * events * 10);
}

}  // namespace

// Ours and the baseline take turns, one run each, five times, and the ratio is the median of the
// turns' ratios: this machine's speed swings between stretches of seconds, and with all of one
// side's repetitions before the other's the ratio read whichever stretch each side fell in.
[[maybe_unused]] const bool kTurnsRegistered = (::rh::bench::registerInTurns(
    {
        {"BM_UnreadCountRefresh", BM_UnreadCountRefresh},
        {"BM_SumWithHashLookupBaseline", BM_SumWithHashLookupBaseline},
    },
    [](benchmark::internal::Benchmark* b) { b->UseRealTime()->Unit(benchmark::kMillisecond); }, 5, 0.5), true);
RH_BENCH_COMPARE(BM_UnreadCountRefresh, BM_SumWithHashLookupBaseline);
RH_BENCH_GOAL("unread recount over 500 conversations (messaging_bench)", BM_UnreadCountRefresh,
              BM_SumWithHashLookupBaseline, "", 3.0);
[[maybe_unused]] const bool kTurnsRegistered2 = (::rh::bench::registerInTurns(
    {
        {"BM_EngineFanOut", BM_EngineFanOut},
        {"BM_PostToMainBaseline", BM_PostToMainBaseline},
    },
    [](benchmark::internal::Benchmark* b) { b->Arg(10000)->UseRealTime()->Unit(benchmark::kMillisecond); }, 5,
    0.5), true);
RH_BENCH_COMPARE(BM_EngineFanOut, BM_PostToMainBaseline);
RH_BENCH_GOAL("10,000 events to 10 listeners (messaging_bench)", BM_EngineFanOut, BM_PostToMainBaseline, "/10000",
              1.5);
