"""Extra tabs on the CRM's origin live in the CRM tab's web process, each still
its own view with its own label, page script and grants; the bar keeps a
process of its own; a crash of the shared process reloads every tab it
served and leaves the bar as it was."""

import os
import re
import signal

from harness import pointer
from harness.app import BAR_URL, bar_tabs, started_at_crm, wait_for
from harness.app import PRODUCTION_URL as CRM_URL
from harness.fake_crm import Response
from harness.inspector import Target

OTHER_ORIGIN = "https://127.0.0.2/baska"  # served by the fake CRM too
EXTRA_PAGE = CRM_URL + "ek"
ACL = "Command {} not allowed by ACL"

# CRM-only commands, with arguments a page would send.
CRM_ONLY = [("device_token_status", None), ("report_auth_change", {"authenticated": False})]


PAGE = """<!doctype html><html lang="tr"><head><meta charset="utf-8">
<title>{title}</title></head><body><p>{title}</p>
</body></html>"""


# A link that opens a new window, and where it goes.
LINK_PAGE = """<!doctype html><html lang="tr"><head><meta charset="utf-8">
<title>Bağlantı</title></head><body><a id="yeni" target="_blank" href="{href}">yeni</a>
</body></html>"""


def page(title: str) -> Response:
    return Response(body=PAGE.format(title=title))


def started(e2e):
    e2e.crm.route("/", page("Telvo CRM"))
    e2e.crm.route("/ek", page("Ek sayfa"))
    e2e.crm.route("/baska", page("Başka"))
    telvo = started_at_crm(e2e)
    return telvo


def web_processes(telvo) -> dict[str, int]:
    """Per view label, the web process that made its latest page (its hello)."""
    found = {}
    for label, pid in re.findall(r"DEBUG web sayfası açıldı label=(\S+) web_process=(\d+)$",
                                 telvo.log_text(), re.M):
        found[label] = int(pid)
    return found


def wait_for_processes(telvo, labels: list[str]) -> dict[str, int]:
    return wait_for(lambda: web_processes(telvo), lambda found: all(l in found for l in labels),
                    f"web pages of {labels}")


def is_web_process(pid: int) -> bool:
    try:
        with open(f"/proc/{pid}/comm", encoding="utf-8") as f:
            return f.read().strip().startswith("WebKitWebProces")
    except OSError:
        return False


def hidden_page_at(telvo, url: str) -> Target:
    """The inspector target of the one page at url that is not shown, once there
    is exactly one such page."""
    def hidden() -> list[Target]:
        pages = [t for t in telvo.inspector.targets() if t.url == url]
        return [t for t in pages if telvo.evaluate(t, "document.visibilityState") == "hidden"]

    [page] = wait_for(hidden, lambda found: len(found) == 1, f"the hidden page at {url}")
    return page


def open_extra_tabs(e2e, telvo) -> Target:
    """tab-1 from the CRM page's open_tab, tab-2 from a click on the bar's + button.
    tab-2 shows the CRM address too, so the CRM tab is named by its inspector
    target, taken while it was the only page there; that target."""
    crm_tab = telvo.inspector.wait_for_target(CRM_URL)
    assert telvo.invoke(CRM_URL, "open_tab", {"url": "/ek", "title": "Ek"}) == {"ok": None}
    wait_for(lambda: bar_tabs(telvo), [["crm", False], ["tab-1", True]], "bar tabs")
    pointer.click(e2e.display.name,
                  *pointer.element_centre(telvo, e2e.display.name, BAR_URL, ".btn--new-tab"))
    wait_for(lambda: bar_tabs(telvo), [["crm", False], ["tab-1", False], ["tab-2", True]],
             "bar tabs")
    wait_for(lambda: telvo.evaluate(EXTRA_PAGE, "document.readyState"), "complete", "tab-1")
    return crm_tab


def test_extra_tabs_of_the_crm_share_its_web_process_and_keep_their_own_grants(e2e):
    telvo = started(e2e)
    crm_tab = open_extra_tabs(e2e, telvo)
    processes = wait_for_processes(telvo, ["bar", "crm", "tab-1", "tab-2"])
    assert is_web_process(processes["crm"])
    assert processes["tab-1"] == processes["crm"], processes
    assert processes["tab-2"] == processes["crm"], processes
    # The bar never shares a renderer with the CRM's pages.
    assert processes["bar"] != processes["crm"], processes

    # Each view its own page script: the extra tabs call themselves "extra".
    assert telvo.evaluate(crm_tab, "window.__telvoDesktop.tab") == "main"
    assert telvo.evaluate(EXTRA_PAGE, "window.__telvoDesktop.tab") == "extra"
    # And its own grants: what the CRM tab may call, its neighbours may not.
    for command, args in CRM_ONLY:
        assert telvo.invoke(EXTRA_PAGE, command, args) == {"error": ACL.format(command)}, command
    assert telvo.invoke(crm_tab, "device_token_status") != {
        "error": ACL.format("device_token_status")}
    assert "CRM oturumu değişti" not in telvo.log_text()

    # An address of another origin makes no tab: it goes to the desktop, and
    # no page is made for it, in the CRM's process or any other. A tab opened
    # after it is the barrier: its page comes after any page made before.
    assert telvo.invoke(crm_tab, "open_tab", {"url": OTHER_ORIGIN}) == {"ok": None}
    assert e2e.tools.wait_for_call("xdg-open") == [[OTHER_ORIGIN]]
    assert telvo.invoke(EXTRA_PAGE, "open_tab", {"url": "/ek?son"}) == {"ok": None}
    after = wait_for_processes(telvo, ["tab-3"])
    assert sorted(after) == ["bar", "crm", "tab-1", "tab-2", "tab-3"]
    assert after["tab-3"] == processes["crm"]
    assert [t[0] for t in bar_tabs(telvo)] == ["crm", "tab-1", "tab-2", "tab-3"]
    assert not [r for r in e2e.crm.requests if r.path == "/baska"]


