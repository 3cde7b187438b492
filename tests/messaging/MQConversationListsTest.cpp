// The conversation lists, the stranger summary and the people list over the device's client signed
// in on the instant-messaging double and the messaging API double. A list's events are replayed on
// a plain vector and on a strict table, which throws on any batch that does not add up; the
// vector must end as the list's rows.
#include <cstdlib>
#include <set>

#include "messaging/EngineTestSupport.h"
#include "messaging/TimeTextLocale.h"
#include "messaging/MQConversationListSources.h"
#include "messaging/MQMessagesTimestampFormatter.h"
#include "platform/foundation/Device.h"
#include "platform/foundation/LocalizedDateFormatter.h"
#include "platform/ui/TableView.h"
#include "platform/ui/UIConsistency.h"
#include "widgets/AppLook.h"

namespace rh::test {
namespace {

// Checks list controllers by the rows they hold and by the change events they send. Conversations
// are put straight into the client's store, which raises no event, so a test decides when a list
// notices them: by a refresh, a status change or a peer's message. Replay turns each batch of
// events into row changes, and its result is compared with the list's own rows. A row without a
// conversation reads as "?", so it shows up in a comparison instead of crashing. The people list
// goes over the network instead, so its tests wait for completions.
std::string chatterOf(const NQObject& row) {
    auto c = MQConversationsFetchedResultsController::conversationOf(row);
    return c ? c->chatter() : std::string("?");
}

std::vector<std::string> chattersOf(const NQBaseFetchedResultsController& list) {
    std::vector<std::string> out;
    for (const auto& row : list.fetchedObjects()) out.push_back(chatterOf(row));
    return out;
}

// Replays a list's events on a vector of chatter ids and on a strict table; records them as words.
class Replay final : public NQFetchResultsControllerDelegate, public TableViewDataSource {
public:
    std::vector<std::string> rows;
    std::vector<std::string> events;  // "move 2->0", "delete 1", "insert 0", "update 0", "reload"
    std::shared_ptr<TableView> table = std::make_shared<TableView>(Rect{0, 0, 320, 480});

    // Takes the starting rows and loads the table before any event arrives, because later batches
    // are applied as differences to both. The list is kept as a plain pointer and has to outlive
    // this object's use; the fixture's lists_ sees to that.
    void attach(const std::shared_ptr<Replay>& self, NQBaseFetchedResultsController& list) {
        list_ = &list;
        rows = chattersOf(list);
        table->setDataSource(self);
        table->reloadData();
    }

    // Starts an empty batch. Changes are only collected until the did-change call, because their
    // indexes refer to the rows before and after the whole batch, not to steps in between.
    void controllerWillChangeContent(NQBaseFetchedResultsController&) override {
        batch_ = {};
        table->beginUpdates();
    }
    void controllerDidChangeObject(NQBaseFetchedResultsController&, const NQObject& object, std::optional<IndexPath> from,
                                   NQFetchedResultsChangeType type, std::optional<IndexPath> to) override {
        // Events carry positions only. Deletes, moves and updates have a from position, inserts
        // and moves a to position, and anything that needs the row itself asks the list.
        EXPECT_TRUE(object.isNull());
        switch (type) {
            case NQFetchedResultsChangeType::Insert:
                events.push_back("insert " + std::to_string(to->row));
                batch_.inserted.push_back(to->row);
                table->insertRowsAtIndexPaths({*to});
                break;
            case NQFetchedResultsChangeType::Delete:
                events.push_back("delete " + std::to_string(from->row));
                batch_.deleted.push_back(from->row);
                table->deleteRowsAtIndexPaths({*from});
                break;
            case NQFetchedResultsChangeType::Move:
                events.push_back("move " + std::to_string(from->row) + "->" + std::to_string(to->row));
                batch_.moved.emplace_back(from->row, to->row);
                table->moveRowAtIndexPath(*from, *to);
                break;
            // An update keeps the row's position, so it does not enter the batch and rows keeps
            // the chatter id it had. Tests that expect a different conversation in the same place
            // compare the list itself.
            case NQFetchedResultsChangeType::Update:
                events.push_back("update " + std::to_string(from->row));
                table->reloadRowsAtIndexPaths({*from});
                break;
        }
    }
    void controllerDidChangeSection(NQBaseFetchedResultsController&, const NQFetchedResultsControllerSection*, size_t,
                                    NQFetchedResultsChangeType) override {
        ADD_FAILURE() << "no section events expected";
    }
    void controllerDidChangeContent(NQBaseFetchedResultsController&) override {
        // By now the list already holds its new content: apply reads inserted rows from it, and
        // the table's row count is answered from it too.
        apply();
        table->endUpdates();  // strict: throws on a batch that does not add up
    }
    void controllerRequestReload(NQBaseFetchedResultsController&) override {
        events.push_back("reload");
        rows = chattersOf(*list_);
        table->reloadData();
    }

