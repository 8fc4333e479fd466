#pragma once

#include "platform/Accessibility.hpp"
#include "platform/InputMethod.hpp"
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
    // Where the desktop runs one; reaches fields that accessibility cannot show.
    InputMethod* inputMethod = nullptr;
};

}  // namespace plim
