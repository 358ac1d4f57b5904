#!/usr/bin/env python3
"""Start-up benchmark of telvo-desktop against a minimal WebKitGTK program.

Run it through bench/startup, which puts it in private namespaces with a
throw-away CA that every program trusts. For each program, N times and
interleaved (telvo-desktop, floor, MiniBrowser, telvo-desktop, ...), it
measures the time from exec to the load event of a page served here over
HTTPS, and the peak memory of the program's process tree until then.

The page reports its load event with fetch('/loaded?run=ID'); the server notes
when that request arrives, and time = arrival - exec (both on the monotonic
clock of this process). Each run gets a fresh HOME and its own D-Bus session
bus; one Xvfb serves the whole benchmark. After the beacon the process tree is
killed (telvo-desktop never exits by itself).

Peak RSS: every ~20 ms the VmRSS of every process in the program's tree (the
program and WebKit's WebKitWebProcess and WebKitNetworkProcess children) is
summed; the peak is the largest sum seen up to the beacon. Services that the
D-Bus session starts on demand (a keyring) are not in the tree.

With --profile, telvo-desktop (with TELVO_LOG=debug) and floor run without
MiniBrowser, both with bench/trace_shim.cc preloaded when --trace-shim names
it, and for each the script prints when each timed call and log event
happened after exec (median over the runs), the page's navigation start, its
request and the beacon, and when each process of the tree appeared.
"""

import argparse
import http.server
import os
import re
import shutil
import signal
import socketserver
import ssl
import statistics
import subprocess
import sys
import threading
import time
from dataclasses import dataclass, field
from datetime import datetime
from pathlib import Path
from urllib.parse import parse_qs, urlsplit

HOST = "127.0.0.1"
SYSTEM_PATH = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"
MINIBROWSER = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser"
SAMPLE_INTERVAL = 0.020  # seconds between two RSS samples
TIME_GOAL = 1.10  # telvo-desktop's median time at most this many times floor's
MEMORY_GOAL = 1.20  # and its median PSS at the load event at most this many times floor's

# A small CRM-like page: some markup and style, one inline script that
# reports the load event with the run id and the page's time origin.
PAGE = """<!doctype html>
<html lang="tr"><head><meta charset="utf-8"><title>Telvo CRM</title>
<link rel="icon" href="data:,">
<style>
body {{ font-family: sans-serif; margin: 0; background: #f4f5f7; color: #222; }}
header {{ background: #1d3557; color: #fff; padding: 12px 24px; font-size: 18px; }}
main {{ padding: 16px 24px; }}
table {{ border-collapse: collapse; width: 100%; background: #fff; }}
th, td {{ border-bottom: 1px solid #ddd; padding: 6px 8px; text-align: left; }}
</style></head>
<body><header>Telvo CRM</header>
<main><h1>Müşteriler</h1>
<table><thead><tr><th>Ad</th><th>Telefon</th><th>Durum</th></tr></thead>
<tbody>{rows}</tbody></table></main>
<script>
addEventListener('load', () => fetch('/loaded?run={run}&origin=' + performance.timeOrigin,
                                     {{cache: 'no-store'}}));
</script></body></html>
"""
ROWS = "".join(
    f"<tr><td>Müşteri {i}</td><td>+90 555 000 {i:04d}</td>"
    f"<td>{'Açık' if i % 3 else 'Kapalı'}</td></tr>"
    for i in range(1, 41))


# -- the HTTPS server -----------------------------------------------------------


@dataclass
class RunRecord:
    page_requested: float | None = None  # monotonic
    loaded: float | None = None  # monotonic, the beacon's arrival
    time_origin_ms: float | None = None  # the page's performance.timeOrigin (Unix ms)
    event: threading.Event = field(default_factory=threading.Event)


