/*
 * Tests the signed-in session object against the stores around it: the archive on disk, the app
 * keychain, user defaults, cookies, the user rows and the log. The session is one shared object
 * got from currentUser(), so a test imitates a new launch by dropping it with resetForTesting()
 * and loading the archive into the fresh one. Where the other shared stores must be reopened too,
 * resetSharedState() is called as well. Tables of cases share these stores, so a loop puts back
 * what the case before it changed when the next case depends on it.
 */
#include "store/RHUserBasic.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "common/AppFileManager.h"
#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/Keychain.h"
#include "platform/foundation/UserDefaults.h"
#include "store/RHUserSocialMedia.h"
#include "store/SessionTestSupport.h"
#include "store/User.h"

namespace rh {
namespace {

class RHUserBasicTest : public test::SessionTest {
protected:
    static std::string archivePath() { return AppFileManager::userdataFilePath(); }
    static bool archiveExists() { return std::filesystem::exists(archivePath()); }
    // Reads in binary mode so that the bytes come back untouched, which the search for secrets and
    // the comparison with damaged archives rely on. A file that cannot be opened gives an empty
    // string, the same as an empty file.
    static std::string fileBytes(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static KeychainStore& appKeychain() { return KeychainStore::appSharedKeychain(); }

    // A session as a sign-in leaves it, archived.
    static std::shared_ptr<RHUserBasic> filledSession() {
        // The fields are set on the shared session itself, not on a copy. A test that wants them
        // to come from disk must call saveToDisk() and then drop the session, or it would read
        // back what is still in memory.
        auto s = RHUserBasic::currentUser();
        s->setUserId("1001");
        s->setNickName("Ann");
        s->setHandle("ann");
        s->setInstagramID("ann.ig");
        s->setEmail("ann@example.test");
        s->setRealName("Ann Example");
        s->setIcon("https://cdn.test/ann.jpg");
        s->setPhone("555");
        s->setFansNum(7);
        s->setFollowNum(8);
        s->setLikesNum(9);
        s->setFeatured(3);
        s->setFeedbackCode(12);
        s->setVerified(true);
        s->setAdmin(true);
        s->setSecret(true);
        s->setDuet(true);
        s->setHideLocation(true);
        s->setPolicyVersion(4);
        s->setCountryCode("DE");
        s->setLanguageCode("de");
        s->setTimeZone("CET");
        s->setUserDesc("hello");
        s->setHandleModified(Date::fromSeconds(1450000000));
        // A typed password belongs to the filled session so that ArchiveRoundTripsWithoutSecrets
        // has one to look for in the archive's bytes.
        s->setPassword("typed-secret-1");
        return s;
    }
};

// A session starts with one slot for each media type, 0 to 10, while a plainly constructed record
// has none. CopyKeepsOrReplacesSlots depends on that difference.
TEST_F(RHUserBasicTest, NewSessionHasElevenEmptySlotsAndRecordHasNone) {
    auto s = RHUserBasic::currentUser();
    EXPECT_EQ(s, RHUserBasic::currentUser());
    auto slots = s->socialMediaList();
    ASSERT_EQ(slots.size(), 11u);
    for (size_t i = 0; i < slots.size(); ++i) {
        // The position in the list is the media type, which is why tests can ask for
        // socialMedia(7) and expect instagram.
        EXPECT_EQ(slots[i]->mediaType(), int64_t(i));
        EXPECT_EQ(slots[i]->socialId(), "");
    }
    EXPECT_EQ(s->remember_me(), "on");
    EXPECT_EQ(s->gender(), "m");
    EXPECT_EQ(s->loginStatus(), RHLoginStatus::Unknown);
    EXPECT_TRUE(RHUserBasic().socialMediaList().empty());
}

// The signed-in check answers the session's id as it stands, however it was written: a setter, the
// mapper, a copy of an answered user, a session dropped; the id is compared as decimal text.
TEST_F(RHUserBasicTest, TheSignedInCheckFollowsTheSessionsId) {
    // The probes sit close to the ids used below: 100 is the start of 1001 and 10010 begins with
    // 1001, so a comparison by prefix would show up. INT64_MIN is there because its magnitude does
    // not fit in an int64_t, which breaks a conversion that negates first.
    const int64_t probes[] = {0, 42, 1001, 100, 10010, -1001, -7, INT64_MIN};
    // Runs the whole probe list each time, so a step proves both that its own id matches and that
    // the ids of earlier steps no longer do.
    const auto signedIn = [&] {
        std::vector<int64_t> out;
        for (int64_t id : probes)
            if (RHUserBasic::isSignedInUserID(id)) out.push_back(id);
        return out;
    };
    using Ids = std::vector<int64_t>;
    EXPECT_EQ(signedIn(), Ids{}) << "no session yet";
    auto s = RHUserBasic::currentUser();
    EXPECT_EQ(signedIn(), Ids{}) << "a session without an id";
    struct Step {
        const char* what;
        std::function<void()> change;
        Ids expected;
    };
    // The steps run in order on one session, so each must replace the id left by the step before.
    // "0042" matches nothing although it would parse to 42, because the text of 42 is "42".
    // Dropping the session has to come last: after it, s points to an object that is no longer the
    // current session.
    const Step steps[] = {
        {"setter", [&] { s->setUserId("1001"); }, {1001}},
        {"mapper", [&] { ASSERT_TRUE(s->setValueForKey("userId", Value("-7")).ok()); }, {-7}},
        {"answered user copied",
         [&] {
             auto answered = std::make_shared<RHUserBasic>();
             answered->setUserId("42");
             ASSERT_TRUE(s->copyFromAnsweredUser(answered));
         },
         {42}},
        {"leading zero is other text", [&] { s->setUserId("0042"); }, {}},
        {"not a number", [&] { s->setUserId("abc"); }, {}},
        {"empty", [&] { s->setUserId(""); }, {}},
        {"the smallest id", [&] { s->setUserId(std::to_string(INT64_MIN)); }, {INT64_MIN}},
        {"zero", [&] { s->setUserId("0"); }, {0}},
        {"unset by the mapper", [&] { ASSERT_TRUE(s->setValueForKey("userId", Value()).ok()); }, {}},
        {"set again", [&] { s->setUserId("100"); }, {100}},
        {"session dropped", [&] { RHUserBasic::resetForTesting(); }, {}},
    };
    for (const Step& step : steps) {
        step.change();
        EXPECT_EQ(signedIn(), step.expected) << step.what;
    }
    // The session is fetched again here, since writing through s would reach the dropped object
    // and leave the check unchanged.
    RHUserBasic::currentUser()->setUserId("10010");
    EXPECT_EQ(signedIn(), Ids{10010}) << "a new session";
}

// Wherever the token starts out, it must be in the keychain after the session has been asked for
// it, and a value in user defaults must be gone. The table gives one case to each source and one
// to no source.
TEST_F(RHUserBasicTest, TokenSources) {
    struct Case {
        const char* name;
        std::function<void()> setUp;
        std::optional<std::string> token;
    } cases[] = {
        {"keychain", [] { ASSERT_TRUE(appKeychain().setString("kc-token", kSliderShowCookieKey).ok()); }, "kc-token"},
        {"legacy defaults only", [] { UserDefaults::standard().setString("legacy-token", kSliderShowCookieKey); },
         "legacy-token"},
        {"cookies",
         [this] {
             // Three cookies of the same name arrive together and the third must win: the first
             // ran out in 2015 and the second carries no expiry date.
             answerSignIn({std::string(kSessionTokenCookieName) + "=old; Path=/a; Expires=Wed, 21 Oct 2015 07:28:00 GMT",
                           std::string(kSessionTokenCookieName) + "=zzz; Path=/", validCookie("abc", "/rest")});
             // Another host's valid cookie is not the API host's.
             HttpCookie other{kSessionTokenCookieName, "other", "other.test", "/", Date::now().addingSeconds(3600)};
             CookieStorage::shared()->setCookie(other);
             // An expired cookie kept in storage is passed over too.
             HttpCookie expired{kSessionTokenCookieName, "old2", "127.0.0.1", "/b", Date::now().addingSeconds(-10)};
             CookieStorage::shared()->setCookie(expired);
         },
         "abc"},
        {"nothing", [] {}, std::nullopt},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // All four places that can hold a token are emptied before the set-up. Otherwise the
        // "nothing" case would find the "abc" that the cookie case left in the keychain.
        RHUserBasic::resetForTesting();
        CookieStorage::resetForTesting();
        (void)appKeychain().removeItemForKey(kSliderShowCookieKey);
        UserDefaults::standard().removeObjectForKey(kSliderShowCookieKey);
        c.setUp();

        // The session is asked before the keychain is looked at, because in the legacy case the
        // set-up writes to user defaults alone and the keychain has just been emptied.
        EXPECT_EQ(RHUserBasic::currentUser()->getSliderShowCookie(), c.token);
        EXPECT_EQ(appKeychain().stringForKey(kSliderShowCookieKey), c.token);
        // Reopened as the next launch would: the token stays in the keychain, the default is gone.
        test::TestHome::resetSharedState();
        EXPECT_TRUE(UserDefaults::standard().objectForKey(kSliderShowCookieKey).isNull());
        RHUserBasic::resetForTesting();
        // A new session object gives the token here, so it cannot come from a value the earlier
        // session kept in memory.
        EXPECT_EQ(RHUserBasic::currentUser()->getSliderShowCookie(), c.token);
    }
}

// Runs through the four combinations of token and archive. One without the other must leave the
// user signed out.
TEST_F(RHUserBasicTest, IsLoginNeedsTokenAndArchive) {
    struct Case {
        bool token;
        bool archive;
        bool signedIn;
    } cases[] = {{false, false, false}, {true, false, false}, {false, true, false}, {true, true, true}};
    for (auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "token " << c.token << " archive " << c.archive);
        RHUserBasic::resetForTesting();
        (void)appKeychain().removeItemForKey(kSliderShowCookieKey);
        AppFileManager::removeUserdata();
        if (c.archive) {
            // The filled session is saved and then dropped, so the "1001" expected further down
            // can come from nowhere but the archive.
            filledSession()->saveToDisk();
            RHUserBasic::resetForTesting();
        }
        if (c.token) {
            ASSERT_TRUE(appKeychain().setString("tok-1234", kSliderShowCookieKey).ok());
        }

        auto s = RHUserBasic::currentUser();
        EXPECT_EQ(s->isLogin(), c.signedIn);
        EXPECT_EQ(s->isLogin(), c.signedIn);  // settled
        // A new session reports Unknown. Asking isLogin() moves it to SignedIn or SignedOut, so
        // the status is read after that call.
        EXPECT_EQ(s->loginStatus(), c.signedIn ? RHLoginStatus::SignedIn : RHLoginStatus::SignedOut);
        // Asking must not change what is on disk: an archive without a token stays where it is,
        // and a token without an archive does not cause one to be written.
        EXPECT_EQ(archiveExists(), c.archive);
        if (c.signedIn) {
            EXPECT_EQ(s->userId(), "1001");
        }
    }
}

// Three secrets are in play: the typed password, the Instagram token and the session token. None
// may appear in the archive, yet the Instagram token must be back after a reload, fetched from the
// keychain under "Service7" and the account id "ig-55".
TEST_F(RHUserBasicTest, ArchiveRoundTripsWithoutSecrets) {
    auto s = filledSession();
    auto instagram = s->socialMedia(7);
    instagram->setNickName("ann.ig");
    instagram->setSocialId("ig-55");
    instagram->setSocialToken("ig-token-secret-xyz");
    ASSERT_TRUE(appKeychain().setString("session-token-abc", kSliderShowCookieKey).ok());
    ASSERT_TRUE(s->saveToDisk());

    // The raw bytes are searched, not the decoded fields, so a secret stored under an unexpected
    // key would be found too. The last search rules out the key name "password" itself.
    std::string bytes = fileBytes(archivePath());
    EXPECT_EQ(bytes.find("typed-secret-1"), std::string::npos);
    EXPECT_EQ(bytes.find("ig-token-secret-xyz"), std::string::npos);
    EXPECT_EQ(bytes.find("session-token-abc"), std::string::npos);
    EXPECT_EQ(bytes.find("password"), std::string::npos);
    EXPECT_EQ(Keychain::shared().password("Service7", "ig-55"), std::optional<std::string>("ig-token-secret-xyz"));

    // Both resets are needed: one reopens the shared stores and the other drops the session, so
    // what follows is read from storage.
    test::TestHome::resetSharedState();
    RHUserBasic::resetForTesting();
    auto back = RHUserBasic::currentUser();
    ASSERT_TRUE(back->loadFromDisk());
    EXPECT_EQ(back->userId(), "1001");
    // setBid() was not called, so the user id stands in for the public id.
    EXPECT_EQ(back->bid(), "1001");
    EXPECT_EQ(back->nickName(), "Ann");
    EXPECT_EQ(back->handle(), "ann");
    EXPECT_EQ(back->instagramID(), "ann.ig");
    EXPECT_EQ(back->email(), "ann@example.test");
    EXPECT_EQ(back->realName(), "Ann Example");
    EXPECT_EQ(back->icon(), "https://cdn.test/ann.jpg");
    EXPECT_EQ(back->phone(), "555");
    EXPECT_EQ(back->fansNum(), 7);
    EXPECT_EQ(back->followNum(), 8);
    EXPECT_EQ(back->likesNum(), 9);
    EXPECT_EQ(back->featured(), 3);
    EXPECT_EQ(back->feedbackCode(), 12);
    EXPECT_TRUE(back->verified());
    // The reviewer and private chat flags were left unset between flags that were set to true, so
    // a flag read from its neighbour's key would show here.
    EXPECT_FALSE(back->reviewer());
    EXPECT_TRUE(back->admin());
    EXPECT_TRUE(back->secret());
    EXPECT_TRUE(back->duet());
    EXPECT_FALSE(back->privateChat());
    EXPECT_TRUE(back->hideLocation());
    EXPECT_EQ(back->policyVersion(), 4);
    EXPECT_EQ(back->countryCode(), "DE");
    EXPECT_EQ(back->languageCode(), "de");
    EXPECT_EQ(back->timeZone(), "CET");
    EXPECT_EQ(back->userDesc(), "hello");
    EXPECT_EQ(back->handleModified(), std::optional<Date>(Date::fromSeconds(1450000000)));
    EXPECT_EQ(back->gender(), "m");
    EXPECT_EQ(back->remember_me(), "on");
    // The password is gone after the reload because it was left out of the archive; it comes back
    // as empty text.
    EXPECT_EQ(back->password(), "");
    auto slot = back->socialMedia(7);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot->socialId(), "ig-55");
    // The search above showed that the token is not in the archive, so loading must have joined
    // the slot's id with its keychain item.
    EXPECT_EQ(slot->socialToken(), "ig-token-secret-xyz");
    EXPECT_EQ(slot->mediaName(), "instagram");
    EXPECT_EQ(back->socialMediaList().size(), 11u);
    EXPECT_EQ(CrashReporter::shared().userIdentifier(), "1001");
    EXPECT_EQ(CrashReporter::shared().userEmail(), "ann@example.test");

