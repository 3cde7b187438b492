// RHNavigationController: the navigation controller every creation flow travels in. It carries the
// klippet under creation (the creation screens hold it only weakly and look it up here), closes the
// whole presented flow when the user goes back from its first screen, and lets the top screen
// answer the status bar.
//
// The klippet is an entity of the stores: entities do not copy, so the controller keeps the very
// object. It is read and written under the controller's own lock; observers hear "will change"
// and "did change" around each write, inside that lock (the lock is recursive, so an observer may
// read the klippet).
//
// Main thread (the klippet accessors are safe from any thread).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/ui/NavigationController.h"
#include "shell/RHURLSchemaUtil.h"

namespace rh {

class Klippet;

class RHNavigationController : public NavigationController, public RHSchemeTarget {
public:
    enum class KlippetChange { WillChange, DidChange };
    using KlippetObserver = std::function<void(KlippetChange, const std::shared_ptr<Klippet>& value)>;

    // What a screen that needs the klippet logs when its navigation controller is another kind.
    static constexpr const char* kRequiredForKlippetLog =
        "The navigation controller must be RH, if you wanna use klippet in it";

    RHNavigationController() = default;
    static std::shared_ptr<RHNavigationController> withRoot(std::shared_ptr<ViewController> root) {
        return NavigationController::withRoot<RHNavigationController>(std::move(root));
    }

    std::shared_ptr<Klippet> klippet() const;
    // nullptr clears it.
    void setKlippet(std::shared_ptr<Klippet> klippet);
    // Key-value style observation of "klippet"; the id removes it again.
    int addKlippetObserver(KlippetObserver observer);
    void removeKlippetObserver(int id);

    // The legacy home screen that owns this controller (set only by that screen).
    std::shared_ptr<ViewController> home() const { return home_; }
    void setHome(std::shared_ptr<ViewController> home) { home_ = std::move(home); }

    // Open a profile ("reelhop://profile?bid=<bid>") or a klippet ("reelhop://klippet?bid=<bid>")
    // through the router with this controller as the sender, so the handler presents from it. The
    // public id travels percent-encoded; without one nothing is posted (false).
    bool openUserProfile(const std::optional<std::string>& bid);
    bool openKlippet(const std::optional<std::string>& bid);

    // With one screen on the stack: dismisses the presented flow (the top screen's dismiss with the
    // same animation flag) and answers that screen; otherwise the platform's pop.
    std::shared_ptr<ViewController> popViewControllerAnimated(bool animated) override;

    StatusBarStyle preferredStatusBarStyle() const override;
    bool prefersStatusBarHidden() const override;
    ViewController* childViewControllerForStatusBarStyle() const override { return topViewController(); }
    ViewController* childViewControllerForStatusBarHidden() const override { return topViewController(); }

    // The flow's navigation controller of a screen (itself when it is one), nullptr when none.
    static RHNavigationController* flowOf(const ViewController& screen);

private:
    mutable std::recursive_mutex klippetMutex_;
    std::shared_ptr<Klippet> klippet_;
    std::map<int, KlippetObserver> klippetObservers_;
    int nextObserverId_ = 1;
    std::shared_ptr<ViewController> home_;
};

}  // namespace rh
