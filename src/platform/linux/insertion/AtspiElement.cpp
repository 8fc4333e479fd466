#include "platform/linux/insertion/AtspiElement.hpp"

#include <unistd.h>

namespace plim::linux_desktop {

AccessibilityStatus statusOf(const GError* error) {
    if (!error) return AccessibilityStatus::success;
    const std::string message = error->message ? error->message : "";
    if (message.find("NoReply") != std::string::npos ||
        message.find("imeout") != std::string::npos ||
        message.find("did not receive a reply") != std::string::npos) {
        return AccessibilityStatus::cannotComplete;
    }
    if (message.find("UnknownObject") != std::string::npos ||
        message.find("ServiceUnknown") != std::string::npos) {
        return AccessibilityStatus::invalidElement;
    }
    return AccessibilityStatus::failure;
}

const AtspiElement* asAtspi(const AccessibilityElement& element) {
    return dynamic_cast<const AtspiElement*>(element.get());
}

bool isOwnProcess(std::int32_t pid) {
    return pid == static_cast<std::int32_t>(::getpid());
}

bool hasState(AtspiAccessible* accessible, AtspiStateType state) {
    GRef<AtspiStateSet> states(atspi_accessible_get_state_set(accessible));
    return states && atspi_state_set_contains(states.get(), state);
}

}  // namespace plim::linux_desktop
