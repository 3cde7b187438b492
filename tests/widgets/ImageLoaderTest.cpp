/*
 * Loads pictures into image views from a local HTTP server, from files and from the caches, and
 * checks what the view shows, how often the completion runs and how many requests were made. A
 * load looks in memory first, then on disk, then asks the network, and the tests empty or fill one
 * store at a time to force a given step. Answers arrive on the main loop, so a test must turn that
 * loop with waitFor or settle before it looks at a network or disk result. Memory hits and local
 * files are checked straight after the call. The fixture makes new caches for each test.
 */
#include <gtest/gtest.h>

#include <thread>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

#include "common/CachePaths.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/AppFolders.h"
#include "platform/foundation/Application.h"
#include "platform/foundation/Device.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Window.h"
#include "support/TempDir.h"
#include "support/TestHome.h"
#include "support/net/LoopbackServer.h"
#include "widgets/ImageLoader.h"
#include "common/CommonSeams.h"

namespace rh {
namespace {

namespace fs = std::filesystem;

// Returns a string because the server's bodies and the file writer take strings; the bytes may
// include zeros, so the length comes from the vector.
std::string loaderPng(int w, int h, Color color) {
    auto bytes = *ImageCodec::encodePNG(*Image::fromBitmap(Bitmap(w, h, color)));
    return std::string(bytes.begin(), bytes.end());
}

std::string loaderJpeg(int w, int h) {
    auto bytes = *ImageCodec::encodeJPEG(*Image::fromBitmap(Bitmap(w, h, Color::rgb255(200, 30, 30))), 0.9);
    return std::string(bytes.begin(), bytes.end());
}

// Makes one frame per duration, with a red of 40 times its index so that the frames differ: three
// durations give 0, 40 and 80. More than seven frames would push red past 255.
std::string loaderAnimatedWebp(int w, int h, std::vector<double> durations) {
    std::vector<ImagePtr> frames;
    for (size_t i = 0; i < durations.size(); ++i)
        frames.push_back(Image::fromBitmap(Bitmap(w, h, Color::rgb255(int(40 * i), 100, 200))));
    auto bytes = *ImageCodec::encodeAnimatedWebP(frames, durations, 1.0);
    return std::string(bytes.begin(), bytes.end());
}

// Creates the parent folders first. The stream is a temporary, so the file is written out and
// closed by the time this returns.
void writeLoaderFile(const std::string& path, const std::string& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// Serves pictures registered by path, each after an optional delay, counting requests per path.
class ImageLoaderTest : public test::TestHomeTest {
protected:
    // Filled by position in the tests: body, type, status, delay. Those left out at the end keep
    // the defaults of a good PNG answer sent at once.
    struct Served {
        std::string body;
        std::string contentType = "image/png";
        int status = 200;
        double delay = 0;
    };

    void SetUp() override {
        ImageCaches::resetForTesting();
        ImageCaches::setUp();
        // Runs on the server's own threads while the test may be registering more pictures, so the
        // map is read under the mutex.
        server_.route("GET", "/p/.*", [this](const httplib::Request& req, httplib::Response& res) {
            Served served;
            {
                std::lock_guard lock(mutex_);
                auto it = served_.find(req.path);
                if (it == served_.end()) {
                    res.status = 404;
                    return;
                }
                // Copied so that the lock can be dropped before the delay. Sleeping with the lock
                // held would make slow answers wait for one another, and downloads could not
                // overlap.
                served = it->second;
            }
            if (served.delay > 0) server_.sleepFor(served.delay);
            res.status = served.status;
            res.set_content(served.body, served.contentType);
        });
        window_->makeKeyAndVisible();
    }
    void TearDown() override { ImageCaches::resetForTesting(); }

    // Registers the answer and returns the full URL to load. Serving the same path again replaces
    // the earlier answer.
    std::string serve(const std::string& path, Served served) {
        std::lock_guard lock(mutex_);
        served_[path] = std::move(served);
        return server_.url(path);
    }
    // Adds the comparison itself, 1 for a match and 0 otherwise.
    size_t requestsFor(const std::string& path) const {
        size_t n = 0;
        for (auto& r : server_.requests()) n += r.path == path;
        return n;
    }
    // The window keeps the view alive, so dropping the returned pointer does not free it. A test
    // about a freed view has to make its own.
    std::shared_ptr<ImageView> makeView() {
        auto view = std::make_shared<ImageView>(Rect(0, 0, 100, 100));
        window_->addSubview(view);
        return view;
    }
    // Turns the main loop until `pred` holds (real waits for the network; the clock stays).
    static bool waitFor(const std::function<bool()>& pred) { return RunLoop::main().runUntil(pred, 10); }
    // Lets everything in flight settle: the network, the global queue and the main loop.
    static void settle() { RunLoop::main().runUntil([] { return false; }, 0.4); }

    // Guards served_, which the test writes and the server's threads read.
    std::mutex mutex_;
    std::map<std::string, Served> served_;
    // Declared after what its handler reads, so it stops (joining its workers) before those go.
    test::LoopbackServer server_;
    std::shared_ptr<Window> window_ = std::make_shared<Window>(Rect(0, 0, 375, 667));
    // Tests compare it by pointer, so a view showing it is known to show this very picture and not
    // another white one.
    ImagePtr placeholder_ = Image::filledWithColor(Color::white(), Size(4, 4));
};

// What a completion reported. One call with a null image means a load that failed; no call at all
// means a load that was replaced, refused or had no location.
struct LoadRecord {
    int calls = 0;
    ImagePtr image;
};

// The returned function shares ownership of the record, so an answer that comes late still has
// somewhere to write.
std::function<void(ImagePtr)> recordInto(const std::shared_ptr<LoadRecord>& record) {
    return [record](ImagePtr image) {
        ++record->calls;
        record->image = std::move(image);
    };
}

TEST_F(ImageLoaderTest, NoLocationShowsThePlaceholderAndNeverCalls) {
    auto view = makeView();
    // Starts with another picture, so that both the change to the placeholder and the change to
    // nothing can be seen.
    view->setImage(Image::filledWithColor(Color::black(), Size(2, 2)));
    auto record = std::make_shared<LoadRecord>();
    loadImageWithImageURLString(*view, std::nullopt, placeholder_, recordInto(record));
    EXPECT_EQ(view->image(), placeholder_);
    loadImageWithImageURLString(*view, std::nullopt, nullptr, recordInto(record));
    EXPECT_EQ(view->image(), nullptr);
    // A call that must not happen can't be waited for; time is given for it to show up instead.
    settle();
    EXPECT_EQ(record->calls, 0);
}

TEST_F(ImageLoaderTest, LocationsAreRoutedByTheirBeginningAndEnding) {
    std::string webp = serve("/p/cover.webp", {loaderAnimatedWebp(8, 8, {0.1, 0.1}), "image/webp"});
    std::string jpeg = serve("/p/cover.jpg", {loaderJpeg(8, 8), "image/jpeg"});
    // The server finds this under the same path, since the query is kept apart from the request
    // path. For the loader the location no longer ends in ".webp", which moves it to the ordinary
    // cache.
    std::string webpWithQuery = webp + "?v=2";
    struct Case {
        std::string location;
        // Which of the two caches must hold the picture afterwards. Both are asked, so a picture
        // stored in the two of them fails as well.
        bool animatedCache;
        bool shows;
    };
    std::vector<Case> cases = {
        {webp, true, true},
        {webpWithQuery, false, true},
        {jpeg, false, true},
        // An upper-case scheme is no "http": a file path that names nothing.
        {"HTTP://127.0.0.1:" + std::to_string(server_.port()) + "/p/cover.jpg", false, false},
    };
    for (auto& c : cases) {
        auto view = makeView();
        auto record = std::make_shared<LoadRecord>();
        loadImageWithImageURLString(*view, c.location, placeholder_, recordInto(record));
        if (c.shows) {
            ASSERT_TRUE(waitFor([&] { return record->calls == 1; })) << c.location;
            ASSERT_NE(record->image, nullptr) << c.location;
            EXPECT_EQ(view->image(), record->image);
            EXPECT_EQ(ImageCaches::animatedImageCache()->memoryImageForURL(c.location) != nullptr, c.animatedCache)
                << c.location;
            EXPECT_EQ(ImageCaches::imageCache()->memoryImageForURL(c.location) != nullptr, !c.animatedCache)
                << c.location;
        } else {
            settle();
            EXPECT_EQ(record->calls, 0) << c.location;
            EXPECT_EQ(view->image(), nullptr) << c.location;  // a file path sets no placeholder
        }
    }
    EXPECT_EQ(server_.requestCount(), 3u);  // the form with a query is a URL of its own
}

TEST_F(ImageLoaderTest, FilesAreDecodedOnlyInsideTheHomeOrBundle) {
    std::string good = AppFolders::home() + "/pictures/a.png";
    writeLoaderFile(good, loaderPng(6, 3, Color::rgb255(1, 2, 3)));
    std::string bad = AppFolders::home() + "/pictures/bad.png";
    writeLoaderFile(bad, "not a picture");
    test::TempDir outsideDir;
    std::string outside = outsideDir.path() + "/x.png";
    writeLoaderFile(outside, loaderPng(6, 3, Color::white()));
    std::string link = AppFolders::home() + "/pictures/link.png";
    // The link's path lies inside the home folder but its target does not, so looking at the text
    // of the path is not enough to refuse it.
    fs::create_symlink(outside, link);
    // Begins with the home folder and then climbs out: the first ".." leads back to home, the
    // second to the folder that holds it.
    std::string dotted = AppFolders::home() + "/pictures/../../" + fs::path(outsideDir.path()).filename().string() +
                         "/x.png";

    auto view = makeView();
    auto record = std::make_shared<LoadRecord>();
    loadImageWithImageURLString(*view, good, placeholder_, recordInto(record));
    ASSERT_EQ(record->calls, 1);  // on the spot
    ASSERT_NE(view->image(), nullptr);
    EXPECT_EQ(view->image()->pixelWidth(), 6);
    ImagePtr shown = view->image();
    // The view already shows a good picture and the record stands at 1, so a refused path must
    // change neither: no clearing, no placeholder, no completion.
    for (const std::string& refused : {bad, outside, link, dotted, std::string("/etc/passwd"), std::string("")}) {
        loadImageWithImageURLString(*view, refused, placeholder_, recordInto(record));
        EXPECT_EQ(view->image(), shown) << refused;
        EXPECT_EQ(record->calls, 1) << refused;
    }
}

TEST_F(ImageLoaderTest, NetworkImagesFadeInAndCachedOnesAppearAtOnce) {
    std::string url = serve("/p/fade.png", {loaderPng(10, 10, Color::rgb255(0, 128, 0))});
    auto view = makeView();
    auto record = std::make_shared<LoadRecord>();
    loadImageWithImageURLString(*view, url, placeholder_, recordInto(record));
    EXPECT_EQ(view->image(), placeholder_);
    ASSERT_TRUE(waitFor([&] { return record->calls == 1; }));
    // The presentation layer has the opacity drawn at this moment, while alpha() is already the
    // final value. waitFor does not move the animation clock, so the fade is still at its start
    // here.
    EXPECT_DOUBLE_EQ(view->layer().presentation().opacity, kNetworkFadeStartAlpha);
    EXPECT_DOUBLE_EQ(view->alpha(), 1.0);
    // Moves the clock by hand. The fade is still under way after 0.1 and done after 0.21 in all.
    RunLoop::main().advance(0.1);
    double midway = view->layer().presentation().opacity;
    EXPECT_GT(midway, 0.3);
    EXPECT_LT(midway, 1.0);
    RunLoop::main().advance(0.11);
    EXPECT_DOUBLE_EQ(view->layer().presentation().opacity, 1.0);

    // From memory: shown inside the call, no fade.
    auto second = makeView();
    auto again = std::make_shared<LoadRecord>();
    loadImageWithImageURLString(*second, url, placeholder_, recordInto(again));
    // Checked without turning the main loop, so the completion must have run inside the call.
    EXPECT_EQ(again->calls, 1);
    EXPECT_EQ(second->image(), record->image);
    EXPECT_DOUBLE_EQ(second->layer().presentation().opacity, 1.0);

    // From disk after the memory store was emptied: no fade either.
    ImageCaches::imageCache()->clearMemory();
    auto third = makeView();
    auto fromDisk = std::make_shared<LoadRecord>();
    loadImageWithImageURLString(*third, url, placeholder_, recordInto(fromDisk));
    ASSERT_TRUE(waitFor([&] { return fromDisk->calls == 1; }));
    EXPECT_DOUBLE_EQ(third->layer().presentation().opacity, 1.0);
    // One request for three showings: the second came from memory and the third from disk.
    EXPECT_EQ(requestsFor("/p/fade.png"), 1u);
}

TEST_F(ImageLoaderTest, AReusedViewOnlyEverShowsItsLatestLoad) {
    // The delay keeps the first load running while the second one starts on the same view.
    std::string slow = serve("/p/slow.png", {loaderPng(5, 5, Color::rgb255(255, 0, 0)), "image/png", 200, 0.3});
    std::string fast = serve("/p/fast.png", {loaderPng(7, 7, Color::rgb255(0, 0, 255))});
    struct Case {
        const char* name;
        std::optional<std::string> second;
        int expectedWidth;  // 0: the placeholder stays
    };
    std::vector<Case> cases = {
        {"other URL", fast, 7},
        {"same URL", slow, 5},
        {"nil", std::nullopt, 0},
    };
    for (auto& c : cases) {
        // New caches for each case; otherwise the slow picture kept in memory by one case would be
        // shown at once in the next.
        ImageCaches::resetForTesting();
        ImageCaches::setUp();
        auto view = makeView();
        auto first = std::make_shared<LoadRecord>();
        auto second = std::make_shared<LoadRecord>();
        loadImageWithImageURLString(*view, slow, placeholder_, recordInto(first));
        loadImageWithImageURLString(*view, c.second, placeholder_, recordInto(second));
        if (c.second) {
            ASSERT_TRUE(waitFor([&] { return second->calls == 1; })) << c.name;
        }
        // Two rounds of 0.4 outlast the 0.3 delay of the slow answer, so the replaced load has had
        // its chance to call back.
        settle();
        settle();
        // This holds for the same URL too: the newer call takes over the view, and the older
        // completion is dropped.
        EXPECT_EQ(first->calls, 0) << c.name;
        if (c.expectedWidth) {
            ASSERT_NE(view->image(), nullptr) << c.name;
            EXPECT_EQ(view->image()->pixelWidth(), c.expectedWidth) << c.name;
        } else {
            EXPECT_EQ(view->image(), placeholder_) << c.name;
            EXPECT_EQ(second->calls, 0) << c.name;
        }
    }
}

// A picture the cache holds in memory is shown inside the call, the very picture kept (not a copy
// nor a decode), and ends the view's running load: that load's answer never replaces it.
TEST_F(ImageLoaderTest, APictureInMemoryShowsAtOnceAndEndsTheRunningLoad) {
    const std::string slow = serve("/p/slow-first.png", {loaderPng(5, 5, Color::rgb255(255, 0, 0)), "image/png", 200, 0.2});
    // No picture is registered under this path, so it can come from nowhere but the memory store
    // filled below.
    const std::string kept = server_.url("/p/never-asked.png");
    const ImagePtr picture = Image::filledWithColor(Color::rgb255(0, 0, 255), Size(6, 6));
    ImageCaches::imageCache()->storeInMemory(kept, picture);

    auto view = makeView();
    auto first = std::make_shared<LoadRecord>();
    auto second = std::make_shared<LoadRecord>();
    loadImageWithImageURLString(*view, slow, placeholder_, recordInto(first));
    EXPECT_EQ(view->image(), placeholder_);
    loadImageWithImageURLString(*view, kept, placeholder_, recordInto(second));
    EXPECT_EQ(second->calls, 1);
    EXPECT_EQ(second->image, picture);
    EXPECT_EQ(view->image(), picture);

    // Another view waits for the slow picture: once it has it, the first view's load would have
    // answered too.
    auto other = makeView();
    auto otherRecord = std::make_shared<LoadRecord>();
    loadImageWithImageURLString(*other, slow, placeholder_, recordInto(otherRecord));
    // Waits for a load of the same slow URL in place of a fixed time. When that one has its
    // picture, the first view's load would have been answered as well.
    ASSERT_TRUE(waitFor([&] { return otherRecord->calls == 1; }));
    ASSERT_NE(otherRecord->image, nullptr);
    EXPECT_EQ(first->calls, 0);
    EXPECT_EQ(view->image(), picture);
    EXPECT_EQ(second->calls, 1);
    EXPECT_EQ(requestsFor("/p/never-asked.png"), 0u);
}

TEST_F(ImageLoaderTest, AFreedViewGetsNothing) {
    std::string slow = serve("/p/gone.png", {loaderPng(5, 5, Color::white()), "image/png", 200, 0.2});
    auto record = std::make_shared<LoadRecord>();
    // Made without the window, so this pointer is the one the test holds and reset() can free the
    // view.
    auto view = std::make_shared<ImageView>(Rect(0, 0, 10, 10));
    loadImageWithImageURLString(*view, slow, placeholder_, recordInto(record));
    // Makes sure the request has reached the server; otherwise the view might be gone before a
    // download had begun.
    ASSERT_TRUE(waitFor([&] { return server_.requestCount() == 1; }));
    view.reset();  // while its picture is on the way
    settle();
    settle();
    EXPECT_EQ(record->calls, 0);
    // The download must not be left counted as running once its view is gone.
    EXPECT_EQ(ImageCaches::imageCache()->runningDownloadCount(), 0u);
}

TEST_F(ImageLoaderTest, TwoViewsOneURLOneRequest) {
    // The delay lets the second view ask while the first download is still running.
    std::string url = serve("/p/shared.png", {loaderPng(9, 9, Color::white()), "image/png", 200, 0.1});
    auto a = makeView();
    auto b = makeView();
    auto ra = std::make_shared<LoadRecord>();
    auto rb = std::make_shared<LoadRecord>();
    loadImageWithImageURLString(*a, url, placeholder_, recordInto(ra));
    loadImageWithImageURLString(*b, url, placeholder_, recordInto(rb));
    ASSERT_TRUE(waitFor([&] { return ra->calls == 1 && rb->calls == 1; }));
    // The same pointer, so both views share one decoded picture.
    EXPECT_EQ(ra->image, rb->image);
    EXPECT_EQ(requestsFor("/p/shared.png"), 1u);
}

TEST_F(ImageLoaderTest, AtMostSixDownloadsRunAtOnce) {
    std::vector<std::shared_ptr<ImageView>> views;
    auto done = std::make_shared<LoadRecord>();
    // Eight is more than the limit of six. The 0.3 delay keeps the early downloads running long
    // enough for a count of six to be seen, and the other two must still be answered once there is
    // room.
    for (int i = 0; i < 8; ++i) {
        std::string url = serve("/p/many" + std::to_string(i) + ".png",
                                {loaderPng(3, 3, Color::white()), "image/png", 200, 0.3});
        views.push_back(makeView());
        loadImageWithImageURLString(*views.back(), url, placeholder_, recordInto(done));
    }
    ASSERT_TRUE(waitFor([] { return ImageCaches::imageCache()->runningDownloadCount() == 6; }));
    ASSERT_TRUE(waitFor([&] { return done->calls == 8; }));
}

TEST_F(ImageLoaderTest, BadAnswersFailAndStoreNothing) {
    auto png = loaderPng(8, 8, Color::white());
    auto jpeg = loaderJpeg(8, 8);
    auto webp = loaderAnimatedWebp(8, 8, {0.1, 0.1});
    auto hugePng = png;
    // Overwrites the width at bytes 16 to 19 and the height at 20 to 23 of the PNG header, highest
    // byte first. 60000 is EA60 in hex, so each becomes 00 00 EA 60.
    for (int k = 0; k < 4; ++k) {
        hugePng[size_t(16 + k)] = char(uint8_t(60000u >> (24 - 8 * k)));
        hugePng[size_t(20 + k)] = char(uint8_t(60000u >> (24 - 8 * k)));
    }
    const std::string gif = "GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00!\xf9\x04\x01\x00\x00\x00\x00,"
                            "\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02D\x01\x00;";
    struct Case {
        const char* name;
        Served served;
        bool shows;
    };
    // The status has to be good and the bytes have to be a whole picture; the declared type
    // decides nothing, as a JPEG sent as text/plain shows. The cuts take a picture's end away: the
    // last 2 bytes of a JPEG are its end marker, and the last 12 of a PNG are its closing chunk.
    std::vector<Case> cases = {
        {"status 404 with a picture", {png, "image/png", 404}, false},
        {"status 500", {png, "image/png", 500}, false},
        {"HTML sent as image/jpeg", {"<html><body>hi</body></html>", "image/jpeg"}, false},
        {"JPEG sent as text/plain", {jpeg, "text/plain"}, true},
        {"GIF", {gif, "image/gif"}, false},
        {"JPEG without its end marker", {jpeg.substr(0, jpeg.size() - 2), "image/jpeg"}, false},
        {"short PNG", {png.substr(0, png.size() - 12), "image/png"}, false},
        {"short WebP", {webp.substr(0, webp.size() - 10), "image/webp"}, false},
        {"PNG declaring 60000 x 60000", {hugePng, "image/png"}, false},
        {"empty body", {"", "image/png"}, false},
    };
    int n = 0;
    for (auto& c : cases) {
        // A number per case keeps the URLs apart. They all end in ".png", so even the WebP case
        // goes through the ordinary cache examined below.
        std::string url = serve("/p/bad" + std::to_string(n++) + ".png", c.served);
        auto view = makeView();
        auto record = std::make_shared<LoadRecord>();
        loadImageWithImageURLString(*view, url, placeholder_, recordInto(record));
        // A failed load also completes, once and with a null image, so good and bad cases can wait
        // on the same condition.
        ASSERT_TRUE(waitFor([&] { return record->calls == 1; })) << c.name;
        auto cache = ImageCaches::imageCache();
        if (c.shows) {
            EXPECT_NE(record->image, nullptr) << c.name;
            EXPECT_TRUE(fs::exists(cache->diskPathForURL(url))) << c.name;
        } else {
            EXPECT_EQ(record->image, nullptr) << c.name;
            EXPECT_EQ(view->image(), placeholder_) << c.name;
            EXPECT_EQ(cache->memoryImageForURL(url), nullptr) << c.name;
            EXPECT_FALSE(fs::exists(cache->diskPathForURL(url))) << c.name;
        }
    }
}

TEST_F(ImageLoaderTest, ADamagedDiskEntryIsDeletedAndFetchedAgain) {
    std::string url = serve("/p/damaged.png", {loaderPng(4, 4, Color::white())});
    auto cache = ImageCaches::imageCache();
    // Puts the bad bytes exactly where the cache will look for this URL, before anything has been
    // loaded.
    writeLoaderFile(cache->diskPathForURL(url), "garbage that was a picture once");
    auto view = makeView();
    auto record = std::make_shared<LoadRecord>();
    loadImageWithImageURLString(*view, url, placeholder_, recordInto(record));
    ASSERT_TRUE(waitFor([&] { return record->calls == 1; }));
    ASSERT_NE(record->image, nullptr);
    EXPECT_EQ(requestsFor("/p/damaged.png"), 1u);
    // Decoding the file again shows that the fetched picture has taken the garbage's place.
    auto stored = ImageCodec::decodeFile(cache->diskPathForURL(url));
    EXPECT_TRUE(stored.ok());
}

TEST_F(ImageLoaderTest, ARemovedCacheFolderMissesAndIsRemadeByTheNextWrite) {
    std::string first = serve("/p/one.png", {loaderPng(4, 4, Color::white())});
    std::string second = serve("/p/two.png", {loaderPng(5, 5, Color::white())});
    auto cache = ImageCaches::imageCache();
    auto view = makeView();
    auto record = std::make_shared<LoadRecord>();
    loadImageWithImageURLString(*view, first, placeholder_, recordInto(record));
    ASSERT_TRUE(waitFor([&] { return record->calls == 1; }));
    fs::remove_all(ImageCaches::imageCacheFolder());
    // With the memory store still full, the load would be answered from there and the missing
    // folder would go unnoticed.
    cache->clearMemory();
    loadImageWithImageURLString(*view, first, placeholder_, recordInto(record));
    // The record is shared by the three loads in this test, so its count goes up by one with each.
    ASSERT_TRUE(waitFor([&] { return record->calls == 2; }));
    EXPECT_NE(record->image, nullptr);
    EXPECT_EQ(requestsFor("/p/one.png"), 2u);  // the read missed
    loadImageWithImageURLString(*view, second, placeholder_, recordInto(record));
    ASSERT_TRUE(waitFor([&] { return record->calls == 3; }));
    EXPECT_TRUE(fs::exists(cache->diskPathForURL(second)));
}

TEST_F(ImageLoaderTest, AFailedDiskWriteStillShowsThePicture) {
    std::string url = serve("/p/unwritable.png", {loaderPng(4, 4, Color::white())});
    // A plain file where the folder should be: the write fails.
    fs::create_directories(AppFolders::cachePath());
    writeLoaderFile(ImageCaches::imageCacheFolder(), "in the way");
    auto view = makeView();
    auto record = std::make_shared<LoadRecord>();
    loadImageWithImageURLString(*view, url, placeholder_, recordInto(record));
    ASSERT_TRUE(waitFor([&] { return record->calls == 1; }));
    // The completion carries the picture as usual; the failed write is not passed on as a failed
    // load.
    EXPECT_NE(record->image, nullptr);
    EXPECT_EQ(view->image(), record->image);
}

TEST_F(ImageLoaderTest, TheCacheFolderFileOfAURLShowsWithoutARequest) {
    std::string url = server_.url("/p/avatar/me.jpg");
    // This path comes from the URL by way of imageCachePath, not from the image cache's own
    // diskPathForURL. The loader has to look in both places before it asks the network.
    auto path = imageCachePath(url);
    ASSERT_TRUE(path);
    writeLoaderFile(*path, loaderJpeg(12, 12));
    auto view = makeView();
    auto record = std::make_shared<LoadRecord>();
    loadImageWithImageURLString(*view, url, placeholder_, recordInto(record));
    ASSERT_TRUE(waitFor([&] { return record->calls == 1; }));
    ASSERT_NE(record->image, nullptr);
    EXPECT_EQ(record->image->pixelWidth(), 12);
    // Nothing is registered for this path either, so a request would have been answered with 404.
    EXPECT_EQ(server_.requestCount(), 0u);
    EXPECT_EQ(ImageCaches::imageCache()->cachedFileForURL(url), path);
}

TEST_F(ImageLoaderTest, AMemoryWarningEmptiesTheMemoryStoreAndCancelsDownloads) {
    std::string cached = serve("/p/cached.png", {loaderPng(4, 4, Color::white())});
    std::string slow = serve("/p/slowwarn.png", {loaderPng(4, 4, Color::white()), "image/png", 200, 0.5});
    auto view = makeView();
    auto record = std::make_shared<LoadRecord>();
    loadImageWithImageURLString(*view, cached, placeholder_, recordInto(record));
    ASSERT_TRUE(waitFor([&] { return record->calls == 1; }));
    auto cache = ImageCaches::imageCache();
    EXPECT_NE(cache->memoryImageForURL(cached), nullptr);

    auto other = makeView();
    auto pending = std::make_shared<LoadRecord>();
    loadImageWithImageURLString(*other, slow, placeholder_, recordInto(pending));
    // The warning has to find a download running, or there would be nothing to cancel.
    ASSERT_TRUE(waitFor([&] { return cache->runningDownloadCount() == 1; }));
    // The checks below follow without turning the main loop, so emptying, cancelling and calling
    // back all happen inside this call.
    Application::shared().postDidReceiveMemoryWarning();
    EXPECT_EQ(cache->memoryImageForURL(cached), nullptr);
    EXPECT_EQ(cache->runningDownloadCount(), 0u);
    // A cancelled download does tell its view, with a null image, unlike a load that was replaced
    // by a newer one.
    EXPECT_EQ(pending->calls, 1);
    EXPECT_EQ(pending->image, nullptr);
    EXPECT_EQ(other->image(), placeholder_);
}

TEST_F(ImageLoaderTest, LimitsFollowTheDevicesMemory) {
    struct Case {
        uint64_t memory;
        bool resizes;
        uint64_t animatedLimit;
    };
    // The two sizes lie on either side of the boundary, 1500 x 1024 x 1024 bytes, which itself
    // still counts as small. The animated limits are 100 and 250 times 1024 x 1024.
    for (auto c : {Case{1'572'864'000, true, 104'857'600}, Case{1'572'864'001, false, 262'144'000}}) {
        // Set before setUp(), which makes the caches with limits that fit the memory found at that
        // moment.
        Device::setPhysicalMemory(c.memory);
        EXPECT_EQ(shouldResizeWebp(), c.resizes) << c.memory;
        ImageCaches::setUp();
        EXPECT_EQ(ImageCaches::animatedImageCache()->configuration().memoryCostLimit, c.animatedLimit) << c.memory;
        EXPECT_EQ(ImageCaches::animatedImageCache()->configuration().diskCountLimit, 256u);
        EXPECT_EQ(ImageCaches::imageCache()->configuration().memoryCostLimit, 100ull * 1024 * 1024);
        EXPECT_EQ(ImageCaches::imageCache()->configuration().diskCountLimit, 0u);
    }
}

TEST_F(ImageLoaderTest, WebpIsHalvedFrameByFrameOnSmallDevices) {
    Device::setPhysicalMemory(1'000'000'000);
    auto bytes = loaderAnimatedWebp(20, 10, {0.1, 0.2, 0.1});
    std::vector<uint8_t> data(bytes.begin(), bytes.end());
    auto image = *ImageCodec::decode(data);
    // Takes both the decoded picture and its encoded bytes, and returns both, so that the memory
    // store and the disk store can hold the same halved version.
    auto halved = webpHalvingTransform(image, ImageFormat::WebP, data);
    ASSERT_NE(halved.image, nullptr);
    EXPECT_EQ(halved.image->pixelWidth(), 10);
    EXPECT_EQ(halved.image->pixelHeight(), 5);
    ASSERT_EQ(halved.image->frameCount(), 3u);
    // The times must survive being encoded again; WebP stores them in whole milliseconds, hence
    // the tolerance.
    for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(halved.image->frameDurations()[i], image->frameDurations()[i], 1e-3);
    EXPECT_FALSE(halved.encoded.empty());

    // One pixel stays one pixel; a PNG and a big device are left alone.
    auto tinyBytes = loaderAnimatedWebp(1, 1, {0.1, 0.1});
    std::vector<uint8_t> tinyData(tinyBytes.begin(), tinyBytes.end());
    auto tiny = webpHalvingTransform(*ImageCodec::decode(tinyData), ImageFormat::WebP, tinyData);
    // Half of 1 would round down to 0, which is no picture, so a side stops at one pixel.
    EXPECT_EQ(tiny.image->pixelWidth(), 1);
    EXPECT_EQ(tiny.image->pixelHeight(), 1);
    auto png = Image::fromBitmap(Bitmap(20, 10, Color::white()));
    EXPECT_EQ(webpHalvingTransform(png, ImageFormat::PNG, {}).image, png);
    Device::setPhysicalMemory(4'000'000'000);
    // The same bytes on a device above the limit come back as the very same picture. The memory
    // size is read at the call, without new caches being made.
    EXPECT_EQ(webpHalvingTransform(image, ImageFormat::WebP, data).image, image);
}

TEST_F(ImageLoaderTest, TheAnimatedCacheKeepsTheHalvedPictureInBothStores) {
    Device::setPhysicalMemory(1'000'000'000);
    ImageCaches::setUp();
    std::string url = serve("/p/anim.webp", {loaderAnimatedWebp(16, 8, {0.1, 0.2}), "image/webp"});
    auto view = std::make_shared<AnimatedImageView>(Rect(0, 0, 50, 50));
    window_->addSubview(view);
    auto record = std::make_shared<LoadRecord>();
    loadImageWithImageURLString(*view, url, placeholder_, recordInto(record));
    // Already set when the call returns, before any picture has come.
    EXPECT_TRUE(view->autoPlayAnimatedImage);
    ASSERT_TRUE(waitFor([&] { return record->calls == 1; }));
    ASSERT_NE(record->image, nullptr);
    EXPECT_EQ(record->image->pixelWidth(), 8);
    EXPECT_EQ(record->image->frameCount(), 2u);
    auto cache = ImageCaches::animatedImageCache();
    // Reads the file's header straight from disk. The bytes are held by a temporary pointer that
    // lives until the end of this statement, long enough for readHeader to use them.
    auto header = ImageCodec::readHeader(*[&] {
        std::ifstream in(cache->diskPathForURL(url), std::ios::binary);
        return std::make_shared<std::vector<uint8_t>>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }());
    ASSERT_TRUE(header.ok());
    // The served picture is 16 wide, so 8 here means that the halved version was encoded and
    // written, not the server's bytes.
    EXPECT_EQ(header->width, 8);
    EXPECT_TRUE(header->animated);
    EXPECT_EQ(view->layer().presentation().opacity, 0.0);  // fading in from the network
}

TEST_F(ImageLoaderTest, TheAnimatedDiskStoreKeeps256Files) {
    auto cache = ImageCaches::animatedImageCache();
    auto webp = loaderAnimatedWebp(2, 2, {0.1, 0.1});
    auto view = makeView();
    auto record = std::make_shared<LoadRecord>();
    std::string last;
    // One file more than the limit, so exactly one has to go.
    for (int i = 0; i < 257; ++i) {
        last = serve("/p/a" + std::to_string(i) + ".webp", {webp, "image/webp"});
        loadImageWithImageURLString(*view, last, placeholder_, recordInto(record));
        // Each load is awaited before the next, because a new load on the same view would drop the
        // completion of the one still running and the count would fall short.
        ASSERT_TRUE(waitFor([&] { return record->calls == i + 1; })) << i;
    }
    EXPECT_EQ(cache->diskFileCount(), 256u);
    EXPECT_TRUE(fs::exists(cache->diskPathForURL(last)));
}

TEST_F(ImageLoaderTest, TheMemoryStoreDropsTheLeastRecentlyUsedByBytes) {
    ImageCache::Configuration config;
    config.diskFolder = AppFolders::cachePath() + "/lru";
    // 10 x 10 pixels of 4 bytes are 400, so the limit is 1200.
    config.memoryCostLimit = 3 * 10 * 10 * 4;  // three 10 x 10 pictures
    auto cache = ImageCache::create(config);
    auto picture = [] { return Image::fromBitmap(Bitmap(10, 10, Color::white())); };
    for (const char* key : {"a", "b", "c"}) cache->storeInMemory(key, picture());
    EXPECT_NE(cache->memoryImageForURL("a"), nullptr);  // a is now the most recent
    cache->storeInMemory("d", picture());
    // The order of use was b, c, a when d brought the total to 1600. Dropping b, the oldest,
    // brings it back to 1200.
    EXPECT_EQ(cache->memoryImageForURL("b"), nullptr);
    for (const char* key : {"a", "c", "d"}) EXPECT_NE(cache->memoryImageForURL(key), nullptr) << key;
    EXPECT_EQ(cache->memoryCost(), 1200u);
    // At 20 x 20 x 4 = 1600 bytes this one is over the limit by itself. Whatever is kept, the
    // total has to stay within it.
    cache->storeInMemory("big", Image::fromBitmap(Bitmap(20, 20, Color::white())));
    EXPECT_LE(cache->memoryCost(), config.memoryCostLimit);
}

// A remembered memory hit stands exactly as long as the memory would still answer the same picture
// for its URL: any picture dropped or replaced in any cache's memory, or another cache made, makes
// the next showing ask the cache again; a miss remembers nothing.
TEST_F(ImageLoaderTest, ARememberedMemoryHitStandsOnlyWhileTheMemoryWouldAnswerTheSame) {
    auto picture = [](uint8_t shade) { return Image::fromBitmap(Bitmap(10, 10, Color::rgb255(shade, 0, 0))); };
    struct Case {
        const char* what;
        std::function<void(ImageCache&)> change;
        bool stands;
    };
    // Every case starts with a and b, 800 of 1200 bytes. "other" adds 400 and just fits. "big" has
    // 17 x 10 x 4 = 680 bytes, making 1480, so one picture must go. That is b, since a was looked
    // up last; the hit for a ends all the same, because any drop ends remembered hits.
    const std::vector<Case> cases = {
        {"nothing changed", [](ImageCache&) {}, true},
        {"another URL stored, nothing dropped", [&](ImageCache& c) { c.storeInMemory("other", picture(3)); }, true},
        {"its URL given another picture", [&](ImageCache& c) { c.storeInMemory("a", picture(9)); }, false},
        {"another picture dropped for room", [&](ImageCache& c) { c.storeInMemory("big", Image::fromBitmap(Bitmap(17, 10, Color::white()))); }, false},
        {"the memory emptied", [](ImageCache& c) { c.clearMemory(); }, false},
        {"another cache's memory replaced a picture",
         [&](ImageCache&) {
             // The first store adds a picture and the second replaces it. The replacement, in a
             // cache that the hit did not come from, is what ends the hit.
             ImageCaches::animatedImageCache()->storeInMemory("x", picture(1));
             ImageCaches::animatedImageCache()->storeInMemory("x", picture(2));
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ImageCache::Configuration config;
        config.diskFolder = AppFolders::cachePath() + "/hits";
        config.memoryCostLimit = 3 * 10 * 10 * 4;  // three 10 x 10 pictures
        auto cache = ImageCache::create(config);
        const ImagePtr first = picture(1);
        cache->storeInMemory("a", first);
        cache->storeInMemory("b", picture(2));
        ImageMemoryHit hit;
        // Besides answering, this form of the look-up fills in the hit, which can then be asked
        // without naming the cache or the URL.
        ASSERT_EQ(cache->memoryImageForURL("a", hit), first);
        ASSERT_EQ(ImageCache::rememberedMemoryImage(hit), first);
        c.change(*cache);
        const ImagePtr remembered = ImageCache::rememberedMemoryImage(hit);
        if (c.stands) {
            EXPECT_EQ(remembered, first);
            EXPECT_EQ(cache->memoryImageForURL("a"), first);
        } else {
            EXPECT_EQ(remembered, nullptr);
            // Asking again remembers the answer as it is now.
            const ImagePtr now = cache->memoryImageForURL("a", hit);
            // After the memory was emptied, both are null: the miss has left the hit empty again.
            EXPECT_EQ(ImageCache::rememberedMemoryImage(hit), now);
        }
    }

    // A miss remembers nothing: the picture stored later is found by the next look-up.
    ImageCache::Configuration config;
    config.diskFolder = AppFolders::cachePath() + "/misses";
    auto cache = ImageCache::create(config);
    ImageMemoryHit hit;
    EXPECT_EQ(cache->memoryImageForURL("late", hit), nullptr);
    const ImagePtr late = picture(5);
    cache->storeInMemory("late", late);
    // Storing a picture does not reach back into a hit; the URL has to be looked up again.
    EXPECT_EQ(ImageCache::rememberedMemoryImage(hit), nullptr);
    EXPECT_EQ(cache->memoryImageForURL("late", hit), late);

    // A new cache (the shared ones are made again at launch) never takes an earlier cache's hits.
    ImageMemoryHit shared;
    ImageCaches::imageCache()->storeInMemory("s", picture(6));
    ASSERT_NE(ImageCaches::imageCache()->memoryImageForURL("s", shared), nullptr);
    // Makes the shared caches anew. The hit was good a moment ago and has to be void now.
    ImageCaches::setUp();
    EXPECT_EQ(ImageCache::rememberedMemoryImage(shared), nullptr);
}

// The loader's call with a remembered hit shows what the general call shows: the memory's picture
// while it stands, the picture stored in its place afterwards, and the placeholder and a load
// when the memory has none.
TEST_F(ImageLoaderTest, ALoadWithARememberedHitShowsWhatTheMemoryHoldsNow) {
    const std::string url = serve("/p/remembered.png", {loaderPng(7, 7, Color::rgb255(0, 200, 0))});
    const ImagePtr first = Image::filledWithColor(Color::rgb255(0, 0, 255), Size(6, 6));
    const ImagePtr second = Image::filledWithColor(Color::rgb255(255, 0, 255), Size(6, 6));
    ImageCaches::imageCache()->storeInMemory(url, first);
    auto view = makeView();
    ImageMemoryHit hit;
    loadImageWithImageURLString(*view, url, placeholder_, hit);
    EXPECT_EQ(view->image(), first);
    // Clears the view, so that the next call must put the picture back for the check to pass.
    view->setImage(nullptr);
    loadImageWithImageURLString(*view, url, placeholder_, hit);
    EXPECT_EQ(view->image(), first) << "shown again from the hit";

    ImageCaches::imageCache()->storeInMemory(url, second);
    loadImageWithImageURLString(*view, url, placeholder_, hit);
    EXPECT_EQ(view->image(), second) << "the picture stored in the first one's place";

    ImageCaches::imageCache()->clearMemory();
    loadImageWithImageURLString(*view, url, placeholder_, hit);
    EXPECT_EQ(view->image(), placeholder_) << "nothing in memory: the placeholder while it loads";
    ASSERT_TRUE(waitFor([&] { return view->image() != placeholder_; }));
    // The served picture is 7 wide and the two stored by hand are 6, so this one came from the
    // server.
    EXPECT_EQ(view->image()->pixelWidth(), 7);
    // The three earlier showings were answered from memory and asked for nothing.
    EXPECT_EQ(requestsFor("/p/remembered.png"), 1u);
    EXPECT_EQ(view->image(), ImageCaches::imageCache()->memoryImageForURL(url));

    // A running load ends when a remembered picture shows.
    const std::string slow = serve("/p/slow-remembered.png", {loaderPng(5, 5, Color::rgb255(255, 0, 0)), "image/png", 200, 0.2});
    loadImageWithImageURLString(*view, slow, placeholder_, {});
    EXPECT_EQ(view->image(), placeholder_);
    // A new, empty hit: the call has to look in the memory itself, find the picture and end the
    // slow load.
    ImageMemoryHit again;
    loadImageWithImageURLString(*view, url, placeholder_, again);
    const ImagePtr shown = view->image();
    EXPECT_EQ(shown->pixelWidth(), 7);
    auto other = makeView();
    auto record = std::make_shared<LoadRecord>();
    // As this view gets the slow picture, the answer that must not reach the first view has
    // arrived.
    loadImageWithImageURLString(*other, slow, placeholder_, recordInto(record));
    ASSERT_TRUE(waitFor([&] { return record->calls == 1; }));
    settle();
    EXPECT_EQ(view->image(), shown);
}

TEST_F(ImageLoaderTest, TheSeamsClearAndMeasureTheCaches) {
    std::string url = serve("/p/seam.png", {loaderPng(4, 4, Color::white())});
    auto view = makeView();
    auto record = std::make_shared<LoadRecord>();
    loadImageWithImageURLString(*view, url, placeholder_, recordInto(record));
    ASSERT_TRUE(waitFor([&] { return record->calls == 1; }));
    EXPECT_GT(CommonSeams::imageCacheDiskSize(), 0u);
    CommonSeams::clearImageCaches();
    EXPECT_EQ(CommonSeams::imageCacheDiskSize(), 0u);
    // After clearing, the cache must not name a file for the URL either.
    EXPECT_FALSE(ImageCaches::imageCache()->cachedFileForURL(url));
}

TEST_F(ImageLoaderTest, TheDiskSizeIsMeasuredFromAnyThreadWithoutMakingTheCacheThere) {
    // The background clean-up asks before anything on the main thread made the cache.
    ImageCaches::setUp();
    // The file is put one folder down, so the measured size has to include subfolders.
    fs::create_directories(ImageCaches::imageCacheFolder() + "/sub");
    std::ofstream(ImageCaches::imageCacheFolder() + "/sub/f", std::ios::binary) << std::string(1000, 'x');
    uint64_t measured = 0;
    // Joined at once, so the value is written before it is compared and the two threads do not
    // touch it together.
    std::thread([&] { measured = CommonSeams::imageCacheDiskSize(); }).join();
    EXPECT_EQ(measured, 1000u);
}

TEST_F(ImageLoaderTest, ContentScaleByMode) {
    struct Case {
        ContentMode mode;
        Size bounds;
        Size image;
        double expected;  // NaN: none
    };
    // NaN is not equal even to itself, so these cases need isnan instead of a comparison.
    double nan = std::nan("");
    // The two ratios are 100 / 200 = 0.5 and 50 / 200 = 0.25. Fit takes the smaller and fill the
    // larger. Stretching has one factor when both are equal and none otherwise, and centring does
    // not scale, so it gives 1.
    std::vector<Case> cases = {
        {ContentMode::ScaleAspectFit, {100, 50}, {200, 200}, 0.25},
        {ContentMode::ScaleAspectFill, {100, 50}, {200, 200}, 0.5},
        {ContentMode::ScaleToFill, {100, 50}, {200, 200}, nan},
        {ContentMode::ScaleToFill, {100, 100}, {200, 200}, 0.5},
        {ContentMode::Center, {100, 50}, {200, 200}, 1},
    };
    for (auto& c : cases) {
        ImageView view(Rect(0, 0, c.bounds.width, c.bounds.height));
        view.setContentMode(c.mode);
        view.setImage(Image::fromBitmap(Bitmap(int(c.image.width), int(c.image.height), Color::white())));
        double got = contentScaleFactor(view);
        if (std::isnan(c.expected))
            EXPECT_TRUE(std::isnan(got)) << int(c.mode);
        else
            EXPECT_DOUBLE_EQ(got, c.expected) << int(c.mode);
    }
}

}  // namespace
}  // namespace rh
