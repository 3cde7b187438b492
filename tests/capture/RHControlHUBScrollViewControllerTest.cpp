// The option strip against the service double: which tiles lock, taps, and every unlock path on
// the virtual clock (Instagram, the store review's 5 s rule, sharing, cancel, a refusing service),
// with the completed-task row in the server-data store.
#include <array>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <filesystem>
#include <set>

#include "api/ApiTestSupport.h"
#include "api/RHSessionToken.h"
#include "capture/CaptureScenes.h"
#include "capture/CaptureSeams.h"
#include "capture/RHControlHUBScrollViewController.h"
#include "platform/base/Log.h"
#include "common/AppFileManager.h"
#include "platform/foundation/Application.h"
#include "platform/foundation/Bundle.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/UITestDriver.h"
#include "platform/ui/Window.h"
#include "store/RHUserBasic.h"
#include "store/User.h"
#include "store/UserTask.h"
#include "support/net/OlderApiDouble.h"
#include "support/TempDir.h"
#include "widgets/AnimatedImageNamed.h"
#include "widgets/AppLook.h"

namespace rh::test {
namespace {

constexpr const char* kCompletePath = "rest/v2/users/complete";

// Stands in for the host screen. It appends each reported index in order, so a test can check both
// that a tap arrived and that none did.
struct RecordingStripHost : RHControlHUBScrollViewControllerDelegate {
    std::vector<uint64_t> taps;
    void tapOnIndex(uint64_t index, RHControlHUBScrollViewController&) override { taps.push_back(index); }
};

// Replaces the real sharing pipeline once handed to CaptureSeams::setSharing. It shares nothing
// and keeps the arguments of each call for the test to compare.
struct RecordingSharing : CaptureSharing {
    struct Share {
        int type;
        std::string path;
        std::string link;
        bool isProfile;
    };
    std::vector<Share> shares;
    // Returns the same 8 by 8 half-transparent red image whatever user is passed, so the strip has
    // a picture to write without a real card being drawn.
    ImagePtr synthesizeProfileImageForUser(const std::shared_ptr<User>&) override {
        return Image::fromBitmap(Bitmap(8, 8, Color::rgba(1, 0, 0, 0.5)));
    }
    void shareProfileOrEventToShareType(int type, ViewController&, const std::string& path, const std::string& link,
                                        const std::shared_ptr<User>&, bool isProfile) override {
        shares.push_back({type, path, link, isProfile});
    }
};

// Notes whether a log line containing `text` was written while it lives.
class StripLogWatch {
public:
    // Registers the sink in the initialiser list. The sink may run as soon as it is added, which
    // is why `seen_` is declared before `id_`: members are built in declaration order, so the flag
    // exists by then.
    explicit StripLogWatch(std::string text)
        : id_(Log::addSink([this, text = std::move(text)](LogLevel, std::string_view, int, std::string_view message) {
              if (message.find(text) != std::string_view::npos) seen_ = true;
          })) {}
    // The sink holds `this`, so it has to be removed before the object is gone. For the same
    // reason copying is deleted: a copy would share the id and remove the sink twice.
    ~StripLogWatch() { Log::removeSink(id_); }
    StripLogWatch(const StripLogWatch&) = delete;
    StripLogWatch& operator=(const StripLogWatch&) = delete;
    bool seen() const { return seen_.load(); }

private:
    // Atomic because a log line can be written on another thread while the test polls seen(). It
    // is never set back to false, so one match is enough for the watch's lifetime.
    std::atomic<bool> seen_{false};
    int id_;
};

struct Rgb255 {
    uint8_t r, g, b;
};

// A GIF of `w` x `h` with a four-colour table and one frame per entry of `frames` (palette indexes,
// row by row), each with its delay in hundredths of a second. The pixels go out as literal codes,
// a clear code before each, so the code size never grows.
std::vector<uint8_t> gifBytes(int w, int h, const std::array<Rgb255, 4>& palette,
                              const std::vector<std::pair<std::vector<uint8_t>, int>>& frames) {
    std::vector<uint8_t> out = {'G', 'I', 'F', '8', '9', 'a'};
    // GIF stores 16-bit numbers low byte first: 300 (0x012C) goes out as 0x2C, 0x01.
    auto u16 = [&](int v) { out.push_back(uint8_t(v & 0xFF)), out.push_back(uint8_t(v >> 8)); };
    u16(w), u16(h);
    // In the flag byte 0x91 the top bit announces a global colour table and the low three bits, 1,
    // give its size as 2^(1+1) = 4 entries. That is why the palette parameter is fixed at four
    // colours. Background index and aspect ratio stay 0.
    out.insert(out.end(), {0x91, 0, 0});
    for (const auto& c : palette) out.insert(out.end(), {c.r, c.g, c.b});
    for (const auto& [pixels, delay] : frames) {
        // The graphic control extension carries the frame's delay, so it must come before the
        // image it applies to. Its own length is 4: the flag byte, two delay bytes and the
        // transparent index.
        out.insert(out.end(), {0x21, 0xF9, 0x04, 0x04});
        u16(delay);
        // Ends the control extension (transparent index 0, unused because its flag is off, then
        // the terminator) and opens the image descriptor with 0x2C.
        out.insert(out.end(), {0, 0, 0x2C});
        // Every frame covers the whole canvas from the top left corner, so no frame depends on
        // what an earlier one left behind.
        u16(0), u16(0), u16(w), u16(h);
        out.push_back(0);
        out.push_back(2);  // the smallest code size: 3-bit codes, clear 4, end 5
        std::vector<uint8_t> stream;
        uint32_t bits = 0;
        int count = 0;
        // Packs 3-bit codes from the low bit up and moves out whole bytes as they fill. For the
        // codes 4, 0, 4 the nine bits make 260: byte 4 goes out and one bit, 1, waits for the next
        // code.
        auto code = [&](uint32_t c) {
            bits |= c << count;
            count += 3;
            while (count >= 8) stream.push_back(uint8_t(bits & 0xFF)), bits >>= 8, count -= 8;
        };
        // A decoder adds no table entry for the first code after a clear. With a clear before each
        // pixel the table stays empty, and the codes stay 3 bits wide however many pixels follow.
        for (uint8_t p : pixels) code(4), code(p);
        code(5);
        // Flushes the last partial byte, without which the end code could be cut off. A 6 x 4
        // frame has 24 * 2 + 1 = 49 codes, or 147 bits: 18 full bytes and 3 bits left, so 19
        // bytes.
        if (count > 0) stream.push_back(uint8_t(bits & 0xFF));
        // GIF image data is split into sub-blocks whose length has to fit in one byte, hence at
        // most 255 each. The zero-length block pushed after the loop ends the frame's data.
        for (size_t at = 0; at < stream.size(); at += 255) {
            const size_t n = std::min<size_t>(255, stream.size() - at);
            out.push_back(uint8_t(n));
            out.insert(out.end(), stream.begin() + std::ptrdiff_t(at), stream.begin() + std::ptrdiff_t(at + n));
        }
        out.push_back(0);
    }
    out.push_back(0x3B);
    return out;
}

// The stream is a temporary, so the file is flushed and closed when the statement ends and can be
// read as soon as this returns. An existing file is replaced.
void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Builds options titled "option 0", "option 1" and so on. The last argument is the picture name;
// left empty here, it gives tiles without pictures.
std::vector<RHAVUIEffectRef> optionsOfCount(size_t count) {
    std::vector<RHAVUIEffectRef> options;
    for (size_t i = 0; i < count; ++i)
        options.push_back(RHAVUIEffect::initWithImage("o" + std::to_string(i), "option " + std::to_string(i), std::nullopt));
    return options;
}

// Holds what the tests share: the service double, a visible window, a tap driver and one recording
// host. Strips made in the same test all report to that one host, so tests that build several must
// clear or account for earlier taps.
class OptionStripTest : public ApiServerTest {
protected:
    // A round trip to the loopback double, on a loaded two-core sanitizer run, gets a minute.
    static bool waitFor(const std::function<bool()>& done, double seconds = 60.0) {
        // The qualified name matters: an unqualified call would find this function again and
        // recurse without end.
        return ApiServerTest::waitFor(done, seconds);
    }
    void SetUp() override {
        // The base set-up runs first because the API double below is built on `double_`.
        ApiServerTest::SetUp();
        RunLoop::resetMainForTesting(true);  // the review rule runs on the virtual clock
        api_ = std::make_unique<OlderApiDouble>(*double_);
        RHSessionToken::setProvider([] { return std::string("session-token"); });
        RHUserBasic::currentUser()->setUserId("900");
        // This public id comes back in the unlock test, which expects each stored task row to
        // belong to a user with the bid "me".
        RHUserBasic::currentUser()->setBid("me");
        registerCaptureScenes();
        CaptureSeams::resetForTesting();
        // Opening a URL always succeeds. Whether one can be opened is read from the fixture's flag
        // at the time of the question, so a test can switch Instagram on or off between cases.
        Application::shared().setUrlOpener([](const std::string&) { return true; },
                                           [this](const std::string&) { return instagramInstalled_; });
        window_->setRootViewController(ViewController::make());
        window_->makeKeyAndVisible();
    }
    void TearDown() override {
        CaptureSeams::resetForTesting();
        resetPipeline();
        // Released before the base tear-down because it refers to `double_`.
        api_.reset();
        ApiServerTest::TearDown();
    }

