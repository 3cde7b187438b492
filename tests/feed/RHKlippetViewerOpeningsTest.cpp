// The stand-alone viewer opened by the hashtag and song pages' own opener (the discover layer's
// push onto the page's navigation), on a 320 x 568 screen over the virtual clock: the klippet that
// was tapped in the page's grid is the one on screen, and its player runs.
#include "ViewerTestSupport.h"
#include "discover/RHDetailPageSupport.h"
#include "feed/RHKlippetSongDisc.h"
#include "lists/RHKlippetListsFetchResultsController.h"

namespace rh::test {
namespace {

using Viewer = RHNonFeedsKlippetsViewController;

class ViewerOpeningsTest : public ViewerTest {
protected:
    // `n` stored klippets of another author with cached videos and a song each.
    std::vector<std::shared_ptr<Klippet>> pageRows(int n, int64_t firstID) {
        std::vector<std::shared_ptr<Klippet>> rows;
        for (int i = 0; i < n; ++i) {
            auto k = othersKlippet(firstID + i, "p" + std::to_string(firstID + i));
            k->setSong(song("Song " + std::to_string(firstID + i), std::string("Band")));
            rows.push_back(k);
        }
        save();
        return rows;
    }
};

TEST_F(ViewerOpeningsTest, APagesGridOpensTheTappedKlippetAndPlaysIt) {
    struct Case {
        const char* page;
        size_t tapped;
        bool allowSong;
        std::optional<std::string> tag;
    } cases[] = {
        {"hashtag page", 4, true, std::string("dance")},
        {"hashtag page", 0, true, std::string("city")},
        {"song page", 2, false, std::nullopt},
    };
    int64_t firstID = 5000;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.page) + " row " + std::to_string(c.tapped));
        auto rows = pageRows(5, firstID);
        firstID += 100;
        std::shared_ptr<RHOnceFetchResultsController> list;
        if (c.tag) {
            auto tagged = std::make_shared<RHTagDetailsKlippetFetchResultsController>();
            tagged->setTagName(c.tag);
            list = tagged;
        } else {
            auto track = std::make_shared<RHSongDetailsFetchResultsController>();
            track->setTrackID(std::string("77"));
            list = track;
        }
        for (auto& k : rows) list->originalData().emplace_back(k);
        detail_page::pushKlippetViewer(*root_, list, {0, c.tapped}, c.allowSong, c.tag, c.page);
        settle();
        auto viewer = pushedViewer();
        ASSERT_TRUE(viewer);
        EXPECT_EQ(viewer->allowEnterSongDetail, c.allowSong);
        EXPECT_EQ(viewer->containerVC()->bindTagName, c.tag);
        auto cell = viewer->currentCell();
        ASSERT_TRUE(cell);
        EXPECT_EQ(cell->klippet(), rows[c.tapped]) << "the tapped klippet is the one on screen";
        ASSERT_TRUE(cell->hasPlayer());
        EXPECT_TRUE(cell->player()->started());
        EXPECT_EQ(cell->player()->klippet(), rows[c.tapped]);
        auto current = cell->player()->currentObject();
        ASSERT_TRUE(current && current->player);
        EXPECT_GT(current->player->rate(), 0.0f);
        EXPECT_EQ(viewer->containerVC()->songDisc()->nowSongTrack(), rows[c.tapped]->song());
        ASSERT_TRUE(driver_->tap(*viewer->backButton()).ok());
        settle();
        ASSERT_EQ(nav_->viewControllers().size(), 1u);
    }
}

}  // namespace
}  // namespace rh::test
