"""A private D-Bus session bus for one test.

The bus activates only the services whose ".service" files a test puts into
``services`` (empty at the start): nothing of the machine's own session
services (a keyring, the accessibility bus, portals) is started behind the
test's back, with the runner's home folder. A fake that stands for such a
service claims its name itself (harness/keyring.py). Activated services get
the environment the bus was started with: the test's home folders.
"""

import subprocess
from pathlib import Path

from .processes import kill_pid

_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <servicedir>{services}</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


class SessionBus:
    def __init__(self, folder: Path):
        self.folder = folder
        self.services = folder / "services"
        self.address: str | None = None
        self.pid: int | None = None

    def start(self, env: dict | None = None) -> None:
        """Starts the daemon; env is the environment it and what it activates get."""
        self.services.mkdir(parents=True, exist_ok=True)
        config = self.folder / "session.conf"
        config.write_text(_CONFIG.format(services=self.services))
        out = subprocess.run(
            ["dbus-daemon", f"--config-file={config}", "--fork", "--print-address=1",
             "--print-pid=1"],
            check=True,
            capture_output=True,
            text=True,
            timeout=10,
            env=env,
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
