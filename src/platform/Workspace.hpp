#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace plim {

// The running applications of the desktop and which one is in front.
class Workspace {
public:
    virtual ~Workspace() = default;

    // The process id of the application that receives key events, if any.
    virtual std::optional<std::int32_t> frontmostApplication() = 0;
    // Whether an application with this process id is running.
    virtual bool isRunning(std::int32_t pid) = 0;
    // The names the desktop gives the application's kind (an X11 window's class and instance
    // names, an application bundle's identifier), as a user writes them in a settings file.
    // Empty when it has none.
    virtual std::vector<std::string> applicationClasses(std::int32_t pid) = 0;
    // Asks the desktop to bring the application to the front. The answer is not awaited;
    // nothing tells whether it happened.
    virtual void activate(std::int32_t pid) = 0;
};

}  // namespace plim
