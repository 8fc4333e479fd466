/*
 * Checks the dictation phase rules against explicit tables: the first test walks every ordered
 * pair of phases in allDictationPhases and compares canTransition with a hand-written set of
 * allowed moves, and the second pins the label and symbol name of each phase. Together they also
 * confirm that allDictationPhases covers every phase the rule mentions.
 */
#include <gtest/gtest.h>

#include <set>

#include "app/DictationPhase.hpp"

namespace plim {
namespace {

using P = DictationPhase;

TEST(DictationPhase, TransitionRuleAllowsExactlyTheListedPairs) {
    // Any pair absent from this set, including each phase to itself, must be refused by
    // canTransition.
    const std::set<std::pair<P, P>> allowed{
        {P::idle, P::preparing},
        {P::preparing, P::idle},
        {P::preparing, P::recording},
        {P::preparing, P::error},
        {P::recording, P::idle},
        {P::recording, P::transcribing},
        {P::recording, P::error},
        {P::transcribing, P::done},
        {P::transcribing, P::error},
        {P::done, P::idle},
        {P::error, P::idle},
        // The retry of a kept recording.
        {P::idle, P::transcribing},
    };
    // Records each pair the nested loops reach, so the later checks can compare the list of phases
    // against the allowed set.
    std::set<std::pair<P, P>> visited;
    for (P from : allDictationPhases) {
        for (P to : allDictationPhases) {
            visited.insert({from, to});
            // The streamed labels name the failing pair, because one failure among many pairs
            // would otherwise be hard to place.
            EXPECT_EQ(canTransition(from, to), allowed.count({from, to}) == 1)
                << label(from) << " -> " << label(to);
        }
    }
    // The list of every phase, which the rest of the program walks too, misses none that the
    // rule names and holds none twice.
    for (const auto& [from, to] : allowed) {
        // A set holds each pair at most once, so a count of 0 here means an allowed pair uses a
        // phase that allDictationPhases never yields.
        EXPECT_EQ(visited.count({from, to}), 1u) << label(from) << " -> " << label(to);
    }
    // A repeated phase in the list would insert the same pairs again, leaving the set smaller than
    // the product; with the six phases tabled below that product is 36.
    EXPECT_EQ(visited.size(), allDictationPhases.size() * allDictationPhases.size());
}

TEST(DictationPhase, LabelsAndSymbols) {
    // Each row pairs a phase with its expected label and symbol name; idle and preparing share one
    // symbol, so symbols alone cannot tell them apart.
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
