/*
 * Supplies the building blocks the sign-in screens have in common: row views, text lookup, session
 * clean-up, legal pages and the navigation bar. The functions keep no state of their own; they
 * work on the screen, bar or table passed in, or on shared platform objects such as the cookie
 * storage.
 */
#include "accounts/SignInSupport.h"

#include "discover/DiscoverSeams.h"
#include "platform/foundation/Bundle.h"
#include "platform/net/CookieStorage.h"
#include "platform/ui/Control.h"
#include "platform/base/Strings.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TextInput.h"
#include "platform/ui/Storyboard.h"
#include "store/RHUserBasic.h"
#include "widgets/AppLook.h"
#include "widgets/UIHelpers.h"

namespace rh {

std::string signInText(std::string_view key) { return Bundle::main().localizedString(key); }

std::shared_ptr<TextField> signInField(const char* accessibilityId, const std::string& placeholder, double width) {
    // Taking 32 off the width leaves 16 points on each side: 288 for a width of 320.
    auto field = std::make_shared<TextField>(Rect(16, 0, width - 32, signin_look::kRowHeight));
    field->setFont(AppFont::appFontRegularWithSize(16));
    field->setTextColor(Color::black());
    field->setPlaceholder(placeholder);
    field->setAccessibilityIdentifier(accessibilityId);
    return field;
}

std::shared_ptr<Button> signInRowButton(const char* accessibilityId, const std::string& title, double width, Color color) {
    auto button = std::make_shared<Button>(Rect(0, 0, width, signin_look::kRowHeight));
    button->setTitle(title, ControlStates::Normal);
    button->setTitleColor(color, ControlStates::Normal);
    button->titleLabel()->setFont(AppFont::appFontDemiBoldWithSize(17));
    button->setAccessibilityIdentifier(accessibilityId);
    return button;
}

std::shared_ptr<TableViewCell> signInCell(const std::shared_ptr<View>& content) {
    auto cell = std::make_shared<TableViewCell>();
    cell->setBackgroundColor(Color::white());
    cell->setSelectionStyle(TableViewCell::SelectionStyle::None);
    cell->contentView().addSubview(content);
    return cell;
}

// The search works on bytes, while the range needs UTF-16 units, so the text before the match is
// measured again. For "terms" in "é: terms" the byte offset is 4, but the range starts at 3 and is
// 5 long. An empty phrase is ruled out first, because find() would report it at 0.
std::optional<TextRange> phraseRange(const std::string& text, const std::string& phrase) {
    const size_t at = phrase.empty() ? std::string::npos : text.find(phrase);
    if (at == std::string::npos) return std::nullopt;
    return TextRange{utf16Length(text.substr(0, at)), utf16Length(phrase)};
}

std::shared_ptr<RHUserBasic> answeredUser(const MappingResult& result) { return RHUserBasic::answeredUser(result); }

void forgetAnsweredSession() {
    auto storage = CookieStorage::shared();
    for (const auto& cookie : storage->allCookies()) {
        // Cookies are matched by name alone, so more than one can go.
        if (cookie.name == kSessionTokenCookieName) storage->deleteCookie(cookie);
    }
}

namespace {

void openLegalPage(ViewController& from, const char* path, const std::string& title) {
    auto page = Storyboard::instantiateViewControllerWithIdentifier(AppStoryboard::sharedStoryboard(), "termsNav");
    if (!page) return;
    // The scene may be a navigation controller around the page. The path and title then go to its
    // first screen, while the outer controller is the one presented.
    ViewController* first = page.get();
    if (auto* nav = dynamic_cast<NavigationController*>(page.get()); nav && !nav->viewControllers().empty())
        first = nav->viewControllers().front().get();
    if (auto* web = dynamic_cast<RHWebPageScreen*>(first)) {
        web->setUrl(path);
        web->setPresented(true);
    }
    // An empty title, as the terms page passes, leaves the screen's own title in place.
    if (!title.empty()) first->setTitle(title);
    from.presentViewController(page, true);
}

}  // namespace

void openTermsOfUse(ViewController& from) { openLegalPage(from, "/term.html", {}); }
void openPrivacyPolicy(ViewController& from) { openLegalPage(from, "/privacy.html", signInText("privacy policy")); }

void openLegalLink(ViewController& from, const std::string& url) {
    if (url == "term") openTermsOfUse(from);
    else openPrivacyPolicy(from);
}

void styleSignInNavigationBar(NavigationController& nav) {
    NavigationBar& bar = nav.navigationBar();
    bar.setBackgroundImage(imageNamed(signin_look::kNavBarBackgroundImage), BarMetrics::Default);
    bar.translucent = false;
    bar.titleColor = Color::white();
    bar.titleFont = AppFont::appFontDemiBoldWithSize(17);
    nav.setNavigationBarHidden(false, false);
    // Comes last, so the items are reloaded with the colour and font set above.
    bar.reloadItems();
}

// Styling also shows the bar, so it has to come before the frame is read. A bar ending at 64 gives
// inset 64 and offset -64, and each call scrolls the table back to its top.
void showSignInBarOver(NavigationController& nav, TableView& table) {
    styleSignInNavigationBar(nav);
    const double barBottom = nav.navigationBar().frame().maxY();
    table.setContentInset(EdgeInsets{barBottom, 0, 0, 0});
    table.setContentOffset(Point{0, -barBottom});
}

}  // namespace rh
