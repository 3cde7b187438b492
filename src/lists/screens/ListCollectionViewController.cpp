/*
 * Builds a collection view as the controller's root view and wires the controller to it as data
 * source and delegate.
 */
#include "lists/screens/ListCollectionViewController.h"

#include "platform/ui/Window.h"

namespace rh {

ListCollectionViewController::ListCollectionViewController(std::shared_ptr<CollectionViewFlowLayout> layout)
    : layout_(layout ? std::move(layout) : std::make_shared<CollectionViewFlowLayout>()) {}

void ListCollectionViewController::loadView() {
    auto grid = std::make_shared<CollectionView>(Screen::mainBounds(), layout_);
    grid->setAutoresizingMask(Autoresizing::FlexibleWidth | Autoresizing::FlexibleHeight);
    setView(grid);
    // One shared pointer to this object is cast to both roles, so the controller must already be
    // owned by a shared_ptr when its view loads.
    auto self = std::dynamic_pointer_cast<ListCollectionViewController>(shared_from_this());
    grid->setDataSource(std::static_pointer_cast<CollectionViewDataSource>(self));
    grid->setDelegate(std::static_pointer_cast<CollectionViewDelegate>(self));
}

std::shared_ptr<CollectionView> ListCollectionViewController::collectionView() {
    return std::dynamic_pointer_cast<CollectionView>(view());
}

}  // namespace rh
