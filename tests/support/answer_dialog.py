#!/usr/bin/python3
"""Answers a desktop's question the way a user does: waits until an application whose name
contains APP shows a button labelled BUTTON, ticks each check box labelled CHECK that is not
ticked yet, then presses the button through its accessible action.

    answer_dialog.py APP BUTTON [--check CHECK]... [--within SECONDS]

Prints "pressed BUTTON" and exits 0; on timeout exits 1 and prints the applications on the
accessibility bus with the buttons each shows, to tell what the desktop asked instead.

With --locate it presses nothing: once the button shows on screen and has stayed in place for
a look, it prints where, as the application reports it ("at X Y WIDTH HEIGHT" in screen pixels), for a pointer to click it.
"""
import argparse
import sys
import time

from accessible import Atspi, applications, descendants

ROLES = (Atspi.Role.PUSH_BUTTON, Atspi.Role.CHECK_BOX)


def controls(node):
    return descendants(node, ROLES)


def labelled(node, label):
    # GTK 4 names a button by its label with and without the mnemonic mark.
    name = node.get_name() or ""
    return name == label or label in name.split()


def act(node):
    action = node.get_action_iface()
    if action is None or action.get_n_actions() == 0:
        return False
    return action.do_action(0)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("app")
    parser.add_argument("button")
    parser.add_argument("--check", action="append", default=[])
    parser.add_argument("--within", type=float, default=30)
    parser.add_argument("--locate", action="store_true")
    args = parser.parse_args()
    deadline = time.monotonic() + args.within
    last_place = None
    while time.monotonic() < deadline:
        for app in applications(args.app):
            found = list(controls(app))
            if args.locate:
                # Named exactly: a window's entry in a task bar may carry the name as its
                # first word. A copy kept out of sight has no size.
                for node in found:
                    try:
                        if node.get_role() != Atspi.Role.PUSH_BUTTON or node.get_name() != args.button:
                            continue
                        box = node.get_extents(Atspi.CoordType.SCREEN)
                    except Exception:  # gone while we looked
                        continue
                    if box.width <= 0 or box.height <= 0:
                        continue
                    # Where it settles: a panel that just took a new item moves it for a while.
                    place = (box.x, box.y, box.width, box.height)
                    if place == last_place:
                        print("at %d %d %d %d" % place, flush=True)
                        return 0
                    last_place = place
                    break
                continue
            button = next((node for node in found if node.get_role() == Atspi.Role.PUSH_BUTTON
                           and labelled(node, args.button)), None)
            if button is None:
                continue
            for check in (node for node in found if node.get_role() == Atspi.Role.CHECK_BOX):
                wanted = any(labelled(check, label) for label in args.check)
                if wanted and not check.get_state_set().contains(Atspi.StateType.CHECKED):
                    act(check)
            # The button turns sensitive once the ticks have been seen.
            if button.get_state_set().contains(Atspi.StateType.SENSITIVE) and act(button):
                print("pressed " + args.button, flush=True)
                return 0
        time.sleep(0.3 if args.locate else 0.1)
    for app in applications(""):
        names = [node.get_name() for node in controls(app)]
        print("seen: %s %s" % (app.get_name(), names), flush=True)
    return 1


sys.exit(main())
