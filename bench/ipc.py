#!/usr/bin/env python3
"""IPC benchmark: what a page pays for window.__telvoIpc.invoke(cmd, args).

Run it through bench/ipc, which puts it in private namespaces with a
throw-away CA that every program trusts. Three programs load the same page,
served here over HTTPS at https://127.0.0.1/ (port 443, the CRM address of
the benchmark's build), interleaved (telvo-desktop, extension peer,
script-message peer, telvo-desktop, ...):

  telvo-desktop            the program, --url=https://127.0.0.1/
  peer: extension          bench/ipc_peer --channel=extension: a web-process
                           extension's invoke, a WebKit user message to the
                           view, answered at once
  peer: script message     bench/ipc_peer --channel=script-message: a user
                           script's invoke over a script message handler with
                           reply, answered at once

The page's own script measures, with performance.now() (the page is served
cross-origin isolated, which gives WebKit's fine clock): N sequential calls of
one cheap command (each awaits the previous), then rounds of M calls started
at once (Promise.all). It posts the figures back to the server.

Then the bar push: telvo-desktop with WebKit's inspector server, its CRM page
opening extra tabs until there are 50, and a script put into the bar page
through the inspector that activates the tabs in turn (tab_activate) and
times each push until the bar's DOM shows the new active tab.
"""

import argparse
import json
import math
import os
import signal
import statistics
import subprocess
import sys
import threading
import time
from dataclasses import dataclass, field
from pathlib import Path
from urllib.parse import parse_qs, urlsplit

from startup import (SYSTEM_PATH, Display, PageHandler, TlsServer, all_processes, check_entry,
                     kill_pids, process_tree, start_bus, unmount_below)

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "e2e"))
from harness.inspector import Inspector  # noqa: E402  (the e2e tests' client)

HOST = "127.0.0.1"
PORT = 443  # the grants admit the CRM address without a port only
INSPECTOR_PORT = 9222  # on the namespace's private loopback

# The cheap command: granted to the CRM page, and with an empty report it
# takes its argument, runs its caller check, finds the application state and
# answers null, changing nothing.
COMMAND = "report_page_state"
COMMAND_ARGS = {"report": {}}

MEDIAN_GOAL = 1.3  # telvo-desktop's median at most this many times the same-channel peer's
CONCURRENT_GOAL = 1.3  # and its median round of 1,000 calls at once
P99_GOAL_MS = 2.0
PUSH_GOAL_MS = 1.0
PUSH_TABS = 50

# -- the pages -------------------------------------------------------------------------

# The CRM page: one inline script, no subresources. In "calls" mode it times
# the round trips, in "tabs" mode it opens extra tabs. Either way it posts
# what it found to /result.
PAGE = """<!doctype html>
<html lang="tr"><head><meta charset="utf-8"><title>Telvo CRM</title>
<link rel="icon" href="data:,"></head>
<body><h1>Telvo CRM</h1>
<script>
'use strict';
const RUN = __RUN__;
const MODE = __MODE__;
const CONFIG = __CONFIG__;

function post(body) {
  return fetch('/result?run=' + encodeURIComponent(RUN),
               {method: 'POST', body: JSON.stringify(body), cache: 'no-store'});
}

function errorText(error) {
  if (typeof error === 'string') return error;
  if (error && typeof error.message === 'string') return error.message;
  return String(error);
}

// The smallest step of performance.now() seen over a few ticks.
function clockStep() {
  let step = Infinity;
  let last = performance.now();
  for (let ticks = 0, spins = 0; ticks < 5 && spins < 5e6; spins++) {
    const now = performance.now();
    if (now !== last) {
      step = Math.min(step, now - last);
      last = now;
      ticks++;
    }
  }
  return step;
}

async function timeCalls(ipc) {
  const command = CONFIG.command;
  const args = CONFIG.args;
  let first;
  for (let i = 0; i < CONFIG.warmup; i++) {
    const answer = await ipc.invoke(command, args);
    if (i === 0) first = answer;
  }
  const sequential = new Array(CONFIG.calls);
  for (let i = 0; i < CONFIG.calls; i++) {
    const start = performance.now();
    await ipc.invoke(command, args);
    sequential[i] = performance.now() - start;
  }
  const concurrent = [];
  for (let round = 0; round < CONFIG.rounds; round++) {
    const pending = new Array(CONFIG.concurrent);
    const start = performance.now();
    for (let i = 0; i < CONFIG.concurrent; i++) pending[i] = ipc.invoke(command, args);
    await Promise.all(pending);
    concurrent.push(performance.now() - start);
  }
  return {first: first === undefined ? 'undefined' : JSON.stringify(first), sequential, concurrent};
}

async function openTabs(ipc) {
  for (let i = 1; i < CONFIG.tabs; i++) {
    await ipc.invoke('open_tab', {url: '/tab/' + i, title: 'Sekme ' + i});
  }
  return {opened: CONFIG.tabs - 1};
}

addEventListener('load', () => setTimeout(async () => {
  const found = {isolated: self.crossOriginIsolated === true, clock_ms: clockStep()};
  const ipc = window.__telvoIpc;
  try {
    if (!ipc || typeof ipc.invoke !== 'function') throw new Error('window.__telvoIpc is missing');
    Object.assign(found, MODE === 'tabs' ? await openTabs(ipc) : await timeCalls(ipc));
  } catch (error) {
    found.error = errorText(error);
  }
  post(found);
}, CONFIG.settle_ms));
</script></body></html>
"""

