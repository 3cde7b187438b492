/*
 * Runs the first sign-in screen: a looping choice of accounts over a background video, with a
 * legal line or a skip button at the bottom. A network button goes through loginWithSocialAccount,
 * which authorises the session's account, then doRealLogin, which signs in at the service and
 * hands the returned user to the session. A refusal by the service clears the account again before
 * the buttons come back. E-mail pushes other scenes, and skip just posts a notification. The busy
 * state is the visibility of the button group, and the session is fetched anew at each step
 * because a sign-out replaces it.
 */
#include "accounts/RHLoginViewController.h"

#include "accounts/SignInSupport.h"
#include "api/RHClient.h"
#include "api/RHRequest.h"
#include "api/RHRequestUser.h"
#include "common/NotificationCenterAddition.h"
#include "platform/base/Log.h"
#include "platform/base/Strings.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Application.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Device.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Control.h"
#include "platform/ui/Widgets.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Storyboard.h"
#include "services/RHAnalyticsUtil.h"
#include "services/RHConfigParametersViewModel.h"
#include "services/RHLocalizationHelper.h"
#include "store/RHUserBasic.h"
#include "store/RHUserSocialMedia.h"
#include "widgets/AppLook.h"
#include "widgets/SharedWidgets.h"
#include "widgets/TextHelpers.h"
#include "widgets/UIHelpers.h"

