#!/usr/bin/python3
"""Drags files onto the screen as another program would: a small GTK window starts a drag of a list of
files, the pointer is moved to a point of the screen, and the drag is dropped there (or, with --leave,
taken away again and given up). Run with the system's Python, which has GTK's bindings.

    drag_files.py [--leave] X Y URI...

Prints "data asked" when the drop's target asked for the files, and exits 0 when the drag has ended; 1 when it
did not end within 20 seconds.
"""
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402


def main(argv):
    leave = "--leave" in argv
    argv = [arg for arg in argv if arg != "--leave"]
    x, y, uris = int(argv[0]), int(argv[1]), argv[2:]
    window = Gtk.Window()
    window.set_default_size(40, 40)
    # Far from the point, so that the pointer starts and ends outside the target.
    screen = window.get_screen()
    home = (screen.get_width() - 60, screen.get_height() - 60)
    window.move(*home)
    window.show_all()
    outcome = {"ended": False}

    def data_get(_widget, _context, data, _info, _time):
        print("data asked", flush=True)
        data.set_uris(uris)

    def ended(*_args):
        outcome["ended"] = True
        GLib.timeout_add(100, Gtk.main_quit)

    window.connect("drag-data-get", data_get)
    window.connect("drag-end", ended)

    def start():
        targets = Gtk.TargetList.new([Gtk.TargetEntry.new("text/uri-list", 0, 0)])
        context = window.drag_begin_with_coordinates(targets, Gdk.DragAction.COPY, 1, None, -1, -1)
        pointer = Gdk.Display.get_default().get_default_seat().get_pointer()
        steps = [(x - 30, y - 30), (x - 15, y - 15), (x, y), (x, y)]
        if leave:
            steps += [home, home]

        def step():
            if steps:
                pointer.warp(screen, *steps.pop(0))
                return True
            if leave:
                Gdk.drag_abort(context, Gdk.CURRENT_TIME)
                ended()
            else:
                Gdk.drag_drop(context, Gdk.CURRENT_TIME)
            return False

        GLib.timeout_add(250, step)
        return False

    GLib.timeout_add(500, start)
    GLib.timeout_add(20000, Gtk.main_quit)
    Gtk.main()
    return 0 if outcome["ended"] else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
