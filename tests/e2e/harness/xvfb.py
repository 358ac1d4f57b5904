"""An Xvfb display for one test.

GTK 3 takes the screen resolution (gdk_screen_get_resolution) from the
XSETTINGS "Xft/DPI" of a settings daemon, else from the "Xft.dpi" X resource,
else 96; the X screen's own size in millimetres (Xvfb -dpi) is not used. With
a dpi, the display gets both: Xvfb -dpi and the resource, merged into the
root window's RESOURCE_MANAGER with xrdb. Xvfb runs with -noreset: by default
an X server resets when its last client disconnects, which drops that
resource (xrdb itself is such a last client).

Display numbers: runs side by side (CI's shards, another developer's run) each
have their own PID and network namespaces but share /tmp, where an X server
keeps its socket and lock file. A server's lock names its PID, which means
nothing in another PID namespace, so Xvfb's own choice (-displayfd alone)
can take a number that another run's server holds. Each display therefore
first takes an flock on a file of its own number in /tmp (an flock is on the
file, whatever namespace holds it, and goes with the process that held it),
from a range the usual X servers stay below, and starts Xvfb on that number.
Whatever an X server left in /tmp for a number whose flock is free was left
by a run that is over.
"""

import fcntl
import os
import subprocess
import time
from pathlib import Path

from .processes import terminate

_SHARED_TMP = Path("/tmp")
_NUMBERS = range(600, 1600)


def _reserve_number():
    """A display number and the open lock file that holds it for this process."""
    for number in _NUMBERS:
        lock = open(_SHARED_TMP / f".telvo-e2e-display-{number}.lock", "a")
        try:
            fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            lock.close()
            continue
        for left in (_SHARED_TMP / f".X{number}-lock", _SHARED_TMP / ".X11-unix" / f"X{number}"):
            left.unlink(missing_ok=True)
        return number, lock
    raise RuntimeError(f"no free display number in {_NUMBERS}")


class Display:
    def __init__(self, width: int = 1600, height: int = 1000, depth: int = 24,
                 dpi: int | None = None, window_manager: bool = False):
        self.width, self.height, self.depth, self.dpi = width, height, depth, dpi
        self.window_manager = window_manager
        self.proc: subprocess.Popen | None = None
        self.wm: subprocess.Popen | None = None
        self.number: int | None = None
        self._number_lock = None

    @property
    def name(self) -> str:
        return f":{self.number}"

    def start(self, log_path: Path) -> None:
        number, self._number_lock = _reserve_number()
        read_fd, write_fd = os.pipe()
        args = ["Xvfb", f":{number}", "-displayfd", str(write_fd), "-nolisten", "tcp",
                "-noreset", "-screen", "0", f"{self.width}x{self.height}x{self.depth}"]
        if self.dpi is not None:
            args += ["-dpi", str(self.dpi)]
        with open(log_path, "wb") as log:
            self.proc = subprocess.Popen(args, pass_fds=(write_fd,), stdout=log,
                                         stderr=subprocess.STDOUT,
                                         stdin=subprocess.DEVNULL)
        os.close(write_fd)
        # Xvfb writes the display number once it accepts clients; EOF means it died.
        with os.fdopen(read_fd, "rb") as pipe:
            line = pipe.readline()
        if not line.strip():
            self.stop()
            raise RuntimeError(f"Xvfb did not start; see {log_path}")
        self.number = int(line)
        if self.dpi is not None:
            subprocess.run(["xrdb", "-display", self.name, "-nocpp", "-merge"],
                           input=f"Xft.dpi: {self.dpi}\n", text=True, check=True,
                           capture_output=True, timeout=10)
        if self.window_manager:
            self._start_window_manager(log_path)

    def _start_window_manager(self, log_path: Path) -> None:
        """Openbox with its defaults: maximising, minimising and activating
        windows need a window manager; without one they are only requests."""
        with open(log_path, "ab") as log:
            self.wm = subprocess.Popen(
                ["openbox", "--sm-disable"], env={**os.environ, "DISPLAY": self.name},
                stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        # Openbox has taken over once it owns the screen's WM selection.
        deadline = time.monotonic() + 10
        while subprocess.run(["xprop", "-display", self.name, "-root", "_NET_SUPPORTING_WM_CHECK"],
                             capture_output=True, text=True).stdout.find("window id") < 0:
            if time.monotonic() > deadline or self.wm.poll() is not None:
                raise RuntimeError(f"openbox did not start; see {log_path}")
            time.sleep(0.05)

    def stop(self) -> None:
        if self.wm is not None:
            terminate(self.wm)
            self.wm = None
        if self.proc is not None:
            terminate(self.proc)
            self.proc = None
        if self._number_lock is not None:
            self._number_lock.close()
            self._number_lock = None

    def env(self) -> dict:
        return {"DISPLAY": self.name}

    def screenshot(self, path: Path) -> Path:
        subprocess.run(["import", "-window", "root", "-display", self.name, str(path)],
                       check=True, capture_output=True, timeout=30)
        return path