    size_t tableViewNumberOfRowsInSection(TableView&, size_t) override { return list_->numberOfObjectsInSection(0); }
    std::shared_ptr<TableViewCell> tableViewCellForRowAtIndexPath(TableView&, IndexPath) override {
        return std::make_shared<TableViewCell>();
    }

private:
    // Old positions for deletes and move sources, new ones for inserts and move targets; rows that
    // did not change keep their order in the gaps.
    void apply() {
        // Take the rows rh14, rh12, rh13 with "delete 1" and "move 2->1". The new size is 3 - 1 +
        // 0 = 2, since moves do not change it. Old rows 1 and 2 leave, rh13 is placed at 1, and
        // rh14, the one row not named, fills the gap at 0. The result is rh14, rh13.
        const size_t size = rows.size() - batch_.deleted.size() + batch_.inserted.size();
        std::vector<std::optional<std::string>> next(size);
        std::vector<bool> leaves(rows.size(), false);
        // The checked at() makes an index outside the old or new rows throw instead of silently
        // writing elsewhere.
        for (size_t d : batch_.deleted) leaves.at(d) = true;
        for (auto [from, to] : batch_.moved) {
            leaves.at(from) = true;
            next.at(to) = rows.at(from);
        }
        // The old rows cannot know an inserted one, so its chatter comes from the list at the new
        // index.
        for (size_t i : batch_.inserted) next.at(i) = chatterOf(list_->objectAtIndexPath(IndexPath{0, i}));
        size_t at = 0;
        for (size_t i = 0; i < rows.size(); ++i) {
            if (leaves[i]) continue;
            while (at < next.size() && next[at]) ++at;
            // More unmoved rows than free places means the events left out a delete or a move. The
            // position is not advanced after a row is placed; the loop above skips the filled
            // place next time round.
            ASSERT_LT(at, next.size());
            next[at] = rows[i];
        }
        rows.clear();
        // A place that nothing filled becomes "?", so a missing insert shows as a difference from
        // the list.
        for (auto& r : next) rows.push_back(r.value_or("?"));
    }
    struct Batch {
        std::vector<size_t> inserted, deleted;
        std::vector<std::pair<size_t, size_t>> moved;
    } batch_;
    NQBaseFetchedResultsController* list_ = nullptr;
};

class MQConversationListsTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        UIConsistency::setStrict(true);
    }
    void TearDown() override {
        // The lists go first, while the client and the managers they read are still in place; the
        // base class resets those next.
        lists_.clear();
        EngineTest::TearDown();
    }
    // One message of the user's to `chatter` at `ms`, stored without sending.
    static void storeOwnMessage(const std::string& chatter, int64_t ms) {
        auto m = ImMessage::make(chatter, {ImMessageBody::textBody("hi")});
        // The explicit time decides the row's place in the list, so tests can fix an order without
        // waiting between messages.
        m->timestamp = ms;
        m->deliveryState.set(kImDeliveryDelivered);
        ASSERT_TRUE(ImClient::shared().insertMessageToDB(m).ok());
    }
    std::shared_ptr<MQConversationsFetchedResultsController> list(unsigned filter) {
        auto made = MQConversationsFetchedResultsController::initWithFilter(filter);
        // Kept for the whole test, because a Replay holds only a plain pointer to its list.
        lists_.push_back(made);
        return made;
    }
    std::shared_ptr<Replay> replay(NQBaseFetchedResultsController& list) {
        auto r = std::make_shared<Replay>();
        r->attach(r, list);
        list.setDelegate(r);
        return r;
    }
    std::vector<std::shared_ptr<NQBaseFetchedResultsController>> lists_;
};

