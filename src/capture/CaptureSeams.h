// CaptureSeams: what the creation widgets need from layers that are built elsewhere, installed at
// start-up by the layer that owns each piece:
// - the profile-card sharing (the sharing pipeline): drawing a user's profile card and sharing a
//   card with a link to an outside network. Unset: the card is a blank transparent picture and
//   nothing is shared (logged).
//
// Main thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/graphics/Image.h"

namespace rh {

class User;
class ViewController;

// RHShareType values the strip uses.
inline constexpr int kRHShareTypeInstagram = 2;
inline constexpr int kRHShareTypeWeChatMoments = 3;

class CaptureSharing {
public:
    virtual ~CaptureSharing() = default;
    // +[RHImageUtil synthesizeProfileImageForUser:]
    virtual ImagePtr synthesizeProfileImageForUser(const std::shared_ptr<User>& user) = 0;
    // -[RHShareUtil(Profile) shareProfileOrEventToShareType:fromVC:withImage:andLink:forUser:isProfile:]
    virtual void shareProfileOrEventToShareType(int shareType, ViewController& fromVC, const std::string& imagePath,
                                                const std::string& link, const std::shared_ptr<User>& user,
                                                bool isProfile) = 0;
};

class CaptureSeams {
public:
    static void setSharing(std::shared_ptr<CaptureSharing> sharing);
    static std::shared_ptr<CaptureSharing> sharing();
    // The seams nobody installed, by name (the start-up check lists them).
    static std::vector<std::string> unsetSeams();
    static void resetForTesting();
};

}  // namespace rh
