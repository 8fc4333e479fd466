/*
 * Maps each control command to the one delegate call that carries it out, returning right after
 * it. Whether the command applies in the current phase is left to the delegate and its controller;
 * a value outside the listed enumerators matches no case and does nothing.
 */
#include "app/DictationControl.hpp"

namespace plim {

void perform(AppDelegate& delegate, ControlCommand command) {
    switch (command) {
        case ControlCommand::toggle:
            delegate.toggleDictation();
            return;
        case ControlCommand::start:
            delegate.startDictation();
            return;
        case ControlCommand::stop:
            delegate.stopDictation();
            return;
        case ControlCommand::cancel:
            delegate.cancelDictation();
            return;
        case ControlCommand::retry:
            delegate.retryLastDictation();
            return;
        case ControlCommand::openSettings:
            delegate.openSettings();
            return;
        case ControlCommand::quit:
            delegate.quit();
            return;
    }
}

}  // namespace plim
