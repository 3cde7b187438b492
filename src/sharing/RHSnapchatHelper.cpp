/*
 * Posts a klippet's video to a Snapchat story by two routes that meet in publish. A token post
 * goes there directly, while a password post starts an SCAPILogin and waits in loggingIn_ until
 * the delegate call for that log-in comes back. A successful log-in updates the stored account,
 * then publishes with the new session's name and token. A failed publish records whether the
 * service answered before it calls the handler, so the handler can ask lastFailureReachedService.
 */
#include "sharing/RHSnapchatHelper.h"

#include "platform/base/Log.h"
#include "platform/base/TestingResets.h"
#include "platform/ui/Dialogs.h"
#include "sharing/SCAPIConfiguration.h"
#include "sharing/SCAPISession.h"
#include "store/RHUserBasic.h"
#include "store/RHUserSocialMedia.h"

namespace rh {

namespace snapchat_helper_detail {
// Returns a reference to the pointer itself, so sharedInstance can fill it on first use and
// resetForTesting can empty it.
std::shared_ptr<RHSnapchatHelper>& shared() {
    static std::shared_ptr<RHSnapchatHelper> helper;
    return helper;
}
bool& failureReachedService() {
    static bool reached = false;  // main thread
    return reached;
}
}  // namespace snapchat_helper_detail

std::shared_ptr<RHSnapchatHelper> RHSnapchatHelper::sharedInstance() {
    auto& helper = snapchat_helper_detail::shared();
    if (!helper) helper = std::make_shared<RHSnapchatHelper>();
    return helper;
}

bool RHSnapchatHelper::lastFailureReachedService() { return snapchat_helper_detail::failureReachedService(); }

void RHSnapchatHelper::resetForTesting() { snapchat_helper_detail::shared().reset(); }
RH_TESTING_RESET(Platform, [] { RHSnapchatHelper::resetForTesting(); });

void RHSnapchatHelper::postToSnapchatWithVideoThumbnailDescriptionUsernameToken(
    const std::string& videoPath, const std::string& thumbnailPath, const std::string& description,
    const std::string& username, const std::string& token, Handler handler) {
    publish(Post{videoPath, thumbnailPath, description, std::move(handler)}, username, token);
}

void RHSnapchatHelper::publish(Post post, const std::string& username, const std::string& token) {
    auto session = std::make_shared<SCAPISession>(SCAPIConfiguration::defaultAPIConfiguration(), token, username);
    session->publishStory(post.videoPath, post.caption, true, [handler = std::move(post.handler)](std::optional<Error> error) {
        if (!error) {
            handler(true, kSnapchatPostSuccess);
            return;
        }
        // The service's own answer carries the story domain; settings and transport failures do not.
        snapchat_helper_detail::failureReachedService() = error->domain() == kSnapchatStoryErrorDomain;
        // The flag is set before any handler runs, and a success leaves it as it was, so its value
        // means something only inside a failure handler.
        RH_LOG(Warning) << "error:" << error->debugDescription();
        const std::string description = error->localizedDescription();
        if (description.find("UNAUTHORIZED") != std::string::npos) {
            auto user = RHUserBasic::currentUser();
            if (auto entry = user->socialMedia(int64_t(RHSocialMediaType::Snapchat))) entry->setSocialToken("");
            user->saveToDisk();
            handler(false, kSnapchatSessionTimeout);
            return;
        }
        handler(false, description);
    });
}

void RHSnapchatHelper::postToSnapchatWithVideoThumbnailDescriptionUsernamePassword(
    const std::string& videoPath, const std::string& thumbnailPath, const std::string& description,
    const std::string& username, const std::string& password, Handler handler) {
    auto login = std::make_shared<SCAPILogin>(SCAPIConfiguration::defaultAPIConfiguration());
    // weak_from_this needs a helper owned by a shared_ptr, as sharedInstance makes it; on any
    // other helper the delegate would be empty.
    login->setDelegate(weak_from_this());
    login->setUsername(username);
    login->setPassword(password);
    // The entry owns the log-in as well as the post, so a second password post that replaces
    // login_ does not take away the first one. It is stored before startLogin so that the delegate
    // calls can find it.
    loggingIn_[login.get()] = {login, Post{videoPath, thumbnailPath, description, std::move(handler)}};
    login_ = login;
    login->startLogin();
}

void RHSnapchatHelper::scAPILoginSucceededWithSession(SCAPILogin& login, std::shared_ptr<SCAPISession> session) {
    auto it = loggingIn_.find(&login);
    // A log-in with no entry was already answered, so a repeated success cannot send the same
    // story twice.
    if (it == loggingIn_.end()) return;
    // The post is moved out first because erase destroys the entry that holds it.
    Post post = std::move(it->second.second);
    loggingIn_.erase(it);
    auto user = RHUserBasic::currentUser();
    if (auto entry = user->socialMedia(int64_t(RHSocialMediaType::Snapchat))) {
        entry->setMediaName("snapchat");
        entry->setNickName(session->username());
        entry->setSocialId(session->username());
        entry->setSocialToken(session->authToken());
    } else {
        RH_LOG(Warning) << "snapchat: the session has no linked-account entry 8";
    }
    user->saveToDisk();
    // Name and token come from the session rather than the stored account, so the story still goes
    // out when there was no entry to write to.
    publish(std::move(post), session->username(), session->authToken());
}

void RHSnapchatHelper::scAPILoginFailedWithError(SCAPILogin& login, const Error& error) {
    // Erasing the entry destroys the waiting post together with its handler.
    loggingIn_.erase(&login);
    RH_LOG(Warning) << "error:" << error.debugDescription();
    AlertView::showOnMainThread("Error", error.localizedDescription(), {"OK"});
}

}  // namespace rh
