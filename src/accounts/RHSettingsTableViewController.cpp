/*
 * Builds the settings table from fixed cells, routes a tapped row to its action or screen, and
 * keeps the session's privacy settings in step with the server. Loading the view builds the cells,
 * hides the rows that don't apply, then copies the session's values onto the switches. Rows are
 * found by cell identity, so the cell pointers and the section table must come from the same
 * build. A privacy switch changes the shared session at once, locks itself and sends one request;
 * the answer either confirms the change or puts the earlier values back. Callbacks that may
 * outlive the screen hold it weakly.
 */
#include "accounts/RHSettingsTableViewController.h"

#include <cstdio>

#include "accounts/AccountsSeams.h"
#include "accounts/RHUserRelationshipViewController.h"
#include "api/RHClient.h"
#include "api/RHRequest.h"
#include "api/RHRequestUser.h"
#include "common/AppFileManager.h"
#include "discover/DiscoverSeams.h"
#include "lists/RHPeopleFetchResultsControllers.h"
#include "platform/base/Log.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Device.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Storyboard.h"
#include "services/RHConfigurationUtil.h"
#include "services/RHFeatures.h"
#include "services/RHLocalizationHelper.h"
#include "services/RHOLocationManager.h"
#include "shell/RHLoginUtil.h"
#include "shell/RHNotificationCountModel.h"
#include "shell/RHNotificationViewModels.h"
#include "store/RHUserBasic.h"
#include "store/StoreSeams.h"
#include "widgets/AppLook.h"
#include "widgets/ImageCache.h"
#include "widgets/ImageLoader.h"
#include "widgets/ScreenHelpers.h"
#include "widgets/UIHelpers.h"

