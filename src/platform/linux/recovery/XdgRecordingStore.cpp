/*
 * Keeps finished recordings in one per-user folder and reads them back. keep opens the folder
 * through openFolder and moves the audio file in with renameat2, or with copyInto when the rename
 * cannot be done. It then writes a JSON facts file beside the audio through a temporary name. list
 * walks the folder, pairs each plim-*.m4a with its facts file by their shared stem, and sorts the
 * results newest first. keep, list and remove each reopen the folder and work relative to its
 * descriptor, so folder_ is the only state kept between calls.
 */
#include "platform/linux/recovery/XdgRecordingStore.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <utility>

#include "platform/linux/common/XdgPaths.hpp"

namespace plim::linux_desktop {

namespace {

// Recording names end in this suffix; stem strips exactly its length, so it must stay the suffix
// that isRecordingName checks.
constexpr const char* audioExtension = ".m4a";
constexpr const char* factsExtension = ".json";

// Owns one file descriptor, with -1 meaning none, and closes it on destruction. It can be moved so
// it can be returned inside a Result, but move assignment is deleted, so a held descriptor is
// never replaced.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Descriptor& operator=(Descriptor&&) = delete;
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_;
};

// Builds the user-facing message from a step name and an errno. For example, failure("moving it
// failed", EXDEV) gives the fixed prefix, then "moving it failed: ", then strerror's text and a
// full stop.
PlatformError failure(const char* what, int error) {
    return PlatformError{std::string("The recording could not be kept: ") + what + ": " +
                         std::strerror(error) + "."};
}

// Makes each missing folder on the way 0700, as base folders of the user's own should be.
void makeParents(const std::filesystem::path& folder) {
    std::filesystem::path path;
    for (const auto& part : folder.parent_path()) {
        path /= part;
        // Any failure other than EEXIST ends the walk quietly; the mkdir of the folder itself in
        // openFolder then reports the errno.
        if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return;
    }
}

// The folder, made when missing and narrowed to 0700 when it is ours; refused when it is a
// symbolic link or someone else's.
Result<Descriptor, int> openFolder(const std::filesystem::path& folder, bool create) {
    if (create) {
        makeParents(folder);
        // EEXIST is accepted here; whatever already has that name is judged by the open and fstat
        // that follow.
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return errno;
    }
    // O_NOFOLLOW makes a symbolic link fail the open, and O_DIRECTORY rejects anything that is not
    // a folder. Every later step uses this descriptor rather than the path.
    Descriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return errno;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return errno;
    // Ownership is checked on the opened descriptor, so the folder checked is the folder used.
    if (info.st_uid != ::geteuid()) return EPERM;
    // Any group or other bit triggers the chmod. For example, mode 0755 has 0055 set and becomes
    // 0700, while a folder already at 0700 skips the call.
    if ((info.st_mode & 0077) != 0 && ::fchmod(fd.get(), 0700) != 0) return errno;
    return fd;
}

// Loops because write may store fewer bytes than asked. EINTR retries; an error or a zero-byte
// write returns false and leaves errno for the caller.
bool writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

// Copies `source` into a new file `name` in the folder and makes it durable; on failure the
// partial copy is deleted and the error returned.
int copyInto(const std::filesystem::path& source, int folder, const std::string& name) {
    Descriptor in(::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!in) return errno;
    Descriptor out(
        ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out) return errno;
    char buffer[64 * 1024];
    int error = 0;
    for (;;) {
        const ssize_t got = ::read(in.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) error = errno;
        if (got <= 0) break;
        if (!writeAll(out.get(), buffer, static_cast<std::size_t>(got))) {
            // When errno is zero, EIO is returned, so a failed write never reads as success.
            error = errno != 0 ? errno : EIO;
            break;
        }
    }
    // The fsync runs only after a clean copy, so keep deletes the original only once the copy's
    // data is on disk.
    if (error == 0 && ::fsync(out.get()) != 0) error = errno;
    if (error != 0) ::unlinkat(folder, name.c_str(), 0);
    return error;
}

// Produces YYYY-MM-DDTHH:MM:SS.nnnnnnnnnZ, 30 characters for four-digit years. Because the width
// is fixed, list can order these stamps by plain string comparison.
std::string utcStamp(std::chrono::system_clock::time_point when) {
    const auto since = when.time_since_epoch();
    // floor, rather than truncation, keeps the nanosecond part between 0 and 999999999 for times
    // before the epoch.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(since);
    const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds);
    const std::time_t time = static_cast<std::time_t>(seconds.count());
    std::tm utc{};
    ::gmtime_r(&time, &utc);
    char text[48];
    // The 48-byte buffer holds the 19-character date and time plus the 11-character fraction and
    // Z, with room to spare.
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    std::snprintf(text + length, sizeof text - length, ".%09lldZ",
                  static_cast<long long>(nanoseconds.count()));
    return text;
}

