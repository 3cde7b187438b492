// The discover cells: the chart rows (rank, texts, short counts, placeholders, the links they post
// from their screen, with service values encoded), the hashtag and klippet grid cells (userdata,
// marks, the animated-cover watch and its end at reuse) and the social row.
#include <gtest/gtest.h>

#include <filesystem>

#include "DiscoverTestSupport.h"
#include "common/AppFileManager.h"
#include "discover/RHDiscoverCells.h"
#include "platform/foundation/Device.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/ui/Storyboard.h"
#include "services/RHConfigurationUtil.h"
#include "services/RHFeatures.h"
#include "shell/RHURLSchemaUtil.h"
#include "store/Klippet.h"
#include "store/KlippetTag.h"
#include "store/RHCoreDataManager.h"
#include "store/RHOConfigItem.h"
#include "store/RHOUser.h"
#include "support/ScreenSnapshot.h"
#include "widgets/AppLook.h"
#include "widgets/ImageLoader.h"

namespace rh::test {
namespace {

// A table screen that posts links: holds one chart cell per row.
class ChartHost : public TableViewController, public RHSchemeTarget {
public:
    std::vector<NQObject> rows;
    bool songs = true;
    void viewDidLoad() override {
        TableViewController::viewDidLoad();
        tableView()->registerClass<RHTopSongCell>(RHTopSongCell::kReuseIdentifier);
        tableView()->registerClass<RHTopUserCell>(RHTopUserCell::kReuseIdentifier);
        tableView()->setBackgroundColor(Color::rgb255(238, 238, 238));
        tableView()->setContentInset(EdgeInsets{64, 0, 0, 0});  // the rows begin below the bar
        tableView()->setContentOffset(Point{0, -64});
    }
    size_t numberOfSectionsInTableView(TableView&) override { return 1; }
    size_t tableViewNumberOfRowsInSection(TableView&, size_t) override { return rows.size(); }
    std::shared_ptr<TableViewCell> tableViewCellForRowAtIndexPath(TableView& table, IndexPath path) override {
        auto cell = table.dequeueReusableCellWithIdentifier(songs ? "topSongCell" : "topUserCell", path);
        std::dynamic_pointer_cast<RHCellConifg>(cell)->configureWithIndexPathObject(path, rows[path.row]);
        return cell;
    }
};

std::shared_ptr<RHOTopSong> song(int32_t trackId, std::optional<std::string> source, std::optional<std::string> foreignId) {
    auto s = std::make_shared<RHOTopSong>();
    s->setTrackId(trackId);
    s->setSource(source);
    s->setForeignId(foreignId);
    s->setSong(std::string("Song"));
    s->setAuthor(std::string("Artist"));
    s->setChampion(std::string("kim"));
    return s;
}

std::shared_ptr<RHOUser> topUser(const std::string& bid, Value likes) {
    auto u = std::make_shared<RHOUser>();
    u->setBid(bid);
    u->setNickName(std::string("Kim"));
    u->setKlippetLikedNum(std::move(likes));
    return u;
}

class DiscoverCellsTest : public DiscoverTest {
protected:
    std::shared_ptr<ChartHost> showChart(std::vector<NQObject> rows, bool songs) {
        auto host = std::make_shared<ChartHost>();
        host->rows = std::move(rows);
        host->songs = songs;
        nav_->pushViewController(host, false);
        settle();
        return host;
    }
    template <class Cell>
    std::shared_ptr<Cell> cellAt(ChartHost& host, size_t row) {
        return std::dynamic_pointer_cast<Cell>(host.tableView()->cellForRowAtIndexPath(IndexPath{0, row}));
    }
};

TEST_F(DiscoverCellsTest, SongRowsShowRankTextsAndPostTheirEncodedSongLinkFromTheScreen) {
    struct Case {
        const char* name;
        std::optional<std::string> source, foreignId;
        const char* link;
    };
    const Case cases[] = {
        {"plain ids", "it", "99", "reelhop://song?trackId=7&source=it&foreignId=99&entranceType=1"},
        {"missing ids", std::nullopt, std::nullopt, "reelhop://song?trackId=7&source=&foreignId=&entranceType=1"},
        {"values that would break the link", "a&b", "x=1 y",
         "reelhop://song?trackId=7&source=a%26b&foreignId=x%3D1%20y&entranceType=1"},
    };
    std::vector<NQObject> rows;
    for (const auto& c : cases) rows.push_back(NQObject(song(7, c.source, c.foreignId)));
    auto host = showChart(rows, true);
    host->tableView()->setRowHeight(80);
    host->tableView()->reloadData();
    settle();
    expectScreenSnapshot("tests/discover/snapshots/song_rows.png");
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        auto cell = cellAt<RHTopSongCell>(*host, i);
        ASSERT_TRUE(cell) << driver_.dumpVisibleRows(*host->tableView()) << driver_.dumpControllers();
        EXPECT_EQ(cell->seqLabel->text(), std::to_string(i + 1));
        EXPECT_EQ(cell->trackName->text(), "Song");
        EXPECT_EQ(cell->trackAuthor->text(), "Artist");
        EXPECT_EQ(cell->championNickname->text(), "kim");
        EXPECT_EQ(cell->iconView->image(), cell->placeHolderImage);  // no cover
        EXPECT_EQ(cell->rowHeightObject(IndexPath{0, i}, rows[i]), 100.0);
        links_.clear();
        linkSenders_.clear();
        EXPECT_TRUE(cell->clicked());
        ASSERT_EQ(links_, std::vector<std::string>{cases[i].link});
        EXPECT_EQ(linkSenders_.front(), static_cast<RHSchemeTarget*>(host.get()));
    }

