// The Snapchat story client against its loopback double: request tokens and form encoding, the
// encrypted upload body byte for byte, log-in (with its repairs), the story's fields, every outcome
// of a post, posts held at once, missing secrets, and the password kept out of every file.
#include <gtest/gtest.h>

#include <fstream>

#include "SharingTestSupport.h"
#include "platform/base/Digest.h"
#include "platform/base/Log.h"
#include "platform/base/Strings.h"
#include <set>
#include "platform/foundation/AppFolders.h"
#include "platform/foundation/FileManager.h"
#include "platform/ui/Dialogs.h"
#include "sharing/RHSnapchatHelper.h"
#include "sharing/SCBlob.h"
#include "sharing/SCSnapManager.h"
#include "sharing/SCAPIConfiguration.h"
#include "sharing/SCAPIRequest.h"
#include "sharing/SCAPISession.h"
#include "sharing/SCFetcher.h"
#include "store/RHUserSocialMedia.h"
#include "support/net/SocialNetworkDoubles.h"

namespace rh::test {
namespace {

// SetUp gives these values both to the double and to the app's configuration. The two sides must
// hold the same ones, or the double could neither check a request token nor decrypt an upload.
constexpr const char* kSecret = "abcdefghijklmnopqrstuvwxyzABCDEFGH";
constexpr const char* kStaticToken = "m198sOkJEn37DjqZ32lpRu76xmw288xSQ9";
constexpr const char* kBlobKey = "M02cnQ51Ji97vwT4";
constexpr const char* kSnapPassword = "pw-snap-Secret-77";

// The count of calls lets a test tell a handler that ran twice from one that ran once, and prove
// that it did not run at all. The other two fields hold what the latest call brought.
struct SnapchatOutcome {
    int calls = 0;
    bool success = false;
    std::string message;
};

// Each test gets its own double with one account, and settings that lead the client to it. The
// posting helpers only start a post and return, so a test has to wait on the outcome's call count
// before it checks anything else.
class SnapchatClientTest : public SharingTest {
protected:
    void SetUp() override {
        SharingTest::SetUp();
        // The double has to exist before its base URL can be put into the settings. Its
        // certificate is issued by the same authority that is handed to SCFetcher below, which is
        // what lets the client accept the loopback host.
        double_ = std::make_unique<SnapchatDouble>(authority_.issue({"127.0.0.1"}), kSecret, kStaticToken, kBlobKey);
        double_->addAccount("Ann", kSnapPassword, "tok-ann-0001");
        auto& config = AppConfiguration::shared();
        config.set("snapchatBaseURL", double_->baseUrl());
        config.set("snapchatStaticToken", kStaticToken);
        config.set("snapchatSecret", kSecret);
        config.set("snapchatBlobKey", kBlobKey);
        // The reset follows the settings so that the next default configuration is built from them
        // and not kept from an earlier test.
        SCAPIConfiguration::resetForTesting();
        SCFetcher::setTrustedRootsForTesting({authority_.certificateDer()});
        video_ = home_.file("klippet.mp4");
        std::string bytes;
        // The pattern repeats after 251 bytes, which is no multiple of the cipher's 16-byte block,
        // so neighbouring blocks differ. 70000 is exactly 4375 blocks, so the padding adds a whole
        // block and the encrypted part is 70016 bytes long.
        for (int i = 0; i < 70000; ++i) bytes.push_back(char(i * 7 % 251));
        // The stream is a temporary: it is flushed and closed at the end of this statement, before
        // a test can read the file.
        std::ofstream(video_, std::ios::binary) << bytes;
    }
    // The client's roots and configuration are put back before the double is destroyed, so the
    // double outlives the state that points at it.
    void TearDown() override {
        SharingTest::TearDown();
        SCFetcher::setTrustedRootsForTesting({});
        SCAPIConfiguration::resetForTesting();
        double_.reset();
    }
    // The handler keeps a reference to the outcome, so the outcome must live until the last call
    // that could still arrive. This is one reason why the tests wait for their handlers before
    // they return.
    RHSnapchatHelper::Handler record(SnapchatOutcome& outcome) {
        return [&outcome](bool success, const std::string& message) {
            ++outcome.calls;
            outcome.success = success;
            outcome.message = message;
        };
    }
    // An empty path stands for the fixture's own video. The token is passed in directly, so no
    // log-in comes first and the stored entry is not what signs these requests.
    void postWithToken(SnapchatOutcome& outcome, const std::string& path = {}, const std::string& caption = "my klippet") {
        RHSnapchatHelper::sharedInstance()->postToSnapchatWithVideoThumbnailDescriptionUsernameToken(
            path.empty() ? video_ : path, home_.file("thumb.jpg"), caption, "Ann", "tok-ann-0001", record(outcome));
    }
    // Writes the entry through to disk, because storedToken() throws the user in memory away and
    // reads the file again.
    void storeToken() {
        auto entry = RHUserBasic::currentUser()->socialMedia(int64_t(RHSocialMediaType::Snapchat));
        entry->setMediaName("snapchat");
        entry->setSocialId("Ann");
        entry->setSocialToken("tok-ann-0001");
        RHUserBasic::currentUser()->saveToDisk();
    }
    // Dropping the current user first means that the answer comes from the saved file and not from
    // memory. It also replaces the current user, so tests look at an entry they already hold
    // before they call this.
    std::string storedToken() {
        RHUserBasic::resetForTesting();
        RHUserBasic::currentUser()->loadFromDisk();
        return RHUserBasic::currentUser()->socialMedia(int64_t(RHSocialMediaType::Snapchat))->socialToken();
    }

