"""The frameless main window as a desktop window, under a real window manager:
resized by its edges and corners (never below its minimum, not at all while
maximised), a maximise button that shows the window's state, no browser menu
on the bar, and a test-mode bar that stays readable whatever the CRM's colours.
"""

import ctypes
import ctypes.util
import json
import re
import subprocess
import time

import pytest

from harness import screen, x11
from harness.app import (BAR_URL, PRODUCTION_URL, SETUP_DONE, TEST_TITLE, TEST_URL, TITLE,
                         wait_for, wait_for_value)
from harness.fake_crm import Response

SCREEN = (1600, 1000)  # the test display's size
MINIMUM = (900, 600)


def xdotool(display: str, *args: str) -> None:
    subprocess.run(["xdotool", *args], env={"DISPLAY": display}, check=True,
                   capture_output=True, timeout=10)


def press_and_drag(display: str, start: tuple[int, int], by: tuple[int, int]) -> None:
    """Presses the left button at start, walks the pointer by the offset in
    steps (the window manager takes over the pointer a moment after the press)
    and lets go there."""
    xdotool(display, "mousemove", "--sync", str(start[0]), str(start[1]))
    xdotool(display, "mousedown", "1")
    try:
        time.sleep(0.2)
        steps = 10
        for step in range(1, steps + 1):
            xdotool(display, "mousemove", str(start[0] + by[0] * step // steps),
                    str(start[1] + by[1] * step // steps))
            time.sleep(0.05)
    finally:
        xdotool(display, "mouseup", "1")


def started(e2e, args=(), **env):
    telvo = e2e.start(list(args), env={"TELVO_LOG": "debug", **env}, inspector=True)
    telvo.wait_for_log(SETUP_DONE)
    [window] = x11.wait_for_windows(e2e.display.name, TEST_TITLE if "--test" in args else TITLE)
    wait_for_value(telvo, BAR_URL, "document.readyState", "complete")
    # The bar has applied its start payload once it has asked for the
    # maximise state.
    wait_for_value(telvo, BAR_URL, "document.getElementById('maximize').dataset.maximized", "0")
    return telvo, window


def size(e2e, window: int) -> tuple[int, int]:
    return x11.geometry(e2e.display.name, window)


def wait_for_size(e2e, window: int, expected: tuple[int, int], what: str) -> None:
    wait_for(lambda: size(e2e, window), expected, what)


# The page remembers where it was pressed, so a press that an edge did not
# take can be told apart from one that never came.
RECORD_PRESSES = ("window.__presses = [];"
                  "document.addEventListener('mousedown', (e) =>"
                  "  __presses.push([e.clientX, e.clientY]), true); null")


@pytest.mark.display(window_manager=True)
def test_edges_and_corners_resize_the_window_down_to_its_minimum(e2e):
    telvo, window = started(e2e)
    display = e2e.display.name
    wait_for_value(telvo, PRODUCTION_URL, "document.readyState", "complete")
    assert size(e2e, window) == (1280, 820)
    e2e.screenshot("window-1280x820")
    telvo.evaluate(PRODUCTION_URL, RECORD_PRESSES)

    # Where to press, as a point of the window of its current size; by how
    # much to drag; the size that follows.
    cases = [
        ("right edge", lambda w, h: (w - 2, h // 2), (120, 0), (1400, 820)),
        ("bottom-right corner", lambda w, h: (w - 2, h - 2), (-200, -120), (1200, 700)),
        ("bottom edge", lambda w, h: (w // 2, h - 1), (0, 60), (1200, 760)),
        ("bottom-right corner along the bottom", lambda w, h: (w - 12, h - 3), (-100, -40),
         (1100, 720)),
        ("bottom-right corner along the right", lambda w, h: (w - 3, h - 12), (40, 30),
         (1140, 750)),
        ("right edge past the minimum", lambda w, h: (w - 1, h // 2), (-1000, 0), (900, 750)),
        ("bottom-right corner past the minimum", lambda w, h: (w - 2, h - 2), (-300, -400),
         MINIMUM),
    ]
    for what, at, by, expected in cases:
        x, y = screen.window_origin(display, window)
        px, py = at(*size(e2e, window))
        press_and_drag(display, (x + px, y + py), by)
        wait_for_size(e2e, window, expected, what)
        # The window moved nowhere: only its right and bottom sides followed.
        assert screen.window_origin(display, window) == (x, y), what
    # The edges took every press; none reached the page below them.
    assert telvo.evaluate(PRODUCTION_URL, "__presses") == []
    assert len(re.findall(r"DEBUG pencere boyutlandırma başladı edge=", telvo.log_text())) == len(
        cases)
    # The pages follow the window: the CRM tab fills what the bar leaves.
    wait_for_value(telvo, PRODUCTION_URL, "[innerWidth, innerHeight]", [900, 600 - 36])
    e2e.screenshot("window-900x600")


@pytest.mark.display(window_manager=True)
def test_left_and_top_edges_move_the_opposite_side(e2e):
    telvo, window = started(e2e)
    display = e2e.display.name
    xdotool(display, "windowmove", "--sync", str(window), "200", "100")
    wait_for(lambda: screen.window_origin(display, window), (200, 100), "window moved")
    for what, at, by, size_after, origin_after in [
        ("left edge", (1, 400), (-100, 0), (1380, 820), (100, 100)),
        ("top-left corner", (2, 2), (50, 40), (1330, 780), (150, 140)),
        ("top edge", (600, 0), (0, -100), (1330, 880), (150, 40)),
    ]:
        x, y = screen.window_origin(display, window)
        press_and_drag(display, (x + at[0], y + at[1]), by)
        wait_for_size(e2e, window, size_after, what)
        assert screen.window_origin(display, window) == origin_after, what


@pytest.mark.display(window_manager=True)
def test_maximised_window_has_no_active_edges_and_shows_the_restore_icon(e2e):
    telvo, window = started(e2e)
    display = e2e.display.name
    wait_for_value(telvo, PRODUCTION_URL, "document.readyState", "complete")
    icon = "[...document.querySelectorAll('#maximize svg path')].length"
    assert telvo.evaluate(BAR_URL, icon) == 1

    # The user clicks the maximise button.
    def click_maximise():
        box = telvo.evaluate(BAR_URL, "(() => { const r = document.getElementById('maximize')"
                                      ".getBoundingClientRect();"
                                      " return [r.left + r.width / 2, r.top + r.height / 2]; })()")
        x, y = screen.window_origin(display, window)
        xdotool(display, "mousemove", "--sync", str(x + round(box[0])), str(y + round(box[1])))
        xdotool(display, "click", "1")

    click_maximise()
    wait_for_size(e2e, window, SCREEN, "maximised")
    wait_for_value(telvo, BAR_URL, icon, 2)  # two overlapping squares
    assert telvo.evaluate(BAR_URL, "document.getElementById('maximize').title") == "Önceki boyut"
    wait_for_value(telvo, PRODUCTION_URL, "innerWidth", SCREEN[0])
    screen.screenshot_showing(e2e, "window-maximised", 2, 2, (16, 16, 16))

    # A press on the right and bottom edges of the screen reaches the page
    # below: nothing there resizes the window.
    telvo.evaluate(PRODUCTION_URL, RECORD_PRESSES)
    bar_height = telvo.evaluate(BAR_URL, "innerHeight")
    for press, by in [((SCREEN[0] - 1, 500), (-200, 0)),
                      ((SCREEN[0] - 2, SCREEN[1] - 2), (-200, -200)),
                      ((800, SCREEN[1] - 1), (0, -150))]:
        press_and_drag(display, press, by)
        wait_for(lambda: telvo.evaluate(PRODUCTION_URL, "__presses.at(-1)"),
                 [press[0], press[1] - bar_height], f"press at {press} reached the page")
    assert size(e2e, window) == SCREEN
    assert telvo.invoke(BAR_URL, "win_is_maximized") == {"ok": True}
    assert "pencere boyutlandırma başladı" not in telvo.log_text()

    # Restored, the window has its square icon and its edges back.
    click_maximise()
    wait_for_size(e2e, window, (1280, 820), "restored")
    wait_for_value(telvo, BAR_URL, icon, 1)
    x, y = screen.window_origin(display, window)
    press_and_drag(display, (x + 1278, y + 400), (100, 0))
    wait_for_size(e2e, window, (1380, 820), "resized after the restore")


# ---------------------------------------------------------------------------
# Menus: the mapped windows that the X server shows as popup menus.

class _WindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int),
                ("height", ctypes.c_int), ("border_width", ctypes.c_int),
                ("depth", ctypes.c_int), ("visual", ctypes.c_void_p), ("root", ctypes.c_ulong),
                ("class_", ctypes.c_int), ("bit_gravity", ctypes.c_int),
                ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int),
                ("backing_planes", ctypes.c_ulong), ("backing_pixel", ctypes.c_ulong),
                ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong),
                ("map_installed", ctypes.c_int), ("map_state", ctypes.c_int),
                ("all_event_masks", ctypes.c_long), ("your_event_mask", ctypes.c_long),
                ("do_not_propagate_mask", ctypes.c_long), ("override_redirect", ctypes.c_int),
                ("screen", ctypes.c_void_p)]


def _x11():
    lib = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
    lib.XOpenDisplay.restype = ctypes.c_void_p
    lib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    lib.XDefaultRootWindow.restype = ctypes.c_ulong
    lib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    lib.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                               ctypes.POINTER(ctypes.c_ulong),
                               ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                               ctypes.POINTER(ctypes.c_uint)]
    lib.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong,
                                         ctypes.POINTER(_WindowAttributes)]
    lib.XFree.argtypes = [ctypes.c_void_p]
    lib.XCloseDisplay.argtypes = [ctypes.c_void_p]
    return lib


_IS_VIEWABLE = 2


def override_redirect_windows(display: str) -> set[int]:
    """The mapped top-level windows that no window manager manages: menus,
    tooltips and the like."""
    lib = _x11()
    dpy = lib.XOpenDisplay(display.encode())
    assert dpy, f"cannot open display {display}"
    try:
        root, parent = ctypes.c_ulong(), ctypes.c_ulong()
        children = ctypes.POINTER(ctypes.c_ulong)()
        count = ctypes.c_uint()
        assert lib.XQueryTree(dpy, lib.XDefaultRootWindow(dpy), ctypes.byref(root),
                              ctypes.byref(parent), ctypes.byref(children), ctypes.byref(count))
        found = set()
        for i in range(count.value):
            attributes = _WindowAttributes()
            if (lib.XGetWindowAttributes(dpy, children[i], ctypes.byref(attributes))
                    and attributes.override_redirect
                    and attributes.map_state == _IS_VIEWABLE):
                found.add(children[i])
        if children:
            lib.XFree(children)
        return found
    finally:
        lib.XCloseDisplay(dpy)


def popup_menus(display: str) -> set[int]:
    """The mapped override-redirect windows that call themselves popup menus."""
    menus = set()
    for window in override_redirect_windows(display):
        kind = subprocess.run(["xprop", "-display", display, "-id", str(window),
                               "_NET_WM_WINDOW_TYPE"], capture_output=True, text=True,
                              timeout=10).stdout
        if "_NET_WM_WINDOW_TYPE_POPUP_MENU" in kind:
            menus.add(window)
    return menus


def right_click(display: str, x: int, y: int) -> None:
    xdotool(display, "mousemove", "--sync", str(x), str(y))
    xdotool(display, "click", "3")


def test_right_click_on_the_bar_shows_no_menu_while_the_crm_keeps_its_own(e2e):
    telvo, window = started(e2e, ["--test"], TELVO_URL=None)
    display = e2e.display.name
    wait_for_value(telvo, TEST_URL, "document.readyState", "complete")
    x, y = screen.window_origin(display, window)
    telvo.evaluate(BAR_URL, "window.__menus = 0;"
                            "document.addEventListener('contextmenu', () => __menus++); null")

    def point(selector: str, dx: int = 0) -> tuple[int, int]:
        box = telvo.evaluate(BAR_URL, f"(() => {{ const r = document.querySelector("
                                      f"{json.dumps(selector)}).getBoundingClientRect();"
                                      f" return [r.left + r.width / 2, r.top + r.height / 2];"
                                      f" }})()")
        return x + round(box[0]) + dx, y + round(box[1])

    before = popup_menus(display)
    spots = [("free space of the bar", point(".btn--new-tab", dx=60)),
             ("navigation button", point("[data-cmd='nav_reload']")),
             ("CRM tab", point("[data-tab-id='crm']")),
             ("window control", point("[data-cmd='win_minimize']"))]
    for count, (what, (px, py)) in enumerate(spots, start=1):
        right_click(display, px, py)
        # The page has had the click, and a command sent after it has come
        # back: WebKit asks for its menu before that answer.
        wait_for_value(telvo, BAR_URL, "__menus", count)
        assert telvo.invoke(BAR_URL, "win_is_maximized") == {"ok": False}
        assert popup_menus(display) == before, what

    # The chat tab's right-click still opens the colour strip, menu-less.
    right_click(display, *point("[data-tab-id='chat']"))
    wait_for_value(telvo, BAR_URL, "document.getElementById('palette').hidden", False)
    assert telvo.invoke(BAR_URL, "win_is_maximized") == {"ok": False}
    assert popup_menus(display) == before
    e2e.screenshot("bar-right-clicked")

    # The CRM page keeps WebKit's menu: the same look finds it there.
    right_click(display, x + 640, y + 400)
    menus = wait_for(lambda: popup_menus(display), lambda found: found - before,
                     "menu of the CRM page")
    assert len(menus - before) == 1
    xdotool(display, "key", "Escape")
    wait_for(lambda: popup_menus(display), before, "menu closed")


# ---------------------------------------------------------------------------
# Test mode under a light CRM theme.

LIGHT_CRM = Response(body=(
    "<!doctype html><html class=theme-light><head><meta charset=utf-8><title>Telvo CRM</title>"
    "<style>:root{--color-bg:#f8fafc;--color-panel:#ffffff;--color-border:#e2e8f0;"
    "--color-text:#0f172a;--color-text-muted:#64748b;--color-accent:#2563eb}"
    "body{background:var(--color-bg);color:var(--color-text)}</style></head>"
    "<body><h1>CRM</h1></body></html>"))


def luminance(rgb: tuple[int, int, int]) -> float:
    def channel(value: int) -> float:
        c = value / 255
        return c / 12.92 if c <= 0.03928 else ((c + 0.055) / 1.055) ** 2.4
    r, g, b = (channel(v) for v in rgb)
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


def contrast(a: tuple[int, int, int], b: tuple[int, int, int]) -> float:
    la, lb = luminance(a), luminance(b)
    return (max(la, lb) + 0.05) / (min(la, lb) + 0.05)


def rgb(css: str) -> tuple[int, int, int]:
    return tuple(int(v) for v in re.match(r"rgba?\((\d+), (\d+), (\d+)", css).groups())


TEST_BACKGROUND = (0x7c, 0x2d, 0x12)

# Text colour and the background it is drawn on, once the colour fades end.
LOOK = """(() => {
    document.getAnimations().forEach((a) => a.finish());
    const e = document.querySelector(%s);
    let background = null;
    for (let n = e; n && !background; n = n.parentElement) {
        const c = getComputedStyle(n).backgroundColor;
        if (!/^rgba\\(.*, 0\\)$/.test(c)) background = c;
    }
    return [getComputedStyle(e).color, background];
})()"""


def test_test_mode_bar_stays_readable_under_a_light_crm_theme(e2e):
    e2e.crm.route("/", LIGHT_CRM)
    telvo, window = started(e2e, ["--test"], TELVO_URL=None)
    display = e2e.display.name
    wait_for_value(telvo, BAR_URL, "document.documentElement.dataset.themeSource", "crm")
    assert telvo.evaluate(BAR_URL, "document.documentElement.style"
                                   ".getPropertyValue('--bar-text-muted')") == "#64748b"

    elements = ["body", "[data-cmd='nav_back']", "[data-cmd='win_close']", "#maximize",
                "[data-tab-id='crm'] .tab__title", "#env-badge"]
    looks = {selector: telvo.evaluate(BAR_URL, LOOK % json.dumps(selector)) for selector in elements}
    # The user points at a navigation button: it lights up, still readable.
    x, y = screen.window_origin(display, window)
    box = telvo.evaluate(BAR_URL, "(() => { const r = document.querySelector("
                                  "\"[data-cmd='nav_home']\").getBoundingClientRect();"
                                  " return [r.left + r.width / 2, r.top + r.height / 2]; })()")
    xdotool(display, "mousemove", "--sync", str(x + round(box[0])), str(y + round(box[1])))
    wait_for_value(telvo, BAR_URL, "document.querySelector(\"[data-cmd='nav_home']\")"
                                   ".matches(':hover')", True)
    looks["nav_home, pointed at"] = telvo.evaluate(BAR_URL, LOOK % json.dumps("[data-cmd='nav_home']"))

    assert rgb(looks["body"][1]) == TEST_BACKGROUND
    ratios = {what: round(contrast(rgb(text), rgb(background)), 2)
              for what, (text, background) in looks.items()}
    assert all(ratio >= 4.5 for ratio in ratios.values()), ratios
    screen.screenshot_showing(e2e, "test-mode-bar", x + 2, y + 2, TEST_BACKGROUND)
