// NQKVStoreOneSectionSimpleFetchedResultsController: the simplest stored list: one section (the
// group "all", kept while empty), rows in a collection named after the class
// ("AutoCollection_<class name>"), shown through a view the class declares itself (that collection
// only, ordered by rowOrder). Refresh and load-more store what the pull hooks produce, the way the
// networked lists do, without a request of their own; the default hooks produce nothing.
//
// The database keeps the view of the first list that registered it for as long as it is open, and
// later lists of the class reuse it: the view holds the class's order itself (rowOrder), never the
// list, so the order stays right once that list is gone.
//
// A subclass says how rows are pulled, keyed and compared, and in which database they live (and
// its viewKey). Main thread only; make with create<T>().
#pragma once

#include <functional>
#include <string>

#include "lists/NQKVStoreFetchedResultsController.h"
#include "platform/kvstore/KVView.h"

namespace rh {

class NQKVStoreOneSectionSimpleFetchedResultsController : public NQKVStoreFetchedResultsController {
public:
    size_t numberOfSections() const override { return 1; }
    void refreshWithCompletion(Completion<> completion) override;
    void loadMoreWithCompletion(Completion<> completion) override;

    const NQObjectArray& pulledRefreshData() const { return pulledRefreshData_; }
    const NQObjectArray& pulledMoreData() const { return pulledMoreData_; }

    virtual std::vector<std::string> groups() const { return {"all"}; }
    std::shared_ptr<KVViewMappings> viewMappings() const override;
    // The view of collectionKey() only, group "all", ordered by compareObject, tagged with the
    // app's build number.
    std::shared_ptr<KVExtension> databaseView() const override;

    // Hooks.
    virtual bool shouldClearPreviousDataOnRefresh() const { return false; }
    // "AutoCollection_" and the class's own name.
    virtual std::string collectionKey() const;
    virtual std::string identifierKeyForObject(const NQObject& row) const { return {}; }
    // Negative when `first` comes first.
    using RowOrder = std::function<int(const NQObject& first, const NQObject& second)>;
    // The class's order of rows, held by the database's view: it must not hold or reach the list.
    // The default finds every two rows equal.
    virtual RowOrder rowOrder() const;
    int compareObject(const NQObject& first, const NQObject& second) const { return rowOrder()(first, second); }

    // The unqualified name of an object's dynamic class ("NQKVStoreOneSectionSimpleFetchedResultsController").
    static std::string demangledClassName(const std::type_info& type);

protected:
    // Set the pulled rows, then call `completion` (at once with no error by default).
    virtual void internalRefreshWithCompletion(Completion<> completion);
    virtual void internalLoadMoreWithCompletion(Completion<> completion);
    void setPulledRefreshData(NQObjectArray rows) { pulledRefreshData_ = std::move(rows); }
    void setPulledMoreData(NQObjectArray rows) { pulledMoreData_ = std::move(rows); }

private:
    void pullAndStore(bool refresh, Completion<> completion);

    NQObjectArray pulledRefreshData_;
    NQObjectArray pulledMoreData_;
};

}  // namespace rh
