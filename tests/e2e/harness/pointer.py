"""The real pointer on the test's display: clicks and drags that the program
gets from the X server, as it gets the user's (a real user gesture, which the
inspector's emulation cannot give a frame of another origin).

A page element is found on the screen from its box in the page (read
through the inspector) and the place of the page's view in the main window:
the tab views lie below the bar, at the window's left edge, so a tab page's
point (x, y) is at the window's origin plus (x, bar height + y).
"""

import json
import subprocess
import time

from . import screen, x11
from .app import BAR_URL, TITLE


def _xdotool(display: str, *args: str) -> None:
    subprocess.run(["xdotool", *args], env={"DISPLAY": display}, check=True,
                   capture_output=True, timeout=10)


def main_window(display: str) -> int:
    [window] = x11.wait_for_windows(display, TITLE)
    return window


def page_origin(telvo, display: str, url: str) -> tuple[int, int]:
    """Where the top left corner of the page at url is on the screen."""
    x, y = screen.window_origin(display, main_window(display))
    if url == BAR_URL:
        return x, y
    return x, y + telvo.evaluate(BAR_URL, "innerHeight")


def element_centre(telvo, display: str, url: str, selector: str) -> tuple[int, int]:
    """The screen point at the centre of the first element that selector finds in
    the page at url (in its main frame: a frame's insides are the frame's own)."""
    box = telvo.evaluate(url, f"""(() => {{
        const box = document.querySelector({json.dumps(selector)}).getBoundingClientRect();
        return [box.left + box.width / 2, box.top + box.height / 2];
    }})()""")
    x, y = page_origin(telvo, display, url)
    return x + round(box[0]), y + round(box[1])


def move_to(display: str, x: int, y: int) -> None:
    """Moves the pointer to x, y and waits until it is there. xdotool's wait
    never ends when the pointer is there already: no motion comes."""
    place = subprocess.run(["xdotool", "getmouselocation", "--shell"], env={"DISPLAY": display},
                           check=True, capture_output=True, text=True, timeout=10).stdout
    fields = dict(line.split("=", 1) for line in place.split())
    if (int(fields["X"]), int(fields["Y"])) != (x, y):
        _xdotool(display, "mousemove", "--sync", str(x), str(y))


def click(display: str, x: int, y: int) -> None:
    """Moves the pointer to x, y and clicks the left button there."""
    move_to(display, x, y)
    _xdotool(display, "click", "1")


def drag(display: str, start: tuple[int, int], end: tuple[int, int], steps: int = 12,
         pause: float = 0.05, press: bool = True, release: bool = True) -> None:
    """Presses the left button at start, moves in steps to end and lets go there.

    GTK starts a drag only after the pointer has moved past a threshold with the
    button held, and a drop target learns of the drag from motion over it, so the
    way between the two points is walked, not jumped. Without press the button
    is taken to be held already; without release it stays held at the end, so
    that a second drag goes on with the same drag.
    """
    if press:
        move_to(display, *start)
        _xdotool(display, "mousedown", "1")
    try:
        for step in range(1, steps + 1):
            x = start[0] + (end[0] - start[0]) * step // steps
            y = start[1] + (end[1] - start[1]) * step // steps
            _xdotool(display, "mousemove", str(x), str(y))
            time.sleep(pause)
        # A last wiggle over the target: the drop goes where the last motion was.
        _xdotool(display, "mousemove", str(end[0] + 1), str(end[1]))
        time.sleep(pause)
        _xdotool(display, "mousemove", str(end[0]), str(end[1]))
        time.sleep(pause)
    finally:
        if release:
            _xdotool(display, "mouseup", "1")


def key(display: str, keys: str) -> None:
    """Types a key combination ("ctrl+v") to the window that has the focus."""
    _xdotool(display, "key", keys)


def key_down(display: str, key: str) -> None:
    """Presses the key without letting it go; pressed again, it repeats as a
    key held down does (a press with no release between)."""
    _xdotool(display, "keydown", key)


def key_up(display: str, key: str) -> None:
    _xdotool(display, "keyup", key)
