#pragma once

#include <QSocketNotifier>
#include <csignal>
#include <functional>
#include <initializer_list>
#include <memory>

namespace plim::linux_desktop {

// Turns SIGTERM, SIGINT and SIGHUP (log-out, `kill`, Ctrl+C) into one call on the main loop,
// so the program ends in order instead of dying mid-recording. The handler only writes to a
// pipe; `onSignal` runs on the main thread, once per signal. One instance per process.
class TerminationSignals {
public:
    static constexpr std::initializer_list<int> handled = {SIGTERM, SIGINT, SIGHUP};

    explicit TerminationSignals(std::function<void(int)> onSignal);
    // Puts the default actions back.
    ~TerminationSignals();
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

private:
    void drain();

    std::function<void(int)> onSignal_;
    int pipe_[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace plim::linux_desktop
