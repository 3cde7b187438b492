// The small discover cells: the community user row (badge by `featured`, placeholder, plain counts,
// the profile link with its bid encoded, sent from the table's delegate), the trending hashtag
// cell (palette by row, "#" removed, the hashtag as userdata), the hashtag preview cell, and the
// maker the discover scenes install for the community screen's user row.
#include <gtest/gtest.h>

#include "DiscoverTestSupport.h"
#include "discover/RHDiscoverSmallCells.h"
#include "platform/ui/TableView.h"
#include "shell/RHURLSchemaUtil.h"
#include "store/KlippetTag.h"
#include "store/RHCoreDataManager.h"
#include "store/User.h"
#include "widgets/AppLook.h"

namespace rh::test {
namespace {

// A table screen that posts links: one community row per user.
class CommHost : public TableViewController, public RHSchemeTarget {
public:
    std::vector<NQObject> rows;
    void viewDidLoad() override {
        TableViewController::viewDidLoad();
        tableView()->registerClass<RHCommUserCell>(RHCommUserCell::kReuseIdentifier);
    }
    size_t numberOfSectionsInTableView(TableView&) override { return 1; }
    size_t tableViewNumberOfRowsInSection(TableView&, size_t) override { return rows.size(); }
    std::optional<double> tableViewHeightForRowAtIndexPath(TableView&, IndexPath) override { return 75; }
    std::shared_ptr<TableViewCell> tableViewCellForRowAtIndexPath(TableView& table, IndexPath path) override {
        auto cell = table.dequeueReusableCellWithIdentifier(RHCommUserCell::kReuseIdentifier, path);
        std::dynamic_pointer_cast<RHCellConifg>(cell)->configureWithIndexPathObject(path, rows[path.row]);
        return cell;
    }
};

std::shared_ptr<User> userRow(const std::string& bid) {
    auto user = *AppContext::remoteContext()->insertNew<User>("User");
    user->setBid(bid);
    user->setNickName(std::string("Kim"));
    return user;
}

std::shared_ptr<KlippetTag> tagRow(const std::string& name, const std::string& display) {
    auto tag = *AppContext::remoteContext()->insertNew<KlippetTag>("KlippetTag");
    tag->setTagName(name);
    tag->setDisplayName(display);
    return tag;
}

using SmallCellsTest = DiscoverTest;

TEST_F(SmallCellsTest, CommunityRowShowsBadgeCountsAndPlaceholderAsTheUserHasThem) {
    struct Case {
        const char* name;
        std::optional<int32_t> featured;
        std::optional<int64_t> fans, likes;
        bool badge;
        const char* fansText;
        const char* likesText;
    };
    const Case cases[] = {
        {"featured unset", std::nullopt, 1200, 5, false, "1200", "5"},
        {"featured 0", 0, 0, 1234567, false, "0", "1234567"},
        {"featured 1", 1, std::nullopt, std::nullopt, true, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto user = userRow("u1");
        user->setFeatured(c.featured);
        user->setFansNum(c.fans);
        user->setLikesNum(c.likes);
        RHCommUserCell cell;
        EXPECT_TRUE(cell.configureWithIndexPathObject(IndexPath{0, 0}, NQObject(user)));
        EXPECT_EQ(cell.user, user);
        EXPECT_EQ(!cell.featureView->isHidden(), c.badge);
        EXPECT_EQ(cell.fansNum->text(), c.fansText);
        EXPECT_EQ(cell.heartsNum->text(), c.likesText);
        EXPECT_EQ(cell.nickName->text(), "Kim");
        EXPECT_EQ(cell.iconView->image(), Placeholder::avatarPlaceholderImage()) << "no icon: the placeholder";
    }
}

TEST_F(SmallCellsTest, CommunityRowPostsTheEncodedProfileLinkFromTheTablesDelegate) {
    auto host = ViewController::make<CommHost>();
    host->rows = {NQObject(userRow("a&b#c d"))};
    nav_->pushViewController(host, false);
    settle();
    auto cell = std::dynamic_pointer_cast<RHCommUserCell>(host->tableView()->cellForRowAtIndexPath({0, 0}));
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->profileLink(), "reelhop://profile?bid=a%26b%23c%20d");
    EXPECT_TRUE(cell->respondsToClicked());
    EXPECT_TRUE(cell->clicked());
    pump(0.1);
    ASSERT_FALSE(links_.empty());
    EXPECT_EQ(links_.back(), "reelhop://profile?bid=a%26b%23c%20d");
    EXPECT_EQ(linkSenders_.back(), static_cast<RHSchemeTarget*>(host.get()));
    reviewShot("community-user-row");
}

TEST_F(SmallCellsTest, TheDiscoverScenesInstallTheCommunityRow) {
    auto cell = DiscoverSeams::makeCommUserCell("commUserCell");
    ASSERT_TRUE(std::dynamic_pointer_cast<RHCommUserCell>(cell));
    EXPECT_EQ(cell->reuseIdentifier(), "commUserCell");
}

TEST_F(SmallCellsTest, TrendingCellsTakeThePaletteByRowAndDropEveryHash) {
    struct Case {
        size_t row;
        Color colour;
    };
    const auto tag = tagRow("foo", "#Foo#");
    for (const Case c : {Case{0, Color::rgb255(251, 195, 0)}, Case{8, Color::rgb255(251, 195, 0)},
                         Case{9, Color::rgb255(246, 39, 146)}, Case{7, Color::rgb255(3, 166, 234)}}) {
        SCOPED_TRACE(c.row);
        RHTrendingTagCell cell(Rect(0, 0, 100, 50));
        EXPECT_TRUE(cell.configureWithIndexPathObject(IndexPath{0, c.row}, NQObject(tag)));
        EXPECT_EQ(cell.contentView().backgroundColor(), c.colour);
        EXPECT_EQ(cell.backgroundColor(), c.colour);
        EXPECT_EQ(cell.tagLabel->text(), "Foo");
        EXPECT_EQ(cell.tagLabel->textColor(), Color::white());
        EXPECT_EQ(cell.tag(), tag);
    }
}

TEST_F(SmallCellsTest, PreviewCellKeepsTheNameAndShowsTheGreyPlaceholder) {
    const auto tag = tagRow("foo", "#Foo");
    RHHashtagPreviewCollectionViewCell cell(Rect(0, 0, 100, 100));
    cell.configureWithIndexPath(IndexPath{0, 4}, NQObject(tag));
    EXPECT_EQ(cell.hashtagTitleLabel->text(), "#Foo");
    EXPECT_EQ(cell.coverImageView->image(), Placeholder::genericLightGrayPlaceholderImage());
    EXPECT_EQ(cell.indexPath(), (IndexPath{0, 4}));
    EXPECT_EQ(cell.object(), NQObject(tag));
}

}  // namespace
}  // namespace rh::test
