/*
 * Plays the recorded or imported clips in a loop with song, colour filter and time effect, and
 * lets the user change these before posting or saving. viewDidLoad settles the inputs and makes
 * the player, so clips and options have to be set before the view loads. Appearing and changing
 * the time effect go through recombine, which merges clips and song, cuts the result into the
 * effect's segments and gives it to the player. The klippet found through the navigation
 * controller carries song, start time and type, while effectContext carries the chosen strip
 * indexes.
 */
#include "capture/RHCaptureResultPreviewViewController.h"
#include "capture/RHPreviewPublishPipeline.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <utility>

#include "api/Klippet+Edit.h"
#include "capture/RHCaptionTyping.h"
#include "common/RHCompatibleUtil.h"
#include "content/RHSongCacheUtil.h"
#include "platform/audio/AudioSession.h"
#include "platform/base/Log.h"
#include "platform/base/Strings.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/AppFolders.h"
#include "platform/foundation/Application.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/graphics/TextMeasurer.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/Keyboard.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Storyboard.h"
#include "services/RHConfigurationUtil.h"
#include "services/RHFeatures.h"
#include "shell/RHNavigationController.h"
#include "store/Klippet.h"
#include "store/RHCoreDataManager.h"
#include "store/RHOUser.h"
#include "store/Track.h"
#include "store/User.h"
#include "widgets/AppLook.h"
#include "widgets/ImageHelpers.h"
#include "widgets/ImageLoader.h"
#include "widgets/SharedWidgets.h"
#include "widgets/TextHelpers.h"

