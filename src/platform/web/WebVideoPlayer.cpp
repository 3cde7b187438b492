/*
 * Plays one video in a window of its own, from a local file or after downloading it to the temp
 * folder. open creates the player, stores it in a global slot that keeps it alive and calls start,
 * which plays a file at once or fetches an http address first. The Done button, the video's end, a
 * failure and another open all lead to done, which takes effect once, gives the key window back
 * and empties the slot. Download results are posted to the main thread before they touch the
 * player.
 */
#include "platform/web/WebVideoPlayer.h"

#include <utility>

#include "platform/base/Log.h"
#include "platform/base/Url.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/dispatch/ThreadCheck.h"
#include "platform/foundation/AppFolders.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/media/Asset.h"
#include "platform/media/Player.h"
#include "platform/media/PlayerItem.h"
#include "platform/net/HttpSession.h"
#include "platform/ui/Control.h"
#include "platform/ui/ViewController.h"
#include "platform/uikits/PlayerLayer.h"

namespace rh {

namespace web_video_detail {

// The owning reference to the player on show; done clears it, which may destroy the player.
std::shared_ptr<WebVideoPlayer>& currentPlayer() {
    static std::shared_ptr<WebVideoPlayer> player;
    return player;
}

}  // namespace web_video_detail

std::shared_ptr<WebVideoPlayer> WebVideoPlayer::current() { return web_video_detail::currentPlayer(); }

// Builds the surface and the button but does not attach them; open does that once a shared pointer
// owns the player. The button's action captures plain `this`, as an owning pointer held by a
// button the player owns would be a cycle.
WebVideoPlayer::WebVideoPlayer() : Window(Rect()) {
    setBackgroundColor(Color::black());
    setRootViewController(std::make_shared<ViewController>());
    surface_ = std::make_shared<View>(bounds());
    surface_->setAccessibilityIdentifier("web.video");
    surface_->setBackgroundColor(Color::black());
    playerLayer_ = PlayerLayer::make();
    playerLayer_->setVideoGravity(VideoGravity::ResizeAspect);
    playerLayer_->setFrame(surface_->bounds());
    surface_->setAutoresizingMask(Autoresizing::FlexibleWidth | Autoresizing::FlexibleHeight);
    surface_->layer().addSublayer(playerLayer_);
    doneButton_ = Button::buttonWithType(Button::Type::System);
    doneButton_->setAccessibilityIdentifier(kDoneId);
    doneButton_->setTitle(std::string("Done"), ControlStates::Normal);
    doneButton_->setTitleColor(Color::white(), ControlStates::Normal);
    doneButton_->setFrame(Rect(8, 24, 60, 36));
    doneButton_->setBackgroundColor(Color::black(0.5));
    doneButton_->layer().setCornerRadius(6);
    doneButton_->addAction("done", [this](Control&) { done(); }, ControlEvent::TouchUpInside);
}

WebVideoPlayer::~WebVideoPlayer() {
    NotificationCenter::defaultCenter().removeObserver(this);
    if (fetch_) fetch_->cancel();
    // Set only for a download, so a video opened from a local file is not deleted.
    if (!downloaded_.empty()) (void)FileManager::removeItem(downloaded_);
}

// The autoresizing mask is on the surface alone, so the layer inside it is given its frame here.
void WebVideoPlayer::layoutSubviews() {
    Window::layoutSubviews();
    surface_->setFrame(bounds());
    playerLayer_->setFrame(surface_->bounds());
}

std::shared_ptr<WebVideoPlayer> WebVideoPlayer::open(const std::string& videoURL, std::shared_ptr<HttpSession> session) {
    RH_DCHECK_MAIN_THREAD();
    // Closed before the key window is read below: done makes the older window key again, and that
    // one, not the closing player, is what this player must return to.
    if (auto shown = current()) shown->done();
    auto player = std::make_shared<WebVideoPlayer>();
    player->previousKey_ = Window::keyWindow() ? std::static_pointer_cast<Window>(Window::keyWindow()->shared())
                                               : std::shared_ptr<Window>();
    // Stored before start, which can call done at once for an address it cannot play; done then
    // finds the slot filled and clears it. open returns a closed player in that case.
    web_video_detail::currentPlayer() = player;
    player->rootViewController()->view()->addSubview(player->surface_);
    player->rootViewController()->view()->addSubview(player->doneButton_);
    player->makeKeyAndVisible();
    player->start(videoURL, std::move(session));
    return player;
}

void WebVideoPlayer::start(const std::string& url, std::shared_ptr<HttpSession> session) {
    url_ = url;
    auto parsed = Url::parse(url);
    if (parsed.ok() && parsed->isFile()) {
        play(parsed->filePath());
        return;
    }
    if (!session || !parsed.ok() || !(parsed->isHttp() || parsed->isHttps())) {
        RH_LOG(Warning) << "web video: cannot play " << url;
        done();
        return;
    }
    const std::string extension = parsed->pathExtension().empty() ? std::string("mp4") : parsed->pathExtension();
    // The object's address keeps the names of players alive at the same time apart. An address can
    // be reused later, so the destination callback removes an old file of that name first.
    const std::string target = FileManager::joinPath(AppFolders::tempPath(), "web-video-" + std::to_string(
        reinterpret_cast<uintptr_t>(this)) + "." + extension);
    // Weak, so that a running download does not keep a closed player alive.
    std::weak_ptr<View> weak = shared();
    fetch_ = session->downloadTask(
        HttpRequest(url),
        [target](const std::string&, const HttpResponse& response) -> std::string {
            // The session moves the file there; an answer that is not a video's deletes it.
            if (response.statusCode() < 200 || response.statusCode() > 299) return {};
            (void)FileManager::createDirectory(AppFolders::tempPath());
            (void)FileManager::removeItem(target);
            return target;
        },
        [weak](Result<DownloadResult> result) {
            // Posting puts the result on the main thread and lets start finish first, so fetch_ is
            // already assigned when it is reset here. The closed_ check drops a result that
            // arrives after done.
            RunLoop::main().post([weak, result = std::move(result)]() mutable {
                auto self = std::static_pointer_cast<WebVideoPlayer>(weak.lock());
                if (!self || self->closed_) return;
                self->fetch_.reset();
                if (!result.ok() || result->filePath.empty()) {
                    RH_LOG(Warning) << "web video: the video did not arrive: " << self->url_ << " "
                                    << (result.ok() ? "status " + std::to_string(result->response.statusCode())
                                                    : result.error().debugDescription());
                    self->done();
                    return;
                }
                self->downloaded_ = result->filePath;
                self->play(result->filePath);
            });
        });
    if (fetch_) fetch_->resume();
}

// Registered for this item alone, so the end of another item does not close the window, and before
// play, so that the end cannot be missed.
void WebVideoPlayer::play(const std::string& path) {
    auto item = PlayerItem::make(URLAsset::make(path));
    player_ = Player::make(item);
    player_->setActionAtItemEnd(PlayerActionAtItemEnd::Pause);
    playerLayer_->setPlayer(player_);
    NotificationCenter::defaultCenter().addObserver(this, kPlayerItemDidPlayToEndTimeNotification, item.get(),
                                                    [this](const Notification&) { done(); });
    player_->play();
}

// May be called repeatedly; closed_ lets the first call through.
void WebVideoPlayer::done() {
    RH_DCHECK_MAIN_THREAD();
    if (closed_) return;
    closed_ = true;
    // Clearing the slot below can drop the last other owner, so this reference keeps the object
    // alive until the method returns.
    auto keep = std::static_pointer_cast<WebVideoPlayer>(shared());
    NotificationCenter::defaultCenter().removeObserver(this);
    if (fetch_) fetch_->cancel();
    if (player_) player_->pause();
    setHidden(true);
    if (auto previous = previousKey_.lock()) previous->makeKeyAndVisible();
    // Compared first, so a slot that holds another player is left alone.
    if (web_video_detail::currentPlayer() == keep) web_video_detail::currentPlayer().reset();
}

}  // namespace rh
