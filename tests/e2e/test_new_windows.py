"""Links and new windows of the CRM pages: what stays in a tab, what becomes an
extra tab and what goes to the desktop's default handler (the fake xdg-open)."""

import http.server
import json
import re
import threading
import time

from harness import pointer
from harness.app import BAR_URL, SETUP_DONE, wait_for
from harness.app import PRODUCTION_URL as CRM_URL
from harness.fake_crm import FakeCrm, Response
from harness.telvo import TIMESTAMP as TS

OTHER_ORIGIN = "https://127.0.0.2/baska"  # served by the fake CRM too

LINKS_PAGE = """<!doctype html><html lang="tr"><head><meta charset="utf-8">
<title>Bağlantılar</title></head><body>
<a id="other-site" target="_blank" href="https://example.org/yol?oturum=gizli#bolum">dış</a>
<a id="same-origin" target="_blank" href="/acilan">aynı köken</a>
<a id="broken" target="_blank" href="https://exa mple.org/">bozuk</a>
<a id="later" target="_blank" href="https://example.org/sonra">sonra</a>
<a id="away" href="https://127.0.0.2/baska">başka köken</a>
<a id="http" href="http://127.0.0.1/sayfa">http</a>
<a id="mail" href="mailto:destek@example.com?subject=Merhaba">posta</a>
<button id="blank" onclick="window.e2eOpened = window.open()">boş pencere</button>
<button id="written"
 onclick="(window.e2eWritten = window.open()).document.write('<title>Yazıldı</title>yazıldı')">
yazılan pencere</button>
</body></html>"""

# The bar's tab strip: [id, title, selected] per tab.
BAR_TABS = ("[...document.querySelectorAll('.tab[data-tab-id]')].map(t => "
            "[t.dataset.tabId, t.title, t.getAttribute('aria-selected') === 'true'])")


def page(title: str) -> Response:
    return Response(body=f"<!doctype html><meta charset=utf-8><title>{title}</title><p>{title}")


def started(e2e):
    e2e.crm.route("/", Response(body=LINKS_PAGE))
    e2e.crm.route("/baska", page("Başka"))
    telvo = e2e.start(env={"TELVO_LOG": "debug"}, inspector=True)
    telvo.wait_for_log(SETUP_DONE)
    wait_for(lambda: telvo.evaluate(CRM_URL, "document.readyState"), "complete", "CRM page")
    wait_for(lambda: bar_tabs(telvo), [["crm", "Telvo", True]], "bar tabs")
    # Marks the CRM page: the mark survives only while the page is not replaced.
    assert telvo.evaluate(CRM_URL, "window.e2eMark = 'kaldı'") == "kaldı"
    return telvo


def bar_tabs(telvo) -> list:
    return telvo.evaluate(BAR_URL, BAR_TABS)


def click(telvo, url: str, selector: str) -> None:
    """Clicks the element as the user would: popups need a user gesture."""
    telvo.evaluate(url, f"document.querySelector({json.dumps(selector)}).click()",
                   user_gesture=True)


def opened_tabs(telvo) -> list:
    return re.findall(r"DEBUG sekme açıldı id=(\S+) kind=(\S+)$", telvo.log_text(), re.M)


def test_link_to_another_site_in_a_new_window_goes_to_the_desktop_browser(e2e):
    telvo = started(e2e)
    click(telvo, CRM_URL, "#other-site")
    # The opener gets the whole address; the log leaves out query and fragment.
    assert e2e.tools.wait_for_call("xdg-open") == [
        ["https://example.org/yol?oturum=gizli#bolum"]]
    telvo.wait_for_log(rf"^{TS}  INFO varsayılan tarayıcıda açıldı url=https://example\.org/yol$")
    assert "gizli" not in telvo.log_text()

    # WebKit itself refuses an address that is not a URL: nothing happens.
    click(telvo, CRM_URL, "#broken")
    # A new window asked for after it takes the same way: once that one has
    # gone to the desktop, the broken one has been dealt with.
    click(telvo, CRM_URL, "#later")
    telvo.wait_for_log(rf"^{TS}  INFO varsayılan tarayıcıda açıldı url=https://example\.org/sonra$")
    assert opened_tabs(telvo) == [("crm", "Main")]
    assert bar_tabs(telvo) == [["crm", "Telvo", True]]
    assert e2e.tools.calls("xdg-open") == [["https://example.org/yol?oturum=gizli#bolum"],
                                           ["https://example.org/sonra"]]
    assert telvo.evaluate(CRM_URL, "[location.href, window.e2eMark]") == [CRM_URL, "kaldı"]


