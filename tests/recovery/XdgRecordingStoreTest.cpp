/*
 * Tests the Linux recording store, which keeps failed recordings under an XDG state folder. It
 * first runs the shared RecordingStore contract on it, then checks Linux-only behaviour:
 * permission modes, the JSON facts file written beside each audio file, refusal of a symlinked
 * folder, ignoring links and foreign files, moves across file systems, and the default path. Each
 * fixture test makes a private recording with recordingIn, hands it to keep, then inspects the
 * folder through lstat-based modeOf.
 */
#include <sys/stat.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <cstdlib>
#include <fstream>

#include "contracts/RecordingStoreContract.hpp"
#include "platform/linux/common/XdgPaths.hpp"
#include "platform/linux/recovery/XdgRecordingStore.hpp"
#include "support/Skip.hpp"

namespace plim {
namespace {

using linux_desktop::XdgRecordingStore;

// Gives the typed contract suite a way to build a store over whatever folder each contract test
// picks.
struct XdgRecordingStoreTraits {
    static std::unique_ptr<RecordingStore> make(const std::filesystem::path& folder) {
        return std::make_unique<XdgRecordingStore>(folder);
    }
};

}  // namespace

namespace contracts {
// Runs every test of the RecordingStoreContract pattern against this store, under the name Xdg.
INSTANTIATE_TYPED_TEST_SUITE_P(Xdg, RecordingStoreContract,
                               ::testing::Types<XdgRecordingStoreTraits>);
}

namespace {

// Uses lstat, so a symlink reports its own bits and not its target's; the 07777 mask drops the
// file-type bits, so a directory with st_mode 040700 gives 0700.
mode_t modeOf(const std::filesystem::path& path) {
    struct stat info {};
    // EXPECT rather than ASSERT lets a failed lstat record the failure and still return, from the
    // zeroed struct, a mode of 0.
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

class KeptRecordingsFolder : public ::testing::Test {
protected:
    std::filesystem::path recordingIn(const std::filesystem::path& folder,
                                      const std::string& audio = "voice") {
        // A random UUID in the name keeps several recordings made in one test from colliding.
        const auto file = folder / ("plim-" + Uuid::random().uuidString() + ".m4a");
        std::ofstream(file, std::ios::binary) << audio;
        ::chmod(file.c_str(), 0600);
        return file;
    }

    test::ScratchDirectory scratch;
};

TEST_F(KeptRecordingsFolder, IsPrivateAndHoldsTheAudioBesideItsFacts) {
    const auto folder = scratch / "state" / "plim";
    XdgRecordingStore store(folder);
    // The length is given in milliseconds; the facts file stores seconds, so 61'500 ms must read
    // back as 61.5.
    auto kept = store.keep(recordingIn(scratch.path()), {std::chrono::milliseconds(61'500),
                                                         "The transcription endpoint "
                                                         "returned HTTP 503."});
    ASSERT_TRUE(kept) << kept.error().description;
    EXPECT_EQ(modeOf(folder), 0700u);
    // Intermediate folders created on the way must be private too, not only the last one.
    EXPECT_EQ(modeOf(scratch / "state"), 0700u) << "a base folder made on the way";
    EXPECT_EQ(modeOf(kept.value().fileURL), 0600u);

    auto facts = kept.value().fileURL;
    // The facts file shares the audio file's stem, with a .json extension.
    facts.replace_extension(".json");
    EXPECT_EQ(modeOf(facts), 0600u);
    const QJsonObject json =
        QJsonDocument::fromJson(QByteArray::fromStdString(test::fileContents(facts))).object();
    EXPECT_EQ(json["lengthSeconds"].toDouble(), 61.5);
    EXPECT_EQ(json["error"].toString(), "The transcription endpoint returned HTTP 503.");
    EXPECT_EQ(json["keptAt"].toString().toStdString(), kept.value().keptAt);
    // keptAt must be a UTC time with nine fractional digits, for example
    // 2000-01-01T00:00:00.000000000Z.
    EXPECT_TRUE(QRegularExpression(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{9}Z$)")
                    .match(json["keptAt"].toString())
                    .hasMatch());

    // Only the recording and its facts are there: nothing half-written.
    int entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) {
        ++entries;
    }
    // Exactly two entries means the keep left no temporary file behind.
    EXPECT_EQ(entries, 2);

    // Removing one kept record must delete both the audio and its facts file.
    store.remove(kept.value());
    EXPECT_FALSE(exists(kept.value().fileURL));
    EXPECT_FALSE(exists(facts));
}

TEST_F(KeptRecordingsFolder, AFolderTooOpenIsNarrowedAndALinkedOneRefused) {
    const auto open = scratch / "open";
    std::filesystem::create_directory(open);
    ::chmod(open.c_str(), 0755);
    XdgRecordingStore openStore(open);
    // An existing folder open to others is narrowed to 0700, not refused.
    ASSERT_TRUE(openStore.keep(recordingIn(scratch.path()), {}));
    EXPECT_EQ(modeOf(open), 0700u);

    // A link in place of the folder could send the user's voice anywhere.
    const auto elsewhere = scratch / "elsewhere";
    std::filesystem::create_directory(elsewhere);
    std::filesystem::create_directory_symlink(elsewhere, scratch / "linked");
    // This store's folder is a directory symlink pointing at elsewhere.
    XdgRecordingStore linked(scratch / "linked");
    const auto file = recordingIn(scratch.path());
    EXPECT_FALSE(linked.keep(file, {}));
    EXPECT_TRUE(exists(file)) << "a failed keep leaves the recording where it was";
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
    EXPECT_TRUE(linked.list().empty());
}

TEST_F(KeptRecordingsFolder, LinksAndStrangersInTheFolderAreNeverListedOrRemoved) {
    const auto folder = scratch / "kept";
    XdgRecordingStore store(folder);
    ASSERT_TRUE(store.keep(recordingIn(scratch.path(), "real"), {}));
    const auto outside = recordingIn(scratch.path(), "someone else's");
    std::filesystem::create_symlink(outside, folder / "plim-link.m4a");
    std::ofstream(folder / "notes.txt") << "mine";

    const auto listed = store.list();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(test::fileContents(listed[0].fileURL), "real");
    EXPECT_TRUE(listed[0].facts.error.empty());

    // Hand-built records naming a link inside the folder and a file outside it must both leave the
    // outside file untouched.
    store.remove({folder / "plim-link.m4a", "", {}});
    store.remove({outside, "", {}});
    EXPECT_TRUE(exists(outside)) << "only files of the folder are ever deleted";
}

TEST_F(KeptRecordingsFolder, MovesAcrossFileSystemsByACopyBeforeTheOriginalGoes) {
    // /dev/shm is a memory file system, unlike the scratch folder's disk.
    std::error_code failure;
    const auto other =
        std::filesystem::path("/dev/shm") / ("plim-test-" + Uuid::random().uuidString());
    struct stat shm {
    }, disk{};
    // The move is only tested when /dev/shm has a different st_dev than the scratch folder;
    // otherwise the test is skipped.
    if (!std::filesystem::create_directory(other, failure) || ::stat(other.c_str(), &shm) != 0 ||
        ::stat(scratch.path().c_str(), &disk) != 0 || shm.st_dev == disk.st_dev) {
        // Clears the folder before skipping, since skipping leaves the test.
        std::filesystem::remove_all(other, failure);
        PLIM_SKIP_UNLESS(false, "no second file system to move across");
    }
    // A file of 300,000 bytes plus a tail means a truncated copy fails the comparison at the end.
    const auto file = recordingIn(other, std::string(300'000, 'a') + "end");
    XdgRecordingStore store(scratch / "kept");
    auto kept = store.keep(file, {std::chrono::milliseconds(1'000), "offline"});
    // Deleted before any ASSERT, so a failing assertion cannot leave the folder in /dev/shm.
    std::filesystem::remove_all(other, failure);
    ASSERT_TRUE(kept) << kept.error().description;
    EXPECT_FALSE(exists(file));
    EXPECT_EQ(test::fileContents(kept.value().fileURL), std::string(300'000, 'a') + "end");
    EXPECT_EQ(modeOf(kept.value().fileURL), 0600u);
}

TEST(KeptRecordingsPlace, IsTheStateFolderOfTheBaseDirectoryRules) {
    // Copied into a string because later setenv calls may invalidate the returned pointer.
    const char* saved = std::getenv("XDG_STATE_HOME");
    const std::string savedValue = saved ? saved : "";
    const char* home = std::getenv("HOME");
    ASSERT_NE(home, nullptr);

    setenv("XDG_STATE_HOME", "/srv/state", 1);
    EXPECT_EQ(XdgRecordingStore::defaultPath(), "/srv/state/plim");
    // A relative value is ignored, falling back to HOME/.local/state, just as when the variable is
    // unset.
    setenv("XDG_STATE_HOME", "relative/state", 1);
    EXPECT_EQ(XdgRecordingStore::defaultPath(), std::filesystem::path(home) / ".local/state/plim");
    unsetenv("XDG_STATE_HOME");
    EXPECT_EQ(XdgRecordingStore::defaultPath(), std::filesystem::path(home) / ".local/state/plim");

    // If it was unset before, the unsetenv above already restored that state.
    if (saved) setenv("XDG_STATE_HOME", savedValue.c_str(), 1);
}

}  // namespace
}  // namespace plim
