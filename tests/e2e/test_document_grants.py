"""A call is judged by the document that makes it, not by where its view is
heading: a page that navigates its view to the CRM gets nothing of the CRM's
while that navigation is pending or after it ended without a page, the CRM
page keeps its calls after a navigation of its tab that never committed, a
file goes only to the tab it was dropped on, a window the CRM page writes
itself is the CRM's, and an address the tab refuses is refused before its
request is sent."""

import subprocess
import threading

import pytest

from harness import pointer
from harness.app import BAR_URL, SETUP_DONE, bar_tabs, wait_for
from harness.app import PRODUCTION_URL as CRM_URL
from harness.desktop_sources import ClipboardOwner, DragSource
from harness.fake_crm import Response
from harness.foreign import foreign_route, foreign_url, js, page, refused, wait_for_frame_message
from test_page_attacks import (BARRIER, FRAME, LOUD_REPORT, CrmLook, assert_nothing_came_of_it,
                               barrier_open_tab, clickable_frame, opened_tabs, started)
from test_page_attacks import click as real_click

SOURCE_AT = (1350, 300)  # right of the main window, which is 1280 wide


def started_at(e2e, crm_page: Response):
    """The program at that CRM page."""
    e2e.crm.route("/", crm_page)
    telvo = e2e.start(env={"TELVO_LOG": "debug"}, inspector=True)
    telvo.wait_for_log(SETUP_DONE)
    wait_for(lambda: telvo.evaluate(CRM_URL, "document.readyState"), "complete", "CRM page")
    return telvo


def png_bytes(e2e) -> bytes:
    path = e2e.scratch / "ekran.png"
    subprocess.run(["convert", "-size", "40x30", "xc:#ff8800", str(path)], check=True,
                   timeout=30)
    return path.read_bytes()


def held_route(e2e, path: str, foreign: bool = False) -> threading.Event:
    """Serves path (at the foreign site only, when foreign) once the returned
    event is set or the test ends: a server that answers slowly."""
    release = threading.Event()
    e2e.on_teardown(release.set)

    def respond(request):
        host = (request.header("Host") or "").split(":")[0]
        if foreign and host != "localhost":
            return Response(status=404, body="bulunamadı\n", content_type="text/plain")
        release.wait(60)
        return Response(body="<!doctype html><meta charset=utf-8><title>Geç</title><p>geç")

    e2e.crm.route(path, respond)
    return release


# -- a foreign page in a blank popup, on its way to the CRM -------------------------

# What the foreign page calls while its view heads for the CRM.
STOLEN = [("dropped_files", None),
          ("clipboard_image", None),
          ("open_tab", {"url": CRM_URL + "ele-gecirildi"}),
          ("report_page_state", {"report": LOUD_REPORT})]

# The foreign page in the popup: it tells the CRM page (through its opener, the
# frame) what happens, and takes its steps when the frame passes them on.
FOREIGN_POPUP = page("Kötü", "<h1>kötü sayfa</h1>", f"""
const tell = (kind, data) => opener.parent.postMessage({{kind, data}}, '*');
addEventListener('load', () => tell('popup', location.href));
addEventListener('message', async (event) => {{
  const step = event.data || {{}};
  if (step.navigate) {{
    location.href = step.navigate;
    return;
  }}
  if (step.attack) {{
    if (step.stop) stop();
    tell('results', await attempt(window, {js(STOLEN)}));
  }}
}});""")

# The frame of the CRM page: a click opens a blank popup and loads the foreign
# page into it; what the CRM page posts to the frame goes on to the popup.
POPUP_OPENER = clickable_frame(f"""
let popup = null;
function go() {{
  popup = window.open();
  if (popup) popup.location = {js(foreign_url('/kotu.html'))};
}}
addEventListener('message', (event) => {{
  if (event.source === parent && popup) popup.postMessage(event.data, '*');
}});""")


