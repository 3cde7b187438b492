// The inbox rows: RHInboxCellBase and its kinds, one per reuse identifier of the type table
// (RHNotifyType.h). Built in code; each row places its views in layoutSubviews and answers
// sizeThatFits with the tallest of avatar 42 + 2 x 6, cover 55 and text stack (at least 31) +
// 2 x 10.
//
// Base layout (points): avatar 42 x 42 at x 10, centred vertically; featured badge 10 x 10 on the
// avatar's top-right corner; cover 55 x 55 on the trailing edge, centred; the text stack (title,
// description, then what a kind appends) 11 after the avatar and 9 before the cover (or the kind's
// trailing control, or the content's edge), centred, at least 31 high, title at least 14 and
// description at least 12, extra height spread between its views. A collapsed view is hidden and
// takes neither width nor its spacing.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Observable.h"
#include "platform/ui/TableView.h"
#include "widgets/SharedWidgets.h"
#include "widgets/TextHelpers.h"

namespace rh {

class RHNotificationViewModel;
class RHFollowRequestNotificationManagerViewModel;
class Button;

class RHInboxCellBase : public TableViewCell {
public:
    static constexpr double kAvatarSide = 42;
    static constexpr double kAvatarLeading = 10;
    static constexpr double kAvatarVerticalMargin = 6;
    static constexpr double kCoverSide = 55;
    static constexpr double kStackLeading = 11;
    static constexpr double kStackTrailing = 9;
    static constexpr double kStackMinHeight = 31;
    static constexpr double kStackVerticalMargin = 10;

    explicit RHInboxCellBase(Style style = Style::Default, const std::string& reuseIdentifier = "inboxbaseCell");

    virtual void configureWithIndexPath(IndexPath indexPath, std::shared_ptr<RHNotificationViewModel> viewModel);
    // The type's fixed texts (translated) into the title and description; types 3, 6 and 7 also
    // the "default_avartar" avatar and the featured badge, 6 the cover collapsed.
    void preparePlaceholder(const RHNotificationViewModel& viewModel);
    void setTitle(const std::string& title);

    const std::shared_ptr<RHRoundImageView>& avatorView() const { return avatar_; }
    const std::shared_ptr<RHRoundImageView>& featuredFlag() const { return featured_; }
    const std::shared_ptr<Label>& titleLabel() const { return title_; }
    const std::shared_ptr<Label>& descriptionLabel() const { return description_; }
    const std::shared_ptr<RHRoundImageView>& itemCoverImageView() const { return cover_; }
    const std::optional<std::string>& userBid() const { return userBid_; }
    const std::optional<std::string>& klippetBid() const { return klippetBid_; }
    const std::optional<IndexPath>& indexPath() const { return indexPath_; }
    void setIndexPath(IndexPath path) { indexPath_ = path; }
    const std::shared_ptr<RHNotificationViewModel>& notificationViewModel() const { return viewModel_; }
    // The address the avatar and the cover were last asked to load.
    const std::optional<std::string>& avatarLocation() const { return avatarLocation_; }
    const std::optional<std::string>& coverLocation() const { return coverLocation_; }
    bool coverCollapsed() const { return coverCollapsed_; }
    void setCoverCollapsed(bool collapsed);
    const std::vector<std::shared_ptr<View>>& arrangedViews() const { return arranged_; }

    void prepareForReuse() override;
    void layoutSubviews() override;
    Size sizeThatFits(Size size) const override;

protected:
    // The view right of the text stack that a kind adds (follow-back button, action label), with
    // its size and its gap to the content's trailing edge.
    struct TrailingControl {
        std::shared_ptr<View> view;
        Size size;
        double trailing = 0;
        double minTop = 0;
    };
    void setTrailingControl(TrailingControl control) { trailing_ = std::move(control); }
    void appendArrangedView(std::shared_ptr<View> view, double minHeight);
    void removeArrangedView(const std::shared_ptr<View>& view);
    void loadCover();
    void clearViewModel() { viewModel_.reset(); }
    void keepViewModel(std::shared_ptr<RHNotificationViewModel> viewModel) { viewModel_ = std::move(viewModel); }
    // Width of the cover slot: 55, or 0 when collapsed (a kind may answer 0 always).
    virtual double coverWidth() const { return coverCollapsed_ ? 0 : kCoverSide; }
    // The text stack's height for a width (the arranged views' fitting heights, at least 31).
    double stackHeightForWidth(double width) const;
    double stackWidthForContentWidth(double contentWidth) const;
    void replaceDescriptionLabel(std::shared_ptr<Label> label);

