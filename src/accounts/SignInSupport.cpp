#include "accounts/SignInSupport.h"

#include "discover/DiscoverSeams.h"
#include "platform/foundation/Bundle.h"
#include "platform/mapping/MappingResult.h"
#include "platform/net/CookieStorage.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Storyboard.h"
#include "store/RHUserBasic.h"
#include "widgets/AppLook.h"
#include "widgets/UIHelpers.h"

namespace rh {

std::string signInText(std::string_view key) { return Bundle::main().localizedString(key); }

std::shared_ptr<RHUserBasic> answeredUser(const MappingResult& result) {
    auto user = result.objectForKeyPath("result").as<RHUserBasic>();
    if (!user || user->userId().empty()) return nullptr;
    return user;
}

void forgetAnsweredSession() {
    auto storage = CookieStorage::shared();
    for (const auto& cookie : storage->allCookies()) {
        if (cookie.name == kSessionTokenCookieName) storage->deleteCookie(cookie);
    }
}

namespace {

void openLegalPage(ViewController& from, const char* path, const std::string& title) {
    auto page = Storyboard::instantiateViewControllerWithIdentifier(AppStoryboard::sharedStoryboard(), "termsNav");
    if (!page) return;
    ViewController* first = page.get();
    if (auto* nav = dynamic_cast<NavigationController*>(page.get()); nav && !nav->viewControllers().empty())
        first = nav->viewControllers().front().get();
    if (auto* web = dynamic_cast<RHWebPageScreen*>(first)) {
        web->setUrl(path);
        web->setPresented(true);
    }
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
    bar.reloadItems();
}

}  // namespace rh
