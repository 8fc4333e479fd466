// Multipart framing: an independent parser of the body (the rules of multipart/form-data, not
// the builder's code) gets back the model and the file byte for byte.
// Input: the model's length in the first byte, then the model, then the file's bytes.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "Check.hpp"
#include "transcription/MultipartForm.hpp"

namespace {

// Every upload draws a fresh random boundary; a fixed one stands in for it here, and inputs
// that contain it are skipped, as a random one is never in the content.
constexpr std::string_view boundary = "Plim-0F5D2C9A-6B1E-4C7A-9E3D-2A8B7C6D5E4F";

struct Part {
    std::map<std::string, std::string> headers;  // names lowercased
    std::string content;
};

// Splits a body at its delimiters "\r\n--" boundary, as a server reads it. Nothing when the
// body is not well formed.
std::optional<std::map<std::string, Part>> parse(std::string_view body) {
    const std::string first = "--" + std::string(boundary) + "\r\n";
    if (body.substr(0, first.size()) != first) return std::nullopt;
    const std::string delimiter = "\r\n--" + std::string(boundary);
    std::map<std::string, Part> parts;
    std::size_t at = first.size();
    for (;;) {
        const auto end = body.find(delimiter, at);
        if (end == std::string_view::npos) return std::nullopt;
        std::string_view part = body.substr(at, end - at);
        const auto headEnd = part.find("\r\n\r\n");
        if (headEnd == std::string_view::npos) return std::nullopt;
        Part parsed;
        std::string_view head = part.substr(0, headEnd);
        while (!head.empty()) {
            const auto lineEnd = head.find("\r\n");
            const std::string_view line = head.substr(0, lineEnd);
            const auto colon = line.find(':');
            if (colon == std::string_view::npos) return std::nullopt;
            std::string name(line.substr(0, colon));
            for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            std::string_view value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
            parsed.headers[name] = std::string(value);
            head =
                lineEnd == std::string_view::npos ? std::string_view{} : head.substr(lineEnd + 2);
        }
        parsed.content = std::string(part.substr(headEnd + 4));
        const std::string& disposition = parsed.headers["content-disposition"];
        const auto nameAt = disposition.find("name=\"");
        if (disposition.rfind("form-data;", 0) != 0 || nameAt == std::string::npos)
            return std::nullopt;
        const auto nameEnd = disposition.find('"', nameAt + 6);
        if (nameEnd == std::string::npos) return std::nullopt;
        const std::string name = disposition.substr(nameAt + 6, nameEnd - nameAt - 6);
        if (parts.count(name)) return std::nullopt;
        parts[name] = std::move(parsed);
        at = end + delimiter.size();
        if (body.substr(at) == "--\r\n") return parts;
        if (body.substr(at, 2) != "\r\n") return std::nullopt;
        at += 2;
    }
}

const std::filesystem::path& scratchFile() {
    static const std::filesystem::path path = [] {
        auto file = std::filesystem::temp_directory_path() /
                    ("plim-fuzz-multipart-" + std::to_string(::getpid()) + ".m4a");
        std::atexit([] { std::filesystem::remove(scratchFile()); });
        return file;
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t modelLength = std::min<std::size_t>(data[0], size - 1);
    const std::string_view model = input.substr(1, modelLength);
    const std::string_view file = input.substr(1 + modelLength);
    if (input.find(boundary) != std::string_view::npos) return 0;

    std::ofstream(scratchFile(), std::ios::binary | std::ios::trunc)
        .write(file.data(), static_cast<std::streamsize>(file.size()));
    const auto body = plim::MultipartForm::makeBody(scratchFile(), model, boundary);
    FUZZ_CHECK(body.ok());

    const auto parts = parse(body.value());
    FUZZ_CHECK(parts.has_value());
    FUZZ_CHECK(parts->size() == 2);
    FUZZ_CHECK(parts->count("model") == 1 && parts->count("file") == 1);
    FUZZ_CHECK(parts->at("model").content == model);
    const Part& recording = parts->at("file");
    FUZZ_CHECK(recording.content == file);
    FUZZ_CHECK(recording.headers.at("content-type") == "audio/mp4");
    FUZZ_CHECK(recording.headers.at("content-disposition").find("filename=\"dictation.m4a\"") !=
               std::string::npos);
    return 0;
}