    // The archive holds the user id under "bid" too when no public id is set.
    std::string archived = fileBytes(archivePath());
    size_t first = archived.find("1001");
    ASSERT_NE(first, std::string::npos);
    EXPECT_NE(archived.find("1001", first + 1), std::string::npos);
    EXPECT_NE(archived.find("bid"), std::string::npos);
}

// An archive written by an earlier version, with a "password" between "instagramID" and "email".
struct OldSessionArchive : Archivable {
    // The name must be the session's own class name for the archive to be accepted.
    // UnreadableArchiveSignsOut shows that another name is refused.
    std::string className() const override { return "RHUserBasic"; }
    // Seven keys are written, far fewer than a full session has, so loading must also cope with
    // keys that are absent.
    void encode(KeyedArchiver& a) const override {
        a.encodeString("2002", "userId");
        a.encodeString("pub2002", "bid");
        // The nickname is stored under "name", and OldArchiveDropsPassword reads it back through
        // nickName(). Renaming the key in the session would lose the nickname of existing
        // archives.
        a.encodeString("Bo", "name");
        a.encodeString("bo.ig", "instagramID");
        a.encodeString("old-password-9", "password");
        a.encodeString("bo@example.test", "email");
        a.encodeInt64(5, "fansNum");
    }
};

// An empty language counts as present (the home sends no language update for it), so the archive
// keeps it empty; a session that never had one reads back without one.
TEST_F(RHUserBasicTest, AnEmptyLanguageSurvivesTheArchiveAndAMissingOneStaysMissing) {
    // The first round sets an empty language and the second does not call the setter at all.
    for (const std::optional<std::string>& language : {std::optional<std::string>(""), std::optional<std::string>()}) {
        SCOPED_TRACE(language ? "empty" : "missing");
        RHUserBasic::resetForTesting();
        auto s = RHUserBasic::currentUser();
        s->setUserId("1001");
        if (language) s->setLanguageCode(*language);
        ASSERT_TRUE(s->saveToDisk());
        RHUserBasic::resetForTesting();
        auto back = RHUserBasic::currentUser();
        ASSERT_TRUE(back->loadFromDisk());
        // Comparing through valueForKey() keeps the two cases apart: empty text is Value(""),
        // while a missing language is a null Value.
        EXPECT_EQ(back->valueForKey("languageCode"), language ? Value(*language) : Value());
    }
}

TEST_F(RHUserBasicTest, OldArchiveDropsPassword) {
    ASSERT_TRUE(KeyedArchiver::archiveRootObject(OldSessionArchive(), archivePath()).ok());
    auto s = RHUserBasic::currentUser();
    // Loading does two jobs here. It fills the session without the password and rewrites the file,
    // which the last check reads although the test does not call saveToDisk().
    ASSERT_TRUE(s->loadFromDisk());
    EXPECT_EQ(s->userId(), "2002");
    EXPECT_EQ(s->bid(), "pub2002");
    EXPECT_EQ(s->nickName(), "Bo");
    EXPECT_EQ(s->email(), "bo@example.test");
    EXPECT_EQ(s->fansNum(), 5);
    EXPECT_EQ(s->password(), "");
    // Rewritten without it.
    EXPECT_EQ(fileBytes(archivePath()).find("old-password-9"), std::string::npos);
}

// An archive that cannot be read must end in a signed-out, emptied session, with the damaged file
// left exactly as it was found.
TEST_F(RHUserBasicTest, UnreadableArchiveSignsOut) {
    filledSession()->saveToDisk();
    // Two of the cases below are made from these bytes, so they have to be read before the loop
    // overwrites the file.
    std::string good = fileBytes(archivePath());
    // This archive is well formed and even has a "userId", so the class name is what must cause
    // the refusal.
    struct Other : Archivable {
        std::string className() const override { return "NotASession"; }
        void encode(KeyedArchiver& a) const override { a.encodeString("x", "userId"); }
    };
    // The truncated case keeps the first half of a good archive. The changed byte is the third
    // from the end, and since the XOR mask is not zero the byte is sure to differ while the length
    // stays the same.
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"garbage", "not an archive at all"},
        {"truncated", good.substr(0, good.size() / 2)},
        {"changed byte", [&] { std::string b = good; b[b.size() - 3] ^= 0x5a; return b; }()},
        {"wrong class", [] {
             Bytes b = KeyedArchiver::archivedData(Other());
             return std::string(b.begin(), b.end());
         }()},
        {"empty", ""},
    };
    // With a token present, a missing token cannot be the reason for the sign-out; what remains is
    // the state of the archive.
    ASSERT_TRUE(appKeychain().setString("tok-5678", kSliderShowCookieKey).ok());
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // The inner block closes the stream, and so flushes it, before the session reads the
            // file.
            std::ofstream out(archivePath(), std::ios::binary | std::ios::trunc);
            out << c.bytes;
        }
        RHUserBasic::resetForTesting();
        auto s = RHUserBasic::currentUser();
        // Values are put in memory first so that a failed load has something to clear: "stale"
        // must become empty and the 4 must become 0.
        s->setUserId("stale");
        s->setFansNum(4);
        // The log is emptied here so that the failure message must come from this case and not
        // from the one before.
        clearLogs();
        EXPECT_FALSE(s->isLogin());
        EXPECT_TRUE(logged("loadFromDisk currentUser fail")) << allLogs();
        EXPECT_EQ(s->userId(), "");
        EXPECT_EQ(s->fansNum(), 0);
        // Clearing puts the session back to the state of a new one, with its eleven slots, and not
        // to that of a bare record without any.
        EXPECT_EQ(s->socialMediaList().size(), 11u);
        // No archive is written over the damaged one.
        EXPECT_EQ(fileBytes(archivePath()), c.bytes);
    }
}