// Every caller has already passed the name through isRecordingName, so the suffix is there to
// strip; for example, plim-x.m4a gives plim-x.
std::string stem(const std::string& audioName) {
    return audioName.substr(0, audioName.size() - std::strlen(audioExtension));
}

// The size test rules out a bare ".m4a". For example, plim-a.m4a passes, while plim-a.json and
// other.m4a do not.
bool isRecordingName(const std::string& name) {
    const std::size_t suffix = std::strlen(audioExtension);
    return name.size() > suffix && name.rfind("plim-", 0) == 0 &&
           name.compare(name.size() - suffix, suffix, audioExtension) == 0;
}

// The facts file, written whole under a temporary name and then renamed into place.
void writeFacts(int folder, const std::string& audioName, const KeptRecording& kept) {
    QJsonObject object;
    object["keptAt"] = QString::fromStdString(kept.keptAt);
    object["lengthSeconds"] = static_cast<double>(kept.facts.length.count()) / 1000.0;
    object["error"] = QString::fromStdString(kept.facts.error);
    const QByteArray json = QJsonDocument(object).toJson();
    const std::string finalName = stem(audioName) + factsExtension;
    // The part file starts with a dot, not with plim-, so list never mistakes it for a recording.
    const std::string partName = "." + finalName + ".part";
    ::unlinkat(folder, partName.c_str(), 0);
    Descriptor out(::openat(folder, partName.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    // A failed facts write is not reported; the recording stays kept, and readRecording falls back
    // to the file's modification time.
    if (!out) return;
    // The rename comes only after the fsync, so the final name never shows partial JSON. Any
    // failure removes the part file.
    if (!writeAll(out.get(), json.constData(), static_cast<std::size_t>(json.size())) ||
        ::fsync(out.get()) != 0 ||
        ::renameat(folder, partName.c_str(), folder, finalName.c_str()) != 0) {
        ::unlinkat(folder, partName.c_str(), 0);
    }
}

std::optional<KeptRecording> readRecording(int folder, const std::filesystem::path& path,
                                           const std::string& name) {
    struct stat info {};
    // AT_SYMLINK_NOFOLLOW together with S_ISREG skips symbolic links, folders and other
    // non-regular entries that carry a recording's name.
    if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    KeptRecording recording;
    recording.fileURL = path / name;
    // The modification time serves as keptAt when the facts file is missing or has no keptAt
    // string.
    recording.keptAt = utcStamp(std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(info.st_mtim.tv_sec) +
            std::chrono::nanoseconds(info.st_mtim.tv_nsec))));
    const std::string factsName = stem(name) + factsExtension;
    Descriptor in(::openat(folder, factsName.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!in) return recording;
    QByteArray json;
    char buffer[4096];
    // Reading stops at end of file, on a read error, or once at least 64 KiB has been gathered.
    // Truncated or invalid JSON parses to an empty object.
    for (ssize_t got; (got = ::read(in.get(), buffer, sizeof buffer)) > 0 && json.size() < 65536;) {
        json.append(buffer, got);
    }
    const QJsonObject object = QJsonDocument::fromJson(json).object();
    if (object["keptAt"].isString()) recording.keptAt = object["keptAt"].toString().toStdString();
    // A missing lengthSeconds reads as 0, and a missing error reads as empty text. For example,
    // 12.3456 seconds rounds to 12346 ms.
    recording.facts.length =
        std::chrono::milliseconds(std::llround(object["lengthSeconds"].toDouble() * 1000.0));
    recording.facts.error = object["error"].toString().toStdString();
    return recording;
}

}  // namespace

