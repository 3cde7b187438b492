// RHConfig: the launch step of the newer data layer's clients. load() makes the own-API client
// (RHOSocialClient, whose base address comes from AppConfiguration), installs a new RHErrorHandler as
// its error handler, and installs the remote settings' fetcher: the "parameters" configuration item
// is then fetched with RHORequest::getByItemKey on that client (a success block only: a failure goes
// to the client's error handler) and its content handed to RHConfigParametersViewModel's store step.
// The music-library client gets no error handler.
//
// Main thread, at launch (AppStartup::launch); calling it again (tests reset the shared instances)
// installs the same things again.
#pragma once

#include <memory>
#include <string>

#include "platform/base/UniqueFunction.h"
#include "services/RHConfigParametersViewModel.h"

namespace rh {

class RHConfig {
public:
    static void load();
};

// The remote settings' request on the newer own-API client.
class RHOParametersFetcher final : public RHParametersFetcher {
public:
    void fetchConfigItem(const std::string& key, UniqueFunction<void(std::string content)> success) override;
};

}  // namespace rh