class Beacons:
    """What the server saw of each run, keyed by run id."""

    def __init__(self):
        self._lock = threading.Lock()
        self._current: str | None = None
        self._runs: dict[str, RunRecord] = {}

    def begin(self, run: str) -> RunRecord:
        with self._lock:
            record = RunRecord()
            self._runs[run] = record
            self._current = run
            return record

    def current(self) -> str:
        with self._lock:
            return self._current or "none"

    def page_requested(self, now: float) -> None:
        with self._lock:
            record = self._runs.get(self._current or "")
            if record and record.page_requested is None:
                record.page_requested = now

    def loaded(self, run: str, now: float, origin: float | None) -> None:
        with self._lock:
            record = self._runs.get(run)
            if record is None or record.loaded is not None:
                return  # a late beacon of a run already over, or a second one
            record.loaded = now
            record.time_origin_ms = origin
        record.event.set()


class PageHandler(http.server.BaseHTTPRequestHandler):
    """A bench page server's handler: answers through _send, logs nothing.
    Subclasses add do_GET/do_POST and may add response headers."""
    protocol_version = "HTTP/1.1"
    timeout = 30
    extra_headers: tuple[tuple[str, str], ...] = ()

    def _send(self, status, body, content_type):
        self.send_response(status)
        if content_type:
            self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        for name, value in self.extra_headers:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, format, *args):
        pass


class TlsServer(socketserver.ThreadingMixIn, http.server.HTTPServer):
    """HTTPS on its own thread; the handshake runs on each connection's thread."""
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address, handler, cert: str, key: str):
        self.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.context.load_cert_chain(cert, key)
        super().__init__(address, handler)

    def finish_request(self, request, client_address):
        request.settimeout(self.RequestHandlerClass.timeout)
        try:
            conn = self.context.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError):
            return
        try:
            self.RequestHandlerClass(conn, client_address, self)
        except OSError:
            pass
        finally:
            conn.close()

    def handle_error(self, request, client_address):
        pass

    def start(self) -> "TlsServer":
        threading.Thread(target=self.serve_forever, kwargs={"poll_interval": 0.05},
                         name="https", daemon=True).start()
        return self


class _Handler(PageHandler):
    def do_GET(self):
        now = time.monotonic()
        beacons: Beacons = self.server.beacons
        url = urlsplit(self.path)
        if url.path == "/":
            beacons.page_requested(now)
            self._send(200, PAGE.format(rows=ROWS, run=beacons.current()).encode(),
                       "text/html; charset=utf-8")
        elif url.path == "/loaded":
            query = parse_qs(url.query)
            origin = None
            try:
                origin = float(query.get("origin", [""])[0])
            except ValueError:
                pass
            beacons.loaded(query.get("run", [""])[0], now, origin)
            self._send(204, b"", None)
        else:
            self._send(404, b"not found\n", "text/plain")



def start_server(cert: str, key: str, beacons: Beacons) -> "TlsServer":
    server = TlsServer((HOST, 0), _Handler, cert, key)
    server.beacons = beacons
    return server.start()


# -- processes ----------------------------------------------------------------------


def all_processes() -> dict[int, int]:
    """pid -> parent pid of every live process (zombies left out)."""
    found = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat", "rb") as f:
                stat = f.read()
        except OSError:
            continue
        # The command name in parentheses may hold spaces or parentheses.
        fields = stat[stat.rfind(b")") + 2:].split()
        if fields[0] == b"Z":
            continue
        found[int(entry)] = int(fields[1])
    return found


def process_tree(root: int) -> list[int]:
    children: dict[int, list[int]] = {}
    for pid, parent in all_processes().items():
        children.setdefault(parent, []).append(pid)
    tree, todo = [], [root]
    while todo:
        pid = todo.pop()
        tree.append(pid)
        todo.extend(children.get(pid, ()))
    return tree


