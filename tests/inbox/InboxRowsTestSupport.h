// The inbox rows' fixture: a signed-in user (900) with an open user database, the server-data
// store of a fresh home, the links posted to the router recorded, and helpers that make
// notifications and configure a row of the table's registered kinds.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "api/ApiTestSupport.h"
#include "inbox/RHInboxCells.h"
#include "inbox/RHNotifyType.h"
#include "platform/ui/TableView.h"
#include "shell/RHNotificationViewModels.h"
#include "store/RHOKVStoreManager.h"

namespace rh::test {

class InboxRowsTest : public ApiServerTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // A notification from JSON fields (notifyId 1 and checked 0 unless given).
    static std::shared_ptr<RHONotification> notification(Value json);
    // A sender: bid, user id, nickname and optional handle / icon.
    static Value sender(const std::string& bid, int64_t userId, const std::string& nickName = "nick");
    // A row dequeued from the table for the notification and configured with a new view model.
    std::shared_ptr<RHInboxCellBase> row(const std::shared_ptr<RHONotification>& n);
    void store(const std::vector<std::shared_ptr<RHONotification>>& rows);

    std::shared_ptr<RHOKVStoreManager> manager_;
    std::shared_ptr<TableView> table_ = std::make_shared<TableView>(Rect(0, 0, 320, 568));
    std::vector<std::string> links_;
};

}  // namespace rh::test
