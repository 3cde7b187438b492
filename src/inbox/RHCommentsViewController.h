// RHCommentsViewController: the comment sheet of one klippet. The comment list (embed segue
// "commentsTableView2") above an input bar with the signed-in user's avatar and a paste-refusing
// multi-line input whose return key ("Send") posts; over a dark blurred picture of the screen it
// was opened from. Scenes of "Shared": "commentsNavController" (in a navigation controller: the
// modal form) and "commentsVC" (the sheet alone: pushed).
//
// Posting: the text trimmed at both ends; nothing for an empty one; over 240 UTF-16 units the toast
// "%d characters exceed." (2.0 s) and the text stays; else POST "rest/v2/comments" (kind 1, target
// type 11) under a HUD; success empties the input, counts the klippet's comment up and shows the top
// row; a failure keeps the text (the central error handler speaks). "@" opens the mention picker
// (scene "Friends" "atFriendsNav"; without it, logged and the "@" stays); "CommentReply" inserts
// "@handle " at the cursor and focuses the input 0.4 s later. While the keyboard shows, the list
// scrolls up by its height and the mask over the list takes taps (a tap ends editing).
//
// Deep links: "comments" routes to processScheme with "klippet" (a Value::reference to a Klippet,
// in the argument or its "userInfo") or "mbid" (the klippet's public id: stored, else fetched), and
// "present" = "1" for the modal form.
//
// Main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/base/Value.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/TextInput.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Widgets.h"
#include "shell/RHURLSchemaUtil.h"
#include "shell/ShellWidgets.h"
#include "widgets/SharedWidgets.h"

namespace rh {

class Klippet;
class RHCommentsTableViewController;
class User;

class RHCommentsViewController : public ViewController, public TextViewDelegate, public RHSchemeTarget {
public:
    static constexpr const char* kNavSceneIdentifier = "commentsNavController";
    static constexpr const char* kSceneIdentifier = "commentsVC";
    static constexpr const char* kListSegue = "commentsTableView2";
    static constexpr int kSnapshotTag = 8900;
    static constexpr size_t kMaxCommentLength = 240;
    static constexpr double kReplyFocusDelay = 0.4;

    ~RHCommentsViewController() override;

    static std::shared_ptr<RHCommentsViewController> makeFromScene();
    // "commentsNavController", "commentsVC" and the list's placeholder scene; the deep-link handler.
    static void registerScenes();

    // The modal form; answers the sheet at once (nullptr without the scene).
    static std::shared_ptr<RHCommentsViewController> showMe(ViewController& presenter, std::shared_ptr<Klippet> klippet);
    // Pushed onto the presenter's navigation controller; without one, showMe.
    static std::shared_ptr<RHCommentsViewController> showMeWithPush(ViewController& presenter,
                                                                     std::shared_ptr<Klippet> klippet);
    static void processScheme(const Value& argument);

    std::shared_ptr<Klippet> klippet;
    int32_t inputPosition = 0;
    const std::shared_ptr<RHCommentsTableViewController>& commentsVC() const { return commentsVC_; }
    std::shared_ptr<RHSubviewInteractionView> maskView() const { return maskView_.lock(); }
    std::shared_ptr<ScrollView> scrollView() const { return scrollView_.lock(); }
    std::shared_ptr<View> listContainer() const { return listContainer_.lock(); }
    std::shared_ptr<RHPasteDisableTextView> commentInputTextField() const { return input_.lock(); }
    std::shared_ptr<ImageView> userAvatorView() const { return avatar_.lock(); }

    void commentSend();
    void commentReply(const Notification& notification);
    void commentChanged(const Notification& notification);
    void closeSelf();
    void viewFollowingList();
    void selectUser(const std::shared_ptr<User>& user);
    void noSelection();
    void keyboardWillShow(const Notification& notification);
    void keyboardWillHide(const Notification& notification);
    void handleTaponPage();

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewDidDisappear(bool animated) override;
    void prepareForSegue(StoryboardSegue& segue, const std::any& sender) override;
    StatusBarStyle preferredStatusBarStyle() const override { return StatusBarStyle::LightContent; }

    std::optional<bool> textViewShouldChangeTextInRangeReplacementText(TextView& textView, TextRange range,
                                                                       const std::string& text) override;

private:
    std::weak_ptr<RHCommentsViewController> weakSelf();
    static void openSheet(ViewController& presenter, std::shared_ptr<Klippet> klippet, bool modal);
    void focusInput();

    std::shared_ptr<RHCommentsTableViewController> commentsVC_;
    std::weak_ptr<RHSubviewInteractionView> maskView_;
    std::weak_ptr<ScrollView> scrollView_;
    std::weak_ptr<RHPasteDisableTextView> input_;
    std::weak_ptr<ImageView> avatar_;
    std::weak_ptr<View> listContainer_;
    // How far the list and its mask start lower while the keyboard shows: the sheet moves up by
    // the keyboard's height, and the list then stays between the bar and the input over the
    // keyboard, its newest comments in view, instead of moving up behind the bar.
    double listShift_ = 0;
    void shiftListBy(double shift);
    bool focusOnAppear_ = false;
};

}  // namespace rh
