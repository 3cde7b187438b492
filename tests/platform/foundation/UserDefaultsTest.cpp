#include "platform/foundation/UserDefaults.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/foundation/AppFolders.h"
#include "platform/foundation/Device.h"
#include "platform/foundation/FileManager.h"
#include "support/TestHome.h"

namespace rh {
namespace {

class UserDefaultsTest : public test::TestHomeTest {};

Value sampleValues() {
    Value v = Value::dictionary();
    v.set("flag", true);
    v.set("bigId", int64_t(9007199254740993));  // beyond a double's exact range
    v.set("ratio", 0.1);
    v.set("name", "Ann");
    v.set("when", Date::fromMillis(1700000000123));
    v.set("blob", Bytes{0, 1, 2, 255});
    v.set("versions", Value::array({Value("1.0"), Value("1.1")}));
    Value nested = Value::dictionary();
    nested.set("inner", int64_t(-5));
    v.set("nested", nested);
    return v;
}

TEST_F(UserDefaultsTest, EveryWriteSurvivesAReopenWithoutSynchronize) {
    const Value sample = sampleValues();
    auto& d = UserDefaults::standard();
    for (auto& [k, v] : *sample.ifDictionary()) d.setObject(v, k);
    // A relaunch: fresh instance over the same file, no flush, no destructor ran.
    test::TestHome::resetSharedState();
    auto& reopened = UserDefaults::standard();
    EXPECT_NE(&reopened, &d);
    for (auto& [k, v] : *sample.ifDictionary()) EXPECT_EQ(reopened.objectForKey(k), v) << k;
    EXPECT_EQ(reopened.objectForKey("bigId").int64Value(), 9007199254740993);
}

TEST_F(UserDefaultsTest, NullRemovesAndTheRemovalIsDurable) {
    auto& d = UserDefaults::standard();
    d.setString("cookie", "sliderShowCookie");
    d.setInteger(3, "userDraftKlippetNum");
    d.setObject(Value(), "sliderShowCookie");
    EXPECT_TRUE(d.objectForKey("sliderShowCookie").isNull());
    ASSERT_TRUE(d.reload().ok());
    EXPECT_TRUE(d.objectForKey("sliderShowCookie").isNull());
    EXPECT_EQ(d.integerForKey("userDraftKlippetNum"), 3);
    d.removeObjectForKey("userDraftKlippetNum");
    ASSERT_TRUE(d.reload().ok());
    EXPECT_TRUE(d.dictionaryRepresentation().empty());
}

TEST_F(UserDefaultsTest, FileLivesInThePrivateDataFolderWithNoTemporariesLeft) {
    auto& d = UserDefaults::standard();
    d.setBool(true, "hasLoginEver");
    EXPECT_EQ(d.path().rfind(AppFolders::privateDataPath(), 0), 0u);
    EXPECT_TRUE(FileManager::fileExists(d.path()));
    auto names = FileManager::contentsOfDirectory(FileManager::deletingLastPathComponent(d.path()));
    ASSERT_TRUE(names.ok());
    EXPECT_EQ(names->size(), 1u);
}

TEST_F(UserDefaultsTest, ConvertingReadersFollowValueRules) {
    auto& d = UserDefaults::standard();
    struct Case {
        Value stored;
        bool asBool;
        int64_t asInt;
        double asDouble;
        std::string asString;
    };
    const Case cases[] = {
        {Value("YES"), true, 0, 0, "YES"},
        {Value("true"), true, 0, 0, "true"},
        {Value("0"), false, 0, 0, "0"},
        {Value("12"), true, 12, 12, "12"},
        {Value("2.5"), true, 2, 2.5, "2.5"},
        {Value(int64_t(0)), false, 0, 0, "0"},
        {Value(1.5), true, 1, 1.5, "1.5"},
        {Value(), false, 0, 0, ""},
        {Value::array({Value(1)}), false, 0, 0, ""},
    };
    for (const Case& c : cases) {
        d.setObject(c.stored, "k");
        SCOPED_TRACE(c.stored.debugDescription());
        EXPECT_EQ(d.boolForKey("k"), c.asBool);
        EXPECT_EQ(d.integerForKey("k"), c.asInt);
        EXPECT_DOUBLE_EQ(d.doubleForKey("k"), c.asDouble);
        EXPECT_EQ(d.stringForKey("k"), c.asString);
    }
}

TEST_F(UserDefaultsTest, RegisteredDefaultsAndLanguagesAreFallbacksNeverWritten) {
    Device::setPreferredLanguages({"fr-FR", "en"});
    auto& d = UserDefaults::standard();
    d.registerDefaults({{"shouldShowAnimatedCover", Value(true)}});
    EXPECT_TRUE(d.boolForKey("shouldShowAnimatedCover"));
    EXPECT_EQ(d.stringArrayForKey(kAppleLanguagesKey), (std::vector<std::string>{"fr-FR", "en"}));
    d.setObject(Value::array({Value("zh-Hans")}), kAppleLanguagesKey);
    d.setBool(false, "shouldShowAnimatedCover");
    EXPECT_EQ(d.stringArrayForKey(kAppleLanguagesKey), (std::vector<std::string>{"zh-Hans"}));
    EXPECT_FALSE(d.boolForKey("shouldShowAnimatedCover"));
    d.removeObjectForKey("shouldShowAnimatedCover");
    EXPECT_TRUE(d.boolForKey("shouldShowAnimatedCover"));
    EXPECT_EQ(d.dictionaryRepresentation().size(), 1u);
}

TEST_F(UserDefaultsTest, DamagedFileIsSetAsideAndWritesStillWork) {
    std::string path = home_.file("damaged.defaults");
    ASSERT_TRUE(FileManager::writeFileAtomically(path, std::string_view("RHKA\x01garbage")).ok());
    UserDefaults d(path);
    EXPECT_TRUE(d.dictionaryRepresentation().empty());
    EXPECT_TRUE(FileManager::fileExists(path + ".damaged"));
    d.setInteger(5, "lastFeedViewIndex");
    UserDefaults again(path);
    EXPECT_EQ(again.integerForKey("lastFeedViewIndex"), 5);
}

TEST_F(UserDefaultsTest, FailedWriteKeepsTheValueAndSynchronizeReportsIt) {
    UserDefaults d(home_.file("missing-folder/standard.defaults"));
    d.setString("v", "k");
    EXPECT_EQ(d.stringForKey("k"), "v");
    EXPECT_FALSE(d.synchronize().ok());
    ASSERT_TRUE(FileManager::createDirectory(home_.file("missing-folder")).ok());
    EXPECT_TRUE(d.synchronize().ok());
    UserDefaults reopened(home_.file("missing-folder/standard.defaults"));
    EXPECT_EQ(reopened.stringForKey("k"), "v");
}

TEST_F(UserDefaultsTest, LiveObjectsAreRefused) {
    auto& d = UserDefaults::standard();
    d.setObject(Value::reference(std::make_shared<int>(1)), "live");
    EXPECT_TRUE(d.objectForKey("live").isNull());
}

}  // namespace
}  // namespace rh
