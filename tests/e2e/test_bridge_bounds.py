"""Calls of any size no longer cross the bridge: a page of another site, in the
blank window a foreign frame of the CRM page opens after one click, calls with
48 MB command names and 48 MB arguments in a loop. Each call is refused in the
page's own process with a short text; the program's main thread keeps its
heartbeat, and the program's own process does not grow with the calls."""

import datetime
import re
import time

from harness import pointer
from harness.app import SETUP_DONE
from harness.app import PRODUCTION_URL as CRM_URL
from harness.fake_crm import Response
from harness.foreign import (FRAME_LISTENER, foreign_route, foreign_url, page,
                             wait_for_frame_message)
from harness.telvo import TIMESTAMP as TS

NAME_TOO_LONG = "IPC call refused: the command name is too long"
ARGS_TOO_LARGE = "IPC call refused: the arguments are too large"
ATTACK_SECONDS = 8
BEAT = rf"^({TS})  INFO ana iş parçacığı canlı beat=(\d+)$"

CRM_PAGE = f"""<!doctype html><html lang="tr"><head><meta charset="utf-8">
<title>Telvo CRM</title><style>body{{margin:0}}
iframe{{position:absolute;left:0;top:0;width:400px;height:200px;border:2px solid #c00}}</style>
{FRAME_LISTENER}</head><body><iframe id="yabanci" src="{foreign_url('/cerceve')}"></iframe>
</body></html>"""

# After one click the frame opens a blank window and runs the calls there,
# through that window's own entry point, for ATTACK_SECONDS: each outcome text
# is counted.
FRAME = page(
    "Yabancı çerçeve",
    '<button id="go" style="position:fixed;inset:0;width:100%;height:100%">tıkla</button>',
    f"""
addEventListener('load', () => report('loaded', true));
document.addEventListener('click', async () => {{
  const popup = window.open();
  for (let i = 0; i < 50 && !entryPoint(popup); i++) await pause(100);
  const ipc = entryPoint(popup);
  if (!ipc) {{ report('results', {{absent: true}}); return; }}
  const huge = 'x'.repeat(48 << 20);
  const outcomes = {{}};
  const count = (text) => {{ outcomes[text] = (outcomes[text] || 0) + 1; }};
  report('started', true);
  const start = performance.now();
  while (performance.now() - start < {ATTACK_SECONDS * 1000}) {{
    for (const [command, args] of [[huge, {{}}], [huge + 'y', undefined],
                                   ['open_tab', {{url: huge, title: null}}],
                                   ['clipboard_image', {{data: huge}}]]) {{
      try {{
        await ipc.invoke(command, args);
        count('resolved');
      }} catch (error) {{
        count(String(error).slice(0, 200));
      }}
    }}
    await pause(0);
  }}
  report('results', outcomes);
}});""")


def rss_kib(pid: int) -> int:
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise AssertionError("no VmRSS")


def beat_times(telvo) -> list[datetime.datetime]:
    return [datetime.datetime.fromisoformat(m.group(1).replace("Z", "+00:00"))
            for m in re.finditer(BEAT, telvo.log_text(), re.M)]


def test_huge_calls_from_a_foreign_frames_blank_window_are_refused_in_its_process(e2e):
    foreign_route(e2e.crm, "/cerceve", FRAME)
    e2e.crm.route("/", Response(body=CRM_PAGE))
    telvo = e2e.start(env={"TELVO_DIAG": "1"}, inspector=True)
    telvo.wait_for_log(SETUP_DONE)
    wait_for_frame_message(telvo, CRM_URL, "loaded")
    telvo.wait_for_log(BEAT, timeout=10)
    before = rss_kib(telvo.pid)

    pointer.click(e2e.display.name,
                  *pointer.element_centre(telvo, e2e.display.name, CRM_URL, "#yabanci"))
    wait_for_frame_message(telvo, CRM_URL, "started")
    beats_before = len(beat_times(telvo))
    peak = before
    deadline = time.monotonic() + ATTACK_SECONDS + 60
    while True:
        peak = max(peak, rss_kib(telvo.pid))
        done = [m for m in telvo.evaluate(CRM_URL, "window.__e2eFrameMessages")
                if m["kind"] == "results"]
        if done:
            results = done[0]["data"]
            break
        assert time.monotonic() < deadline, "the calls did not end"
        time.sleep(0.1)

    # Every call was refused, with the short text of its bound.
    assert set(results) == {NAME_TOO_LONG, ARGS_TOO_LARGE}, results
    assert results[NAME_TOO_LONG] >= 2 and results[ARGS_TOO_LARGE] >= 2, results
    # The program's own process did not grow with them (the page's process,
    # which holds the strings, is another one).
    assert peak - before <= 50 * 1024, (before, peak)
    # The main thread kept its beat, every 2 s, throughout.
    telvo.wait_for_log(rf"beat={beats_before + ATTACK_SECONDS // 2 + 1}$", timeout=10)
    times = beat_times(telvo)[beats_before - 1:]
    gaps = [(b - a).total_seconds() for a, b in zip(times, times[1:])]
    assert len(gaps) >= ATTACK_SECONDS // 2
    assert max(gaps) <= 3.0, gaps
