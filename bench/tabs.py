#!/usr/bin/env python3
"""Tabs benchmark: what extra tabs on the CRM's origin cost in memory, and how
long a tab push takes to reach the bar's DOM with few and many tabs.

Run it through bench/tabs, which puts it in private namespaces with a
throw-away CA that every program trusts. The CRM page and the tab pages are
served here over HTTPS at https://127.0.0.1/ (port 443, the CRM address of
the benchmark's build).

Memory, telvo-desktop and floor interleaved:

  telvo-desktop   the program; its CRM page opens extra tabs with open_tab
                  (10, then 40 more), the bar closes all 50 with tab_close;
                  then twice more 50 are opened and closed
  floor           bench/floor --tabs-on-signal: one web view, and the same
                  steps with hidden web views related to it (the same web
                  process), each on a tab page: the least extra tabs of one
                  site can cost, and what WebKit itself keeps of them

At each step, once every page has loaded and the tree has settled, the PSS
of the process tree is summed from /proc/PID/smaps_rollup, with the RSS sum
beside it.

Pushes: telvo-desktop with 3, 50 and 200 tabs; a script put into the bar page
through the inspector activates the tabs in turn (tab_activate) and times
each push until the bar's DOM shows the new active tab (bench/ipc's push
script and equivalent-time figures).
"""

import argparse
import json
import math
import os
import signal
import statistics
import sys
import threading
import time
from dataclasses import dataclass, field
from pathlib import Path
from urllib.parse import urlsplit

from ipc import (INSPECTOR_PORT, PUSH_SCRIPT, Launch, Program, equivalent_time, ratio,
                 verdict)
from startup import (Display, PageHandler, TlsServer, check_entry, process_tree, pss_kib,
                     read_status)

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "e2e"))
from harness.inspector import Inspector, InspectorError  # noqa: E402

HOST = "127.0.0.1"
PORT = 443
URL = f"https://{HOST}/"

TAB_STEPS = (0, 10, 50)  # extra tabs at which the tree is measured
CYCLE_TABS = 50
CYCLES = 3  # the goal counts two; the third shows whether growth goes on
FLOOR_TABS_PER_SIGNAL = 10  # bench/floor's SIGUSR1
PUSH_TAB_COUNTS = (3, 50, 200)

PER_TAB_GOAL_MIB = 15.0
RSS_50_GOAL_MIB = 1536.0
GROWTH_GOAL_MIB = 5.0
PUSH_GOALS = {50: (3.0, 5.0), 200: (8.0, None)}  # tabs -> (median, p90) ms

PAGE = """<!doctype html>
<html lang="tr"><head><meta charset="utf-8"><title>Telvo CRM</title>
<link rel="icon" href="data:,"></head><body><h1>Telvo CRM</h1>
<script>addEventListener('load', () => fetch('/loaded', {cache: 'no-store'}));</script>
</body></html>
"""

TAB_PAGE = """<!doctype html>
<html lang="tr"><head><meta charset="utf-8"><title>Sekme</title>
<link rel="icon" href="data:,"></head><body><p>Sekme</p>
<script>addEventListener('load', () => fetch('/loaded', {cache: 'no-store'}));</script>
</body></html>
"""

# Run in a page through the inspector: calls `command` with each argument
# object in turn, awaiting each, and leaves the outcome in window.__benchTabs.
SEQUENCE = """
(() => {
  const state = window.__benchTabs = {done: false, error: null};
  (async () => {
    try {
      for (const args of __ARGS__) await window.__telvoIpc.invoke(__COMMAND__, args);
    } catch (error) {
      state.error = String(error && error.message || error);
    }
    state.done = true;
  })();
  return true;
})()
"""

BAR_IDS = "[...document.querySelectorAll('#tabs [role=\"tab\"]')].map(e => e.dataset.tabId)"


