/*
 * Shows friends from a search or from a social network behind a strip of tabs, with a card for
 * connecting a network that is not linked yet. Links and some rows of the invite sheet end in
 * showMe, which makes the screen and sets tabIndex before it is shown. loadView builds a container
 * per list and one for the card, prepareEmbedded fills them, and the tab methods then only show
 * and hide them. Tab, card and network each have their own numbering; Instagram is tab 1, card 0
 * and network 7. Connecting runs from the card to the linked account and returns through
 * authorizeSuccess, which reopens the tab.
 */
#include "accounts/RHFindFriendsRootViewController.h"

#include <array>
#include <utility>
#include <vector>

#include "accounts/AccountsSeams.h"
#include "accounts/FindFriendsSupport.h"
#include "accounts/RHFindFriendsViewController.h"
#include "lists/RHPeopleFetchResultsControllers.h"
#include "platform/base/Log.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Device.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/Widgets.h"
#include "services/RHLocalizationHelper.h"
#include "shell/RHNavigationController.h"
#include "shell/RHURLSchemaUtil.h"
#include "store/RHUserBasic.h"
#include "store/RHUserSocialMedia.h"
#include "widgets/AppLook.h"
#include "widgets/SharedWidgets.h"
#include "widgets/UIHelpers.h"

namespace rh {

namespace friends_root {

std::string rootText(std::string_view key) { return Bundle::main().localizedString(key); }

// How the connect card looks for one network. The network field links the card to its account: it
// is the number used with linkedAccountOfType and as the key in socialVCDict.
struct CardLook {
    const char* name;
    const char* glyph;
    Color colour;
    int64_t network;
};

// The position in the array is the card type that configViewWith and networkTypeOfCard take, so
// the order must agree with the last argument the tab methods pass to networkTab. The table is
// built on the first call, and later calls return the same one.
const std::array<CardLook, 4>& cardLooks() {
    static const std::array<CardLook, 4> looks{{
        {"instagram", "fa-instagram", Color::rgb255(49, 104, 139), 7},
        {"facebook", "fa-facebook-square", Color::rgb255(65, 99, 159), 5},
        {"twitter", "fa-twitter-square", Color::rgb255(28, 173, 253), 6},
        {"weibo", "fa-weibo", Color::rgb255(240, 70, 8), 1},
    }};
    return looks;
}

// The network type is used directly as the index into the session's account list: type 7 needs a
// list of at least eight entries. The result is null without a session, for a negative type or for
// a list that is too short, and the entry itself may be empty, so callers check for null.
std::shared_ptr<RHUserSocialMedia> linkedAccountOfType(int64_t type) {
    auto session = RHUserBasic::currentUser();
    if (!session || type < 0) return nullptr;
    auto accounts = session->socialMediaList();
    return size_t(type) < accounts.size() ? accounts[size_t(type)] : nullptr;
}

// The channel sheet's titles and the share types they stand for.
const std::vector<std::pair<const char*, int>>& channelShareTypes() {
    // processActionSheet looks a tapped title up here, so each title it offers must appear in this
    // table with exactly the same key.
    static const std::vector<std::pair<const char*, int>> types{
        {"facebook", 0}, {"twitter", 1}, {"instagram", 2}, {"weixin timeline", 3}, {"weixin session", 4},
        {"weibo", 5}, {"QQ", 6}, {"email", 7}, {"copy link", 8}, {"sms link", 9}, {"text message", 10},
        {"whatsapp link", 11}, {"whatsapp file", 12}, {"line", 13}};
    return types;
}

// The tab a link asks for: a whole number from 0 to 4, else the search tab.
int tabOfLink(const std::string& text) {
    // Only a single digit is accepted: "3" gives 3, while "10", "-1" and "7" give 0 and a warning.
    // An absent value gives 0 silently, since a link need not name a tab.
    if (text.size() != 1 || text[0] < '0' || text[0] > '4') {
        if (!text.empty()) RH_LOG(Warning) << "find friends: tab \"" << text << "\" is not one of 0-4; the search tab opens";
        return 0;
    }
    return text[0] - '0';
}

}  // namespace friends_root

using namespace friends_root;

// ---- The connect card ----

int64_t RHFindFriendAuthorizationViewController::networkTypeOfCard(int cardType) {
    // A card type outside the table falls back to 5, the Facebook entry's number. Inside it, 0
    // gives 7, 1 gives 5, 2 gives 6 and 3 gives 1.
    if (cardType < 0 || cardType > 3) return 5;
    return cardLooks()[size_t(cardType)].network;
}

// The frames are fixed for a width of 320. The root view stretches with its container through the
// autoresizing mask, while the labels and the button are given no mask here.
void RHFindFriendAuthorizationViewController::loadView() {
    auto root = std::make_shared<View>(Rect(0, 0, 320, 518));
    root->setBackgroundColor(Color::white());
    iconLabel = std::make_shared<Label>(Rect(0, 90, 320, 110));
    iconLabel->setTextAlignment(TextAlignment::Center);
    socialNameLabel = std::make_shared<Label>(Rect(20, 210, 280, 30));
    socialNameLabel->setTextAlignment(TextAlignment::Center);
    socialNameLabel->setFont(AppFont::appFontDemiBoldWithSize(18));
    socialNameLabel->setTextColor(AppColor::appBlackColor());
    connectButton = std::make_shared<RHFilletButton>(Rect(40, 260, 240, 44));
    connectButton->setAccessibilityIdentifier("connectAccount");
    connectButton->setTitleColor(Color::white(), ControlStates::Normal);
    connectButton->titleLabel()->setFont(AppFont::appFontDemiBoldWithSize(16));
    // The button belongs to this screen and keeps its action. A strong pointer in the action would
    // make the two hold each other alive.
    std::weak_ptr<RHFindFriendAuthorizationViewController> weak =
        std::static_pointer_cast<RHFindFriendAuthorizationViewController>(shared());
    connectButton->addAction(
        "connect:",
        [weak](Control&) {
            if (auto self = weak.lock()) self->connect();
        },
        ControlEvent::TouchUpInside);
    for (const std::shared_ptr<View>& v :
         std::initializer_list<std::shared_ptr<View>>{iconLabel, socialNameLabel, connectButton})
        root->addSubview(v);
    root->setAutoresizingMask(Autoresizing::FlexibleWidth | Autoresizing::FlexibleHeight);
    setView(root);
}

void RHFindFriendAuthorizationViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    // The card starts as number 0, so its labels are never blank. networkTab sets the right card
    // before it shows the view.
    configViewWith(0);
}

