// The in-app language choice over a resources folder written by the test: the chosen folder alone
// answers string lookups, the code is stored and applied at launch, other bundles are untouched,
// and lookups from several threads see one language or another while it changes.
#include <atomic>
#include <cstdlib>
#include <thread>

#include "ContentTestSupport.h"
#include "content/ManualSelectLanguage.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Device.h"
#include "platform/foundation/FileManager.h"
#include "services/RHConfigurationUtil.h"
#include "support/TestHome.h"

namespace rh::test {
namespace {

// Runs the in-app language choice against resource folders written for each test. SetUp writes the
// tables, points REELHOP_RESOURCES at them and only then resets the main bundle, so the lookups
// that follow read these files. The tests change the language through ManualSelectLanguage and
// observe it twice: in the main bundle's lookups and folder, and in the setting that stored()
// reads. The environment variable and the bundle belong to the whole process, so TearDown puts the
// variable back before it resets the bundle again.
class ManualSelectLanguageTest : public TestHomeTest {
protected:
    void SetUp() override {
        root_ = home_.file("resources");
        // The tables are uneven so that a fallback shows in the answer: pt-BR has no "Cancel", and
        // en has no RHDirect table.
        write(root_, "en.lproj/Localizable.strings", "\"Log In\" = \"Log In\";\n\"Cancel\" = \"Cancel\";\n");
        write(root_, "fr.lproj/Localizable.strings", "\"Log In\" = \"Connexion\";\n\"Cancel\" = \"Annuler\";\n");
        write(root_, "fr.lproj/RHDirect.strings", "\"Messages\" = \"Messages FR\";\n");
        write(root_, "pt-BR.lproj/Localizable.strings", "\"Log In\" = \"Entrar\";\n");
        write(root_, "pt-BR.lproj/RHDirect.strings", "\"Messages\" = \"Mensagens\";\n");
        write(root_, "pt-BR.lproj/flag.png", "pt-BR flag");
        write(root_, "flag.png", "root flag");
        // The value is copied into a string because the later setenv may invalidate the pointer
        // getenv returned.
        const char* previous = std::getenv("REELHOP_RESOURCES");
        if (previous) previousResources_ = previous;
        ::setenv("REELHOP_RESOURCES", root_.c_str(), 1);
        Bundle::resetForTesting();
        // French differs from both the en table and a pt-BR choice, so "Connexion" shows that the
        // system language was followed.
        Device::setPreferredLanguages({"fr-FR"});
    }
    void TearDown() override {
        // No saved value means the variable was absent, which is not the same as empty, so it is
        // unset.
        if (previousResources_) ::setenv("REELHOP_RESOURCES", previousResources_->c_str(), 1);
        else ::unsetenv("REELHOP_RESOURCES");
        Bundle::resetForTesting();
    }
    static void write(const std::string& root, const std::string& rel, std::string_view text) {
        std::string path = FileManager::joinPath(root, rel);
        // A failed assertion returns from this helper only; the test is marked as failed but its
        // caller goes on.
        ASSERT_TRUE(FileManager::createDirectory(FileManager::deletingLastPathComponent(path)).ok());
        ASSERT_TRUE(FileManager::writeFileAtomically(path, text).ok());
    }
    static Value stored() { return RHConfigurationUtil::sharedInstance().preferedLanguage(); }