    // Makes a strip from the storyboard and puts it in the window. Type, locks, options and
    // delegate are all set before the view is first asked for, so the tiles are built from them.
    // The strip is not removed afterwards: later strips in the same test are laid over it at the
    // same frame.
    std::shared_ptr<RHControlHUBScrollViewController> strip(int64_t type, std::optional<std::vector<int64_t>> locked,
                                                            size_t count) {
        auto s = std::dynamic_pointer_cast<RHControlHUBScrollViewController>(Storyboard::instantiateViewControllerWithIdentifier(
            AppStoryboard::mainStoryboard(), RHControlHUBScrollViewController::kSceneIdentifier));
        s->setType(type);
        s->setLockedIndex(std::move(locked));
        s->setOptions(optionsOfCount(count));
        s->setDelegate(host_);
        auto root = window_->rootViewController();
        root->addChildViewController(s);
        root->view()->addSubview(s->view());
        s->view()->setFrame(Rect(0, 300, 320, 100));
        // Lets work posted to the main queue finish, so callers can read the tiles straight away.
        RunLoop::main().runUntilIdle();
        return s;
    }
    // Collects indexes reported by the tiles themselves, as a set, so comparisons do not depend on
    // tile order.
    static std::set<uint64_t> lockedTiles(const RHControlHUBScrollViewController& s) {
        std::set<uint64_t> out;
        for (const auto& tile : s.optionsVCArray())
            if (tile->isLocked()) out.insert(tile->index());
        return out;
    }
    // Marks a task as completed by saving a row for it. Call it before strip() so the new tiles
    // see the row. A failed assertion here leaves only this helper, not the calling test.
    void storeTask(int32_t task) {
        auto row = *UserTask::insertInManagedObjectContext(*AppContext::remoteContext());
        row->setTaskIDValue(task);
        ASSERT_TRUE(AppContext::remoteContext()->saveToPersistentStoreAndWait().ok());
    }
    Status tapTile(RHControlHUBScrollViewController& s, size_t index) {
        auto tile = s.optionsVCArray().at(index)->view();
        // The strip shows 320 points and a tile is 75 wide, so tile 11 at x = 825 has to be
        // scrolled in before it can be hit. The scroll is not animated, so the tile is in place
        // for the tap on the next line.
        s.optionsScrollView()->scrollRectToVisible(tile->frame(), false);
        return driver_.tap(*tile);
    }
    // Delivers the return to the foreground and drains its handlers. Time spent away is not
    // included: tests move the clock with advance() first.
    void foreground() {
        Application::shared().postWillEnterForeground();
        RunLoop::main().runUntilIdle();
    }
    size_t completeCalls() const { return double_->service().requestsTo(kCompletePath).size(); }
    // Waits for the task call and for its answer's effect: the completed-task row stored.
    void waitForRecordedTask(size_t calls, int32_t task) {
        // Waits with >= so that extra calls do not hang it; callers check the exact count. The
        // second wait is needed because the request is counted before its answer has been handled.
        EXPECT_TRUE(waitFor([&] { return completeCalls() >= calls; }));
        EXPECT_TRUE(waitFor([&] { return !UserTask::isUserTaskLocked(task); })) << "task " << task << " never recorded";
    }

