// Remote settings: built-in defaults, then the stored values once a write of the "parameters" item
// is visible on the main connection, with the conversion rules; the raw lookup; the fetch seam.
#include <gtest/gtest.h>

#include "services/RHConfigParametersViewModel.h"
#include "ServicesTestSupport.h"
#include "support/CapturedLog.h"

namespace rh {
namespace {

// Checks how remote settings move from JSON text to typed getters. storeParametersContent parses
// and writes an item, and the getters and the raw lookup change only after the main run loop has
// delivered the update, so tests call runUntilIdle between storing and reading. Typed getters
// convert what is stored and fall back to a built-in default, whereas the raw lookup returns the
// stored value as it is, or null. The last test puts a fake client in front of the same path.
class RHConfigParametersViewModelTest : public test::ServicesTest {
protected:
    // Asks for the shared instance on every call instead of keeping it in a member, because the
    // restart test uses vm() on both sides of resetServices().
    std::shared_ptr<RHConfigParametersViewModel> vm() { return RHConfigParametersViewModel::sharedInstance(); }
};

// The full table of defaults, used both with an empty database and with none. A changed default
// has to be changed here and in the single default checks further down, such as 15 for
// video_length.
void expectDefaults(const RHConfigParametersViewModel& p) {
    EXPECT_EQ(p.user_handle_modify_gap(), 30);
    EXPECT_TRUE(p.ui_handle_editable());
    EXPECT_TRUE(p.search_comments_from_cloud());
    EXPECT_EQ(p.video_bit_rate(), 1700000);
    EXPECT_EQ(p.video_length(), 15);
    EXPECT_EQ(p.video_width_i4(), 480);
    EXPECT_EQ(p.video_width_i5(), 540);
    EXPECT_FALSE(p.ins_need_copy_to_pasteboard());
    EXPECT_FALSE(p.ui_chat_show());
    EXPECT_EQ(p.ui_show_photo_story(), 0);
    // These two settings have no default: an empty optional means the server never sent a usable
    // value, which callers can tell apart from a stored 0 or false.
    EXPECT_FALSE(p.show_followtab_following_limit().has_value());
    EXPECT_FALSE(p.split_feeds_tab_enabled().has_value());
    EXPECT_EQ(p.follow_default_klippet_id(), -1);
    EXPECT_EQ(p.nearby_default_klippet_id(), -1);
    EXPECT_FALSE(p.skip_fb_login());
    EXPECT_FALSE(p.explore_first_enable());
    EXPECT_TRUE(p.ui_show_search());
    EXPECT_FALSE(p.video_need_crop());
    EXPECT_TRUE(p.dis_snap_chat());
    EXPECT_FALSE(p.tocktock());
}

TEST_F(RHConfigParametersViewModelTest, FirstLaunchWithoutNetworkAnswersTheBuiltInDefaults) {
    expectDefaults(*vm());
    // Defaults exist only in the typed getters. The raw lookup answers null for a key that was
    // never stored, although video_length() answers 15.
    EXPECT_TRUE(vm()->getItemByKeyInParameters("video-length").isNull());
}

TEST_F(RHConfigParametersViewModelTest, WithoutACommonDatabaseEverythingStaysDefault) {
    auto p = RHConfigParametersViewModel::create({});
    expectDefaults(*p);
    // With no database to write to, storing valid JSON reports failure and the getters keep
    // answering, so a caller learns of the loss only from the result.
    EXPECT_FALSE(p->storeParametersContent(R"({"video-length":9})").ok());
    EXPECT_TRUE(p->getItemByKeyInParameters("video-length").isNull());
}

TEST_F(RHConfigParametersViewModelTest, StoredValuesAppearOnceTheWriteIsVisibleOnTheMainConnection) {
    auto p = vm();
    // Some keys differ from their getters: "skip-login" feeds explore_first_enable and "dis-snap"
    // feeds dis_snap_chat. Almost every value differs from its default, so a getter that reads the
    // wrong key shows up. The video widths are left out on purpose of comparison, and one key has
    // no getter.
    const char* item = R"({"user-handle-modify-gap":7,"ui-handle-editable":false,"search-comments-from-cloud":false,
        "video-bit-rate":2500000,"video-length":30,"ins-need-copy-to-pasteboard":true,"ui-chat-show":true,
        "ui-show-photo-story":3,"show_followtab_following_limit":50,"split_feeds_tab_enabled":false,
        "follow_default_klippet_id":9007199254740993,"nearby_default_klippet_id":12,"skip-fb-login":true,
        "skip-login":true,"ui-show-search":false,"video-need-crop":true,"dis-snap":false,"tocktock":true,
        "unknown-key":"kept"})";
    ASSERT_TRUE(p->storeParametersContent(item).ok());
    // Written, but the main connection has not moved yet.
    EXPECT_EQ(p->video_length(), 15);
    EXPECT_TRUE(p->getItemByKeyInParameters("video-length").isNull());

