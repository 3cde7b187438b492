// Reachability: whether the network can be reached, and how (Wi-Fi or a cellular radio).
//
// On Linux the answer comes from the machine's interfaces (getifaddrs): an interface that is up,
// running, not loopback and holds an address makes the network reachable; a wireless interface
// or a wired one counts as Wi-Fi (the unmetered link); a
// cellular one (ww*, rmnet*, ppp*) as WWAN. The radio name is the test setting, or "" when unknown.
// Tests pin the answer with setStatusForTesting. Thread-safe.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/base/Observable.h"

namespace rh {

enum class ReachabilityStatus { Unknown = -1, NotReachable = 0, ReachableViaWWAN = 1, ReachableViaWiFi = 2 };

class Reachability {
public:
    static Reachability& shared();
    // Forgets the test setting and the last reading.
    static void resetForTesting();

    // Reads the interfaces again (unless a test setting is in force) and returns the status.
    ReachabilityStatus refresh();
    // The last reading (refreshing once when nothing was read yet).
    ReachabilityStatus status();
    bool isReachable() { return status() == ReachabilityStatus::ReachableViaWWAN || status() == ReachabilityStatus::ReachableViaWiFi; }
    bool isReachableViaWiFi() { return status() == ReachabilityStatus::ReachableViaWiFi; }
    bool isReachableViaWWAN() { return status() == ReachabilityStatus::ReachableViaWWAN; }
    // The radio access technology of a cellular link ("" when none is known).
    std::string radioAccessTechnology();

    // Emits the status on every change found by refresh() or set by a test.
    Observable<ReachabilityStatus>& statusObservable() { return observable_; }

    void setStatusForTesting(ReachabilityStatus status, std::string radioAccessTechnology = {});

    Reachability();

private:
    ReachabilityStatus readInterfaces() const;

    std::mutex mu_;
    std::optional<ReachabilityStatus> forced_;
    std::string radio_;
    std::optional<ReachabilityStatus> last_;
    Observable<ReachabilityStatus> observable_;
};

}  // namespace rh
