/*
 * Builds a small resource tree in a temporary home and checks how Bundle finds strings, files and
 * application details in it. A string is looked up in the language chosen in the app, then by the
 * device's preferred languages and English, and finally the key itself is the answer. File paths
 * follow the preferred languages and ignore the chosen one. The string table parser is tested
 * directly, without a tree.
 */
#include "platform/foundation/Bundle.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/foundation/Device.h"
#include "platform/foundation/FileManager.h"
#include "support/TestHome.h"

namespace rh {
namespace {

class BundleTest : public test::TestHomeTest {
protected:
    void SetUp() override {
        root_ = home_.file("resources");
        write("Info.json", R"({"version":"2.3.1","build":"231","bundleIdentifier":"com.example.test","storeAppId":42})");
        write("rh_schemes.plist", "root");
        write("images/logo.png", "root-logo");
        write("en.lproj/Localizable.strings",
              "/* English */\n\"Log In\" = \"Log In\";\n\"Cancel\" = \"Cancel\";\n\"press & \" = \"press & \";\n");
        write("fr.lproj/Localizable.strings", "\"Log In\" = \"Connexion\";\n// no Cancel here\n");
        write("fr.lproj/images/logo.png", "fr-logo");
        write("zh-Hans.lproj/Localizable.strings", "\"Log In\" = \"\\u767B\\u5F55\";\n");
        Device::setPreferredLanguages({"en-US"});
    }
    // The folder is made first, because an atomic write does not create it. A failed ASSERT leaves
    // just this helper, and the calling test goes on.
    void write(const std::string& rel, std::string_view text) {
        std::string path = FileManager::joinPath(root_, rel);
        ASSERT_TRUE(FileManager::createDirectory(FileManager::deletingLastPathComponent(path)).ok());
        ASSERT_TRUE(FileManager::writeFileAtomically(path, text).ok());
    }
    std::string root_;
};

TEST_F(BundleTest, LanguageSwitchAndFallbacks) {
    Bundle b(root_);
    struct Case {
        const char* language;
        const char* key;
        const char* expected;
    };
    const Case cases[] = {
        {"", "Log In", "Log In"},
        {"fr", "Log In", "Connexion"},
        {"fr", "Cancel", "Cancel"},          // missing in French: the normal lookup answers
        {"de", "Log In", "Log In"},          // no German folder: the normal lookup
        {"zh-Hans", "Log In", "\xE7\x99\xBB\xE5\xBD\x95"},
        {"fr", "Not in any table", "Not in any table"},
        {"../en", "Log In", "Log In"},       // never leaves the resources
    };
    // One bundle serves all cases, so setLanguage must also replace the tables of the language
    // before.
    for (const Case& c : cases) {
        b.setLanguage(c.language);
        EXPECT_EQ(b.localizedString(c.key), c.expected) << c.language << " / " << c.key;
    }
}

TEST_F(BundleTest, PreferredLanguagesDriveTheNormalLookup) {
    Bundle b(root_);
    Device::setPreferredLanguages({"fr-CA", "en"});
    EXPECT_EQ(b.localizedString("Log In"), "Connexion");  // "fr-CA" falls back to "fr"
    // The bundle already exists when the list changes, so the preferred languages must be read at
    // lookup time and not kept from construction.
    Device::setPreferredLanguages({"ja-JP"});
    EXPECT_EQ(b.localizedString("Log In"), "Log In");     // then English

    // The system names Chinese by region (zh_CN) or spells the script in capitals (zh_Hans); the
    // folders go by script. Traditional regions do not fall back to simplified texts.
    const std::string simplified = "\xE7\x99\xBB\xE5\xBD\x95";
    // A Chinese region that cannot use the simplified table gives way to the next preferred
    // language: "zh-HK" followed by "fr" answers in French, not in English.
    const struct {
        std::vector<std::string> preferred;
        std::string expected;
    } cases[] = {
        {{"zh-CN"}, simplified},      {{"zh-HANS"}, simplified}, {{"zh-Hans-CN"}, simplified},
        {{"zh"}, simplified},         {{"zh-SG"}, simplified},   {{"zh-TW", "en"}, "Log In"},
        {{"zh-HK", "fr"}, "Connexion"},
    };
    for (const auto& c : cases) {
        Device::setPreferredLanguages(c.preferred);
        EXPECT_EQ(b.localizedString("Log In"), c.expected) << c.preferred.front();
    }
}

TEST_F(BundleTest, ResourcesByNameTypeAndFolder) {
    Bundle b(root_);
    EXPECT_EQ(b.pathForResource("rh_schemes", "plist"), root_ + "/rh_schemes.plist");
    // The extension may be part of the name instead of being passed as the type.
    EXPECT_EQ(b.pathForResource("rh_schemes.plist", ""), root_ + "/rh_schemes.plist");
    EXPECT_EQ(b.pathForResource("logo", "png", "images"), root_ + "/images/logo.png");
    EXPECT_EQ(b.pathForResource("defaultSong", "plist"), std::nullopt);
    // This path would lead back to an existing file inside the resources, and is refused all the
    // same because it steps out of the root on the way. An absolute subfolder is refused too.
    EXPECT_EQ(b.pathForResource("../resources/rh_schemes", "plist"), std::nullopt);
    EXPECT_EQ(b.pathForResource("rh_schemes", "plist", "/etc"), std::nullopt);
    EXPECT_EQ(b.localizations(), (std::vector<std::string>{"en", "fr", "zh-Hans"}));
    b.setLanguage("");
    // The French folder has an images/logo.png as well, but with English preferred the list holds
    // just the shared one.
    EXPECT_EQ(b.pathsForResourcesOfType("png", "images"), (std::vector<std::string>{root_ + "/images/logo.png"}));
}

// The in-app language switches string lookups only: resource paths follow the root and the
// preferred languages whatever language is chosen.
TEST_F(BundleTest, ResourcePathsIgnoreTheChosenLanguage) {
    write("en.lproj/flag.png", "en-flag");
    write("fr.lproj/flag.png", "fr-flag");
    write("fr.lproj/only-fr.png", "fr-only");
    struct Case {
        std::vector<std::string> preferred;
        const char* chosen;
        const char* name;
        const char* subdirectory;
        std::optional<std::string> expected;  // relative to the resources root
    };
    // In the third case a French logo exists and French is chosen, yet the shared logo is returned
    // because the device prefers English. The file that exists only in French is found in the last
    // case, although English is chosen there.
    const Case cases[] = {
        {{"en-US"}, "", "flag", "", "en.lproj/flag.png"},
        {{"en-US"}, "fr", "flag", "", "en.lproj/flag.png"},
        {{"en-US"}, "fr", "logo", "images", "images/logo.png"},
        {{"en-US"}, "fr", "only-fr", "", std::nullopt},
        {{"fr-FR"}, "", "flag", "", "fr.lproj/flag.png"},
        {{"fr-FR"}, "en", "flag", "", "fr.lproj/flag.png"},
        {{"fr-FR"}, "en", "only-fr", "", "fr.lproj/only-fr.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.chosen) + " / " + c.name);
        Device::setPreferredLanguages(c.preferred);
        // A new bundle for each case keeps a language chosen earlier from affecting the path.
        Bundle b(root_);
        b.setLanguage(c.chosen);
        const auto path = b.pathForResource(c.name, "png", c.subdirectory);
        EXPECT_EQ(path, c.expected ? std::optional<std::string>(root_ + "/" + *c.expected) : std::nullopt);
    }
    // The string lookup still answers in the chosen language.
    Device::setPreferredLanguages({"en-US"});
    Bundle b(root_);
    b.setLanguage("fr");
    EXPECT_EQ(b.localizedString("Log In"), "Connexion");
    EXPECT_EQ(b.pathsForResourcesOfType("png", "images"), (std::vector<std::string>{root_ + "/images/logo.png"}));
}

TEST_F(BundleTest, VersionBuildAndIdentifierComeFromInfo) {
    Bundle b(root_);
    EXPECT_EQ(b.version(), "2.3.1");
    EXPECT_EQ(b.build(), "231");
    EXPECT_EQ(b.bundleIdentifier(), "com.example.test");
    // The platform's own key for the version is answered from the plain "version" entry.
    EXPECT_EQ(b.objectForInfoDictionaryKey("CFBundleShortVersionString"), Value("2.3.1"));
    EXPECT_EQ(b.objectForInfoDictionaryKey("storeAppId").int64Value(), 42);
    // A value set at run time wins over the one read from Info.json.
    b.setInfoValue("bundleIdentifier", "com.example.other");
    EXPECT_EQ(b.bundleIdentifier(), "com.example.other");

    // This folder was never created, so the version and build fall back to defaults and a string
    // lookup returns its key.
    Bundle bare(home_.file("empty"));
    EXPECT_EQ(bare.version(), "1.0.0");
    EXPECT_EQ(bare.build(), "100");
    EXPECT_EQ(bare.localizedString("Log In"), "Log In");
}

TEST_F(BundleTest, MainBundleUsesTheEnvironmentElseTheSourceTree) {
    ::setenv("REELHOP_RESOURCES", root_.c_str(), 1);
    // The main bundle is kept once made, so it must be dropped after each change of the variable
    // for the change to be noticed.
    Bundle::resetForTesting();
    EXPECT_EQ(Bundle::main().resourcePath(), root_);
    ::unsetenv("REELHOP_RESOURCES");
    Bundle::resetForTesting();
    EXPECT_EQ(FileManager::lastPathComponent(Bundle::main().resourcePath()), "resources");
    EXPECT_FALSE(Bundle::main().version().empty());
    EXPECT_TRUE(FileManager::isDirectory(Bundle::main().resourcePath()));
}

TEST(StringTableTest, ParsesEscapesAndCommentsAndReportsTheLineOfAnError) {
    auto ok = Bundle::parseStringTable(
        "\xEF\xBB\xBF// comment\n/* block\n comment */ \"a\" = \"1\";\n\"q\\\"uote\" = \"tab\\there\\nnext\";\n"
        "\"a\" = \"2\"; \"\\u00e9\" = \"\\\\\";");
    ASSERT_TRUE(ok.ok()) << ok.error().debugDescription();
    EXPECT_EQ(ok->at("a"), "2");
    EXPECT_EQ(ok->at("q\"uote"), "tab\there\nnext");
    EXPECT_EQ(ok->at("\xC3\xA9"), "\\");

    struct Bad {
        const char* text;
        const char* line;
    };
    const Bad bad[] = {
        {"\"a\" = \"1\"\n\"b\" = \"2\";", "line 2"},  // missing ';'
        {"\"a\" \"1\";", "line 1"},                   // missing '='
        {"\n\n\"a\" = \"1", "line 3"},                // unterminated
        {"/* open", "line 1"},
        {"\"a\" = \"\\q\";", "line 1"},
        {"a = \"1\";", "line 1"},
    };
    for (const Bad& b : bad) {
        auto r = Bundle::parseStringTable(b.text);
        ASSERT_FALSE(r.ok()) << b.text;
        EXPECT_NE(r.error().localizedDescription().find(b.line), std::string::npos)
            << b.text << " -> " << r.error().localizedDescription();
    }
}

// The entry before the garbage is well formed, yet it is dropped with the rest: the answer is the
// English text and not "Connexion".
TEST_F(BundleTest, DamagedTableIsIgnoredRatherThanFatal) {
    write("fr.lproj/Localizable.strings", "\"Log In\" = \"Connexion\"\n garbage");
    Bundle b(root_);
    b.setLanguage("fr");
    EXPECT_EQ(b.localizedString("Log In"), "Log In");
}

}  // namespace
}  // namespace rh