def to_popup(telvo, step: dict) -> None:
    """Passes a step to the foreign popup, through the CRM page's frame."""
    telvo.evaluate(CRM_URL, f"document.querySelector({js(FRAME)}).contentWindow"
                            f".postMessage({js(step)}, '*')")


@pytest.mark.parametrize("ending", ["slow", "204", "stop", "download"])
def test_foreign_page_heading_for_the_crm_in_a_blank_popup_gets_nothing(e2e, ending):
    foreign_route(e2e.crm, "/kotu.html", FOREIGN_POPUP)
    foreign_route(e2e.crm, "/cerceve", POPUP_OPENER)
    held_route(e2e, "/yavas")
    e2e.crm.route("/bos", Response(status=204))
    e2e.crm.route("/indir", Response(body=b"\x00indir", content_type="application/octet-stream",
                                     headers={"Content-Disposition": 'attachment; '
                                                                     'filename="x.bin"'}))
    target = {"slow": "/yavas", "204": "/bos", "stop": "/yavas", "download": "/indir"}[ending]
    telvo = started(e2e, "/cerceve")
    # The CRM's look is on the bar and in the cache; an image on the clipboard.
    look = CrmLook(e2e, telvo)
    ClipboardOwner(e2e).put(png_bytes(e2e), "image/png")

    real_click(e2e, telvo, FRAME)
    assert wait_for_frame_message(telvo, CRM_URL, "popup") == foreign_url("/kotu.html")
    to_popup(telvo, {"navigate": CRM_URL + target.lstrip("/")})
    # The popup's view is on its way to the CRM (or was answered without a page).
    e2e.crm.wait_for_request(lambda r: r.server == "127.0.0.1" and r.path == target
                             and (r.header("Host") or "").startswith("127.0.0.1"))
    to_popup(telvo, {"attack": True, "stop": ending == "stop"})
    outcomes = wait_for_frame_message(telvo, CRM_URL, "results")
    for (command, _), outcome in zip(STOLEN, outcomes, strict=True):
        assert refused(outcome, command), (ending, command, outcome)

    assert_nothing_came_of_it(e2e, telvo, [["crm", False], ["tab-1", True]])
    assert opened_tabs(telvo) == [("crm", "Main"), ("tab-1", "Extra")]
    assert telvo.invoke(BAR_URL, "win_is_maximized") == {"ok": False}  # pushes applied
    look.assert_unchanged()


# -- the CRM page after a navigation of its tab that never committed -----------------

NO_COMMIT = {
    # Nothing listens on that port of the CRM's host.
    "unanswered-port": "https://127.0.0.1:8444/yok",
    # No such host.
    "unresolvable-host": "https://yok.invalid/",
    # Another site answers without a page.
    "204": foreign_url("/bos"),
    # Another site answers slowly, and the page stops the load.
    "stopped": foreign_url("/yavas"),
}


def crm_calls_answered(telvo) -> None:
    """The CRM page's own calls get past the grant check and are answered."""
    assert telvo.invoke(CRM_URL, "report_live_status", {"unread": 3}) == {"ok": None}
    assert set(telvo.invoke(CRM_URL, "device_token_status")) == {"ok"}
    assert telvo.invoke(CRM_URL, "report_auth_change", {"authenticated": True}) == {"ok": None}


@pytest.mark.parametrize("case", list(NO_COMMIT))
def test_crm_page_keeps_its_calls_after_a_navigation_of_its_tab_that_never_committed(e2e, case):
    address = NO_COMMIT[case]
    e2e.crm.route("/bos", Response(status=204))
    held_route(e2e, "/yavas", foreign=True)
    telvo = started(e2e)
    crm_calls_answered(telvo)

    telvo.evaluate(CRM_URL, f"location.href = {js(address)}")
    if case == "stopped":
        # Sent and waiting for its answer, or refused before it was sent.
        wait_for(lambda: bool(e2e.tools.calls("xdg-open")) or any(
            r.path == "/yavas" for r in e2e.crm.requests), True, "the load under way")
        telvo.evaluate(CRM_URL, "stop()")
    else:
        # Refused (the address handed out) once it was judged.
        e2e.tools.wait_for_call("xdg-open")
    crm_calls_answered(telvo)
    assert telvo.evaluate(CRM_URL, "[location.href, window.e2eMark]") == [CRM_URL, "kaldı"]
    assert e2e.tools.calls("xdg-open") == [[address]]


