#!/usr/bin/python3
"""drag_source.py FILE: a small window, titled "Origen de arrastre", from which FILE can be
dragged as a file manager drags one (text/uri-list). One line each on standard output:

    ready                      the window is shown
    drag-begin                 a drag has started from it
    drag-end <accepted|refused>  the drag is over; "accepted" when a drop target took the file
"""

import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

URI_LIST = 0


def say(text):
    print(text, flush=True)


def main():
    uri = GLib.filename_to_uri(sys.argv[1], None)
    window = Gtk.Window(title="Origen de arrastre")
    window.set_default_size(240, 160)
    window.move(20, 20)
    box = Gtk.EventBox()
    box.add(Gtk.Label(label="recibo.txt"))
    window.add(box)
    box.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [Gtk.TargetEntry.new("text/uri-list", 0, URI_LIST)],
                        Gdk.DragAction.COPY | Gdk.DragAction.MOVE | Gdk.DragAction.LINK)
    outcome = {"failed": False}

    def data_get(_widget, _context, selection, _info, _time):
        selection.set_uris([uri])

    def failed(_widget, _context, _result):
        outcome["failed"] = True
        return False

    box.connect("drag-begin", lambda *_: say("drag-begin"))
    box.connect("drag-data-get", data_get)
    box.connect("drag-failed", failed)
    box.connect("drag-end", lambda *_: say("drag-end " + ("refused" if outcome["failed"] else "accepted")))
    window.connect("map-event", lambda *_: say("ready"))
    window.connect("destroy", Gtk.main_quit)
    window.show_all()
    Gtk.main()


if __name__ == "__main__":
    main()
