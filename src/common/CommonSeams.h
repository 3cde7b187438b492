// CommonSeams: what the shared helpers need from layers built above them, installed at start-up.
//
// - the API host's base address (the shared older API client's server address), used to make a
//   relative stored media path absolute;
// - the image cache's disk size, which folder sizes add;
// - the alert sink through which the file helpers show their one-button alerts (the UI layer).
//
// Until a layer installs its piece: the configured API address (AppConfiguration), an image cache of
// 0 bytes, and alerts that are only logged. Safe from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace rh {

// Shows a simple alert. Called on the thread that asked; a UI sink hops to the main thread itself.
class AlertSink {
public:
    virtual ~AlertSink() = default;
    virtual void showAlert(const std::string& title, const std::string& message,
                           const std::vector<std::string>& buttons) = 0;
};

class CommonSeams {
public:
    static void setServerURLProvider(std::function<std::string()> provider);
    // The API host's base address without a trailing slash.
    static std::string serverURL();

    static void setImageCacheDiskSizeProvider(std::function<uint64_t()> provider);
    static uint64_t imageCacheDiskSize();

    static void setAlertSink(std::shared_ptr<AlertSink> sink);
    static void showAlert(const std::string& title, const std::string& message,
                          const std::vector<std::string>& buttons);

    static void resetForTesting();
};

}  // namespace rh
