// The store and its views checked against a std::map model under random writes, and the view
// mappings' changes checked to turn each old list into the new one.
#include <cstdint>
#include <functional>
#include <random>
#include <set>

#include "KVMappingsApply.h"
#include "KVTestSupport.h"

namespace rh::test {
namespace {

// Random and hand-picked writes go into the key-value store, and the store, its sorted and
// filtered views and the reported view changes are compared with a plain map of key to group and
// score. The shared routine writes through rw_, reads back through bg_, then moves ui_ to the new
// commit and replays the reported changes on the list it showed before. Further tests check the
// byte order of sort keys, views registered again after a reopen, and views registered after a
// commit made elsewhere.
struct Entry {
    std::string group;  // "" = outside the view
    int64_t score;
};
using Model = std::map<std::string, Entry>;

// Gives the order a view must show: score first, then key among equal scores, as the pair
// comparison does. With k7 at 3, k2 at 3 and k9 at 1 it returns k9, k2, k7.
std::vector<std::string> modelGroup(const Model& m, const std::string& group, bool evenOnly) {
    std::vector<std::pair<int64_t, std::string>> rows;
    for (const auto& [k, e] : m)
        if (e.group == group && (!evenOnly || e.score % 2 == 0)) rows.emplace_back(e.score, k);
    std::sort(rows.begin(), rows.end());
    std::vector<std::string> keys;
    for (auto& r : rows) keys.push_back(r.second);
    return keys;
}

class KVViewTest : public KVStoreTest {
protected:
    void randomWritesMatchAMapModel(bool keyed);
};

TEST_F(KVViewTest, RandomWritesMatchAMapModelAndEveryViewOrder) { randomWritesMatchAMapModel(false); }

// The same with a sort key of the score: many rows share a score, so the sorting function still
// decides between them, and a filtered view keeps its parent's keys.
TEST_F(KVViewTest, RandomWritesThroughAViewWithSortKeysMatchTheModel) { randomWritesMatchAMapModel(true); }

void KVViewTest::randomWritesMatchAMapModel(bool keyed) {
    ASSERT_TRUE(db_->registerExtension(scoreView("items", keyed), "byScore").ok());
    auto even = std::make_shared<KVFilteredView>(
        "byScore", [](const std::string&, const KVViewItem& i) { return i.object.value()["s"].int64Value() % 2 == 0; },
        "100");
    ASSERT_TRUE(db_->registerExtension(even, "even").ok());
    (void)ui_->beginLongLivedReadTransaction();

    const std::vector<std::string> groups{"a", "b", "c"};
    KVViewMappings mappings(groups, "byScore");
    mappings.setIsDynamicSectionForAllGroups(true);
    // Group c shows at most four rows, starting after its first: with seven rows in the view the
    // list holds those at index 1 to 4.
    mappings.setRangeOptions(KVRangeOptions{4, 1, KVRangePosition::Beginning}, "c");
    KVViewMappings evenMappings(groups, "even");
    evenMappings.setRangeOptions(KVRangeOptions{3, 0, KVRangePosition::End}, "a");
    // The first step reads its old lists through these mappings, so they are filled before any
    // write.
    ASSERT_TRUE(ui_->read([&](KVReadTransaction& t) {
                       mappings.updateWithTransaction(t);
                       evenMappings.updateWithTransaction(t);
                   }).ok());

    std::mt19937 rng(20240611);
    auto pick = [&](int n) { return int(rng() % unsigned(n)); };
    Model model, other;
    int checkedMoves = 0, sectionEvents = 0;
    for (int step = 0; step < 400; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        // The operations work on copies of the model, which replace it only after a commit; a
        // rollback, about one step in twenty, leaves it as it was.
        Model next = model, nextOther = other;
        std::set<std::string> written;
        bool rollback = pick(20) == 0;
        auto s = rw_->readWrite([&](KVReadWriteTransaction& t) {
            int ops = 1 + pick(4);
            for (int i = 0; i < ops; ++i) {
                int what = pick(100);
                std::string key = "k" + std::to_string(pick(40));
                if (what < 60) {
                    std::string g = pick(5) == 0 ? "" : groups[size_t(pick(3))];
                    // Sixteen scores spread over forty keys make ties frequent, so the key often
                    // has to decide the order.
                    int64_t score = pick(16);
                    t.setObject(item(g, score), key, "items");
                    next[key] = Entry{g, score};
                    // A key set and later removed in the same transaction stays in this set, which
                    // only makes the check on reported rows more lenient.
                    written.insert(key);
                } else if (what < 85) {
                    t.removeObject(key, "items");
                    next.erase(key);
                } else if (what < 97) {
                    t.setObject(item("a", 1), key, "elsewhere");  // same shape, another collection
                    nextOther[key] = Entry{"a", 1};
                } else {
                    t.removeAllObjectsInCollection("items");
                    next.clear();
                }
            }
            if (rollback) t.rollback();
        });
        if (rollback) {
            ASSERT_FALSE(s.ok());
        } else {
            ASSERT_TRUE(s.ok()) << s.error().debugDescription();
            model = std::move(next);
            other = std::move(nextOther);
        }

        // The store against the model, through the background connection.
        ASSERT_TRUE(bg_->read([&](KVReadTransaction& t) {
                           // Equal counts come first: with them, finding each enumerated key in
                           // the model shows that the two key sets are the same. A failed ASSERT
                           // here leaves only the lambda, not the test.
                           ASSERT_EQ(t.numberOfKeysInCollection("items"), model.size());
                           t.enumerateKeysAndObjectsInCollection(
                               "items", [&](const std::string& k, const KVObjectPtr& o, bool&) {
                                   auto it = model.find(k);
                                   ASSERT_NE(it, model.end()) << k;
                                   EXPECT_EQ(o->value(), item(it->second.group, it->second.score)) << k;
                               });
                           EXPECT_EQ(t.numberOfKeysInCollection("elsewhere"), other.size());
                       }).ok());
        for (const auto& g : groups) {
            ASSERT_EQ(groupKeys(*bg_, "byScore", g), modelGroup(model, g, false)) << g;
            ASSERT_EQ(groupKeys(*bg_, "even", g), modelGroup(model, g, true)) << g;
        }

        // The main connection moves; the mappings' changes take the old list to the new one.
        ListState before = listOf(*ui_, mappings), evenBefore = listOf(*ui_, evenMappings);
        auto changes = ui_->beginLongLivedReadTransaction();
        KVViewChanges ch = ui_->viewChanges("byScore", *changes, mappings);
        KVViewChanges evenCh = ui_->viewChanges("even", *changes, evenMappings);
        ListState after = listOf(*ui_, mappings), evenAfter = listOf(*ui_, evenMappings);
        EXPECT_EQ(applyChanges(before, after, ch), after) << "before " << before;
        EXPECT_EQ(applyChanges(evenBefore, evenAfter, evenCh), evenAfter) << "before " << evenBefore;
        // The two checks state one rule: reported changes imply a changed view. The reverse is not
        // asserted, since a write can alter rows of group c outside its window and leave the list
        // as it was.
        if (!ch.empty()) {
            EXPECT_TRUE(ui_->hasChangesForView("byScore", *changes));
        }
        if (!ui_->hasChangesForView("byScore", *changes)) {
            EXPECT_TRUE(ch.empty());
        }
        // Inserting or removing a row shifts the positions of its neighbours, but they must not be
        // reported as moved or updated; only a key set in this transaction may be.
        for (const auto& rc : ch.rows) {
            if (rc.type == KVChangeType::Move || rc.type == KVChangeType::Update) {
                EXPECT_TRUE(written.count(rc.key)) << "row " << rc.key << " was not written but reported";
                ++checkedMoves;
            }
        }
        sectionEvents += int(ch.sections.size());

        // What the list shows is the model, windowed.
        ListState expected;
        for (const auto& g : groups) {
            auto keys = modelGroup(model, g, false);
            if (g == "c") {
                // The same window worked out by hand: with three keys, first is 1 and the end is
                // min(3, 5), which leaves two rows. With one key nothing remains, and the section
                // is dropped, as a dynamic section must be.
                size_t first = std::min<size_t>(1, keys.size());
                keys = std::vector<std::string>(keys.begin() + ptrdiff_t(first),
                                                keys.begin() + ptrdiff_t(std::min(keys.size(), first + 4)));
            }
            if (!keys.empty()) expected.push_back(ListSection{g, keys});
        }
        ASSERT_EQ(after, expected);
        if (step % 50 == 0) RunLoop::main().runUntilIdle();
    }
    // Without these totals the loop could pass while reporting no moves, updates or section
    // changes at all.
    EXPECT_GT(checkedMoves, 20);
    EXPECT_GT(sectionEvents, 0);
}

// Sort keys compare like the tuples of their parts: each row of the table sorts before the next.
TEST(KVSortKeyTest, KeysCompareLikeTheirParts) {
    using Part = std::function<void(KVSortKey&)>;
    auto key = [](std::initializer_list<Part> parts) {
        KVSortKey k;
        for (const auto& p : parts) p(k);
        return k.take();
    };
    // The lambda holds copies of its arguments because it runs later, inside key, after num has
    // returned.
    auto num = [](int64_t v, bool desc = false) -> Part { return [=](KVSortKey& k) { k.appendInt64(v, desc); }; };
    auto str = [](std::string v, bool desc = false) -> Part {
        return [=](KVSortKey& k) { k.appendString(v, desc); };
    };
    using namespace std::string_literals;
    // Several neighbours differ where a plain encoding goes wrong: two's complement bytes would
    // put -1 after 0, and low byte first would put 256 before 255. The s suffix keeps embedded
    // NULs, which a C string would cut off.
    const std::vector<std::pair<const char*, std::vector<std::string>>> ascending{
        {"integers", {key({num(INT64_MIN)}), key({num(-2)}), key({num(-1)}), key({num(0)}), key({num(1)}),
                      key({num(255)}), key({num(256)}), key({num(INT64_MAX)})}},
        {"descending integers", {key({num(INT64_MAX, true)}), key({num(7, true)}), key({num(-7, true)}),
                                 key({num(INT64_MIN, true)})}},
        {"strings, NUL and bytes above 0x7f", {key({str("")}), key({str("\0"s)}), key({str("\0\0"s)}),
                                               key({str("\0a"s)}), key({str("a")}), key({str("a\0"s)}),
                                               key({str("ab")}), key({str("b")}), key({str("\xc3\xa9")})}},
        {"descending strings", {key({str("b", true)}), key({str("ab", true)}), key({str("a\0"s, true)}),
                                key({str("a", true)}), key({str("", true)})}},
        // The first part decides before any later one: a shorter first string is not overtaken.
        {"tuples", {key({str("a"), num(9)}), key({str("a"), num(10)}), key({str("a\0"s), num(0)}),
                    key({str("ab"), num(-5)}), key({str("b"), num(INT64_MIN)})}},
        {"descending then ascending", {key({str("b", true), str("z")}), key({str("a", true), str("")}),
                                       key({str("a", true), str("a")}), key({str("", true), str("")})}},
    };
    for (const auto& [what, keys] : ascending) {
        SCOPED_TRACE(what);
        for (size_t i = 0; i + 1 < keys.size(); ++i) EXPECT_LT(keys[i], keys[i + 1]) << "row " << i;
    }
}

// A keyed view read from its stored order at a relaunch: the rows not read yet take their keys from
// their objects when a write first compares them, and the order stays the sorting function's.
TEST_F(KVViewTest, AKeyedViewReadFromTheFileKeepsItsOrderUnderWrites) {
    ASSERT_TRUE(db_->registerExtension(scoreView("items", true), "byScore").ok());
    Model model;
    write([&](KVReadWriteTransaction& t) {
        for (int i = 0; i < 1200; ++i) {
            std::string key = "k" + std::to_string(i);
            // Scores run from -50 to 50, so about twelve of the 1200 rows share each one and ties
            // fall to the key. For i = 1 the score is 37 - 50 = -13.
            int64_t score = (i * 37) % 101 - 50;
            t.setObject(item("a", score), key, "items");
            model[key] = Entry{"a", score};
        }
    });
    reopenDatabase();
    ASSERT_TRUE(db_->registerExtension(scoreView("items", true), "byScore").ok());
    ASSERT_EQ(groupKeys(*bg_, "byScore", "a"), modelGroup(model, "a", false));
    write([&](KVReadWriteTransaction& t) {
        // Rewrites every seventh row with a new score; from i = 1204 on the keys are new, so
        // inserts mix with moves.
        for (int i = 0; i < 1300; i += 7) {
            std::string key = "k" + std::to_string(i);
            int64_t score = (i * 13) % 97 - 48;
            t.setObject(item("a", score), key, "items");
            model[key] = Entry{"a", score};
        }
        // Some of these keys were set just above in the same transaction: k14 gets score 37 and is
        // then removed, and must not be in the view.
        for (int i = 3; i < 1200; i += 11) {
            t.removeObject("k" + std::to_string(i), "items");
            model.erase("k" + std::to_string(i));
        }
    });
    EXPECT_EQ(groupKeys(*bg_, "byScore", "a"), modelGroup(model, "a", false));
}

TEST_F(KVViewTest, ViewsAreRebuiltFromTheFileAtRegistration) {
    write([](KVReadWriteTransaction& t) {
        // Every third row goes to b, so a gets 20 and b 10; scores fall as i rises, which puts k29
        // with score 1 first in a.
        for (int i = 0; i < 30; ++i) t.setObject(item(i % 3 ? "a" : "b", 30 - i), "k" + std::to_string(i), "items");
        // With score 0 this row would lead group a if the view took in another collection.
        t.setObject(item("a", 0), "stranger", "other");
    });
    ASSERT_TRUE(db_->registerExtension(scoreView(), "byScore").ok());
    auto a = groupKeys(*bg_, "byScore", "a");
    ASSERT_EQ(a.size(), 20u);
    EXPECT_EQ(a.front(), "k29");  // lowest score first
    EXPECT_EQ(groupKeys(*bg_, "byScore", "b").size(), 10u);
    // A second database object over the same file (a relaunch) builds the same view.
    ui_.reset();
    bg_.reset();
    rw_.reset();
    db_.reset();
    auto db = KVDatabase::open(path_);
    ASSERT_TRUE(db.ok());
    auto c = (*db)->newConnection({"c", 10, 10, true});
    // A registration belongs to one database object: the new one knows no byScore until it
    // registers the view itself.
    EXPECT_TRUE(c->read([](KVReadTransaction& t) { EXPECT_FALSE(t.ext("byScore")); }).ok());
    ASSERT_TRUE((*db)->registerExtension(scoreView(), "byScore").ok());
    EXPECT_EQ(groupKeys(*c, "byScore", "a"), a);
}

// Views registered one after another share one read of the file, unless something was written in
// between: a write through a connection of this database, or a commit of another database object
// over the same file.
TEST_F(KVViewTest, ARegistrationAfterAWriteSeesTheWrite) {
    write([](KVReadWriteTransaction& t) {
        for (int i = 0; i < 6; ++i) t.setObject(item("a", i), "k" + std::to_string(i), "items");
    });
    ASSERT_TRUE(db_->registerExtension(scoreView(), "first").ok());
    ASSERT_TRUE(db_->registerExtension(scoreView(), "second").ok());
    EXPECT_EQ(groupKeys(*bg_, "second", "a"), groupKeys(*bg_, "first", "a"));
    EXPECT_EQ(groupKeys(*bg_, "second", "a").size(), 6u);

    write([](KVReadWriteTransaction& t) {
        // Score -1 sorts ahead of k1, and k0 goes, so a view built from rows read before this
        // write would differ at its very first key.
        t.setObject(item("a", -1), "new", "items");
        t.removeObject("k0", "items");
    });
    ASSERT_TRUE(db_->registerExtension(scoreView(), "third").ok());
    const std::vector<std::string> expected{"new", "k1", "k2", "k3", "k4", "k5"};
    EXPECT_EQ(groupKeys(*bg_, "third", "a"), expected);
    EXPECT_EQ(groupKeys(*bg_, "first", "a"), expected);

    // A commit through another database object over the same file.
    auto other = KVDatabase::open(path_);
    ASSERT_TRUE(other.ok());
    auto otherWriter = (*other)->newConnection({"other", 10, 10, false});
    // This commit does not pass through db_, so rows that db_ read earlier must not be used for
    // the next view.
    ASSERT_TRUE(otherWriter->readWrite([](KVReadWriteTransaction& t) { t.setObject(item("a", 100), "far", "items"); })
                    .ok());
    ASSERT_TRUE(db_->registerExtension(scoreView(), "fourth").ok());
    auto fourth = groupKeys(*bg_, "fourth", "a");
    // Six rows from before plus far, whose score of 100 puts it last.
    ASSERT_EQ(fourth.size(), 7u);
    EXPECT_EQ(fourth.back(), "far");
}

}  // namespace
}  // namespace rh::test