    std::unique_ptr<OlderApiDouble> api_;
    std::shared_ptr<Window> window_ = std::make_shared<Window>();
    // Built from `window_`, so it must stay declared after it.
    UITestDriver driver_{window_.get()};
    std::shared_ptr<RecordingStripHost> host_ = std::make_shared<RecordingStripHost>();
    bool instagramInstalled_ = true;
    size_t reviewsOpened() const {
        size_t n = 0;
        // rfind with position 0 matches only at the start of the URL, and the comparison adds 1 or
        // 0 to the count.
        for (const auto& url : Application::shared().openedUrls()) n += url.rfind("https://store.reelhop.example/", 0) == 0;
        return n;
    }
};

// Builds one strip per row and compares its tiles with the expected locks. Task 3 frees tile 11 of
// type 1 and task 1 frees tile 2 of type 2, leaving tile 3 locked. A locked position beyond the
// last tile has no effect, as with 11 among six options.
TEST_F(OptionStripTest, LocksFollowTheStripTypeThePositionAndTheStoredTasks) {
    struct Case {
        const char* name;
        int64_t type;
        std::optional<std::vector<int64_t>> lockedIndex;
        size_t options;
        std::vector<int32_t> stored;
        std::set<uint64_t> locked;
    };
    const std::vector<Case> cases = {
        {"thirteen colour filters", 1, std::vector<int64_t>{11}, 13, {}, {11}},
        {"six colour filters have no cello", 1, std::vector<int64_t>{11}, 6, {}, {}},
        {"cello unlocked by its task", 1, std::vector<int64_t>{11}, 13, {3}, {}},
        {"time effects", 2, std::vector<int64_t>{2, 3}, 4, {}, {2, 3}},
        {"time trap unlocked", 2, std::vector<int64_t>{2, 3}, 4, {1}, {3}},
        {"no locked positions given", 2, std::vector<int64_t>{}, 4, {}, {}},
        {"locked positions never set", 2, std::nullopt, 4, {}, {}},
        {"voice presets never lock", 0, std::vector<int64_t>{2, 3}, 6, {}, {}},
    };
    for (const auto& c : cases) {
        // Stored before the strip is made, since the locks are expected to be right from the start
        // without any later refresh.
        for (int32_t task : c.stored) storeTask(task);
        auto s = strip(c.type, c.lockedIndex, c.options);
        EXPECT_EQ(s->optionsVCArray().size(), c.options) << c.name;
        EXPECT_EQ(lockedTiles(*s), c.locked) << c.name;
        for (const auto& tile : s->optionsVCArray()) {
            auto badge = tile->view()->viewWithTag(RHControlHUBItemViewController::kLockBadgeTag);
            EXPECT_EQ(badge != nullptr, tile->isLocked()) << c.name << " " << tile->index();
            if (badge) {
                // The 20-point badge ends at x = 73, two points short of the 75-point tile's right
                // edge.
                EXPECT_EQ(badge->frame(), Rect(53, 5, 20, 20));
            }
            // Tiles stand side by side from the left, so tile 11 starts at 825 and 13 tiles give a
            // content width of 975. A fresh strip selects tile 0.
            EXPECT_EQ(tile->view()->frame(), Rect(75.0 * double(tile->index()), 0, 75, 100));
            EXPECT_EQ(tile->isSelected(), tile->index() == 0);
        }
        EXPECT_EQ(s->optionsScrollView()->contentSize(), (Size{75.0 * double(c.options), 100}));
        // Each test case starts from no completed tasks.
        auto rows = AppContext::remoteContext()->fetch<UserTask>(FetchRequest("UserTask"));
        ASSERT_TRUE(rows.ok());
        for (const auto& row : *rows) ASSERT_TRUE(AppContext::remoteContext()->deleteObject(row).ok());
        ASSERT_TRUE(AppContext::remoteContext()->saveToPersistentStoreAndWait().ok());
    }
}

TEST_F(OptionStripTest, AnEmptyListBuildsNoTilesAndOptionsWithoutPicturesShowNone) {
    auto empty = strip(1, std::vector<int64_t>{11}, 0);
    EXPECT_TRUE(empty->optionsVCArray().empty());
    EXPECT_EQ(empty->optionsScrollView()->contentSize().width, 0);

    auto s = strip(0, std::nullopt, 2);
    EXPECT_EQ(s->optionsVCArray()[1]->optionImageView()->image(), nullptr);
    EXPECT_EQ(s->optionsVCArray()[1]->optionTitle()->text(), "option 1");
    // The red line marks the selection: hidden on tile 1, shown on tile 0, which starts selected.
    EXPECT_TRUE(s->optionsVCArray()[1]->redLineView()->isHidden());
    EXPECT_FALSE(s->optionsVCArray()[0]->redLineView()->isHidden());
}

// Tile pictures by name come through the animated loader: the bundle's GIF of that name plays
// (its frames and delays) before a plain picture of the same name; without a GIF, or with one that
// does not decode, the plain picture shows.
TEST_F(OptionStripTest, TilePicturesPreferTheBundlesAnimatedGif) {
    TempDir resources;
    std::filesystem::create_directories(resources.file("Images"));
    const std::array<Rgb255, 4> palette = {Rgb255{255, 0, 0}, Rgb255{0, 255, 0}, Rgb255{0, 0, 255}, Rgb255{255, 255, 255}};
    auto filled = [](uint8_t index) { return std::vector<uint8_t>(6 * 4, index); };
    // Three solid frames in red, green and blue with delays of 10, 30 and 20 hundredths. All
    // differ, so a wrong frame order or a mixed-up delay would show in the checks below.
    writeBytes(resources.file("Images/spin.gif"), gifBytes(6, 4, palette, {{filled(0), 10}, {filled(1), 30}, {filled(2), 20}}));
    auto png = [&](const std::string& name, Color colour) {
        auto bytes = ImageCodec::encodePNG(*Image::filledWithColor(colour, Size{6, 4}, 1));
        ASSERT_TRUE(bytes.ok());
        writeBytes(resources.file("Images/" + name + ".png"), *bytes);
    };
    // Black appears in no frame of the GIF, so it would reveal that the plain picture had been
    // chosen.
    png("spin", Color::black());
    png("still", Color::rgba(0, 0, 1));
    png("broken", Color::rgba(0, 1, 0));
    // Has the right signature but ends after 9 bytes, inside the 7-byte screen description that
    // follows it, so decoding fails past the signature check.
    writeBytes(resources.file("Images/broken.gif"), {'G', 'I', 'F', '8', '9', 'a', 1, 2, 3});
    const char* before = std::getenv("REELHOP_RESOURCES");
    // Copied into a string because the pointer from getenv may no longer be valid once setenv
    // changes the variable.
    const std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
    ::setenv("REELHOP_RESOURCES", resources.path().c_str(), 1);
    // Drops what was looked up under the previous folder, so the names below resolve against the
    // temporary one.
    Bundle::resetForTesting();
    clearNamedImageCacheForTesting();

    std::vector<RHAVUIEffectRef> options;
    for (const char* name : {"spin", "still", "broken", "missing"})
        options.push_back(RHAVUIEffect::initWithImage(name, name, std::string(name)));
    // Assembled by hand because strip() makes options without picture names.
    auto s = std::dynamic_pointer_cast<RHControlHUBScrollViewController>(Storyboard::instantiateViewControllerWithIdentifier(
        AppStoryboard::mainStoryboard(), RHControlHUBScrollViewController::kSceneIdentifier));
    s->setType(0);
    s->setOptions(options);
    s->setDelegate(host_);
    window_->rootViewController()->addChildViewController(s);
    window_->rootViewController()->view()->addSubview(s->view());
    RunLoop::main().runUntilIdle();
    auto picture = [&](size_t i) { return s->optionsVCArray().at(i)->optionImageView()->image(); };

    ImagePtr spin = picture(0);
    ASSERT_TRUE(spin);
    ASSERT_TRUE(spin->isAnimated()) << "the GIF, not spin.png";
    EXPECT_EQ(spin->frameCount(), 3u);
    ASSERT_EQ(spin->frameDurations().size(), 3u);
    EXPECT_NEAR(spin->frameDurations()[0], 0.1, 1e-3);
    EXPECT_NEAR(spin->frameDurations()[1], 0.3, 1e-3);
    EXPECT_NEAR(spin->frameDurations()[2], 0.2, 1e-3);
    // The image's own bitmap is its first frame, so red is checked here and only frames 1 and 2
    // are fetched in the loop.
    EXPECT_EQ(spin->bitmap().colorAt(2, 2), Color::rgba(1, 0, 0));
    for (const auto& [index, colour] : {std::pair<size_t, Color>{1, Color::rgba(0, 1, 0)}, {2, Color::rgba(0, 0, 1)}}) {
        auto frame = spin->frameAtIndex(index);
        ASSERT_TRUE(frame.ok() && *frame) << index;
        EXPECT_EQ((*frame)->bitmap().colorAt(2, 2), colour) << index;
    }
    for (size_t i : {1u, 2u}) {
        ASSERT_TRUE(picture(i)) << i;
        EXPECT_FALSE(picture(i)->isAnimated());
    }
    EXPECT_EQ(picture(1)->bitmap().colorAt(2, 2), Color::rgba(0, 0, 1));
    EXPECT_EQ(picture(2)->bitmap().colorAt(2, 2), Color::rgba(0, 1, 0)) << "a GIF that does not decode: the plain picture";
    EXPECT_EQ(picture(3), nullptr);

    s->view()->removeFromSuperview();
    s->removeFromParentViewController();
    // Restores the earlier value, or removes the variable if there was none, then clears the
    // caches so later tests do not get pictures from the temporary folder.
    if (saved) ::setenv("REELHOP_RESOURCES", saved->c_str(), 1);
    else ::unsetenv("REELHOP_RESOURCES");
    Bundle::resetForTesting();
    clearNamedImageCacheForTesting();
    clearAnimatedImageNamedCacheForTesting();
}

// Taps three kinds of tile in turn: the selected one reports nothing, an unlocked one moves the
// selection and tells the host, a locked one only opens the prompt.
TEST_F(OptionStripTest, TapsSelectUnlockedTilesAndLockedOnesOnlyPrompt) {
    auto s = strip(2, std::vector<int64_t>{2, 3}, 4);
    ASSERT_TRUE(tapTile(*s, 0).ok());  // already selected
    EXPECT_TRUE(host_->taps.empty());
    ASSERT_TRUE(tapTile(*s, 1).ok());
    EXPECT_EQ(host_->taps, (std::vector<uint64_t>{1}));
    EXPECT_EQ(s->selectedIndex(), 1);
    EXPECT_TRUE(s->optionsVCArray()[1]->isSelected());
    EXPECT_FALSE(s->optionsVCArray()[0]->isSelected());

    ASSERT_TRUE(tapTile(*s, 3).ok());  // locked: the prompt, never the host
    EXPECT_EQ(host_->taps.size(), 1u);
    // The strip remembers which locked tile was tapped, so a later unlock knows where to apply.
    EXPECT_EQ(s->selectedLockIndex(), 3u);
    auto alert = AlertView::topAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->title(), "relativity");
    EXPECT_EQ(alert->buttonTitles(), (std::vector<std::string>{"cancel", "unlock"}));
    EXPECT_FALSE(s->optionsVCArray()[3]->isSelected());
}

// Changes made by the host take another path than taps: the new mark appears only after the main
// queue runs, and the host is not told of its own change.
TEST_F(OptionStripTest, TheHostMovesTheSelectionMarkAndRefreshesTheTiles) {
    auto s = strip(1, std::vector<int64_t>{11}, 3);
    s->setSelectedIndex(2);
    s->viewWillAppear(false);
    EXPECT_TRUE(s->optionsVCArray()[0]->isSelected());  // posted to the main queue
    RunLoop::main().runUntilIdle();
    EXPECT_TRUE(s->optionsVCArray()[2]->isSelected());
    EXPECT_FALSE(s->optionsVCArray()[0]->isSelected());
    EXPECT_TRUE(host_->taps.empty());

    auto picture = Image::fromBitmap(Bitmap(4, 4, Color::white()));
    // The strip holds shared option objects, so edits reach them directly, but the tiles show them
    // only after updateImages(), which leaves the selection on tile 2.
    s->options()[1]->setDisplayName(std::string("renamed"));
    s->options()[1]->setImage(picture);
    s->updateImages();
    EXPECT_EQ(s->optionsVCArray()[1]->optionTitle()->text(), "renamed");
    EXPECT_EQ(s->optionsVCArray()[1]->optionImageView()->image(), picture);
    EXPECT_TRUE(s->optionsVCArray()[2]->isSelected());
}

// Runs each unlock from tap to stored row. The lock opens on the return to the foreground, not on
// the button press. For the time trap the stay away also counts: 3 s is too short, 6 s is enough,
// while the others unlock after 1 s.
TEST_F(OptionStripTest, UnlocksOnTheReturnToTheForeground) {
    struct Case {
        const char* name;
        int64_t type;
        size_t tile;
        int32_t task;
        const char* title;
        const char* button;  // pressed in the prompt
        bool instagram;
        double awaySeconds;
        bool unlocks;
    };
    const std::vector<Case> cases = {
        {"cello", 1, 11, 3, "Cello Filter", "unlock now", true, 1, true},
        {"cello without Instagram", 1, 11, 3, "Cello Filter", "unlock now", false, 1, true},
        {"time trap back after 3 s", 2, 2, 1, "time trap", "unlock", true, 3, false},
        {"time trap back after 6 s", 2, 2, 1, "time trap", "unlock", true, 6, true},
        {"cello cancelled", 1, 11, 3, "Cello Filter", "cancel", true, 1, false},
        {"relativity", 2, 3, 2, "relativity", "unlock", true, 1, true},
    };
    // Requests add up over the whole test, so this carries the expected total from case to case
    // and rises only for rows that unlock.
    size_t calls = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        instagramInstalled_ = c.instagram;
        host_->taps.clear();
        // Opened URLs also add up, so the checks below compare with this starting count.
        const size_t opened = Application::shared().openedUrls().size();
        auto s = strip(c.type, c.type == 1 ? std::vector<int64_t>{11} : std::vector<int64_t>{2, 3}, 13);
        ASSERT_TRUE(s->optionsVCArray()[c.tile]->isLocked());
        ASSERT_TRUE(tapTile(*s, c.tile).ok());
        ASSERT_NE(AlertView::topAlert(), nullptr);
        EXPECT_EQ(AlertView::topAlert()->title(), c.title);
        ASSERT_TRUE(driver_.pressAlertButton(c.button).ok());
        if (c.title == std::string("Cello Filter") && c.button != std::string("cancel")) {
            if (c.instagram) {
                ASSERT_EQ(Application::shared().openedUrls().size(), opened + 1);
                EXPECT_EQ(Application::shared().openedUrls().back(), "instagram://user?username=reelhop");
                EXPECT_TRUE(driver_.toastTexts().empty());
            } else {
                // Without Instagram no URL is opened and a toast says so, yet the return to the
                // foreground still unlocks the tile.
                EXPECT_EQ(Application::shared().openedUrls().size(), opened);
                EXPECT_EQ(driver_.toastTexts(), (std::vector<std::string>{"instagram is not installed"}));
            }
        }
        RunLoop::main().advance(c.awaySeconds);
        foreground();
        if (!c.unlocks) {
            EXPECT_TRUE(s->optionsVCArray()[c.tile]->isLocked());
            // An early return also clears the start time. If it stayed, the second return would
            // count 3 + 10 = 13 s and unlock the time trap without a new tap.
            EXPECT_FALSE(s->rateTime().has_value());
            RunLoop::main().advance(10);
            foreground();  // a later return without a new tap changes nothing
            EXPECT_TRUE(s->optionsVCArray()[c.tile]->isLocked());
            EXPECT_TRUE(host_->taps.empty());
            drain(0.1);
            EXPECT_EQ(completeCalls(), calls);
            EXPECT_TRUE(UserTask::isUserTaskLocked(c.task));
            continue;
        }
        EXPECT_FALSE(s->optionsVCArray()[c.tile]->isLocked());
        EXPECT_EQ(s->optionsVCArray()[c.tile]->view()->viewWithTag(RHControlHUBItemViewController::kLockBadgeTag), nullptr);
        EXPECT_TRUE(s->optionsVCArray()[c.tile]->isSelected());
        // The unlocked tile is also selected and reported to the host, as if tapped. The
        // remembered lock index goes back to 0.
        EXPECT_EQ(host_->taps, (std::vector<uint64_t>{c.tile}));
        EXPECT_EQ(s->selectedLockIndex(), 0u);
        // Raised before the wait, so an earlier case's request cannot satisfy it. The equality
        // after it shows that this unlock sent exactly one call.
        waitForRecordedTask(++calls, c.task);
        EXPECT_EQ(completeCalls(), calls);
        EXPECT_FALSE(UserTask::isUserTaskLocked(c.task));
        foreground();  // nothing more
        drain(0.1);
        EXPECT_EQ(completeCalls(), calls);
        EXPECT_EQ(host_->taps.size(), 1u);
        auto rows = *AppContext::remoteContext()->fetch<UserTask>(FetchRequest("UserTask"));
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0]->taskIDValue(), c.task);
        EXPECT_NE(rows[0]->user(), nullptr);
        EXPECT_EQ(rows[0]->user()->bid(), std::optional<std::string>("me"));
        // Removes the completed task, or the next case using the same tile would start unlocked
        // and fail its first assertion.
        ASSERT_TRUE(AppContext::remoteContext()->deleteObject(rows[0]).ok());
        ASSERT_TRUE(AppContext::remoteContext()->saveToPersistentStoreAndWait().ok());
    }
    // One for each time trap row: the page opens on the button press, so the return after 3 s
    // counts too.
    EXPECT_EQ(reviewsOpened(), 2u);
}

