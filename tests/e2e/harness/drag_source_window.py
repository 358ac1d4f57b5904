"""A small window of another program that the user drags files from, as from a
file manager: pressing in it and moving starts a drag that offers the URIs
given on the command line as "text/uri-list".

    python3 drag_source_window.py X Y URI...

It stands at X, Y (screen pixels, 160 by 120) and prints, one line each,
"ready" once it is on the screen, "data" whenever a drop target asks for the
URIs and "end" when a drag has ended.
"""

import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, Gtk  # noqa: E402


def say(line: str) -> None:
    print(line, flush=True)


def main() -> None:
    x, y, uris = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3:]
    window = Gtk.Window(title="e2e-surukle-kaynak")
    window.set_default_size(160, 120)
    window.move(x, y)
    area = Gtk.EventBox()
    area.add(Gtk.Label(label="dosyalar"))
    window.add(area)
    area.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [], Gdk.DragAction.COPY)
    area.drag_source_add_uri_targets()

    def on_data_get(_widget, _context, data, _info, _time):
        data.set_uris(uris)
        say("data")

    area.connect("drag-data-get", on_data_get)
    area.connect("drag-end", lambda *_: say("end"))
    window.connect("map-event", lambda *_: say("ready"))
    window.connect("destroy", Gtk.main_quit)
    window.show_all()
    Gtk.main()


if __name__ == "__main__":
    main()