TAB_PAGE = """<!doctype html>
<html lang="tr"><head><meta charset="utf-8"><title>Sekme</title>
<link rel="icon" href="data:,"></head><body><p>Sekme</p></body></html>
"""

# Put into the bar page through the inspector. It returns at once; the pushes
# run on their own and leave their figures in window.__benchPush.
#
# The bar is an app page, not cross-origin isolated, so its performance.now()
# moves in whole milliseconds. Each push therefore starts at a known phase of
# that clock: right after a tick (found by spinning until the value changes)
# plus a delay of known length (a calibrated spin), spread over [0, 1) ms. A
# push of latency p that starts `delay` after a tick is seen `ticks` =
# floor(delay + p) ticks after it, so p < m - delay exactly when
# ticks <= m - 1; over many pushes with spread delays this gives the
# latency's distribution to a few microseconds (equivalent-time sampling).
PUSH_SCRIPT = """
(() => {
  'use strict';
  const ids = __IDS__;
  const count = __COUNT__;
  const settleMs = __SETTLE_MS__;
  const state = window.__benchPush = {done: false, error: null, samples: [], ms_per_spin: 0};
  const strip = document.getElementById('tabs');
  const ipc = window.__telvoIpc;
  const now = () => performance.now();

  function nextTick() {
    const start = now();
    let t = start;
    while (t === start) t = now();
    return t;
  }
  function spin(n) {
    let sum = 0;
    for (let i = 0; i < n; i++) sum += now();
    return sum;
  }
  // Milliseconds per spin step: the spin is lengthened until it lasts 100 ms,
  // then timed five times at that length; the median counts.
  function calibrate() {
    let steps = 10000;
    for (;;) {
      const start = nextTick();
      spin(steps);
      if (now() - start >= 100) break;
      steps *= 2;
    }
    const perStep = [];
    for (let k = 0; k < 5; k++) {
      const start = nextTick();
      spin(steps);
      perStep.push((now() - start) / steps);
    }
    perStep.sort((a, b) => a - b);
    return perStep[2];
  }

  let target = null;
  let shown = null;
  let applied = null;
  let onShown = null;
  const observer = new MutationObserver(() => {
    if (target === null || shown !== null) return;
    const selected = strip.querySelector('[role="tab"][aria-selected="true"]');
    if (selected && selected.dataset.tabId === target) {
      shown = now();
      onShown();
    }
  });
  const apply = window.__telvoApply;
  // Marks when a tabs push starts to be applied; the push itself is unchanged.
  window.__telvoApply = function (kind, payload) {
    if (kind === 'tabs' && applied === null && target !== null) applied = now();
    return apply.call(this, kind, payload);
  };

  (async () => {
    try {
      if (!strip || !ipc || typeof apply !== 'function') throw new Error('not the bar page');
      observer.observe(strip, {subtree: true, childList: true, attributes: true});
      const perStep = calibrate();
      state.ms_per_spin = perStep;
      for (let i = 0; i < count; i++) {
        const id = ids[i % ids.length];
        const steps = Math.round(((i * 0.6180339887498949) % 1) / perStep);
        target = id;
        shown = null;
        applied = null;
        const seen = new Promise((resolve) => { onShown = resolve; });
        const start = nextTick();
        spin(steps);
        const replied = ipc.invoke('tab_activate', {id: id}).then(() => now());
        let timer;
        const late = new Promise((resolve) => { timer = setTimeout(resolve, 5000, 'late'); });
        const outcome = await Promise.race([Promise.all([seen, replied]), late]);
        clearTimeout(timer);
        if (outcome === 'late') throw new Error('no push showed ' + id + ' within 5 s');
        state.samples.push({
          delay: steps * perStep,
          applied: applied === null ? null : applied - start,
          shown: shown - start,
          replied: (await replied) - start,
        });
        target = null;
        await new Promise((resolve) => setTimeout(resolve, settleMs));
      }
    } catch (error) {
      state.error = String(error && error.message || error);
    } finally {
      observer.disconnect();
      window.__telvoApply = apply;
      state.done = true;
    }
  })();
  return true;
})()
"""

