// The `plim` command. A command for the running Plim goes out over libdbus from here; anything
// else (running Plim itself, following its status) becomes the program, which sits beside its
// modules and loads the desktop's libraries.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/linux/CommandLine.hpp"

int main(int argc, char** argv) {
    using Kind = plim::CommandLine::Kind;
    const auto commandLine = plim::CommandLine::parse(argc, argv);
    if (const auto answered = plim::answerAlone(commandLine, PLIM_VERSION)) return *answered;
    if (commandLine.kind == Kind::command && !commandLine.follow) {
        return plim::sendCommand(commandLine);
    }
    std::error_code error;
    const auto launcher = std::filesystem::canonical("/proc/self/exe", error);
    if (error) {
        std::fprintf(stderr, "plim: cannot find where it is installed: %s\n",
                     error.message().c_str());
        return 1;
    }
    const auto program = (launcher.parent_path() / PLIM_APP_FROM_LAUNCHER).lexically_normal();
    // The program names this command, not itself, wherever it writes how to start Plim (the
    // login item); it takes the name out of its environment before starting anything.
    ::setenv("PLIM_LAUNCHER", launcher.c_str(), 1);
    ::execv(program.c_str(), argv);
    std::fprintf(stderr, "plim: cannot start %s: %s\n", program.c_str(), std::strerror(errno));
    return 1;
}