    std::unique_ptr<SnapchatDouble> double_;
    std::string video_;
};

TEST_F(SnapchatClientTest, RequestTokenTimestampAndFormEncoding) {
    SCAPIConfiguration config(Value{{"secret", kSecret}, {"pattern", std::string(kSnapchatPattern)}});
    // The fixed digest pins the algorithm itself, while the next line compares the client with the
    // double. Without the fixed value, the same mistake on both sides would go unnoticed.
    EXPECT_EQ(config.dualHash("tok", "1400000000000"), "0510671bdad2eb7a6bf021523b447837d62feb8d719e03899684b47ce372a19f");
    EXPECT_EQ(config.dualHash("tok", "1400000000000"), SnapchatDouble::requestToken(kSecret, "tok", "1400000000000"));
    // Encoding works on the UTF-8 bytes: the two bytes C3 A9 become %C3%A9. A space becomes %20
    // and not a plus sign, and the characters - _ . ~ are escaped too, although ordinary URL
    // encoding would leave them alone.
    struct Case {
        const char* text;
        const char* encoded;
    } cases[] = {{"caf\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x98\x80", "caf%C3%A9%20%E6%97%A5%20%F0%9F%98%80"},
                 {"a-b_c.d~e", "a%2Db%5Fc%2Ed%7Ee"},
                 {"x+y=z&w", "x%2By%3Dz%26w"},
                 {"", ""}};
    for (const auto& c : cases) EXPECT_EQ(SCAPIRequest::encodeQueryParam(c.text), c.encoded) << c.text;
    // Names are encoded as well as values, and the pairs keep the order in which they were given.
    EXPECT_EQ(SCAPIRequest::encodeQuery({{"a b", "1"}, {"c", "\xC3\xA9"}}), "a%20b=1&c=%C3%A9");
    const std::string stamp = SCAPIRequest::timestampString();
    // Thirteen digits mean milliseconds since 1970, as in 1400000000000; a count of seconds would
    // have ten.
    EXPECT_EQ(stamp.size(), 13u);
    EXPECT_EQ(stamp, std::to_string(Date::now().millisSince1970()));
}

TEST_F(SnapchatClientTest, UploadBodyIsTheLayoutByteForByteWithTheFileEncrypted) {
    auto config = SCAPIConfiguration::defaultAPIConfiguration();
    auto request = SCAPIRequest::initMultipartWithConfiguration(*config, "/bq/upload", "tok",
                                                                {{"username", "ann"}, {"type", "1"}}, video_, "data");
    ASSERT_TRUE(request.ok()) << request.error().debugDescription();
    // The request token is a hash over the timestamp, so the expected body can only be built with
    // the stamp that this request chose for itself.
    const std::string ts = request.value().timestamp();
    const std::string b = "Boundary+0xAbCdEfGbOuNdArY";
    const std::string file = FileManager::readTextFile(video_).value();
    // The order is part of the layout: token, timestamp, the caller's fields as given, then the
    // file. Each line break before a boundary belongs to the boundary and not to the part's
    // content, and the last boundary ends in two more hyphens.
    const std::string expected =
        "--" + b + "\r\nContent-Disposition: form-data; name=\"req_token\"\r\n\r\n" +
        SnapchatDouble::requestToken(kSecret, "tok", ts) + "\r\n--" + b +
        "\r\nContent-Disposition: form-data; name=\"timestamp\"\r\n\r\n" + ts + "\r\n--" + b +
        "\r\nContent-Disposition: form-data; name=\"username\"\r\n\r\nann\r\n--" + b +
        "\r\nContent-Disposition: form-data; name=\"type\"\r\n\r\n1\r\n--" + b +
        "\r\nContent-Disposition: form-data; name=\"data\"; filename=\"data\"\r\nContent-Type: application/octet-stream\r\n\r\n" +
        SnapchatDouble::encryptEcb(kBlobKey, file) + "\r\n--" + b + "--\r\n";
    const Bytes body = request.value().request().bodyBytes();
    // The string is built from a pair of iterators, so zero bytes in the encrypted part are kept
    // and compared like the others.
    EXPECT_EQ(std::string(body.begin(), body.end()), expected);
    EXPECT_EQ(request.value().request().valueForHttpHeaderField("Content-Type"),
              "multipart/form-data; boundary=" + b);
    EXPECT_EQ(request.value().request().valueForHttpHeaderField("User-Agent"), std::string(kSnapchatUserAgent));
    EXPECT_EQ(request.value().request().url(), double_->baseUrl() + "/bq/upload");

    // A file that cannot be read fails while the request is being built, so there is no request to
    // send.
    auto missing = SCAPIRequest::initMultipartWithConfiguration(*config, "/bq/upload", "tok", {}, home_.file("none.mp4"), "data");
    EXPECT_FALSE(missing.ok());
}

// The file part at sizes around the cipher's block and the body's reading pieces (128 KiB): empty,
// under, at and over one block, at and over a piece, several pieces and a tail.
TEST_F(SnapchatClientTest, UploadBodyEncryptsFilesOfEverySize) {
    auto config = SCAPIConfiguration::defaultAPIConfiguration();
    const std::string tail = "\r\n--Boundary+0xAbCdEfGbOuNdArY--\r\n";
    for (size_t size : {size_t(0), size_t(1), size_t(15), size_t(16), size_t(17), size_t(131072), size_t(131073),
                        size_t(3 * 131072 + 33)}) {
        const std::string path = home_.file("sized-" + std::to_string(size) + ".mp4");
        std::string bytes(size, '\0');
        // Since 13 and 256 share no factor, 256 bytes in a row hold every byte value once, zero
        // included. Adding the size makes the start of the content differ between most of the
        // files.
        for (size_t i = 0; i < size; ++i) bytes[i] = char((i * 13 + size) % 256);
        std::ofstream(path, std::ios::binary) << bytes;
        auto body = SCAPIRequest::multipartBody(*config, "token", "1400000000000", {}, path, "data");
        ASSERT_TRUE(body.ok()) << size;
        const std::string text(body.value().begin(), body.value().end());
        const std::string cipher = SnapchatDouble::encryptEcb(kBlobKey, bytes);
        // Padding is added even when the size is a multiple of the block: 0 and 15 bytes give 16,
        // 16 and 17 give 32, and 131072 gives 131088.
        ASSERT_EQ(cipher.size(), (size / 16 + 1) * 16) << size;
        // The subtractions below are unsigned and would wrap round on a body that is too short, so
        // the test stops here in that case.
        ASSERT_GE(text.size(), cipher.size() + tail.size()) << size;
        EXPECT_EQ(text.substr(text.size() - tail.size()), tail) << size;
        EXPECT_EQ(text.substr(text.size() - tail.size() - cipher.size(), cipher.size()), cipher) << size;
        // The line above finds the encrypted bytes directly before the closing boundary. This one
        // finds them directly after the part's headers, so nothing may stand between the two.
        EXPECT_NE(text.find("Content-Type: application/octet-stream\r\n\r\n" + cipher), std::string::npos) << size;
    }
}

TEST_F(SnapchatClientTest, PasswordPostLogsInSavesEntryEightAndPostsTheStory) {
    // Logging to a file has to be running before the post, so that the search for the password at
    // the end covers the log as well as the saved user.
    ASSERT_TRUE(AppFolders::startFileLogging().ok());
    SnapchatOutcome outcome;
    RHSnapchatHelper::sharedInstance()->postToSnapchatWithVideoThumbnailDescriptionUsernamePassword(
        video_, home_.file("thumb.jpg"), "caf\xC3\xA9 \xE6\x97\xA5", "Ann", kSnapPassword, record(outcome));
    ASSERT_TRUE(waitFor([&] { return outcome.calls > 0; }));
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_TRUE(outcome.success);
    EXPECT_EQ(outcome.message, "post to snapchat success");

    auto records = double_->records();
    // The checks below index the records by position, so the count is asserted first. The position
    // also proves the order: log in, upload, then post the story.
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].path, "/bq/login");
    // There is no account token before the log-in has been answered, so the log-in is signed with
    // the static token. The upload then uses the token that the answer brought.
    EXPECT_EQ(records[0].signedWith, "static");
    EXPECT_EQ(records[0].fields.at("username"), "Ann");
    const auto& upload = records[1];
    EXPECT_EQ(upload.path, "/bq/upload");
    EXPECT_EQ(upload.signedWith, "tok-ann-0001");
    ASSERT_TRUE(upload.decrypted);
    // The double decrypts the file part and hashes it, so equal digests show that the video
    // arrived whole and under the right key.
    EXPECT_EQ(upload.plainSha256Hex, rh::sha256Hex(FileManager::readFile(video_).value()));
    EXPECT_EQ(upload.dataFileName, "data");
    // The log-in sends the name as it was typed, while the upload and the story send it in lower
    // case. The media id below starts with the same name in upper case.
    EXPECT_EQ(upload.fields.at("username"), "ann");
    EXPECT_EQ(upload.fields.at("type"), "1");
    const std::string mediaId = upload.fields.at("media_id");
    // The four characters are the prefix ANN~ and the other 36 are the length of a UUID written
    // with its hyphens.
    ASSERT_EQ(mediaId.size(), 4u + 36u);
    EXPECT_EQ(mediaId.substr(0, 4), "ANN~");
    EXPECT_EQ(mediaId, toUpper(mediaId));
    const auto& story = records[2];
    EXPECT_EQ(story.path, "/bq/post_story");
    EXPECT_TRUE(story.tokenValid);
    EXPECT_EQ(story.fields.at("username"), "ann");
    // The story names its video only through this id, so it must be the one that the upload
    // carried; the client id repeats it.
    EXPECT_EQ(story.fields.at("media_id"), mediaId);
    EXPECT_EQ(story.fields.at("client_id"), mediaId);
    EXPECT_EQ(story.fields.at("caption_text_display"), "caf\xC3\xA9 \xE6\x97\xA5");
    EXPECT_EQ(story.fields.at("type"), "1");
    EXPECT_EQ(story.fields.at("zipped"), "0");
    EXPECT_EQ(story.fields.at("time"), "10");
    const std::string storyStamp = story.fields.at("story_timestamp");
    EXPECT_EQ(storyStamp.size(), 13u);
    // The story's stamp lies 280 ms before the stamp of the request that carries it: with
    // 1400000000000 for the request, the story would say 1399999999720.
    EXPECT_EQ(std::stoll(storyStamp), std::stoll(story.fields.at("timestamp")) - 280);

