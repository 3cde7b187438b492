// The list data-source contract of the newer screens.
//
// NQBaseFetchedResultsController: the base of every list kind. A list holds rows (NQObject) in
// sections, refreshes itself (the first page), loads more (the next page), tells whether more can
// come, and reports every change of its rows as change events that a table or collection screen
// can animate. Each operation has a neutral default here; each list kind overrides what it owns.
//
// Change events, the rules every list kind keeps:
//   1. A change told row by row is one batch: controllerWillChangeContent, section and row events,
//      controllerDidChangeContent. Deletes, moves and updates name index paths as they were before
//      the batch; inserts and moves name index paths as they are after it.
//   2. The list holds its new rows by the time it sends controllerDidChangeContent.
//   3. A change not told row by row is one controllerRequestReload, sent alone, after the list
//      holds its new rows.
//   4. With skipDataDiffChange YES a list sends controllerRequestReload where it would send a batch.
//   5. Lists never call their delegate themselves: every event goes through realDeleagte(), the
//      forwarding proxy, which delivers it to the list's delegate and then to every live synced
//      copy of the list (NQSyncedFetchedResultsController), in the order the copies were made,
//      each copy passing it on to its own copies.
//
// Ownership: the list owns its proxy; the proxy refers back to the list; the list refers to its
// delegate and its copies weakly (a synced copy holds its parent strongly). Lists that make synced
// copies or send requests must be owned by a shared_ptr.
//
// Main thread only: every operation and every event.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lists/NQObject.h"
#include "platform/base/Completion.h"
#include "platform/base/Value.h"
#include "platform/entity/FetchedResultsController.h"

namespace rh {

class NQBaseFetchedResultsController;

// Change types, the platform's numbering: 1 insert, 2 delete, 3 move, 4 update. For sections the
// same values apply to the section index (no list kind sends 3 for a section).
using NQFetchedResultsChangeType = FetchedResultsChangeType;

// A section for lists that build their own sections (the key-value lists).
struct NQFetchedResultsControllerSection {
    Value representKey;  // the key the section stands for (a view's group name)
    NQObjectArray objects;
};

// A run of row events of one type over neighbouring rows of one section, in row order: `count`
// inserts at new rows firstRow.. (type 1), deletes at old rows firstRow.. (type 2) or updates at old
// rows firstRow.. (type 4); `objects`, when not null, holds the run's `count` rows in order (null:
// every event's object is a null row). Exactly the events controllerDidChangeObject would get one
// by one; a list that knows such a run (a refresh replacing every row, a page appended) sends it
// whole, so that a screen takes it in one pass.
struct NQRowChangeRun {
    NQFetchedResultsChangeType type = NQFetchedResultsChangeType::Insert;
    size_t section = 0;
    size_t firstRow = 0;
    size_t count = 0;
    const NQObject* objects = nullptr;