    // An entry without cover or texts: the placeholder and empty labels.
    auto bare = std::make_shared<RHTopSongCell>();
    bare->configureWithIndexPathObject(IndexPath{0, 0}, NQObject(std::make_shared<RHOTopSong>()));
    EXPECT_EQ(bare->seqLabel->text(), "1");
    EXPECT_EQ(bare->trackName->text(), "");
    EXPECT_EQ(bare->trackAuthor->text(), "");
    EXPECT_EQ(bare->championNickname->text(), "");
    EXPECT_EQ(bare->iconView->image(), bare->placeHolderImage);
    EXPECT_EQ(bare->placeHolderImage, imageNamed("album_placeholder"));
}

TEST_F(DiscoverCellsTest, UserRowsShowShortLikeCountsAndPostTheProfileLink) {
    struct Case {
        Value likes;
        const char* shown;
    };
    const Case cases[] = {{Value(123456), "123.5K"}, {Value(9999999), "10M"}, {Value(99999), "99999"}, {Value(), ""}};
    std::vector<NQObject> rows;
    for (size_t i = 0; i < std::size(cases); ++i) rows.push_back(NQObject(topUser(i == 0 ? "u=1&x" : "b7", cases[i].likes)));
    auto host = showChart(rows, false);
    for (size_t i = 0; i < std::size(cases); ++i) {
        auto cell = cellAt<RHTopUserCell>(*host, i);
        ASSERT_TRUE(cell);
        EXPECT_EQ(cell->heartsNum->text(), cases[i].shown) << i;
        EXPECT_EQ(cell->seqLabel->text(), std::to_string(i + 1));
        EXPECT_EQ(cell->winnerNickname->text(), "Kim");
        EXPECT_EQ(cell->iconView->image(), cell->placeHolderImage);
        EXPECT_EQ(cell->rowHeightObject(IndexPath{0, i}, rows[i]), 65.0);
    }
    cellAt<RHTopUserCell>(*host, 0)->clicked();
    EXPECT_EQ(links_, std::vector<std::string>{"reelhop://profile?bid=u%3D1%26x"});
    EXPECT_EQ(linkSenders_.front(), static_cast<RHSchemeTarget*>(host.get()));

    // A row without an object shows empty texts and posts nothing.
    auto lone = std::make_shared<RHTopUserCell>();
    lone->configureWithIndexPathObject(IndexPath{0, 4}, NQObject());
    EXPECT_EQ(lone->seqLabel->text(), "5");
    EXPECT_EQ(lone->winnerNickname->text(), "");
    links_.clear();
    lone->clicked();
    EXPECT_TRUE(links_.empty());
}

class GridCellsTest : public DiscoverTest {
protected:
    static constexpr Color kFirstFrame = Color::rgb255(200, 0, 0);
    static constexpr Color kCover = Color::rgb255(0, 0, 200);
    void SetUp() override {
        DiscoverTest::SetUp();
        Device::setPhysicalMemory(RHFeatures::kMemoryThresholdBytes + 1);
        std::filesystem::create_directories(AppFileManager::privateDataPath());
        writePicture("first.png", kFirstFrame);
        writePicture("cover.png", kCover);
    }
    static void writePicture(const std::string& name, Color color) {
        auto png = ImageCodec::encodePNG(*Image::filledWithColor(color, Size{4, 4}));
        ASSERT_TRUE(png.ok());
        ASSERT_TRUE(ImageCodec::writeFileAtomically(AppFileManager::privateDataPath() + "/" + name, *png).ok());
    }
    static std::shared_ptr<Klippet> klippet(std::optional<std::string> source, int32_t type, bool cover) {
        auto k = *AppContext::remoteContext()->insertNew<Klippet>("Klippet");
        k->setKlippetSource(std::move(source));
        k->setKlippetTypeValue(type);
        k->setFirstFrameURL(std::string("first.png"));
        if (cover) k->setAnimatedCoverURL(std::string("cover.png"));
        return k;
    }
    static std::optional<Color> shown(const RHHappeningNowCollectionViewCell& c) {
        auto image = c.thumbnailImageView->image();
        if (!image || image->pixelWidth() < 4) return std::nullopt;
        return image->bitmap().colorAt(1, 1);
    }
    static void setCovers(bool on) { RHConfigurationUtil::sharedInstance().setShouldShowAnimatedCover(Value(on)); }
    bool waitShown(const RHHappeningNowCollectionViewCell& c, Color color) {
        return waitFor([&] {
            driver_.advance(0.05);
            return shown(c) == color;
        }, 20);
    }
};

TEST_F(GridCellsTest, TopicCellAttachesItsHashtagAndShowsTheNameOrThePlaceholder) {
    auto tag = *AppContext::remoteContext()->insertNew<KlippetTag>("KlippetTag");
    tag->setTagName(std::string("name"));
    tag->setDisplayName(std::string("Name"));
    auto cell = std::make_shared<RHTopicCollectionViewCell>(Rect(0, 0, 100, 100));
    EXPECT_TRUE(cell->configureWithIndexPathObject(IndexPath{0, 3}, NQObject(tag)));
    EXPECT_EQ(cell->tag(), tag);
    EXPECT_EQ(cell->indexPath(), (IndexPath{0, 3}));
    EXPECT_EQ(cell->tagLabel->text(), "#Name");
    EXPECT_EQ(cell->imageview->image(), Placeholder::genericPlaceholderImage());
    EXPECT_EQ(cell->placeHolderImage, Placeholder::genericPlaceholderImage());
}

TEST_F(GridCellsTest, HappeningNowMarksFollowSourceAndType) {
    struct Case {
        std::optional<std::string> source;
        int32_t type;
        bool draft, photo;
    };
    const Case cases[] = {
        {"RHServer", 1, false, true},  // a photo moment from the service
        {"RHServer", 3, false, true},  // a live moment
        {"RHServer", 0, false, false},
        {"RHLocal", 1, true, false},   // a photo moment made on the device: the draft mark only
        {std::nullopt, 0, true, false},
    };
    auto cell = std::make_shared<RHHappeningNowCollectionViewCell>(Rect(0, 0, 106, 106));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source.value_or("none") + " " + std::to_string(c.type));
        cell->prepareForReuse();
        cell->configureWithIndexPath(IndexPath{0, 0}, klippet(c.source, c.type, false));
        EXPECT_EQ(!cell->draftMarkLabel->isHidden(), c.draft);
        EXPECT_EQ(!cell->photoStoryMarkLabel->isHidden(), c.photo);
        EXPECT_TRUE(cell->downloadingIndicator->isHidden());
    }
}