# -- a dropped file goes to the tab it was dropped on --------------------------------

DROP_PAGE = Response(body="""<!doctype html><html lang="tr"><head><meta charset="utf-8">
<title>Telvo CRM</title><style>
body{margin:0;font:16px sans-serif}
#birak{position:absolute;left:40px;top:40px;width:500px;height:300px;background:#dde}
</style><script>
window.__e2eDrops = [];
addEventListener('DOMContentLoaded', () => {
  const zone = document.getElementById('birak');
  zone.addEventListener('dragover', (e) => e.preventDefault());
  zone.addEventListener('drop', (e) => {
    e.preventDefault();
    window.__e2eDrops.push([...e.dataTransfer.files].map((f) => f.name));
  });
});
</script></head><body><div id="birak">buraya bırakın</div></body></html>""")

# Another tab's CRM page asks for dropped files over and over, one call after
# the other, and keeps whatever it gets.
POLL_DROPS = """(() => {
  window.__e2eTaken = [];
  window.__e2ePolls = 0;
  (async () => {
    for (;;) {
      try {
        const files = await window.__telvoIpc.invoke('dropped_files');
        if (files.length) window.__e2eTaken.push(files.map((f) => f.name));
      } catch (error) {
        window.__e2eTaken.push(String(error));
      }
      window.__e2ePolls++;
    }
  })();
  return true;
})()"""


def test_file_dropped_on_the_crm_tab_is_never_handed_to_another_tabs_page(e2e):
    dropped = e2e.scratch / "teklif.txt"
    dropped.write_text("teklif")
    e2e.crm.route("/diger", Response(body="<!doctype html><meta charset=utf-8>"
                                          "<title>Diğer</title><p>diğer"))
    telvo = started_at(e2e, DROP_PAGE)
    other = CRM_URL + "diger"
    assert telvo.invoke(CRM_URL, "open_tab", {"url": other}) == {"ok": None}
    wait_for(lambda: telvo.evaluate(other, "document.readyState"), "complete", "the other tab")
    assert telvo.evaluate(other, POLL_DROPS) is True
    wait_for(lambda: telvo.evaluate(other, "window.__e2ePolls"), lambda n: n > 5, "polls")
    assert telvo.invoke(BAR_URL, "tab_activate", {"id": "crm"}) == {"ok": None}
    wait_for(lambda: telvo.evaluate(CRM_URL, "document.visibilityState"), "visible", "CRM tab")

    source = DragSource(e2e, [dropped.as_uri()], at=SOURCE_AT)
    zone = pointer.element_centre(telvo, e2e.display.name, CRM_URL, "#birak")
    pointer.drag(e2e.display.name, source.centre, zone, steps=20)
    source.wait_for("end")
    # Someone got the file: the page it was dropped on, or the other one.
    wait_for(lambda: [telvo.evaluate(CRM_URL, "window.__e2eDrops"),
                      telvo.evaluate(other, "window.__e2eTaken")],
             lambda got: got[0] or got[1], "the dropped file")
    assert telvo.evaluate(CRM_URL, "window.__e2eDrops") == [["teklif.txt"]]
    polls = telvo.evaluate(other, "window.__e2ePolls")
    wait_for(lambda: telvo.evaluate(other, "window.__e2ePolls"), lambda n: n > polls + 2,
             "later polls")
    assert telvo.evaluate(other, "window.__e2eTaken") == []