def read_status(pid: int) -> tuple[str, int] | None:
    """The command name and VmRSS (KiB) of a process; None when it is gone."""
    name, rss = "?", 0
    try:
        with open(f"/proc/{pid}/status", "rb") as f:
            for line in f:
                if line.startswith(b"Name:"):
                    name = line.split(None, 1)[1].strip().decode(errors="replace")
                elif line.startswith(b"VmRSS:"):
                    rss = int(line.split()[1])
                    break
    except (OSError, ValueError, IndexError):
        return None
    return name, rss


def pss_kib(pid: int) -> int:
    try:
        with open(f"/proc/{pid}/smaps_rollup", "rb") as f:
            for line in f:
                if line.startswith(b"Pss:"):
                    return int(line.split()[1])
    except (OSError, ValueError, IndexError):
        pass
    return 0


@dataclass
class TreeSample:
    processes: dict[int, tuple[str, int]]  # pid -> (name, VmRSS KiB)

    @property
    def rss_kib(self) -> int:
        return sum(rss for _, rss in self.processes.values())


def sample_tree(root: int) -> TreeSample:
    found = {}
    for pid in process_tree(root):
        status = read_status(pid)
        if status is not None:
            found[pid] = status
    return TreeSample(found)


def kill_pids(pids) -> None:
    for pid in pids:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass


def unmount_below(folder: Path) -> None:
    """Detaches what a killed service left mounted in the run's folder (the
    document portal's FUSE file system in XDG_RUNTIME_DIR)."""
    with open("/proc/self/mounts", encoding="utf-8") as f:
        points = [line.split()[1] for line in f]
    prefix = f"{folder}/"
    for point in reversed(points):
        if point.startswith(prefix):
            subprocess.run(["umount", "--lazy", point], check=False)


class Display:
    """One Xvfb for the whole benchmark."""

    def __init__(self, log: Path):
        read, write = os.pipe()
        with open(log, "wb") as log_file:
            self.proc = subprocess.Popen(
                ["Xvfb", "-displayfd", str(write), "-screen", "0", "1600x1000x24", "-nolisten",
                 "tcp", "-noreset"],
                pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=log_file)
        os.close(write)
        number = b""
        with os.fdopen(read, "rb") as pipe:
            while not number.endswith(b"\n"):
                chunk = pipe.read(1)
                if not chunk:
                    raise RuntimeError(f"Xvfb did not start; see {log}")
                number += chunk
        self.name = f":{number.decode().strip()}"

    def stop(self) -> None:
        self.proc.terminate()
        self.proc.wait()


def start_bus(env: dict) -> tuple[str, int]:
    """A private session bus; services it starts on demand get env."""
    out = subprocess.run(
        ["dbus-daemon", "--session", "--fork", "--print-address=1", "--print-pid=1"],
        env=env, check=True, capture_output=True, text=True, timeout=10).stdout.split()
    if len(out) != 2:
        raise RuntimeError(f"dbus-daemon printed {out!r}, expected an address and a pid")
    return out[0], int(out[1])


# -- one run ------------------------------------------------------------------------


@dataclass
class Program:
    name: str
    argv: list[str]
    env: dict = field(default_factory=dict)
    telvo_log: bool = False  # read telvo-desktop's log file
    trace_shim: str | None = None  # LD_PRELOAD library of bench/trace_shim.cc


@dataclass
class Result:
    ok: bool
    time_ms: float = 0.0
    peak_rss_kib: int = 0
    peak: TreeSample | None = None  # the sample with the largest sum
    pss_kib: int = 0  # summed Pss of the tree at the load event
    # pid -> (name, ms after exec when first seen)
    started: dict[int, tuple[str, float]] = field(default_factory=dict)
    request_ms: float | None = None  # exec -> the page's request at the server
    navigation_ms: float | None = None  # exec -> the page's time origin
    error: str = ""
    # (ms after exec, ms taken or None for an instant, what)
    log_events: list[tuple[float, float | None, str]] = field(default_factory=list)


LOG_LINE = re.compile(r"^(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6})Z +(\w+) (.*)$")


