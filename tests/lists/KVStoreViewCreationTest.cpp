#include <algorithm>

#include "KVListsTestSupport.h"
#include "store/RHOKlippet.h"
#include "store/RHOUser.h"

namespace rh::test {
namespace {

KVObject userWithLikes(const std::string& bid, Value likes) {
    auto user = std::make_shared<RHOUser>();
    user->setBid(bid);
    user->setKlippetLikedNum(std::move(likes));
    return KVObject(std::shared_ptr<const Archivable>(user));
}

TEST(KVStoreViewCreationTest, VersionTagsAndGroupsFollowTheDeclaredKeys) {
    struct Case {
        KVKeyList groups;
        KVKeyList sorts;
        std::string tag;
    };
    const std::vector<Case> cases = {
        {std::vector<std::string>{"all"}, std::vector<std::string>{"order"}, "all-order"},
        {std::nullopt, std::nullopt, "all-none"},
        {std::vector<std::string>{}, std::vector<std::string>{"order"}, "-order"},
        {std::vector<std::string>{"kind", "x"}, std::vector<std::string>{"a", "b|DES"}, "kind-x-a-b|DES"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(KVStoreView::versionTagForKeys(c.groups, c.sorts), c.tag);
        EXPECT_EQ(KVStoreView::viewWithCollection("c", c.groups, c.sorts)->versionTag(), c.tag);
    }
    const KVObject note(noteRow("n1", 3, "b"));
    const KVObject noKind(Value{{"id", "n2"}, {"kind", Value()}});
    EXPECT_EQ(KVStoreView::groupOfObject(note, {}), "all");
    EXPECT_EQ(KVStoreView::groupOfObject(note, {"all"}), "all");  // no such property: the key itself
    EXPECT_EQ(KVStoreView::groupOfObject(note, {"kind"}), "b");
    EXPECT_EQ(KVStoreView::groupOfObject(note, {"kind", "rank", "x"}), "b-3-x");
    EXPECT_EQ(KVStoreView::groupOfObject(noKind, {"kind"}), "all");  // answered without a value
    // A model answers its declared fields only.
    EXPECT_EQ(KVStoreView::groupOfObject(userWithLikes("u1", Value(5)), {"all"}), "all");
    EXPECT_EQ(KVStoreView::groupOfObject(userWithLikes("u1", Value(5)), {"bid"}), "u1");
}

TEST(KVStoreViewCreationTest, DescendingKeysOrderTheLargerFirstAndEqualValuesPassOn) {
    const std::vector<std::string> likesDown = {"klippetLikedNum|DES"};
    EXPECT_LT(KVStoreView::compareObjects(userWithLikes("a", Value(9)), userWithLikes("b", Value(3)), likesDown), 0);
    EXPECT_GT(KVStoreView::compareObjects(userWithLikes("a", Value(3)), userWithLikes("b", Value(9)), likesDown), 0);
    EXPECT_EQ(KVStoreView::compareObjects(userWithLikes("a", Value(4)), userWithLikes("b", Value(4)), likesDown), 0);
    // Equal first keys pass to the next; a key one object does not answer passes too.
    const std::vector<std::string> likesThenBid = {"klippetLikedNum|DES", "nothing", "bid"};
    EXPECT_LT(KVStoreView::compareObjects(userWithLikes("a", Value(4)), userWithLikes("b", Value(4)), likesThenBid), 0);
    EXPECT_EQ(KVStoreView::compareObjects(KVObject(noteRow("x", 1)), KVObject(noteRow("y", 1)), {}), 0);
    EXPECT_LT(KVStoreView::compareObjects(KVObject(noteRow("x", 1)), KVObject(noteRow("y", 2)), {"rank"}), 0);
}

class KVStoreRegistriesTest : public KVListTest {};

TEST_F(KVStoreRegistriesTest, AViewFromDeclarationsHoldsItsCollectionInOrder) {
    auto view = KVStoreView::viewWithCollection("topUser", std::vector<std::string>{"all"},
                                                std::vector<std::string>{"klippetLikedNum|DES"});
    ASSERT_TRUE(manager_->database()->registerExtension(view, "topUser_List").ok());
    write([](KVReadWriteTransaction& t) {
        int n = 0;
        for (int likes : {10, 30, 20}) {
            auto o = userWithLikes("u" + std::to_string(likes), Value(likes));
            t.setObject(o.model(), "k" + std::to_string(n++), "topUser");
        }
        t.setObject(std::shared_ptr<const Archivable>(userWithLikes("other", Value(99)).model()), "x", "otherUsers");
    });
    std::vector<std::string> bids;
    ASSERT_TRUE(manager_->bgReadwriteConnection()->read([&](KVReadTransaction& t) {
        auto v = t.ext("topUser_List");
        EXPECT_EQ(v.allGroups(), std::vector<std::string>{"all"});
        v.enumerateGroup("all", [&](const std::string&, const std::string&, const KVObjectPtr& o, size_t, bool&) {
            bids.push_back(o->as<RHOUser>()->bid().value_or(""));
        });
    }).ok());
    EXPECT_EQ(bids, (std::vector<std::string>{"u30", "u20", "u10"}));
}

TEST_F(KVStoreRegistriesTest, IndexRowsAreMadeForTheExactClassOnly) {
    KVStoreSecondaryIndexConfigurator::configureIndexWithClassName("RHOBasicKlippet", "klippet_bid",
                                                                   KVIndexColumnType::Text, {"bid", "nothing"});
    EXPECT_EQ(KVStoreSecondaryIndexConfigurator::indicesConfigurationWithClassName("RHOBasicKlippet")["klippet_bid"].size(),
              2u);
    auto db = RHOKVStoreManager::initWithUserId("7");
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->database()->registeredExtension("klippet_bid"));
    auto basic = std::make_shared<RHOBasicKlippet>();
    basic->setBid("b1");
    auto full = std::make_shared<RHOKlippet>();
    full->setBid("k1");
    ASSERT_TRUE(db->bgReadwriteConnection()->readWrite([&](KVReadWriteTransaction& t) {
        t.setObject(std::shared_ptr<const Archivable>(basic), "b1", "RHOBasicKlippet");
        t.setObject(std::shared_ptr<const Archivable>(full), "k1", "RHOKlippet");
    }).ok());
    ASSERT_TRUE(db->bgReadwriteConnection()->read([&](KVReadTransaction& t) {
        auto row = t.secondaryIndexRow("klippet_bid", "b1", "RHOBasicKlippet");
        ASSERT_TRUE(row);
        EXPECT_EQ((*row)["bid"], Value("b1"));
        EXPECT_TRUE((*row)["nothing"].isNull());
        EXPECT_FALSE(t.secondaryIndexRow("klippet_bid", "k1", "RHOKlippet"));
        EXPECT_EQ(t.secondaryIndexRowCount("klippet_bid"), 1u);
    }).ok());
}

TEST_F(KVStoreRegistriesTest, EveryOpenGetsOneRelationshipExtensionAndDeclaredViews) {
    KVStoreViewConfigurator::configureViewWithClassName("notes", "notes_by_rank",
                                                        Value{{"group", "kind"}, {"sort", Value::array({"rank"})}});
    EXPECT_EQ(KVStoreViewConfigurator::viewsConfigurationWithClassName("notes").size(), 1u);
    auto db = RHOKVStoreManager::initWithUserId("8");
    ASSERT_TRUE(db);
    auto names = [&] { return db->database()->registeredExtensionNames(); };
    auto before = names();
    EXPECT_EQ(std::count(before.begin(), before.end(), "relationship"), 1);
    auto relationship = db->database()->registeredExtension("relationship");
    ASSERT_TRUE(relationship);
    EXPECT_EQ(relationship->kind(), KVExtensionKind::Relationship);
    // Set up again on the open database: still the one extension.
    KVStoreRelationshipConfigurator::setupViewsWithDatabase(*db->database());
    auto after = names();
    EXPECT_EQ(std::count(after.begin(), after.end(), "relationship"), 1);
    EXPECT_EQ(db->database()->registeredExtension("relationship"), relationship);
    ASSERT_TRUE(db->database()->registeredExtension("notes_by_rank"));
    EXPECT_EQ(db->database()->registeredExtension("notes_by_rank")->versionTag(), "kind-rank");
    KVStoreViewConfigurator::unregisterViewsWithDatabase(*db->database());
    EXPECT_FALSE(db->database()->registeredExtension("notes_by_rank"));
}

TEST_F(KVStoreRegistriesTest, EdgesComeFromTheDeclaredPropertiesAndAWrongKindIsAProgrammingError) {
    const KVObject klippet = [] {
        auto k = std::make_shared<RHOBasicKlippet>();
        k->setBid("parent-1");
        return KVObject(std::shared_ptr<const Archivable>(k));
    }();
    EXPECT_FALSE(KVStoreRelationshipConfigurator::edgesWithInstance(klippet));
    KVStoreRelationshipConfigurator::configureBelongsToRelationshipWithClassName("RHOBasicKlippet", "", "bid",
                                                                                 KVDeleteSourceIfDestinationDeleted);
    EXPECT_TRUE(KVStoreRelationshipConfigurator::hasRelationshipConfigurationWithClassName("RHOBasicKlippet"));
    EXPECT_EQ(KVStoreRelationshipConfigurator::relationshipConfigurationWithClassName("RHOBasicKlippet")["bid"],
              (Value{{"type", "belongs_to"}, {"key", "bid"}, {"rule", int64_t(KVDeleteSourceIfDestinationDeleted)},
                     {"edge", "bid"}}));
    auto edges = KVStoreRelationshipConfigurator::edgesWithInstance(klippet);
    ASSERT_TRUE(edges);
    ASSERT_EQ(edges->size(), 1u);
    EXPECT_EQ((*edges)[0].name, "bid");
    EXPECT_EQ((*edges)[0].destinationCollection, "RHOBasicKlippet");
    EXPECT_EQ((*edges)[0].destinationKey, "parent-1");
    KVStoreRelationshipConfigurator::configureHasManyRelationshipWithClassName("RHOBasicKlippet", "children", "bid", 0);
    EXPECT_THROW((void)KVStoreRelationshipConfigurator::edgesWithInstance(klippet), std::logic_error);
}

}  // namespace
}  // namespace rh::test
