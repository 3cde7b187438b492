/*
 * Lets the person pick the app's language or go back to the default. viewDidLoad builds the list
 * and reads the stored choice, and taps change only currentSelected, with nullopt standing for the
 * default. saveTapped writes the choice into the current user and sends it to the server; the
 * app's own language changes only after an answer that holds the user. Any other outcome restores
 * the user's old fields and leaves the chooser open.
 */
#include "accounts/RHChooseLanguageTableViewController.h"

#include <algorithm>

#include "accounts/AccountsSeams.h"
#include "api/RHClient.h"
#include "api/RHRequest.h"
#include "api/RHRequestUser.h"
#include "content/ManualSelectLanguage.h"
#include "platform/base/Log.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/LocaleNames.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Storyboard.h"
#include "services/RHConfigurationUtil.h"
#include "services/RHLocalizationHelper.h"
#include "shell/RHNavigationController.h"
#include "shell/RHSplashTransitionViewController.h"
#include "store/RHUserBasic.h"
#include "widgets/AppLook.h"
#include "widgets/ScreenHelpers.h"

namespace rh {

namespace choose_language_detail {

std::string languageText(std::string_view key) { return Bundle::main().localizedString(key); }

}  // namespace choose_language_detail

using choose_language_detail::languageText;

const std::vector<std::string>& RHChooseLanguageTableViewController::candidateCodes() {
    static const std::vector<std::string> codes = {"en", "fr", "es", "de", "ru", "ko", "ja", "nl", "pt-BR"};
    return codes;
}

RHChooseLanguageTableViewController::RHChooseLanguageTableViewController() : TableViewController(TableView::Style::Plain) {}

void RHChooseLanguageTableViewController::registerScenes() {
    const char* profile = AppStoryboard::profileStoryboard();
    if (Storyboard::hasScene(profile, kNavSceneIdentifier)) return;
    Storyboard::registerScene(profile, kNavSceneIdentifier, [] {
        return RHNavigationController::withRoot(std::make_shared<RHChooseLanguageTableViewController>());
    });
}

void RHChooseLanguageTableViewController::viewDidLoad() {
    TableViewController::viewDidLoad();
    setTitle(languageText("language"));
    tableView()->registerClass<TableViewCell>(kCellIdentifier);
    tableView()->setBackgroundColor(Color::white());
    // The screen keeps saveButton, so a strong capture in its action would form a cycle and the
    // screen would never be freed.
    std::weak_ptr<RHChooseLanguageTableViewController> weak =
        std::static_pointer_cast<RHChooseLanguageTableViewController>(shared());
    auto cancel = BarButtonItem::withTitle(languageText("Cancel"), BarButtonItem::Style::Plain, [weak](BarButtonItem&) {
        if (auto self = weak.lock()) self->cancelTapped();
    });
    saveButton = BarButtonItem::withTitle(languageText("Save"), BarButtonItem::Style::Done, [weak](BarButtonItem&) {
        if (auto self = weak.lock()) self->saveTapped();
    });
    navigationItem().setLeftBarButtonItem(cancel);
    navigationItem().setRightBarButtonItem(saveButton);

    // Starts from empty so that loading the view again does not double the rows. Codes without
    // locale data are left out, so the list can be shorter than candidateCodes.
    langs.clear();
    for (const auto& code : candidateCodes())
        if (LocaleNames::hasLocaleData(code)) langs.push_back(Entry{code, LocaleNames::nameInItself(code)});
    // Sorted by the name shown, not by code; names that compare equal keep their order from
    // candidateCodes.
    std::stable_sort(langs.begin(), langs.end(), [](const Entry& a, const Entry& b) {
        return LocaleNames::compareInAppLanguage(a.name, b.name) < 0;
    });
    const Value stored = RHConfigurationUtil::sharedInstance().preferedLanguage();
    // A missing, non-text or empty stored value counts as no choice, which checks the "Default"
    // row.
    previousSelction = stored.isString() && !stored.stringValue().empty() ? std::optional(stored.stringValue()) : std::nullopt;
    currentSelected = previousSelction;
    updateSaveButtonStatus();
}

void RHChooseLanguageTableViewController::viewWillAppear(bool animated) {
    TableViewController::viewWillAppear(animated);
    if (NavigationController* nav = navigationController()) {
        auto& bar = nav->navigationBar();
        applyAppBarLook(bar);
        nav->setNavigationBarHidden(false, animated);
        // The rows begin below the opaque bar.
        const double top = bar.frame().maxY();
        // Acts only when the bar's lower edge differs from the present inset. With an edge at 64
        // the inset becomes 64 and the offset -64, which puts the first row just below the bar.
        // Doing this at every appearance would throw away the scroll position.
        if (tableView()->contentInset().top != top) {
            tableView()->setContentInset(EdgeInsets{top, 0, 0, 0});
            tableView()->setContentOffset(Point{0, -top});
        }
    }
}

std::shared_ptr<TableViewCell> RHChooseLanguageTableViewController::tableViewCellForRowAtIndexPath(TableView& table,
                                                                                                  IndexPath path) {
    auto cell = table.dequeueReusableCellWithIdentifier(kCellIdentifier, path);
    cell->setBackgroundColor(Color::white());
    bool checked = false;
    // Row 0 is "Default", so the languages are shifted by one: row 3 shows langs[2]. A row beyond
    // the list gets no text set and no checkmark.
    if (path.row == 0) {
        cell->textLabel().setText(languageText("Default"));
        checked = !currentSelected;
    } else if (path.row - 1 < langs.size()) {
        const auto& entry = langs[path.row - 1];
        cell->textLabel().setText(entry.name);
        checked = currentSelected && *currentSelected == entry.lang;
    }
    cell->setAccessoryType(checked ? TableViewCell::AccessoryType::Checkmark : TableViewCell::AccessoryType::None);
    return cell;
}

void RHChooseLanguageTableViewController::tableViewDidSelectRowAtIndexPath(TableView& table, IndexPath path) {
    table.deselectRowAtIndexPath(path, true);
    // Uses the same shift as the cells. Nothing is stored yet; the reload below moves the
    // checkmark.
    if (path.row == 0) currentSelected.reset();
    else if (path.row - 1 < langs.size()) currentSelected = langs[path.row - 1].lang;
    updateSaveButtonStatus();
    table.reloadData();
}

// Save is enabled only if the choice differs from the stored one. With "fr" stored, picking
// "Default" or "de" enables it and going back to "fr" disables it; two unset values also count as
// equal.
void RHChooseLanguageTableViewController::updateSaveButtonStatus() {
    bool enabled = true;
    if (!previousSelction && !currentSelected) enabled = false;
    if (previousSelction && currentSelected && *previousSelction == *currentSelected) enabled = false;
    if (saveButton) saveButton->setEnabled(enabled);  // the drawn button too
}

void RHChooseLanguageTableViewController::cancelTapped() { dismissViewControllerAnimated(true); }

// The new values go into the current user before the server has agreed, because the request is
// filled from that user. That is why the old values are copied first.
void RHChooseLanguageTableViewController::saveTapped() {
    auto session = RHUserBasic::currentUser();
    // What a refused save puts back.
    Value before = Value::dictionary();
    for (const char* key : {"countryCode", "languageCode", "timeZone"}) before.set(key, session->valueForKey(key));
    session->setCountryCode(RHLocalizationHelper::currentCountry());
    // Held by value for the answer, so a tap made while the request runs cannot change which
    // language is applied.
    const std::optional<std::string> choice = currentSelected;
    // "Default" sends the language the localization helper reports, or an empty text if it has
    // none, while `choice` stays unset for the app's own setting.
    session->setLanguageCode(choice ? *choice : RHLocalizationHelper::currentLanguage().value_or(""));
    session->setTimeZone(RHLocalizationHelper::currentTimeZone());
    auto hud = ProgressHUD::showHUDAddedTo(*view(), true);
    // A refusal, or an answer without the user: the chooser stays and the three fields go back (saved).
    auto putBack = [hud, before](const std::string& why) {
        RH_LOG(Error) << "change language failed: " << why;
        hud->hide(true);
        auto current = RHUserBasic::currentUser();
        for (const char* key : {"countryCode", "languageCode", "timeZone"})
            (void)current->setValueForKey(key, before[key]);
        current->saveToDisk();
    };
    auto request = RHRequest::requestWithSuccessBlock(
        [hud, choice, putBack](const MappingResult& result) {
            // An answer that arrives but holds no user is handled as a failure, so the language is
            // not switched.
            if (!RHUserBasic::currentUser()->copyFromAnsweredUser(RHUserBasic::answeredUser(result))) {
                putBack("the answer holds no user");
                return;
            }
            hud->hide(true);
            // The language is set before the conversations home is dropped, so a home built again
            // afterwards finds the new one.
            ManualSelectLanguage::setLanguage(choice);
            if (auto messaging = AccountsSeams::messaging()) messaging->resetConversationsHome();
            // The dismissal goes through the splash screen, not through this chooser; if there is
            // no current splash, nothing is dismissed here.
            if (auto splash = RHSplashTransitionViewController::currentInstance())
                splash->dismissViewControllerAnimated(true);
        },
        [putBack](const Error& error) { putBack(error.debugDescription()); });
    // Must come after the three setters above, as `session` carries the new country, language and
    // time zone into the request.
    editUser(*request, session);
    RHClient::sharedClient()->enqueueRequest(request);
}

}  // namespace rh
