/*
 * Keeps two replaceable callbacks, the signed-in user's provider and the video-cache trimmer, in
 * one process-wide struct. Setters swap a callback in under the mutex; readers copy it out and
 * call the copy unlocked, so a callback may itself use these functions without deadlocking. The
 * database handles bypass this struct and come from the key-value store manager.
 */
#include "services/RHServiceSeams.h"

#include <mutex>

#include "platform/base/Log.h"
#include "store/RHOKVStoreManager.h"
#include "platform/base/TestingResets.h"

namespace rh {

namespace {

struct Seams {
    std::mutex mu;
    std::function<std::optional<RHSignedInUserFacts>()> user;
    RHServiceSeams::VideoCacheTrimmer trimmer;
};

// Allocated once and not freed, so it outlives other statics at exit.
Seams& seams() {
    static Seams* s = new Seams();
    return *s;
}

// The member pointer picks the field. The copy stays valid if another thread installs a
// replacement meanwhile.
template <class F>
F copyOf(F Seams::*member) {
    auto& s = seams();
    std::lock_guard lock(s.mu);
    return s.*member;
}

template <class F>
void install(F Seams::*member, F value) {
    auto& s = seams();
    std::lock_guard lock(s.mu);
    s.*member = std::move(value);
}

}  // namespace

void RHServiceSeams::setSignedInUserProvider(std::function<std::optional<RHSignedInUserFacts>()> provider) {
    install(&Seams::user, std::move(provider));
}
std::optional<RHSignedInUserFacts> RHServiceSeams::signedInUser() {
    auto f = copyOf(&Seams::user);
    return f ? f() : std::nullopt;
}

std::vector<std::string> RHServiceSeams::unsetSeams() {
    std::vector<std::string> out;
    if (!copyOf(&Seams::user)) out.push_back("RHServiceSeams.signedInUserProvider");
    if (!copyOf(&Seams::trimmer)) out.push_back("RHServiceSeams.videoCacheTrimmer");
    return out;
}

void RHServiceSeams::setVideoCacheTrimmer(VideoCacheTrimmer trimmer) { install(&Seams::trimmer, std::move(trimmer)); }
void RHServiceSeams::trimVideoCache(UniqueFunction<void()> done) {
    auto f = copyOf(&Seams::trimmer);
    // Without a trimmer `done` still runs, so a caller waiting for it goes on.
    if (f) {
        f(std::move(done));
    } else if (done) {
        done();
    }
}


RHKVDatabaseHandles RHKVDatabaseHandles::common() {
    auto manager = RHOKVStoreManager::commonInstance();
    if (!manager) return {};
    return {manager->database(), manager->uiReadonlyConnection(), manager->bgReadwriteConnection()};
}

void RHServiceSeams::resetForTesting() {
    auto& s = seams();
    std::lock_guard lock(s.mu);
    s.user = nullptr;
    s.trimmer = nullptr;
}
RH_TESTING_RESET(Services, [] { RHServiceSeams::resetForTesting(); });

}  // namespace rh
