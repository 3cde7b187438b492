// RHTimeSyncer: the server clock. Keeps the offset between the service's clock and the device's
// (`diff`, seconds, service minus device) so that request signing stamps requests with the service's
// time even when the device clock is wrong. Measured by a plain GET of "rest/v2/time" on the API
// host (outside the request pipelines: unsigned, no common headers, no cookies), whose "result" is
// the service's time in milliseconds since 1970. Only an HTTPS address is read: a plain-HTTP one is
// refused (logged, the offset kept), so a misconfigured address cannot move every signature's time. The offset is kept across launches in the setting
// `serverTimeDifferences`.
//
// Threads: any. Each sync runs on the global queue (overlapping syncs are allowed; the last to
// finish wins); `diff` is atomic, so threadsafeNetworkDate() is safe from every thread.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/Date.h"
#include "platform/base/UniqueFunction.h"

namespace rh {

class HttpSession;

inline constexpr const char* kServerTimePath = "rest/v2/time";

class RHTimeSyncer : public std::enable_shared_from_this<RHTimeSyncer> {
public:
    // Created on first use: `diff` starts from the setting `serverTimeDifferences` (0 when absent).
    static RHTimeSyncer& sharedInstance();
    // Drops the shared instance (its running syncs finish against it) and the base address override.
    static void resetForTesting();

    // The API host's base address the clock reads from. Default: the app configuration's API
    // address (AppConfiguration::apiBaseURL()).
    static void setServerBaseURL(std::string url);
    static std::string serverBaseURL();
    // Extra trusted roots for the clock's connection (the loopback test authority).
    static void setAdditionalTrustedCertificatesForTesting(std::vector<std::vector<uint8_t>> certificatesDer);

    // Measures the offset again on a background thread. A failed or malformed answer changes
    // nothing; `complete` (may be empty) runs when the measurement ends either way, on the
    // measuring thread.
    void syncWithComplete(UniqueFunction<void()> complete = {});

    // The device's current date moved by `diff`.
    Date threadsafeNetworkDate() const;
    // Always NO here: no network time protocol clock is used.
    bool shouldUseNTP() const { return false; }
    double diff() const { return diff_.load(); }
    void setDiff(double seconds) { diff_.store(seconds); }

private:
    RHTimeSyncer();
    static void measure(RHTimeSyncer& self, const std::shared_ptr<HttpSession>& session, const std::string& base);

    std::atomic<double> diff_{0};
    std::mutex sessionMutex_;
    std::shared_ptr<HttpSession> session_;
};

// The current date as the service's clock has it; what the request signer stamps.
Date rh_threadsafeNetworkDate();

}  // namespace rh