# -- the HTTPS server --------------------------------------------------------------------


@dataclass
class Report:
    """What one run's page posted."""
    body: dict | None = None
    event: threading.Event = field(default_factory=threading.Event)


class Runs:
    """The run the server is serving the page for, and what each run posted."""

    def __init__(self, config: dict):
        self._lock = threading.Lock()
        self.config = config
        self._current = ("none", "calls")
        self._reports: dict[str, Report] = {}
        self.tab_pages = 0

    def begin(self, run: str, mode: str) -> Report:
        with self._lock:
            self._current = (run, mode)
            self.tab_pages = 0
            report = self._reports[run] = Report()
            return report

    def page(self) -> bytes:
        with self._lock:
            run, mode = self._current
        text = (PAGE.replace("__RUN__", json.dumps(run)).replace("__MODE__", json.dumps(mode))
                .replace("__CONFIG__", json.dumps(self.config)))
        return text.encode()

    def tab_page_served(self) -> None:
        with self._lock:
            self.tab_pages += 1

    def posted(self, run: str, body: dict) -> None:
        with self._lock:
            report = self._reports.get(run)
            if report is None or report.body is not None:
                return
            report.body = body
        report.event.set()


class _Handler(PageHandler):
    timeout = 60
    # Cross-origin isolated: WebKit then gives performance.now() its fine
    # clock (20 µs steps instead of 1 ms).
    extra_headers = (("Cross-Origin-Opener-Policy", "same-origin"),
                     ("Cross-Origin-Embedder-Policy", "require-corp"))

    def do_GET(self):
        runs: Runs = self.server.runs
        path = urlsplit(self.path).path
        if path == "/":
            self._send(200, runs.page(), "text/html; charset=utf-8")
        elif path.startswith("/tab/"):
            runs.tab_page_served()
            self._send(200, TAB_PAGE.encode(), "text/html; charset=utf-8")
        else:
            self._send(404, b"not found\n", "text/plain")

    def do_POST(self):
        url = urlsplit(self.path)
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length)
        if url.path != "/result":
            self._send(404, b"not found\n", "text/plain")
            return
        try:
            posted = json.loads(body)
        except ValueError:
            posted = {"error": "the page posted something that is not JSON"}
        self.server.runs.posted(parse_qs(url.query).get("run", [""])[0], posted)
        self._send(204, b"", None)



def start_server(runs: Runs) -> TlsServer:
    server = TlsServer((HOST, PORT), _Handler, os.environ["TELVO_BENCH_SERVER_CERT"],
                       os.environ["TELVO_BENCH_SERVER_KEY"])
    server.runs = runs
    return server.start()


# -- running a program ---------------------------------------------------------------------


@dataclass
class Program:
    name: str
    channel: str
    argv: list[str]


