// Fixtures of the key-value lists' tests: a temporary home with the signed-in user's key-value
// database open (user "42"), and a list over a view of plain "notes" rows ({"id", "rank", "kind"}).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ListsTestSupport.h"
#include "lists/KVStoreViewCreation.h"
#include "lists/NQKVStoreFetchedResultsController.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/kvstore/KVTransaction.h"
#include "store/RHOKVStoreManager.h"
#include "support/TestHome.h"

namespace rh::test {

// The fixture writes its rows into this collection and the list's view reads it, so both sides
// have to keep using the one constant.
inline constexpr const char* kNotes = "notes";

// The view reads "kind" and "rank" only, so writing the same id again with another `version`
// changes the row's content while its group and place stay the same.
inline Value noteRow(const std::string& id, int64_t rank, const std::string& kind = "a", int version = 0) {
    return Value{{"id", id}, {"rank", rank}, {"kind", kind}, {"v", version}};
}

// A list over the view `viewName` of "notes", grouped by "kind", sorted by "rank", in the user database.
class NotesList : public NQKVStoreFetchedResultsController {
public:
    NotesList(std::shared_ptr<RHOKVStoreManager> manager, std::string viewName, std::vector<std::string> groups)
        : manager_(std::move(manager)), view_(std::move(viewName)), groups_(std::move(groups)) {}

    std::string viewKey() const override { return view_; }
    // Each call builds a new extension object. The key lists given here decide both grouping and
    // order, so a test moves a row by writing another "rank" and regroups it by writing another
    // "kind".
    std::shared_ptr<KVExtension> databaseView() const override {
        return KVStoreView::viewWithCollection(kNotes, std::vector<std::string>{"kind"},
                                               std::vector<std::string>{"rank"});
    }
    std::shared_ptr<KVDatabase> database() const override { return manager_->database(); }
    std::shared_ptr<KVConnection> databaseUIReadonlyConnection() const override {
        return manager_->uiReadonlyConnection();
    }
    std::shared_ptr<KVConnection> databaseBgReadwriteConnection() const override {
        return manager_->bgReadwriteConnection();
    }
    // Reads `dynamic` at the moment of the call, so the flag must be set before the mappings are
    // asked for.
    std::shared_ptr<KVViewMappings> viewMappings() const override {
        auto m = std::make_shared<KVViewMappings>(groups_, view_);
        if (dynamic) m->setIsDynamicSectionForAllGroups(true);
        return m;
    }
    bool dynamic = false;

private:
    std::shared_ptr<RHOKVStoreManager> manager_;
    std::string view_;
    std::vector<std::string> groups_;
};

// A home with the user database open; writes and the loop's turns.
class KVListTest : public ::testing::Test {
protected:
    // Clears the static state of earlier tests first, then installs the configurator before the
    // user instance is made, so that opening the database finds the registries' setup in place.
    void SetUp() override {
        RHOKVStoreManager::resetForTesting();
        KVStoreListRegistries::resetForTesting();
        RHOKVStoreManager::setListRegistryConfigurator(
            [](KVDatabase& db) { KVStoreListRegistries::setupWithDatabase(db); });
        manager_ = RHOKVStoreManager::initUserInstance("42");
        ASSERT_TRUE(manager_);
    }
    // Gives up the fixture's own reference before the shared manager is reset. `home_` is a
    // member, so the temporary home outlives this method.
    void TearDown() override {
        manager_.reset();
        RHOKVStoreManager::resetForTesting();
        KVStoreListRegistries::resetForTesting();
    }
    // A failed ASSERT here leaves this helper only; the calling test runs on with the failure
    // recorded.
    void write(const std::function<void(KVReadWriteTransaction&)>& block) {
        ASSERT_TRUE(manager_->bgReadwriteConnection()->readWrite([&](KVReadWriteTransaction& t) { block(t); }).ok());
    }
    // Stored under the note's own id, so putting a second note with that id replaces the first.
    void putNote(const Value& note) {
        write([&](KVReadWriteTransaction& t) { t.setObject(note, note["id"].stringValue(), kNotes); });
    }
    // Runs what the writes posted (the update notifications).
    static void settle() { RunLoop::main().runUntilIdle(); }

    // Sets `dynamic` before init() and the delegate after it, so the delegate is not yet attached
    // while the list loads. Lists made in one test share `delegate_`, and their records mix.
    std::shared_ptr<NotesList> notesList(const std::string& view = "notes_view",
                                         std::vector<std::string> groups = {"a"}, bool dynamic = false) {
        auto list = std::make_shared<NotesList>(manager_, view, std::move(groups));
        list->dynamic = dynamic;
        list->init();
        list->setDelegate(delegate_);
        return list;
    }
    // Reads the rows through the list's index paths, so the result has the order shown, not the
    // order stored.
    static std::vector<std::string> idsOf(NQBaseFetchedResultsController& list, size_t section = 0) {
        std::vector<std::string> ids;
        for (size_t r = 0; r < list.numberOfObjectsInSection(section); ++r) {
            ids.push_back(list.objectAtIndexPath(IndexPath{section, r}).value()["id"].stringValue());
        }
        return ids;
    }

    TestHome home_;
    std::shared_ptr<RHOKVStoreManager> manager_;
    std::shared_ptr<RecordingDelegate> delegate_ = std::make_shared<RecordingDelegate>(false);
};

}  // namespace rh::test
