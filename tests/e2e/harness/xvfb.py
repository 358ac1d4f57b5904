"""An Xvfb display for one test."""

import os
import subprocess
from pathlib import Path

from .processes import terminate


class Display:
    def __init__(self, width: int = 1600, height: int = 1000, depth: int = 24,
                 dpi: int | None = None):
        self.width, self.height, self.depth, self.dpi = width, height, depth, dpi
        self.proc: subprocess.Popen | None = None
        self.number: int | None = None

    @property
    def name(self) -> str:
        return f":{self.number}"

    def start(self, log_path: Path) -> None:
        read_fd, write_fd = os.pipe()
        args = ["Xvfb", "-displayfd", str(write_fd), "-nolisten", "tcp",
                "-screen", "0", f"{self.width}x{self.height}x{self.depth}"]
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

    def stop(self) -> None:
        if self.proc is not None:
            terminate(self.proc)
            self.proc = None

    def env(self) -> dict:
        return {"DISPLAY": self.name}

    def screenshot(self, path: Path) -> Path:
        subprocess.run(["import", "-window", "root", "-display", self.name, str(path)],
                       check=True, capture_output=True, timeout=30)
        return path
