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

// Help, the version and a usage error, which need no Plim: printed, with the exit status.
// Nothing for running Plim or a command.
std::optional<int> answerAlone(const CommandLine& commandLine, const char* version);

// How the running Plim answered a command.
enum class CommandAnswer { done, notRunning, failed };

// Prints what the user reads of a command's answer (the phase for `status`, one line on what
// went wrong) and answers the exit status. `text`: the phase, or the bus's error text.
int commandExitStatus(const CommandLine& commandLine, CommandAnswer answer, std::string_view text);

// Sends a command to the running Plim over the program's Qt connection, following the status
// for `status --follow`; answers the exit status.
int runCommand(const CommandLine& commandLine, int argc, char** argv);

// The same for every command but `status --follow`, through libdbus alone: what the `plim`
// command does, so that a command reaches Plim without first loading the whole program.
int sendCommand(const CommandLine& commandLine);

}  // namespace plim
