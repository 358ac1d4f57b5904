"""A fake file manager: org.freedesktop.FileManager1 on the test's private
bus, recording ShowItems, ShowFolders and OpenItems calls."""

from .dbus_fake import DBusFake

XML = """<node><interface name="org.freedesktop.FileManager1">
  <method name="ShowItems">
    <arg name="uris" type="as" direction="in"/><arg name="startup_id" type="s" direction="in"/>
  </method>
  <method name="ShowFolders">
    <arg name="uris" type="as" direction="in"/><arg name="startup_id" type="s" direction="in"/>
  </method>
  <method name="ShowItemProperties">
    <arg name="uris" type="as" direction="in"/><arg name="startup_id" type="s" direction="in"/>
  </method>
</interface></node>"""


class FakeFileManager(DBusFake):
    name = "org.freedesktop.FileManager1"
    path = "/org/freedesktop/FileManager1"
    interface = "org.freedesktop.FileManager1"
    xml = XML
