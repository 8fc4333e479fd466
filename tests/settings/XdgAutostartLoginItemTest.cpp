/*
 * Exercises a login item that registers by writing a desktop entry file into an autostart folder,
 * reports status by parsing that file, and unregisters by removing it. The tests also check its
 * failure messages and that a failed toggle through SettingsStore leaves the store's flag as it
 * was. desktopExecArgument's quoting is checked by feeding its output through GLib's key-file and
 * shell parsing, the steps a desktop session applies to an Exec line.
 */
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <fstream>

#include "platform/linux/settings/XdgAutostartLoginItem.hpp"
#include "settings/SettingsStore.hpp"
#include "sim/SimMainLoop.hpp"
#include "sim/SimSecretStore.hpp"
#include "sim/SimUserDefaults.hpp"
#include "support/ScratchDirectory.hpp"

namespace plim::linux_desktop {
namespace {

// Every test gets a fresh scratch directory, and the autostart folder inside it is not made up
// front, so registerItem has to create it.
class XdgAutostart : public ::testing::Test {
protected:
    // Creates the parent folder if needed, then truncates and rewrites the entry with the given
    // text.
    void writeEntry(const std::string& text) {
        std::filesystem::create_directories(entry.parent_path());
        std::ofstream(entry) << text;
    }
    // Lists only file names, so a test can show that no temporary or backup file is left beside
    // the entry.
    std::vector<std::string> folderContents() const {
        std::vector<std::string> names;
        for (const auto& file : std::filesystem::directory_iterator(entry.parent_path())) {
            names.push_back(file.path().filename().string());
        }
        return names;
    }

