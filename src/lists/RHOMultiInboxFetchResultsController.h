// RHOMultiInboxFetchResultsController: the inbox as a two-section older list. Section 0 is the
// follow-request summary, made by the seam summaryListFactory (an empty array list until the
// concrete summary list installs itself there); section 1 is the priority inbox list when
// `priority` is YES at creation, else the all-notifications inbox list. Both children are newer
// lists shown through RHFutureWrapperFetchResultsController.
//
// Main thread only; make with create(priority).
#pragma once

#include <functional>
#include <memory>

#include "lists/RHMutiFetchResultsController.h"

namespace rh {

class NQBaseFetchedResultsController;

class RHOMultiInboxFetchResultsController : public RHMutiFetchResultsController {
public:
    using SummaryListFactory = std::function<std::shared_ptr<NQBaseFetchedResultsController>()>;

    static std::shared_ptr<RHOMultiInboxFetchResultsController> create(bool priority);

    bool priority() const { return priority_; }

    // The maker of section 0's list; an empty factory (the default) makes an empty array list.
    static void setSummaryListFactory(SummaryListFactory factory);
    static std::shared_ptr<NQBaseFetchedResultsController> makeSummaryList();
    static void resetForTesting() { setSummaryListFactory(nullptr); }

private:
    bool priority_ = false;
};

}  // namespace rh
