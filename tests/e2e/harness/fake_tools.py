"""Stand-ins for the desktop tools the program runs as child processes.

Each tool is a small script in a folder put first on the program's PATH. Every
call appends one JSON line {"argv": [...]} to "<tool>.calls.jsonl" in that
folder (arguments that are not UTF-8 keep their bytes as \\udcXX escapes), then
prints the tool's configured output and exits with its configured status. A
held tool waits, after recording its call and before it answers, until the
test releases it: a desktop tool that hangs, for as long as a test needs.
"""

import json
import os
import stat
import time
from pathlib import Path

from .bounds import APPEARS

_SCRIPT = """#!/usr/bin/python3
import json, os, sys, time
folder = {folder!r}
name = {name!r}
argv = [os.fsdecode(a) for a in sys.argv[1:]]
with open(os.path.join(folder, name + ".calls.jsonl"), "a", encoding="utf-8") as f:
    f.write(json.dumps({{"argv": argv}}) + "\\n")
with open(os.path.join(folder, name + ".behaviour.json"), encoding="utf-8") as f:
    behaviour = json.load(f)
while behaviour["held"] and not os.path.exists(os.path.join(folder, name + ".released")):
    time.sleep(0.05)
sys.stdout.write(behaviour["stdout"])
sys.stderr.write(behaviour["stderr"])
sys.exit(behaviour["status"])
"""

# What a tool does until a test says otherwise. gsettings fails as on a desktop
# without the GNOME interface schema, so the program sees no accent colour.
DEFAULTS = {
    "xdg-open": {"stdout": "", "stderr": "", "status": 0, "held": False},
    "gsettings": {"stdout": "", "stderr": "No such schema\n", "status": 1, "held": False},
}


class FakeTools:
    def __init__(self, folder: Path):
        self.folder = folder
        folder.mkdir(parents=True, exist_ok=True)
        for name, behaviour in DEFAULTS.items():
            script = folder / name
            script.write_text(_SCRIPT.format(folder=str(folder), name=name))
            script.chmod(script.stat().st_mode | stat.S_IXUSR | stat.S_IXGRP | stat.S_IXOTH)
            self.set_behaviour(name, **behaviour)

    def set_behaviour(self, tool: str, stdout: str = "", stderr: str = "",
                      status: int = 0, held: bool = False) -> None:
        """What the tool prints and its exit status from the next call on; a
        held tool answers only once release(tool) was called."""
        if tool not in DEFAULTS:
            raise KeyError(f"no fake tool {tool!r}")
        tmp = self.folder / f".{tool}.behaviour.tmp"
        tmp.write_text(json.dumps({"stdout": stdout, "stderr": stderr, "status": status,
                                   "held": held}))
        os.replace(tmp, self.folder / f"{tool}.behaviour.json")

    def release(self, tool: str) -> None:
        """Lets every held call of the tool, running or to come, answer."""
        (self.folder / f"{tool}.released").touch()

    def calls(self, tool: str) -> list[list[str]]:
        """The argument lists (program name left out) of every call so far."""
        record = self.folder / f"{tool}.calls.jsonl"
        if not record.exists():
            return []
        with open(record, encoding="utf-8") as f:
            return [json.loads(line)["argv"] for line in f if line.endswith("\n")]

    def wait_for_call(self, tool: str, count: int = 1, timeout: float = APPEARS) -> list[list[str]]:
        """Waits until the tool was called at least count times; returns all calls."""
        deadline = time.monotonic() + timeout
        while True:
            calls = self.calls(tool)
            if len(calls) >= count or time.monotonic() >= deadline:
                break
            time.sleep(0.05)
        assert len(calls) >= count, f"{tool} called {len(calls)} times, expected {count}: {calls}"
        return calls