class Launch:
    """One program running with a fresh HOME and its own session bus; stop()
    kills its process tree, the bus and whatever the bus started."""

    def __init__(self, program: Program, folder: Path, display: Display, extra_env: dict):
        home = folder / "home"
        xdg = {
            "HOME": home,
            "XDG_CONFIG_HOME": home / ".config",
            "XDG_STATE_HOME": home / ".local" / "state",
            "XDG_DATA_HOME": home / ".local" / "share",
            "XDG_CACHE_HOME": home / ".cache",
            "XDG_RUNTIME_DIR": home / "run",
        }
        for name, path in xdg.items():
            path.mkdir(parents=True, exist_ok=True,
                       mode=0o700 if name == "XDG_RUNTIME_DIR" else 0o777)
        env = {name: str(path) for name, path in xdg.items()}
        env.update({
            "PATH": SYSTEM_PATH,
            "LANG": "C.UTF-8",
            "DISPLAY": display.name,
            "GDK_BACKEND": "x11",
            "NO_AT_BRIDGE": "1",
            "MESA_SHADER_CACHE_DIR": str(folder.parent / "mesa-shader-cache"),
        })
        self.folder = folder
        self.before = set(all_processes())
        bus_address, self.bus_pid = start_bus(env)
        env["DBUS_SESSION_BUS_ADDRESS"] = bus_address
        env.update(extra_env)
        self.stderr_path = folder / "stderr"
        with open(folder / "stdout", "wb") as out, open(self.stderr_path, "wb") as err:
            self.proc = subprocess.Popen(program.argv, env=env, cwd=home,
                                         stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                         start_new_session=True)

    def exited(self) -> int | None:
        return self.proc.poll()

    def stderr_tail(self, lines: int = 5) -> str:
        try:
            tail = self.stderr_path.read_text(errors="replace").strip().splitlines()[-lines:]
        except OSError:
            return ""
        return "".join(f"\n    {line}" for line in tail)

    def stop(self) -> None:
        tree = process_tree(self.proc.pid) if self.proc.poll() is None else []
        kill_pids(tree)
        self.proc.wait()
        kill_pids([self.bus_pid] + [pid for pid in all_processes() if pid not in self.before])
        unmount_below(self.folder)


def wait_for_report(report: Report, launch: Launch, timeout: float) -> dict:
    deadline = time.monotonic() + timeout
    while not report.event.wait(0.1):
        if launch.exited() is not None:
            return {"error": f"exited with {launch.exited()} before the page reported"
                             f"{launch.stderr_tail()}"}
        if time.monotonic() > deadline:
            return {"error": f"the page reported nothing within {timeout:.0f} s"
                             f"{launch.stderr_tail()}"}
    return report.body or {}


@dataclass
class CallsResult:
    ok: bool
    error: str = ""
    sequential_us: list[float] = field(default_factory=list)
    concurrent_ms: list[float] = field(default_factory=list)
    first: str = ""
    isolated: bool = False
    clock_ms: float = math.nan


def run_calls(program: Program, run_id: str, work: Path, display: Display, runs: Runs,
              timeout: float) -> CallsResult:
    folder = work / run_id
    folder.mkdir(parents=True)
    report = runs.begin(run_id, "calls")
    launch = Launch(program, folder, display, {})
    try:
        body = wait_for_report(report, launch, timeout)
    finally:
        launch.stop()
    if "error" in body:
        return CallsResult(ok=False, error=str(body["error"]))
    return CallsResult(ok=True, sequential_us=[ms * 1000.0 for ms in body["sequential"]],
                       concurrent_ms=list(body["concurrent"]), first=body.get("first", ""),
                       isolated=bool(body.get("isolated")),
                       clock_ms=float(body.get("clock_ms") or math.nan))


@dataclass
class PushResult:
    ok: bool
    error: str = ""
    samples: list[dict] = field(default_factory=list)
    ms_per_spin: float = math.nan


def run_pushes(program: Program, run_id: str, work: Path, display: Display, runs: Runs,
               count: int, settle_ms: float, timeout: float) -> PushResult:
    folder = work / run_id
    folder.mkdir(parents=True)
    report = runs.begin(run_id, "tabs")
    launch = Launch(program, folder, display,
                    {"WEBKIT_INSPECTOR_HTTP_SERVER": f"{HOST}:{INSPECTOR_PORT}"})
    inspector = Inspector(INSPECTOR_PORT)
    try:
        body = wait_for_report(report, launch, timeout)
        if "error" in body:
            return PushResult(ok=False, error=f"opening tabs: {body['error']}")
        # Let the tab pages load before the pushes are timed.
        deadline = time.monotonic() + timeout
        while runs.tab_pages < PUSH_TABS - 1 and time.monotonic() < deadline:
            time.sleep(0.1)
        time.sleep(2.0)
        ids = inspector.evaluate(
            "bar.html",
            "[...document.querySelectorAll('#tabs [role=\"tab\"]')].map(e => e.dataset.tabId)")
        if not isinstance(ids, list) or len(ids) != PUSH_TABS:
            return PushResult(ok=False, error=f"the bar shows {ids!r}, not {PUSH_TABS} tabs")
        script = (PUSH_SCRIPT.replace("__IDS__", json.dumps(ids))
                  .replace("__COUNT__", str(count)).replace("__SETTLE_MS__", str(settle_ms)))
        inspector.evaluate("bar.html", script)
        # No inspector front end stays connected while the pushes run: the
        # program runs without one. It comes back to see whether they are
        # done, first after the least time they can take.
        inspector.close()
        time.sleep(count * settle_ms / 1000.0)
        deadline = time.monotonic() + timeout + count * 0.1
        while not inspector.evaluate("bar.html", "window.__benchPush.done"):
            inspector.close()
            if launch.exited() is not None:
                return PushResult(ok=False, error=f"exited with {launch.exited()} while pushing"
                                                  f"{launch.stderr_tail()}")
            if time.monotonic() > deadline:
                return PushResult(ok=False, error="the pushes did not finish in time")
            time.sleep(2.0)
        found = json.loads(inspector.evaluate("bar.html", "JSON.stringify(window.__benchPush)"))
        if found.get("error"):
            return PushResult(ok=False, error=found["error"])
        return PushResult(ok=True, samples=found["samples"], ms_per_spin=found["ms_per_spin"])
    except (AssertionError, OSError) as error:  # the inspector's errors
        return PushResult(ok=False, error=f"inspector: {error}")
    finally:
        inspector.close()
        launch.stop()


