// The developer screens: the "Demo" scenes, the debug table view's insertions against a plain table
// view and the waveform trial without its song.
#include "CaptureTestSupport.h"
#include "capture/RHDeveloperScreens.h"
#include "platform/ui/Storyboard.h"

namespace rh {
namespace {

// Nothing is added to the shared capture fixture: the show helper comes from there, and each case
// below builds the screen or table it needs itself.
class DeveloperScreensTest : public test::CaptureWidgetTest {};

TEST_F(DeveloperScreensTest, TheFiveScenesAreInTheDemoStoryboard) {
    for (const char* name : {"RHAudioPlaybackTestViewController", "RHTestViewController", "RHDebugViewController",
                             "RHReverseViewController"}) {
        SCOPED_TRACE(name);
        // The name is looked up before the scene is made, so an unregistered scene stops here with
        // its name in the trace instead of later as a null controller.
        ASSERT_TRUE(Storyboard::hasScene(kDemoStoryboard, name));
        auto vc = Storyboard::instantiateViewControllerWithIdentifier(kDemoStoryboard, name);
        ASSERT_NE(vc, nullptr);
        EXPECT_EQ(vc->sceneIdentifier(), name);
    }
    // The debug menu lists nothing of its own.
    auto debug = std::dynamic_pointer_cast<RHDebugViewController>(
        Storyboard::instantiateViewControllerWithIdentifier(kDemoStoryboard, "RHDebugViewController"));
    // The cast gives null for a missing scene and for one of another class alike, so this
    // assertion also pins the controller's type.
    ASSERT_NE(debug, nullptr);
    show(debug);
    EXPECT_TRUE(debug->sections().empty());
    EXPECT_EQ(debug->numberOfSectionsInTableView(*debug->tableView()), 0u);
}

TEST_F(DeveloperScreensTest, TheWaveformTrialWithoutItsSongStaysEmpty) {
    auto vc = std::dynamic_pointer_cast<RHTestViewController>(
        Storyboard::instantiateViewControllerWithIdentifier(kDemoStoryboard, "RHTestViewController"));
    ASSERT_NE(vc, nullptr);
    show(vc);
    ASSERT_NE(vc->waveView(), nullptr);
    EXPECT_EQ(vc->waveView()->waveView()->totalSamples(), 0);
    EXPECT_EQ(vc->waveView()->waveView()->progressSamples(), 0);
}

TEST_F(DeveloperScreensTest, TheDebugTableViewInsertsSubviewsAsAPlainTableViewDoes) {
    auto order = [](auto& table) {
        auto a = std::make_shared<View>();
        a->setTag(1);
        auto b = std::make_shared<View>();
        b->setTag(2);
        auto c = std::make_shared<View>();
        c->setTag(3);
        auto d = std::make_shared<View>();
        d->setTag(4);
        table.addSubview(a);
        table.addSubview(b);
        // With 1, 2 in place, putting c below b gives 1, 3, 2; putting d above a then gives 1, 4,
        // 3, 2.
        table.insertSubviewBelowSubview(c, b.get());
        table.insertSubviewAboveSubview(d, a.get());
        std::vector<int> tags;
        // Untagged subviews, which a table may hold for its own use, are left out by the test for
        // a tag above 0.
        for (const auto& v : table.subviews())
            if (v->tag() > 0) tags.push_back(v->tag());
        return tags;
    };
    TableView plain(Rect(0, 0, 320, 480));
    RHDebugTableView debug(Rect(0, 0, 320, 480));
    // The plain table is pinned to a literal order first; otherwise two tables that were wrong in
    // the same way would still pass.
    const auto expected = order(plain);
    EXPECT_EQ(expected, (std::vector<int>{1, 4, 3, 2}));
    EXPECT_EQ(order(debug), expected);
}

}  // namespace
}  // namespace rh
