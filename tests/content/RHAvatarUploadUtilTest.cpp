// The profile photo end to end: the picture resized and written, the ticket from the service double,
// the PUT to a loopback storage host, the overlay, the icon installed everywhere, and each failure.
#include "content/RHAvatarUploadUtil.h"

#include <filesystem>
#include <fstream>

#include "../api/ApiTestSupport.h"
#include "api/RHUploadManager.h"
#include "common/CachePaths.h"
#include "platform/base/Digest.h"
#include "platform/entity/Predicate.h"
#include "platform/graphics/ImageCodec.h"
#include "store/RHUserBasic.h"
#include "store/User.h"
#include "support/net/OlderApiDouble.h"
#include "support/net/StorageServerDouble.h"

namespace rh::test {
namespace {

// The same name goes into the storage double's certificate, into the client's host map and into
// the endpoint handed out with each ticket. All three must agree for the client to reach the
// loopback server under a name its certificate covers.
constexpr const char* kAvatarStorageHost = "photos.outside.test";

class AvatarHud final : public ProgressHud {
public:
    void show(bool) override { shown = true; }
    void hide(bool) override {
        shown = false;
        ++hides;
    }
    void setProgress(float p) override { progress.push_back(p); }
    bool isShown() const override { return shown; }
    bool shown = false;
    int hides = 0;
    std::vector<float> progress;
};

class AvatarHudSink final : public HudSink {
public:
    // A null result stands for having no screen. Otherwise the sink keeps its own reference, so a
    // test can still read an overlay's last state after the upload has let go of it.
    std::shared_ptr<ProgressHud> makeHud() override {
        if (!screen) return nullptr;
        auto hud = std::make_shared<AvatarHud>();
        made.push_back(hud);
        return hud;
    }
    bool screen = true;
    std::vector<std::shared_ptr<AvatarHud>> made;
};

// Overlays as a screen shows them: each stays on the screen until hidden, whether or not anybody
// still holds the handle it was made with.
struct OverlayOnScreen {
    bool shown = false;
};
class ScreenHud final : public ProgressHud {
public:
    // The visible state belongs to the shared OverlayOnScreen, not to this handle. Destroying the
    // handle changes nothing on the screen; only hide() clears the flag.
    explicit ScreenHud(std::shared_ptr<OverlayOnScreen> overlay) : overlay_(std::move(overlay)) {}
    void show(bool) override { overlay_->shown = true; }
    void hide(bool) override { overlay_->shown = false; }
    void setProgress(float) override {}
    bool isShown() const override { return overlay_->shown; }

private:
    std::shared_ptr<OverlayOnScreen> overlay_;
};
class ScreenHudSink final : public HudSink {
public:
    std::shared_ptr<ProgressHud> makeHud() override {
        onScreen.push_back(std::make_shared<OverlayOnScreen>());
        return std::make_shared<ScreenHud>(onScreen.back());
    }
    // Counts overlays still up, across everything made through this sink. One that was made but
    // never shown does not count.
    size_t shown() const {
        size_t n = 0;
        for (const auto& o : onScreen) n += o->shown ? 1 : 0;
        return n;
    }
    std::vector<std::shared_ptr<OverlayOnScreen>> onScreen;
};

// Binary mode keeps the JPEG bytes free of newline translation, so lengths and digests match the
// file. A file that cannot be opened reads as an empty string.
std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class RHAvatarUploadUtilTest : public ApiServerTest {
public:
    std::unique_ptr<StorageServerDouble> storage_;
    std::unique_ptr<OlderApiDouble> api_;
    std::shared_ptr<AvatarHudSink> huds_ = std::make_shared<AvatarHudSink>();

protected:
    // The base fixture goes first because authority_ and double_ are used below. The storage
    // double must exist before the model can be given its endpoint.
    void SetUp() override {
        ApiServerTest::SetUp();
        RHUploadManager::resetForTesting();
        RHAvatarUploadUtil::resetForTesting();
        storage_ = std::make_unique<StorageServerDouble>(authority_.issue({kAvatarStorageHost}));
        // Both host names resolve to loopback, and the client is given the test authority's
        // certificate, which covers the certificate issued to the storage double above.
        RHClient::configureSessionForTesting({authority_.certificateDer()},
                                             {{kOwnHost, "127.0.0.1"}, {kAvatarStorageHost, "127.0.0.1"}});
        api_ = std::make_unique<OlderApiDouble>(*double_);
        api_->withModel([&](OlderApiDouble::Model& m) { m.storageEndpoint = storage_->endpoint(kAvatarStorageHost); });
        RHSessionToken::setProvider([] { return std::string("session-token"); });
        // The id matches the User rows with userID 900 that the icon test inserts.
        RHUserBasic::currentUser()->setUserId("900");
        RHUserBasic::currentUser()->setBid("me");
        CommonSeams::setHudSink(huds_);
        // Scale 2 is what turns the 200 point picture into the 400 pixels the first test expects.
        Device::setScreen(Size{375, 667}, 2);
    }
    void TearDown() override {
        RHUploadManager::resetForTesting();
        RHAvatarUploadUtil::resetForTesting();
        resetPipeline();
        storage_.reset();
        api_.reset();
        ApiServerTest::TearDown();
    }

    // The path comes back from the call itself, the address later through the block. An empty
    // address can mean either a failed upload or a block that has not run, so calls has to be read
    // along with it.
    struct Upload {
        int calls = 0;
        std::optional<std::string> address;
        std::optional<std::string> path;
    };
    // The block writes through a reference to u, so u must live until the upload has finished. The
    // source is 1024 by 768 on purpose: a square result then shows that the picture was stretched.
    void upload(Upload& u, Color color = Color{0.2, 0.4, 0.6, 1}) {
        auto picture = Image::filledWithColor(color, Size{1024, 768}, 1);
        u.path = RHAvatarUploadUtil::uploadAvatarWithImage(*picture, [&u](std::optional<std::string> address) {
            ++u.calls;
            u.address = std::move(address);
        });
    }
    std::vector<std::string> alertTitles() const {
        std::vector<std::string> out;
        for (const auto& a : alerts_->alerts()) out.push_back(a.title);
        return out;
    }
};

TEST_F(RHAvatarUploadUtilTest, APictureBecomesASquareJpegUploadedToTheTicketsAddress) {
    Upload first;
    upload(first);
    ASSERT_TRUE(first.path);
    EXPECT_EQ(*first.path, RHAvatarUploadUtil::avatarFilePath());
    EXPECT_EQ(RHUserBasic::currentUser()->icon(), *first.path);  // the local file until the upload ends
    // The bytes are kept now because the second upload below writes to the same path.
    const std::string jpeg = readAll(*first.path);
    auto header = ImageCodec::readHeader(std::span(reinterpret_cast<const uint8_t*>(jpeg.data()), jpeg.size()));
    ASSERT_TRUE(header.ok());
    EXPECT_EQ(header->format, ImageFormat::JPEG);
    EXPECT_EQ(header->width, 400);  // 200 points, stretched, at scale 2
    EXPECT_EQ(header->height, 400);
    ASSERT_TRUE(waitFor([&] { return first.calls > 0; }));
    // Extra time after the first call lets a mistaken second call arrive before the count is
    // checked.
    drain(0.1);
    EXPECT_EQ(first.calls, 1);

    ASSERT_EQ(api_->model().iconTickets.size(), 1u);
    const Value asked = api_->model().iconTickets[0];
    EXPECT_EQ(asked["length"].int64Value(), int64_t(jpeg.size()));
    // The ticket request describes the exact bytes on disk: their length, and the raw MD5 digest
    // in base64 rather than in hex.
    EXPECT_EQ(asked["md5"].stringValue(), base64Encode(md5(std::string_view(jpeg))));
    ASSERT_EQ(storage_->uploads().size(), 1u);
    const auto put = storage_->uploads()[0];
    EXPECT_EQ(put.status, 200);
    EXPECT_EQ(first.address, storage_->endpoint(kAvatarStorageHost) + put.path);  // "<endpoint>/<resourcePath>"

    // One overlay, reused by the file step, from 0.1 to 1, hidden at the end.
    ASSERT_EQ(huds_->made.size(), 1u);
    const auto& hud = *huds_->made[0];
    ASSERT_FALSE(hud.progress.empty());
    EXPECT_FLOAT_EQ(hud.progress.back(), 1.0f);
    EXPECT_FALSE(hud.shown);
    EXPECT_TRUE(alerts_->alerts().empty());

    // A second upload overwrites the file.
    Upload second;
    upload(second, Color{0.9, 0.1, 0.1, 1});
    ASSERT_TRUE(waitFor([&] { return second.calls > 0; }));
    EXPECT_EQ(second.path, first.path);
    // The other colour gives other bytes, so a file left over from the first upload would fail
    // here.
    EXPECT_NE(readAll(*second.path), jpeg);
}

TEST_F(RHAvatarUploadUtilTest, TheConfirmedIconShowsEverywhereAndOffline) {
    auto remote = AppContext::remoteContext();
    // Two rows share one user id, so the fetch at the end returns both; the icon is checked on the
    // last one fetched.
    for (int i = 0; i < 2; ++i) {
        auto row = *remote->insertNew<User>("User");
        row->setUserIDValue(900);
    }
    ASSERT_TRUE(remote->saveToPersistentStoreAndWait().ok());
    Upload u;
    upload(u);
    ASSERT_TRUE(waitFor([&] { return u.calls > 0; }));
    ASSERT_TRUE(u.address);
    RHAvatarUploadUtil::notifyServerUserChangedAvatar(*u.address);
    EXPECT_TRUE(waitFor([&] { return !api_->model().changedIcons.empty(); }));
    // Comparing the whole list also shows that the server was told exactly once up to this point.
    EXPECT_EQ(api_->model().changedIcons, std::vector<std::string>{*u.address});

    auto cached = imageCachePath(*u.address);
    ASSERT_TRUE(cached);
    // The cached copy under the remote address equals the local JPEG, which is how the new icon
    // can be shown without downloading it.
    EXPECT_EQ(readAll(*cached), readAll(RHAvatarUploadUtil::avatarFilePath()));
    EXPECT_EQ(RHUserBasic::currentUser()->icon(), *u.address);
    ASSERT_TRUE(RHUserBasic::currentUser()->userLocalData());
    EXPECT_EQ(RHUserBasic::currentUser()->userLocalData()->icon(), *u.address);
    auto rows = *remote->fetch<User>(FetchRequest("User", Predicate::equal("userID", Value(int64_t(900)))));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows.back()->icon(), *u.address);
}

TEST_F(RHAvatarUploadUtilTest, EachFailureShowsItsAlertAndHidesTheOverlay) {
    struct Case {
        const char* name;
        std::function<void(RHAvatarUploadUtilTest&)> arrange;
        bool answersPath;
        int blockCalls;      // with nullopt
        const char* alert;   // the title this class shows
    };
    const Case cases[] = {
        {"the file cannot be written",
         [](RHAvatarUploadUtilTest&) {
             // A directory that is not empty now sits where the file should go, so the JPEG cannot
             // be written there.
             std::filesystem::create_directories(RHAvatarUploadUtil::avatarFilePath() + "/x");
         },
         false, 0, "Network Issue"},
        {"the ticket request fails",
         [](RHAvatarUploadUtilTest&) { RHSessionToken::setProvider([] { return std::string(); }); }, true, 1,
         "Network Issue"},
        {"the file upload fails",
         [](RHAvatarUploadUtilTest& t) {
             // The ticket is still granted, but its endpoint names port 1 instead of the storage
             // double's port, so the failure comes at the PUT.
             t.api_->withModel([](OlderApiDouble::Model& m) {
                 m.ticketEndpoints["iconTicket"] = std::string("https://") + kAvatarStorageHost + ":1";
             });
         },
         true, 0, "Connection Issue"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Also clears the directory the first case leaves behind, which would make the later cases
        // fail at the file step.
        std::filesystem::remove_all(RHAvatarUploadUtil::avatarFilePath());
        // A known icon shows whether the upload touched it: a failed write must leave it alone,
        // while later failures leave the local file's path in place.
        RHUserBasic::currentUser()->setIcon(std::string("old-icon"));
        alerts_->clear();
        huds_->made.clear();
        c.arrange(*this);
        Upload u;
        upload(u);
        EXPECT_EQ(u.path.has_value(), c.answersPath);
        EXPECT_TRUE(waitFor([&] {
            for (const auto& t : alertTitles()) {
                if (t == c.alert) return true;
            }
            return false;
        }));
        // Gives a late block call or hide time to happen before both are checked.
        drain(0.2);
        EXPECT_EQ(u.calls, c.blockCalls);
        if (u.calls > 0) {
            EXPECT_FALSE(u.address);
        }
        EXPECT_EQ(RHUserBasic::currentUser()->icon(), c.answersPath ? *u.path : std::string("old-icon"));
        for (const auto& hud : huds_->made) EXPECT_FALSE(hud->shown);
        // Undoes what the case arranged, so the next one starts with a working token and the
        // normal ticket endpoint.
        RHSessionToken::setProvider([] { return std::string("session-token"); });
        api_->withModel([](OlderApiDouble::Model& m) { m.ticketEndpoints.clear(); });
    }
    std::filesystem::remove_all(RHAvatarUploadUtil::avatarFilePath());
}

// The screens put the overlay up before the upload and drop the handle, as does the upload itself:
// every overlay still goes at the end, after a success or a failure.
TEST_F(RHAvatarUploadUtilTest, OverlaysWhoseHandlesWereDroppedStillGo) {
    auto screen = std::make_shared<ScreenHudSink>();
    CommonSeams::setHudSink(screen);
    // The successful run comes first because alerts are not cleared between runs: an alert from
    // the refused run would end the other run's wait at once.
    for (const bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "ticket refused" : "uploaded");
        const std::string token = refused ? "" : "session-token";
        RHSessionToken::setProvider([token] { return token; });
        (void)RHAvatarUploadUtil::createHUDView();
        // Exactly one is up here in both rounds, because the first round must have hidden all of
        // its own.
        EXPECT_EQ(screen->shown(), 1u);
        Upload u;
        upload(u);
        ASSERT_TRUE(waitFor([&] { return u.calls > 0 || !alerts_->alerts().empty(); }));
        drain(0.1);
        EXPECT_FALSE(screen->onScreen.empty());
        EXPECT_EQ(screen->shown(), 0u) << screen->onScreen.size() << " overlays were put up";
    }
    CommonSeams::setHudSink(huds_);
}

TEST_F(RHAvatarUploadUtilTest, WithoutAScreenTheUploadRunsWithoutAnOverlay) {
    // The sink now returns null, so the upload has to work without a handle and still deliver an
    // address.
    huds_->screen = false;
    Upload u;
    upload(u);
    ASSERT_TRUE(waitFor([&] { return u.calls > 0; }));
    EXPECT_TRUE(u.address);
    EXPECT_TRUE(huds_->made.empty());
}

}  // namespace
}  // namespace rh::test
