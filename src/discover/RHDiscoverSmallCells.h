// Small cells of the discover lists:
//   RHCommUserCell ("commUserCell"): the community screen's own-user row (`User`): avatar (the
//     placeholder without an icon), the featured badge only when `featured` is set and non-zero,
//     nickname, followers and likes as plain decimal numbers (empty when unset). `clicked` posts
//     "reelhop://profile?bid=<encoded bid>" with the enclosing table's delegate as sender.
//   RHTrendingTagCell: a trending hashtag (`KlippetTag`): white name with every "#" removed, the
//     hashtag as the cell's userdata; cell and content background from an eight-colour palette by
//     row modulo 8.
//   RHHashtagPreviewCollectionViewCell: a hashtag preview: the display name unchanged and the cover
//     picture (light-grey placeholder).
//
// Main thread only.
#pragma once

#include <array>
#include <memory>
#include <string>

#include "discover/RHCellConifg.h"
#include "lists/screens/NQFetchedResultsCollectionViewController.h"
#include "platform/ui/TableView.h"
#include "platform/ui/Widgets.h"
#include "widgets/UIHelpers.h"

namespace rh {

class KlippetTag;
class User;

class RHCommUserCell : public TableViewCell, public RHCellConifg {
public:
    static constexpr const char* kReuseIdentifier = "commUserCell";
    explicit RHCommUserCell(Style style = Style::Default, const std::string& reuseIdentifier = kReuseIdentifier);

    bool configureWithIndexPathObject(IndexPath indexPath, const NQObject& object) override;
    bool respondsToClicked() const override { return true; }
    bool clicked() override;
    // The link clicked posts ("" without a user).
    std::string profileLink() const;

    std::shared_ptr<ImageView> iconView, featureView;
    std::shared_ptr<Label> nickName, heartsNum, fansNum;
    std::shared_ptr<User> user;

    void layoutSubviews() override;

private:
    std::shared_ptr<Label> fansIcon_, heartsIcon_;
};

class RHTrendingTagCell : public UserDataCollectionViewCell, public RHCellConifg {
public:
    static constexpr const char* kReuseIdentifier = "myCell";
    explicit RHTrendingTagCell(Rect frame = {});

    // The palette, built once for the process.
    static const std::array<Color, 8>& palette();

    bool configureWithIndexPathObject(IndexPath indexPath, const NQObject& object) override;
    void configureWithIndexPath(IndexPath indexPath, const std::shared_ptr<KlippetTag>& tag);
    std::shared_ptr<KlippetTag> tag() const;

    std::shared_ptr<Label> tagLabel;

    void layoutSubviews() override;
};

class RHHashtagPreviewCollectionViewCell : public NQCollectionViewCell, public RHCellConifg {
public:
    static constexpr const char* kReuseIdentifier = "hashtagPreviewCell";
    explicit RHHashtagPreviewCollectionViewCell(Rect frame = {});

    void configureWithIndexPath(IndexPath indexPath, const NQObject& object) override;
    bool configureWithIndexPathObject(IndexPath indexPath, const NQObject& object) override {
        configureWithIndexPath(indexPath, object);
        return true;
    }

    std::shared_ptr<Label> hashtagTitleLabel;
    std::shared_ptr<ImageView> coverImageView;

    void layoutSubviews() override;
};

}  // namespace rh