// The strip unlocks at once, without waiting for the service. A refusal does not lock it again,
// but no row is stored, so the next strip starts with the tile locked.
TEST_F(OptionStripTest, ARefusedTaskUnlocksOnlyTheRunningStrip) {
    double_->answer("PUT", kCompletePath, ServiceDouble::failure("30001", "no"));
    // The refusal's only trace is the strip's warning: it tells when the answer has been handled.
    StripLogWatch refused("the service did not record task 3");
    auto s = strip(1, std::vector<int64_t>{11}, 13);
    ASSERT_TRUE(tapTile(*s, 11).ok());
    ASSERT_TRUE(driver_.pressAlertButton("unlock now").ok());
    foreground();
    EXPECT_FALSE(s->optionsVCArray()[11]->isLocked());
    // Must come before the checks for a missing row: until the answer is handled, an absent row
    // would prove nothing.
    EXPECT_TRUE(waitFor([&] { return refused.seen(); })) << "the refusal never came back";
    EXPECT_EQ(completeCalls(), 1u);
    EXPECT_TRUE(UserTask::isUserTaskLocked(3));
    EXPECT_TRUE(AppContext::remoteContext()->fetch<UserTask>(FetchRequest("UserTask"))->empty());
    auto again = strip(1, std::vector<int64_t>{11}, 13);
    EXPECT_TRUE(again->optionsVCArray()[11]->isLocked());
}

