"""A real gnome-keyring Secret Service on the test's private session bus.

``gnome-keyring-daemon --foreground --unlock --components=secrets`` with the
test's home folders: it reads the password from its standard input, creates
the "login" keyring under ``$XDG_DATA_HOME/keyrings`` (the default
collection), unlocks it, and owns ``org.freedesktop.secrets`` on the bus, so
that nothing asks for a password. Items are written and read with
``secret-tool`` (Debian package libsecret-tools). The daemon gets a runtime
folder of its own with a short path for its control socket (a Unix socket
path has at most 107 bytes; the test's home folder can be deeper); the
program reaches the keyring over D-Bus only.

Without this fake the private bus has no Secret Service at all (it activates
nothing, harness/dbus_session.py).
"""

import shutil
import subprocess
import tempfile
import time
from pathlib import Path

from .dbus_session import SessionBus
from .processes import terminate

SECRETS_NAME = "org.freedesktop.secrets"
APP_ID = "com.kestrova.telvo.desktop"  # the service attribute of the device-token item


class Keyring:
    def __init__(self, bus: SessionBus, env: dict, log_path: Path, password: str = "e2e"):
        """env: the home folders' variables (Home.env()); the bus address is added."""
        self.bus = bus
        self.env = {"PATH": "/usr/bin:/bin", "LANG": "C.UTF-8", **env, **bus.env()}
        self.log_path = log_path
        self.password = password
        self.proc: subprocess.Popen | None = None
        self._runtime: str | None = None

    def start(self, timeout: float = 10.0) -> None:
        self._runtime = tempfile.mkdtemp(prefix="gk-", dir="/tmp")
        self.env["XDG_RUNTIME_DIR"] = self._runtime
        with open(self.log_path, "wb") as log:
            self.proc = subprocess.Popen(
                ["gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"],
                env=self.env, stdin=subprocess.PIPE, stdout=log, stderr=subprocess.STDOUT)
        self.proc.stdin.write(self.password.encode())
        self.proc.stdin.close()
        deadline = time.monotonic() + timeout
        while not self.bus.name_has_owner(SECRETS_NAME):
            if self.proc.poll() is not None or time.monotonic() >= deadline:
                self.stop()
                raise RuntimeError(f"gnome-keyring-daemon did not take {SECRETS_NAME}; "
                                   f"see {self.log_path}")
            time.sleep(0.05)

    def stop(self) -> None:
        if self.proc is not None:
            terminate(self.proc)
            self.proc = None
        if self._runtime is not None:
            shutil.rmtree(self._runtime, ignore_errors=True)
            self._runtime = None

    def _secret_tool(self, *args: str, input: str | None = None) -> subprocess.CompletedProcess:
        return subprocess.run(["secret-tool", *args], env=self.env, input=input,
                              capture_output=True, text=True, timeout=15)

    def store(self, attributes: dict, secret: str, label: str = "e2e item") -> None:
        """Stores secret in the default collection under the attributes."""
        pairs = [part for item in attributes.items() for part in item]
        done = self._secret_tool("store", f"--label={label}", *pairs, input=secret)
        if done.returncode != 0:
            raise AssertionError(f"secret-tool store failed: {done.stderr}")

    def lookup(self, attributes: dict) -> str | None:
        """The secret of an item with the attributes, or None."""
        pairs = [part for item in attributes.items() for part in item]
        done = self._secret_tool("lookup", *pairs)
        return done.stdout if done.returncode == 0 else None

    @staticmethod
    def token_attributes(account: str) -> dict:
        """The attributes of the program's device-token item for account."""
        return {"service": APP_ID, "username": account}
