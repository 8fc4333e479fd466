#pragma once

#include <array>
#include <string_view>

namespace plim {

enum class DictationPhase { idle, preparing, recording, transcribing, done, error };

inline constexpr std::array<DictationPhase, 6> allDictationPhases{
    DictationPhase::idle,         DictationPhase::preparing, DictationPhase::recording,
    DictationPhase::transcribing, DictationPhase::done,      DictationPhase::error,
};

// The status word shown to the user.
std::string_view label(DictationPhase phase);
// The phase's name for other programs (the control interface, `plim status`): lower case, stable.
std::string_view controlName(DictationPhase phase);
// The name of the symbol drawn in the status item.
std::string_view symbolName(DictationPhase phase);
bool canTransition(DictationPhase from, DictationPhase to);

}  // namespace plim