std::filesystem::path XdgRecordingStore::defaultPath() {
    return xdgStateHome() / "plim";
}

Result<KeptRecording, PlatformError> XdgRecordingStore::keep(const std::filesystem::path& file,
                                                             const RecordingFacts& facts) {
    auto folder = openFolder(folder_, true);
    if (!folder) return failure("the folder cannot be used", folder.error());
    const int dir = folder.value().get();
    const std::string name = file.filename().string();
    // Only plim-*.m4a names are accepted, because list and remove consider nothing else.
    if (!isRecordingName(name)) return failure("unexpected name", EINVAL);

    // RENAME_NOREPLACE turns an existing recording of the same name into EEXIST. That errno is
    // outside the copy fallback, so keep fails rather than replacing the recording.
    if (::renameat2(AT_FDCWD, file.c_str(), dir, name.c_str(), RENAME_NOREPLACE) != 0) {
        // Another file system, or one that cannot rename without replacing: the original goes
        // only once the copy is safely written.
        if (errno != EXDEV && errno != EINVAL) return failure("moving it failed", errno);
        if (const int error = copyInto(file, dir, name); error != 0) {
            return failure("copying it failed", error);
        }
        ::unlink(file.c_str());
    } else if (Descriptor moved(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
               moved) {
        // The recorder made it 0600; a rename keeps that, and it is made durable here.
        ::fchmod(moved.get(), 0600);
        ::fsync(moved.get());
    }
    // keptAt is the moment of keeping. A rename leaves the file's modification time as it was, so
    // the two can differ.
    KeptRecording kept{folder_ / name, utcStamp(std::chrono::system_clock::now()), facts};
    writeFacts(dir, name, kept);
    ::fsync(dir);
    return kept;
}

std::vector<KeptRecording> XdgRecordingStore::list() {
    std::vector<KeptRecording> found;
    // Listing never creates the folder; a missing or refused folder gives an empty list.
    auto folder = openFolder(folder_, false);
    if (!folder) return found;
    const int dir = folder.value().get();
    // fdopendir takes over the descriptor it is given. A dup is passed, so closedir closes only
    // the copy and folder's Descriptor still closes the original.
    DIR* entries = ::fdopendir(::dup(dir));
    if (entries == nullptr) return found;
    while (const dirent* entry = ::readdir(entries)) {
        const std::string name = entry->d_name;
        if (!isRecordingName(name)) continue;
        if (auto recording = readRecording(dir, folder_, name)) found.push_back(*recording);
    }
    ::closedir(entries);
    // Sorts newest first by keptAt as text, which is time order for utcStamp's fixed-width stamps.
    // Equal stamps fall back to the path, in descending order.
    std::sort(found.begin(), found.end(), [](const KeptRecording& a, const KeptRecording& b) {
        if (a.keptAt != b.keptAt) return a.keptAt > b.keptAt;
        return a.fileURL > b.fileURL;
    });
    return found;
}

void XdgRecordingStore::remove(const KeptRecording& recording) {
    // Only ever a file of this folder, whatever the path says.
    const std::string name = recording.fileURL.filename().string();
    // The check compares paths lexically, without resolving links or "." and ".." parts.
    if (recording.fileURL.parent_path() != folder_ || !isRecordingName(name)) return;
    auto folder = openFolder(folder_, false);
    if (!folder) return;
    const int dir = folder.value().get();
    ::unlinkat(dir, name.c_str(), 0);
    ::unlinkat(dir, (stem(name) + factsExtension).c_str(), 0);
}

}  // namespace plim::linux_desktop
