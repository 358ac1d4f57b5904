"""Reading the screen: pixels of a screenshot, and screenshots taken once a
page has been painted (WebKit paints a little after a page's load)."""

import re
import subprocess
import time
from pathlib import Path

from .bounds import APPEARS


def pixel(png: Path, x: int, y: int) -> tuple[int, int, int]:
    """The colour of one pixel of a screenshot."""
    out = subprocess.run(["convert", str(png), "-crop", f"1x1+{x}+{y}", "-depth", "8", "txt:-"],
                         capture_output=True, text=True, check=True, timeout=10).stdout
    return tuple(int(v) for v in re.search(r"\((\d+),(\d+),(\d+)", out).groups())


def window_origin(display: str, window: int) -> tuple[int, int]:
    """Where the window's top left corner is on the screen."""
    geometry = subprocess.run(["xdotool", "getwindowgeometry", "--shell", str(window)],
                              env={"DISPLAY": display}, capture_output=True, text=True,
                              check=True, timeout=10).stdout
    return (int(re.search(r"^X=(-?\d+)$", geometry, re.M)[1]),
            int(re.search(r"^Y=(-?\d+)$", geometry, re.M)[1]))


def screenshot_showing(e2e, name: str, x: int, y: int, colour: tuple[int, int, int],
                       timeout: float = APPEARS) -> Path:
    """Screenshots until the screen pixel x, y has the colour; the last one."""
    deadline = time.monotonic() + timeout
    while True:
        png = e2e.screenshot(name)
        seen = pixel(png, x, y)
        if seen == colour:
            return png
        assert time.monotonic() < deadline, f"pixel {x},{y} is {seen}, not {colour}: {png}"
        time.sleep(0.2)
