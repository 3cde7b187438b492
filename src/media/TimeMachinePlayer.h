// TimeMachinePlayer: the preview's player. Plays the composed klippet looped, with a time-effect
// plan applied live and every picture handed to a picture receiver (the swipeable filter view),
// which filters and draws it.
//
// - Pictures: a display link pulls '420f' frames from a video output on the current item; each new
//   frame is wrapped (no copy) as a FilterImage and given to the receiver. The pull pauses itself
//   with playback and resumes on the output's advance notice.
// - Plans: a forward segment plays at its speed, a reversed one at minus its speed; a time tick
//   every 1/1000 s steps to the next segment at the boundary, seeking exactly only when the next
//   segment does not begin where the current one stopped.
// - Sound: while a plan plays, the composition's sound is split off into a second plain Player
//   that plays straight through and restarts with every pass; the voice and music balance applies
//   to it.
//
// Everything runs on the main thread.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "media/TimeMachineEffect.h"
#include "platform/dispatch/DisplayLink.h"
#include "platform/foundation/AffineTransform.h"
#include "platform/foundation/Geometry.h"
#include "platform/media/FilterImage.h"
#include "platform/media/Player.h"

namespace rh {

class TimeMachinePlayer;

// What pictures go to. It must take pictures; it may answer its frame and take a preferred
// transform (given only when it does both).
class TimeMachinePictureReceiver {
public:
    virtual ~TimeMachinePictureReceiver() = default;
    virtual void setImage(const FilterImage& image) = 0;
    virtual std::optional<Rect> pictureFrame() const { return std::nullopt; }
    virtual bool takesPreferredTransform() const { return false; }
    virtual void setPreferredTransform(const AffineTransform&) {}
};

class TimeMachinePlayerDelegate {
public:
    virtual ~TimeMachinePlayerDelegate() = default;
    virtual void playerDidReachEndForItem(TimeMachinePlayer&, const std::shared_ptr<PlayerItem>&) {}
    virtual void playerDidChangeItem(TimeMachinePlayer&, const std::shared_ptr<PlayerItem>&) {}
};

class TimeMachinePlayer final : public Player, public PlayerItemOutputPullDelegate {
public:
    static std::shared_ptr<TimeMachinePlayer> player();
    ~TimeMachinePlayer() override;

    void setDelegate(std::weak_ptr<TimeMachinePlayerDelegate> delegate) { delegate_ = std::move(delegate); }
    bool loopEnabled() const { return loopEnabled_; }
    void setLoopEnabled(bool loop);
    bool autoRotate() const { return autoRotate_; }
    void setAutoRotate(bool rotate) { autoRotate_ = rotate; }
    const std::shared_ptr<TimeMachinePictureReceiver>& CIImageRenderer() const { return renderer_; }
    void setCIImageRenderer(std::shared_ptr<TimeMachinePictureReceiver> renderer);

    const std::optional<SegmentList>& segments() const { return segments_; }
    size_t segmentIndex() const { return segmentIndex_; }
    bool committed() const { return committed_; }
    const std::shared_ptr<Player>& audioPlayer() const { return audioPlayer_; }
    bool isSendingPlayMessages() const { return tickToken_ != 0; }
    bool isPlaying() const { return rate() != 0; }
    MediaTime itemDuration() const;
    MediaTime playableDuration() const;
    // Frames the pull skipped because they were not decoded in time (real clock), for benches.
    uint64_t lateFrames() const { return output_ ? output_->lateFrames() : 0; }

    void setItemByStringPath(const std::string& path);
    void setItemByUrl(const std::string& path);
    void setItemByAsset(const AssetRef& asset);
    void setItem(std::shared_ptr<PlayerItem> item);
    void replaceCurrentItem(std::shared_ptr<PlayerItem> item) override;
    // Plays the asset through the plan (plain playback for no plan or an empty one).
    void setItemByAssetAndSegments(const AssetRef& asset, const std::optional<SegmentList>& segments);

    void play() override;
    void pause() override;
    using Player::seekToTime;
    void seekToTime(const MediaTime& t, const MediaTime& toleranceBefore, const MediaTime& toleranceAfter,
                    std::function<void(bool)> completion = nullptr) override;
    // Voice and music balance, m from 0 (voice only) to 1 (music only).
    void setAudioMixRate(double m);
    void beginSendingPlayMessages();
    void endSendingPlayMessages();

    // PlayerItemOutputPullDelegate
    void outputMediaDataWillChange(PlayerItemVideoOutput& output) override;

private:
    TimeMachinePlayer() = default;
    std::shared_ptr<TimeMachinePlayer> self();
    void itemChanged(const std::shared_ptr<PlayerItem>& item);
    void itemDidReachEnd();
    void tick(const MediaTime& t);
    void attachVideoOutput();
    void detachVideoOutput();
    void pausePull();
    void refresh(DisplayLink& link);
    void seekPictureExactly(const MediaTime& t);

    std::weak_ptr<TimeMachinePlayerDelegate> delegate_;
    bool loopEnabled_ = false;
    bool autoRotate_ = false;
    std::shared_ptr<TimeMachinePictureReceiver> renderer_;
    std::optional<SegmentList> segments_;
    size_t segmentIndex_ = 0;
    bool committed_ = false;
    std::shared_ptr<Player> audioPlayer_;
    uint64_t tickToken_ = 0;
    std::shared_ptr<DisplayLink> displayLink_;
    std::shared_ptr<PlayerItemVideoOutput> output_;
    std::shared_ptr<PlayerItem> observedItem_;
};

}  // namespace rh
