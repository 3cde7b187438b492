#include "store/User.h"

#include "common/AppFileManager.h"
#include "platform/base/Strings.h"
#include "platform/foundation/FileManager.h"
#include "store/MediaPaths.h"

namespace rh {

std::string User::bid() const {
    if (auto stored = _User::bid()) return *stored;
    if (auto id = userID()) return std::to_string(*id);
    return {};  // no public id at all
}

std::string User::iconSelfURL() const {
    auto stored = icon();
    if (stored && startsWith(*stored, "http")) return *stored;
    return ownProfilePhotoPath();
}

std::string User::ownProfilePhotoPath() {
    return FileManager::joinPath(AppFileManager::privateDataPath(), "avatar@2x.jpg");
}

std::optional<std::string> User::absoluteIconPath() const { return MediaPaths::fullURL(icon()); }

std::optional<std::string> User::profileLink() const {
    const std::string publicId = bid();
    if (publicId.empty()) return std::nullopt;
    return MediaPaths::webBaseURL() + "/u/" + publicId + ".html";
}

Value User::toNewUser() const {
    Value model = Value::dictionary();
    auto put = [&model](const char* key, Value v) {
        if (!v.isNull()) model.set(key, std::move(v));
    };
    // The accessor's public id (the numeric id when none is stored): the newer layer keys users by it.
    if (std::string publicId = bid(); !publicId.empty()) put("bid", Value(publicId));
    put("nickName", optionalValue(nickName()));
    put("likesNum", optionalValue(likesNum()));
    put("icon", optionalValue(icon()));
    put("klippetLikedNum", optionalValue(klippetLikedNum()));
    put("klippetReadNum", optionalValue(klippetReadNum()));
    put("klippetNum", optionalValue(klippetNum()));
    put("fansNum", optionalValue(fansNum()));
    put("verified", optionalValue(verified()));
    put("blocked", optionalValue(blocked()));
    put("gender", optionalValue(gender()));
    put("instagramID", optionalValue(instagramID()));
    put("disabled", optionalValue(disabled()));
    put("followNum", optionalValue(followNum()));
    put("userDesc", optionalValue(userDesc()));
    put("following", optionalValue(following()));
    put("handleModified", optionalValue(handleModified()));
    put("postNotify", optionalValue(postNotify()));
    put("followed", optionalValue(followed()));
    put("duet", optionalValue(duet()));
    put("followRequested", optionalValue(followRequested()));
    put("hideLocation", optionalValue(hideLocation()));
    put("privateChat", optionalValue(privateChat()));
    put("secret", optionalValue(secret()));
    put("policyVersion", optionalValue(policyVersion()));
    put("featuredScope", optionalValue(featured()));
    put("name", optionalValue(nickName()));
    put("handle", optionalValue(uniqueHandler()));
    put("userId", optionalValue(userID()));
    put("isBFF", optionalValue(isBBF()));
    put("emailVerified", optionalValue(verified()));
    model.set("commentsNum", int64_t(0));
    model.set("featuredTime", int64_t(0));
    return model;
}

}  // namespace rh
