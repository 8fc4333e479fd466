#pragma once

#include <chrono>
#include <string_view>

namespace plim::InventedPhrases {

// Speech-to-text models trained on subtitled video answer silence and noise with the lines
// such videos end on. A reply that is one of them, from a recording with less speech than
// this, was not said: real dictation of "Thank you." holds more speech than a cough does.
inline constexpr std::chrono::milliseconds mostSpeech{400};

// Whether `transcript` is, as a whole, one of the phrases models are known to invent. Case,
// punctuation and spacing do not count; a longer transcript that merely contains one is real.
bool isInvented(std::string_view transcript);

}  // namespace plim::InventedPhrases
