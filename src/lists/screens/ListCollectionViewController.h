// ListCollectionViewController: a view controller whose view is a collection view (flow layout)
// and which is that view's data source and delegate: the collection counterpart of the kit's
// TableViewController, which the grid screens stand on.
//
// Main thread only.
#pragma once

#include <memory>

#include "platform/ui/CollectionView.h"
#include "platform/ui/ViewController.h"

namespace rh {

class ListCollectionViewController : public ViewController,
                                     public CollectionViewDataSource,
                                     public CollectionViewDelegate {
public:
    // The layout the collection view is made with (a new flow layout when null).
    explicit ListCollectionViewController(std::shared_ptr<CollectionViewFlowLayout> layout = nullptr);
    std::shared_ptr<CollectionView> collectionView();
    CollectionViewFlowLayout& collectionViewLayout() const { return *layout_; }

    // A collection view the size of the screen, with this controller as source and delegate.
    void loadView() override;

private:
    std::shared_ptr<CollectionViewFlowLayout> layout_;
};

}  // namespace rh
