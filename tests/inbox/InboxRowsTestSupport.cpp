/*
 * The code builds and tears down the state that inbox row tests share, and supplies their data and
 * cells. Set-up clears the process-wide store and view-model singletons before it opens user 900's
 * database, then registers the cell kinds and starts recording posted links in links_. A test
 * makes models with notification(), and passes them to row() for a configured cell or to store()
 * to write them into the database.
 */
#include "inbox/InboxRowsTestSupport.h"

#include "api/RHSessionToken.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/kvstore/KVTransaction.h"
#include "platform/render/Renderer.h"
#include "shell/RHNotificationCountModel.h"
#include "shell/RHURLSchemaUtil.h"
#include "store/RHUserBasic.h"
#include "widgets/SharedWidgets.h"

namespace rh::test {

void InboxRowsTest::SetUp() {
    ApiServerTest::SetUp();
    // The windows' renderer: without it UITestDriver::screenshot() has nothing to draw with.
    installRenderingHooks();
    RHSessionToken::setProvider([] { return std::string("session-token"); });
    RHUserBasic::currentUser()->setUserId("900");
    RHOKVStoreManager::resetForTesting();
    RHUserViewModelManager::resetInstance();
    RHOKVStoreManager::setNotificationViewAllFactory([] { return RHONotification::databaseViewAll(); });
    manager_ = RHOKVStoreManager::initUserInstance("900");
    ASSERT_TRUE(manager_);
    SignInGate::setChecker([] { return true; });
    registerInboxCells(*table_);
    // The callback captures this, so TearDown must remove the observer under the same key before
    // the fixture dies.
    NotificationCenter::defaultCenter().addObserver(this, std::string(kSchemaRequestNotification),
                                                    [this](const Notification& n) {
                                                        links_.push_back(n.userInfo["url"].stringValue());
                                                    });
}

void InboxRowsTest::TearDown() {
    NotificationCenter::defaultCenter().removeObserver(this);
    table_.reset();
    RHUserViewModelManager::resetInstance();
    // Drops the fixture's own reference before the static store state is reset below.
    manager_.reset();
    ApiServerTest::TearDown();
    RHOKVStoreManager::resetForTesting();
}

std::shared_ptr<RHONotification> InboxRowsTest::notification(Value json) {
    // A null field counts as absent. Rows made without an id all get 1, so give them distinct ids
    // before storing several.
    if (json["notifyId"].isNull()) json.set("notifyId", 1);
    if (json["checked"].isNull()) json.set("checked", 0);
    return JSONAdapter::modelOfClass<RHONotification>(json).value();
}

Value InboxRowsTest::sender(const std::string& bid, int64_t userId, const std::string& nickName) {
    return Value{{"bid", bid}, {"userId", userId}, {"nickName", nickName}};
}

std::shared_ptr<RHInboxCellBase> InboxRowsTest::row(const std::shared_ptr<RHONotification>& n) {
    // The notification picks the identifier and so the cell kind; a cell of another class makes
    // the cast, and the result, null.
    auto cell = std::dynamic_pointer_cast<RHInboxCellBase>(
        table_->dequeueReusableCellWithIdentifier(cellIdentifierForNotification(*n), IndexPath(0, 0)));
    if (cell) cell->configureWithIndexPath(IndexPath(0, 0), RHNotificationViewModel::initWithModel(n));
    return cell;
}

void InboxRowsTest::store(const std::vector<std::shared_ptr<RHONotification>>& rows) {
    // All rows go in through one transaction. A failure here ends only store(), not the calling
    // test.
    ASSERT_TRUE(manager_->bgReadwriteConnection()->readWrite([&](KVReadWriteTransaction& t) {
        for (const auto& n : rows) {
            // The id is both dereferenced and used as the key, so it must be set.
            t.setObject(std::shared_ptr<const Archivable>(n), *n->notifyId(), RHONotification::collectionName());
        }
    }).ok());
}

}  // namespace rh::test
