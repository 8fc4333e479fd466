#!/usr/bin/python3
"""A GTK 4 window with a text entry and a password entry, driven over stdin/stdout: GTK 4
speaks to the accessibility bus through its own implementation, not GTK 3's bridge.

Commands (one per line): "focus <name>", "text <name>", "quit".
Answers: "ready <pid>" once the window is shown, "focused <name>", "text <name> <value>".
"""
import gi

gi.require_version("Gtk", "4.0")
from gi.repository import GLib, Gtk  # noqa: E402

from fields_driver import serve  # noqa: E402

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


serve(window, fields, loop.quit)
window.present()
loop.run()
