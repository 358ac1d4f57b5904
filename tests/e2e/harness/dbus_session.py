"""A private D-Bus session bus for one test."""

import subprocess

from .processes import kill_pid


class SessionBus:
    def __init__(self):
        self.address: str | None = None
        self.pid: int | None = None

    def start(self) -> None:
        out = subprocess.run(
            ["dbus-daemon", "--session", "--fork", "--print-address=1", "--print-pid=1"],
            check=True,
            capture_output=True,
            text=True,
            timeout=10,
        ).stdout.split()
        if len(out) != 2:
            raise RuntimeError(f"dbus-daemon printed {out!r}, expected an address and a pid")
        self.address, self.pid = out[0], int(out[1])

    def stop(self) -> None:
        if self.pid is not None:
            kill_pid(self.pid)
            self.pid = None

    def env(self) -> dict:
        return {"DBUS_SESSION_BUS_ADDRESS": self.address}

    def name_has_owner(self, name: str) -> bool:
        """Whether some connection on this bus owns the well-known name."""
        out = subprocess.run(
            [
                "dbus-send", f"--bus={self.address}", "--print-reply=literal",
                "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                "org.freedesktop.DBus.NameHasOwner", f"string:{name}",
            ],
            check=True, capture_output=True, text=True, timeout=10,
        ).stdout
        return out.split()[-1] == "true"
