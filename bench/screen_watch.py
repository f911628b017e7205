"""Watching the screen of an X display for the window benchmarks: grabs of a region, the box where two grabs
differ, the box of a colour, and key presses sent through the XTEST extension (no process per key).

Grabs come from the X server's own framebuffer, so a change counts once the terminal has put it on the screen,
whatever road its pixels took.
"""
import time

from Xlib import X, XK, display as xdisplay
from Xlib.ext import xtest


class Screen:
    def __init__(self, name):
        self.display = xdisplay.Display(name)
        self.root = self.display.screen().root
        geometry = self.root.get_geometry()
        self.width, self.height = geometry.width, geometry.height

    def grab(self, box=None):
        x, y, w, h = box or (0, 0, self.width, self.height)
        return self.root.get_image(x, y, w, h, X.ZPixmap, 0xFFFFFFFF).data

    def key(self, keysym_name, modifiers=()):
        """Presses and lets go of a key (with modifier keys held), and waits until the server has them."""
        codes = [self.display.keysym_to_keycode(XK.string_to_keysym(m)) for m in modifiers]
        code = self.display.keysym_to_keycode(XK.string_to_keysym(keysym_name))
        for modifier in codes:
            xtest.fake_input(self.display, X.KeyPress, modifier)
        xtest.fake_input(self.display, X.KeyPress, code)
        xtest.fake_input(self.display, X.KeyRelease, code)
        for modifier in reversed(codes):
            xtest.fake_input(self.display, X.KeyRelease, modifier)
        self.display.sync()

    def pointer_to(self, x, y):
        xtest.fake_input(self.display, X.MotionNotify, x=x, y=y)
        self.display.sync()

    def close(self):
        self.display.close()


def changed_box(before, after, width, pad=0, bounds=None):
    """The box (x, y, w, h) of the pixels that differ between two grabs of one region `width` pixels wide,
    grown by `pad` and clipped to `bounds` (w, h); None when they are equal."""
    if before == after:
        return None
    stride = width * 4
    rows = [y for y in range(len(after) // stride)
            if before[y * stride:(y + 1) * stride] != after[y * stride:(y + 1) * stride]]
    xs = []
    for y in rows:
        line_a, line_b = before[y * stride:(y + 1) * stride], after[y * stride:(y + 1) * stride]
        xs.extend(x for x in range(width) if line_a[x * 4:x * 4 + 3] != line_b[x * 4:x * 4 + 3])
    if not xs:
        xs = [0, width - 1]
    x0, x1, y0, y1 = min(xs) - pad, max(xs) + pad, rows[0] - pad, rows[-1] + pad
    if bounds:
        x0, y0, x1, y1 = max(0, x0), max(0, y0), min(bounds[0] - 1, x1), min(bounds[1] - 1, y1)
    return x0, y0, x1 - x0 + 1, y1 - y0 + 1


def colour_box(image, width, test, step=2):
    """The box of the pixels for which test(r, g, b) holds, sampling every `step`th pixel; None without any."""
    stride = width * 4
    found = None
    for y in range(0, len(image) // stride, step):
        row = image[y * stride:(y + 1) * stride]
        for x in range(0, width, step):
            b, g, r = row[x * 4], row[x * 4 + 1], row[x * 4 + 2]
            if test(r, g, b):
                if found is None:
                    found = [x, y, x, y]
                else:
                    found = [min(found[0], x), min(found[1], y), max(found[2], x), max(found[3], y)]
    if found is None:
        return None
    return found[0], found[1], found[2] - found[0] + 1, found[3] - found[1] + 1


def wait_change(screen, box, baseline, timeout):
    """Grabs `box` until it differs from `baseline`: (time of that grab, the grab), or (None, None)."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        image = screen.grab(box)
        if image != baseline:
            return time.monotonic(), image
    return None, None