    auto entry = RHUserBasic::currentUser()->socialMedia(int64_t(RHSocialMediaType::Snapchat));
    EXPECT_EQ(entry->mediaName(), "snapchat");
    EXPECT_EQ(entry->nickName(), "Ann");
    EXPECT_EQ(entry->socialId(), "Ann");
    EXPECT_EQ(storedToken(), "tok-ann-0001");
    // The password is logged here on purpose. The search on the next line can then pass only if
    // the logger keeps it out of what it writes.
    RH_LOG(Info) << "typed " << kSnapPassword;
    EXPECT_EQ(filesContaining(kSnapPassword), std::vector<std::string>{}) << "the password is in no file, no log line";
}

TEST_F(SnapchatClientTest, EntryEightIsSavedBeforeTheUploadEvenWhenTheUploadFails) {
    // Only the upload is scripted to fail; the log-in still gets the double's ordinary answer and
    // yields a token.
    double_->script("/bq/upload", ScriptedAnswer::answer(500, "boom"));
    SnapchatOutcome outcome;
    RHSnapchatHelper::sharedInstance()->postToSnapchatWithVideoThumbnailDescriptionUsernamePassword(
        video_, "", "c", "Ann", kSnapPassword, record(outcome));
    ASSERT_TRUE(waitFor([&] { return outcome.calls > 0; }));
    EXPECT_FALSE(outcome.success);
    // The token is read from disk after the failed post, so it must have been saved between the
    // log-in and the end of the upload.
    EXPECT_EQ(storedToken(), "tok-ann-0001");
    EXPECT_TRUE(double_->records("/bq/post_story").empty());
}

