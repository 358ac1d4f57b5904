"""E2eEnv: everything one end-to-end test owns, torn down in reverse order."""

import contextlib
import os
import re
import shutil
from pathlib import Path

from .dbus_session import SessionBus
from .fake_crm import FakeCrm
from .fake_tools import FakeTools
from .home import Home
from .net import free_port
from .settings import Settings
from .telvo import Telvo
from .xvfb import Display

# The only variables a started program inherits from the test runner; the rest
# of its environment is built here.
_PASSED_THROUGH = ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS")
_SYSTEM_PATH = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"


class E2eEnv:
    """Per-test environment; use it through the ``e2e`` fixture.

    Attributes: ``home`` (Home), ``bus`` (SessionBus), ``display`` (Display),
    ``tools`` (FakeTools), ``crm`` (FakeCrm, listening on 127.0.0.1:443 and
    127.0.0.2:443 unless the test stops it), ``artifacts`` (this test's folder),
    ``env`` (extra variables every start gets; fakes added later put theirs here).
    """

    def __init__(self, settings: Settings, test_id: str, display: Display):
        self.settings = settings
        self._stack = contextlib.ExitStack()  # the built-in fakes
        self._teardowns = contextlib.ExitStack()  # what tests and added fakes register
        self._telvos: list[Telvo] = []
        safe = re.sub(r"[^A-Za-z0-9_.-]+", "_", test_id).strip("_")[:150]
        self.artifacts = settings.artifacts / safe
        shutil.rmtree(self.artifacts, ignore_errors=True)
        self.artifacts.mkdir(parents=True)
        self.scratch = settings.work / "tests" / safe
        self.scratch.mkdir(parents=True)
        self.env: dict = {}
        try:
            self.home = Home(self.scratch / "home")
            self.tools = FakeTools(self.scratch / "bin")

            self.bus = SessionBus(self.scratch / "bus")
            self.bus.start(env={"PATH": _SYSTEM_PATH, "LANG": "C.UTF-8", **self.home.env()})
            self._stack.callback(self.bus.stop)

            self.display = display
            self.display.start(self.artifacts / "xvfb.log")
            self._stack.callback(self.display.stop)

            self.crm = FakeCrm(settings.server_cert, settings.server_key,
                               log_path=self.artifacts / "crm.log")
            self.crm.start()
            self._stack.callback(self.crm.stop)
        except BaseException:
            self._stack.close()
            raise

    def on_teardown(self, callback, *args) -> None:
        """Runs callback(*args) at teardown: after the programs were stopped, before
        the built-in fakes stop, the last registered first."""
        self._teardowns.callback(callback, *args)

    def base_env(self) -> dict:
        env = {name: os.environ[name] for name in _PASSED_THROUGH if name in os.environ}
        env.update(self.home.env())
        env.update(self.bus.env())
        env.update(self.display.env())
        env.update({
            "PATH": f"{self.tools.folder}:{_SYSTEM_PATH}",
            "LANG": "C.UTF-8",
            "GDK_BACKEND": "x11",
            "NO_AT_BRIDGE": "1",  # no accessibility bus to start on the private bus
        })
        env.update(self.env)
        return env

    def start(self, args=(), env: dict | None = None, inspector: bool = False,
              binary: Path | None = None) -> Telvo:
        """Starts telvo-desktop with args (str or bytes) in this test's environment.

        env adds or overrides variables (values str or bytes; None removes one).
        With inspector, WEBKIT_INSPECTOR_HTTP_SERVER is set to 127.0.0.1 and a free
        port (Telvo.inspector_port) so a later client can evaluate script in pages.
        """
        full = self.base_env()
        port = None
        if inspector:
            port = free_port()
            full["WEBKIT_INSPECTOR_HTTP_SERVER"] = f"127.0.0.1:{port}"
        for name, value in (env or {}).items():
            if value is None:
                full.pop(name, None)
            else:
                full[name] = value
        telvo = Telvo(binary or self.settings.binary, list(args), full, cwd=self.home.root,
                      artifacts=self.artifacts, name=f"telvo-{len(self._telvos) + 1}",
                      screenshot=self.screenshot, inspector_port=port)
        self._telvos.append(telvo)
        return telvo

    def screenshot(self, name: str) -> Path:
        return self.display.screenshot(self.artifacts / f"{name}.png")

    def _stop_telvos(self) -> None:
        crashed = [t for t in self._telvos if t.crashed()]
        for telvo in reversed(self._telvos):
            telvo.stop()
        # Keep the program's own files of this test beside its output.
        for folder in (self.home.state, self.home.config):
            if folder.exists():
                try:
                    shutil.copytree(folder, self.artifacts / "home" / folder.relative_to(self.home.root),
                                    dirs_exist_ok=True, symlinks=True)
                except (shutil.Error, OSError):
                    pass  # a socket or the like: the copy is only for reading after the run
        if crashed:
            raise AssertionError("program crashed:\n" + "\n".join(t.describe() for t in crashed))

    def close(self) -> None:
        try:
            self._stop_telvos()
        finally:
            try:
                self._teardowns.close()
            finally:
                self._stack.close()
