/*
 * Turns each signal in `handled` into a single byte, its number, written to a non-blocking pipe by
 * the handler. A socket notifier on the pipe's read end runs drain() on the main loop, which
 * passes each byte to onSignal. writeEnd is the state shared with the handler: the constructor
 * sets it and the destructor clears it.
 */
#include "platform/linux/tray/TerminationSignals.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <stdexcept>

namespace plim::linux_desktop {

namespace {

int writeEnd = -1;

extern "C" void forwardSignal(int number) {
    // The handler may interrupt code that is about to read errno, and write() can change errno, so
    // it is restored afterwards.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    // A full pipe already holds a wake-up; a lost byte changes nothing.
    [[maybe_unused]] const ssize_t ignored = ::write(writeEnd, &byte, 1);
    errno = saved;
}

}  // namespace

TerminationSignals::TerminationSignals(std::function<void(int)> onSignal)
    : onSignal_(std::move(onSignal)) {
    // O_NONBLOCK keeps the handler from stalling on a full pipe, and it lets drain() stop once
    // read() finds the pipe empty.
    if (::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
        throw std::runtime_error("cannot make the signal pipe");
    }
    writeEnd = pipe_[1];
    notifier_ = std::make_unique<QSocketNotifier>(pipe_[0], QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(),
                     [this] { drain(); });
    struct sigaction action {};
    action.sa_handler = forwardSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int number : handled) ::sigaction(number, &action, nullptr);
}

TerminationSignals::~TerminationSignals() {
    // The default actions come back before the pipe is closed, so no handler can write to a closed
    // or reused descriptor.
    for (const int number : handled) std::signal(number, SIG_DFL);
    notifier_.reset();
    writeEnd = -1;
    ::close(pipe_[0]);
    ::close(pipe_[1]);
}

void TerminationSignals::drain() {
    unsigned char byte = 0;
    while (::read(pipe_[0], &byte, 1) == 1) onSignal_(byte);
}

}  // namespace plim::linux_desktop