# -- figures ---------------------------------------------------------------------------------


def quantile(values: list[float], q: float) -> float:
    """The q-quantile by linear interpolation between order statistics."""
    if not values:
        return math.nan
    ordered = sorted(values)
    position = q * (len(ordered) - 1)
    low = math.floor(position)
    high = min(low + 1, len(ordered) - 1)
    return ordered[low] + (ordered[high] - ordered[low]) * (position - low)


def monotone(values: list[float], weights: list[float]) -> list[float]:
    """The non-decreasing sequence closest to values (pool adjacent violators)."""
    blocks: list[list[float]] = []  # [mean, weight, length]
    for value, weight in zip(values, weights):
        blocks.append([value, weight, 1])
        while len(blocks) > 1 and blocks[-2][0] > blocks[-1][0]:
            value2, weight2, length2 = blocks.pop()
            value1, weight1, length1 = blocks.pop()
            total = weight1 + weight2
            mean = (value1 * weight1 + value2 * weight2) / total if total else value2
            blocks.append([mean, total, length1 + length2])
    out = []
    for mean, _, length in blocks:
        out.extend([mean] * length)
    return out


@dataclass
class Latency:
    median_ms: float
    p90_ms: float
    mean_ms: float
    within_ms: dict[float, float]  # share of pushes faster than the key


def equivalent_time(samples: list[tuple[float, int]], window: float = 0.05,
                    step: float = 0.005) -> Latency:
    """The latency distribution from pushes timed on a 1 ms clock.

    Each sample is (delay, ticks): the push started `delay` ms after a tick
    and was seen `ticks` ticks after that tick, so its latency p lies in
    [ticks - delay, ticks + 1 - delay). For a threshold x, the samples whose
    delay puts a tick boundary m at about x after their start tell exactly
    whether p < x (ticks <= m - 1); those within `window` ms of it are
    pooled, and the curve made non-decreasing.
    """
    top = max(ticks for _, ticks in samples) + 1.0
    xs, shares, weights = [], [], []
    x = step
    while x <= top:
        phase = (-x) % 1.0
        below = total = 0
        for delay, ticks in samples:
            distance = abs(delay - phase)
            if min(distance, 1.0 - distance) > window:
                continue
            boundary = round(x + delay)
            total += 1
            below += ticks <= boundary - 1
        if total:
            xs.append(x)
            shares.append(below / total)
            weights.append(total)
        x += step
    curve = monotone(shares, weights)

    def first_at_least(share: float) -> float:
        return next((x for x, s in zip(xs, curve) if s >= share), math.nan)

    def share_below(limit: float) -> float:
        return next((s for x, s in zip(xs, curve) if x >= limit - step / 2), 1.0)

    mean = statistics.fmean(ticks - delay + 0.5 for delay, ticks in samples)
    return Latency(median_ms=first_at_least(0.5), p90_ms=first_at_least(0.9), mean_ms=mean,
                   within_ms={limit: share_below(limit) for limit in (0.5, 1.0, 2.0)})


def ratio(a: float, b: float) -> str:
    return f"{a / b:.2f}×" if b and not math.isnan(a) and not math.isnan(b) else "–"