def read_log_events(path: Path, exec_wall: float) -> list[tuple[float, float | None, str]]:
    """telvo-desktop's log lines, timed from their wall-clock stamps."""
    events = []
    if not path.exists():
        return events
    for line in path.read_text(encoding="utf-8", errors="replace").splitlines():
        match = LOG_LINE.match(line)
        if not match:
            continue
        stamp = datetime.fromisoformat(match.group(1) + "+00:00").timestamp()
        message = re.split(r" [\w.]+=", match.group(3), maxsplit=1)[0]  # fields left out
        events.append(((stamp - exec_wall) * 1000.0, None, f"log {match.group(2)}: {message}"))
    return events


def read_trace_events(path: Path, exec_ns: int) -> list[tuple[float, float | None, str]]:
    """The calls that bench/trace_shim.cc timed."""
    events = []
    if not path.exists():
        return events
    for line in path.read_text(encoding="utf-8", errors="replace").splitlines():
        parts = line.split("\t")
        if len(parts) != 5:
            continue
        name, start, end, thread, detail = parts
        start_ms = (int(start) - exec_ns) / 1e6
        took = (int(end) - int(start)) / 1e6
        label = f"{name} {detail}".strip() + ("" if thread == "main" else " [other thread]")
        events.append((start_ms, took if end != start else None, label))
    return events


def activate_keyring(env: dict) -> None:
    """Starts the Secret Service on the run's bus and waits until it answers,
    as on a desktop whose keyring runs from the log-in on."""
    subprocess.run(
        ["dbus-send", "--session", "--print-reply", "--reply-timeout=10000",
         "--dest=org.freedesktop.secrets", "/org/freedesktop/secrets",
         "org.freedesktop.DBus.Peer.Ping"],
        env=env, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=15)


