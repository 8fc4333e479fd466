#!/usr/bin/python3
"""Answers a desktop's question the way a user does: waits until an application whose name
contains APP shows a button labelled BUTTON, ticks each check box labelled CHECK that is not
ticked yet, then presses the button through its accessible action.

    answer_dialog.py APP BUTTON [--check CHECK]... [--within SECONDS]

Prints "pressed BUTTON" and exits 0; on timeout exits 1 and prints the applications on the
accessibility bus with the buttons each shows, to tell what the desktop asked instead.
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
    args = parser.parse_args()
    deadline = time.monotonic() + args.within
    while time.monotonic() < deadline:
        for app in applications(args.app):
            found = list(controls(app))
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
        time.sleep(0.1)
    for app in applications(""):
        names = [node.get_name() for node in controls(app)]
        print("seen: %s %s" % (app.get_name(), names), flush=True)
    return 1


sys.exit(main())
