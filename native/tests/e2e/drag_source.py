"""A small GTK window for drag-and-drop tests: a source that drags one file
(sys.argv[1]) and, beside it, an entry that accepts drops and prints what it
receives, so a test can show that a drag really happens on this display.
Run with Debian's /usr/bin/python3 (python3-gi, gir1.2-gtk-3.0)."""

import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, Gtk  # noqa: E402

uri = sys.argv[1]
window = Gtk.Window(title="crm-e2e-drag-source")
row = Gtk.Box(spacing=0)
source = Gtk.EventBox()
source.add(Gtk.Label(label="drag"))
source.set_size_request(100, 60)
source.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [], Gdk.DragAction.COPY)
source.drag_source_add_uri_targets()
source.drag_source_add_text_targets()


def give(widget, context, data, info, time):
    if data.get_target().name() == "text/uri-list":
        data.set_uris([uri])
    else:
        data.set_text(uri, -1)


source.connect("drag-data-get", give)
entry = Gtk.Entry()
entry.set_size_request(200, 60)
entry.connect("changed", lambda e: print(e.get_text(), flush=True))
row.pack_start(source, False, False, 0)
row.pack_start(entry, False, False, 0)
window.add(row)
window.connect("destroy", Gtk.main_quit)
window.show_all()
print("ready", flush=True)
Gtk.main()
