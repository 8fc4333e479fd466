#pragma once

// Child programs on a real desktop session, driven over pipes; their waits keep Qt's event
// loop turning (this process owns clipboard contents that other programs ask for while we
// wait).

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace plim::test {

using namespace std::chrono_literals;

// A program started with its standard input and output on pipes. Stopped (by its pid) when
// the object goes.
class ChildProcess {
public:
    explicit ChildProcess(std::vector<std::string> argv, bool pipeStdin = true);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    void send(const std::string& line);
    void closeInput();
    // The next line of output, waiting with the event loop running; none on timeout or EOF.
    std::optional<std::string> readLine(std::chrono::milliseconds timeout = 10s);
    // Waits for the first line that starts with `prefix`, skipping others.
    std::optional<std::string> expectLine(const std::string& prefix,
                                          std::chrono::milliseconds timeout = 10s);
    // Everything written until the program closes its output.
    std::string readAll(std::chrono::milliseconds timeout = 10s);
    // Waits for the program to end; its exit status, or -1.
    int wait(std::chrono::milliseconds timeout = 10s);
    void stop();

private:
    bool fill(std::chrono::milliseconds timeout);

    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    bool eof_ = false;
    std::string buffer_;
};

// Runs a command to its end, event loop turning; its standard output.
std::string runCommand(std::vector<std::string> argv, std::chrono::milliseconds timeout = 10s);

// The CLIPBOARD selection's data for `target`, as another program sees it.
std::string clipboardAs(const std::string& target);

}  // namespace plim::test
