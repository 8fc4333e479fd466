/*
 * Maps each dictation phase to three names and decides which phase changes are allowed. The names
 * are the status word for the user, a stable lower-case name for other programs and the symbol
 * drawn in the status item. Each function is a switch over all six phases, and its trailing return
 * is reached only by a value outside the enum.
 */
#include "app/DictationPhase.hpp"

namespace plim {

std::string_view label(DictationPhase phase) {
    switch (phase) {
        case DictationPhase::idle:
            return "Ready";
        case DictationPhase::preparing:
            return "Preparing";
        case DictationPhase::recording:
            return "Recording";
        case DictationPhase::transcribing:
            return "Transcribing";
        case DictationPhase::done:
            return "Done";
        case DictationPhase::error:
            return "Error";
    }
    // A value outside the enum gives an empty view, as do the two functions below.
    return {};
}

std::string_view controlName(DictationPhase phase) {
    switch (phase) {
        case DictationPhase::idle:
            return "idle";
        case DictationPhase::preparing:
            return "preparing";
        case DictationPhase::recording:
            return "recording";
        case DictationPhase::transcribing:
            return "transcribing";
        case DictationPhase::done:
            return "done";
        case DictationPhase::error:
            return "error";
    }
    return {};
}

std::string_view symbolName(DictationPhase phase) {
    switch (phase) {
        // Preparing deliberately looks like idle; only its word tells them apart.
        case DictationPhase::idle:
        case DictationPhase::preparing:
            return "waveform.badge.mic";
        case DictationPhase::recording:
            return "mic.and.signal.meter";
        case DictationPhase::transcribing:
            return "waveform.circle";
        case DictationPhase::done:
            return "checkmark.circle.fill";
        case DictationPhase::error:
            return "exclamationmark.triangle.fill";
    }
    return {};
}

// For example, a retry of a kept recording goes from idle to transcribing, but done to preparing
// is refused, so a new start must first return to idle.
bool canTransition(DictationPhase from, DictationPhase to) {
    using P = DictationPhase;
    switch (from) {
        case P::idle:
            // Transcribing straight from idle is the retry of a kept recording.
            return to == P::preparing || to == P::transcribing;
        case P::preparing:
            return to == P::idle || to == P::recording || to == P::error;
        case P::recording:
            return to == P::idle || to == P::transcribing || to == P::error;
        case P::transcribing:
            return to == P::done || to == P::error;
        case P::done:
        case P::error:
            return to == P::idle;
    }
    // A value outside the enum allows no change at all.
    return false;
}

}  // namespace plim
