/*
 * Shows a horizontal strip of option tiles, keeps one of them selected and puts some behind a task
 * the user completes outside the app. Loading the strip's view builds a tile per option; a tap
 * goes from the tile to the strip, which either selects it and tells its delegate or, for a locked
 * tile, prompts and sends the user away. The strip remembers which lock was tapped, and the next
 * return to the foreground uses that memory to decide whether the task is done. Completion unlocks
 * and selects the tile, then reports the task to the service and stores it.
 */
#include "capture/RHControlHUBScrollViewController.h"

#include <algorithm>

#include "api/UserTaskActions.h"
#include "capture/CaptureSeams.h"
#include "common/AppFileManager.h"
#include "common/RHProfileCardPath.h"
#include "platform/base/Log.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/AppConfiguration.h"
#include "platform/foundation/Application.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/Storyboard.h"
#include "services/RHLocalizationHelper.h"
#include "shell/RHRateThisAppUIHelper.h"
#include "store/RHCoreDataManager.h"
#include "store/RHUserBasic.h"
#include "store/User.h"
#include "store/UserTask.h"
#include "widgets/AnimatedImageNamed.h"
#include "widgets/AppLook.h"

namespace rh {

namespace option_strip {

constexpr const char* kLockBadgeImageName = "time_machine_locked";
constexpr const char* kInstagramAccountSetting = "instagramOfficialAccount";
constexpr const char* kDownloadPageSetting = "appDownloadPageURL";
// In the tile's coordinates. The picture ends at x 67.5 and starts at y 8, so a badge covering x
// 53 to 73 and y 5 to 25 sits on its top right corner, sticking out 5.5 points to the right and 3
// above.
Rect lockBadgeFrame() { return Rect(53, 5, 20, 20); }

// Shared by the tiles and the strip behind them, so that a tile does not stand out against the
// strip. The channels are fractions of 1, hence the division by 255.
Color tileBackground() { return Color::rgba(17 / 255.0, 17 / 255.0, 17 / 255.0, 1); }

std::string text(std::string_view key) { return Bundle::main().localizedString(key); }

}  // namespace option_strip

// --- One tile ---

void RHControlHUBItemViewController::viewDidLoad() {
    if (auto picture = optionImageView()) {
        picture->layer().setCornerRadius(3);
        // The picture fills its frame by aspect, so without clipping a non-square image would
        // spill over the title and the rounded corners would not show.
        picture->setClipsToBounds(true);
    }
}

// Changes only how this tile looks and what it reports as its state. Clearing the other tiles and
// telling the delegate is the strip's part, in optionsTapped. The title is white either way; the
// bar alone marks the selection.
void RHControlHUBItemViewController::setSelected(bool selected) {
    selected_ = selected;
    view()->setBackgroundColor(option_strip::tileBackground());
    if (auto bar = redLineView()) bar->setHidden(!selected);
    if (auto title = optionTitle()) title->setTextColor(Color::white());
}

// Fills the tile and may be called again to refresh it, as updateImages does. The outlets are set
// by the view builder, so the view has to be built first; the strip's viewDidLoad asks for it
// before calling this. A missing title shows as empty text.
void RHControlHUBItemViewController::setItemTitleAndImageForStateSelected(const std::optional<std::string>& title,
                                                                         ImagePtr image, bool selected) {
    if (auto label = optionTitle()) label->setText(title.value_or(""));
    if (auto picture = optionImageView()) picture->setImage(std::move(image));
    setSelected(selected);
    // The recognizer is attached on the first fill only. A second one from a later refresh would
    // report the same tap twice.
    if (tapAttached_) return;
    tapAttached_ = true;
    // The view holds the recognizer and the tile holds the view, so a strong capture here would
    // keep the tile alive in a cycle.
    std::weak_ptr<RHControlHUBItemViewController> weak =
        std::static_pointer_cast<RHControlHUBItemViewController>(shared());
    view()->addGestureRecognizer(std::make_shared<TapGestureRecognizer>([weak](GestureRecognizer&) {
        if (auto self = weak.lock()) self->tapped();
    }));
}

void RHControlHUBItemViewController::tapped() {
    if (!deletgate_) return;
    // The lock is read at the time of the tap, so clearing it with setLocked(false) is enough to
    // send later taps down the normal path; the recognizer stays as it is.
    if (locked_) {
        deletgate_->optionsLockTapped(this);
    } else {
        deletgate_->optionsTapped(this);
    }
}

std::shared_ptr<RHControlHUBItemViewController> RHControlHUBItemViewController::makeFromScene() {
    auto vc = ViewController::make<RHControlHUBItemViewController>();
    vc->setViewBuilder([](ViewController& c) {
        auto& self = static_cast<RHControlHUBItemViewController&>(c);
        // Layout of the 75 by 100 tile, top to bottom: picture from y 8 to 68, title from 70 to
        // 94, selection bar from 97 to 100. The picture is centred, with 7.5 points on each side
        // of its 60.
        auto view = std::make_shared<View>(Rect(0, 0, 75, 100));
        auto picture = std::make_shared<ImageView>(Rect(7.5, 8, 60, 60));
        picture->setContentMode(ContentMode::ScaleAspectFill);
        view->addSubview(picture);
        self.optionImageView_ = picture;
        auto title = std::make_shared<Label>(Rect(0, 70, 75, 24));
        title->setTextAlignment(TextAlignment::Center);
        title->setFont(AppFont::appFontRegularWithSize(11));
        view->addSubview(title);
        self.optionTitle_ = title;
        auto bar = std::make_shared<View>(Rect(0, 97, 75, 3));
        bar->setBackgroundColor(AppColor::appTintColor());
        view->addSubview(bar);
        self.redLineView_ = bar;
        return view;
    });
    return vc;
}

// --- The strip ---

RHControlHUBScrollViewController::~RHControlHUBScrollViewController() {
    // The observer was registered with this object's address as its key, so it has to go before
    // the address can be reused.
    NotificationCenter::defaultCenter().removeObserver(this);
}

std::shared_ptr<RHControlHUBScrollViewController> RHControlHUBScrollViewController::self() {
    return std::static_pointer_cast<RHControlHUBScrollViewController>(shared());
}

// Maps a tile position to the task that unlocks it; 0 means the tile has no task and is never
// locked. Positions and task numbers differ: in the time effects, position 2 is task 1 and
// position 3 is task 2. The prompts in optionsLockTapped and the checks in appBecomeActive use the
// same positions, so reordering the options means changing all three.
int32_t RHControlHUBScrollViewController::taskIDOfIndex(uint64_t index) const {
    if (type_ == kTypeColorFilters && index == 11) return 3;
    if (type_ == kTypeTimeEffects && index == 2) return 1;
    if (type_ == kTypeTimeEffects && index == 3) return 2;
    return 0;
}

// A ready image wins over an image name. With neither, the result is null and the tile has no
// picture.
ImagePtr RHControlHUBScrollViewController::tileImageForOption(const RHAVUIEffect& option) {
    if (option.image()) return option.image();
    // The animated loader: the bundle's GIF of that name when there is one, else the plain picture.
    if (option.imageName() && !option.imageName()->empty()) return animatedImageNamed(*option.imageName());
    return nullptr;
}

std::shared_ptr<RHControlHUBScrollViewController> RHControlHUBScrollViewController::makeFromScene() {
    auto vc = ViewController::make<RHControlHUBScrollViewController>();
    vc->setViewBuilder([](ViewController& c) {
        auto& self = static_cast<RHControlHUBScrollViewController&>(c);
        auto view = std::make_shared<View>(Rect(0, 0, 320, kTileHeight));
        view->setBackgroundColor(option_strip::tileBackground());
        auto scroll = std::make_shared<ScrollView>(Rect(0, 0, 320, kTileHeight));
        scroll->setAccessibilityIdentifier("optionsScrollView");
        scroll->setAutoresizingMask(Autoresizing::FlexibleWidth);
        view->addSubview(scroll);
        self.optionsScrollView_ = scroll;
        return view;
    });
    return vc;
}

void RHControlHUBScrollViewController::viewDidLoad() {
    auto scroll = optionsScrollView();
    if (scroll) {
        scroll->setDelegate(std::weak_ptr<ScrollViewDelegate>(self()));
        // The width covers all options, one tile width each, so that the last tile can be scrolled
        // into view.
        scroll->setContentSize(Size{double(options_.size()) * kTileWidth, kTileHeight});
        scroll->setAlwaysBounceHorizontal(true);
        scroll->setPagingEnabled(false);
    }
    std::weak_ptr<RHControlHUBScrollViewController> weak = self();
    // Registered before the early returns below, so a strip without tiles listens too;
    // appBecomeActive then finds no tapped lock and does nothing.
    NotificationCenter::defaultCenter().addObserver(this, std::string(kApplicationWillEnterForegroundNotification),
                                                    [weak](const Notification&) {
                                                        if (auto strip = weak.lock()) strip->appBecomeActive();
                                                    });
    if (options_.empty()) return;
    const char* storyboard = AppStoryboard::mainStoryboard();
    if (!scroll || !Storyboard::hasScene(storyboard, RHControlHUBItemViewController::kSceneIdentifier)) {
        RH_LOG(Error) << "option strip: no scroll view or no \"" << RHControlHUBItemViewController::kSceneIdentifier
                      << "\" scene; no tiles";
        return;
    }
    // The list serves here only as a switch: when it is missing or empty nothing is locked, and
    // otherwise taskIDOfIndex picks the tiles that can be. Its entries are not read.
    const bool locking = lockedIndex_ && !lockedIndex_->empty();
    for (size_t i = 0; i < options_.size(); ++i) {
        auto tile = std::dynamic_pointer_cast<RHControlHUBItemViewController>(
            Storyboard::instantiateViewControllerWithIdentifier(storyboard, RHControlHUBItemViewController::kSceneIdentifier));
        if (!tile) {
            RH_LOG(Error) << "option strip: the tile scene is not a tile";
            // Leaves fewer tiles than options, which is why later code checks a position against
            // the array it is about to index.
            break;
        }
        tile->view()->setFrame(Rect(kTileWidth * double(i), 0, kTileWidth, kTileHeight));
        addChildViewController(tile);
        scroll->addSubview(tile->view());
        tile->didMoveToParentViewController(this);
        tile->setIndex(i);
        tile->setDeletgate(this);
        optionsVCArray_.push_back(tile);

        // An empty option still gets a tile, without title or picture, so that tile positions keep
        // matching option positions.
        const auto& option = options_[i];
        ImagePtr picture = option ? tileImageForOption(*option) : nullptr;
        // The first tile is marked for now; viewWillAppear later puts the mark where
        // selectedIndex_ says.
        tile->setItemTitleAndImageForStateSelected(option ? option->displayName() : std::nullopt, picture, i == 0);

        const int32_t task = taskIDOfIndex(i);
        // Three conditions must hold: locking is on, the position has a task, and that task still
        // counts as locked for the user.
        tile->setLocked(locking && task != 0 && UserTask::isUserTaskLocked(task));
        if (tile->isLocked()) {
            // A separate flag, not a null check on the image, records the attempt, so a missing
            // badge picture is looked up once and not again for each locked tile.
            if (!lockBadgeLoaded_) {
                lockBadgeLoaded_ = true;
                lockBadgeImage_ = imageNamed(option_strip::kLockBadgeImageName);
            }
            auto badge = std::make_shared<ImageView>(lockBadgeImage_);
            // taskComplete finds the badge by this tag when it removes it.
            badge->setTag(RHControlHUBItemViewController::kLockBadgeTag);
            badge->setFrame(option_strip::lockBadgeFrame());
            tile->view()->addSubview(badge);
        }
    }
}

void RHControlHUBScrollViewController::viewWillAppear(bool) {
    std::weak_ptr<RHControlHUBScrollViewController> weak = self();
    // Posted rather than run at once, so the marks follow the selectedIndex_ that holds when the
    // block runs, including a change made in between. The index is signed, and a negative value
    // would match no tile.
    RunLoop::main().post(weak, [](RHControlHUBScrollViewController& strip) {
        for (auto& tile : strip.optionsVCArray_) tile->setSelected(int64_t(tile->index()) == strip.selectedIndex_);
    });
}

// Reloads titles and pictures from the options while passing each tile's own selection back in, so
// a refresh does not move the mark or notify the delegate.
void RHControlHUBScrollViewController::updateImages() {
    for (auto& tile : optionsVCArray_) {
        const auto& option = tile->index() < options_.size() ? options_[tile->index()] : nullptr;
        tile->setItemTitleAndImageForStateSelected(option ? option->displayName() : std::nullopt,
                                                   option ? tileImageForOption(*option) : nullptr, tile->isSelected());
    }
}

// Tapping the selected tile does nothing, so the delegate hears only of changes. With tile 0
// selected, a tap on tile 2 sets selectedIndex_ to 2, moves the mark and then calls tapOnIndex
// with 2; the delegate therefore sees the strip already updated.
void RHControlHUBScrollViewController::optionsTapped(RHControlHUBItemViewController* item) {
    if (!item || item->isSelected()) return;
    selectedIndex_ = int64_t(item->index());
    for (auto& tile : optionsVCArray_) tile->setSelected(int64_t(tile->index()) == selectedIndex_);
    if (auto d = delegate()) d->tapOnIndex(uint64_t(selectedIndex_), *this);
}

// Both buttons record the answer in cancelTapped_, which appBecomeActive reads. The flag is
// cleared before the action runs, because the action may leave the app and the return must then
// count.
void RHControlHUBScrollViewController::showPrompt(const std::string& title, const std::string& message,
                                                  const std::string& action, std::function<void()> onAction) {
    auto alert = std::make_shared<AlertView>(title, message);
    std::weak_ptr<RHControlHUBScrollViewController> weak = self();
    alert->addButton(option_strip::text("cancel"), [weak] {
        if (auto strip = weak.lock()) strip->cancelTapped_ = true;
    }, AlertButtonRole::Cancel);
    alert->addButton(action, [weak, onAction = std::move(onAction)] {
        auto strip = weak.lock();
        if (!strip) return;
        strip->cancelTapped_ = false;
        onAction();
    });
    alert->show();
}

void RHControlHUBScrollViewController::optionsLockTapped(RHControlHUBItemViewController* item) {
    if (!item) return;
    // Remembered until taskComplete clears it or another lock is tapped; appBecomeActive has no
    // other way to know which task the user went off to do.
    selectedLockIndex_ = item->index();
    std::weak_ptr<RHControlHUBScrollViewController> weak = self();
    using option_strip::text;
    if (type_ == kTypeColorFilters && selectedLockIndex_ == 11) {
        showPrompt(text("Cello Filter"),
                   text("This filter gives your video an elegant cello tone. Unlock it by following reelhop official "
                        "account on Instagram."),
                   text("unlock now"), [weak] {
                       if (auto strip = weak.lock()) strip->followInstagram();
                   });
    } else if (type_ == kTypeTimeEffects && selectedLockIndex_ == 3) {
        const bool china = RHLocalizationHelper::isChina();
        showPrompt(text("relativity"),
                   text(china ? "relativity unlock message wechat" : "relativity unlock message instagram"),
                   text("unlock"), [weak, china] {
                       if (auto strip = weak.lock())
                           strip->shareReelhopToSocial(china ? kRHShareTypeWeChatMoments : kRHShareTypeInstagram);
                   });
    } else if (type_ == kTypeTimeEffects && selectedLockIndex_ == 2) {
        showPrompt(text("time trap"),
                   text("Create loops in your video to emphasize a decisive moment. Unlock this premium feature by "
                        "giving us a 5 star review"),
                   text("unlock"), [weak] {
                       auto strip = weak.lock();
                       if (!strip) return;
                       RHRateThisAppUIHelper::presentUI();
                       // The earliest moment at which a return to the foreground counts for this
                       // task. Only the rating prompt sets it.
                       strip->rateTime_ = RunLoop::main().now() + kRateDelay;
                   });
    }
}

void RHControlHUBScrollViewController::followInstagram() {
    const std::string account = AppConfiguration::shared().string(option_strip::kInstagramAccountSetting);
    const std::string url = "instagram://user?username=" + account;
    auto& app = Application::shared();
    if (!account.empty() && app.canOpenURL(url)) {
        app.openURL(url);
        return;
    }
    if (account.empty()) RH_LOG(Warning) << "option strip: no Instagram account configured";
    // Reached when no account is configured as well as when the link cannot be opened. The app
    // stays in front in both cases.
    Toast::makeToast(*view(), option_strip::text("instagram is not installed"));
}

std::optional<std::string> RHControlHUBScrollViewController::profileCardPathForBid(const std::optional<std::string>& bid) {
    // The qualifier is needed: without rh:: the name would find this member and call itself
    // forever.
    return rh::profileCardPathForBid(bid);
}

// Writes the user's profile card to a file and hands its path to the installed sharing. The file
// has to be complete before the share call, which gets the path and not the image. A missing user,
// an unusable id, or a failed encode or write ends the attempt with a log line.
void RHControlHUBScrollViewController::shareReelhopToSocial(int shareType) {
    auto session = RHUserBasic::currentUser();
    auto user = session ? session->userLocalData() : nullptr;
    if (!user) {
        RH_LOG(Warning) << "option strip: no signed-in user to share";
        return;
    }
    const auto path = profileCardPathForBid(user->bid());
    if (!path) {
        RH_LOG(Error) << "option strip: the public id is not a plain file name; nothing written or shared";
        return;
    }
    auto sharing = CaptureSeams::sharing();
    // Without sharing, or when it returns no image, the blank card is used and still written; the
    // check for missing sharing comes only after the write.
    ImagePtr card = sharing ? sharing->synthesizeProfileImageForUser(user) : nullptr;
    if (!card) card = Image::fromBitmap(Bitmap(600, 600));  // a blank, transparent card
    auto png = ImageCodec::encodePNG(*card);
    if (!png.ok()) {
        RH_LOG(Error) << "option strip: cannot encode the profile card: " << png.error().debugDescription();
        return;
    }
    if (auto status = FileManager::writeFileAtomically(*path, png->data(), png->size()); !status.ok()) {
        RH_LOG(Error) << "option strip: cannot write the profile card: " << status.error().debugDescription();
        return;
    }
    if (!sharing) {
        RH_LOG(Warning) << "option strip: no sharing installed; the profile card is not shared";
        return;
    }
    sharing->shareProfileOrEventToShareType(shareType, *this, *path,
                                            AppConfiguration::shared().string(option_strip::kDownloadPageSetting), user,
                                            true);
}

// Runs on each return to the foreground. A tapped lock of 0 means nothing is pending, which works
// because position 0 never has a task.
void RHControlHUBScrollViewController::appBecomeActive() {
    if (selectedLockIndex_ == 0 || cancelTapped_) return;
    if (type_ == kTypeTimeEffects && selectedLockIndex_ == 2 && rateTime_) {
        if (*rateTime_ > RunLoop::main().now()) {
            // The tapped lock stays at 2 but the time is gone, so the next return falls through to
            // the comparison below, where 2 is not the awaited 3, and nothing happens until the
            // lock is tapped and accepted again.
            rateTime_.reset();  // back too quickly: no review
            return;
        }
        taskComplete();
        return;
    }
    uint64_t awaited = 0;
    if (type_ == kTypeTimeEffects) {
        awaited = 3;
    } else if (type_ == kTypeColorFilters) {
        awaited = 11;
    } else {
        return;
    }
    if (selectedLockIndex_ == awaited) taskComplete();
}

void RHControlHUBScrollViewController::taskComplete() {
    const uint64_t position = selectedLockIndex_;
    // Cleared at once so that another return to the foreground cannot complete the same task
    // twice; the position lives on in the local copy.
    selectedLockIndex_ = 0;
    std::weak_ptr<RHControlHUBScrollViewController> weak = self();
    RunLoop::main().post(weak, [position](RHControlHUBScrollViewController& strip) {
        if (position >= strip.optionsVCArray_.size()) return;
        auto tile = strip.optionsVCArray_[position];
        // The lock and badge go first, then the tile is selected as if tapped, so the delegate is
        // told about the newly unlocked option.
        tile->setLocked(false);
        if (auto badge = tile->view()->viewWithTag(RHControlHUBItemViewController::kLockBadgeTag)) badge->removeFromSuperview();
        strip.optionsTapped(tile.get());
    });
    const int32_t task = taskIDOfIndex(position);
    // The posted unlock waits for neither callback. Both capture the task number and not the
    // strip, so the result is still recorded or logged when the strip is gone by then.
    UserTaskActions::completeTask(
        task,
        [task](const MappingResult&) {
            auto context = AppContext::remoteContext();
            auto session = RHUserBasic::currentUser();
            auto row = UserTask::insertInManagedObjectContext(*context);
            if (!row.ok()) {
                RH_LOG(Error) << "option strip: cannot record task " << task << ": " << row.error().debugDescription();
                return;
            }
            (*row)->setTaskIDValue(task);
            (*row)->setUser(session ? session->userRemoteData() : nullptr);
            if (auto status = context->saveToPersistentStoreAndWait(); !status.ok()) {
                RH_LOG(Error) << "option strip: cannot save task " << task << ": " << status.error().debugDescription();
            }
        },
        [task](const Error& error) {
            RH_LOG(Warning) << "option strip: the service did not record task " << task << ": " << error.debugDescription();
        });
}

}  // namespace rh
