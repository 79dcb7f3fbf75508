#!/usr/bin/python3
"""Walks a running ミルネ installer through its pages as a person would, with
the keyboard (xdotool), over an earlier install: the "already installed"
question answered はい, the welcome page, the components page with the
desktop shortcut ticked, the folder page, the installation and the finish
page, left with ミルネを起動する ticked. Saves a picture of each page in
SCREENSHOTS and fails naming the page that did not come. Debian's python3
with python3-pil (its ImageGrab reads the X display).

    DISPLAY=:N tests/wine/installer_pages.py SCREENSHOTS

A page is up once the window shows something new and holds still; the
finish page is known by the welcome page's picture along its left edge.
"""
import os
import subprocess
import sys
import time

from PIL import ImageGrab

TITLE = "^ミルネ セットアップ"
DEADLINE = 120  # seconds for any one page: enough for a machine four times slower than a quick one
SETTLE = 0.3  # a page that looks the same this far apart is drawn


class PageMissing(Exception):
    pass


def xdotool(*args):
    return subprocess.run(["xdotool", *args], capture_output=True, text=True).stdout


class Installer:
    """The installer's one visible window: the question first, then the
    wizard (X may give the wizard the question's window id again)."""

    def __init__(self, screenshots):
        self.screenshots = screenshots
        self.page = None  # the picture of the page last seen

    def window(self):
        found = xdotool("search", "--onlyvisible", "--name", TITLE).split()
        return found[-1] if found else None

    def grab(self):
        window = self.window()
        if not window:
            return None
        geometry = dict(line.split("=", 1) for line in xdotool("getwindowgeometry", "--shell", window).split()
                        if "=" in line)
        if not all(k in geometry for k in ("X", "Y", "WIDTH", "HEIGHT")):
            return None  # gone between the search and the question: a page is changing
        x, y, width, height = (int(geometry[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))
        return ImageGrab.grab(bbox=(x, y, x + width, y + height), xdisplay=os.environ["DISPLAY"])

    def wait_for_page(self, page, shows=lambda picture: True):
        """Waits until the window shows a new, settled picture that SHOWS
        accepts, and saves it as PAGE.png."""
        deadline = time.monotonic() + DEADLINE
        last = None
        while time.monotonic() < deadline:
            picture = self.grab()
            if picture and same(picture, last) and not same(picture, self.page) and shows(picture):
                self.page = picture
                picture.save(os.path.join(self.screenshots, page + ".png"))
                return picture
            last = picture
            time.sleep(SETTLE)
        raise PageMissing(f"{page}: the page did not appear within {DEADLINE} s")

    def press(self, *keys):
        deadline = time.monotonic() + DEADLINE
        window = self.window()
        while not window and time.monotonic() < deadline:
            time.sleep(SETTLE)
            window = self.window()
        if not window:
            raise PageMissing(f"no window to press {' '.join(keys)} in")
        xdotool("windowfocus", window)
        xdotool("key", "--delay", "100", *keys)


def same(one, other):
    return other is not None and one.size == other.size and one.tobytes() == other.tobytes()


def left_edge(picture):
    """The wizard picture beside the welcome and finish pages."""
    return picture.crop((0, 0, 16, picture.height * 3 // 4))


def walk(installer):
    installer.wait_for_page("1-question")
    # はい by its letter: a Return that closes the question reached the
    # welcome page too, now and then, and skipped it.
    installer.press("y")

    try:
        welcome = installer.wait_for_page("2-welcome")
    except PageMissing as missing:
        raise PageMissing(f"{missing} (was 1-question.png the question? it comes only over an earlier install)")
    installer.press("Return")  # 次へ

    installer.wait_for_page("3-components")
    installer.press("Down", "space")  # the tree has the focus: its second item, the desktop shortcut, ticked
    installer.wait_for_page("4-components-desktop")
    installer.press("Return")

    installer.wait_for_page("5-folder")
    installer.press("Return")  # インストール

    installer.wait_for_page("6-finish", shows=lambda picture: same(left_edge(picture), left_edge(welcome)))
    installer.press("Return")  # 完了, with ミルネを起動する ticked


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    os.makedirs(sys.argv[1], exist_ok=True)
    try:
        walk(Installer(sys.argv[1]))
    except PageMissing as missing:
        sys.exit(f"installer_pages: {missing}")
    print(f"installer_pages: every page seen, pictures in {sys.argv[1]}")


if __name__ == "__main__":
    main()
