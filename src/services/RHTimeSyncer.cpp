/*
 * Measures how far the service's clock is from the device's and adds that offset to the current
 * date on request. A sync picks its session and base address on the calling thread, then posts the
 * blocking request to the global queue. An accepted answer goes to the stored setting and then to
 * the atomic offset that date queries read; a rejected one leaves both untouched. One mutex guards
 * the shared instance, address override and extra roots, another the instance's session.
 */
#include "services/RHTimeSyncer.h"

#include "platform/foundation/AppConfiguration.h"
#include "platform/base/Log.h"
#include "platform/base/Url.h"
#include "platform/base/Value.h"
#include "platform/dispatch/Executor.h"
#include "platform/net/HttpSession.h"
#include "services/RHConfigurationUtil.h"
#include "platform/base/TestingResets.h"

namespace rh {

namespace {

struct SyncerShared {
    std::mutex mu;
    std::shared_ptr<RHTimeSyncer> instance;
    std::optional<std::string> baseUrl;
    std::vector<Bytes> extraRoots;
};

SyncerShared& syncerShared() {
    static SyncerShared* s = new SyncerShared();
    return *s;
}

// A time answer waits at most this long for the next byte.
constexpr double kTimeRequestTimeout = 30.0;

}  // namespace

RHTimeSyncer& RHTimeSyncer::sharedInstance() {
    auto& s = syncerShared();
    std::lock_guard lock(s.mu);
    // The constructor is private, out of reach of make_shared, hence the plain new. The instance
    // must be owned by a shared_ptr because a sync calls shared_from_this.
    if (!s.instance) s.instance.reset(new RHTimeSyncer());
    return *s.instance;
}

void RHTimeSyncer::resetForTesting() {
    // Declared before the lock, so it is destroyed after the unlock and the instance's teardown
    // runs outside the mutex.
    std::shared_ptr<RHTimeSyncer> old;
    auto& s = syncerShared();
    std::lock_guard lock(s.mu);
    old = std::move(s.instance);
    s.baseUrl.reset();
    s.extraRoots.clear();
}
RH_TESTING_RESET(Services, [] { RHTimeSyncer::resetForTesting(); });

void RHTimeSyncer::setServerBaseURL(std::string url) {
    auto& s = syncerShared();
    std::lock_guard lock(s.mu);
    s.baseUrl = std::move(url);
}

std::string RHTimeSyncer::serverBaseURL() {
    {
        auto& s = syncerShared();
        std::lock_guard lock(s.mu);
        // An override counts as set even when it is an empty string; measure then ends early
        // instead of using the configured address.
        if (s.baseUrl) return *s.baseUrl;
    }
    return AppConfiguration::shared().apiBaseURL();
}

void RHTimeSyncer::setAdditionalTrustedCertificatesForTesting(std::vector<std::vector<uint8_t>> certificatesDer) {
    auto& s = syncerShared();
    std::lock_guard lock(s.mu);
    s.extraRoots = std::move(certificatesDer);
}

RHTimeSyncer::RHTimeSyncer() {
    diff_.store(RHConfigurationUtil::sharedInstance().serverTimeDifferences().doubleValue());
}

void RHTimeSyncer::syncWithComplete(UniqueFunction<void()> complete) {
    std::vector<Bytes> roots;
    {
        auto& s = syncerShared();
        std::lock_guard lock(s.mu);
        roots = s.extraRoots;
    }
    std::shared_ptr<HttpSession> session;
    {
        std::lock_guard lock(sessionMutex_);
        // Built once per instance from the roots known at its first sync, so extra roots must be
        // set before that; later ones do not reach an existing session.
        if (!session_) {
            HttpSession::Configuration config;
            config.name = "server-clock";
            config.cookieStorage = nullptr;  // a plain load: no session cookie travels with it
            config.additionalTrustedCertificates = std::move(roots);
            session_ = HttpSession::create(std::move(config));
        }
        session = session_;
    }
    // Read when the sync is requested, so a later change of address does not affect a measurement
    // already posted.
    std::string base = serverBaseURL();
    // The instance stays alive until the measurement ends, even when the shared one is replaced.
    globalQueue().post([self = shared_from_this(), session, base, complete = std::move(complete)]() mutable {
        measure(*self, session, base);
        if (complete) complete();
    });
}

void RHTimeSyncer::measure(RHTimeSyncer& self, const std::shared_ptr<HttpSession>& session, const std::string& base) {
    if (base.empty()) {
        RH_LOG(Debug) << "server clock not measured: no API host is configured";
        return;
    }
    // Only the secure address may move the clock: every signature's time follows it.
    auto parsed = Url::parse(base);
    if (!parsed.ok() || !parsed->isHttps()) {
        RH_LOG(Error) << "server clock not measured: its address must be HTTPS (" << base << "); the offset stays";
        return;
    }
    std::string url = base;
    // A base with or without its final slash gives the same address. back() is valid because an
    // empty base has already returned.
    if (url.back() != '/') url.push_back('/');
    url += kServerTimePath;
    HttpRequest request(url);
    request.setTimeoutInterval(kTimeRequestTimeout);
    auto answer = session->sendSynchronousRequest(std::move(request));
    if (!answer.ok() || answer->body.empty()) return;  // no data: keep the offset
    const auto& body = answer->body;
    auto json = Value::fromJson(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
    if (!json.ok()) return;
    // The check below is written as "not greater than 0" so that it also turns away NaN, which a
    // "less than or equal" test would let through.
    const Value& result = (*json)["result"];
    // The service's time in milliseconds. Anything but a positive number leaves the offset alone:
    // reading a missing or malformed time as 0 would move every signed request back to 1970.
    if (!result.isNumber() || result.isBool() || !(result.doubleValue() > 0)) return;
    // Example: a result of 1700000005000 is 1700000005 s; with the device at 1700000000 the offset
    // is +5, and threadsafeNetworkDate() then runs five seconds ahead of the device.
    double serverSeconds = result.doubleValue() / 1000.0;
    double offset = serverSeconds - Date::now().secondsSince1970();
    RHConfigurationUtil::sharedInstance().setServerTimeDifferences(Value(offset));
    self.setDiff(offset);
}

Date RHTimeSyncer::threadsafeNetworkDate() const { return Date::now().addingSeconds(diff_.load()); }

Date rh_threadsafeNetworkDate() { return RHTimeSyncer::sharedInstance().threadsafeNetworkDate(); }

}  // namespace rh
