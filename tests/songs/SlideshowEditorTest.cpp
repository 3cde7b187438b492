// The photo slideshow editor over real pictures in "<home>/photos": the coordinator's hand-off in
// pick order, the long-press reorder that the render follows, added photos last, a photo cropped in
// place, deletion, Next with no photos, a failed render, and the back sheet.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "capture/PreviewSeams.h"
#include "capture/RHCapturePreviewHandOff.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Device.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/kits/AnalyticsKit.h"
#include "platform/kits/PhotoLibrary.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/UITestDriver.h"
#include "platform/ui/Widgets.h"
#include "platform/ui/Window.h"
#include "shell/RHNavigationController.h"
#include "shell/RHShellNeighbours.h"
#include "songs/RHCropViewController.h"
#include "songs/RHFromLibraryTapped.h"
#include "songs/RHMusicSwitchViewController.h"
#include "songs/RHPhotoReorderableViewController.h"
#include "store/Klippet.h"
#include "widgets/AppLook.h"
#include "ImportPreviewStandIn.h"
#include "support/ScreenSnapshot.h"
#include "support/TestHome.h"

namespace rh {
namespace {

namespace fs = std::filesystem;

using SlideshowPreview = test::ImportPreviewStandIn;
using Editor = RHPhotoReorderableCollectionViewControllerAlter;

class SlideshowEditorTest : public test::TestHomeTest {
protected:
    void SetUp() override {
        Device::setScreen(Size{320, 568}, 2);
        AnalyticsKit::resetForTesting();
        PreviewSeams::resetForTesting();
        RHShellNeighbours::resetForTesting();
        RHShellNeighbours::registerPlaceholderScenes();
        registerSongScenes();
        Storyboard::registerScene("Main", "capturePreview", [] { return std::make_shared<SlideshowPreview>(); });
        // picture() writes straight into this folder, and a file stream does not create missing
        // directories.
        fs::create_directories(PhotoLibrary::libraryPath());
        window_->setFrame(Rect(0, 0, 320, 568));
        root_ = std::make_shared<ViewController>();
        window_->setRootViewController(root_);
        window_->makeKeyAndVisible();
        driver_.settle();
    }
    void TearDown() override {
        // Alerts and sheets are listed for the whole process, so any that a failed test leaves
        // open would be counted by the next one.
        for (const auto& alert : AlertView::visibleAlerts()) alert->dismissWithClickedButtonIndex(0);
        for (const auto& sheet : ActionSheet::visibleSheets()) sheet->dismissWithClickedButtonIndex(0);
        window_->setRootViewController(nullptr);
        RunLoop::main().runUntilIdle();
        PreviewSeams::resetForTesting();
        RHShellNeighbours::resetForTesting();
        AnalyticsKit::resetForTesting();
    }
    // A 40 x 30 library picture of one grey level, named after it.
    static std::string picture(const std::string& name, int level) {
        auto png = ImageCodec::encodePNG(*Image::filledWithColor(Color::rgb255(level, level, level), Size{40, 30}));
        EXPECT_TRUE(png.ok());
        const auto path = fs::path(PhotoLibrary::libraryPath()) / name;
        // The stream is a temporary that closes at the end of this statement, so the file is
        // complete before its path is returned.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(png->data()), std::streamsize(png->size()));
        return path.string();
    }
    // Reads the green value of the centre pixel; in a grey picture it equals the red and the blue.
    // A missing image gives -1, which no grey level can be, so it fails a comparison instead of
    // crashing.
    static int levelOf(const ImagePtr& image) {
        return image ? int(image->uprightBitmap().pixel(image->pixelWidth() / 2, image->pixelHeight() / 2).g) : -1;
    }
    // Turns a list of photos into plain numbers, so that one comparison checks the order, the
    // count and the presence of every image.
    static std::vector<int> levels(const std::vector<RHPhoto>& photos) {
        std::vector<int> out;
        for (const auto& p : photos) out.push_back(levelOf(p.image));
        return out;
    }
    // The editor with photos of the given levels in a creation flow presented by the root.
    std::shared_ptr<Editor> openEditor(const std::vector<int>& photoLevels) {
        auto editor = std::dynamic_pointer_cast<Editor>(Storyboard::instantiateViewControllerWithIdentifier("Main", "photoReorderableView"));
        EXPECT_TRUE(editor);
        // The files are numbered by position, p0.png, p1.png and so on, so two photos of the same
        // level still have separate assets.
        int n = 0;
        for (int level : photoLevels) {
            RHPhoto photo;
            photo.asset = PhotoLibraryAsset{picture("p" + std::to_string(n++) + ".png", level)};
            // The image is made from the asset by the app's own routine, so the photo starts out
            // as a picked one would.
            photo.image = RHPhotoVideoManager::photoImageFromALAsset(*photo.asset);
            editor->imagesArray.push_back(photo);
        }
        // The list is filled before the editor is shown, so its grid finds the photos when it
        // first loads.
        nav_ = RHNavigationController::withRoot(editor);
        root_->presentViewController(nav_, false);
        driver_.advance(1);
        return editor;
    }
    // Picks the library pictures at `indexes` (in that order) in the presented photo picker and confirms.
    void pickInPresentedPicker(ViewController& presenter, const std::vector<size_t>& indexes) {
        auto* nav = dynamic_cast<NavigationController*>(presenter.presentedViewController());
        ASSERT_TRUE(nav);
        auto picker = std::dynamic_pointer_cast<AssetsPickerController>(nav->viewControllers().front());
        ASSERT_TRUE(picker);
        for (size_t i : indexes) picker->tapAssetAtIndex(i);
        picker->done();
        driver_.advance(1);
    }
    // Other events are recorded too, so only those that Next logs are kept; their label is the
    // number of photos as text.
    std::vector<AnalyticsKit::Record> slideEvents() const {
        std::vector<AnalyticsKit::Record> out;
        for (const auto& r : AnalyticsKit::shared().records(AnalyticsKit::Kind::Event))
            if (r.name == "SlidePhotoNum") out.push_back(r);
        return out;
    }