namespace rh {

namespace capture_preview {

// The process-wide weak reference behind isCapturing.
std::weak_ptr<RHCaptureResultPreviewViewController>& currentPreview() {
    // Built on first use. Because the reference is weak, no code has to clear it: it expires when
    // the screen is destroyed.
    static std::weak_ptr<RHCaptureResultPreviewViewController> current;
    return current;
}

std::string localized(std::string_view key) { return Bundle::main().localizedString(key); }

bool fileExists(const std::optional<std::string>& path) {
    // The error_code form makes a path that cannot be examined count as missing instead of
    // throwing. A folder does not count as a file either.
    std::error_code ec;
    return path && !path->empty() && std::filesystem::is_regular_file(*path, ec);
}

// Puts a and b in place of the first two "%@" of the localized format: "%@ - %@" with "Song" and
// "Ann" gives "Song - Ann". A format with one placeholder simply leaves b out.
std::string formatTitle(const char* format, const std::string& a, const std::string& b = {}) {
    std::string out = localized(format);
    auto first = out.find("%@");
    if (first != std::string::npos) out.replace(first, 2, a);
    // The second search starts behind the inserted text, so a title that itself contains "%@" is
    // not filled with b.
    auto second = out.find("%@", first == std::string::npos ? 0 : first + a.size());
    if (second != std::string::npos) out.replace(second, 2, b);
    return out;
}

// A timescale of 600 holds whole frames at 24, 25 and 30 frames a second; 2.5 s becomes 1500/600.
MediaTime secondsAt600(double seconds) { return MediaTime::makeWithSeconds(seconds, 600); }

}  // namespace capture_preview

using capture_preview::localized;

RHCaptureResultPreviewViewController::~RHCaptureResultPreviewViewController() {
    // The observers are registered under this object's address, so they must be gone before the
    // address is. The flag skips this for a screen whose view never loaded.
    if (observing_) NotificationCenter::defaultCenter().removeObserver(this);
    if (player_) {
        player_->pause();
        // The player may be held elsewhere for a moment longer, so it is stopped and cut off from
        // the filter view before the screen goes.
        player_->setCIImageRenderer(nullptr);
    }
}

std::shared_ptr<RHCaptureResultPreviewViewController> RHCaptureResultPreviewViewController::self() {
    return std::static_pointer_cast<RHCaptureResultPreviewViewController>(shared());
}

// True from viewDidLoad until the screen is destroyed, so also while another screen is pushed over
// it.
bool RHCaptureResultPreviewViewController::isCapturing() { return !capture_preview::currentPreview().expired(); }

void RHCaptureResultPreviewViewController::setVideoClips(std::vector<std::string> paths) {
    // Two copies are kept because viewDidLoad may replace videoClips_ with the klippet's own
    // movie. The discard actions delete files from handedOverClips_ and so do not touch that
    // movie.
    handedOverClips_ = paths;
    videoClips_ = std::move(paths);
}

// --- Derived answers ---

std::shared_ptr<Klippet> RHCaptureResultPreviewViewController::klippet() {
    // Once found, the klippet is remembered weakly, so it can still be reached after this screen
    // has left its navigation controller, as long as something else keeps it alive.
    if (auto k = klippet_.lock()) return k;
    auto* nav = navigationController();
    auto* flow = dynamic_cast<RHNavigationController*>(nav);
    if (!flow) {
        // This getter is called from many places, so the missing flow is logged once per screen
        // and not on each call.
        if (!klippetLookedUp_) RH_LOG(Error) << kNavigationErrorLine;
        klippetLookedUp_ = true;
        return nullptr;
    }
    auto k = flow->klippet();
    // A null answer is not remembered as final: the weak pointer stays empty and the next call
    // asks the flow again.
    klippet_ = k;
    return k;
}

bool RHCaptureResultPreviewViewController::isPhotoStory() {
    auto k = klippet();
    // The klippet's type is 1 here, 2 for a slide show and 3 for a live moment. Without a klippet
    // the three tests answer false.
    return k && k->klippetTypeValue() == 1;
}

bool RHCaptureResultPreviewViewController::isSlideShow() {
    auto k = klippet();
    return k && k->klippetTypeValue() == 2;
}

bool RHCaptureResultPreviewViewController::isLiveMoment() {
    auto k = klippet();
    return k && k->klippetTypeValue() == 3;
}

const std::shared_ptr<RHFiltersFactory>& RHCaptureResultPreviewViewController::filtersFactory() {
    // Made on first use and then shared by the colour strip, the swipe view and the name list, so
    // their indexes refer to the same filters.
    if (!filtersFactory_) filtersFactory_ = RHFiltersFactory::make();
    return filtersFactory_;
}

const std::vector<RHAVUIEffectRef>& RHCaptureResultPreviewViewController::filtersArray() {
    return filtersFactory()->filtersArray();
}

Value& RHCaptureResultPreviewViewController::effectContext() {
    // Both indexes start at 0, so a reader of either key finds a number even before the user has
    // chosen something.
    if (!effectContext_) effectContext_ = Value{{kTMSelectIndex, Value(0)}, {kColorSelectIndex, Value(0)}};
    return *effectContext_;
}

bool RHCaptureResultPreviewViewController::visible() {
    // The same mutex guards the writes in viewDidAppear and viewWillDisappear.
    std::lock_guard lock(visibleMutex_);
    return visible_;
}

// --- Embedded strips ---

void RHCaptureResultPreviewViewController::prepareForSegue(StoryboardSegue& segue, const std::any&) {
    // A segue to another kind of screen needs no set-up and is left alone.
    auto strip = std::dynamic_pointer_cast<RHControlHUBScrollViewController>(segue.destinationViewController());
    if (!strip) return;
    std::weak_ptr<RHControlHUBScrollViewControllerDelegate> delegate = self();
    if (segue.identifier() == kTimeMachineSegue) {
        // The first argument is the name that selectTimeEffectOption later looks up in
        // TimeMachineEffectFactory, so it must stay as it is even where the displayed text differs
        // ("alopha" is shown as "time trap").
        auto option = [](const char* name, const char* display, const char* image, const char* prompt) {
            auto o = RHAVUIEffect::initWithImage(std::string(name), localized(display), std::string(image));
            if (prompt) o->setExtraMsg(localized(prompt));
            return o;
        };
        strip->setType(RHControlHUBScrollViewController::kTypeTimeEffects);
        strip->setOptions({option("normal", "normal", "normal", nullptr), option("reverse", "reverse", "reverse", nullptr),
                           option("alopha", "time trap", "timetrap", "select a point to build time trap"),
                           option("epicize", "relativity", "epicize", "select a point to change speed")});
        // Indexes 2 and 3 are the two effects that need a chosen point. selectTimeEffectOption
        // tests the same boundary (index 2 and up), so reordering the options means changing both
        // places.
        strip->setLockedIndex(std::vector<int64_t>{2, 3});
        strip->setDelegate(delegate);
        timeMachineVC_ = strip;
    } else if (segue.identifier() == kColorFilterSegue) {
        bool newFilters = RHFeatures::sharedInstance().shouldEnableNewFilters();
        auto none = RHAVUIEffect::initWithImage(std::string("none"), localized("none"),
                                                std::string(newFilters ? RHFiltersFactory::kSamplePreviewImageName
                                                                       : "color_preview_none"));
        none->setImage(filterPreviewImage_);
        std::vector<RHAVUIEffectRef> options{none};
        // selectColorOption uses the strip's index directly as an index into the swipe view's
        // filter groups, so the order built here, with "none" in front, has to match that of
        // filterGroups.
        for (const auto& o : filtersArray()) options.push_back(o);
        strip->setType(RHControlHUBScrollViewController::kTypeColorFilters);
        strip->setOptions(std::move(options));
        strip->setLockedIndex(std::vector<int64_t>{11});
        strip->setDelegate(delegate);
        colorFilterVC_ = strip;
    }
}

// --- Loading ---

void RHCaptureResultPreviewViewController::viewDidLoad() {
    // The numbered steps build on each other: the decision about the original sound (3) comes
    // before the slider (5) and the merger (13) that read it, and the klippet's movie (12) is
    // chosen before the clips go to the merger.
    auto me = self();
    capture_preview::currentPreview() = me;  // 1
    auto k = klippet();
    auto* nav = navigationController();
    if (nav) {  // 2
        for (const auto& vc : nav->viewControllers()) {
            // A camera screen anywhere in the stack counts, not just the one directly below.
            if (PreviewSeams::stepKindOf(*vc) == CreationStepKind::Capture) {
                saveButtonBottomConstraint_ = kSaveButtonBottomUnderCapture;
                break;
            }
        }
    }
    if (k) {  // 3: another klippet's original sound that is not on this device
        auto song = k->song();
        // A track without a source does not compare equal to "os" and so keeps its place as the
        // song.
        if (song && song->trackSource() == std::optional<std::string>("os") && !song->fileURL()) {
            // Switched on before step 5, so that the replacement track and the slider position
            // below already follow from it.
            keepOriginalVoice_ = true;
            k->setSong(nullptr);
        }
    }
    // 4
    captionPlaceHolderText_ = localized(isPhotoStory() || isSlideShow() ? "tell your story..." : "title with #tag @friend");
    auto caption = captionTextField();
    // The placeholder is real text in the view. textViewDidBeginEditing recognises it by
    // comparison and clears it, so the same string has to be used in both places.
    if (caption) caption->setText(captionPlaceHolderText_);
    // 5
    auto mix = audioMixSlider();
    if (keepOriginalVoice_) {
        // This track stands for the clips' own sound, and updateTitleAndCover reads its artist and
        // cover. If there is no context or the insert fails it stays null, and the readers fall
        // back to an empty artist and the default cover.
        if (auto context = AppContext::localContext()) {
            auto made = Track::insertInManagedObjectContext(*context);
            if (made.ok()) originalSoundTrack_ = *made;
        }
        if (originalSoundTrack_) {
            auto user = RHOUser::currentUser();
            originalSoundTrack_->setArtist(user ? user->handle() : std::nullopt);
            originalSoundTrack_->setTitle(localized("original sound"));
            auto icon = user ? user->icon() : std::nullopt;
            // A stock user picture is dropped, so the album view shows the default album cover in
            // its place.
            if (icon && icon->find("default_user_icon") != std::string::npos) icon.reset();
            originalSoundTrack_->setCoverURL(icon);
            originalSoundTrack_->setTrackSource(std::string("os"));
        }
        // The slider runs from 0, the song alone, to 1, the clips' own sound alone;
        // muteOriginalVoice and muteMusicVoice use the same two ends.
        if (mix) mix->setValue(1.0);
    } else if (mix) {
        mix->setValue(0);
    }
    // 6: a grey balance track; the point slider's white thumb with a faint dark rim
    if (mix) {
        mix->setMinimumTrackImage(imageWithColor(AppColor::appTextGrayColor()));
        mix->setMaximumTrackImage(imageWithColor(AppColor::appTextGrayColor()));
    }
    if (auto point = machineTimeSlider())
        point->setThumbImage(imageBorderCircleWithColor(Color::white(), kPointThumbRadius, kPointThumbBorder, Color::black(0.1)));
    // 7
    if (k) {
        // Read after step 3, so a song that was dropped there is remembered as no song.
        oldSongID_ = k->song() ? k->song()->trackID() : std::nullopt;
        oldStartTime_ = k->startTime();
    }
    // 9
    if (auto marquee = marqueeLabel()) {
        marquee->setRate(100);
        marquee->setTextColor(Color::white());
        marquee->setMarqueeType(MarqueeLabel::kTypeContinuous);
        marquee->setFadeLength(1.0);
        marquee->setAnimationDelay(0);
    }
    // 10
    if (caption) {
        // An edited klippet brings its caption along. It replaces the placeholder and also becomes
        // captionInputText_, as if the user had typed it.
        if (k && k->caption() && !k->caption()->empty()) {
            caption->setText(*k->caption());
            captionInputText_ = *k->caption();
        }
        caption->setDelegate(std::weak_ptr<TextViewDelegate>(me));
    }
    // 11
    videoMerger_.setBGMStartOffset(capture_preview::secondsAt600(k ? k->startTimeValue() : 0));
    // 12: an edit or a duet previews the klippet's own movie; its cache copy only when it is there
    if (k && k->movieURL() && *k->movieURL() != kHaveEmptyMovie) {
        auto cache = k->movieURLCachePath();
        auto full = k->movieURLFullPath();
        // The cached copy comes first, but only if it is on disk. The full path is taken without a
        // look at the disk, and with neither the handed-over clips stay in use.
        if (capture_preview::fileExists(cache)) {
            videoClips_ = {*cache};
        } else if (full) {
            videoClips_ = {*full};
        } else {
            RH_LOG(Error) << "preview: the klippet's movie \"" << *k->movieURL() << "\" names no file";
        }
    }
    // 13
    videoMerger_.setClipsPath(videoClips_);
    // The merger just collects its inputs here; the first merge is asked for by viewWillAppear
    // through recombine.
    videoMerger_.setKeepOriginalVoice(keepOriginalVoice_);
    if (auto wave = waveformHUD()) wave->setHidden(true);
    // 14
    auto& center = NotificationCenter::defaultCenter();
    // The notification center keeps these blocks until the destructor removes them. A strong
    // reference inside one would keep the destructor from running at all.
    std::weak_ptr<RHCaptureResultPreviewViewController> weak = me;
    center.addObserver(this, std::string(kApplicationWillEnterForegroundNotification), [weak](const Notification&) {
        if (auto s = weak.lock()) {
            // Without the visibility test a preview covered by another screen would start to sound
            // when the app comes back.
            if (s->visible() && s->player_) s->player_->play();
        }
    });
    center.addObserver(this, std::string(kApplicationDidEnterBackgroundNotification), [weak](const Notification&) {
        if (auto s = weak.lock()) {
            if (s->visible() && s->player_) s->player_->pause();
        }
    });
    center.addObserver(this, std::string(kKeyboardWillHideNotification), [weak](const Notification&) {
        // However the keyboard goes away, the page has to scroll back to the top, and
        // handleTaponPage does that.
        if (auto s = weak.lock()) s->handleTaponPage();
    });
    center.addObserver(this, std::string(kKeyboardDidShowNotification), [weak](const Notification& note) {
        if (auto s = weak.lock()) s->fixkeyboardHeight(note);
    });
    observing_ = true;
    if (auto page = coverScrollView()) {
        page->addGestureRecognizer(std::make_shared<TapGestureRecognizer>([weak](GestureRecognizer&) {
            if (auto s = weak.lock()) s->handleTaponPage();
        }));
        // The page lies over the picture and takes every touch: the filter view's sideways swipes
        // are read on the page (its paging pan moves there; the page's own pan keeps the upward
        // moves for the keyboard).
        if (auto swipe = filterSwitcherView())
            page->addGestureRecognizer(swipe->selectFilterScrollView()->panGestureRecognizer().shared_from_this());
    }
    styleButtons();  // 15
    // 16
    if (isLiveMoment() && k && k->movieURL() == std::optional<std::string>(kHaveEmptyMovie)) {
        // Opens the filter panel unasked for a freshly taken live moment. A klippet that already
        // has a movie, such as one being edited, fails the test above and starts with the normal
        // controls.
        RunLoop::main().postAfter(kLiveMomentFilterDelay, [weak] {
            if (auto s = weak.lock()) s->selectFilterTapped();
        });
    }
    // 17
    initFilter();
    showAlbumViewForFixTrack();
    if (auto b = audioMixButton()) b->setEnabled(keepOriginalVoice_);
    Color grey = Color::rgba(0.4, 0.4, 0.4, 1);
    if (auto b = voiceMuteButton()) b->setImage(appIconWithCode(std::string("music"), 24).image(grey), ControlStates::Normal);
    if (auto b = musicMuteButton()) b->setImage(appIconWithCode(std::string("microphone"), 26).image(grey), ControlStates::Normal);
}

void RHCaptureResultPreviewViewController::styleButtons() {
    auto style = [](const std::shared_ptr<RHFilletButton>& button, const char* icon, const char* title) {
        if (!button) return;
        button->setClipsToBounds(true);
        // The scene's background colour is turned into an image for the normal state. It has to be
        // read before the next line clears it.
        button->setBackgroundImage(imageWithColor(button->backgroundColor().value_or(Color::clear())),
                                   ControlStates::Normal);
        button->setBackgroundColor(Color::clear());
        button->layer().setBorderColor(Color::white());
        button->layer().setBorderWidth(2);
        button->layer().setCornerRadius(4);
        // A long translation is shrunk to fit, down to half its font size.
        button->titleLabel()->setAdjustsFontSizeToFitWidth(true);
        button->titleLabel()->setMinimumScaleFactor(0.5);
        AttributedString text = appIconWithCode(std::string(icon), 16).attributedString(Color::white());
        TextAttributes words;
        words.font = AppFont::appFontDemiBoldWithSize(16);
        words.color = Color::white();
        text.append("  " + localized(title), words);
        button->setAttributedTitle(text, ControlStates::Normal);
    };
    style(exportButton(), "lock", "save private");
    style(uploadButton(), "cloud-upload", "post");
}

void RHCaptureResultPreviewViewController::initFilter() {
    filtersNameArray_.clear();
    for (const auto& o : filtersArray()) filtersNameArray_.push_back(o->displayName().value_or(""));
    auto swipe = filterSwitcherView();
    if (swipe) {
        swipe->setRefreshAutomaticallyWhenScrolling(false);
        swipe->setContentMode(ContentMode::ScaleAspectFit);
        swipe->setBackgroundColor(Color::clear());
        swipe->setFilterGroups(filtersFactory()->filterGroups());
        swipe->setDelegate(std::weak_ptr<VFSwipeableFilterDelegate>(self()));
    }
    player_ = TimeMachinePlayer::player();
    // The player draws its pictures through the swipe view; the destructor takes this renderer off
    // again.
    player_->setCIImageRenderer(swipe);
    player_->setLoopEnabled(true);
    // Index 0 is the starting selection, so only a filter handed in from outside has to be
    // selected here.
    if (filterIndex_ != 0) selectColorOption(uint64_t(filterIndex_));
}

void RHCaptureResultPreviewViewController::showAlbumViewForFixTrack() {
    auto album = albumView();
    if (!album) return;
    auto k = klippet();
    // A tap on the album picture changes the song, so it is hidden and closed to touches when the
    // klippet fixes its song or answers another klippet in a duet.
    bool fixed = (k && k->fixTrackValue()) || isDueting();
    album->setHidden(fixed);
    album->setUserInteractionEnabled(!fixed);
}

// --- Recombination ---

double RHCaptureResultPreviewViewController::mixRate() const {
    auto mix = audioMixSlider_.lock();
    // Without a slider the rate is 0, the song alone.
    return mix ? mix->value() : 0;
}

void RHCaptureResultPreviewViewController::playWithRate(double rate) {
    if (!player_) return;
    // The new balance is set while the player is stopped. The player is left running afterwards,
    // even if it was paused before the call.
    player_->pause();
    player_->setAudioMixRate(rate);
    player_->play();
}

void RHCaptureResultPreviewViewController::reCombineMusicAndPlay() { recombine(true); }

const std::shared_ptr<RHPreviewPublishPipeline>& RHCaptureResultPreviewViewController::publishPipeline() {
    if (!publishPipeline_) publishPipeline_ = std::make_shared<RHPreviewPublishPipeline>(self());
    return publishPipeline_;
}

void RHCaptureResultPreviewViewController::recombine(bool allowShortCut) {
    // Comes first, so that title and cover are refreshed even when the short cut below skips the
    // merge.
    updateTitleAndCover();  // 1
    // Negative values are raised to 0 before the conversion; -1 would otherwise become an enormous
    // unsigned index.
    uint64_t t = uint64_t(std::max<int64_t>(0, effectContext()[kTMSelectIndex].int64Value()));  // 2
    auto k = klippet();
    auto song = k ? k->song() : nullptr;
    // 3
    if (allowShortCut && originalTrack_ && song && originalTrack_->trackID() == song->trackID() &&
        t == lastSelectedEffectIndex_) {
        // Song and time effect are those of the last merge, so the player's item is still right
        // and playback simply restarts. This is the usual case when the user returns from another
        // screen without choosing a new song.
        playWithRate(mixRate());
        return;
    }
    lastSelectedEffectIndex_ = t;  // 4
    // 5
    auto clip = clipMusicButton();
    auto songFile = song ? song->fileURLFullPath() : std::nullopt;
    // A song whose file is missing is left out of the merge instead of making it fail, and there
    // is then nothing to cut.
    if (capture_preview::fileExists(songFile)) {
        videoMerger_.setBGMURL(songFile);
        if (clip) clip->setEnabled(RHSongCacheUtil::canCutSong(song));
    } else {
        if (song) RH_LOG(Error) << "preview: the song \"" << song->trackID().value_or("") << "\" has no file";
        videoMerger_.setBGMURL(std::nullopt);
        if (clip) clip->setEnabled(false);
    }
    // 6
    if (isDueting()) {
        // Placed after step 5 because it overrides the state that step may just have given the cut
        // button.
        if (clip) clip->setEnabled(false);
        if (auto rev = revButton()) rev->setHidden(true);
    }
    // 7
    videoMerger_.merge();
    ++mergeCount_;
    // An error does not end the method: the background is still set, and an asset the merger does
    // hold still goes to the player.
    if (videoMerger_.error()) showRenderError(*videoMerger_.error());
    // 8
    if (auto background = backgroundImageView()) {
        if (k && k->firstFrameURL() && !k->firstFrameURL()->empty()) {
            // Just the file name of the stored path is used and joined to the present data folder,
            // because an app's container folder can change between installs. A stored
            // "/old/place/a.jpg" is looked for as "a.jpg" in the private folder.
            std::string name = std::filesystem::path(*k->firstFrameURL()).filename().string();
            background->setImage(imageWithContentsOfFile((std::filesystem::path(AppFolders::privateDataPath()) / name).string()));
        } else if (placeHolder_) {
            background->setImage(placeHolder_);
        }
    }
    // 9
    auto asset = videoMerger_.asset();
    std::optional<SegmentList> plan;
    if (auto tm = timeMachineVC(); tm && t < tm->options().size() && asset) {
        // The segments are computed from the merged length, so this has to follow the merge.
        // Without a loaded strip or an asset the plan stays empty.
        plan = tm->options()[t]->genSegments(asset->duration());
    }
    if (player_ && asset) player_->setItemByAssetAndSegments(asset, plan);
    // 10
    if (keepOriginalVoice_) {
        // On the first merge and after a change of song the slider goes to the song alone. When
        // the same song is merged again, for a new time effect for example, the balance the user
        // chose is kept.
        if (!originalTrack_ || !song || originalTrack_->trackID() != song->trackID()) {
            muteOriginalVoice(true);
            // The title depends on the slider, which the line above has just moved, so the result
            // of step 1 is out of date.
            updateTitleAndCover();
        }
        // With no song to hear, the slider moves to the clips' own sound.
        if (!song) muteOriginalVoice(false);
        originalTrack_ = song;
    } else {
        originalTrack_ = song;
    }
    // 11
    double m = mixRate();
    // Without a song the value is turned round, so a slider at 1 gives the player 0.
    // cutMusicTapped does the same once it has taken the song out.
    playWithRate(keepOriginalVoice_ && !song ? 1 - m : m);
}

void RHCaptureResultPreviewViewController::showRenderError(const Error& error) {
    RH_LOG(Error) << "Failed to merge video:" << error.localizedDescription();
    std::string message = localized(
        "Your klippet cannot be played because a render error occured. This is usually caused by a low memory "
        "condition. Try reboot your device and try again. %@");
    auto at = message.find("%@");
    // If a translation has no placeholder, the error's own text is left out and the rest of the
    // message still appears.
    if (at != std::string::npos) message.replace(at, 2, error.localizedDescription());
    auto alert = std::make_shared<AlertView>(localized("render error"), message);
    alert->addButton(localized("got it"), {}, AlertButtonRole::Cancel);
    alert->show();
}

void RHCaptureResultPreviewViewController::updateTitleAndCover() {
    using capture_preview::formatTitle;
    // The song's title and cover are set first; the two tests at the end may then overwrite them
    // when the clips' own sound dominates or when there is no sound to name.
    auto k = klippet();
    auto song = k ? k->song() : nullptr;
    auto marquee = marqueeLabel();
    auto cover = coverImageView();
    auto frame = coverCoverImageView();
    auto setTitle = [&](std::string text) {
        if (marquee) marquee->setMarqueeText(std::move(text));
    };
    auto show = [&](bool on) {
        if (frame) frame->setHidden(!on);
    };
    if (song) {
        std::string title = song->title().value_or("");
        std::string artist = song->artist().value_or("");
        // A song without an artist is shown without the dash. The trailing spaces part the end of
        // the title from its next pass in the continuous marquee.
        std::string t = song->artist() ? formatTitle("%@ - %@    ", title, artist) : formatTitle("%@    ", title);
        std::string id = song->trackID().value_or("");
        // rfind with position 0 looks at the start of the string alone, so this is a test for the
        // prefix.
        if (id.rfind("RHPredefined_", 0) == 0) {
            show(false);
            setTitle(formatTitle("%@ - %@    ", title, artist));
            if (cover) cover->setImage(Placeholder::defaultAlbumCover());
        } else if (song->coverFileURL()) {
            // A cover on the device is preferred to one on the network and is loaded without a
            // placeholder.
            show(true);
            setTitle(formatTitle("%@ - %@    ", title, artist));
            if (cover) loadImageWithImageURLString(*cover, song->coverFileURLFullPath(), nullptr, nullptr);
        } else if (song->coverURL()) {
            show(true);
            setTitle(formatTitle("%@ - %@    ", title, artist));
            if (cover) loadImageWithImageURLString(*cover, song->coverURL(), Placeholder::defaultAlbumCover(), nullptr);
        } else {
            show(false);
            setTitle(t);
            if (cover) cover->setImage(Placeholder::defaultAlbumCover());
        }
    }
    if (auto arrow = selectMusicImageView()) arrow->setHidden(true);
    // Above 0.8 the song can hardly be heard, so the original sound is named instead: 0.8 itself
    // keeps the song's title and 0.81 replaces it. Dragging the slider does not come here; the
    // title follows when the balance panel closes.
    if (keepOriginalVoice_ && (mixRate() > 0.8 || !song)) {
        std::string artist = originalSoundTrack_ ? originalSoundTrack_->artist().value_or("") : "";
        setTitle(formatTitle("original sound - %@     ", artist));
        if (cover) {
            loadImageWithImageURLString(*cover, originalSoundTrack_ ? originalSoundTrack_->coverURL() : std::nullopt,
                                        Placeholder::defaultAlbumCover(), nullptr);
        }
        show(true);
    }
    // Neither a song nor the clips' own sound: the title says so, and the cover picture stays as
    // it was.
    if (!keepOriginalVoice_ && !song) {
        setTitle(localized("no background music"));
        show(true);
    }
}

void RHCaptureResultPreviewViewController::initiateAudioMixRate(double rate) {
    // Sets the player and the slider together so that they agree. Unlike playWithRate it does not
    // start playback.
    if (player_) player_->setAudioMixRate(rate);
    if (auto mix = audioMixSlider()) mix->setValue(rate);
}

// --- Life cycle ---

void RHCaptureResultPreviewViewController::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    auto k = klippet();
    bool hasSong = k && k->song();
    // A balance needs two sounds, so both the song and the clips' own sound have to be there.
    if (auto b = audioMixButton()) b->setEnabled(hasSong && keepOriginalVoice_);
    // A first setting from the song alone; a full recombine at the end of this method corrects it
    // for a missing file, a song that cannot be cut or a duet.
    if (auto b = clipMusicButton()) b->setEnabled(hasSong);
    hideRevButtonForStills();
    (void)AudioSession::sharedInstance().setCategory(AudioSessionCategory::Playback);
    if (auto* nav = navigationController()) {
        // With the back swipe on, the screen could be left without the choices that backTapped
        // offers, such as deleting the clips or restoring an edited klippet.
        if (auto pop = nav->interactivePopGestureRecognizer()) pop->setEnabled(false);
        nav->setNavigationBarHidden(true, false);
        nav->setToolbarHidden(true, false);
    }
    // Runs on each appearance, which is how a song chosen on the pushed picker screen gets into
    // the video.
    reCombineMusicAndPlay();
}