// The type is remembered even when the view cannot be updated, because connect reads
// lastSocialType to decide which account to use. With an unknown type the labels keep their last
// look.
void RHFindFriendAuthorizationViewController::configViewWith(int cardType) {
    lastSocialType = cardType;
    if (!isViewLoaded() || cardType < 0 || cardType > 3) return;
    const CardLook& look = cardLooks()[size_t(cardType)];
    socialNameLabel->setText(std::string(look.name) + " friends");
    connectButton->setTitle("connect with " + std::string(look.name), ControlStates::Normal);
    connectButton->setBackgroundColor(look.colour);
    iconLabel->setAttributedText(appIconWithCode(look.glyph, 100).attributedString(Color::rgb255(238, 238, 238)));
}

// Shows a HUD, asks the linked account to authorize and passes a success on to the delegate. Both
// outcomes go through the answer function, so there is one place that removes the HUD.
void RHFindFriendAuthorizationViewController::connect() {
    hud = ProgressHUD::showHUDAddedTo(*view(), true);
    hud->mode = ProgressHUD::Mode::Indeterminate;
    // The network is fixed when the button is tapped. If the card changes while the account is
    // answering, the delegate is still told about the network that was asked for.
    const int64_t type = networkTypeOfCard(lastSocialType);
    auto account = linkedAccountOfType(type);
    std::weak_ptr<RHFindFriendAuthorizationViewController> weak =
        std::static_pointer_cast<RHFindFriendAuthorizationViewController>(shared());
    // Holds the screen weakly, since the answer can come after it has closed. In that case nothing
    // is reported.
    auto answer = [weak, type](bool success) {
        auto self = weak.lock();
        if (!self) return;
        if (self->hud) self->hud->hide(true);
        if (!success) {
            RH_LOG(Error) << "auth failed";
            return;
        }
        if (auto delegate = self->delegate.lock()) delegate->authorizeSuccess(unsigned(type));
    };
    // Without an account entry there is nothing to authorize, so the failure is answered at once,
    // which also takes the HUD down again.
    if (!account) {
        RH_LOG(Error) << "auth failed";
        answer(false);
        return;
    }
    // The kit answers on its own thread: both outcomes move to the main queue.
    account->auth([answer](bool success) { RunLoop::main().post([answer, success] { answer(success); }); });
}

