#!/usr/bin/python3
"""Locks or unlocks every collection of the session's Secret Service, without a prompt.

  keyring.py lock
  keyring.py unlock <password>

Unlocking without a prompt goes through GNOME Keyring's own interface for its tools; a test
uses it to leave the session's keyring as it found it, whatever happened in between.
"""
import sys

import gi

gi.require_version("Secret", "1")
from gi.repository import Gio, GLib, Secret  # noqa: E402

SERVICE = "org.freedesktop.secrets"
PATH = "/org/freedesktop/secrets"


def lock():
    service = Secret.Service.get_sync(Secret.ServiceFlags.LOAD_COLLECTIONS, None)
    count, _ = service.lock_sync(service.get_collections(), None)
    print(f"locked {count}")


def unlock(password):
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)

    def call(interface, method, arguments, path=PATH):
        return bus.call_sync(SERVICE, path, interface, method, arguments, None,
                             Gio.DBusCallFlags.NONE, 10000, None).unpack()

    session = call("org.freedesktop.Secret.Service", "OpenSession",
                   GLib.Variant("(sv)", ("plain", GLib.Variant("s", ""))))[1]
    collections = bus.call_sync(SERVICE, PATH, "org.freedesktop.DBus.Properties", "Get",
                                GLib.Variant("(ss)", ("org.freedesktop.Secret.Service",
                                                      "Collections")),
                                None, Gio.DBusCallFlags.NONE, 10000, None).unpack()[0]
    for collection in collections:
        secret = (session, b"", password.encode(), "text/plain")
        try:
            call("org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface",
                 "UnlockWithMasterPassword", GLib.Variant("(o(oayays))", (collection, secret)))
        except GLib.Error as error:
            # The session collection has no password of its own.
            print(f"{collection}: {error.message}", file=sys.stderr)
    print("unlocked")


if __name__ == "__main__":
    if sys.argv[1:2] == ["lock"]:
        lock()
    elif sys.argv[1:2] == ["unlock"] and len(sys.argv) == 3:
        unlock(sys.argv[2])
    else:
        sys.exit(__doc__)
