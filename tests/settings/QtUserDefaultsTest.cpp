/*
 * Tests QtUserDefaults, the INI-file settings backend. It runs the shared UserDefaults contract
 * through `IniTraits`, checks the file it writes and the hand-edited files it reads, and reads
 * sections beyond the general one. It also puts SettingsStore on top of the real file, with a
 * simulated keyring and login item, to check what a save does with a file it cannot parse or
 * cannot write. Last, it checks how the config folder is chosen from XDG_CONFIG_HOME and HOME.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "contracts/UserDefaultsContract.hpp"
#include "platform/linux/common/XdgPaths.hpp"
#include "platform/linux/settings/QtUserDefaults.hpp"
#include "settings/SettingsStore.hpp"
#include "sim/SimLoginItem.hpp"
#include "sim/SimMainLoop.hpp"
#include "sim/SimSecretStore.hpp"
#include "support/Await.hpp"
#include "support/FullFolder.hpp"
#include "support/ScratchDirectory.hpp"
#include "support/Skip.hpp"

namespace plim::linux_desktop {
namespace {

// Creates any missing parent folders, then replaces the file's whole contents with `text`.
void writeFile(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

// The hooks the contract suite calls. `open` builds a new QtUserDefaults over the same path each
// time, so reopening reads what an earlier instance wrote. `scratch` is declared before `ini`, so
// its folder exists when the path is built.
struct IniTraits {
    std::unique_ptr<UserDefaults> open() { return std::make_unique<QtUserDefaults>(ini); }
    void storeWrongTypes() {
        // An unquoted comma makes a list; "yes" is no flag.
        writeFile(ini, "[General]\ntext=a, b\nflag=yes\n");
    }
    test::ScratchDirectory scratch;
    std::filesystem::path ini = scratch / "plim" / "plim.ini";
};

}  // namespace
}  // namespace plim::linux_desktop

namespace plim::contracts {
// Runs every test of the shared contract against the INI backend.
INSTANTIATE_TYPED_TEST_SUITE_P(Ini, UserDefaultsContract,
                               ::testing::Types<linux_desktop::IniTraits>);
}  // namespace plim::contracts

namespace plim::linux_desktop {
namespace {

TEST(QtUserDefaults, WritesTheKeysAsPlainIniEntriesAndReadsHandEditedOnes) {
    test::ScratchDirectory scratch;
    const auto ini = scratch / "plim" / "plim.ini";
    {
        // The block ends before the file is read back, so the instance is destroyed by then. Keys
        // come out in sorted order, and the bool is written as "false".
        QtUserDefaults defaults(ini);
        defaults.setString("baseURL", "https://example.test/v1");
        defaults.setString("model", "whisper-1");
        defaults.setBool("autoInsert", false);
    }
    EXPECT_EQ(test::fileContents(ini),
              "[General]\nautoInsert=false\nbaseURL=https://example.test/v1\nmodel=whisper-1\n");

    // The file is rewritten by hand: an upper-case TRUE still reads as true.
    writeFile(ini, "[General]\nautoInsert=TRUE\nbaseURL=http://localhost:1/v1\n");
    QtUserDefaults edited(ini);
    EXPECT_TRUE(edited.boolForKey("autoInsert"));
    EXPECT_EQ(edited.stringForKey("baseURL"), "http://localhost:1/v1");
}

// The paste chords' section and the shortcut's presence, which the program reads beside the
// settings the store knows.
TEST(QtUserDefaults, ReadsASectionOfItsOwnAndTellsAStoredValueOfAnyTypeFromNone) {
    test::ScratchDirectory scratch;
    const auto ini = scratch / "plim" / "plim.ini";
    writeFile(ini,
              "[General]\nshortcut=Super, D\n"
              "[PasteChords]\nkitty=Ctrl+Shift+V\nXTerm=Shift+Insert primary\nodd=a, b\n");
    QtUserDefaults defaults(ini);
    defaults.registerDefaults({{"cancelShortcut", std::string("Escape")}});

    // The unquoted comma makes "Super, D" a list. It counts as stored, yet it is not a string, so
    // `stringForKey` gives nullopt.
    EXPECT_TRUE(defaults.isStored("shortcut")) << "a list is still the user's entry";
    EXPECT_EQ(defaults.stringForKey("shortcut"), std::nullopt);
    EXPECT_FALSE(defaults.isStored("cancelShortcut")) << "a registered default is not stored";
    EXPECT_FALSE(defaults.isStored("kitty")) << "another section's keys are not settings";

    using Entries = std::vector<std::pair<std::string, std::string>>;
    // Entries come back sorted by key, and "XTerm" sorts before "kitty" because upper case comes
    // first. The list value "a, b" comes back as "".
    EXPECT_EQ(defaults.section("PasteChords"),
              (Entries{{"XTerm", "Shift+Insert primary"}, {"kitty", "Ctrl+Shift+V"}, {"odd", ""}}));
    EXPECT_EQ(defaults.section("Nothing"), Entries{});
    // Reading a section leaves later writes in the settings, not in that section.
    defaults.setString("model", "after");
    QtUserDefaults reopened(ini);
    EXPECT_EQ(reopened.stringForKey("model"), "after");
    EXPECT_EQ(reopened.section("PasteChords").size(), 3u);
}

// The settings store over the real INI file, as the program saves it.
class SavingToTheFile : public ::testing::Test {
protected:
    // Stands for one start of the program over the same file, sharing the test's simulated keyring
    // and login item. `defaults` is declared before `store` because the store is built from it.
    struct Launch {
        explicit Launch(SavingToTheFile& test)
            : defaults(test.ini), store(defaults, test.secrets, test.loginItem) {}
        QtUserDefaults defaults;
        SettingsStore store;
    };

    test::ScratchDirectory scratch;
    std::filesystem::path ini = scratch / "plim" / "plim.ini";
    // The settings saved, the keyring's answer waited for.
    Status<Error> save(SettingsStore& store, const std::string& token) {
        return test::savedAndWaited(store, token, test::settled(loop));
    }

    // Declared before `secrets`, which is built from it.
    sim::SimMainLoop loop;
    sim::SimSecretStore secrets{loop};
    sim::SimLoginItem loginItem;
};

TEST_F(SavingToTheFile, AFileThatCannotBeParsedTakesTheSaveAndIsKeptAsItWasBeside) {
    // A hand edit gone wrong: a line that is no entry, among entries that still read.
    const std::string broken =
        "[General]\nbaseURL=http://localhost:9/v1\nthis line is no entry\nshortcut=Ctrl+Alt+F9\n";
    writeFile(ini, broken);
    {
        Launch launch(*this);
        // The entries on both sides of the broken line are still read.
        EXPECT_EQ(launch.store.baseURL(), "http://localhost:9/v1");
        // No copy is made at start; the copy comes with the first save.
        EXPECT_FALSE(std::filesystem::exists(QtUserDefaults::unreadablePath(ini)));
        launch.store.setModel("saved-model");
        EXPECT_TRUE(save(launch.store, "tok").ok());
    }
    // The save put the original text, byte for byte, in the copy beside the file.
    EXPECT_EQ(test::fileContents(QtUserDefaults::unreadablePath(ini)), broken);
    Launch relaunched(*this);
    EXPECT_EQ(relaunched.store.model(), "saved-model");
    EXPECT_EQ(relaunched.store.baseURL(), "http://localhost:9/v1");
    // The hand-edited shortcut, which the settings store does not manage, is still in the
    // rewritten file.
    EXPECT_EQ(relaunched.defaults.stringForKey("shortcut"), "Ctrl+Alt+F9");
}

TEST_F(SavingToTheFile, AFileThatCannotBeParsedIsLeftAloneWhileNoCopyOfItCanBeKept) {
    const std::string broken = "[General]\nmodel=hand-edited\nthis line is no entry\n";
    writeFile(ini, broken);
    // A folder where the copy would go: nothing can be copied there.
    const auto aside = QtUserDefaults::unreadablePath(ini);
    // A folder with content at the copy's path, which a copy cannot replace.
    std::filesystem::create_directories(aside / "in-the-way");

    Launch launch(*this);
    launch.store.setModel("saved-model");
    auto refused = save(launch.store, "tok");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(describe(refused.error()),
              "The settings could not be written to " + ini.string() +
                  ": it could not be read in full, and no copy of it could be kept at " +
                  aside.string() + ".");
    EXPECT_EQ(test::fileContents(ini), broken);
    // The new model stays in memory, while the file on disk keeps the hand-edited text.
    EXPECT_EQ(launch.defaults.stringForKey("model"), "saved-model")
        << "held until it can be written";

    // Once the copy can be made, the next save goes through with the values held.
    std::filesystem::remove_all(aside);
    EXPECT_TRUE(save(launch.store, "tok").ok());
    // With the folder gone, the copy is written there as a file holding the original text.
    EXPECT_EQ(test::fileContents(aside), broken);
    Launch relaunched(*this);
    EXPECT_EQ(relaunched.store.model(), "saved-model");
}

TEST_F(SavingToTheFile, ASaveTheDiskRefusesIsReportedAndGoesThroughOnceThereIsRoom) {
    // Fills the settings folder's filesystem, so that writes there fail.
    test::FullFolder folder(ini.parent_path());
    PLIM_SKIP_UNLESS(folder.possible(), "root without a tmpfs of its own writes anywhere");
    writeFile(ini, "[General]\nmodel=before\n");
    folder.fill();

    Launch launch(*this);
    launch.store.setModel("after");
    auto refused = save(launch.store, "tok");
    ASSERT_FALSE(refused.ok()) << folder.how();
    EXPECT_EQ(describe(refused.error()),
              "The settings could not be written to " + ini.string() + ".");
    // The token is not held back by the file.
    EXPECT_EQ(secrets.items.size(), 1u);
    EXPECT_EQ(test::fileContents(ini), "[General]\nmodel=before\n");

    // A later save with room again keeps the values, although nothing changed in between.
    folder.release();
    EXPECT_TRUE(save(launch.store, "tok").ok()) << folder.how();
    // The second save writes every setting, including the defaults for those never set, in sorted
    // key order.
    EXPECT_EQ(test::fileContents(ini),
              "[General]\nautoInsert=true\nbaseURL=https://api.openai.com/v1\nlanguage=\n"
              "model=after\nvocabulary=\n");
}

TEST(XdgPaths, TheConfigFolderIsAnAbsoluteXdgConfigHomeElseDotConfig) {
    // The variable is saved here and restored at the end, since the test changes the process
    // environment.
    const char* savedConfig = std::getenv("XDG_CONFIG_HOME");
    const std::string saved = savedConfig ? savedConfig : "";
    const char* home = std::getenv("HOME");
    ASSERT_NE(home, nullptr);

    setenv("XDG_CONFIG_HOME", "/srv/cfg", 1);
    EXPECT_EQ(xdgConfigHome(), "/srv/cfg");
    EXPECT_EQ(QtUserDefaults::defaultPath(), "/srv/cfg/plim/plim.ini");
    // A relative value is ignored and the folder falls back to HOME/.config, the same as when the
    // variable is unset.
    setenv("XDG_CONFIG_HOME", "relative/cfg", 1);
    EXPECT_EQ(xdgConfigHome(), std::filesystem::path(home) / ".config");
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(xdgConfigHome(), std::filesystem::path(home) / ".config");

    // If the variable was unset before the test, it stays unset after the `unsetenv` above.
    if (savedConfig) setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
}

}  // namespace
}  // namespace plim::linux_desktop