// ---- The find-friends screen ----

void RHFindFriendsRootViewController::registerScenes() { registerFindFriendsScenes<RHFindFriendsRootViewController>(); }

// Opens the screen on a given tab, either in a navigation controller of its own or pushed on the
// presenter's. The tab number is not checked here; processScheme has already limited the ones that
// come from links. Nothing happens without a presenter.
void RHFindFriendsRootViewController::showMe(const std::shared_ptr<ViewController>& presenter, bool present, int tab) {
    if (!presenter) return;
    auto* presenterNav = dynamic_cast<NavigationController*>(presenter.get());
    // A push needs a navigation controller, either the presenter itself or the one it sits in. If
    // there is neither, the screen is presented instead.
    if (!present && !presenterNav && !presenter->navigationController()) present = true;
    const char* friends = AppStoryboard::findFriendsStoryboard();
    if (present) {
        auto nav = std::dynamic_pointer_cast<NavigationController>(
            Storyboard::instantiateViewControllerWithIdentifier(friends, kNavSceneIdentifier));
        if (!nav) return;
        // The scene's navigation controller already contains the find-friends screen, so the tab
        // is set on its top controller. This must come before the presentation, because
        // viewDidLoad reads tabIndex to choose the visible list.
        if (auto* root = dynamic_cast<RHFindFriendsRootViewController*>(nav->topViewController())) root->tabIndex = tab;
        presenter->presentViewController(nav, true, nullptr);
        return;
    }
    auto screen = std::dynamic_pointer_cast<RHFindFriendsRootViewController>(
        Storyboard::instantiateViewControllerWithIdentifier(friends, kSceneIdentifier));
    if (!screen) return;
    screen->tabIndex = tab;
    NavigationController* nav = presenterNav ? presenterNav : presenter->navigationController();
    if (nav) nav->pushViewController(screen, true);
}

// Reads a link's parameters and passes them to showMe. Only present=1 asks for a presentation; any
// other value, or parameters that are not a dictionary, means a push. present=1 with tabIndex=3
// opens the Twitter tab in its own navigation controller.
void RHFindFriendsRootViewController::processScheme(const Value& argument) {
    const Value& params = argument["requestParams"];
    const bool present = params.isDictionary() && findFriendsQueryText(params, "present") == "1";
    const int tab = params.isDictionary() ? tabOfLink(findFriendsQueryText(params, "tabIndex")) : 0;
    showMe(findFriendsSchemePresenter(argument), present, tab);
}

