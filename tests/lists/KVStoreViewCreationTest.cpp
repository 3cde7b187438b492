/*
 * Checks how views, index rows and relationship edges are derived from declared property keys. The
 * first tests call the tag, group and comparison functions directly on single objects. The tests
 * on the database fixture then register extensions, write through the read-write connection and
 * read the result back in a later transaction. Declarations made through the configurators have to
 * precede the opening of the database that should carry them, which is why some tests open a
 * second user's database. The ordering test compares a sorted view with a separately written model
 * after each random transaction.
 */
#include <algorithm>
#include <cstdio>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "KVListsTestSupport.h"
#include "store/RHOKlippet.h"
#include "store/RHOUser.h"

namespace rh::test {
namespace {

// Wraps a model object instead of a plain Value row, so that key lookups go through the model's
// declared fields. `likes` is a Value, which lets a caller choose its kind.
KVObject userWithLikes(const std::string& bid, Value likes) {
    auto user = std::make_shared<RHOUser>();
    user->setBid(bid);
    user->setKlippetLikedNum(std::move(likes));
    return KVObject(std::shared_ptr<const Archivable>(user));
}

// The tag is the group keys, then the sort keys, all joined with "-". An undeclared group list
// reads "all" and an undeclared sort list "none", whereas a declared but empty group list adds
// nothing and leaves the leading dash of "-order". The "|DES" suffix stays in the tag, so changing
// a direction changes the tag as well.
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
    // For {"kind", "rank", "x"} this note gives "b", then 3 as text, then the key "x" itself
    // because the row has no such property: "b-3-x".
    const KVObject note(noteRow("n1", 3, "b"));
    // "kind" is present here but null, which is a different case from a missing property: the
    // group falls back to "all", not to the key's name.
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

// A negative result puts the first object earlier. With "|DES", 9 likes come before 3, so the
// comparison is below 0, and swapping the values turns the sign. Equal values give 0 and leave the
// decision to the next key.
TEST(KVStoreViewCreationTest, DescendingKeysOrderTheLargerFirstAndEqualValuesPassOn) {
    const std::vector<std::string> likesDown = {"klippetLikedNum|DES"};
    EXPECT_LT(KVStoreView::compareObjects(userWithLikes("a", Value(9)), userWithLikes("b", Value(3)), likesDown), 0);
    EXPECT_GT(KVStoreView::compareObjects(userWithLikes("a", Value(3)), userWithLikes("b", Value(9)), likesDown), 0);
    EXPECT_EQ(KVStoreView::compareObjects(userWithLikes("a", Value(4)), userWithLikes("b", Value(4)), likesDown), 0);
    // Equal first keys pass to the next; a key one object does not answer passes too.
    const std::vector<std::string> likesThenBid = {"klippetLikedNum|DES", "nothing", "bid"};
    // Traced: 4 equals 4, "nothing" is answered by neither user, and "a" before "b" decides on the
    // ascending "bid".
    EXPECT_LT(KVStoreView::compareObjects(userWithLikes("a", Value(4)), userWithLikes("b", Value(4)), likesThenBid), 0);
    // Without sort keys any two rows compare as equal, even when their ids differ.
    EXPECT_EQ(KVStoreView::compareObjects(KVObject(noteRow("x", 1)), KVObject(noteRow("y", 1)), {}), 0);
    EXPECT_LT(KVStoreView::compareObjects(KVObject(noteRow("x", 1)), KVObject(noteRow("y", 2)), {"rank"}), 0);
}

class KVStoreRegistriesTest : public KVListTest {};

// The collection filter, the single group and the descending order are checked together on a
// registered view.
TEST_F(KVStoreRegistriesTest, AViewFromDeclarationsHoldsItsCollectionInOrder) {
    auto view = KVStoreView::viewWithCollection("topUser", std::vector<std::string>{"all"},
                                                std::vector<std::string>{"klippetLikedNum|DES"});
    ASSERT_TRUE(manager_->database()->registerExtension(view, "topUser_List").ok());
    write([](KVReadWriteTransaction& t) {
        int n = 0;
        // The likes are written as 10, 30, 20 under k0, k1, k2, so neither the order of writing
        // nor the order of the keys can pass for the descending order expected below.
        for (int likes : {10, 30, 20}) {
            auto o = userWithLikes("u" + std::to_string(likes), Value(likes));
            t.setObject(o.model(), "k" + std::to_string(n++), "topUser");
        }
        // With 99 likes this user would lead the list if the view took in rows of another
        // collection.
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

// The order a sorted view keeps must be a strict weak order, or its binary searches misplace and
// miss rows. Generated rows with every kind of value (and none) under two sort keys, changed by
// random writes, must always show in the order of a model sorted independently: per key, a missing
// property, then null, then numbers (exactly, integers against doubles included), strings, dates;
// "|DES" reverses the key; rows that no key orders go by collection, then key.
namespace view_order_model {

// The rank of a property's kind and its value as a number or text, for a tuple comparison.
struct Part {
    // 0 missing, 1 null, 2 numbers and booleans, 3 strings, 4 dates, 5 anything else. Kinds are
    // compared by this rank before their contents are looked at.
    int rank = 0;
    long double number = 0;  // exact for every 64-bit integer and double
    std::string text;
    // Fields that a kind does not use keep their defaults and tie, so one comparison serves all
    // the ranks.
    bool operator<(const Part& o) const {
        if (rank != o.rank) return rank < o.rank;
        if (number != o.number) return number < o.number;
        return text < o.text;
    }
    bool operator==(const Part& o) const { return rank == o.rank && number == o.number && text == o.text; }
};

Part part(int rank, long double number = 0, std::string text = {}) {
    Part p;
    p.rank = rank;
    p.number = number;
    p.text = std::move(text);
    return p;
}

// Booleans share the rank of the numbers, so true ties with 1 and 1.0. Arrays and objects all get
// the same part and tie with each other, which passes the decision to the next key.
Part partOf(const Value& row, const std::string& key) {
    // Tested ahead of the null check because a missing property and a stored null have different
    // ranks.
    if (!row.contains(key)) return part(0);
    const Value& v = row[key];
    if (v.isNull()) return part(1);
    if (const bool* b = v.ifBool()) return part(2, *b ? 1.0L : 0.0L);
    if (const int64_t* i = v.ifInt()) return part(2, static_cast<long double>(*i));
    if (const double* d = v.ifDouble()) return part(2, static_cast<long double>(*d));
    if (const std::string* t = v.ifString()) return part(3, 0, *t);
    if (const Date* d = v.ifDate()) return part(4, static_cast<long double>(d->secondsSince1970()));
    return part(5);
}

// a before b: "a" ascending, then "b" descending, then the row key.
bool before(const std::pair<std::string, Value>& a, const std::pair<std::string, Value>& b) {
    const Part a1 = partOf(a.second, "a"), b1 = partOf(b.second, "a");
    if (!(a1 == b1)) return a1 < b1;
    const Part a2 = partOf(a.second, "b"), b2 = partOf(b.second, "b");
    // Swapping the operands reverses the whole key, kinds included: under the descending "b" a row
    // without the property comes after the rows that have it.
    if (!(a2 == b2)) return b2 < a2;
    // Keys are unique within the one collection used, so this last step leaves no ties and the
    // expected order is fully determined.
    return a.first < b.first;
}

// The pool gathers values that are hard to order: 9007199254740993 beside the double
// 9007199254740992.0, which would tie if the integer were converted to double; doubles beyond the
// range of int64_t on both sides; 1, 1.0 and true, which must tie; and the empty string, prefixes
// and both letter cases.
Value randomValue(std::mt19937& rng) {
    static const std::vector<Value> pool = {
        Value(), Value(true), Value(false), Value(int64_t(-2)), Value(int64_t(0)), Value(int64_t(1)), Value(int64_t(3)),
        Value(int64_t(9007199254740992)), Value(int64_t(9007199254740993)), Value(std::numeric_limits<int64_t>::max()),
        Value(-2.5), Value(0.0), Value(0.5), Value(1.0), Value(2.75), Value(9007199254740992.0), Value(9.3e18),
        Value(-9.3e18), Value(""), Value("a"), Value("ab"), Value("B"), Value("b"),
        Value(Date::fromSeconds(1000)), Value(Date::fromSeconds(-5)), Value(Date::fromSeconds(1000.5)),
        Value::array({Value(1)}), Value{{"x", 1}},
    };
    return pool[std::uniform_int_distribution<size_t>(0, pool.size() - 1)(rng)];
}

Value randomRow(std::mt19937& rng) {
    // "tag" is no sort key, so a rewritten row can change its content while its sort values stay
    // equal.
    Value row{{"tag", Value(int64_t(rng() % 1000))}};
    // About one property in four is missing.
    if (rng() % 4) row.set("a", randomValue(rng));
    if (rng() % 4) row.set("b", randomValue(rng));
    return row;
}

}  // namespace view_order_model

// Mirrors each write in `model`, sorts that independently and compares the full key sequence after
// each transaction, so a misplaced row is reported at the step where it first shows.
TEST_F(KVStoreRegistriesTest, ASortedViewKeepsAStrictWeakOrderThroughRandomWrites) {
    namespace m = view_order_model;
    auto view = KVStoreView::viewWithCollection("gen", std::vector<std::string>{"all"},
                                                std::vector<std::string>{"a", "b|DES"});
    ASSERT_TRUE(manager_->database()->registerExtension(view, "gen_view").ok());
    // Fixed seeds make a failure repeatable; the trace and the step number in the message identify
    // the state.
    for (const unsigned seed : {1u, 7u, 2024u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        std::map<std::string, Value> model;
        // The database and its view live through all the seeds while `model` starts empty, so the
        // collection has to be emptied to match.
        write([](KVReadWriteTransaction& t) { t.removeAllObjectsInCollection("gen"); });
        for (int step = 0; step < 120; ++step) {
            write([&](KVReadWriteTransaction& t) {
                // One to six operations share a transaction and draw from 40 keys, so a key can be
                // set, replaced and removed within the same commit, and removals of absent keys
                // occur too.
                const int operations = 1 + int(rng() % 6);
                for (int i = 0; i < operations; ++i) {
                    char name[8];
                    std::snprintf(name, sizeof name, "k%02u", unsigned(rng() % 40));
                    if (rng() % 5 == 0) {
                        t.removeObject(name, "gen");
                        model.erase(name);
                    } else {
                        Value row = m::randomRow(rng);
                        // Written before the row is moved into the model; the other way round an
                        // emptied row would be stored.
                        t.setObject(row, name, "gen");
                        model[name] = std::move(row);
                    }
                }
            });
            std::vector<std::pair<std::string, Value>> expected(model.begin(), model.end());
            std::sort(expected.begin(), expected.end(), m::before);
            // `wanted` comes from the model and `shown` from the view's own enumeration, which
            // must already reflect the transaction just committed.
            std::vector<std::string> wanted, shown;
            for (const auto& [key, row] : expected) wanted.push_back(key);
            ASSERT_TRUE(manager_->bgReadwriteConnection()->read([&](KVReadTransaction& t) {
                t.ext("gen_view").enumerateGroup(
                    "all", [&](const std::string&, const std::string& key, const KVObjectPtr&, size_t, bool&) {
                        shown.push_back(key);
                    });
            }).ok());
            ASSERT_EQ(shown, wanted) << "after step " << step;
        }
    }
    // The order itself: a missing property first, kinds by rank, integers against doubles exactly.
    const KVObject missing(Value{{"b", 1}});
    const KVObject null(Value{{"a", Value()}});
    const KVObject big(Value{{"a", int64_t(9007199254740993)}});
    const KVObject bigDouble(Value{{"a", 9007199254740992.0}});
    const KVObject text(Value{{"a", "a"}});
    const std::vector<std::string> byA = {"a"};
    EXPECT_LT(KVStoreView::compareObjects(missing, null, byA), 0);
    EXPECT_LT(KVStoreView::compareObjects(null, bigDouble, byA), 0);
    EXPECT_GT(KVStoreView::compareObjects(big, bigDouble, byA), 0);
    EXPECT_LT(KVStoreView::compareObjects(big, text, byA), 0);
    // Reversing the key reverses the place of the missing property as well, so it now comes after
    // the text.
    EXPECT_GT(KVStoreView::compareObjects(missing, text, {"a|DES"}), 0);
    EXPECT_EQ(KVStoreView::compareObjects(missing, missing, byA), 0);
}

TEST_F(KVStoreRegistriesTest, IndexRowsAreMadeForTheExactClassOnly) {
    // Declared before the database of user "7" is opened, so that opening it registers the index.
    // The fixture's own database was already open by now.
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
    // Each object goes into the collection named after its own class, and both carry a bid, so it
    // is the class alone that decides who gets an index row.
    ASSERT_TRUE(db->bgReadwriteConnection()->readWrite([&](KVReadWriteTransaction& t) {
        t.setObject(std::shared_ptr<const Archivable>(basic), "b1", "RHOBasicKlippet");
        t.setObject(std::shared_ptr<const Archivable>(full), "k1", "RHOKlippet");
    }).ok());
    ASSERT_TRUE(db->bgReadwriteConnection()->read([&](KVReadTransaction& t) {
        auto row = t.secondaryIndexRow("klippet_bid", "b1", "RHOBasicKlippet");
        ASSERT_TRUE(row);
        EXPECT_EQ((*row)["bid"], Value("b1"));
        // A declared column that the class has no property for still exists in the row and holds
        // null.
        EXPECT_TRUE((*row)["nothing"].isNull());
        EXPECT_FALSE(t.secondaryIndexRow("klippet_bid", "k1", "RHOKlippet"));
        EXPECT_EQ(t.secondaryIndexRowCount("klippet_bid"), 1u);
    }).ok());
}

TEST_F(KVStoreRegistriesTest, EveryOpenGetsOneRelationshipExtensionAndDeclaredViews) {
    // The declaration is a plain Value with "group" and "sort"; group may be a single name and
    // sort an array. Together they give the tag "kind-rank" checked below.
    KVStoreViewConfigurator::configureViewWithClassName("notes", "notes_by_rank",
                                                        Value{{"group", "kind"}, {"sort", Value::array({"rank"})}});
    EXPECT_EQ(KVStoreViewConfigurator::viewsConfigurationWithClassName("notes").size(), 1u);
    auto db = RHOKVStoreManager::initWithUserId("8");
    ASSERT_TRUE(db);
    auto names = [&] { return db->database()->registeredExtensionNames(); };
    auto before = names();
    EXPECT_EQ(std::count(before.begin(), before.end(), "relationship"), 1);
    // Kept so that the pointer can be compared after the second setup: the same object must still
    // be registered, not an equal replacement.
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
    // Takes the declared views off the open database; the lookup afterwards must find nothing.
    KVStoreViewConfigurator::unregisterViewsWithDatabase(*db->database());
    EXPECT_FALSE(db->database()->registeredExtension("notes_by_rank"));
}

// Goes from no declaration, through a belongs-to edge, to a has-many declaration on a property of
// the wrong kind.
TEST_F(KVStoreRegistriesTest, EdgesComeFromTheDeclaredPropertiesAndAWrongKindIsAProgrammingError) {
    const KVObject klippet = [] {
        auto k = std::make_shared<RHOBasicKlippet>();
        k->setBid("parent-1");
        return KVObject(std::shared_ptr<const Archivable>(k));
    }();
    // A class without a declared relationship answers no value at all.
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
    // The destination key is the value of the declared property, here the bid set above.
    EXPECT_EQ((*edges)[0].destinationKey, "parent-1");
    // Has-many is declared over "bid", which holds one text and not a collection of keys. Building
    // the edges then throws, although the belongs-to declaration still stands.
    KVStoreRelationshipConfigurator::configureHasManyRelationshipWithClassName("RHOBasicKlippet", "children", "bid", 0);
    EXPECT_THROW((void)KVStoreRelationshipConfigurator::edgesWithInstance(klippet), std::logic_error);
}

}  // namespace
}  // namespace rh::test
