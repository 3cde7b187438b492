#include "services/RHServiceSeams.h"

#include <mutex>

#include "platform/base/Log.h"

namespace rh {

namespace {

struct Seams {
    std::mutex mu;
    std::function<std::optional<RHSignedInUserFacts>()> user;
    RHServiceSeams::VideoCacheTrimmer trimmer;
    std::function<void()> purger;
    std::function<RHKVDatabaseHandles()> common;
    std::function<RHKVDatabaseHandles()> userDb;
};

Seams& seams() {
    static Seams* s = new Seams();
    return *s;
}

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

void RHServiceSeams::setVideoCacheTrimmer(VideoCacheTrimmer trimmer) { install(&Seams::trimmer, std::move(trimmer)); }
void RHServiceSeams::trimVideoCache(UniqueFunction<void()> done) {
    auto f = copyOf(&Seams::trimmer);
    if (f) {
        f(std::move(done));
    } else if (done) {
        done();
    }
}

void RHServiceSeams::setUnpromotedFeedRowsPurger(std::function<void()> purger) {
    install(&Seams::purger, std::move(purger));
}
void RHServiceSeams::purgeUnpromotedFeedRows() {
    auto f = copyOf(&Seams::purger);
    if (f) {
        f();
    } else {
        RH_LOG(Warning) << "feed rows not purged: no server-data store is installed";
    }
}

void RHServiceSeams::setCommonDatabaseProvider(std::function<RHKVDatabaseHandles()> provider) {
    install(&Seams::common, std::move(provider));
}
RHKVDatabaseHandles RHServiceSeams::commonDatabase() {
    auto f = copyOf(&Seams::common);
    return f ? f() : RHKVDatabaseHandles{};
}
void RHServiceSeams::setUserDatabaseProvider(std::function<RHKVDatabaseHandles()> provider) {
    install(&Seams::userDb, std::move(provider));
}
RHKVDatabaseHandles RHServiceSeams::userDatabase() {
    auto f = copyOf(&Seams::userDb);
    return f ? f() : RHKVDatabaseHandles{};
}

void RHServiceSeams::resetForTesting() {
    auto& s = seams();
    std::lock_guard lock(s.mu);
    s.user = nullptr;
    s.trimmer = nullptr;
    s.purger = nullptr;
    s.common = nullptr;
    s.userDb = nullptr;
}

}  // namespace rh
