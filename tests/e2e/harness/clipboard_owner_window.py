"""A program of the desktop that owns the clipboard with several targets at
once, as a browser or an office program does after a copy: run by
desktop_sources.FormatsOwner, it takes the clipboard selection with one
target for each TYPE=PATH argument (the file's bytes as that target's data),
prints "ready" once it owns it and "lost" when another owner takes it."""

import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, Gtk  # noqa: E402

formats = {}
for argument in sys.argv[1:]:
    name, _, path = argument.partition("=")
    with open(path, "rb") as data:
        formats[name] = data.read()

window = Gtk.Invisible()
clipboard = Gdk.Atom.intern("CLIPBOARD", False)
for info, name in enumerate(formats):
    Gtk.selection_add_target(window, clipboard, Gdk.Atom.intern(name, False), info)
names = list(formats)


def on_get(_widget, selection, info, _time):
    selection.set(selection.get_target(), 8, formats[names[info]])


def on_clear(*_args):
    print("lost", flush=True)
    Gtk.main_quit()


window.connect("selection-get", on_get)
window.connect("selection-clear-event", on_clear)
window.realize()
if not Gtk.selection_owner_set(window, clipboard, Gdk.CURRENT_TIME):
    sys.exit("could not take the clipboard")
print("ready", flush=True)
Gtk.main()
