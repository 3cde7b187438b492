// CommonSeams: what the shared helpers need from layers built above them, installed at start-up.
//
// - the API host's base address (the shared older API client's server address), used to make a
//   relative stored media path absolute;
// - the image cache's disk size, which folder sizes add;
// - the alert sink through which the file helpers show their one-button alerts (the UI layer);
// - the HUD sink that puts a progress overlay over the top-most screen (the UI layer);
// - the image caches' clear-out (disk stores of both image caches, the animated one's memory
//   store), which the disk policy runs before it empties the cache folder (the image loader).
//
// Until a layer installs its piece: the configured API address (AppConfiguration), an image cache of
// 0 bytes, alerts that are only logged, no overlay (makeHud answers nullptr) and a clear-out that
// does nothing. Safe from any thread.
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

// The look of an overlay's progress.
enum class ProgressHudMode { Indeterminate, Determinate, AnnularDeterminate, DeterminateHorizontalBar };

// A progress overlay (HUD) over a screen. Main thread only; the song cache and the uploads show and
// hide it and move its progress. The look (mode, label, dimmed background, removal when hidden)
// is optional: a sink that draws nothing may ignore it.
class ProgressHud {
public:
    virtual ~ProgressHud() = default;
    virtual void show(bool animated) = 0;
    virtual void hide(bool animated) = 0;
    virtual void setProgress(float fraction) = 0;  // 0 to 1
    virtual bool isShown() const = 0;
    virtual void setMode(ProgressHudMode) {}
    virtual void setLabelText(const std::string&) {}
    virtual void setDimBackground(bool) {}
    virtual void setRemoveFromSuperViewOnHide(bool) {}
};

// Makes overlays over the top-most screen. Called on the main thread.
class HudSink {
public:
    virtual ~HudSink() = default;
    // A new overlay over the top-most screen, not yet shown; nullptr when no screen is up.
    virtual std::shared_ptr<ProgressHud> makeHud() = 0;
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

    static void setHudSink(std::shared_ptr<HudSink> sink);
    // nullptr without a sink or without a screen.
    static std::shared_ptr<ProgressHud> makeHud();

    static void setImageCacheCleaner(std::function<void()> cleaner);
    static void clearImageCaches();

    // The seams nobody installed, by name (the start-up check lists them).
    static std::vector<std::string> unsetSeams();
    static void resetForTesting();
};

}  // namespace rh