def run_once(program: Program, run_id: str, work: Path, display: Display, beacons: Beacons,
             timeout: float, logs: Path | None, warm_keyring: bool) -> Result:
    folder = work / run_id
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
        path.mkdir(parents=True, exist_ok=True, mode=0o700 if name == "XDG_RUNTIME_DIR" else 0o777)
    env = {name: str(path) for name, path in xdg.items()}
    env.update({
        "PATH": SYSTEM_PATH,
        "LANG": "C.UTF-8",
        "DISPLAY": display.name,
        "GDK_BACKEND": "x11",
        "NO_AT_BRIDGE": "1",  # no accessibility bus to start on the private bus
        # Shared by every run and program, and filled by the warm-up round:
        # Mesa's software renderer would otherwise compile its shaders anew in
        # each fresh HOME, which a desktop with a used GPU driver does not do.
        "MESA_SHADER_CACHE_DIR": str(work / "mesa-shader-cache"),
    })

    before = set(all_processes())
    bus_address, bus_pid = start_bus(env)
    env["DBUS_SESSION_BUS_ADDRESS"] = bus_address
    if warm_keyring:
        activate_keyring(env)
    env.update(program.env)
    trace = folder / "trace.tsv"
    if program.trace_shim:
        env["LD_PRELOAD"] = program.trace_shim
        env["TELVO_BENCH_TRACE"] = str(trace)

    record = beacons.begin(run_id)
    out = open(folder / "stdout", "wb")
    err = open(folder / "stderr", "wb")
    result = Result(ok=False)
    peak = TreeSample({})
    exec_wall = time.time()
    exec_ns = time.monotonic_ns()
    exec_time = exec_ns / 1e9
    proc = subprocess.Popen(program.argv, env=env, cwd=home, stdin=subprocess.DEVNULL, stdout=out,
                            stderr=err, start_new_session=True)
    try:
        deadline = exec_time + timeout

        def sample() -> TreeSample:
            nonlocal peak
            now = sample_tree(proc.pid)
            seen_ms = (time.monotonic() - exec_time) * 1000.0
            for pid, (name, _) in now.processes.items():
                # A child is seen first under its parent's name, before its exec.
                result.started[pid] = (name, result.started.get(pid, (name, seen_ms))[1])
            if now.rss_kib > peak.rss_kib:
                peak = now
            return now

        while True:
            sample()
            if record.event.wait(SAMPLE_INTERVAL):
                at_load = sample()
                result.pss_kib = sum(pss_kib(pid) for pid in at_load.processes)
                break
            if proc.poll() is not None:
                result.error = f"exited with {proc.returncode} before the load event"
                break
            if time.monotonic() > deadline:
                result.error = f"no load event within {timeout:.0f} s"
                break
    finally:
        tree = process_tree(proc.pid) if proc.poll() is None else []
        kill_pids(tree)
        proc.wait()
        out.close()
        err.close()
        # The bus and what it started on demand: every process of this run.
        kill_pids([bus_pid] + [pid for pid in all_processes() if pid not in before])
        unmount_below(folder)

    if record.loaded is not None:
        result.ok = True
        result.time_ms = (record.loaded - exec_time) * 1000.0
        result.peak_rss_kib = peak.rss_kib
        result.peak = peak
    if record.page_requested is not None:
        result.request_ms = (record.page_requested - exec_time) * 1000.0
    if record.time_origin_ms is not None:
        result.navigation_ms = record.time_origin_ms - exec_wall * 1000.0
    telvo_log = xdg["XDG_STATE_HOME"] / "TelvoDesktop" / "telvo.log"
    if program.telvo_log:
        result.log_events += read_log_events(telvo_log, exec_wall)
    if program.trace_shim:
        result.log_events += read_trace_events(trace, exec_ns)
    if not result.ok:
        tail = (folder / "stderr").read_text(errors="replace").strip().splitlines()[-5:]
        result.error += "".join(f"\n    {line}" for line in tail)
    if logs is not None:
        target = logs / run_id
        target.mkdir(parents=True, exist_ok=True)
        for name in ("stdout", "stderr"):
            shutil.copy(folder / name, target / name)
        for kept in (telvo_log, trace):
            if kept.exists():
                shutil.copy(kept, target / kept.name)
    shutil.rmtree(folder, ignore_errors=True)
    return result


# -- reporting ----------------------------------------------------------------------


def quartiles(values: list[float]) -> tuple[float, float]:
    if len(values) < 2:
        return values[0], values[0]
    q = statistics.quantiles(values, n=4, method="inclusive")
    return q[0], q[2]


def mib(kib: float) -> float:
    return kib / 1024.0


def median_or_nan(values) -> float:
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else float("nan")


