/*
 * Records the calls made into the kits and delivers the kits' answers on a chosen thread. A
 * recorded call goes two ways: into a bounded in-memory list guarded by one mutex, and as a JSON
 * line into a log file, written after the mutex is released. Readers get copies of the list, so
 * they can walk it without holding the lock.
 */
#include "platform/kits/KitAnswer.h"

#include <deque>
#include <mutex>

#include "platform/dispatch/Executor.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/AppConfiguration.h"
#include "platform/kits/KitRecordFile.h"
#include "platform/base/TestingResets.h"

namespace rh {

namespace kit_answer_detail {
std::mutex& callsMutex() {
    static std::mutex mu;
    return mu;
}
std::deque<SocialKitCall>& callList() {
    static std::deque<SocialKitCall> calls;
    return calls;
}
constexpr size_t kMaxKitCalls = 10000;
}  // namespace kit_answer_detail

Error socialKitUnavailableError(std::string_view kit) {
    return Error(kSocialKitErrorDomain, SocialKitErrorCode::Unavailable,
                 std::string(kit) + " is not available on this platform");
}

void SocialKitCalls::record(std::string_view kit, std::string_view call, Value details) {
    Value line = Value::dictionary();
    line.set("kit", std::string(kit));
    line.set("call", std::string(call));
    // The JSON line copies the details here, before they are moved into the list below; the other
    // way round it would see a moved-from value.
    if (!details.isNull()) line.set("details", details);
    {
        std::lock_guard lock(kit_answer_detail::callsMutex());
        auto& calls = kit_answer_detail::callList();
        calls.push_back(SocialKitCall{std::string(kit), std::string(call), std::move(details)});
        // The oldest call goes once the limit is passed: after call 10001 the list holds calls 2
        // to 10001.
        if (calls.size() > kit_answer_detail::kMaxKitCalls) calls.pop_front();
    }
    kits_detail::appendLine(kits_detail::logsFile(kFileName), line.toJson());
}

std::vector<SocialKitCall> SocialKitCalls::all() {
    std::lock_guard lock(kit_answer_detail::callsMutex());
    auto& calls = kit_answer_detail::callList();
    return {calls.begin(), calls.end()};
}

std::vector<std::string> SocialKitCalls::names() {
    std::vector<std::string> out;
    // all() takes the mutex itself, so this method must not hold it: a std::mutex locked twice by
    // one thread deadlocks.
    for (auto& c : all()) out.push_back(c.kit + "." + c.call);
    return out;
}

void SocialKitCalls::resetForTesting() {
    std::lock_guard lock(kit_answer_detail::callsMutex());
    kit_answer_detail::callList().clear();
}
RH_TESTING_RESET(Platform, [] { SocialKitCalls::resetForTesting(); });

namespace kits_detail {

// With Caller the answer has finished when this returns, so a lock held by the caller is still
// held while it runs.
void deliverKitAnswer(KitAnswerThread thread, std::function<void()> answer) {
    switch (thread) {
        case KitAnswerThread::Caller:
            answer();
            return;
        case KitAnswerThread::Main:
            RunLoop::main().post(std::move(answer));
            return;
        case KitAnswerThread::Worker:
            globalQueue().post(std::move(answer));
            return;
    }
}

Value configuredKitIdentity(std::string_view network) {
    Value identities = AppConfiguration::shared().value("kitIdentities");
    const Value& identity = identities[network];
    // Returns a copy, as the reference points into the local identities. An entry that is not a
    // dictionary counts as none.
    return identity.isDictionary() ? identity : Value();
}

}  // namespace kits_detail

}  // namespace rh