TEST_F(GridCellsTest, TheSettingReloadsEveryShownPictureUntilTheCellIsReused) {
    setCovers(true);
    auto a = std::make_shared<RHHappeningNowCollectionViewCell>(Rect(0, 0, 106, 106));
    auto b = std::make_shared<RHHappeningNowCollectionViewCell>(Rect(0, 0, 106, 106));
    a->configureWithIndexPathObject(IndexPath{0, 0}, NQObject(klippet(std::string("RHServer"), 0, true)));
    b->configureWithIndexPathObject(IndexPath{0, 1}, NQObject(klippet(std::string("RHServer"), 0, false)));
    EXPECT_TRUE(waitShown(*a, kCover));
    EXPECT_TRUE(waitShown(*b, kFirstFrame));  // no animated cover: the first frame
    EXPECT_EQ(a->pictureLoads(), 1);

    setCovers(false);  // the gate closes: the first frame either way
    EXPECT_EQ(a->pictureLoads(), 2);
    EXPECT_EQ(b->pictureLoads(), 2);
    EXPECT_TRUE(waitShown(*a, kFirstFrame));

    setCovers(true);
    EXPECT_TRUE(waitShown(*a, kCover));

    Device::setPhysicalMemory(RHFeatures::kMemoryThresholdBytes);  // gate off by memory
    setCovers(true);
    EXPECT_TRUE(waitShown(*a, kFirstFrame));

    // A reused cell hears nothing more.
    const int before = b->pictureLoads();
    b->prepareForReuse();
    setCovers(false);
    setCovers(true);
    EXPECT_EQ(b->pictureLoads(), before);
}