TEST_F(RHUserBasicTest, FailedWriteLeavesMemoryAndFile) {
    auto s = filledSession();
    // A folder where the archive goes: the write cannot replace it.
    std::filesystem::create_directories(archivePath() + "/keep");
    clearLogs();
    // The folder has a child and so is not empty, which stops a file from being renamed over it.
    // The save must report false and write a log line, and neither the fields in memory nor the
    // folder may change.
    EXPECT_FALSE(s->saveToDisk());
    EXPECT_TRUE(logged("archive currentUser fail")) << allLogs();
    EXPECT_EQ(s->userId(), "1001");
    EXPECT_EQ(s->nickName(), "Ann");
    EXPECT_TRUE(std::filesystem::is_directory(archivePath() + "/keep"));
}

TEST_F(RHUserBasicTest, CopyMakesCountersUnsignedInSessionAndOwnRows) {
    // Missing and negative counters both become 0, so -5 fans gives 0. The 4000000000 likes are
    // above the signed 32-bit maximum of 2147483647 and show that the count stays 64 bits wide on
    // its way to both rows.
    struct Case {
        std::optional<int64_t> fans, follow, likes;
        int64_t wantFans, wantFollow, wantLikes;
    } cases[] = {
        {std::nullopt, std::nullopt, std::nullopt, 0, 0, 0},
        {-5, -1, 3, 0, 0, 3},
        {12, 0, INT64_C(4000000000), 12, 0, INT64_C(4000000000)},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.wantFans << "/" << c.wantFollow << "/" << c.wantLikes);
        auto s = RHUserBasic::currentUser();
        s->setUserId("3003");
        // Both rows are asked for before the copy, so that it has rows to bring up to date.
        ASSERT_NE(s->userLocalData(), nullptr);
        ASSERT_NE(s->userRemoteData(), nullptr);
        auto source = std::make_shared<RHUserBasic>();
        source->setUserId("3003");
        source->setNickName("Cy");
        // A counter without a value is left untouched and not set to 0, because the first case is
        // about fields that were not assigned.
        if (c.fans) source->setFansNum(*c.fans);
        if (c.follow) source->setFollowNum(*c.follow);
        if (c.likes) source->setLikesNum(*c.likes);
        s->copyFromOverrideList(source, false);
        EXPECT_EQ(s->fansNum(), c.wantFans);
        EXPECT_EQ(s->followNum(), c.wantFollow);
        EXPECT_EQ(s->likesNum(), c.wantLikes);
        // The session's own counters are checked before this line and so must be right when the
        // copy returns. The rows are read once work queued on the main loop has finished.
        RunLoop::main().runUntilIdle();
        for (auto row : {s->userLocalData(), s->userRemoteData()}) {
            ASSERT_NE(row, nullptr);
            EXPECT_EQ(row->nickName(), std::optional<std::string>("Cy"));
            EXPECT_EQ(row->fansNum(), std::optional<int64_t>(c.wantFans));
            EXPECT_EQ(row->followNum(), std::optional<int64_t>(c.wantFollow));
            EXPECT_EQ(row->likesNum(), std::optional<int64_t>(c.wantLikes));
        }
    }
}

