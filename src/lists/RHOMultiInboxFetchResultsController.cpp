/*
 * Builds the two-section inbox by wrapping a summary list and an inbox list and handing both to
 * the parent class. The summary list comes from a replaceable process-wide factory, which is read
 * and written under one lock.
 */
#include "lists/RHOMultiInboxFetchResultsController.h"

#include <mutex>

#include "lists/NQOneSectionArrayBasedFetchedResultsController.h"
#include "lists/RHFutureWrapperFetchResultsController.h"
#include "lists/RHOInboxFetchedResultsController.h"

namespace rh {

namespace multiinboxlist {

std::mutex& factoryLock() {
    // A function-local static is built on first use, so the factory can be installed even during
    // static initialisation elsewhere.
    static std::mutex mu;
    return mu;
}

RHOMultiInboxFetchResultsController::SummaryListFactory& summaryFactory() {
    static RHOMultiInboxFetchResultsController::SummaryListFactory factory;
    return factory;
}

}  // namespace multiinboxlist

void RHOMultiInboxFetchResultsController::setSummaryListFactory(SummaryListFactory factory) {
    std::lock_guard lock(multiinboxlist::factoryLock());
    multiinboxlist::summaryFactory() = std::move(factory);
}

std::shared_ptr<NQBaseFetchedResultsController> RHOMultiInboxFetchResultsController::makeSummaryList() {
    SummaryListFactory factory;
    {
        // The factory is copied under the lock but called after its release, so a factory that
        // itself calls setSummaryListFactory does not deadlock.
        std::lock_guard lock(multiinboxlist::factoryLock());
        factory = multiinboxlist::summaryFactory();
    }
    if (factory) {
        // A factory that returns null falls through to the empty list, so section 0 is always
        // filled.
        if (auto made = factory()) return made;
    }
    return std::make_shared<NQOneSectionArrayBasedFetchedResultsController>();
}

std::shared_ptr<RHOMultiInboxFetchResultsController> RHOMultiInboxFetchResultsController::create(bool priority) {
    auto list = std::make_shared<RHOMultiInboxFetchResultsController>();
    list->priority_ = priority;
    std::shared_ptr<NQBaseFetchedResultsController> inbox;
    if (priority) {
        inbox = NQKVStoreFetchedResultsController::create<RHOInboxPriorityFetchedResultsController>();
    } else {
        inbox = NQKVStoreFetchedResultsController::create<RHOInboxFetchedResultsController>();
    }
    // The array order sets the section order: summary first, inbox second.
    list->setFetchResultsControllerArray({RHFutureWrapperFetchResultsController::create(makeSummaryList()),
                                          RHFutureWrapperFetchResultsController::create(std::move(inbox))});
    return list;
}

}  // namespace rh