    // The row of event i and its path.
    const NQObject& object(size_t i) const;
    IndexPath path(size_t i) const { return IndexPath{section, firstRow + i}; }
    // Hands each event of the run to `receive(object, indexPath, newIndexPath)` in row order, its
    // paths as a single event names them: an insert (nullopt, new), a delete or update (old, nullopt).
    template <class Receive>
    void forEachEvent(Receive&& receive) const {
        for (size_t i = 0; i < count; ++i) {
            if (type == NQFetchedResultsChangeType::Insert) {
                receive(object(i), std::optional<IndexPath>(), std::optional<IndexPath>(path(i)));
            } else {
                receive(object(i), std::optional<IndexPath>(path(i)), std::optional<IndexPath>());
            }
        }
    }
};

// The receiver of a list's change events (usually its screen). The five single-event operations are
// required; a run of row events comes through controllerDidChangeObjects, which by default hands it
// on one event at a time.
class NQFetchResultsControllerDelegate {
public:
    virtual ~NQFetchResultsControllerDelegate() = default;
    // A run of row events (above), in place of its events one by one.
    virtual void controllerDidChangeObjects(NQBaseFetchedResultsController& controller, const NQRowChangeRun& run);
    // A row changed. `object` may be null (the stack of lists sends none); the paths follow the
    // change type: insert (nullopt, new), delete (old, nullopt), move (old, new), update (old, nullopt).
    virtual void controllerDidChangeObject(NQBaseFetchedResultsController& controller, const NQObject& object,
                                           std::optional<IndexPath> indexPath, NQFetchedResultsChangeType type,
                                           std::optional<IndexPath> newIndexPath) = 0;
    // A section changed; `section` is null except from lists that build their own sections.
    virtual void controllerDidChangeSection(NQBaseFetchedResultsController& controller,
                                            const NQFetchedResultsControllerSection* section, size_t sectionIndex,
                                            NQFetchedResultsChangeType type) = 0;
    virtual void controllerWillChangeContent(NQBaseFetchedResultsController& controller) = 0;
    virtual void controllerDidChangeContent(NQBaseFetchedResultsController& controller) = 0;
    // The rows changed in a way not told row by row: reload everything from the list.
    virtual void controllerRequestReload(NQBaseFetchedResultsController& controller) = 0;
};

// The forwarding proxy every list sends its events through. Each event goes first to the
// destination's delegate (with the destination as the list), then to each live synced copy of the
// destination, through that copy's own proxy (with the copy as the list). Missing receivers make
// a delivery a no-op.
//
// Keep-alives: the delegate is held while it handles an event. Between a will-change and the
// did-change that closes it the proxy holds the delegate for the whole batch (taken once, let go
// once the did-change has been handed on), so a row event costs no reference count; a delegate set
// anew during a batch is taken again at its next event. A list let go from inside an event (its last
// holder dropping it while handling it) ends the delivery there: the proxy goes with its list and
// the event reaches nothing further (no synced copy is left then: a live copy holds its parent).
// An event costs no copy of the list's copies while it has none.
class NQFetchedResultsControllerDelegateProxy final : public NQFetchResultsControllerDelegate {
public:
    explicit NQFetchedResultsControllerDelegateProxy(NQBaseFetchedResultsController* destination)
        : destination_(destination) {}
    ~NQFetchedResultsControllerDelegateProxy() override;
    NQFetchedResultsControllerDelegateProxy(const NQFetchedResultsControllerDelegateProxy&) = delete;
    NQFetchedResultsControllerDelegateProxy& operator=(const NQFetchedResultsControllerDelegateProxy&) = delete;
    NQBaseFetchedResultsController* destination() const { return destination_; }

    // The list argument is ignored: the proxy always names its destination (and each copy).
    void controllerDidChangeObject(NQBaseFetchedResultsController& controller, const NQObject& object,
                                   std::optional<IndexPath> indexPath, NQFetchedResultsChangeType type,
                                   std::optional<IndexPath> newIndexPath) override;
    void controllerDidChangeSection(NQBaseFetchedResultsController& controller,
                                    const NQFetchedResultsControllerSection* section, size_t sectionIndex,
                                    NQFetchedResultsChangeType type) override;
    void controllerWillChangeContent(NQBaseFetchedResultsController& controller) override;
    void controllerDidChangeContent(NQBaseFetchedResultsController& controller) override;
    void controllerRequestReload(NQBaseFetchedResultsController& controller) override;
    void controllerDidChangeObjects(NQBaseFetchedResultsController& controller, const NQRowChangeRun& run) override;

    // Shorthands for the lists, which name no list argument.
    void didChangeObject(const NQObject& object, std::optional<IndexPath> indexPath, NQFetchedResultsChangeType type,
                         std::optional<IndexPath> newIndexPath);
    // A run of row events (nothing for an empty run).
    void didChangeObjects(const NQRowChangeRun& run);
    void didChangeSection(const NQFetchedResultsControllerSection* section, size_t sectionIndex,
                          NQFetchedResultsChangeType type);
    void willChangeContent();
    void didChangeContent();
    void requestReload();

private:
    // One delivery under way on this proxy, on the delivering call's stack; deliveries nest when a
    // receiver makes the list send again. The proxy's end marks every one of them and leaves the
    // batch's delegate with the outermost, which lets it go once its receivers have returned.
    struct Delivery {
        Delivery* outer;
        bool proxyGone;
        std::shared_ptr<NQFetchResultsControllerDelegate> keptFromProxy;
    };
    class DeliveryScope;
    // What an event does to the batch the proxy holds the delegate for.
    enum class BatchStep { Inside, Open, Close };
    template <class Deliver>
    void forward(BatchStep step, const Deliver& deliver);
    template <class Deliver>
    void forwardToCopies(const Deliver& deliver);

