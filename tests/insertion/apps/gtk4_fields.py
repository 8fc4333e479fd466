#!/usr/bin/python3
"""A GTK 4 window with a text entry and a password entry, driven over stdin/stdout: GTK 4
speaks to the accessibility bus through its own implementation, not GTK 3's bridge.

Commands (one per line): "focus <name>", "text <name>", "quit".
Answers: "ready <pid>" once the window is shown, "focused <name>", "text <name> <value>".
"""
import os
import sys

import gi

gi.require_version("Gtk", "4.0")
from gi.repository import GLib, Gtk  # noqa: E402


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


loop = GLib.MainLoop()
window = Gtk.Window(title="Plim GTK 4 fields")
window.set_default_size(360, 90)
box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL, spacing=6)
fields = {"text": Gtk.Entry(), "password": Gtk.PasswordEntry()}
for name, entry in fields.items():
    entry.set_name(name)
    entry.update_property([Gtk.AccessibleProperty.LABEL], [name])
    box.append(entry)
window.set_child(box)
window.connect("close-request", lambda *_: loop.quit())


def on_command(channel, condition):
    line = sys.stdin.readline()
    if not line:
        loop.quit()
        return False
    words = line.rstrip("\n").split(" ", 1)
    if words[0] == "focus":
        window.present()
        fields[words[1]].grab_focus()
        say("focused " + words[1])
    elif words[0] == "text":
        say("text %s %s" % (words[1], fields[words[1]].get_text()))
    elif words[0] == "quit":
        loop.quit()
    return True


GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.IO_IN | GLib.IO_HUP, on_command)
window.present()
GLib.idle_add(lambda: say("ready %d" % os.getpid()) and False)
loop.run()
