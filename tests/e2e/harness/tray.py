"""The desktop's side of the tray on the test's bus.

``FakeWatcher`` runs a StatusNotifierWatcher (tray_peer.py) that items
register with; ``TrayItem`` reads a registered item's properties and its
com.canonical.dbusmenu menu and sends "clicked" events, as a panel does;
``LauncherSignals`` records the Unity LauncherEntry signals on the bus.
"""

import json
import os
import queue
import subprocess
import sys
import threading
import time
from pathlib import Path

import dbus

from .bounds import APPEARS
from .telvo import TIMESTAMP

_PEER = Path(__file__).with_name("tray_peer.py")
ITEM_INTERFACE = "org.kde.StatusNotifierItem"
MENU_INTERFACE = "com.canonical.dbusmenu"


class _Peer:
    """A tray_peer.py process; its JSON lines are collected as they come."""

    def __init__(self, bus_address: str, role: str, args=(), log: Path | None = None):
        self._log = open(log, "w") if log else subprocess.DEVNULL
        env = {**os.environ, **getattr(self, "_display_env", {})}
        self.process = subprocess.Popen(
            [sys.executable, str(_PEER), role, bus_address, *args], stdin=subprocess.PIPE,
            stdout=subprocess.PIPE, stderr=self._log, text=True, env=env)
        self.records: list[dict] = []
        self._lock = threading.Lock()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        self.wait_for(lambda r: r.get("ready"), "the peer to start")

    def _read(self):
        for line in self.process.stdout:
            with self._lock:
                self.records.append(json.loads(line))

    def snapshot(self) -> list[dict]:
        with self._lock:
            return list(self.records)

    def wait_for(self, check, what: str, timeout: float = APPEARS) -> dict:
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for record in self.snapshot():
                if check(record):
                    return record
            if self.process.poll() is not None:
                break
            time.sleep(0.05)
        raise AssertionError(f"no {what} after {timeout}s; peer saw {self.snapshot()}")

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait(timeout=10)
        if self._log is not subprocess.DEVNULL:
            self._log.close()


class FakeWatcher(_Peer):
    """org.kde.StatusNotifierWatcher; with host, a StatusNotifier host is
    registered from the start."""

    def __init__(self, bus_address: str, host: bool = True, log: Path | None = None):
        super().__init__(bus_address, "watcher", ["--host"] if host else [], log)

    def wait_for_item(self, timeout: float = APPEARS) -> tuple[str, str]:
        """The (bus name, object path) of the first item that registered."""
        record = self.wait_for(lambda r: "item" in r, "registered tray item", timeout)
        name, path = record["item"].split(" ", 1)
        return name, path

    def items(self) -> list[str]:
        return [r["item"] for r in self.snapshot() if "item" in r]

    def register_host(self):
        self.process.stdin.write("host\n")
        self.process.stdin.flush()
        self.wait_for(lambda r: r.get("host"), "host registration")


class MenuView(_Peer):
    """The item's menu shown open with GTK on the test's display."""

    def __init__(self, bus_address: str, display_env: dict, item: "TrayItem",
                 log: Path | None = None):
        self._display_env = display_env
        super().__init__(bus_address, "menu", [item.name, item.properties()["Menu"]], log)
        self.wait_for(lambda r: r.get("shown"), "menu on screen")


class LauncherSignals(_Peer):
    def __init__(self, bus_address: str, log: Path | None = None):
        super().__init__(bus_address, "launcher", [], log)

    def updates(self) -> list[dict]:
        return [r for r in self.snapshot() if "uri" in r]


def _plain(value):
    if isinstance(value, dbus.Boolean):
        return bool(value)
    if isinstance(value, (dbus.String, dbus.ObjectPath, dbus.Signature)):
        return str(value)
    if isinstance(value, (dbus.Int16, dbus.Int32, dbus.Int64, dbus.UInt16, dbus.UInt32,
                          dbus.UInt64, dbus.Byte)):
        return int(value)
    if isinstance(value, dbus.Dictionary):
        return {str(k): _plain(v) for k, v in value.items()}
    if isinstance(value, (dbus.Array, dbus.Struct, list, tuple)):
        return [_plain(v) for v in value]
    return value


class TrayItem:
    """A registered StatusNotifierItem, read and clicked over D-Bus."""

    def __init__(self, bus_address: str, name: str, path: str):
        self.bus = dbus.bus.BusConnection(bus_address)
        self.name, self.path = name, path

    def properties(self) -> dict:
        item = self.bus.get_object(self.name, self.path)
        return _plain(item.GetAll(ITEM_INTERFACE, dbus_interface=dbus.PROPERTIES_IFACE))

    def _menu(self):
        return self.bus.get_object(self.name, self.properties()["Menu"])

    def layout(self) -> list[dict]:
        """The menu as [{"id", "type", "label", "toggle", "state", "enabled", "children"}],
        the shortcut underscores of the labels kept as sent."""
        _, tree = self._menu().GetLayout(0, -1, [], dbus_interface=MENU_INTERFACE)

        def node(entry):
            number, props, children = entry
            props = _plain(props)
            return {
                "number": int(number),
                "type": props.get("type", "standard"),
                "label": props.get("label", ""),
                "toggle": props.get("toggle-type", ""),
                "state": props.get("toggle-state"),
                "enabled": props.get("enabled", True),
                "visible": props.get("visible", True),
                "children": [node(child) for child in children],
            }

        return [node(child) for child in tree[2]]

    def click(self, *labels: str) -> None:
        """Sends "clicked" for the item reached by following labels
        (a submenu's label, then its item's)."""
        entries = self.layout()
        target = None
        for label in labels:
            target = next((e for e in entries if e["label"] == label), None)
            if target is None:
                raise AssertionError(f"no menu item {label!r} in {entries}")
            entries = target["children"]
        self._menu().Event(target["number"], "clicked", dbus.Int32(0, variant_level=1),
                           dbus.UInt32(int(time.time())), dbus_interface=MENU_INTERFACE)


TRAY_BUILT = rf"^{TIMESTAMP}  INFO tepsi ikonu kuruldu$"


def start_with_tray(e2e, tray_host: FakeWatcher, args=(), env=None, inspector=False):
    """Starts the program (debug log) and waits for its tray item to register
    with tray_host; gives the program and the item."""
    telvo = e2e.start(list(args), env={"TELVO_LOG": "debug", **(env or {})}, inspector=inspector)
    telvo.wait_for_log(TRAY_BUILT)
    name, path = tray_host.wait_for_item()
    return telvo, TrayItem(e2e.bus.address, name, path)
