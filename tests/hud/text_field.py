#!/usr/bin/python3
"""A GTK window with one text field that takes the keyboard focus.

Prints, one per line and flushed: "xid <window id>" once the window is mapped, "focus-in"
and "focus-out" when the field gains or loses focus, and "text <contents>" after each change.
"""
import gi

gi.require_version("Gtk", "3.0")
gi.require_version("GdkX11", "3.0")
from gi.repository import GdkX11, Gtk  # noqa: E402,F401


def say(*words):
    print(*words, flush=True)


window = Gtk.Window(title="Dictation target")
window.set_default_size(420, 60)
window.move(60, 60)
entry = Gtk.Entry()
window.add(entry)

window.connect("map-event", lambda w, e: say("xid", w.get_window().get_xid()))
entry.connect("focus-in-event", lambda w, e: say("focus-in"))
entry.connect("focus-out-event", lambda w, e: say("focus-out"))
entry.connect("changed", lambda w: say("text", w.get_text()))
window.connect("destroy", Gtk.main_quit)

window.show_all()
window.present()
entry.grab_focus()
Gtk.main()