namespace rh {

namespace settings_detail {

// Keys are whole English phrases. A row and the screen it opens look up the same key, for example
// "blocked users", so the two read alike.
std::string settingsText(std::string_view key) { return Bundle::main().localizedString(key); }

// The disclosure arrow is opt-in; without it the row keeps the cell's default accessory. The
// identifier is separate from the title, so it stays the same in any language.
std::shared_ptr<TableViewCell> plainCell(const std::string& title, const std::string& id, bool disclosure = false) {
    auto cell = std::make_shared<TableViewCell>();
    cell->setAccessibilityIdentifier(id);
    cell->setBackgroundColor(Color::white());
    cell->textLabel().setText(title);
    cell->textLabel().setFont(AppFont::appFontRegularWithSize(15));
    if (disclosure) cell->setAccessoryType(TableViewCell::AccessoryType::DisclosureIndicator);
    return cell;
}

// Puts a 51 by 31 switch into the row and returns it so that the caller can keep it and attach its
// action. Selection is turned off because the switch, not the row, is what the user operates.
std::shared_ptr<Switch> switchIn(TableViewCell& cell, const std::string& id) {
    // 12 points from the row's right end, whatever the row's width.
    const double rowWidth = cell.contentView().bounds().width();
    // In a row 320 points wide, x is 320 - 51 - 12 = 257, and y is (44 - 31) / 2 = 6.5, which
    // centres the switch in a 44-point row. The flexible left margin then holds the right gap at
    // 12 when the row is resized.
    auto control = std::make_shared<Switch>(Rect(rowWidth - 51 - 12, (44 - 31) / 2.0, 51, 31));
    control->setAutoresizingMask(Autoresizing::FlexibleLeftMargin);
    control->setAccessibilityIdentifier(id);
    control->onTintColor = AppColor::appTintColor();
    cell.contentView().addSubview(control);
    cell.setSelectionStyle(TableViewCell::SelectionStyle::None);
    return control;
}

// A follow row: an icon and a label for each of its two networks (one pair hidden by the mode).
std::shared_ptr<TableViewCell> followCell(const std::string& id, std::shared_ptr<ImageView>& iconA,
                                          std::shared_ptr<Label>& labelA, const char* glyphA, const std::string& textA,
                                          std::shared_ptr<ImageView>& iconB, std::shared_ptr<Label>& labelB,
                                          const char* glyphB, const std::string& textB) {
    auto cell = std::make_shared<TableViewCell>();
    cell->setAccessibilityIdentifier(id);
    cell->setBackgroundColor(Color::white());
    // Creates one icon and label pair and stores both through the reference parameters, so the
    // caller's fields point at the views in the row. Both pairs get the same frames and lie on top
    // of each other; the row reads properly only once viewDidLoad has hidden one of them.
    auto make = [&](std::shared_ptr<ImageView>& icon, std::shared_ptr<Label>& label, const char* glyph,
                    const std::string& title) {
        icon = std::make_shared<ImageView>(Rect(15, 11, 22, 22));
        icon->setImage(appIconWithCode(std::string(glyph), 22).image(AppColor::appTintColor()));
        label = std::make_shared<Label>(Rect(50, 0, 250, 44));
        label->setText(title);
        label->setFont(AppFont::appFontRegularWithSize(15));
        cell->contentView().addSubview(icon);
        cell->contentView().addSubview(label);
    };
    make(iconA, labelA, glyphA, textA);
    make(iconB, labelB, glyphB, textB);
    return cell;
}

// Compares the running bundle's identifier with the test one; updateCacheSize uses the result to
// decide whether to show the cache size.
bool isTestBuild() {
    return Bundle::main().bundleIdentifier() == RHSettingsTableViewController::kTestBundleIdentifier;
}

// The four privacy fields of the session, as a switch's change found them.
struct PrivacyBefore {
    // An empty field means that the change did not record that setting, and putting values back
    // then leaves the session's own value alone.
    std::optional<bool> secret, duet, privateChat, hideLocation;
};

}  // namespace settings_detail

using namespace settings_detail;

// Declares the segues that the rows perform later. The identifiers must match those used in
// tableViewDidSelectRowAtIndexPath and prepareForSegue, since the strings are the only link
// between the three places.
RHSettingsTableViewController::RHSettingsTableViewController() : TableViewController(TableView::Style::Grouped) {
    auto addShow = [this](const char* identifier, std::function<std::shared_ptr<ViewController>()> factory) {
        SegueDefinition segue;
        segue.identifier = identifier;
        segue.kind = SegueKind::Show;
        segue.factory = std::move(factory);
        addSegue(std::move(segue));
    };
    // The legal pages: the first screen of "Shared" "termsNav", taken out of its navigation
    // controller and pushed.
    auto legalPage = [] () -> std::shared_ptr<ViewController> {
        // The scene may come back as a navigation controller or as a plain page. In the first case
        // its front screen is used, in the second the page itself, and an empty navigation
        // controller gives null.
        auto page = Storyboard::instantiateViewControllerWithIdentifier(AppStoryboard::sharedStoryboard(), "termsNav");
        if (auto nav = std::dynamic_pointer_cast<NavigationController>(page)) {
            if (nav->viewControllers().empty()) return nullptr;
            auto first = nav->viewControllers().front();
            // The wrapper lets go of the page before it is returned, so the page does not belong
            // to two navigation controllers once it is pushed. The local pointer keeps it alive
            // meanwhile.
            nav->setViewControllers({}, false);
            return first;
        }
        return page;
    };
    // The three legal segues share one factory and so start from the same scene; prepareForSegue
    // gives each its own address and title.
    for (const char* legal : {"termOfUse", "privacy", "copyright"}) addShow(legal, legalPage);
    addShow("postNotification", [] { return std::make_shared<RHUserRelationshipViewController>(); });
    addShow("blocklist", [] { return std::make_shared<RHBlockedUserViewController>(); });
    addShow("bfflist", [] { return std::make_shared<RHBFFViewController>(); });
}

// Gives callbacks a reference that does not keep the screen alive. It goes through shared(), so it
// is meant for a screen already held by a shared pointer, not for use in the constructor.
std::weak_ptr<RHSettingsTableViewController> RHSettingsTableViewController::weakSelf() {
    return std::static_pointer_cast<RHSettingsTableViewController>(shared());
}

// Creates the cells and switches and lays them out in sections. It must run before anything that
// hides a row, sets a switch or writes the cache label, because those fields are filled here.
void RHSettingsTableViewController::buildCells() {
    auto weak = weakSelf();
    // Binds a switch's value change to a method of this screen. The screen owns the cell, the cell
    // the switch and the switch this closure, so a strong pointer here would form a cycle and the
    // screen would never be freed.
    auto onChange = [weak](std::shared_ptr<Switch>& control, void (RHSettingsTableViewController::*action)()) {
        control->addAction(
            "valueChanged:",
            [weak, action](Control&) {
                if (auto self = weak.lock()) ((*self).*action)();
            },
            ControlEvent::ValueChanged);
    };
    blockListCell = plainCell(settingsText("blocked users"), "settingsBlocked", true);
    bffCell = plainCell(settingsText("best fans"), "settingsBestFans", true);
    postNotificationCell = plainCell(settingsText("post notifications"), "settingsPostNotifications", true);
    languageCell = plainCell(settingsText("language"), "settingsLanguage", true);

    privateAccCell = plainCell(settingsText("private account"), "settingsPrivateCell");
    privateAccSwitch = switchIn(*privateAccCell, "settingsPrivate");
    onChange(privateAccSwitch, &RHSettingsTableViewController::privateAccountSet);
    allowStrangerChatCell = plainCell(settingsText("only friends can message me"), "settingsOnlyFriendsCell");
    onlyFriendsCanChatSwitch = switchIn(*allowStrangerChatCell, "settingsOnlyFriends");
    onChange(onlyFriendsCanChatSwitch, &RHSettingsTableViewController::allowStrangerChatChanged);
    duetCell = plainCell(settingsText("allow duets"), "settingsDuetCell");
    duetPermissionSwitch = switchIn(*duetCell, "settingsDuet");
    onChange(duetPermissionSwitch, &RHSettingsTableViewController::duetPermissionSet);
    hideLocationCell = plainCell(settingsText("hide location"), "settingsHideLocationCell");
    hideLocationSwitch = switchIn(*hideLocationCell, "settingsHideLocation");
    onChange(hideLocationSwitch, &RHSettingsTableViewController::hideLocationChanged);
    gifCoverCell = plainCell(settingsText("animated covers"), "settingsGifCell");
    gifSwitch = switchIn(*gifCoverCell, "settingsGif");
    onChange(gifSwitch, &RHSettingsTableViewController::gifCoverChanged);

    inviteCell = plainCell(settingsText("invite friends"), "settingsInvite");
    // The first pair is shown outside China and the second inside it. viewDidLoad makes that
    // choice, and the tap handler tests the same flag so that the action fits the visible label.
    facebookCell = followCell("settingsFollowFacebook", facebookIcon, facebookLabel, "fa-facebook",
                              settingsText("follow us on Facebook"), weixinIcon, weixinLabel, "fa-weixin",
                              settingsText("follow us on WeChat"));
    twitterCell = followCell("settingsFollowTwitter", twitterIcon, twitterLabel, "fa-twitter", settingsText("follow us on Twitter"),
                             weiboIcon, weiboLabel, "fa-weibo", settingsText("follow us on Weibo"));
    qqCell = followCell("settingsFollowInstagram", instagramIcon, instagramLabel, "fa-instagram",
                        settingsText("follow us on Instagram"), qqIcon, qqLabel, "fa-qq", settingsText("join our QQ group"));
    raterCell = plainCell(settingsText("rate reelhop"), "settingsRate");
    feedBackCell = plainCell(settingsText("feedback"), "settingsFeedback");
    shirtCell = plainCell(settingsText("get a t-shirt"), "settingsShirt");

    termsCell = plainCell(settingsText("terms of use"), "settingsTerms", true);
    privacyCell = plainCell(settingsText("privacy policy"), "settingsPrivacy", true);
    copyrightCell = plainCell(settingsText("copyright policy"), "settingsCopyright", true);
    // This row has its own label instead of the standard text label, and updateCacheSize rewrites
    // that label whenever the size may have changed.
    clearCacheCell = std::make_shared<TableViewCell>();
    clearCacheCell->setAccessibilityIdentifier("settingsClearCache");
    clearCacheCell->setBackgroundColor(Color::white());
    clearCacheLabel = std::make_shared<Label>(Rect(15, 0, 290, 44));
    clearCacheLabel->setFont(AppFont::appFontRegularWithSize(15));
    clearCacheCell->contentView().addSubview(clearCacheLabel);
    logoutCell = plainCell(settingsText("sign out"), "settingsLogout");
    deleteAccountCell = plainCell(settingsText("delete account"), "settingsDeleteAccount");
    deleteAccountCell->textLabel().setTextColor(AppColor::appTintColor());

    // The order of sections matters: the footer text is chosen by index, with 1 for the privacy
    // switches and 3 for the last section. Moving a section means changing
    // tableViewTitleForFooterInSection too. Rows may move freely within a section, since they are
    // looked up by cell.
    staticSections = {
        {std::nullopt, std::nullopt, {blockListCell, bffCell, postNotificationCell, languageCell}, {}},
        {std::nullopt, std::nullopt, {privateAccCell, allowStrangerChatCell, duetCell, hideLocationCell, gifCoverCell}, {}},
        {std::nullopt, std::nullopt, {inviteCell, facebookCell, twitterCell, qqCell, raterCell, feedBackCell, shirtCell}, {}},
        {std::nullopt, std::nullopt,
         {termsCell, privacyCell, copyrightCell, clearCacheCell, logoutCell, deleteAccountCell}, {}},
    };
}

// Safe to repeat: the scene is registered only if the profile storyboard does not have it yet, so
// an earlier registration stays in force.
void RHSettingsTableViewController::registerScenes() {
    const char* profile = AppStoryboard::profileStoryboard();
    if (!Storyboard::hasScene(profile, kSceneIdentifier))
        Storyboard::registerScene(profile, kSceneIdentifier, [] { return std::make_shared<RHSettingsTableViewController>(); });
}

// Searches by address, not by content, so two cells with equal titles are still told apart. A cell
// outside the section table gives no path.
std::optional<IndexPath> RHSettingsTableViewController::pathOfCell(const TableViewCell& cell) const {
    for (size_t s = 0; s < staticSections.size(); ++s)
        for (size_t r = 0; r < staticSections[s].cells.size(); ++r)
            if (staticSections[s].cells[r].get() == &cell) return IndexPath(s, r);
    return std::nullopt;
}

// Lets callers name a row by its cell, so hiding does not depend on row numbers. A null cell or
// one outside the table is ignored.
void RHSettingsTableViewController::setCellHidden(const std::shared_ptr<TableViewCell>& cell, bool hidden) {
    if (!cell) return;
    if (auto path = pathOfCell(*cell)) setRowHidden(*path, hidden);
}

// The steps depend on their order: cells first, then hiding and choosing labels, then the reload
// that shows the result, and finally the switch positions from the session.
void RHSettingsTableViewController::viewDidLoad() {
    TableViewController::viewDidLoad();
    buildCells();
    setTitle(settingsText("settings"));
    tableView()->setBackgroundColor(AppColor::appLightGrayColor());
    // 1.
    navigationItem().setRightBarButtonItem(nullptr);
    updateCacheSize();
    // 2.
    tableView()->setContentInset(EdgeInsets{kTopInset, 0, 0, 0});
    // 3.
    setCellHidden(allowStrangerChatCell, !AccountsSeams::messagingShouldShowUI());
    setCellHidden(postNotificationCell, true);
    // 4.
    if (RHFeatures::sharedInstance().shouldEnableAnimatedCoverFeature()) {
        const Value stored = RHConfigurationUtil::sharedInstance().shouldShowAnimatedCover();
        // With no stored choice the switch starts on; otherwise it shows what was stored. The
        // stored value is read only when the feature is enabled, and the row is hidden when it is
        // not.
        gifSwitch->setOn(stored.isNull() ? true : stored.boolValue());
    } else {
        setCellHidden(gifCoverCell, true);
    }
    // 5. The kit's static table drops the header of a section whose rows are all hidden.
    // 6.
    const bool china = RHLocalizationHelper::isChina();
    for (auto* view : std::initializer_list<View*>{facebookIcon.get(), facebookLabel.get(), twitterIcon.get(),
                                                   twitterLabel.get(), instagramIcon.get(), instagramLabel.get()})
        view->setHidden(china);
    for (auto* view : std::initializer_list<View*>{weixinIcon.get(), weixinLabel.get(), weiboIcon.get(), weiboLabel.get(),
                                                   qqIcon.get(), qqLabel.get()})
        view->setHidden(!china);
    // 7.
    tableView()->reloadData();
    // 8.
    auto session = RHUserBasic::currentUser();
    // The switches show the session's values as they are when the view loads; later changes come
    // from the user or from a request that was put back.
    privateAccSwitch->setOn(session->secret());
    duetPermissionSwitch->setOn(session->duet());
    hideLocationSwitch->setOn(session->hideLocation());
    onlyFriendsCanChatSwitch->setOn(session->privateChat());
}

// The inset set in viewDidLoad does not yet count the bar. Here the bar's lower edge is known, so
// the real top can be worked out.
void RHSettingsTableViewController::viewWillAppear(bool animated) {
    TableViewController::viewWillAppear(animated);
    if (NavigationController* nav = navigationController()) {
        auto& bar = nav->navigationBar();
        applyAppBarLook(bar);
        nav->setNavigationBarHidden(false, animated);
        // The grouped rows begin below the opaque bar, 35 points higher than the table's own start.
        const double top = bar.frame().maxY() + kTopInset;
        // With a bar ending at 64 and an inset of -35, top is 64 - 35 = 29 and the offset becomes
        // -29, which places the first row at the start. When the inset already matches, nothing is
        // touched, so coming back to this screen keeps the scroll position.
        if (tableView()->contentInset().top != top) {
            tableView()->setContentInset(EdgeInsets{top, 0, 0, 0});
            tableView()->setContentOffset(Point{0, -top});
        }
    }
}

namespace settings_detail {

constexpr double kFootnoteMargin = 15;
constexpr double kFootnotePadding = 6;
constexpr double kFootnoteFontSize = 13;

// A footnote's label: grey, wrapped, left-aligned (the version line centred).
std::shared_ptr<Label> footnoteLabel(const std::string& text, double width) {
    // A table 320 points wide leaves 320 - 2 * 15 = 290 for the text. The lower bound of 0
    // prevents a negative width while the table has no size. The height starts at 0 and is
    // measured below.
    auto label = std::make_shared<Label>(Rect(kFootnoteMargin, kFootnotePadding, std::max(0.0, width - 2 * kFootnoteMargin), 0));
    label->setText(text);
    label->setFont(AppFont::appFontRegularWithSize(kFootnoteFontSize));
    label->setTextColor(Color::white(0.45));
    label->setNumberOfLines(0);
    label->setLineBreakMode(LineBreakMode::WordWrap);
    // Tests whether the text begins with a line break and "v", which is how
    // tableViewTitleForFooterInSection starts the version line. If that format changes, the line
    // loses its centring.
    label->setTextAlignment(text.rfind("\nv", 0) == 0 ? TextAlignment::Center : TextAlignment::Left);
    label->setAccessibilityIdentifier("settingsFootnote");
    // Measured after the font and wrapping are set, since both affect the result. The height limit
    // of 1e6 is large enough to leave the text unrestricted, so only the width makes it wrap.
    const double height = label->sizeThatFits(Size{label->bounds().width(), 1e6}).height;
    label->setFrame(Rect(kFootnoteMargin, kFootnotePadding, label->bounds().width(), height));
    label->setAutoresizingMask(Autoresizing::FlexibleWidth);
    return label;
}

}  // namespace settings_detail

// Sections without footer text get no view. For the others the footer is as tall as the label plus
// padding above and below, the same sum that tableViewHeightForFooterInSection returns.
std::shared_ptr<View> RHSettingsTableViewController::tableViewViewForFooterInSection(TableView& table, size_t section) {
    auto text = tableViewTitleForFooterInSection(table, section);
    if (!text) return nullptr;
    auto label = footnoteLabel(*text, table.bounds().width());
    auto footer = std::make_shared<View>(Rect(0, 0, table.bounds().width(), label->frame().maxY() + kFootnotePadding));
    footer->addSubview(label);
    return footer;
}

std::optional<double> RHSettingsTableViewController::tableViewHeightForFooterInSection(TableView& table, size_t section) {
    // A height from the base class wins, and the text is measured only when there is none.
    if (auto hidden = TableViewController::tableViewHeightForFooterInSection(table, section)) return hidden;
    auto text = tableViewTitleForFooterInSection(table, section);
    if (!text) return std::nullopt;
    // Builds a throwaway label at the same width as the real one, so that the reserved height and
    // the view agree. Text 32 points high gives 6 + 32 + 6 = 44.
    return footnoteLabel(*text, table.bounds().width())->frame().maxY() + kFootnotePadding;
}

void RHSettingsTableViewController::back() {
    if (NavigationController* nav = navigationController()) nav->popViewControllerAnimated(true);
}

// The single source of footer text for both the view and the height. Sections other than 1 and 3
// have none.
std::optional<std::string> RHSettingsTableViewController::tableViewTitleForFooterInSection(TableView&, size_t section) {
    if (section == 1) return settingsText("when your account is private, only people you approve can see your klippets");
    if (section == 3) {
        char line[256];
        // Version 2.1 with build 45 gives a line break followed by "v2.1 (45)". The write is
        // bounded by the buffer, so a longer text is cut at 255 characters instead of running past
        // the end.
        std::snprintf(line, sizeof line, "\nv%s (%s)", appVersion().c_str(), appBuild().c_str());
        return std::string(line);
    }
    return std::nullopt;
}

// An empty or out-of-range section does not count as hidden and gets the normal header height.
std::optional<double> RHSettingsTableViewController::tableViewHeightForHeaderInSection(TableView&, size_t section) {
    // A section whose rows are all hidden keeps the smallest header.
    bool allHidden = section < staticSections.size() && !staticSections[section].cells.empty();
    // The flag starts as an assumption, and a single visible row is enough to clear it.
    if (allHidden)
        for (size_t r = 0; r < staticSections[section].cells.size(); ++r)
            if (!isRowHidden(IndexPath(section, r))) allHidden = false;
    if (allHidden) return 0.01;
    // The grouped table's own header height: the top inset of -35 takes the first one away.
    return -kTopInset;
}

// Compares the tapped cell with the known ones, so rows can be reordered without touching this
// chain. Switch rows match no branch, and a tap on them does nothing beyond the deselection.
void RHSettingsTableViewController::tableViewDidSelectRowAtIndexPath(TableView& table, IndexPath path) {
    table.deselectRowAtIndexPath(path, true);
    // The path is checked against the section table before it is used as an index, for both
    // section and row.
    if (path.section >= staticSections.size() || path.row >= staticSections[path.section].cells.size()) return;
    const auto& cell = staticSections[path.section].cells[path.row];
    const bool china = RHLocalizationHelper::isChina();
    if (cell == raterCell) rateApp();
    else if (cell == inviteCell) invite();
    else if (cell == feedBackCell) feedBack();
    else if (cell == shirtCell) getTshirt();
    else if (cell == facebookCell) china ? followWeixin() : followFacebook();
    else if (cell == twitterCell) china ? followWeibo() : followTwitter();
    else if (cell == qqCell) china ? followQQ() : followInstagram();
    else if (cell == clearCacheCell) clearCache();
    else if (cell == logoutCell) RHLoginUtil::logOut();
    else if (cell == deleteAccountCell) RHLoginUtil::deleteAccount();
    // The disclosure rows move through their segues.
    else if (cell == termsCell) performSegueWithIdentifier("termOfUse");
    else if (cell == privacyCell) performSegueWithIdentifier("privacy");
    else if (cell == copyrightCell) performSegueWithIdentifier("copyright");
    else if (cell == blockListCell) performSegueWithIdentifier("blocklist");
    else if (cell == bffCell) performSegueWithIdentifier("bfflist");
    else if (cell == postNotificationCell) performSegueWithIdentifier("postNotification");
    else if (cell == languageCell) chooseLanguage();
}

// Runs between the creation of the destination and its display, and gives the new screen its
// content. Legal pages are tried first and return early; what is left is treated as one of the
// user lists.
void RHSettingsTableViewController::prepareForSegue(StoryboardSegue& segue, const std::any&) {
    const std::string& id = segue.identifier();
    auto destination = segue.destinationViewController();
    if (!destination) return;
    struct Legal {
        const char* segue;
        const char* path;
        const char* title;
    };
    // Each row links a segue identifier to the page's path and to the key of its title. A further
    // legal page needs an entry here, a segue in the constructor and a row that performs it.
    static constexpr Legal legal[] = {{"termOfUse", "/term.html", "terms of use"},
                                      {"privacy", "/privacy.html", "privacy policy"},
                                      {"copyright", "/copyright.html", "copyright policy"}};
    for (const auto& page : legal) {
        if (id != page.segue) continue;
        // The path is set only if the destination really is a web page screen, while the title is
        // set in either case. The page is marked as not presented because these segues push it.
        if (auto* web = dynamic_cast<RHWebPageScreen*>(destination.get())) {
            web->setUrl(page.path);
            web->setPresented(false);
        }
        destination->setTitle(settingsText(page.title));
        return;
    }
    // A destination that is not a user list needs no setup here and is left as it is.
    auto* list = dynamic_cast<RHUserRelationshipViewController*>(destination.get());
    if (!list) return;
    // Each list is titled as its row reads (the list screen keeps the title it is given).
    if (id == "postNotification") {
        list->setFetchedResultsController(std::make_shared<RHUserPostNotifyFetchResultsController>());
        list->setTitle(settingsText("post notifications"));
    } else if (id == "blocklist") {
        list->setFetchedResultsController(std::make_shared<RHBlockedUserFetchResultsController>());
        list->setTitle(settingsText("blocked users"));
    } else if (id == "bfflist") {
        // This list gets only its title here; unlike the other two, it is not handed a results
        // controller.
        list->setTitle(settingsText("best fans"));
    } else {
        return;
    }
    // Reached only for the three known lists, since an unknown identifier has already returned
    // above.
    list->preLoad = true;
    list->setUserCount(1);
    list->shouldInitWithInfiniteScroll = true;
}

// The chooser is presented over this screen instead of being pushed, so it has no segue. A missing
// scene is logged and the tap has no other effect.
void RHSettingsTableViewController::chooseLanguage() {
    auto chooser =
        Storyboard::instantiateViewControllerWithIdentifier(AppStoryboard::profileStoryboard(), kLanguageNavSceneIdentifier);
    if (!chooser) {
        RH_LOG(Warning) << "settings: no language chooser";
        return;
    }
    presentViewController(chooser, true);
}

// ---- Privacy switches ----

namespace settings_detail {

// The order matters: the value is used as an index into the log messages in sendPrivacyChange, so
// a new entry needs its message at the same position.
enum class Privacy { Private, Duet, Chat, Location };

// Sends the session with one edit request. `before` holds what the change replaced: a failure puts
// it (and the switches, while the screen lives) back and saves the session.
void sendPrivacyChange(std::weak_ptr<RHSettingsTableViewController> weak, Privacy which, PrivacyBefore before,
                       bool chatTurnedOn) {
    // The caller has already written the new value into this session, and the request below is
    // filled from it. Calling this before the session is changed would send the old setting.
    auto session = RHUserBasic::currentUser();
    // A refusal, or an answer without the user: the refused setting goes back, in the session
    // (saved) and, while the screen lives, on its switch(es).
    auto putBack = [weak, which, before, chatTurnedOn](const std::string& why) {
        static constexpr const char* logs[] = {"change private account failed!", "change duet failed!",
                                               "change chat privacy failed!", "change location setting failed!"};
        RH_LOG(Error) << logs[int(which)] << " " << why;
        // The session is fetched again when the answer arrives, not captured at the time of
        // sending, so the values go back into whichever session is current by then.
        auto session = RHUserBasic::currentUser();
        // Skips fields that were not recorded. Only the setting that failed is restored, which
        // leaves a change made meanwhile to another setting in place.
        auto put = [](auto& session, const std::optional<bool>& value, void (RHUserBasic::*setter)(bool)) {
            if (value) ((*session).*setter)(*value);
        };
        switch (which) {
            case Privacy::Private:
                put(session, before.secret, &RHUserBasic::setSecret);
                // Switching the account to private also turns on friends-only chat. If chat was
                // off before, a failure must put both back to off. When the account was being made
                // public, chat was not changed, so it is left alone even though its value was
                // recorded.
                if (chatTurnedOn) put(session, before.privateChat, &RHUserBasic::setPrivateChat);
                break;
            case Privacy::Duet: put(session, before.duet, &RHUserBasic::setDuet); break;
            case Privacy::Chat: put(session, before.privateChat, &RHUserBasic::setPrivateChat); break;
            case Privacy::Location: put(session, before.hideLocation, &RHUserBasic::setHideLocation); break;
        }
        session->saveToDisk();
        // The session is already restored and saved at this point, so closing the screen before
        // the answer costs nothing but the switch updates.
        auto screen = weak.lock();
        if (!screen) return;
        switch (which) {
            case Privacy::Private:
                screen->privateAccSwitch->setOn(before.secret.value_or(false));
                if (chatTurnedOn) screen->onlyFriendsCanChatSwitch->setOn(before.privateChat.value_or(false));
                screen->privateAccSwitch->setEnabled(true);
                // Both switches were locked for a private change, so both are released, whether or
                // not chat was altered.
                screen->onlyFriendsCanChatSwitch->setEnabled(true);
                break;
            case Privacy::Duet:
                screen->duetPermissionSwitch->setOn(before.duet.value_or(false));
                screen->duetPermissionSwitch->setEnabled(true);
                break;
            case Privacy::Chat:
                screen->onlyFriendsCanChatSwitch->setOn(before.privateChat.value_or(false));
                screen->onlyFriendsCanChatSwitch->setEnabled(true);
                break;
            case Privacy::Location:
                screen->hideLocationSwitch->setOn(before.hideLocation.value_or(false));
                screen->hideLocationSwitch->setEnabled(true);
                break;
        }
    };
    auto request = RHRequest::requestWithSuccessBlock(
        [weak, which, putBack](const MappingResult& result) {
            auto answer = RHUserBasic::answeredUser(result);
            // An answer can arrive without a usable user; it is then handled like a refusal. The
            // code below reads the answer's fields, so it must stay behind this test.
            if (!RHUserBasic::currentUser()->copyFromAnsweredUser(answer)) {
                putBack("the answer holds no user");
                return;
            }
            auto screen = weak.lock();
            if (screen) {
                // The private change had locked the chat switch as well. On success the switches
                // are only unlocked, since they already stand where the user put them.
                if (which == Privacy::Private) screen->onlyFriendsCanChatSwitch->setEnabled(true);
                switch (which) {
                    case Privacy::Private: screen->privateAccSwitch->setEnabled(true); break;
                    case Privacy::Duet: screen->duetPermissionSwitch->setEnabled(true); break;
                    case Privacy::Chat: screen->onlyFriendsCanChatSwitch->setEnabled(true); break;
                    case Privacy::Location: screen->hideLocationSwitch->setEnabled(true); break;
                }
            }
            if (which == Privacy::Private || which == Privacy::Chat) {
                // Both kinds of change can alter who may write to the user, so the messaging
                // engine is told in either case. It gets the value from the answer, not the switch
                // position. Without an engine the step is skipped.
                if (auto engine = StoreSeams::messagingEngine()) engine->privateSettingChanged(answer->privateChat());
            }
            // Once the account is public, follow requests no longer wait for approval, so the
            // pending ones are turned into follows.
            if (which == Privacy::Private && !answer->secret() && screen) screen->turnFollowRequestToFollowing();
            if (which == Privacy::Location) {
                // The sense is reversed: hiding the location stores 0 as the posting permission,
                // and showing it stores 1.
                RHLocationManager::sharedInstance().setPostLocationPermission(
                    Value(int64_t(answer->hideLocation() ? 0 : 1)));
            }
        },
        [putBack](const Error& error) { putBack(error.debugDescription()); });
    // Filling the request comes before queueing it, so it goes out with the session's changed
    // values.
    editUser(*request, session);
    RHClient::sharedClient()->enqueueRequest(request);
}

}  // namespace settings_detail

// Handles the one switch that can move another. The old values are read before the session is
// changed, because afterwards they could not be recovered for a failed request.
void RHSettingsTableViewController::privateAccountSet() {
    auto session = RHUserBasic::currentUser();
    PrivacyBefore before;
    before.secret = session->secret();
    before.privateChat = session->privateChat();
    const bool on = privateAccSwitch->isOn();
    session->setSecret(on);
    bool chatTurnedOn = false;
    if (on) {
        // Example: with both settings off, switching to private records off and off, then sets
        // both to on. Switching back to public changes only the account setting and leaves chat as
        // it is.
        chatTurnedOn = true;
        onlyFriendsCanChatSwitch->setOn(true, true);
        session->setPrivateChat(true);
    }
    // Both switches stay locked until the answer, so a second change cannot start from a value
    // that is still unconfirmed.
    privateAccSwitch->setEnabled(false);
    onlyFriendsCanChatSwitch->setEnabled(false);
    sendPrivacyChange(weakSelf(), Privacy::Private, before, chatTurnedOn);
}

// The same pattern for a single setting: record, change the session, lock the switch, send. The
// last argument is false because no other switch moves along with this one.
void RHSettingsTableViewController::duetPermissionSet() {
    auto session = RHUserBasic::currentUser();
    PrivacyBefore before;
    before.duet = session->duet();
    session->setDuet(duetPermissionSwitch->isOn());
    duetPermissionSwitch->setEnabled(false);
    sendPrivacyChange(weakSelf(), Privacy::Duet, before, false);
}

// Touches the chat setting alone; the private account switch stays usable while the request is
// under way.
void RHSettingsTableViewController::allowStrangerChatChanged() {
    auto session = RHUserBasic::currentUser();
    PrivacyBefore before;
    before.privateChat = session->privateChat();
    session->setPrivateChat(onlyFriendsCanChatSwitch->isOn());
    onlyFriendsCanChatSwitch->setEnabled(false);
    sendPrivacyChange(weakSelf(), Privacy::Chat, before, false);
}

// Besides the session, a confirmed change also updates the location manager's posting permission,
// which happens in the success branch of sendPrivacyChange.
void RHSettingsTableViewController::hideLocationChanged() {
    auto session = RHUserBasic::currentUser();
    PrivacyBefore before;
    before.hideLocation = session->hideLocation();
    session->setHideLocation(hideLocationSwitch->isOn());
    hideLocationSwitch->setEnabled(false);
    sendPrivacyChange(weakSelf(), Privacy::Location, before, false);
}

// This choice goes to the app's configuration, not the session. No request is sent, so there is
// nothing to wait for or put back. viewDidLoad reads the same value.
void RHSettingsTableViewController::gifCoverChanged() {
    RHConfigurationUtil::sharedInstance().setShouldShowAnimatedCover(Value(gifSwitch->isOn()));
}

// Called after the server has confirmed a public account. If there is no view model for follow
// requests, there is nothing to convert.
void RHSettingsTableViewController::turnFollowRequestToFollowing() {
    if (auto vm = RHUserViewModelManager::shareInstance()->followRequestNotificationManagerVM())
        vm->turnAllFollowRequestToFollowing();
}

// ---- Caches ----

void RHSettingsTableViewController::updateCacheSize() {
    // The label exists only after buildCells, so an earlier call returns without effect.
    if (!clearCacheLabel) return;
    std::string label = settingsText("clear cache");
    // Test builds show the size in brackets straight after the text; other builds show the text
    // alone and never ask for the size.
    if (isTestBuild()) label += "(" + AppFileManager::cacheSize() + ")";
    clearCacheLabel->setText(label);
}

// Nothing is deleted until the user confirms; Cancel has an empty action. The closure needs the
// screen only for the label, so it holds it weakly and clears the caches even if the screen has
// gone.
void RHSettingsTableViewController::clearCache() {
    auto alert = std::make_shared<AlertView>(settingsText("clear cache"), settingsText("Are you sure to clear the local cache?"));
    alert->addButton(settingsText("Cancel"), {}, AlertButtonRole::Cancel);
    auto weak = weakSelf();
    alert->addButton(settingsText("Clear"), [weak] {
        if (auto cache = ImageCaches::imageCache()) {
            cache->clearDisk();
            cache->clearMemory();
        }
        if (auto animated = ImageCaches::animatedImageCache()) {
            animated->clearMemory();
            animated->clearDisk();
        }
        // The app's own cache files go after the image caches, and the label is refreshed last so
        // that a size shown there is read after the clearing calls.
        AppFileManager::cleanCache();
        if (auto self = weak.lock()) self->updateCacheSize();
    });
    alert->show();
}

}  // namespace rh
