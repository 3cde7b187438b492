// The profile grid's cell: its marks, the picture it loads by the animated-cover setting and the
// device's memory, the watch that follows the setting while the cell shows its klippet, and reuse.
#include "accounts/RHUserKlippetCollectionCell.h"

#include <filesystem>
#include <thread>

#include "AccountsTestSupport.h"
#include "common/AppFileManager.h"
#include "platform/graphics/ImageCodec.h"
#include "services/RHConfigurationUtil.h"
#include "support/ScreenSnapshot.h"

namespace rh::test {
namespace {

const Color kFirstFrame = Color::rgb255(200, 0, 0);
const Color kCover = Color::rgb255(0, 0, 200);
const Color kOtherFirstFrame = Color::rgb255(0, 200, 0);

class CellTest : public AccountsViewTest {
protected:
    void SetUp() override {
        AccountsViewTest::SetUp();
        std::filesystem::create_directories(AppFileManager::privateDataPath());
        writePicture("first.png", kFirstFrame);
        writePicture("cover.png", kCover);
        writePicture("other.png", kOtherFirstFrame);
    }
    static void writePicture(const std::string& name, Color color) {
        auto png = ImageCodec::encodePNG(*Image::filledWithColor(color, Size{4, 4}));
        ASSERT_TRUE(png.ok());
        ASSERT_TRUE(ImageCodec::writeFileAtomically(AppFileManager::privateDataPath() + "/" + name, *png).ok());
    }
    static std::shared_ptr<Klippet> klippet(const char* firstFrame, const char* cover) {
        auto k = newKlippet();
        k->setKlippetSource(std::string("RHServer"));
        if (firstFrame) k->setFirstFrameURL(std::string(firstFrame));
        if (cover) k->setAnimatedCoverURL(std::string(cover));
        return k;
    }
    static std::shared_ptr<RHUserKlippetCollectionCell> cell() {
        return std::make_shared<RHUserKlippetCollectionCell>(Rect(0, 0, 106, 106));
    }
    static std::optional<Color> shown(const RHUserKlippetCollectionCell& c) {
        auto image = c.thumbnailImageView->image();
        if (!image || image->pixelWidth() < 4) return std::nullopt;  // the 1-point placeholder
        return image->bitmap().colorAt(1, 1);
    }
    static void setCovers(bool on) { RHConfigurationUtil::sharedInstance().setShouldShowAnimatedCover(Value(on)); }
};

TEST_F(CellTest, MarksFollowTheSourceAndType) {
    struct Case {
        std::optional<std::string> source;
        int32_t type;
        bool draft, photo;
    };
    const Case cases[] = {
        {"RHLocal", 1, true, false},  // a draft photo moment: the draft mark only
        {"RHLocal", 0, true, false},
        {std::nullopt, 0, true, false},
        {"RHServer", 2, false, false},
        {"RHServer", 0, false, false},
        {"RHServer", 1, false, true},
    };
    auto c = cell();
    for (const Case& k : cases) {
        SCOPED_TRACE(k.source.value_or("none") + " " + std::to_string(k.type));
        auto row = newKlippet();
        row->setKlippetSource(k.source);
        row->setKlippetTypeValue(k.type);
        c->configureWithIndexPath(IndexPath(0, 3), row);
        EXPECT_EQ(c->object(), row);
        EXPECT_EQ(c->indexPath(), IndexPath(0, 3));
        EXPECT_EQ(!c->draftMarkLabel->isHidden(), k.draft);
        EXPECT_EQ(!c->photoStoryMarkLabel->isHidden(), k.photo);
        EXPECT_TRUE(c->downloadingIndicator->isHidden());
    }
}

TEST_F(CellTest, ThePictureFollowsCoverSettingAndMemory) {
    struct Case {
        const char* name;
        const char* cover;
        bool setting;
        uint64_t memory;
        Color expected;
    };
    const Case cases[] = {
        {"animated cover allowed", "cover.png", true, kRoomyMemory, kCover},
        {"no animated cover", nullptr, true, kRoomyMemory, kFirstFrame},
        {"setting off", "cover.png", false, kRoomyMemory, kFirstFrame},
        {"520 MiB exactly", "cover.png", true, RHFeatures::kMemoryThresholdBytes, kFirstFrame},
        {"one byte more", "cover.png", true, RHFeatures::kMemoryThresholdBytes + 1, kCover},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setCovers(c.setting);
        Device::setPhysicalMemory(c.memory);
        auto view = cell();
        view->configureWithIndexPath(IndexPath(0, 0), klippet("first.png", c.cover));
        EXPECT_EQ(shown(*view), c.expected);
    }
}

TEST_F(CellTest, ShownCellsFollowTheSettingUntilReused) {
    setCovers(true);
    std::vector<std::shared_ptr<RHUserKlippetCollectionCell>> cells;
    for (int i = 0; i < 3; ++i) {
        cells.push_back(cell());
        cells.back()->configureWithIndexPath(IndexPath(0, size_t(i)), klippet("first.png", "cover.png"));
        EXPECT_EQ(shown(*cells.back()), kCover);
    }
    setCovers(false);
    for (auto& c : cells) EXPECT_EQ(shown(*c), kFirstFrame);
    setCovers(true);
    for (auto& c : cells) EXPECT_EQ(shown(*c), kCover);

    // A write from another thread reaches the cells on the main thread.
    std::thread writer([] { setCovers(false); });
    writer.join();
    RunLoop::main().runUntilIdle();
    for (auto& c : cells) EXPECT_EQ(shown(*c), kFirstFrame);

    // Reused for another klippet: the earlier one's picture never comes back.
    auto& reused = cells[0];
    reused->prepareForReuse();
    reused->configureWithIndexPath(IndexPath(0, 9), klippet("other.png", nullptr));
    EXPECT_EQ(shown(*reused), kOtherFirstFrame);
    setCovers(true);
    EXPECT_EQ(shown(*reused), kOtherFirstFrame);
    // A cell that is gone loads nothing (its watch holds it weakly).
    cells.pop_back();
    setCovers(false);
    EXPECT_EQ(shown(*cells[1]), kFirstFrame);
}

// Three cells drawn: a draft, a server photo moment and a plain server klippet.
TEST_F(CellTest, DrawnCells) {
    TextMeasurer::shared().setFixedAdvanceForTesting(std::nullopt);
    auto host = ViewController::make();
    show(host);
    const std::pair<const char*, int32_t> rows[] = {{"RHLocal", 0}, {"RHServer", 1}, {"RHServer", 0}};
    const char* pictures[] = {"first.png", "cover.png", "other.png"};
    const double side = (host->view()->bounds().width() - 2) / 3;
    std::vector<std::shared_ptr<RHUserKlippetCollectionCell>> cells;
    for (size_t i = 0; i < 3; ++i) {
        auto k = newKlippet();
        k->setKlippetSource(std::string(rows[i].first));
        k->setKlippetTypeValue(rows[i].second);
        k->setFirstFrameURL(std::string(pictures[i]));
        auto c = std::make_shared<RHUserKlippetCollectionCell>(Rect(double(i) * (side + 1), 20, side, side));
        c->configureWithIndexPath(IndexPath(0, i), k);
        host->view()->addSubview(c);
        cells.push_back(c);
    }
    RunLoop::main().runUntilIdle();
    expectScreenSnapshot("tests/accounts/snapshots/profile_cells.png");
}

}  // namespace
}  // namespace rh::test
