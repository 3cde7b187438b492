#include "platform/net/Reachability.h"

#include <ifaddrs.h>
#include <net/if.h>

#include <string_view>
#include "platform/base/TestingResets.h"

namespace rh {

namespace {

bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

bool isCellular(std::string_view name) {
    return startsWith(name, "ww") || startsWith(name, "rmnet") || startsWith(name, "ppp") || startsWith(name, "wwan");
}

bool isVirtual(std::string_view name) {
    return startsWith(name, "docker") || startsWith(name, "veth") || startsWith(name, "virbr") || startsWith(name, "br-");
}

}  // namespace

Reachability::Reachability() : observable_(ReachabilityStatus::Unknown) {}

Reachability& Reachability::shared() {
    static Reachability instance;
    return instance;
}

void Reachability::resetForTesting() {
    auto& r = shared();
    std::lock_guard lock(r.mu_);
    r.forced_.reset();
    r.radio_.clear();
    r.last_.reset();
}
RH_TESTING_RESET(Platform, [] { Reachability::resetForTesting(); });

ReachabilityStatus Reachability::readInterfaces() const {
    struct ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return ReachabilityStatus::Unknown;
    bool wifi = false, cellular = false;
    for (auto* ifa = list; ifa; ifa = ifa->ifa_next) {
        if (!ifa->ifa_addr || !ifa->ifa_name) continue;
        int family = ifa->ifa_addr->sa_family;
        if (family != AF_INET && family != AF_INET6) continue;
        unsigned flags = ifa->ifa_flags;
        if (!(flags & IFF_UP) || !(flags & IFF_RUNNING) || (flags & IFF_LOOPBACK)) continue;
        std::string_view name(ifa->ifa_name);
        if (isVirtual(name)) continue;
        if (isCellular(name)) {
            cellular = true;
        } else {
            wifi = true;  // wireless or wired: both count as the unmetered link
        }
    }
    freeifaddrs(list);
    if (wifi) return ReachabilityStatus::ReachableViaWiFi;
    if (cellular) return ReachabilityStatus::ReachableViaWWAN;
    return ReachabilityStatus::NotReachable;
}

ReachabilityStatus Reachability::refresh() {
    ReachabilityStatus s;
    {
        std::lock_guard lock(mu_);
        s = forced_ ? *forced_ : readInterfaces();
        last_ = s;
    }
    observable_.setIfChanged(s);
    return s;
}

ReachabilityStatus Reachability::status() {
    {
        std::lock_guard lock(mu_);
        if (forced_) return *forced_;
        if (last_) return *last_;
    }
    return refresh();
}

std::string Reachability::radioAccessTechnology() {
    std::lock_guard lock(mu_);
    return radio_;
}

void Reachability::setStatusForTesting(ReachabilityStatus status, std::string radio) {
    {
        std::lock_guard lock(mu_);
        forced_ = status;
        radio_ = std::move(radio);
        last_ = status;
    }
    observable_.setIfChanged(status);
}

}  // namespace rh
