#include "platform/linux/insertion/QtOwnApplication.hpp"

#include <unistd.h>

#include <QGuiApplication>

namespace plim::linux_desktop {

std::optional<AccessibleApplicationState> qtOwnApplicationState() {
    if (!qGuiApp || QGuiApplication::applicationState() != Qt::ApplicationActive) {
        return std::nullopt;
    }
    return AccessibleApplicationState{static_cast<std::int32_t>(::getpid()), true,
                                      QGuiApplication::focusObject() != nullptr};
}

}  // namespace plim::linux_desktop
