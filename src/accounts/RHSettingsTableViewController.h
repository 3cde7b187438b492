// RHSettingsTableViewController ("Profile" "settings"): the signed-in user's settings on the kit's
// static table. Sections: 0 lists and language (blocked users "blocklist", best fans "bfflist", the
// hidden post-notification list "postNotification", the language row presenting "Profile"
// "chooseLanguageNav"); 1 privacy (private account, only friends may message, duet, hide location,
// animated covers; footer on private accounts); 2 outreach (invite, the three follow rows, rate,
// feedback, merchandise); 3 legal pages ("termOfUse", "privacy", "copyright"), clear cache, sign
// out, delete account (footer "\nv<version> (<build>)").
//
// Privacy switches write the session field, disable the switch (both privacy switches for the
// private account, which also turns "only friends" on when it goes on) and send the whole session
// with one edit request on RHClient::sharedClient(). Success copies the answer's "result" into the
// session and runs the switch's follow-up (messaging's privateChat, the follow-request conversion,
// the post-location permission). A failure puts the switch(es) and the session field(s) back and
// saves the session, so a setting the service refused is neither shown nor sent by a later edit;
// the session is put back also when the screen has gone. Switches read the session only at load.
//
// Outreach (RHSettingsOutreach.cpp): invitations through AccountsSeams::invitations(); Facebook,
// Instagram, QQ and WeChat open their apps (Application::canOpenURL / openURL); Twitter and Weibo
// sign the linked account in and ask the sharing kit to follow the service's account (the account's
// answer comes on the kit's thread: handled on the main queue); the feedback mail over the resource
// "email_template.et"; the merchandise page. Settings of Config.json: "facebookPageId",
// "facebookPageURL", "twitterScreenName", "weiboAccountName", "instagramOfficialAccount",
// "qqGroupNumber", "qqGroupKey", "wechatAccount", "merchandiseURL", "supportEmail".
//
// Main thread only; request and alert blocks hold the screen weakly.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/kits/FacebookSharing.h"
#include "platform/ui/MailComposeViewController.h"
#include "platform/ui/TableView.h"
#include "platform/ui/Widgets.h"

namespace rh {

class ImageView;
class Label;

class RHSettingsTableViewController : public TableViewController,
                                      public MailComposeViewControllerDelegate,
                                      public FacebookAppInviteDialogDelegate {
public:
    static constexpr const char* kSceneIdentifier = "settings";
    static constexpr const char* kLanguageNavSceneIdentifier = "chooseLanguageNav";
    static constexpr const char* kTestBundleIdentifier = "com.corvexapp.reelhop.test";
    static constexpr double kTopInset = -35;

    RHSettingsTableViewController();
    static void registerScenes();

    // Outlets.
    std::shared_ptr<Label> clearCacheLabel, twitterLabel, weiboLabel, facebookLabel, weixinLabel, qqLabel, instagramLabel;
    std::shared_ptr<ImageView> facebookIcon, weixinIcon, twitterIcon, weiboIcon, qqIcon, instagramIcon;
    std::shared_ptr<Switch> duetPermissionSwitch, privateAccSwitch;
    std::shared_ptr<TableViewCell> allowStrangerChatCell;
    std::shared_ptr<Switch> onlyFriendsCanChatSwitch, gifSwitch, hideLocationSwitch;
    std::shared_ptr<TableViewCell> postNotificationCell, inviteCell, raterCell, feedBackCell, facebookCell, twitterCell,
        qqCell, shirtCell, clearCacheCell, logoutCell, deleteAccountCell, blockListCell, gifCoverCell;
    std::shared_ptr<TableViewCell> bffCell, languageCell, termsCell, privacyCell, copyrightCell;
    std::shared_ptr<TableViewCell> privateAccCell, duetCell, hideLocationCell;

    // Actions.
    void privateAccountSet();
    void duetPermissionSet();
    void allowStrangerChatChanged();
    void hideLocationChanged();
    void gifCoverChanged();
    void updateCacheSize();
    void clearCache();
    void turnFollowRequestToFollowing();
    void chooseLanguage();
    void back();

    // Outreach (RHSettingsOutreach.cpp).
    void invite();
    void followFacebook();
    void followWeixin();
    void followTwitter();
    void followWeibo();
    void followInstagram();
    void followQQ();
    void rateApp();
    void feedBack();
    void getTshirt();
    // The feedback mail's body from a template text.
    static std::string feedbackBody(std::string text);

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    StatusBarStyle preferredStatusBarStyle() const override { return StatusBarStyle::LightContent; }
    void prepareForSegue(StoryboardSegue& segue, const std::any& sender) override;

    std::optional<std::string> tableViewTitleForFooterInSection(TableView&, size_t section) override;
    // The footnotes: their text wrapped inside the rows' margins, as tall as it needs.
    std::shared_ptr<View> tableViewViewForFooterInSection(TableView& table, size_t section) override;
    std::optional<double> tableViewHeightForFooterInSection(TableView& table, size_t section) override;
    std::optional<double> tableViewHeightForHeaderInSection(TableView&, size_t section) override;
    void tableViewDidSelectRowAtIndexPath(TableView& table, IndexPath path) override;

    void mailComposeControllerDidFinishWithResult(MailComposeViewController& controller, MailComposeResult result,
                                                  std::optional<Error> error) override;
    void appInviteDialogDidCompleteWithResults(const Value&) override {}
    void appInviteDialogDidFailWithError(const Error& error) override;

private:
    void buildCells();
    void setCellHidden(const std::shared_ptr<TableViewCell>& cell, bool hidden);
    std::optional<IndexPath> pathOfCell(const TableViewCell& cell) const;
    void followOnNetwork(int64_t type, const char* screenNameSetting, const char* failureLog);
    std::weak_ptr<RHSettingsTableViewController> weakSelf();
};

}  // namespace rh
