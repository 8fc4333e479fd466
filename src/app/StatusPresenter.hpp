#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/DictationPhase.hpp"
#include "platform/StatusItem.hpp"

namespace plim {

// What the status item's look and menu are drawn from.
struct StatusState {
    DictationPhase phase = DictationPhase::idle;
    std::string message;
    bool microphonePermissionDenied = false;
    // A kept recording is there to retry, and whether a retry may start now.
    bool hasKeptRecording = false;
    bool canRetry = false;
    bool hasLastTranscript = false;
};

// What the menu's items do.
struct StatusMenuActions {
    std::function<void()> openMicrophoneSettings;
    std::function<void()> retryLastDictation;
    std::function<void()> copyLastTranscript;
    std::function<void()> openSettings;
    std::function<void()> quit;
};

// Draws the state on the status item: the phase's symbol, the tooltip, and the menu built anew
// for each right click. Keeps no state of its own.
class StatusPresenter {
public:
    explicit StatusPresenter(StatusItem& item) : item_(item) {}

    // "Plim: " followed by the message, or by the phase's word when there is none.
    static std::string toolTip(DictationPhase phase, const std::string& message);
    // The menu's first line: the phase's word, then ": " and the message when there is one.
    static std::string statusLine(DictationPhase phase, const std::string& message);
    static std::vector<MenuItem> menu(const StatusState& state, const StatusMenuActions& actions);

    // Refreshes the symbol and the tooltip, and has a published menu built again; nothing
    // without a button.
    void render(DictationPhase phase, const std::string& message);
    // Lets the item build the menu for the state `currentState` reads whenever its desktop asks.
    void publishMenu(std::function<StatusState()> currentState, StatusMenuActions actions);
    // Opens the menu just below the button; nothing without a button.
    void showMenu(const StatusState& state, const StatusMenuActions& actions);

private:
    StatusItem& item_;
};

}  // namespace plim
