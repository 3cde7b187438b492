/*
 * Answers questions about languages through ICU: whether a code has data, what a language calls
 * itself, and how text sorts and lowercases for the user. The first two work on the code passed
 * in, and naming starts with the data check. The other two take the first entry of Device's
 * preferred languages at each call, so a change of language takes effect at once, and use English
 * when the list is empty.
 */
#include "platform/foundation/LocaleNames.h"

#include <memory>
#include <vector>

#include <unicode/brkiter.h>
#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "platform/foundation/Device.h"

namespace rh {

namespace locale_names_detail {

// "pt-BR" -> the ICU locale "pt_BR".
icu::Locale localeFor(std::string_view code) {
    std::string id(code);
    for (auto& c : id)
        if (c == '-') c = '_';
    return icu::Locale::createCanonical(id.c_str());
}

// A code without a country matches on language alone, so "pt" is found through whichever
// Portuguese locale is listed; "pt_BR" needs an entry with both parts equal.
bool isAvailable(const icu::Locale& locale) {
    int32_t count = 0;
    const icu::Locale* all = icu::Locale::getAvailableLocales(count);
    for (int32_t i = 0; i < count; ++i) {
        if (std::string_view(all[i].getLanguage()) != locale.getLanguage()) continue;
        if (std::string_view(locale.getCountry()).empty() || std::string_view(all[i].getCountry()) == locale.getCountry())
            return true;
    }
    return false;
}

}  // namespace locale_names_detail

bool LocaleNames::hasLocaleData(std::string_view code) {
    if (code.empty()) return false;
    icu::Locale locale = locale_names_detail::localeFor(code);
    if (locale.isBogus()) return false;
    return locale_names_detail::isAvailable(locale);
}

std::string LocaleNames::nameInItself(std::string_view code) {
    if (!hasLocaleData(code)) return {};
    icu::Locale locale = locale_names_detail::localeFor(code);
    icu::UnicodeString name;
    locale.getDisplayName(locale, name);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> words(icu::BreakIterator::createWordInstance(locale, status));
    // Many languages write their own name in lower case ("español"), hence the titlecasing. If the
    // word iterator can't be made, the name is returned as ICU spelled it.
    if (U_SUCCESS(status)) name.toTitle(words.get(), locale);
    std::string out;
    name.toUTF8String(out);
    return out;
}

int LocaleNames::compareInAppLanguage(std::string_view a, std::string_view b) {
    const auto languages = Device::preferredLanguages();
    icu::Locale locale = languages.empty() ? icu::Locale::getEnglish() : locale_names_detail::localeFor(languages.front());
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(locale, status));
    const auto ua = icu::UnicodeString::fromUTF8(icu::StringPiece(a.data(), int32_t(a.size())));
    const auto ub = icu::UnicodeString::fromUTF8(icu::StringPiece(b.data(), int32_t(b.size())));
    // Without a collator the order falls back to plain UTF-16 code units, so sorting still gets a
    // consistent answer.
    if (U_FAILURE(status) || !collator) return ua.compare(ub) < 0 ? -1 : (ua.compare(ub) > 0 ? 1 : 0);
    UErrorCode cmp = U_ZERO_ERROR;
    const UCollationResult r = collator->compare(ua, ub, cmp);
    return r == UCOL_LESS ? -1 : (r == UCOL_GREATER ? 1 : 0);
}

std::string LocaleNames::lowercased(std::string_view text) {
    const auto languages = Device::preferredLanguages();
    icu::Locale locale = languages.empty() ? icu::Locale::getEnglish() : locale_names_detail::localeFor(languages.front());
    auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int32_t(text.size())));
    // The locale matters: under Turkish rules "I" becomes dotless "ı", not "i".
    u.toLower(locale);
    std::string out;
    u.toUTF8String(out);
    return out;
}

}  // namespace rh