TEST_F(MQConversationListsTest, ANewMessageMovesItsRowAndTheRowsItPassed) {
    setUpEngine();
    signedIn();
    storeOwnMessage("rh12", 3'000'000);  // A, newest
    storeOwnMessage("rh13", 2'000'000);  // B
    storeOwnMessage("rh14", 1'000'000);  // C
    ImClient::shared().conversationForChatter("rh15");  // no messages: never listed
    auto all = list(MQConversationFilterAll);
    EXPECT_EQ(chattersOf(*all), (std::vector<std::string>{"rh12", "rh13", "rh14"}));
    auto seen = replay(*all);

    // C writes: the list refreshes on the received message.
    sendText(peer(14), 14, "back at you");
    ASSERT_TRUE(waitFor([&] { return !seen->events.empty(); }));
    drain(0.05);
    // Compared as a multiset, since the order of events within a batch does not matter. C goes
    // from 2 to 0 and pushes A and B down by one, and each of these shifted rows is reported as a
    // move of its own.
    std::multiset<std::string> moves(seen->events.begin(), seen->events.end());
    EXPECT_EQ(moves, (std::multiset<std::string>{"move 2->0", "move 0->1", "move 1->2"}));
    EXPECT_EQ(chattersOf(*all), (std::vector<std::string>{"rh14", "rh12", "rh13"}));
    EXPECT_EQ(seen->rows, chattersOf(*all));

    // Nothing moved: a batch without events. The rows stay the same objects.
    auto before = all->fetchedObjects();
    seen->events.clear();
    // This kind of refresh has finished when the call returns, so the checks follow without a
    // wait.
    all->refreshWithCompletion({});
    EXPECT_TRUE(seen->events.empty());
    for (size_t i = 0; i < before.size(); ++i) EXPECT_TRUE(before[i].isIdenticalTo(all->fetchedObjects()[i]));

    // A deleted conversation: a delete at its old index; the row below it moves up.
    ASSERT_TRUE(ImClient::shared().removeConversation("rh12"));
    all->refreshWithCompletion({});
    // The events were empty before this refresh, so nothing had to be cleared. The row that closes
    // the gap is reported as a move too.
    EXPECT_EQ(std::multiset<std::string>(seen->events.begin(), seen->events.end()),
              (std::multiset<std::string>{"delete 1", "move 2->1"}));
    EXPECT_EQ(seen->rows, (std::vector<std::string>{"rh14", "rh13"}));
    EXPECT_FALSE(all->hasMore());
}

TEST_F(MQConversationListsTest, EqualTimestampsKeepTheClientsOrderAndAStatusChangeRefreshes) {
    setUpEngine();
    signedIn();
    for (const char* chatter : {"rh20", "rh21", "rh22"}) storeOwnMessage(chatter, 5'000'000);
    // The expected order is read from the client instead of being written out, because with equal
    // times the list must add no order of its own.
    std::vector<std::string> clientOrder;
    for (const auto& c : ImClient::shared().conversations()) clientOrder.push_back(c->chatter());
    auto all = list(MQConversationFilterAll);
    EXPECT_EQ(chattersOf(*all), clientOrder);

    storeOwnMessage("rh23", 6'000'000);  // no event: seen on the next status change
    auto seen = replay(*all);
    // The status change alone makes the list refresh, before the call returns. The newer rh23
    // enters at 0 and the three older rows each move down by one.
    MQReachabilityManager::sharedInstance()->setRealStatus(MQReachabilityStatusConnecting);
    EXPECT_EQ(std::multiset<std::string>(seen->events.begin(), seen->events.end()),
              (std::multiset<std::string>{"insert 0", "move 0->1", "move 1->2", "move 2->3"}));
    EXPECT_EQ(seen->rows.front(), "rh23");
    EXPECT_EQ(seen->rows, chattersOf(*all));
}

