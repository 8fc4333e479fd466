#include <gtest/gtest.h>

#include <set>

#include "app/DictationPhase.hpp"

namespace plim {
namespace {

using P = DictationPhase;

TEST(DictationPhase, TransitionRuleAllowsExactlyTheListedPairs) {
    const std::set<std::pair<P, P>> allowed{
        {P::idle, P::preparing},  {P::preparing, P::idle},    {P::preparing, P::recording},
        {P::preparing, P::error}, {P::recording, P::idle},    {P::recording, P::transcribing},
        {P::recording, P::error}, {P::transcribing, P::done}, {P::transcribing, P::error},
        {P::done, P::idle},       {P::error, P::idle},
    };
    int pairs = 0;
    for (P from : allDictationPhases) {
        for (P to : allDictationPhases) {
            ++pairs;
            EXPECT_EQ(canTransition(from, to), allowed.count({from, to}) == 1)
                << label(from) << " -> " << label(to);
        }
    }
    EXPECT_EQ(pairs, 36);
}

TEST(DictationPhase, LabelsAndSymbols) {
    const std::vector<std::tuple<P, std::string_view, std::string_view>> table{
        {P::idle, "Ready", "waveform.badge.mic"},
        {P::preparing, "Preparing", "waveform.badge.mic"},
        {P::recording, "Recording", "mic.and.signal.meter"},
        {P::transcribing, "Transcribing", "waveform.circle"},
        {P::done, "Done", "checkmark.circle.fill"},
        {P::error, "Error", "exclamationmark.triangle.fill"},
    };
    for (const auto& [phase, word, symbol] : table) {
        EXPECT_EQ(label(phase), word);
        EXPECT_EQ(symbolName(phase), symbol);
    }
}

}  // namespace
}  // namespace plim
