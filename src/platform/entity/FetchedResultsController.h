// FetchedResultsController: keeps the result of a fetch request in one context (the main-queue
// context of a store, for lists) and reports how it changes. After every save or merge in that
// context that touches the fetched entity it fetches again and tells its delegate:
//   will-change, section changes, object changes, did-change
// where the object changes turn the list before into the list after, with the table-view reading:
// deletes and move sources are index paths in the old list, inserts and move destinations in the
// new one; an update names an object that stayed in place (old and new paths). A row that starts
// or stops matching the predicate through an update is an insert or a delete. No events are sent
// when the list did not change.
//
// Sections: with a section key path the rows are grouped by that key's text (the request should
// sort by it first); without one there is always exactly one section.
//
// Owned and used on the context's thread (the main thread for lists). The delegate is not owned:
// its owner clears it (or destroys the controller) before the delegate goes away.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Observable.h"
#include "platform/entity/ManagedObjectContext.h"
#include "platform/foundation/IndexPath.h"

namespace rh {

// The platform's numbering.
enum class FetchedResultsChangeType : int { Insert = 1, Delete = 2, Move = 3, Update = 4 };

struct FetchedResultsSectionInfo {
    std::string name;
    std::vector<std::shared_ptr<ManagedObject>> objects;
    size_t numberOfObjects() const { return objects.size(); }
};

class FetchedResultsController;

class FetchedResultsControllerDelegate {
public:
    virtual ~FetchedResultsControllerDelegate() = default;
    virtual void controllerWillChangeContent(FetchedResultsController&) {}
    virtual void controllerDidChangeSection(FetchedResultsController&, const FetchedResultsSectionInfo&, size_t index,
                                            FetchedResultsChangeType) {}
    virtual void controllerDidChangeObject(FetchedResultsController&, const std::shared_ptr<ManagedObject>& object,
                                           std::optional<IndexPath> indexPath, FetchedResultsChangeType type,
                                           std::optional<IndexPath> newIndexPath) {}
    virtual void controllerDidChangeContent(FetchedResultsController&) {}
};

class FetchedResultsController {
public:
    // `cacheName` is accepted for callers that pass one; nothing is cached on disk.
    FetchedResultsController(FetchRequest request, std::shared_ptr<ManagedObjectContext> context,
                             std::string sectionNameKeyPath = {}, std::string cacheName = {});
    ~FetchedResultsController();
    FetchedResultsController(const FetchedResultsController&) = delete;
    FetchedResultsController& operator=(const FetchedResultsController&) = delete;

    const FetchRequest& fetchRequest() const { return request_; }
    const std::shared_ptr<ManagedObjectContext>& managedObjectContext() const { return context_; }
    const std::string& sectionNameKeyPath() const { return sectionKeyPath_; }

    FetchedResultsControllerDelegate* delegate() const { return delegate_; }
    void setDelegate(FetchedResultsControllerDelegate* d) { delegate_ = d; }

    // Fetches and starts following the context's changes.
    Status performFetch();

    const std::vector<std::shared_ptr<ManagedObject>>& fetchedObjects() const { return objects_; }
    const std::vector<FetchedResultsSectionInfo>& sections() const { return sections_; }
    std::shared_ptr<ManagedObject> objectAtIndexPath(IndexPath path) const;
    std::optional<IndexPath> indexPathForObject(const std::shared_ptr<ManagedObject>& object) const;

private:
    void contextChanged(const ContextChanges& changes);
    std::vector<FetchedResultsSectionInfo> makeSections(const std::vector<std::shared_ptr<ManagedObject>>& objects) const;
    std::string sectionName(const std::shared_ptr<ManagedObject>& object) const;

    FetchRequest request_;
    std::shared_ptr<ManagedObjectContext> context_;
    std::string sectionKeyPath_;
    FetchedResultsControllerDelegate* delegate_ = nullptr;
    std::vector<std::shared_ptr<ManagedObject>> objects_;
    std::vector<FetchedResultsSectionInfo> sections_;
    Subscription subscription_;
    uint32_t entity_ = 0;
    bool followsRelationships_ = false;
};

}  // namespace rh
