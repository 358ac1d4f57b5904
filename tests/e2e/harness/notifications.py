"""A fake desktop notification service: org.freedesktop.Notifications on the
test's private bus. It answers Notify with ids from 1 and records each call;
the test plays the user with invoke_action (ActionInvoked) and close
(NotificationClosed). It never sends a signal by itself. GetCapabilities
answers `capabilities`; a test that sets `reads_markup` before the program
starts gets a service that, like GNOME Shell or Plasma, reads markup in the
body ("body-markup")."""

from gi.repository import GLib

from .bounds import APPEARS
from .dbus_fake import DBusFake

XML = """<node><interface name="org.freedesktop.Notifications">
  <method name="Notify">
    <arg name="app_name" type="s" direction="in"/><arg name="replaces_id" type="u" direction="in"/>
    <arg name="app_icon" type="s" direction="in"/><arg name="summary" type="s" direction="in"/>
    <arg name="body" type="s" direction="in"/><arg name="actions" type="as" direction="in"/>
    <arg name="hints" type="a{sv}" direction="in"/><arg name="expire_timeout" type="i" direction="in"/>
    <arg name="id" type="u" direction="out"/>
  </method>
  <method name="CloseNotification"><arg name="id" type="u" direction="in"/></method>
  <method name="GetCapabilities"><arg name="caps" type="as" direction="out"/></method>
  <method name="GetServerInformation">
    <arg type="s" direction="out"/><arg type="s" direction="out"/>
    <arg type="s" direction="out"/><arg type="s" direction="out"/>
  </method>
  <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
</interface></node>"""


class FakeNotifications(DBusFake):
    name = "org.freedesktop.Notifications"
    path = "/org/freedesktop/Notifications"
    interface = "org.freedesktop.Notifications"
    xml = XML

    def __init__(self, bus):
        super().__init__(bus)
        self._next_id = 0
        self.reads_markup = False

    @property
    def capabilities(self) -> list:
        return ["actions", "body"] + (["body-markup"] if self.reads_markup else [])

    def answer(self, index, call):
        method = call["method"]
        if method == "Notify":
            self._next_id += 1
            call["id"] = self._next_id
            return GLib.Variant("(u)", (self._next_id,))
        if method == "GetCapabilities":
            return GLib.Variant("(as)", (self.capabilities,))
        if method == "GetServerInformation":
            return GLib.Variant("(ssss)", ("e2e", "telvo", "1", "1.2"))
        return None

    def notifications(self) -> list:
        """The Notify calls as dicts of the D-Bus method's argument names,
        hints as {key: (type string, value)}, and the id given."""
        return [self._fields(call) for call in self.calls_of("Notify")]

    def wait_for_notifications(self, count: int = 1, timeout: float = APPEARS) -> list:
        self.wait_for_calls("Notify", count, timeout)
        return self.notifications()[:count]

    @staticmethod
    def _fields(call) -> dict:
        app_name, replaces_id, app_icon, summary, body, actions, _, expire = call["args"]
        hints = call["variant"].get_child_value(6)
        return {
            "app_name": app_name, "replaces_id": replaces_id, "app_icon": app_icon,
            "summary": summary, "body": body, "actions": actions,
            "hints": {hints.get_child_value(i).get_child_value(0).get_string():
                      (hints.get_child_value(i).get_child_value(1).get_variant().get_type_string(),
                       hints.get_child_value(i).get_child_value(1).get_variant().unpack())
                      for i in range(hints.n_children())},
            "expire_timeout": expire, "id": call.get("id"), "sender": call["sender"],
        }

    def invoke_action(self, notification_id: int, key: str = "default") -> None:
        self.emit("ActionInvoked", "(us)", (notification_id, key))

    def close(self, notification_id: int, reason: int = 2) -> None:
        self.emit("NotificationClosed", "(uu)", (notification_id, reason))
