#include "app/PushToTalk.hpp"

namespace plim {

PushToTalk::PushToTalk(const MainLoop& loop, std::function<DictationPhase()> phase,
                       std::function<void(ControlCommand)> perform)
    : loop_(loop), phase_(std::move(phase)), perform_(std::move(perform)) {}

void PushToTalk::press() {
    // A second press without a release is a repeat, unless the dictation it began is over: a
    // release that never came (a desktop binding that lost it) must not lock the key out.
    if (held_ && (!started_ || phase_() != DictationPhase::idle)) return;
    held_ = true;
    started_ = phase_() == DictationPhase::idle;
    if (!started_) return;
    pressedAt_ = loop_.now();
    perform_(ControlCommand::start);
}

void PushToTalk::release() {
    if (!held_) return;
    held_ = false;
    if (!started_) return;
    started_ = false;
    // Released before the recording began there is nothing to transcribe either.
    const bool tap = loop_.now() - pressedAt_ < tapLimit;
    perform_(tap || phase_() != DictationPhase::recording ? ControlCommand::cancel
                                                          : ControlCommand::stop);
}

}  // namespace plim