def verdict(met: bool) -> str:
    return "met" if met else "NOT met"


def print_calls(programs: list[Program], results: dict[str, list[CallsResult]], calls: int,
                concurrent: int, rounds: int) -> dict[str, dict]:
    summary: dict[str, dict] = {}
    for program in programs:
        done = [r for r in results[program.name] if r.ok]
        if not done:
            continue
        pooled = [us for r in done for us in r.sequential_us]
        summary[program.name] = {
            "runs": len(done),
            "failed": len(results[program.name]) - len(done),
            "median": statistics.median(pooled),
            "p90": quantile(pooled, 0.90),
            "p99": quantile(pooled, 0.99),
            "max": max(pooled),
            "run_medians": [statistics.median(r.sequential_us) for r in done],
            # The median round of each run, then the median over the runs.
            "concurrent": statistics.median(statistics.median(r.concurrent_ms) for r in done),
            "concurrent_min": min(ms for r in done for ms in r.concurrent_ms),
            "isolated": all(r.isolated for r in done),
            "clock_us": max(r.clock_ms for r in done) * 1000.0,
            "first": sorted({r.first for r in done}),
        }
    names = [p.name for p in programs]
    peers = names[1:]
    print()
    print(f"Round trip of `{COMMAND}` with {json.dumps(COMMAND_ARGS)} from the page, timed in the "
          f"page with performance.now()")
    head = (f"{'program':<22} {'runs':>5} {'median µs':>9} {'p90 µs':>7} {'p99 µs':>7} "
            f"{'max µs':>8} " + " ".join(f"{'×' + short(p):>9}" for p in peers) +
            f" {'1,000 at once ms':>16} " + " ".join(f"{'×' + short(p):>9}" for p in peers))
    print(head)
    print("-" * len(head))
    for program in programs:
        s = summary.get(program.name)
        if s is None:
            print(f"{program.name:<22} no successful run")
            continue
        runs_text = f"{s['runs']}" + (f"+{s['failed']}✗" if s["failed"] else "")
        median_ratios = " ".join(
            f"{ratio(s['median'], summary[p]['median']) if p in summary else '–':>9}" for p in peers)
        concurrent_ratios = " ".join(
            f"{ratio(s['concurrent'], summary[p]['concurrent']) if p in summary else '–':>9}"
            for p in peers)
        print(f"{program.name:<22} {runs_text:>5} {s['median']:>9.1f} {s['p90']:>7.1f} "
              f"{s['p99']:>7.1f} {s['max']:>8.0f} {median_ratios} {s['concurrent']:>16.2f} "
              f"{concurrent_ratios}")
    print()
    for program in programs:
        s = summary.get(program.name)
        if s:
            print(f"  {program.name}: {program.channel}; answer {', '.join(s['first'])}; "
                  f"run medians {' '.join(f'{m:.1f}' for m in s['run_medians'])} µs; "
                  f"fastest round of {concurrent:,} {s['concurrent_min']:.2f} ms")
    print(f"  per call: {calls:,} sequential calls per run (each awaits the previous), all runs "
          f"pooled; 1,000 at once: {rounds} rounds of {concurrent:,} calls started together "
          f"(Promise.all) per run, median round, median over the runs")
    clocks = {s["clock_us"] for s in summary.values()}
    isolated = all(s["isolated"] for s in summary.values())
    print(f"  page clock: {'cross-origin isolated, ' if isolated else 'NOT isolated, '}"
          f"steps of {max(clocks) if clocks else math.nan:.0f} µs")
    first = names[0]
    if first in summary:
        def paired(p: str, figure) -> list[float]:
            return [statistics.median(figure(t)) / statistics.median(figure(q))
                    for t, q in zip(results[first], results[p]) if t.ok and q.ok]
        text = "; ".join(
            f"×{short(p)} {statistics.median(sequential):.2f}, at once "
            f"{statistics.median(paired(p, lambda r: r.concurrent_ms)):.2f}"
            for p in peers if (sequential := paired(p, lambda r: r.sequential_us)))
        if text:
            print(f"  same-round pairs (each {first} run's median over the peer run's beside it, "
                  f"median over the rounds): {text}")
    return summary


def short(name: str) -> str:
    return {"peer: extension": "ext", "peer: script message": "msg"}.get(name, name)