def print_table(programs: list[Program], results: dict[str, list[Result]], floor: str) -> bool:
    """Prints the table and the goal; returns whether the goal is met."""
    summary = {}
    for program in programs:
        done = [r for r in results[program.name] if r.ok]
        if not done:
            continue
        times = [r.time_ms for r in done]
        rss = [mib(r.peak_rss_kib) for r in done]
        summary[program.name] = {
            "runs": len(done),
            "failed": len(results[program.name]) - len(done),
            "time": statistics.median(times),
            "min": min(times),
            "max": max(times),
            "iqr": quartiles(times),
            "request": median_or_nan(r.request_ms for r in done),
            "rss": statistics.median(rss),
            "rss_min": min(rss),
            "rss_max": max(rss),
            "pss": mib(statistics.median(r.pss_kib for r in done)),
        }

    header = (f"{'program':<14} {'runs':>4} {'median ms':>9} {'min–max ms':>13} {'IQR ms':>11} "
              f"{'request ms':>10} {'peak RSS MiB':>12} {'min–max MiB':>11} {'PSS MiB':>7} "
              f"{'time×floor':>10} {'RSS×floor':>9} {'PSS×floor':>9}")
    print()
    print(header)
    print("-" * len(header))
    base = summary.get(floor)
    for program in programs:
        s = summary.get(program.name)
        if s is None:
            print(f"{program.name:<14} no successful run")
            continue
        time_ratio = f"{s['time'] / base['time']:.2f}×" if base else "–"
        rss_ratio = f"{s['rss'] / base['rss']:.2f}×" if base else "–"
        pss_ratio = f"{s['pss'] / base['pss']:.2f}×" if base else "–"
        runs = f"{s['runs']}" + (f"+{s['failed']}✗" if s["failed"] else "")
        print(f"{program.name:<14} {runs:>4} {s['time']:>9.0f} "
              f"{s['min']:>6.0f}–{s['max']:<6.0f} {s['iqr'][0]:>5.0f}–{s['iqr'][1]:<5.0f} "
              f"{s['request']:>10.0f} {s['rss']:>12.0f} "
              f"{s['rss_min']:>5.0f}–{s['rss_max']:<5.0f} {s['pss']:>7.0f} "
              f"{time_ratio:>10} {rss_ratio:>9} {pss_ratio:>9}")
    print()
    print("median ms: exec to the page's load event (beacon at the server), median of the runs; "
          "request ms: exec to the page's request at the server;")
    print("peak RSS: largest sum of VmRSS over the process tree up to the load event; PSS: summed "
          "Pss of the tree at the load event (shared pages counted once)")

    telvo = summary.get("telvo-desktop")
    if not (telvo and base):
        print("goal: cannot be judged (telvo-desktop or floor had no successful run)")
        return False
    time_ratio = telvo["time"] / base["time"]
    mem_ratio = telvo["pss"] / base["pss"]
    time_met = time_ratio <= TIME_GOAL
    mem_met = mem_ratio <= MEMORY_GOAL
    pairs = [(t.time_ms / f.time_ms, t.peak_rss_kib / f.peak_rss_kib, t.pss_kib / f.pss_kib)
             for t, f in zip(results["telvo-desktop"], results[floor]) if t.ok and f.ok]
    if pairs:
        print(f"same-round pairs (each telvo-desktop run over the floor run next to it, median of "
              f"{len(pairs)}): time {statistics.median(p[0] for p in pairs):.2f}×, "
              f"peak RSS {statistics.median(p[1] for p in pairs):.2f}×, "
              f"PSS {statistics.median(p[2] for p in pairs):.2f}×")
    print(f"goal for telvo-desktop: time ≤ {TIME_GOAL:.2f}× floor: {time_ratio:.2f}× "
          f"{'met' if time_met else 'NOT met'}; "
          f"PSS ≤ {MEMORY_GOAL:.2f}× floor: {mem_ratio:.2f}× "
          f"{'met' if mem_met else 'NOT met'}")
    return time_met and mem_met


# /proc/PID/status shows 15 characters of the name.
FULL_NAMES = {"WebKitWebProces": "WebKitWebProcess", "WebKitNetworkPr": "WebKitNetworkProcess"}


def process_label(names: list[str], index: int) -> str:
    """The index-th process of a tree (by pid), numbered when its name repeats."""
    name = FULL_NAMES.get(names[index], names[index])
    names = [FULL_NAMES.get(n, n) for n in names]
    if names.count(name) == 1:
        return name
    return f"{name} #{names[:index + 1].count(name)}"


def print_processes(name: str, done: list[Result]) -> None:
    """When each process of the tree was first seen, and its VmRSS at the peak."""
    started: dict[str, list[float]] = {}
    peak: dict[str, list[float]] = {}
    order: list[str] = []
    for result in done:
        pids = sorted(result.started)
        names = [result.started[pid][0] for pid in pids]
        for index, pid in enumerate(pids):
            label = process_label(names, index)
            if label not in started:
                started[label], peak[label] = [], []
                order.append(label)
            started[label].append(result.started[pid][1])
            if result.peak and pid in result.peak.processes:
                peak[label].append(mib(result.peak.processes[pid][1]))
    print(f"{name}: processes (median over {len(done)} runs; first seen is within one "
          f"{SAMPLE_INTERVAL * 1000:.0f} ms sample)")
    print(f"  {'process':<24} {'first seen ms':>13} {'VmRSS at peak MiB':>17}")
    for label in order:
        count = len(started[label])
        note = "" if count == len(done) else f"  ({count} of {len(done)} runs)"
        print(f"  {label:<24} {statistics.median(started[label]):>13.0f} "
              f"{median_or_nan(peak[label]):>17.0f}{note}")


