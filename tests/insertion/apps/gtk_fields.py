#!/usr/bin/python3
"""A GTK 3 window with a text entry, a password entry, an entry that refuses anything but
digits and a paste target (a read-only entry, which accessibility cannot type into, that still
takes Ctrl+V through GTK's own key binding), driven over stdin/stdout.

Commands (one per line): "focus <name>", "text <name>", "set <name> <value>" (caret at the
end, nothing selected), "selectall <name>", "selection <name>", "clipboard", "busy <ms>"
(from then on the window's main loop is blocked that long in every second, as a busy
application's is), "active" (whether the window has the keyboard, as the desktop told it),
"quit".
Answers: "ready <pid>" once the window is shown, "focused <name>", "text <name> <value>",
"set <name>", "busy <ms>", "selected <name>", "selection <name> <start> <end>",
"active yes|no", "clipboard <text>" (the clipboard's text as this window reads it; on Wayland only a focused
window may), and
"pasted <text>" whenever the paste target receives a paste (it then shows the text).
"""
import time

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

from fields_driver import say, serve  # noqa: E402


window = Gtk.Window(title="Plim GTK fields")
window.set_default_size(360, 120)
box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL, spacing=6)
fields = {"text": Gtk.Entry(), "password": Gtk.Entry(), "digits": Gtk.Entry(), "paste": Gtk.Entry()}
fields["password"].set_visibility(False)
fields["paste"].set_editable(False)


def pasted(entry):
    text = Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD).wait_for_text() or ""
    entry.set_text(text)
    say("pasted " + text)


fields["paste"].connect("paste-clipboard", pasted)


def digits_only(entry, text, length, position):
    if not text.isdigit():
        entry.stop_emission_by_name("insert-text")


fields["digits"].connect("insert-text", digits_only)
for name, entry in fields.items():
    entry.set_name(name)
    entry.get_accessible().set_name(name)
    box.pack_start(entry, False, False, 0)
window.add(box)
window.connect("destroy", Gtk.main_quit)


def set_text(line):
    name, value = line.split(" ", 1)
    fields[name].set_text(value)
    fields[name].set_position(-1)
    say("set " + name)


def select_all(name):
    fields[name].select_region(0, -1)
    say("selected " + name)


def selection(name):
    bounds = fields[name].get_selection_bounds()
    say("selection %s %d %d" % ((name,) + (tuple(bounds) if bounds else (-1, -1))))


def clipboard(_):
    text = Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD).wait_for_text()
    say("clipboard " + (text if text is not None else "<none>"))


def busy(milliseconds):
    blocked = int(milliseconds) / 1000.0
    GLib.timeout_add(1000, lambda: time.sleep(blocked) or True)
    say("busy " + milliseconds)


serve(
    window,
    fields,
    Gtk.main_quit,
    {
        "set": set_text,
        "selectall": select_all,
        "selection": selection,
        "active": lambda _: say("active " + ("yes" if window.is_active() else "no")),
        "clipboard": clipboard,
        "busy": busy,
    },
)
window.show_all()
Gtk.main()