TEST_F(SnapchatClientTest, LogInAnswersAreRepairedOrRefused) {
    // The second body has the curly quote E2 80 9D where JSON needs a plain one, and the third
    // holds the same object twice in a row. The last two are sound JSON without a usable token.
    // The second literal is split after \x9D because the letter a is a hex digit and would
    // otherwise be read as part of the escape.
    struct Case {
        std::string body;
        std::optional<std::string> token;
    } cases[] = {
        {"{\"auth_token\":\"t1\"}", "t1"},
        {"{\xE2\x80\x9D" "auth_token\xE2\x80\x9D:\xE2\x80\x9Dt2\xE2\x80\x9D}", "t2"},
        {"{\"auth_token\":\"t3\",\"snaps\":[]}{\"auth_token\":\"t3\",\"snaps\":[]}", "t3"},
        {"{\"logged\":false}", std::nullopt},
        {"{\"auth_token\":12}", std::nullopt},
    };
    for (const auto& c : cases) {
        auto parsed = SCAPILogin::parseLoginAnswer(c.body);
        // Parsing succeeds even for an answer that refuses the log-in. Whether there is a token,
        // and whether it is a string, is a separate question that the caller has to ask.
        ASSERT_TRUE(parsed.ok()) << c.body;
        EXPECT_EQ(parsed.value()["auth_token"].isString() ? std::optional(parsed.value()["auth_token"].stringValue())
                                                           : std::nullopt,
                  c.token)
            << c.body;
    }
    EXPECT_FALSE(SCAPILogin::parseLoginAnswer("<html>down</html>").ok());
    // The timestamp comes as text and is turned into the number 17. A snap with no sender gets an
    // empty user, and kind 3 does not count as a picture or video while kind 1 does.
    auto snaps = SCAPISession::parseSnaps(
        Value::fromJson("[{\"id\":\"a\",\"sn\":\"bo\",\"ts\":\"17\",\"m\":3},{\"id\":\"b\",\"m\":1}]").value());
    ASSERT_EQ(snaps.size(), 2u);
    EXPECT_EQ(snaps[0].timestamp, 17u);
    EXPECT_FALSE(snaps[0].isImageOrVideo());
    EXPECT_TRUE(snaps[1].isImageOrVideo());
    EXPECT_EQ(snaps[1].user, "");

    // End to end: a typographic answer logs in; a tokenless one alerts and never completes.
    double_->script("/bq/login", ScriptedAnswer::answer(200, cases[1].body));
    SnapchatOutcome ok;
    RHSnapchatHelper::sharedInstance()->postToSnapchatWithVideoThumbnailDescriptionUsernamePassword(
        video_, "", "c", "Ann", kSnapPassword, record(ok));
    ASSERT_TRUE(waitFor([&] { return ok.calls > 0; }));
    EXPECT_EQ(double_->records("/bq/upload").size(), 1u);
    EXPECT_EQ(double_->records("/bq/upload")[0].fields.at("username"), "ann");

    double_->script("/bq/login", ScriptedAnswer::answer(200, "{\"logged\":false}"));
    SnapchatOutcome refused;
    RHSnapchatHelper::sharedInstance()->postToSnapchatWithVideoThumbnailDescriptionUsernamePassword(
        video_, "", "c", "Ann", "wrong", record(refused));
    // A refused log-in does not run the handler, so the alert is the only sign to wait for.
    ASSERT_TRUE(waitFor([&] { return AlertView::topAlert() != nullptr; }));
    EXPECT_EQ(AlertView::topAlert()->title(), "Error");
    EXPECT_EQ(AlertView::topAlert()->message(), "Invalid username or password.");
    EXPECT_EQ(AlertView::topAlert()->buttonTitles(), std::vector<std::string>{"OK"});
    // Work still queued on the main loop gets its turn first; otherwise a handler that ran late
    // would be missed by the check for zero calls.
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(refused.calls, 0);
    // The one upload is that of the successful log-in above, so the refused one added none.
    EXPECT_EQ(double_->records("/bq/upload").size(), 1u);
}

