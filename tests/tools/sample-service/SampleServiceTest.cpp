// The sample service over loopback: the app's own clients sign in through the pinned and signed
// older pipeline, the feed answers the world's klippets in the shape the clients read, media
// download and play in the media layer, nothing outside the media folder is served, and a damaged
// data folder is reported until it is remade.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include "SampleServiceFixture.h"
#include "routes/ApiRoutes.h"
#include "world/SampleData.h"
#include "api/RHORequest.h"
#include "api/RHOClient.h"
#include "api/KlippetActions.h"
#include "api/RHUploadManager.h"
#include "common/AppFileManager.h"
#include "content/ADTemplateZipHelper.h"
#include "content/QFBlobDownloadManager.h"
#include "platform/foundation/AppFolders.h"
#include "platform/graphics/Bitmap.h"
#include "platform/graphics/Image.h"
#include "store/Klippet.h"
#include "store/RHCloudUploadTicket.h"
#include "messaging/MQConversationModel.h"
#include "messaging/MQEngine.h"
#include "messaging/RHMQAppBase.h"
#include "platform/im/ImClient.h"
#include "platform/im/ImMessage.h"
#include "store/RHONotification.h"
#include "store/RHUserBasic.h"
#include "platform/media/Asset.h"
#include "platform/net/HttpSession.h"
#include "support/TempDir.h"