// Shows the invite sheet. The choices with a tab of their own open this screen, and the rest go to
// the installed invitations service. Without a presenter no sheet is shown.
void RHFindFriendsRootViewController::processActionSheet(const Value& argument) {
    auto presenter = findFriendsSchemePresenter(argument);
    if (!presenter) return;
    // The screen the sheet shows from: the last screen of an app navigation controller, the top
    // screen of another navigation controller, else the presenter.
    std::shared_ptr<ViewController> host = presenter;
    if (auto* nav = dynamic_cast<NavigationController*>(presenter.get())) {
        if (dynamic_cast<RHNavigationController*>(nav) && !nav->viewControllers().empty())
            host = nav->viewControllers().back();
        else if (nav->topViewController())
            host = nav->topViewController()->shared();
    }
    // The region decides which channels are offered and in what order. A new title also needs a
    // row in channelShareTypes and a case in the handler's switch, or tapping it does nothing.
    const bool china = RHLocalizationHelper::isChina();
    const std::vector<const char*> titles =
        china ? std::vector<const char*>{"weixin timeline", "weixin session", "QQ", "weibo", "instagram", "text message", "email"}
              : std::vector<const char*>{"facebook", "twitter", "instagram", "text message", "email"};
    auto sheet = std::make_shared<ActionSheet>(rootText("invite friends via"));
    // The sheet reports the localized title of the tapped button, so the lookup is keyed by
    // localized text. If two keys had the same translation, the later row of the table would win.
    std::map<std::string, int> typeByTitle;
    for (const auto& [key, type] : channelShareTypes()) typeByTitle[rootText(key)] = type;
    for (const char* title : titles) sheet->addButtonWithTitle(rootText(title));
    sheet->setCancelButtonTitle(rootText("cancel"));
    // The handler holds both screens weakly, so an open sheet does not keep them alive. Each is
    // locked only when a choice is made, and the choice is dropped if its screen is gone.
    std::weak_ptr<ViewController> weakPresenter = presenter;
    std::weak_ptr<ViewController> weakHost = host;
    sheet->handler = [typeByTitle, weakPresenter, weakHost](ActionSheet& s, size_t index, const std::string& title) {
        // Cancel is recognised by its index, before the title is looked up.
        if (s.cancelButtonIndex() == index) return;
        auto it = typeByTitle.find(title);
        if (it == typeByTitle.end()) return;
        // Passes true for present, so the tab opens in its own navigation controller even when the
        // presenter could push.
        auto open = [weakPresenter](int tab) {
            if (auto presenter = weakPresenter.lock()) showMe(presenter, true, tab);
        };
        auto invite = [weakHost](int code) {
            auto host = weakHost.lock();
            auto invitations = AccountsSeams::invitations();
            if (!host) return;
            if (!invitations) {
                RH_LOG(Warning) << "find friends: no invitations installed";
                return;
            }
            invitations->inviteBySharingKit(code, *host);
        };
        // Translates share types to tabs or invitation codes; the two numberings are unrelated.
        // Facebook has share type 0 and opens tab 2, and weibo has share type 5 and opens tab 4.
        // Types without a case belong to titles that neither list offers.
        switch (it->second) {
            case 0: open(2); break;
            case 1: open(3); break;
            case 2: open(1); break;
            case 5: open(4); break;
            case 3: invite(23); break;
            case 4: invite(22); break;
            case 6: invite(24); break;
            case 7: invite(18); break;
            case 10: invite(19); break;
            default: break;
        }
    };
    sheet->showInView(*host->view());
}

// Builds the strip, the indicator and six stacked containers, then fills the containers. The
// positions are provisional: viewWillAppear moves everything below the navigation bar once the
// bar's height is known.
void RHFindFriendsRootViewController::loadView() {
    auto root = std::make_shared<View>(Rect(Point(), Device::screenSize()));
    root->setBackgroundColor(AppColor::appBlackColor());
    setView(root);
    const double width = root->bounds().size.width;
    auto strip = std::make_shared<View>(Rect(0, 0, width, kTabStripHeight));
    // Kept as a member because viewWillAppear has to move the strip later.
    strip_ = strip;
    strip->setBackgroundColor(AppColor::appBlackColor());
    root->addSubview(strip);
    auto weak = std::weak_ptr<RHFindFriendsRootViewController>(
        std::static_pointer_cast<RHFindFriendsRootViewController>(shared()));
    // Makes a button 80 wide at the given x and ties it to a tab method through a member pointer.
    // The button ends 3 points above the strip's lower edge, which leaves room for the indicator.
    // The weak pointer keeps the buttons from holding the screen alive.
    auto tabButton = [&](const char* id, double x, void (RHFindFriendsRootViewController::*action)()) {
        auto button = std::make_shared<Button>(Rect(x, 0, 80, kTabStripHeight - 3));
        button->setAccessibilityIdentifier(id);
        button->addAction(
            id,
            [weak, action](Control&) {
                if (auto self = weak.lock()) (self.get()->*action)();
            },
            ControlEvent::TouchUpInside);
        strip->addSubview(button);
        return button;
    };
    searchButton = tabButton("search:", 0, &RHFindFriendsRootViewController::search);
    instagramButton = tabButton("instagram:", 80, &RHFindFriendsRootViewController::instagram);
    facebookButton = tabButton("facebook:", 160, &RHFindFriendsRootViewController::facebook);
    twitterButton = tabButton("twitter:", 240, &RHFindFriendsRootViewController::twitter);
    // Shares x = 160 with the Facebook button. viewDidLoad hides one of the two according to the
    // region, so they are never shown together.
    weiboButton = tabButton("weibo:", 160, &RHFindFriendsRootViewController::weibo);
    selectorView = std::make_shared<View>(Rect(indicatorXForTab(0), kTabStripHeight - 3, 38, 3));
    selectorView->setBackgroundColor(AppColor::appTintColor());
    strip->addSubview(selectorView);
    const Rect below(0, kTabStripHeight, width, root->bounds().size.height - kTabStripHeight);
    auto container = [&] {
        auto v = std::make_shared<View>(below);
        v->setBackgroundColor(Color::white());
        v->setAutoresizingMask(Autoresizing::FlexibleWidth | Autoresizing::FlexibleHeight);
        root->addSubview(v);
        return v;
    };
    searchFriendsTable = container();
    instagramFriendsTable = container();
    facebookFriendsTable = container();
    twitterFriendsTable = container();
    sinaFriendsTable = container();
    // Added after the lists, so that the connect card covers the list of a network that is not
    // linked.
    authorizationView = container();
    // The scene's embed segues run before the view has loaded.
    prepareEmbedded("search", searchFriendsTable);
    prepareEmbedded("instagram", instagramFriendsTable);
    prepareEmbedded("facebook", facebookFriendsTable);
    prepareEmbedded("twitter", twitterFriendsTable);
    prepareEmbedded("sinaweibo", sinaFriendsTable);
    prepareEmbedded("authorization", authorizationView);
}

