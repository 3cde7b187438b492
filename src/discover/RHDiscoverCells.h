// The discover area's cells:
//   RHTopSongCell ("topSongCell"): a top-song chart row (`RHOTopSong`): rank, cover, title, artist,
//     best klipster; a tap opens the song page (entrance type 1) by link.
//   RHTopUserCell ("topUserCell"): a top-user chart row (`RHOUser`): rank, avatar, nickname, likes
//     in the short count form; a tap opens the profile by link.
//   RHTopicCollectionViewCell: a hashtag of the grids and strips (`KlippetTag`): picture and "#name";
//     the hashtag is attached to the cell as its userdata for the grid to read back on a tap.
//   RHHappeningNowCollectionViewCell: a klippet thumbnail of the grids (`Klippet`): the draft mark
//     for a klippet made on the device, the photo mark for a service photo or live moment; while it
//     shows a klippet it watches the animated-cover setting (current value at once, then each
//     write) and loads the animated cover when there is one and the gate allows, else the first
//     frame. One watch serves the cell's life (made at its first klippet, holding the cell weakly);
//     from prepareForReuse until the next klippet it asks for nothing. What the square shows of a
//     klippet (RHHappeningNowCellContent: marks and the picture the gate chose) is read once; a grid
//     that keeps it per row hands it over without reading the klippet again.
//   RHSocialFriendsTableViewCell ("socialCell"): an icon and a name, filled by its screen.
//
// Link values are percent-encoded (discoverLinkValue): a service value holding "&", "=", "#" or a
// space cannot add, replace or cut link parameters.
//
// Missing pictures show the cell's placeholder; missing texts show empty labels. Main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "discover/RHCellConifg.h"
#include "platform/base/Observable.h"
#include "platform/ui/TableView.h"
#include "platform/ui/Widgets.h"
#include "widgets/ImageCache.h"
#include "widgets/RHKlippetThumbnailCell.h"
#include "widgets/SharedWidgets.h"
#include "widgets/UIHelpers.h"

namespace rh {

class Klippet;
class KlippetTag;
class RHOTopSong;
class RHOUser;
class RHSchemeTarget;

// A value as it goes into a "reelhop://" link: UTF-8 percent-encoding of everything but
// letters, digits and "-._~".
std::string discoverLinkValue(std::string_view value);
// The model a chart row holds (a model row or a stored key-value object), or null.
template <class T>
std::shared_ptr<const T> discoverRowModel(const NQObject& row) {
    if (auto model = row.modelAs<T>()) return model;
    if (const auto& kv = row.keyValueObject()) return kv->as<T>();
    return nullptr;
}
// The posting object of a cell's links: the delegate of its enclosing table when it posts links.
std::shared_ptr<RHSchemeTarget> discoverCellLinkSender(const View& cell);

class RHTopSongCell : public TableViewCell, public RHCellConifg {
public:
    static constexpr const char* kReuseIdentifier = "topSongCell";
    explicit RHTopSongCell(Style style = Style::Default, const std::string& reuseIdentifier = kReuseIdentifier);

    bool configureWithIndexPathObject(IndexPath indexPath, const NQObject& object) override;
    std::optional<double> rowHeightObject(IndexPath, const NQObject&) override;
    bool respondsToClicked() const override { return true; }
    bool clicked() override;
    // The link clicked posts for the shown song ("" without one).
    std::string songLink() const;

    std::shared_ptr<Label> seqLabel, trackName, trackAuthor, championNickname;
    std::shared_ptr<ImageView> iconView;
    ImagePtr placeHolderImage;
    std::shared_ptr<const RHOTopSong> dic;

    void layoutSubviews() override;
};

class RHTopUserCell : public TableViewCell, public RHCellConifg {
public:
    static constexpr const char* kReuseIdentifier = "topUserCell";
    explicit RHTopUserCell(Style style = Style::Default, const std::string& reuseIdentifier = kReuseIdentifier);

    bool configureWithIndexPathObject(IndexPath indexPath, const NQObject& object) override;
    std::optional<double> rowHeightObject(IndexPath, const NQObject&) override;
    bool respondsToClicked() const override { return true; }
    bool clicked() override;
    std::string profileLink() const;