def test_same_origin_link_in_a_new_window_opens_a_guarded_extra_tab(e2e):
    def slow_page(request):
        time.sleep(2)  # the bar shows the tab before the page's title arrives
        return page("Açılan Sayfa")

    e2e.crm.route("/acilan", slow_page)
    telvo = started(e2e)
    click(telvo, CRM_URL, "#same-origin")
    wait_for(lambda: bar_tabs(telvo),
             [["crm", "Telvo", False], ["tab-1", "Yeni sekme", True]], "bar tabs")
    wait_for(lambda: bar_tabs(telvo),
             [["crm", "Telvo", False], ["tab-1", "Açılan Sayfa", True]], "bar tabs")
    assert opened_tabs(telvo) == [("crm", "Main"), ("tab-1", "Extra")]
    popup = CRM_URL + "acilan"
    assert telvo.evaluate(popup, "[location.href, document.visibilityState]") == [
        popup, "visible"]
    assert telvo.evaluate(CRM_URL, "document.visibilityState") == "hidden"
    assert e2e.tools.calls("xdg-open") == []

    # The new tab keeps to the CRM: another origin goes to the desktop.
    telvo.evaluate(popup, f"window.e2eMark = 1; location.href = {json.dumps(OTHER_ORIGIN)}")
    assert e2e.tools.wait_for_call("xdg-open") == [[OTHER_ORIGIN]]
    # A time, not a barrier: a load let through by mistake would replace the
    # page only once the server answered, and nothing seen has to follow that.
    time.sleep(0.5)
    assert telvo.evaluate(popup, "[location.href, window.e2eMark]") == [popup, 1]
    assert [t[0] for t in bar_tabs(telvo)] == ["crm", "tab-1"]


def test_window_open_without_an_address_opens_an_unguarded_blank_tab(e2e):
    telvo = started(e2e)
    click(telvo, CRM_URL, "#blank")
    wait_for(lambda: bar_tabs(telvo),
             [["crm", "Telvo", False], ["tab-1", "Yeni sekme", True]], "bar tabs")
    assert opened_tabs(telvo) == [("crm", "Main"), ("tab-1", "Extra")]
    assert telvo.evaluate(CRM_URL, "window.e2eOpened.location.href") == "about:blank"

    # No navigation policy: what the opener loads into it stays in that tab,
    # even from another origin.
    telvo.evaluate(CRM_URL, f"window.e2eOpened.location.href = {json.dumps(OTHER_ORIGIN)}")
    e2e.crm.wait_for_request(lambda r: r.server == "127.0.0.2" and r.path == "/baska")
    wait_for(lambda: bar_tabs(telvo),
             [["crm", "Telvo", False], ["tab-1", "Başka", True]], "bar tabs")
    assert telvo.evaluate(OTHER_ORIGIN, "location.href") == OTHER_ORIGIN

    # The new tab loads nothing of its own, so what the opener writes into it
    # at once stays. The written page takes the opener's address, so the
    # opener is named by the inspector target it had alone there.
    crm = telvo.inspector.wait_for_target(CRM_URL)
    click(telvo, crm, "#written")
    wait_for(lambda: bar_tabs(telvo), [["crm", "Telvo", False], ["tab-1", "Başka", False],
                                       ["tab-2", "Yazıldı", True]], "bar tabs")
    telvo.round_trip(crm)  # all the opener asked for has been dealt with
    written = "[e2eWritten.document.title, e2eWritten.document.body.textContent]"
    assert telvo.evaluate(crm, written) == ["Yazıldı", "yazıldı"]
    assert e2e.tools.calls("xdg-open") == []


