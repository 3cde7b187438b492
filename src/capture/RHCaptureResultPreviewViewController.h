// RHCaptureResultPreviewViewController: the preview screen between making a klippet and publishing
// it (scene "capturePreview" of the "Main" storyboard, registerCaptureScenes). It always runs inside
// the flow's RHNavigationController, which carries the klippet under creation.
//
// The screen composes the clip files with the klippet's song (RHVideoMerger), turns the chosen time
// effect into a plan and plays it looped (TimeMachinePlayer) into the swipeable filter view, which
// applies the chosen colour filter. Around the video: the song title (a marquee) and cover, the
// option strips for colour filters and time effects (embedded "filterControlHUBScrollVC" and
// "controlHUBScrollVC"), the balance of voice and music, the caption with mentions, the tutorial
// bubbles and the "post" and "save private" buttons (PreviewSeams' publisher).
//
// Every return to the screen recombines: a full rebuild, or only the balance when the song and
// the time effect did not change. The clips handed over in `videoClips` are kept apart from the
// klippet's own movie (`handedOverClips`), so a discard deletes only files the screen owns.
//
// Main thread only; the lock on the screen guards `_visible` against the application's
// foreground and background notifications.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "capture/PreviewSeams.h"
#include "capture/RHCaptionTyping.h"
#include "capture/RHCapturePreviewHandOff.h"
#include "capture/RHControlHUBScrollViewController.h"
#include "capture/RHWaveformView.h"
#include "capture/VFSwipeableFilterView.h"
#include "media/RHFiltersFactory.h"
#include "media/RHVideoMerger.h"
#include "media/TimeMachinePlayer.h"
#include "platform/base/Value.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Control.h"
#include "platform/ui/MarqueeLabel.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/TextInput.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Widgets.h"
#include "shell/RHNavigationController.h"