    test::ScratchDirectory scratch;
    std::filesystem::path entry = scratch / "autostart" / "io.plim.Plim.desktop";
    // The program path given here appears double-quoted in the Exec line of the written entry.
    XdgAutostartLoginItem item{entry, "/opt/plim/bin/plim"};
};

TEST_F(XdgAutostart, RegisterWritesAnEntryAndUnregisterRemovesIt) {
    EXPECT_EQ(item.status(), LoginItemStatus::notRegistered);
    ASSERT_TRUE(item.registerItem().ok());
    EXPECT_EQ(item.status(), LoginItemStatus::enabled);
    EXPECT_EQ(test::fileContents(entry),
              "[Desktop Entry]\nType=Application\nName=Plim\nComment=Dictation from the tray\n"
              "Exec=\"/opt/plim/bin/plim\"\nTerminal=false\n");
    // Only the entry itself is in the folder afterwards.
    EXPECT_EQ(folderContents(), std::vector<std::string>{"io.plim.Plim.desktop"});

    ASSERT_TRUE(item.unregisterItem().ok());
    EXPECT_EQ(item.status(), LoginItemStatus::notRegistered);
    EXPECT_FALSE(std::filesystem::exists(entry));
    // Removing an entry that no longer exists still succeeds.
    EXPECT_TRUE(item.unregisterItem().ok());
}

TEST_F(XdgAutostart, AnExistingEntryIsEnabledUnlessHiddenOrDisabled) {
    // An empty file still counts as enabled. Spaces around the key and value are ignored, a
    // commented-out key has no effect, and Hidden in another group does not count.
    const std::vector<std::pair<std::string, LoginItemStatus>> cases = {
        {"[Desktop Entry]\nExec=plim\n", LoginItemStatus::enabled},
        {"", LoginItemStatus::enabled},
        {"[Desktop Entry]\nHidden=true\n", LoginItemStatus::notRegistered},
        {"[Desktop Entry]\n  Hidden = true  \n", LoginItemStatus::notRegistered},
        {"[Desktop Entry]\nHidden=false\n", LoginItemStatus::enabled},
        {"[Desktop Entry]\nX-GNOME-Autostart-enabled=false\n", LoginItemStatus::notRegistered},
        {"[Desktop Entry]\nX-GNOME-Autostart-enabled=true\n", LoginItemStatus::enabled},
        {"[Desktop Entry]\n#Hidden=true\n", LoginItemStatus::enabled},
        {"[Desktop Entry]\nExec=plim\n[Desktop Action x]\nHidden=true\n", LoginItemStatus::enabled},
    };
    // Each case rewrites the same file, so every status call sees only that case's text.
    for (const auto& [text, expected] : cases) {
        writeEntry(text);
        EXPECT_EQ(item.status(), expected) << text;
    }
    // Registering replaces a hidden entry with a fresh one.
    writeEntry("[Desktop Entry]\nHidden=true\n");
    ASSERT_TRUE(item.registerItem().ok());
    EXPECT_EQ(item.status(), LoginItemStatus::enabled);
}

TEST_F(XdgAutostart, FailuresAreReadableAndLeaveTheRegistrationAsItWas) {
    // The autostart folder's place is taken by a file: nothing can be created in it.
    std::ofstream(scratch / "autostart") << "not a folder";
    // A plain file stands where the folder must be created, so creating the folder fails.
    auto failed = item.registerItem();
    ASSERT_FALSE(failed.ok());
    // An rfind at position 0 that returns 0 means the description begins with this prefix; the
    // system's reason follows it.
    EXPECT_EQ(
        failed.error().description.rfind(
            "Could not create the autostart folder " + (scratch / "autostart").string() + ": ", 0),
        0u)
        << failed.error().description;
    EXPECT_EQ(item.status(), LoginItemStatus::notRegistered);
    std::filesystem::remove(scratch / "autostart");

    // The entry's place is taken by a folder with something in it.
    std::filesystem::create_directories(entry / "child");
    // A folder at the entry's own path reads as notFound, not notRegistered.
    EXPECT_EQ(item.status(), LoginItemStatus::notFound);
    failed = item.registerItem();
    ASSERT_FALSE(failed.ok());
    EXPECT_NE(failed.error().description.find("Could not write the autostart entry " +
                                              entry.string() + ": "),
              std::string::npos);
    failed = item.unregisterItem();
    ASSERT_FALSE(failed.ok());
    EXPECT_NE(failed.error().description.find("Could not remove the autostart entry " +
                                              entry.string() + ": "),
              std::string::npos);
    // The failed removal left the folder and its child untouched.
    EXPECT_TRUE(std::filesystem::is_directory(entry / "child"));
    EXPECT_EQ(folderContents(), std::vector<std::string>{"io.plim.Plim.desktop"});
}

TEST_F(XdgAutostart, AFailedToggleOfTheStoreKeepsItsFlagAndShowsTheReason) {
    sim::SimDefaultsDomain domain;
    sim::SimUserDefaults defaults(domain);
    sim::SimMainLoop loop;
    sim::SimSecretStore secrets(loop);
    SettingsStore store(defaults, secrets, item);
    ASSERT_TRUE(store.setLaunchAtLogin(true).ok());
    EXPECT_TRUE(store.launchAtLogin());

    std::filesystem::remove(entry);
    // A non-empty folder in place of the entry makes removal fail.
    std::filesystem::create_directories(entry / "child");
    auto failed = store.setLaunchAtLogin(false);
    ASSERT_FALSE(failed.ok());
    EXPECT_NE(failed.error().description.find(entry.string()), std::string::npos);
    // The store still reports true, although the entry path now holds a folder.
    EXPECT_TRUE(store.launchAtLogin());
}

// What a desktop session makes of the Exec line: the key file's unescaping, the %% field code,
// then shell-like word splitting.
std::vector<std::string> launchedArguments(const std::string& execValue) {
    const std::string entryText = "[Desktop Entry]\nExec=" + execValue + "\n";
    GKeyFile* file = g_key_file_new();
    EXPECT_TRUE(g_key_file_load_from_data(file, entryText.c_str(), entryText.size(),
                                          G_KEY_FILE_NONE, nullptr));
    // g_key_file_get_string undoes the key file's escapes, such as a doubled backslash.
    gchar* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
    std::string expanded;
    // Turns each %% into a single %, leaving any other % sequence as it is: "100%%" becomes
    // "100%".
    for (const gchar* c = exec; c != nullptr && *c != '\0'; ++c) {
        if (c[0] == '%' && c[1] == '%') ++c;
        expanded += *c;
    }
    gchar** argv = nullptr;
    std::vector<std::string> arguments;
    // Splits into words and strips quoting; if parsing fails, arguments stays empty and the
    // comparison below fails.
    if (g_shell_parse_argv(expanded.c_str(), nullptr, &argv, nullptr)) {
        for (gchar** a = argv; *a != nullptr; ++a) arguments.emplace_back(*a);
    }
    g_strfreev(argv);
    g_free(exec);
    g_key_file_free(file);
    return arguments;
}

TEST(DesktopExecArgument, EveryPathComesBackAsOneUnchangedArgument) {
    // The paths hold spaces, percent signs and field codes, quotes, shell expansions, backslashes,
    // shell metacharacters and non-ASCII bytes.
    for (const std::string path :
         {"/usr/bin/plim", "/home/a b/My Apps/plim", "/opt/100%/plim %f", "/x/\"q\"/$HOME/`id`",
          "/x/back\\slash\\\\/plim", "/x/it's;&|<>*?#()~/pl\xC3\xADm"}) {
        auto argument = desktopExecArgument(path);
        ASSERT_TRUE(argument.ok()) << path;
        EXPECT_EQ(launchedArguments(argument.value()), std::vector<std::string>{path})
            << argument.value();
    }
    // A relative path is refused.
    EXPECT_FALSE(desktopExecArgument("bin/plim").ok());
    auto newline = desktopExecArgument("/x/a\nb");
    ASSERT_FALSE(newline.ok());
    EXPECT_EQ(newline.error().description, "The program path holds a control character.");
}

}  // namespace
}  // namespace plim::linux_desktop
