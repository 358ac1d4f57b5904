"""The tray icon as a desktop panel sees it: a StatusNotifierWatcher on the
test's bus that the item registers with, the item's properties and its
dbusmenu menu read over D-Bus, and "clicked" events sent to the menu."""

import os
import re
import stat
import subprocess

import pytest

from harness import x11
from harness.app import (BAR_URL, PRODUCTION_URL, SETUP_DONE, SINGLE_INSTANCE_NAME, TITLE, wait_for,
                         wait_for_single_instance)
from harness.telvo import TIMESTAMP as TS
from harness.tray import FakeWatcher, MenuView, start_with_tray

INDICATOR_LIBRARY = "/usr/lib/x86_64-linux-gnu/libayatana-appindicator3.so.1"

# The menu a panel shows, top to bottom: (type, label, toggle, children).
EXPECTED_MENU = [
    ("standard", "Uygulamayı Göster", "", []),
    ("standard", "Güncelleme Kontrolü Yap", "", []),
    ("separator", "", "", []),
    ("standard", "Bildirimleri Sustur", "", [
        ("standard", "1 saat", "", []),
        ("standard", "8 saat", "", []),
        ("standard", "Açana kadar", "", []),
        ("separator", "", "", []),
        ("standard", "Sesi Aç", "", []),
    ]),
    ("standard", "Girişte Başlat", "checkmark", []),
    ("separator", "", "", []),
    ("standard", "Çıkış Yap", "", []),
]


def shape(entries):
    return [(e["type"], e["label"], e["toggle"], shape(e["children"])) for e in entries]


def autostart_entry(e2e):
    return e2e.home.root / ".config" / "autostart" / "Telvo Desktop.desktop"


def test_the_item_registers_with_the_watcher_and_shows_the_exact_menu(e2e, tray_host):
    telvo, item = start_with_tray(e2e, tray_host)
    props = item.properties()
    assert props["Status"] == "Active"
    assert props["Category"] == "ApplicationStatus"
    assert props["Title"] == "Telvo Desktop"
    # The icon is the application icon, handed over as a file in a private
    # folder of the runtime folder.
    folder = props["IconThemePath"]
    assert folder.startswith(str(e2e.home.runtime)), folder
    assert stat.S_IMODE(os.stat(folder).st_mode) == 0o700
    icon = os.path.join(folder, props["IconName"] + ".png")
    assert stat.S_IMODE(os.stat(icon).st_mode) == 0o600
    size = subprocess.run(["identify", "-format", "%wx%h", icon], capture_output=True,
                          text=True, check=True).stdout
    assert size == "32x32"

    layout = item.layout()
    assert shape(layout) == EXPECTED_MENU
    # As a panel shows it.
    view = MenuView(e2e.bus.address, e2e.display.env(), item, log=e2e.artifacts / "menu.log")
    e2e.on_teardown(view.stop)
    e2e.screenshot("tray-menu")
    assert all(e["enabled"] and e["visible"] for e in layout)
    assert layout[4]["state"] == 0  # no start-at-login entry yet
    log = telvo.log_text()
    assert "uygulama ikonu bulunamadı" not in log and "kurulamadı" not in log


def test_test_mode_registers_no_item(e2e, tray_host):
    telvo = e2e.start(["--test"], env={"TELVO_LOG": "debug"}, inspector=True)
    telvo.wait_for_log(SETUP_DONE)
    # A round trip through a page comes after the ready event, where the
    # tray would have been built.
    assert telvo.evaluate(BAR_URL, "1 + 1") == 2
    assert tray_host.items() == []
    assert "tepsi ikonu" not in telvo.log_text()


def test_an_existing_autostart_entry_checks_the_item(e2e, tray_host):
    entry = autostart_entry(e2e)
    entry.parent.mkdir(parents=True)
    entry.write_text("[Desktop Entry]\n")
    _, item = start_with_tray(e2e, tray_host)
    assert item.layout()[4]["state"] == 1


def test_menu_items_show_mute_and_toggle_start_at_login(e2e, tray_host):
    telvo, item = start_with_tray(e2e, tray_host, ["--tepside-basla"])
    telvo.wait_for_log(SETUP_DONE)
    assert x11.search(e2e.display.name, TITLE) == []

    item.click("Uygulamayı Göster")
    x11.wait_for_windows(e2e.display.name, TITLE)

    for labels, record in [
        (("Bildirimleri Sustur", "1 saat"), "INFO bildirimler susturuldu seconds=3600"),
        (("Bildirimleri Sustur", "8 saat"), "INFO bildirimler susturuldu seconds=28800"),
        (("Bildirimleri Sustur", "Açana kadar"), "INFO bildirimler açana kadar susturuldu"),
        (("Bildirimleri Sustur", "Sesi Aç"), "INFO bildirimler yeniden açıldı"),
    ]:
        item.click(*labels)
        telvo.wait_for_log(rf"^{TS}  {record}$")

    entry = autostart_entry(e2e)
    item.click("Girişte Başlat")
    telvo.wait_for_log(rf"^{TS}  INFO girişte başlat değiştirildi enabled=true$")
    binary = str(e2e.settings.binary)
    exec_path = f'"{binary}"' if re.search(r"[ \"'\\$`]", binary) else binary
    assert entry.read_text().splitlines() == [
        "[Desktop Entry]",
        "Type=Application",
        "Version=1.0",
        "Name=Telvo Desktop",
        "Comment=Telvo CRM masaüstü kabuğu",
        f"Exec={exec_path} --tepside-basla",
        "StartupNotify=false",
        "Terminal=false",
    ]
    # The check mark follows the menu's own toggling.
    assert item.layout()[4]["state"] == 1

    item.click("Girişte Başlat")
    telvo.wait_for_log(rf"^{TS}  INFO girişte başlat değiştirildi enabled=false$")
    assert not entry.exists()
    assert item.layout()[4]["state"] == 0
    assert telvo.running


