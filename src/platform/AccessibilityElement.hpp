#pragma once

#include <memory>

namespace plim {

// An opaque reference to a user-interface element of another application, owned by the
// accessibility adapter that made it. Copies share the same platform object; it lives as long
// as any copy does. Two handles denote the same element only when the accessibility port says
// so: the same element read twice gives two distinct handles.
class AccessibilityElementHandle {
public:
    virtual ~AccessibilityElementHandle() = default;
};

using AccessibilityElement = std::shared_ptr<const AccessibilityElementHandle>;

}  // namespace plim
