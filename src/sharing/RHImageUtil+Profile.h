// RHImageUtilProfile: the profile card of a user, the 640 x 640 picture shared as a profile, sent
// with invitations and shared from the creation screens' option strip. It needs the image cache and
// the look, so it lives with the sharing layer rather than with the plain picture helpers
// (content/RHImageUtil.h).
//
// The card, drawn at scale 1 (one point per pixel): the background "emptylist_background" doubled
// and cut from its top-left corner; white texts centred in their boxes (each clipped to its box): the
// name ("@<handle>", the nickname when the user has no handle at all), the slogan, the following and
// fans counts with their labels; the avatar clipped to the circle (220, 50, 200, 200), scaled to
// cover it and cut from its middle; the "user_featured" badge while `featured` is above 0; the footer
// band in the app's black with "logo_footer".
//
// The avatar is the image cache's file of `iconSelfURL` when it has one; otherwise a web address is
// fetched at once, blocking the caller (one GET); otherwise, or when that fails, the placeholder
// "profile_photo_placeholder".
//
// Main thread (it reads the image cache).
#pragma once

#include <string>
#include <string_view>

#include "platform/foundation/Geometry.h"
#include "platform/graphics/Canvas.h"
#include "platform/graphics/Font.h"
#include "platform/graphics/Image.h"

namespace rh {

class User;

class RHImageUtilProfile {
public:
    static constexpr double kCardSide = 640;
    static constexpr double kAvatarSide = 200;
    static const Rect kAvatarRect;
    static const Rect kFooterRect;

    static ImagePtr synthesizeProfileImageForUser(const User& user);
    // One text box: white, centred, on one line truncated at its end, clipped to the box whose
    // centre x, top, width and height are given.
    static void drawText(Canvas& canvas, std::string_view text, const Font& font, double centerX, double topLeftY,
                         double width, double height);
    // The avatar picture of the card (cache file, one GET, or the placeholder).
    static ImagePtr avatarForUser(const User& user);
    // Tests: the seconds the avatar's GET may take (default 30).
    static void setAvatarTimeoutForTesting(double seconds);
};

}  // namespace rh
