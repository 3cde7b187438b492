// The in-memory list of the older family: rows by path whatever the section, a null row past the
// end, equality lookups, the fill hook, and a refresh that sends nothing and keeps the rows.
#include <gtest/gtest.h>

#include "OlderListsTestSupport.h"
#include "common/AppError.h"
#include "lists/RHFakeFetchResultsController.h"
#include "lists/RHOnceFetchResultsController.h"
#include "lists/RHPlistFetchResultsController.h"

namespace rh::test {
namespace {

class FilledFakeList : public RHFakeFetchResultsController {
public:
    void requestFakeData() override { originalData() = {NQObject("a"), NQObject("b"), NQObject("c")}; }
};

class RHFakeFetchResultsControllerTest : public OlderListServerTest {};

TEST_F(RHFakeFetchResultsControllerTest, RowsComeFromMemoryWhateverTheSection) {
    auto empty = RHFakeFetchResultsController::create();
    EXPECT_TRUE(empty->fetchedObjects().empty());
    EXPECT_EQ(empty->fetchedResultsController(), nullptr);

    auto list = RHFakeFetchResultsController::create<FilledFakeList>();
    ASSERT_EQ(list->fetchedObjects().size(), 3u);
    EXPECT_EQ(list->objectAtIndexPath(IndexPath{3, 1}), NQObject("b"));
    EXPECT_EQ(list->objectAtIndexPath(IndexPath{0, 0}), NQObject("a"));
    EXPECT_TRUE(list->objectAtIndexPath(IndexPath{0, 3}).isNull());
    EXPECT_EQ(list->indexPathForObject(NQObject("c")), (IndexPath{0, 2}));
    EXPECT_EQ(list->indexPathForObject(NQObject("zz")), std::nullopt);
    list->originalData().push_back(NQObject("a"));
    EXPECT_EQ(list->indexPathForObject(NQObject("a")), (IndexPath{0, 0}));  // the first equal row
}

TEST_F(RHFakeFetchResultsControllerTest, TheInMemoryKindsCountTheRowsTheyAnswerWithoutCopying) {
    // The screens count rows with fetchedObjectsCount: each in-memory kind answers the size of the
    // rows it holds, whatever they are, and follows them as they change.
    auto fake = std::make_shared<RHFakeFetchResultsController>();
    auto once = std::make_shared<RHOnceFetchResultsController>();
    auto plist = std::make_shared<RHPlistFetchResultsController>();
    struct Kind {
        const char* name;
        RHFetchResultsController* list;
        NQObjectArray* rows;
    };
    const Kind kinds[] = {{"fake", fake.get(), &fake->originalData()},
                          {"once", once.get(), &once->originalData()},
                          {"plist", plist.get(), &plist->originalData()}};
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(k.list->fetchedObjectsCount(), 0u);
        *k.rows = {itemRow("A"), NQObject(), itemRow("B")};
        EXPECT_EQ(k.list->fetchedObjectsCount(), 3u) << "a null row held is a row";
        EXPECT_EQ(k.list->fetchedObjectsCount(), k.list->fetchedObjects().size());
        EXPECT_EQ(k.list->fetchedObjectsCountInSection(4), k.list->fetchedObjectsInSection(4).size());
        k.rows->pop_back();
        EXPECT_EQ(k.list->fetchedObjectsCount(), 2u);
    }
}

TEST_F(RHFakeFetchResultsControllerTest, RefreshAndLoadMoreFailWithAppErrorSevenAndKeepTheRows) {
    auto list = RHFakeFetchResultsController::create<FilledFakeList>();
    list->setDelegate(delegate_);
    const size_t before = double_->service().requests().size();
    for (bool refreshing : {true, false}) {
        SCOPED_TRACE(refreshing ? "refresh" : "load-more");
        CallOutcome outcome = refreshing ? refresh(*list) : loadMore(*list);
        EXPECT_EQ(outcome.calls, 1);
        ASSERT_TRUE(outcome.error);
        EXPECT_TRUE(AppError::isAppError(*outcome.error)) << outcome.error->debugDescription();
        EXPECT_EQ(outcome.error->code(), 7);
        EXPECT_EQ(list->fetchedObjects().size(), 3u);
    }
    EXPECT_EQ(double_->service().requests().size(), before);
    EXPECT_TRUE(delegate_->events().empty());
}

}  // namespace
}  // namespace rh::test