void RHCaptureResultPreviewViewController::viewDidAppear(bool animated) {
    ViewController::viewDidAppear(animated);
    configAnimation();
    // Has to wait until now because it needs the merged length and the state of the cut button,
    // which viewWillAppear has settled.
    loadWaveform();
    {
        std::lock_guard lock(visibleMutex_);
        // From here on a return of the app to the foreground restarts the player.
        visible_ = true;
    }
    if (!isDueting()) showPopoverCoachmark();
}

void RHCaptureResultPreviewViewController::viewWillDisappear(bool animated) {
    ViewController::viewWillDisappear(animated);
    if (player_) player_->pause();
    // The lock is held to the end of the method and covers just the flag; the player is paused
    // before it is taken.
    std::lock_guard lock(visibleMutex_);
    visible_ = false;
}

void RHCaptureResultPreviewViewController::viewDidDisappear(bool animated) {
    ViewController::viewDidDisappear(animated);
    (void)AudioSession::sharedInstance().setCategory(AudioSessionCategory::Playback);
    if (isViewLoaded()) view()->endEditing(true);
}

void RHCaptureResultPreviewViewController::configAnimation() {
    auto arrow = selectMusicImageView();
    if (!arrow || arrow->isHidden()) return;
    auto& layer = arrow->layer();
    Point at = layer.position();
    auto shake = BasicAnimation::withKeyPath("position");
    shake->fromValue = AnimatableValue(Point{at.x + 5, at.y});
    shake->toValue = AnimatableValue(Point{at.x - 5, at.y});
    shake->duration = 0.3;
    shake->curve = TimingCurve::EaseInOut;
    shake->autoreverses = true;
    shake->repeatCount = 1000;
    layer.addAnimation(shake, kShakeArrowKey);
}

