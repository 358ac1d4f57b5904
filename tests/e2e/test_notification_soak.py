"""Soak: a page shows 1,000 notifications that the desktop never answers.
Each one has a thread waiting for its answer; those threads end when the
service that showed them leaves the bus. Prints the program's thread count
and resident memory at each stage (run with -s to see them). The end of the
bus connection itself is measured by bench/notification_soak: here the
program's other users of the session bus end it with the bus."""

from harness.app import PRODUCTION_URL, SETUP_DONE, wait_for, wait_for_value
from harness.notifications import FakeNotifications

COUNT = 1000


def status(pid: int) -> dict:
    """Threads and VmRSS (KiB) of the process, from /proc."""
    figures = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            key, _, value = line.partition(":")
            if key in ("Threads", "VmRSS"):
                figures[key] = int(value.split()[0])
    return figures


def show_many(telvo, first: int) -> None:
    """The page shows COUNT notifications and keeps them all."""
    telvo.evaluate(PRODUCTION_URL, f"""(() => {{
      window.__kept = window.__kept || [];
      for (let i = {first}; i < {first + COUNT}; i++)
        window.__kept.push(new Notification('Soak ' + i, {{body: 'gövde ' + i}}));
    }})(), null""")


def test_unanswered_notifications_do_not_keep_their_threads(e2e, notifications):
    service = notifications
    telvo = e2e.start(inspector=True)
    telvo.wait_for_log(SETUP_DONE)
    telvo.evaluate(PRODUCTION_URL,
                   "Notification.requestPermission().then(p => window.__permission = p), null",
                   user_gesture=True)
    wait_for_value(telvo, PRODUCTION_URL, "window.__permission", "granted")
    # One notification first, so the client's connection is open at the start.
    telvo.evaluate(PRODUCTION_URL, "window.__first = new Notification('Başlangıç'), null")
    service.wait_for_notifications(1)
    figures = {"start": status(telvo.pid)}

    show_many(telvo, 0)
    service.wait_for_notifications(1 + COUNT, timeout=120)
    figures["1000 waiting"] = waiting = status(telvo.pid)

    # The service leaves the bus: its notifications are gone, and so are the
    # threads that waited for them.
    service.stop()
    wait_for(lambda: status(telvo.pid)["Threads"], lambda n: n <= figures["start"]["Threads"],
             "threads after the service left", timeout=30)
    figures["service left"] = status(telvo.pid)
    # Each of them had a thread of its own. GLib and WebKit start and end
    # worker threads beside them, on a busy machine later: the threads that
    # are not notifications' are at most those of the start without the
    # first notification's, or those left once the service has gone.
    others = min(figures["start"]["Threads"] - 1, figures["service left"]["Threads"])
    assert waiting["Threads"] >= others + 1 + COUNT, figures

    # The next service is served again, by the same connection.
    second = FakeNotifications(e2e.bus)
    second.start()
    e2e.on_teardown(second.stop)
    telvo.evaluate(PRODUCTION_URL, "window.__last = new Notification('Yeni hizmet'), null")
    [again] = second.wait_for_notifications(1)
    assert again["summary"] == "Yeni hizmet"
    figures["next service"] = status(telvo.pid)
    assert telvo.running

    print()
    for stage, values in figures.items():
        print(f"soak {stage:>20}: threads {values['Threads']:5d}  rss {values['VmRSS'] / 1024:7.1f} MiB")
