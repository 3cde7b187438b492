// RHLibraryViewController ("Profile" "library"): a grid of the signed-in user's own klippets as the
// own-data store keeps them ("my library"), with a cog that pushes "Profile" "settings". A tab's
// screen that nothing in the app opens: only its scene is registered.
//
// - The list is an RHMyKlippetFetchResultsController (the own-data store's klippets of the session's
//   user id with a movie, newest first); it sends no requests, so the screen neither refreshes it
//   when it loads nor offers pull-to-refresh or infinite scrolling.
// - The title is "my library", with the count in brackets once there are rows; with none the grid's
//   background view is the placeholder (a camera glyph over "no klippet yet"), made once and removed
//   with the first row. The title follows every change of the list.
// - A selected cell presents "Shared" "nonfeeds" (RHKlippetViewerScreen) in a new navigation
//   controller over a new own-klippet list, at the cell's index path, with song pages allowed and
//   the library's action bar.
// - fetchRemoteLibraryToLocal: the session's bid is read on the main thread; the global queue finds
//   in its own context the oldest published own klippet (server id above 0, a movie, authored by
//   that bid) and asks "rest/v2/klippets/mine" on the own-data client, before that klippet's
//   creation date (or without a date when there is none), mapped into the own-data store. Without a
//   bid nothing is asked. The grid follows the store.
//
// RHLibraryCollectionViewCell ("libraryCell"): one thumbnail. A service klippet ("RHServer") loads
// its first frame from the first frame's full URL through the image loader; any other shows the
// file at the first frame's full path, read directly (a file that does not decode leaves the
// placeholder). The generic placeholder shows first.
//
// Main thread only.
#pragma once

#include <memory>
#include <optional>

#include "lists/screens/RHFetchResultsCollectionViewController.h"
#include "platform/foundation/IndexPath.h"
#include "platform/ui/CollectionView.h"
#include "platform/ui/Widgets.h"

namespace rh {

class Klippet;

class RHLibraryCollectionViewCell : public CollectionViewCell {
public:
    static constexpr const char* kReuseIdentifier = "libraryCell";

    explicit RHLibraryCollectionViewCell(Rect frame = {});

    void configureWithIndexPath(const IndexPath& indexPath, const std::shared_ptr<Klippet>& klippet);
    const std::shared_ptr<Klippet>& object() const { return object_; }
    const std::optional<IndexPath>& indexPath() const { return indexPath_; }

    std::shared_ptr<ImageView> thumbnailImageView;

    void layoutSubviews() override;

private:
    std::shared_ptr<Klippet> object_;
    std::optional<IndexPath> indexPath_;
};

class RHLibraryViewController : public RHFetchResultsCollectionViewController {
public:
    static constexpr const char* kSceneIdentifier = "library";
    static constexpr const char* kTitleKey = "my library";

    RHLibraryViewController();
    static void registerScene();

    void awakeFromNib() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;

    void updateTitle();
    void openSettings();
    void fetchRemoteLibraryToLocal();

    // The installed placeholder (nullptr when rows show).
    const std::shared_ptr<View>& placeholderView() const { return placeholder_; }
    std::shared_ptr<BarButtonItem> settingsBarButton;

    std::shared_ptr<CollectionViewCell> configureCell(std::shared_ptr<CollectionViewCell> cell, IndexPath indexPath,
                                                      const NQObject& object) override;
    std::optional<std::string> cellIdentifier() override { return std::string(RHLibraryCollectionViewCell::kReuseIdentifier); }
    void collectionViewDidSelectItemAtIndexPath(CollectionView& grid, IndexPath path) override;
    void controllerDidChangeContent(RHFetchResultsController& controller) override;

private:
    void installPlaceholder();
    std::shared_ptr<View> placeholder_;
};

}  // namespace rh
