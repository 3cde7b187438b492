// Whole-screen snapshots compared with PNG files kept in the source tree (header only: the test
// programs that use it link the renderer). A pixel differs when one of its channels is off by
// more than 2; at most 0.1% of the pixels may differ. With REELHOP_RECORD_SNAPSHOTS=1 (what
// scripts/record-snapshots sets) the picture is written over the kept file instead. A failing
// comparison writes what it drew beside the test's temporary files and names it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

#include "platform/graphics/ImageCodec.h"
#include "platform/render/Renderer.h"
#include "platform/render/Screenshot.h"
#include "platform/ui/Window.h"
#include "support/SourceTree.h"

namespace rh::test {

// `relative`: the PNG's path in the source tree ("tests/app/snapshots/alert.png").
inline void expectScreenSnapshot(const std::string& relative) {
    Window* window = Window::keyWindow();
    ASSERT_TRUE(window);
    Renderer renderer(Screen::mainScale());
    renderer.setStatusBarClockText("9:41");
    ImagePtr shot = renderer.renderWindow(*window);
    ASSERT_TRUE(shot);
    const std::string path = sourceTreePath(relative);
    if (const char* record = std::getenv("REELHOP_RECORD_SNAPSHOTS"); record && std::string(record) == "1") {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        ASSERT_TRUE(Screenshot::writePNG(*shot, path).ok());
        std::cout << "recorded " << path << "\n";
        return;
    }
    auto expected = ImageCodec::decodeFile(path);
    ASSERT_TRUE(expected.ok()) << "no snapshot " << path << ": run scripts/record-snapshots";
    const Bitmap& a = shot->bitmap();
    const Bitmap b = (*expected)->uprightBitmap();
    ASSERT_EQ(a.width(), b.width()) << relative;
    ASSERT_EQ(a.height(), b.height()) << relative;
    size_t off = 0, first = SIZE_MAX;
    for (size_t i = 0; i < a.byteCount(); i += 4)
        for (size_t c = 0; c < 4; ++c)
            if (std::abs(int(a.data()[i + c]) - int(b.data()[i + c])) > 2) {
                ++off;
                if (first == SIZE_MAX) first = i;
                break;
            }
    const size_t allowed = size_t(a.width()) * size_t(a.height()) / 1000;
    if (off > allowed) {
        const std::string name = std::filesystem::path(relative).stem().string();
        const std::string actual = (std::filesystem::path(::testing::TempDir()) / (name + ".actual.png")).string();
        (void)Screenshot::writePNG(*shot, actual);
        const auto px = [&](const Bitmap& bm) {
            const uint8_t* p = bm.data() + first;
            return std::to_string(p[2]) + "," + std::to_string(p[1]) + "," + std::to_string(p[0]) + "," + std::to_string(p[3]);
        };
        ADD_FAILURE() << relative << ": " << off << " pixels differ (at most " << allowed << "); the first at ("
                      << (first / 4) % size_t(a.width()) << "," << (first / 4) / size_t(a.width()) << "): drawn "
                      << px(a) << ", kept " << px(b) << "; drawn picture: " << actual;
    }
}

}  // namespace rh::test