def print_profile(programs: list[Program], results: dict[str, list[Result]]) -> None:
    """For each program: its timed calls and (telvo-desktop) log events after
    exec, the page's milestones, and its processes; medians over the runs."""
    for program in programs:
        done = [r for r in results[program.name] if r.ok]
        print()
        if not done:
            print(f"{program.name}: no successful run")
            continue
        # The n-th occurrence of a label in a run is one event across the runs.
        starts: dict[tuple[str, int], list[float]] = {}
        took: dict[tuple[str, int], list[float]] = {}
        for result in done:
            milestones = [
                (result.navigation_ms, None, "page: navigation start (performance.timeOrigin)"),
                (result.request_ms, None, "page: request at the server"),
                (result.time_ms, None, "page: load event (beacon at the server)"),
            ]
            seen: dict[str, int] = {}
            for ms, duration, label in sorted(
                    result.log_events + [m for m in milestones if m[0] is not None],
                    key=lambda event: event[0]):
                key = (label, seen.get(label, 0))
                seen[label] = key[1] + 1
                starts.setdefault(key, []).append(ms)
                if duration is not None:
                    took.setdefault(key, []).append(duration)
        points = sorted((statistics.median(values), key) for key, values in starts.items())
        extra = " ".join(f"{k}={v}" for k, v in program.env.items())
        extra = f" with {extra}" if extra else ""
        print(f"{program.name}{extra}: median over {len(done)} runs, ms after exec")
        print(f"  {'at ms':>8} {'step ms':>8} {'took ms':>8}  event")
        previous = 0.0
        for ms, key in points:
            count = len(starts[key])
            note = "" if count == len(done) else f"  ({count} of {len(done)} runs)"
            duration = f"{statistics.median(took[key]):>8.1f}" if key in took else " " * 8
            label = key[0] + (f" (#{key[1] + 1})" if key[1] else "")
            print(f"  {ms:>8.1f} {ms - previous:>8.1f} {duration}  {label}{note}")
            previous = ms
        print_processes(program.name, done)


# -- main ---------------------------------------------------------------------------


def check_entry(parser: argparse.ArgumentParser, entry: str, programs: list[str]) -> None:
    """Stops with a usage error unless the script runs inside its entry point's
    namespaces and every program is an executable file."""
    if os.environ.get("TELVO_BENCH_INSIDE") != "1":
        parser.error(f"run it through {entry}")
    for path in programs:
        if not (os.path.isfile(path) and os.access(path, os.X_OK)):
            parser.error(f"not an executable file: {path}")