// The second argument decides about the slots: false keeps the session's own, true takes those of
// the source, provided that it has any.
TEST_F(RHUserBasicTest, CopyKeepsOrReplacesSlots) {
    auto s = RHUserBasic::currentUser();
    auto mine = s->socialMedia(5);
    // init() gives a record with slots, unlike the make_shared record used at the end of this
    // test.
    auto source = RHUserBasic::init();
    source->socialMedia(5)->setSocialId("theirs");
    s->copyFromOverrideList(source, false);
    // This compares pointers, so the slot must be the same object as before and code that holds on
    // to it still sees the session's slot.
    EXPECT_EQ(s->socialMedia(5), mine);
    s->copyFromOverrideList(source, true);
    EXPECT_EQ(s->socialMedia(5)->socialId(), "theirs");
    // A mapped record has no slots: nothing is replaced.
    s->copyFromOverrideList(std::make_shared<RHUserBasic>(), true);
    EXPECT_EQ(s->socialMediaList().size(), 11u);
}

// A refresh carries the server-data row's values into the own row, the session and the archive,
// but does nothing while one of the two rows is missing.
TEST_F(RHUserBasicTest, UserLocalDataRefreshNeedsBothRows) {
    auto s = RHUserBasic::currentUser();
    s->setUserId("4004");
    s->setNickName("Di");
    s->saveToDisk();
    // Only the server-data row: nothing happens.
    auto made = User::insertInManagedObjectContext(*remote());
    ASSERT_TRUE(made.ok());
    auto remoteRow = made.value();
    remoteRow->setUserID(4004);
    remoteRow->setNickName(std::string("Dee"));
    remoteRow->setFeatured(5);
    remoteRow->setUniqueHandler(std::string("dee"));
    // A negative count from the server must arrive as 0 in the own row.
    remoteRow->setFansNum(-2);
    ASSERT_TRUE(remote()->saveToPersistentStoreAndWait().ok());
    s->userLocalDataRefresh();
    EXPECT_EQ(s->nickName(), "Di");

    // Asking for the own row is the one change between the two refreshes, so this call is what
    // supplies the second row.
    auto local = s->userLocalData();
    ASSERT_NE(local, nullptr);
    s->userLocalDataRefresh();
    EXPECT_EQ(local->nickName(), std::optional<std::string>("Dee"));
    EXPECT_EQ(local->featured(), std::optional<int32_t>(1));  // a flag in the own row
    EXPECT_EQ(local->fansNum(), std::optional<int64_t>(0));
    EXPECT_EQ(s->nickName(), "Dee");
    EXPECT_EQ(s->featured(), 5);  // the scope in the session
    EXPECT_EQ(s->handle(), "dee");
    // The test does not save after the refresh, so finding "Dee" in a freshly loaded session shows
    // that the refresh wrote the archive.
    RHUserBasic::resetForTesting();
    ASSERT_TRUE(RHUserBasic::currentUser()->loadFromDisk());
    EXPECT_EQ(RHUserBasic::currentUser()->nickName(), "Dee");
}

