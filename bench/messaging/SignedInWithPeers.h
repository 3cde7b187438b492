// The messaging benchmarks' client: the device's client signed in on the instant-messaging double
// as "bob" after each of `peers` peers ("p0", "p1", ...) left one text, extension "mq_userid"
// 1000 + i, timestamps 1700000000000 + i; the home is a fresh temporary folder, the main loop on the
// virtual clock. Answers whether the offline messages all arrived (within 60 s).
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "platform/base/Uuid.h"
#include "platform/dispatch/Queues.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/AppFolders.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/im/ImClient.h"
#include "support/im/ImServiceDouble.h"

namespace rh::bench {

inline void messagingBenchHome() {
    static const bool made = [] {
        std::string path = std::filesystem::temp_directory_path().string() + "/reelhop-messaging-bench-" + makeUuid();
        std::filesystem::create_directories(path);
        AppFolders::setHomeForTesting(path);
        RunLoop::resetMainForTesting(true);
        return true;
    }();
    (void)made;
}

inline bool signInWithOneMessageFromEachPeer(test::ImServiceDouble& service, int peers) {
    class OfflineDone : public ImClientListener {
    public:
        void didFinishedReceiveOfflineMessages() override { done.signal(); }
        Semaphore done;
    };
    messagingBenchHome();
    service.addAccount("bob", "bob-secret-22");
    for (int i = 0; i < peers; ++i) {
        service.deliver(Value{{"id", makeUuid()}, {"from", "p" + std::to_string(i)}, {"to", "bob"}, {"chatType", 0},
                              {"groupSender", ""}, {"timestamp", int64_t(1700000000000) + i},
                              {"bodies", Value::array({Value{{"kind", 1}, {"text", "hello"}}})},
                              {"ext", Value{{"mq_userid", std::to_string(1000 + i)}}}});
    }
    UserDefaults::standard().setString(service.address(), "imServiceAddress");
    ImClient& client = ImClient::shared();
    client.registerApp(test::ImServiceDouble::kAppKey, "av_jgfa_xivk");
    auto listener = std::make_shared<OfflineDone>();
    client.addListener(listener);
    client.asyncLogin("bob", "bob-secret-22", [](const Value&, const ImError&) {});
    const bool arrived = listener->done.waitFor(60);
    client.waitUntilIdle();
    RunLoop::main().runUntilIdle();
    return arrived;
}

}  // namespace rh::bench
