#pragma once

#include <functional>
#include <string>
#include <vector>

namespace plim {

struct MenuItem {
    enum class Kind { item, separator };

    static MenuItem separator() { return {Kind::separator, {}, {}, false, {}}; }

    Kind kind = Kind::item;
    std::string title;
    // The shortcut's key, taken with the platform's usual modifier; empty for none.
    std::string keyEquivalent;
    bool enabled = true;
    std::function<void()> action;
};

// The clicks that send the status item's action.
enum class ClickKind { leftMouseUp, rightMouseUp };

// The program's icon in the panel's tray (the menu bar).
class StatusItem {
public:
    virtual ~StatusItem() = default;

    // Whether the item has a clickable button; without one nothing is drawn or wired.
    virtual bool hasButton() const = 0;

    // Shows the program's own image for a symbol name; an unknown name clears the image.
    virtual void setImage(const std::string& symbolName,
                          const std::string& accessibilityDescription) = 0;
    virtual void setToolTip(const std::string& toolTip) = 0;

    // The button's action, sent on left and right mouse-up only, with the click's kind.
    virtual void setAction(std::function<void(ClickKind)> action) = 0;

    virtual double buttonHeight() const = 0;

    // Opens a menu at a point of the button, in the button's coordinates.
    virtual void popUpMenu(std::vector<MenuItem> items, double x, double y) = 0;

    // Some desktops draw the item's menu themselves, from a description they ask for before it
    // opens, and never pass a right click on. `currentItems` builds the items a right click
    // would show now, anew at each call.
    virtual void setMenuSource(std::function<std::vector<MenuItem>()> currentItems) = 0;
    // The state the menu is built from may have changed: a published menu is built again.
    virtual void menuMayHaveChanged() = 0;
};

}  // namespace plim
