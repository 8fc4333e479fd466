#pragma once

#include "platform/Accessibility.hpp"
#include "platform/KeyEvents.hpp"
#include "platform/Pasteboard.hpp"
#include "platform/Workspace.hpp"

namespace plim {

// The platform pieces insertion works through. The composition root owns them.
struct InsertionPorts {
    Accessibility& accessibility;
    Workspace& workspace;
    Pasteboard& pasteboard;
    KeyEvents& keyEvents;
};

}  // namespace plim