// --- Tutorial bubbles ---

void RHCaptureResultPreviewViewController::showPopoverCoachmark() {
    auto k = klippet();
    auto& settings = RHConfigurationUtil::sharedInstance();
    auto hud = controlHUD();
    std::weak_ptr<RHCaptureResultPreviewViewController> weak = self();
    // The hint is marked as seen when it is dismissed, not when it is shown, so one the user never
    // dismissed comes back with the next preview. The member keeps a second bubble from being
    // added when this screen appears again.
    if (!(k && k->fixTrackValue()) && !changeSongCoachmark_ && !settings.shownChangeSongCoachmark().boolValue() && !isLiveMoment()) {
        auto bubble = PreviewSeams::makeBubble(changeSongBubbleFrame(), localized("change song"));
        bubble->setUserInteractionEnabled(true);
        bubble->onTap = [weak] {
            if (auto s = weak.lock()) {
                if (s->changeSongCoachmark_) s->changeSongCoachmark_->setHidden(true);
                s->changeMusicTapped();
            }
        };
        if (auto arrow = selectMusicImageView()) arrow->setHidden(true);
        // The bubble takes the marquee's place; the end of dismissBubble shows the marquee again.
        if (auto marquee = marqueeLabel()) marquee->setHidden(true);
        if (hud) hud->addSubview(bubble);
        bubble->popOver();
        changeSongCoachmark_ = bubble;
    }
    if (!newFiltersCoachmark_ && !settings.shownNewFiltersCoachmark().boolValue() && !isLiveMoment() &&
        RHFeatures::sharedInstance().shouldEnableNewFilters()) {
        auto bubble = PreviewSeams::makeBubble(newFiltersBubbleFrame(), localized("new filters"));
        bubble->setUserInteractionEnabled(true);
        bubble->onTap = [weak] {
            if (auto s = weak.lock()) {
                if (s->newFiltersCoachmark_) s->newFiltersCoachmark_->setHidden(true);
                s->selectFilterTapped();
            }
        };
        if (hud) hud->addSubview(bubble);
        bubble->popOver();
        newFiltersCoachmark_ = bubble;
    }
}

void RHCaptureResultPreviewViewController::dismissBubble(std::shared_ptr<PreviewBubble>& bubble, const char* setting,
                                                         bool changeSong, std::function<void()> completion) {
    auto& settings = RHConfigurationUtil::sharedInstance();
    // Returns without calling the completion when the hint was already seen. A caller that relies
    // on the completion has to test the setting first, as changeMusicTapped does.
    if (settings.generalBool(setting).boolValue()) return;
    // Builds the setter's name from the getter's: "shownReverseCoachmark" becomes
    // "setShownReverseCoachmark:". Writing it before the animation means that a second call in the
    // meantime stops at the test above.
    settings.setGeneralBool(std::string("set") + char(std::toupper(setting[0])) + (setting + 1) + ":", Value(true));
    // Keeps this bubble alive through its animation, and lets the end clear the member just when
    // it still holds the same bubble.
    auto shown = bubble;
    std::weak_ptr<RHCaptureResultPreviewViewController> weak = self();
    auto finish = [weak, shown, changeSong, completion = std::move(completion)] {
        if (shown) shown->removeFromSuperview();
        if (auto s = weak.lock()) {
            if (changeSong) {
                if (s->changeSongCoachmark_ == shown) s->changeSongCoachmark_.reset();
                if (auto arrow = s->selectMusicImageView()) arrow->setHidden(true);
                if (auto marquee = s->marqueeLabel()) marquee->setHidden(false);
            } else {
                if (s->newFiltersCoachmark_ == shown) s->newFiltersCoachmark_.reset();
                if (s->reverseCoachmark_ == shown) s->reverseCoachmark_.reset();
            }
        }
        if (completion) completion();
    };
    if (shown) {
        shown->dismiss(std::move(finish));
    } else {
        // With no bubble on screen the end runs at once. The hint still counts as seen, so using a
        // feature before its hint appears keeps the hint away.
        finish();
    }
}

void RHCaptureResultPreviewViewController::dismissChangeSongCoachMark(std::function<void()> completion) {
    dismissBubble(changeSongCoachmark_, "shownChangeSongCoachmark", true, std::move(completion));
}

void RHCaptureResultPreviewViewController::dismissNewFiltersCoachMark(std::function<void()> completion) {
    dismissBubble(newFiltersCoachmark_, "shownNewFiltersCoachmark", false, std::move(completion));
}

void RHCaptureResultPreviewViewController::dismissReverseCoachMark(std::function<void()> completion) {
    dismissBubble(reverseCoachmark_, "shownReverseCoachmark", false, std::move(completion));
}

void RHCaptureResultPreviewViewController::dismissPopOverCoachmarks() {
    // Opening a panel or tapping the page comes through here and marks the three hints as seen
    // together, shown or not.
    dismissChangeSongCoachMark();
    dismissNewFiltersCoachMark();
    dismissReverseCoachMark();
}

// --- Discarding ---

bool RHCaptureResultPreviewViewController::leaveCreationFlow(bool animated, std::function<void(ViewController&)> done) {
    // Presented creation screens are dismissed and pushed ones are popped. A false result means
    // that the screens stayed and that done was not called.
    NavigationController* n = navigationController();
    if (!n) {
        RH_LOG(Error) << "preview: not in a navigation controller; the creation screens stay";
        return false;
    }
    if (ViewController* presenting = n->presentingViewController()) {
        // A strong reference, because the closure runs when the animation ends and needs the
        // presenting screen to be alive then.
        auto back = presenting->shared();
        n->dismissViewControllerAnimated(animated, [back, done] {
            if (done) done(*back);
        });
        return true;
    }
    // Pushed: back to the screen the first creation step was pushed from.
    const auto stack = n->viewControllers();
    // Looks from the bottom for the first creation step or this screen. With a stack of home, song
    // picker, capture and this preview the result is 1, and the pop goes to home.
    size_t first = 0;
    while (first < stack.size() && stack[first].get() != this && PreviewSeams::stepKindOf(*stack[first]) == CreationStepKind::None)
        ++first;
    // At 0 there is no screen below to return to; at the stack's size this screen was not found in
    // it.
    if (first == 0 || first >= stack.size()) {
        RH_LOG(Error) << "preview: the creation screens were neither presented nor pushed onto another screen; they stay";
        return false;
    }
    // The pop can release this screen, so done is given a navigation controller held here and not
    // one reached through a member.
    auto keep = n->shared();
    n->popToViewController(stack[first - 1].get(), animated);
    // Called right after the pop has started; it does not wait for the animation.
    if (done) done(*keep);
    return true;
}