// The link has no value without an id, uses the user id when that is all there is, and prefers the
// public id once one is set.
TEST_F(RHUserBasicTest, ProfileLinkAndNewUserFields) {
    auto s = RHUserBasic::currentUser();
    EXPECT_EQ(s->profileLink(), std::nullopt);
    s->setUserId("5005");
    EXPECT_EQ(s->profileLink(), std::string(test::kTestWebURL) + "/u/5005.html");
    s->setBid("pub5");
    EXPECT_EQ(s->profileLink(), std::string(test::kTestWebURL) + "/u/pub5.html");

    s->setNickName("Eve");
    s->setLikesNum(11);
    s->setFeatured(2);
    s->setVerified(true);
    // The keys differ from the session's own names in places: likes go to "klippetLikedNum",
    // featured to "featuredScope" and verified to "emailVerified". The nickname is written twice,
    // and the id changes from the text "5005" to a number.
    Value model = s->toNewUser();
    EXPECT_EQ(model["userId"], Value(int64_t(5005)));
    EXPECT_EQ(model["bid"], Value("pub5"));
    EXPECT_EQ(model["name"], Value("Eve"));
    EXPECT_EQ(model["nickName"], Value("Eve"));
    EXPECT_EQ(model["klippetLikedNum"], Value(int64_t(11)));
    EXPECT_EQ(model["featuredScope"], Value(int64_t(2)));
    EXPECT_EQ(model["emailVerified"], Value(true));
    // These keys must be present with a zero; a key left out would not compare equal to the
    // integer 0.
    for (const char* zero : {"klippetReadNum", "klippetNum", "blocked", "commentsNum", "disabled", "featuredTime"})
        EXPECT_EQ(model[zero], Value(int64_t(0))) << zero;
}


