#pragma once

#include <QPointer>

#include "platform/MainLoop.hpp"
#include "settings/DictationSettings.hpp"
#include "settings/SettingsStore.hpp"
#include "settings/SettingsView.hpp"

class QFormLayout;
class QWidget;

namespace plim::linux_desktop {

class SettingsWindowWidget;

// The settings window: a fixed-size Qt window with a title bar and a close button only (no
// resizing, no minimizing) holding the settings form in a form layout. Closing it hides it.
class QtSettingsWindow final : public SettingsWindowHandle {
public:
    // Builds the window and its form, not yet shown. `settings` and `loop` must outlive it.
    QtSettingsWindow(SettingsStore& settings, MainLoop& loop);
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
SettingsWindowFactory makeQtSettingsWindowFactory(SettingsStore& settings, MainLoop& loop);

}  // namespace plim::linux_desktop