class Loads:
    """How many page loads the server has been told of."""

    def __init__(self):
        self._lock = threading.Lock()
        self._count = 0

    def add(self) -> None:
        with self._lock:
            self._count += 1

    @property
    def count(self) -> int:
        with self._lock:
            return self._count


class _Handler(PageHandler):
    timeout = 60

    def do_GET(self):
        path = urlsplit(self.path).path
        if path == "/":
            self._send(200, PAGE.encode(), "text/html; charset=utf-8")
        elif path.startswith("/tab/"):
            self._send(200, TAB_PAGE.encode(), "text/html; charset=utf-8")
        elif path == "/loaded":
            self.server.loads.add()
            self._send(204, b"", None)
        else:
            self._send(404, b"not found\n", "text/plain")


# -- measuring -----------------------------------------------------------------------------


@dataclass
class Memory:
    pss_kib: int
    rss_kib: int
    processes: int
    by_process: list[tuple[str, int]] = field(default_factory=list)  # (name, PSS KiB), by pid


def measure(launch: Launch, settle: float) -> Memory:
    """The tree's summed PSS and RSS after `settle` seconds, median of three."""
    time.sleep(settle)
    samples = []
    for i in range(3):
        if i:
            time.sleep(0.5)
        tree = sorted(process_tree(launch.proc.pid))
        status = {pid: read_status(pid) for pid in tree}
        pss = {pid: pss_kib(pid) for pid in tree}
        rss = sum(s[1] for s in status.values() if s)
        samples.append(Memory(sum(pss.values()), rss, len(tree),
                              [(status[pid][0] if status[pid] else "?", pss[pid])
                               for pid in tree]))
    samples.sort(key=lambda m: m.pss_kib)
    return samples[1]


def wait_loads(loads: Loads, count: int, launch: Launch, timeout: float) -> None:
    deadline = time.monotonic() + timeout
    while loads.count < count:
        if launch.exited() is not None:
            raise RuntimeError(f"exited with {launch.exited()}{launch.stderr_tail()}")
        if time.monotonic() > deadline:
            raise RuntimeError(f"{loads.count} of {count} pages loaded within {timeout:.0f} s")
        time.sleep(0.05)


def run_sequence(inspector: Inspector, page: str, command: str, args: list[dict],
                 timeout: float) -> None:
    """Calls `command` from `page` with each argument object, one after the other."""
    script = SEQUENCE.replace("__ARGS__", json.dumps(args)).replace("__COMMAND__",
                                                                     json.dumps(command))
    inspector.evaluate(page, script)
    deadline = time.monotonic() + timeout
    while True:
        state = inspector.evaluate(page, "window.__benchTabs")
        if state and state.get("done"):
            if state.get("error"):
                raise RuntimeError(f"{command}: {state['error']}")
            return
        if time.monotonic() > deadline:
            raise RuntimeError(f"{command} did not finish within {timeout:.0f} s")
        time.sleep(0.2)


class TelvoTabs:
    """telvo-desktop with the inspector server: opens and closes extra tabs."""

    def __init__(self, program: Program, folder: Path, display: Display, loads: Loads,
                 timeout: float):
        self.loads = loads
        self.timeout = timeout
        self.opened = 0
        self.expected_loads = loads.count + 1
        self.launch = Launch(program, folder, display,
                             {"WEBKIT_INSPECTOR_HTTP_SERVER": f"{HOST}:{INSPECTOR_PORT}"})
        self.inspector = Inspector(INSPECTOR_PORT)
        wait_loads(loads, self.expected_loads, self.launch, timeout)

    def open(self, count: int) -> None:
        args = [{"url": f"/tab/{self.opened + i + 1}", "title": f"Sekme {self.opened + i + 1}"}
                for i in range(count)]
        self.opened += count
        run_sequence(self.inspector, URL, "open_tab", args, self.timeout)
        self.expected_loads += count
        wait_loads(self.loads, self.expected_loads, self.launch, self.timeout)

    def ids(self) -> list[str]:
        return self.inspector.evaluate("bar.html", BAR_IDS)

    def close_all(self) -> None:
        extra = [i for i in self.ids() if i.startswith("tab-")]
        run_sequence(self.inspector, "bar.html", "tab_close", [{"id": i} for i in extra],
                     self.timeout)
        left = self.ids()
        if left != ["crm"]:
            raise RuntimeError(f"the bar still shows {left!r}")

    def stop(self) -> None:
        self.inspector.close()
        self.launch.stop()


