"""Desktop-side peers of the tray, run as their own process on the test's bus:

    python3 tray_peer.py watcher ADDRESS [--host]
        A StatusNotifierWatcher (org.kde.StatusNotifierWatcher). It prints one
        JSON line per event on standard output ({"item": "SENDER PATH"} when an
        item registers, {"host": true} when a host does) and reads commands
        on standard input: "host" registers a host now.
    python3 tray_peer.py launcher ADDRESS
        Listens for com.canonical.Unity.LauncherEntry "Update" signals and
        prints each as {"uri": ..., "properties": {...}}.
    python3 tray_peer.py menu ADDRESS NAME MENU_PATH
        Shows the item's dbusmenu layout as a GTK menu, open, on $DISPLAY
        (as a panel would when the icon is clicked) and prints {"shown": true}.

Only python3-dbus and python3-gi (GLib main loop) from Debian.
"""

import json
import sys
import threading

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

WATCHER = "org.kde.StatusNotifierWatcher"


def emit(record):
    print(json.dumps(record), flush=True)


class Watcher(dbus.service.Object):
    def __init__(self, bus, host):
        super().__init__(bus, "/StatusNotifierWatcher")
        self.items = []
        self.host = host

    @dbus.service.method(WATCHER, in_signature="s", sender_keyword="sender")
    def RegisterStatusNotifierItem(self, service, sender=None):
        # An item names its object path, or its bus name (then the path is the
        # protocol's default).
        path = service if service.startswith("/") else "/StatusNotifierItem"
        name = sender if service.startswith("/") else service
        item = f"{name}{path}"
        self.items.append(item)
        self.StatusNotifierItemRegistered(item)
        emit({"item": f"{name} {path}"})

    @dbus.service.method(WATCHER, in_signature="s")
    def RegisterStatusNotifierHost(self, service):
        self.register_host()

    def register_host(self):
        self.host = True
        self.StatusNotifierHostRegistered()
        emit({"host": True})

    @dbus.service.signal(WATCHER, signature="s")
    def StatusNotifierItemRegistered(self, service):
        pass

    @dbus.service.signal(WATCHER, signature="")
    def StatusNotifierHostRegistered(self):
        pass

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return self.GetAll(interface)[name]

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return {
            "RegisteredStatusNotifierItems": dbus.Array(self.items, signature="s"),
            "IsStatusNotifierHostRegistered": dbus.Boolean(self.host),
            "ProtocolVersion": dbus.Int32(0),
        }


def show_menu(bus, name, path):
    import gi
    gi.require_version("Gtk", "3.0")
    gi.require_version("Gdk", "3.0")
    from gi.repository import Gdk, Gtk

    menu_object = bus.get_object(name, path)
    _, tree = menu_object.GetLayout(0, -1, [], dbus_interface="com.canonical.dbusmenu")

    def build(children):
        menu = Gtk.Menu()
        for _, props, grandchildren in children:
            if props.get("type") == "separator":
                item = Gtk.SeparatorMenuItem()
            elif props.get("toggle-type") == "checkmark":
                item = Gtk.CheckMenuItem.new_with_mnemonic(str(props.get("label", "")))
                item.set_active(int(props.get("toggle-state", 0)) == 1)
            else:
                item = Gtk.MenuItem.new_with_mnemonic(str(props.get("label", "")))
            if grandchildren:
                item.set_submenu(build(grandchildren))
            menu.append(item)
        menu.show_all()
        return menu

    window = Gtk.Window(title="tray menu")
    window.move(20, 20)
    window.set_default_size(10, 10)
    menu = build(tree[2])
    window.show_all()

    def pop():
        menu.popup_at_widget(window, Gdk.Gravity.NORTH_WEST, Gdk.Gravity.NORTH_WEST, None)
        # The mute submenu open too, as when the pointer rests on it.
        submenu_item = [c for c in menu.get_children() if c.get_submenu()][0]
        menu.select_item(submenu_item)
        submenu_item.get_submenu().popup_at_widget(submenu_item, Gdk.Gravity.NORTH_EAST,
                                                   Gdk.Gravity.NORTH_WEST, None)
        GLib.timeout_add(300, lambda: emit({"shown": True}) or False)
        return False

    GLib.timeout_add(200, pop)


def read_commands(loop, watcher):
    for line in sys.stdin:
        if line.strip() == "host":
            GLib.idle_add(watcher.register_host)
    GLib.idle_add(loop.quit)


def main():
    role, address = sys.argv[1], sys.argv[2]
    DBusGMainLoop(set_as_default=True)
    bus = dbus.bus.BusConnection(address)
    loop = GLib.MainLoop()
    if role == "watcher":
        bus.request_name(WATCHER, dbus.bus.NAME_FLAG_DO_NOT_QUEUE)
        watcher = Watcher(bus, "--host" in sys.argv[3:])
        threading.Thread(target=read_commands, args=(loop, watcher), daemon=True).start()
        emit({"ready": True})
    elif role == "launcher":
        def on_update(uri, properties):
            emit({"uri": str(uri),
                  "properties": {str(k): (bool(v) if isinstance(v, dbus.Boolean) else int(v))
                                 for k, v in properties.items()}})
        bus.add_signal_receiver(on_update, signal_name="Update",
                                dbus_interface="com.canonical.Unity.LauncherEntry")
        # The match rule is in place once this round trip has come back.
        bus.get_unique_name()
        bus.call_blocking("org.freedesktop.DBus", "/org/freedesktop/DBus",
                          "org.freedesktop.DBus", "GetId", "", [])
        emit({"ready": True})
    elif role == "menu":
        show_menu(bus, sys.argv[3], sys.argv[4])
        emit({"ready": True})
    else:
        sys.exit(f"unknown role {role}")
    loop.run()


if __name__ == "__main__":
    main()