def test_new_windows_of_the_crm_tab_and_of_an_extra_tab_load_in_the_shared_process(e2e):
    # The CRM tab is drawn on the GPU, an extra tab on the CPU; a new window is
    # drawn as its opener, in the same process, which must stay up.
    e2e.crm.route("/baglanti", Response(body=LINK_PAGE.format(href="/acilan?ek")))
    e2e.crm.route("/acilan", page("Açılan"))
    telvo = started(e2e)
    telvo.evaluate(CRM_URL, "document.body.insertAdjacentHTML('beforeend', "
                   "'<a id=\"yeni\" target=\"_blank\" href=\"/acilan?crm\">yeni</a>')")
    assert telvo.invoke(CRM_URL, "open_tab", {"url": "/baglanti"}) == {"ok": None}
    wait_for(lambda: telvo.evaluate(CRM_URL + "baglanti", "document.readyState"), "complete",
             "tab-1")
    for opener, popup in ((CRM_URL + "baglanti", "tab-2"), (CRM_URL, "tab-3")):
        telvo.evaluate(opener, "document.getElementById('yeni').click()", user_gesture=True)
        wait_for(lambda: [t[0] for t in bar_tabs(telvo)][-1], popup, "the new window's tab")
    for query in ("ek", "crm"):
        wait_for(lambda: telvo.evaluate(f"{CRM_URL}acilan?{query}", "document.title"), "Açılan",
                 f"the new window of ?{query}")
    processes = wait_for_processes(telvo, ["crm", "tab-1", "tab-2", "tab-3"])
    assert len({processes[label] for label in ("crm", "tab-1", "tab-2", "tab-3")}) == 1, processes
    assert "web süreci" not in telvo.log_text()
    assert telvo.evaluate(CRM_URL, "document.title") == "Telvo CRM"


def test_a_killed_shared_web_process_reloads_its_tabs_and_the_bar_stays(e2e):
    telvo = started(e2e)
    crm_tab = open_extra_tabs(e2e, telvo)
    processes = wait_for_processes(telvo, ["bar", "crm", "tab-1", "tab-2"])
    shared = processes["crm"]
    assert processes["tab-1"] == processes["tab-2"] == shared, processes
    # Marks survive only while a page is not replaced.
    for url in (crm_tab, EXTRA_PAGE, BAR_URL):
        assert telvo.evaluate(url, "window.e2eMark = 'kaldı'") == "kaldı"
    hellos = telvo.log_text().count("web sayfası açıldı")

    os.kill(shared, signal.SIGKILL)
    for label in ("crm", "tab-1", "tab-2"):
        telvo.wait_for_log(rf" WARN sekmenin web süreci sonlandı, sayfa yeniden yükleniyor "
                           rf"id={label} reason=crashed web_process={shared}$")
    # Each tab's page is loaded again, in a new process, with its own script.
    reloaded = wait_for(lambda: web_processes(telvo),
                        lambda found: all(found[l] != shared for l in ("crm", "tab-1", "tab-2")),
                        "new web pages of the tabs")
    assert telvo.log_text().count("web sayfası açıldı") >= hellos + 3
    # The inspector's sessions of the killed pages are gone with them, and so
    # are their targets: the CRM tab is the page at its address that is
    # hidden (tab-2, there too, is in front).
    telvo.inspector.close()
    crm_tab = hidden_page_at(telvo, CRM_URL)
    for url, tab in ((crm_tab, "main"), (EXTRA_PAGE, "extra")):
        wait_for(lambda: telvo.evaluate(url, "document.readyState"), "complete", url)
        assert telvo.evaluate(url, "[window.e2eMark, window.__telvoDesktop.tab]") == [None, tab]
    assert telvo.invoke(crm_tab, "device_token_status") != {
        "error": ACL.format("device_token_status")}

    # The bar was not touched: the same page, the same process, the same tabs.
    assert reloaded["bar"] == processes["bar"]
    assert telvo.evaluate(BAR_URL, "window.e2eMark") == "kaldı"
    assert bar_tabs(telvo) == [["crm", False], ["tab-1", False], ["tab-2", True]]
    assert telvo.running
    e2e.screenshot("after-crash")