TEST_F(MQConversationListsTest, FriendsAndStrangersSplitByTheFriendTest) {
    setUpEngine();
    signedIn();
    storeOwnMessage("rh12", 2'000'000);
    storeOwnMessage("rh13", 1'000'000);
    // Saves a user record for each chatter, which ties the conversation to the user id that the
    // relationship is stored under.
    for (auto [id, name] : {std::pair{12, "Ann"}, std::pair{13, "Abe"}}) {
        auto user = MQUser::fromJson(Value{{"userId", id}, {"nickName", name}, {"directAccount", "rh" + std::to_string(id)}});
        ASSERT_TRUE(user);
        user->save();
    }
    // 2 means the app user follows them and 1 that they follow the app user. Following is what
    // makes a friend, so Ann goes to the friends and Abe, who only follows, to the strangers.
    MQRelationshipManager::sharedInstance()->setRelationshipWithUserID(12, 2);
    MQRelationshipManager::sharedInstance()->setRelationshipWithUserID(13, 1);
    auto friends = list(MQConversationFilterFriends);
    auto strangers = list(MQConversationFilterStrangers);
    EXPECT_EQ(chattersOf(*friends), (std::vector<std::string>{"rh12"}));
    EXPECT_EQ(chattersOf(*strangers), (std::vector<std::string>{"rh13"}));
    EXPECT_TRUE(strangers->shouldIncludeConversation(ImClient::shared().conversationForChatter("rh13")));
    // rh99 has no messages, and a conversation without any is not listed under either filter.
    EXPECT_FALSE(strangers->shouldIncludeConversation(ImClient::shared().conversationForChatter("rh99")));

    // Following Abe moves the row over on the next refresh.
    MQRelationshipManager::sharedInstance()->setRelationshipWithUserID(13, 3);
    // 3 is 1 + 2, follower and followed. Changing the relationship does not touch the lists, so
    // the replay still starts with Abe's row and sees it go on the refresh.
    auto seen = replay(*strangers);
    strangers->refreshWithCompletion({});
    friends->refreshWithCompletion({});
    EXPECT_EQ(seen->events, (std::vector<std::string>{"delete 0"}));
    EXPECT_EQ(chattersOf(*friends), (std::vector<std::string>{"rh12", "rh13"}));
}

TEST_F(MQConversationListsTest, TheSummaryShowsTheNewestStrangerWhileStrangersMayWrite) {
    setUpEngine();
    signedIn();
    auto relations = MQRelationshipManager::sharedInstance();
    auto summary = MQStrangerConversationsSummaryFetchedResultsController::init();
    lists_.push_back(summary);
    auto seen = replay(*summary);

    // Nothing before, nothing now: a reload request alone.
    summary->refreshWithCompletion({});
    EXPECT_EQ(seen->events, (std::vector<std::string>{"reload"}));

    relations->setAllowStrangerChat(false);
    storeOwnMessage("rh30", 1'000'000);
    // The summary holds at most one row, taken from this inner list of strangers. The inner list
    // now has rh30, yet the summary stays empty while strangers may not write.
    summary->internalFRC()->refreshWithCompletion({});  // its did-change refreshes the summary
    EXPECT_EQ(summary->numberOfObjectsInSection(0), 0u);

    seen->events.clear();
    relations->setAllowStrangerChat(true);
    // Changing the setting sends no event by itself; the summary reads it again on a refresh.
    summary->refreshWithCompletion({});
    EXPECT_EQ(seen->events, (std::vector<std::string>{"insert 0"}));
    EXPECT_EQ(seen->rows, (std::vector<std::string>{"rh30"}));

    // The same conversation stays: no event. Another peer becomes the newest: one update.
    seen->events.clear();
    summary->internalFRC()->refreshWithCompletion({});
    EXPECT_TRUE(seen->events.empty());
    storeOwnMessage("rh31", 2'000'000);
    summary->internalFRC()->refreshWithCompletion({});
    EXPECT_EQ(seen->events, (std::vector<std::string>{"update 0"}));
    // Read from the summary and not from the replay, whose rows do not follow an update.
    EXPECT_EQ(chattersOf(*summary), (std::vector<std::string>{"rh31"}));

    seen->events.clear();
    relations->setAllowStrangerChat(false);
    // Both stranger conversations still exist; the setting alone takes the row away.
    summary->refreshWithCompletion({});
    EXPECT_EQ(seen->events, (std::vector<std::string>{"delete 0"}));
}

