/*
 * Runs the refresh and load-more requests of an older list from the callbacks in List, and keeps
 * its has-more state in step with the outcome. Callbacks that are not set are skipped.
 */
#include "lists/RHOlderPaging.h"

#include "api/RHClient.h"
#include "api/RHRequest.h"

namespace rh {

void RHOlderPaging::refresh(List list, Completion<> completion) {
    // Shared, because the success and the failure block both need the one completion.
    auto done = std::make_shared<Completion<>>(std::move(completion));
    auto setHasMore = list.setHasMore;
    auto request = RHRequest::requestWithSuccessBlock(
        [done, setHasMore](const MappingResult&) {
            (*done)();
            if (setHasMore) setHasMore(true);
        },
        [done, setHasMore](const Error& error) {
            (*done)(error);
            if (setHasMore) setHasMore(true);
        });
    if (list.configure) list.configure(*request);
    if (list.client) list.client->enqueueRequest(request);
}

void RHOlderPaging::loadMore(List list, size_t countBefore, Completion<> completion) {
    auto done = std::make_shared<Completion<>>(std::move(completion));
    auto setHasMore = list.setHasMore;
    auto rowCount = list.rowCount;
    auto request = RHRequest::requestWithSuccessBlock(
        [done, setHasMore, rowCount, countBefore](const MappingResult&) {
            // An unchanged count means the page added nothing: 40 rows before and 40 now end the
            // paging.
            if (setHasMore && rowCount && rowCount() == countBefore) setHasMore(false);
            (*done)();
        },
        [done, setHasMore](const Error& error) {
            // A failure says nothing about the end of the list, so loading more stays possible.
            if (setHasMore) setHasMore(true);
            (*done)(error);
        });
    if (list.configure) list.configure(*request);
    if (list.client) list.client->enqueueRequest(request);
}

}  // namespace rh
