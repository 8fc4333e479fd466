#pragma once

#include <QPointer>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/MainLoop.hpp"
#include "platform/UserDefaults.hpp"
#include "settings/DictationSettings.hpp"
#include "settings/SettingsStore.hpp"
#include "settings/SettingsView.hpp"

class QFormLayout;
class QWidget;

namespace plim::linux_desktop {

class SettingsWindowWidget;

// The window's second tab, "Personal": push-to-talk's combination, the microphone and the
// sounds, each kept in the settings file as soon as it is changed.
struct PersonalSection {
    static constexpr const char* pushToTalkKey = "pushToTalk";
    static constexpr const char* microphoneKey = "microphone";
    static constexpr const char* microphoneNameKey = "microphoneName";
    static constexpr const char* soundsKey = "sounds";
    static constexpr const char* systemDefault = "System default";

    struct Microphone {
        std::string name;         // stable: what the settings file keeps
        std::string description;  // what people know it by
    };
    // Answers the sound server's inputs later, on the main thread; none when it cannot tell.
    using ListMicrophones =
        std::function<void(std::function<void(std::optional<std::vector<Microphone>>)> answer)>;

    UserDefaults& defaults;
    ListMicrophones listMicrophones;
};

// The settings window: a fixed-size Qt window with a title bar and a close button only (no
// resizing, no minimizing) holding the settings form in a form layout. Closing it hides it.
class QtSettingsWindow final : public SettingsWindowHandle {
public:
    // Builds the window and its form, not yet shown. `settings` and `loop` must outlive it.
    // With `personal`, the form is the first of two tabs and the second is that section.
    QtSettingsWindow(SettingsStore& settings, MainLoop& loop,
                     const PersonalSection* personal = nullptr);
    // A window the user still has on screen stays there and keeps working until the user
    // closes it, and is deleted then; a hidden one is deleted at once.
    ~QtSettingsWindow() override;
    QtSettingsWindow(const QtSettingsWindow&) = delete;
    QtSettingsWindow& operator=(const QtSettingsWindow&) = delete;

    // Centres the window on the primary screen, shows it and brings it to the front as the
    // active window, above the application the user was in.
    void present();
    void showNotice(const std::string& text) override;

    // For tests: the window, its form layout and its form; null once the window is gone.
    QWidget* window() const;
    QFormLayout* formLayout() const;
    SettingsView* form() const;

private:
    QPointer<SettingsWindowWidget> window_;
};

// The delegate's settings action: a new window with a new form each time, presented.
SettingsWindowFactory makeQtSettingsWindowFactory(
    SettingsStore& settings, MainLoop& loop,
    std::optional<PersonalSection> personal = std::nullopt);

}  // namespace plim::linux_desktop
