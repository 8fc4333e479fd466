"""What the test windows with fields share: their answers on stdout, and the commands they
read from stdin on their GLib main loop.

Every window takes "focus <name>", "text <name>" and "quit", and answers "ready <pid>" once its
loop turns, "focused <name>" and "text <name> <value>"; a window adds commands of its own.
"""
import os
import sys

from gi.repository import GLib


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def serve(window, fields, quit, commands=None):
    """Serves the commands on stdin: the shared ones, then `commands` (name -> function of the
    rest of the line). The end of stdin quits, as "quit" does."""

    def focus(name):
        window.present()
        fields[name].grab_focus()
        say("focused " + name)

    served = {
        "focus": focus,
        "text": lambda name: say("text %s %s" % (name, fields[name].get_text())),
        "quit": lambda _: quit(),
    }
    served.update(commands or {})

    def on_command(channel, condition):
        line = sys.stdin.readline()
        if not line:
            quit()
            return False
        words = line.rstrip("\n").split(" ", 1)
        served.get(words[0], lambda _: None)(words[1] if len(words) > 1 else "")
        return True

    GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.IO_IN | GLib.IO_HUP, on_command)
    GLib.idle_add(lambda: say("ready %d" % os.getpid()) and False)
