// The app's real start-up wiring (the launch steps, the shell's wiring and the delegate's launch, as
// the process entry runs them) leaves no seam of any layer empty: each holds the real
// implementation, or is one of the stand-ins listed here until the layer behind it is built.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "AppShellTestSupport.h"
#include "AppShellWiring.h"
#include "AppStartup.h"
#include "../services/ServicesTestSupport.h"
#include "capture/CaptureSeams.h"
#include "capture/RHCapturePreviewHandOff.h"
#include "capture/CaptureScenes.h"
#include "capture/PreviewSeams.h"
#include "capture/RHCaptureViewController.h"
#include "common/CommonSeams.h"
#include "discover/DiscoverSeams.h"
#include "feed/FeedSeams.h"
#include "feed/RHNonFeedsKlippetsViewController.h"
#include "accounts/RHUserProfileCollectionViewController.h"
#include "messaging/MQModel.h"
#include "messaging/RHMQAppBase.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Window.h"
#include "store/RHCoreDataManager.h"
#include "store/User.h"
#include "platform/foundation/Application.h"
#include "platform/ui/Storyboard.h"
#include "services/RHServiceSeams.h"
#include "sharing/RHShareUtil.h"
#include "sharing/RHShareViewController.h"
#include "songs/RHCropViewController.h"
#include "songs/RHMusicSwitchViewController.h"
#include "shell/RHLegacyHomeSeams.h"
#include "shell/RHShellNeighbours.h"
#include "shell/ShellSeams.h"
#include "store/StoreSeams.h"
#include "widgets/AppLook.h"

