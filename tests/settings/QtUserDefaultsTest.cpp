#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "contracts/UserDefaultsContract.hpp"
#include "platform/linux/common/XdgPaths.hpp"
#include "platform/linux/settings/QtUserDefaults.hpp"
#include "support/ScratchDirectory.hpp"

namespace plim::linux_desktop {
namespace {

void writeFile(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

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
INSTANTIATE_TYPED_TEST_SUITE_P(Ini, UserDefaultsContract,
                               ::testing::Types<linux_desktop::IniTraits>);
}  // namespace plim::contracts

namespace plim::linux_desktop {
namespace {

TEST(QtUserDefaults, WritesTheKeysAsPlainIniEntriesAndReadsHandEditedOnes) {
    test::ScratchDirectory scratch;
    const auto ini = scratch / "plim" / "plim.ini";
    {
        QtUserDefaults defaults(ini);
        defaults.setString("baseURL", "https://example.test/v1");
        defaults.setString("model", "whisper-1");
        defaults.setBool("autoInsert", false);
    }
    EXPECT_EQ(test::fileContents(ini),
              "[General]\nautoInsert=false\nbaseURL=https://example.test/v1\nmodel=whisper-1\n");

    writeFile(ini, "[General]\nautoInsert=TRUE\nbaseURL=http://localhost:1/v1\n");
    QtUserDefaults edited(ini);
    EXPECT_TRUE(edited.boolForKey("autoInsert"));
    EXPECT_EQ(edited.stringForKey("baseURL"), "http://localhost:1/v1");
}

TEST(XdgPaths, TheConfigFolderIsAnAbsoluteXdgConfigHomeElseDotConfig) {
    const char* savedConfig = std::getenv("XDG_CONFIG_HOME");
    const std::string saved = savedConfig ? savedConfig : "";
    const char* home = std::getenv("HOME");
    ASSERT_NE(home, nullptr);

    setenv("XDG_CONFIG_HOME", "/srv/cfg", 1);
    EXPECT_EQ(xdgConfigHome(), "/srv/cfg");
    EXPECT_EQ(QtUserDefaults::defaultPath(), "/srv/cfg/plim/plim.ini");
    setenv("XDG_CONFIG_HOME", "relative/cfg", 1);
    EXPECT_EQ(xdgConfigHome(), std::filesystem::path(home) / ".config");
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(xdgConfigHome(), std::filesystem::path(home) / ".config");

    if (savedConfig) setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
}

}  // namespace
}  // namespace plim::linux_desktop
