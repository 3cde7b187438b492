/*
 * Draws a user's profile as a square card and returns it as an image. Layers go down in a fixed
 * order, background, texts, avatar, badge, footer, and later ones cover earlier ones. The avatar
 * comes from the image cache, else from a blocking web request, else from a placeholder, so the
 * calling thread may wait. A picture that cannot be loaded is left out and the card is still made.
 */
#include "sharing/RHImageUtil+Profile.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "platform/base/Log.h"
#include "platform/foundation/Bundle.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/net/HttpSession.h"
#include "platform/ui/Widgets.h"
#include "store/User.h"
#include "widgets/AppLook.h"
#include "widgets/ImageLoader.h"

namespace rh {

namespace profile_card {

// Guards avatarTimeout(), which hands out a bare reference: hold this mutex for each read or write
// of it.
std::mutex& timeoutMutex() {
    static std::mutex mu;
    return mu;
}
double& avatarTimeout() {
    static double seconds = 30;
    return seconds;
}

// call_once makes concurrent first callers wait for the same session. The null cookie storage
// keeps stored cookies out of the picture requests.
std::shared_ptr<HttpSession> avatarSession() {
    static std::once_flag once;
    static std::shared_ptr<HttpSession> session;
    std::call_once(once, [] {
        HttpSession::Configuration config;
        config.name = "profile-card-avatar";
        config.cookieStorage = nullptr;
        session = HttpSession::create(std::move(config));
    });
    return session;
}

// rfind from position 0 is a prefix test; it is case-sensitive, so an upper-case scheme does not
// count.
bool isWebAddress(const std::string& url) { return url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0; }

ImagePtr decoded(const Result<ImagePtr>& image) { return image.ok() ? *image : nullptr; }

// An ellipse filling the rectangle's size, as an alpha mask.
ImagePtr ellipseMask(Size size) {
    Canvas mask(size, 1);
    mask.fillEllipse(Rect(0, 0, size.width, size.height), Color::white());
    return mask.makeImage();
}

}  // namespace profile_card

// The centre is x = 220 + 200 / 2 = 320, the line on which the name and slogan are also centred;
// move them together.
const Rect RHImageUtilProfile::kAvatarRect = Rect(220, 50, 200, 200);
const Rect RHImageUtilProfile::kFooterRect = Rect(0, 570, 640, 70);

void RHImageUtilProfile::setAvatarTimeoutForTesting(double seconds) {
    std::lock_guard lock(profile_card::timeoutMutex());
    profile_card::avatarTimeout() = seconds;
}

// centerX is the middle of the box but topLeftY its upper edge: centre 320 and width 440 span x
// 100 to 540. The clip keeps long text off its neighbours, and save and restore confine that clip
// to this call.
void RHImageUtilProfile::drawText(Canvas& canvas, std::string_view text, const Font& font, double centerX,
                                  double topLeftY, double width, double height) {
    const Rect box(centerX - width / 2, topLeftY, width, height);
    canvas.save();
    canvas.clipToRect(box);
    canvas.drawTextInRect(text, box, font, Color::white(), TextAlignment::Center, 1);
    canvas.restore();
}

ImagePtr RHImageUtilProfile::avatarForUser(const User& user) {
    const std::string url = user.iconSelfURL();
    if (!url.empty()) {
        // A cached file that does not decode is not final: the code goes on to the web request.
        if (auto file = ImageCaches::imageCache()->cachedFileForURL(url)) {
            if (auto image = profile_card::decoded(ImageCodec::decodeFile(*file))) return image;
        }
        if (profile_card::isWebAddress(url)) {
            HttpRequest request(url);
            {
                // The lock covers only reading the timeout, so a slow request does not hold up the
                // setter.
                std::lock_guard lock(profile_card::timeoutMutex());
                request.setTimeoutInterval(profile_card::avatarTimeout());
            }
            // Blocking, as the card is drawn while the share waits for it.
            auto answer = profile_card::avatarSession()->sendSynchronousRequest(std::move(request));
            // An error answer can carry a body too, so only a 2xx status is decoded.
            if (answer.ok() && answer->response.statusCode() >= 200 && answer->response.statusCode() < 300) {
                if (auto image = profile_card::decoded(ImageCodec::decode(answer->body))) return image;
            }
            RH_LOG(Info) << "profile card: the avatar could not be fetched; the placeholder is drawn";
        }
    }
    return imageNamed("profile_photo_placeholder");
}

ImagePtr RHImageUtilProfile::synthesizeProfileImageForUser(const User& user) {
    Canvas canvas(Size(kCardSide, kCardSide), 1);

    // Background: doubled, cut from the top-left corner (grown further should the picture be small).
    if (auto background = imageNamed("emptylist_background")) {
        const Size size = background->size();
        if (size.width > 0 && size.height > 0) {
            // The largest factor covers both sides and at least doubles. For a side of 640, a 200
            // by 400 picture gives max(2, 3.2, 1.6) = 3.2 and is drawn 640 by 1280, the lower part
            // clipped away.
            const double factor = std::max({2.0, kCardSide / size.width, kCardSide / size.height});
            canvas.save();
            canvas.clipToRect(Rect(0, 0, kCardSide, kCardSide));
            canvas.drawImage(*background, Rect(0, 0, size.width * factor, size.height * factor));
            canvas.restore();
        }
    }

    const auto handle = user.uniqueHandler();
    const std::string name = handle ? "@" + *handle : user.nickName().value_or("");
    const Font demiBold36 = AppFont::appFontDemiBoldWithSize(36);
    const Font regular28 = AppFont::appFontRegularWithSize(28);
    drawText(canvas, name, demiBold36, 320, 284, 440, 48);
    // The escaped quotes are part of the lookup key; without them a different string would be
    // looked up.
    drawText(canvas, Bundle::main().localizedString("\"live with passion, live reelhop\""),
             AppFont::appFontRegularWithSize(30), 320, 366, 500, 40);
    // Two columns, centred on 213 and 426, about a third and two thirds of 640. Each count's box
    // ends at 456 + 40 = 496, where its label begins.
    drawText(canvas, Bundle::main().localizedString("following"), regular28, 213, 496, 120, 40);
    drawText(canvas, std::to_string(user.followNumValue()), demiBold36, 213, 456, 160, 40);
    drawText(canvas, Bundle::main().localizedString("fans"), regular28, 426, 496, 120, 40);
    drawText(canvas, std::to_string(user.fansNumValue()), demiBold36, 426, 456, 160, 40);

    // Avatar: scaled to cover the circle in whole pixels, cut from its middle.
    if (auto avatar = avatarForUser(user)) {
        const Size size = avatar->size();
        if (size.width > 0 && size.height > 0) {
            // The larger ratio makes the avatar fill the circle both ways. With a side of 200, a
            // 400 by 800 picture gives 0.5, scaled 200 by 400, cutY 100, and so the source
            // rectangle (0, 200, 400, 400).
            const double cover = std::max(kAvatarSide / size.width, kAvatarSide / size.height);
            const double scaledW = std::floor(size.width * cover);
            const double scaledH = std::floor(size.height * cover);
            // Taken again from the floored sizes, as flooring can change each axis differently;
            // dividing by them turns the cut back into the avatar's own coordinates.
            const double sx = scaledW / size.width;
            const double sy = scaledH / size.height;
            const double cutX = std::floor((scaledW - kAvatarSide) / 2);
            const double cutY = std::floor((scaledH - kAvatarSide) / 2);
            const Rect source(cutX / sx, cutY / sy, kAvatarSide / sx, kAvatarSide / sy);
            canvas.save();
            canvas.clipToMask(*profile_card::ellipseMask(kAvatarRect.size), kAvatarRect);
            canvas.drawImage(*avatar, kAvatarRect, source);
            canvas.restore();
        }
    }

    // Drawn after the avatar because the two rectangles overlap between x 380 and 420.
    if (user.featuredValue() > 0) {
        if (auto badge = imageNamed("user_featured")) canvas.drawImage(*badge, Rect(380, 50, 50, 50));
    }
    canvas.fillRect(kFooterRect, AppColor::appBlackColor());
    // Centred in the footer: 246 + 148 / 2 = 320 and 591 + 28 / 2 = 605 = 570 + 70 / 2.
    if (auto logo = imageNamed("logo_footer")) canvas.drawImage(*logo, Rect(246, 591, 148, 28));
    return canvas.makeImage();
}

}  // namespace rh
