/*
 * Turns a dictation phase, its message and a StatusState into the status item's symbol, tooltip
 * and menu items. The static builders keep no state and need no item. render, publishMenu and
 * showMenu hand their results to the StatusItem, and each does nothing when the item has no
 * button. publishMenu stores a closure that reads the current state each time the item asks, so
 * the menu follows later changes without being published again; render calls menuMayHaveChanged so
 * the item knows to ask.
 */
#include "app/StatusPresenter.hpp"

namespace plim {

std::string StatusPresenter::toolTip(DictationPhase phase, const std::string& message) {
    return "Plim: " + (message.empty() ? std::string(label(phase)) : message);
}

std::string StatusPresenter::statusLine(DictationPhase phase, const std::string& message) {
    std::string line(label(phase));
    if (!message.empty()) line += ": " + message;
    return line;
}

std::vector<MenuItem> StatusPresenter::menu(const StatusState& state,
                                            const StatusMenuActions& actions) {
    std::vector<MenuItem> items;
    // The first row is the status line and is disabled, so it only informs.
    items.push_back({MenuItem::Kind::item, statusLine(state.phase, state.message), "", false, {}});
    items.push_back(MenuItem::separator());
    if (state.microphonePermissionDenied) {
        items.push_back({MenuItem::Kind::item, "Open Microphone Settings\u2026", "", true,
                         actions.openMicrophoneSettings});
    }
    if (state.hasKeptRecording) {
        // Shown whenever a recording is kept, but enabled only when a retry may start now, so a
        // blocked retry stays visible.
        items.push_back({MenuItem::Kind::item, "Retry Last Dictation", "", state.canRetry,
                         actions.retryLastDictation});
    }
    if (state.hasLastTranscript) {
        items.push_back(
            {MenuItem::Kind::item, "Copy Last Transcript", "", true, actions.copyLastTranscript});
    }
    items.push_back({MenuItem::Kind::item, "Settings\u2026", ",", true, actions.openSettings});
    items.push_back({MenuItem::Kind::item, "Quit Plim", "q", true, actions.quit});
    return items;
}

void StatusPresenter::render(DictationPhase phase, const std::string& message) {
    if (!item_.hasButton()) return;
    item_.setImage(std::string(symbolName(phase)), "Plim " + std::string(label(phase)));
    item_.setToolTip(toolTip(phase, message));
    item_.menuMayHaveChanged();
}

void StatusPresenter::publishMenu(std::function<StatusState()> currentState,
                                  StatusMenuActions actions) {
    if (!item_.hasButton()) return;
    item_.setMenuSource([currentState = std::move(currentState), actions = std::move(actions)] {
        return menu(currentState(), actions);
    });
}

void StatusPresenter::showMenu(const StatusState& state, const StatusMenuActions& actions) {
    auto items = menu(state, actions);
    if (!item_.hasButton()) return;
    item_.popUpMenu(std::move(items), 0, item_.buttonHeight());
}

}  // namespace plim
