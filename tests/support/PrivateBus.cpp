/*
 * Runs a throwaway D-Bus session daemon for tests, with an optional keyring daemon on it, both as
 * child processes. The constructor writes a bus configuration into the scratch folder, starts the
 * daemon and keeps the address it prints. callAsAnotherUser reaches that address as uid 65534.
 * startKeyring needs that address, so it only works after the constructor has read it. The
 * destructor stops whatever was started.
 */
#include "support/PrivateBus.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

// The caller's own environment, passed unchanged to the bus daemon.
extern char** environ;

namespace plim::test {

namespace {

// Starts `argv` with its standard input or output on a pipe whose other end is returned.
pid_t spawn(std::vector<std::string> argv, char* const* envp, int* input, int* output) {
    // One pipe serves one direction: with `input` the child reads from it, otherwise the child
    // writes to it and `output` gets the reading end.
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (input != nullptr) {
        posix_spawn_file_actions_adddup2(&actions, pipeEnds[0], STDIN_FILENO);
    } else {
        posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    }
    // After dup2 the child keeps only its standard stream, so the parent's close of its end
    // reaches the child as end of input or output.
    posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[1]);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops the child's end; its own end goes to the caller even when the spawn failed.
    if (input != nullptr) {
        close(pipeEnds[0]);
        *input = pipeEnds[1];
    } else {
        close(pipeEnds[1]);
        *output = pipeEnds[0];
    }
    return pid;
}

}  // namespace

PrivateBus::PrivateBus(Admits admits) {
    const auto config = scratch_ / "bus.conf";
    // Another user cannot reach a socket in our 0700 folder: an abstract socket has no folder.
    const bool anyUser = admits == Admits::anyUser;
    // The policy admits every send, ownership and eavesdrop; with anyUser it also lets any uid
    // connect.
    std::ofstream(config)
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\""
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>session</type><listen>"
        << (anyUser ? "unix:abstract=" : "unix:dir=") << scratch_.path().string()
        << "</listen><auth>EXTERNAL</auth>"
           "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
           "<allow eavesdrop=\"true\"/><allow own=\"*\"/>"
        << (anyUser ? "<allow user=\"*\"/>" : "") << "</policy></busconfig>\n";
    int output = -1;
    // --nofork keeps the daemon as the spawned child, so busPid_ is the process to signal and
    // reap.
    busPid_ =
        spawn({"dbus-daemon", "--config-file=" + config.string(), "--nofork", "--print-address"},
              environ, nullptr, &output);
    // fdopen takes over the descriptor, so fclose also closes the pipe; only the first line, the
    // address, is read.
    if (FILE* reader = fdopen(output, "r")) {
        char line[1024] = {};
        if (std::fgets(line, sizeof line, reader) != nullptr) address_ = line;
        std::fclose(reader);
    }
    while (!address_.empty() && address_.back() == '\n') address_.pop_back();
}

PrivateBus::~PrivateBus() {
    // The keyring, a client of this bus, is stopped and reaped first; a pid of zero or less was
    // never started.
    for (pid_t pid : {keyringPid_, busPid_}) {
        if (pid <= 0) continue;
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
}

ProcessOutput PrivateBus::callAsAnotherUser(const std::vector<std::string>& arguments) const {
    // nobody: a user every Debian system has, and never the one running the tests.
    std::vector<std::string> argv = {"setpriv",        "--reuid=65534",       "--regid=65534",
                                     "--clear-groups", "dbus-send",           "--bus=" + address_,
                                     "--print-reply",  "--reply-timeout=5000"};
    // The first argument names the destination and the rest follow as they are. For example
    // {"org.a.B", "/p", "org.a.B.M"} becomes --dest=org.a.B /p org.a.B.M.
    argv.push_back("--dest=" + arguments.at(0));
    argv.insert(argv.end(), arguments.begin() + 1, arguments.end());
    return run(argv);
}

bool PrivateBus::startKeyring(const std::string& password) {
    const std::string home = (scratch_ / "home").string();
    const std::string runtime = (scratch_ / "run").string();
    std::filesystem::create_directories(home);
    std::filesystem::create_directories(runtime);
    // The keyring's runtime folder must be private to its owner (0700).
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    // A minimal environment of its own, so the keyring sees only this bus and the scratch home.
    std::vector<std::string> environment = {"DBUS_SESSION_BUS_ADDRESS=" + address_, "HOME=" + home,
                                            "XDG_DATA_HOME=" + home + "/.local/share",
                                            "XDG_RUNTIME_DIR=" + runtime,
                                            "PATH=/usr/local/bin:/usr/bin:/bin"};
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    int input = -1;
    // With --unlock the daemon reads the password from its standard input.
    keyringPid_ =
        spawn({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"},
              envp.data(), &input, nullptr);
    if (keyringPid_ <= 0) return false;
    const bool written =
        write(input, password.data(), password.size()) == static_cast<ssize_t>(password.size());
    // Closing ends that input, so the daemon stops waiting for more.
    close(input);
    return written;
}

}  // namespace plim::test