// A cell reused for another klippet follows that one: its picture at once, and the setting's
// writes load the new klippet's picture, never the old one's; a cell given no klippet asks nothing.
TEST_F(GridCellsTest, AReusedCellFollowsOnlyItsNewKlippet) {
    setCovers(true);
    auto cell = std::make_shared<RHHappeningNowCollectionViewCell>(Rect(0, 0, 106, 106));
    cell->configureWithIndexPathObject(IndexPath{0, 0}, NQObject(klippet(std::string("RHServer"), 0, true)));
    EXPECT_TRUE(waitShown(*cell, kCover));
    for (int round = 0; round < 2; ++round) {  // reused twice: the same watch each time
        SCOPED_TRACE(round);
        cell->prepareForReuse();
        const int before = cell->pictureLoads();
        setCovers(false);
        EXPECT_EQ(cell->pictureLoads(), before) << "a cell in the queue asks nothing";
        setCovers(true);
        cell->configureWithIndexPathObject(IndexPath{0, 1}, NQObject(klippet(std::string("RHServer"), 0, false)));
        EXPECT_EQ(cell->pictureLoads(), 1);
        EXPECT_TRUE(waitShown(*cell, kFirstFrame));
        setCovers(false);
        setCovers(true);
        EXPECT_EQ(cell->pictureLoads(), 3);
        driver_.advance(0.5);
        EXPECT_TRUE(waitShown(*cell, kFirstFrame)) << "the old klippet's cover never comes back";
        cell->prepareForReuse();
        cell->configureWithIndexPathObject(IndexPath{0, 2}, NQObject(klippet(std::string("RHServer"), 0, true)));
        EXPECT_TRUE(waitShown(*cell, kCover));
    }
    cell->configureWithIndexPathObject(IndexPath{0, 3}, NQObject());
    setCovers(false);
    EXPECT_EQ(cell->pictureLoads(), 0);
}

// A square given no klippet while its earlier klippet's picture still loads keeps the placeholder
// when that picture arrives (another square waiting for the same picture shows when it came).
TEST_F(GridCellsTest, ASquareGivenNoKlippetKeepsItsPlaceholderWhenTheEarlierPictureArrives) {
    setCovers(true);
    const std::string url = "http://covers.invalid/late.png";
    auto cache = ImageCaches::imageCache();
    const std::filesystem::path file = cache->diskPathForURL(url);
    std::filesystem::create_directories(file.parent_path());
    auto png = ImageCodec::encodePNG(*Image::filledWithColor(kCover, Size{4, 4}));
    ASSERT_TRUE(png.ok());
    ASSERT_TRUE(ImageCodec::writeFileAtomically(file.string(), *png).ok());
    auto k = klippet(std::string("RHServer"), 0, false);
    k->setFirstFrameURL(url);

    auto emptied = std::make_shared<RHHappeningNowCollectionViewCell>(Rect(0, 0, 106, 106));
    auto other = std::make_shared<RHHappeningNowCollectionViewCell>(Rect(0, 0, 106, 106));
    emptied->configureWithIndexPathObject(IndexPath{0, 0}, NQObject(k));
    other->configureWithIndexPathObject(IndexPath{0, 1}, NQObject(k));
    ASSERT_FALSE(cache->memoryImageForURL(url)) << "the picture must still be loading";
    emptied->configureWithIndexPathObject(IndexPath{0, 2}, NQObject());
    ASSERT_TRUE(waitShown(*other, kCover));
    driver_.advance(0.5);
    EXPECT_EQ(emptied->thumbnailImageView->image(), Placeholder::genericPlaceholderImage());
}

TEST_F(GridCellsTest, SocialRowHasItsIdentifierIconAndName) {
    RHSocialFriendsTableViewCell cell;
    EXPECT_EQ(cell.reuseIdentifier(), "socialCell");
    ASSERT_TRUE(cell.socialIcon);
    ASSERT_TRUE(cell.socialNameLabel);
}

}  // namespace
}  // namespace rh::test
