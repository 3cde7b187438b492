// The friends' conversation list over 1,000 conversations (500 with people the user follows), each
// round after one conversation got a newer message and moves to the top: the list reads the
// client's conversations and their latest messages, runs the friend test (stored record, cached
// flags), sorts, diffs by chatter id and sends the events to a delegate. The baseline does the same
// client reads into a std::vector of structs, one unordered_map look-up of the flags per
// conversation, the same stable sort, the same index map and the same events.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <unordered_map>

#include "messaging/MQConversationListSources.h"
#include "messaging/MQModel.h"
#include "messaging/MQRelationshipManager.h"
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

constexpr int kConversations = 1000;

// The device's client signed in with one message from each of 1,000 peers; every other peer is
// followed (flag 2 cached) and every peer's record is stored under its chatter id.
struct Conversations {
    test::ImServiceDouble service;
    std::unordered_map<std::string, int32_t> flagsByChatter;
    bool ready = false;
    int64_t nextStamp = 1800000000000;

    Conversations() {
        ready = bench::signInWithOneMessageFromEachPeer(service, kConversations);
        auto cache = MQRelationshipManager::sharedInstance();
        for (int i = 0; i < kConversations; ++i) {
            const std::string chatter = "p" + std::to_string(i);
            const int32_t flags = i % 2 == 0 ? 2 : 1;
            cache->setRelationshipWithUserID(1000 + i, flags);
            flagsByChatter[chatter] = flags;
            if (auto user = MQUser::fromJson(Value{{"userId", 1000 + i}, {"directAccount", chatter}})) user->save();
        }
        RunLoop::main().runUntilIdle();
    }

    // A newer message of the user's to a friend further down, outside the timing.
    void moveOneToTheTop(int round) {
        const int friendIndex = (round * 2) % kConversations;
        auto m = ImMessage::make("p" + std::to_string(friendIndex), {ImMessageBody::textBody("again")});
        m->timestamp = nextStamp++;
        m->deliveryState.set(kImDeliveryDelivered);
        (void)ImClient::shared().insertMessageToDB(m);
    }
};

Conversations& conversations() {
    static Conversations c;
    return c;
}

class CountingDelegate final : public NQFetchResultsControllerDelegate {
public:
    void controllerDidChangeObject(NQBaseFetchedResultsController&, const NQObject&, std::optional<IndexPath>,
                                   NQFetchedResultsChangeType, std::optional<IndexPath>) override {
        ++events;
    }
    void controllerDidChangeSection(NQBaseFetchedResultsController&, const NQFetchedResultsControllerSection*, size_t,
                                    NQFetchedResultsChangeType) override {}
    void controllerWillChangeContent(NQBaseFetchedResultsController&) override {}
    void controllerDidChangeContent(NQBaseFetchedResultsController&) override {}
    void controllerRequestReload(NQBaseFetchedResultsController&) override {}
    int64_t events = 0;
};

void BM_FriendsConversationListRefresh(benchmark::State& state) {
    Conversations& c = conversations();
    if (!c.ready) {
        state.SkipWithError("the messages did not arrive");
        return;
    }
    auto list = MQConversationsFetchedResultsController::initWithFilter(MQConversationFilterFriends);
    auto delegate = std::make_shared<CountingDelegate>();
    list->setDelegate(delegate);
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        c.moveOneToTheTop(++round);
        state.ResumeTiming();
        list->refreshWithCompletion({});
    }
    if (list->numberOfObjectsInSection(0) != kConversations / 2) state.SkipWithError("wrong friends' rows");
    state.SetItemsProcessed(state.iterations() * kConversations);
}

struct Row {
    std::string chatter;
    int64_t timestamp;
};

void BM_VectorOfStructsBaseline(benchmark::State& state) {
    Conversations& c = conversations();
    if (!c.ready) {
        state.SkipWithError("the messages did not arrive");
        return;
    }
    ImClient& client = ImClient::shared();
    auto delegate = std::make_shared<CountingDelegate>();
    NQOneSectionArrayBasedFetchedResultsController unused;  // the delegate's list argument
    std::vector<Row> shown;
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        c.moveOneToTheTop(++round);
        state.ResumeTiming();
        std::vector<Row> rows;
        for (const auto& conversation : client.conversations()) {
            auto latest = conversation->latestMessage();
            if (!latest) continue;
            auto found = c.flagsByChatter.find(conversation->chatter());
            if (found == c.flagsByChatter.end() || !(found->second & 2)) continue;
            rows.push_back({conversation->chatter(), latest->timestamp});
        }
        std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.timestamp > b.timestamp; });
        std::unordered_map<std::string, MQRowInfo> index;
        for (size_t i = 0; i < shown.size(); ++i) index[shown[i].chatter].current = i;
        for (size_t j = 0; j < rows.size(); ++j) index[rows[j].chatter].next = j;
        for (const auto& [chatter, info] : index) {
            if (info.current && info.next && *info.current == *info.next) continue;
            std::optional<IndexPath> from, to;
            if (info.current) from = IndexPath{0, *info.current};
            if (info.next) to = IndexPath{0, *info.next};
            const auto type = from && to ? NQFetchedResultsChangeType::Move
                              : from     ? NQFetchedResultsChangeType::Delete
                                         : NQFetchedResultsChangeType::Insert;
            delegate->controllerDidChangeObject(unused, NQObject(), from, type, to);
        }
        shown = std::move(rows);
    }
    if (shown.size() != size_t(kConversations / 2)) state.SkipWithError("wrong friends' rows");
    state.SetItemsProcessed(state.iterations() * kConversations);
}

}  // namespace

// Ours and the baseline take turns, one run each, five times, and the ratio is the median of the
// turns' ratios: this machine's speed swings between stretches of seconds, and with all of one
// side's repetitions before the other's the ratio read whichever stretch each side fell in.
[[maybe_unused]] const bool kTurnsRegistered = (::rh::bench::registerInTurns(
    {
        {"BM_FriendsConversationListRefresh", BM_FriendsConversationListRefresh},
        {"BM_VectorOfStructsBaseline", BM_VectorOfStructsBaseline},
    },
    [](benchmark::internal::Benchmark* b) { b->UseRealTime()->Unit(benchmark::kMillisecond); }, 5, 0.5), true);
RH_BENCH_COMPARE(BM_FriendsConversationListRefresh, BM_VectorOfStructsBaseline);
RH_BENCH_GOAL("friends' list over 1,000 conversations after one moves (messaging_list_bench)",
              BM_FriendsConversationListRefresh, BM_VectorOfStructsBaseline, "", 3.0);
