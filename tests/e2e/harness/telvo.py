"""One telvo-desktop process under test."""

import json
import os
import re
import subprocess
import time
from pathlib import Path

from .bounds import APPEARS
from . import home as home_mod
from .inspector import Inspector, Target
from .processes import terminate

# One record of the log: UTC timestamp with microseconds, the level in five
# columns, the message and its fields.
TIMESTAMP = r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z"
RECORD = re.compile(rf"^(?P<ts>{TIMESTAMP}) (?P<level>TRACE|DEBUG| INFO| WARN|ERROR) (?P<rest>.*)$")
_ANSI = re.compile(r"\x1b\[[0-9;]*m")
# No command has this name: the bridge refuses it, which is all a round trip needs.
ROUND_TRIP_COMMAND = "e2e_round_trip"


def strip_colours(text: str) -> str:
    return _ANSI.sub("", text)


def _is_test_flag(arg) -> bool:
    return arg == "--test" or arg == b"--test"


class Telvo:
    """Started by E2eEnv.start(); see there for the environment it gets.

    The log helpers read the log file that this start writes to, from the
    size it had when the process started (all of it when the program deleted
    or replaced the file at start). Two instances that share a log file (two
    test-mode instances) see each other's records after their own start;
    start them one after another and wait for each one's start record.
    """

    def __init__(self, binary: Path, args: list, env: dict, cwd: Path, artifacts: Path,
                 name: str, screenshot=None, inspector_port: int | None = None):
        self.args = list(args)
        self.env = env
        self.name = name
        self.inspector_port = inspector_port
        self._screenshot = screenshot
        self.stdout_path = artifacts / f"{name}.stdout"
        self.stderr_path = artifacts / f"{name}.stderr"
        self.test_mode = any(_is_test_flag(a) for a in self.args)
        base = home_mod.state_base(env)
        self.log_path: Path | None = (
            base / ("TelvoDesktop-test" if self.test_mode else "TelvoDesktop") / "telvo.log"
            if base is not None else None)
        self._log_start = self._file_identity()
        self.stopped_by_harness = False
        self._inspector = None
        self._calls = 0
        with open(self.stdout_path, "wb") as out, open(self.stderr_path, "wb") as err:
            self.proc = subprocess.Popen([str(binary), *self.args], env=env, cwd=cwd,
                                         stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                         start_new_session=True)
        self.started_at = time.monotonic()

    # -- the process ----------------------------------------------------------
    @property
    def pid(self) -> int:
        return self.proc.pid

    @property
    def running(self) -> bool:
        return self.proc.poll() is None

    def exit_code(self, timeout: float = APPEARS) -> int:
        """Waits for the process to end and returns its status (negative: killed by
        that signal)."""
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError(
                f"{self.name} still running after {timeout}s\n{self.describe()}") from None

    def stop(self, grace: float = 5.0) -> None:
        """SIGTERM to the process group, SIGKILL after grace seconds."""
        if self._inspector is not None:
            self._inspector.close()
            self._inspector = None
        if self.running:
            self.stopped_by_harness = True
        terminate(self.proc, grace, group=True)

    def crashed(self) -> bool:
        """Ended by a signal that the harness did not send."""
        code = self.proc.poll()
        return code is not None and code < 0 and not self.stopped_by_harness

    # -- the log file -----------------------------------------------------------
    def _file_identity(self):
        if self.log_path is None:
            return None
        try:
            st = os.stat(self.log_path)
        except OSError:
            return None
        return (st.st_ino, st.st_size)

    def log_text(self) -> str:
        """What this start added to its log file ("" while there is none)."""
        if self.log_path is None:
            return ""
        try:
            with open(self.log_path, "rb") as f:
                st = os.fstat(f.fileno())
                offset = 0
                if self._log_start is not None:
                    inode, size = self._log_start
                    if st.st_ino == inode and st.st_size >= size:
                        offset = size
                f.seek(offset)
                data = f.read()
        except FileNotFoundError:
            return ""
        return data.decode("utf-8", errors="replace")

    def log_lines(self) -> list[str]:
        """Complete records this start added to its log file."""
        text = self.log_text()
        return text.split("\n")[:-1]

    def stdout_text(self) -> str:
        return self.stdout_path.read_bytes().decode("utf-8", errors="replace")

    def stdout_lines(self, colours: bool = False) -> list[str]:
        text = self.stdout_text()
        return (text if colours else strip_colours(text)).split("\n")[:-1]

    def stderr_text(self) -> str:
        return self.stderr_path.read_bytes().decode("utf-8", errors="replace")

    def wait_for_log(self, pattern: str, timeout: float = APPEARS) -> re.Match:
        """Waits for a record of this start's log that matches pattern (re.search)."""
        return self._wait_for(pattern, self.log_lines, "log", timeout)

    def wait_for_stdout(self, pattern: str, timeout: float = APPEARS) -> re.Match:
        """Waits for a line of standard output (colour codes removed) matching pattern."""
        return self._wait_for(pattern, self.stdout_lines, "stdout", timeout)

    def _wait_for(self, pattern: str, lines, where: str, timeout: float) -> re.Match:
        regex = re.compile(pattern)
        deadline = time.monotonic() + timeout
        while True:
            ended = not self.running  # read after the process ended: nothing more comes
            for line in lines():
                m = regex.search(line)
                if m:
                    return m
            if ended or time.monotonic() >= deadline:
                why = "ended" if ended else f"did not log it within {timeout}s"
                raise AssertionError(
                    f"{self.name} {why}: no {where} line matches {pattern!r}\n{self.describe()}")
            time.sleep(0.05)

    def describe(self) -> str:
        """The state, log and output of the process, for failure messages."""
        def tail(text, n=40):
            return "\n".join(text.splitlines()[-n:])
        return (f"--- {self.name}: args={self.args!r} status={self.proc.poll()}\n"
                f"--- log {self.log_path}:\n{tail(self.log_text())}\n"
                f"--- stdout:\n{tail(self.stdout_text())}\n"
                f"--- stderr:\n{tail(self.stderr_text())}")

    # -- the pages --------------------------------------------------------------
    @property
    def inspector(self):
        """The remote-inspector client (harness.inspector.Inspector) of a start with
        inspector=True; closed when the program is stopped."""
        if self.inspector_port is None:
            raise AssertionError(f"{self.name} was started without inspector=True")
        if self._inspector is None:
            self._inspector = Inspector(self.inspector_port)
        return self._inspector

    def evaluate(self, url: "str | Target", expression: str, timeout: float = APPEARS,
                 user_gesture: bool = False):
        """The JSON value of expression in the page at the whole address url, or
        in the page of a Target (Inspector.wait_for_target); with user_gesture,
        run as from a click of the user's."""
        return self.inspector.evaluate(url, expression, timeout, user_gesture)

    def start_invoke(self, url: "str | Target", command: str, args: dict | None = None) -> str:
        """Calls a command through the page's IPC bridge without waiting; the
        call's key for invoke_result."""
        self._calls += 1
        key = f"c{self._calls}"
        arguments = "undefined" if args is None else json.dumps(args)
        self.evaluate(url, f"""(() => {{
            const done = (window.__e2eCalls = window.__e2eCalls || {{}});
            window.__telvoIpc.invoke({json.dumps(command)}, {arguments}).then(
                (value) => {{ done[{key!r}] = {{ok: value === undefined ? null : value}}; }},
                (error) => {{ done[{key!r}] = {{error: String(error)}}; }});
        }})()""")
        return key

    def invoke_result(self, url: "str | Target", key: str, timeout: float = APPEARS) -> dict:
        """{"ok": value} or {"error": text} of a call started with start_invoke."""
        deadline = time.monotonic() + timeout
        while True:
            answer = self.evaluate(url, f"(window.__e2eCalls || {{}})[{key!r}]")
            if answer is not None:
                return answer
            assert time.monotonic() < deadline, f"no answer to call {key} in {url}"
            time.sleep(0.05)

    def invoke(self, url: "str | Target", command: str, args: dict | None = None,
               timeout: float = APPEARS) -> dict:
        """Calls a command from the page at the whole address url, through
        its IPC bridge as the page itself would: {"ok": value} or {"error": text}."""
        return self.invoke_result(url, self.start_invoke(url, command, args), timeout)

    def round_trip(self, url: "str | Target", timeout: float = APPEARS) -> None:
        """A barrier for a check that something did not happen: a call through
        the IPC bridge of the page at the whole address url that no
        command answers, waited for. The program's main thread takes the
        page's messages in order and sends its answers and scripts to the page
        in order, so once the refusal is back the main thread has handled
        everything the page sent before it, and the page has run every script
        the main thread sent it before the refusal."""
        answer = self.invoke(url, ROUND_TRIP_COMMAND, timeout=timeout)
        refusal = f"Command {ROUND_TRIP_COMMAND} not allowed by ACL"  # the bridge's grant check
        assert answer == {"error": refusal}, f"{ROUND_TRIP_COMMAND} in {url}: {answer!r}"

    # -- the screen ------------------------------------------------------------
    def screenshot(self, name: str) -> Path:
        """The whole display as artifacts/<test>/<name>.png."""
        return self._screenshot(name)
