/*
 * Starts child processes with their output on a pipe and, optionally, their input on another, and
 * reads that output line by line against deadlines. While it waits it turns the Qt event loop, so
 * services on the test's own thread keep answering. `fill` adds raw bytes to `buffer_`, `readLine`
 * and `expectLine` take whole lines from it, and `readAll` drains what is left. The helpers below
 * use this to run commands, read the clipboard, drive a test application through its line
 * protocol, and parse a rectangle that a helper reports.
 */
#include "support/DesktopHarness.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "support/QtTestSupport.hpp"

extern char** environ;

namespace plim::test {

namespace {

using Clock = std::chrono::steady_clock;

// Handles Qt events for at most 5 ms, so a poll for a child's output is never held up for long.
void turnLoop() {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

}  // namespace

ChildProcess::ChildProcess(std::vector<std::string> argv, bool pipeStdin) {
    int inPipe[2] = {-1, -1};
    int outPipe[2] = {-1, -1};
    // Both pipes are close-on-exec: the child keeps only the copies duplicated onto its stdin and
    // stdout, and later children inherit neither end.
    if ((pipeStdin && ::pipe2(inPipe, O_CLOEXEC) != 0) || ::pipe2(outPipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (pipeStdin) {
        posix_spawn_file_actions_adddup2(&actions, inPipe[0], STDIN_FILENO);
    } else {
        // Without a pipe, the child's stdin reads from /dev/null, so it never waits on the test's
        // terminal. Its stderr is not redirected and goes where the test's stderr goes.
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
    std::vector<char*> args;
    for (auto& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    const int error = ::posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes the child's ends, so a read sees end-of-file once the child and anything
    // it started have closed stdout.
    if (pipeStdin) {
        ::close(inPipe[0]);
        in_ = inPipe[1];
    }
    ::close(outPipe[1]);
    out_ = outPipe[0];
    if (error != 0) {
        // A pid of -1 makes `wait` and `stop` do nothing.
        pid_ = -1;
        throw std::runtime_error("cannot start " + argv[0]);
    }
}

ChildProcess::~ChildProcess() {
    stop();
    if (in_ >= 0) ::close(in_);
    if (out_ >= 0) ::close(out_);
}

void ChildProcess::send(const std::string& line) {
    const std::string data = line + "\n";
    // Nothing is written once `closeInput` has run, and a failed write is ignored.
    if (in_ >= 0) (void)!::write(in_, data.data(), data.size());
}

void ChildProcess::closeInput() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
}

// Reads at most one chunk per call. It returns true when bytes were added, and false at the
// deadline or at end-of-file. A read error counts as end-of-file.
bool ChildProcess::fill(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        pollfd ready{out_, POLLIN, 0};
        if (::poll(&ready, 1, 0) > 0) {
            char chunk[4096];
            const ssize_t n = ::read(out_, chunk, sizeof chunk);
            if (n <= 0) {
                eof_ = true;
                return false;
            }
            buffer_.append(chunk, static_cast<std::size_t>(n));
            return true;
        }
        if (Clock::now() >= deadline) return false;
        turnLoop();
        ::usleep(1000);
    }
}

std::optional<std::string> ChildProcess::readLine(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        // A last line with no newline is never returned here; `readAll` still gets it.
        const auto newline = buffer_.find('\n');
        if (newline != std::string::npos) {
            std::string line = buffer_.substr(0, newline);
            buffer_.erase(0, newline + 1);
            return line;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (eof_ || left.count() <= 0 || !fill(left)) {
            // Since `fill` only fails at end-of-file or at the deadline, this returns nothing in
            // exactly those cases.
            if (eof_ || Clock::now() >= deadline) return std::nullopt;
        }
    }
}

std::optional<std::string> ChildProcess::expectLine(const std::string& prefix,
                                                    std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return std::nullopt;
        auto line = readLine(left);
        if (!line) return std::nullopt;
        // Lines without the prefix are thrown away: for example, `expectLine("focused notes")`
        // skips a "value notes …" line that comes first.
        if (line->rfind(prefix, 0) == 0) return line;
    }
}

std::string ChildProcess::readAll(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!eof_ && Clock::now() < deadline) {
        fill(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
    }
    // A moved-from string is left in an unspecified state, so it is cleared before it is reused.
    std::string all = std::move(buffer_);
    buffer_.clear();
    return all;
}

int ChildProcess::wait(std::chrono::milliseconds timeout) {
    if (pid_ < 0) return -1;
    int status = 0;
    const bool ended =
        waitUntil([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, timeout);
    if (!ended) return -1;
    pid_ = -1;
    // A process ended by a signal also gives -1. On timeout `pid_` is kept, so `stop` still ends
    // the process later.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void ChildProcess::stop() {
    if (pid_ < 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    // Some programs ignore it while a child of theirs runs (unshare --fork): then by force.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    // Checks every 10 ms for up to 5 s, then kills the process and waits for it, so no zombie is
    // left.
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            break;
        }
        ::usleep(10000);
    }
    pid_ = -1;
}

std::string runCommand(std::vector<std::string> argv, std::chrono::milliseconds timeout) {
    // Only stdout is captured. The same timeout is allowed again for the exit, and the destructor
    // stops a process that outlives it.
    ChildProcess child(std::move(argv), false);
    std::string output = child.readAll(timeout);
    child.wait(timeout);
    return output;
}

std::string clipboardAs(const std::string& target) {
    return runCommand({"xclip", "-o", "-selection", "clipboard", "-t", target});
}

std::optional<FocusTarget> focusField(ChildProcess& app, const std::string& field,
                                      Workspace& workspace, FocusInjector& injector, bool secure,
                                      bool raise) {
    app.send("focus " + field);
    EXPECT_TRUE(app.expectLine("focused " + field));
    std::optional<FocusTarget> target;
    // Raising, the frontmost check and the capture are retried together for 15 s. A failure is
    // reported, and then nothing is returned.
    waitUntil(
        [&] {
            if (raise) workspace.activate(app.pid(), noWindow);
            if (workspace.frontmostApplication() != app.pid()) return false;
            auto captured = injector.capture();
            if (!captured || !captured.value().element) return false;
            if (injector.isSecureTextField(captured.value().element) != secure) return false;
            target = captured.value();
            return true;
        },
        15s);
    EXPECT_TRUE(target) << "field " << field << " never showed as focused";
    return target;
}

std::string fieldText(ChildProcess& app, const std::string& field) {
    app.send("text " + field);
    const std::string prefix = "text " + field + " ";
    auto line = app.expectLine(prefix);
    // For example, the reply "text notes hello" gives "hello".
    return line ? line->substr(prefix.size()) : "<no answer>";
}

std::optional<ScreenRect> placeIn(const std::string& line) {
    const auto at = line.rfind("at ");
    // Only an "at " at the start of the line, or after a space, counts. So "flat 1 2 3 4" gives
    // nothing.
    if (at == std::string::npos || (at > 0 && line[at - 1] != ' ')) return std::nullopt;
    ScreenRect box;
    std::istringstream numbers(line.substr(at + 3));
    // For example, "at 10 20 300 40" gives x 10, y 20, width 300 and height 40. A width or height
    // of zero or less is rejected.
    if (!(numbers >> box.x >> box.y >> box.width >> box.height) || box.width <= 0 ||
        box.height <= 0) {
        return std::nullopt;
    }
    return box;
}

std::optional<ScreenRect> placeReportedBy(const std::vector<std::string>& command,
                                          std::chrono::milliseconds timeout) {
    ChildProcess helper(command, false);
    // The prefix means the line itself starts with "at ". On failure, the report shows that line,
    // or the helper's remaining output.
    const auto line = helper.expectLine("at ", timeout);
    const auto place = line ? placeIn(*line) : std::nullopt;
    EXPECT_TRUE(place) << (line ? *line : helper.readAll());
    return place;
}

}  // namespace plim::test
