/*
 * Stores secrets by service and account and checks what comes back, what lands on disk and what
 * shows in the log. Keychain works on a file, while KeychainStore fixes the service and passes
 * calls on to the shared keychain or to a store handed to it. To prove that something was saved,
 * tests read it through another instance over the same file: a second Keychain on the path, or the
 * shared one after resetSharedState. After that reset Keychain::shared() is fetched again, whereas
 * a KeychainStore made earlier stays in use.
 */
#include "platform/foundation/Keychain.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <mutex>
#include <vector>

#include "platform/base/Log.h"
#include "platform/foundation/AppFolders.h"
#include "platform/foundation/FileManager.h"
#include "support/TestHome.h"

namespace rh {
namespace {

class KeychainTest : public test::TestHomeTest {};

// Returns the permission bits alone: the mask drops the file type, so 0100600 becomes 0600. If
// stat fails, the test is marked failed and the zeroed struct gives 0.
mode_t modeOf(const std::string& path) {
    struct stat st{};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 0777;
}

TEST_F(KeychainTest, FileIsOwnerOnlyEvenUnderAPermissiveUmask) {
    // A umask of 0 takes no bits away, so the tight modes below can come only from what the
    // keychain itself asks for.
    mode_t old = ::umask(0);
    auto& k = Keychain::shared();
    ASSERT_TRUE(k.setString("s3cret-token", "jffpwf.obirwpj", "token").ok());
    EXPECT_EQ(modeOf(k.path()), mode_t(0600));
    // The second write meets an existing file, and the mode has to hold for that case as well.
    ASSERT_TRUE(k.setString("replaced-token", "jffpwf.obirwpj", "token").ok());
    EXPECT_EQ(modeOf(k.path()), mode_t(0600));
    EXPECT_EQ(modeOf(FileManager::deletingLastPathComponent(k.path())), mode_t(0700));
    ::umask(old);
    // Searching backwards from position 0 can match only at the start, so a result of 0 means that
    // the path begins with the private folder.
    EXPECT_EQ(k.path().rfind(AppFolders::privateDataPath(), 0), 0u);
}

TEST_F(KeychainTest, ItemsSurviveAReopenAndServicesStayApart) {
    auto& k = Keychain::shared();
    ASSERT_TRUE(k.setString("tok", "app", "token").ok());
    ASSERT_TRUE(k.setPassword("fb-token", "Service5", "1234567").ok());
    // A leading zero byte and 0xFF would be lost or changed if the data were treated as text.
    ASSERT_TRUE(k.setData(Bytes{0, 0xFF, 7}, "app", "raw").ok());
    test::TestHome::resetSharedState();
    auto& r = Keychain::shared();
    EXPECT_EQ(r.string("app", "token"), "tok");
    EXPECT_EQ(r.password("Service5", "1234567"), "fb-token");
    EXPECT_EQ(r.data("app", "raw"), (Bytes{0, 0xFF, 7}));
    // The account "token" exists under "app" only; the same account name in another service finds
    // nothing.
    EXPECT_EQ(r.string("Service5", "token"), std::nullopt);
    ASSERT_TRUE(r.removeAll("app").ok());
    // Removing an item that does not exist counts as success.
    ASSERT_TRUE(r.remove("nobody", "nothing").ok());
    // The second reset shows that the removal was saved too, and not only done in memory.
    test::TestHome::resetSharedState();
    EXPECT_EQ(Keychain::shared().string("app", "token"), std::nullopt);
    EXPECT_EQ(Keychain::shared().password("Service5", "1234567"), "fb-token");
}

TEST_F(KeychainTest, StoredSecretsNeverReachTheLog) {
    std::vector<std::string> lines;
    std::mutex m;
    // The sink refers to the two locals above, so it is removed before the lines are examined and
    // before they go out of scope.
    int sink = Log::addSink([&](LogLevel, std::string_view, int, std::string_view msg) {
        std::lock_guard lock(m);
        lines.emplace_back(msg);
    });
    // The value has to be stored before the log call below, which then prints the same text on
    // purpose.
    ASSERT_TRUE(KeychainStore("app").setString("tok-0123456789", "token").ok());
    RH_LOG(Info) << "careless caller prints tok-0123456789";
    Log::removeSink(sink);
    std::lock_guard lock(m);
    // With no line captured, the loop below would pass without checking anything.
    ASSERT_FALSE(lines.empty());
    for (auto& l : lines) EXPECT_EQ(l.find("tok-0123456789"), std::string::npos) << l;
}

TEST_F(KeychainTest, FailedWriteChangesNothing) {
    // The parent folder does not exist. Making the keychain is fine; it is the write that must
    // report the failure.
    Keychain k(home_.file("no-such-folder/secrets.keychain"));
    EXPECT_FALSE(k.setString("x-secret", "svc", "acct").ok());
    // The refused value must not linger in memory, where a later read would return it although it
    // was never saved.
    EXPECT_EQ(k.string("svc", "acct"), std::nullopt);
}

// Items set together: the file takes all of them or, when it cannot be written, none (the values
// before stay, in memory as in the file); a store without its own form sets them one by one.
TEST_F(KeychainTest, ItemsSetTogetherLandAllOrNone) {
    const std::string path = home_.file("together.keychain");
    {
        Keychain k(path);
        ASSERT_TRUE(k.setString("old-user", "svc", "username").ok());
        // One call replaces an existing item and adds a new one.
        ASSERT_TRUE(k.setStrings("svc", {{"username", "ann"}, {"password", "pw-0123456789"}}).ok());
        EXPECT_EQ(k.string("svc", "username"), "ann");
    }
    Keychain reopened(path);
    EXPECT_EQ(reopened.string("svc", "username"), "ann");
    EXPECT_EQ(reopened.string("svc", "password"), "pw-0123456789");
    EXPECT_EQ(reopened.string("other", "username"), std::nullopt);

    Keychain unwritable(home_.file("no-such-folder/secrets.keychain"));
    EXPECT_FALSE(unwritable.setStrings("svc", {{"username", "bob"}, {"password", "pw-9876543210"}}).ok());
    EXPECT_EQ(unwritable.string("svc", "username"), std::nullopt);
    EXPECT_EQ(unwritable.string("svc", "password"), std::nullopt);

    InMemorySecretStore fake;
    ASSERT_TRUE(KeychainStore("svc", &fake).setStrings({{"username", "cy"}, {"password", "pw-5555555555"}}).ok());
    EXPECT_EQ(fake.string("svc", "username"), "cy");
    EXPECT_EQ(fake.string("svc", "password"), "pw-5555555555");
}

TEST_F(KeychainTest, DamagedFileIsSetAside) {
    std::string path = home_.file("secrets.keychain");
    // The bad content is in place before the keychain is made, so the keychain meets it on
    // loading.
    ASSERT_TRUE(FileManager::writeFileAtomically(path, std::string_view("not a keychain"), 0600).ok());
    Keychain k(path);
    EXPECT_EQ(k.string("svc", "acct"), std::nullopt);
    // The unreadable file is kept under the name with ".damaged" added, which frees the path for
    // the new file written below.
    EXPECT_TRUE(FileManager::fileExists(path + ".damaged"));
    ASSERT_TRUE(k.setString("v-secret", "svc", "acct").ok());
    EXPECT_EQ(Keychain(path).string("svc", "acct"), "v-secret");
}

TEST_F(KeychainTest, KeychainStoreFollowsTheSharedKeychainOrAGivenStore) {
    InMemorySecretStore fake;
    KeychainStore onFake("jffpwf.obirwpj", &fake);
    ASSERT_TRUE(onFake.setString("abc-token", "token").ok());
    EXPECT_EQ(onFake.stringForKey("token"), "abc-token");
    // Reading the fake directly shows the mapping: the store's service and the key become service
    // and account.
    EXPECT_EQ(fake.string("jffpwf.obirwpj", "token"), "abc-token");
    ASSERT_TRUE(onFake.removeItemForKey("token").ok());
    EXPECT_EQ(onFake.stringForKey("token"), std::nullopt);

    KeychainStore shared("jffpwf.obirwpj");
    ASSERT_TRUE(shared.setString("cookie-value", "sliderShowCookie").ok());
    test::TestHome::resetSharedState();  // a new shared keychain instance over the same file
    // This store was made before the reset and still finds the item, so it cannot depend on the
    // old shared instance.
    EXPECT_EQ(shared.stringForKey("sliderShowCookie"), "cookie-value");
}

TEST_F(KeychainTest, AppSharedKeychainIsOneStoreOverTheAppService) {
    auto& app = KeychainStore::appSharedKeychain();
    EXPECT_EQ(app.service(), "jffpwf.obirwpj");
    ASSERT_TRUE(app.setString("session-token", "token").ok());
    // Read through the shared keychain, to show that the app store adds no storage of its own.
    EXPECT_EQ(Keychain::shared().string("jffpwf.obirwpj", "token"), "session-token");
    test::TestHome::resetSharedState();  // follows the reopened shared keychain
    EXPECT_EQ(app.stringForKey("token"), "session-token");
}

}  // namespace
}  // namespace rh
