#pragma once

#include <functional>

#include "app/DictationControl.hpp"
#include "app/DictationPhase.hpp"
#include "platform/MainLoop.hpp"

namespace plim {

// Hold to dictate: a press starts a dictation and its release stops it and transcribes it. A
// press shorter than `tapLimit` is a tap, not a dictation: it ends with nothing uploaded and no
// error. A press while a dictation is already under way (started by a click, the toggle
// shortcut or a command) leaves that one alone, release included.
class PushToTalk {
public:
    static constexpr Clock::duration tapLimit = std::chrono::milliseconds(300);

    PushToTalk(const MainLoop& loop, std::function<DictationPhase()> phase,
               std::function<void(ControlCommand)> perform);

    void press();
    void release();

private:
    const MainLoop& loop_;
    std::function<DictationPhase()> phase_;
    std::function<void(ControlCommand)> perform_;
    // The key is down, and whether this press started the dictation under way.
    bool held_ = false;
    bool started_ = false;
    Clock::time_point pressedAt_;
};

}  // namespace plim