void RHCaptureResultPreviewViewController::backTapped() {
    if (isViewLoaded()) view()->endEditing(true);
    auto sheet = std::make_shared<ActionSheet>();
    // Entry i belongs to the sheet's button i, so each button added has to be followed by exactly
    // one action in the same order.
    std::vector<std::function<void()>> actions;
    std::weak_ptr<RHCaptureResultPreviewViewController> weak = self();
    auto* nav = navigationController();
    if (isEdit_) {
        sheet->addButtonWithTitle(localized("discard changes"));
        actions.push_back([weak] {
            auto s = weak.lock();
            if (!s) return;
            // The backup goes back into the klippet before the screens close, so the screen below
            // already finds the old values.
            if (auto k = s->klippet()) KlippetEdit::restoreFromBackup(*k, s->backupKlippet_);
            s->leaveCreationFlow(true);
        });
    } else {
        sheet->addButtonWithTitle(localized("discard this klippet"));
        actions.push_back([weak] {
            auto s = weak.lock();
            if (!s) return;
            // Only the files handed over to this screen: never the klippet's own movie.
            for (const auto& path : s->handedOverClips_) (void)FileManager::removeItem(path);
            auto* n = s->navigationController();
            if (!n) return;
            auto* flow = dynamic_cast<RHNavigationController*>(n);
            const auto& stack = n->viewControllers();
            // When the flow began at the song picker, discarding leads back to it instead of
            // closing the flow. The klippet lives on there, so its movie has to be cleared.
            if (flow && !stack.empty() && PreviewSeams::stepKindOf(*stack.front()) == CreationStepKind::SongPicker) {
                if (auto k = s->klippet()) k->setMovieURL(std::nullopt);
                n->popToRootViewControllerAnimated(true);
                return;
            }
            s->leaveCreationFlow(true);
        });
    }
    // The discard button is added first in both branches, so it is index 0 and shown as
    // destructive.
    sheet->setDestructiveButtonIndex(0);
    if (!isEdit_ && nav) {
        for (const auto& vc : nav->viewControllers()) {
            switch (PreviewSeams::stepKindOf(*vc)) {
            case CreationStepKind::Capture: {
                sheet->addButtonWithTitle(localized("re-shoot"));
                // Held weakly, so that an open sheet does not keep the camera screen alive.
                std::weak_ptr<ViewController> capture = vc;
                actions.push_back([weak, capture] {
                    auto s = weak.lock();
                    // The camera screen is told to start over before the pop, so it is already
                    // reset when it comes into view.
                    if (auto c = capture.lock()) PreviewSeams::retake(*c);
                    if (s && s->navigationController()) s->navigationController()->popViewControllerAnimated(true);
                });
                break;
            }
            case CreationStepKind::Import:
            case CreationStepKind::Crop:
            case CreationStepKind::SlideshowEditor:
                sheet->addButtonWithTitle(localized("re-edit"));
                actions.push_back([weak] {
                    auto s = weak.lock();
                    if (!s) return;
                    if (!s->handedOverClips_.empty()) (void)FileManager::removeItem(s->handedOverClips_.front());
                    if (auto* n = s->navigationController()) n->popViewControllerAnimated(true);
                });
                break;
            default:
                break;
            }
        }
    }
    sheet->setCancelButtonTitle(localized("cancel"));
    // The handler owns a copy of the actions, because the local list is gone by the time the user
    // chooses. The actions hold the screen weakly, so a sheet left open does not keep it alive.
    sheet->handler = [actions](ActionSheet& shown, size_t index, const std::string&) {
        if (shown.cancelButtonIndex() == index) return;
        // An index without an action does nothing.
        if (index < actions.size()) actions[index]();
    };
    if (isViewLoaded()) sheet->showInView(*view());
}

// --- Panels ---

void RHCaptureResultPreviewViewController::openPanel(const std::shared_ptr<View>& panel) {
    // Clears the page for one panel. closePanel brings back most of this list, but leaves out the
    // arrow and the album view, which it treats separately.
    std::vector<std::shared_ptr<View>> controls{selectMusicImageView(), backButton(),     albumView(),
                                                marqueeLabel(),         uploadButton(),   exportButton(),
                                                captionTextField(),     clipMusicButton(), revButton(),
                                                filterButton(),         audioMixButton(), whiteLine()};
    for (const auto& c : controls) {
        if (c) c->setHidden(true);
    }
    if (auto black = blackLayer()) black->setHidden(true);
    // Touches are switched off as well, so the album picture cannot start a change of song while a
    // panel is open; showAlbumViewForFixTrack restores this.
    if (auto album = albumView()) album->setUserInteractionEnabled(false);
    if (panel) panel->setHidden(false);
}

void RHCaptureResultPreviewViewController::closePanel(const std::shared_ptr<View>& panel) {
    std::vector<std::shared_ptr<View>> controls{backButton(),      marqueeLabel(), uploadButton(),
                                                exportButton(),    captionTextField(), clipMusicButton(),
                                                revButton(),       filterButton(),     audioMixButton(),
                                                whiteLine()};
    // This also shows revButton again, so the methods that close a panel call
    // hideRevButtonForStills afterwards.
    for (const auto& c : controls) {
        if (c) c->setHidden(false);
    }
    if (auto arrow = selectMusicImageView()) arrow->setHidden(true);
    if (auto black = blackLayer()) black->setHidden(true);
    // Decides by the fixed song and the duet instead of simply showing the album view.
    showAlbumViewForFixTrack();
    if (auto wave = waveformHUD()) wave->setHidden(true);
    if (panel) panel->setHidden(true);
}

void RHCaptureResultPreviewViewController::hideRevButtonForStills() {
    // Photo stories, slide shows and live moments are made from still pictures, and for them no
    // time effect is offered.
    if (isPhotoStory() || isSlideShow() || isLiveMoment()) {
        if (auto rev = revButton()) rev->setHidden(true);
    }
}

void RHCaptureResultPreviewViewController::selectFilterTapped() {
    openPanel(filtersHUD());
    dismissPopOverCoachmarks();
    auto strip = colorFilterVC();
    auto swipe = filterSwitcherView();
    if (strip) {
        // The filter may have been changed by a swipe since the strip was last open, so the
        // strip's selection is taken from the swipe view. With no group selected, or one not in
        // the list, the first entry is marked.
        int64_t selected = 0;
        if (swipe && swipe->selectedFilterGroup()) {
            auto groups = swipe->filterGroups();
            auto it = std::find(groups.begin(), groups.end(), swipe->selectedFilterGroup());
            if (it != groups.end()) selected = it - groups.begin();
        }
        strip->setSelectedIndex(selected);
        // Showing the panel does not make the embedded strip appear anew, so its appearance method
        // is called by hand to redraw the selection.
        strip->viewWillAppear(false);
    }
}

void RHCaptureResultPreviewViewController::selectFilterDoneTapped() {
    closePanel(filtersHUD());
    // closePanel has just shown the time-effect button again; in a duet it has to go, and the cut
    // stays disabled.
    if (isDueting()) {
        if (auto clip = clipMusicButton()) clip->setEnabled(false);
        if (auto rev = revButton()) rev->setHidden(true);
    }
    hideRevButtonForStills();
}

void RHCaptureResultPreviewViewController::selectEffectTapped() {
    if (!RHCompatibleUtil::CompatibleWithiOS7Check()) return;
    openPanel(effectsHUD());
    dismissPopOverCoachmarks();
    if (isDueting()) {
        if (auto clip = clipMusicButton()) clip->setEnabled(false);
    }
}

void RHCaptureResultPreviewViewController::selectEffectDoneTapped() {
    closePanel(effectsHUD());
    hideRevButtonForStills();
}

void RHCaptureResultPreviewViewController::openAudioMix() {
    openPanel(audioMixHUD());
    dismissPopOverCoachmarks();
}

void RHCaptureResultPreviewViewController::closeAudioMix() {
    closePanel(audioMixHUD());
    // The balance decides whether the song or the original sound is named, so the title is worked
    // out again once the dragging is over.
    updateTitleAndCover();
    hideRevButtonForStills();
}

// --- Strips and swipes ---

void RHCaptureResultPreviewViewController::tapOnIndex(uint64_t index, RHControlHUBScrollViewController& strip) {
    // The two strips share one class and one delegate, so they are told apart by address. A strip
    // that is neither of them is ignored.
    if (&strip == colorFilterVC().get()) {
        selectColorOption(index);
    } else if (&strip == timeMachineVC().get()) {
        selectTimeEffectOption(index);
    }
}

void RHCaptureResultPreviewViewController::selectColorOption(uint64_t index) {
    // Stored first, so the choice is kept even when there is no swipe view to show it.
    effectContext().set(kColorSelectIndex, Value(index));
    auto swipe = filterSwitcherView();
    if (!swipe) return;
    auto groups = swipe->filterGroups();
    size_t n = groups.size();
    if (index >= n) {
        RH_LOG(Error) << "preview: colour option " << index << " of " << n << " filters";
        return;
    }
    double w = view()->bounds().size.width;
    // The last group sits at page 2n - 1 and the others at their own index. With a width of 320
    // and 10 groups, index 3 scrolls to 960 and index 9 to 19 x 320 = 6080.
    double x = index == n - 1 ? w * double(2 * n - 1) : w * double(index);
    swipe->selectFilterScrollView()->setContentOffset(Point{x, 0}, false);
    swipe->setSelectedFilterGroup(groups[index]);
}

double RHCaptureResultPreviewViewController::compositionSeconds() const {
    // Before the first merge there is no asset and the length is 0, which loadWaveform treats as
    // unknown.
    auto asset = videoMerger_.asset();
    return asset ? asset->duration().seconds() : 0;
}

RHAVUIEffectRef RHCaptureResultPreviewViewController::chosenTimeEffect() {
    auto tm = timeMachineVC();
    // The same clamp as in recombine. An index beyond the options, or a strip not yet loaded,
    // gives no effect.
    uint64_t t = uint64_t(std::max<int64_t>(0, effectContext()[kTMSelectIndex].int64Value()));
    if (!tm || t >= tm->options().size()) return nullptr;
    return tm->options()[t];
}