    std::shared_ptr<RHRoundImageView> avatar_;
    std::shared_ptr<RHRoundImageView> featured_;
    std::shared_ptr<Label> title_;
    std::shared_ptr<Label> description_;
    std::shared_ptr<RHRoundImageView> cover_;
    std::optional<std::string> avatarLocation_;
    std::optional<std::string> coverLocation_;

private:
    std::optional<std::string> userBid_;
    std::optional<std::string> klippetBid_;
    std::optional<IndexPath> indexPath_;
    std::shared_ptr<RHNotificationViewModel> viewModel_;
    bool coverCollapsed_ = false;
    std::vector<std::shared_ptr<View>> arranged_;
    std::vector<double> arrangedMinHeights_;
    std::optional<TrailingControl> trailing_;
};

// Types 1 and 5: a follow-back button right of the text ("followed", "requested", "unfollowed").
class RHInboxFollowedCell : public RHInboxCellBase {
public:
    explicit RHInboxFollowedCell(Style style = Style::Default, const std::string& id = "followingNotification");
    const std::shared_ptr<Button>& btnFollowBack() const { return button_; }
    // The image name the button shows.
    const std::string& followImageName() const { return imageName_; }
    void configureWithIndexPath(IndexPath indexPath, std::shared_ptr<RHNotificationViewModel> viewModel) override;
    void updateFollowStatus();
    void followBack();
    void prepareForReuse() override;

private:
    void showRelation(bool followed, bool requested);
    std::shared_ptr<Button> button_;
    std::string imageName_;
    Subscription relationObservation_;
    Subscription storeObservation_;
};

// Types 0, 3, 6, 7 and 11: the system's own messages, with #tag links in the description.
class RHInboxSystemMessageCell : public RHInboxCellBase {
public:
    explicit RHInboxSystemMessageCell(Style style = Style::Default, const std::string& id = "systemNotification");
    void configureWithIndexPath(IndexPath indexPath, std::shared_ptr<RHNotificationViewModel> viewModel) override;
    const std::shared_ptr<AttributedLabel>& linkLabel() const { return linkDescription_; }
    bool hasLink() const;
    void clickFirstLink();
    void linkTapped(const std::string& url);
    void prepareForReuse() override;

protected:
    void applyMessage(const RHNotificationViewModel& viewModel);
    std::shared_ptr<AttributedLabel> linkDescription_;
};

// Type 0 with a link and no picture: a pointing-hand action label that opens the link.
class RHInboxSystemMessageWithBtCell : public RHInboxSystemMessageCell {
public:
    explicit RHInboxSystemMessageWithBtCell(Style style = Style::Default,
                                            const std::string& id = "systemNotificationWithBt");
    void configureWithIndexPath(IndexPath indexPath, std::shared_ptr<RHNotificationViewModel> viewModel) override;
    const std::shared_ptr<Label>& actionLabel() const { return actionLabel_; }
    void actionLabelTaped();

protected:
    double coverWidth() const override { return 0; }

private:
    std::shared_ptr<Label> actionLabel_;
};

// Types 9, 10 and 12: the comment under the description.
class RHInboxCmtBaseCell : public RHInboxCellBase {
public:
    explicit RHInboxCmtBaseCell(Style style = Style::Default, const std::string& id = "klippetCommtedNotification");
    void configureWithIndexPath(IndexPath indexPath, std::shared_ptr<RHNotificationViewModel> viewModel) override;
    const std::shared_ptr<Label>& cmtLabel() const { return comment_; }

private:
    std::shared_ptr<Label> comment_;
};

// Types 13 and 20: a "start duet" button under the description that runs the list's duet action.
class RHInboxMetionKlippetCell : public RHInboxCellBase {
public:
    explicit RHInboxMetionKlippetCell(Style style = Style::Default, const std::string& id = "klippetMentioned");
    std::function<void()> duetButtonBlock;
    const std::shared_ptr<Button>& duetButton() const { return duetButton_; }
    void startDuet();
    void prepareForReuse() override;

private:
    std::shared_ptr<View> container_;
    std::shared_ptr<Button> duetButton_;
};

// Type 15: the newest follow request with the number of pending requests on a badge.
class RHInboxFollowRequestSummaryCell : public RHInboxCellBase {
public:
    explicit RHInboxFollowRequestSummaryCell(Style style = Style::Default, const std::string& id = "userFollowRequire");
    void configureWithIndexPath(IndexPath indexPath, std::shared_ptr<RHNotificationViewModel> viewModel) override;
    const std::shared_ptr<Button>& followRequestsBadge() const { return badge_; }
    void prepareForReuse() override;
    void layoutSubviews() override;

private:
    std::shared_ptr<Button> badge_;
    std::shared_ptr<RHFollowRequestNotificationManagerViewModel> countModel_;
    Subscription countObservation_;
};

// Any type outside 0 to 23: the upgrade message; keeps no view model and no bids.
class RHInboxUnknownCell : public RHInboxCellBase {
public:
    explicit RHInboxUnknownCell(Style style = Style::Default, const std::string& id = "unknownNotification");
    void configureWithIndexPath(IndexPath, std::shared_ptr<RHNotificationViewModel>) override {}
};

// Types 16, 19 and 22: the base row that never shows a picture (the cover is 0 wide).
class RHSimpleMessageCell : public RHInboxCellBase {
public:
    explicit RHSimpleMessageCell(Style style = Style::Default, const std::string& id = "simpleMessageCell");

protected:
    double coverWidth() const override { return 0; }
};

// Registers the nine row kinds under their identifiers.
void registerInboxCells(TableView& table);

}  // namespace rh
