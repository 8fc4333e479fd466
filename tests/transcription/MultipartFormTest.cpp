/*
 * Checks MultipartForm::makeBody, which turns a recording file, a model name and a boundary into a
 * whole multipart/form-data body. SetUp gives each test a fresh, uniquely named temporary
 * directory that TearDown removes, and the tests write their files there. The cases cover the
 * exact bytes produced, the 25,000,000-byte limit, and the errors for paths that cannot be read.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Printing.hpp"
#include "core/Uuid.hpp"
#include "transcription/MultipartForm.hpp"

namespace plim {
namespace {

using namespace std::string_literals;

class MultipartFormTest : public ::testing::Test {
protected:
    void SetUp() override {
        directory_ = std::filesystem::temp_directory_path() /
                     ("plim-multipart-" + Uuid::random().uuidString());
        std::filesystem::create_directory(directory_);
    }
    void TearDown() override { std::filesystem::remove_all(directory_); }

    std::filesystem::path write(const std::string& name, const std::string& bytes) {
        const auto path = directory_ / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    // A file of `size` bytes whose last bytes are a marker, so a misplaced copy shows.
    std::filesystem::path sized(const std::string& name, std::uintmax_t size) {
        const auto path = write(name, "");
        std::filesystem::resize_file(path, size);
        // Opening with both in and out keeps the zero-filled contents, where out alone would
        // truncate the file first. For example, size 25,000,000 puts "tail" at offsets 24,999,996
        // to 24,999,999.
        std::fstream(path, std::ios::binary | std::ios::in | std::ios::out)
                .seekp(static_cast<std::streamoff>(size - 4))
            << "tail";
        return path;
    }

    std::filesystem::path directory_;
};

TEST_F(MultipartFormTest, BuildsTheExactBytes) {
    struct Case {
        std::string model;
        std::string file;
    };
    const std::vector<Case> table{
        {"whisper-1", "\0\x01\xff audio\r\n--not a boundary"s},
        {"mod\u00e8le", "abc"},
        {"m", ""},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.model);
        const std::string boundary = "Plim-" + Uuid::random().uuidString();
        const auto path = write("recording.m4a", c.file);
        const auto body = MultipartForm::makeBody(path, c.model, boundary);
        ASSERT_TRUE(body.ok()) << describe(body.error());
        const std::string expected =
            "--" + boundary + "\r\n" +                              //
            "Content-Disposition: form-data; name=\"model\"\r\n" +  //
            "\r\n" +                                                //
            c.model + "\r\n" +                                      //
            "--" + boundary + "\r\n" +                              //
            "Content-Disposition: form-data; name=\"file\"; filename=\"dictation.m4a\"\r\n" +
            "Content-Type: audio/mp4\r\n" +  //
            "\r\n" +                         //
            c.file + "\r\n" +                //
            "--" + boundary + "--\r\n";
        EXPECT_EQ(body.value(), expected);
        // The fixed bytes are 164, plus three copies of the 41-character boundary, which makes
        // 287. The model and the file add their sizes in bytes, so the accented model counts both
        // bytes of its letter.
        EXPECT_EQ(body.value().size(), c.model.size() + c.file.size() + 287);
    }
}

TEST_F(MultipartFormTest, AcceptsTwentyFiveMillionBytesAndNotOneMore) {
    const auto atLimit = MultipartForm::makeBody(sized("limit.m4a", 25'000'000), "m", "B");
    ASSERT_TRUE(atLimit.ok()) << describe(atLimit.error());
    const std::string& body = atLimit.value();
    // The file's own marker must sit directly before the closing delimiter, so the copy is neither
    // short nor shifted.
    const std::string tail = "tail\r\n--B--\r\n";
    // With boundary "B", the fixed bytes are 164 + 3 × 1 = 167, plus one byte for the model "m".
    ASSERT_EQ(body.size(), 25'000'000 + 1 + 167);
    EXPECT_EQ(body.substr(body.size() - tail.size()), tail);

    const auto over = MultipartForm::makeBody(sized("over.m4a", 25'000'001), "m", "B");
    ASSERT_FALSE(over.ok());
    EXPECT_EQ(over.error(), Error{PlimError::fileTooLarge()});
}

TEST_F(MultipartFormTest, AnUnreadableFileIsAPlainFileError) {
    // Each expected reason is the operating system's description for a missing path or for a
    // directory read as a file. The sentence embeds that reason, and the error is not transient,
    // since the same path fails again.
    const std::vector<std::pair<std::filesystem::path, std::string>> table{
        {directory_ / "missing.m4a", "No such file or directory"},
        {directory_, "Is a directory"},
    };
    for (const auto& [path, reason] : table) {
        SCOPED_TRACE(path);
        const auto body = MultipartForm::makeBody(path, "m", "B");
        ASSERT_FALSE(body.ok());
        ASSERT_TRUE(std::holds_alternative<PlatformError>(body.error()));
        EXPECT_EQ(describe(body.error()), "The recording could not be read: " + reason + ".");
        EXPECT_FALSE(isTransient(body.error()));
    }
}

}  // namespace
}  // namespace plim