namespace rh {

namespace {

// These numbers select the account in socialMedia(type) and are passed on to loginUser, so they
// must agree with the numbers used there.
constexpr int64_t kFacebook = 5, kTwitter = 6, kWeibo = 1, kQQ = 2;
constexpr double kButtonHeight = 44;
constexpr double kButtonGap = 8;
constexpr double kSideInset = 30;
constexpr double kEnglishLegalWidth = 160, kOtherLegalWidth = 280;

// An icon glyph at 17 pt and a text in demi-bold 17 pt, both in `color`.
AttributedString iconTitle(const char* icon, const std::string& text, Color color) {
    AttributedString title = appIconWithCode(std::string(icon), 17).attributedString(color);
    TextAttributes words;
    words.font = AppFont::appFontDemiBoldWithSize(17);
    words.color = color;
    title.append(text, words);
    return title;
}

}  // namespace

RHLoginViewController::~RHLoginViewController() {
    // The observers are registered under this raw address, so they must be gone before the object
    // is. The flag is set just when viewDidLoad registered them; a screen that was never loaded,
    // or has a wizard, has nothing to remove.
    if (observing_) NotificationCenter::defaultCenter().removeObserver(this);
}

std::shared_ptr<RHLoginViewController> RHLoginViewController::self() {
    return std::static_pointer_cast<RHLoginViewController>(shared());
}

void RHLoginViewController::loadView() {
    const Size screen = Device::screenSize();
    auto root = std::make_shared<View>(Rect(0, 0, screen.width, screen.height));
    root->setBackgroundColor(Color::black());
    backgroundImageView = std::make_shared<ImageView>(root->bounds());
    backgroundImageView->setContentMode(ContentMode::ScaleAspectFill);
    root->addSubview(backgroundImageView);
    // An empty host for the player's view, found again by its tag in viewDidLoad. It is added
    // after the still image and before the controls, so the video covers the image but not the
    // buttons.
    auto videoHost = std::make_shared<View>(root->bounds());
    videoHost->setTag(kPlayerViewTag);
    root->addSubview(videoHost);

    auto logo = std::make_shared<Label>(Rect(0, 120, screen.width, 60));
    logo->setText("reelhop");
    logo->setFont(AppFont::appFontBoldWithSize(44));
    logo->setTextColor(Color::white());
    logo->setTextAlignment(TextAlignment::Center);
    root->addSubview(logo);

    const double width = screen.width - 2 * kSideInset;
    // Four rows of 44 and three gaps of 8 make 200 points. On a 320 by 568 screen the group is 320
    // - 60 = 260 wide and starts at y = 568 - 52 - 12 - 200 = 304, which leaves 12 points above
    // the terms area.
    const double actionHeight = 4 * kButtonHeight + 3 * kButtonGap;
    const double termsHeight = 52;
    loginActionView = std::make_shared<View>(Rect(kSideInset, screen.height - termsHeight - 12 - actionHeight, width, actionHeight));
    auto place = [&](const std::shared_ptr<Button>& button, const char* id) {
        button->setAccessibilityIdentifier(id);
        loginActionView->addSubview(button);
    };
    facebookButton = std::make_shared<RHFilletButton>(Rect(0, 0, width, kButtonHeight));
    facebookButton->setBackgroundColor(Color::rgb255(59, 89, 152));
    place(facebookButton, "loginFacebook");
    twitterButton = std::make_shared<RHFilletButton>(Rect(0, kButtonHeight + kButtonGap, width, kButtonHeight));
    twitterButton->setBackgroundColor(Color::rgb255(29, 161, 242));
    place(twitterButton, "loginTwitter");
    // Weibo and QQ share the third row: for a width of 260 each gets (260 - 8) / 2 = 126, and QQ
    // starts at x = 134. Rows lie 52 points apart, so this one is at y = 104.
    const double half = (width - kButtonGap) / 2;
    weiboButton = std::make_shared<Button>(Rect(0, 2 * (kButtonHeight + kButtonGap), half, kButtonHeight));
    weiboButton->setBackgroundColor(Color::rgb255(230, 22, 45));
    place(weiboButton, "loginWeibo");
    qqButton = std::make_shared<Button>(Rect(half + kButtonGap, 2 * (kButtonHeight + kButtonGap), half, kButtonHeight));
    qqButton->setBackgroundColor(Color::rgb255(18, 183, 245));
    place(qqButton, "loginQQ");
    emailButton = std::make_shared<RHFilletButton>(Rect(0, 3 * (kButtonHeight + kButtonGap), width, kButtonHeight));
    emailButton->setBackgroundColor(Color::white());
    place(emailButton, "loginEmail");
    root->addSubview(loginActionView);

    // Centred on the button group but added to the root, because setBusy hides the group and a
    // subview would vanish with it.
    loginProgessIndicator = std::make_shared<RHActivityIndicator>(
        Rect(screen.width / 2 - 20, loginActionView->frame().midY() - 20, 40, 40));
    root->addSubview(loginProgessIndicator);

    termsView = std::make_shared<View>(Rect(0, screen.height - termsHeight, screen.width, termsHeight));
    btnTerms = std::make_shared<Button>(Rect(0, 0, 1, 1));  // layout only
    btnTerms->setHidden(true);
    termsView->addSubview(btnTerms);
    // Skip sits over the terms area but not in it: China mode hides that area, never skip.
    btnSkipLogin = std::make_shared<Button>(Rect(screen.width / 2 - 60, termsView->frame().y() + 4, 120, 36));
    btnSkipLogin->setTitle(signInText("skip"), ControlStates::Normal);
    btnSkipLogin->setTitleColor(Color::white(), ControlStates::Normal);
    btnSkipLogin->titleLabel()->setFont(AppFont::appFontDemiBoldWithSize(15));
    btnSkipLogin->setAccessibilityIdentifier("loginSkip");
    // The width is provisional; viewWillAppear sets it for the language in use.
    legalLabel = std::make_shared<AttributedLabel>(Rect(screen.width / 2 - kEnglishLegalWidth / 2, 4, kEnglishLegalWidth, 36));
    legalLabel->setNumberOfLines(2);
    legalLabel->setTextAlignment(TextAlignment::Center);
    legalLabel->setFont(AppFont::appFontRegularWithSize(11));
    legalLabel->setTextColor(Color::white(1, 0.8));
    legalLabel->setText(signInText("By continuing you agree to our Terms of Use and Privacy Policy"));
    legalLabel->setAccessibilityIdentifier("loginLegal");
    termsView->addSubview(legalLabel);
    root->addSubview(termsView);
    // Added after the terms area, so that skip lies on top of it and receives the touches.
    root->addSubview(btnSkipLogin);
    setView(root);
}

void RHLoginViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    loginProgessIndicator->setHidden(true);
    backgroundImageView->setImage(imageNamed(signin_look::kHomeVideoImage));

    // The player comes from a shared supply and may still carry an earlier use: its view is taken
    // out of its old parent and its klippet cleared before the home video is set. There may be no
    // player, or one without a controller; the still image then remains as the background.
    player = RHShellNeighbours::dequeuePlayerInstance();
    if (player) {
        if (auto controller = player->controller()) {
            auto& playerView = controller->view();
            playerView->removeFromSuperview();
            player->setKlippet(nullptr);
            auto host = view()->viewWithTag(kPlayerViewTag);
            playerView->setFrame(host ? host->frame() : Rect());
            player->setShouldShowDetail(false);
            if (host) host->addSubview(playerView);
            // If the video is not in the bundle, the player is given an empty path.
            player->setAsset(Bundle::main().pathForResource("homeVideo", "mp4").value_or(std::string()));
        }
    }