    // Lets the pending update reach the main connection. Without this turn of the run loop the
    // getters below would still give the old answers checked above.
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(p->user_handle_modify_gap(), 7);
    EXPECT_FALSE(p->ui_handle_editable());
    EXPECT_FALSE(p->search_comments_from_cloud());
    EXPECT_EQ(p->video_bit_rate(), 2500000);
    EXPECT_EQ(p->video_length(), 30);
    // The item has no width key, so this getter stays at its default while its neighbours change.
    EXPECT_EQ(p->video_width_i4(), 480);
    EXPECT_TRUE(p->ins_need_copy_to_pasteboard());
    EXPECT_TRUE(p->ui_chat_show());
    EXPECT_EQ(p->ui_show_photo_story(), 3);
    EXPECT_EQ(p->show_followtab_following_limit(), std::optional<int64_t>(50));
    EXPECT_EQ(p->split_feeds_tab_enabled(), std::optional<bool>(false));
    // The id is 2^53 + 1, the first integer a double cannot hold; a detour through floating point
    // would give 9007199254740992.
    EXPECT_EQ(p->follow_default_klippet_id(), 9007199254740993LL);  // 64-bit ids stay exact
    EXPECT_EQ(p->nearby_default_klippet_id(), 12);
    EXPECT_TRUE(p->skip_fb_login());
    EXPECT_TRUE(p->explore_first_enable());
    EXPECT_FALSE(p->ui_show_search());
    EXPECT_TRUE(p->video_need_crop());
    EXPECT_FALSE(p->dis_snap_chat());
    EXPECT_TRUE(p->tocktock());
    EXPECT_EQ(p->getItemByKeyInParameters("unknown-key"), Value("kept"));
    EXPECT_EQ(p->getItemByKeyInParameters("video-length"), Value(30));
}

TEST_F(RHConfigParametersViewModelTest, ConversionRules) {
    struct Case {
        const char* key;
        Value stored;
        // Each reader wraps its result in a Value, so that boolean, integer and optional getters
        // fit in one table and one comparison.
        std::function<Value(const RHConfigParametersViewModel&)> read;
        Value expected;
    } cases[] = {
        {"skip-login", Value("true"), [](auto& p) { return Value(p.explore_first_enable()); }, Value(true)},
        {"skip-login", Value("false"), [](auto& p) { return Value(p.explore_first_enable()); }, Value(false)},
        {"dis-snap", Value("Yes"), [](auto& p) { return Value(p.dis_snap_chat()); }, Value(true)},
        {"dis-snap", Value("no"), [](auto& p) { return Value(p.dis_snap_chat()); }, Value(false)},
        {"ui-show-search", Value("0"), [](auto& p) { return Value(p.ui_show_search()); }, Value(false)},
        {"ui-chat-show", Value("2"), [](auto& p) { return Value(p.ui_chat_show()); }, Value(true)},
        {"ui-chat-show", Value(0.5), [](auto& p) { return Value(p.ui_chat_show()); }, Value(true)},
        {"video-length", Value(0), [](auto& p) { return Value(p.video_length()); }, Value(0)},
        {"video-length", Value("12"), [](auto& p) { return Value(p.video_length()); }, Value(12)},
        {"video-length", Value("abc"), [](auto& p) { return Value(p.video_length()); }, Value(0)},
        {"video-length", Value(20.9), [](auto& p) { return Value(p.video_length()); }, Value(20)},
        {"video-length", Value(true), [](auto& p) { return Value(p.video_length()); }, Value(1)},
        // Neither a number nor a string: absent, so the default.
        {"video-length", Value(Value::Array{Value(1)}), [](auto& p) { return Value(p.video_length()); }, Value(15)},
        {"ui-show-search", Value(Value::Dictionary{}), [](auto& p) { return Value(p.ui_show_search()); }, Value(true)},
        {"split_feeds_tab_enabled", Value("YES"),
         [](auto& p) { return Value(p.split_feeds_tab_enabled().value_or(false)); }, Value(true)},
        {"split_feeds_tab_enabled", Value::array(),
         [](auto& p) { return Value(p.split_feeds_tab_enabled().has_value()); }, Value(false)},
        {"show_followtab_following_limit", Value("51"),
         [](auto& p) { return Value(p.show_followtab_following_limit().value_or(-7)); }, Value(51)},
        {"tocktock", Value("t"), [](auto& p) { return Value(p.tocktock()); }, Value(true)},
        {"tocktock", Value("off"), [](auto& p) { return Value(p.tocktock()); }, Value(false)},
    };
    // One instance runs through all rows, so earlier rows leave values behind. The array stored
    // for "video-length" must give the default 15, not the 1 of the row before: an unusable type
    // falls back to the default, not to the last good value. Unreadable text such as "abc" is
    // different and converts to 0.
    auto p = vm();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = " + c.stored.debugDescription());
        // The helper has to make the write visible before it returns, since the getter is read on
        // the next line with no run-loop turn in between.
        writeParameters({{c.key, c.stored}});
        EXPECT_EQ(c.read(*p), c.expected);
        EXPECT_EQ(p->getItemByKeyInParameters(c.key), c.stored) << "the raw lookup is unconverted";
    }
}