void RHCaptureResultPreviewViewController::selectTimeEffectOption(uint64_t index) {
    effectContext().set(kTMSelectIndex, Value(index));
    auto slider = machineTimeSlider();
    auto label = machineTimeSliderLabel();
    auto option = chosenTimeEffect();
    // The first two options work on the whole video; from index 2 on the effect needs a point,
    // which the slider sets.
    if (index >= 2 && option) {
        auto asset = videoMerger_.asset();
        MediaTime duration = asset ? asset->duration() : MediaTime::zero();
        double minimum = 0;
        double maximum = duration.seconds();
        // The range starts as 0 to the merged length and is narrowed to the effect's own limits
        // when the factory knows its name.
        if (auto effect = TimeMachineEffectFactory::findEffect(option->name().value_or(""))) {
            minimum = effect->minTime().seconds();
            maximum = effect->maxTime(duration).seconds();
        }
        // The point is chosen once, at a third of the largest allowed time, so a limit of 9 s
        // gives 3 s. An effect chosen before keeps the point the user gave it.
        if (!option->startTime().isValid() || option->startTime().isIndefinite()) {
            option->setStartTime(MediaTime::makeWithSeconds(maximum / 3, duration.timescale > 0 ? duration.timescale : 600));
        }
        if (slider) {
            // The range goes in before the value, because a slider keeps its value within the
            // range it has at that moment.
            slider->minimumValue = minimum;
            slider->maximumValue = maximum;
            slider->setValue(option->startTime().seconds());
            slider->setHidden(false);
        }
        if (label) {
            label->setHidden(false);
            label->setText(option->extraMsg().value_or(""));
        }
    } else {
        if (slider) slider->setHidden(true);
        if (label) {
            label->setHidden(true);
            label->setText("");
        }
    }
    applyTimeMachineEffect();
}

void RHCaptureResultPreviewViewController::applyTimeMachineEffect() {
    // The short cut is not allowed here, because moving the point changes the video while song and
    // effect index stay the same.
    recombine(false);
    if (auto clip = clipMusicButton()) clip->setHidden(true);
    if (auto marquee = marqueeLabel()) marquee->setHidden(true);
}

void RHCaptureResultPreviewViewController::filterSelected(int64_t index, const FilterGroupRef&) {
    // A swipe on the picture records its filter here, so the context agrees with what is shown
    // whichever way the filter was chosen.
    effectContext().set(kColorSelectIndex, Value(index));
}

void RHCaptureResultPreviewViewController::machineSliderValueChanged() {
    auto slider = machineTimeSlider();
    auto option = chosenTimeEffect();
    if (!slider || !option || !player_) return;
    // While the finger moves, the player is held still and shows the frame at the point. Nothing
    // is merged until the touch ends.
    player_->pause();
    // The item's own timescale lets the point fall on its frame times; 600 stands in when there is
    // no usable one.
    int32_t scale = player_->itemDuration().timescale > 0 ? player_->itemDuration().timescale : 600;
    MediaTime t = MediaTime::makeWithSeconds(slider->value(), scale);
    option->setStartTime(t);
    // Zero tolerance on both sides asks for the exact frame. A looser seek may stop at a nearby
    // key frame and show a different moment.
    player_->seekToTime(t, MediaTime::zero(), MediaTime::zero());
}

void RHCaptureResultPreviewViewController::machineSliderTouchInside() {
    auto slider = machineTimeSlider();
    auto option = chosenTimeEffect();
    if (!slider || !option) return;
    int32_t scale = player_ && player_->itemDuration().timescale > 0 ? player_->itemDuration().timescale : 600;
    // Stored from the slider again on release, so the merge that follows uses the last position
    // even if no change was reported for it.
    option->setStartTime(MediaTime::makeWithSeconds(slider->value(), scale));
    applyTimeMachineEffect();
}

// --- Song ---

void RHCaptureResultPreviewViewController::changeMusicTapped() {
    std::weak_ptr<RHCaptureResultPreviewViewController> weak = self();
    // While the bubble is up, the picker waits for its dismissal. The setting is tested as well,
    // because with the hint already seen the completion would not run and the tap would do
    // nothing.
    if (changeSongCoachmark_ && !RHConfigurationUtil::sharedInstance().shownChangeSongCoachmark().boolValue()) {
        dismissChangeSongCoachMark([weak] {
            if (auto s = weak.lock()) s->changeSong();
        });
        return;
    }
    changeSong();
}

void RHCaptureResultPreviewViewController::changeSong() {
    const char* music = AppStoryboard::musicStoryboard();
    // Asked first, so a missing scene ends in a log line with the preview and its song unchanged.
    if (!Storyboard::hasScene(music, "selectMusicSwitch")) {
        RH_LOG(Error) << "preview: no \"selectMusicSwitch\" scene; the song stays";
        return;
    }
    auto picker = Storyboard::instantiateViewControllerWithIdentifier(music, "selectMusicSwitch");
    if (auto* nav = navigationController(); nav && picker) nav->pushViewController(picker, true);
}

// --- Song cut ---

void RHCaptureResultPreviewViewController::loadWaveform() {
    auto clip = clipMusicButton();
    auto wave = waveformView();
    auto k = klippet();
    auto song = k ? k->song() : nullptr;
    auto songFile = song ? song->fileURLFullPath() : std::nullopt;
    // An enabled cut button means that recombine found the song's file and that the song can be
    // cut, so the waveform is loaded just for songs the user can trim.
    if (!clip || !clip->isEnabled() || !wave || !capture_preview::fileExists(songFile)) return;
    wave->setDelegate(std::weak_ptr<RHWaveformViewDelegate>(self()));
    // The klippet cannot be null here: a song file was found, and the song came from the klippet.
    wave->setStartTime(k->startTimeValue());
    double songSeconds = URLAsset::make(*songFile)->duration().seconds();
    double composed = compositionSeconds();
    // The marked stretch is as long as the video, but not longer than the song: 15 s of video over
    // a 180 s song marks 15 s, and 60 s of video over a 30 s song marks 30 s. An unknown length of
    // 0 also marks the whole song.
    wave->setExtendTime(composed > 0 && composed < songSeconds ? composed : songSeconds);
    wave->setAudioURL(*songFile);
}

void RHCaptureResultPreviewViewController::cutMusicTapped() {
    openPanel(waveformHUD());
    // While the user cuts, the waveform view plays the song itself. Left in the merged video, the
    // song would be heard twice.
    videoMerger_.setBGMURL(std::nullopt);
    videoMerger_.merge();
    double m = mixRate();
    auto wave = waveformView();
    if (wave) {
        // The song gets the share that the slider leaves it: at 0.3 it plays at 0.7.
        if (keepOriginalVoice_) wave->setVolume(float(1 - m));
        wave->play();
    }
    // The plain merged video is shown during the cut, without the segments of a time effect.
    if (auto asset = videoMerger_.asset(); asset && player_) player_->setItemByAsset(asset);
    playWithRate(keepOriginalVoice_ ? 1 - m : m);
}

void RHCaptureResultPreviewViewController::waveformDidStartDrag(RHWaveformView&) {
    if (player_) player_->pause();
}

void RHCaptureResultPreviewViewController::waveformDidEndDrag(RHWaveformView&) {
    if (!player_) return;
    // The picture starts over at the beginning, so that it runs along with the newly chosen
    // stretch of the song.
    player_->seekToTime(MediaTime::zero());
    player_->play();
}

void RHCaptureResultPreviewViewController::cutMusicDoneTapped() {
    closePanel(waveformHUD());
    hideRevButtonForStills();
    auto wave = waveformView();
    // The waveform's playback has to stop before the merged video, which carries the song again,
    // starts.
    if (wave) wave->pause();
    auto k = klippet();
    auto song = k ? k->song() : nullptr;
    auto songFile = song ? song->fileURLFullPath() : std::nullopt;
    // Puts back the song that cutMusicTapped took out; if its file has gone, the merge below stays
    // without music.
    if (capture_preview::fileExists(songFile)) videoMerger_.setBGMURL(songFile);
    // Without a waveform view the klippet's present start time is kept.
    double start = wave ? wave->startTime() : (k ? k->startTimeValue() : 0);
    // The start goes to both places: the klippet keeps it for later, and the merger needs it for
    // the merge just below.
    if (k) k->setStartTimeValue(start);
    videoMerger_.setBGMStartOffset(capture_preview::secondsAt600(start));
    videoMerger_.merge();
    if (auto asset = videoMerger_.asset(); asset && player_) player_->setItemByAsset(asset);
    playWithRate(mixRate());
}

// --- Balance ---

void RHCaptureResultPreviewViewController::audioMixRateChange() { playWithRate(mixRate()); }

// A toggle between the two ends. From 0.4 the first tap goes to 0, and the next one to 1 and not
// back to 0.4.
void RHCaptureResultPreviewViewController::muteOriginalVoiceButtonTapped() { muteOriginalVoice(mixRate() != 0); }

// The mirror image: a slider already at 1 means the music is silent, so a tap brings it back by
// going to 0.
void RHCaptureResultPreviewViewController::muteMusicButtonTapped() { muteMusicVoice(mixRate() != 1); }

void RHCaptureResultPreviewViewController::muteOriginalVoice(bool mute) {
    if (auto mix = audioMixSlider()) mix->setValue(mute ? 0 : 1);
    // The player is told explicitly, so the mute does not depend on the slider reporting a value
    // set by code.
    audioMixRateChange();
}

void RHCaptureResultPreviewViewController::muteMusicVoice(bool mute) {
    if (auto mix = audioMixSlider()) mix->setValue(mute ? 1 : 0);
    audioMixRateChange();
}

// --- Caption ---

void RHCaptureResultPreviewViewController::measureCaptionHeight() {
    auto caption = captionTextField();
    if (!caption) return;
    double width = caption->bounds().size.width;
    // Before layout the width can be 0, and 1 is passed in its place so that the measurer gets a
    // positive width.
    Size fit = TextMeasurer::shared().boundingSize(caption->text(), caption->font(), width > 0 ? width : 1);
    // Rounded up so that the last line is not clipped: 35.2 of text with insets of 8 and 8 gives
    // 51.2, stored as 52.
    captionTextViewHeight_ = std::ceil(fit.height + caption->textContainerInset.top + caption->textContainerInset.bottom);
}

void RHCaptureResultPreviewViewController::textViewDidBeginEditing(TextView& view) {
    if (view.text() == captionPlaceHolderText_) view.setText("");
    view.becomeFirstResponder();
}

void RHCaptureResultPreviewViewController::textViewDidEndEditing(TextView& view) {
    // captionInputText_ is left alone here, so the placeholder does not pass for something the
    // user typed.
    if (view.text().empty()) view.setText(captionPlaceHolderText_);
    view.resignFirstResponder();
}