// Every secret is handed to the log's redaction as it is set, whether through its setter or by the
// mapper, so that a line written before anyone reads it back shows no secret.
TEST_F(RHUserBasicTest, SecretsAreRedactedFromTheLogFromTheMomentTheyAreSet) {
    struct Case {
        const char* name;
        std::function<void(const std::string& secret)> set;
    };
    auto session = RHUserBasic::init();
    auto social = RHUserSocialMedia::initWithType(2);
    const Case cases[] = {
        {"password", [&](const std::string& v) { session->setPassword(v); }},
        {"old password", [&](const std::string& v) { session->setOldPassword(v); }},
        {"new password", [&](const std::string& v) { session->setReplacePassword(v); }},
        {"mapped password", [&](const std::string& v) { ASSERT_TRUE(session->setValueForKey("password", Value(v)).ok()); }},
        {"mapped old password",
         [&](const std::string& v) { ASSERT_TRUE(session->setValueForKey("oldPassword", Value(v)).ok()); }},
        {"mapped new password",
         [&](const std::string& v) { ASSERT_TRUE(session->setValueForKey("replacePassword", Value(v)).ok()); }},
        {"social token", [&](const std::string& v) { social->setSocialToken(v); }},
        {"mapped social token",
         [&](const std::string& v) { ASSERT_TRUE(social->setValueForKey("socialToken", Value(v)).ok()); }},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own text, the first being "never-logged-1-x7Qp", so a secret
        // registered by an earlier case cannot hide that a later setter failed to register its
        // own.
        const std::string secret = "never-logged-" + std::to_string(++n) + "-x7Qp";
        clearLogs();
        c.set(secret);
        RH_LOG(Error) << "a careless line: " << secret;
        // Without this check an empty log would pass the next one.
        EXPECT_TRUE(logged("a careless line: "));
        EXPECT_FALSE(logged(secret)) << allLogs();
        // The secret is taken off the redaction list again, so the list does not carry over to
        // later cases and tests.
        Log::removeSecret(secret);
    }
}

}  // namespace
}  // namespace rh