TEST_F(SnapchatClientTest, ReceivedBlobsAreToldApartByTheirFirstBytes) {
    // A single FF is too short to be told as a JPEG, and a PNG's first bytes are not accepted. For
    // each row the factory and the header check must agree: no blob exactly where the header is
    // not valid.
    struct Case {
        Bytes data;
        std::string extension;  // "" : not a blob
    } cases[] = {{{0xFF, 0xD8, 0xFF}, "jpg"}, {{0x00, 0x00, 0x00, 0x18}, "mp4"}, {{0x89, 'P'}, ""}, {{0xFF}, ""}, {{}, ""}};
    for (const auto& c : cases) {
        auto blob = SCBlob::blobWithData(c.data);
        EXPECT_EQ(blob ? blob->fileExtension() : "", c.extension);
        EXPECT_EQ(SCAPIConfiguration::isValidBlobHeader(c.data), !c.extension.empty());
    }
    auto config = SCAPIConfiguration::defaultAPIConfiguration();
    const Bytes jpeg{0xFF, 0xD8, 1, 2, 3};
    auto sealed = config->encrypt(jpeg);
    ASSERT_TRUE(sealed.ok());
    // The first byte is read only if the header was found valid, so never from empty data. The
    // check fails only if the encrypted bytes look like a JPEG.
    EXPECT_FALSE(SCAPIConfiguration::isValidBlobHeader(sealed.value()) && sealed.value()[0] == 0xFF);
    // Five bytes are padded to a whole block for encryption, and decrypting must take the padding
    // off again to give back exactly five.
    EXPECT_EQ(config->decrypt(sealed.value()).value(), jpeg);
}