// The public id becomes the card's file name. An id that is empty, holds a slash or a line break,
// or is ".." leads to neither a file nor a share.
TEST_F(OptionStripTest, TheProfileCardIsWrittenOnlyUnderAPlainPublicId) {
    auto sharing = std::make_shared<RecordingSharing>();
    CaptureSeams::setSharing(sharing);
    auto s = strip(2, std::vector<int64_t>{2, 3}, 4);
    const std::string folder = AppFileManager::privateDataPath();
    struct Case {
        std::string bid;
        bool written;
    };
    for (const Case& c : {Case{"ab12", true}, Case{"../x", false}, Case{"a/b", false}, Case{"", false},
                          Case{"..", false}, Case{std::string("a\nb"), false}}) {
        auto row = RHUserBasic::currentUser()->userLocalData();
        ASSERT_NE(row, nullptr);
        row->setBid(c.bid);
        const size_t shared = sharing->shares.size();
        // Counts the folder's entries before and after, so a file under an unexpected name is
        // noticed too. Each count needs new iterators, as they can be walked only once.
        const auto before = std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator());
        s->shareReelhopToSocial(kRHShareTypeInstagram);
        const auto after = std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator());
        if (!c.written) {
            EXPECT_EQ(after, before) << c.bid;
            EXPECT_EQ(sharing->shares.size(), shared) << c.bid;
            // "../x" joined to the folder would end up one level higher, where the entry count
            // does not look.
            EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(folder).parent_path() / "x.png"));
            continue;
        }
        EXPECT_TRUE(std::filesystem::exists(folder + "/ab12.png"));
        ASSERT_EQ(sharing->shares.size(), shared + 1);
        EXPECT_EQ(sharing->shares.back().type, kRHShareTypeInstagram);
        EXPECT_EQ(sharing->shares.back().path, folder + "/ab12.png");
        EXPECT_EQ(sharing->shares.back().link, "https://www.reelhop.example/download");
        EXPECT_TRUE(sharing->shares.back().isProfile);
    }

    // Without the sharing pipeline the card is still written, and nothing is shared.
    CaptureSeams::resetForTesting();
    // A new id, so the file found below cannot be the one left by the "ab12" case.
    RHUserBasic::currentUser()->userLocalData()->setBid("cd34");
    s->shareReelhopToSocial(kRHShareTypeWeChatMoments);
    EXPECT_TRUE(std::filesystem::exists(folder + "/cd34.png"));
}

}  // namespace
}  // namespace rh::test
