// Shared fixtures of the UI kit's tests: a controller that records its lifecycle into a log, and a
// fixture with a key window over the virtual clock.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/dispatch/RunLoop.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/UIConsistency.h"
#include "platform/ui/UITestDriver.h"
#include "platform/ui/Window.h"
#include "support/TestHome.h"

namespace rh::test {

using UILog = std::shared_ptr<std::vector<std::string>>;

class RecordingController : public ViewController {
public:
    RecordingController(std::string name, UILog log) : name_(std::move(name)), log_(std::move(log)) {}
    const std::string& name() const { return name_; }
    void viewDidLoad() override { log_->push_back(name_ + ".didLoad"); }
    void viewWillAppear(bool) override { log_->push_back(name_ + ".willAppear"); }
    void viewDidAppear(bool) override { log_->push_back(name_ + ".didAppear"); }
    void viewWillDisappear(bool) override { log_->push_back(name_ + ".willDisappear"); }
    void viewDidDisappear(bool) override { log_->push_back(name_ + ".didDisappear"); }
    void prepareForSegue(StoryboardSegue& segue, const std::any&) override {
        log_->push_back(name_ + ".prepareForSegue(" + segue.identifier() + ")");
    }
    void awakeFromNib() override { log_->push_back(name_ + ".awakeFromNib"); }
    StatusBarStyle preferredStatusBarStyle() const override { return style; }
    bool prefersStatusBarHidden() const override { return statusBarHidden; }
    StatusBarStyle style = StatusBarStyle::Default;
    bool statusBarHidden = false;

private:
    std::string name_;
    UILog log_;
};

class UIKitTest : public TestHomeTest {
public:  // table-driven cases build their state through these
    UILog log_ = std::make_shared<std::vector<std::string>>();
    std::shared_ptr<Window> window_ = std::make_shared<Window>();
    UITestDriver driver_{window_.get()};

    std::shared_ptr<RecordingController> controller(std::string name) {
        return std::make_shared<RecordingController>(std::move(name), log_);
    }
    // Puts `root` in the key window and lets it appear; the log starts empty afterwards.
    void show(const std::shared_ptr<ViewController>& root) {
        window_->setRootViewController(root);
        window_->makeKeyAndVisible();
        RunLoop::main().runUntilIdle();
        log_->clear();
    }
    std::vector<std::string> takeLog() {
        auto out = *log_;
        log_->clear();
        return out;
    }
    static void runTurn() { RunLoop::main().runUntilIdle(); }
    static void advance(double s) { RunLoop::main().advance(s); }
};

// Runs `fn` once strict (expecting UIConsistencyError with the rule) and once lenient (expecting
// no exception), with `reset` between.
template <class Fn>
void expectMisuse(UIRule rule, Fn fn) {
    UIConsistency::setStrict(true);
    try {
        fn();
        ADD_FAILURE() << "no UIConsistencyError for rule: " << uiRuleName(rule);
    } catch (const UIConsistencyError& e) {
        EXPECT_EQ(e.rule(), rule) << e.what();
    }
    UIConsistency::setStrict(false);
    EXPECT_NO_THROW(fn());
    UIConsistency::setStrict(true);
}

}  // namespace rh::test
