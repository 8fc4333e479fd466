#pragma once

// The pieces the AT-SPI adapter's files share: the element handle and how libatspi's failures
// and states read.

#include <atspi/atspi.h>

#include <cstdint>
#include <string>

#include "platform/Accessibility.hpp"
#include "platform/linux/common/GlibHandles.hpp"

namespace plim::linux_desktop {

// An element of another application, or (with no accessible) the stand-in for a whole
// application, which is looked up by process id at each use: the application may register
// with the accessibility bus later than it shows its window.
class AtspiElement final : public AccessibilityElementHandle {
public:
    explicit AtspiElement(std::int32_t applicationPid) : pid(applicationPid) {}
    explicit AtspiElement(AtspiAccessible* owned) : accessible(owned) {
        auto* object = ATSPI_OBJECT(owned);
        if (object->app && object->app->bus_name) busName = object->app->bus_name;
        if (object->path) path = object->path;
    }
    ~AtspiElement() override {
        if (accessible) g_object_unref(accessible);
    }

    AtspiAccessible* accessible = nullptr;
    std::int32_t pid = 0;
    std::string busName;
    std::string path;
};

const AtspiElement* asAtspi(const AccessibilityElement& element);
bool isOwnProcess(std::int32_t pid);
bool hasState(AtspiAccessible* accessible, AtspiStateType state);
// What a failed call into another application means for the caller.
AccessibilityStatus statusOf(const GError* error);

}  // namespace plim::linux_desktop