// Items merge key by key. The first gives 30 and true, the second gives false for "ui-chat-show"
// and says nothing of "video-length", so the result is 30 and false.
TEST_F(RHConfigParametersViewModelTest, AnItemThatOmitsAKeyKeepsTheOldValueAndTheLaterItemWinsKeyByKey) {
    auto p = vm();
    ASSERT_TRUE(p->storeParametersContent(R"({"video-length":30,"ui-chat-show":true})").ok());
    ASSERT_TRUE(p->storeParametersContent(R"({"ui-chat-show":false,"dis-snap":false})").ok());
    // Both items are written before this single turn, so the later one must win even when the two
    // updates arrive together.
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(p->video_length(), 30);
    EXPECT_FALSE(p->ui_chat_show());
    EXPECT_FALSE(p->dis_snap_chat());
}

TEST_F(RHConfigParametersViewModelTest, ContentThatIsNotAJsonObjectStoresNothing) {
    auto p = vm();
    // Stores a value that differs from the default 15, so the loop can tell kept settings from
    // settings that were wiped back to defaults.
    ASSERT_TRUE(p->storeParametersContent(R"({"video-length":30})").ok());
    RunLoop::main().runUntilIdle();
    for (const char* bad : {"", "not json", "[1,2]", "\"text\"", "42", R"({"video-length":)"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(p->storeParametersContent(bad).ok());
        // Runs the loop even after a failed store, so that a change arriving late would be caught
        // by the check that follows.
        RunLoop::main().runUntilIdle();
        EXPECT_EQ(p->video_length(), 30);
    }
}

TEST_F(RHConfigParametersViewModelTest, StoredValuesSurviveARestart) {
    ASSERT_TRUE(vm()->storeParametersContent(R"({"ui-show-photo-story":2,"skip-login":"true"})").ok());
    RunLoop::main().runUntilIdle();
    test::resetServices();  // a new process in the same home
    // No run-loop turn follows the reset: stored values have to be there on the first read after a
    // start, without waiting for an update. The string "true" is converted again in the same way.
    EXPECT_EQ(vm()->ui_show_photo_story(), 2);
    EXPECT_TRUE(vm()->explore_first_enable());
}

// Holds each success callback instead of answering, so the test decides when and in what order the
// replies arrive. The callback is moved into the list, which then owns it until the fixture's test
// ends.
class FakeFetcher : public RHParametersFetcher {
public:
    std::vector<std::pair<std::string, UniqueFunction<void(std::string)>>> pending;
    void fetchConfigItem(const std::string& key, UniqueFunction<void(std::string)> success) override {
        pending.emplace_back(key, std::move(success));
    }
};

TEST_F(RHConfigParametersViewModelTest, FetchGoesThroughTheInstalledClientOrSaysThereIsNone) {
    test::CapturedLog log;
    vm()->fetchParametersFromServer();
    log.stop();
    EXPECT_EQ(log.count("no request client is installed"), 1u);

    auto fetcher = std::make_shared<FakeFetcher>();
    RHConfigParametersViewModel::setFetcher(fetcher);
    vm()->fetchParametersFromServer();
    // A second fetch while the first is unanswered is passed on as well; requests are not merged,
    // hence two pending entries.
    vm()->fetchParametersFromServer();
    ASSERT_EQ(fetcher->pending.size(), 2u);
    EXPECT_EQ(fetcher->pending[0].first, "parameters");
    // Replies take the same path as stored items, so they merge: the second raises "video-length"
    // from 20 to 25, and "ui-chat-show" survives from the first.
    fetcher->pending[0].second(R"({"video-length":20,"ui-chat-show":true})");
    fetcher->pending[1].second(R"({"video-length":25})");
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(vm()->video_length(), 25);
    EXPECT_TRUE(vm()->ui_chat_show());
}

}  // namespace
}  // namespace rh
