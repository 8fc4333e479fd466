"""The accessibility bus as the desktop test helpers read it."""
import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402,F401


def descendants(node, roles, showing_only=False, depth=0):
    """The elements under `node` (itself included) whose role is one of `roles`; with
    `showing_only`, what the screen does not show is left out, with all it holds."""
    if node is None or depth > 40:
        return
    try:
        role = node.get_role()
        count = node.get_child_count()
        shown = node.get_state_set().contains(Atspi.StateType.SHOWING)
    except Exception:  # an element that went away while we looked
        return
    # An application itself is never showing.
    if showing_only and not shown and depth > 0:
        return
    if role in roles:
        yield node
    for index in range(count):
        try:
            child = node.get_child_at_index(index)
        except Exception:
            continue
        yield from descendants(child, roles, showing_only, depth + 1)


def applications(name):
    """The applications on the bus whose name contains `name`."""
    desktop = Atspi.get_desktop(0)
    for index in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(index)
        if app is not None and name in (app.get_name() or ""):
            yield app
