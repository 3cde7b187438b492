// What the sign-in screens share: their look, the string table, the user a sign-in or sign-up answer
// carries, the legal pages and the navigation bar of the e-mail screens.
//
// A sign-in answer whose "result" holds no user id signs nobody in: answeredUser() gives nullptr and
// the screens treat the answer as a failed request; forgetAnsweredSession() drops the session cookie
// that answer set, so no later start finds a token without a user.
//
// Main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/graphics/Color.h"
#include "platform/ui/UIValues.h"

namespace rh {

class Button;
class MappingResult;
class NavigationController;
class TableView;
class TableViewCell;
class TextField;
class View;
class RHUserBasic;
class ViewController;

namespace signin_look {
inline constexpr const char* kNavBarBackgroundImage = "nav_bar_bg";
inline constexpr const char* kRegisterPhotoImage = "profile_photo_register";
inline constexpr const char* kHomeVideoImage = "home_video_screen";
inline constexpr double kRowHeight = 50;
inline constexpr double kSectionHeaderHeight = 10;
inline constexpr double kPlayerTag = 101;
inline Color tint() { return Color::rgb255(255, 15, 80); }
inline Color statementGrey() { return Color::rgb255(102, 102, 102); }
}  // namespace signin_look

// The string table's text of `key`.
std::string signInText(std::string_view key);

// The e-mail screens' rows: a field 16 points in, regular 16 pt black, with its placeholder; a
// white unselectable cell holding `content`.
std::shared_ptr<TextField> signInField(const char* accessibilityId, const std::string& placeholder, double width);
std::shared_ptr<TableViewCell> signInCell(const std::shared_ptr<View>& content);
// A row-high button of the e-mail screens: `title` in `color`, demi-bold 17 pt.
std::shared_ptr<Button> signInRowButton(const char* accessibilityId, const std::string& title, double width, Color color);
// The UTF-16 range of `phrase`'s first occurrence in `text`; nullopt when absent or empty.
std::optional<TextRange> phraseRange(const std::string& text, const std::string& phrase);

// The user mapped from the answer's "result", or nullptr when it holds none or one without a user id.
std::shared_ptr<RHUserBasic> answeredUser(const MappingResult& result);
// Removes the session cookie an answer of nobody set.
void forgetAnsweredSession();

// The legal pages: scene "termsNav" of "Shared", its first screen given the path and presented YES,
// presented modally from `from`.
void openTermsOfUse(ViewController& from);
void openPrivacyPolicy(ViewController& from);
// A legal link's URL ("term" or anything else).
void openLegalLink(ViewController& from, const std::string& url);

// The e-mail screens' bar: "nav_bar_bg", opaque, demi-bold 17 pt white titles, shown.
void styleSignInNavigationBar(NavigationController& nav);
// That bar styled over `table`, whose content starts just below it.
void showSignInBarOver(NavigationController& nav, TableView& table);

}  // namespace rh
