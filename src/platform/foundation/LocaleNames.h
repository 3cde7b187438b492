// LocaleNames: what the system knows of languages, over ICU.
//   - hasLocaleData(code): whether the system has locale data for a language code ("fr",
//     "pt-BR"); a code it knows nothing of ("zz") answers false.
//   - nameInItself(code): the language's display name in that language, every word starting with
//     a capital ("Español", "Português (Brasil)"); "" for a code without data.
//   - compareInAppLanguage(a, b): the collation of the app's current language (the first preferred
//     language of Device), -1, 0 or 1.
//   - lowercased(text): lower case by that language's rules ("SUMMER" -> "summer").
//
// Stateless; any thread.
#pragma once

#include <string>
#include <string_view>

namespace rh {

class LocaleNames {
public:
    static bool hasLocaleData(std::string_view code);
    static std::string nameInItself(std::string_view code);
    static int compareInAppLanguage(std::string_view a, std::string_view b);
    // The text in lower case by the rules of the app's current language.
    static std::string lowercased(std::string_view text);
};

}  // namespace rh
