// The find-friends screen with one tab per outside network ("Friends" "findFriendsRoot";
// "singleFindFriendsNav" a navigation controller around it) and its connect card.
//
// RHFindFriendsRootViewController: a strip of tab buttons (search, Instagram, Facebook, Twitter; in
// China mode Weibo in the Facebook slot) over five stacked containers, each holding a friends list
// (RHFindFriendsViewController). The search tab lists the friends of the connected account with the
// highest network number and featured users; a network tab lists that network's friends and, while
// the account is not connected, lies under the connect card. A network list loads each time its tab
// is chosen, and again after a successful connection. The indicator sits at x = 21 + 80 x tab.
// Links: "findfriends" (`processScheme`: "present", "tabIndex" 0-4; anything else opens the search
// tab) and "invitefriendsvia" (`processActionSheet`: the "invite friends via" channel sheet, whose
// network choices open this screen presented on that tab and whose other choices invite through
// the sharing kit's platforms).
//
// RHFindFriendAuthorizationViewController: the connect card of a network ("%@ friends", "connect
// with %@" on the network's colour, the glyph at 100 points). Connecting links the account through
// its kit; the kit answers on its own thread, and both outcomes are handled on the main queue:
// success hides the HUD and tells the delegate, failure ("auth failed") only hides the HUD.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/ui/ViewController.h"

namespace rh {

class Button;
class Label;
class ProgressHUD;
class RHFilletButton;
class RHFindFriendsViewController;
class Value;

class RHFindFriendAuthorizationVCDelegate {
public:
    virtual ~RHFindFriendAuthorizationVCDelegate() = default;
    virtual void authorizeSuccess(unsigned type) = 0;
};

class RHFindFriendAuthorizationViewController : public ViewController {
public:
    std::weak_ptr<RHFindFriendAuthorizationVCDelegate> delegate;
    std::shared_ptr<Label> iconLabel;
    std::shared_ptr<Label> socialNameLabel;
    std::shared_ptr<RHFilletButton> connectButton;
    int lastSocialType = 0;
    std::shared_ptr<ProgressHUD> hud;

    // The network type a card type connects (0 Instagram 7, 1 Facebook 5, 2 Twitter 6, 3 Weibo 1;
    // any other 5).
    static int64_t networkTypeOfCard(int cardType);

    void configViewWith(int cardType);
    void connect();

    void loadView() override;
    void viewDidLoad() override;
};

class RHFindFriendsRootViewController : public ViewController, public RHFindFriendAuthorizationVCDelegate {
public:
    static constexpr const char* kSceneIdentifier = "findFriendsRoot";
    static constexpr const char* kNavSceneIdentifier = "singleFindFriendsNav";
    static constexpr const char* kSchemeClassName = "RHFindFriendsRootViewController";
    static constexpr double kTabStripHeight = 50;

    int tabIndex = 0;
    std::shared_ptr<View> searchFriendsTable, instagramFriendsTable, facebookFriendsTable, twitterFriendsTable,
        sinaFriendsTable;
    std::shared_ptr<Button> searchButton, instagramButton, facebookButton, twitterButton, weiboButton;
    std::shared_ptr<View> selectorView;
    double sliderXConstraint = 21;
    std::shared_ptr<View> authorizationView;
    std::map<int64_t, std::shared_ptr<RHFindFriendsViewController>> socialVCDict;
    std::shared_ptr<RHFindFriendAuthorizationViewController> authVC;
    std::shared_ptr<RHFindFriendsViewController> searchVC;

    static double indicatorXForTab(int tab) { return 21 + 80.0 * tab; }

    static void showMe(const std::shared_ptr<ViewController>& presenter, bool present, int tab);
    static void processScheme(const Value& argument);
    static void processActionSheet(const Value& argument);
    static void registerScenes();

    void search();
    void instagram();
    void facebook();
    void twitter();
    void weibo();
    void authorizeSuccess(unsigned type) override;
    void close();

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    StatusBarStyle preferredStatusBarStyle() const override { return StatusBarStyle::LightContent; }

private:
    // The embedded screens, by the identifiers of the scene's embed segues.
    void prepareEmbedded(const std::string& identifier, const std::shared_ptr<View>& container);
    void networkTab(int tab, const std::shared_ptr<View>& container, int64_t type, int cardType);
    void moveIndicator(int tab);
    std::shared_ptr<View> strip_;
};

}  // namespace rh