TEST_F(MQConversationListsTest, ThePeopleListSearchesByNameAndPages) {
    signInHost();
    for (int i = 0; i < 25; ++i) {
        const std::string bid = "f" + std::to_string(i);
        // Each double keeps its own data, so the people are added to both. Of the 25, only the
        // first two have names starting with "ab", and the total fills one page of 20 and leaves 5
        // for a second.
        for (auto* d : {double_.get(), plain_.get()})
            d->withDataLayer([&](SigningServiceDouble::DataLayerState& s) {
                s.users[bid] = Value{{"bid", bid}, {"userId", 100 + i}, {"nickName", i < 2 ? "ab" + bid : "zz" + bid}};
            });
        follow("me-bid", bid);
    }
    auto people = MQFriendListFetchedResultsController::create();
    struct Case {
        std::string keyword;
        std::string name;  // "" for none
    };
    for (const Case& c : {Case{"", ""}, Case{"ab", "ab"}}) {
        SCOPED_TRACE(c.keyword);
        // Clears the log so that the single request counted below belongs to this pass.
        double_->server().clearRequests();
        people->setKeyword(c.keyword);
        EXPECT_EQ(requestsTo("user/directList"), 0u);  // setting the keyword does not refresh
        bool done = false;
        people->refreshWithCompletion([&](Result<void>) { done = true; });
        // The answer comes over the network, so unlike the conversation lists this one has to be
        // waited for.
        ASSERT_TRUE(waitFor([&] { return done; }));
        auto requests = double_->server().requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].param("pageNo"), "1");
        EXPECT_EQ(requests[0].param("pageSize"), "20");
        EXPECT_EQ(requests[0].params.count("name"), c.name.empty() ? 0u : 1u);
        if (!c.name.empty()) {
            EXPECT_EQ(requests[0].param("name"), c.name);
        }
    }

    // Page 1 of the unfiltered list (the first 20), then page 2 with the last 5.
    people->setKeyword("");
    bool done = false;
    people->refreshWithCompletion([&](Result<void>) { done = true; });
    ASSERT_TRUE(waitFor([&] { return done; }));
    const size_t first = people->numberOfObjectsInSection(0);
    ASSERT_EQ(first, 20u);
    auto row = people->objectAtIndexPath(IndexPath{0, 0});
    ASSERT_TRUE(row.value().ifReference<MQUser>());
    double_->server().clearRequests();
    done = false;
    people->loadMoreWithCompletion([&](Result<void>) { done = true; });
    ASSERT_TRUE(waitFor([&] { return done; }));
    auto requests = double_->server().requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].param("pageNo"), "2");
    EXPECT_EQ(people->numberOfObjectsInSection(0), 25u);
    // Page 3 brings nothing and ends paging.
    done = false;
    // Page 2 brought 5 rows out of a possible 20, yet another page is still asked for. A short
    // page does not end the paging; the empty one does, and it leaves the 25 rows as they were.
    people->loadMoreWithCompletion([&](Result<void>) { done = true; });
    ASSERT_TRUE(waitFor([&] { return done; }));
    EXPECT_EQ(double_->server().requests().back().param("pageNo"), "3");
    EXPECT_FALSE(people->hasMore());
    EXPECT_EQ(people->numberOfObjectsInSection(0), 25u);

    // Same item: the same user id, whatever else the records hold.
    auto same = people->itemHasSameIdentifierComparator();
    auto a = std::make_shared<MQUser>();
    a->userID = 7;
    auto b = std::make_shared<MQUser>();
    b->userID = 7;
    b->nickname = "other";
    auto c = std::make_shared<MQUser>();
    c->userID = 8;
    // a and b differ in nickname but share id 7, so a refreshed record counts as the same row. Id
    // 8 is another row.
    EXPECT_TRUE(same(NQObject(Value::reference(a)), NQObject(Value::reference(b))));
    EXPECT_FALSE(same(NQObject(Value::reference(a)), NQObject(Value::reference(c))));
}

TEST_F(MQConversationListsTest, TheTimestampFormatterAnswersTheMessageTimestampInItsLook) {
    // Fixes language and time zone, on which the expected text depends; the last line of the test
    // puts them back for the tests that follow.
    useUsEnglishInUtc();
    const Date now = Date::fromSeconds(1457352000);  // 2016-03-07 12:00 UTC
    auto& formatter = MQMessagesTimestampFormatter::sharedFormatter();
    EXPECT_EQ(&formatter, &MQMessagesTimestampFormatter::sharedFormatter());
    // The current time is passed in, so the result does not depend on the clock. Ten days are
    // 864,000 seconds, and as 2016 is a leap year that leads from 7 March to 26 February.
    auto text = formatter.attributedTimestampForDate(now.addingSeconds(-86400 * 10), now);
    // The character before "pm" is a narrow no-break space, U+202F; an ordinary space would not
    // compare equal.
    EXPECT_EQ(text.string(), "2/26, 12:00\u202fpm");
    ASSERT_EQ(text.runs().size(), 1u);
    EXPECT_EQ(text.runs()[0].attributes.font, AppFont::appFontRegularWithSize(10));
    EXPECT_EQ(text.runs()[0].attributes.color, Color::rgba(0.8, 0.8, 0.8, 1));
    EXPECT_EQ(formatter.alignment(), TextAlignment::Center);
    resetTimeTextLocale();
}

}  // namespace
}  // namespace rh::test