    configureButtonText();
    // Hiding does not move the other buttons: Weibo, QQ and e-mail keep their rows.
    if (RHLocalizationHelper::isChina()) {
        facebookButton->setHidden(true);
        twitterButton->setHidden(true);
    }

    TextAttributes link;
    link.font = Font{"AvenirNext-Bold", 11};
    link.color = Color::white();
    legalLabel->linkAttributes = link;
    const std::string legal = legalLabel->text();
    // A link is placed where the translated phrase occurs in the translated sentence. If a
    // translation words the two differently, no range is found and that phrase stays plain text,
    // so both strings have to be translated together.
    if (auto range = phraseRange(legal, signInText("Terms of Use"))) legalLabel->addLinkToURL("term", *range);
    if (auto range = phraseRange(legal, signInText("Privacy Policy"))) legalLabel->addLinkToURL("policy", *range);
    std::weak_ptr<RHLoginViewController> weak = self();
    legalLabel->onLinkTap = [weak](const std::string& url) {
        if (auto screen = weak.lock()) openLegalLink(*screen, url);
    };

    // Ties a button to a member function through a weak pointer. The screen owns the button and
    // the button its action, so a strong pointer here would keep the screen alive for good.
    auto wire = [&](const std::shared_ptr<Button>& button, const char* action, void (RHLoginViewController::*run)()) {
        button->addAction(action, [weak, run](Control&) {
            if (auto screen = weak.lock()) ((*screen).*run)();
        }, ControlEvent::TouchUpInside);
    };
    wire(facebookButton, "facebookLogin:", &RHLoginViewController::facebookLogin);
    wire(twitterButton, "twitterLogin:", &RHLoginViewController::twitterLogin);
    wire(weiboButton, "WeiboLogin:", &RHLoginViewController::weiboLogin);
    wire(qqButton, "QQLogin:", &RHLoginViewController::qqLogin);
    wire(emailButton, "emailLoginOrSignup:", &RHLoginViewController::emailLoginOrSignup);
    wire(btnTerms, "termOfUse:", &RHLoginViewController::termOfUse);
    wire(btnSkipLogin, "skipLogin:", &RHLoginViewController::skipLogin);

    // With a wizard this screen neither starts nor pauses the video by itself, here or in the
    // appearance methods below. hasWizard therefore has to be set before the view loads, or the
    // observers are registered regardless.
    if (!hasWizard) {
        observing_ = true;
        auto& center = NotificationCenter::defaultCenter();
        center.addObserver(this, std::string(kApplicationWillEnterForegroundNotification), [weak](const Notification&) {
            if (auto screen = weak.lock()) screen->startPlay();
        });
        center.addObserver(this, std::string(kApplicationDidEnterBackgroundNotification), [weak](const Notification&) {
            if (auto screen = weak.lock()) screen->pause();
        });
    }
}

void RHLoginViewController::configureButtonText() {
    const Color white = Color::white();
    AttributedString facebook = appIconWithCode(std::string("facebook"), 17).attributedString(white);
    const std::string words = "  " + signInText("connect with Facebook");
    TextAttributes regular;
    regular.font = AppFont::appFontRegularWithSize(17);
    regular.color = white;
    // The range found below counts from the start of `words`, but the title begins with the glyph,
    // so the glyph's length is added. In English "Facebook" starts at 15 in the words; after a
    // glyph of length 1 the bold part starts at 16 and is 8 long. A translation without the name
    // stays in the regular font.
    const size_t start = facebook.length();
    facebook.append(words, regular);
    if (auto range = phraseRange(words, signInText("Facebook"))) {
        TextAttributes bold = regular;
        bold.font = AppFont::appFontDemiBoldWithSize(17);
        facebook.setAttributes(TextRange{start + range->location, range->length}, bold);
    }
    facebookButton->setAttributedTitle(facebook, ControlStates::Normal);
    twitterButton->setAttributedTitle(iconTitle("twitter", signInText("  twitter"), white), ControlStates::Normal);
    weiboButton->setAttributedTitle(iconTitle("weibo", signInText("  weibo"), white), ControlStates::Normal);
    qqButton->setAttributedTitle(iconTitle("qq", signInText("  QQ"), white), ControlStates::Normal);
    emailButton->setAttributedTitle(iconTitle("envelope-o", signInText("  e-mail"), signin_look::tint()),
                                    ControlStates::Normal);
}