    NQBaseFetchedResultsController* destination_;  // owns this proxy
    Delivery* deliveries_ = nullptr;               // the innermost delivery under way
    // The delegate held for the open batch (nullptr outside one), the list's delegate generation it
    // was taken under, and how many will-changes are not closed yet.
    std::shared_ptr<NQFetchResultsControllerDelegate> batchDelegate_;
    uint64_t batchDelegateGeneration_ = 0;
    uint32_t openBatches_ = 0;
};

class NQBaseFetchedResultsController : public std::enable_shared_from_this<NQBaseFetchedResultsController> {
public:
    // skipDataDiffChange NO; the proxy made with this list as its destination.
    NQBaseFetchedResultsController();
    virtual ~NQBaseFetchedResultsController();
    NQBaseFetchedResultsController(const NQBaseFetchedResultsController&) = delete;
    NQBaseFetchedResultsController& operator=(const NQBaseFetchedResultsController&) = delete;

    // A new synced copy of this list (NQSyncedFetchedResultsController), which becomes its newest
    // child. Earlier copies that are still alive keep receiving events.
    std::shared_ptr<NQBaseFetchedResultsController> syncedFetchedResultsController();
    // The same: copying a list makes a synced copy.
    std::shared_ptr<NQBaseFetchedResultsController> copy() { return syncedFetchedResultsController(); }

    std::shared_ptr<NQFetchResultsControllerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<NQFetchResultsControllerDelegate> delegate) {
        delegate_ = std::move(delegate);
        ++delegateGeneration_;
    }
    // Raised by every setDelegate (what the proxy's batch hold is checked against).
    uint64_t delegateGeneration() const { return delegateGeneration_; }

    bool skipDataDiffChange() const { return skipDataDiffChange_; }
    void setSkipDataDiffChange(bool skip) { skipDataDiffChange_ = skip; }

    // The newest live synced copy (nullptr when none), and every live copy in creation order.
    std::shared_ptr<NQBaseFetchedResultsController> child() const;
    std::vector<std::shared_ptr<NQBaseFetchedResultsController>> children() const;
    // Whether a synced copy was ever made (live or not): without one, events go to the delegate only.
    bool hasMadeCopies() const { return !children_.empty(); }

    NQFetchedResultsControllerDelegateProxy& realDeleagte() { return proxy_; }

    virtual size_t numberOfSections() const { return 1; }
    // What a section stands for (the stack answers its member as a Value reference); null by default.
    virtual Value representingObjectForSection(size_t section) const { return Value(); }
    virtual Value representingKeyForSection(size_t section) const { return Value(); }
    virtual size_t numberOfObjectsInSection(size_t section) const { return 0; }
    virtual NQObject objectAtIndexPath(IndexPath indexPath) const { return NQObject(); }
    virtual std::optional<IndexPath> indexPathForObject(const NQObject& object) const { return std::nullopt; }
    virtual std::optional<IndexPath> indexPathForObjectWithSameIdentifierWithObject(const NQObject& object) const {
        return std::nullopt;
    }
    // Each call completes exactly once, with no error or with an error (a null completion is
    // allowed). The base completes at once with no error and changes nothing.
    virtual void refreshWithCompletion(Completion<> completion);
    virtual void loadMoreWithCompletion(Completion<> completion);
    virtual bool hasMore() const { return false; }
    // YES when fetchedObjects holds at least one row.
    virtual bool hasContent() const;
    void deleteObject(const NQObject& object) { deleteObjects({object}); }
    virtual void deleteObjects(const NQObjectArray& objects) {}
    // Whether two rows are the same item; the base answers the rows' own equality.
    virtual NQItemComparator itemHasSameIdentifierComparator() const;
    // The rows of section 0; empty when the list has no section.
    virtual NQObjectArray arrayOfObjectsInFirstSection() const;
    // Every row of every section in order, through objectAtIndexPath, without null rows.
    NQObjectArray fetchedObjects() const;

private:
    std::weak_ptr<NQFetchResultsControllerDelegate> delegate_;
    std::vector<std::weak_ptr<NQBaseFetchedResultsController>> children_;
    uint64_t delegateGeneration_ = 0;
    bool skipDataDiffChange_ = false;
    NQFetchedResultsControllerDelegateProxy proxy_{this};
};

}  // namespace rh
