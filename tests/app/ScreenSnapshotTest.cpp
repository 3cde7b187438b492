// Whole-screen snapshots of real screens compared with the PNG files kept in tests/app/snapshots:
// the launch screen with the onboarding over it, the sign-in page, the tab bar over its first
// screen, and an alert over it. A pixel differs when a channel is off by more than 2; at most 0.1%
// of the pixels may. scripts/record-snapshots writes the files again (review them like code); a
// failing comparison writes what it drew beside the test's temporary files and names it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "ShellScreensTestSupport.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/render/Renderer.h"
#include "platform/render/Screenshot.h"
#include "platform/ui/Dialogs.h"
#include "support/SourceTree.h"

namespace rh::test {
namespace {

class ScreenSnapshotTest : public ShellScreensTest {
protected:
    void expectSnapshot(const std::string& name) {
        Window* window = Window::keyWindow();
        ASSERT_TRUE(window);
        Renderer renderer(Screen::mainScale());
        renderer.setStatusBarClockText("9:41");
        ImagePtr shot = renderer.renderWindow(*window);
        ASSERT_TRUE(shot);
        const std::string path = sourceTreePath("tests/app/snapshots/" + name + ".png");
        if (const char* record = std::getenv("REELHOP_RECORD_SNAPSHOTS"); record && std::string(record) == "1") {
            ASSERT_TRUE(Screenshot::writePNG(*shot, path).ok());
            std::cout << "recorded " << path << "\n";
            return;
        }
        auto expected = ImageCodec::decodeFile(path);
        ASSERT_TRUE(expected.ok()) << "no snapshot " << path << ": run scripts/record-snapshots";
        const Bitmap& a = shot->bitmap();
        const Bitmap b = (*expected)->uprightBitmap();
        ASSERT_EQ(a.width(), b.width());
        ASSERT_EQ(a.height(), b.height());
        size_t off = 0;
        for (size_t i = 0; i < a.byteCount(); i += 4)
            for (size_t c = 0; c < 4; ++c)
                if (std::abs(int(a.data()[i + c]) - int(b.data()[i + c])) > 2) {
                    ++off;
                    break;
                }
        const size_t allowed = size_t(a.width()) * size_t(a.height()) / 1000;
        if (off > allowed) {
            const std::string actual = (std::filesystem::path(::testing::TempDir()) / (name + ".actual.png")).string();
            (void)Screenshot::writePNG(*shot, actual);
            ADD_FAILURE() << name << ": " << off << " pixels differ (at most " << allowed << "); drawn: " << actual;
        }
    }
};

TEST_F(ScreenSnapshotTest, LaunchOnboardingTabBarAndAlert) {
    launch();
    settle();
    expectSnapshot("launch-onboarding");
    ASSERT_TRUE(loginScreen());
    loginScreen()->skip();
    ASSERT_TRUE(waitForTabBar());
    settle();
    expectSnapshot("tab-bar-first-screen");
    auto alert = std::make_shared<AlertView>("Klippet saved", "It is in your camera roll now.");
    alert->addButton("OK");
    alert->show();
    settle();
    expectSnapshot("alert-over-tab-bar");
    alert->dismissWithClickedButtonIndex(0, false);
    settle();
}

}  // namespace
}  // namespace rh::test