namespace rh::test {
namespace {

// Seams whose real implementation belongs to a layer not built yet: the start-up leaves their
// stand-in behaviour in place. A layer that installs its real one removes it from this list.
const std::set<std::string> kStandIns = {
    "RHShellNeighbours.randomKlippetFactory",   // unset: the klippet factory's own random klippet
    "CommonSeams.serverURLProvider",            // unset: the configured API base address
};

std::vector<std::string> unsetSeams() {
    std::vector<std::string> all;
    for (auto part : {CommonSeams::unsetSeams(), RHServiceSeams::unsetSeams(), StoreSeams::unsetSeams(),
                      ShellSeams::unsetSeams(), RHShellNeighbours::unsetSeams(), CaptureSeams::unsetSeams(),
                      PreviewSeams::unsetSeams(), RHMQAppBase::unsetSeams()})
        all.insert(all.end(), part.begin(), part.end());
    std::sort(all.begin(), all.end());
    return all;
}

void resetEverySeam() {
    CommonSeams::resetForTesting();
    RHServiceSeams::resetForTesting();
    StoreSeams::resetForTesting();
    ShellSeams::resetForTesting();
    RHLegacyHomeSeams::resetForTesting();
    RHShellNeighbours::resetForTesting();
    CaptureSeams::resetForTesting();
    PreviewSeams::resetForTesting();
    DiscoverSeams::resetForTesting();
    RHMQAppBase::setProfileOpener({});
}

TEST(AppSeamsTest, StartUpWiringFillsEverySeamOrAListedStandIn) {
    TestHome home;
    resetServices();
    resetDelegateWorld();
    resetEverySeam();
    AppFolders::setSpaceOverrideForTesting(Result<uint64_t>(8000 * kMiB), Result<uint64_t>(64000 * kMiB));
    // Nothing installed: every seam is reported.
    EXPECT_GT(unsetSeams().size(), kStandIns.size());

    AppStartup::launch();
    AppShellWiring::install();
    RHAppDelegate::sharedInstance()->didFinishLaunchingWithOptions({});
    Application::shared().postDidFinishLaunching();

    const std::vector<std::string> unset = unsetSeams();
    EXPECT_EQ(unset, std::vector<std::string>(kStandIns.begin(), kStandIns.end()));

    // The preview's back sheet knows the real capture screen and re-shoots through it.
    auto nav = Storyboard::instantiateViewControllerWithIdentifier(AppStoryboard::mainStoryboard(),
                                                                   RHCaptureViewController::kNavSceneIdentifier);
    auto* flow = dynamic_cast<NavigationController*>(nav.get());
    ASSERT_TRUE(flow && !flow->viewControllers().empty());
    EXPECT_EQ(PreviewSeams::stepKindOf(*flow->viewControllers().front()), CreationStepKind::Capture);
    EXPECT_EQ(PreviewSeams::stepKindOf(*std::make_shared<ViewController>()), CreationStepKind::None);
    // The song picker's flow is the real one, and a song-picker step of the back sheet.
    auto picker = Storyboard::instantiateViewControllerWithIdentifier(AppStoryboard::musicStoryboard(), "selectMusicTagsNav");
    auto* pickerFlow = dynamic_cast<NavigationController*>(picker.get());
    ASSERT_TRUE(pickerFlow && !pickerFlow->viewControllers().empty());
    EXPECT_EQ(PreviewSeams::stepKindOf(*pickerFlow->viewControllers().front()), CreationStepKind::SongPicker);
    // Grids and links open the stand-alone klippet viewer by its scene.
    auto viewer = std::dynamic_pointer_cast<RHNonFeedsKlippetsViewController>(Storyboard::instantiateViewControllerWithIdentifier(
        AppStoryboard::sharedStoryboard(), RHNonFeedsKlippetsViewController::kSceneIdentifier));
    ASSERT_TRUE(viewer);
    // The discover screens hand it their list and flags through the wiring; anything else refuses.
    KlippetViewerSetup setup;
    setup.indexPath = IndexPath{0, 3};
    setup.allowEnterProfile = true;
    setup.preLoad = true;
    ASSERT_TRUE(DiscoverSeams::configureKlippetViewer(*viewer, setup));
    EXPECT_EQ(viewer->indexPath, setup.indexPath);
    EXPECT_TRUE(viewer->allowEnterProfile && viewer->preLoad);
    EXPECT_FALSE(viewer->allowEnterSongDetail || viewer->needRefresh);
    ViewController notAViewer;
    EXPECT_FALSE(DiscoverSeams::configureKlippetViewer(notAViewer, setup));
    // The share sheet holds both share scenes (the capture layer's stand-in stays out), and the
    // feed's per-klippet menu shares through the share pipeline.
    for (const char* scene : {"shareVC", "shareVC_CN"}) {
        auto sheet = std::dynamic_pointer_cast<RHShareViewController>(
            Storyboard::instantiateViewControllerWithIdentifier(AppStoryboard::mainStoryboard(), scene));
        ASSERT_TRUE(sheet) << scene;
        EXPECT_EQ(sheet->isChinaScene(), std::string(scene) == "shareVC_CN");
    }
    auto from = ViewController::make();
    FeedSeams::shareKlippet(RHShareTypeSnapchat, *from, nullptr);
    EXPECT_EQ(RHShareUtil::sharedInstance()->shareType, RHShareTypeSnapchat);
    EXPECT_EQ(RHShareUtil::sharedInstance()->vc.lock(), from);
    RHShareUtil::resetForTesting();
    FeedSeams::resetForTesting();

    // The legacy home's photo import: the crop screen's picture comes back through the seam (the
    // screen holds the delegate weakly, the caller keeps it), and the preview takes the moment and
    // its picture.
    auto crop = Storyboard::instantiateViewControllerWithIdentifier(AppStoryboard::mainStoryboard(), "importImage");
    auto* cropScreen = dynamic_cast<RHCropViewController*>(crop.get());
    ASSERT_TRUE(cropScreen);
    auto croppedTo = std::make_shared<ImagePtr>();
    auto keep = RHLegacyHomeSeams::onCropResult(*crop, [croppedTo](ViewController&, const ImagePtr& image) {
        *croppedTo = image;
    });
    ASSERT_TRUE(keep);
    auto delegate = cropScreen->delegate.lock();
    ASSERT_TRUE(delegate);
    auto picture = Image::filledWithColor(Color::white(), Size(4, 4), 1);
    delegate->cropViewControllerDidCropToImage(*cropScreen, picture, Rect(0, 0, 4, 4), 0);
    EXPECT_EQ(*croppedTo, picture);
    ViewController notACrop;
    EXPECT_FALSE(RHLegacyHomeSeams::onCropResult(notACrop, [](ViewController&, const ImagePtr&) {}));
    auto preview = Storyboard::instantiateViewControllerWithIdentifier(AppStoryboard::mainStoryboard(), "capturePreview");
    auto* input = dynamic_cast<RHCapturePreviewInput*>(preview.get());
    ASSERT_TRUE(input);
    RHLegacyHomeSeams::givePreview(*preview, {"/moments/photoStory.mp4"}, picture);
    EXPECT_EQ(input->videoClips(), std::vector<std::string>{"/moments/photoStory.mp4"});
    EXPECT_EQ(input->placeHolder(), picture);

    resetEverySeam();
    resetDelegateWorld();
    resetServices();
}

// The preview's back sheet tells the creation steps below it apart whichever folder registered its
// screens first: the capture screens' probe and the songs folder's stand side by side.
TEST(AppSeamsTest, CreationStepKindsHoldWhicheverFolderRegistersFirst) {
    TestHome home;
    for (bool capturesFirst : {true, false}) {
        SCOPED_TRACE(capturesFirst ? "capture, then songs" : "songs, then capture");
        dropAppScenes();
        PreviewSeams::resetForTesting();
        if (capturesFirst) {
            registerCaptureScenes();
            registerSongScenes();
        } else {
            registerSongScenes();
            registerCaptureScenes();
        }
        auto capture = Storyboard::instantiateViewControllerWithIdentifier(AppStoryboard::mainStoryboard(),
                                                                           RHCaptureViewController::kNavSceneIdentifier);
        auto* flow = dynamic_cast<NavigationController*>(capture.get());
        ASSERT_TRUE(flow && !flow->viewControllers().empty());
        EXPECT_EQ(PreviewSeams::stepKindOf(*flow->viewControllers().front()), CreationStepKind::Capture);
        auto import = Storyboard::instantiateViewControllerWithIdentifier(AppStoryboard::mainStoryboard(), "importVideo");
        ASSERT_TRUE(import);
        EXPECT_EQ(PreviewSeams::stepKindOf(*import), CreationStepKind::Import);
        auto crop = Storyboard::instantiateViewControllerWithIdentifier(AppStoryboard::mainStoryboard(),
                                                                        RHCropViewController::kSceneIdentifier);
        ASSERT_TRUE(crop);
        EXPECT_EQ(PreviewSeams::stepKindOf(*crop), CreationStepKind::Crop);
        EXPECT_EQ(PreviewSeams::stepKindOf(*std::make_shared<ViewController>()), CreationStepKind::None);
    }
    PreviewSeams::resetForTesting();
    dropAppScenes();
}

// The chat's profile button (and an avatar tap) in the app: the real profile screen opens for the
// peer, and the peer's profile just below the chat is gone back to rather than opened again.
TEST(AppSeamsTest, TheChatsProfileButtonOpensTheRealProfileScreen) {
    TestHome home;
    resetServices();
    resetDelegateWorld();
    resetEverySeam();
    AppFolders::setSpaceOverrideForTesting(Result<uint64_t>(8000 * kMiB), Result<uint64_t>(64000 * kMiB));
    AppStartup::launch();
    AppShellWiring::install();
    // A user the device holds a record of.
    auto context = AppContext::remoteContext();
    auto row = *context->insertNew<User>("User");
    row->setBid("42");
    row->setUserIDValue(42);
    row->setNickName(std::string("Ann"));
    ASSERT_TRUE(context->saveToPersistentStoreAndWait().ok());
    {
        auto first = std::make_shared<ViewController>();
        auto chat = std::make_shared<ViewController>();
        auto nav = NavigationController::withRootViewController(first);
        auto window = std::make_shared<Window>(Screen::mainBounds());
        window->setRootViewController(nav);
        window->makeKeyAndVisible();
        nav->setViewControllers({first, chat}, false);
        auto settle = [] {
            if (RunLoop::main().isVirtual()) RunLoop::main().advance(1);
            RunLoop::main().runUntilIdle();
        };
        settle();

        RHMQAppBase app;
        auto peer = std::make_shared<MQUser>();
        peer->userID = 42;
        app.showProfileForUser(peer, *chat);
        settle();
        ASSERT_TRUE(RunLoop::main().runUntil([&] { return nav->viewControllers().size() == 3; }, 10));
        auto profile = std::dynamic_pointer_cast<RHUserProfileCollectionViewController>(nav->viewControllers().back());
        ASSERT_TRUE(profile);
        ASSERT_TRUE(profile->user);
        EXPECT_EQ(profile->user->userID(), std::optional<int64_t>(42));
        EXPECT_TRUE(RHMQAppBase::recordedProfileOpenings().empty());

        // A chat opened from that profile: the same peer's button goes back to the profile.
        auto again = std::make_shared<ViewController>();
        nav->pushViewController(again, false);
        settle();
        app.showProfileForUser(peer, *again);
        settle();
        ASSERT_TRUE(RunLoop::main().runUntil([&] { return nav->viewControllers().size() == 3; }, 10));
        EXPECT_EQ(nav->viewControllers().back(), profile);
        window->setRootViewController(nullptr);
        settle();
    }
    resetEverySeam();
    resetDelegateWorld();
    resetServices();
}

}  // namespace
}  // namespace rh::test
