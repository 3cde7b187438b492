#include "sharing/RHInviteFriendsHelper.h"

#include "common/RHProfileCardPath.h"
#include "platform/base/Log.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/AppConfiguration.h"
#include "platform/foundation/FileManager.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/kits/FacebookSharing.h"
#include "platform/kits/SharingKit.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/ViewController.h"
#include "services/RHAnalyticsUtil.h"
#include "services/RHLocalizationHelper.h"
#include "sharing/RHImageUtil+Profile.h"
#include "sharing/RHShareUtil.h"
#include "store/RHUserBasic.h"
#include "store/User.h"

namespace rh {

namespace invite_helper {

std::string downloadLink() { return AppConfiguration::shared().string("appDownloadPageURL"); }

}  // namespace invite_helper

std::string RHInviteFriendsHelper::invitationText(const std::string& handle) {
    return RHShareUtil::text("I found this app reelhop pretty cool, you can get it from ") +
           invite_helper::downloadLink() +
           RHShareUtil::format(", find friends using username @%@ to watch my klippets :-)!", {handle});
}

std::optional<std::string> RHInviteFriendsHelper::writeOwnCard() {
    auto session = RHUserBasic::currentUser();
    const auto path = profileCardPathForBid(session->bid());
    if (!path) {
        RH_LOG(Error) << "invite: the public id is not a plain file name; nothing written or sent";
        return std::nullopt;
    }
    auto own = session->userLocalData();
    if (!own) {
        RH_LOG(Error) << "invite: no own record to draw the card from";
        return std::nullopt;
    }
    auto card = RHImageUtilProfile::synthesizeProfileImageForUser(*own);
    if (!card) {
        RH_LOG(Error) << "invite: the card could not be drawn";
        return std::nullopt;
    }
    auto png = ImageCodec::encodePNG(*card);
    if (!png.ok()) {
        RH_LOG(Error) << "invite: the card could not be drawn: " << png.error().debugDescription();
        return std::nullopt;
    }
    if (auto written = FileManager::writeFileAtomically(*path, *png); !written.ok()) {
        RH_LOG(Error) << "invite: the card could not be written: " << written.error().debugDescription();
        return std::nullopt;
    }
    return path;
}

void RHInviteFriendsHelper::showActionSheetFromVC(ViewController& screen) {
    auto v = screen.view();
    if (!v) return;
    const bool china = RHLocalizationHelper::isChina();
    auto sheet = std::make_shared<ActionSheet>(RHShareUtil::text("invite friends"));
    sheet->addButtonWithTitle(RHShareUtil::text(china ? "wechat" : "facebook"));
    sheet->addButtonWithTitle(RHShareUtil::text("sms"));
    sheet->addButtonWithTitle(RHShareUtil::text("email"));
    sheet->setCancelButtonTitle(RHShareUtil::text("cancel"));
    std::weak_ptr<ViewController> weak = screen.shared();
    sheet->handler = [weak, china](ActionSheet& s, size_t index, const std::string&) {
        auto screen = weak.lock();
        if (!screen || s.cancelButtonIndex() == index) return;
        switch (index) {
            case 0:
                if (china)
                    inviteBySharingKit(kWeChatSession, *screen);
                else
                    showFacebookInviteWebviewFromVC(*screen);
                break;
            case 1: inviteBySharingKit(kSMS, *screen); break;
            case 2: inviteBySharingKit(kMail, *screen); break;
            default: break;
        }
    };
    sheet->showInView(*v);
}

void RHInviteFriendsHelper::showFacebookInviteWebviewFromVC(ViewController& screen) {
    RHAnalyticsUtil::event("invites", std::to_string(kFacebookAppInvite));
    FacebookAppInviteContent content;
    content.appLinkURL = AppConfiguration::shared().webBaseURL();
    auto delegate = std::dynamic_pointer_cast<FacebookAppInviteDialogDelegate>(screen.shared());
    if (!delegate) RH_LOG(Warning) << "invite: the screen does not hear the app-invite dialog";
    FacebookAppInviteDialog::showWithContent(content, delegate);
}

void RHInviteFriendsHelper::inviteBySharingKit(int platform, ViewController& screen) {
    RHAnalyticsUtil::event("invites", std::to_string(platform));
    auto session = RHUserBasic::currentUser();
    const std::string text = invitationText(session->handle());
    const std::string title = RHShareUtil::text("Hi!");
    const auto path = writeOwnCard();
    if (!path) return;
    auto util = RHShareUtil::sharedInstance();
    if (platform == kSMS) {
        util->vc = screen.shared();
        util->view = screen.view();
        util->shareContent = text;
        util->shareOnSMSWithAttachment(true, *path, std::string("image/png"));
        return;
    }
    SharingPublishContent content;
    content.text = text;
    content.image = SharingImage::fromFile(*path);
    content.title = title;
    content.url = " " + invite_helper::downloadLink();
    content.mediaType = 2;
    std::weak_ptr<ViewController> weak = screen.shared();
    RunLoop::main().post([platform, content, weak] {
        SharingKit::shared().share(
            platform, content, [platform, weak](int, SharingState state, Value, std::optional<Error>, bool) {
                if (state != SharingState::Fail) return;
                RunLoop::main().post([platform, weak] {
                    auto alert = std::make_shared<AlertView>(RHShareUtil::text("invite friends"),
                                                             RHShareUtil::text("failed to invite friends"));
                    alert->addButton(RHShareUtil::text("cancel"), {}, AlertButtonRole::Cancel);
                    alert->addButton(RHShareUtil::text("retry"), [platform, weak] {
                        if (auto screen = weak.lock()) inviteBySharingKit(platform, *screen);
                    });
                    alert->show();
                });
            });
    });
}

}  // namespace rh
