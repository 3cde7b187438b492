// The fixture every journey stands on: the shared service running on the world as made, and the first launch's steps up
// to the feed's first klippet playing.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "JourneyHarness.h"

namespace rh::test {

class JourneyTest : public ::testing::Test {
protected:
    // Every journey starts on the world as made, whatever the journeys before it changed (in any
    // order, repeated in one process).
    void SetUp() override {
        auto& service = JourneyService::shared();
        service.renewWorld();
        ASSERT_TRUE(service.startError.empty()) << service.startError;
    }

    // A first launch signed in: the feed's first-visit hint swiped away as a person would, and the
    // first klippet playing.
    static void startOnTheFeed(AppLaunch& app) {
        // The hint is the view tagged 8888, over the feed.
        app.step("the feed's hint", {"wait-tag", "8888", "60"});
        app.step("swipe the hint away", {"swipe", "up"});
        app.step("the first klippet plays", {"playing", "60"});
    }

    static long number(const StepAnswer& a) { return std::strtol(a.text.c_str(), nullptr, 10); }

    // A grid's cell opens the viewer on the klippet it shows: the last cell of the class is tapped
    // (not the first, which a viewer opening on its first row would pass by chance), and that
    // klippet plays on the screen on top.
    static void openTheLastCellAndSeeItPlay(AppLaunch& app, const std::string& cellClass, const std::string& what) {
        const long cells = number(app.step(what + ": the grid", {"count-class", cellClass, "30", "1"}));
        ASSERT_GT(cells, 0) << what << ": an empty grid";
        const std::string index = std::to_string(cells - 1);
        const std::string tapped = app.send({"klippet-of-class", cellClass, "10", index}).text;
        app.step(what + ": open its last klippet", {"tap-class", cellClass, "10", index});
        EXPECT_EQ(app.step(what + ": the tapped klippet plays", {"playing-shown", "60"}).text, tapped);
    }
};

}  // namespace rh::test