def plain_http_server(e2e, host: str) -> None:
    """Answers every GET on port 80 of host with a page, for the test's length."""
    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            body = b"<!doctype html><title>http</title>"
            self.send_response(200)
            self.send_header("Content-Type", "text/html")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, format, *args):
            pass

    server = http.server.ThreadingHTTPServer((host, 80), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    e2e.on_teardown(server.server_close)
    e2e.on_teardown(server.shutdown)


def test_navigations_away_from_the_crm_are_refused_in_the_tab_and_handed_out(e2e, settings):
    # The CRM's host answers over http and on another port too.
    plain_http_server(e2e, "127.0.0.1")
    other_port = FakeCrm(settings.server_cert, settings.server_key, port=8443)
    other_port.start(["127.0.0.1"])
    e2e.on_teardown(other_port.stop)
    e2e.crm.route("/sayfa", page("Sayfa"))
    telvo = started(e2e)

    click(telvo, CRM_URL, "#away")
    assert e2e.tools.wait_for_call("xdg-open") == [[OTHER_ORIGIN]]
    click(telvo, CRM_URL, "#mail")
    assert e2e.tools.wait_for_call("xdg-open", 2)[1] == [
        "mailto:destek@example.com?subject=Merhaba"]
    telvo.wait_for_log(rf"^{TS}  INFO varsayılan tarayıcıda açıldı url=mailto:destek@example\.com$")
    # The same host over http, and on another port, are other origins. The
    # CRM's page sends no referrer to an http address, so nothing says the
    # navigation is its own: a person's click on its link sends it out.
    pointer.click(e2e.display.name,
                  *pointer.element_centre(telvo, e2e.display.name, CRM_URL, "#http"))
    assert e2e.tools.wait_for_call("xdg-open", 3)[-1] == ["http://127.0.0.1/sayfa"]
    telvo.evaluate(CRM_URL, "location.href = 'https://127.0.0.1:8443/sayfa'")
    assert e2e.tools.wait_for_call("xdg-open", 4)[-1] == ["https://127.0.0.1:8443/sayfa"]
    # An address where nothing answers goes out too, and no error page replaces
    # the CRM's.
    telvo.evaluate(CRM_URL, "location.href = 'https://127.0.0.1:8444/yok'")
    assert e2e.tools.wait_for_call("xdg-open", 5)[-1] == ["https://127.0.0.1:8444/yok"]
    time.sleep(0.5)  # a time, not a barrier, as for the new tab above
    assert telvo.evaluate(CRM_URL, "[location.href, window.e2eMark]") == [CRM_URL, "kaldı"]
    # A refused scheme is only logged.
    telvo.evaluate(CRM_URL, "location.href = 'ftp://127.0.0.1/dosya'")
    # Logged on the way that ends before the opener is started.
    telvo.wait_for_log(rf"^{TS}  WARN izin verilmeyen şema, dışarı açılmadı scheme=ftp$")
    time.sleep(0.5)  # for the page: a time, not a barrier, as above
    assert len(e2e.tools.calls("xdg-open")) == 5
    assert telvo.evaluate(CRM_URL, "[location.href, window.e2eMark]") == [CRM_URL, "kaldı"]
    assert bar_tabs(telvo) == [["crm", "Telvo", True]]

    # The CRM's own origin, the default port written out, stays in the tab.
    telvo.evaluate(CRM_URL, "location.href = 'https://127.0.0.1:443/sayfa'")
    wait_for(lambda: [t.url for t in telvo.inspector.targets() if "sayfa" in t.url],
             [CRM_URL + "sayfa"], "CRM tab")
    assert len(e2e.tools.calls("xdg-open")) == 5