void RHCaptureResultPreviewViewController::textViewDidChange(TextView& view) {
    measureCaptionHeight();
    captionInputText_ = view.text();
}

CaptionTypingResult RHCaptureResultPreviewViewController::decideTyping(TextInputBase& input, TextRange range,
                                                                      const std::string& text, bool multiLine) {
    // The caret from before the change is remembered because the mention picker takes the focus
    // away; selectUser later inserts the handle at this place.
    inputPosition_ = int32_t(input.selectedRange().location);
    // The decision itself is made without touching the input. The length rule goes in as a
    // function, so both kinds of input share it.
    auto result = RHCaptionTyping::shouldChange(input.text(), range, text, input.selectedRange().location, multiLine,
                                                [](std::string_view t) { return fitForVideoCaption(t); });
    if (result.deletion) {
        RH_LOG(Info) << "deleting : " << input.text() << " " << text << " {" << range.location << ", " << range.length
                     << "}";
    }
    return result;
}

std::optional<bool> RHCaptureResultPreviewViewController::textViewShouldChangeTextInRangeReplacementText(
    TextView& view, TextRange range, const std::string& text) {
    using Kind = CaptionTypingResult::Kind;
    auto result = decideTyping(view, range, text, true);
    switch (result.kind) {
    case Kind::Accept:
        return true;
    case Kind::Refuse:
        return false;
    case Kind::ReplaceText:
        // The finished text is set by hand and the answer is no; answering yes would let the view
        // add the typed characters a second time.
        view.setText(result.text);
        view.setSelectedRange(TextRange{result.caret, 0});
        captionInputText_ = result.text;
        measureCaptionHeight();
        // The remembered position follows the new caret here. The picker cases below leave it at
        // the place before the typed character, which is the one insertMention is given.
        inputPosition_ = int32_t(result.caret);
        return false;
    case Kind::OpenPicker:
    case Kind::AcceptAndOpenPicker:
        view.setText(result.text);
        view.setSelectedRange(TextRange{result.caret, 0});
        captionInputText_ = result.text;
        measureCaptionHeight();
        // The text is already complete at this point, so the picker can open at once; the text
        // field below has to wait for its own insertion.
        viewFollowingList();
        return false;
    }
    return false;
}

std::optional<bool> RHCaptureResultPreviewViewController::textFieldShouldChangeCharactersInRangeReplacementString(
    TextField& field, TextRange range, const std::string& text) {
    using Kind = CaptionTypingResult::Kind;
    auto result = decideTyping(field, range, text, false);
    switch (result.kind) {
    case Kind::Accept:
        return true;
    case Kind::AcceptAndOpenPicker: {
        std::weak_ptr<RHCaptureResultPreviewViewController> weak = self();
        RunLoop::main().post([weak] {  // after the field inserted the "@"
            if (auto s = weak.lock()) s->viewFollowingList();
        });
        return true;
    }
    case Kind::ReplaceText:
        field.setText(result.text);
        field.setSelectedRange(TextRange{result.caret, 0});
        captionInputText_ = result.text;
        inputPosition_ = int32_t(result.caret);
        return false;
    default:
        return false;
    }
}

std::optional<bool> RHCaptureResultPreviewViewController::textFieldShouldReturn(TextField& field) {
    field.resignFirstResponder();
    return true;
}

void RHCaptureResultPreviewViewController::textFieldReturn() {
    if (isViewLoaded()) view()->endEditing(true);
}

void RHCaptureResultPreviewViewController::viewFollowingList() {
    std::weak_ptr<RHCaptureResultPreviewViewController> weak = self();
    auto picker = PreviewSeams::makeMentionPicker([weak](std::shared_ptr<User> chosen) {
        // The answer is handled in a later turn of the main loop and not inside the picker's own
        // callback. No user means that the picker was left without a choice.
        RunLoop::main().post([weak, chosen] {
            auto s = weak.lock();
            if (!s) return;
            if (chosen) {
                s->selectUser(chosen);
            } else {
                s->noSelection();
            }
        });
    });
    // Without a picker the caption simply gets the focus back, as if nobody had been chosen.
    if (!picker) {
        noSelection();
        return;
    }
    presentViewController(picker, true);
}

void RHCaptureResultPreviewViewController::selectUser(const std::shared_ptr<User>& user) {
    auto caption = captionTextField();
    if (!caption) return;
    std::string text = caption->text();
    std::string handle = user && user->uniqueHandler() ? *user->uniqueHandler() : "";
    // A negative position is raised to 0 before it becomes unsigned. insertMention works on a
    // local copy, so when it refuses, for example because of the length rule, the caption keeps
    // its text.
    if (RHCaptionTyping::insertMention(text, size_t(std::max(0, inputPosition_)), handle,
                                       [](std::string_view t) { return fitForVideoCaption(t); })) {
        caption->setText(text);
        captionInputText_ = text;
        measureCaptionHeight();
    }
    // Runs whether or not the handle went in, because the picker took the keyboard away.
    caption->becomeFirstResponder();
}

void RHCaptureResultPreviewViewController::noSelection() {
    auto caption = captionTextField();
    if (!caption) return;
    std::string text = caption->text();
    if (fitForVideoCaption(text)) {
        caption->setText(text);
        captionInputText_ = text;
    }
    caption->becomeFirstResponder();
}

void RHCaptureResultPreviewViewController::fixkeyboardHeight(const Notification& note) {
    double height = note.userInfo[kKeyboardFrameEndUserInfoKey]["height"].doubleValue();
    if (height <= 0) return;
    // Moves the page up by the height of the keyboard: at 216 the caption, laid out at 404 in a
    // 568 high view, appears at 188 and stays readable.
    if (auto page = coverScrollView()) page->setContentOffset(Point{0, height}, true);
}

void RHCaptureResultPreviewViewController::handleTaponPage() {
    // This also runs when the keyboard hides, so finishing a caption counts as having seen the
    // hints. Ending the edit can bring that notification while this method is at work; the
    // repeated call finds nothing left to change.
    dismissPopOverCoachmarks();
    if (isViewLoaded()) view()->endEditing(true);
    if (auto page = coverScrollView()) page->setContentOffset(Point{0, 0}, true);
}

// --- Publishing ---

void RHCaptureResultPreviewViewController::uploadTapped() {
    // The publisher is installed from outside and reads what it needs from this screen, which is
    // passed to it whole.
    if (auto publisher = PreviewSeams::publisher()) {
        publisher->post(*this);
        return;
    }
    RH_LOG(Info) << "preview: no publisher installed; \"post\" does nothing";
}

void RHCaptureResultPreviewViewController::exportTapped() {
    if (auto publisher = PreviewSeams::publisher()) {
        publisher->savePrivate(*this);
        return;
    }
    RH_LOG(Info) << "preview: no publisher installed; \"save private\" does nothing";
}

// --- The scene ---

