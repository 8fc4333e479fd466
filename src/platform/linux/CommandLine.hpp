#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace plim {

// What `plim [command]` asks for.
struct CommandLine {
    enum class Kind { runTray, command, help, version, usageError } kind = Kind::runTray;
    // For a command: the method of the running Plim's interface to call ("Toggle", ...), or
    // empty for `status`.
    std::string method;
    // `status --follow`: the status as it changes, until Plim ends.
    bool follow = false;
    // For a usage error: what was not understood.
    std::string unknown;

    static CommandLine parse(int argc, char** argv);
};

std::string_view helpText();

// Sends a command to the running Plim; prints the answer or one line on what went wrong, and
// answers the exit status.
int runCommand(const CommandLine& commandLine, int argc, char** argv);

}  // namespace plim
