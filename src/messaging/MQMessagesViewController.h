// The chat screen of one conversation, on the chat view.
//
// MQBaseMessagesViewController owns the look (bubble colours, margins, insets, avatar sizes, font,
// spacing, the "add_picture" accessory, the "your message..." placeholder, the profile and back
// buttons), the input behaviour (a tap on the column ends editing; the return key sends) and the
// full-screen photo viewer (MQPhotoBrowser in a navigation controller, made on first use).
//
// MQMessagesViewController owns the data: the rows are the conversation's messages (20 a page,
// older ones loaded after a 0.5 s rest at the top with the visible bubbles kept in place), their
// values built once per message and dropped when its receive status changes or memory runs low;
// sending text and pictures (from the camera or the library); taps (a failed outgoing message is
// sent again, a failed download fetched again, a picture opened full screen); copy and delete; the
// peer's profile; and the connection status in the title ("connecting..." with a spinner, the
// peer's name, "disconnected", and a "Network Issue" alert offering a new sign-in once the client
// gave up reconnecting while the screen shows).
//
// Only a failed outgoing message is sent again on a tap: a message still on its way (or delivered)
// is left alone, so a picture still uploading is never sent twice.
//
// Without a sender id (nobody signed in, or the messaging client has no account) the screen pops
// itself once its push has ended.
//
// Main thread only.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "messaging/MQConversationModel.h"
#include "messaging/MQMessageViewModel.h"
#include "messaging/MQPhotoBrowser.h"
#include "messaging/MQViewModels.h"
#include "platform/kits/ImagePickerController.h"
#include "platform/uikits/ChatMessagesViewController.h"

namespace rh {

class NavigationController;
class StackView;
class Timer;

// The timestamp text above a chat message: lower case, "AvenirNext-Regular" 10, grey 0.8, centred.
AttributedString mqMessagesTimestampText(Date date);

class MQBaseMessagesViewController : public ChatMessagesViewController,
                                     public RHPhotoBrowserDelegate,
                                     public ImagePickerControllerDelegate {
public:
    using BrowserEntry = std::variant<ImagePtr, std::string>;  // an image or a URL

    ChatBubbleImage outgoingBubbleImageData;
    ChatBubbleImage incomingBubbleImageData;
    std::optional<IndexPath> selectedIndexPathForMenu;

    void setUpUI();
    void back();
    void viewTapped(GestureRecognizer& g);
    void showBrowserWithImages(const std::vector<BrowserEntry>& images);
    std::vector<std::shared_ptr<PhotoBrowserPhoto>>& photos() { return photos_; }
    std::shared_ptr<MQPhotoBrowser> photoBrowser();
    // Reloads the viewer's data each time it is taken for presenting.
    std::shared_ptr<NavigationController> photoNavigationController();
    bool isFirstLoad() const { return firstLoad_; }

    std::shared_ptr<ChatInputToolbar> makeInputToolbar() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewDidLayoutSubviews() override;
    StatusBarStyle preferredStatusBarStyle() const override { return StatusBarStyle::LightContent; }

    // Photo viewer.
    size_t numberOfPhotosInPhotoBrowser(PhotoBrowser&) override { return photos_.size(); }
    std::shared_ptr<PhotoBrowserPhoto> photoBrowserPhotoAtIndex(PhotoBrowser&, size_t index) override {
        return index < photos_.size() ? photos_[index] : nullptr;
    }
    void photoBrowserDidTapPhotoAtIndex(PhotoBrowser& browser, size_t) override;

    void imagePickerControllerDidFinishPickingMediaWithInfo(ImagePickerController&,
                                                            const ImagePickerMediaInfo&) override {}

private:
    bool firstLoad_ = true;
    std::vector<std::shared_ptr<PhotoBrowserPhoto>> photos_;
    std::shared_ptr<MQPhotoBrowser> browser_;
    std::shared_ptr<NavigationController> browserNav_;
    std::shared_ptr<TapGestureRecognizer> viewTap_;
};

class MQMessagesViewController : public MQBaseMessagesViewController {
public:
    static constexpr double kLoadMoreDelay = 0.5;
    static constexpr double kLoadMoreOffset = 10;
    static constexpr double kTitleWidth = 220;
    static constexpr double kTitleHeight = 44;