def test_quit_exits_and_a_new_start_is_no_second_instance(e2e, tray_host):
    telvo, item = start_with_tray(e2e, tray_host)
    telvo.wait_for_log(SETUP_DONE)
    wait_for_single_instance(e2e)
    x11.wait_for_windows(e2e.display.name, TITLE)

    item.click("Çıkış Yap")
    assert telvo.exit_code() == 0
    telvo.wait_for_log(rf"^{TS}  INFO tepsiden çıkış istendi$")
    # The bus daemon learns of the release, or of the closed connection, on its
    # own time.
    wait_for(lambda: e2e.bus.name_has_owner(SINGLE_INSTANCE_NAME), False,
             f"owner of {SINGLE_INSTANCE_NAME}")

    again = e2e.start()
    again.wait_for_log(SETUP_DONE)
    wait_for_single_instance(e2e)
    assert again.running
    x11.wait_for_windows(e2e.display.name, TITLE)


def test_without_the_indicator_library_the_program_runs_on_without_a_tray(e2e, tray_host):
    # The library is hidden in this test's mount namespace only.
    subprocess.run(["mount", "--bind", "/dev/null", INDICATOR_LIBRARY], check=True)
    e2e.on_teardown(lambda: subprocess.run(["umount", INDICATOR_LIBRARY], check=True))
    telvo = e2e.start(env={"TELVO_LOG": "debug"}, inspector=True)
    telvo.wait_for_log(rf"^{TS} ERROR tepsi ikonu kurulamadı error=AppIndicator kitaplığı "
                       r"yüklenemedi: .*$")
    telvo.wait_for_log(SETUP_DONE)
    assert tray_host.items() == []
    assert telvo.evaluate(PRODUCTION_URL, "location.href") == PRODUCTION_URL
    [window] = x11.wait_for_windows(e2e.display.name, TITLE)

    # No tray to hide to: closing minimises, the window stays where it was.
    x11.request_close(e2e.display.name, window)
    telvo.wait_for_log(rf"^{TS} DEBUG tepsi gösterilemiyor, pencere küçültüldü$")
    assert telvo.running


def wm_state(display, window):
    """"Iconic" or "Normal", as the window manager keeps WM_STATE."""
    match = re.search(r"window state: (\w+)", x11.properties(display, window))
    return match.group(1) if match else None


@pytest.mark.display(window_manager=True)
def test_closing_minimises_without_a_host_and_hides_once_one_appears(e2e):
    panel = FakeWatcher(e2e.bus.address, host=False, log=e2e.artifacts / "panel.log")
    e2e.on_teardown(panel.stop)
    telvo, item = start_with_tray(e2e, panel)
    telvo.wait_for_log(SETUP_DONE)
    [window] = x11.wait_for_windows(e2e.display.name, TITLE)

    x11.request_close(e2e.display.name, window)
    telvo.wait_for_log(rf"^{TS} DEBUG tepsi gösterilemiyor, pencere küçültüldü$")
    # Minimised: still listed for the task list, not withdrawn.
    wait_for(lambda: wm_state(e2e.display.name, window), "Iconic", "WM_STATE")

    panel.register_host()
    telvo.wait_for_log(rf"^{TS} DEBUG pencere tepsiye çekildi$")
    # Withdrawn: the window manager takes WM_STATE away or marks it so.
    wait_for(lambda: wm_state(e2e.display.name, window), lambda s: s in (None, "Withdrawn"),
             "WM_STATE")
    assert x11.search(e2e.display.name, TITLE) == []

    item.click("Uygulamayı Göster")
    wait_for(lambda: wm_state(e2e.display.name, window), "Normal", "WM_STATE")


@pytest.mark.display(window_manager=True)
def test_with_a_host_closing_hides_and_a_vanished_host_brings_minimising_back(e2e, tray_host):
    telvo, item = start_with_tray(e2e, tray_host)
    telvo.wait_for_log(SETUP_DONE)
    [window] = x11.wait_for_windows(e2e.display.name, TITLE)

    x11.request_close(e2e.display.name, window)
    telvo.wait_for_log(rf"^{TS} DEBUG pencere tepsiye çekildi$")
    x11.wait_for_windows(e2e.display.name, TITLE, present=False)

    item.click("Uygulamayı Göster")
    x11.wait_for_windows(e2e.display.name, TITLE)

    tray_host.stop()  # the panel goes away
    wait_for(lambda: e2e.bus.name_has_owner("org.kde.StatusNotifierWatcher"), False, "watcher")
    # The program learns of it from the bus, on its own time: a call to it over
    # the same bus, answered, comes after that news in its main loop.
    item.layout()
    x11.request_close(e2e.display.name, window)
    telvo.wait_for_log(rf"^{TS} DEBUG tepsi gösterilemiyor, pencere küçültüldü$")
    wait_for(lambda: wm_state(e2e.display.name, window), "Iconic", "WM_STATE")
    assert telvo.running
