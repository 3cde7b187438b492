// Storyboard: the registry that stands in for storyboard and nib files. A scene is a factory
// registered under (storyboard, scene identifier) that builds the controller with its view builder
// (views, outlets, actions) and segues; instantiation then calls awakeFromNib. Nibs (cells, loose
// views) are factories by name. An unknown scene or nib is misuse (UIConsistency) and gives
// nullptr.
//
// Registration usually happens at start-up; any thread may read once it is done (main thread in
// practice).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/ui/ViewController.h"

namespace rh {

class Storyboard {
public:
    using SceneFactory = std::function<std::shared_ptr<ViewController>()>;
    using NibFactory = std::function<std::shared_ptr<View>()>;

    static void registerScene(const std::string& storyboard, const std::string& scene, SceneFactory factory);
    static void setInitialScene(const std::string& storyboard, const std::string& scene);
    static bool hasScene(const std::string& storyboard, const std::string& scene);
    static std::shared_ptr<ViewController> instantiateViewControllerWithIdentifier(const std::string& storyboard,
                                                                                   const std::string& scene);
    static std::shared_ptr<ViewController> instantiateInitialViewController(const std::string& storyboard);
    // Whether the storyboard names an initial scene (asking does not count as misuse).
    static bool hasInitialScene(const std::string& storyboard);

    static void registerNib(const std::string& name, NibFactory factory);
    static bool hasNib(const std::string& name);
    static std::shared_ptr<View> loadNib(const std::string& name);

    // Tests that register scenes of their own drop them again.
    static void unregisterStoryboard(const std::string& storyboard);
};

}  // namespace rh
