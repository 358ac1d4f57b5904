"""A start that no desktop tool can hold up: the program's descriptors stay
out of the programs it and the web engine start, and a `gsettings` that never
answers costs the start its accent colour, never its window."""

import os
from pathlib import Path

from harness import x11
from harness.app import BAR_URL, TITLE, wait_for
from harness.telvo import TIMESTAMP as TS

O_CLOEXEC = 0o2000000
GSETTINGS_LATE = (rf"^{TS}  WARN masaüstü vurgu rengi zamanında okunamadı, yerleşik tema "
                  rf"kullanılıyor waited_ms=\d+$")
THEME_SOURCE = "document.documentElement.dataset.themeSource"


def descriptors(pid: int) -> dict[int, tuple[str, int]]:
    """Every open descriptor of the process: what it is (the /proc link, such
    as "pipe:[123]") and its open flags. One that closes while it is being
    read is left out."""
    found = {}
    for name in os.listdir(f"/proc/{pid}/fd"):
        try:
            target = os.readlink(f"/proc/{pid}/fd/{name}")
            info = Path(f"/proc/{pid}/fdinfo/{name}").read_text()
        except FileNotFoundError:
            continue
        flags = next(line for line in info.splitlines() if line.startswith("flags:"))
        found[int(name)] = (target, int(flags.split()[1], 8))
    return found


def children(pid: int) -> dict[int, str]:
    """The process's children, those that have ended but were not waited for
    yet among them, each with its command line ("" once it has ended)."""
    found = {}
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            listed = Path(f"/proc/{pid}/task/{task}/children").read_text().split()
        except FileNotFoundError:
            continue
        for child in map(int, listed):
            try:
                raw = Path(f"/proc/{child}/cmdline").read_bytes()
            except FileNotFoundError:
                raw = b""
            found[child] = raw.replace(b"\0", b" ").decode(errors="replace")
    return found


def held_gsettings(e2e, stdout: str = "") -> None:
    """gsettings hangs once called, until the test releases it (at the latest
    when the test ends)."""
    e2e.tools.set_behaviour("gsettings", stdout=stdout, held=True)
    e2e.on_teardown(e2e.tools.release, "gsettings")


def test_every_pipe_of_the_program_is_close_on_exec_while_gsettings_runs(e2e):
    """While the start waits for gsettings, the web engine starts its network
    process, which inherits every descriptor not marked close-on-exec; a pipe
    end it keeps leaves the wait for gsettings' output without an end."""
    held_gsettings(e2e)
    telvo = e2e.start()
    e2e.tools.wait_for_call("gsettings")  # it runs now, and its output pipe is open

    pipes = {fd: flags for fd, (target, flags) in descriptors(telvo.pid).items()
             if target.startswith("pipe:")}
    assert pipes, "no pipe open while gsettings runs"
    inherited = {fd: oct(flags) for fd, flags in pipes.items()
                 if fd > 2 and not flags & O_CLOEXEC}
    assert inherited == {}, f"pipes a started program would inherit: {inherited}"

    e2e.tools.release("gsettings")
    x11.wait_for_windows(e2e.display.name, TITLE)


def test_gsettings_that_never_answers_still_lets_the_window_show(e2e):
    """The desktop's accent colour is cosmetic: past a short wait the start goes
    on with the built-in theme, and an answer that comes after that changes
    nothing and breaks nothing."""
    held_gsettings(e2e, stdout="'purple'\n")
    telvo = e2e.start(env={"TELVO_LOG": "debug"}, inspector=True)
    e2e.tools.wait_for_call("gsettings")

    x11.wait_for_windows(e2e.display.name, TITLE)
    telvo.wait_for_log(GSETTINGS_LATE)
    telvo.wait_for_log(rf"^{TS} DEBUG başlangıç teması source=Fallback scheme=Dark$")
    wait_for(lambda: telvo.evaluate(BAR_URL, THEME_SOURCE), "fallback", "bar theme")

    # The late answer: once the program has waited for the gsettings child,
    # the helper that ran it is done with it.
    [gsettings] = [child for child, command in children(telvo.pid).items()
                   if "gsettings" in command]
    e2e.tools.release("gsettings")
    wait_for(lambda: gsettings in children(telvo.pid), False, "gsettings waited for")
    telvo.round_trip(BAR_URL)
    assert telvo.running
    assert telvo.evaluate(BAR_URL, THEME_SOURCE) == "fallback"
    assert "source=Os" not in telvo.log_text()
