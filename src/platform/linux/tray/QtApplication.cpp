#include "platform/linux/tray/QtApplication.hpp"

#include <QApplication>

#include "platform/linux/tray/SoundSettings.hpp"

namespace plim::linux_desktop {

void QtApplication::beep() {
    QApplication::beep();
}

void QtApplication::openMicrophonePrivacySettings() {
    openSoundSettings();
}

void QtApplication::terminate() {
    QCoreApplication::exit(0);
}

void QtApplication::dispatch(EventType type, const std::function<void()>& handle) {
    // Events do not nest: the handler runs to its end before the loop delivers the next one.
    const auto previous = currentEvent_;
    currentEvent_ = type;
    handle();
    currentEvent_ = previous;
}

}  // namespace plim::linux_desktop
