#pragma once

// Child programs on a real desktop session, driven over pipes; their waits keep Qt's event
// loop turning (this process owns clipboard contents that other programs ask for while we
// wait).

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "insertion/FocusInjector.hpp"
#include "insertion/FocusTarget.hpp"
#include "platform/Workspace.hpp"
#include "support/ScreenRect.hpp"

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

// The test-field programs (tests/insertion/apps): `app`'s `field` gets the keyboard focus, then
// the wait lasts until `workspace` has the application in front and `injector` captures the
// field as focused, a password field only when `secure` (applications register on the
// accessibility bus some 0.5 s late). With `raise` the window is brought to the front while
// waiting; without, the desktop is left to put it there.
std::optional<FocusTarget> focusField(ChildProcess& app, const std::string& field,
                                      Workspace& workspace, FocusInjector& injector,
                                      bool secure = false, bool raise = true);

// What `app`'s `field` holds, as the program itself reads it.
std::string fieldText(ChildProcess& app, const std::string& field);

// The place a helper script of the accessibility bus reports as "... at X Y WIDTH HEIGHT", the
// last " at " of `line`; none when the line holds none or an empty box.
std::optional<ScreenRect> placeIn(const std::string& line);

// Runs such a helper (`command`) and waits up to `timeout` for the place it reports; none, with
// the test failed by what the helper said instead, when it reports none.
std::optional<ScreenRect> placeReportedBy(const std::vector<std::string>& command,
                                          std::chrono::milliseconds timeout);

}  // namespace plim::test