    std::string root_;
    std::optional<std::string> previousResources_;
};

TEST_F(ManualSelectLanguageTest, ChosenFolderAnswersAloneAndTheCodeIsStored) {
    // The pointer is kept to show that a switch changes the same bundle object, so references held
    // elsewhere stay good.
    Bundle* main = &Bundle::main();
    EXPECT_EQ(main->localizedString("Log In"), "Connexion");  // the system language

    ManualSelectLanguage::setLanguage("pt-BR");
    EXPECT_EQ(&Bundle::main(), main);
    EXPECT_EQ(main->languageFolder(), root_ + "/pt-BR.lproj");
    EXPECT_EQ(stored(), Value("pt-BR"));
    EXPECT_EQ(main->localizedString("Log In"), "Entrar");
    EXPECT_EQ(main->localizedString("Messages", "RHDirect"), "Mensagens");
    // Missing from the chosen table: the key (the English wording), not the system language's text.
    EXPECT_EQ(main->localizedString("Cancel"), "Cancel");
    // Resource paths do not follow the choice: the bundle's own search (the root first).
    EXPECT_EQ(main->pathForResource("flag", "png"), root_ + "/flag.png");

    ManualSelectLanguage::setLanguage("fr");
    EXPECT_EQ(&Bundle::main(), main);
    EXPECT_EQ(stored(), Value("fr"));
    EXPECT_EQ(main->localizedString("Messages", "RHDirect"), "Messages FR");

    // Nothing: the system language again, and the setting is gone.
    Device::setPreferredLanguages({"pt-BR"});
    // The system language has just moved to pt-BR while the last choice was fr, so "Entrar" below
    // cannot come from a choice left in force.
    ManualSelectLanguage::setLanguage(std::nullopt);
    EXPECT_EQ(&Bundle::main(), main);
    EXPECT_EQ(main->languageFolder(), std::nullopt);
    EXPECT_TRUE(stored().isNull());
    EXPECT_EQ(main->localizedString("Log In"), "Entrar");
    EXPECT_EQ(main->localizedString("Cancel"), "Cancel");  // pt-BR lacks it: the next folder (en) answers
}

TEST_F(ManualSelectLanguageTest, CodesThatNameNoFolderFollowTheSystemLanguageAndAreStored) {
    for (const char* code : {"de", "a/b", "..", "../fr", "fr/", "/fr", "."}) {
        SCOPED_TRACE(code);
        ManualSelectLanguage::setLanguage(std::string(code));
        // The text alone would not settle it: taking "/fr" for fr would also answer "Connexion".
        // The empty folder shows that no choice is in force.
        EXPECT_EQ(Bundle::main().languageFolder(), std::nullopt);
        EXPECT_EQ(stored(), Value(code));
        EXPECT_EQ(Bundle::main().localizedString("Log In"), "Connexion");
    }
}

TEST_F(ManualSelectLanguageTest, LoadAppliesTheStoredChoiceAndLeavesOtherBundlesAlone) {
    const std::string package = home_.file("package");
    write(package, "fr.lproj/Localizable.strings", "\"Log In\" = \"Paquet FR\";\n");
    write(package, "pt-BR.lproj/Localizable.strings", "\"Log In\" = \"Pacote\";\n");
    Bundle packageBundle(package);

    ManualSelectLanguage::load();  // nothing stored
    EXPECT_EQ(Bundle::main().languageFolder(), std::nullopt);
    EXPECT_EQ(Bundle::main().localizedString("Log In"), "Connexion");

    RHConfigurationUtil::sharedInstance().setPreferedLanguage(Value("pt-BR"));
    // Resetting drops the choice held by the bundle but not the stored code, so load() has to
    // bring pt-BR back.
    Bundle::resetForTesting();  // a new process in the same home
    ManualSelectLanguage::load();
    EXPECT_EQ(Bundle::main().localizedString("Log In"), "Entrar");
    EXPECT_EQ(stored(), Value("pt-BR"));
    // This package has a pt-BR table too, so a choice leaking out of the main bundle would answer
    // "Pacote".
    EXPECT_EQ(packageBundle.localizedString("Log In"), "Paquet FR");
}

TEST_F(ManualSelectLanguageTest, LookupsFromSeveralThreadsWhileSwitching) {
    Bundle& main = Bundle::main();
    std::atomic<bool> stop{false};
    std::atomic<int> unexpected{0};
    std::atomic<long> lookups{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                std::string text = main.localizedString("Log In");
                std::string direct = main.localizedString("Messages", "RHDirect");
                // The two lookups may fall on either side of a switch, so each text is checked
                // alone; a French one beside a Portuguese one is allowed.
                if (text != "Connexion" && text != "Entrar") ++unexpected;
                if (direct != "Messages FR" && direct != "Mensagens") ++unexpected;
                ++lookups;
            }
        });
    }
    // The last two codes fall back to the French system language, so the four give only two texts
    // per key. Forty rounds pass over them ten times and end on "de".
    const std::optional<std::string> codes[] = {"pt-BR", "fr", std::nullopt, "de"};
    for (int round = 0; round < 40; ++round) ManualSelectLanguage::setLanguage(codes[round % 4]);
    while (lookups.load() < 100) std::this_thread::yield();
    // Stopping waits for 100 lookups, so the final zero cannot come from readers that never ran.
    stop = true;
    for (auto& t : readers) t.join();
    EXPECT_EQ(unexpected.load(), 0);
    EXPECT_EQ(&Bundle::main(), &main);
}

}  // namespace
}  // namespace rh::test
