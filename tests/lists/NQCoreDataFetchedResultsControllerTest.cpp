// The newer-contract list over an entity store: the own private klippets of the own-data store, the
// skip mode, deletion through the list, and the networked kind's has-more against the double.
#include <gtest/gtest.h>

#include "OlderListsTestSupport.h"
#include "lists/NQCoreDataFetchedResultsController.h"
#include "store/Klippet.h"
#include "store/RHCoreDataManager.h"
#include "store/StoreSeams.h"
#include "store/User.h"

namespace rh::test {
namespace {

// The id has to equal the one SetUp gives me_, as the own-klippets list is expected to show that
// user's rows and leave out those of user 7.
class CoreDataListSession final : public StoreSessionSource {
public:
    std::optional<std::string> currentUserId() const override { return "42"; }
};

// Server-data User rows with a user id, by user id, paged from the scripted endpoint.
class NetworkedUsersList final : public RHCoreDataNetworkingFetchedResultsController {
public:
    // Users 42 and 7, which SetUp saves through the local context, are not among this list's rows:
    // the test below counts exactly the two users it scripts.
    std::optional<FetchRequest> coredataFetchRequest() const override {
        return FetchRequest("User", Predicate::greater("userID", Value(0)), {SortDescriptor{"userID", true}});
    }
    void configureRefreshServerRequest(RHRequest& request) override { fillUsersRequest(request, kOlderUsersPath, 1); }
    void configureLoadMoreServerRequest(RHRequest& request) override {
        fillUsersRequest(request, kOlderUsersPath, 2);
    }
};

class NQCoreDataFetchedResultsControllerTest : public OlderListServerTest {
protected:
    void SetUp() override {
        OlderListServerTest::SetUp();
        StoreSeams::setSessionSource(std::make_shared<CoreDataListSession>());
        // Kept for the whole test so that the users and the klippets written later belong to the
        // same context and can be related to each other.
        context_ = AppContext::localContext();
        auto me = *User::insertInManagedObjectContext(*context_);
        me->setUserID(int64_t(42));
        auto other = *User::insertInManagedObjectContext(*context_);
        other->setUserID(int64_t(7));
        me_ = me;
        other_ = other;
        ASSERT_TRUE(context_->saveToPersistentStoreAndWait().ok());
    }
    // Saves and waits on each call, so the tests can compare the list and its events straight
    // afterwards without turning the loop. The created value is in seconds and decides the row's
    // place, newest first.
    std::shared_ptr<Klippet> addKlippet(int64_t id, std::optional<std::string> movie, double created,
                                        const std::shared_ptr<User>& author) {
        auto k = *Klippet::insertInManagedObjectContext(*context_);
        k->setKlippetID(id);
        k->setMovieURL(std::move(movie));
        k->setCreateDate(Date::fromSeconds(created));
        k->setAuthor(author);
        EXPECT_TRUE(context_->saveToPersistentStoreAndWait().ok());
        return k;
    }
    static std::vector<int64_t> klippetIds(NQBaseFetchedResultsController& list) {
        std::vector<int64_t> ids;
        // A row without an id shows up as -1, which fails the comparison visibly instead of being
        // skipped.
        for (const NQObject& row : list.fetchedObjects()) ids.push_back(row.mapped().as<Klippet>()->klippetID().value_or(-1));
        return ids;
    }