def print_pushes(results: list[PushResult], settle_ms: float) -> Latency | None:
    done = [r for r in results if r.ok]
    print()
    if not done:
        print(f"Bar push with {PUSH_TABS} tabs: no successful run")
        for r in results:
            print(f"  {r.error}")
        return None
    print(f"Bar push with {PUSH_TABS} tabs: the bar calls tab_activate for each tab in turn; "
          f"from the call to the event, bar page's clock")
    head = f"{'event':<42} {'pushes':>6} {'median ms':>9} {'mean ms':>8} {'<0.5 ms':>7} " \
           f"{'<1 ms':>6} {'<2 ms':>6}"
    print(head)
    print("-" * len(head))
    shown = None
    for key, label in (("applied", "__telvoApply('tabs', …) called"),
                       ("shown", "bar DOM shows the new active tab"),
                       ("replied", "tab_activate's promise resolved")):
        samples = [(s["delay"], round(s[key])) for r in done for s in r.samples
                   if s.get(key) is not None]
        if not samples:
            continue
        latency = equivalent_time(samples)
        if key == "shown":
            shown = latency
        within = latency.within_ms
        print(f"{label:<42} {len(samples):>6} {latency.median_ms:>9.3f} {latency.mean_ms:>8.3f} "
              f"{within[0.5]:>7.0%} {within[1.0]:>6.0%} {within[2.0]:>6.0%}")
    spins = ", ".join(f"{r.ms_per_spin * 1e6:.0f}" for r in done)
    print()
    print(f"  {len(done)} run(s) of telvo-desktop with the inspector server; {settle_ms:.0f} ms "
          f"between pushes; spin step {spins} ns")
    print("  the bar's clock moves in 1 ms steps: each push starts at a known phase of it and the "
          "figures come from equivalent-time sampling (bench/README.md), to about ±0.05 ms")
    for r in results:
        if not r.ok:
            print(f"  failed run: {r.error}")
    return shown


# -- main -----------------------------------------------------------------------------------


def telvo_channel(telvo: str) -> str:
    """The transport the program under test has, as far as its files tell."""
    folder = Path(telvo).resolve().parent
    for candidate in (folder / "web-extensions", folder.parent / "web-extensions",
                      folder.parent / "lib" / "telvo-desktop" / "web-extensions"):
        if (candidate / "telvo-web-extension.so").exists():
            return "web-process extension (telvo-web-extension.so) → user message, grant " \
                   "check, dispatcher"
    return "script message handler with reply, run key, grant check, dispatcher"


