#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "platform/Canvas.hpp"
#include "platform/Geometry.hpp"

namespace plim {

// A mouse event as the panel's content receives it.
struct MouseEvent {
    // Where the event happened, in the content view's coordinates.
    Point location;
    // The mouse position in screen coordinates when the event is handled.
    Point mouseLocation;
};

// The one view that fills a panel: it paints itself and handles the mouse.
class PanelContentView {
public:
    virtual ~PanelContentView() = default;
    // Paints the whole view; the canvas is the size of the panel's content.
    virtual void draw(Canvas& canvas) = 0;
    virtual void mouseDown(const MouseEvent& event) = 0;
    virtual void mouseDragged(const MouseEvent& event) = 0;
    virtual void mouseUp(const MouseEvent& event) = 0;
};

// A small floating panel: borderless and not opaque (its content paints its own background,
// with a shadow where the desktop draws one), above normal windows, on every workspace, left
// out of task lists, and it never takes keyboard focus or activates the program, even when
// clicked. It starts hidden.
//
// Screen coordinates have their origin at the lower-left corner of the primary screen and a
// y axis that grows upward.
class HUDPanel {
public:
    virtual ~HUDPanel() = default;

    // The view that paints the panel and receives its mouse events; not owned, and it must
    // outlive the panel or be replaced first. Null detaches it.
    virtual void setContentView(PanelContentView* view) = 0;

    // Shows the panel above the others without activating the program.
    virtual void orderFrontRegardless() = 0;
    // Takes the panel off the screen.
    virtual void orderOut() = 0;

    // The panel's frame in screen coordinates.
    virtual Rect frame() const = 0;
    // Moves the panel's lower-left corner to `origin`, in screen coordinates.
    virtual void setFrameOrigin(Point origin) = 0;

    // The main screen's frame without the desktop's panels and docks, or nothing when there
    // is no screen.
    virtual std::optional<Rect> mainScreenVisibleFrame() const = 0;

    // Asks for the whole content to be painted again soon.
    virtual void setNeedsDisplay() = 0;
};

// Makes a hidden panel whose content has the size of `contentRect`, at its origin.
using HUDPanelFactory = std::function<std::unique_ptr<HUDPanel>(const Rect& contentRect)>;

}  // namespace plim
