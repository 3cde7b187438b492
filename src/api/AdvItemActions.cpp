/*
 * Marks a feed advert as read in its row, saves that to disk and then sends the read report, so a
 * repeated call for the same row stops at the first check.
 */
#include "api/AdvItemActions.h"

#include "api/RHClient.h"
#include "api/RHRequestBuilderSupport.h"
#include "api/RHRequestUser.h"
#include "platform/base/Log.h"
#include "platform/entity/ManagedObjectContext.h"
#include "store/AdvItem.h"

namespace rh {

void AdvItemActions::markAsReadedFailuerBlock(const std::shared_ptr<AdvItem>& item, RHRequest::SuccessBlock success,
                                              RHRequest::FailureBlock failure) {
    if (!item || item->readed().value_or(false)) return;
    item->setReaded(true);
    if (auto context = item->managedObjectContext()) {
        // A failed save is only logged: the mark stays on the row in memory and the report still
        // goes out.
        if (auto s = context->saveToPersistentStoreAndWait(); !s.ok()) {
            RH_LOG(Error) << "could not store an advert's read mark: " << s.error().debugDescription();
        }
    }
    const std::optional<int64_t> itemId = item->itemId();
    rhbuild::send(RHClient::sharedClient(), [&](RHRequest& r) { readAdv(r, itemId); }, std::move(success),
                  std::move(failure));
}

}  // namespace rh
