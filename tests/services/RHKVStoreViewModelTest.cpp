// The key-value view model calls its hook exactly when its view's rows change, once per update
// notification, and reads a pinned snapshot in between.
#include <gtest/gtest.h>

#include "platform/kvstore/KVView.h"
#include "services/RHKVStoreViewModel.h"
#include "ServicesTestSupport.h"

namespace rh {
namespace {

// A small view model counts unread notifications, and the tests write rows through a background
// connection to see when its hook runs. A write is committed when put returns, but the model keeps
// reading its old snapshot until the main loop runs. Each test therefore writes, may check the old
// count, runs the loop, and then checks hookCalls and count.
constexpr const char* kCollection = "notifications";

// Unread notifications: objects of the collection whose "checked" flag is absent or NO.
class UnreadCountModel : public RHKVStoreViewModel {
public:
    // Counts databaseView calls across all models. Being static, it would carry over between
    // tests, so SetUp sets it back to 0.
    static inline int viewsMade = 0;
    int hookCalls = 0;
    size_t count = 0;

    std::string viewKey() const override { return "test_unread"; }
    // The first function puts a row in the group "all", or leaves it out by returning no group. An
    // absent "checked" flag reads as false, so such a row counts as unread. The second function
    // orders rows by key.
    std::shared_ptr<KVExtension> databaseView() const override {
        ++viewsMade;
        KVViewOptions options;
        // Rows of other collections never enter the view, which is why the write to "users" below
        // runs no hook.
        options.allowedCollections = std::set<std::string, std::less<>>{kCollection};
        return std::make_shared<KVView>(
            [](const KVViewItem& item) -> std::optional<std::string> {
                if (item.object.value()["checked"].boolValue()) return std::nullopt;
                return std::string("all");
            },
            [](const std::string&, const KVViewItem& a, const KVViewItem& b) { return a.key.compare(b.key); }, "1",
            options);
    }
    void mappingDataModified() override {
        ++hookCalls;
        recount();
    }
    // Gives 0 when there are no mappings, so it can also be called on a model without a database.
    void recount() { count = mappings() ? mappings()->numberOfItemsInAllGroups() : 0; }

protected:
    friend class RHKVStoreViewModel;
    using RHKVStoreViewModel::RHKVStoreViewModel;
};

class RHKVStoreViewModelTest : public test::ServicesTest {
protected:
    void SetUp() override {
        test::ServicesTest::SetUp();
        UnreadCountModel::viewsMade = 0;
        manager_ = RHOKVStoreManager::initUserInstance("42");
        ASSERT_TRUE(manager_);
    }
    void TearDown() override {
        // The fixture lets go of its manager before the base class tears the services down.
        manager_.reset();
        test::ServicesTest::TearDown();
    }
    void put(const std::string& key, bool checked, const char* collection = kCollection) {
        auto s = manager_->bgReadwriteConnection()->readWrite(
            [&](KVReadWriteTransaction& t) { t.setObject(Value{{"checked", checked}}, key, collection); });
        ASSERT_TRUE(s.ok());
    }
    // Making a model does not run its hook, so the first count has to be taken by hand.
    std::shared_ptr<UnreadCountModel> makeModel() {
        auto vm = RHKVStoreViewModel::make<UnreadCountModel>();
        vm->recount();
        return vm;
    }
    std::shared_ptr<RHOKVStoreManager> manager_;
};

TEST_F(RHKVStoreViewModelTest, HookRunsOnlyWhenTheViewsRowsChange) {
    put("n1", false);
    RunLoop::main().runUntilIdle();
    auto vm = makeModel();
    EXPECT_EQ(vm->count, 1u);
    EXPECT_EQ(vm->uiReadonlyConnection()->name(), "UnreadCountModel_uiReadonlyConnection");
    EXPECT_TRUE(vm->useNewConnection());

    // The steps build on each other, starting from one unread row, n1. Adding n2 gives 2, the two
    // writes that miss the view leave it at 2, and marking n1 and n2 read gives 0. That last step
    // makes two commits but expects one hook call.
    struct Step {
        const char* name;
        std::function<void()> write;
        int hooks;
        size_t count;
    } steps[] = {
        {"a new unread notification", [&] { put("n2", false); }, 1, 2},
        {"an already-read notification", [&] { put("n3", true); }, 0, 2},
        {"a row of another collection", [&] { put("n9", false, "users"); }, 0, 2},
        {"the last unread one marked read", [&] { put("n1", true); put("n2", true); }, 1, 0},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        vm->hookCalls = 0;
        s.write();
        // In the first step n2 is already committed here, yet both sides are still 1, because the
        // snapshot moves only when the loop runs.
        EXPECT_EQ(vm->count, vm->mappings()->numberOfItemsInAllGroups()) << "reads stay on the last snapshot";
        RunLoop::main().runUntilIdle();
        EXPECT_EQ(vm->hookCalls, s.hooks);
        EXPECT_EQ(vm->count, s.count);
    }
}

TEST_F(RHKVStoreViewModelTest, SeveralCommitsBetweenNotificationsAreReportedTogether) {
    auto vm = makeModel();
    put("a", false);
    put("b", false);
    put("c", false);
    EXPECT_EQ(vm->mappings()->numberOfItemsInAllGroups(), 0u);
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(vm->hookCalls, 1);
    EXPECT_EQ(vm->count, 3u);
}

TEST_F(RHKVStoreViewModelTest, TwoObjectsOfOneKindRegisterTheViewOnceAndBothFollow) {
    auto first = makeModel();
    auto second = makeModel();
    // Both models share one viewKey, so the second uses the view the first registered and
    // databaseView is not called again.
    EXPECT_EQ(UnreadCountModel::viewsMade, 1);
    put("n1", false);
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(first->hookCalls, 1);
    EXPECT_EQ(second->hookCalls, 1);
    EXPECT_NE(first->uiReadonlyConnection(), second->uiReadonlyConnection());

    second.reset();  // a released object hears nothing more
    put("n2", false);
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(first->hookCalls, 2);
}

TEST_F(RHKVStoreViewModelTest, WithoutAUserDatabaseNothingIsReadAndNoHookRuns) {
    manager_.reset();
    // The fixture's own reference is released first, so that no manager for user 42 is kept alive
    // through the reset.
    RHOKVStoreManager::resetForTesting();  // nobody signed in
    auto vm = makeModel();
    EXPECT_FALSE(vm->database());
    EXPECT_FALSE(vm->uiReadonlyConnection());
    EXPECT_EQ(vm->count, 0u);
    EXPECT_EQ(vm->hookCalls, 0);
}

}  // namespace
}  // namespace rh
