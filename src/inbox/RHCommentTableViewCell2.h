// RHCommentTableViewCell2: one comment of the comment list (reuse identifier "commentCell2"), built
// in code. The commenter's round avatar (36 pt at 10, 14) with the featured badge, the name (at 56,
// 14, 15 high) with the heart and the like count right of it, the text below (at 56, 29) as wide as
// `commentWidth()` with #tag and @handle links, the promoted mark, and for the kinds that stand for
// a klippet made from this one (4 duet, 5 inspired, 6 reklipped sound) their sentence and a 50 pt
// thumbnail 10 pt from the right.
//
// It also carries out the list's per-comment actions: like or unlike (optimistic, never rolled
// back; kinds 4 to 6 with a `refId` also like that klippet), promote or demote, delete (after a
// confirmation; optimistic, undone on failure, always on the comment and klippet taken when
// "Delete" was pressed) and report (the reason typed in the text-input sheet). Links go to the
// router with the comment list as sender; values in them are percent-encoded.
//
// Rows are saved to the server-data store, whose change events redraw them through the list.
// Main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/base/Observable.h"
#include "platform/ui/TableView.h"
#include "widgets/SharedWidgets.h"
#include "widgets/TextHelpers.h"

namespace rh {

class Comment;
class Klippet;

class RHCommentTableViewCell2 : public TableViewCell {
public:
    static constexpr const char* kReuseIdentifier = "commentCell2";
    static constexpr double kTextWidth = 255;
    static constexpr double kThumbnailTextWidth = 200;
    static constexpr double kTextTop = 29;
    static constexpr double kBottomMargin = 14;

    explicit RHCommentTableViewCell2(Style style = Style::Default, const std::string& reuseIdentifier = kReuseIdentifier);

    // Kinds 4, 5 and 6 show a thumbnail and a fixed sentence.
    static bool showsKlippet(int32_t commentType);
    // The sentence of kinds 4 to 6; nullopt for the others.
    static std::optional<std::string> sentenceForType(int32_t commentType);

    void setUp();
    void configureWithIndexPath(IndexPath indexPath, const std::shared_ptr<Comment>& comment);
    void updateCommentFeaturedLabel();
    void updateCommentIcons();

    void likeComment();
    void featureComment();
    void deleteComment();
    void flagComment();
    void userAvatarImageViewTapped();
    void linkTapped(const std::string& url);
    void thumbnailTapped();

    const std::optional<IndexPath>& indexPath() const { return indexPath_; }
    const std::shared_ptr<Comment>& comment() const { return comment_; }
    const std::shared_ptr<Klippet>& klippet() const { return klippet_; }
    void setKlippet(std::shared_ptr<Klippet> klippet) { klippet_ = std::move(klippet); }
    double commentWidth() const { return commentWidth_; }

    const std::shared_ptr<ImageView>& userAvatarImageView() const { return avatar_; }
    const std::shared_ptr<Label>& nicknameLabel() const { return nickname_; }
    const std::shared_ptr<AttributedLabel>& commentsLabel() const { return text_; }
    const std::shared_ptr<Label>& likeNumLabel() const { return likeNum_; }
    const std::shared_ptr<Label>& likeLabel() const { return heart_; }
    const std::shared_ptr<RHTappedImageView>& klippetThumbnailImageView() const { return thumbnail_; }
    const std::shared_ptr<RHTappedLabel>& commentFeaturedLabel() const { return featuredMark_; }
    const std::shared_ptr<ImageView>& featuredImageView() const { return featuredBadge_; }
    // The address the thumbnail was last asked to load ("" for none).
    const std::string& thumbnailLocation() const { return thumbnailLocation_; }

    void prepareForReuse() override;
    void layoutSubviews() override;

private:
    std::weak_ptr<RHCommentTableViewCell2> weakSelf();
    void loadThumbnail(bool animatedCoverSetting);
    // The comment list the row is in (its table's data source), as the links' sender.
    std::shared_ptr<class ViewController> listController() const;

    std::optional<IndexPath> indexPath_;
    std::shared_ptr<Comment> comment_;
    std::shared_ptr<Klippet> klippet_;
    double commentWidth_ = kTextWidth;

    std::shared_ptr<ImageView> avatar_;
    std::shared_ptr<Label> nickname_;
    std::shared_ptr<AttributedLabel> text_;
    std::shared_ptr<Label> likeNum_;
    std::shared_ptr<Label> heart_;
    std::shared_ptr<RHTappedImageView> thumbnail_;
    std::shared_ptr<RHTappedLabel> featuredMark_;
    std::shared_ptr<ImageView> featuredBadge_;
    std::string thumbnailLocation_;
    Subscription coverObservation_;
};

}  // namespace rh