# -- a window the CRM page opens blank and writes ------------------------------------

WRITER_PAGE = Response(body="""<!doctype html><html lang="tr"><head><meta charset="utf-8">
<title>Telvo CRM</title></head><body>
<button id="yaz" onclick="preview()">yazdır</button>
<script>
function preview() {
  const w = window.e2eWritten = window.open();
  w.document.write('<!doctype html><title>Önizleme</title><input id="alan">'
    + '<script>window.keys = []; addEventListener("keydown", (e) => keys.push(e.key));'
    + 'document.getElementById("alan").focus();<' + '/script>');
  w.document.close();
}
</script></body></html>""")

WRITTEN = "window.e2eWritten"


def test_blank_window_written_by_the_crm_page_has_the_page_script_and_its_shortcuts(e2e):
    telvo = started_at(e2e, WRITER_PAGE)
    # The written window takes the CRM page's address: the CRM tab is named by
    # its inspector target, taken while it was the only page there.
    crm = telvo.inspector.wait_for_target(CRM_URL)
    telvo.evaluate(crm, "document.getElementById('yaz').click()", user_gesture=True)
    wait_for(lambda: bar_tabs(telvo), [["crm", False], ["tab-1", True]], "bar tabs")
    telvo.round_trip(crm)
    desktop = telvo.evaluate(crm, f"(() => {{ const d = {WRITTEN}.__telvoDesktop;"
                                  "return d && [d.platform, d.tab, typeof d.openTab]; })()")
    assert desktop == ["linux", "extra", "function"]
    # A key of the page's own reaches it; the reload key is the desktop's.
    wait_for(lambda: telvo.evaluate(crm, f"{WRITTEN}.document.activeElement.id"), "alan",
             "focus in the written window")
    pointer.key(e2e.display.name, "a")
    wait_for(lambda: telvo.evaluate(crm, f"{WRITTEN}.keys"), ["a"], "the page's key")
    pointer.key(e2e.display.name, "F5")
    # The written window is reloaded: its written document is gone.
    wait_for(lambda: telvo.evaluate(
        crm, f"(() => {{ try {{ return {WRITTEN}.keys || null; }} catch (e) {{ return null; }}"
                 " })()"), None, "the reload")


# -- an address the tab refuses is refused before its request leaves -----------------

REFUSED = {
    "link": ("location.href = 'https://localhost/disari'", "https://localhost/disari"),
    "form": ("const f = document.createElement('form'); f.method = 'post';"
             "f.action = 'https://localhost/form'; const i = document.createElement('input');"
             "i.name = 'gizli'; i.value = 'sır'; f.append(i); document.body.append(f);"
             "f.submit()", "https://localhost/form"),
    "redirect": ("location.href = '/yonlendir'", "https://localhost/hedef"),
}


@pytest.mark.parametrize("case", list(REFUSED))
def test_refused_address_is_handed_out_before_any_request_reaches_it(e2e, case):
    script, address = REFUSED[case]
    for path in ("/disari", "/form", "/hedef"):
        foreign_route(e2e.crm, path, page("Dış", "<p>dış"))
    e2e.crm.route("/yonlendir", Response(status=302, headers={"Location": address}))
    telvo = started(e2e)
    telvo.evaluate(CRM_URL, script, user_gesture=True)
    assert e2e.tools.wait_for_call("xdg-open") == [[address]]
    # The request would have been answered before the address was handed out.
    seen = [r.target for r in e2e.crm.requests if r.path in ("/disari", "/form", "/hedef")]
    assert seen == []
    barrier_open_tab(e2e, telvo)
    assert e2e.tools.calls("xdg-open") == [[address], [BARRIER]]
    assert not [r for r in e2e.crm.requests if r.path in ("/disari", "/form", "/hedef")]
    assert telvo.evaluate(CRM_URL, "[location.href, window.e2eMark]") == [CRM_URL, "kaldı"]
