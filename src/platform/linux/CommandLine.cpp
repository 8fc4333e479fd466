/*
 * Turns the `plim` arguments into a CommandLine and prints what the user reads, returning the exit
 * status. `parse` looks up the single argument in the `commands` table, which pairs each typed
 * word with a method of the running Plim's interface. `answerAlone` settles help, the version and
 * usage errors without Plim. `commandExitStatus` reports how a command that was sent was answered.
 */
#include "platform/linux/CommandLine.hpp"

#include <array>
#include <cstdio>
#include <utility>

namespace plim {

namespace {

// One typed word and the interface method it calls. An empty method marks `status`, which reads
// the phase instead of calling a method.
struct Command {
    std::string_view word;
    std::string_view method;
};

constexpr std::array<Command, 10> commands{{
    {"toggle", "Toggle"},
    {"start", "Start"},
    {"stop", "Stop"},
    {"cancel", "Cancel"},
    {"retry", "Retry"},
    {"settings", "OpenSettings"},
    {"quit", "Quit"},
    {"press", "PushToTalkPress"},
    {"release", "PushToTalkRelease"},
    {"status", ""},
}};

}  // namespace

std::string_view helpText() {
    return "Usage: plim [COMMAND]\n"
           "\n"
           "Dictation from the system tray into any text field. Without a command, starts Plim;\n"
           "when Plim already runs, opens its settings window instead.\n"
           "\n"
           "Commands, sent to the running Plim:\n"
           "  toggle     start a dictation, or stop the recording (what a click on the icon does)\n"
           "  start      start a dictation, unless one is under way\n"
           "  stop       stop the recording and transcribe it\n"
           "  cancel     end the dictation under way without transcribing; the recording is\n"
           "             deleted\n"
           "  retry      upload the newest kept recording again and copy its transcript\n"
           "  settings   open the settings window\n"
           "  quit       quit Plim\n"
           "  press      push-to-talk's key went down: start a dictation from Ready\n"
           "  release    push-to-talk's key went up: stop and transcribe the dictation the\n"
           "             press started (a press shorter than 0.3 s is a tap: nothing is sent)\n"
           "  status     print the phase: idle, preparing, recording, transcribing, done or error\n"
           "  status --follow\n"
           "             print one JSON object per line, at once and on every change, until\n"
           "             Plim ends: {\"phase\": ..., \"tooltip\": ..., \"kept\": ...} (the phase,\n"
           "             the tooltip's text, whether a kept recording exists)\n"
           "\n"
           "Options:\n"
           "  -h, --help     print this help and exit\n"
           "  -V, --version  print the version and exit\n"
           "\n"
           "A command exits with 0 when Plim took it (also when it does not apply right now), 1\n"
           "when no Plim runs in this session or it did not answer, 2 on a usage error.\n";
}

CommandLine CommandLine::parse(int argc, char** argv) {
    CommandLine result;
    // No argument leaves the default kind, runTray: Plim itself is started.
    if (argc < 2) return result;
    const std::string_view first = argv[1];
    // `status --follow` is the only two-argument form accepted, so it is checked before the rule
    // below rejects extra arguments. It leaves `method` empty, as plain `status` does.
    if (argc == 3 && first == "status" && std::string_view(argv[2]) == "--follow") {
        result.kind = Kind::command;
        result.follow = true;
        return result;
    }
    // Any other extra argument is a usage error naming the second argument: `plim toggle now`
    // reports "now", and so does `plim status now`.
    if (argc > 2) {
        result.kind = Kind::usageError;
        result.unknown = argv[2];
        return result;
    }
    if (first == "-h" || first == "--help" || first == "help") {
        result.kind = Kind::help;
        return result;
    }
    if (first == "-V" || first == "--version") {
        result.kind = Kind::version;
        return result;
    }
    // The table lookup is exact and case-sensitive. `status` sets an empty method; every other
    // word sets its method's name.
    for (const auto& command : commands) {
        if (command.word == first) {
            result.kind = Kind::command;
            result.method = command.method;
            return result;
        }
    }
    // A single word that matches no command or option is reported as it was typed.
    result.kind = Kind::usageError;
    result.unknown = first;
    return result;
}

std::optional<int> answerAlone(const CommandLine& commandLine, const char* version) {
    switch (commandLine.kind) {
        case CommandLine::Kind::help:
            std::fwrite(helpText().data(), 1, helpText().size(), stdout);
            return 0;
        case CommandLine::Kind::version:
            std::printf("plim %s\n", version);
            return 0;
        case CommandLine::Kind::usageError:
            std::fprintf(stderr, "plim: unknown command \"%s\"; see plim --help\n",
                         commandLine.unknown.c_str());
            return 2;
        case CommandLine::Kind::runTray:
        case CommandLine::Kind::command:
            // These kinds return nothing, so the caller goes on to start Plim or to send the
            // command.
            return std::nullopt;
    }
    // Reached only for a kind outside the enum, which gets the usage-error status.
    return 2;
}

int commandExitStatus(const CommandLine& commandLine, CommandAnswer answer, std::string_view text) {
    switch (answer) {
        case CommandAnswer::done:
            // Only `status`, whose method is empty, prints the phase. Every other command that was
            // taken prints nothing and exits 0.
            if (commandLine.method.empty()) std::printf("%.*s\n", int(text.size()), text.data());
            return 0;
        case CommandAnswer::notRunning:
            std::fprintf(stderr, "Plim is not running in this session.\n");
            return 1;
        case CommandAnswer::failed:
            // `text` is the bus's error message here, and it may be empty.
            std::fprintf(stderr, "Plim did not answer: %.*s\n", int(text.size()), text.data());
            return 1;
    }
    // A value outside the enum counts as a failure, like the cases above.
    return 1;
}

}  // namespace plim