def main() -> int:
    parser = argparse.ArgumentParser(
        prog="bench/startup", description=__doc__.split("\n\n")[0],
        formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--telvo", required=True, help="the telvo-desktop to measure (Release)")
    parser.add_argument("--floor", required=True, help="the bench floor program")
    parser.add_argument("--minibrowser", default=MINIBROWSER,
                        help=f"WebKitGTK's MiniBrowser (default {MINIBROWSER})")
    parser.add_argument("--runs", type=int, default=15, help="measured runs per program (15)")
    parser.add_argument("--warmup", type=int, default=1,
                        help="rounds run first and not counted, to warm the file and shader "
                             "caches (1)")
    parser.add_argument("--timeout", type=float, default=30.0,
                        help="seconds a run may take to reach the load event (30)")
    parser.add_argument("--nice", type=int, default=-10,
                        help="niceness of the benchmark and the programs, so that other work "
                             "on the machine disturbs less (-10; 0 leaves it)")
    parser.add_argument("--warm-keyring", action="store_true",
                        help="start the Secret Service (gnome-keyring) on each run's bus before "
                             "the program, as on a desktop where it runs from log-in; by default "
                             "the first lookup starts it")
    parser.add_argument("--profile", action="store_true",
                        help="run telvo-desktop with TELVO_LOG=debug next to floor (no "
                             "MiniBrowser) and print when each log event happened, the page's "
                             "milestones and each program's processes")
    parser.add_argument("--trace-shim",
                        help="with --profile: the bench-trace library (bench/trace_shim.cc) that "
                             "times the programs' start-up calls")
    parser.add_argument("--logs", type=Path,
                        help="keep every run's stdout, stderr and telvo.log in this folder")
    args = parser.parse_args()

    check_entry(parser, "bench/startup", [args.telvo, args.floor, args.minibrowser])
    if args.trace_shim and not os.path.isfile(args.trace_shim):
        parser.error(f"no such file: {args.trace_shim}")
    if args.runs < 1 or args.warmup < 0:
        parser.error("--runs must be at least 1 and --warmup at least 0")
    if args.nice:
        os.nice(args.nice)  # inherited by Xvfb, the buses and the programs

    work = Path(os.environ["TELVO_BENCH_WORK"])
    beacons = Beacons()
    server = start_server(os.environ["TELVO_BENCH_SERVER_CERT"],
                          os.environ["TELVO_BENCH_SERVER_KEY"], beacons)
    url = f"https://{HOST}:{server.server_address[1]}/"
    display = Display(work / "xvfb.log")
    logs = args.logs.resolve() if args.logs else None

    shim = os.path.abspath(args.trace_shim) if args.profile and args.trace_shim else None
    telvo = Program("telvo-desktop", [os.path.abspath(args.telvo), f"--url={url}"],
                    env={"TELVO_LOG": "debug"} if args.profile else {}, telvo_log=args.profile,
                    trace_shim=shim)
    programs = [telvo, Program("floor", [os.path.abspath(args.floor), url], trace_shim=shim)]
    if not args.profile:
        programs.append(Program("MiniBrowser", [args.minibrowser, url]))
    results: dict[str, list[Result]] = {p.name: [] for p in programs}
    print(f"{url} on Xvfb {display.name}; {', '.join(p.name for p in programs)}; "
          f"{args.warmup} warm-up round(s) + {args.runs} runs each, interleaved; "
          f"keyring {'started before each run' if args.warm_keyring else 'started on demand'}; "
          f"nice "
          f"{os.nice(0)}; load average {os.getloadavg()[0]:.1f} on {os.cpu_count()} CPUs",
          flush=True)
    try:
        for round_number in range(-args.warmup, args.runs):
            warm = round_number < 0
            line = [f"{'warm-up' if warm else f'run {round_number + 1:>2}'}:"]
            for program in programs:
                run_id = (f"warm{-round_number}-{program.name}" if warm else
                          f"run{round_number + 1}-{program.name}")
                result = run_once(program, run_id, work, display, beacons, args.timeout, logs,
                                  args.warm_keyring)
                if not warm:
                    results[program.name].append(result)
                line.append(f"{program.name} {result.time_ms:.0f} ms "
                            f"{mib(result.peak_rss_kib):.0f} MiB"
                            if result.ok else f"{program.name} FAILED ({result.error})")
            print("  ".join(line), flush=True)
    finally:
        display.stop()
        server.shutdown()

    print(f"load average at the end {os.getloadavg()[0]:.1f}")
    if args.profile:
        print_profile(programs, results)
    print_table(programs, results, "floor")
    return 0 if all(any(r.ok for r in runs) for runs in results.values()) else 1


if __name__ == "__main__":
    sys.exit(main())
