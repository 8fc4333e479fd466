#!/usr/bin/python3
"""The entries of a menu that an application opens, as the application tells them on the
accessibility bus. Prints "listening" once it hears the bus; then waits until a menu of an
application whose name contains APP shows, and prints each entry the menu shows as
"entry NAME at X Y WIDTH HEIGHT" (screen pixels), then "done", once the entries have stayed in
place for a look.

    menu_entries.py APP [--within SECONDS]

Qt leaves its pop-up menus out of the application's tree (a screen reader meets them through
the events they send), so the menu is found through the event it sends as it shows. On timeout
exits 1 and prints the roles and names of the sources of the events it heard.
"""
import argparse
import sys

from gi.repository import GLib

from accessible import Atspi, descendants

MENUS = (Atspi.Role.POPUP_MENU, Atspi.Role.MENU)
EVENTS = ("object:state-changed:showing", "object:state-changed:focused", "window:activate",
          "window:create")


def application_name(node):
    try:
        return node.get_application().get_name() or ""
    except Exception:  # gone while we looked
        return ""


def menu_of(node):
    """The menu that `node` is or lies in."""
    for _ in range(10):
        if node is None:
            return None
        try:
            if node.get_role() in MENUS:
                return node
            node = node.get_parent()
        except Exception:
            return None
    return None


def entries(menu):
    found = []
    for node in descendants(menu, (Atspi.Role.MENU_ITEM, Atspi.Role.CHECK_MENU_ITEM),
                            showing_only=True):
        try:
            box = node.get_extents(Atspi.CoordType.SCREEN)
            found.append((node.get_name() or "", box.x, box.y, box.width, box.height))
        except Exception:
            continue
    return found


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("app")
    parser.add_argument("--within", type=float, default=30)
    args = parser.parse_args()
    loop = GLib.MainLoop()
    state = {"menu": None, "last": None, "heard": [], "code": 1}

    def heard(event):
        source = event.source
        if state["menu"] is not None or args.app not in application_name(source):
            return
        menu = menu_of(source)
        try:
            state["heard"].append((event.type, source.get_role_name(), source.get_name()))
        except Exception:
            pass
        if menu is not None:
            state["menu"] = menu

    def look():
        if state["menu"] is None:
            return True
        found = entries(state["menu"])
        # A menu lays its entries out after it shows: wait until they have a size and stay.
        if found and all(box[3] > 0 for box in found) and found == state["last"]:
            for name, x, y, width, height in found:
                print("entry %s at %d %d %d %d" % (name, x, y, width, height), flush=True)
            print("done", flush=True)
            state["code"] = 0
            loop.quit()
            return False
        state["last"] = found
        return True

    def give_up():
        for event in state["heard"][-20:]:
            print("heard: %s %s %r" % event, flush=True)
        loop.quit()
        return False

    listener = Atspi.EventListener.new(heard)
    for name in EVENTS:
        listener.register(name)
    print("listening", flush=True)
    GLib.timeout_add(100, look)
    GLib.timeout_add(int(args.within * 1000), give_up)
    loop.run()
    return state["code"]


sys.exit(main())