void RHLoginViewController::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    if (auto* nav = navigationController()) nav->setNavigationBarHidden(true, animated);
    if (RHLocalizationHelper::isChina()) termsView->setHidden(true);
    // Showing this screen ends a running session, also on the way back from a pushed scene, so a
    // signed-in user must not be led here unless signing out is intended.
    auto session = RHUserBasic::currentUser();
    if (session->isLogin()) session->logout();
    legalLabelWidth = RHLocalizationHelper::isEnglishLanguage() ? kEnglishLegalWidth : kOtherLegalWidth;
    Rect frame = legalLabel->frame();
    // Keeps the label centred whatever its width: in a terms area 320 wide, English gets x = 160 -
    // 80 = 80 and other languages 160 - 140 = 20.
    frame.origin.x = termsView->bounds().width() / 2 - legalLabelWidth / 2;
    frame.size.width = legalLabelWidth;
    legalLabel->setFrame(frame);
}

void RHLoginViewController::viewDidAppear(bool animated) {
    ViewController::viewDidAppear(animated);
    if (!hasWizard) startPlay();
}

void RHLoginViewController::viewWillDisappear(bool animated) {
    ViewController::viewWillDisappear(animated);
    if (!hasWizard) pause();
}

// Called on each appearance and, through the observer, on each return to the foreground. The flag
// limits the page event to one per screen object, and a screen opened after a logout does not send
// it.
void RHLoginViewController::startPlay() {
    if (!loggedFirstAppearance_ && !isAfterLogout) {
        RHAnalyticsUtil::event("loginPage");
        loggedFirstAppearance_ = true;
    }
    // Read again at each start, so a changed parameter takes effect the next time the screen
    // appears.
    hideSkipLogin(RHConfigParametersViewModel::sharedInstance()->explore_first_enable());
    if (player) player->startPlay();
}

void RHLoginViewController::pause() {
    if (player) player->pause();
}

// Skip and the legal line occupy the same strip, 4 points below the top of the terms area and 36
// high, so one is hidden whenever the other is shown. In China mode the hidden terms area keeps
// the legal line out of sight even when this unhides it.
void RHLoginViewController::hideSkipLogin(bool hide) {
    btnSkipLogin->setHidden(hide);
    legalLabel->setHidden(!hide);
}

// There is no separate flag: the hidden button group is the state. Before the view is loaded the
// answer is false.
bool RHLoginViewController::isBusy() const { return loginActionView && loginActionView->isHidden(); }

// Hiding the buttons is also what prevents a second sign-in from being started while one is
// running.
void RHLoginViewController::setBusy(bool busy) {
    loginActionView->setHidden(busy);
    loginProgessIndicator->setHidden(!busy);
    if (busy) loginProgessIndicator->startAnnimation();
    else loginProgessIndicator->stopAnnimation();
}

void RHLoginViewController::facebookLogin() {
    RHAnalyticsUtil::event("facebookSignUp");
    loginWithSocialAccount(kFacebook);
}

void RHLoginViewController::twitterLogin() {
    RHAnalyticsUtil::event("TwitterSignUp");
    loginWithSocialAccount(kTwitter);
}

void RHLoginViewController::weiboLogin() { loginWithSocialAccount(kWeibo); }
void RHLoginViewController::qqLogin() { loginWithSocialAccount(kQQ); }

// First step of a network sign-in. An existing session is signed out, the network's kit authorises
// the account, and doRealLogin follows on success. A failed authorisation shows an alert and gives
// the buttons back; a session without an account of this type gives them back silently.
void RHLoginViewController::loginWithSocialAccount(int64_t type) {
    if (auto signedIn = RHUserBasic::currentUser(); signedIn->isLogin()) signedIn->logout();
    setBusy(true);
    // Signing out replaces the session: the account to authorise is the new session's.
    auto account = RHUserBasic::currentUser()->socialMedia(type);
    if (!account) {
        socialLoginFailed(type);
        return;
    }
    std::weak_ptr<RHLoginViewController> weak = self();
    account->auth([weak, type](bool success) {
        // The kit answers on its own thread: the screen is the main thread's.
        RunLoop::main().post([weak, type, success] {
            // The kit may take the user out of the app for a while; if the screen has gone in the
            // meantime, the answer is dropped and no sign-in request is sent.
            auto screen = weak.lock();
            if (!screen) return;
            if (!success) {
                screen->setBusy(false);
                showAlertWithTitle(signInText("Login"), signInText("Connection failed. Please try again"), signInText("OK"));
                return;
            }
            // These events mark the network's consent alone; the matching success events follow
            // when the service has accepted the sign-in.
            if (type == kFacebook) RHAnalyticsUtil::event("facebookSignTokenSuccess");
            if (type == kTwitter) RHAnalyticsUtil::event("twitterSignTokenSuccess");
            screen->doRealLogin(type);
        });
    });
}

