"""The starts of tests/start_loop, run by tests/e2e/run in one worker's
namespaces; not part of the suite (the suite's files are test_*.py).

Each start is a first start in a test's own conditions: a fresh home folder
(no theme cache, so gsettings runs), its own bus, display, fake tools and
fake CRM. Its time is from the program's start to its main window shown on
the display. One JSON line per start goes to the results file:
{"worker", "start", "seconds" (null when it never showed), "error"}.
"""

import json
import os
import shutil
import time

from harness import x11
from harness.app import TITLE
from harness.env import E2eEnv
from harness.xvfb import Display

STARTS = int(os.environ.get("TELVO_START_LOOP_STARTS", "1"))
WORKER = os.environ.get("TELVO_START_LOOP_WORKER", "0")
RESULTS = os.environ.get("TELVO_START_LOOP_RESULTS", "")
GIVE_UP = float(os.environ.get("TELVO_START_LOOP_GIVE_UP", "120"))


def one_start(settings, number: int) -> dict:
    result = {"worker": WORKER, "start": number, "seconds": None, "error": None}
    env = E2eEnv(settings, f"start_loop/{WORKER}/{number}", Display())
    try:
        telvo = env.start()
        try:
            x11.wait_for_windows(env.display.name, TITLE, timeout=GIVE_UP)
            result["seconds"] = round(time.monotonic() - telvo.started_at, 3)
        except AssertionError as error:
            result["error"] = str(error).splitlines()[0]
    finally:
        try:
            env.close()
        except AssertionError as error:  # the program crashed
            result["error"] = result["error"] or str(error).splitlines()[0]
    if result["error"] is None:
        shutil.rmtree(env.artifacts, ignore_errors=True)
    return result


def test_starts(settings):
    with open(RESULTS, "a", encoding="utf-8") as out:
        for number in range(1, STARTS + 1):
            out.write(json.dumps(one_start(settings, number)) + "\n")
            out.flush()
