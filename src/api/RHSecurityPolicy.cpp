/*
 * Builds the pinning policy once, in the constructor, and hands trust questions to it afterwards.
 * The certificate's file is looked for in three places, and the first that names one wins: the
 * path given to resetForTesting, the configuration, then the bundle.
 */
#include "api/RHSecurityPolicy.h"

#include <mutex>

#include "platform/base/Log.h"
#include "platform/dispatch/SharedInstance.h"
#include "platform/foundation/AppConfiguration.h"
#include "platform/foundation/Bundle.h"
#include "platform/base/TestingResets.h"

namespace rh {
namespace {

std::mutex gPathMu;
std::optional<std::string> gPathOverride;

SharedInstance<RHSecurityPolicy>& policyInstance() {
    static SharedInstance<RHSecurityPolicy> s;
    return s;
}

}  // namespace

RHSecurityPolicy& RHSecurityPolicy::sharedInstance() { return policyInstance().get(); }

// The path is stored before the instance is dropped, so that the next instance already reads it.
// Called without a path, it clears an earlier override.
void RHSecurityPolicy::resetForTesting(std::optional<std::string> certificatePath) {
    {
        std::lock_guard lock(gPathMu);
        gPathOverride = std::move(certificatePath);
    }
    policyInstance().reset();
}
RH_TESTING_RESET(Requests, [] { RHSecurityPolicy::resetForTesting(); });

RHSecurityPolicy::RHSecurityPolicy() {
    std::optional<std::string> path;
    {
        std::lock_guard lock(gPathMu);
        path = gPathOverride;
    }
    // A deployment may name the pinned certificate's file in its configuration (a local run against
    // the sample service pins that service's own authority); else the bundle's resource.
    if (!path) {
        if (std::string configured = AppConfiguration::shared().string("pinnedCertificatePath"); !configured.empty())
            path = configured;
    }
    if (!path) path = Bundle::main().pathForResource(kPinnedCertificateResource, kPinnedCertificateType);
    std::vector<Bytes> pinned;
    if (path) pinned = readCertificatesDer(*path);
    if (pinned.empty()) {
        RH_LOG(Error) << "pinned certificate \"rho.cer\" is missing or unreadable: every TLS server will be refused";
    } else if (pinned.size() > 1) {
        // A PEM file may hold several certificates; of three read here, the first stays and the
        // other two pin nothing.
        pinned.resize(1);  // exactly the one certificate of the resource
    }
    policy_ = SecurityPolicy::pinningCertificates(std::move(pinned));
}

bool RHSecurityPolicy::evaluateServerTrust(const std::vector<Bytes>& chainDer, std::string_view host,
                                           const std::vector<Bytes>& trustedRootsDer) const {
    return policy_->evaluateServerTrust(chainDer, host, trustedRootsDer);
}

}  // namespace rh
