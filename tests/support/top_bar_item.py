#!/usr/bin/python3
"""Where GNOME Shell shows an item of its top bar, as the shell itself tells it on the
accessibility bus: waits until exactly one showing menu button named NAME lies in the bar (the
strip at the top of the screen), and prints "at X Y WIDTH HEIGHT" in screen coordinates.
With --menu-item, the one showing entry named NAME of a menu the shell has open instead.

    top_bar_item.py NAME [--menu-item] [--within SECONDS]

On timeout exits 1 and prints the named menu buttons it saw.
"""
import argparse
import sys
import time

from accessible import Atspi, applications, descendants


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("name")
    parser.add_argument("--menu-item", action="store_true")
    parser.add_argument("--within", type=float, default=15)
    args = parser.parse_args()
    deadline = time.monotonic() + args.within
    seen = []
    while time.monotonic() < deadline:
        shell = next((app for app in applications("gnome-shell")), None)
        if args.menu_item:
            found = [box(node) for node in
                     descendants(shell, (Atspi.Role.MENU_ITEM,), showing_only=True)
                     if args.name in names(node)]
            seen = found or [names(node) for node in descendants(
                shell, (Atspi.Role.MENU_ITEM,), showing_only=True)]
            if len(found) == 1 and found[0][3] > 0:
                print("at %d %d %d %d" % found[0], flush=True)
                return 0
            time.sleep(0.1)
            continue
        nodes = list(descendants(shell, (Atspi.Role.MENU,), showing_only=True))
        boxes = [node.get_extents(Atspi.CoordType.SCREEN) for node in nodes]
        seen = [(node.get_name(), box.x, box.y, box.width, box.height)
                for node, box in zip(nodes, boxes)]
        # The application menu names the focused program too, but shows the name as a label;
        # a status item's button shows an icon alone.
        found = [entry for node, entry in zip(nodes, seen)
                 if entry[0] == args.name and entry[2] == 0 and entry[4] > 0
                 and next(labels(node), None) is None]
        if len(found) == 1:
            print("at %d %d %d %d" % found[0][1:], flush=True)
            return 0
        time.sleep(0.1)
    print("seen: %s" % seen, flush=True)
    return 1


def box(node):
    extents = node.get_extents(Atspi.CoordType.SCREEN)
    return (extents.x, extents.y, extents.width, extents.height)


def names(node):
    """The entry's own name and those of its labels: the shell names an entry by its label."""
    return [node.get_name()] + [label.get_name() for label in labels(node)]


def labels(node):
    return descendants(node, (Atspi.Role.LABEL,))


sys.exit(main())