// Keeps the identifiers in the order in which the manager reports them, which need not be the
// order of the snaps.
struct SnapEvents : SCSnapManagerDelegate {
    std::vector<std::string> inserted, deleted;
    void snapManagerInsertedSnaps(const std::vector<SCSnap>& snaps) override {
        for (auto& s : snaps) inserted.push_back(s.identifier);
    }
    void snapManagerDeletedSnaps(const std::vector<SCSnap>& snaps) override {
        for (auto& s : snaps) deleted.push_back(s.identifier);
    }
};

TEST_F(SnapchatClientTest, TheSnapManagerFetchesTheMediaSnapsBlobs) {
    // Both plain blobs are given an explicit length of 12. The one for s3 begins with a zero byte,
    // where a string made from the bare literal would end at once, and it is split after \x18
    // because f is a hex digit.
    const std::string jpeg("\xFF\xD8jpeg-bytes", 12);
    double_->setBlob("s1", SnapchatDouble::encryptEcb(kBlobKey, jpeg));  // sealed
    double_->setBlob("s3", std::string("\0\0\0\x18" "ftypmp42", 12));   // as it is
    double_->setBlob("s4", "neither a picture nor a video");
    auto session = std::make_shared<SCAPISession>(
        SCAPIConfiguration::defaultAPIConfiguration(), "tok-ann-0001", "Ann",
        SCAPISession::parseSnaps(Value::fromJson("[{\"id\":\"s1\",\"m\":0},{\"id\":\"s2\",\"m\":3},"
                                                 "{\"id\":\"s3\",\"m\":1},{\"id\":\"s4\",\"m\":2}]")
                                     .value()));
    // Kinds 0, 1 and 2 count as media and kind 3 does not, so s2 is left out and no blob is asked
    // for it.
    EXPECT_EQ(session->mediaSnaps().size(), 3u);
    auto events = std::make_shared<SnapEvents>();
    auto manager = std::make_shared<SCSnapManager>(session);
    manager->setDelegate(events);
    manager->startFetchingBlobs();
    manager->startFetchingBlobs();  // nothing fetched twice
    // The double may have noted a request before the client has dealt with its answer, so the wait
    // covers both the three requests and the two insertions. Running the loop until it is idle
    // then gives a wrong insertion of s4 the chance to show up.
    ASSERT_TRUE(waitFor([&] { return double_->records("/bq/blob").size() == 3 && events->inserted.size() == 2; }));
    RunLoop::main().runUntilIdle();
    std::sort(events->inserted.begin(), events->inserted.end());
    EXPECT_EQ(events->inserted, (std::vector<std::string>{"s1", "s3"}));
    EXPECT_TRUE(events->deleted.empty());
    // These snaps carry nothing but an identifier, which is all that the lookup needs.
    SCSnap s1, s3, s4;
    s1.identifier = "s1";
    s3.identifier = "s3";
    s4.identifier = "s4";
    ASSERT_TRUE(manager->blobForSnap(s1));
    EXPECT_EQ(manager->blobForSnap(s1)->fileExtension(), "jpg");
    EXPECT_EQ(std::string(manager->blobForSnap(s1)->data().begin(), manager->blobForSnap(s1)->data().end()), jpeg);
    EXPECT_EQ(manager->blobForSnap(s3)->fileExtension(), "mp4");
    EXPECT_FALSE(manager->blobForSnap(s4)) << "an unknown blob is not kept";
    // The cache counts decrypted bytes: 12 for s1 and 12 for s3. The encrypted form of s1 alone
    // would take 16.
    EXPECT_EQ(manager->cachedBytes(), 24u);
    for (const auto& r : double_->records("/bq/blob")) EXPECT_EQ(r.signedWith, "tok-ann-0001");
}

