"""Looking at and poking the program's X11 windows on the test's Xvfb.

There is no window manager on the display: a toplevel that the program shows
is mapped at once and one it hides is unmapped. ``xdotool`` finds windows by
title; a close request (what a window manager sends when the user clicks the
close button) is a WM_PROTOCOLS client message with WM_DELETE_WINDOW, sent
here through libX11 with ctypes, which GTK turns into the window's
"delete-event". (``xdotool windowclose`` destroys the window instead, and
``wmctrl -c`` needs a window manager.)
"""

import ctypes
import ctypes.util
import subprocess
import time

from .bounds import APPEARS

_ClientMessage = 33
_NoEventMask = 0


class _XClientMessageEvent(ctypes.Structure):
    _fields_ = [
        ("type", ctypes.c_int),
        ("serial", ctypes.c_ulong),
        ("send_event", ctypes.c_int),
        ("display", ctypes.c_void_p),
        ("window", ctypes.c_ulong),
        ("message_type", ctypes.c_ulong),
        ("format", ctypes.c_int),
        ("data", ctypes.c_long * 5),
    ]


class _XEvent(ctypes.Union):
    _fields_ = [("xclient", _XClientMessageEvent), ("pad", ctypes.c_long * 24)]


def _libx11():
    lib = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
    lib.XOpenDisplay.restype = ctypes.c_void_p
    lib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    lib.XInternAtom.restype = ctypes.c_ulong
    lib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    lib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                               ctypes.POINTER(_XEvent)]
    lib.XFlush.argtypes = [ctypes.c_void_p]
    lib.XCloseDisplay.argtypes = [ctypes.c_void_p]
    return lib


def search(display: str, name: str, visible_only: bool = True) -> list[int]:
    """Ids of the windows whose title matches the regex name; with visible_only,
    only those that are mapped and viewable."""
    args = ["xdotool", "search"]
    if visible_only:
        args.append("--onlyvisible")
    args += ["--name", name]
    out = subprocess.run(args, env={"DISPLAY": display}, capture_output=True, text=True,
                         timeout=10)
    # Status 1 with no output: nothing matched.
    return [int(line) for line in out.stdout.split()]


def wait_for_windows(display: str, name: str, present: bool = True, timeout: float = APPEARS,
                     visible_only: bool = True) -> list[int]:
    """Waits until some window (present) or no window (not present) matches."""
    deadline = time.monotonic() + timeout
    while True:
        found = search(display, name, visible_only)
        if bool(found) == present:
            return found
        if time.monotonic() >= deadline:
            state = "visible " if visible_only else ""
            raise AssertionError(f"{state}windows named {name!r} on {display} after {timeout}s: "
                                 f"{found or 'none'}")
        time.sleep(0.05)


def map_state(display: str, window: int) -> str:
    """"IsViewable", "IsUnMapped" or "IsUnviewable", as xwininfo tells it."""
    out = subprocess.run(["xwininfo", "-display", display, "-id", str(window)],
                         capture_output=True, text=True, timeout=10, check=True).stdout
    for line in out.splitlines():
        if "Map State:" in line:
            return line.split(":", 1)[1].strip()
    raise AssertionError(f"xwininfo printed no map state for {window}:\n{out}")


def geometry(display: str, window: int) -> tuple[int, int]:
    """The window's width and height in pixels (xwininfo)."""
    out = subprocess.run(["xwininfo", "-display", display, "-id", str(window)],
                         capture_output=True, text=True, timeout=10, check=True).stdout
    size = {}
    for line in out.splitlines():
        key, _, value = line.strip().partition(":")
        if key in ("Width", "Height"):
            size[key] = int(value)
    return size["Width"], size["Height"]


def properties(display: str, window: int) -> str:
    """The window's properties as xprop prints them (WM_NORMAL_HINTS, _MOTIF_WM_HINTS, ...)."""
    return subprocess.run(["xprop", "-display", display, "-id", str(window)],
                          capture_output=True, text=True, timeout=10, check=True).stdout


def resize(display: str, window: int, width: int, height: int) -> None:
    """Asks for a new window size, as a user dragging its corner would."""
    subprocess.run(["xdotool", "windowsize", str(window), str(width), str(height)],
                   env={"DISPLAY": display}, check=True, capture_output=True, timeout=10)


def activate(display: str, window: int) -> None:
    """Asks the window manager to raise, map and focus the window (_NET_ACTIVE_WINDOW)."""
    subprocess.run(["xdotool", "windowactivate", "--sync", str(window)],
                   env={"DISPLAY": display}, check=True, capture_output=True, timeout=10)


def request_close(display: str, window: int) -> None:
    """Sends the window a WM_DELETE_WINDOW close request, as a window manager does."""
    lib = _libx11()
    dpy = lib.XOpenDisplay(display.encode())
    if not dpy:
        raise AssertionError(f"cannot open display {display}")
    try:
        event = _XEvent()
        event.xclient.type = _ClientMessage
        event.xclient.window = window
        event.xclient.message_type = lib.XInternAtom(dpy, b"WM_PROTOCOLS", False)
        event.xclient.format = 32
        event.xclient.data[0] = lib.XInternAtom(dpy, b"WM_DELETE_WINDOW", False)
        event.xclient.data[1] = 0  # CurrentTime
        if not lib.XSendEvent(dpy, window, False, _NoEventMask, ctypes.byref(event)):
            raise AssertionError(f"XSendEvent to {window} failed")
        lib.XFlush(dpy)
    finally:
        lib.XCloseDisplay(dpy)
