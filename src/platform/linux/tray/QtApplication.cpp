/*
 * Carries out the application port's requests through Qt: the system beep, the sound settings
 * chosen for the named desktop, and ending the event loop.
 */
#include "platform/linux/tray/QtApplication.hpp"

#include <QApplication>

#include "platform/linux/tray/SoundSettings.hpp"

namespace plim::linux_desktop {

void QtApplication::beep() {
    QApplication::beep();
}

void QtApplication::openMicrophonePrivacySettings() {
    openSoundSettings(QString::fromStdString(currentDesktop_));
}

void QtApplication::terminate() {
    QCoreApplication::exit(0);
}

}  // namespace plim::linux_desktop