    std::shared_ptr<Window> window_ = std::make_shared<Window>();
    // Takes the raw pointer out of window_, so it must be declared after it.
    UITestDriver driver_{window_.get()};
    std::shared_ptr<ViewController> root_;
    std::shared_ptr<RHNavigationController> nav_;
};

TEST_F(SlideshowEditorTest, CoordinatorHandsOverThePickInPickOrder) {
    // The picker lists the three as 0, 1 and 2. Taps on 2, 0 and 1 must therefore give the levels
    // 200, 40 and 120, an order that no sorting by name or by level would produce.
    picture("a.png", 40);
    picture("b.png", 120);
    picture("c.png", 200);
    auto import = std::dynamic_pointer_cast<RHFromLibraryTapped>(RHShellNeighbours::makeLibraryImport());
    ASSERT_TRUE(import);
    import->setBelongingViewController(root_);
    import->photoSlideshowTapped();
    driver_.advance(1);
    auto pickerNav = import->pickerNavigationController();
    ASSERT_TRUE(pickerNav);
    // None confirmed: nothing happens.
    pickInPresentedPicker(*root_, {});
    // The picker is still the only screen in the flow, ready for the second pick below.
    EXPECT_EQ(pickerNav->viewControllers().size(), 1u);
    // Three: the editor, titled, in pick order.
    auto picker = std::dynamic_pointer_cast<AssetsPickerController>(pickerNav->viewControllers().front());
    for (size_t i : {2, 0, 1}) picker->tapAssetAtIndex(i);
    picker->done();
    driver_.advance(1);
    ASSERT_EQ(pickerNav->viewControllers().size(), 2u);
    auto editor = std::dynamic_pointer_cast<Editor>(pickerNav->viewControllers().back());
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->title(), "reorder & crop");
    EXPECT_EQ(levels(editor->imagesArray), (std::vector<int>{200, 40, 120}));
    EXPECT_EQ(PreviewSeams::stepKindOf(*editor), CreationStepKind::SlideshowEditor);
    EXPECT_EQ(editor->collectionView()->numberOfItemsInSection(0), 3u);
}

// Pictures no photo can be made of (bytes that are no picture, a picture kept only in the cloud)
// are left out of the slideshow with one warning; a pick of nothing else opens nothing.
TEST_F(SlideshowEditorTest, UnreadablePicturesAreLeftOutWithAWarning) {
    picture("a.png", 40);
    // The name ends like a picture's, so the picker lists it, but its bytes cannot be decoded.
    std::ofstream(fs::path(PhotoLibrary::libraryPath()) / "b.png") << "not a picture";
    // This file holds a small JSON record with the picture's address in place of the picture.
    std::ofstream(fs::path(PhotoLibrary::libraryPath()) / "c.png.cloud")
        << Value{{"url", "http://127.0.0.1:9/c.png"}}.toJson();
    auto import = std::dynamic_pointer_cast<RHFromLibraryTapped>(RHShellNeighbours::makeLibraryImport());
    ASSERT_TRUE(import);
    import->setBelongingViewController(root_);
    import->photoSlideshowTapped();
    driver_.advance(1);
    auto pickerNav = import->pickerNavigationController();
    ASSERT_TRUE(pickerNav);
    auto picker = std::dynamic_pointer_cast<AssetsPickerController>(pickerNav->viewControllers().front());
    ASSERT_TRUE(picker);
    // Looks a picture up by file name, so the test need not rely on the order in which the picker
    // lists them. ADD_FAILURE does not stop the test, so a value must still be returned; it is
    // written as size_t because all returns of the lambda must have the same type.
    auto indexOf = [&](const std::string& name) {
        const auto& assets = picker->assets();
        for (size_t i = 0; i < assets.size(); ++i)
            if (fs::path(assets[i].path).filename() == name) return i;
        ADD_FAILURE() << name << " is not in the picker";
        return size_t(0);
    };
    // Collects the text of every alert on show, so comparing with a list of one also proves that
    // two unreadable pictures raise one warning and not two.
    auto messages = [] {
        std::vector<std::string> out;
        for (const auto& alert : AlertView::visibleAlerts()) out.push_back(alert->message());
        return out;
    };

    // Only unreadable pictures: a warning, and the picker stays for another pick.
    picker->tapAssetAtIndex(indexOf("b.png"));
    picker->tapAssetAtIndex(indexOf("c.png.cloud"));
    picker->done();
    driver_.advance(1);
    EXPECT_EQ(messages(), std::vector<std::string>{"image cannot be read"});
    EXPECT_EQ(pickerNav->viewControllers().size(), 1u);
    EXPECT_FALSE(ProgressHUD::HUDForView(*picker->view()));
    // Closed so that the next look at the messages sees only the new warning.
    AlertView::visibleAlerts().front()->dismissWithClickedButtonIndex(0);
    driver_.advance(1);

    // With a readable one added to the two still chosen: the editor holds it alone.
    picker->tapAssetAtIndex(indexOf("a.png"));
    picker->done();
    driver_.advance(1);
    ASSERT_EQ(pickerNav->viewControllers().size(), 2u);
    auto editor = std::dynamic_pointer_cast<Editor>(pickerNav->viewControllers().back());
    ASSERT_TRUE(editor);
    // Three pictures were chosen and one could be read: the readable one is handed on, and the
    // warning appears over the editor all the same.
    EXPECT_EQ(levels(editor->imagesArray), std::vector<int>{40});
    ASSERT_EQ(messages(), std::vector<std::string>{"image cannot be read"});
    AlertView::visibleAlerts().front()->dismissWithClickedButtonIndex(0);
    driver_.advance(1);

    // The editor's own "add more photos" leaves them out the same way.
    ASSERT_TRUE(driver_.tap(*driver_.findById("photoReorderableView.add")).ok());
    driver_.advance(1);
    ASSERT_TRUE(editor->presentedViewController());
    // The index was looked up in the first picker; it is good here too because both list the same
    // folder, which has not changed in between.
    pickInPresentedPicker(*editor, {indexOf("b.png")});
    EXPECT_TRUE(editor->presentedViewController()) << "nothing added: the picker stays";
    EXPECT_EQ(messages(), std::vector<std::string>{"image cannot be read"});
    EXPECT_EQ(levels(editor->imagesArray), std::vector<int>{40});
    AlertView::visibleAlerts().front()->dismissWithClickedButtonIndex(0);
    pickInPresentedPicker(*editor, {indexOf("a.png"), indexOf("c.png.cloud")});
    EXPECT_FALSE(editor->presentedViewController());
    // The picture was in the slideshow already and is added a second time: a repeated pick is not
    // filtered out.
    EXPECT_EQ(levels(editor->imagesArray), (std::vector<int>{40, 40}));
    EXPECT_EQ(editor->collectionView()->numberOfItemsInSection(0), 2u);
}

TEST_F(SlideshowEditorTest, ReorderAddCropAndDeleteKeepTheListInStep) {
    auto editor = openEditor({10, 20, 30, 40});  // A, B, C, D
    auto& grid = *editor->collectionView();
    // A dragged onto the third place: B, C, A, D.
    ASSERT_TRUE(driver_.longPressDrag(grid, IndexPath{0, 0}, IndexPath{0, 2}).ok());
    driver_.advance(1);
    EXPECT_EQ(levels(editor->imagesArray), (std::vector<int>{20, 30, 10, 40}));

    // Added photos go last, in pick order; a confirmed pick of none keeps the picker open.
    picture("q.png", 90);  // the library now holds p0..p3 and q
    ASSERT_TRUE(driver_.tap(*driver_.findById("photoReorderableView.add")).ok());
    driver_.advance(1);
    ASSERT_TRUE(editor->presentedViewController());
    pickInPresentedPicker(*editor, {});
    EXPECT_TRUE(editor->presentedViewController());
    // Index 4 is q.png with level 90 and index 0 is p0.png with level 10, so 90 and 10 are added
    // in that order, behind the reordered four.
    pickInPresentedPicker(*editor, {4, 0});
    EXPECT_FALSE(editor->presentedViewController());
    EXPECT_EQ(levels(editor->imagesArray), (std::vector<int>{20, 30, 10, 40, 90, 10}));
    EXPECT_EQ(grid.numberOfItemsInSection(0), 6u);

    // A photo cropped in its screen keeps its place.
    ASSERT_TRUE(driver_.tapItem(grid, IndexPath{0, 1}).ok());
    driver_.advance(1);
    // A plain pointer into the presented screen; it must not be used once the finish button has
    // closed that screen.
    auto crop = dynamic_cast<RHCropPhotoViewController*>(editor->presentedViewController());
    ASSERT_TRUE(crop);
    ASSERT_TRUE(driver_.tap(*crop->btnFullSize()).ok());
    ASSERT_TRUE(driver_.tap(*crop->btnFinish()).ok());
    driver_.advance(1);
    ASSERT_EQ(editor->imagesArray.size(), 6u);
    EXPECT_TRUE(editor->imagesArray[1].fullSize);
    // The source is 40 x 30, so equal sides show that the whole-frame choice turned it into a
    // square picture. Place 1 alone carries the mark; its neighbour at 0 is unchanged.
    EXPECT_EQ(editor->imagesArray[1].image->pixelWidth(), editor->imagesArray[1].image->pixelHeight());
    EXPECT_FALSE(editor->imagesArray[0].fullSize);

    // Deleting every photo leaves an empty grid; Next then only counts.
    while (!editor->imagesArray.empty()) {
        // The first cell is fetched anew in each round, because a deletion moves the others up.
        // The second of run time after each tap lets the grid catch up with the list before the
        // next lookup.
        auto cell = std::dynamic_pointer_cast<RHPhotoCollectionViewCell>(grid.cellForItemAtIndexPath(IndexPath{0, 0}));
        ASSERT_TRUE(cell);
        ASSERT_TRUE(driver_.tap(*cell->deleteButton()).ok());
        driver_.advance(1);
    }
    EXPECT_EQ(grid.numberOfItemsInSection(0), 0u);
    editor->next();
    auto events = slideEvents();
    // The press is counted even with an empty list, with the label 0, but no render is started and
    // no progress display is put up.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].label, std::optional<std::string>("0"));
    EXPECT_FALSE(editor->lastRender());
    EXPECT_FALSE(ProgressHUD::HUDForView(*nav_->view()));
}

TEST_F(SlideshowEditorTest, NextRendersInTheGridsOrderAndOpensThePreview) {
    auto editor = openEditor({10, 20, 30, 40});
    ASSERT_TRUE(driver_.longPressDrag(*editor->collectionView(), IndexPath{0, 0}, IndexPath{0, 2}).ok());
    driver_.advance(1);
    editor->next();
    // The render's input can be read as soon as next() returns, so the order is checked before the
    // movie has been made.
    ASSERT_TRUE(editor->lastRender());
    std::vector<int> rendered;
    for (const auto& image : editor->lastRender()->photos) rendered.push_back(levelOf(image));
    // The photos reach the render in the order that the drag left in the grid, not in the order in
    // which they were loaded.
    EXPECT_EQ(rendered, (std::vector<int>{20, 30, 10, 40}));
    EXPECT_EQ(slideEvents().back().label, std::optional<std::string>("4"));
    // The preview is pushed only when the movie is finished. The long limit is for slow machines;
    // the wait ends as soon as the second screen is there.
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return nav_->viewControllers().size() == 2; }, 600));
    driver_.advance(1);
    auto preview = std::dynamic_pointer_cast<SlideshowPreview>(nav_->viewControllers().back());
    ASSERT_TRUE(preview);
    ASSERT_EQ(preview->clips.size(), 1u);
    EXPECT_EQ(fs::path(preview->clips[0]).filename(), "slideShow.mp4");
    EXPECT_TRUE(fs::exists(preview->clips[0]));
    EXPECT_TRUE(preview->placeholder);
    // The klippet of the creation flow hangs on the navigation controller, which is why it is read
    // from there and not from the editor or the preview.
    auto klippet = nav_->klippet();
    ASSERT_TRUE(klippet);
    EXPECT_EQ(klippet->videoSourceValue(), 4);
    EXPECT_EQ(klippet->klippetTypeValue(), 2);
    EXPECT_FALSE(ProgressHUD::HUDForView(*nav_->view()));
}

