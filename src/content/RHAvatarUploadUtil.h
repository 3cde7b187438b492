// RHAvatarUploadUtil: the new profile photo. The picked picture becomes "avatar@2x.jpg" in the private
// data folder (200 x 200 points at the screen's scale, stretched, JPEG at quality 0.8; each upload
// overwrites it); the service hands out an upload ticket for it ("signIcon"); the file goes to the
// ticket's storage host through the upload manager's single-file step (its retries; a progress overlay
// from 0.1 to 1); the caller gets the picture's address "<endpoint>/<resourcePath>". Once the screen
// confirms, notifyServerUserChangedAvatar makes the address the user's icon on the device (the image
// cache's file for it holds the uploaded JPEG, so it shows offline) and tells the service ("changeIcon").
//
// The overlay comes from the HUD seam (CommonSeams::makeHud, the top-most screen); an overlay this
// class put up and that still shows is reused rather than stacked. The class holds every overlay it
// put up until the upload ends (either way), then hides them all, whether or not a caller kept the
// one it was handed. With no screen there is no overlay.
//
// Failures: the file cannot be written -> "Network Issue" alert, nothing changed, no block; the ticket
// request fails -> the block gets nullopt and the same alert; the file upload fails after the retries
// -> "Connection Issue" alert, no block. The session's icon keeps the local file's path after a
// failure.
//
// Class operations only; main thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/base/Error.h"
#include "platform/graphics/Image.h"

namespace rh {

class ProgressHud;
class RHCloudUploadTicket;

inline constexpr const char* kAvatarFileName = "avatar@2x.jpg";
inline constexpr double kAvatarSidePoints = 200;
inline constexpr double kAvatarJpegQuality = 0.8;

class RHAvatarUploadUtil {
public:
    using SuccessBlock = std::function<void(std::optional<std::string> address)>;

    // Starts the upload; answers the photo file's path, or nullopt when writing it failed.
    static std::optional<std::string> uploadAvatarWithImage(const Image& image, SuccessBlock successBlock);
    // Puts the file to the ticket's address.
    static void upload2Cloud(const std::string& path, const std::shared_ptr<RHCloudUploadTicket>& ticket,
                             SuccessBlock successBlock);
    // Installs the uploaded picture as the user's icon and tells the service.
    static void notifyServerUserChangedAvatar(const std::string& address);
    // The progress overlay of the top-most screen (reused while it shows); nullptr without a screen.
    static std::shared_ptr<ProgressHud> createHUDView();
    // Success: tells the service about the new icon. Failure: the "Network Issue" alert.
    static void uploadFinishBlock(bool success, const std::optional<Error>& error);

    static std::string avatarFilePath();
    static void resetForTesting();
};

}  // namespace rh