def main() -> int:
    parser = argparse.ArgumentParser(
        prog="bench/ipc", description=__doc__.split("\n\n")[0],
        formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--telvo", required=True, help="the telvo-desktop to measure (Release)")
    parser.add_argument("--peer", required=True, help="bench/ipc_peer")
    parser.add_argument("--extension-dir", required=True,
                        help="the folder holding the extension peer's web-process extension")
    parser.add_argument("--runs", type=int, default=5, help="measured runs per program (5)")
    parser.add_argument("--warmup", type=int, default=1,
                        help="rounds run first and not counted (1)")
    parser.add_argument("--calls", type=int, default=10000,
                        help="sequential calls per run (10000)")
    parser.add_argument("--concurrent", type=int, default=1000,
                        help="calls started at once per round (1000)")
    parser.add_argument("--rounds", type=int, default=5,
                        help="rounds of concurrent calls per run (5)")
    parser.add_argument("--push-runs", type=int, default=3,
                        help="runs of telvo-desktop timing bar pushes; 0 leaves them out (3)")
    parser.add_argument("--pushes", type=int, default=400, help="pushes per push run (400)")
    parser.add_argument("--push-settle", type=float, default=25.0,
                        help="ms between two pushes (25)")
    parser.add_argument("--timeout", type=float, default=120.0,
                        help="seconds a run's page may take to report (120)")
    parser.add_argument("--nice", type=int, default=-10,
                        help="niceness of the benchmark and the programs (-10; 0 leaves it)")
    args = parser.parse_args()

    check_entry(parser, "bench/ipc", [args.telvo, args.peer])
    if not any(Path(args.extension_dir).glob("*.so")):
        parser.error(f"no web-process extension in {args.extension_dir}")
    if min(args.runs, args.calls, args.concurrent, args.rounds) < 1 or args.warmup < 0 \
            or args.push_runs < 0 or args.pushes < 1:
        parser.error("--runs, --calls, --concurrent, --rounds and --pushes must be at least 1")
    if args.nice:
        os.nice(args.nice)

    work = Path(os.environ["TELVO_BENCH_WORK"])
    runs = Runs({"command": COMMAND, "args": COMMAND_ARGS, "calls": args.calls,
                 "warmup": min(1000, args.calls), "concurrent": args.concurrent,
                 "rounds": args.rounds, "settle_ms": 2000, "tabs": PUSH_TABS})
    server = start_server(runs)
    display = Display(work / "xvfb.log")
    url = f"https://{HOST}/"
    telvo = Program("telvo-desktop", telvo_channel(args.telvo),
                    [os.path.abspath(args.telvo), f"--url={url}"])
    programs = [
        telvo,
        Program("peer: extension", "web-process extension → user message, answered at once",
                [os.path.abspath(args.peer), "--channel=extension",
                 f"--extension-dir={os.path.abspath(args.extension_dir)}", url]),
        Program("peer: script message", "script message handler with reply, answered at once",
                [os.path.abspath(args.peer), "--channel=script-message", url]),
    ]
    results: dict[str, list[CallsResult]] = {p.name: [] for p in programs}
    pushes: list[PushResult] = []
    print(f"{url} on Xvfb {display.name}; {', '.join(p.name for p in programs)}; "
          f"{args.warmup} warm-up round(s) + {args.runs} runs each, interleaved; "
          f"{args.push_runs} push run(s); nice {os.nice(0)}; load average "
          f"{os.getloadavg()[0]:.1f} on {os.cpu_count()} CPUs", flush=True)
    try:
        for round_number in range(-args.warmup, args.runs):
            warm = round_number < 0
            line = [f"{'warm-up' if warm else f'run {round_number + 1:>2}'}:"]
            for program in programs:
                run_id = (f"warm{-round_number}-" if warm else f"run{round_number + 1}-") + \
                    short(program.name)
                result = run_calls(program, run_id, work, display, runs, args.timeout)
                if not warm:
                    results[program.name].append(result)
                line.append(f"{short(program.name)} median "
                            f"{statistics.median(result.sequential_us):.1f} µs, at once "
                            f"{statistics.median(result.concurrent_ms):.1f} ms"
                            if result.ok else f"{short(program.name)} FAILED ({result.error})")
            print("  ".join(line), flush=True)
        for number in range(1, args.push_runs + 1):
            result = run_pushes(telvo, f"push{number}", work, display, runs, args.pushes,
                                args.push_settle, args.timeout)
            pushes.append(result)
            print(f"push run {number}: " + (f"{len(result.samples)} pushes" if result.ok else
                                             f"FAILED ({result.error})"), flush=True)
    finally:
        display.stop()
        server.shutdown()

    print(f"load average at the end {os.getloadavg()[0]:.1f}")
    summary = print_calls(programs, results, args.calls, args.concurrent, args.rounds)
    shown = print_pushes(pushes, args.push_settle) if args.push_runs else None

    print()
    t, same = summary.get(telvo.name), summary.get(programs[1].name)
    if t and same:
        r = t["median"] / same["median"]
        print(f"goal: median ≤ {MEDIAN_GOAL}× the extension peer's: {r:.2f}× "
              f"{verdict(r <= MEDIAN_GOAL)}")
        r = t["concurrent"] / same["concurrent"]
        print(f"goal: 1,000 at once ≤ {CONCURRENT_GOAL}× the extension peer's: {r:.2f}× "
              f"{verdict(r <= CONCURRENT_GOAL)}")
    else:
        print("goal: median and 1,000 at once: cannot be judged (a program had no successful run)")
    if t:
        print(f"goal: p99 ≤ {P99_GOAL_MS:g} ms: {t['p99'] / 1000:.3f} ms "
              f"{verdict(t['p99'] / 1000 <= P99_GOAL_MS)}")
    if args.push_runs:
        if shown:
            print(f"goal: push ≤ {PUSH_GOAL_MS:g} ms ({PUSH_TABS} tabs, median call → bar DOM): "
                  f"{shown.median_ms:.3f} ms {verdict(shown.median_ms <= PUSH_GOAL_MS)}")
        else:
            print("goal: push: cannot be judged (no successful push run)")
    ok = all(any(r.ok for r in rs) for rs in results.values()) and \
        (not args.push_runs or any(r.ok for r in pushes))
    return 0 if ok else 1


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    sys.exit(main())
