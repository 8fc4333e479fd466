#include "support/Subprocess.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

extern char** environ;

namespace plim::test {

namespace {

std::vector<char*> arguments(const std::vector<std::string>& argv) {
    std::vector<char*> list;
    for (const auto& a : argv) list.push_back(const_cast<char*>(a.c_str()));
    list.push_back(nullptr);
    return list;
}

pid_t spawn(const std::vector<std::string>& argv, const char* out, const char* err) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    auto list = arguments(argv);
    if (posix_spawnp(&pid, list[0], &actions, nullptr, list.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

int statusOf(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

ProcessOutput run(const std::vector<std::string>& argv) {
    char folder[] = "/tmp/plim-run.XXXXXX";
    if (!mkdtemp(folder)) return {};
    const std::string out = std::string(folder) + "/out", err = std::string(folder) + "/err";
    ProcessOutput result;
    const pid_t pid = spawn(argv, out.c_str(), err.c_str());
    if (pid > 0) {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        result.exitCode = statusOf(status);
    } else {
        result.err = "could not start " + argv.at(0);
    }
    result.out = slurp(out);
    result.err += slurp(err);
    std::remove(out.c_str());
    std::remove(err.c_str());
    rmdir(folder);
    return result;
}

Background::Background(const std::vector<std::string>& argv)
    : pid_(spawn(argv, "/dev/null", "/dev/null")) {}

bool Background::finished() {
    if (pid_ <= 0) return true;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
    exitCode_ = statusOf(status);
    pid_ = -1;
    return true;
}

Background::~Background() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
}

}  // namespace plim::test