TEST_F(SlideshowEditorTest, FailedRenderWarnsAndTheBackSheetKeepsOrDiscards) {
    auto editor = openEditor({10, 20});
    // Without the bundle's black movie there is nothing to render the photos over.
    const fs::path bare = fs::path(::testing::TempDir()) / "reelhop-bare-resources";
    fs::create_directories(bare);
    const char* before = std::getenv("REELHOP_RESOURCES");
    // A copy, because the pointer from getenv may no longer be valid once setenv has changed the
    // variable. Afterwards the pointer itself serves only to tell whether the variable was set at
    // all.
    const std::string kept = before ? before : "";
    setenv("REELHOP_RESOURCES", bare.c_str(), 1);
    // The bundle has to be reset after each change of the variable, so that it looks for its
    // resources again; without this it could go on using the folder found earlier.
    Bundle::resetForTesting();
    editor->next();
    // The result is kept and asserted only after the environment has been restored. An ASSERT here
    // would leave the test at once and let the empty folder carry over into the tests that follow.
    const bool warned = RunLoop::main().runUntil([] { return !AlertView::visibleAlerts().empty(); }, 120);
    if (before)
        setenv("REELHOP_RESOURCES", kept.c_str(), 1);
    else
        unsetenv("REELHOP_RESOURCES");
    Bundle::resetForTesting();
    ASSERT_TRUE(warned);
    driver_.advance(1);
    EXPECT_EQ(AlertView::visibleAlerts().front()->message(), "generate slide show failed");
    EXPECT_FALSE(ProgressHUD::HUDForView(*nav_->view()));
    // After a failure the editor is still the top screen and holds both photos, so the user can
    // try again.
    EXPECT_EQ(nav_->viewControllers().size(), 1u);
    EXPECT_EQ(editor->imagesArray.size(), 2u);
    AlertView::visibleAlerts().front()->dismissWithClickedButtonIndex(0);

    // The sheet is opened twice: cancel must leave the flow and its photos alone, and only the
    // second answer closes it.
    editor->back();
    ASSERT_TRUE(driver_.pressSheetButton("cancel").ok());
    driver_.advance(1);
    EXPECT_EQ(root_->presentedViewController(), nav_.get());
    EXPECT_EQ(editor->imagesArray.size(), 2u);
    editor->back();
    ASSERT_TRUE(driver_.pressSheetButton("discard this klippet").ok());
    driver_.advance(1);
    // Discarding closes the whole presented flow, not just the editor within it.
    EXPECT_EQ(root_->presentedViewController(), nullptr);
}

