#pragma once

#include <memory>

#include "platform/InputMethod.hpp"

namespace plim::linux_desktop {

// Commits through IBus, the input-method framework GNOME runs on X11 and Wayland: an engine
// of our own is made the global one for the commit, and the user's engine is put back after;
// a user who had none selected has none again.
// The engine hears the focused field's declared purpose first, and a password or PIN entry
// gets nothing. Connects at the first commit; without a running daemon every commit answers
// `unavailable`.
class IbusInputMethod final : public InputMethod {
public:
    IbusInputMethod();
    ~IbusInputMethod() override;
    IbusInputMethod(const IbusInputMethod&) = delete;
    IbusInputMethod& operator=(const IbusInputMethod&) = delete;

    void commit(const std::string& text, Done done) override;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace plim::linux_desktop