namespace rh::test {
namespace {

class SampleServiceTest : public SampleServiceFixture {
protected:
    Result<HttpResult> download(const std::string& url) {
        auto session = HttpSession::create();
        std::optional<Result<HttpResult>> out;
        auto task = session->dataTask(HttpRequest(url), [&](Result<HttpResult> r) { out = std::move(r); });
        task->resume();
        if (!waitFor([&] { return out.has_value(); })) return Error::invalidArgument("no answer");
        return std::move(*out);
    }
};

TEST_F(SampleServiceTest, TheAccountSignsInWithItsPasswordOnlyOverThePinnedSignedPipeline) {
    // A wrong password or an unknown account: the service's failed envelope, nobody signed in.
    EXPECT_TRUE(signIn(world_->secrets.email, world_->secrets.password + "x").has_value());
    EXPECT_TRUE(signIn("nobody@reelhop.localhost", world_->secrets.password).has_value());
    EXPECT_FALSE(RHUserBasic::currentUser()->getSliderShowCookie().has_value());

    // The account's handle, bare or as the app's log-in sends it ("@" and the handle).
    std::string handle;
    if (const auto* users = world_->users.ifArray())
        for (const auto& u : *users)
            if (u["bid"].stringValue() == world_->accountBid) handle = u["handle"].stringValue();
    ASSERT_FALSE(handle.empty());
    EXPECT_FALSE(signIn(handle, world_->secrets.password).has_value());
    EXPECT_FALSE(signIn("@" + handle, world_->secrets.password).has_value());
    EXPECT_TRUE(signIn("@" + handle, world_->secrets.password + "x").has_value());

    EXPECT_FALSE(signIn(world_->secrets.email, world_->secrets.password).has_value());
    // The answer set the session cookie of the API host: the session's token reads back.
    EXPECT_TRUE(RHUserBasic::currentUser()->getSliderShowCookie().has_value());
    // The password never reaches the service's request lines.
    for (const auto& line : server_->takeRequestLines())
        EXPECT_EQ(line.find(world_->secrets.password), std::string::npos) << line;
}

TEST_F(SampleServiceTest, TheFeedsAnswerTheWorldsKlippetsWithTheFieldsTheClientsRead) {
    const std::string api = AppConfiguration::shared().apiBaseURL();
    for (const char* path : {"/rest/v2/klippets", "/rest/v2/klippets/popular"}) {
        SCOPED_TRACE(path);
        JsonResult r = get(api + path);
        EXPECT_EQ(r.response.statusCode(), 200);
        EXPECT_TRUE(r.json["success"].boolValue());
        const Value& result = r.json["result"];
        const Value& rows = result.isArray() ? result : result["content"];
        ASSERT_EQ(rows.size(), 2u) << r.json.toJson();
        for (size_t i = 0; i < rows.size(); ++i) {
            const Value& k = rows[i];
            EXPECT_GT(k["klippetId"].int64Value(), 0);
            EXPECT_EQ(k["width"].int64Value(), 540);
            EXPECT_EQ(k["height"].int64Value(), 960);
            EXPECT_FALSE(k["author"]["bid"].stringValue().empty());
            EXPECT_FALSE(k["author"]["userId"].isNull());
            EXPECT_GT(k["track"]["trackId"].int64Value(), 0);
            EXPECT_EQ(k["videoUri"].stringValue().rfind("https://media.reelhop.localhost:", 0), 0u);
        }
    }
    // The banner and the charts the shell's lists read, as JSON text in the item's content.
    for (const auto& [key, count] : std::vector<std::pair<std::string, size_t>>{{"banners", 2}, {"topSong", 6}, {"topUser", 12}}) {
        JsonResult item = get(api + "/rest/v2/config?key=" + key);
        auto content = Value::fromJson(item.json["result"]["content"].stringValue());
        ASSERT_TRUE(content.ok()) << key << ": " << item.json.toJson();
        EXPECT_EQ(content->size(), count) << key;
        // Video banners: the klippet's clip over its cover.
        if (key == "banners")
            for (size_t i = 0; i < content->size(); ++i) {
                const Value& banner = (*content)[i];
                EXPECT_EQ(banner["displayType"].int64Value(), 2) << banner.toJson();
                EXPECT_EQ(banner["videoUri"].stringValue().rfind("https://media.reelhop.localhost:", 0), 0u) << banner.toJson();
                EXPECT_FALSE(banner["videoCoverUri"].stringValue().empty()) << banner.toJson();
            }
    }
    bool sawFeed = false;
    for (const auto& line : server_->takeRequestLines()) sawFeed |= line.rfind("GET /rest/v2/klippets/popular 200 ", 0) == 0;
    EXPECT_TRUE(sawFeed);
}

TEST_F(SampleServiceTest, AKlippetsMovieDownloadsAndOpensWithPictureAndSoundAndNothingOutsideTheMediaIsServed) {
    const std::string api = AppConfiguration::shared().apiBaseURL();
    JsonResult feed = get(api + "/rest/v2/klippets/popular");
    const std::string video = feed.json["result"][0]["videoUri"].stringValue();
    ASSERT_FALSE(video.empty());
    auto movie = download(video);
    ASSERT_TRUE(movie.ok()) << movie.error().debugDescription();
    EXPECT_EQ(movie->response.statusCode(), 200);
    const std::string local = home_.file("k.mp4");
    std::ofstream(local, std::ios::binary).write(reinterpret_cast<const char*>(movie->body.data()), std::streamsize(movie->body.size()));
    auto asset = URLAsset::make(local);
    ASSERT_TRUE(asset);
    EXPECT_NEAR(asset->duration().seconds(), 3.0, 0.2);
    auto pictures = asset->tracksWithMediaType(MediaType::Video);
    ASSERT_EQ(pictures.size(), 1u);
    EXPECT_EQ(pictures[0].naturalSize.width, 540);
    EXPECT_EQ(pictures[0].naturalSize.height, 960);
    EXPECT_EQ(asset->tracksWithMediaType(MediaType::Audio).size(), 1u);

    const std::string media = video.substr(0, video.find("/media/") + 7);
    for (const char* escape : {"../secrets.json", "..%2fsecrets.json", "%2e%2e/secrets.json", "videos/nothing.mp4", ""}) {
        auto answer = download(media + escape);
        ASSERT_TRUE(answer.ok()) << escape;
        EXPECT_EQ(answer->response.statusCode(), 404) << escape;
        const std::string body(answer->body.begin(), answer->body.end());
        EXPECT_EQ(body.find(world_->secrets.password), std::string::npos) << escape;
    }
}

// The app keeps the klippets' media addresses from the answers it stored, and they name the
// service's HTTPS port: a restart takes the same port again, so a second launch's stored klippets
// still download their movies. Only when another program listens there does the service take
// another port (and its answers then name that one).
TEST_F(SampleServiceTest, AMovieAddressFromBeforeARestartStaysGoodUnlessItsPortIsTaken) {
    struct Case {
        const char* name;
        bool portTaken;
    };
    for (const Case& c : {Case{"the port free again", false}, Case{"the port taken meanwhile", true}}) {
        SCOPED_TRACE(c.name);
        const std::string before = get(AppConfiguration::shared().apiBaseURL() + "/rest/v2/klippets/popular")
                                       .json["result"][0]["videoUri"]
                                       .stringValue();
        ASSERT_FALSE(before.empty());
        const int port = server_->tlsPort();
        server_.reset();
        int taker = -1;
        if (c.portTaken) {
            taker = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            addr.sin_port = htons(uint16_t(port));
            int yes = 1;
            ::setsockopt(taker, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
            ASSERT_EQ(::bind(taker, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
            ASSERT_EQ(::listen(taker, 1), 0);
        }
        startService();
        EXPECT_EQ(server_->tlsPort() == port, !c.portTaken);
        const std::string after = get(AppConfiguration::shared().apiBaseURL() + "/rest/v2/klippets/popular")
                                      .json["result"][0]["videoUri"]
                                      .stringValue();
        EXPECT_EQ(after == before, !c.portTaken) << before << " / " << after;
        auto movie = download(after);
        ASSERT_TRUE(movie.ok()) << movie.error().debugDescription();
        EXPECT_EQ(movie->response.statusCode(), 200);
        EXPECT_GT(movie->body.size(), 1000u);
        if (taker >= 0) ::close(taker);
    }
}

// The web pages the app opens and the advert templates, over HTTPS signed by the configured
// authority: the terms, the privacy policy, a user's and a klippet's page (names escaped), the
// archive fetched and unpacked by the app's own helper; unknown or hostile names are not found.
TEST_F(SampleServiceTest, TheWebPagesAndTheAdvertTemplatesAreServedOverHttps) {
    const std::string web = AppConfiguration::shared().webBaseURL();
    const std::string api = AppConfiguration::shared().apiBaseURL();
    ASSERT_EQ(web.rfind("https://www.reelhop.localhost:", 0), 0u) << web;
    const Value& user = world_->users[0];
    const std::string klippetBid = world_->klippets[0]["bid"].stringValue();
    struct PageCase {
        std::string url;
        int status;
        std::string text;  // in the page
    };
    const std::vector<PageCase> cases = {
        {api + "/term.html", 200, "<h1>Terms of Use</h1>"},
        {api + "/privacy.html", 200, "<h1>Privacy Policy</h1>"},
        {web + "/u/" + user["bid"].stringValue() + ".html", 200, "@" + user["handle"].stringValue()},
        {web + "/v/" + klippetBid + ".html", 200, "<video src=\"https://media.reelhop.localhost:"},
        {web + "/download", 200, "./scripts/run"},
        {web + "/u/nobody.html", 404, "Not found"},
        {web + "/u/..%2fsecrets.html", 404, ""},
        {web + "/v/" + klippetBid + ".json", 404, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto answer = download(c.url);
        ASSERT_TRUE(answer.ok()) << answer.error().debugDescription();
        EXPECT_EQ(answer->response.statusCode(), c.status);
        const std::string body(answer->body.begin(), answer->body.end());
        EXPECT_NE(body.find(c.text), std::string::npos) << body;
        if (c.status == 200) { EXPECT_EQ(answer->response.mimeType(), "text/html"); }
    }

    ASSERT_FALSE(ADTemplateZipHelper::templateArchiveURL().empty());
    const std::string folder = ADTemplateZipHelper::advTemplatesFolder();
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(AppFolders::tempPath());  // as the launch makes it
    ADTemplateZipHelper::downloadTemplate();
    ASSERT_TRUE(waitFor([&] { return std::filesystem::is_regular_file(folder + "/sample-advert.html"); }, 120));
    EXPECT_TRUE(std::filesystem::is_regular_file(folder + "/sample-advert-dark.html"));
    const auto request = ADTemplateZipHelper::advItemRequest(web + "/adv-template/sample-advert.html");
    EXPECT_EQ(request.url().rfind("file:", 0), 0u) << request.url();
    bool sawArchive = false;
    for (const auto& line : server_->takeRequestLines()) sawArchive |= line.rfind("GET /adv-template/templates.zip 200 ", 0) == 0;
    EXPECT_TRUE(sawArchive);
}

// A klippet the app posts through its own upload path is kept and shown back: its movie and cover
// reach the storage host, and after the confirmation it leads the popular feed and the follow feed
// and is in the account's own list, its movie the bytes that were sent, playable.
TEST_F(SampleServiceTest, AnUploadedKlippetIsKeptAndShownInTheFeedsAndTheProfileWithItsMovie) {
    ASSERT_FALSE(signIn(world_->secrets.email, world_->secrets.password).has_value());
    RHUploadManager::resetForTesting();

    // The device's klippet: one of the sample movies as its recording, and a cover.
    auto local = *AppContext::localContext()->insertNew<Klippet>("Klippet");
    local->setKlippetSource(std::string(kKlippetSourceLocal));
    local->setMovieURL("mine.mp4");
    local->setFirstFrameURL("mine.jpg");
    local->setCaption(std::string("my <first> klippet"));
    const std::string media = world_->folder + "/media/";
    std::filesystem::create_directories(std::filesystem::path(*local->movieURLFullPath()).parent_path());
    std::filesystem::copy_file(media + world_->klippets[1]["videoUri"].stringValue(), *local->movieURLFullPath());
    std::filesystem::copy_file(media + world_->klippets[1]["thumbnailUri"].stringValue(), *local->firstFrameURLFullPath());
    ASSERT_TRUE(AppContext::localContext()->saveToPersistentStoreAndWait().ok());
    std::shared_ptr<RHCloudUploadParameters> tickets;
    bool posted = false;
    KlippetActions::post(local, [&](bool ok, std::shared_ptr<RHCloudUploadParameters> t, std::optional<Error> e) {
        posted = true;
        EXPECT_TRUE(ok) << (e ? e->debugDescription() : "");
        tickets = std::move(t);
    });
    ASSERT_TRUE(waitFor([&] { return posted; }, 120));
    ASSERT_TRUE(tickets && tickets->klippet());
    const int64_t id = tickets->klippet()->klippetID().value_or(0);
    local->setKlippetID(id);
    ASSERT_TRUE(AppContext::localContext()->saveToPersistentStoreAndWait().ok());
    int ended = 0;
    bool succeeded = false;
    RHUploadManager::sharedManager()->enqueueUploadKlippet(
        tickets->klippet(), local, tickets, [&] { succeeded = true, ++ended; }, [&] { ++ended; });
    ASSERT_TRUE(waitFor([&] { return ended > 0; }, 300));
    ASSERT_TRUE(succeeded);

    const std::string api = AppConfiguration::shared().apiBaseURL();
    std::string videoUri;
    for (const std::string& path : std::vector<std::string>{"/rest/v2/klippets/popular", "/rest/v2/klippets",
                                                            "/rest/v2/klippets/owned?userId=" + world_->accountBid}) {
        SCOPED_TRACE(path);
        JsonResult r = get(api + path, world_->secrets.sessionToken);
        const Value& result = r.json["result"];
        const Value& rows = result.isArray() ? result : result["content"];
        ASSERT_GE(rows.size(), 1u) << r.json.toJson();
        const Value& first = rows[0];
        EXPECT_EQ(first["klippetId"].int64Value(), id);
        EXPECT_EQ(first["author"]["bid"].stringValue(), world_->accountBid);
        EXPECT_EQ(first["caption"].stringValue(), "my <first> klippet");
        EXPECT_EQ(first["thumbnailUri"].stringValue().rfind("https://media.reelhop.localhost:", 0), 0u);
        videoUri = first["videoUri"].stringValue();
    }
    // Named as every movie of the world is (the app's players know a movie by its ".mp4"), and as
    // the post answered it, so the copy the app made at once is the one its players find.
    EXPECT_EQ(std::filesystem::path(videoUri).extension(), ".mp4") << videoUri;
    EXPECT_EQ(tickets->klippet()->movieURL().value_or(""), videoUri);
    auto movie = download(videoUri);
    ASSERT_TRUE(movie.ok()) << movie.error().debugDescription();
    EXPECT_EQ(movie->response.mimeType(), "video/mp4");
    std::ifstream sent(media + world_->klippets[1]["videoUri"].stringValue(), std::ios::binary);
    const std::string sentBytes((std::istreambuf_iterator<char>(sent)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(std::string(movie->body.begin(), movie->body.end()) == sentBytes);
    // Its public page shows the caption as text.
    auto page = download(AppConfiguration::shared().webBaseURL() + "/v/" + tickets->klippet()->bid() + ".html");
    ASSERT_TRUE(page.ok());
    const std::string html(page->body.begin(), page->body.end());
    EXPECT_NE(html.find("my &lt;first&gt; klippet"), std::string::npos) << html;
    EXPECT_EQ(html.find("<first>"), std::string::npos);

    RHUploadManager::resetForTesting();
}

TEST(SampleDataTest, ADamagedFolderIsReportedUntilItIsRemade) {
    TempDir dir;
    const std::string folder = dir.file("service");
    auto made = sample::loadOrMakeWorld(folder, {false, 1}, [](const std::string&) {});
    ASSERT_TRUE(made.ok()) << made.error().debugDescription();
    const std::string video = folder + "/media/" + made->klippets[0]["videoUri"].stringValue();

    // Read back as it was made; the secrets are kept.
    auto again = sample::loadOrMakeWorld(folder, {false, 1}, [](const std::string&) {});
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again->secrets.password, made->secrets.password);
    EXPECT_EQ(again->klippets.toJson(), made->klippets.toJson());

    const std::vector<std::pair<std::string, std::function<void()>>> damages = {
        {"a movie missing", [&] { std::filesystem::remove(video); }},
        {"the world unreadable", [&] { std::ofstream(folder + "/world.json") << "{ not json"; }},
        {"the world missing (an unfinished make)", [&] { std::filesystem::remove(folder + "/world.json"); }},
        {"the secrets missing", [&] { std::filesystem::remove(folder + "/secrets.json"); }},
    };
    const std::string whole = dir.file("whole");
    std::filesystem::copy(folder, whole, std::filesystem::copy_options::recursive);
    for (const auto& [name, damage] : damages) {
        SCOPED_TRACE(name);
        std::filesystem::remove_all(folder);
        std::filesystem::copy(whole, folder, std::filesystem::copy_options::recursive);
        damage();
        auto damaged = sample::loadOrMakeWorld(folder, {false, 1}, [](const std::string&) {});
        ASSERT_FALSE(damaged.ok());
        EXPECT_NE(damaged.error().localizedDescription().find("damaged"), std::string::npos)
            << damaged.error().localizedDescription();
    }
    auto remade = sample::loadOrMakeWorld(folder, {true, 1}, [](const std::string&) {});
    ASSERT_TRUE(remade.ok());
    EXPECT_TRUE(std::filesystem::is_regular_file(video));
    // The records are the same world; the account's password is new.
    EXPECT_EQ(remade->klippets.toJson(), made->klippets.toJson());
}

// After the sign-in the account's inbox holds a row of every kind the inbox shows (people following,
// liking, commenting, asking to follow, the service's own messages), and its messaging works: the
// app's messaging client registers it, the instant-messaging sign-in at the configured loopback
// address succeeds, and the first conversations wait there.
TEST_F(SampleServiceTest, TheSignedInAccountHasAnInboxAndAConversationWaiting) {
    ASSERT_FALSE(signIn(world_->secrets.email, world_->secrets.password).has_value());
    for (bool priority : {false, true}) {
        SCOPED_TRACE(priority ? "priority" : "all");
        std::set<int64_t> types;
        size_t seen = 0;
        for (int64_t page = 1; page <= 3; ++page) {
            std::optional<Value> answer;
            auto request = RHORequest::requestWithSuccessBlock([&](const Value& v) { answer = v; },
                                                               [&](const Error& e) {
                                                                   ADD_FAILURE() << e.debugDescription();
                                                                   answer = Value();
                                                               });
            if (priority) request->loadPriorityNotificationsPage(page, 10);
            else request->loadNotificationsPage(page, 10);
            RHOClient::socialClient()->enqueueRequest(request);
            ASSERT_TRUE(waitFor([&] { return answer.has_value(); }));
            const Value& rows = (*answer)["result"]["content"];
            seen += rows.size();
            for (size_t i = 0; i < rows.size(); ++i) {
                auto n = rows[i].ifReference<RHONotification>();
                ASSERT_TRUE(n);
                const int64_t type = n->notifyTypeValue();
                types.insert(type);
                // A person's row names someone else; a row on a klippet shows its picture.
                if (type == 1 || type == 2 || type == 10 || type == 15) {
                    ASSERT_TRUE(n->notifyBy()) << type;
                    EXPECT_NE(n->notifyBy()->bid(), std::optional<std::string>(world_->accountBid));
                }
                if (type == 2 || type == 10) { EXPECT_TRUE(n->refImgPath().has_value()) << type; }
            }
        }
        EXPECT_GE(seen, priority ? 15u : 21u);
        for (int64_t kind : {0, 3, 5, 6, 7, 8, 9, 10, 12, 13, 14, 16, 17, 18, 19, 22, 23}) EXPECT_EQ(types.count(kind), 1u) << kind;
        // Likes, new followers and follow requests are not among the important ones.
        for (int64_t kind : {1, 2, 15}) EXPECT_EQ(types.count(kind), priority ? 0u : 1u) << kind;
    }

    MQEngine::sharedInstance().setUpWithApp(MQAppBase::sharedInstanceOf<RHMQAppBase>());
    std::optional<std::optional<Error>> login;
    MQEngine::sharedInstance().loginWithReelhopUserCompletion(
        [&](const Value&, const std::optional<Error>& error) { login = error; });
    ASSERT_TRUE(waitFor([&] { return login.has_value(); }, 60));
    ASSERT_FALSE(*login) << (*login)->debugDescription();
    ASSERT_TRUE(waitFor([] { return !ImClient::shared().conversations().empty(); }, 60));
    const auto conversation = ImClient::shared().conversations().front();
    ASSERT_TRUE(conversation->latestMessage());
    EXPECT_EQ(conversation->unreadMessagesCount(), 1);

    // The people of the world write back: a text and a picture sent through the app's conversation
    // are delivered, and the peer's answer to each comes right after it in the conversation.
    std::filesystem::create_directories(AppFolders::tempPath());  // the process start provides it
    auto model = MQConversationModel::instanceWithObject(conversation);
    ASSERT_TRUE(model);
    const std::string peer = conversation->chatter();
    struct Sent {
        ImMessagePtr message;
        std::string answer;
    };
    Bitmap pixels(64, 48);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) pixels.setPixel(x, y, PixelBGRA{uint8_t(x * 4), uint8_t(y * 5), 90, 255});
    const std::vector<std::function<Sent()>> sends = {
        [&] { return Sent{model->sendTextMessage("see you at the jam"), "Got it, see you there!"}; },
        [&] { return Sent{model->sendImage(Image::fromBitmap(std::move(pixels))), "Nice picture!"}; },
    };
    for (const auto& send : sends) {
        const Sent sent = send();
        ASSERT_TRUE(sent.message);
        SCOPED_TRACE(sent.answer);
        ASSERT_TRUE(waitFor([&] { return sent.message->deliveryState.get() == kImDeliveryDelivered; }, 60));
        ASSERT_TRUE(waitFor([&] {
            auto last = conversation->latestMessage();
            return last && last->from == peer && last->firstBody() && last->firstBody()->text == sent.answer;
        }, 60));
        // The answer is stamped when it arrived (the peer's stamp is ahead of this clock), which may be
        // the millisecond the message was stamped: it sorts after the message by arrival, not by stamp.
        const auto lastTwo = conversation->loadMessages(2);
        ASSERT_EQ(lastTwo.size(), 2u);
        EXPECT_EQ(lastTwo[0]->messageId, sent.message->messageId);
        EXPECT_EQ(lastTwo[1]->firstBody()->text, sent.answer);
        EXPECT_GE(lastTwo[1]->timestamp, sent.message->timestamp);
    }
}

// What the world's people answer: one text to a person's text or picture, from the one written to;
// nothing to commands, to group messages, or to names that are no account of the messaging API.
TEST(SampleChatAnswersTest, APersonAnswersTextsAndPicturesOnly) {
    auto message = [](int64_t kind, int64_t chatType, const std::string& to) {
        return Value{{"id", "m1"},
                     {"from", "rh1000"},
                     {"to", to},
                     {"chatType", chatType},
                     {"timestamp", int64_t(5000)},
                     {"bodies", Value::array({Value{{"kind", kind}, {"text", "hi"}}})}};
    };
    struct Case {
        const char* what;
        Value message;
        const char* answer;  // nullptr: none
    };
    const Case cases[] = {
        {"a text", message(1, 0, "rh1002"), "Got it, see you there!"},
        {"a picture", message(2, 0, "rh1002"), "Nice picture!"},
        {"a command", message(6, 0, "rh1002"), nullptr},
        {"a voice message", message(5, 0, "rh1002"), nullptr},
        {"a group message", message(1, 1, "rh1002"), nullptr},
        {"to no account", message(1, 0, "anna"), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto answers = sample::ApiRoutes::chatAnswers(c.message);
        if (!c.answer) {
            EXPECT_TRUE(answers.empty());
            continue;
        }
        ASSERT_EQ(answers.size(), 1u);
        const Value& a = answers[0];
        EXPECT_EQ(a["from"].stringValue(), "rh1002");
        EXPECT_EQ(a["to"].stringValue(), "rh1000");
        EXPECT_EQ(a["chatType"].int64Value(), 0);
        EXPECT_EQ(a["ext"]["mq_userid"].stringValue(), "1002");
        EXPECT_GT(a["timestamp"].int64Value(), 5000);
        EXPECT_NE(a["id"].stringValue(), "m1");
        EXPECT_EQ(a["bodies"][0]["kind"].int64Value(), 1);
        EXPECT_EQ(a["bodies"][0]["text"].stringValue(), c.answer);
    }
}

}  // namespace
}  // namespace rh::test
