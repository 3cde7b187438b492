// RHMusicTagCollectionViewController (scene "seleceMusicTag"): the picker's online side: a grid of
// the service's sound categories (two square cells a line, filling the width: 150 points at 320) under a header with the catalogue
// search bar ("ui-show-search"). A category opens its song list; the search button (or a tap or pan
// on the dimming layer) searches the catalogue into an embedded song list over the grid (the
// music-server search in China mode). A keyword equal to the last one sends nothing.
//
// Main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "lists/screens/RHFetchResultsCollectionViewController.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/TextInput.h"
#include "platform/ui/Widgets.h"

namespace rh {

class RHSelectMusicViewController;
class Tag;

class RHMusicTagCollectionViewCell : public CollectionViewCell {
public:
    RHMusicTagCollectionViewCell();
    void configureWithIndexPathObject(IndexPath indexPath, std::shared_ptr<Tag> tag);
    const std::shared_ptr<Tag>& object() const { return object_; }
    IndexPath indexPath() const { return indexPath_; }
    std::shared_ptr<ImageView> thumbnailImageView() const { return thumbnail_; }
    std::shared_ptr<Label> tagLabel() const { return label_; }

private:
    std::shared_ptr<Tag> object_;
    IndexPath indexPath_{0, 0};
    std::shared_ptr<ImageView> thumbnail_;
    std::shared_ptr<ActivityIndicatorView> downloadingIndicator_;
    std::shared_ptr<Label> label_;
};

class RHMusicTagHeaderView : public ReusableView {
public:
    RHMusicTagHeaderView();
    std::shared_ptr<SearchBar> searchBar() const { return searchBar_; }

private:
    std::shared_ptr<SearchBar> searchBar_;
};

class RHMusicTagCollectionViewController : public RHFetchResultsCollectionViewController, public SearchBarDelegate {
public:
    static constexpr const char* kSceneIdentifier = "seleceMusicTag";
    static std::shared_ptr<RHMusicTagCollectionViewController> makeFromScene();
    RHMusicTagCollectionViewController();

    const std::shared_ptr<RHMusicTagHeaderView>& headerView() const { return headerView_; }
    const std::shared_ptr<RHSelectMusicViewController>& searchResultsTableViewController() const { return results_; }
    const std::shared_ptr<ProgressHUD>& hud() const { return hud_; }
    const std::optional<std::string>& lastSearchKey() const { return lastSearchKey_; }
    const std::shared_ptr<View>& searchOverlay() const { return searchOverlay_; }

    void showSearchBar(bool show);
    void reSearch();
    void viewWillHide();
    void back();

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewDidDisappear(bool animated) override;
    StatusBarStyle preferredStatusBarStyle() const override { return StatusBarStyle::LightContent; }

    std::optional<std::string> cellIdentifier() override { return std::string("musicTagCollectionCell"); }
    std::shared_ptr<CollectionViewCell> configureCell(std::shared_ptr<CollectionViewCell> cell, IndexPath indexPath,
                                                      const NQObject& object) override;
    std::shared_ptr<ReusableView> collectionViewViewForSupplementaryElementOfKind(CollectionView&, std::string_view kind,
                                                                                  IndexPath path) override;
    void collectionViewDidSelectItemAtIndexPath(CollectionView& grid, IndexPath path) override;
    void scrollViewDidScroll(ScrollView& scrollView) override;

    void searchBarTextDidBeginEditing(SearchBar&) override;
    void searchBarSearchButtonClicked(SearchBar&) override;

private:
    std::shared_ptr<RHMusicTagCollectionViewController> self();
    void removeOverlay();

    std::shared_ptr<RHMusicTagHeaderView> headerView_;
    std::shared_ptr<RHSelectMusicViewController> results_;
    std::shared_ptr<ProgressHUD> hud_;
    std::optional<std::string> lastSearchKey_;
    std::shared_ptr<View> searchOverlay_;
    bool showSearch_ = true;
};

}  // namespace rh