@dataclass
class MemoryRun:
    ok: bool
    error: str = ""
    steps: dict[str, Memory] = field(default_factory=dict)


class FloorTabs:
    """bench/floor --tabs-on-signal: opens hidden related views ten at a time
    (SIGUSR1) and destroys them all (SIGUSR2)."""

    def __init__(self, floor: str, folder: Path, display: Display, loads: Loads,
                 timeout: float):
        self.loads = loads
        self.timeout = timeout
        self.expected_loads = loads.count + 1
        self.launch = Launch(Program("floor", "", [floor, "--tabs-on-signal", URL]), folder,
                             display, {})
        wait_loads(loads, self.expected_loads, self.launch, timeout)

    def open(self, count: int) -> None:
        # One signal at a time: signals sent together may arrive as one.
        for _ in range(count // FLOOR_TABS_PER_SIGNAL):
            self.launch.proc.send_signal(signal.SIGUSR1)
            self.expected_loads += FLOOR_TABS_PER_SIGNAL
            wait_loads(self.loads, self.expected_loads, self.launch, self.timeout)

    def close_all(self) -> None:
        self.launch.proc.send_signal(signal.SIGUSR2)

    def stop(self) -> None:
        self.launch.stop()


def run_memory(start, folder: Path, settle: float) -> MemoryRun:
    """The memory steps, the same for both programs: `start` starts one and gives
    its TelvoTabs or FloorTabs."""
    folder.mkdir(parents=True)
    run = MemoryRun(ok=False)
    tabs = None
    try:
        tabs = start(folder)
        run.steps["0"] = measure(tabs.launch, settle)
        tabs.open(10)
        run.steps["10"] = measure(tabs.launch, settle)
        tabs.open(40)
        run.steps["50"] = measure(tabs.launch, settle)
        for cycle in range(1, CYCLES + 1):
            if cycle > 1:
                tabs.open(CYCLE_TABS)
            tabs.close_all()
            run.steps[f"cycle {cycle}"] = measure(tabs.launch, settle)
        run.ok = True
    except (RuntimeError, InspectorError, OSError) as error:
        run.error = str(error)
    finally:
        if tabs:
            tabs.stop()
    return run


@dataclass
class PushRun:
    tabs: int
    ok: bool
    error: str = ""
    samples: list[dict] = field(default_factory=list)


def run_pushes(program: Program, tabs: int, folder: Path, display: Display, loads: Loads,
               pushes: int, settle_ms: float, timeout: float) -> PushRun:
    folder.mkdir(parents=True)
    telvo = None
    try:
        telvo = TelvoTabs(program, folder, display, loads, timeout)
        telvo.open(tabs - 1)
        time.sleep(2.0)
        ids = telvo.ids()
        if len(ids) != tabs:
            return PushRun(tabs, ok=False, error=f"the bar shows {len(ids)} tabs, not {tabs}")
        script = (PUSH_SCRIPT.replace("__IDS__", json.dumps(ids))
                  .replace("__COUNT__", str(pushes)).replace("__SETTLE_MS__", str(settle_ms)))
        telvo.inspector.evaluate("bar.html", script)
        # No front end stays connected while the pushes run.
        telvo.inspector.close()
        time.sleep(pushes * settle_ms / 1000.0)
        deadline = time.monotonic() + timeout + pushes * 0.1
        while not telvo.inspector.evaluate("bar.html", "window.__benchPush.done"):
            telvo.inspector.close()
            if time.monotonic() > deadline:
                return PushRun(tabs, ok=False, error="the pushes did not finish in time")
            time.sleep(2.0)
        found = json.loads(telvo.inspector.evaluate("bar.html",
                                                    "JSON.stringify(window.__benchPush)"))
        if found.get("error"):
            return PushRun(tabs, ok=False, error=found["error"])
        return PushRun(tabs, ok=True, samples=found["samples"])
    except (RuntimeError, InspectorError, OSError) as error:
        return PushRun(tabs, ok=False, error=str(error))
    finally:
        if telvo:
            telvo.stop()


# -- figures ---------------------------------------------------------------------------------


def mib(kib: float) -> float:
    return kib / 1024.0


def median_of(runs: list[MemoryRun], step: str, what: str) -> float:
    values = [getattr(r.steps[step], what) for r in runs if r.ok and step in r.steps]
    return statistics.median(values) if values else math.nan


def print_memory(telvo: list[MemoryRun], floor: list[MemoryRun]) -> dict:
    t_ok = [r for r in telvo if r.ok]
    f_ok = [r for r in floor if r.ok]
    print()
    print("Memory of the process tree (median over runs; MiB)")
    head = (f"{'extra tabs':<12} {'telvo PSS':>10} {'floor PSS':>10} {'×floor':>7} "
            f"{'telvo RSS':>10} {'floor RSS':>10} {'procs':>6}")
    print(head)
    print("-" * len(head))
    for key in [str(step) for step in TAB_STEPS] + [f"cycle {c}" for c in range(1, CYCLES + 1)]:
        tp, fp = mib(median_of(t_ok, key, "pss_kib")), mib(median_of(f_ok, key, "pss_kib"))
        tr, fr = mib(median_of(t_ok, key, "rss_kib")), mib(median_of(f_ok, key, "rss_kib"))
        procs = median_of(t_ok, key, "processes")
        print(f"{key:<12} {tp:>10.0f} {fp:>10.0f} {ratio(tp, fp):>7} {tr:>10.0f} {fr:>10.0f} "
              f"{procs:>6.0f}")
    print("  (cycle N: all extra tabs closed after the Nth time there were 50)")

    def per_tab(runs: list[MemoryRun]) -> float:
        values = [mib(r.steps["50"].pss_kib - r.steps["0"].pss_kib) / 50 for r in runs]
        return statistics.median(values) if values else math.nan

    t_tab, f_tab = per_tab(t_ok), per_tab(f_ok)
    print()
    print(f"per extra tab (PSS at 50 − at 0, / 50): telvo {t_tab:.1f} MiB, floor {f_tab:.1f} MiB, "
          f"{ratio(t_tab, f_tab)}")

    def growth(runs: list[MemoryRun], step: str, before: str) -> float:
        values = [mib(r.steps[step].pss_kib - r.steps[before].pss_kib) for r in runs]
        return statistics.median(values) if values else math.nan

    print(f"PSS growth at 0 extra tabs over open/close cycles of {CYCLE_TABS} tabs (MiB):")
    spans = [(f"cycle {c}", "0" if c == 1 else f"cycle {c - 1}", f"cycle {c}")
             for c in range(1, CYCLES + 1)]
    spans.append(("first two", "0", "cycle 2"))
    for name, before, step in spans:
        t, f = growth(t_ok, step, before), growth(f_ok, step, before)
        print(f"  {name:<10} telvo {t:+7.1f}   floor {f:+7.1f}   telvo − floor {t - f:+7.1f}")
    for r in telvo + floor:
        if not r.ok:
            print(f"  failed run: {r.error}")
    return {"per_tab": t_tab, "rss50": mib(median_of(t_ok, "50", "rss_kib")),
            "growth": growth(t_ok, "cycle 2", "0")}


def print_pushes(results: list[PushRun], settle_ms: float) -> dict:
    print()
    print("Bar push: tab_activate from the bar → bar DOM shows the new active tab "
          "(bar page's clock, equivalent-time sampling)")
    head = (f"{'tabs':>5} {'pushes':>7} {'median ms':>10} {'p90 ms':>8} {'×3 tabs':>8} "
            f"{'mean':>6} {'to apply':>9} {'reply':>6}")
    print(head)
    print("-" * len(head))
    figures = {}
    means = {}
    for tabs in PUSH_TAB_COUNTS:
        pushed = [s for r in results if r.ok and r.tabs == tabs for s in r.samples]
        if not pushed:
            print(f"{tabs:>5} {'–':>7}")
            continue
        latency = equivalent_time([(s["delay"], round(s["shown"])) for s in pushed])
        figures[tabs] = (latency.median_ms, latency.p90_ms)

        # Means need no pooling: a tick count less the delay, plus half a tick.
        def mean_of(key: str) -> float:
            values = [round(s[key]) - s["delay"] + 0.5 for s in pushed if s.get(key) is not None]
            return statistics.fmean(values) if values else math.nan

        means[tabs] = (latency.mean_ms, mean_of("applied"), mean_of("replied"))
    base = figures.get(PUSH_TAB_COUNTS[0], (math.nan, math.nan))[0]
    for tabs, (median, p90) in figures.items():
        count = sum(len(r.samples) for r in results if r.ok and r.tabs == tabs)
        mean, to_apply, reply = means[tabs]
        print(f"{tabs:>5} {count:>7} {median:>10.2f} {p90:>8.2f} {ratio(median, base):>8} "
              f"{mean:>6.2f} {to_apply:>9.2f} {reply:>6.2f}")
    print("  mean: command → DOM; to apply: command → the bar's apply starts; "
          "reply: command → its promise resolves (ms)")
    print(f"  {settle_ms:.0f} ms between pushes")
    for r in results:
        if not r.ok:
            print(f"  failed push run ({r.tabs} tabs): {r.error}")
    return figures


def main() -> int:
    parser = argparse.ArgumentParser(
        prog="bench/tabs", description=__doc__.split("\n\n")[0],
        formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--telvo", required=True, help="the telvo-desktop to measure (Release)")
    parser.add_argument("--floor", required=True, help="bench/floor")
    parser.add_argument("--runs", type=int, default=3, help="memory runs per program (3)")
    parser.add_argument("--settle", type=float, default=3.0,
                        help="seconds the tree settles before it is measured (3)")
    parser.add_argument("--push-runs", type=int, default=1,
                        help="push runs per tab count; 0 leaves them out (1)")
    parser.add_argument("--pushes", type=int, default=400, help="pushes per push run (400)")
    parser.add_argument("--push-settle", type=float, default=25.0,
                        help="ms between two pushes (25)")
    parser.add_argument("--timeout", type=float, default=180.0,
                        help="seconds one step may take (180)")
    parser.add_argument("--nice", type=int, default=-10,
                        help="niceness of the benchmark and the programs (-10; 0 leaves it)")
    args = parser.parse_args()

    check_entry(parser, "bench/tabs", [args.telvo, args.floor])
    if args.runs < 0 or args.push_runs < 0 or args.pushes < 1:
        parser.error("--runs and --push-runs must not be negative, --pushes at least 1")
    if args.nice:
        os.nice(args.nice)

    work = Path(os.environ["TELVO_BENCH_WORK"])
    loads = Loads()
    server = TlsServer((HOST, PORT), _Handler, os.environ["TELVO_BENCH_SERVER_CERT"],
                       os.environ["TELVO_BENCH_SERVER_KEY"])
    server.loads = loads
    server.start()
    display = Display(work / "xvfb.log")
    telvo = Program("telvo-desktop", "", [os.path.abspath(args.telvo), f"--url={URL}"])
    floor = os.path.abspath(args.floor)
    print(f"{URL} on Xvfb {display.name}; {args.runs} memory run(s) of telvo-desktop and floor, "
          f"interleaved; {args.push_runs} push run(s) per tab count; nice {os.nice(0)}; "
          f"load average {os.getloadavg()[0]:.1f} on {os.cpu_count()} CPUs", flush=True)
    telvo_runs: list[MemoryRun] = []
    floor_runs: list[MemoryRun] = []
    push_runs: list[PushRun] = []
    try:
        for number in range(1, args.runs + 1):
            t = run_memory(lambda sub: TelvoTabs(telvo, sub, display, loads, args.timeout),
                           work / f"mem{number}-telvo", args.settle)
            f = run_memory(lambda sub: FloorTabs(floor, sub, display, loads, args.timeout),
                           work / f"mem{number}-floor", args.settle)
            telvo_runs.append(t)
            floor_runs.append(f)

            def line(run: MemoryRun) -> str:
                if not run.ok:
                    return f"FAILED ({run.error})"
                return ", ".join(f"{k} {mib(m.pss_kib):.0f}" for k, m in run.steps.items())

            def processes(run: MemoryRun) -> str:
                return "; ".join(
                    f"{k}: " + " ".join(f"{name} {mib(kib):.0f}" for name, kib in m.by_process)
                    for k, m in run.steps.items())

            print(f"memory run {number}: telvo PSS MiB {line(t)}; floor {line(f)}", flush=True)
            if t.ok:
                print(f"  telvo by process (PSS MiB, by pid): {processes(t)}", flush=True)
        for number in range(1, args.push_runs + 1):
            for tabs in PUSH_TAB_COUNTS:
                result = run_pushes(telvo, tabs, work / f"push{number}-{tabs}", display, loads,
                                    args.pushes, args.push_settle, args.timeout)
                push_runs.append(result)
                print(f"push run {number}, {tabs} tabs: " +
                      (f"{len(result.samples)} pushes" if result.ok else
                       f"FAILED ({result.error})"), flush=True)
    finally:
        display.stop()
        server.shutdown()

    print(f"load average at the end {os.getloadavg()[0]:.1f}")
    ok = True
    if args.runs:
        memory = print_memory(telvo_runs, floor_runs)
        print()
        print(f"goal: per extra tab ≤ {PER_TAB_GOAL_MIB:g} MiB PSS: {memory['per_tab']:.1f} MiB "
              f"{verdict(memory['per_tab'] <= PER_TAB_GOAL_MIB)}")
        print(f"goal: 50 extra tabs ≤ {RSS_50_GOAL_MIB:g} MiB RSS for the tree: "
              f"{memory['rss50']:.0f} MiB {verdict(memory['rss50'] <= RSS_50_GOAL_MIB)}")
        print(f"goal: two open/close cycles ≤ {GROWTH_GOAL_MIB:g} MiB PSS growth: "
              f"{memory['growth']:+.1f} MiB {verdict(memory['growth'] <= GROWTH_GOAL_MIB)}")
        ok = ok and any(r.ok for r in telvo_runs) and any(r.ok for r in floor_runs)
    if args.push_runs:
        figures = print_pushes(push_runs, args.push_settle)
        for tabs, (median_goal, p90_goal) in PUSH_GOALS.items():
            if tabs not in figures:
                print(f"goal: push with {tabs} tabs: cannot be judged (no successful run)")
                continue
            median, p90 = figures[tabs]
            met = median <= median_goal and (p90_goal is None or p90 <= p90_goal)
            goal = f"median ≤ {median_goal:g} ms" + (f", p90 ≤ {p90_goal:g} ms" if p90_goal else "")
            print(f"goal: push with {tabs} tabs, {goal}: median {median:.2f} ms, p90 {p90:.2f} ms "
                  f"{verdict(met)}")
        ok = ok and any(r.ok for r in push_runs)
    return 0 if ok else 1


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    sys.exit(main())