// Second step: exchanges the authorised account for a user of the service. The blocks do their
// session work without needing the screen and look it up just to end the busy state, so a sign-in
// still completes if the screen has been closed.
void RHLoginViewController::doRealLogin(int64_t type) {
    std::weak_ptr<RHLoginViewController> weak = self();
    auto request = RHRequest::requestWithSuccessBlock(
        [weak, type](const MappingResult& result) {
            auto user = answeredUser(result);
            // An answer without a user is treated as a refusal although the request succeeded:
            // both the answered session and the account are dropped before the buttons return.
            if (!user) {
                forgetAnsweredSession();
                RH_LOG(Warning) << "network sign-in answered no user";
                forgetRefusedAccount(type);
                if (auto screen = weak.lock()) screen->socialLoginFailed(type);
                return;
            }
            if (type == kFacebook) RHAnalyticsUtil::event("facebookSignSuccess");
            if (type == kTwitter) RHAnalyticsUtil::event("twitterSignSuccess");
            RHUserBasic::currentUser()->loginWithReturnedUser(user);
        },
        [weak, type](const Error& error) {
            RH_LOG(Info) << "network sign-in failed: " << error.code();
            forgetRefusedAccount(type);
            if (auto screen = weak.lock()) screen->socialLoginFailed(type);
        });
    // Fills the request from the present session and its account, so it has to run after the
    // authorisation and before the request is queued.
    loginUser(*request, RHUserBasic::currentUser(), type);
    RHClient::socialClient()->enqueueRequest(request);
}

// Works on the session alone and needs no screen, which lets the blocks above call it before they
// check whether the screen still exists. Without an account of this type there is nothing to clear
// and the archive is not rewritten.
void RHLoginViewController::forgetRefusedAccount(int64_t type) {
    auto session = RHUserBasic::currentUser();
    auto account = session->socialMedia(type);
    if (!account) return;
    // The link archived the session with the account (its token in the keychain): the archive is
    // written again without it, so nothing of the refused account is left on disk.
    account->clearUserInfo();
    session->saveToDisk();
}

void RHLoginViewController::socialLoginFailed(int64_t) { setBusy(false); }

void RHLoginViewController::emailLoginOrSignup() {
    auto sheet = std::make_shared<ActionSheet>(signInText("use email account"));
    // The handler tells the buttons apart by their titles, so the same translated strings are
    // captured and compared. The two translations must differ: with equal ones both buttons would
    // open the sign-up scene.
    const std::string signUp = signInText("sign up"), logIn = signInText("log in");
    sheet->addButtonWithTitle(signUp);
    sheet->addButtonWithTitle(logIn);
    sheet->setCancelButtonTitle(signInText("Cancel"));
    std::weak_ptr<RHLoginViewController> weak = self();
    sheet->handler = [weak, signUp, logIn](ActionSheet& s, size_t index, const std::string& title) {
        auto screen = weak.lock();
        // Cancel arrives here like the other buttons and is filtered out by its index.
        if (!screen || s.cancelButtonIndex() == std::optional<size_t>(index)) return;
        const char* scene = title == signUp ? "emailRegister" : title == logIn ? "emailLogin" : nullptr;
        if (!scene) return;
        auto next = Storyboard::instantiateViewControllerWithIdentifier(AppStoryboard::loginStoryboard(), scene);
        // Without a navigation controller, or if the scene cannot be made, the choice has no
        // effect.
        if (auto* nav = screen->navigationController(); nav && next) nav->pushViewController(next, true);
    };
    // Uses the container's view when there is one, so the sheet is laid out over the container and
    // not just over this child.
    ViewController* parent = parentViewController();
    sheet->showInView(parent ? *parent->view() : *view());
}

void RHLoginViewController::termOfUse() { openTermsOfUse(*this); }
void RHLoginViewController::privacy() { openPrivacyPolicy(*this); }

// Does not close the screen: whoever observes the login status has to react to the value "skipped"
// and move on.
void RHLoginViewController::skipLogin() {
    NotificationCenterAddition::postUserLoginStatusChangeNotification(Value("skipped"));
    RHAnalyticsUtil::event("skipLogin");
}

}  // namespace rh
