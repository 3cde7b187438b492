#include "lists/NQBaseFetchedResultsController.h"

#include "lists/NQSyncedFetchedResultsController.h"
#include "platform/dispatch/ThreadCheck.h"

namespace rh {

// Proxy

template <class Deliver>
void NQFetchedResultsControllerDelegateProxy::forward(const Deliver& deliver) {
    NQBaseFetchedResultsController* destination = destination_;
    if (!destination) return;
    // Keep the receivers alive while they handle the event: a delegate may drop the list (and with
    // it this proxy) or a copy, and the copies are read after the delegate ran.
    const std::shared_ptr<NQBaseFetchedResultsController> holder = destination->weak_from_this().lock();
    if (auto delegate = destination->delegate()) deliver(*delegate, *destination);
    for (const auto& child : destination->children()) {
        deliver(static_cast<NQFetchResultsControllerDelegate&>(child->realDeleagte()), *child);
    }
}

void NQFetchedResultsControllerDelegateProxy::controllerDidChangeObject(NQBaseFetchedResultsController&,
                                                                        const NQObject& object,
                                                                        std::optional<IndexPath> indexPath,
                                                                        NQFetchedResultsChangeType type,
                                                                        std::optional<IndexPath> newIndexPath) {
    forward([&](NQFetchResultsControllerDelegate& to, NQBaseFetchedResultsController& list) {
        to.controllerDidChangeObject(list, object, indexPath, type, newIndexPath);
    });
}

void NQFetchedResultsControllerDelegateProxy::controllerDidChangeSection(NQBaseFetchedResultsController&,
                                                                         const NQFetchedResultsControllerSection* section,
                                                                         size_t sectionIndex,
                                                                         NQFetchedResultsChangeType type) {
    forward([&](NQFetchResultsControllerDelegate& to, NQBaseFetchedResultsController& list) {
        to.controllerDidChangeSection(list, section, sectionIndex, type);
    });
}

void NQFetchedResultsControllerDelegateProxy::controllerWillChangeContent(NQBaseFetchedResultsController&) {
    forward([](NQFetchResultsControllerDelegate& to, NQBaseFetchedResultsController& list) {
        to.controllerWillChangeContent(list);
    });
}

void NQFetchedResultsControllerDelegateProxy::controllerDidChangeContent(NQBaseFetchedResultsController&) {
    forward([](NQFetchResultsControllerDelegate& to, NQBaseFetchedResultsController& list) {
        to.controllerDidChangeContent(list);
    });
}

void NQFetchedResultsControllerDelegateProxy::controllerRequestReload(NQBaseFetchedResultsController&) {
    forward([](NQFetchResultsControllerDelegate& to, NQBaseFetchedResultsController& list) {
        to.controllerRequestReload(list);
    });
}

void NQFetchedResultsControllerDelegateProxy::didChangeObject(const NQObject& object, std::optional<IndexPath> indexPath,
                                                              NQFetchedResultsChangeType type,
                                                              std::optional<IndexPath> newIndexPath) {
    controllerDidChangeObject(*destination_, object, indexPath, type, newIndexPath);
}

void NQFetchedResultsControllerDelegateProxy::didChangeSection(const NQFetchedResultsControllerSection* section,
                                                               size_t sectionIndex, NQFetchedResultsChangeType type) {
    controllerDidChangeSection(*destination_, section, sectionIndex, type);
}

void NQFetchedResultsControllerDelegateProxy::willChangeContent() { controllerWillChangeContent(*destination_); }
void NQFetchedResultsControllerDelegateProxy::didChangeContent() { controllerDidChangeContent(*destination_); }
void NQFetchedResultsControllerDelegateProxy::requestReload() { controllerRequestReload(*destination_); }

// Base list

NQBaseFetchedResultsController::NQBaseFetchedResultsController() = default;
NQBaseFetchedResultsController::~NQBaseFetchedResultsController() = default;

std::shared_ptr<NQBaseFetchedResultsController> NQBaseFetchedResultsController::syncedFetchedResultsController() {
    RH_DCHECK_MAIN_THREAD();
    auto copy = std::make_shared<NQSyncedFetchedResultsController>(shared_from_this());
    std::erase_if(children_, [](const auto& c) { return c.expired(); });
    children_.push_back(copy);
    return copy;
}

std::shared_ptr<NQBaseFetchedResultsController> NQBaseFetchedResultsController::child() const {
    for (auto it = children_.rbegin(); it != children_.rend(); ++it) {
        if (auto c = it->lock()) return c;
    }
    return nullptr;
}

std::vector<std::shared_ptr<NQBaseFetchedResultsController>> NQBaseFetchedResultsController::children() const {
    std::vector<std::shared_ptr<NQBaseFetchedResultsController>> live;
    live.reserve(children_.size());
    for (const auto& c : children_) {
        if (auto locked = c.lock()) live.push_back(std::move(locked));
    }
    return live;
}

void NQBaseFetchedResultsController::refreshWithCompletion(Completion<> completion) { completion(); }

void NQBaseFetchedResultsController::loadMoreWithCompletion(Completion<> completion) { completion(); }

bool NQBaseFetchedResultsController::hasContent() const { return !fetchedObjects().empty(); }

NQItemComparator NQBaseFetchedResultsController::itemHasSameIdentifierComparator() const {
    return [](const NQObject& a, const NQObject& b) { return a.isEqual(b); };
}

NQObjectArray NQBaseFetchedResultsController::arrayOfObjectsInFirstSection() const {
    NQObjectArray rows;
    if (numberOfSections() == 0) return rows;
    const size_t count = numberOfObjectsInSection(0);
    rows.reserve(count);
    for (size_t row = 0; row < count; ++row) rows.push_back(objectAtIndexPath(IndexPath{0, row}));
    return rows;
}

NQObjectArray NQBaseFetchedResultsController::fetchedObjects() const {
    NQObjectArray rows;
    const size_t sections = numberOfSections();
    for (size_t section = 0; section < sections; ++section) {
        const size_t count = numberOfObjectsInSection(section);
        for (size_t row = 0; row < count; ++row) {
            NQObject object = objectAtIndexPath(IndexPath{section, row});
            if (!object.isNull()) rows.push_back(std::move(object));
        }
    }
    return rows;
}

}  // namespace rh