    std::shared_ptr<ManagedObjectContext> context_;
    std::shared_ptr<User> me_, other_;
};

TEST_F(NQCoreDataFetchedResultsControllerTest, OwnKlippetsWithAMovieAreListedNewestFirstAsTheStoreChanges) {
    auto list = std::make_shared<RHMyPrivateKlippetsFetchedResultsController>();
    // No replay: the fetch holds its new rows already when it opens a batch.
    auto screen = std::make_shared<RecordingDelegate>(false);
    list->setDelegate(screen);
    EXPECT_EQ(list->numberOfSections(), 1u) << "an empty store still gives one section";
    EXPECT_FALSE(list->hasContent());
    EXPECT_FALSE(list->hasMore());

    addKlippet(1, "one.mp4", 100, me_);
    EXPECT_EQ(klippetIds(*list), (std::vector<int64_t>{1}));
    // Forgets the first klippet's events so that the next comparison sees only the second insert.
    screen->clear();
    // Created at 200 against 100 for the first, so it goes in at row 0 and pushes klippet 1 down.
    addKlippet(2, "two.mp4", 200, me_);
    EXPECT_EQ(screen->briefs(), (std::vector<std::string>{"will", "insert(0,0)", "did"})) << "at the top";
    for (const auto& e : screen->events()) EXPECT_EQ(e.list, list.get());

    screen->clear();
    // Each of these three breaks one condition: a placeholder for the movie, no movie at all,
    // another author. They are newer than the listed rows, so any that slipped through would
    // appear at the top.
    addKlippet(3, std::string(RHMyPrivateKlippetsFetchedResultsController::kEmptyMoviePlaceholder), 300, me_);
    addKlippet(4, std::nullopt, 400, me_);
    addKlippet(5, "theirs.mp4", 500, other_);
    EXPECT_TRUE(screen->events().empty());
    EXPECT_EQ(klippetIds(*list), (std::vector<int64_t>{2, 1}));
    EXPECT_TRUE(list->hasContent());

    // Deleting through the list: the stored row goes, the fetch reports it.
    const NQObject newest = list->objectAtIndexPath({0, 0});
    EXPECT_EQ(list->indexPathForObject(newest), (IndexPath{0, 0}));
    // The comparator goes by identity: the top row read twice matches itself, while rows 0 and 1
    // differ.
    EXPECT_TRUE(list->itemHasSameIdentifierComparator()(newest, list->objectAtIndexPath({0, 0})));
    EXPECT_FALSE(list->itemHasSameIdentifierComparator()(newest, list->objectAtIndexPath({0, 1})));
    // Klippet 2 is the top row here, so the store's change comes back as a delete at row 0 and
    // klippet 1 remains.
    list->deleteObject(newest);
    EXPECT_EQ(screen->briefs(), (std::vector<std::string>{"will", "delete(0,0)", "did"}));
    EXPECT_EQ(klippetIds(*list), (std::vector<int64_t>{1}));
    EXPECT_TRUE(screen->problems().empty()) << screen->problemText();
}

TEST_F(NQCoreDataFetchedResultsControllerTest, InSkipModeAStoreChangeSendsOneReloadRequestAlone) {
    auto list = std::make_shared<RHMyPrivateKlippetsFetchedResultsController>();
    auto screen = std::make_shared<RecordingDelegate>(false);
    list->setDelegate(screen);
    // Switched on before the klippet is added, so its save is reported in this mode.
    list->setSkipDataDiffChange(true);
    EXPECT_EQ(list->numberOfObjectsInSection(0), 0u);
    addKlippet(1, "one.mp4", 100, me_);
    // One request with no "will" or "did" around it. Only the events are reduced; the list itself
    // already has the new row, as the next check shows.
    EXPECT_EQ(screen->briefs(), (std::vector<std::string>{"reload"}));
    EXPECT_EQ(list->numberOfObjectsInSection(0), 1u);
}

TEST_F(NQCoreDataFetchedResultsControllerTest, TheNetworkedListHasMoreOnlyAfterARefreshUntilAPageAddsNoRow) {
    auto list = std::make_shared<NetworkedUsersList>();
    EXPECT_FALSE(list->hasMore()) << "NO before the first refresh answered";
    script({1, 2});
    CallOutcome refreshed;
    list->refreshWithCompletion(refreshed.completion());
    ASSERT_TRUE(waitFor([&] { return refreshed.done(); }));
    EXPECT_TRUE(list->hasMore());
    EXPECT_EQ(list->numberOfObjectsInSection(0), 2u);

    // User 2 is stored already, so this page updates a row instead of adding one and the count
    // stays at 2.
    script({2});
    CallOutcome more;
    list->loadMoreWithCompletion(more.completion());
    ASSERT_TRUE(waitFor([&] { return more.done(); }));
    EXPECT_FALSE(more.error);
    EXPECT_FALSE(list->hasMore()) << "the page added no stored row";
    // The count taken before the load-more. Two rows before and two after is what turns has-more
    // off.
    EXPECT_EQ(list->itemsCountBeforeUpdate(), 2u);

    // Has-more is off at this point, so the failing refresh shows that it is switched on again
    // whatever the outcome of the refresh.
    scriptAnswer(ServiceDouble::failure("30001", "page failed"));
    CallOutcome failed;
    list->refreshWithCompletion(failed.completion());
    ASSERT_TRUE(waitFor([&] { return failed.done(); }));
    EXPECT_TRUE(failed.error);
    EXPECT_TRUE(list->hasMore()) << "YES after any refresh";
}

}  // namespace
}  // namespace rh::test
