#include "feed/RHSmoothVideoLoopViewController.h"

#include "content/RHKlippetReadHelper.h"
#include "platform/base/Log.h"
#include "platform/dispatch/Executor.h"
#include "platform/dispatch/Queues.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/media/AssetImageGenerator.h"
#include "platform/media/FilterImage.h"
#include "platform/media/PlayerItem.h"
#include "platform/ui/Control.h"
#include "platform/ui/Storyboard.h"
#include "platform/uikits/PlayerLayer.h"
#include "store/Klippet.h"
#include "widgets/AppLook.h"
#include "widgets/UIHelpers.h"

namespace rh {

namespace {

const MediaTime kLoopStart = MediaTime::make(1, 30);

}  // namespace

std::shared_ptr<RHPlayer> RHPlayer::make(std::shared_ptr<PlayerItem> item) {
    std::shared_ptr<RHPlayer> player(new RHPlayer());
    if (item) player->replaceCurrentItem(std::move(item));
    return player;
}

RHSmoothVideoLoopViewController::RHSmoothVideoLoopViewController()
    : progressQueue_(std::make_unique<SerialQueue>("PlayerProgressQueue", SerialQueue::SyncMode::OnCallerWhenIdle)) {}

RHSmoothVideoLoopViewController::~RHSmoothVideoLoopViewController() {
    alive_->store(false);
    for (auto& object : playerObjects_) {
        if (object->player && object->observer) object->player->removeTimeObserver(object->observer);
        object->observer = 0;
        if (object->player) object->player->pause();
    }
}

std::shared_ptr<RHSmoothVideoLoopViewController> RHSmoothVideoLoopViewController::makeFromScene() {
    return ViewController::make<RHSmoothVideoLoopViewController>();
}

void RHSmoothVideoLoopViewController::registerScene() {
    Storyboard::registerScene(AppStoryboard::sharedStoryboard(), kSceneIdentifier,
                              [] { return RHSmoothVideoLoopViewController::makeFromScene(); });
}

void RHSmoothVideoLoopViewController::loadView() {
    // The scene: two full-size player views, then a clear details view over them holding the
    // controls of the action menu and the song (wired to editTapped and albumCoverTapped).
    auto root = std::make_shared<View>(Rect(0, 0, 320, 568));
    root->setBackgroundColor(Color::clear());
    root->setAccessibilityIdentifier("playerViewController");
    for (int i = 0; i < 2; ++i) {
        auto v = std::make_shared<View>(root->bounds());
        v->setAutoresizingMask(Autoresizing::FlexibleWidth | Autoresizing::FlexibleHeight);
        v->setAccessibilityIdentifier(i == 0 ? "playerView0" : "playerView1");
        v->setUserInteractionEnabled(false);
        root->addSubview(v);
        playerViews_.push_back(v);
    }
    auto details = std::make_shared<View>(root->bounds());
    details->setAutoresizingMask(Autoresizing::FlexibleWidth | Autoresizing::FlexibleHeight);
    details->setBackgroundColor(Color::clear());
    details->setAccessibilityIdentifier("playerDetails");
    details->setUserInteractionEnabled(false);
    editButton_ = std::make_shared<Button>();
    editButton_->setAccessibilityIdentifier("playerEdit");
    albumButton_ = std::make_shared<Button>();
    albumButton_->setAccessibilityIdentifier("playerAlbumCover");
    root->addSubview(details);
    detailsView_ = details;
    setView(root);
}

void RHSmoothVideoLoopViewController::viewDidLoad() {
    std::weak_ptr<RHSmoothVideoLoopViewController> weak = std::static_pointer_cast<RHSmoothVideoLoopViewController>(shared());
    editButton_->addAction("editTapped:", [weak](Control& c) {
        if (auto self = weak.lock()) self->editTapped(c.shared());
    }, ControlEvent::TouchUpInside);
    albumButton_->addAction("albumCoverTapped:", [weak](Control& c) {
        if (auto self = weak.lock()) self->albumCoverTapped(c.shared());
    }, ControlEvent::TouchUpInside);
    shouldPauseWhenTapped_ = true;
    setShouldShowDetail(true);
    for (const auto& v : playerViews_) {
        auto object = std::make_shared<RHSmoothVideoLoopViewControllerPlayerObject>();
        object->containerView = v;
        v->setBackgroundColor(Color::clear());
        object->playerlayer = PlayerLayer::make();
        object->playerlayer->setBackgroundColor(Color::clear());
        object->playerlayer->setVideoGravity(VideoGravity::ResizeAspectFill);
        object->playerlayer->setFrame(v->bounds());
        v->layer().addSublayer(object->playerlayer);
        playerObjects_.push_back(object);
    }
}

void RHSmoothVideoLoopViewController::viewDidLayoutSubviews() {
    for (const auto& object : playerObjects_) object->playerlayer->setFrame(object->containerView->bounds());
}

void RHSmoothVideoLoopViewController::setKlippet(std::shared_ptr<Klippet> klippet) {
    const bool counts = klippet && klippet->klippetSource().value_or("") != kKlippetSourceLocal;
    klippet_ = std::move(klippet);
    std::lock_guard lock(mu_);
    countsPlays_ = counts;
}

void RHSmoothVideoLoopViewController::setShouldShowDetail(bool show) {
    shouldShowDetail_ = show;
    if (auto details = detailsView_.lock()) details->setHidden(!show);
}

void RHSmoothVideoLoopViewController::setAsset(const std::string& path) {
    setAsset(path.empty() ? AssetRef() : AssetRef(URLAsset::make(path)));
}

void RHSmoothVideoLoopViewController::watchItem(const std::shared_ptr<PlayerItem>& item) {
    // A video that does not open stays on the first view's picture: logged once, never switched
    // (ticks act only on a ready item).
    std::weak_ptr<PlayerItem> weakItem = item;
    auto logged = std::make_shared<bool>(false);
    item->addStatusObserver([weakItem, logged](PlayerItemStatus status) {
        if (status != PlayerItemStatus::Failed || *logged) return;
        *logged = true;
        auto item = weakItem.lock();
        auto error = item ? item->error() : std::nullopt;
        RH_LOG(Warning) << "The klippet's video cannot be played: " << (error ? error->localizedDescription() : "unknown");
    });
}

void RHSmoothVideoLoopViewController::setAsset(AssetRef asset) {
    asset_ = asset;
    if (playerObjects_.empty()) {
        RH_LOG(Warning) << "View not inited";
        return;
    }
    for (size_t i = 0; i < playerObjects_.size(); ++i) {
        auto& object = playerObjects_[i];
        if (object->player) object->player->pause();
        object->containerView->setAlpha(0);
        if (object->player) object->player->replaceCurrentItem(nullptr);
        std::shared_ptr<PlayerItem> item;
        if (asset) {
            item = PlayerItem::make(asset);
            if (i == 0) watchItem(item);
        }
        {
            std::lock_guard lock(mu_);
            object->item = item;
        }
        if (!item) continue;
        if (object->player) {
            object->player->replaceCurrentItem(item);
        } else {
            object->player = RHPlayer::make(item);
            object->player->setActionAtItemEnd(PlayerActionAtItemEnd::None);
            object->playerlayer->setPlayer(object->player);
        }
        object->player->seekToTime(kLoopStart, MediaTime::zero(), MediaTime::zero());
    }
    {
        std::lock_guard lock(mu_);
        currentObject_ = playerObjects_.front();
        std::lock_guard taken(takeover_->mu);
        ++takeover_->changes;
    }
    switchVideoViews();
}

void RHSmoothVideoLoopViewController::play() {
    {
        std::lock_guard lock(mu_);
        paused_ = false;
    }
    auto current = currentObject();
    std::weak_ptr<RHSmoothVideoLoopViewController> weakSelf =
        std::static_pointer_cast<RHSmoothVideoLoopViewController>(shared());
    for (auto& object : playerObjects_) {
        if (!object->player) continue;
        if (!current || object->player != current->player) object->player->pause();
        if (!object->observer) {
            std::weak_ptr<RHPlayer> weakPlayer = object->player;
            object->observer = object->player->addPeriodicTimeObserver(
                MediaTime::make(1, 20), progressQueue_.get(), [weakSelf, weakPlayer](MediaTime time) {
                    if (auto self = weakSelf.lock()) self->tick(weakPlayer, time);
                });
        }
    }
    if (current && current->player) current->player->play();
    // A tick of a loop already playing may switch on the progress queue meanwhile (and start the
    // other player): when the current object changed under these steps, they run again for the new
    // one, so the player left paused is never the current one.
    for (int pass = 0; pass < 4; ++pass) {
        auto now = currentObject();
        if (now == current) break;
        current = std::move(now);
        for (auto& object : playerObjects_)
            if (object->player && (!current || object->player != current->player)) object->player->pause();
        if (current && current->player) current->player->play();
    }
    std::lock_guard lock(mu_);
    started_ = true;
}

void RHSmoothVideoLoopViewController::tick(const std::weak_ptr<RHPlayer>& weakPlayer, MediaTime time) {
    auto player = weakPlayer.lock();
    if (!player) return;
    auto item = player->currentItem();
    // Only a ready item of known duration can be near its end.
    if (!item || item->status() != PlayerItemStatus::ReadyToPlay) return;
    const MediaTime duration = item->duration();
    if (!duration.isValid() || duration.isIndefinite()) return;
    const double remaining = duration.seconds() - time.seconds();
    if (remaining >= kSwitchMargin) return;
    {
        std::lock_guard lock(mu_);
        if (!currentObject_ || currentObject_->player != player) return;
    }
    switchVideoViews(/*loopEnd=*/true);
}

void RHSmoothVideoLoopViewController::switchVideoViews(bool loopEnd) {
    std::shared_ptr<RHSmoothVideoLoopViewControllerPlayerObject> prev, current;
    bool started = false, counts = false;
    uint64_t change = 0;
    {
        std::lock_guard lock(mu_);
        // A tick that passed its checks before a pause (a tap within the clip's last moments)
        // must not undo it: the paused loop stays on its picture.
        if (loopEnd && paused_) return;
        prev = currentObject_;
        for (const auto& object : playerObjects_) {
            if (object != prev) {
                current = object;
                break;
            }
        }
        if (!current) return;
        currentObject_ = current;
        {
            std::lock_guard taken(takeover_->mu);
            change = ++takeover_->changes;
        }
        started = started_ && !paused_;
        counts = countsPlays_;
        // A playing loop's next player starts before the lock is let go, so whoever reads the
        // current object (the main thread, between two ticks) never finds it paused.
        if (started && prev && current->player) {
            current->player->setVolume(0);
            current->player->play();
        }
    }
    ++switches_;
    std::weak_ptr<RHSmoothVideoLoopViewController> weakSelf =
        std::static_pointer_cast<RHSmoothVideoLoopViewController>(shared_from_this());
    auto alive = alive_;
    if (counts) {
        // The count is written through the main context of the server store, on the main thread.
        mainQueue().post([weakSelf] {
            auto self = weakSelf.lock();
            if (self && self->klippet_) RHKlippetReadHelper::readKlippet(self->klippet_);
        });
    }
    if (started && prev) {
        if (prev->player) prev->player->setVolume(0.5f);
        auto takeover = takeover_;
        auto stillCurrent = [takeover, change] {
            std::lock_guard lock(takeover->mu);
            return takeover->changes == change;
        };
        RunLoop::main().postAfter(kFadeStep, [prev, current, alive, takeover, change, stillCurrent] {
            // A later switch (or a new asset) has its own cross-fade.
            if (!alive->load() || !stillCurrent()) return;
            if (prev->player) prev->player->setVolume(0);
            if (current->player) current->player->setVolume(0.5f);
            current->containerView->setAlpha(0.4);
            prev->containerView->setAlpha(0.9);
            RunLoop::main().postAfter(kFadeEnd, [prev, current, alive, stillCurrent] {
                if (!alive->load() || !stillCurrent()) return;
                current->containerView->setAlpha(1);
                if (current->player) current->player->setVolume(1.0f);
                prev->containerView->setAlpha(0);
                // The paused old player gets its full volume back once its view is gone.
                if (prev->player) prev->player->setVolume(1.0f);
            });
            // The old player waits at the start, paused, to take over at the next switch.
            std::shared_ptr<RHPlayer> player = prev->player;
            if (player) {
                // Paused first, so the play head stays where the seek puts it. Only while no later
                // switch or new asset changed the current object (checked and done under the
                // takeover lock, which a switch takes before it starts its player): a rewind that
                // runs late must not pause the player that change made current.
                globalQueue().post([player, takeover, change] {
                    std::lock_guard lock(takeover->mu);
                    if (takeover->changes != change) return;
                    player->pause();
                    player->seekToTime(kLoopStart, MediaTime::zero(), MediaTime::zero());
                });
            }
        });
    } else {
        mainQueue().post([prev, current, alive] {
            if (!alive->load()) return;
            current->containerView->setAlpha(1);
            if (current->player) current->player->setVolume(1.0f);
            if (prev && prev != current) {
                prev->containerView->setAlpha(0);
                if (prev->player) prev->player->setVolume(0);
            }
        });
    }
}

void RHSmoothVideoLoopViewController::pause() {
    {
        // Before the players stop: a switch either ran before this (and its player is paused
        // below) or finds the loop paused.
        std::lock_guard lock(mu_);
        paused_ = true;
    }
    for (auto& object : playerObjects_) {
        if (!object->player) continue;
        object->player->pause();
        if (object->observer) object->player->removeTimeObserver(object->observer);
        object->observer = 0;
    }
}

void RHSmoothVideoLoopViewController::endPlay() {
    {
        std::lock_guard lock(mu_);
        started_ = false;
    }
    pause();
}

void RHSmoothVideoLoopViewController::mute() {
    for (auto& object : playerObjects_)
        if (object->player) object->player->setMuted(true);
}

void RHSmoothVideoLoopViewController::unmute() {
    for (auto& object : playerObjects_)
        if (object->player) object->player->setMuted(false);
}

bool RHSmoothVideoLoopViewController::started() const {
    std::lock_guard lock(mu_);
    return started_;
}

std::shared_ptr<RHSmoothVideoLoopViewControllerPlayerObject> RHSmoothVideoLoopViewController::currentObject() const {
    std::lock_guard lock(mu_);
    return currentObject_;
}

ImagePtr RHSmoothVideoLoopViewController::screenshotFromPlayer() {
    auto current = currentObject();
    if (!current || !current->player || !current->player->currentItem()) return nullptr;
    if (started()) endPlay();
    auto item = current->player->currentItem();
    const MediaTime requested = current->player->currentTime();
    auto generator = AssetImageGenerator::make(item->asset());
    generator->setAppliesPreferredTrackTransform(true);
    generator->setRequestedTimeToleranceBefore(MediaTime::zero());
    generator->setRequestedTimeToleranceAfter(MediaTime::zero());
    auto image = generator->copyImageAtTime(requested);
    if (!image.ok()) {
        RH_LOG(Info) << "Error making screenshot: " << image.error().localizedDescription();
        return nullptr;
    }
    auto bitmap = FilterImage::withPixelBuffer(image->image).bitmap();
    if (!bitmap.ok()) {
        RH_LOG(Info) << "Error making screenshot: " << bitmap.error().localizedDescription();
        return nullptr;
    }
    RH_LOG(Info) << "Actual screenshot time: " << image->actualTime.seconds()
                 << " Requested screenshot time: " << requested.seconds();
    return Image::fromBitmap(std::move(*bitmap));
}

void RHSmoothVideoLoopViewController::videoTapped(View*) {
    if (!shouldPauseWhenTapped_ || !started()) return;
    auto current = currentObject();
    if (current && current->player && current->player->rate() == 0) play();
    else pause();
}

void RHSmoothVideoLoopViewController::editTapped(const std::shared_ptr<View>& sender) {
    if (!editTappedBlock) return;
    if (sender) RHUIUtils::disableAndRecover(sender);
    editTappedBlock(klippet_);
}

void RHSmoothVideoLoopViewController::albumCoverTapped(const std::shared_ptr<View>& sender) {
    if (sender) RHUIUtils::disableAndRecover(sender);
    pause();
    if (editTappedBlock) editTappedBlock(klippet_);
}

}  // namespace rh