// Makes the child screen for a container and embeds it. The "authorization" identifier gives the
// connect card, "search" the default friends list, and the others a network's list, stored in
// socialVCDict under its network type so that the tab methods can find it.
void RHFindFriendsRootViewController::prepareEmbedded(const std::string& identifier,
                                                      const std::shared_ptr<View>& container) {
    std::shared_ptr<ViewController> child;
    if (identifier == "authorization") {
        authVC = std::make_shared<RHFindFriendAuthorizationViewController>();
        // The card reports back to this screen, whose authorizeSuccess refreshes the matching
        // list.
        authVC->delegate = std::dynamic_pointer_cast<RHFindFriendAuthorizationVCDelegate>(shared());
        child = authVC;
    } else {
        auto made = Storyboard::instantiateViewControllerWithIdentifier(AppStoryboard::findFriendsStoryboard(),
                                                                        RHFindFriendsViewController::kSceneIdentifier);
        auto list = std::dynamic_pointer_cast<RHFindFriendsViewController>(made);
        // If the storyboard does not yield a friends list, one is made directly, so the container
        // is never left empty.
        if (!list) list = std::make_shared<RHFindFriendsViewController>();
        list->shouldInitWithPullToRefresh = false;
        list->shouldInitWithInfiniteScroll = true;
        if (identifier == "search") {
            auto source = std::make_shared<RHFindFriendsDefaultFetchResultsController>();
            source->setSocialMedia(findFriendsChosenAccount());
            list->setFetchedResultsController(source);
            list->preLoad = true;
            searchVC = list;
        } else {
            static const std::map<std::string, int64_t> types{{"facebook", 5}, {"twitter", 6}, {"instagram", 7},
                                                              {"qq", 2},       {"weixin", 3},  {"sinaweibo", 1}};
            auto it = types.find(identifier);
            // An identifier missing from the table gets type 11, which skips the account lookup
            // and leaves the list without an account.
            const int64_t type = it == types.end() ? 11 : it->second;
            auto account = type == 11 ? nullptr : linkedAccountOfType(type);
            auto source = std::make_shared<RHSocialMediaFriendsFetchResultsController>();
            source->setSocialMedia(account);
            list->setFetchedResultsController(source);
            // Preloading is asked for only when the account is already authorized. For the others,
            // networkTab calls firstLoad when the tab is picked.
            list->preLoad = account && account->isAuthenticated();
            list->emedded = true;
            list->isSocialMediaList = true;
            socialVCDict[type] = list;
        }
        child = list;
    }
    // The list has its data source and flags by now. Asking for the child's view below loads it,
    // so settings made after that point would come too late for its viewDidLoad.
    addChildViewController(child);
    child->view()->setFrame(container->bounds());
    child->view()->setAutoresizingMask(Autoresizing::FlexibleWidth | Autoresizing::FlexibleHeight);
    container->addSubview(child->view());
    child->didMoveToParentViewController(this);
}

