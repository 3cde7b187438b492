// WebVideoPlayer: a page's video played full screen in a window of its own, over the app: black,
// the video (a PlayerLayer, fitted), "Done" at the top left. The window is made key and visible
// when the player opens (the kit announces it: "WindowDidBecomeVisibleNotification") and hidden
// when "Done" is tapped or the video ends ("WindowDidBecomeHiddenNotification"); the window that
// was key before becomes key again. A video from the network is fetched through the page's session
// into a temporary file first (a failed fetch closes the player); a file video plays where it is.
//
// Main thread only.
#pragma once

#include <memory>
#include <string>

#include "platform/ui/Window.h"

namespace rh {

class Button;
class HttpSession;
class HttpTask;
class Player;
class PlayerLayer;

class WebVideoPlayer : public Window {
public:
    static constexpr const char* kDoneId = "web.video.done";

    // Opens a player for `videoURL` (absolute) and shows it.
    static std::shared_ptr<WebVideoPlayer> open(const std::string& videoURL, std::shared_ptr<HttpSession> session);
    // The player shown now (nullptr when none).
    static std::shared_ptr<WebVideoPlayer> current();

    WebVideoPlayer();
    ~WebVideoPlayer() override;

    void done();
    std::shared_ptr<Player> player() const { return player_; }
    std::shared_ptr<PlayerLayer> playerLayer() const { return playerLayer_; }
    const std::string& videoURL() const { return url_; }
    void layoutSubviews() override;

private:
    void start(const std::string& url, std::shared_ptr<HttpSession> session);
    void play(const std::string& path);
    std::string url_;
    std::weak_ptr<Window> previousKey_;
    std::shared_ptr<View> surface_;
    std::shared_ptr<Button> doneButton_;
    std::shared_ptr<Player> player_;
    std::shared_ptr<PlayerLayer> playerLayer_;
    std::shared_ptr<HttpTask> fetch_;
    std::string downloaded_;
    bool closed_ = false;
};

}  // namespace rh
