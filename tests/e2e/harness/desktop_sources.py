"""Other programs of the desktop that hand the program data: a window to drag
files from (drag_source_window.py) and the clipboard's owner (xclip, or
clipboard_owner_window.py for several targets at once).

    source = DragSource(e2e, [path.as_uri()], at=(1350, 300))
    pointer.drag(e2e.display.name, source.centre, target)
    source.wait_for("end")

    ClipboardOwner(e2e).put(png_bytes, "image/png")
    FormatsOwner(e2e, {"text/html": b"<b>x</b>", "UTF8_STRING": b"x"})

read_clipboard(e2e, "TARGETS") reads what the clipboard holds, as another
program would.
"""

import queue
import subprocess
import sys
import threading
import time
from pathlib import Path

from .bounds import APPEARS
from .processes import terminate

_WINDOW_SCRIPT = Path(__file__).with_name("drag_source_window.py")
_OWNER_SCRIPT = Path(__file__).with_name("clipboard_owner_window.py")


def read_clipboard(e2e, target: str) -> bytes:
    """The clipboard's data for target, as xclip reads it (b"" for none)."""
    return subprocess.run(["xclip", "-selection", "clipboard", "-t", target, "-o"],
                          env={**e2e.display.env(), "PATH": "/usr/bin:/bin"},
                          capture_output=True, timeout=10).stdout


class DragSource:
    """The drag source window, on the test's display until teardown."""

    SIZE = (160, 120)

    def __init__(self, e2e, uris: list[str], at: tuple[int, int]):
        self.at = at
        self._lines: queue.Queue = queue.Queue()
        self.seen: list[str] = []
        env = {**e2e.base_env(), "GDK_BACKEND": "x11"}
        self._proc = subprocess.Popen(
            [sys.executable, str(_WINDOW_SCRIPT), str(at[0]), str(at[1]), *uris], env=env,
            stdout=subprocess.PIPE, stderr=open(e2e.artifacts / "drag-source.log", "wb"),
            text=True)
        e2e.on_teardown(terminate, self._proc)
        threading.Thread(target=self._read, daemon=True).start()
        self.wait_for("ready")

    def _read(self) -> None:
        for line in self._proc.stdout:
            self._lines.put(line.strip())

    @property
    def centre(self) -> tuple[int, int]:
        return self.at[0] + self.SIZE[0] // 2, self.at[1] + self.SIZE[1] // 2

    def wait_for(self, line: str, timeout: float = APPEARS) -> None:
        """Waits until the window has printed line (again, after what was seen)."""
        deadline = time.monotonic() + timeout
        while True:
            try:
                got = self._lines.get(timeout=max(0.0, deadline - time.monotonic()))
            except queue.Empty:
                raise AssertionError(f"drag source: no {line!r}, saw {self.seen}") from None
            self.seen.append(got)
            if got == line:
                return


class ClipboardOwner:
    """xclip holding the clipboard selection, in the foreground, until another
    owner takes it or teardown ends it."""

    def __init__(self, e2e):
        self._e2e = e2e
        self._proc: subprocess.Popen | None = None

    def put(self, data: bytes, mime: str) -> None:
        self.stop()
        self._proc = subprocess.Popen(
            ["xclip", "-quiet", "-selection", "clipboard", "-t", mime, "-i"],
            env={**self._e2e.display.env(), "PATH": "/usr/bin:/bin"}, stdin=subprocess.PIPE,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self._e2e.on_teardown(terminate, self._proc)
        self._proc.stdin.write(data)
        self._proc.stdin.close()
        # xclip owns the selection once it answers a request for it.
        deadline = time.monotonic() + 10
        while subprocess.run(["xclip", "-selection", "clipboard", "-t", "TARGETS", "-o"],
                             env={**self._e2e.display.env(), "PATH": "/usr/bin:/bin"},
                             capture_output=True, timeout=5).stdout.find(mime.encode()) < 0:
            assert time.monotonic() < deadline, "xclip did not take the clipboard"
            time.sleep(0.05)

    def stop(self) -> None:
        if self._proc is not None:
            terminate(self._proc)
            self._proc = None


class FormatsOwner:
    """A program that owns the clipboard with one target per entry of
    formats (target name to bytes) until another owner takes it."""

    def __init__(self, e2e, formats: dict[str, bytes]):
        arguments = []
        for number, (name, data) in enumerate(formats.items()):
            path = e2e.scratch / f"clipboard-format-{number}"
            path.write_bytes(data)
            arguments.append(f"{name}={path}")
        env = {**e2e.base_env(), "GDK_BACKEND": "x11"}
        self._proc = subprocess.Popen(
            [sys.executable, str(_OWNER_SCRIPT), *arguments], env=env, stdout=subprocess.PIPE,
            stderr=open(e2e.artifacts / "clipboard-owner.log", "wb"), text=True)
        e2e.on_teardown(terminate, self._proc)
        line = self._proc.stdout.readline().strip()
        assert line == "ready", f"clipboard owner: {line!r}"