    // A chat screen of the host's class (the module's own without a host).
    static std::shared_ptr<MQMessagesViewController> messagesViewController();

    const std::shared_ptr<MQConversationModel>& conversationModel() const { return conversationModel_; }
    void setConversationModel(std::shared_ptr<MQConversationModel> model) { conversationModel_ = std::move(model); }
    bool loadingMore() const { return loadingMore_; }
    const std::shared_ptr<Timer>& loadMoreTimer() const { return loadMoreTimer_; }
    const std::shared_ptr<MQReachabilityViewModel>& rvm() const { return rvm_; }
    size_t cachedItemCount() const { return cachedItem_.size(); }

    void showProfile();
    void handleMessageTapped(const std::shared_ptr<MQMessageViewModel>& vm);
    void loadEarlierMessages();
    void loadMoreTimerFired();

    // The title view's parts.
    // A StackView: left spacer, spinner, label, right spacer.
    const std::shared_ptr<StackView>& titleView() const { return titleView_; }
    const std::shared_ptr<Label>& titleLabel() const { return titleLabel_; }
    const std::shared_ptr<ActivityIndicatorView>& titleSpinner() const { return spinner_; }

    // Chat view.
    size_t numberOfMessages() override;
    ChatMessagePtr messageDataForItemAtIndexPath(IndexPath path) override;
    std::optional<ChatBubbleImage> messageBubbleImageDataForItemAtIndexPath(IndexPath path) override;
    ImagePtr avatarImageDataForItemAtIndexPath(IndexPath) override { return nullptr; }
    std::optional<AttributedString> attributedTextForCellTopLabelAtIndexPath(IndexPath path) override;
    double heightForCellTopLabelAtIndexPath(IndexPath path) override;
    std::shared_ptr<CollectionViewCell> cellForItemAtIndexPath(IndexPath path) override;
    bool shouldHighlightItemAtIndexPath(IndexPath) override { return false; }
    bool shouldShowMenuForItemAtIndexPath(IndexPath path) override;
    void performAction(const std::string& action, IndexPath path) override;
    void didPressSendButton(const std::string& text, const std::string& senderId, const std::string& senderDisplayName,
                            Date date) override;
    void didPressAccessoryButton(Button&) override;
    void didDeleteMessageAtIndexPath(IndexPath path) override;
    void didTapAvatarImageView(ImageView&, IndexPath path) override;
    void didTapMessageBubbleAtIndexPath(IndexPath path) override;
    void didTapCellAtIndexPath(IndexPath path, Point touchLocation) override;
    void headerDidTapLoadEarlierMessagesButton() override {}
    void setCollectionViewInsetsTopValue(double top, double bottom) override;

    std::optional<bool> textViewShouldChangeTextInRangeReplacementText(TextView&, TextRange,
                                                                       const std::string& text) override;
    void scrollViewDidScroll(ScrollView& sv) override;
    void imagePickerControllerDidFinishPickingMediaWithInfo(ImagePickerController& picker,
                                                            const ImagePickerMediaInfo& info) override;

    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    void didReceiveMemoryWarning() override;

private:
    std::shared_ptr<MQMessageViewModel> messageAt(size_t row);
    void buildTitleView();
    void showStatus(const std::string& status);
    void layoutTitle();
    void presentPicker(ImagePickerSourceType source);

    std::shared_ptr<MQConversationModel> conversationModel_;
    bool loadingMore_ = false;
    bool popWhenShown_ = false;
    bool reloadQueued_ = false;
    std::shared_ptr<Timer> loadMoreTimer_;
    std::shared_ptr<MQReachabilityViewModel> rvm_;
    std::map<std::string, ChatMessagePtr> cachedItem_;
    std::map<std::string, Subscription> receiveBindings_;
    std::map<std::string, Subscription> displayBindings_;  // pictures without anything to show yet
    Subscription newMessageBinding_, newStatusBinding_, statusBinding_, moreBinding_;
    std::shared_ptr<StackView> titleView_;
    std::shared_ptr<View> leftSpacer_, rightSpacer_;
    std::shared_ptr<Label> titleLabel_;
    std::shared_ptr<ActivityIndicatorView> spinner_;
    std::shared_ptr<View> loadSnapshot_;
};

// The alert shown when the messaging client gives up reconnecting: "try again" logs in anew.
void mqShowConnectionFailedAlert();

}  // namespace rh