    std::shared_ptr<Label> seqLabel, winnerNickname, heartsNum;
    std::shared_ptr<ImageView> iconView;
    ImagePtr placeHolderImage;
    std::shared_ptr<const RHOUser> dic;

    void layoutSubviews() override;
};

class RHTopicCollectionViewCell : public UserDataCollectionViewCell, public RHCellConifg {
public:
    static constexpr const char* kReuseIdentifier = "topicCell";
    explicit RHTopicCollectionViewCell(Rect frame = {});

    bool configureWithIndexPathObject(IndexPath indexPath, const NQObject& object) override;
    void configureWithIndexPath(IndexPath indexPath, const std::shared_ptr<KlippetTag>& tag);
    const std::optional<IndexPath>& indexPath() const { return indexPath_; }
    // The hashtag attached as userdata (null when none).
    std::shared_ptr<KlippetTag> tag() const;

    std::shared_ptr<ImageView> imageview;
    std::shared_ptr<Label> tagLabel;
    ImagePtr placeHolderImage;

    void layoutSubviews() override;

private:
    std::optional<IndexPath> indexPath_;
};

// What a happening-now square shows of its klippet, read from the klippet once: the klippet, its
// marks and the picture the animated-cover gate chose when it was read.
struct RHHappeningNowCellContent {
    std::shared_ptr<Klippet> klippet;
    std::optional<std::string> picture;
    bool draftMark = false;  // made on the device
    bool photoMark = false;  // a service photo or live moment
    // What the image cache's memory answered for `picture` when a square last showed it (a kept
    // row shows it again without a look-up while that answer stands).
    mutable ImageMemoryHit pictureHit;

    static RHHappeningNowCellContent of(const std::shared_ptr<Klippet>& klippet);
    // The same with the gate's answer asked already (a grid asks it once for all its rows).
    static RHHappeningNowCellContent of(const std::shared_ptr<Klippet>& klippet, bool coversAllowed);
};

class RHHappeningNowCollectionViewCell : public RHKlippetThumbnailCell, public RHCellConifg {
public:
    static constexpr const char* kReuseIdentifier = "happeningNowCell";
    explicit RHHappeningNowCollectionViewCell(Rect frame = {});

    bool configureWithIndexPathObject(IndexPath indexPath, const NQObject& object) override;
    void configureWithIndexPath(IndexPath indexPath, const std::shared_ptr<Klippet>& klippet);
    // The same with the klippet read already (what configureWithIndexPath reads first).
    void configureWithContent(IndexPath indexPath, const RHHappeningNowCellContent& content);
    const std::shared_ptr<Klippet>& object() const { return object_; }
    const std::optional<IndexPath>& indexPath() const { return indexPath_; }
    // The picture asked for now: the animated cover when there is one and the gate allows it,
    // else the first frame.
    static std::optional<std::string> pictureLocation(const Klippet& klippet);
    static std::optional<std::string> pictureLocation(const Klippet& klippet, bool coversAllowed);
    // Whether the gate lets animated covers show now.
    static bool coversAllowed();

    std::shared_ptr<Label> dateLabel;  // not filled by the cell
    // How many pictures the watch asked for since the last configuration (tests read it).
    int pictureLoads() const { return pictureLoads_; }

    void prepareForReuse() override;
    void layoutSubviews() override;

private:
    // Asks for `picture`, the one the gate chose for object_ (`hit`: what the memory answered for
    // it before, when the picture comes from a kept row).
    void showPicture(const std::optional<std::string>& picture, ImageMemoryHit* hit = nullptr);

    std::shared_ptr<Klippet> object_;
    std::optional<IndexPath> indexPath_;
    Subscription coverWatch_;
    bool following_ = false;  // the watch loads pictures for object_
    int pictureLoads_ = 0;
};

class RHSocialFriendsTableViewCell : public TableViewCell {
public:
    static constexpr const char* kReuseIdentifier = "socialCell";
    explicit RHSocialFriendsTableViewCell(Style style = Style::Default,
                                          const std::string& reuseIdentifier = kReuseIdentifier);
    std::shared_ptr<RHRoundImageView> socialIcon;
    std::shared_ptr<Label> socialNameLabel;
    void layoutSubviews() override;
};

}  // namespace rh
