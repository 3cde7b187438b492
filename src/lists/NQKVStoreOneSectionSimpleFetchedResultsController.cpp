/*
 * Keeps a one-group list in a collection named after the object's dynamic class and builds the
 * view that shows it. A pull empties the pulled rows, runs the matching internal hook and, when
 * the hook completes, writes those rows and reports the result, so a hook must set its rows before
 * it calls the completion. collectionKey joins the two halves: the writes and the view's grouping
 * have to name the same collection for rows to appear.
 */
#include "lists/NQKVStoreOneSectionSimpleFetchedResultsController.h"

#include <cxxabi.h>

#include <cstdlib>
#include <typeinfo>

#include "platform/foundation/Bundle.h"

namespace rh {

std::string NQKVStoreOneSectionSimpleFetchedResultsController::demangledClassName(const std::type_info& type) {
    int status = 0;
    char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    std::string name = (status == 0 && demangled) ? demangled : type.name();
    // __cxa_demangle returns a malloc'ed buffer, so it is freed here, after the copy into `name`.
    // On failure the pointer is null, which free accepts.
    std::free(demangled);
    const auto colon = name.rfind("::");
    // Cuts after the last "::": in "rh::Foo" it is found at 2, so the name starts at 4 and is
    // "Foo".
    return colon == std::string::npos ? name : name.substr(colon + 2);
}

std::string NQKVStoreOneSectionSimpleFetchedResultsController::collectionKey() const {
    // typeid of *this gives the most derived class, so each subclass gets its own collection.
    // Renaming a class changes the key, and classes with the same name in different namespaces
    // share one.
    return "AutoCollection_" + demangledClassName(typeid(*this));
}

std::shared_ptr<KVViewMappings> NQKVStoreOneSectionSimpleFetchedResultsController::viewMappings() const {
    auto mappings = std::make_shared<KVViewMappings>(groups(), viewKey());
    // Matches numberOfSections, which answers 1 whether or not there are rows.
    mappings->setIsDynamicSection(false, "all");
    return mappings;
}

std::shared_ptr<KVExtension> NQKVStoreOneSectionSimpleFetchedResultsController::databaseView() const {
    const std::string collection = collectionKey();
    KVViewOptions options;
    options.allowedCollections = std::set<std::string, std::less<>>{collection};
    // The view lives as long as the database and outlives this list: it holds the order, not the list.
    auto grouping = [collection](const KVViewItem& item) -> std::optional<std::string> {
        // An item without a group is left out of the view.
        if (item.collection != collection) return std::nullopt;
        return std::string("all");
    };
    // rowOrder() runs once, here, and its result is stored in the lambda; the sorting never calls
    // back into the list.
    auto sorting = [order = rowOrder()](const std::string&, const KVViewItem& a, const KVViewItem& b) {
        if (!order) return 0;
        // Wraps both stored objects the way the list's own rows are made, so the order function
        // sees model or Value rows, not key-value ones.
        return order(rowForStoredObject(std::make_shared<KVObject>(a.object)),
                     rowForStoredObject(std::make_shared<KVObject>(b.object)));
    };
    return std::make_shared<KVView>(std::move(grouping), std::move(sorting), Bundle::main().build(), std::move(options));
}

NQKVStoreOneSectionSimpleFetchedResultsController::RowOrder NQKVStoreOneSectionSimpleFetchedResultsController::rowOrder()
    const {
    return [](const NQObject&, const NQObject&) { return 0; };
}

// Completes before returning, so with this default the whole store step runs inside the refresh
// call.
void NQKVStoreOneSectionSimpleFetchedResultsController::internalRefreshWithCompletion(Completion<> completion) {
    pulledRefreshData_.clear();
    completion();
}

void NQKVStoreOneSectionSimpleFetchedResultsController::internalLoadMoreWithCompletion(Completion<> completion) {
    pulledMoreData_.clear();
    completion();
}

void NQKVStoreOneSectionSimpleFetchedResultsController::refreshWithCompletion(Completion<> completion) {
    pullAndStore(true, std::move(completion));
}

void NQKVStoreOneSectionSimpleFetchedResultsController::loadMoreWithCompletion(Completion<> completion) {
    pullAndStore(false, std::move(completion));
}

void NQKVStoreOneSectionSimpleFetchedResultsController::pullAndStore(bool refresh, Completion<> completion) {
    (refresh ? pulledRefreshData_ : pulledMoreData_).clear();
    auto self = std::static_pointer_cast<NQKVStoreOneSectionSimpleFetchedResultsController>(shared_from_this());
    auto done = [self, refresh, completion = std::move(completion)](Status pulled) mutable {
        // A failed refresh never empties the collection, even when the hook asks for clearing.
        const bool clear = pulled.ok() && refresh && self->shouldClearPreviousDataOnRefresh();
        Status stored = self->storeRows(self->collectionKey(), refresh ? self->pulledRefreshData_ : self->pulledMoreData_,
                                        clear, [&](const NQObject& row) { return self->identifierKeyForObject(row); });
        // When both steps fail, the caller gets the pull's error.
        if (!pulled.ok()) return completion(pulled.error());
        if (!stored.ok()) return completion(stored.error());
        completion();
    };
    if (refresh) {
        internalRefreshWithCompletion(std::move(done));
    } else {
        internalLoadMoreWithCompletion(std::move(done));
    }
}

}  // namespace rh
