"""The base of the fake desktop services on the test's private session bus.

A fake is one object on its own connection to the bus, owning a well-known
name, served by a GLib main loop on a thread of its own (python3-gi's GDBus),
so a test thread can wait for calls and emit signals while the program calls
it. Every method call is recorded with its sender and its arguments; the
subclass answers it.
"""

import threading
import time

from gi.repository import Gio, GLib

from .bounds import APPEARS

_REQUEST_NAME_DO_NOT_QUEUE = 4
_PRIMARY_OWNER = 1


class DBusFake:
    name = ""  # the well-known name
    path = ""  # the object path
    interface = ""
    xml = ""  # introspection of the interface

    def __init__(self, bus):
        self.bus = bus
        self.calls = []  # dicts: method, sender, args (unpacked), variant (GLib.Variant)
        self._lock = threading.Condition()
        self._context = GLib.MainContext.new()
        self._loop = GLib.MainLoop.new(self._context, False)
        self._thread = None
        self.connection = None

    def start(self, timeout: float = 10.0) -> None:
        ready = threading.Event()
        failure = []

        def serve():
            self._context.push_thread_default()
            try:
                self.connection = Gio.DBusConnection.new_for_address_sync(
                    self.bus.address,
                    Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
                    | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
                info = Gio.DBusNodeInfo.new_for_xml(self.xml).interfaces[0]
                self.connection.register_object(self.path, info, self._on_call, None, None)
                reply = self.connection.call_sync(
                    "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                    "RequestName", GLib.Variant("(su)", (self.name, _REQUEST_NAME_DO_NOT_QUEUE)),
                    GLib.VariantType("(u)"), Gio.DBusCallFlags.NONE, -1, None)
                if reply.unpack()[0] != _PRIMARY_OWNER:
                    raise RuntimeError(f"{self.name} is owned already")
            except Exception as error:  # reported to the starting thread
                failure.append(error)
                ready.set()
                return
            ready.set()
            self._loop.run()
            self._context.pop_thread_default()

        self._thread = threading.Thread(target=serve, name=f"fake {self.name}", daemon=True)
        self._thread.start()
        if not ready.wait(timeout):
            raise RuntimeError(f"fake {self.name} did not start")
        if failure:
            raise failure[0]

    def stop(self) -> None:
        """Leaves the bus: the connection closes, the name goes."""
        if self._thread is None:
            return
        if self.connection is not None and not self.connection.is_closed():
            try:
                self.connection.close_sync(None)
            except GLib.Error:
                pass
        self._loop.quit()
        self._thread.join(10)
        self._thread = None

    def _on_call(self, connection, sender, path, interface, method, parameters, invocation):
        call = {"method": method, "sender": sender, "args": parameters.unpack(),
                "variant": parameters}
        with self._lock:
            self.calls.append(call)
            index = len(self.calls)
            self._lock.notify_all()
        try:
            invocation.return_value(self.answer(index, call))
        except GLib.Error as error:
            invocation.return_gerror(error)

    def answer(self, index: int, call: dict):
        """The reply's GLib.Variant for the index-th call (from 1), or None."""
        return None

    def calls_of(self, method: str) -> list:
        with self._lock:
            return [c for c in self.calls if c["method"] == method]

    def wait_for_calls(self, method: str, count: int = 1, timeout: float = APPEARS) -> list:
        """The first count calls of method, once there are that many."""
        deadline = time.monotonic() + timeout
        with self._lock:
            while len(found := [c for c in self.calls if c["method"] == method]) < count:
                left = deadline - time.monotonic()
                assert left > 0, f"{self.name}: {len(found)} {method} calls, expected {count}"
                self._lock.wait(left)
            return found[:count]

    def emit(self, member: str, signature: str, values: tuple) -> None:
        """Broadcasts a signal of the interface from the object."""
        self.connection.emit_signal(None, self.path, self.interface, member,
                                    GLib.Variant(signature, values))
        self.connection.flush_sync(None)
