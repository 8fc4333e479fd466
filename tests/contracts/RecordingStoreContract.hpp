/*
 * Typed test suite that states what any RecordingStore must do: keep() moves a finished recording
 * into the store's folder together with its facts, list() returns the kept recordings newest
 * first, remove() deletes one and tolerates a repeat, and a missing source file fails without
 * adding anything. Each test gets a fresh store over a folder inside its own scratch directory and
 * makes source files with recording(). The suite is registered here and instantiated by each test
 * program that includes it.
 */
#pragma once

// What every RecordingStore must do, run against the simulated store and the real one.
// Include in one source file of a test program, then instantiate with a traits type that has
//   static std::unique_ptr<RecordingStore> make(const std::filesystem::path& folder);

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include "core/Uuid.hpp"
#include "platform/RecordingStore.hpp"
#include "support/ScratchDirectory.hpp"

namespace plim::contracts {

template <class Traits>
class RecordingStoreContract : public ::testing::Test {
protected:
    // The store's folder is a child of the scratch directory that nothing here creates, so the
    // first test can check that a folder not yet made lists as empty.
    void SetUp() override { store = Traits::make(scratch / "kept"); }

    // A finished recording in the temporary folder, as the recorder leaves it.
    std::filesystem::path recording(const std::string& audio) {
        // A fresh UUID in each name keeps several recordings in one test from overwriting each
        // other. The first test also checks that this name survives the move.
        const auto file = scratch / ("plim-" + Uuid::random().uuidString() + ".m4a");
        std::ofstream(file, std::ios::binary) << audio;
        return file;
    }

    test::ScratchDirectory scratch;
    std::unique_ptr<RecordingStore> store;
};

TYPED_TEST_SUITE_P(RecordingStoreContract);

TYPED_TEST_P(RecordingStoreContract, KeepMovesTheFileInWithItsFacts) {
    EXPECT_TRUE(this->store->list().empty()) << "an empty store, even before its folder exists";
    const auto file = this->recording("first voice");
    // The error text mixes quotes, a newline and a non-ASCII character, so a store that writes
    // facts to disk must round-trip them exactly.
    const RecordingFacts facts{std::chrono::milliseconds(12'345), "HTTP 503 \"busy\"\n\u00e9"};
    auto kept = this->store->keep(file, facts);
    ASSERT_TRUE(kept) << kept.error().description;
    EXPECT_FALSE(exists(file)) << "moved, not copied";
    EXPECT_EQ(test::fileContents(kept.value().fileURL), "first voice");
    EXPECT_EQ(kept.value().fileURL.filename(), file.filename());
    EXPECT_EQ(kept.value().facts, facts);

    const auto listed = this->store->list();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0], kept.value());
}

TYPED_TEST_P(RecordingStoreContract, ListsNewestFirstAndRemovesOneAtATime) {
    std::vector<KeptRecording> kept;
    for (const char* audio : {"one", "two", "three"}) {
        auto result = this->store->keep(this->recording(audio), {});
        ASSERT_TRUE(result);
        kept.push_back(result.value());
    }
    auto listed = this->store->list();
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(test::fileContents(listed[0].fileURL), "three");
    EXPECT_EQ(test::fileContents(listed[2].fileURL), "one");
    // The check is strictly earlier, so two consecutive keeps must get distinct keptAt values.
    EXPECT_LT(listed[1].keptAt, listed[0].keptAt);

    this->store->remove(kept[1]);
    // Called a second time on the same recording, which must not fail.
    this->store->remove(kept[1]);  // gone already: no failure
    listed = this->store->list();
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0], kept[2]);
    EXPECT_EQ(listed[1], kept[0]);
    EXPECT_FALSE(exists(kept[1].fileURL));
}

TYPED_TEST_P(RecordingStoreContract, AFileThatIsNotThereIsAFailureAndAddsNothing) {
    // This path is never written, so keep() has no file to move.
    auto kept = this->store->keep(this->scratch / "plim-gone.m4a", {});
    EXPECT_FALSE(kept);
    EXPECT_TRUE(this->store->list().empty());
}

REGISTER_TYPED_TEST_SUITE_P(RecordingStoreContract, KeepMovesTheFileInWithItsFacts,
                            ListsNewestFirstAndRemovesOneAtATime,
                            AFileThatIsNotThereIsAFailureAndAddsNothing);

}  // namespace plim::contracts