namespace rh {

class Klippet;
class Track;
class User;
class RHFilletButton;
class RHPreviewPublishPipeline;
class RHRoundButton;
class RHRoundView;

class RHCaptureResultPreviewViewController : public ViewController,
                                             public RHCapturePreviewInput,
                                             public RHControlHUBScrollViewControllerDelegate,
                                             public VFSwipeableFilterDelegate,
                                             public TextViewDelegate,
                                             public TextFieldDelegate,
                                             public RHWaveformViewDelegate {
public:
    static constexpr const char* kSceneIdentifier = "capturePreview";
    static constexpr const char* kTimeMachineSegue = "controlHUBScrollVC";
    static constexpr const char* kColorFilterSegue = "filterControlHUBScrollVC";
    static constexpr const char* kTMSelectIndex = "TM_SELECT_INDEX";
    static constexpr const char* kColorSelectIndex = "COLOR_SELECT_INDEX";
    static constexpr const char* kNavigationErrorLine = RHNavigationController::kRequiredForKlippetLog;
    static constexpr double kSaveButtonBottomUnderCapture = 81;
    // The time-effect point slider's thumb: a white disc inside a ring of black at alpha 0.1.
    static constexpr double kPointThumbRadius = 17.5;
    static constexpr double kPointThumbBorder = 5.5;
    static constexpr double kLiveMomentFilterDelay = 0.2;
    static constexpr const char* kShakeArrowKey = "shakeArrow";
    static Rect changeSongBubbleFrame() { return Rect(130, 18, 127, 33); }
    static Rect newFiltersBubbleFrame() { return Rect(140, 205, 127, 33); }

    ~RHCaptureResultPreviewViewController() override;

    // The scene: the view tree with its outlets and actions, and the two embed segues.
    static std::shared_ptr<RHCaptureResultPreviewViewController> makeFromScene();
    // isCapturing: whether a preview screen exists (its view has loaded and it is alive).
    static bool isCapturing();

    // --- Inputs (RHCapturePreviewInput and the screen's own) ---
    void setVideoClips(std::vector<std::string> paths) override;
    const std::vector<std::string>& videoClips() const override { return videoClips_; }
    void setKeepOriginalVoice(bool keep) override { keepOriginalVoice_ = keep; }
    bool keepOriginalVoice() const override { return keepOriginalVoice_; }
    void setPlaceHolder(ImagePtr picture) override { placeHolder_ = std::move(picture); }
    ImagePtr placeHolder() const override { return placeHolder_; }
    bool isEdit() const { return isEdit_; }
    void setIsEdit(bool edit) { isEdit_ = edit; }
    const std::shared_ptr<Klippet>& backupKlippet() const { return backupKlippet_; }
    void setBackupKlippet(std::shared_ptr<Klippet> k) { backupKlippet_ = std::move(k); }
    const std::optional<std::vector<std::string>>& beforeDuetVideoClips() const { return beforeDuetVideoClips_; }
    void setBeforeDuetVideoClips(std::optional<std::vector<std::string>> c) { beforeDuetVideoClips_ = std::move(c); }
    int32_t filterIndex() const { return filterIndex_; }
    void setFilterIndex(int32_t index) { filterIndex_ = index; }
    // Stored, never read: the screen asks the klippet's type.
    void setIsPhotoStory(bool v) { storedPhotoStory_ = v; }
    void setIsSlideShow(bool v) { storedSlideShow_ = v; }
    // The clip files handed over (before the klippet's own movie replaced them): the files the
    // screen owns.
    const std::vector<std::string>& handedOverClips() const { return handedOverClips_; }

    // --- Derived answers ---
    // The flow's klippet (taken from the navigation controller on first read); nullptr outside an
    // RHNavigationController (logged).
    std::shared_ptr<Klippet> klippet();
    bool isDueting() const { return beforeDuetVideoClips_.has_value(); }
    bool isPhotoStory();
    bool isSlideShow();
    bool isLiveMoment();
    const std::vector<RHAVUIEffectRef>& filtersArray();
    const std::shared_ptr<RHFiltersFactory>& filtersFactory();

    // --- Working state ---
    RHVideoMerger& videoMerger() { return videoMerger_; }
    const std::shared_ptr<TimeMachinePlayer>& player() const { return player_; }
    Value& effectContext();
    uint64_t lastSelectedEffectIndex() const { return lastSelectedEffectIndex_; }
    const std::shared_ptr<Track>& originalTrack() const { return originalTrack_; }
    const std::shared_ptr<Track>& originalSoundTrack() const { return originalSoundTrack_; }
    const std::optional<std::string>& oldSongID() const { return oldSongID_; }
    std::optional<double> oldStartTime() const { return oldStartTime_; }
    bool visible();
    const std::string& captionPlaceHolderText() const { return captionPlaceHolderText_; }
    const std::string& captionInputText() const { return captionInputText_; }
    int32_t inputPosition() const { return inputPosition_; }
    const std::vector<std::string>& filtersNameArray() const { return filtersNameArray_; }
    std::shared_ptr<RHControlHUBScrollViewController> timeMachineVC() const { return timeMachineVC_.lock(); }
    std::shared_ptr<RHControlHUBScrollViewController> colorFilterVC() const { return colorFilterVC_.lock(); }
    const std::shared_ptr<PreviewBubble>& changeSongCoachmark() const { return changeSongCoachmark_; }
    const std::shared_ptr<PreviewBubble>& superCoolNewfiltersCoachmark() const { return newFiltersCoachmark_; }
    const std::shared_ptr<PreviewBubble>& reverseCoachmark() const { return reverseCoachmark_; }
    // How many full rebuilds (merges) recombination ran; the short cut does not count.
    uint64_t mergeCount() const { return mergeCount_; }
    // The balance m of the slider (0 music only, 1 voice only).
    double mixRate() const;
    // The time-effect option chosen ("TM_SELECT_INDEX"), nullptr when none is offered.
    RHAVUIEffectRef chosenTimeEffect();
    // "post" and "save private" with their endings (made on first use).
    const std::shared_ptr<RHPreviewPublishPipeline>& publishPipeline();

    // --- Outlets ---
    std::shared_ptr<VFSwipeableFilterView> filterSwitcherView() const { return filterSwitcherView_.lock(); }
    std::shared_ptr<ImageView> backgroundImageView() const { return backgroundImageView_.lock(); }
    std::shared_ptr<ScrollView> coverScrollView() const { return coverScrollView_.lock(); }
    std::shared_ptr<MarqueeLabel> marqueeLabel() const { return marqueeLabel_.lock(); }
    std::shared_ptr<ImageView> coverImageView() const { return coverImageView_.lock(); }
    std::shared_ptr<ImageView> coverCoverImageView() const { return coverCoverImageView_.lock(); }
    std::shared_ptr<RHRoundView> albumView() const { return albumView_.lock(); }
    std::shared_ptr<ImageView> selectMusicImageView() const { return selectMusicImageView_.lock(); }
    std::shared_ptr<RHFilletButton> uploadButton() const { return uploadButton_.lock(); }
    std::shared_ptr<RHFilletButton> exportButton() const { return exportButton_.lock(); }
    std::shared_ptr<RHRoundButton> clipMusicButton() const { return clipMusicButton_.lock(); }
    std::shared_ptr<RHRoundButton> revButton() const { return revButton_.lock(); }
    std::shared_ptr<RHRoundButton> filterButton() const { return filterButton_.lock(); }
    std::shared_ptr<RHRoundButton> audioMixButton() const { return audioMixButton_.lock(); }
    std::shared_ptr<Button> backButton() const { return backButton_.lock(); }
    std::shared_ptr<TextView> captionTextField() const { return captionTextField_.lock(); }
    double captionTextViewHeight() const { return captionTextViewHeight_; }
    std::shared_ptr<View> filtersHUD() const { return filtersHUD_.lock(); }
    std::shared_ptr<View> effectsHUD() const { return effectsHUD_.lock(); }
    std::shared_ptr<View> waveformHUD() const { return waveformHUD_.lock(); }
    std::shared_ptr<RHWaveformView> waveformView() const { return waveformView_.lock(); }
    std::shared_ptr<View> audioMixHUD() const { return audioMixHUD_.lock(); }
    std::shared_ptr<Slider> audioMixSlider() const { return audioMixSlider_.lock(); }
    std::shared_ptr<Button> voiceMuteButton() const { return voiceMuteButton_.lock(); }
    std::shared_ptr<Button> musicMuteButton() const { return musicMuteButton_.lock(); }
    std::shared_ptr<Slider> machineTimeSlider() const { return machineTimeSlider_.lock(); }
    std::shared_ptr<Label> machineTimeSliderLabel() const { return machineTimeSliderLabel_.lock(); }
    std::shared_ptr<View> controlHUD() const { return controlHUD_.lock(); }
    std::shared_ptr<View> blackLayer() const { return blackLayer_.lock(); }
    std::shared_ptr<View> whiteLine() const { return whiteLine_.lock(); }
    std::shared_ptr<View> previewView() const { return previewView_.lock(); }
    double saveButtonBottomConstraint() const { return saveButtonBottomConstraint_; }

    // --- Operations ---
    void reCombineMusicAndPlay();
    void updateTitleAndCover();
    void initiateAudioMixRate(double rate);
    void initFilter();
    void showAlbumViewForFixTrack();
    void configAnimation();
    void showPopoverCoachmark();
    void dismissChangeSongCoachMark(std::function<void()> completion = {});
    void dismissNewFiltersCoachMark(std::function<void()> completion = {});
    void dismissReverseCoachMark(std::function<void()> completion = {});
    void dismissPopOverCoachmarks();
    void applyTimeMachineEffect();
    void changeSong();
    void muteOriginalVoice(bool mute);
    void muteMusicVoice(bool mute);
    void viewFollowingList();
    void selectUser(const std::shared_ptr<User>& user);
    void noSelection();
    void fixkeyboardHeight(const Notification& note);
    void handleTaponPage();

    // Ends the creation flow this screen sits on, whichever way it was shown: a presented flow is
    // dismissed; one pushed onto another screen's stack (the older home's imports push theirs)
    // pops back to the screen below its first creation step. `done` gets the screen that shows
    // afterwards (the presenter, or the flow) once it does. False, logged and without `done`, when
    // there is nothing to go back to.
    bool leaveCreationFlow(bool animated, std::function<void(ViewController& back)> done = {});

    // --- Button actions ---
    void backTapped();
    void selectFilterTapped();
    void selectFilterDoneTapped();
    void selectEffectTapped();
    void selectEffectDoneTapped();
    void cutMusicTapped();
    // Closes the song cut: the klippet's song starts at the waveform window's start, composed with
    // the song again.
    void cutMusicDoneTapped();
    // Prepares the song cutter (after appearing, only while the song cut is enabled).
    void loadWaveform();
    void openAudioMix();
    void closeAudioMix();
    void changeMusicTapped();
    void muteOriginalVoiceButtonTapped();
    void muteMusicButtonTapped();
    void audioMixRateChange();
    void machineSliderValueChanged();
    void machineSliderTouchInside();
    void uploadTapped();
    void exportTapped();
    void textFieldReturn();

    // --- Delegate answers ---
    void tapOnIndex(uint64_t index, RHControlHUBScrollViewController& strip) override;
    void filterSelected(int64_t index, const FilterGroupRef& group) override;
    void textViewDidBeginEditing(TextView& view) override;
    void textViewDidEndEditing(TextView& view) override;
    void textViewDidChange(TextView& view) override;
    std::optional<bool> textViewShouldChangeTextInRangeReplacementText(TextView& view, TextRange range,
                                                                      const std::string& text) override;
    std::optional<bool> textFieldShouldChangeCharactersInRangeReplacementString(TextField& field, TextRange range,
                                                                               const std::string& text) override;
    std::optional<bool> textFieldShouldReturn(TextField& field) override;
    void waveformDidStartDrag(RHWaveformView& view) override;
    void waveformDidEndDrag(RHWaveformView& view) override;

    bool prefersStatusBarHidden() const override { return true; }
    void prepareForSegue(StoryboardSegue& segue, const std::any& sender) override;

protected:
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewDidDisappear(bool animated) override;

private:
    std::shared_ptr<RHCaptureResultPreviewViewController> self();
    void recombine(bool allowShortCut);
    void playWithRate(double rate);
    void openPanel(const std::shared_ptr<View>& panel);
    void closePanel(const std::shared_ptr<View>& panel);
    void hideRevButtonForStills();
    void selectColorOption(uint64_t index);
    void selectTimeEffectOption(uint64_t index);
    double compositionSeconds() const;
    void measureCaptionHeight();
    // The typing rules for a change of the caption input; remembers the caret and logs deletions.
    CaptionTypingResult decideTyping(TextInputBase& input, TextRange range, const std::string& text, bool multiLine);
    void showRenderError(const Error& error);
    void dismissBubble(std::shared_ptr<PreviewBubble>& bubble, const char* setting, bool changeSong,
                       std::function<void()> completion);
    void styleButtons();

    // Inputs.
    std::vector<std::string> videoClips_;
    std::vector<std::string> handedOverClips_;
    ImagePtr placeHolder_;
    bool isEdit_ = false;
    std::shared_ptr<Klippet> backupKlippet_;
    std::optional<std::vector<std::string>> beforeDuetVideoClips_;
    int32_t filterIndex_ = 0;
    bool keepOriginalVoice_ = false;
    bool storedPhotoStory_ = false;
    bool storedSlideShow_ = false;
    std::weak_ptr<Klippet> klippet_;
    bool klippetLookedUp_ = false;

    // Working state.
    std::shared_ptr<RHFiltersFactory> filtersFactory_;
    RHVideoMerger videoMerger_;
    std::shared_ptr<TimeMachinePlayer> player_;
    std::optional<Value> effectContext_;
    uint64_t lastSelectedEffectIndex_ = 0;
    std::shared_ptr<Track> originalTrack_;
    std::shared_ptr<Track> originalSoundTrack_;
    std::optional<std::string> oldSongID_;
    std::optional<double> oldStartTime_;
    std::mutex visibleMutex_;
    bool visible_ = false;
    std::string captionPlaceHolderText_;
    std::string captionInputText_;
    int32_t inputPosition_ = 0;
    std::vector<std::string> filtersNameArray_;
    std::shared_ptr<PreviewBubble> changeSongCoachmark_;
    std::shared_ptr<PreviewBubble> reverseCoachmark_;
    std::shared_ptr<PreviewBubble> newFiltersCoachmark_;
    ImagePtr filterPreviewImage_;
    uint64_t mergeCount_ = 0;
    bool observing_ = false;
    std::shared_ptr<RHPreviewPublishPipeline> publishPipeline_;

    // Outlets.
    std::weak_ptr<RHControlHUBScrollViewController> timeMachineVC_;
    std::weak_ptr<RHControlHUBScrollViewController> colorFilterVC_;
    std::weak_ptr<VFSwipeableFilterView> filterSwitcherView_;
    std::weak_ptr<ImageView> backgroundImageView_;
    std::weak_ptr<ScrollView> coverScrollView_;
    std::weak_ptr<MarqueeLabel> marqueeLabel_;
    std::weak_ptr<ImageView> coverImageView_;
    std::weak_ptr<ImageView> coverCoverImageView_;
    std::weak_ptr<RHRoundView> albumView_;
    std::weak_ptr<ImageView> selectMusicImageView_;
    std::weak_ptr<RHFilletButton> uploadButton_;
    std::weak_ptr<RHFilletButton> exportButton_;
    std::weak_ptr<RHRoundButton> clipMusicButton_;
    std::weak_ptr<RHRoundButton> revButton_;
    std::weak_ptr<RHRoundButton> filterButton_;
    std::weak_ptr<RHRoundButton> audioMixButton_;
    std::weak_ptr<Button> backButton_;
    std::weak_ptr<TextView> captionTextField_;
    double captionTextViewHeight_ = 36;
    std::weak_ptr<View> filtersHUD_;
    std::weak_ptr<View> effectsHUD_;
    std::weak_ptr<View> waveformHUD_;
    std::weak_ptr<RHWaveformView> waveformView_;
    std::weak_ptr<View> audioMixHUD_;
    std::weak_ptr<Slider> audioMixSlider_;
    std::weak_ptr<Button> voiceMuteButton_;
    std::weak_ptr<Button> musicMuteButton_;
    std::weak_ptr<Slider> machineTimeSlider_;
    std::weak_ptr<Label> machineTimeSliderLabel_;
    std::weak_ptr<View> controlHUD_;
    std::weak_ptr<View> blackLayer_;
    std::weak_ptr<View> whiteLine_;
    std::weak_ptr<View> previewView_;
    double saveButtonBottomConstraint_ = 20;
};

}  // namespace rh
