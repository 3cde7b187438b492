// The klippet share: the entry, the crop step, the pipeline with its checks and routes, and the
// upload-first road.
#include <algorithm>
#include <sstream>

#include "api/KlippetActions.h"
#include "api/RHUploadManager.h"
#include "capture/RHPreviewPublishPipeline.h"
#include "common/RHWeakTimer.h"
#include "platform/base/Log.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Storyboard.h"
#include "services/RHConfigParametersViewModel.h"
#include "sharing/RHShareUtil.h"
#include "sharing/RHShareViewController.h"
#include "store/Klippet.h"
#include "store/RHCloudUploadTicket.h"
#include "store/RHCoreDataManager.h"
#include "store/RHUserBasic.h"
#include "store/RHUserSocialMedia.h"
#include "widgets/AppLook.h"
#include "widgets/UIHelpers.h"

namespace rh {

// Holds the functions that take over the video for some targets. An entry may be unset, and
// runOwnStep tests each one before calling it.
RHShareVideoHandoffs& shareVideoHandoffs();

namespace share_klippet {

bool isOneOf(int32_t type, std::initializer_list<int32_t> types) {
    return std::find(types.begin(), types.end(), type) != types.end();
}

// The linked account authorised before a kit post, and the kit platform it posts to.
struct AuthRoute {
    RHSocialMediaType account;
    int platform;
};

// Says whether a share type must authorise an account first: Twitter gives its account with kit
// platform 11, while a type such as mail gives nothing and skips that step.
std::optional<AuthRoute> authRouteOf(int32_t type) {
    switch (type) {
        case RHShareTypeTwitter: return AuthRoute{RHSocialMediaType::Twitter, 11};
        case RHShareTypeSinaWeibo: return AuthRoute{RHSocialMediaType::SinaWeibo, 1};
        case RHShareTypeQQ: return AuthRoute{RHSocialMediaType::QQ, 24};
        default: return std::nullopt;
    }
}

void oneButtonAlert(const std::string& title, const std::string& message) {
    auto alert = std::make_shared<AlertView>(title, message);
    alert->addButton(RHShareUtil::text("OK"), {}, AlertButtonRole::Cancel);
    alert->show();
}

}  // namespace share_klippet

// ---- Entry and crop step ----

void RHShareUtil::shareRHShareType(int32_t type, ViewController& from, std::shared_ptr<Klippet> k) {
    // Everything the later steps read is stored here, because the share may carry on much later
    // from the crop screen, an upload or a retry.
    view = from.view();
    vc = from.shared();
    klippet = std::move(k);
    // A missing klippet counts as 0 by 0 and is reported later by shareWithCompletion. For 640 by
    // 1136 the height at 320 wide is 1136 * 320 / 640 = 568, and the crop starts at (568 - 320) /
    // 2 = 124.
    const int64_t width = klippet ? klippet->widthValue() : 0;
    const int64_t height = klippet ? klippet->heightValue() : 0;
    // The top of a centred square in the video shown 320 wide; a klippet without width has none.
    cropAt = RHCropPoint{0, width > 0 ? float((height * 320 / width - 320) / 2) : 0.0f};
    // Angle and full-size flag are reset so that choices from an earlier crop do not carry over
    // into this share.
    rotateAngle = 0;
    fullSizeInSquare = false;
    shareType = type;
    // Just these three targets offer a crop, and then only while the configuration asks for it;
    // otherwise the centred square computed above is used.
    if (share_klippet::isOneOf(type, {RHShareTypeFacebook, RHShareTypeInstagram, RHShareTypeVine}) &&
        RHConfigParametersViewModel::sharedInstance()->video_need_crop()) {
        auto crop = std::dynamic_pointer_cast<RHCropVideoViewController>(
            Storyboard::instantiateViewControllerWithIdentifier("Integration", RHCropVideoViewController::kSceneIdentifier));
        // The cast gives null when the storyboard has no such scene or returns a screen of another
        // class.
        if (!crop) {
            RH_LOG(Error) << "share: the crop screen is not registered";
            return;
        }
        crop->shareType = type;
        crop->klippet = klippet;
        // The crop screen reports its result to this object, which must already be owned by a
        // shared_ptr for shared_from_this to work.
        crop->delegate = shared_from_this();
        auto* nav = from.navigationController();
        // The crop screen is pushed when the share screen sits in a navigation stack; from any
        // other screen it is presented on top.
        if (dynamic_cast<RHShareViewController*>(&from) && nav) {
            nav->pushViewController(crop, true);
        } else {
            from.presentViewController(crop, true);
        }
        // The share is not finished here: one of the two crop callbacks below resumes it with the
        // chosen square.
        return;
    }
    shareWithCompletion({});
}

void RHShareUtil::cropVideoViewController(const std::shared_ptr<RHCropVideoViewController>& screen, Point point,
                                          float angle) {
    // The point picked on the crop screen replaces the centred default, and clearing the full-size
    // flag makes the crop count.
    cropAt = RHCropPoint{float(point.x), float(point.y)};
    rotateAngle = angle;
    fullSizeInSquare = false;
    // The crop screen becomes the current screen, so whatever the share shows or presents from
    // here on appears over it.
    vc = screen;
    view = screen->view();
    // The completion is copied into result handlers and retry buttons, so it refers to the screen
    // weakly and does not keep a closed one alive.
    std::weak_ptr<RHCropVideoViewController> weak = screen;
    shareWithCompletion([weak] {
        if (auto s = weak.lock()) s->dismissEditVC();
    });
}

void RHShareUtil::cropFullSizeVideoViewController(const std::shared_ptr<RHCropVideoViewController>& screen,
                                                  float angle) {
    // With the whole video fitted into the square there is no crop offset, so the point goes back
    // to its default while the angle still applies.
    cropAt = RHCropPoint{};
    fullSizeInSquare = true;
    rotateAngle = angle;
    vc = screen;
    view = screen->view();
    std::weak_ptr<RHCropVideoViewController> weak = screen;
    shareWithCompletion([weak] {
        if (auto s = weak.lock()) s->dismissEditVC();
    });
}

// ---- Pipeline ----

void RHShareUtil::shareWithCompletion(Completion completion) {
    using share_klippet::isOneOf;
    // Checked once for the entire pass; runOwnStep relies on it when it uses the klippet without a
    // test.
    if (!klippet) {
        RH_LOG(Error) << "share: no klippet to share";
        return;
    }
    const int32_t type = shareType;
    const int platform = platformOf(type);
    const SharingImage image = SharingImage::fromFile(klippet->firstFrameURLCachePath().value_or(""));
    ResultHandler resultHandler = makeResultHandler(completion);
    auto authHandler = makeAuthHandler(completion, image);
    // A filled result means the kit can post right away, an empty one means the target has its own
    // step. Types that need an account ignore it and get their post built after authorisation.
    std::optional<SharingPublishContent> post = prepareFirstPass(image);

    // The installed client is checked ahead of the upload, so the user is not asked to upload a
    // klippet for an app that is missing.
    if (isOneOf(type, {RHShareTypeInstagram, RHShareTypeWeixinTimeline, RHShareTypeWeixinSession, RHShareTypeWhatsapp,
                       RHShareTypeWhatsappFile, RHShareTypeLine}) &&
        !checkClientInstalledFor(type)) {
        return;
    }
    // These targets need a klippet the service already knows. When it has no id there, the pass
    // ends here, and the upload starts it again from the top once it has succeeded.
    if (isOneOf(type, {RHShareTypeTwitter, RHShareTypeWeixinTimeline, RHShareTypeWeixinSession, RHShareTypeSinaWeibo,
                       RHShareTypeQQ, RHShareTypeCopyLink, RHShareTypeSMSLink, RHShareTypeWhatsapp, RHShareTypeLine}) &&
        !checkUploadedWithCompletion(completion)) {
        return;
    }
    // Twitter, Sina Weibo and QQ leave the pass here: the kit is called from the authorisation
    // callback, not from the code below.
    if (auto route = share_klippet::authRouteOf(type)) {
        showSpinner();
        auto account = RHUserBasic::currentUser()->socialMedia(int64_t(route->account));
        // No linked account is handled as a refused authorisation, which hides the spinner just
        // shown and tells the user.
        if (!account) {
            authHandler(false);
            return;
        }
        account->auth(authHandler);
        return;
    }
    if (post) {
        showSpinner();
        SharingKit::shared().share(platform, *post, resultHandler);
        return;
    }
    runOwnStep(completion, resultHandler);
}

// Dispatches the targets for which no kit post was prepared. It runs after the client and upload
// checks, so the branches do not repeat them.
void RHShareUtil::runOwnStep(const Completion& completion, const ResultHandler& handler) {
    const auto& handoffs = shareVideoHandoffs();
    // Capturing this directly is fine because the lambda is called within this function and not
    // stored.
    auto missing = [this] { RH_LOG(Info) << "share: no video hand-off installed for type " << shareType; };
    switch (shareType) {
        case RHShareTypeFacebook:
            handoffs.facebook ? handoffs.facebook(*this, completion) : missing();
            break;
        case RHShareTypeInstagram:
            handoffs.instagram ? handoffs.instagram(*this, completion) : missing();
            break;
        case RHShareTypeVine:
            handoffs.vine ? handoffs.vine(*this, completion) : missing();
            break;
        case RHShareTypeSnapchat:
            handoffs.snapchat ? handoffs.snapchat(*this) : missing();
            break;
        case RHShareTypeFacebookMessenger:
            handoffs.facebookMessenger ? handoffs.facebookMessenger(*this) : missing();
            break;
        case RHShareTypeEmail: shareOnEmail(); break;
        case RHShareTypeCopyLink: shareOnCopyLink(klippet->shareLink().value_or("")); break;
        // The link message carries no file, so the attachment flag is false and both path and type
        // are empty; the video message passes all three.
        case RHShareTypeSMSLink: shareOnSMSWithAttachment(false, std::nullopt, std::nullopt); break;
        case RHShareTypeSMSFile: shareOnSMSFile(); break;
        case RHShareTypeWhatsappFile: shareOnWhatsappWithSharingKitHandler(handler); break;
        default: RH_LOG(Error) << "share: unknown share type " << shareType; break;
    }
}

// Builds the callback for the account's answer. Name and platform are fixed when it is made, so a
// later share of another type does not change the alert or the target.
std::function<void(bool)> RHShareUtil::makeAuthHandler(Completion completion, SharingImage image) {
    std::weak_ptr<RHShareUtil> weak = weak_from_this();
    const int32_t type = shareType;
    const std::string name = shareTypeName(type).value_or("");
    auto route = share_klippet::authRouteOf(type);
    // The 0 is a filler for types without a route; shareWithCompletion calls this handler only
    // when there is one.
    const int platform = route ? route->platform : 0;
    return [weak, completion, image, name, platform](bool authorised) {
        RunLoop::main().post([weak, completion, image, name, platform, authorised] {
            auto self = weak.lock();
            if (!self) return;
            if (!authorised) {
                self->hideHud();
                share_klippet::oneButtonAlert(text("authenticate"), format("authenticate with %@ failed", {name}));
                return;
            }
            // The post is prepared after the authorisation and not during the first pass, so a
            // refused account costs no preparation.
            SharingPublishContent post = self->prepareAuthorisedPost(platform, image);
            SharingKit::shared().share(platform, post, self->makeResultHandler(completion));
        });
    };
}

// Wraps onResult for the kit: it moves the answer to the main loop and drops it when this object
// is gone. The completion travels along so that a retry can use it again.
RHShareUtil::ResultHandler RHShareUtil::makeResultHandler(Completion completion) {
    std::weak_ptr<RHShareUtil> weak = weak_from_this();
    return [weak, completion](int platform, SharingState state, Value, std::optional<Error> error, bool) {
        RunLoop::main().post([weak, completion, platform, state, error] {
            if (auto self = weak.lock()) self->onResult(platform, state, error, completion);
        });
    };
}

void RHShareUtil::onResult(int platform, SharingState state, const std::optional<Error>& error,
                           const Completion& completion) {
    constexpr int kInstagram = 15;
    const std::string name = shareTypeName(shareType).value_or("");
    switch (state) {
        case SharingState::Success:
            hideHud();
            // For platform 15 neither success nor cancel shows a toast, though the spinner is
            // still hidden.
            if (platform != kInstagram) toast(format("share to %@ successfully", {name}));
            break;
        case SharingState::Fail: {
            std::ostringstream line;
            // Without an error object the line still has its full shape, with zeros and an empty
            // description.
            line << format("share to %@ failed", {name}) << ", " << (error ? error->code() : 0) << ", "
                 << (error ? error->localizedDescription() : std::string()) << ", "
                 << (error ? uint32_t(error->userInfo()["level"].int64Value()) : 0u);
            RH_LOG(Error) << line.str();
            hideHud();
            auto alert = std::make_shared<AlertView>(text("share"), format("share to %@ failed", {name}));
            alert->addButton(text("cancel"), {}, AlertButtonRole::Cancel);
            std::weak_ptr<RHShareUtil> weak = weak_from_this();
            // Retry repeats the full pass, including client, upload and account checks, since any
            // of them may have changed meanwhile. The crop members are not reset, so the chosen
            // square is kept.
            alert->addButton(text("retry"), [weak, completion] {
                if (auto self = weak.lock()) self->shareWithCompletion(completion);
            });
            alert->show();
            break;
        }
        case SharingState::Cancel:
            if (platform != kInstagram) toast(format("share to %@ cancelled", {name}));
            hideHud();
            break;
        // Other states do not end the share, so the spinner stays up until success, failure or
        // cancel arrives.
        default: break;
    }
}

// ---- Upload-first road ----

bool RHShareUtil::checkUploadedWithCompletion(Completion completion) {
    // An id above zero marks a klippet the service has. Otherwise the method returns false at
    // once, without waiting for the alert; agreeing to it starts the upload, which later resumes
    // the share.
    if (klippet && klippet->klippetIDValue() > 0) return true;
    auto alert = std::make_shared<AlertView>(
        "", text("You need to first upload this klippet to use this share option. Do you want to upload?"));
    alert->addButton(text("cancel"), {}, AlertButtonRole::Cancel);
    std::weak_ptr<RHShareUtil> weak = weak_from_this();
    alert->addButton(text("OK"), [weak, completion] {
        if (auto self = weak.lock()) self->startUploadRoad(completion);
    });
    alert->show();
    return false;
}

void RHShareUtil::startUploadRoad(Completion completion) {
    // The progress display needs a view to sit on and the upload needs a klippet; if either is
    // gone, nothing starts.
    auto v = view.lock();
    if (!v || !klippet) return;
    // An older spinner is removed without animation so that two do not overlap.
    if (hud) hud->hide(false);
    hud = std::make_shared<ProgressHUD>(*v);
    hud->removeFromSuperViewOnHide = true;
    hud->mode = ProgressHUD::Mode::AnnularDeterminate;
    hud->labelFont = AppFont::appFontDemiBoldWithSize(15);
    hud->detailsLabelFont = AppFont::appFontRegularWithSize(12);
    hud->opacity = 0.9;
    hud->minSize = Size{100, 100};
    hud->setProgress(0);
    hud->labelText = text("uploading...");
    v->addSubview(hud);
    hud->show(true);
    // Wraps the display for the upload manager, and the watchdog later reads the progress reached
    // from the same object.
    progressView_ = std::make_shared<RHPublishProgressView>(hud);

    // Stops the watchdog of an earlier attempt, which would otherwise fire against this one.
    if (auto running = checkProgressTimer.lock()) running->invalidate();
    // Each attempt gets a new number, and callbacks carry the number they were started with. If
    // attempt 1 times out and attempt 2 begins, a late answer to 1 finds 2 active and is
    // recognised as stale.
    const uint64_t road = ++roads_;
    activeRoad_ = road;
    // Cleared so that a cancel before the service answers does not reach for the klippet of an
    // earlier attempt.
    serverKlippet_.reset();
    // A one-shot timer with a weak target: it neither repeats nor keeps this object alive.
    checkProgressTimer = TimerWeakTarget::scheduledTimerWithTimeInterval<RHShareUtil>(
        kUploadWatchdogSeconds, weak_from_this(), [](RHShareUtil& u, Timer&) { u.checkUploadTimeout(); }, false);
    std::weak_ptr<RHShareUtil> weak = weak_from_this();
    KlippetActions::post(klippet, [weak, road, completion](bool success, std::shared_ptr<RHCloudUploadParameters> answer,
                                                           std::optional<Error>) {
        RunLoop::main().post([weak, road, completion, success, answer] {
            if (auto self = weak.lock()) {
                self->postAnswered(road, success, answer, completion);
            } else if (success && answer) {
                // With this object gone nobody will upload to the klippet the service just made,
                // so it is removed there.
                KlippetActions::deleteUnclaimedServerKlippet(answer->klippet(), "share");
            }
        });
    });
}

// Lets exactly one party finish an attempt. With road 3 active, the first endRoad(3) clears it and
// returns true; a second call, or one with 2, returns false and must be taken as too late.
bool RHShareUtil::endRoad(uint64_t road) {
    if (activeRoad_ != road) return false;
    activeRoad_.reset();
    return true;
}

void RHShareUtil::postAnswered(uint64_t road, bool success, const std::shared_ptr<RHCloudUploadParameters>& answer,
                               Completion completion) {
    // Failure, a missing answer and an answer without a klippet all become null and are handled
    // together below.
    auto server = success && answer ? answer->klippet() : nullptr;
    if (activeRoad_ != road) {
        // The road ended before the service answered: nothing is queued, and the klippet the
        // service made is taken back so a new try leaves no duplicate.
        KlippetActions::deleteUnclaimedServerKlippet(server, "share");
        return;
    }
    if (!server) {
        // The road is closed and the watchdog stopped before the alert, so a timeout cannot add a
        // second message.
        endRoad(road);
        invalidateTimer();
        share_klippet::oneButtonAlert("", text("Server is busy. Please try again later."));
        return;
    }
    // Kept for two later uses: cancelling needs its id, and a finished upload puts it in place of
    // the device klippet.
    serverKlippet_ = server;
    if (hud) hud->setProgress(0.1f);
    auto manager = RHUploadManager::sharedManager();
    manager->setProgressBar(progressView_);
    std::weak_ptr<RHShareUtil> weak = weak_from_this();
    // Both outcomes of the upload go through one callback that carries the road number and hops to
    // the main loop, where the shared state is read and changed.
    auto report = [weak, road, completion](bool ok) {
        RunLoop::main().post([weak, road, completion, ok] {
            if (auto self = weak.lock()) self->uploadEnded(road, ok, completion);
        });
    };
    manager->enqueueUploadKlippet(server, answer->localKlippet(), answer, [report] { report(true); },
                                  [report] { report(false); });
}

void RHShareUtil::uploadEnded(uint64_t road, bool ok, Completion completion) {
    if (!endRoad(road)) return;  // the road ended already: a late report shares nothing
    // Also hides the progress display, so it comes before either the failure alert or the next
    // pass.
    invalidateTimer();
    if (!ok) {
        showAlertWithTitle(text("Network Issue"),
                           text("Your network connection seems to be slow. Please save local first, and retry later."));
        return;
    }
    // The server klippet has the id that checkUploadedWithCompletion asks for, so the renewed pass
    // gets past that check instead of offering the upload again.
    klippet = serverKlippet_;
    shareWithCompletion(std::move(completion));
}

// Used at each end of an attempt: it stops the watchdog if it is still pending, forgets it and
// hides the progress display. Calling it again without a timer does no harm.
void RHShareUtil::invalidateTimer() {
    if (auto timer = checkProgressTimer.lock(); timer && timer->isValid()) timer->invalidate();
    checkProgressTimer.reset();
    hideHud();
}

void RHShareUtil::checkUploadTimeout() {
    // The timer has just fired and will not fire again, so the reference is dropped even when the
    // upload is allowed to go on.
    checkProgressTimer.reset();
    if (!activeRoad_) return;
    // Past the goal the attempt stays active and no new timer is set; from then on the upload's
    // own report ends it. Without a progress view the goal counts as not reached.
    if (progressView_ && progressView_->progress() >= kWatchdogProgressGoal) return;  // no deadline any more
    // Ending the road comes before the cancel, so a failure report caused by the cancel finds it
    // closed and shows no second alert.
    endRoad(*activeRoad_);
    invalidateTimer();
    cancelUploading();
    showAlertWithTitle(text("Network Issue"),
                       text("Your network connection seems to be slow. Please save local first, and retry later."));
}

void RHShareUtil::cancelUploading() {
    // The server klippet's id: the device klippet's own is not on the service. Before the post
    // answered there is nothing to cancel; its late answer is taken back.
    if (serverKlippet_) RHUploadManager::sharedManager()->cancelCurrentUploading(serverKlippet_->klippetID());
}

}  // namespace rh
