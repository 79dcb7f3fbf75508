#!/usr/bin/python3
"""Photographs one screen rectangle of an X display once what is there has
been drawn: the picture holds more than one colour and two grabs in a row are
the same. Debian's python3 with python3-pil (its ImageGrab reads the X
display through XCB).

    DISPLAY=:N tests/wine/window_shot.py X Y WIDTH HEIGHT OUT.png [SECONDS]

Exits 1 when nothing settled within SECONDS (default 60).
"""
import os
import sys
import time

from PIL import ImageChops, ImageGrab


def main():
    x, y, width, height = (int(v) for v in sys.argv[1:5])
    out = sys.argv[5]
    deadline = time.monotonic() + (float(sys.argv[6]) if len(sys.argv) > 6 else 60)
    box = (x, y, x + width, y + height)
    last = None
    while time.monotonic() < deadline:
        shot = ImageGrab.grab(bbox=box, xdisplay=os.environ["DISPLAY"])
        drawn = shot.getcolors(maxcolors=1) is None  # None: more than one colour
        if drawn and last is not None and ImageChops.difference(shot, last).getbbox() is None:
            shot.save(out)
            return
        last = shot
        time.sleep(0.5)
    sys.exit(f"window_shot: the window at {box} did not settle")


if __name__ == "__main__":
    main()