std::shared_ptr<RHCaptureResultPreviewViewController> RHCaptureResultPreviewViewController::makeFromScene() {
    auto vc = ViewController::make<RHCaptureResultPreviewViewController>();
    // The builder receives the controller as an argument and does not capture it; a strong capture
    // stored in the controller would keep it alive for good.
    vc->setViewBuilder([](ViewController& c) {
        auto& self = static_cast<RHCaptureResultPreviewViewController&>(c);
        auto me = self.self();
        // Names a control, ties it to a method of the screen and adds it to its parent. It returns
        // the same concrete type it was given, so the result can go straight into the matching
        // outlet member.
        auto button = [&](auto made, const char* id, View& parent, void (RHCaptureResultPreviewViewController::*action)(),
                          ControlEvents events = ControlEvent::TouchUpInside) {
            made->setAccessibilityIdentifier(id);
            std::weak_ptr<RHCaptureResultPreviewViewController> weak = me;
            made->addAction(id, [weak, action](Control&) {
                // The screen is reached weakly, because the control belongs to the screen's own
                // view and a strong reference would close a circle.
                if (auto s = weak.lock()) ((*s).*action)();
            }, events);
            parent.addSubview(made);
            return made;
        };
        // The layout is written for a view of 320 x 568; the resizing masks stretch the layers and
        // hold the lower controls at the bottom on other sizes.
        auto view = std::make_shared<View>(Rect(0, 0, 320, 568));
        view->setAccessibilityIdentifier("capturePreview");
        view->setBackgroundColor(Color::black());
        const AutoresizingMask fill = Autoresizing::FlexibleWidth | Autoresizing::FlexibleHeight;
        auto background = std::make_shared<ImageView>(Rect(0, 0, 320, 568));
        background->setAutoresizingMask(fill);
        background->setAccessibilityIdentifier("backgroundImageView");
        view->addSubview(background);
        self.backgroundImageView_ = background;
        auto preview = std::make_shared<View>(Rect(0, 0, 320, 568));
        preview->setAutoresizingMask(fill);
        preview->setAccessibilityIdentifier("previewView");
        view->addSubview(preview);
        self.previewView_ = preview;
        auto swipe = std::make_shared<VFSwipeableFilterView>(Rect(0, 0, 320, 568));
        // Called by hand because the view is made in code and no nib is there to wake it.
        swipe->awakeFromNib();
        swipe->setAutoresizingMask(fill);
        swipe->setAccessibilityIdentifier("filterSwitcherView");
        preview->addSubview(swipe);
        self.filterSwitcherView_ = swipe;
        // Added after the picture and thus above it. Its content is as large as its frame, so what
        // moves it in this class is the offset set for the keyboard.
        auto page = std::make_shared<ScrollView>(Rect(0, 0, 320, 568));
        page->setAccessibilityIdentifier("coverScrollView");
        page->setContentSize(Size{320, 568});
        page->setAutoresizingMask(fill);
        view->addSubview(page);
        self.coverScrollView_ = page;
        auto hud = std::make_shared<View>(Rect(0, 0, 320, 568));
        hud->setAutoresizingMask(fill);
        hud->setAccessibilityIdentifier("controlHUD");
        page->addSubview(hud);
        self.controlHUD_ = hud;
        self.backButton_ = button(std::make_shared<Button>(Rect(10, 20, 40, 40)), "backButton", *hud,
                                  &RHCaptureResultPreviewViewController::backTapped);
        auto album = std::make_shared<RHRoundView>(Rect(60, 18, 50, 50));
        album->setAccessibilityIdentifier("albumView");
        hud->addSubview(album);
        self.albumView_ = album;
        auto cover = std::make_shared<ImageView>(Rect(0, 0, 50, 50));
        cover->setAccessibilityIdentifier("coverImageView");
        album->addSubview(cover);
        self.coverImageView_ = cover;
        auto coverCover = std::make_shared<ImageView>(Rect(0, 0, 50, 50));
        coverCover->setAccessibilityIdentifier("coverCoverImageView");
        album->addSubview(coverCover);
        self.coverCoverImageView_ = coverCover;
        std::weak_ptr<RHCaptureResultPreviewViewController> weakSelf = me;
        album->addGestureRecognizer(std::make_shared<TapGestureRecognizer>([weakSelf](GestureRecognizer&) {
            if (auto s = weakSelf.lock()) s->changeMusicTapped();
        }));
        auto arrow = std::make_shared<ImageView>(Rect(115, 30, 20, 20));
        arrow->setAccessibilityIdentifier("selectMusicImageView");
        hud->addSubview(arrow);
        self.selectMusicImageView_ = arrow;
        auto marquee = std::make_shared<MarqueeLabel>(Rect(120, 26, 190, 30));
        marquee->setAccessibilityIdentifier("marqueeLabel");
        hud->addSubview(marquee);
        self.marqueeLabel_ = marquee;
        self.filterButton_ = button(std::make_shared<RHRoundButton>(Rect(265, 200, 44, 44)), "filterButton", *hud,
                                    &RHCaptureResultPreviewViewController::selectFilterTapped);
        self.revButton_ = button(std::make_shared<RHRoundButton>(Rect(265, 250, 44, 44)), "revButton", *hud,
                                 &RHCaptureResultPreviewViewController::selectEffectTapped);
        self.clipMusicButton_ = button(std::make_shared<RHRoundButton>(Rect(265, 300, 44, 44)), "clipMusicButton", *hud,
                                       &RHCaptureResultPreviewViewController::cutMusicTapped);
        self.audioMixButton_ = button(std::make_shared<RHRoundButton>(Rect(265, 350, 44, 44)), "audioMixButton", *hud,
                                      &RHCaptureResultPreviewViewController::openAudioMix);
        auto line = std::make_shared<View>(Rect(10, 440, 300, 1));
        line->setAutoresizingMask(Autoresizing::FlexibleTopMargin);
        line->setAccessibilityIdentifier("whiteLine");
        hud->addSubview(line);
        self.whiteLine_ = line;
        auto caption = std::make_shared<TextView>(Rect(10, 404, 300, 36));
        caption->setAutoresizingMask(Autoresizing::FlexibleTopMargin);
        caption->setAccessibilityIdentifier("captionTextField");
        caption->setFont(AppFont::appFontMediumWithSize(15));
        hud->addSubview(caption);
        self.captionTextField_ = caption;
        auto black = std::make_shared<View>(Rect(0, 0, 320, 568));
        black->setAccessibilityIdentifier("blackLayer");
        black->setHidden(true);
        hud->addSubview(black);
        self.blackLayer_ = black;
        auto exportButton = std::make_shared<RHFilletButton>(Rect(10, 508, 145, 40));
        exportButton->setAutoresizingMask(Autoresizing::FlexibleTopMargin);
        // styleButtons later turns this colour into the button's background image, so it has to be
        // set before viewDidLoad gets there.
        exportButton->setBackgroundColor(AppColor::appTextGrayColor());
        self.exportButton_ = button(exportButton, "exportButton", *hud, &RHCaptureResultPreviewViewController::exportTapped);
        auto uploadButton = std::make_shared<RHFilletButton>(Rect(165, 508, 145, 40));
        uploadButton->setAutoresizingMask(Autoresizing::FlexibleTopMargin);
        uploadButton->setBackgroundColor(AppColor::appTintColor());
        self.uploadButton_ = button(uploadButton, "uploadButton", *hud, &RHCaptureResultPreviewViewController::uploadTapped);
        // Panels.
        auto panel = [&](const char* id, double height) {
            // A panel is attached to the bottom edge: a height of 150 puts its top at 418. It
            // belongs to the root view and not to the page, so it lies above the controls and does
            // not scroll with the keyboard.
            auto p = std::make_shared<View>(Rect(0, 568 - height, 320, height));
            p->setAccessibilityIdentifier(id);
            p->setHidden(true);
            p->setAutoresizingMask(Autoresizing::FlexibleTopMargin | Autoresizing::FlexibleWidth);
            view->addSubview(p);
            return p;
        };
        auto filters = panel("filtersHUD", 150);
        self.filtersHUD_ = filters;
        // Has to stay the panel's first subview, because the segue below finds its container with
        // subviews().front(). The effects panel keeps the same order.
        auto filterStrip = std::make_shared<View>(Rect(0, 0, 320, 100));
        filterStrip->setAccessibilityIdentifier("filterStripContainer");
        filters->addSubview(filterStrip);
        button(std::make_shared<Button>(Rect(260, 110, 50, 30)), "selectFilterDone", *filters,
               &RHCaptureResultPreviewViewController::selectFilterDoneTapped);
        auto effects = panel("effectsHUD", 200);
        self.effectsHUD_ = effects;
        auto effectStrip = std::make_shared<View>(Rect(0, 0, 320, 100));
        effectStrip->setAccessibilityIdentifier("effectStripContainer");
        effects->addSubview(effectStrip);
        auto slider = button(std::make_shared<Slider>(Rect(20, 127, 280, 36)), "machineTimeSlider", *effects,
                             &RHCaptureResultPreviewViewController::machineSliderValueChanged, ControlEvent::ValueChanged);
        std::weak_ptr<RHCaptureResultPreviewViewController> weakSlider = me;
        // The slider gets a second action: changes of value move the preview frame, and lifting
        // the finger starts the merge.
        slider->addAction("machineSliderTouchInside:", [weakSlider](Control&) {
            if (auto s = weakSlider.lock()) s->machineSliderTouchInside();
        }, ControlEvent::TouchUpInside);
        slider->setHidden(true);
        self.machineTimeSlider_ = slider;
        auto sliderLabel = std::make_shared<Label>(Rect(20, 105, 280, 20));
        sliderLabel->setAccessibilityIdentifier("machineTimeSliderLabel");
        sliderLabel->setHidden(true);
        effects->addSubview(sliderLabel);
        self.machineTimeSliderLabel_ = sliderLabel;
        button(std::make_shared<Button>(Rect(260, 165, 50, 30)), "selectEffectDone", *effects,
               &RHCaptureResultPreviewViewController::selectEffectDoneTapped);
        auto wave = panel("waveformHUD", 150);
        self.waveformHUD_ = wave;
        auto cutter = RHWaveformView::make(Rect(0, 10, 320, 90));
        cutter->setAccessibilityIdentifier("waveformView");
        wave->addSubview(cutter);
        self.waveformView_ = cutter;
        button(std::make_shared<Button>(Rect(260, 110, 50, 30)), "cutMusicDone", *wave,
               &RHCaptureResultPreviewViewController::cutMusicDoneTapped);
        auto mixPanel = panel("audioMixHUD", 120);
        self.audioMixHUD_ = mixPanel;
        auto mix = button(std::make_shared<Slider>(Rect(60, 40, 200, 30)), "audioMixSlider", *mixPanel,
                          &RHCaptureResultPreviewViewController::audioMixRateChange, ControlEvent::ValueChanged);
        self.audioMixSlider_ = mix;
        self.voiceMuteButton_ = button(std::make_shared<Button>(Rect(10, 35, 40, 40)), "voiceMuteButton", *mixPanel,
                                       &RHCaptureResultPreviewViewController::muteOriginalVoiceButtonTapped);
        self.musicMuteButton_ = button(std::make_shared<Button>(Rect(270, 35, 40, 40)), "musicMuteButton", *mixPanel,
                                       &RHCaptureResultPreviewViewController::muteMusicButtonTapped);
        button(std::make_shared<Button>(Rect(260, 85, 50, 30)), "closeAudioMix", *mixPanel,
               &RHCaptureResultPreviewViewController::closeAudioMix);
        return view;
    });
    const char* main = AppStoryboard::mainStoryboard();
    SegueDefinition timeMachine;
    timeMachine.identifier = kTimeMachineSegue;
    timeMachine.kind = SegueKind::Embed;
    timeMachine.storyboard = main;
    timeMachine.scene = RHControlHUBScrollViewController::kSceneIdentifier;
    // Evaluated on the screen it is given, so the panel has to exist by then; a missing or empty
    // panel gives no container.
    timeMachine.container = [](ViewController& source) -> std::shared_ptr<View> {
        auto& s = static_cast<RHCaptureResultPreviewViewController&>(source);
        auto effects = s.effectsHUD();
        return effects && !effects->subviews().empty() ? effects->subviews().front() : nullptr;
    };
    vc->addSegue(timeMachine);
    // Starts as a copy, so both strips use the same scene, storyboard and embedding.
    // prepareForSegue can tell them apart by the identifier alone.
    SegueDefinition colorFilter = timeMachine;
    colorFilter.identifier = kColorFilterSegue;
    colorFilter.container = [](ViewController& source) -> std::shared_ptr<View> {
        auto& s = static_cast<RHCaptureResultPreviewViewController&>(source);
        auto filters = s.filtersHUD();
        return filters && !filters->subviews().empty() ? filters->subviews().front() : nullptr;
    };
    vc->addSegue(colorFilter);
    return vc;
}

}  // namespace rh
