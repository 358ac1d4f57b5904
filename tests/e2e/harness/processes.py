"""Ending the processes the harness started, by their own id."""

import os
import signal
import subprocess


def terminate(proc: subprocess.Popen, grace: float = 5.0, group: bool = False) -> None:
    """SIGTERM, then SIGKILL after grace seconds; with group, the process's own group."""
    if proc.poll() is not None:
        return

    def send(sig):
        try:
            if group:
                os.killpg(proc.pid, sig)
            else:
                proc.send_signal(sig)
        except ProcessLookupError:
            pass

    send(signal.SIGTERM)
    try:
        proc.wait(grace)
    except subprocess.TimeoutExpired:
        send(signal.SIGKILL)
        proc.wait()


def kill_pid(pid: int, grace: float = 5.0) -> None:
    """SIGTERM, then SIGKILL, for a process that is not our child (a forked daemon)."""
    import time

    try:
        os.kill(pid, signal.SIGTERM)
    except ProcessLookupError:
        return
    deadline = time.monotonic() + grace
    while time.monotonic() < deadline:
        try:
            os.kill(pid, 0)
        except ProcessLookupError:
            return
        time.sleep(0.02)
    try:
        os.kill(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