TEST_F(SlideshowEditorTest, AppearingStylesTheFlowsBar) {
    // The flow's bar as an earlier screen left it: a picture behind, translucent, a white title.
    auto editor = std::dynamic_pointer_cast<Editor>(Storyboard::instantiateViewControllerWithIdentifier("Main", "photoReorderableView"));
    ASSERT_TRUE(editor);
    editor->setTitle("reorder & crop");
    nav_ = RHNavigationController::withRoot(editor);
    auto& bar = nav_->navigationBar();
    // Each value set here differs from the one expected below, so a check can pass only if the
    // editor changed it as it appeared.
    bar.setBackgroundImage(Image::filledWithColor(Color::rgb255(200, 0, 0), Size{1, 1}), BarMetrics::Default);
    bar.titleColor = Color::white();
    bar.titleFont = AppFont::appFontRegularWithSize(12);
    nav_->setNavigationBarHidden(true, false);
    root_->presentViewController(nav_, false);
    driver_.advance(1);

    EXPECT_FALSE(nav_->isNavigationBarHidden());
    EXPECT_FALSE(bar.backgroundImageForBarMetrics(BarMetrics::Default));
    EXPECT_FALSE(bar.translucent);
    ASSERT_TRUE(bar.shadowImage);
    // The shadow must be an image that is there but fully transparent; having no shadow image at
    // all would fail the check above.
    EXPECT_EQ(bar.shadowImage->bitmap().pixel(0, 0).a, 0);
    const Font demiBold = AppFont::appFontDemiBoldWithSize(17);
    EXPECT_EQ(bar.titleFont, demiBold);
    EXPECT_EQ(bar.titleColor, Color::black());
    // The title view is a label with its own font and colour, so it is checked apart from the
    // bar's settings.
    auto title = std::dynamic_pointer_cast<Label>(bar.titleView());
    ASSERT_TRUE(title);
    EXPECT_EQ(title->font(), demiBold);
    EXPECT_EQ(title->textColor(), Color::black());
    auto next = editor->navigationItem().rightBarButtonItem();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->tintColor, AppColor::appTintColor());
    auto button = std::dynamic_pointer_cast<Button>(next->view());
    ASSERT_TRUE(button);
    EXPECT_EQ(button->titleLabel()->font(), demiBold);
    // The left (back) button keeps the bar's own look.
    auto back = std::dynamic_pointer_cast<Button>(editor->navigationItem().leftBarButtonItem()->view());
    ASSERT_TRUE(back);
    EXPECT_NE(back->titleLabel()->font(), demiBold);
}

TEST_F(SlideshowEditorTest, LooksOfTheEditor) {
    // Five rising grey levels make the order of the photos visible in the snapshot.
    auto editor = openEditor({40, 90, 140, 190, 240});
    // openEditor sets no title, so the one that the coordinator gives the editor is set here.
    editor->setTitle("reorder & crop");
    driver_.advance(1);
    test::expectScreenSnapshot("tests/songs/snapshots/slideshow_editor.png");
}

}  // namespace
}  // namespace rh