// Gives the buttons their icons, picks the networks for the region and shows the container of the
// requested tab. The connect card stays hidden here; networkTab decides about it.
void RHFindFriendsRootViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    const std::array<std::pair<std::shared_ptr<Button>, const char*>, 5> glyphs{{{searchButton, "fa-search"},
                                                                                 {instagramButton, "fa-instagram"},
                                                                                 {facebookButton, "fa-facebook-square"},
                                                                                 {twitterButton, "fa-twitter-square"},
                                                                                 {weiboButton, "fa-weibo"}}};
    for (const auto& [button, glyph] : glyphs)
        button->setAttributedTitle(appIconWithCode(glyph, 26).attributedString(Color::white()), ControlStates::Normal);
    const bool china = RHLocalizationHelper::isChina();
    weiboButton->setHidden(!china);
    facebookButton->setHidden(china);
    twitterButton->setHidden(china);
    // The order is the tab numbering: 0 search, 1 Instagram, 2 Facebook, 3 Twitter, 4 weibo. With
    // tabIndex 4 only the last container is visible, and a number outside 0 to 4 would hide all
    // five.
    const std::array<std::shared_ptr<View>, 5> containers{searchFriendsTable, instagramFriendsTable, facebookFriendsTable,
                                                          twitterFriendsTable, sinaFriendsTable};
    for (size_t i = 0; i < containers.size(); ++i) containers[i]->setHidden(int(i) != tabIndex);
    authorizationView->setHidden(true);
    navigationItem().setTitle(rootText("find friends"));
    auto weak = std::weak_ptr<RHFindFriendsRootViewController>(
        std::static_pointer_cast<RHFindFriendsRootViewController>(shared()));
    auto closeItem = BarButtonItem::withImage(imageNamed("close"), BarButtonItem::Style::Plain, [weak](BarButtonItem&) {
        if (auto self = weak.lock()) self->close();
    });
    closeItem->tintColor = Color::white();
    // The close button is set only when this is the first screen of its navigation controller. A
    // pushed screen keeps its way back, which a left item would replace.
    if (NavigationController* nav = navigationController(); nav && nav->viewControllers().size() <= 1)
        navigationItem().setLeftBarButtonItem(closeItem);
}

// Makes the navigation bar clear with white text and lays the screen out below it. Without a
// navigation controller the method stops early, and the frames from loadView stay as they are.
void RHFindFriendsRootViewController::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    NavigationController* nav = navigationController();
    if (!nav) return;
    auto& bar = nav->navigationBar();
    bar.setBackgroundImage(nullptr, BarMetrics::Default);
    bar.shadowImage = nullptr;
    bar.translucent = true;
    bar.setBackgroundColor(Color::clear());
    bar.barTintColor = Color::clear();
    nav->view()->setBackgroundColor(Color::clear());
    bar.titleFont = AppFont::appFontDemiBoldWithSize(18);
    bar.titleColor = Color::white();
    nav->setNavigationBarHidden(false, animated);
    navigationItem().setTitle(rootText("find friends"));  // the title label takes the new look
    // The tab strip and the lists begin below the bar.
    const double top = bar.frame().maxY();
    const double width = view()->bounds().size.width;
    const double height = view()->bounds().size.height;
    if (strip_) strip_->setFrame(Rect(0, top, width, kTabStripHeight));
    for (const auto& v : {searchFriendsTable, instagramFriendsTable, facebookFriendsTable, twitterFriendsTable,
                          sinaFriendsTable, authorizationView})
        v->setFrame(Rect(0, top + kTabStripHeight, width, height - top - kTabStripHeight));
}

void RHFindFriendsRootViewController::viewDidAppear(bool animated) {
    ViewController::viewDidAppear(animated);
    // The indicator was drawn at tab 0 in loadView. A screen opened on another tab slides it into
    // place once it is visible.
    moveIndicator(tabIndex);
}