TEST_F(SnapchatClientTest, EveryOutcomeOfAPostWithAToken) {
    // An answer left out means that the double answers that step normally. A failed upload must
    // lead to no story request. After a good upload, a 200 with an empty body is success, while a
    // 200 with HTML is a failure that hands over the text. Only the UNAUTHORIZED answer clears the
    // saved token. An empty expected message means just that some text must be there.
    struct Case {
        const char* name;
        std::optional<ScriptedAnswer> upload, story;
        bool success;
        std::string message;  // a part of it
        size_t stories;
        bool tokenCleared;
    } cases[] = {
        {"upload dropped", ScriptedAnswer::dropped(), std::nullopt, false, "", 0, false},
        {"upload 500", ScriptedAnswer::answer(500, "upload broke"), std::nullopt, false, "upload broke", 0, false},
        {"upload 500 without text", ScriptedAnswer::answer(500), std::nullopt, false, "HTTP 500", 0, false},
        {"story empty", std::nullopt, ScriptedAnswer::answer(200, ""), true, "post to snapchat success", 1, false},
        {"story HTML", std::nullopt, ScriptedAnswer::answer(200, "<html>Oops</html>"), false, "<html>Oops</html>", 1, false},
        {"story UNAUTHORIZED", std::nullopt, ScriptedAnswer::answer(200, "<html>401 UNAUTHORIZED</html>"), false,
         "snapchat session timeout, please login and retry", 1, true},
        {"story 503", std::nullopt, ScriptedAnswer::answer(503, "Service Unavailable"), false,
         "Service Unavailable", 1, false},
        {"story dropped", std::nullopt, ScriptedAnswer::dropped(), false, "", 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The token is saved anew in each round, because the UNAUTHORIZED case removes it and the
        // cases after it expect to find it.
        storeToken();
        double_->script("/bq/upload", c.upload);
        double_->script("/bq/post_story", c.story);
        // One double serves all the cases and its records add up, so each case counts only the
        // stories that it added itself.
        const size_t storiesBefore = double_->records("/bq/post_story").size();
        SnapchatOutcome outcome;
        postWithToken(outcome);
        ASSERT_TRUE(waitFor([&] { return outcome.calls > 0; }));
        // Draining the loop before the count is checked lets a second call of the handler show up.
        RunLoop::main().runUntilIdle();
        EXPECT_EQ(outcome.calls, 1);
        EXPECT_EQ(outcome.success, c.success);
        if (!c.message.empty()) {
            EXPECT_NE(outcome.message.find(c.message), std::string::npos) << outcome.message;
        }
        EXPECT_FALSE(outcome.message.empty());
        EXPECT_EQ(double_->records("/bq/post_story").size() - storiesBefore, c.stories);
        EXPECT_EQ(storedToken(), c.tokenCleared ? "" : "tok-ann-0001");
    }
}

TEST_F(SnapchatClientTest, PostsHeldAtOnceEachHearTheirOwnOutcome) {
    // All three are started before any is waited for. The one in the middle names a file that does
    // not exist, so its failure must reach its own handler and leave its neighbours alone.
    SnapchatOutcome first, second, third;
    postWithToken(first, video_, "one");
    postWithToken(second, home_.file("missing.mp4"), "two");
    postWithToken(third, video_, "three");
    ASSERT_TRUE(waitFor([&] { return first.calls > 0 && second.calls > 0 && third.calls > 0; }));
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(first.calls, 1);
    EXPECT_EQ(second.calls, 1);
    EXPECT_EQ(third.calls, 1);
    EXPECT_TRUE(first.success);
    EXPECT_FALSE(second.success);
    EXPECT_NE(second.message.find("missing.mp4"), std::string::npos) << second.message;
    EXPECT_TRUE(third.success);
    // The order in which the stories arrive is not fixed, so they are compared as a sorted
    // collection. A multiset rather than a set also shows a story that was posted twice.
    std::multiset<std::string> captions;
    for (const auto& r : double_->records("/bq/post_story")) captions.insert(r.fields.at("caption_text_display"));
    EXPECT_EQ(captions, (std::multiset<std::string>{"one", "three"}));
}

TEST_F(SnapchatClientTest, NoRequestFollowsARedirectWithItsPasswordOrToken) {
    LoopbackServer thief;
    thief.routeText("POST", "/steal", 200, "{}");
    auto redirectTo = [](int status, const std::string& url) {
        ScriptedAnswer a = ScriptedAnswer::answer(status);
        a.headers = {{"Location", url}};
        return a;
    };
    // Every body holds the request token: even a same-origin 307 is handed over as it is.
    double_->server().routeText("POST", "/bq/steal", 200, "{}");
    storeToken();
    // A 307 asks for the same method and body again at the new address, so following it would send
    // the token and the whole video a second time.
    double_->script("/bq/upload", redirectTo(307, double_->server().url("/bq/steal")));
    SnapchatOutcome outcome;
    postWithToken(outcome);
    ASSERT_TRUE(waitFor([&] { return outcome.calls > 0; }));
    EXPECT_FALSE(outcome.success);
    // The redirect itself becomes the outcome: the message names its status, as for other failed
    // answers without text.
    EXPECT_NE(outcome.message.find("307"), std::string::npos) << outcome.message;
    for (const auto& r : double_->server().requests()) EXPECT_NE(r.path, "/bq/steal");
    // The log-in's password goes nowhere else either.
    double_->script("/bq/upload", std::nullopt);
    double_->script("/bq/login", redirectTo(307, thief.url("/steal")));
    SnapchatOutcome login;
    RHSnapchatHelper::sharedInstance()->postToSnapchatWithVideoThumbnailDescriptionUsernamePassword(
        video_, "", "c", "Ann", kSnapPassword, record(login));
    ASSERT_TRUE(waitFor([] { return AlertView::topAlert() != nullptr; }));
    EXPECT_EQ(thief.requestCount(), 0u);
    EXPECT_EQ(login.calls, 0);
}

TEST_F(SnapchatClientTest, WithoutItsSecretsNothingIsSent) {
    // Each round takes away one setting and puts it back at the end, so just one is missing at a
    // time and the message must name that one.
    for (const char* setting : {"snapchatStaticToken", "snapchatSecret", "snapchatBlobKey"}) {
        SCOPED_TRACE(setting);
        AppConfiguration::shared().set(setting, Value());
        SCAPIConfiguration::resetForTesting();
        SnapchatOutcome outcome;
        postWithToken(outcome);
        ASSERT_TRUE(waitFor([&] { return outcome.calls > 0; }));
        EXPECT_FALSE(outcome.success);
        EXPECT_NE(outcome.message.find(setting), std::string::npos) << outcome.message;
        // The same outcome is used again on purpose: its count stands at 1 from the post above and
        // must stay there.
        RHSnapchatHelper::sharedInstance()->postToSnapchatWithVideoThumbnailDescriptionUsernamePassword(
            video_, "", "c", "Ann", kSnapPassword, record(outcome));
        ASSERT_TRUE(waitFor([&] { return AlertView::topAlert() != nullptr; }));
        // The alert is closed so that the next round waits for its own alert and does not find
        // this one still on top.
        AlertView::topAlert()->dismissWithClickedButtonIndex(0);
        EXPECT_EQ(outcome.calls, 1) << "a failed log-in never completes";
        // Wrapping one side in a string makes the comparison look at the characters; two bare
        // pointers would be compared by address.
        AppConfiguration::shared().set(setting, setting == std::string("snapchatBlobKey") ? kBlobKey
                                                 : setting == std::string("snapchatSecret") ? kSecret
                                                                                            : kStaticToken);
    }
    EXPECT_TRUE(double_->records().empty());
    // The secrets are all back by now, so what stops this post is the plain-HTTP address, and the
    // message must ask for https.
    AppConfiguration::shared().set("snapchatBaseURL", "http://127.0.0.1:1");
    SCAPIConfiguration::resetForTesting();
    SnapchatOutcome plain;
    postWithToken(plain);
    ASSERT_TRUE(waitFor([&] { return plain.calls > 0; }));
    EXPECT_NE(plain.message.find("https"), std::string::npos);
}

}  // namespace
}  // namespace rh::test
