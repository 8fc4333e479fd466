#pragma once

#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace plim::test {

// A folder in which nothing more can be written, the way a user meets it: a disk that is full.
// Where mounting is allowed (root, as CI runs), a small tmpfs of its own is filled to the
// brim; otherwise the folder loses its write permission, which stops anyone but root. What is
// already in it stays readable. release() makes room again.
class FullFolder {
public:
    // Creates `path` (which must not exist yet); put the files it should hold there, then fill().
    explicit FullFolder(std::filesystem::path path) : path_(std::move(path)) {
        std::filesystem::create_directories(path_);
        if (::geteuid() == 0) {
            mounted_ = ::mount("tmpfs", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                               "size=256k,mode=0700") == 0;
        }
    }
    ~FullFolder() {
        release();
        if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
    }
    FullFolder(const FullFolder&) = delete;
    FullFolder& operator=(const FullFolder&) = delete;

    // False as root where no tmpfs could be mounted: root writes through any permission.
    bool possible() const { return mounted_ || ::geteuid() != 0; }
    const std::filesystem::path& path() const { return path_; }
    // A full tmpfs (new files can be made, nothing written), else a folder that takes no file.
    bool mounted() const { return mounted_; }
    std::string how() const {
        return mounted_ ? "a full tmpfs" : "a folder without write permission";
    }

    void fill() {
        if (!mounted_) {
            std::filesystem::permissions(
                path_, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
            return;
        }
        std::ofstream filler(path_ / ".filler", std::ios::binary);
        const std::vector<char> block(4096, 'x');
        while (filler.write(block.data(), static_cast<std::streamsize>(block.size())))
            filler.flush();
    }
    void release() {
        std::error_code ignored;
        if (mounted_) {
            std::filesystem::remove(path_ / ".filler", ignored);
        } else {
            std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
        }
    }

private:
    std::filesystem::path path_;
    bool mounted_ = false;
};

}  // namespace plim::test