// Slides the indicator and records the tab in tabIndex, which viewDidAppear reads when the screen
// comes back. The indicator view is captured strongly, so the animation has a view to move even if
// the screen is already gone.
void RHFindFriendsRootViewController::moveIndicator(int tab) {
    const double x = indicatorXForTab(tab);
    auto indicator = selectorView;
    auto weak = std::weak_ptr<RHFindFriendsRootViewController>(
        std::static_pointer_cast<RHFindFriendsRootViewController>(shared()));
    View::animateWithDuration(0.3, [weak, indicator, x, tab] {
        if (auto self = weak.lock()) {
            self->sliderXConstraint = x;
            self->tabIndex = tab;
        }
        resetOriginX(*indicator, x);
    });
}

// Shows the search list and hides all the others, including the connect card, as searching needs
// no linked network.
void RHFindFriendsRootViewController::search() {
    searchFriendsTable->setHidden(false);
    for (const auto& v : {instagramFriendsTable, facebookFriendsTable, twitterFriendsTable, sinaFriendsTable, authorizationView})
        v->setHidden(true);
    moveIndicator(0);
}

// Shared by the network tabs: shows one list, sets up the connect card, decides whether the card
// covers the list and asks the list to load. The arguments carry the tab, network and card
// numbers, which differ for the same network; Twitter passes 3, 6 and 2.
void RHFindFriendsRootViewController::networkTab(int tab, const std::shared_ptr<View>& container, int64_t type,
                                                 int cardType) {
    searchFriendsTable->setHidden(true);
    for (const auto& v : {instagramFriendsTable, facebookFriendsTable, twitterFriendsTable, sinaFriendsTable})
        v->setHidden(v != container);
    moveIndicator(tab);
    if (authVC) authVC->configViewWith(cardType);
    auto account = linkedAccountOfType(type);
    // The card is hidden only for an account that exists and is authorized. With no account the
    // condition is false, so the card is shown.
    authorizationView->setHidden(account && account->isAuthenticated());
    // The list is asked to load whether or not the card covers it. The lookup guards against a
    // network that has no list.
    if (auto it = socialVCDict.find(type); it != socialVCDict.end() && it->second) it->second->firstLoad();
}

void RHFindFriendsRootViewController::instagram() { networkTab(1, instagramFriendsTable, 7, 0); }
void RHFindFriendsRootViewController::facebook() { networkTab(2, facebookFriendsTable, 5, 1); }
void RHFindFriendsRootViewController::twitter() { networkTab(3, twitterFriendsTable, 6, 2); }
// Passes 2 as the tab, not 4, since the weibo button stands in the Facebook button's place and the
// indicator has to go there. The list shown is chosen by the container argument, not by this
// number.
void RHFindFriendsRootViewController::weibo() { networkTab(2, sinaFriendsTable, 1, 3); }

// Called by the connect card after a successful authorization, with the network type. Running the
// tab method again checks the account anew, so the card disappears and the list comes into view.
void RHFindFriendsRootViewController::authorizeSuccess(unsigned type) {
    switch (type) {
        case 1: weibo(); break;
        case 5: facebook(); break;
        case 6: twitter(); break;
        case 7: instagram(); break;
        default: break;
    }
    if (auto it = socialVCDict.find(int64_t(type)); it != socialVCDict.end() && it->second) {
        // The account the list was made with may have been empty before the connection.
        if (auto* source = dynamic_cast<RHPeopleMultiSectionFetchResultsController*>(it->second->fetchedResultsController().get());
            source && !source->socialMedia())
            source->setSocialMedia(linkedAccountOfType(int64_t(type)));
        // The tab method has already asked for a load, but that was before the source could be
        // given its account. Asking again here lets the list load with the account in place. A
        // source that already had one keeps it.
        it->second->firstLoad();
    }
}

// Dismisses through the navigation controller when there is one, because that is what showMe
// presented, and otherwise dismisses the screen itself.
void RHFindFriendsRootViewController::close() {
    if (NavigationController* nav = navigationController()) nav->dismissViewControllerAnimated(true, nullptr);
    else dismissViewControllerAnimated(true, nullptr);
}

}  // namespace rh
